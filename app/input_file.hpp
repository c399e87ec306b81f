#pragma once
// The parsed input file of one run.

#include <cstdint>
#include <string>

class InputFile {
public:
    // Opens and reads the input file at path; throws telvo::error.
    explicit InputFile(const std::string& path);

    // Settings of the command line, read before the input file; an empty path
    // means that no path was given there.
    static std::int32_t globalSeed;
    static std::string dataPath;
    static std::string impPathStacked;
    static std::string impPathStacked0;
    static std::string impPathSeparate;
    static std::string impPathDataSet;
    static std::string iterationsPath;
    static std::string estimatesPath;
    static std::string psrPath;
    static std::string burnPath;
    static std::string waldtestPath;
    static std::string corrsPath;
};
