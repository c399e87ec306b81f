#pragma once
// The log-linear model of a residual variance: for a row with design w (the
// model's predictor columns, then its computed terms) the variance is
//     v(w) = exp(max(w gamma, trunc_point)).
// The model draws nothing in the outcome set's loop: the outcome whose
// variance it models calls draw_log_scale with its current residuals once per
// iteration and reads the case variances through variances. Each coefficient
// is moved by a random-walk Metropolis step scored on those residuals, with a
// flat prior.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/large_mean_columns.hpp"

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class LogScale : public virtual estimator::Outcome {
public:
    // The outcome's log-likelihood with a coefficient proposal written into
    // gamma; installed by the outcome that uses the model.
    using likelihood_callback_type = std::function<double(const double&, const arma::mat&)>;
    // A block's log-likelihood of its residuals A under the variances B, with
    // this model's member column of B replaced by v when v is not empty.
    using block_likelihood_type = std::function<double(const arma::mat&, arma::mat, const arma::vec&)>;

    LogScale(const Estimator* parent, const arma::uvec& columns, const std::vector<estimator::compute>& computed,
             const unsigned& levels, const unsigned& level, const estimator::cluster& clusters);

    // ---- what the outcome that uses the model calls
    // One sweep on the residuals r of the model's units; data is the whole
    // working matrix (reduced here to one row per unit above the lowest level).
    void draw_log_scale(const arma::vec& r, const arma::mat& data);
    // The sweep on r, one entry per row of D. O(N p^2) for p coefficients.
    void _draw_log_scale(const arma::vec& r, const arma::mat& D);
    // The sweep of a block member, scored by block_likelihood; C is not read.
    void _draw_log_scale(const arma::mat& A, const arma::mat& B, const arma::mat& C, const arma::mat& D);
    // The variance of every row of D (no row reduction).
    arma::vec variances(const arma::mat& D) const;
    // The variance of one data row; the two counts are not read.
    double variances(const arma::rowvec& row, const unsigned&, const unsigned&) const;
    double average_variance(const arma::mat& D) const;
    // The quartiles of the variances of D at `proportions`.
    arma::vec quantile_variance(const arma::mat& D) const;
    // The design: the predictor columns of D, then the computed terms.
    arma::mat Vmat(const arma::mat& D) const;

    // ---- the outcome interface
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    std::uint32_t betas() const override;
    const arma::vec* coefficientVector() const override { return &gamma; }
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& index,
                                                   const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void setCentering(estimator::covariate_link* link) override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    // The linear predictor of the log variance, W gamma, untruncated.
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& index) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& index) const override;
    std::uint32_t n_estimated() const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;

    estimator::cluster clusters;
    arma::vec gamma;
    // The drawn coefficients in draw order, each with its step.
    std::vector<std::pair<std::uint32_t, tune_obj>> gamma_tuners;
    likelihood_callback_type likelihood_callback;
    block_likelihood_type block_likelihood;

    // Lower bound of the linear predictor before it is exponentiated, so that
    // a variance never collapses to zero (DEBUG logvar_truncate).
    static double trunc_point;
    // Probabilities of the quartiles that summarise the variances.
    static const arma::vec proportions;

private:
    // The number of units of the model's level.
    double unitCount() const;
    // A fresh step record: scale 1/sqrt(n - 2), kind 7; the first sweep
    // restarts it from the design (startSteps).
    tune_obj freshStep() const;
    // The variance of coefficient k given the others on the design W: a
    // log-variance coefficient carries the information sum_r W(r, k)^2 / 2.
    // NaN when the column is all zero.
    static double coefficientVariance(const arma::mat& W, const arma::uword& k);
    // Restarts every untried step at twice its coefficient's spread on the
    // design W, whatever the units of its predictor; done once, by the first
    // sweep (the design is first seen there).
    void startSteps(const arma::mat& W);
    bool stepsStarted = false;
    // The design the sweep walks on: W, or its centred columns (decided
    // into shift, with gamma moved to them) where a predictor's mean is far
    // from 0 against its spread and the intercept is walked. The sweep moves
    // gamma back with gibbs::shiftBack(shift, gamma).
    const arma::mat& walkedDesign(const arma::mat& W, gibbs::ColumnShift& shift);
    // exp(max(eta, trunc_point)) elementwise.
    static arma::vec exponentiate(const arma::vec& eta);
};

// What the outcomes whose residual variances a variance model gives share
// (NormalScale and the models built on it, OrdinalScale). m is the outcome,
// its first outcome column its member column in a block; `linked` is the
// variance model that m keeps when it stands outside a block.
namespace variance_model {

// Links `model` to m: inside a block the block takes it; otherwise m keeps it
// in `linked` and the model scores its proposals with `likelihood`, m's own
// log-likelihood.
void link(const estimator::Outcome& m, LogScale* model, LogScale*& linked,
          LogScale::likelihood_callback_type likelihood);
// One case variance per row of D: the block's conditional variances of m
// inside a block, otherwise the linked model's.
arma::vec caseVariances(const estimator::Outcome& m, const LogScale* linked, const arma::mat& D);
// The mean and the quartiles (at LogScale::proportions) of the case
// variances of D; inside a block, of m's own variances (not given the other
// members).
void summarise(const estimator::Outcome& m, const LogScale* linked, const arma::mat& D, double& mean,
               arma::vec& quantiles);
// The summaries in the order the report lists them: Q25, Q50, mean, Q75.
void appendSummary(std::vector<double>& out, const double& mean, const arma::vec& quantiles);
// The standardized draw: the random-effect correlations, the standardized
// coefficients (past the intercept when there is one) and the variance
// shares, the mean case variance taking the residual variance's place.
arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& meanVar,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept);
// Labelled random effects are refused (an empty label list passes): true
// when kind names them, false for any other kind of indicator.
bool refuseLabelledEffects(const arma::uvec& index, const estimator::indicator_type& kind);

}  // namespace variance_model

}  // namespace telvo::sem
