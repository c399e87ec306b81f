#pragma once
// The common-scale move of an ordinal probit model's latent scale. Used by the
// ordinal outcome model (sem/models/probit/ordinal) and the ordinal predictor
// model (sem/models/predictors/one_var_ordinal).
//
// The latent response of a unit is N(eta_i, sd_i^2) with its residual variance
// fixed and the first threshold at 0, so the data fix the spread of the
// thresholds only relative to that residual: multiplying the thresholds, the
// linear predictors and everything that builds them (coefficients, random
// effects or latent cluster means, and their variances by b^2) by one b > 0
// keeps every category interval in its place relative to 0 and changes the
// category probabilities only through Phi(b (tau_k - eta_i) / sd_i). The Gibbs
// steps move this common scale in small steps (given the latent responses the
// residual sum pins it, given the linear predictors the threshold step does),
// which makes the free thresholds the slowest parameters of an ordinal model.
//
// The move is a random-walk Metropolis step on log b with the latent responses
// of the observed units integrated out. Its log target ratio is
//   sum_i [log P(c_i | b tau, b eta_i) - log P(c_i | tau, eta_i)]
//   + the log prior ratio of the scaled parameters + d log b,
// d log b the Jacobian of the map (one per scaled coordinate, two per
// variance or covariance element). The proposal is symmetric in log b, the
// invariant measure of the group of scalings, so no proposal correction
// enters. After an accepted move the caller multiplies its parameters by b
// (variances by b^2), the latent values it carries (those of missing units)
// too, which keeps their categories because tau_0 = 0, and redraws the
// observed units' latent responses from their truncated normals at the new
// values: the pair is one exact step on the joint posterior.

#include <vector>

#include <armadillo>

#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::probit {

// Whether the ordinal models take the move: an internal setting, which the
// sampler tests turn off to compare the chains with and without it.
extern bool latentScaleMove;

// The log prior ratio and log Jacobian of the scaled parameters as a function
// of b: degree log b - (b^2 - 1) quadratic / 2 - (b^-2 - 1) inverse / 2.
struct ScaleTerms {
    double degree = 0.0;
    double quadratic = 0.0;
    double inverse = 0.0;

    double logRatio(const double& b) const;
    // Values x scaled by b under a N(0, variance) prior or density, each
    // entry on its own: degree n, quadratic x'x / variance. A variance of
    // +inf (a flat prior) adds only the degree.
    void addNormal(const arma::vec& x, const double& variance);
    // A covariance matrix Sigma (q x q) scaled by b^2 under the
    // inverse-Wishart prior of the random-effect prior selector (1: df q + 1
    // and the identity, 2: df -(q + 1) and zeros, else df 0 and zeros), with
    // the effects scaled by b under N(0, Sigma), whose density and Jacobian
    // cancel: degree -q df, inverse tr(Psi Sigma^-1).
    void addCovariance(const arma::mat& iSigma, const int& selector);
    // A variance v scaled by b^2 under the inverse-gamma prior of df and
    // scale (density v^-(df/2 + 1) exp(-scale / 2v)), with its units' values
    // scaled by b under N(., v): degree -df, inverse scale / v.
    void addVariance(const double& v, const double& df, const double& scale);
};

// The tuning record of the move: the standard band, started at a step sd of
// 2 / sqrt(N) for N units (the multiplier is the step variance times N).
tune_obj latentScaleRecord();

// sum over the observed units of log P(c_i | b tau, b eta_i) - log P(c_i |
// tau, eta_i), units[k] the units observed in category k; a unit whose two
// probabilities both vanish adds nothing. O(N).
double logScaledCategoryRatio(const arma::vec& tau, const arma::vec& eta, const arma::vec& sd,
                              const std::vector<arma::uvec>& units, const double& b);

// One move: log b ~ N(0, sigma^2), accepted on the category ratio plus
// terms.logRatio (b). Stream: one normal, then one uniform. Counted in
// tuner. Returns b, or 1 when the move is rejected. O(N).
double drawLatentScale(const arma::vec& tau, const arma::vec& eta, const arma::vec& sd,
                       const std::vector<arma::uvec>& units, const ScaleTerms& terms, const double& sigma,
                       tune_obj& tuner, telvo::Random& rng);


// The log posterior of the free thresholds tau_1 .. tau_{T-1} (tau_0 = 0
// stays) and coefficients beta with the latent responses integrated out,
//   f = sum_i log P(c_i | tau, mean_i, sd_i) - beta' beta priorPrecision / 2,
// mean = offset + X beta, over the units of every category (units[k] those of
// category k), with its gradient and its negated Hessian in (tau_1 ..
// tau_{T-1}, beta), which is positive definite wherever f is finite and the
// categories and X leave the parameters identified (the ordinal probit
// likelihood is concave in its thresholds and coefficients). With X of no
// columns the thresholds alone, and category 0, whose interval does not move,
// is left out. O(N p^2 + N T p).
struct LatentCurvature {
    double logPosterior = 0.0;
    arma::vec gradient;
    arma::mat information;
};
LatentCurvature latentCurvature(const arma::vec& tau, const arma::vec& beta, const arma::mat& X,
                                const arma::vec& offset, const arma::vec& sd, const std::vector<arma::uvec>& units,
                                const double& priorPrecision);

// The Newton move of the free thresholds and the coefficients given the rest
// of the linear predictors (offset): from the current values one Newton step
// gives the proposal's mean m = theta + I^-1 g and its covariance I^-1, the
// normal that the near-quadratic posterior of many units makes close to the
// conditional posterior; the proposal is accepted on the posterior ratio
// times the ratio of the reverse and forward proposal densities, the reverse
// formed by the same step from the proposal. A proposal with thresholds out of
// order, or where the likelihood has no mass, is rejected. The move needs no
// tuning: its record counts the tries only. Stream: T - 1 + p normals, then
// one uniform when the proposal is in order and has mass. Counted in tuner.
// Returns whether the values moved. Two passes over the units.
bool drawLatentNewton(arma::vec& tau, arma::vec& beta, const arma::mat& X, const arma::vec& offset,
                      const arma::vec& sd, const std::vector<arma::uvec>& units, const double& priorPrecision,
                      tune_obj& tuner, telvo::Random& rng);

}  // namespace telvo::sem::probit
