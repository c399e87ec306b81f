#pragma once
// All chains of one run. The group runs the chains on threads in batches of at
// most the processor count, frames their progress lines, rethrows the failure
// of the lowest-numbered failed chain, and afterwards merges what the chains
// stored: posterior summaries of the burn-in, post-burn-in, conditional-effect
// and residual-correlation draws, the averaged, mean and variance imputed data
// sets, the likelihood accumulator and the file of starting values.
//
// Every store belongs to one chain and all merging happens on the calling
// thread after the last join, in chain order, so the results do not depend on
// how many chains ran at a time.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <armadillo>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/median_imp_info.hpp"
#include "chains/chain.hpp"
#include "chains/summary.hpp"
#include "data/output_file.hpp"
#include "data/random_effect.hpp"
#include "sem/report/acceptance_table.hpp"
#include "sem/report/dic.hpp"
#include "sem/report/label_file.hpp"
#include "sem/report/model_information.hpp"
#include "sem/report/parameter_info_table.hpp"
#include "sem/report/driver.hpp"
#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
namespace model {
class waldtest;
}
}  // namespace telvo

namespace chain_detail {

// The processor count used when none is given: the hardware thread count,
// where a count the platform cannot tell (0) counts as 1.
std::uint32_t defaultThreads();
// The frame of the iteration history: the heading goes to the report file
// only when iterations are echoed there, the closing line always.
void printHistoryHeading();
void printHistoryClosing();

}  // namespace chain_detail

template <class T>
class chain_group {
public:
    // Every chain's mode counts restart with this nominal information, each
    // category list sorted ascending (the order decides ties).
    void setNominalImpInfo(const telvo::NominalImpInfo& info);
    // Every chain's median counts restart over the listed data-matrix columns.
    void setMedianImpInfo(const telvo::MedianImpInfo& info);
    // Runs every chain; rethrows the lowest-numbered chain's failure unchanged.
    void exec();

    telvo::Summary burn() const;
    telvo::Summary iterations() const;
    // The conditional-effect draws, named by the first chain's sampler.
    template <class ModelListT>
    telvo::Summary simple(const ModelListT& models) const;
    telvo::Summary resid_cor() const;
    arma::mat avgImp() const;
    arma::mat meanImp() const;
    arma::mat varImp() const;
    telvo::sem::DIC dic() const;
    // The starting values of every chain, one value column per chain, laid
    // out by the first chain's sampler's outcome and predictor tables.
    template <class ModelListT>
    void saveStarts(const std::string& path, const telvo::VariableList& variables, const ModelListT& models) const;
    // The starting values of every chain as a one-iteration summary, one
    // column per chain named "Chain k"; the body of every starts file.
    telvo::Summary startingValues() const;

    // The report members of the latent framework's sampler (T = Mcmc): all
    // print to the report stream, all fail on a group without chains.
    // The result tables in report order, then the trace-plot folder.
    void print(const telvo::VariableList& variables, const telvo::ModelList& models,
               const std::vector<telvo::model::waldtest>& tests) const;
    // The data and model information of the first chain.
    void printInfo(const telvo::VariableList& variables, const telvo::ModelList& models) const;
    // The numbered parameter list with the burn-in convergence of all chains.
    void printLabels(const telvo::VariableList& variables, const telvo::ModelList& models) const;
    // The acceptance-rate section over every chain (only the out-of-band
    // rows and a note in the short form).
    // Where the acceptance table shows each record of a tuning failure.
    std::vector<std::string> tuningFailureNames(const std::vector<telvo::sem::tune_obj>& failed,
                                                const telvo::VariableList& variables,
                                                const telvo::ModelList& models) const;
    // For each record of a tuning failure, the predictor whose latent cluster
    // means its step draws; empty for other steps.
    std::vector<std::string> latentMeanSteps(const std::vector<telvo::sem::tune_obj>& failed,
                                             const telvo::VariableList& variables) const;
    void printTune(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                   bool shortForm) const;
    // The label of every parameter (by number less one), as the label file
    // names it, from the first chain's sampler.
    std::vector<std::string> parameterLabels(const telvo::VariableList& variables,
                                             const telvo::ModelList& models) const;
    // By parameter number less one, the ordinal or nominal variable whose
    // model holds the parameter ("nominal variable age"), else empty.
    std::vector<std::string> categoricalModelOwners(const telvo::VariableList& variables,
                                                    const telvo::ModelList& models) const;
    // The parameter label file, written through the first chain's sampler.
    void saveLabelFile(const std::string& path, const telvo::VariableList& variables,
                       const telvo::ModelList& models) const;

