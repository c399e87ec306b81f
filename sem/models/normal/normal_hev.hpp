#pragma once
// The continuous-outcome regression with one residual variance per level-2
// cluster: y = X beta + sum_l Z_l u_l + e, e_i ~ N(0, sigma2_j) for a row of
// cluster j. The cluster variances share an inverse-gamma prior whose shape
// is 1/(2a) and rate b/(2a); the heterogeneity index a and the scale b are
// drawn every iteration. The report shows a in the place of the residual
// variance and the cluster variances by their quartiles and mean.
//
// Built for two-level data; it cannot join a multivariate residual block and
// refuses constraints on its residual variance.

#include <memory>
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

class NormalHev : public virtual estimator::Outcome, public normal_common::OutcomeReadouts<NormalHev> {
public:
    // The arguments of telvo::sem::Normal, with the same meaning.
    NormalHev(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
              const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
              const std::vector<arma::uvec>& randomColumns,
              const std::vector<std::vector<estimator::compute>>& randomComputes,
              const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
              const estimator::cluster& clusters, const int* priors, const bool& drawResid,
              const bool& hasIntercept, const std::vector<unsigned>& randomIntercept);
    NormalHev(const NormalHev&) = delete;
    NormalHev& operator=(const NormalHev&) = delete;
    ~NormalHev() override;

    // One update with every row weighted by its cluster's variance; then the
    // cluster variances and their two prior parameters (J + 2 gamma draws).
    // O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3 + J).
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    double logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    // The number of coefficients (the vector itself is coefficients()).
    std::uint32_t betas() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    std::uint32_t n_estimated() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    using normal_common::OutcomeReadouts<NormalHev>::likelihoodFunc;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const override;
    void setCentering(estimator::covariate_link* link) override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks) override {
        lagWork.blocks.push_back(blocks);
    }
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    arma::mat predicted(const arma::mat& data) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    // The cluster variances (one per level-2 cluster), or one of them.
    arma::vec residVar() const;
    double residVar(const int& cluster) const;
    // {Q25, Q50, mean, Q75} of the cluster variances.
    arma::vec variance_summary() const;
    // The random-effect covariance net of the phantom loadings when the level
    // has phantom terms, else Sigma.
    arma::mat Sigma_s(const int& level) const;
    arma::mat iSigma_s(const int& level) const;
    const arma::vec& coefficients() const { return beta; }
    const arma::vec* coefficientVector() const override { return &beta; }

    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    double compute_LL_node(const double& x, const arma::mat& data) const;
    // The log density of every unit's row at position time + lag of its
    // series, each with its cluster's variance (zero for a shorter series).
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec compute_marginal_logLikelihood(const arma::mat& data) const;
    arma::vec compute_Us_LL(const arma::mat& data, const int& level) const;
    arma::mat compute_latent(const arma::mat& data) const;
    // The lagged autosolver term of the values at time t, each subject with
    // its own cluster's variance.
    autosolver::normal dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& time,
                                const unsigned& lag, const autosolver::solution& s) const;
    // The phantom-correlation likelihoods: they refresh the loadings and net
    // variances from the correlations (cluster by cluster at the outcome's
    // level) and give -infinity for an impossible correlation.
    double compute_LL_correlation(const double& mode, const arma::mat& data);
    double compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& level);

    // Refuses, before sampling, priors that the cluster counts leave
    // undefined, among them fewer than three clusters, naming the model.
    void checkPriors(const std::string& modelName) const;

    // The quartile probabilities of variance_summary.
    static const arma::vec proportions;

    estimator::cluster clusterIndex;
    arma::uvec missingRows;
    // Above level 1: the data rows of the missing units, for the write-back.
    normal_common::UnitRows missingUnitRows;
    std::vector<arma::mat> Us;
    std::vector<arma::mat> iSigma;
    std::vector<arma::mat> Sigma;
    arma::vec beta;
    // The coefficients that the random effects confound, and their centred
    // redraw's work.
    normal_common::CentredCoefficients centred;
    arma::vec stdBeta;
    arma::vec clusterSigma2;
    double heterogeneity = 1.0;
    double sigma2Scale = 1.0;
    std::unique_ptr<estimator::likelihood> valueLL;
    std::unique_ptr<estimator::likelihood> effectLL;
    std::vector<arma::uvec> effectColumns;
    std::shared_ptr<autosolver::solver<autosolver::normal>> solver;
    estimator::transform yTransform;
    arma::uvec drawnIdx;
    arma::uvec sharedIdx;
    bool drawResid = true;
    int priorRaneff = 2;
    int priorResid = 2;
    bool hasIntercept = false;
    std::vector<unsigned> randomIntercept;
    std::vector<tune_obj> effectTuners;
    tune_obj imputeTuner;
    std::unique_ptr<estimator::covariate_link> centering;
    std::vector<arma::mat> phantomRho;
    arma::vec phantomRho1;
    arma::vec clusterSigma2Net;
    std::vector<arma::mat> iSigmaNet;
    std::vector<arma::mat> SigmaNet;
    std::vector<arma::mat> phantomLambda;
    // One column of outcome-level loadings per level-2 cluster.
    arma::mat phantomLambda1;

private:
    bool hasOutcomePhantoms() const;
    bool hasLevelPhantoms(const arma::uword& l) const;
    // The outcome-level phantom term of every row of D, with its cluster's
    // loadings (row i of a time-point table takes column i).
    arma::vec outcomePhantomTerm(const arma::mat& D, const bool& byPosition) const;
    // Column k of the loadings and the net variance of cluster k from the
    // correlations; false when a net variance is negative (the clusters after
    // it are left as they were).
    bool refreshOutcomeLoadings();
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
    arma::vec outcomeValues(const arma::mat& D) const;
    // The variance of every row of the model's level: its cluster's.
    arma::vec rowVariances() const;
    void writeMissing(arma::mat& data, const arma::vec& values);
    void imputeMissing(arma::mat& data, const arma::vec& yMissing, const arma::vec& r);
    void metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P);
    arma::uword clusterCount(const arma::uword& k) const;
    arma::uword rowCount() const;

    std::vector<arma::uvec> rowCluster;
};

}  // namespace telvo::sem
