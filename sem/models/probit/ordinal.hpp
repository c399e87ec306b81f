#pragma once
// The binary and ordinal probit outcome model: a latent response
//     y* = X beta + sum_l Z_l u_l (+ phantom terms, + a block's shift) + e,
//     e ~ N(0, sigma2), sigma2 = 1,
// whose position among the thresholds 0 = tau_0 <= tau_1 <= ... gives the
// observed category. Sampled by data augmentation: the thresholds with the
// latent responses integrated out, by the Newton move of kernels/threshold_moves
// (together with the coefficients and the effects' scale where nothing else
// reads the latent scale) or else by a joint random-walk move, the latent
// responses by truncated normal draws (or, when other models use them, from
// the autosolver's full conditional or by Metropolis steps), then the
// coefficients, random effects and covariances as in a normal regression of
// the latent responses. The latent mechanics live in probit_latent; the
// regression steps are the shared kernels (kernels/: designs, coefficients,
// random_effects, autosolver_forms, conjugate_draws, marginal_likelihoods).

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/threshold_moves.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/probit/probit_latent.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class Ordinal : public virtual estimator::Outcome, public normal_common::OutcomeReadouts<Ordinal> {
public:
    // The running threshold statistics behind the Metropolis latent bounds.
    using Threshold = probit::ThresholdStatistics;

    // outcomeValues: the outcome at construction, one value per unit of the
    // model's level. priors: the run's residual-variance selector, then its
    // random-effect selector. Draws the start values of the random effects
    // (n_l q_l standard normals per level, column-major) from the parent's
    // stream.
    Ordinal(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
            const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
            const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
            const std::vector<std::vector<estimator::compute>>& randomComputes,
            const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
            const estimator::cluster& clusters, const int* priors, const bool& drawResid, const bool& hasIntercept,
            const std::vector<unsigned>& randomIntercept);
    Ordinal(const Ordinal&) = delete;
    Ordinal& operator=(const Ordinal&) = delete;
    ~Ordinal() override;

    // One iteration: thresholds, latent responses and missing categories,
    // coefficients, random effects, covariances, variance decomposition.
    // Plain path O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3).
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    double logLikelihood(const arma::mat& data) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    std::uint32_t betas() const override;
    const arma::vec* coefficientVector() const override { return &beta; }
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    std::uint32_t n_estimated() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    using normal_common::OutcomeReadouts<Ordinal>::likelihoodFunc;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks) override {
        lagWork.blocks.push_back(blocks);
    }
    void setCentering(estimator::covariate_link* link) override;
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    // The variance of the latent residual: the block's when one is attached,
    // else the net variance beside outcome-level phantom terms, else sigma2.
    double residVar() const;
    arma::mat Sigma_s(const int& level) const;
    arma::mat iSigma_s(const int& level) const;

    // The latent responses of the observed units: N(eta, residVar) truncated
    // to their category intervals (lowest, top, then middle categories).
    void drawLatent(const arma::vec& eta);
    // The same with the latent residual variances v: one for every unit
    // (a column of one entry) or one per unit.
    void drawLatent(const arma::vec& eta, const arma::vec& v);
    // The same from the autosolver's full conditional; then the missing
    // units' latent responses from it without truncation.
    void drawLatentAuto_Cmp(arma::mat& data);
    void drawLatentAuto_Mis(arma::mat& data);
    // The category values of latent values.
    double categorize(const double& x) const;
    arma::vec categorize(const arma::vec& x) const;
    // The category probabilities of every unit (K columns), then eta.
    arma::mat compute_predicted_prob(const arma::mat& data) const;
    // The category probabilities of units with linear predictors eta and
    // latent standard deviations sd (one entry, or one per unit), then eta.
    arma::mat categoryProbabilities(const arma::vec& eta, const arma::vec& sd) const;
    // Per-unit (or per-cluster above the model's level) log densities of
    // the latent responses on data reduced to the model's units.
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const;
    arma::vec compute_marginal_logLikelihood(const arma::mat& data) const;
    arma::vec compute_Us_LL(const arma::mat& data, const int& level) const;
    double compute_LL_node(const double& x, const arma::mat& data) const;
    double compute_LL_correlation(const double& mode, const arma::mat& data);
    double compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& level);
    double residVarAR(const double& value, const arma::mat& data) const;
    arma::mat compute_latent(const arma::mat& data) const;

    // Refuses, before sampling, random-effect priors that the model's cluster
    // counts leave undefined, naming the model.
    void checkPriors(const std::string& modelName) const;

    // State, public so that the factory, the constraints and the tests reach it.
    estimator::cluster clusterIndex;
    arma::uvec missingRows;
    normal_common::UnitRows missingUnitRows;
    std::vector<arma::mat> Us;
    std::vector<arma::mat> iSigma;
    std::vector<arma::mat> Sigma;
    arma::vec beta;
    // The coefficients that the random effects confound, and their centred
    // redraw's work.
    normal_common::CentredCoefficients centred;
    arma::vec stdBeta;
    double sigma2 = 1.0;
    // The latent responses, one per unit.
    arma::vec yStar;
    arma::vec tau;
    probit::Categories categories;
    std::shared_ptr<autosolver::solver<autosolver::normal>> solver;
    std::unique_ptr<estimator::likelihood> valueLL;
    std::unique_ptr<estimator::likelihood> effectLL;
    std::vector<arma::uvec> effectColumns;
    // The data column that carries the latent response for other models.
    arma::uvec latentColumn;
    arma::uvec drawnIdx;
    arma::uvec sharedIdx;
    std::vector<arma::mat> phantomRho;
    arma::vec phantomRho1;
    bool drawResid = false;
    int priorRaneff = 2;
    int priorResid = 2;
    bool hasIntercept = false;
    std::vector<unsigned> randomIntercept;
    std::vector<tune_obj> effectTuners;
    tune_obj imputeTuner;
    tune_obj latentTuner;
    tune_obj thresholdTuner;
    // The Newton threshold move's record (it needs no tuning, so it keeps no
    // target), and whether the random-walk step runs beside it.
    tune_obj newtonTuner;
    probit::ThresholdHandOver thresholdHandOver;
    // Whether a constraint draws or scores a parameter of the model (which
    // keeps the joint Newton move out).
    bool constrained = false;
    // Whether the observed categories suit the Newton threshold move
    // (kernels/threshold_moves), else the random-walk one serves.
    bool newtonThresholds = false;
    // The joint and the thresholds-only Newton moves, and the effects' part
    // of the linear predictors that the joint one scales: kept from one
    // iteration to the next so that their buffers are allocated once.
    probit::NewtonMove jointMove, thresholdMove;
    arma::vec jointRandom;
    Threshold thresholdStats;
    double sigma2Net = 1.0;
    std::vector<arma::mat> iSigmaNet;
    std::vector<arma::mat> SigmaNet;
    std::vector<arma::mat> phantomLambda;
    arma::mat phantomLambda1;
    std::unique_ptr<estimator::covariate_link> centering;

    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;