    std::vector<chain<T>> chains;
    std::uint32_t threads = chain_detail::defaultThreads();

private:
    // The summary table of the post-burn-in draws, computed once by the
    // first summary of them that asks (the run's warnings, which precede the
    // report) and read by every later one; each exec() starts a new one.
    std::shared_ptr<telvo::Summary::shared_table> iterationTable;
    void requireChains() const {
        if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    }
    template <class Store>
    telvo::Summary collect(Store store, std::uint32_t iterationCount) const;
    // Every chain's running mean and spread of the completed data sets, merged
    // in chain order; a cell that all chains hold at one mean keeps it exactly.
    telvo::RunStat<arma::mat> mergedImputations() const;
    // One view per chain, in chain order; `entries` points into `views`.
    struct report_chains {
        std::vector<telvo::sem::report::sampler_view> views;
        std::vector<telvo::sem::report::chain_entry> entries;
    };
    report_chains reportChains() const;
};

template <class T>
void chain_group<T>::setNominalImpInfo(const telvo::NominalImpInfo& info) {
    for (auto& c : chains) {
        telvo::NominalImpInfo sorted = info;
        for (auto& categories : sorted.categories) categories = arma::sort(categories);
        c.modes = telvo::RunMode(sorted);
    }
}

template <class T>
void chain_group<T>::setMedianImpInfo(const telvo::MedianImpInfo& info) {
    for (auto& c : chains) c.medians = telvo::RunMedian(info.columns);
}

template <class T>
void chain_group<T>::exec() {
    requireChains();
    iterationTable = std::make_shared<telvo::Summary::shared_table>();
    chain_detail::printHistoryHeading();
    if (threads == 0) throw telvo::error_debug("Number of threads is set to zero!");
    // The chain list is not touched until every thread has been joined, so
    // each thread's chain keeps its address.
    std::exception_ptr startFailure;
    std::size_t failedChain = 0;
    for (std::size_t next = 0; next < chains.size() && !startFailure;) {
        std::vector<std::thread> batch;
        batch.reserve(threads);
        const std::size_t end = std::min<std::size_t>(chains.size(), next + threads);
        for (; next < end; ++next) {
            try {
                batch.push_back(chains[next].spawn());
            } catch (...) {
                startFailure = std::current_exception();
                failedChain = next + 1;
                break;
            }
        }
        // A whole batch is joined before the next one starts, also when a
        // thread of it could not be started.
        for (auto& t : batch) t.join();
    }
    chain_detail::printHistoryClosing();
    for (const auto& c : chains)
        if (c.error) std::rethrow_exception(c.error);
    if (startFailure) {
        std::string reason = "unknown failure";
        try {
            std::rethrow_exception(startFailure);
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
        }
        throw telvo::error("ERROR: Unable to start the thread of chain " + std::to_string(failedChain) + ".\n       " +
                           reason);
    }
}

template <class T>
template <class Store>
telvo::Summary chain_group<T>::collect(Store store, std::uint32_t iterationCount) const {
    requireChains();
    telvo::Summary s;
    s.iterations = iterationCount;
    for (const auto& c : chains) s.push_back(store(c).values);
    return s;
}

template <class T>
telvo::Summary chain_group<T>::burn() const {
    requireChains();
    return collect([](const chain<T>& c) -> const Estimates& { return c.burn_store; }, chains.front().plan.burn);
}

