#pragma once
// The driver of one analysis: reads the command line into process-wide
// settings, prints the banner, reads the input file, runs the analysis and
// reports every failure.

#include <cstdio>
#include <functional>
#include <string>

class InputFile;

class Application {
public:
    // Parses the options that follow the input path (argument 2 on) into the
    // process-wide settings; throws telvo::error for a bad option.
    Application(int argc, char* argv[]);
    // Flushes the report stream and closes it when it is a file.
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The version text that the banner prints.
    void setVersion(const std::string& version);

    // Runs the analysis of the input file at path; returns 0 after a complete
    // run and 1 after a reported error. No exception leaves it.
    int exec(const std::string& path) const;
    // Runs one analysis of the input file; throws whatever fails.
    void run(InputFile& input) const;

    // Runs body and reports any exception it throws: the message to out, then
    // the warning section to report. Returns 0 when body returned, 1 after a
    // reported failure.
    static int reportFailures(const std::function<void()>& body, FILE* out, FILE* report);
    // Flushes the report stream; closes it and falls back to standard output
    // when it is a file.
    static void closeReport();

    // The report stream: standard output unless --output names a file.
    static FILE* fp;
    // Echo of the iteration history to the report stream.
    static bool print_iterations;
    // Folder for trace-plot files; empty when none was given.
    static std::string traceplotPath;
    // Debug dumps of the run drivers (DEBUG command).
    static bool print_debug;

private:
    void printBanner() const;

    std::string version;
};
