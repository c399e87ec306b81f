/*
 * Resolves cluster and row counts, preferring explicitly supplied ones over the cluster object's
 * own.
 */
#include "sem/models/pg_common.hpp"

namespace telvo::sem::pg_common {

arma::uword clusterCount(const estimator::cluster& clusters, const arma::uword& k) {
    // The size test comes first, so a short clusterCounts is not indexed past its end.
    if (k < clusters.clusterCounts.size() && clusters.clusterCounts[k]) return *clusters.clusterCounts[k];
    return clusters.selectors[k]->count.size();
}

arma::uword rowCount(const estimator::cluster& clusters, const std::vector<arma::uvec>& rowCluster) {
    if (!rowCluster.empty()) return rowCluster[0].n_elem;
    return static_cast<arma::uword>(clusters.units);
}

}  // namespace telvo::sem::pg_common
