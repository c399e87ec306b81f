#pragma once
// Monte Carlo tolerances for the sampler tests: a statistic of a chain is
// compared with its exact value within a multiple of its batch-means standard
// error, which accounts for the autocorrelation of the chain.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <armadillo>
#include <gtest/gtest.h>

namespace telvo::test {

inline double quantileOf(arma::vec x, const double& p) {
    x = arma::sort(x);
    const double h = (x.n_elem - 1) * p;
    const arma::uword lo = static_cast<arma::uword>(std::floor(h));
    const arma::uword hi = std::min<arma::uword>(lo + 1, x.n_elem - 1);
    return x[lo] + (h - lo) * (x[hi] - x[lo]);
}

// The statistic of the whole chain and its batch-means standard error over
// `batches` consecutive batches.
struct McEstimate {
    double value;
    double se;
};

inline McEstimate batchMeans(const arma::vec& chain, const std::function<double(const arma::vec&)>& stat,
                             const arma::uword& batches = 25) {
    const arma::uword size = chain.n_elem / batches;
    arma::vec perBatch(batches);
    for (arma::uword b = 0; b < batches; ++b) perBatch[b] = stat(chain.subvec(b * size, (b + 1) * size - 1));
    return {stat(chain), arma::stddev(perBatch) / std::sqrt(static_cast<double>(batches))};
}

// Expects the statistic of the chain within k standard errors of `exact`.
inline void expectWithinMc(const arma::vec& chain, const std::function<double(const arma::vec&)>& stat,
                           const double& exact, const std::string& what, const double& k = 4.0) {
    const McEstimate e = batchMeans(chain, stat);
    EXPECT_NEAR(e.value, exact, k * e.se) << what << " (MCSE " << e.se << ")";
}

inline double medianOf(const arma::vec& x) { return quantileOf(x, 0.5); }
inline double sdOf(const arma::vec& x) { return arma::stddev(x); }
inline double meanOf(const arma::vec& x) { return arma::mean(x); }

}  // namespace telvo::test
