/*
 * Folds a target's terms over an empty distribution and draws from the result, element by element
 * for independent normals or through the folded parameter object for the multivariate normal.
 */
#include "sem/solver.hpp"

#include "chains/random.hpp"

namespace telvo::sem::autosolver {

template <>
arma::vec solver<normal>::draw(const arma::mat& data) const {
    const normal folded = distribution(data);
    arma::vec z(folded.mean.n_elem);
    for (arma::uword i = 0; i < z.n_elem; ++i) z[i] = rng->normal(rng->engine);
    // folded.variance holds variances, hence the square root: mean 2, variance 9 and z = 1 give 5.
    return folded.mean + z % arma::sqrt(folded.variance);
}

template <>
arma::vec solver<normal>::draw(const arma::mat& data, const arma::uvec& idx) const {
    return distribution(data).draw(idx, rng);
}

template <>
arma::mat solver<normal_mv>::draw(const arma::mat& data) const {
    const normal_mv folded = distribution(data);
    return folded.parameters->draw(*folded.inverse, rng);
}

normal osolver::distribution(const arma::mat& data, const unsigned& occasion) const {
    normal current;
    for (const term& t : terms) current = t(data, current, occasion);
    return current;
}

}  // namespace telvo::sem::autosolver
