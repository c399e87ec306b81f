#pragma once
// One Markov chain of a run: its sampler, its plan, and the stores into which
// it writes every draw it keeps. The chain runs the burn-in (tuning the
// Metropolis steps in its first half), checks the acceptance rates, runs the
// post-burn-in iterations, hands its planned imputations to the plan's save
// callbacks and prints progress lines with the calendar time. A chain that
// fails prints one line, keeps its exception and returns; the chain group
// rethrows it once every chain has ended.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <armadillo>

#include "app/error.hpp"
#include "chains/blas_threads.hpp"
#include "chains/chain_info.hpp"
#include "chains/run_median.hpp"
#include "chains/run_mode.hpp"
#include "chains/run_stat.hpp"
#include "sem/report/dic.hpp"

// A store of vectors allocated once for the whole run: one column per planned
// iteration, filled in place.
class Estimates {
public:
    Estimates() = default;
    // `columns` zero columns of initial's length; `initial` is kept beside them.
    Estimates(const arma::vec& initial, std::uint32_t columns);
    // A store of `rows` x `columns` zeros with an empty initial vector.
    Estimates(arma::uword rows, std::uint32_t columns);

    // Writes v into column `stored` and advances. A vector of another length,
    // or one more than the planned columns, is an internal fault: writing it
    // would run past the store.
    void push(const arma::vec& v);

    std::uint32_t stored = 0;
    arma::mat values;
    arma::vec initial;
};

// A draw that is not finite (NaN or infinite): the chain stops on it, since
// every later draw and summary would be undefined too. parameter is the
// position in the sampler's parameter vector; the run names it through
// message, which the caller gives the parameter's label.
class error_nonfinite : public telvo::error {
public:
    error_nonfinite(std::size_t parameter, std::uint32_t iteration, bool burnIn, std::int32_t chain);
    // starts: the user's start values that the first draws began from; a
    // failure in the first iteration is theirs, not the data's.
    std::string message(const std::string& label, const std::string& starts = "") const;
    // Fits the message's advice to the data: the largest absolute value of
    // each continuous or count variable, by name. Variables whose values are
    // all very small are named, and the advice to rescale very large values
    // is kept only where the data hold such values or no small ones.
    void describeData(const std::vector<std::pair<std::string, double>>& largest);

    // The end of the message after "please check them".
    std::string advice = ", and rescale variables\n       with very large values.";

    std::size_t parameter;
    std::uint32_t iteration;
    bool burnIn;
    std::int32_t chain;
};

// The progress-line machinery shared by every chain type.
namespace chain_detail {

// The calendar time as the ctime form without its weekday and blank
// ("Dec 18 17:39:05 2026\n"), formatted into the caller's own storage so that
// chains on other threads never overwrite it.
std::string timeText(std::time_t t);
// Reads the clock into stamp and prints `text` followed by the time text: to
// standard output (flushed), and to the report file when iterations are
// echoed there (not flushed). Each line is one print call, so lines of
// different chains interleave whole.
void progressLine(std::time_t& stamp, const std::string& text);
// Refuses (telvo::error) a run whose stores would take more than the memory
// of the machine: bytes is what the stores need, counts names the commands
// that set their size. Checked before any store is allocated, so that such a
// run stops with the user's message instead of failing part way or being
// ended by the system.
void requireMemory(double bytes, const std::string& counts);
// The machine's physical memory in bytes, or 0 where the platform cannot tell.
double physicalMemory();
// printf-style formatting of one line's fixed part.
std::string format(const char* fmt, int a);
std::string format(const char* fmt, int a, int b);

}  // namespace chain_detail

// What a chain asks of its sampler. The primary template serves the latent
// framework's sampler and any type with the same operations.
template <class T>
struct chain_sampler {
    static void iterate(T& s) { s.oneRep(); }
    static arma::vec params(const T& s) { return s.getParams(); }
    static bool drawnFinite(const T& s) { return s.drawnParametersFinite(); }
    static arma::mat data(T& s, const chain_info& plan) {
        return s.getData(plan.save_latent, plan.save_predicted, plan.save_residual);
    }
    static void tune(T& s) { s.tune(); }
    static void tune_check(T& s) { s.tune_check(); }
    // Recomputes every conditional-effect request from the current parameters.
    static void computeSimple(T& s) { s.computeSimple(); }
    static arma::vec simple(const T& s) { return s.simpleEstimates(); }
    static decltype(auto) likelihoods(const T& s) { return s.getLikelihoods(); }
    static arma::vec correlations(const T& s) { return arma::vectorise(s.getCorrelations()); }
    static std::uint32_t n_correlations(const T& s) { return s.getNumberCorrelations(); }
    static arma::mat descriptives(const T& s) { return s.getDescriptives(); }
};

template <class T>
class chain {
public:
    // The sampler must be fully assembled; the stores are sized from its
    // current state and the plan.
    chain(const std::shared_ptr<T>& sampler, const chain_info& plan);

    // Runs the whole chain once; never lets an exception escape, a failure is
    // kept in `error`.
    void run();
    // "  Chain %i had an error on %s" with the time of the failure.
    void printChainError();
    // A thread running run() on this chain, which must stay at its address
    // until the thread has been joined.
    std::thread spawn();

