#include "sem/weights.hpp"

#include "app/error.hpp"

namespace telvo::sem::estimator {

weights::weights(const cluster& rows, const arma::mat& W) {
    const std::size_t steps = rows.selectors.size();
    if (W.n_cols == 0 || W.n_cols - 1 != steps) throw telvo::error_debug("Improper weights.");
    // Two cluster identifiers would need a three-level normalisation that the
    // weighted models do not define; refuse before any work is done.
    if (steps >= 2) throw telvo::error("ERROR: Sampling weights support at most two levels.");
    const double n = static_cast<double>(W.n_rows);
    if (steps == 0) {
        const arma::vec w = W.col(0) * n / arma::accu(W.col(0));
        perLevel = {w};
        rowWeights = w;
        return;
    }

    // Level 1: within every level-2 cluster the weights sum to its size.
    const cluster::selector& level2 = *rows.selectors[0];
    arma::vec w1 = W.col(0);
    for (std::size_t j = 0; j < level2.count.size(); ++j) {
        const arma::uvec members = level2[j];
        if (members.n_elem == 0) continue;
        w1(members) *= static_cast<double>(members.n_elem) / arma::accu(w1(members));
    }
    perLevel.push_back(w1);

    // Level 2: one weight per cluster, read at its first row, scaled to average 1.
    const std::size_t clusters = level2.count.size();
    arma::vec w2(clusters);
    for (std::size_t j = 0; j < clusters; ++j) {
        const arma::uvec members = level2[j];
        w2[j] = members.n_elem == 0 ? 0.0 : W(members[0], 1);
    }
    w2 *= static_cast<double>(clusters) / arma::accu(w2);
    perLevel.push_back(w2);

    // Row weights: the product of both levels, scaled to sum to the row count.
    double h = 0.0;
    for (std::size_t j = 0; j < clusters; ++j) h += static_cast<double>(level2.count[j]) * w2[j];
    const arma::uvec& rowCluster = *rows.rowClusters[0];
    rowWeights.set_size(W.n_rows);
    for (arma::uword i = 0; i < W.n_rows; ++i) rowWeights[i] = w1[i] * w2[rowCluster[i]] * n / h;
}

}  // namespace telvo::sem::estimator
