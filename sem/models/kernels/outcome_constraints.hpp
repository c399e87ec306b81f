#pragma once
// The constraints that every outcome model takes alike (coefficients,
// random-effect variances, phantom correlations, computed labels and the
// variance shares). Used by the normal, probit and Polya-Gamma models and
// the factors.

#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/constraint.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The constraints that both models take alike: coefficients, random-effect
// variances (effectVariancePiece of the model's random-effect state
// `effects`), phantom correlations, computed labels and the variance shares.
// N is the number of rows, clusterCount the clusters of a step; node,
// correlation and levelCorrelation are the model's own likelihoods. Null for
// any other kind.
std::shared_ptr<estimator::constraint> commonConstraint(
    estimator::Outcome& model, const parameter_type& type, const unsigned& i, const unsigned& j, const double& N,
    arma::vec& beta, arma::vec& phantomRho1, std::vector<arma::mat>& phantomRho,
    const std::function<arma::uword(const arma::uword&)>& clusterCount,
    const std::function<double(const double&, const arma::mat&)>& node,
    const std::function<double(const double&, const arma::mat&)>& correlation,
    const std::function<double(const double&, const arma::mat&, const int&)>& levelCorrelation,
    const Effects& effects);

// The constraint on a model's residual variance `sigma2` (drawn by the
// random walk when a label shares it), scored by `likelihood`. Its step
// starts at the posterior spread of a variance from N rows at its start
// value, sigma2 sqrt(2 / (N - 2)), whatever the outcome's units.
std::shared_ptr<estimator::constraint> residualVarianceConstraint(
    Random* rng, double& sigma2, const double& N, const std::function<double(const double&, const arma::mat&)>& likelihood);

}  // namespace telvo::sem::normal_common
