#include "app/changelog.hpp"

#include <cstdio>

namespace changelog {

// Each note is one line beginning " - "; a nested note begins "   - ".
const char* const log =
    "Telvo Release Notes\n"
    "\n"
    "Version 4.0.6\n"
    " - First release of Telvo, a console engine for Bayesian (Gibbs and Metropolis) estimation of single-level and multilevel regression and latent-variable models with missing data, and for model-based multiple imputation.\n"
    " - The command line takes the path of an input file followed by pairs of an option name and its value; without an argument the engine asks for the path.\n"
    " - Command-line options that take the place of input-file commands, each reported in the warning section:\n"
    "   - -o/--outfile, -s/--seed and -d/--data for the OUTFILE, SEED and DATA commands.\n"
    "   - --stacked, --stacked0, --dataset, --separate, --iterations, --estimates, --psr, --burn, --waldtest and --correlations for the path of the SAVE item of the same name.\n"
    " - --output writes the report to a file, --traceplot names a folder for trace-plot files, --truncate sets the longest printed variable name and -c/--col adds a column to the posterior summary tables.\n"
    " - Every failure is reported with a message that begins \"ERROR:\" and ends the run with exit status 1; warnings are collected and printed once, in the WARNING MESSAGES section.\n"
    " - Variable lists accept name ranges such as x1:x10 and the joined form x1:+:x10; numbers are read strictly, as whole texts.\n"
    " - The analysis stage (reading the data, sampling and reporting results) is not available in this build yet; a run ends with a message saying so.";

int print() {
    std::printf("%s\n", log);
    return 0;
}

}  // namespace changelog
