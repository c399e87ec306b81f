#pragma once
// The latent-response mechanics of the probit outcome models: the observed
// categories of an ordinal outcome, the category of a latent value, the
// truncated draws of latent responses inside their category intervals, the
// joint random-walk proposal of the thresholds with its probability ratio, and
// the random-walk Metropolis step of latent responses that other models use.
//
// A latent response z of unit i is N(mean_i, sd_i^2); the outcome takes
// category k when tau_{k-1} < z <= tau_k, with tau_{-1} = -inf, tau_0 = 0 and
// tau_{K-1} = +inf. Every function takes the scale either as one value for all
// units (a column of one entry) or as one value per unit, so that models with
// per-unit residual variances use the same draws. Every random number comes
// from the stream passed in, in the order each function states.

#include <functional>
#include <vector>

#include <armadillo>

#include "chains/run_stat.hpp"
#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::probit {

// The observed categories of an outcome: its K distinct finite values in
// ascending order and, for each, the units observed in it.
struct Categories {
    Categories() = default;
    // y holds one value per unit; non-finite values are missing units.
    explicit Categories(const arma::vec& y);

    arma::uword size() const { return values.n_elem; }
    // Start thresholds: the normal quantiles of the cumulative observed
    // shares, shifted so that the first is 0 (K - 1 entries; 0 when K = 2).
    arma::vec startThresholds() const;
    // The start of the threshold step's multiplier (its variance times the
    // count of units): c^2 / d times the mean over the d free thresholds
    // of n Var(tau_k), c^2 = 3.5 + 6.9 / d^1.5 the squared step (in spreads)
    // at which a random walk on a d-dimensional normal accepts 0.35, the
    // step's target, and Var(tau_k) ~ 1 / (n phi(q_k)^2 (1/p_k + 1/p_{k+1}))
    // the spread of threshold k between categories k and k + 1 with shares
    // p_k and p_{k+1} given its neighbours, q_k the normal quantile of the
    // cumulative share below it. Closely spaced categories (many, or a rare
    // one) get a narrow step; 5.8 when no threshold is free.
    double thresholdStepScale() const;

    arma::vec values;
    std::vector<arma::uvec> units;
};

// The index of the category of latent value x: 0 for x <= 0, K - 1 above the
// last threshold, else the k with tau_{k-1} < x <= tau_k. A value in no
// category (NaN) raises the internal error "ERROR: Unable to categorize
// latent value.".
arma::uword categoryIndex(const double& x, const arma::vec& tau);
// The category values of latent values.
double categorize(const double& x, const arma::vec& tau, const arma::vec& values);
arma::vec categorize(const arma::vec& x, const arma::vec& tau, const arma::vec& values);

// The interval of category k of K under tau: lower (-inf for k = 0) and
// upper (+inf for k = K - 1).
double lowerBound(const arma::vec& tau, const arma::uword& k);
double upperBound(const arma::vec& tau, const arma::uword& k, const arma::uword& K);

// log(Phi(b) - Phi(a)) for a <= b, formed on the tail where the difference
// keeps its digits; -inf when the interval has no mass in double precision.
double logPhiInterval(const double& a, const double& b);

// The standard deviation of unit i in a scale column (one common entry or one
// per unit).
inline double scaleAt(const arma::vec& sd, const arma::uword& i) { return sd.n_elem == 1 ? sd[0] : sd[i]; }

// One draw per listed unit i of N(x_i, sd_i^2) truncated to one side of
// `bound` (at or below it when `below`, else at or above it), or to
// [lower, upper]: x holds the means on entry and the draws on return, in unit
// order.
void drawTail(arma::vec& x, const arma::uvec& units, const arma::vec& sd, const double& bound, const bool& below,
              telvo::Random& rng);
void drawMid(arma::vec& x, const arma::uvec& units, const arma::vec& sd, const double& lower, const double& upper,
             telvo::Random& rng);

// z(units of every observed category) <- N(mean, sd^2) truncated to the
// category's interval, one draw per unit: first the lowest category, then the
// top one, then the middle categories upwards. Missing units keep their z.
// O(N) draws.
void drawInIntervals(arma::vec& z, const arma::vec& mean, const arma::vec& sd, const arma::vec& tau,
                     const Categories& categories, telvo::Random& rng);

// A joint proposal of the free thresholds tau_1 .. tau_{T-1} (tau_0 stays 0)
// with step sd sigma: each middle threshold a normal truncated between the
// proposed one below and the current one above, the last one truncated below
// at the proposed one before it; logHastings is the log of the proposal
// correction, -inf when the reverse proposal cannot return to tau (a
// proposed tau*_{j+1} at or below the current tau_j), which rejects. T - 2
// two-sided draws, then one one-sided draw. Needs T >= 2.
struct ThresholdProposal {
    arma::vec tau;
    double logHastings = 0.0;
};
ThresholdProposal proposeThresholds(const arma::vec& tau, const double& sigma, telvo::Random& rng);

// sum_i log P(category_i | tauStar) - log P(category_i | tau) with
// P(k) = Phi((upper_k - mean_i) / sd_i) - Phi((lower_k - mean_i) / sd_i):
// the units of units[k] in category k, the missing units by the category of
// their current latent value z under tau. A unit whose two probabilities both
// vanish adds nothing. O(N).
double logCategoryRatio(const arma::vec& tau, const arma::vec& tauStar, const arma::vec& mean, const arma::vec& sd,
                        const std::vector<arma::uvec>& units, const arma::uvec& missingUnits, const arma::vec& z);

// Carries latent values with a change of thresholds from tau to tauStar so
// that each keeps its category: a value of a middle category keeps its
// relative place in the category's interval, one of the top category shifts
// with the last threshold, one of the lowest category stays. zStar receives
// the values of the missing units (by the category of their value under tau)
// and, with `observed`, of the observed units; the result is the log
// Jacobian of the map, for the acceptance ratio of a move that carries them.
double carryLatent(const arma::vec& z, const arma::vec& tau, const arma::vec& tauStar, const Categories& categories,
                   const arma::uvec& missingUnits, const bool& observed, arma::vec& zStar);

// The running statistics of the thresholds that bound the Metropolis
// proposals of latent responses: the statistics of the current tuning window
// and those accumulated over all windows.
struct ThresholdStatistics {
    ThresholdStatistics() = default;
    explicit ThresholdStatistics(const arma::vec& tau);
    // Folds the window into the accumulated statistics and restarts the
    // window at the accumulated mean.
    void update();

    telvo::RunStat<arma::Col<double>> window;
    telvo::RunStat<arma::Col<double>> accumulated;
    bool single = true;
};

// The random-walk Metropolis step of the latent responses of the observed
// units, for a latent response that other models use: each unit proposes a
// normal step of sd step_i around its value, truncated to its category's
// interval under the proposal bounds (the accumulated mean thresholds m,
// each middle interval widened to the neighbouring thresholds), and accepts
// on targetRatio (per unit, log target at the proposal less at the current
// values) plus the Hastings terms. A proposal outside the unit's interval
// under the current thresholds tau, or a current value outside the interval
// its reverse proposal would be drawn from, is rejected. Stream: the
// proposals (lowest, top, then middle categories), then one uniform per unit
// of each category in category order. Counted in tuner.
void metropolisObserved(arma::vec& z, const arma::vec& step, const arma::vec& tau, const arma::vec& m,
                        const Categories& categories,
                        const std::function<arma::vec(const arma::vec&)>& targetRatio, tune_obj& tuner,
                        telvo::Random& rng);

}  // namespace telvo::sem::probit
