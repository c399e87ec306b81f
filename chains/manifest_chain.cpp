/*
 * Writes the manifest framework's report sections and its label and starting value files. The
 * members check that the group has a chain, then pass the variable names or the variable list to
 * the first chain's sampler, which does the formatting; the model list is not read. Report text
 * goes to Application::fp, file output through OutputFile. print works in a fixed order and ends
 * with an error at the first section this framework does not offer, so estimates and trace plots
 * are reached when no such section was asked for.
 */
#include "chains/manifest_chain.hpp"

#include <cstdio>

#include "app/application.hpp"
#include "app/error.hpp"
#include "data/output_file.hpp"
#include "data/save_matrix.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "model/waldtest.hpp"
#include "sem/report/driver.hpp"

using Group = chain_group<telvo::manifest::wrapper>;

namespace chain_detail {

void manifestChecks(const Group& group, const telvo::VariableList& variables) {
    // Must come before chains.front(), which is undefined on an empty container. An exception from
    // checkMiss below would leave the warning unprinted.
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    const telvo::manifest::MI& mi = *group.chains.front().sampler->mi;
    const std::vector<std::string> names = variables.variableNames();
    mi.checkMiss(names);
    mi.printWarn(names);
}

void manifestDataInfo(const Group& group, const telvo::VariableList& variables) {
    if (group.chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    group.chains.front().sampler->mi->printVarInfo(Application::fp, variables.variableNames());
}

}  // namespace chain_detail

// Needs no requireChains, since both helpers throw on an empty group. A caller that has already
// run manifestChecks gets the checks and the warning a second time here.
template <>
void Group::printInfo(const telvo::VariableList& variables, const telvo::ModelList&) const {
    chain_detail::manifestChecks(*this, variables);
    chain_detail::manifestDataInfo(*this, variables);
}

template <>
void Group::printLabels(const telvo::VariableList& variables, const telvo::ModelList&) const {
    requireChains();
    FILE* f = Application::fp;
    std::fputs("\nPARAMETER INFORMATION:\n\n", f);
    chains.front().sampler->mi->printParameterLabels(f, variables.variableNames());
    std::fputs("\n", f);
    // Hands the labels to the system now, so they are not lost in the buffer if the process later
    // ends abnormally.
    std::fflush(f);
}

template <>
std::vector<std::string> Group::parameterLabels(const telvo::VariableList& variables,
                                                const telvo::ModelList&) const {
    requireChains();
    return chains.front().sampler->mi->parameterDescriptions(variables.variableNames());
}

template <>
std::vector<std::string> Group::categoricalModelOwners(const telvo::VariableList& variables,
                                                       const telvo::ModelList&) const {
    requireChains();
    return chains.front().sampler->mi->categoricalModelOwners(variables.variableNames());
}

template <>
void Group::saveLabelFile(const std::string& path, const telvo::VariableList& variables,
                          const telvo::ModelList&) const {
    requireChains();
    // A path that cannot be opened or written is a user error naming it, so a
    // run never reports success without its file.
    telvo::OutputFile out(path, "ERROR: Unable to open the label file\n       at " + path);
    chains.front().sampler->mi->printParameterLabelsFile(out.get(), variables.variableNames());
    out.close();
}

// Two template headers are needed: the first specialises the class for the wrapper, the second its
// member template for ModelList.
template <>
template <>
void Group::saveStarts<telvo::ModelList>(const std::string& path, const telvo::VariableList& variables,
                                         const telvo::ModelList&) const {
    requireChains();
    telvo::OutputFile out(path, "ERROR: Unable to open the starting values file '" + path + "' for writing.");
    FILE* f = out.get();
    std::fputs("\nPREDICTOR MODEL STARTING VALUES:\n\n", f);
    // The same routine lays out the estimates in print; here it is given startingValues() in place
    // of the summary of the iterations.
    chains.front().sampler->printCovariates(f, variables, startingValues());
    std::fputs("\n", f);
    out.close();
}

template <>
void Group::print(const telvo::VariableList& variables, const telvo::ModelList&,
                  const std::vector<telvo::model::waldtest>& tests) const {
    requireChains();
    FILE* f = Application::fp;
    const telvo::Summary params = iterations();
    const telvo::sem::DIC merged = dic();
    // Both conditions must hold for the criteria to be printed. With neither a fit nor a test, the
    // MODEL FIT heading is left out too.
    const bool fit = merged.usable() && !merged.stats.mean.is_empty();

    if (!tests.empty() || fit) {
        std::fputs("\nMODEL FIT:\n\n", f);
        if (fit) {
            std::fputs("\n  INFORMATION CRITERIA\n\n", f);
            merged.print(f);
            std::fputs("\n", f);
            std::fflush(f);
        }
        if (!tests.empty()) {
            telvo::sem::report::printWaldHeading(f);
            // The throw below ends print during the first test, so with two tests given the second
            // is not reached and the number in the heading is fixed at 1.
            const telvo::model::waldtest& test = tests.front();
            std::fprintf(f, "  Test #%i\n\n", 1);
            std::fputs("    Full:\n", f);
            test.print_full(f);
            std::fputs("    Restricted:\n", f);
            test.print_restricted(f);
            if (!test.constraints.empty()) {
                std::fputs("    Constraints in Restricted:\n", f);
                test.print_constraints(f);
            }
            std::fputs("\n", f);
            // Flushed before throwing, so that both models and the constraints are passed on from
            // the stream's buffer before the error leaves this function.
            std::fflush(f);
            throw telvo::error("ERROR: Wald test is unavailable in manifest framework.");
        }
        std::fflush(f);
    }
    if (chain_info::compute_descr) {
        arma::uword total = 0;
        // Sums the stored columns over the chains: two chains of 500 columns each give 1000 in the
        // note. The cast below is needed because %i expects an int, which arma::uword is not.
        for (const auto& c : chains) total += c.iteration_store.values.n_cols;
        std::fputs("\nIMPUTED DATA SUMMARIES:\n\n", f);
        std::fprintf(f, "  NOTE: Imputed data summaries are averaged across %i data sets.\n", static_cast<int>(total));
        std::fputs("\n\n", f);
        std::fflush(f);
        throw telvo::error("ERROR: Descriptives are unavailable in manifest framework.");
    }
    if (chain_info::compute_corrs) {
        std::fputs("\nCORRELATIONS AMONG RESIDUALS:\n\n", f);
        std::fflush(f);
        throw telvo::error("ERROR: Residual correlations are unavailable in manifest framework.");
    }
    // Judged by the first chain's store alone; with no rows or a single one, the section is left
    // out, heading included.
    if (chains.front().iteration_store.values.n_rows >= 2) {
        std::fputs("\nPREDICTOR MODEL ESTIMATES:\n\n", f);
        chains.front().sampler->printCovariates(f, variables, params);
        std::fputs("\n", f);
        std::fflush(f);
    }
    // An empty path skips the plots and their label file alike. Files are numbered from 1 in chain
    // order and hold the values of burn_store, not those of iteration_store.
    if (!Application::traceplotPath.empty()) {
        std::size_t k = 1;
        for (const auto& c : chains) {
            telvo::sem::report::saveTraceplot(telvo::sem::report::traceplotFile(Application::traceplotPath, k),
                                              c.burn_store.values);
            ++k;
        }
        // A default ModelList is enough, because saveLabelFile ignores that argument.
        saveLabelFile(Application::traceplotPath + "/labels.dat", variables, telvo::ModelList());
    }
}
