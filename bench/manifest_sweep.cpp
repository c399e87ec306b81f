// Seconds per 1,000 sweeps of the manifest imputation engine: two-level data
// with J = N / 20 clusters, five incomplete continuous variables (15% of each
// missing completely at random) and one complete level-1 predictor, under
// the "manifest" framework (observed cluster means as predictors) and GIBBS
// estimation, at N = 10,000 and 100,000. Prints the set-up time, the seconds
// per 1,000 sweeps and the peak resident memory.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <armadillo>

#include "chains/random.hpp"
#include "manifest/mi.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {

arma::mat generate(arma::uword N, telvo::Random& rng) {
    const arma::uword J = N / 20, V = 5;
    arma::mat data(N, V + 2);
    const arma::mat u = rng.randn(static_cast<int>(J), static_cast<int>(V + 1));
    const arma::mat e = rng.randn(static_cast<int>(N), static_cast<int>(V + 1));
    for (arma::uword i = 0; i < N; ++i) {
        const arma::uword j = i / 20;
        data(i, 0) = static_cast<double>(j + 1);
        data(i, 1) = 0.5 * u(j, 0) + e(i, 0);
        for (arma::uword v = 0; v < V; ++v) {
            double value = 0.3 * data(i, 1) + 0.6 * u(j, v + 1) + e(i, v + 1);
            if (rng.runif() < 0.15) value = arma::datum::nan;
            data(i, v + 2) = value;
        }
    }
    return data;
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    for (const arma::uword N : {10000u, 100000u}) {
        telvo::Random rng(1, 1);
        const arma::mat data = generate(N, rng);
        const std::int32_t priors[2] = {2, 2};
        const arma::umat slopes(data.n_cols, data.n_cols, arma::fill::zeros);
        const auto t0 = std::chrono::steady_clock::now();
        telvo::manifest::MI mi(data, rng, {0}, {1, 2, 3, 4, 5, 6}, arma::Col<std::int32_t>(6, arma::fill::zeros), 1,
                               priors, false, slopes, false, 0.01);
        const auto t1 = std::chrono::steady_clock::now();
        const int sweeps = N <= 10000 ? 200 : 40;
        for (int s = 0; s < sweeps; ++s) {
            mi.impute();
            const arma::vec p = mi.getParams();
            (void)p;
        }
        const auto t2 = std::chrono::steady_clock::now();
        const double setup = std::chrono::duration<double>(t1 - t0).count();
        const double perThousand = std::chrono::duration<double>(t2 - t1).count() / sweeps * 1000.0;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("N = %6llu: set-up %.3f s, %.2f s per 1,000 sweeps, peak memory %.0f MB\n",
                    static_cast<unsigned long long>(N), setup, perThousand, usage.ru_maxrss / 1024.0);
    }
    return 0;
}
