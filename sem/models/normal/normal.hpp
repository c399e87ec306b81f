#pragma once
// The outcome model of one continuous variable with the identity link: a
// single-level or multilevel linear regression
//     y = X beta + sum_l Z_l u_l + e,   e ~ N(0, sigma2),   u_l ~ N(0, Sigma_l),
// with missing outcome values imputed every iteration, computed terms in the
// fixed and random parts, phantom terms that carry residual correlations, an
// optional outcome transformation, an optional multivariate residual block
// that supplies the residual variance, and labelled parameters that shared
// constraints draw. The statistical kernels live in kernels/ (conjugate_draws,
// marginal_likelihoods and the pieces named for what they hold); this class
// gathers its working matrices from the data and calls them.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class Normal : public virtual estimator::Outcome, public normal_common::OutcomeReadouts<Normal> {
public:
    // priors: the run's residual-variance selector, then its random-effect
    // selector. Draws the start values of the random effects (sum n_l q_l
    // standard normals, column-major) from the parent's stream.
    Normal(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
           const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
           const std::vector<arma::uvec>& randomColumns,
           const std::vector<std::vector<estimator::compute>>& randomComputes,
           const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
           const estimator::cluster& clusters, const int* priors, const bool& drawResid,
           const bool& hasIntercept, const std::vector<unsigned>& randomIntercept);
    Normal(const Normal&) = delete;
    Normal& operator=(const Normal&) = delete;
    ~Normal() override;

    // One Gibbs and Metropolis update: coefficients, random effects, residual
    // variance, covariance matrices, missing values, variance decomposition.
    // Gibbs path O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3).
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    double logLikelihood(const arma::mat& data) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    void likelihoodPair(const arma::mat& data, const int& level, arma::vec& marginal,
                        arma::vec& conditional) const override;
    // The row densities at the given rows, each formed from its own row:
    // O(|rows| (p + q)) instead of O(N (p + q)).
    arma::vec logLikelihoodRows(const arma::mat& data, const int& level, const arma::uvec& rows) const override;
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
    // The number of coefficients (the coefficient vector itself is coefficients()).
    std::uint32_t betas() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    std::uint32_t n_estimated() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    using normal_common::OutcomeReadouts<Normal>::likelihoodFunc;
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

    // The variance that scales the residuals: the block's when one is
    // attached, else the net variance beside outcome-level phantom terms,
    // else sigma2.
    double residVar() const;
    arma::mat Sigma_s(const int& level) const;
    arma::mat iSigma_s(const int& level) const;
    const arma::vec& coefficients() const { return beta; }
    const arma::vec* coefficientVector() const override { return &beta; }

    // Per-row (or, above the model's level, per-cluster) log densities on
    // data already reduced to the model's rows. O(N p + N sum q_l).
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    // The log density of every unit's row at position time + lag of its
    // series (zero for a unit whose series is shorter). O(n_0 p).
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const;
    // The lagged autosolver term of the values at time t: the outcome at
    // t + lag, in whose mean they enter, updates the incoming term (one entry
    // per subject; a subject without time t + lag passes through).
    autosolver::normal dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& time,
                                const unsigned& lag, const autosolver::solution& s) const;
    // Multivariate-normal terms of a vector target (fixed, constant-multiplier
    // computed and row-varying computed forms).
    autosolver::normal_mv dist_mv(const arma::mat& data, const autosolver::normal_mv& in,
                                  const autosolver::solution& s, const int& target, const int& form) const;
    // The sum of the model's own log-likelihood; x is not read.
    double compute_LL_node(const double& x, const arma::mat& data) const;
    // Random effects integrated out, one value per cluster of the highest
    // random level; Woodbury form, O(n_c K^2 + K^3) per cluster with K the
    // random effects of the cluster.
    arma::vec compute_marginal_logLikelihood(const arma::mat& data) const;
    // Log density of the random effects of one level, one value per cluster.
    arma::vec compute_Us_LL(const arma::mat& data, const int& level) const;
    double compute_LL_correlation(const double& mode, const arma::mat& data);
    double compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& level);
    // Log inverse-gamma full-conditional density of the current sigma2.
    double residVarAR(const double& value, const arma::mat& data) const;
    arma::mat compute_latent(const arma::mat& data) const;
    arma::vec transformed(const arma::mat& data) const;

    // Refuses, before sampling, priors that the model's cluster counts leave
    // undefined (see gibbs::checkPriorCounts), naming the model.
    void checkPriors(const std::string& modelName) const;
    // Refuses a residual variance draw that is not finite where PRIOR2 leaves the
    // variance without a proper posterior (too few observed values).
    void refuseUnboundedVariance(const double& rows, const unsigned& priorLevel) const;
    // The outcome's observed values and the coefficients that the model draws
    // under their flat prior. With flat coefficients the residual variance's
    // posterior under the prior IG(a, b) is IG(a + (observed - coefficients)/2,
    // b + SSE/2), proper only where that shape is positive (random effects
    // only lower the shape further).
    // False where outcome-level phantom terms share the variance, whose
    // posterior then has another form.
    bool flatVarianceCounts(arma::uword& observed, arma::uword& coefficients) const;
    // Refuses, before sampling, a residual variance that the model draws
    // itself under a default prior (PRIOR2, PRIOR3) that the outcome's
    // observed values leave without a proper posterior.
    void refuseImproperVariance() const;

    // The class name that the model's refusals give.
    virtual const char* className() const { return "Normal"; }

    // State, public so that the factory, the constraints and the tests reach it.
    estimator::cluster clusterIndex;
    arma::uvec missingRows;
    // Above level 1: the data rows of the missing units, for the write-back.
    normal_common::UnitRows missingUnitRows;
    std::vector<arma::mat> Us;
    std::vector<arma::mat> iSigma;
    std::vector<arma::mat> Sigma;
    arma::vec beta;
    arma::vec stdBeta;
    double sigma2 = 1.0;
    std::unique_ptr<estimator::likelihood> valueLL;
    std::unique_ptr<estimator::likelihood> effectLL;
    std::vector<arma::uvec> effectColumns;
    std::shared_ptr<autosolver::solver<autosolver::normal>> solver;
    arma::uvec drawnIdx;
    arma::uvec sharedIdx;
    std::vector<arma::mat> phantomRho;
    arma::vec phantomRho1;
    estimator::transform yTransform;
    bool drawResid = true;
    int priorRaneff = 2;
    int priorResid = 2;
    bool hasIntercept = false;
    std::vector<unsigned> randomIntercept;
    std::vector<tune_obj> effectTuners;
    tune_obj imputeTuner;
    double sigma2Net = 1.0;
    std::vector<arma::mat> iSigmaNet;
    std::vector<arma::mat> SigmaNet;
    std::vector<arma::mat> phantomLambda;
    arma::mat phantomLambda1;
    std::unique_ptr<estimator::covariate_link> centering;
    // A latent factor's variants of the draw: its residual-variance prior is
    // the same at every level, and its random effects' mean part counts
    // towards the intercept share of the variance decomposition.
    bool residPriorAtEveryLevel = false;
    bool meansInInterceptShare = false;
    // The coefficients that the random effects confound and the work of
    // their centred redraw.
    normal_common::CentredCoefficients centred;

