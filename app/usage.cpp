/*
 * Defines the version string and the help text as constants and writes the help to standard output
 * on request.
 */
#include "app/usage.hpp"

#include <cstdio>

namespace usage {

// A const pointer at namespace scope has internal linkage by default; the extern declarations in
// the included header are what let other source files link to this one and to text.
const char* const version = "4.0.6";

const char* const text =
    "    telvo <input file> [option value]...\n"
    "    telvo --changelog        # the release notes\n"
    "    telvo --help             # this text (also -h)\n"
    "    telvo --version          # the version\n"
    "    telvo                    # asks for the path of an input file\n"
    "\n"
    "Options after the input path: -s/--seed, -d/--data and -o/--outfile take the place of the\n"
    "SEED, DATA and OUTFILE commands; --stacked, --stacked0, --dataset, --separate,\n"
    "--iterations, --estimates, --psr, --burn, --waldtest and --correlations take the place\n"
    "of a SAVE path; --output <file> writes the report to a file; --traceplot <folder>,\n"
    "--truncate <length> and -c/--col <column> set the trace-plot folder, the longest printed\n"
    "variable name and a column of the summary tables (naming any drops the default columns;\n"
    "-c default keeps them). The exit status is 0 after a complete run and 1 after a reported\n"
    "error.\n";

int print() {
    // fputs adds no newline, so text has to end with its own.
    std::fputs(text, stdout);
    return 0;
}

}  // namespace usage
