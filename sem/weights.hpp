#pragma once
// Normalised sampling weights. The WEIGHTS variables give, for every data
// row, the weight of its unit at each level; the weighted models need them
// scaled so that weights within a cluster sum to the cluster's size and the
// cluster weights average 1, and combined into one weight per row.

#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"

namespace telvo::sem::estimator {

class weights {
public:
    weights() = default;
    // W: one column per level; `rows`: the cluster structure of the data rows.
    // More than two levels are refused with a user-facing error.
    weights(const cluster& rows, const arma::mat& W);

    // Entry 0: the level-1 weight of every data row; entry 1: the level-2
    // weight of every level-2 cluster.
    std::vector<arma::vec> perLevel;
    // The combined weight of every data row; the row weights sum to the row count.
    arma::vec rowWeights;
};

// A pair of non-owning pointers into a sampler's normalised weights: the
// per-level weight columns a weighted model uses and its row weights.
struct weight {
    std::vector<const arma::vec*> levelWeights;
    const arma::vec* rowWeight = nullptr;
};

}  // namespace telvo::sem::estimator
