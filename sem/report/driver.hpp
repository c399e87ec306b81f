#pragma once
// The result report of the latent framework: after every chain of a run (or
// of one BYGROUP group) has finished and the warning section is printed, the
// chains' stores are merged into summaries and one likelihood accumulator,
// and the sections are printed in their fixed order: MODEL FIT (information
// criteria and Wald tests), IMPUTED DATA SUMMARIES, CORRELATIONS AMONG
// RESIDUALS, OUTCOME MODEL ESTIMATES, PREDICTOR MODEL ESTIMATES; then the
// trace-plot folder is written when one was named.
//
// chain_group<Mcmc>::print calls printResults(Application::fp, *this, ...).
// The group needs `chains` (each with iteration_store, simple_store,
// correlation_store and burn_store holding `values`, the `descriptives`
// RunStat, the `likelihoods` DIC, `plan.iterations` and `sampler`); the
// first chain's sampler needs printDescriptives, printCorrelations,
// printOutcomes, printCovariates and printParameterLabelsFile.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "chains/chain_info.hpp"
#include "chains/run_stat.hpp"
#include "chains/summary.hpp"
#include "model/model_list.hpp"
#include "sem/report/dic.hpp"
#include "sem/report/label_file.hpp"
#include "sem/report/wald_test.hpp"

namespace telvo {
class VariableList;
}  // namespace telvo

