#pragma once
// The family base of the two Polya-Gamma outcome models (Logistic and
// NBinomial): the state they share and the overrides that both implement by
// the same call into pg_common or the shared kernels, written once over the
// class. A model derives from PolyaGammaOutcome<Model> beside its virtual
// estimator::Outcome base and keeps in its own header only what it does
// differently: its density, its working response, its parameters and their
// summaries, its draw and imputation, and its constraints and starts.
//
// Model gives compute_logLikelihood on its rows (per row or cluster, and at an
// occasion), and compute_residual and compute_latent for OutcomeReadouts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::pg_common {

template <class Model>
class PolyaGammaOutcome : public normal_common::OutcomeReadouts<Model> {
public:
    using normal_term = estimator::Outcome::normal_term;
    using normal_1D_term = estimator::Outcome::normal_1D_term;
    using inv_gamma_term = estimator::Outcome::inv_gamma_term;
    using lag_term = estimator::Outcome::lag_term;

    // className names the model in its refusals; lvl, clusterIndex and
    // missing are the model's level, cluster index and missing units.
    PolyaGammaOutcome(const char* name, const unsigned& lvl, const estimator::cluster& clusterIndex,
                      const arma::uvec& missing)
        : clusters(clusterIndex),
          missingRows(missing),
          missingUnitRows(normal_common::missingUnitRows(lvl, clusterIndex, missing)),
          className(name) {}

    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override {
        normal_common::addIndicator(index, kind, beta.n_elem, covariances, this->levels, drawnPositions,
                                    fixedPositions, randomEffectColumns);
    }
    arma::vec params(const arma::mat& data) const override {
        return arma::join_cols(self().params(), self().postDraw(data));
    }
    arma::vec logLikelihood(const arma::mat& data, const int& lvl) const override {
        arma::mat buffer;
        return self().compute_logLikelihood(normal_common::modelRows(this->level, clusters, data, buffer), lvl);
    }
    arma::vec marginal_logLikelihood(const arma::mat& data) const override { return marginal(self(), data); }
    double logLikelihood(const arma::mat& data) const override {
        return arma::accu(logLikelihood(data, static_cast<int>(this->level)));
    }
    double betaCovB(const arma::mat& data, const unsigned& k) const override {
        return pg_common::betaCovB(self(), data, k);
    }
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override {
        normal_common::addLL(ll, kind, outcomeLikelihood, randomEffectLikelihood);
    }
    void addTransform(const estimator::transform& t) override { transform = t; }
    estimator::transform getTransform() const override { return transform; }
    void tune() override {
        normal_common::tune(this->missing, outcomeLikelihood != nullptr, imputationTuning, randomEffectColumns,
                            randomEffectTuning);
    }
    tune_results tuneResults() const override {
        return normal_common::tuneResults(imputationTuning, randomEffectTuning);
    }
    std::uint32_t betas() const override { return beta.n_elem; }
    const arma::vec* coefficientVector() const override { return &beta; }
    double getMissingPercent() const override {
        return normal_common::missingPercent(missingRows.n_elem, rowCount(clusters, rowCluster));
    }
    std::vector<double> getMissingPercents() const override { return {getMissingPercent()}; }
    std::uint32_t n_estimated() const override { return drawnCount(self()); }
    using normal_common::OutcomeReadouts<Model>::likelihoodFunc;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override {
        return normal_common::lagLikelihoodFunction(&self(), lag, kind, className);
    }
    void setCentering(estimator::covariate_link* link) override { centering.reset(link); }
    arma::mat compute_predicted(const arma::mat& D) const override { return linearPredictor(self(), D); }
    arma::mat compute_predicted(const arma::mat& D, const unsigned&) const override {
        return clusterRowPredictor(self(), D);
    }

