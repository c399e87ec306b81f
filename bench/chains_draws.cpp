// Benchmark of the random streams and the posterior summary table: draws per
// second of the normal, gamma, truncated-normal and Polya-Gamma samplers, the
// Polya-Gamma cost per draw for b = 1 across |c|, and the summary table with
// the default columns over 50,000 draws x 200 parameters x 4 chains.
//
// Run: build/bench/bench_chains_draws

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "chains/random.hpp"
#include "chains/summary.hpp"

// OpenBLAS runs on one thread, as in the engine, so that its worker threads
// do not spin beside the measured loops.
extern "C" void openblas_set_num_threads(int);

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps the compiler from dropping the draws.
volatile double sink = 0.0;

void rate(const char* name, long n, const std::function<double()>& draw) {
    double sum = 0.0;
    const double s = seconds([&] {
        for (long i = 0; i < n; ++i) sum += draw();
    });
    sink = sink + sum;
    std::printf("  %-36s %12.0f draws/s  %9.1f ns/draw\n", name, n / s, 1e9 * s / n);
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    telvo::Random r(1234, 1);
    std::printf("Draws per second:\n");
    rate("uniform", 20000000, [&] { return r.runif(); });
    rate("normal", 20000000, [&] { return r.normal(r.engine); });
    rate("gamma (shape 2.5)", 5000000, [&] { return r.rgamma(2.5, 1.0); });
    rate("trNorm one-sided, bound 0", 5000000, [&] { return r.trNorm(0.0, 0.0, 1.0, false); });
    rate("trNorm one-sided, bound 3", 5000000, [&] { return r.trNorm(0.0, 3.0, 1.0, false); });
    rate("trNorm one-sided, bound 30", 5000000, [&] { return r.trNorm(0.0, 30.0, 1.0, false); });
    rate("trNorm two-sided [-1, 2]", 5000000, [&] { return r.trNorm(0.0, -1.0, 2.0, 1.0); });
    rate("pg b = 1, c = 1", 200000, [&] { return r.pg(1.0, 1.0); });
    rate("pg b = 171, c = 1 (normal approx.)", 5000000, [&] { return r.pg(171.0, 1.0); });
    rate("rtignorm mu = 2, t = 0.64", 2000000, [&] { return r.rtignorm(2.0, 0.64); });

    std::printf("\nPolya-Gamma PG(1, c), cost per draw:\n");
    for (int c = 0; c <= 10; ++c) {
        const long n = 100000;
        const double cc = c;
        const double s = seconds([&] {
            double sum = 0.0;
            for (long i = 0; i < n; ++i) sum += r.pg(1.0, cc);
            sink = sink + sum;
        });
        std::printf("  |c| = %2d  %9.1f ns/draw\n", c, 1e9 * s / n);
    }

    std::printf("\nSummary table, default columns, 50000 draws x 200 parameters x 4 chains:\n");
    std::vector<arma::mat> chains;
    for (int c = 0; c < 4; ++c) chains.push_back(r.randn(200, 50000));
    const telvo::Summary summary(chains, 50000);
    arma::mat table;
    const double s = seconds([&] { table = summary.summary(); });
    std::printf("  %zu x %zu table in %.2f s\n", static_cast<std::size_t>(table.n_rows),
                static_cast<std::size_t>(table.n_cols), s);

    std::printf("\nSummary table, default_mean columns (Rhat, N_Eff, ESS_Bulk, ESS_Tail), same draws:\n");
    telvo::Summary::add_column("default_mean");
    const double sm = seconds([&] { table = summary.summary(); });
    std::printf("  %zu x %zu table in %.2f s\n", static_cast<std::size_t>(table.n_rows),
                static_cast<std::size_t>(table.n_cols), sm);
    return 0;
}