namespace telvo::sem::report {

// Switches Mcmc::compact_print on, for the rest of the process, when the
// OUTPUT columns the user asked for have more than six header cells. The
// default columns (an empty list, or the default list itself, which the
// summaries fill in lazily) never switch it.
void applyCompactSwitch();

// The heading of the Wald-test block, with its two line ends.
void printWaldHeading(FILE* f);

// Writes one chain's burn-in draws (parameters x iterations) as the
// trace-plot file: one row per iteration, the iteration number first, every
// cell "%.10e", comma-separated, no header. A path that cannot be created is
// a user error naming it.
void saveTraceplot(const std::string& path, const arma::mat& burnDraws);

// The folder text of the trace-plot option followed by "/burn" + k + ".csv".
std::string traceplotFile(const std::string& folder, std::size_t k);

template <class Group, class Test>
void printResults(FILE* f, const Group& group, const telvo::VariableList& variables, const telvo::ModelList& models,
                  const std::vector<Test>& tests, const std::string& traceplotFolder) {
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    applyCompactSwitch();

    const auto& firstChain = group.chains.front();
    const auto iterations = firstChain.plan.iterations;
    // The group's summary of the post-burn-in draws shares the table that
    // the run's warnings computed already.
    const telvo::Summary params = group.iterations();
    telvo::Summary simple, correlations;
    simple.iterations = correlations.iterations = iterations;
    for (const auto& c : group.chains) simple.push_back(c.simple_store.values);
    for (const auto& c : group.chains) correlations.push_back(c.correlation_store.values);
    telvo::sem::DIC dic;
    for (const auto& c : group.chains) {
        const telvo::sem::DIC copy = c.likelihoods;
        dic += copy;
    }

    const auto& sampler = *firstChain.sampler;

    const bool usable = dic.usable();
    if (usable || !tests.empty()) {
        std::fputs("\nMODEL FIT:\n\n", f);
        if (usable) {
            std::fputs("\n  INFORMATION CRITERIA\n\n", f);
            dic.print(f);
            std::fputs("\n", f);
            std::fflush(f);
        }
        if (!tests.empty()) {
            printWaldHeading(f);
            const arma::mat draws = params.values();
            int i = 1;
            for (const auto& test : tests) {
                std::fprintf(f, "  Test #%i\n\n", i++);
                std::fputs("    Full:\n", f);
                test.print_full(f);
                std::fputs("    Restricted:\n", f);
                test.print_restricted(f);
                if (!test.constraints.empty()) {
                    std::fputs("    Constraints in Restricted:\n", f);
                    test.print_constraints(f);
                }
                std::fputs("\n", f);
                const telvo::sem::WaldTest result(test, draws);
                result.print(f);
                // A statistic that overflowed names the value whose square did it.
                if (std::isinf(result.statistic) || std::isnan(result.statistic)) {
                    for (const std::size_t r : telvo::sem::WaldTest::overflowingValues(test)) {
                        // The row's name without its text, which prints the value in full.
                        std::string row = test.contrastTexts({r});
                        row = row.substr(0, row.find(" '"));
                        std::fprintf(f, "WARNING: The value %g of %s is too large to compute\n"
                                     "         with: its square overflows, and with it the Wald statistic.\n"
                                     "         Test a value nearer the estimate.\n\n",
                                     test.contrasts()[r].value, row.c_str());
                    }
                }
                const auto rows = telvo::sem::WaldTest::reduce(test);
                // Restrictions that no parameter values meet together leave no
                // hypothesis: the test above has no statistic, and this names them.
                for (const auto& r : rows.contradictions) {
                    std::vector<std::size_t> named = r.on;
                    named.push_back(r.row);
                    std::string texts = test.contrastTexts(named);
                    if (!texts.empty()) texts[0] = static_cast<char>(std::toupper(texts[0]));
                    std::fprintf(f, "    NOTE: %s\n          contradict each other: no value of the parameters meets "
                                 "them all, so\n          there is no hypothesis to test. Keep the restriction you "
                                 "mean, or put\n          each in a WALDTEST command of its own.\n\n",
                                 texts.c_str());
                }
                // A restriction that the others already imply is tested once.
                for (const auto& r : rows.repeated) {
                    std::string repeated = test.contrastTexts({r.row});
                    if (!repeated.empty()) repeated[0] = static_cast<char>(std::toupper(repeated[0]));
                    std::fprintf(f, "    NOTE: %s follows from %s\n          and is tested once (df counts the "
                                 "independent restrictions).\n\n",
                                 repeated.c_str(), test.contrastTexts(r.on).c_str());
                }
            }
        }
        std::fflush(f);
    }

    if (chain_info::compute_descr) {
        std::uint64_t total = 0;
        for (const auto& c : group.chains) total += c.iteration_store.values.n_cols;
        std::fputs("\nIMPUTED DATA SUMMARIES:\n\n", f);
        std::fprintf(f, "  NOTE: Imputed data summaries are averaged across %i data sets.\n", static_cast<int>(total));
        std::fputs("\n\n", f);
        telvo::RunStat<arma::mat> merged;
        for (const auto& c : group.chains) {
            const telvo::RunStat<arma::mat> copy = c.descriptives;
            merged += copy;
        }
        sampler.printDescriptives(f, variables, models, merged.mean);
        std::fflush(f);
    }

    if (chain_info::compute_corrs) {
        std::fputs("\nCORRELATIONS AMONG RESIDUALS:\n\n", f);
        sampler.printCorrelations(f, models, correlations);
        std::fflush(f);
    }

    arma::uword n = 0;
    if (!models.models.empty()) {
        std::fputs("\nOUTCOME MODEL ESTIMATES:\n\n", f);
        n = sampler.printOutcomes(f, variables, models, params, simple);
        std::fputs("\n", f);
        std::fflush(f);
    }

    // The predictor section needs at least two rows beyond the outcome rows.
    const arma::uword R = firstChain.iteration_store.values.n_rows;
    if (R > 0 && n < R - 1) {
        std::fputs("\nPREDICTOR MODEL ESTIMATES:\n\n", f);
        sampler.printCovariates(f, variables, params.rows(arma::span(n, R - 1)));
        std::fputs("\n", f);
        std::fflush(f);
    }

    if (!traceplotFolder.empty()) {
        std::size_t k = 1;
        for (const auto& c : group.chains) saveTraceplot(traceplotFile(traceplotFolder, k++), c.burn_store.values);
        saveLabelFile(traceplotFolder + "/labels.dat",
                      [&](FILE* out) { sampler.printParameterLabelsFile(out, variables, models); });
    }
}

}  // namespace telvo::sem::report