template <class T>
telvo::Summary chain_group<T>::iterations() const {
    requireChains();
    telvo::Summary s = collect([](const chain<T>& c) -> const Estimates& { return c.iteration_store; },
                               chains.front().plan.iterations);
    s.shareTable(iterationTable);
    return s;
}

template <class T>
telvo::Summary chain_group<T>::resid_cor() const {
    requireChains();
    return collect([](const chain<T>& c) -> const Estimates& { return c.correlation_store; },
                   chains.front().plan.iterations);
}

template <class T>
template <class ModelListT>
telvo::Summary chain_group<T>::simple(const ModelListT& models) const {
    requireChains();
    telvo::Summary s = collect([](const chain<T>& c) -> const Estimates& { return c.simple_store; },
                               chains.front().plan.iterations);
    s.names = chains.front().sampler->simpleNames(models);
    return s;
}

template <class T>
telvo::RunStat<arma::mat> chain_group<T>::mergedImputations() const {
    telvo::RunStat<arma::mat> merged;
    arma::mat before;
    for (const auto& c : chains) {
        const telvo::RunStat<arma::mat> copy = c.imputation_stats;
        before = merged.mean;
        merged += copy;
        // The merge weighs the two means by their lengths, (mean·n + other·m)
        // / (n + m), and rounds the products: a cell that both sides hold at
        // one value (every observed cell, every identifier) can come out a
        // step of the doubles away, which turns a 16-digit identifier into
        // its neighbour, leaves a 15-digit code no longer whole, and gives
        // the next merge a difference that makes the cell's variance
        // positive. A weighted mean of two equal means is that mean, so such
        // a cell keeps it, and for a cell that never changed that is the
        // data's own value; its spread stays 0. Cells whose means differ keep
        // the merge. O(cells) per chain, after the run.
        if (before.n_elem == 0 || before.n_elem != merged.mean.n_elem || copy.mean.n_elem != merged.mean.n_elem)
            continue;
        double* out = merged.mean.memptr();
        const double* left = before.memptr();
        const double* right = copy.mean.memptr();
        for (arma::uword i = 0; i < merged.mean.n_elem; ++i)
            if (left[i] == right[i]) out[i] = left[i];
    }
    return merged;
}

template <class T>
arma::mat chain_group<T>::meanImp() const {
    return mergedImputations().mean;
}

template <class T>
arma::mat chain_group<T>::varImp() const {
    const telvo::RunStat<arma::mat> merged = mergedImputations();
    // The spread stays empty until a second data set, and so does the variance.
    if (merged.m2.is_empty()) return arma::mat();
    return merged.m2 / (static_cast<double>(merged.count) - 1.0);
}

template <class T>
arma::mat chain_group<T>::avgImp() const {
    const telvo::RunStat<arma::mat> stats = mergedImputations();
    telvo::RunMode modes;
    telvo::RunMedian medians;
    for (const auto& c : chains) {
        const telvo::RunMode m = c.modes;
        modes += m;
        const telvo::RunMedian d = c.medians;
        medians += d;
    }
    // Nominal columns take the modal category, ordinal and count columns the
    // median; every other column keeps the mean over all iterations.
    return medians.applyTo(modes.applyTo(stats.mean));
}

template <class T>
telvo::sem::DIC chain_group<T>::dic() const {
    telvo::sem::DIC merged;
    for (const auto& c : chains) {
        const telvo::sem::DIC copy = c.likelihoods;
        merged += copy;
    }
    return merged;
}

template <class T>
telvo::Summary chain_group<T>::startingValues() const {
    telvo::Summary S;
    S.iterations = 1;
    for (const auto& c : chains) {
        S.push_back(arma::mat(c.iteration_store.initial));
        S.names.push_back("Chain " + std::to_string(c.plan.chain_number));
    }
    return S;
}

