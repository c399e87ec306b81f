/*
 * Holds the release notes as one constant string and prints them on request. The adjacent literals
 * are joined into a single text when compiled, so each line has to carry its own newline; the last
 * one has none because printing adds it. The header must stay included here: its extern
 * declaration gives the constant external linkage, which a const pointer at namespace scope would
 * otherwise lack, and other users of it would fail to link.
 */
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
    " - Single-level and multilevel linear regressions of continuous outcomes, with homogeneous or cluster-specific residual variances, sampled by Gibbs and Metropolis steps on chains that run on threads.\n"
    " - Incomplete continuous, ordinal and nominal predictors are imputed by predictor models with latent cluster means.\n"
    " - The report prints data and model information, the iteration history, convergence diagnostics, acceptance rates, model fit (DIC and WAIC), imputed-data summaries, residual correlations, outcome and predictor model estimates, Wald tests and conditional effects.\n"
    " - SAVE writes imputed data sets (stacked, stacked with the observed data, or one file per imputation), posterior draws, estimates, convergence tables, parameter labels, start values, likelihoods and Wald tests; BYGROUP repeats the analysis for each group.";

// The text goes through a "%s" format and is not used as the format itself, so a percent sign
// added to a later note prints as it stands. The result of printf is ignored: the return value is
// 0 even when the output could not be written.
int print() {
    std::printf("%s\n", log);
    return 0;
}

}  // namespace changelog