    // The hooks of the normal models and blocks, which neither model has.
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) override {
        throw telvo::error_debug("ERROR: Cannot add distribution for " + className + " variables.");
    }
    using estimator::Outcome::addDist;
    void addMulti(const std::shared_ptr<Multi>&) override {
        throw telvo::error_debug("ERROR: Cannot Set multivariate link in " + className + " variables.");
    }
    normal_term distributionFunc(const distribution_type&, const autosolver::solution&, const int&) const override {
        throw telvo::error_debug(distributionRefusal());
    }
    normal_1D_term distributionFunc(const distribution_type&, const autosolver::solution&) const override {
        throw telvo::error_debug(distributionRefusal());
    }
    inv_gamma_term distributionFunc(const distribution_type&) const override {
        throw telvo::error_debug(distributionRefusal());
    }
    lag_term distributionLag(const distribution_type&, const unsigned&, const autosolver::solution&) const override {
        throw telvo::error_debug(distributionRefusal());
    }
    arma::mat compute_residual(const arma::mat&, const unsigned&) const override {
        throw telvo::error_debug(distributionRefusal());
    }
    using estimator::Outcome::compute_residual;

    // The log density of every unit's row at position time + lag of its
    // series, from the data's rows.
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
        arma::mat buffer;
        return self().compute_logLikelihood(normal_common::modelRows(this->level, clusters, data, buffer),
                                            static_cast<unsigned>(time), lag);
    }
    double compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }
    arma::vec compute_Us_LL(const arma::mat& data, const int& lvl) const {
        return effectsLogLikelihood(self(), data, lvl);
    }
    double compute_LL_correlation(const double& mode, const arma::mat& data) {
        return outcomeCorrelationLL(self(), mode, data);
    }
    double compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
        return levelCorrelationLL(self(), mode, data, lvl);
    }
    arma::mat compute_latent(const arma::mat& D) const {
        return normal_common::latentEffects(D, this->levels, randomEffectColumns, randomEffects, rowCluster);
    }
    // The residual variance of the augmented Gaussian model: that which the
    // outcome-level phantom terms leave, or the stored one (1).
    double residVar() const {
        if (normal_common::hasOutcomePhantoms(this->levelColumns)) return phantomResidualVariance;
        return residualVariance;
    }
    // The covariance (precision) of the random effects of level l, net of
    // the phantom terms where the model has them.
    arma::mat Sigma_s(const int& l) const {
        return normal_common::netOrFull(this->levelColumns, l, phantomCovariances, covariances);
    }
    arma::mat iSigma_s(const int& l) const {
        return normal_common::netOrFull(this->levelColumns, l, phantomPrecisions, precisions);
    }
    // Refuses, before sampling, random-effect priors that the cluster counts
    // leave undefined (see gibbs::checkPriorCounts), naming the model.
    void checkPriors(const std::string& modelName) const { pg_common::checkPriors(self(), modelName); }

    // State, public so that the factory, the nominal model, the constraints
    // and the tests reach it.
    estimator::cluster clusters;
    arma::uvec missingRows;
    // Above level 1: the data rows of the missing units, for the write-back.
    normal_common::UnitRows missingUnitRows;
    std::vector<arma::mat> randomEffects;
    std::vector<arma::mat> precisions;
    std::vector<arma::mat> covariances;
    arma::vec beta;
    // The coefficients that the random effects confound, and their centred
    // redraw's work.
    normal_common::CentredCoefficients centred;
    double residualVariance = 1.0;
    arma::vec omega;
    std::unique_ptr<estimator::likelihood> outcomeLikelihood;
    std::unique_ptr<estimator::likelihood> randomEffectLikelihood;
    std::vector<arma::uvec> randomEffectColumns;
    arma::uvec drawnPositions;
    arma::uvec fixedPositions;
    std::vector<arma::mat> phantomLevelRho;
    arma::vec phantomRho;
    estimator::transform transform;
    int raneffPrior = 2;
    int resvarPrior = 2;
    bool hasIntercept = false;
    std::vector<unsigned> randomIntercepts;
    std::vector<tune_obj> randomEffectTuning;
    tune_obj imputationTuning;
    double phantomResidualVariance = 1.0;
    std::vector<arma::mat> phantomPrecisions;
    std::vector<arma::mat> phantomCovariances;
    std::vector<arma::mat> phantomLevelCoef;
    arma::vec phantomCoef;
    std::unique_ptr<estimator::covariate_link> centering;
    // The cluster of every row of the model's level at every step above it.
    std::vector<arma::uvec> rowCluster;

protected:
    // The draw's designs, kept so that their memory is reused.
    Design work;

private:
    const std::string className;

    const Model& self() const { return static_cast<const Model&>(*this); }
    Model& self() { return static_cast<Model&>(*this); }
    std::string distributionRefusal() const {
        return "ERROR: Cannot obtain distribution for " + className + " variables.";
    }
};

}  // namespace telvo::sem::pg_common