protected:
    // Whether this draw imputes the outcome's values (a latent factor with
    // lagged copies leaves them to its lag controller).
    virtual bool drawsValues() const { return missing; }

    // The model's rows of the data: the data itself at level 0, else one row
    // per unit of the model's level (copied into `buffer`).
    const arma::mat& modelRows(const arma::mat& data, arma::mat& buffer) const;
    // The designs on D (see normal_common::designView: they may alias D).
    arma::mat fixedDesign(const arma::mat& D) const;
    arma::mat randomDesign(const arma::mat& D, const arma::uword& l) const;
    // The mean of the rows D of one occasion of the lag series, written into
    // mu with the lag work space's matrices (the value of compute_predicted
    // (D, occasion)).
    void occasionMean(const arma::mat& D, arma::vec& mu) const;
    // The random effects of every row of D at random level l.
    arma::mat rowEffects(const arma::mat& D, const arma::uword& l) const;
    bool hasOutcomePhantoms() const;
    bool hasLevelPhantoms(const arma::uword& l) const;
    arma::vec outcomeValues(const arma::mat& D) const;
    // The cluster of every row of the model's level at step k.
    const arma::uvec& stepCluster(const arma::uword& k) const { return rowCluster[k]; }
    // Writes the values of the missing rows (on the working scale) into the
    // outcome column and refreshes the columns that depend on it.
    void writeMissing(arma::mat& data, const arma::vec& values);
    void imputeMissing(arma::mat& data, const arma::vec& yMissing, arma::vec& r, const arma::vec* P1);
    void metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P);
    void refreshPhantomLoadings();
    arma::uword clusterCount(const arma::uword& k) const;
    // N, the rows of the model's level.
    arma::uword rowCount() const;

    std::vector<arma::uvec> rowCluster;
    // The fixed and random designs when no step writes their columns, or
    // kept with the columns that change rewritten at each use (decided at the
    // first draw; the likelihoods rewrite them too, hence mutable).
    mutable normal_common::HeldDesign heldFixed;
    mutable std::vector<normal_common::HeldDesign> heldRandom;
    // The rows of one occasion and what the lag terms form on them.
    mutable normal_common::OccasionWork lagWork;

    // The blocks of the marginal likelihood, fixed by the cluster index and
    // so built at its first use (see likelihoods::marginalBlocks).
    mutable std::vector<arma::uvec> marginalRows;
    mutable std::vector<std::vector<likelihoods::MarginalGroup>> marginalGroupCache;
    // X beta of the last coefficient step on a held design (empty otherwise)
    // and the coefficients it was formed with.
    arma::vec fittedFixed;
    arma::vec fittedBeta;
    // The marginal log-likelihood of every block given the residual
    // r = y - X beta (less the outcome-level phantom part).
    arma::vec marginalOfResidual(const arma::mat& D, const arma::vec& r) const;
};

}  // namespace telvo::sem
