#pragma once
// The normal outcome model under sampling (probability) weights: the linear
// regression of telvo::sem::Normal estimated as a weighted pseudo-likelihood.
// Every sum over rows (or clusters) in the conditionals of the coefficients,
// the random effects, the residual variance and the covariance matrices
// counts each row (cluster) with its normalised weight, while shapes and
// degrees of freedom keep counting rows and clusters. The imputations of
// missing values, the variance decomposition and the coefficient proposal
// variances are unweighted. With every weight 1 the model draws what Normal
// draws, number for number.
//
// The weighting is one layer, Weighted<Base>, over a normal-family model:
// it replaces the draw, the likelihoods, the constraint callbacks and the
// autosolver terms that weights change and keeps the rest of the base. The
// model has at most one random level (the weights support two levels).
// Named random effects are refused; there is no marginal likelihood.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

template <class Base>
class Weighted : public Base {
public:
    // The sampler's weight record for the model's position (Mcmc::weights):
    // the per-level weight columns (entry 0 one weight per model row, entry
    // l+1 one per cluster of random level l) and the combined weight of every
    // model row; then the base model's own arguments. The most derived class
    // builds the virtual Outcome base.
    template <class... Args>
    explicit Weighted(const estimator::weight& weights, Args&&... baseArguments);

    // One Gibbs update: weighted coefficients, random effects, residual
    // variance and covariance matrices, then the unweighted imputation of
    // missing values and the variance decomposition. O(N (p^2 + q^2) + p^3 + J q^3).
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    // Per row at the model's level (unweighted); above it per cluster, the
    // rows counted with their level-1 weights.
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    // The weighted pseudo-log-likelihood: sum of row weight times row log density.
    double logLikelihood(const arma::mat& data) const override;
    // Weighted models have no marginal likelihood: NaN for every unit of the top level.
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    using Base::likelihoodFunc;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using Base::addDist;
    typename Base::normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                const int& level) const override;
    typename Base::normal_1D_term distributionFunc(const distribution_type& kind,
                                                   const autosolver::solution& s) const override;
    typename Base::inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    typename Base::lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                                            const autosolver::solution& s) const override;
    typename Base::normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                                     const int& level) const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    // One tuning record, the values' own.
    tune_results tuneResults() const override;

    // The constraint callbacks, weighted: the residual correlations of the
    // model's level score the pseudo-log-likelihood, those of the random
    // level the cluster-weighted density of its effects; a correlation that
    // leaves no positive-definite net covariance scores minus infinity.
    double weightedCorrelationLL(const double& mode, const arma::mat& data);
    double weightedLevelCorrelationLL(const double& mode, const arma::mat& data, const int& level);
    // The log inverse-gamma density of sigma2 given the weighted sum of squares.
    double weightedResidVarAR(const double& value, const arma::mat& data) const;

    // The name that the model's refusals give.
    virtual const char* weightedName() const = 0;

    // Non-owning: the columns live in the chain's sampler.
    std::vector<const arma::vec*> levelWeights;
    const arma::vec* caseWeights = nullptr;
    // The square roots of every level weight column, formed once: the
    // random-effect and covariance draws scale rows by them.
    std::vector<arma::vec> rootWeights;
    // X'CX of a fixed design that no step changes, formed at the first draw.
    arma::mat heldXtCX;

protected:
    // The missing (or latent) values: from the solver, by a random-walk step
    // scored by the models that use them, or from their conditional normal.
    void drawValues(arma::mat& data, const arma::vec& yMissing, const arma::vec& r, const arma::vec* P1);
    std::string refusal(const char* what) const;
};

class NormalWeighted : public Weighted<Normal> {
public:
    // The arguments of Normal, then the weight record.
    NormalWeighted(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                   const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                   const std::vector<arma::uvec>& randomColumns,
                   const std::vector<std::vector<estimator::compute>>& randomComputes,
                   const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                   const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                   const bool& hasIntercept, const std::vector<unsigned>& randomIntercept,
                   const estimator::weight& weights);

    const char* weightedName() const override { return "NormalWeighted"; }
};

template <class Base>
template <class... Args>
Weighted<Base>::Weighted(const estimator::weight& weights, Args&&... baseArguments)
    : Base(std::forward<Args>(baseArguments)...), levelWeights(weights.levelWeights), caseWeights(weights.rowWeight) {
    // The record must fit the model: one weight per model row, and one per
    // cluster of each random level.
    const arma::uword rows = this->rowCount();
    bool fits = caseWeights && caseWeights->n_elem == rows && levelWeights.size() >= this->levels + 1;
    for (unsigned l = 0; fits && l < this->levels; ++l)
        fits = levelWeights[l] && levelWeights[l + 1] && levelWeights[l]->n_elem == rows &&
               levelWeights[l + 1]->n_elem == this->clusterCount(l);
    if (!fits) throw telvo::error_debug("Improper weights for a weighted model.");
    for (const arma::vec* w : levelWeights) rootWeights.push_back(w ? arma::vec(arma::sqrt(*w)) : arma::vec());
}

// The latent factor under sampling weights: Factor's latent values, its
// residual-variance prior at every level and its tuning, with the weighted
// conditionals, likelihoods and terms.
class FactorWeighted : public Weighted<Factor> {
public:
    // The arguments of Factor without its lag flag, the weight record, then
    // the lag flag.
    FactorWeighted(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
                   const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                   const std::vector<std::vector<estimator::compute>>& randomComputes,
                   const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                   const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                   const bool& hasIntercept, const std::vector<unsigned>& randomIntercept,
                   const estimator::weight& weights, const bool& lagged);

    const char* weightedName() const override { return "FactorWeighted"; }
};

extern template class Weighted<Normal>;
extern template class Weighted<Factor>;

}  // namespace telvo::sem
