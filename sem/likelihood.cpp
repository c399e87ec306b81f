/*
 * Adds up the per-unit log-likelihoods of the registered callables.
 */
#include "sem/likelihood.hpp"

namespace telvo::sem::estimator {

arma::vec likelihood::logLikelihood(const arma::mat& data, const int& level) const {
    if (functions.empty()) return arma::vec();
    arma::vec total = functions.front()(data, level);
    // Each further vector must have the first one's length, or the addition fails.
    for (std::size_t i = 1; i < functions.size(); ++i) total += functions[i](data, level);
    return total;
}

}  // namespace telvo::sem::estimator
