#pragma once
// The outcome model of a count variable: a negative-binomial regression
//     y ~ NB(size r, success probability 1 / (1 + exp(eta))),
//     eta = X beta + sum_l Z_l u_l (+ phantom terms),
// with mean r exp(eta) and variance mean + s mean^2 for the dispersion
// s = 1/r that the model stores and reports. Sampled by Polya-Gamma
// augmentation (omega_i ~ PG(y_i + r, eta_i) makes the model a Gaussian
// regression of (y_i - r) / (2 omega_i) on eta), the dispersion through
// Chinese-restaurant table counts and one gamma draw. Missing counts are
// drawn from the model every iteration.

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "sem/models/polya_gamma/pg_outcome.hpp"
#include "sem/outcome.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {

// The number of tables of the Chinese-restaurant representation of the
// counts y under dispersion s: customer k of a row opens a new table with
// probability r / (r + k), r = 1/s, so a row's first customer always does.
// Exact for the first tableExactCustomers customers of each row: the tables
// at one customer position over all rows that reach it are one binomial draw
// (rows with the same count share their probabilities), drawn from the
// deepest position down; the tables of the customers past them, over all
// rows together, by one binomial draw with their exact mean and variance.
// Nothing is allocated. O(N + the largest min(y_i, 1024)) and one binomial
// draw per position.
constexpr double tableExactCustomers = 1024.0;
double tableCount(const arma::vec& y, const double& s, telvo::Random& rng);

class NBinomial : public virtual estimator::Outcome, public pg_common::PolyaGammaOutcome<NBinomial> {
public:
    // priors: the run's residual-variance selector, then its random-effect
    // selector. drawDispersion: the dispersion is drawn (else it keeps its
    // start value). Refuses a model without intercept. Draws the start values
    // of the random effects (sum n_l q_l standard normals, column-major) from
    // the parent's stream.
    NBinomial(const Estimator* parent, const arma::uvec& missingRows, const unsigned& outcomeColumn,
             const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
             const std::vector<arma::uvec>& randomColumns,
             const std::vector<std::vector<estimator::compute>>& randomComputes,
             const std::vector<arma::uvec>& phantomColumns, const unsigned& levels, const unsigned& level,
             const estimator::cluster& clusters, const int* priors, const bool& drawDispersion,
             const bool& hasIntercept, const std::vector<unsigned>& randomIntercepts);
    NBinomial(const NBinomial&) = delete;
    NBinomial& operator=(const NBinomial&) = delete;
    ~NBinomial() override;

    // One sweep: Polya-Gamma weights, coefficients, random effects,
    // dispersion (its table-count draw, then a Metropolis move of log r at
    // fixed means), covariance matrices, missing counts.
    // O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3 + max min(y_i, 1024)) plus
    // one PG draw per row (a few gamma draws each, however large y_i + r).
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    // The intercept of the log mean, as params() reports it.
    double logMeanIntercept() const;
    using pg_common::PolyaGammaOutcome<NBinomial>::params;
    // Refuses the value likelihood of an incomplete count, then files ll.
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    // The shared records, then the dispersion's fixed-mean move (counted,
    // not tuned).
    tune_results tuneResults() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    using pg_common::PolyaGammaOutcome<NBinomial>::compute_residual;

    // The success probability 1 / (1 + exp(eta)) per row of data (the model's rows).
    arma::vec compute_predicted_prob(const arma::mat& data) const;
    // The expected counts r exp(eta) per row of data (the model's rows).
    arma::vec compute_predicted_count(const arma::mat& data) const;
    // Negative-binomial log densities per row, or their sums per cluster of `level`
    // above the model's level, on the model's rows. O(N p + N sum q_l).
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    // The log density of every unit's row at position time + lag of its series.
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;

    // State beside the family's, public so that the factory, the constraints
    // and the tests reach it.
    double dispersion = 1.0;
    bool drawDispersion = false;
    // The acceptances of the dispersion's fixed-mean move (a Newton proposal
    // on log r, not tuned); kind 1 when the move is never made.
    tune_obj dispersionTuning;
    // The count variable's name and the start values set for the
    // coefficients ("x%100", empty when none), for the message of a count
    // that cannot be imputed.
    std::string outcomeName;
    std::string startValues;
    // The intercept of the log mean when the input holds it at a constant
    // (NaN otherwise), set before the start values. The stored beta[0] is
    // the intercept of eta, log mu - log r, so holding the reported
    // intercept keeps beta[0] at heldIntercept + log s whatever s is drawn.
    double heldIntercept = std::numeric_limits<double>::quiet_NaN();
    // The intercept carries a label that other places share, or that a
    // PARAMETERS computation sets. The value is the intercept of the log
    // mean, as every place reports it: the label's sampler (or the
    // computation) writes it into heldIntercept, and between its writes the
    // model holds it as it holds a constant one.
    bool interceptShared = false;
    // The intercept of the log mean after the last sweep: where an
    // expression reads the label of an intercept that the model draws.
    double interceptReadout = std::numeric_limits<double>::quiet_NaN();

private:
    // The means r exp(eta_i) and the tally of whole counts of the fixed-mean
    // move, kept so that their memory is reused.
    arma::vec meanWork;
    // exp(eta_i) and log(1 + exp(eta_i)) of the dispersion step's rows.
    arma::vec expWork;
    arma::vec softplusWork;
    std::vector<double> countTally;
    // The table-count draw of r given eta, then the fixed-mean move; with a
    // held intercept the fixed-mean move alone (a draw of r at fixed eta
    // would move the mean that the held intercept fixes).
    void drawDispersionStep(const arma::mat& data, const arma::vec& y);
    // beta[0] at the held intercept of the log mean under the current
    // dispersion (nothing without a held intercept).
    void pinHeldIntercept();
    // Metropolis steps on log r holding every mean r exp(eta_i) fixed. O(N)
    // with one log per row and step.
    void drawDispersionAtFixedMean(const arma::vec& y);
    // Draws the missing counts. A row whose mean r exp(eta) passes 2^53, or
    // whose gamma rate does, ends the sweep with an error naming the outcome,
    // the case and the mean: its count would not be held exactly (and a
    // Poisson draw of such a rate need not return).
    void imputeMissing(arma::mat& data);
    [[noreturn]] void unimputableCount(const arma::uword& i, const double& mean) const;
    // Ends the sweep where an observed row's mean r exp(eta) is infinite,
    // naming the outcome and the start values set in the model.
    [[noreturn]] void infiniteMean() const;
    // The outcome as the messages name it, and what they ask to check.
    std::string shownName() const;
    std::string meanAdvice() const;
};

}  // namespace telvo::sem
