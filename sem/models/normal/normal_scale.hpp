#pragma once
// The regression of a continuous outcome whose residual variance is one value
// per row of its level:
//     y_i = x_i beta + sum_l z_il u_l + e_i,   e_i ~ N(0, s_i),
// with s_i the variance that a linked log-variance model (LogScale) gives the
// row, or, inside a multivariate residual block, the block's conditional
// variance. The model has no residual-variance parameter: each draw hands
// its residuals to the variance model, which moves its coefficients. The
// report shows the quartiles and the mean of the case variances where a
// normal model shows its residual variance. Phantom variables and labelled
// random effects are refused.
//
// The statistical kernels are the shared ones (kernels/: conjugate_draws,
// marginal_likelihoods, coefficients, random_effects, autosolver_forms) with
// a per-row variance.

#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class LogScale;

class NormalScale : public virtual estimator::Outcome, public normal_common::OutcomeReadouts<NormalScale> {
public:
    // The arguments of telvo::sem::Normal, with the same meaning; the
    // residual-variance selector and flag are kept and not used.
    NormalScale(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                const std::vector<arma::uvec>& randomColumns,
                const std::vector<std::vector<estimator::compute>>& randomComputes,
                const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                const bool& hasIntercept, const std::vector<unsigned>& randomIntercept);
    NormalScale(const NormalScale&) = delete;
    NormalScale& operator=(const NormalScale&) = delete;
    ~NormalScale() override;

    // Links the variance model: inside a block the block takes it, otherwise
    // the model keeps it and installs its own log-likelihood as the variance
    // model's constraint likelihood.
    void addLogScale(LogScale* model);
    // One variance per row of data (the rows given: the model's rows).
    arma::vec residVar(const arma::mat& data) const;
    // One variance per row of the model's level, from the whole data matrix.
    arma::vec residVar_convert(const arma::mat& data) const;

    // Coefficients and random effects weighted by the case variances before
    // the variance model moves, covariance matrices, the variance model's
    // sweep on the new residuals, missing values under the new variances,
    // then the summaries. O(N (p^2 + sum q_l^2 + p_v^2) + p^3 + sum n_l q_l^3).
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
    using normal_common::OutcomeReadouts<NormalScale>::likelihoodFunc;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks) override {
        lagWork.blocks.push_back(blocks);
    }
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    void setCentering(estimator::covariate_link* link) override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    arma::mat Sigma_s(const int& level) const;
    arma::mat iSigma_s(const int& level) const;
    // Per-row (or per-cluster above the model's level) log densities on data
    // already reduced to the model's rows. O(N (p + sum q_l + p_v)).
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const;
    autosolver::normal dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& time,
                                const unsigned& lag, const autosolver::solution& s) const;
    autosolver::normal_mv dist_mv(const arma::mat& data, const autosolver::normal_mv& in,
                                  const autosolver::solution& s, const int& target, const int& form) const;
    // The sum of the model's own log-likelihood; x is not read.
    double compute_LL_node(const double& x, const arma::mat& data) const;
    // Random effects integrated out, one value per cluster of the highest
    // random level, the case variances on the diagonal; Woodbury form.
    arma::vec compute_marginal_logLikelihood(const arma::mat& data) const;
    arma::vec compute_Us_LL(const arma::mat& data, const int& level) const;
    // Refused: the scale models carry no phantom variables.
    double compute_LL_correlation(const double& mode, const arma::mat& data);
    double compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& level);
    arma::mat compute_latent(const arma::mat& data) const;
    arma::vec transformed(const arma::mat& data) const;

    // Refuses, before sampling, random-effect priors that the model's
    // cluster counts leave undefined, naming the model.
    void checkPriors(const std::string& modelName) const;

    // The class name that the model's refusals give.
    virtual const char* className() const { return "NormalScale"; }

    // State, public so that the factory, the constraints and the tests reach it.
    estimator::cluster clusterIndex;
    arma::uvec missingRows;
    normal_common::UnitRows missingUnitRows;
    LogScale* logScale = nullptr;
    std::vector<arma::mat> Us;
    std::vector<arma::mat> iSigma;
    std::vector<arma::mat> Sigma;
    arma::vec beta;
    // The coefficients that the random effects confound, and their centred
    // redraw's work.
    normal_common::CentredCoefficients centred;
    arma::vec stdBeta;
    // The mean and the quartiles of the case variances of the last draw
    // (zero before the first).
    double meanResidVar = 0.0;
    arma::vec quantileResidVar;
    std::unique_ptr<estimator::likelihood> valueLL;
    std::unique_ptr<estimator::likelihood> effectLL;
    // Always empty: labelled random effects are refused.
    std::vector<arma::uvec> effectColumns;
    std::shared_ptr<autosolver::solver<autosolver::normal>> solver;
    arma::uvec drawnIdx;
    arma::uvec sharedIdx;
    // Always empty: phantom variables are refused.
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
    std::vector<arma::mat> iSigmaNet;
    std::vector<arma::mat> SigmaNet;
    std::vector<arma::mat> phantomLambda;
    std::unique_ptr<estimator::covariate_link> centering;

protected:
    // Whether this draw imputes the outcome's values (a latent factor with
    // lagged copies leaves them to its lag controller).
    virtual bool drawsValues() const { return missing; }

    const arma::mat& modelRows(const arma::mat& data, arma::mat& buffer) const;
    arma::mat fixedDesign(const arma::mat& D) const;
    arma::mat randomDesign(const arma::mat& D, const arma::uword& l) const;
    // The mean of the rows D of one occasion of the lag series, written into
    // mu with the lag work space's matrices (the value of compute_predicted
    // (D, occasion)).
    void occasionMean(const arma::mat& D, arma::vec& mu) const;
    // The rows of one occasion and what the lag terms form on them.
    mutable normal_common::OccasionWork lagWork;
    arma::vec outcomeValues(const arma::mat& D) const;
    // The mean and quartiles of the case variances of D.
    void summariseVariances(const arma::mat& D);
    void imputeMissing(arma::mat& data, const arma::vec& yMissing, const arma::vec& r, const arma::vec& v);
    arma::uword clusterCount(const arma::uword& k) const;
    arma::uword rowCount() const;

    std::vector<arma::uvec> rowCluster;
};

}  // namespace telvo::sem
