#pragma once
// A PARAMETER computation: one scalar computed from an expression whose
// variable slots are bound to the current parameter values, recomputed every
// time the outcome set's parameters are read. When a model uses the
// computation's label as a parameter, the value is written into all the
// places of that parameter.

#include <memory>

#include <armadillo>

#include "expr/node.hpp"
#include "sem/outcome.hpp"
#include "sem/parameter_t.hpp"

namespace telvo::sem {

class Computation : public virtual estimator::Outcome {
public:
    // Takes charge of `expression`.
    Computation(const Estimator* parent, telvo::evaluate::node* expression);

    void draw(arma::mat& data) override;
    // The computed value (written into the linked parameter's places).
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

    std::shared_ptr<telvo::evaluate::node> expression;
    std::shared_ptr<estimator::parameterT<double>> linkedParameter;
};

}  // namespace telvo::sem
