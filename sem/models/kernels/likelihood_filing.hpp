#pragma once
// Likelihood filing of the outcome models: taking ownership of the value and
// random-effect likelihoods a model is handed, the likelihood functions a
// model gives out (also at a lagged occasion), and the sums of per-row log
// densities per cluster or per occasion of every series. Used by the normal,
// probit and Polya-Gamma models and the multivariate blocks.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// addLL of an outcome model: the random-effect likelihood or the value one
// takes ownership of ll.
void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL);

// likelihoodFunc (kind) of an outcome model: its random-effect likelihood
// for kind random_effects, else its observation likelihood.
template <class Model>
estimator::likelihood::function likelihoodFunction(const Model* m, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects)
        return [m](const arma::mat& data, const int& lvl) { return m->compute_Us_LL(data, lvl); };
    return [m](const arma::mat& data, const int& lvl) { return m->logLikelihood(data, lvl); };
}

// likelihoodFunc (lag, kind) of an outcome model: its observation likelihood
// at an occasion of every series, `lag` occasions on; other kinds have no
// such form and are refused in the name of the model's class.
template <class Model>
estimator::likelihood::function lagLikelihoodFunction(const Model* m, const unsigned& lag,
                                                      const estimator::likelihood_type& kind, const std::string& name) {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for " + name + " variables.");
    return [m, lag](const arma::mat& data, const int& time) { return m->_logLikelihood_lag(data, time, lag); };
}

// Per-row log densities ll of the model's level, summed per cluster of level
// lvl when lvl lies above the model's level (clusterCount (k) clusters at
// step k); unchanged otherwise.
arma::vec levelSums(const arma::vec& ll, const int& lvl, const unsigned& level,
                    const std::vector<arma::uvec>& rowCluster,
                    const std::function<arma::uword(const arma::uword&)>& clusterCount);

// The log densities of the rows of D at occasion time + lag of every series
// (one per cluster of level 0): score (rows, R, occasion) gives them for the
// rows R = D.rows (rows) of that occasion. A shorter series has no row there:
// its entry repeats its last row, which that row's own occasion scores, so it
// counts 0; so does every series when the occasion lies beyond the longest.
arma::vec occasionLogLikelihood(
    const arma::mat& D, const unsigned& time, const unsigned& lag, const estimator::cluster& clusters,
    const std::function<arma::vec(const arma::uvec&, const arma::mat&, const unsigned&)>& score);

}  // namespace telvo::sem::normal_common
