#pragma once
// A PARAMETER prior: one scalar value with a prior distribution of its own,
// a member of the outcome set so that it is drawn, reported and saved like
// the parameters of the outcome models. It draws nothing itself: the
// outcome-set factory asks it for a constraint on its value, to which the
// prior and the log-likelihoods of every model using the parameter's label
// are added, or builds an exact conjugate draw from its autosolver terms.

#include <functional>
#include <memory>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

// The kind of a PARAMETER prior.
enum distribution : std::int32_t {
    normal_prior = 0,
    tnormal_prior = 1,
    gamma_prior = 2,
    invgamma_prior = 3,
    beta_prior = 4,
    laplace_prior = 5,
    cauchy_prior = 6,
    uniform_prior = 7,
    truncate_prior = 8,
    unknown_prior = 9
};

class Parameter : public virtual estimator::Outcome {
public:
    // `units`: the cluster structure of the statement's level, whose unit
    // count n sets the proposal variance 1 / (n - 2).
    Parameter(const Estimator* parent, const estimator::cluster& units, const distribution& kind,
              const double& p1, const double& p2);

    // The prior log density at x; -inf when the density routine fails.
    double prior(const double& x, const arma::mat& data) const;
    // A normal prior folded into a normal term (the term unchanged for a flat prior).
    autosolver::normal_1D dist_param(const arma::mat& data, const autosolver::normal_1D& term) const;
    // The term restricted to [p1, p2].
    autosolver::normal_1D dist_trunc(const arma::mat& data, const autosolver::normal_1D& term) const;
    // An inverse-gamma prior folded into an inverse-gamma term.
    autosolver::inv_gamma dist_variance(const arma::mat& data, const autosolver::inv_gamma& term) const;

    void draw(arma::mat& data) override;
    arma::vec params() override;
    arma::vec postDraw(const arma::mat& data) override;
    arma::vec params(const arma::mat& data) override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) override;
    arma::vec marginal_logLikelihood(const arma::mat& data) override;
    double logLikelihood(const arma::mat& data) override;
    void addIndicator(const arma::uvec& index, estimator::indicator_type kind) override;
    void addLL(estimator::likelihood* ll, estimator::likelihood_type kind) override;
    void addDist(std::shared_ptr<autosolver::solver<autosolver::normal>> solver, distribution_type kind) override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() override;
    double betaCovB(const arma::mat& data, unsigned i) override;
    std::uint32_t betas() override;
    std::shared_ptr<estimator::constraint> constraint(parameter_type type, unsigned i, unsigned j) override;
    estimator::likelihood::function likelihoodFunc(estimator::likelihood_type kind) override;
    estimator::likelihood::function likelihoodFunc(unsigned part, estimator::likelihood_type kind) override;
    normal_term distributionFunc(distribution_type kind, const autosolver::solution& s, int level) override;
    normal_1D_term distributionFunc(distribution_type kind, const autosolver::solution& s) override;
    inv_gamma_term distributionFunc(distribution_type kind) override;
    normal_term distributionLag(distribution_type kind, unsigned lag, const autosolver::solution& s) override;
    using estimator::Outcome::addDist;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() override;
    void setCentering(estimator::covariate_link* link) override;
    double getMissingPercent() override;
    std::vector<double> getMissingPercents() override;
    arma::mat latent(const arma::mat& data) override;
    arma::mat residual(const arma::mat& data) override;
    arma::mat predicted(const arma::mat& data) override;
    arma::mat compute_residual(const arma::mat& data) override;
    arma::mat compute_predicted(const arma::mat& data) override;
    arma::mat compute_predicted(const arma::mat& data, unsigned part) override;
    arma::mat compute_residual(const arma::mat& data, unsigned part) override;
    std::uint32_t n_estimated() override;
    void addMulti(std::shared_ptr<Multi> block) override;

    estimator::cluster paramCluster;
    arma::vec current;
    std::function<double(const double&, const double&, const double&)> priorDensity;
    distribution priorKind;
    double priorA;
    double priorB;
};

}  // namespace telvo::sem
