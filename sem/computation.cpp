/*
 * Evaluates one expression in the role of an outcome model that draws nothing itself. The work is
 * in params(), which evaluates the tree, passes the result to the linked parameter if there is
 * one, and returns it. Other members of the interface give a neutral result, such as zero or an
 * empty matrix, or throw through refuse() when asked for a density, a constraint or starting
 * values.
 */
#include "sem/computation.hpp"

#include "app/error.hpp"
#include "sem/constraint.hpp"

namespace telvo::sem {

namespace {

// Being noreturn, it lets members with a return type end in this call without a return statement.
[[noreturn]] void refuse(const char* text) { throw telvo::error_debug(text); }

const char* const noDistribution = "ERROR: Cannot obtain distribution for Computation variables.";

}  // namespace

// The raw tree goes straight into a shared_ptr, so it must come from new and have no other owner.
// The index vectors passed to the base are empty because no data rows belong to a computation.
Computation::Computation(const Estimator* parent, telvo::evaluate::node* tree)
    : estimator::Outcome(parent, telvo::data::type::computation, arma::uvec(), arma::uvec(),
                         std::vector<arma::uvec>(), 0, 0, true),
      expression(tree) {}

void Computation::draw(arma::mat&) {}

// Const, yet it changes other models' state: constness covers the pointer linkedParameter, not the
// places behind it. Those places hold the new value only after this call. If the tree evaluates to
// 2.5, 2.5 is written through the link and {2.5} is returned.
arma::vec Computation::params() const {
    const double x = expression->eval();
    if (linkedParameter) linkedParameter->write(x);
    return arma::vec{x};
}

arma::vec Computation::postDraw(const arma::mat&) const { return arma::vec(); }
arma::vec Computation::params(const arma::mat&) const { return params(); }
// This overload throws, while the scalar one below returns 0.0, which leaves a sum of
// log-likelihoods unchanged.
arma::vec Computation::logLikelihood(const arma::mat&, const int&) const {
    refuse("Computation does not have logLikelihood.");
}
arma::vec Computation::marginal_logLikelihood(const arma::mat&) const {
    refuse("Computation does not have marginal logLikelihood.");
}
double Computation::logLikelihood(const arma::mat&) const { return 0.0; }
void Computation::addIndicator(const arma::uvec&, const estimator::indicator_type&) {}
// The term is owned from here on and destroyed at once, so the caller must not use the pointer
// afterwards.
void Computation::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) { delete ll; }
void Computation::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    refuse("ERROR: Cannot add distribution for Computation variables.");
}
void Computation::addStarts(const arma::vec&) { refuse("Does not have values as starts."); }
void Computation::tune() {}
tune_results Computation::tuneResults() const { return tune_results(); }
double Computation::betaCovB(const arma::mat&, const unsigned&) const { return 0.0; }
std::uint32_t Computation::betas() const { return 0; }
std::shared_ptr<estimator::constraint> Computation::constraint(const parameter_type&, const unsigned&, const unsigned&) {
    refuse("Unrecognized constraint for Computation model.");
}
// Making the function succeeds, but calling it throws, since it forwards to the refusing overload.
// It captures this and must not outlive the object.
estimator::likelihood::function Computation::likelihoodFunc(const estimator::likelihood_type&) const {
    return [this](const arma::mat& data, const int& level) { return logLikelihood(data, level); };
}
estimator::likelihood::function Computation::likelihoodFunc(const unsigned&, const estimator::likelihood_type&) const {
    refuse("ERROR: Cannot obtain likelihood for Computation variables.");
}
Computation::normal_term Computation::distributionFunc(const distribution_type&, const autosolver::solution&, const int&) const {
    refuse(noDistribution);
}
Computation::normal_1D_term Computation::distributionFunc(const distribution_type&, const autosolver::solution&) const {
    refuse(noDistribution);
}
Computation::inv_gamma_term Computation::distributionFunc(const distribution_type&) const { refuse(noDistribution); }
Computation::lag_term Computation::distributionLag(const distribution_type&, const unsigned&, const autosolver::solution&) const {
    refuse(noDistribution);
}
void Computation::addTransform(const estimator::transform&) {}
estimator::transform Computation::getTransform() const { return estimator::transform(); }
// The link is deleted first because refuse() does not return, and ownership has already passed to
// this call.
void Computation::setCentering(estimator::covariate_link* link) {
    delete link;
    refuse("ERROR: Cannot center or use latent means for Computation variables.");
}
double Computation::getMissingPercent() const { return 100.0; }
std::vector<double> Computation::getMissingPercents() const { return {getMissingPercent()}; }
arma::mat Computation::latent(const arma::mat&) const { return arma::mat(); }
arma::mat Computation::residual(const arma::mat&) const { return arma::mat(); }
arma::mat Computation::predicted(const arma::mat&) const { return arma::mat(); }
arma::mat Computation::compute_residual(const arma::mat&) const { return arma::mat(); }
arma::mat Computation::compute_predicted(const arma::mat&) const { return arma::mat(); }
arma::mat Computation::compute_predicted(const arma::mat&, const unsigned&) const { refuse(noDistribution); }
arma::mat Computation::compute_residual(const arma::mat&, const unsigned&) const { refuse(noDistribution); }
std::uint32_t Computation::n_estimated() const { return 0; }
void Computation::addMulti(const std::shared_ptr<Multi>&) {
    refuse("ERROR: Cannot Set multivariate link in Computation variables.");
}

}  // namespace telvo::sem
