#include "app/input_file.hpp"

#include "app/error.hpp"

std::int32_t InputFile::globalSeed = -1;
std::string InputFile::dataPath;
std::string InputFile::impPathStacked;
std::string InputFile::impPathStacked0;
std::string InputFile::impPathSeparate;
std::string InputFile::impPathDataSet;
std::string InputFile::iterationsPath;
std::string InputFile::estimatesPath;
std::string InputFile::psrPath;
std::string InputFile::burnPath;
std::string InputFile::waldtestPath;
std::string InputFile::corrsPath;

InputFile::InputFile(const std::string&) {
    throw telvo::error("ERROR: Reading the input file is not available yet.");
}