template <class T>
template <class ModelListT>
void chain_group<T>::saveStarts(const std::string& path, const telvo::VariableList& variables,
                                const ModelListT& models) const {
    requireChains();
    telvo::OutputFile out(path, "ERROR: Unable to open the starting values file '" + path + "' for writing.");
    FILE* f = out.get();
    {
        const telvo::Summary S = startingValues();
        const auto& first = *chains.front().sampler;
        const arma::uword P = chains.front().iteration_store.initial.n_elem;
        arma::uword r = 0;
        if (!models.models.empty()) {
            std::fputs("\nOUTCOME MODEL STARTING VALUES:\n\n", f);
            r = first.printOutcomes(f, variables, models, S, telvo::Summary(), true);
            std::fputs("\n", f);
            std::fflush(f);
        }
        // The predictor block holds rows r to P - 1; it is written whenever
        // there is at least one such row.
        if (r < P) {
            std::fputs("\nPREDICTOR MODEL STARTING VALUES:\n\n", f);
            first.printCovariates(f, variables, S.rows(arma::span(r, P - 1)));
            std::fputs("\n", f);
            std::fflush(f);
        }
    }
    out.close();
}

template <class T>
typename chain_group<T>::report_chains chain_group<T>::reportChains() const {
    report_chains r;
    r.views.reserve(chains.size());
    for (const auto& c : chains) r.views.push_back(c.sampler->reportView());
    // Every view is in place before the entries take their addresses.
    for (std::size_t i = 0; i < chains.size(); ++i)
        r.entries.push_back({static_cast<std::int32_t>(chains[i].plan.chain_number), &r.views[i]});
    return r;
}

template <class T>
void chain_group<T>::print(const telvo::VariableList& variables, const telvo::ModelList& models,
                           const std::vector<telvo::model::waldtest>& tests) const {
    telvo::sem::report::printResults(Application::fp, *this, variables, models, tests, Application::traceplotPath);
}

template <class T>
void chain_group<T>::printInfo(const telvo::VariableList& variables, const telvo::ModelList& models) const {
    requireChains();
    const report_chains r = reportChains();
    telvo::sem::report::printGroupInfo(Application::fp, r.entries, variables, models);
}

template <class T>
void chain_group<T>::printLabels(const telvo::VariableList& variables, const telvo::ModelList& models) const {
    requireChains();
    const report_chains r = reportChains();
    telvo::sem::report::printLabels(Application::fp, r.entries, variables, models, burn());
}

template <class T>
void chain_group<T>::printTune(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                               bool shortForm) const {
    requireChains();
    const report_chains r = reportChains();
    telvo::sem::report::printTune(f, r.entries, variables, models, shortForm);
}

template <class T>
std::vector<std::string> chain_group<T>::tuningFailureNames(const std::vector<telvo::sem::tune_obj>& failed,
                                                            const telvo::VariableList& variables,
                                                            const telvo::ModelList& models) const {
    requireChains();
    const report_chains r = reportChains();
    return telvo::sem::report::tuningFailureNames(r.entries, failed, variables, models);
}

template <class T>
std::vector<std::string> chain_group<T>::latentMeanSteps(const std::vector<telvo::sem::tune_obj>& failed,
                                                         const telvo::VariableList& variables) const {
    requireChains();
    const report_chains r = reportChains();
    return telvo::sem::report::latentMeanSteps(r.entries, failed, variables);
}

template <class T>
std::vector<std::string> chain_group<T>::parameterLabels(const telvo::VariableList& variables,
                                                         const telvo::ModelList& models) const {
    requireChains();
    return telvo::sem::report::parameterLabels(chains.front().sampler->reportView(), variables, models);
}

template <class T>
std::vector<std::string> chain_group<T>::categoricalModelOwners(const telvo::VariableList& variables,
                                                                const telvo::ModelList& models) const {
    requireChains();
    return telvo::sem::report::categoricalModelOwners(chains.front().sampler->reportView(), variables, models);
}

template <class T>
void chain_group<T>::saveLabelFile(const std::string& path, const telvo::VariableList& variables,
                                   const telvo::ModelList& models) const {
    requireChains();
    const report_chains r = reportChains();
    telvo::sem::report::saveLabelFile(path, r.entries, variables, models);
}