    Estimates burn_store;
    Estimates iteration_store;
    Estimates simple_store;
    Estimates correlation_store;
    telvo::RunStat<arma::mat> descriptives;
    telvo::RunStat<arma::mat> imputation_stats;
    telvo::RunMode modes;
    telvo::RunMedian medians;
    telvo::sem::DIC likelihoods;
    std::time_t stamp = 0;
    std::shared_ptr<T> sampler;
    chain_info plan;
    std::exception_ptr error;

private:
    void _run();
    // One iteration; a draw that is not finite, or a failed decomposition
    // with such a draw, is an error_nonfinite for iteration i.
    arma::vec step(T& s, std::uint32_t i, bool inBurnIn);
    void burnIn(T& s);
    void postBurnIn(T& s);
    void line(const char* fmt) { chain_detail::progressLine(stamp, chain_detail::format(fmt, plan.chain_number)); }
    void line(const char* fmt, int value) {
        chain_detail::progressLine(stamp, chain_detail::format(fmt, plan.chain_number, value));
    }
};

template <class T>
chain<T>::chain(const std::shared_ptr<T>& s, const chain_info& p) : sampler(s), plan(p) {
    using S = chain_sampler<T>;
    const arma::vec starts = S::params(*sampler);
    burn_store = Estimates(starts, plan.burn);
    iteration_store = Estimates(S::params(*sampler), plan.iterations);
    simple_store = Estimates(S::simple(*sampler), plan.iterations);
    if (chain_info::compute_corrs) correlation_store = Estimates(S::n_correlations(*sampler), plan.iterations);
}

template <class T>
void chain<T>::run() {
    try {
        _run();
    } catch (...) {
        error = std::current_exception();
        try {
            printChainError();
        } catch (...) {
            // The failure is kept; a line that cannot be printed changes nothing.
        }
    }
}

template <class T>
void chain<T>::printChainError() {
    line("  Chain %i had an error on ");
}

template <class T>
std::thread chain<T>::spawn() {
    return std::thread([this] {
        telvo::blasOnCallingThreadOnly();
        run();
    });
}

template <class T>
void chain<T>::_run() {
    T& s = *sampler;
    line("  Chain %i burn-in started on ");
    burnIn(s);
    if (chain_info::crash_on_tune_fail) chain_sampler<T>::tune_check(s);
    line("  Chain %i completed burn-in on ");
    postBurnIn(s);
    line("  Chain %i finished on ");
}

template <class T>
arma::vec chain<T>::step(T& s, std::uint32_t i, bool inBurnIn) {
    using S = chain_sampler<T>;
    auto firstNonFinite = [](const arma::vec& v) {
        arma::uword k = 0;
        while (k < v.n_elem && std::isfinite(v[k])) ++k;
        return k;
    };
    // Only a drawn parameter that is not finite stops the chain; a quantity
    // derived from finite draws for the report (a rate ratio past the range
    // of a double) is kept as it is.
    try {
        S::iterate(s);
    } catch (const std::runtime_error&) {
        // A decomposition that failed on a draw gone non-finite names that draw.
        const arma::vec v = S::params(s);
        const arma::uword k = firstNonFinite(v);
        if (k < v.n_elem && !S::drawnFinite(s)) throw error_nonfinite(k, i, inBurnIn, plan.chain_number);
        throw;
    }
    arma::vec v = S::params(s);
    const arma::uword k = firstNonFinite(v);
    if (k < v.n_elem && !S::drawnFinite(s)) throw error_nonfinite(k, i, inBurnIn, plan.chain_number);
    return v;
}

template <class T>
void chain<T>::burnIn(T& s) {
    using S = chain_sampler<T>;
    const std::uint32_t B = plan.burn;
    for (std::uint32_t i = 1; i <= B; ++i) {
        burn_store.push(step(s, i, true));
        if (B <= 3 || i % (B / 4) == 0) line("  Chain %i burn-in iteration %i completed on ", static_cast<int>(i));
        // Tuning stops before the second half of the burn-in, so the last
        // half runs with fixed proposals; an interval of 0 never tunes.
        if (plan.tune_interval != 0 && i < B / 2 && i % plan.tune_interval == 0) S::tune(s);
    }
}

template <class T>
void chain<T>::postBurnIn(T& s) {
    using S = chain_sampler<T>;
    const std::uint32_t N = plan.iterations;
    const std::size_t n = std::min(plan.imputation_numbers.size(), plan.save_callbacks.size());
    std::size_t saved = 0;
    for (std::uint32_t i = 1; i <= N; ++i) {
        const arma::vec drawn = step(s, i, false);
        S::computeSimple(s);
        iteration_store.push(drawn);
        simple_store.push(S::simple(s));
        if (chain_info::compute_DIC) {
            const arma::cube& L = S::likelihoods(s);
            if (likelihoods.stats.count > 0 && L.n_elem != likelihoods.stats.mean.n_elem)
                throw telvo::error_debug("Does not match.");
            likelihoods += L;
        }
        if (chain_info::compute_corrs) {
            try {
                correlation_store.push(S::correlations(s));
            } catch (...) {
                throw telvo::error(
                    "ERROR: The model for correlations among residuals failed.\n"
                    "       Disable estimating this model using 'OPTIONS: disable_corrs'");
            }
        }
        if (N <= 3 || i % (N / 4) == 0) line("  Chain %i completed iteration %i on ", static_cast<int>(i));
        // Imputations are spread evenly over the post-burn-in iterations:
        // with k = N / n, after iterations k, 2k, ..., nk; with fewer
        // iterations than imputations, one after every iteration.
        if (n > 0 && saved < n && (N < n || i % (N / n) == 0)) {
            const arma::mat completed = S::data(s, plan);
            plan.save_callbacks[saved](completed);
            line("  Chain %i saved imputation %i on ", plan.imputation_numbers[saved]);
            ++saved;
        }
        if (plan.accumulate_imputations) {
            // A fresh request, also after a save point: the sampler's read-out
            // refreshes its imputed cells on every call.
            const arma::mat completed = S::data(s, plan);
            imputation_stats += completed;
            modes += completed;
            medians += completed;
        }
        if (chain_info::compute_descr) descriptives += S::descriptives(s);
    }
}
