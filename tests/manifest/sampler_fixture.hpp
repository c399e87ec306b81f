#pragma once
// Small builders for the manifest sampler tests: a sampler straight from a
// data matrix and its column lists, and the batch-means error of a chain.

#include <cstdint>
#include <memory>

#include <armadillo>

#include "chains/random.hpp"
#include "manifest/mi.hpp"

namespace manifest_test {

// A sampler over data whose identifier columns are idCols (lowest level
// first) and whose imputation columns are impCols with their kind codes.
inline std::unique_ptr<telvo::manifest::MI> sampler(const arma::mat& data, const arma::uvec& idCols,
                                                    const arma::uvec& impCols, const arma::Col<std::int32_t>& kinds,
                                                    int framework, std::int32_t residualPrior,
                                                    std::int32_t randomPrior, bool mice, std::int32_t seed = 7) {
    const std::int32_t priors[2] = {residualPrior, randomPrior};
    const telvo::Random rng(seed, 1);
    const arma::umat slopes(data.n_cols, data.n_cols, arma::fill::zeros);
    return std::make_unique<telvo::manifest::MI>(data, rng, idCols, impCols, kinds, framework, priors, false, slopes,
                                                 mice, 0.01);
}

// Batch-means Monte Carlo error of the mean of each row of draws (20 batches).
inline arma::vec batchError(const arma::mat& draws) {
    const arma::uword B = 20, size = draws.n_cols / B;
    arma::mat means(draws.n_rows, B);
    for (arma::uword b = 0; b < B; ++b) means.col(b) = arma::mean(draws.cols(b * size, (b + 1) * size - 1), 1);
    return arma::stddev(means, 0, 1) / std::sqrt(static_cast<double>(B));
}

// Runs burn sweeps, then keeps the parameter row of n sweeps.
inline arma::mat run(telvo::manifest::MI& mi, arma::uword burn, arma::uword n) {
    for (arma::uword i = 0; i < burn; ++i) mi.impute();
    arma::mat draws(mi.getParams().n_elem, n);
    for (arma::uword i = 0; i < n; ++i) {
        mi.impute();
        draws.col(i) = mi.getParams();
    }
    return draws;
}

}  // namespace manifest_test
