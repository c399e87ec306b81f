#pragma once
// The binary probit outcome model under sampling (probability) weights: the
// latent-response regression of telvo::sem::Ordinal estimated as a weighted
// pseudo-likelihood. The latent responses and the imputed categories are
// drawn as Ordinal draws them (unweighted); the coefficients, random effects
// and covariance matrices take the weighted conditionals of the weighted
// normal models on the latent scale, the coefficients with Ordinal's
// N(0, priBeta) prior. With every weight 1 the model draws what Ordinal draws.
//
// Only two categories: a model with more than one threshold is refused at
// its first draw (the set-up refuses it before). At most one random level;
// no named random effects, no marginal likelihood, no transformations.

#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/models/probit/ordinal.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

class OrdinalWeighted : public Ordinal {
public:
    // The arguments of Ordinal, then the sampler's weight record for the
    // model's position (see NormalWeighted).
    OrdinalWeighted(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
                    const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
                    const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                    const std::vector<std::vector<estimator::compute>>& randomComputes,
                    const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                    const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                    const bool& hasIntercept, const std::vector<unsigned>& randomIntercept,
                    const estimator::weight& weights);

    // One iteration: latent responses and missing categories (unweighted),
    // then weighted coefficients, random effects and covariance matrices,
    // then the variance decomposition.
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addTransform(const estimator::transform& t) override;
    // The latent responses' log densities: per unit unweighted, per cluster
    // above the model with the level-1 weights, in total with the row weights.
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    double logLikelihood(const arma::mat& data) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    using Ordinal::likelihoodFunc;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using Ordinal::addDist;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    // The start values in the generator's layout (covariances, residual
    // variance, coefficients, thresholds): the residual variance stays 1 and
    // the first threshold 0 whatever the vector holds there.
    void addStarts(const arma::vec& starts) override;
    // The threshold, latent and imputation records.
    tune_results tuneResults() const override;

    double weightedCorrelationLL(const double& mode, const arma::mat& data);
    double weightedLevelCorrelationLL(const double& mode, const arma::mat& data, const int& level);

    // Non-owning: the columns live in the chain's sampler.
    std::vector<const arma::vec*> levelWeights;
    const arma::vec* caseWeights = nullptr;
    // Square roots of the row weights and of every level weight column.
    arma::vec rootCaseWeights;
    std::vector<arma::vec> rootWeights;
};

}  // namespace telvo::sem
