#pragma once
// The Newton move of an ordinal probit model's thresholds, with the latent
// responses integrated out. Used by the ordinal outcome models
// (sem/models/probit/ordinal, also through ordinal_scale) and the ordinal
// predictor model (sem/models/predictors/ord_component, one_var_ordinal).
//
// A unit's latent response is N(mean_i, sd_i^2) with its residual variance
// fixed and the first threshold at 0, and its category's probability is
// Phi((tau_k - mean_i) / sd_i) - Phi((tau_{k-1} - mean_i) / sd_i). Given the
// latent responses the thresholds are pinned between the neighbouring
// categories' values, and given the linear predictors between the shares of
// the categories; the coefficients, the effects' scale and the thresholds
// drawn in turn therefore move together in small steps, which makes the free
// thresholds the slowest parameters of an ordinal model. The move draws them
// jointly, with the parameters that the caller hands over, from a normal
// close to their conditional posterior, so that they move nearly
// independently from one iteration to the next; the caller then redraws the
// latent responses inside their categories at the new values, which makes
// the pair one exact step on the joint posterior.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::probit {

// Whether the ordinal models move their coefficients and effects with the
// thresholds: an internal setting, which the sampler tests turn off to
// compare the chains with and without it.
extern bool jointThresholdMove;

// The log prior ratio and log Jacobian, as a function of b, of the covariances
// that a move multiplies by b^2 (and their effects by b > 0):
// degree log b - (b^-2 - 1) inverse / 2.
struct ScaleTerms {
    double degree = 0.0;
    double inverse = 0.0;

    double logRatio(const double& b) const;
    // A covariance matrix Sigma (q x q) multiplied by b^2 under the
    // inverse-Wishart prior of the random-effect prior selector (1: df q + 1
    // and the identity, 2: df -(q + 1) and zeros, else df 0 and zeros), with
    // its effects multiplied by b under N(0, Sigma), whose density and
    // Jacobian cancel: degree -q df, inverse tr(Psi Sigma^-1).
    void addCovariance(const arma::mat& iSigma, const int& selector);
};

// Whether the Newton move serves the thresholds of the observed categories
// units (units[k] those of category k): the sum over the categories of one
// over their counts is at most 2. The normal of the Newton step departs from
// the thresholds' posterior as that sum grows, and its acceptance with it
// (on 400 rows about 0.9 for 3 categories, 0.6 for 11, 0.16 for 26, none
// for 51 categories of 8 units); past it the random-walk threshold move
// serves.
bool newtonSuits(const std::vector<arma::uvec>& units);

// The Newton move of the thresholds with the parameters of the linear
// predictors, given the rest of them, with the latent responses integrated
// out. The linear predictors are
//   mean = offset + X beta + b r,
// beta the coefficients of the columns X under independent N(priorMean_j,
// 1 / priorPrecision_j) priors (precision 0: flat), and b > 0 a multiplier of
// the part r (the random effects, which the move scales with their
// covariances; `scale` holds the log prior ratio and Jacobian of what it
// scales). The parameters of the
// move are theta = (tau_1 .. tau_{T-1}, beta, b), b = 1 at the current
// values; without r there is no b. Its log posterior
//   f = sum_i log P(c_i | tau, mean_i, sd_i) + log prior (beta) + scale (b) - log b
// (- log b turns the density against the scalings' invariant measure db / b
// into one against db) is near quadratic with many units; one Newton step
// from the current values gives the proposal's mean theta + I^-1 g and
// covariance I^-1 (g and I the gradient and negated Hessian of f), and the
// proposal is accepted on the posterior ratio times the ratio of the reverse
// and forward proposal densities, the reverse formed by the same step from
// the proposal (where the reverse multiplier is 1 / b). The means are linear in b, so f stays near
// quadratic in it far from its mode too, as it does in the coefficients: in
// log b the means grow as e^(log b), and with hundreds of clusters a step from
// a start far from the mode overshoots so far that the way back is never
// taken. Against db / b the two proposal densities in b carry the factor
// b^-2 in the ratio, with the Jacobian in `scale`. A proposal with
// thresholds out of order, b <= 0, or where the likelihood has no mass, is
// rejected. The move needs no tuning: its record counts the tries only.
// Stream: T - 1 + p (+ 1) normals, then one uniform when the proposal is in
// order, has b > 0 and has mass. O(N (p + T)^2), two passes over the units.
struct NewtonMove {
    const arma::mat* X = nullptr;
    arma::vec* beta = nullptr;
    arma::vec priorMean;
    arma::vec priorPrecision;
    const arma::vec* random = nullptr;
    ScaleTerms scale;
    // The per-unit buffers of the move's two evaluations, kept with the move
    // so that a move held across iterations allocates them once.
    arma::vec mean, meanScore, meanCurvature;
    arma::mat crossCurvature;
    arma::vec lowerZ, upperZ, inverseScale, mass, lowerDensity, upperDensity;
    // b r at the proposal, and the empty r of a move without one.
    arma::vec scaledRandom, noRandom;
};
// Which step moves the thresholds where the Newton move suits the
// categories. The move accepts only where the Newton step from its proposal
// leads back to the current values; where it does not (a start farther from
// the posterior than its normal reaches, a curvature that is not positive
// definite), a rejection keeps the thresholds and the latent responses, and
// nothing else moves the thresholds, so the chain would stay where it is for
// good. The random-walk step then runs beside the move (each exact, so the
// two in turn are exact too) and carries the chain to where the move accepts.
//   - Until the first tuning point the random walk joins the move once the
//     move has rejected `rejectionRun` proposals in a row: such a run from
//     the start means a chain far from the posterior.
//   - At a tuning point (the first half of the burn-in) the move that accepted
//     at least `servingRate` of its proposals since the last one goes on
//     alone, one that accepted less takes the random walk beside it.
// After the last tuning point the steps stay as they are, so the saved draws
// come from one fixed choice; a run without tuning points keeps the first
// rule throughout. A walk kept beside a move that goes on to accept at least
// `servingRate` of its proposals only assists it: its record is marked so,
// and a rate out of its band is warned about instead of stopping the run.
struct ThresholdHandOver {
    static const std::uint32_t rejectionRun;
    static const double servingRate;

    // Whether the random-walk step runs beside the Newton move.
    bool walking = false;
    std::uint32_t rejectedInRow = 0;

    // After one Newton proposal (one that was out of order or had no mass
    // counts as rejected).
    void record(const bool& moved);
    // At a tuning point, with the Newton move's record, whose counts run
    // on, and the random walk's: the walk's scale is tuned, the Newton
    // move's rate since the last tuning point decides, and a walk that stops
    // keeps no counts (nor a row in the report).
    void tune(const tune_obj& newton, tune_obj& walk);
    // The walk's record as the acceptance check and the report read it,
    // marked as assisting when the walk runs beside a Newton move that
    // accepted at least `servingRate` of its proposals since the last tuning
    // point (since the start before one).
    tune_obj walkRecord(const tune_obj& newton, const tune_obj& walk) const;

private:
    bool tuned = false;
    std::uint32_t acceptedBefore = 0, triedBefore = 0;
};

// The outcome of a move: whether it moved, and the multiplier of r (1 when
// it did not move or has none).
struct NewtonResult {
    bool moved = false;
    double multiplier = 1.0;
};
NewtonResult drawLatentNewton(arma::vec& tau, const arma::vec& offset, const arma::vec& sd,
                              const std::vector<arma::uvec>& units, NewtonMove& move, tune_obj& tuner,
                              telvo::Random& rng);

}  // namespace telvo::sem::probit
