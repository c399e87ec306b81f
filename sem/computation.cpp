#include "sem/computation.hpp"

#include "app/error.hpp"
#include "sem/constraint.hpp"

namespace telvo::sem {

namespace {

[[noreturn]] void refuse(const char* text) { throw telvo::error_debug(text); }

const char* const noDistribution = "ERROR: Cannot obtain distribution for Computation variables.";

}  // namespace

Computation::Computation(const Estimator* parent, telvo::evaluate::node* tree)
    : estimator::Outcome(parent, telvo::data::type::computation, arma::uvec(), arma::uvec(),
                         std::vector<arma::uvec>(), 0, 0, true),
      expression(tree) {}

void Computation::draw(arma::mat&) {}

arma::vec Computation::params() {
    const double x = expression->eval();
    if (linkedParameter) linkedParameter->write(x);
    return arma::vec{x};
}

arma::vec Computation::postDraw(const arma::mat&) { return arma::vec(); }
arma::vec Computation::params(const arma::mat&) { return params(); }
arma::vec Computation::logLikelihood(const arma::mat&, const int&) {
    refuse("Computation does not have logLikelihood.");
}
arma::vec Computation::marginal_logLikelihood(const arma::mat&) {
    refuse("Computation does not have marginal logLikelihood.");
}
double Computation::logLikelihood(const arma::mat&) { return 0.0; }
void Computation::addIndicator(const arma::uvec&, estimator::indicator_type) {}
void Computation::addLL(estimator::likelihood* ll, estimator::likelihood_type) { delete ll; }
void Computation::addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>, distribution_type) {
    refuse("ERROR: Cannot add distribution for Computation variables.");
}
void Computation::addStarts(const arma::vec&) { refuse("Does not have values as starts."); }
void Computation::tune() {}
tune_results Computation::tuneResults() { return tune_results(); }
double Computation::betaCovB(const arma::mat&, unsigned) { return 0.0; }
std::uint32_t Computation::betas() { return 0; }
std::shared_ptr<estimator::constraint> Computation::constraint(parameter_type, unsigned, unsigned) {
    refuse("Unrecognized constraint for Computation model.");
}
estimator::likelihood::function Computation::likelihoodFunc(estimator::likelihood_type) {
    return [this](const arma::mat& data, const int& level) { return logLikelihood(data, level); };
}
estimator::likelihood::function Computation::likelihoodFunc(unsigned, estimator::likelihood_type) {
    refuse("ERROR: Cannot obtain likelihood for Computation variables.");
}
Computation::normal_term Computation::distributionFunc(distribution_type, const autosolver::solution&, int) {
    refuse(noDistribution);
}
Computation::normal_1D_term Computation::distributionFunc(distribution_type, const autosolver::solution&) {
    refuse(noDistribution);
}
Computation::inv_gamma_term Computation::distributionFunc(distribution_type) { refuse(noDistribution); }
Computation::normal_term Computation::distributionLag(distribution_type, unsigned, const autosolver::solution&) {
    refuse(noDistribution);
}
void Computation::addTransform(const estimator::transform&) {}
estimator::transform Computation::getTransform() { return estimator::transform(); }
void Computation::setCentering(estimator::covariate_link* link) {
    delete link;
    refuse("ERROR: Cannot center or use latent means for Computation variables.");
}
double Computation::getMissingPercent() { return 100.0; }
std::vector<double> Computation::getMissingPercents() { return {getMissingPercent()}; }
arma::mat Computation::latent(const arma::mat&) { return arma::mat(); }
arma::mat Computation::residual(const arma::mat&) { return arma::mat(); }
arma::mat Computation::predicted(const arma::mat&) { return arma::mat(); }
arma::mat Computation::compute_residual(const arma::mat&) { return arma::mat(); }
arma::mat Computation::compute_predicted(const arma::mat&) { return arma::mat(); }
arma::mat Computation::compute_predicted(const arma::mat&, unsigned) { refuse(noDistribution); }
arma::mat Computation::compute_residual(const arma::mat&, unsigned) { refuse(noDistribution); }
std::uint32_t Computation::n_estimated() { return 0; }
void Computation::addMulti(std::shared_ptr<Multi>) {
    refuse("ERROR: Cannot Set multivariate link in Computation variables.");
}

}  // namespace telvo::sem
