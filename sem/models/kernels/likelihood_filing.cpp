/*
 * Stores likelihoods by kind and reduces per-row log densities to one value per series or cluster.
 * Scoring itself is left to the callback, which receives row indices, the matching rows of D and
 * the occasion.
 */
#include "sem/models/kernels/likelihood_filing.hpp"

#include "sem/models/kernels/level_rows.hpp"

namespace telvo::sem::normal_common {

void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL) {
    if (kind == estimator::random_effects)
        effectLL.reset(ll);
    else
        valueLL.reset(ll);
}

arma::vec occasionLogLikelihood(
    const arma::mat& D, const unsigned& time, const unsigned& lag, const estimator::cluster& clusters,
    const std::function<arma::vec(const arma::uvec&, const arma::mat&, const unsigned&)>& score) {
    const arma::uword T = clusters.iselectors.empty() ? 0 : clusters.iselectors[0]->maxSize;
    // Returning here keeps an occasion past the longest series from reaching the selector.
    if (time + lag >= T) return arma::zeros(clusterCount(clusters, 0));
    const int position = static_cast<int>(time + lag);
    const arma::uvec rows(clusters.sel_(0, position));
    arma::vec ll = score(rows, D.rows(rows), time + lag);
    // Zeroed after scoring, since the callback also scores the repeated last rows.
    ll(clusters.lacking(0, position)).zeros();
    return ll;
}

arma::vec levelSums(const arma::vec& ll, const int& lvl, const unsigned& level,
                    const std::vector<arma::uvec>& rowCluster,
                    const std::function<arma::uword(const arma::uword&)>& clusterCount) {
    if (lvl <= static_cast<int>(level)) return ll;
    // The check above keeps this unsigned subtraction from wrapping: level 1 and lvl 3 give step
    // 1.
    const arma::uword k = static_cast<arma::uword>(lvl) - level - 1;
    arma::vec out(clusterCount(k), arma::fill::zeros);
    const arma::uvec& c = rowCluster[k];
    for (arma::uword i = 0; i < ll.n_elem; ++i) out[c[i]] += ll[i];
    return out;
}

}  // namespace telvo::sem::normal_common
