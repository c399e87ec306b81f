// Benchmark of the chain machinery: iterations per second of a sampler with a
// fixed amount of work per iteration, run through chain_group with 1 to 16
// chains on as many threads as chains (capped at the hardware count), against
// the same sampler looped bare on one thread. The per-chain rate through the
// group should stay close to the bare rate: the chain's own bookkeeping (draw
// stores, likelihood and descriptive accumulators, progress lines) is small
// beside a real iteration. Progress lines go to standard output; the table
// goes to standard error.
//
// Run: build/bench/bench_chain_group > /dev/null

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <armadillo>

#include "chains/chain_group.hpp"
#include "chains/random.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {

using Clock = std::chrono::steady_clock;

// About 20 microseconds of arithmetic per iteration: 50 parameters refreshed
// from a 2000-value draw, as a small model would.
struct WorkSampler {
    explicit WorkSampler(int stream) : rng(2024, stream), params(50, arma::fill::zeros), work(2000) {}
    void oneRep() {
        for (auto& w : work) w = rng.normal(rng.engine);
        for (arma::uword p = 0; p < params.n_elem; ++p) params(p) = arma::accu(work.subvec(p, p + 1949)) / 1950.0;
    }
    arma::vec getParams() const { return params; }
    bool drawnParametersFinite() const { return params.is_finite(); }
    arma::mat getData(bool, bool, bool) const { return arma::mat(work.memptr(), 100, 20); }
    void tune() {}
    void tune_check() {}
    void computeSimple() {}
    arma::vec simpleEstimates() const { return arma::vec(); }
    arma::cube getLikelihoods() const { return arma::cube(10, 2, 2, arma::fill::value(-1.0)); }
    arma::mat getCorrelations() const { return arma::mat(3, 1, arma::fill::zeros); }
    std::uint32_t getNumberCorrelations() const { return 3; }
    arma::mat getDescriptives() const { return arma::mat(1, 7, arma::fill::zeros); }

    telvo::Random rng;
    arma::vec params;
    arma::vec work;
};

constexpr std::uint32_t kIterations = 20000;

double bare() {
    WorkSampler s(1);
    const auto start = Clock::now();
    for (std::uint32_t i = 0; i < kIterations; ++i) {
        s.oneRep();
        volatile double keep = s.getParams()(0);
        (void)keep;
    }
    return kIterations / std::chrono::duration<double>(Clock::now() - start).count();
}

double throughGroup(int chains) {
    chain_group<WorkSampler> g;
    g.threads = std::min<std::uint32_t>(chains, chain_detail::defaultThreads());
    g.chains.reserve(chains);
    for (int k = 1; k <= chains; ++k) {
        chain_info p;
        p.burn = kIterations / 2;
        p.iterations = kIterations / 2;
        p.chain_number = k;
        g.chains.emplace_back(std::make_shared<WorkSampler>(k), p);
    }
    const auto start = Clock::now();
    g.exec();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(kIterations) * chains / elapsed;
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    const double one = bare();
    std::fprintf(stderr, "bare loop, 1 thread: %10.0f iterations/s\n", one);
    std::fprintf(stderr, "%6s %8s %16s %16s\n", "chains", "threads", "iterations/s", "per thread/bare");
    for (int chains : {1, 2, 4, 8, 16}) {
        const double rate = throughGroup(chains);
        const double threads = std::min<std::uint32_t>(chains, chain_detail::defaultThreads());
        std::fprintf(stderr, "%6d %8.0f %16.0f %16.3f\n", chains, threads, rate, rate / threads / one);
    }
    return 0;
}
