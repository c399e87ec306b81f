/*
 * Translates between data rows, the units of a model's level and the clusters above it, using
 * index vectors held by the cluster index. stepCount and stepRows hide the offset of the
 * row-cluster list, rowClusters builds one map per step from them, and everyUnit takes its size
 * from the first of those maps. Nothing is cached, so each call reads the index as it stands.
 */
#include "sem/models/kernels/level_rows.hpp"

#include "app/error.hpp"

namespace telvo::sem::normal_common {

arma::uword clusterCount(const estimator::cluster& clusters, const arma::uword& k) {
    if (k < clusters.clusterCounts.size() && clusters.clusterCounts[k]) return *clusters.clusterCounts[k];
    if (k < clusters.selectors.size()) return clusters.selectors[k]->count.size();
    return 0;
}

arma::uword rowCount(const estimator::cluster& clusters, const std::vector<arma::uvec>& rowCluster) {
    if (!rowCluster.empty()) return rowCluster[0].n_elem;
    return static_cast<arma::uword>(clusters.units);
}

const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer) {
    // The result refers to data or to buffer, so both must outlive its use.
    if (level == 0 || !clusters.firstRows) return data;
    buffer = data.rows(*clusters.firstRows);
    return buffer;
}

arma::uword stepCount(const unsigned& level, const estimator::cluster& clusters) {
    const arma::uword n = clusters.rowClusters.size();
    return level > 0 && n > 0 ? n - 1 : n;
}

const arma::uvec& stepRows(const unsigned& level, const estimator::cluster& clusters, const arma::uword& k) {
    // The lead is 1 above level 0 and 0 otherwise: with three maps, a level 1 model has two steps
    // and its step 0 reads entry 1.
    const arma::uword lead = clusters.rowClusters.size() - stepCount(level, clusters);
    return *clusters.rowClusters.at(k + lead);
}

arma::mat toDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& unitRows) {
    if (level == 0) return unitRows;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    // An empty result has no rows to index, so it passes through unchanged.
    if (unitRows.is_empty()) return unitRows;
    return unitRows.rows(*clusters.rowUnits);
}

std::vector<arma::uvec> rowClusters(const unsigned& level, const estimator::cluster& clusters) {
    std::vector<arma::uvec> out;
    const arma::uvec* first = clusters.firstRows;
    for (arma::uword k = 0; k < stepCount(level, clusters); ++k) {
        const arma::uvec& rc = stepRows(level, clusters, k);
        // Rows of one unit share its clusters, so the unit's first data row stands for it.
        if (!first || first->is_empty())
            out.push_back(rc);
        else
            out.push_back(rc.elem(*first));
    }
    return out;
}

arma::mat occasionEffects(const arma::mat& U, const estimator::cluster& clusters, const arma::uword& k) {
    arma::mat scratch;
    return occasionEffects(U, clusters, k, scratch);
}

const arma::mat& occasionEffects(const arma::mat& U, const estimator::cluster& clusters, const arma::uword& k,
                                 arma::mat& scratch) {
    if (k == 0) return U;
    // Step s maps every cluster of step s - 1 to its own cluster.
    const arma::uvec& above = *clusters.unitClusters.at(1);
    if (k == 1) {
        scratch = U.rows(above);
        return scratch;
    }
    arma::uvec holder = above;
    // Composes the maps upwards: with step 1 {0, 0, 1} and step 2 {1, 0}, holder becomes {1, 1,
    // 0}.
    for (arma::uword s = 2; s <= k; ++s) holder = arma::uvec(clusters.unitClusters.at(s)->elem(holder));
    scratch = U.rows(holder);
    return scratch;
}

arma::uvec everyUnit(const unsigned& level, const estimator::cluster& clusters) {
    const std::vector<arma::uvec> steps = rowClusters(level, clusters);
    const arma::uword n = steps.empty() ? static_cast<arma::uword>(clusters.units) : steps[0].n_elem;
    // n is unsigned, so n - 1 would wrap at zero.
    return n ? arma::regspace<arma::uvec>(0, n - 1) : arma::uvec();
}

}  // namespace telvo::sem::normal_common