protected:
    const arma::mat& modelRows(const arma::mat& data, arma::mat& buffer) const;
    arma::mat fixedDesign(const arma::mat& D) const;
    arma::mat randomDesign(const arma::mat& D, const arma::uword& l) const;
    // The mean of the rows D of one occasion of the lag series, written into
    // mu with the lag work space's matrices (the value of compute_predicted
    // (D, occasion)).
    void occasionMean(const arma::mat& D, arma::vec& mu) const;
    // The rows of one occasion and what the lag terms form on them.
    mutable normal_common::OccasionWork lagWork;
    arma::mat rowEffects(const arma::mat& D, const arma::uword& l) const;
    bool hasOutcomePhantoms() const;
    const arma::uvec& stepCluster(const arma::uword& k) const { return rowCluster[k]; }
    arma::uword clusterCount(const arma::uword& k) const;
    arma::uword rowCount() const;

    // The autosolver term of a target that enters the latent mean linearly
    // (term, from valueTargetOf), on the model rows D with latent residual
    // variance s2: one for every unit (a double), or one per unit (a vec).
    template <class Variance>
    autosolver::normal latentValueTerm(const arma::mat& D, const autosolver::normal& in,
                                       const normal_common::ValueTarget& term, const autosolver::solution& s,
                                       const int& target, const Variance& s2) const;
    // Step 1 of a draw on the model rows D: eta = X beta - others + shift.
    // `others` gets minus the random effects and the phantom part P1 (empty
    // when there is none), `shift` the block's conditional shift (empty
    // outside a block).
    arma::vec linearPredictor(const arma::mat& data, const arma::mat& D, const arma::mat& X,
                              const std::vector<arma::mat>& Z, const normal_common::Effects& effects,
                              const arma::vec& P1, arma::vec& others, arma::vec& shift) const;
    // The latent responses less the parts that the coefficients and effects
    // do not explain: yStar + others - shift.
    arma::vec latentTarget(const arma::vec& others, const arma::vec& shift) const;
    // Steps 2 and 3 of a draw: the threshold move, then the latent responses
    // by the path the model's links choose, the categories of the missing
    // units and the centring link. v holds the latent residual variances,
    // one for every unit (a column of one entry) or one per unit. `redraw`
    // says that a move has just integrated the observed units' latent
    // responses out, which must then be redrawn; `thresholdsDrawn` that the
    // thresholds have had their Newton move (the random-walk step may still
    // follow it).
    void drawLatentResponses(arma::mat& data, const arma::vec& eta, const arma::vec& v, const bool& redraw = false,
                             const bool& thresholdsDrawn = false);
    // Whether the joint Newton move keeps the posterior and suits the
    // categories: more than one threshold, categories that suit the Newton
    // move, and nothing but the model reads its latent scale (no latent
    // column, solver, block, centring link, phantom part, effects in data
    // columns, shared coefficient or variance, constraint, or scored
    // categories of missing units).
    bool takesJointMove() const;
    // The joint Newton move (kernels/threshold_moves) of the thresholds, the
    // coefficients of X and the common scale b of the effects given the
    // effects' pattern: on acceptance the effects are multiplied by b, their
    // covariances by b^2, and eta and `others` follow. True when it moved.
    // O(N (p + T)^2 + sum q_l^3).
    bool drawJointNewton(const arma::mat& X, arma::vec& eta, arma::vec& others);
    // log N(e_i; 0, v_i), v of one entry or one per entry of e.
    static arma::vec latentLogDensity(const arma::vec& e, const arma::vec& v);
    // The threshold move; true when the thresholds moved (always with one
    // threshold, which is never drawn). Where the Newton move serves, it runs
    // unless `newtonDrawn` (the joint move has run), and the random-walk step
    // follows it while the hand-over says so.
    bool drawThresholds(arma::mat& data, const arma::vec& eta, const arma::vec& v, const bool& newtonDrawn = false);
    // The random-walk threshold step; true when it moved.
    bool walkThresholds(arma::mat& data, const arma::vec& eta, const arma::vec& v);
    // The latent responses of the missing units on the plain path.
    void drawMissingLatent(arma::mat& data, const arma::vec& eta, const arma::vec& v);
    // z written into the latent column of data (each data row its unit's).
    void writeLatent(arma::mat& data, const arma::vec& z) const;
    // The categories of the missing units written into the outcome column.
    void writeCategories(arma::mat& data, const arma::vec& z) const;
    // Per unit log-likelihood of the models that score this latent response
    // (the model's own term included) at latent values z, which are written
    // into the latent column and yStar for the evaluation and then taken back.
    arma::vec scoreLatent(arma::mat& data, const arma::vec& z);
    // The own normal log density of every unit at z.
    arma::vec ownLogDensity(const arma::mat& D, const arma::vec& z) const;
    void drawLatentMH_Cmp(arma::mat& data, const arma::vec& v);
    void drawLatentMH_Mis(arma::mat& data, const arma::vec& v);
    void metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P);
    void refreshPhantomLoadings();

    std::vector<arma::uvec> rowCluster;
    mutable std::vector<arma::uvec> marginalRows;
    mutable std::vector<std::vector<likelihoods::MarginalGroup>> marginalGroupCache;
};

}  // namespace telvo::sem
