/*
 * Declares an outcome whose only state of its own is an expression tree and an optional link to a
 * shared parameter. Reading params() carries the value from the tree to the link and on to the
 * caller. The other overrides are there to satisfy the outcome interface, and hold no further
 * state.
 */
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

// Outcome is a virtual base, so a class derived from this one must construct Outcome itself; the
// initializer in this constructor is then skipped.
class Computation : public virtual estimator::Outcome {
public:
    // Takes charge of `expression`.
    Computation(const Estimator* parent, telvo::evaluate::node* expression);

    // Leaves the data unchanged; the value is refreshed by params(), not by a draw.
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    // Ignores the data and forwards to params(), so it also writes the linked parameter.
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    // Takes ownership of `ll` and deletes it without storing it.
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    // Declaring this override would hide the base's other addDist overloads; the using declaration
    // at the end of the class keeps them visible.
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver, const distribution_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    std::uint32_t betas() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i, const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& part, const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s, const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag, const autosolver::solution& s) const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    // Deletes `link`, then throws, so the pointer is dead even though the call failed.
    void setCentering(estimator::covariate_link* link) override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& part) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& part) const override;
    std::uint32_t n_estimated() const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    using estimator::Outcome::addDist;

    // Copies of a Computation share this tree instead of cloning it. params() dereferences it
    // unchecked, so it must not be null.
    std::shared_ptr<telvo::evaluate::node> expression;
    // Null after construction; params() then only returns the value. Once set, each params() call
    // overwrites the parameter's places.
    std::shared_ptr<estimator::parameterT<double>> linkedParameter;
};

}  // namespace telvo::sem
