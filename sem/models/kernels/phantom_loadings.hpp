#pragma once
// Phantom loadings: the loadings of phantom correlations at the outcome's
// level and at the random levels, the covariances net of them, their start,
// refresh and checks (whether what they leave keeps a Cholesky factor), the
// likelihood that prices a level's correlations, and the phantom part of the
// mean. Used by the normal, probit and Polya-Gamma models.

#include <vector>

#include <armadillo>

#include "sem/models/kernels/random_effects.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// Whether phantom terms sit at the outcome's level, or at random level l.
bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns);
bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l);

// The loadings of a random level's phantom correlations `rho` (one row per
// phantom): sign(rho) sqrt(|rho| Sigma_jj) for the effect j of each column.
arma::mat levelLoadings(const arma::mat& rho, const arma::mat& Sigma);
// The outcome-level phantom loadings per unit of residual standard deviation,
// sign(rho) sqrt(|rho|): the loadings are these times sqrt(sigma2).
arma::vec unitPhantomLoadings(const arma::vec& rho);
// Whether Sigma less the loadings of correlations `rho` keeps a Cholesky factor.
bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho);

// With phantom columns: zero correlations and loadings of every random
// level, and net covariances equal to the full ones.
void initLevelPhantoms(const Effects& e, const std::vector<arma::uvec>& phantomColumns);

// The covariance of random level l net of its phantom loadings when the
// level has phantom terms, else the full one (a copy either way).
arma::mat netOrFull(const std::vector<arma::uvec>& levelColumns, const arma::uword& l,
                    const std::vector<arma::mat>& net, const std::vector<arma::mat>& full);

// The loadings and net covariance of the random level of lvl from its
// correlations. With `check`, false for correlations that leave the net
// covariance without a Cholesky factor (its inverse is then left as it was).
bool refreshLevelLoadings(const Effects& e, const int& lvl, const bool& check);

// refreshLevelLoadings of every random level with phantom terms, unchecked:
// the covariance draws keep only matrices that leave room for the current
// correlations.
void refreshAllLevelLoadings(const Effects& e);

// The likelihood that prices the phantom correlations of the random level of
// lvl, for the constraint that proposes them: -inf where they leave no net
// covariance, 0 at mode 0, else the sum of m's random-effect log-likelihoods
// at lvl. The loadings are refreshed first in every case.
template <class Model>
double levelCorrelationLL(const Model& m, const Effects& e, const double& mode, const arma::mat& data,
                          const int& lvl) {
    if (!refreshLevelLoadings(e, lvl, mode != 0.0)) return -arma::datum::inf;
    if (mode == 0.0) return 0.0;
    return arma::accu(m.compute_Us_LL(data, lvl));
}

// The outcome-level loadings lambda = sign(rho) sqrt(|rho| residualVar) of a
// model's phantom correlations rho; returns the residual variance that they
// leave (negative for correlations the residual variance cannot carry).
// lambda may be a column view of a larger matrix.
template <class Loadings>
double refreshOutcomeLoadings(const arma::vec& rho, const double& residualVar, Loadings&& lambda) {
    lambda = arma::sign(rho) % arma::sqrt(arma::abs(rho) * residualVar);
    return residualVar - arma::accu(arma::square(lambda));
}

// The phantom part of every random level on D: the level's phantom columns
// times its loadings (empty for a level without phantom terms).
std::vector<arma::mat> levelPhantomTerms(const arma::mat& D, const Effects& e);

// The loadings and net covariances of every random level from the
// correlations, at the start values.
void startLevelLoadings(const Effects& e);

}  // namespace telvo::sem::normal_common
