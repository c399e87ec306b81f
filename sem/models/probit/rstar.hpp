#pragma once
// The probit model of a missing-data indicator R (1 where a variable is
// missing, 0 where it is observed): a latent propensity
//     R* = X beta + sum_l Z_l u_l + e,   e ~ N(0, 1),
// at or above 0 where R = 1 and at or below 0 where R = 0. The propensity can
// be a predictor in other models (selection models); it is then carried in
// the indicator's data columns and drawn from the autosolver's full
// conditional or by Metropolis steps scored by those models. The binary case
// of the ordinal probit model without thresholds, missing values, phantom
// terms, blocks, transformations or centring; it uses the same latent draws
// (probit_latent) and regression kernels (kernels/: designs, coefficients,
// random_effects, conjugate_draws).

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
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/probit/probit_latent.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class Rstar : public virtual estimator::Outcome, public normal_common::DataRowReadouts<Rstar> {
public:
    // missing: the units where the modelled variable is missing (R = 1);
    // observed: those where it is observed. Draws the start values of the
    // random effects and then the first latent propensities around 0.
    Rstar(const Estimator* parent, const arma::uvec& missing, const arma::uvec& observed,
          const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
          const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
          const std::vector<std::vector<estimator::compute>>& randomComputes,
          const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
          const estimator::cluster& clusters, const int* priors, const bool& hasIntercept,
          const std::vector<unsigned>& randomIntercept);
    Rstar(const Rstar&) = delete;
    Rstar& operator=(const Rstar&) = delete;
    ~Rstar() override;

    // Latent propensities, coefficients, random effects, covariances and the
    // variance decomposition. O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3).
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void setCentering(estimator::covariate_link* link) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    // The observation likelihood; the model has no random-effect likelihood
    // to hand out.
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    std::uint32_t betas() const override;
    const arma::vec* coefficientVector() const override { return &beta; }
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    std::uint32_t n_estimated() const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const override;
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
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    // The latent propensities from N(eta, 1): the observed units at or below
    // 0, then the missing units at or above it.
    void drawLatent(const arma::vec& eta);
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const;
    double compute_LL_node(const double& x, const arma::mat& data) const;
    arma::mat compute_latent(const arma::mat& data) const;
    // Refuses, before sampling, random-effect priors that the model's cluster
    // counts leave undefined, naming the model.
    void checkPriors(const std::string& modelName) const;

    // State, public so that the factory and the tests reach it.
    estimator::cluster clusterIndex;
    // The latent propensities, one per unit.
    arma::vec yStar;
    // The data columns that carry the propensities for other models.
    arma::uvec latentColumns;
    std::vector<arma::mat> Us;
    std::vector<arma::mat> iSigma;
    std::vector<arma::mat> Sigma;
    arma::vec beta;
    // The coefficients that the random effects confound, and their centred
    // redraw's work.
    normal_common::CentredCoefficients centred;
    arma::vec stdBeta;
    int priorRaneff = 2;
    arma::uvec missingRows;
    arma::uvec observedRows;
    arma::uvec drawnIdx;
    arma::uvec sharedIdx;
    bool hasIntercept = false;
    std::vector<unsigned> randomIntercept;
    std::shared_ptr<autosolver::solver<autosolver::normal>> solver;
    std::unique_ptr<estimator::likelihood> valueLL;
    tune_obj latentTuner;
    // R as two categories: observed (at or below 0), missing (at or above 0).
    probit::Categories sides;
    // What the shared random-effect kernels read; the indicator model has no
    // phantom terms and never holds its random effects in data columns.
    std::vector<arma::mat> iSigmaNet, SigmaNet, phantomRho, phantomLambda;
    std::vector<arma::uvec> effectColumns;
    std::unique_ptr<estimator::likelihood> effectLL;
    std::vector<tune_obj> effectTuners;

    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;

private:
    const arma::mat& modelRows(const arma::mat& data, arma::mat& buffer) const;
    arma::mat fixedDesign(const arma::mat& D) const;
    arma::mat randomDesign(const arma::mat& D, const arma::uword& l) const;
    // The mean of the rows D of one occasion of the lag series, written into
    // mu with the lag work space's matrices (the value of compute_predicted
    // (D, occasion)).
    void occasionMean(const arma::mat& D, arma::vec& mu) const;
    // The rows of one occasion and what the lag terms form on them.
    mutable normal_common::OccasionWork lagWork;
    const arma::uvec& stepCluster(const arma::uword& k) const { return rowCluster[k]; }
    arma::uword clusterCount(const arma::uword& k) const;
    // The propensities that the likelihoods score: the first latent column of
    // D when the model has one, else yStar.
    arma::vec responses(const arma::mat& D) const;
    void writeLatent(arma::mat& data, const arma::vec& z) const;
    void drawLatentAuto(arma::mat& data);
    void drawLatentMH(arma::mat& data);

    std::vector<arma::uvec> rowCluster;
};

}  // namespace telvo::sem
