/*
 * Binds a prior kind and its two arguments to a density, then offers that prior to a sampler by
 * two routes. constraint() hands out the address of the current value, a proposal variance and a
 * callback to prior(), while distributionFunc() hands out a callback that folds the prior into a
 * normal or inverse-gamma term. Both routes and the support functions read the kind and arguments
 * that the constructor stored. The callbacks capture this object and the constraint points into
 * current, so the object must stay alive and in place while they are in use.
 */
#include "sem/parameter.hpp"

#include <sstream>

#include <cmath>
#include <limits>
#include <string>

#include "app/error.hpp"
#include "data/prior_density.hpp"
#include "sem/constraint.hpp"

namespace telvo::sem {

namespace {

// Being noreturn, it lets a function with a return type end in a refusal without a return
// statement.
[[noreturn]] void refuse(const char* text) { throw telvo::error_debug(text); }

const char* const noDistribution = "ERROR: Cannot obtain distribution for Parameter variables.";
const char* const noAutosolver = "Unable to get autosolver function for Parameter.";

// NaN fails the comparison, so it counts as not finite, like both infinities.
bool finite(const double& x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

}  // namespace

bool Interval::holds(const double& x) const {
    const bool above = lowerClosed ? x >= lower : x > lower;
    const bool below = upperClosed ? x <= upper : x < upper;
    return above && below;
}

// Equal ends leave one point, which belongs to the interval only if both are closed: [2, 2] holds
// 2, but (2, 2] holds nothing.
bool Interval::empty() const {
    return lower > upper || (lower == upper && !(lowerClosed && upperClosed));
}

// Takes the tighter end on each side. Where two ends are equal the open one wins, because it
// excludes the shared point: [0, 2] and (0, 5) meet in (0, 2]. Disjoint intervals give lower >
// upper, which empty() reports.
Interval Interval::meet(const Interval& other) const {
    Interval m = *this;
    if (other.lower > m.lower || (other.lower == m.lower && !other.lowerClosed)) {
        m.lower = other.lower;
        m.lowerClosed = other.lowerClosed;
    }
    if (other.upper < m.upper || (other.upper == m.upper && !other.upperClosed)) {
        m.upper = other.upper;
        m.upperClosed = other.upperClosed;
    }
    return m;
}

double Interval::point() const {
    if (finite(lower) && finite(upper)) return lower + 0.5 * (upper - lower);
    // Stepping a whole unit away from the finite end keeps the point off that end when it is open.
    if (finite(lower)) return lower + 1.0;
    if (finite(upper)) return upper - 1.0;
    return 0.0;
}

std::string Interval::text() const {
    // The stream's default precision gives six significant digits, so 0.1234567 reads 0.123457;
    // the text is for display and does not restore the bound.
    const auto bound = [](double v) {
        std::ostringstream text;
        text << v;
        return text.str();
    };
    return (finite(lower) ? (lowerClosed ? "[" : "(") + bound(lower) : std::string("(-inf")) + ", " +
           (finite(upper) ? bound(upper) + (upperClosed ? "]" : ")") : std::string("inf)"));
}

// Outcome is a virtual base, so a class derived from Parameter has to initialise it itself. The
// value starts at 0 whatever the prior, which for a gamma lies outside the support; supportStart()
// offers a point inside and addStarts() stores one.
Parameter::Parameter(const Estimator* parent, const estimator::cluster& units, const distribution& kind,
                     const double& p1, const double& p2)
    : estimator::Outcome(parent, telvo::data::type::parameter, arma::uvec(), arma::uvec(),
                         std::vector<arma::uvec>(), 0, 0, true),
      paramCluster(units),
      current(1, arma::fill::zeros),
      priorKind(kind),
      priorA(p1),
      priorB(p2) {
    // This kind lies inside the range tested next, so it has to be turned away before the density
    // lookup.
    if (kind == tnormal_prior) refuse("Truncated Normal currently not implemented.");
    const telvo::prior_density_function density =
        kind >= normal_prior && kind <= truncate_prior ? telvo::prior_density(kind) : nullptr;
    if (density == nullptr) refuse("Unable to parse distribution.");
    if (kind == normal_prior && !finite(p2)) {
        // A normal with an infinite variance is the flat prior: every value
        // scores the same, as the conjugate draw leaves its term unchanged.
        priorDensity = [](const double&, const double&, const double&) { return 0.0; };
        return;
    }
    // The density pointer is fixed here, but the arguments are passed on each call, so prior()
    // follows the present priorA and priorB.
    priorDensity = [density](const double& x, const double& a, const double& b) { return density(x, a, b, true); };
}

// Leaves value untouched when it returns false.
bool Parameter::supportStart(double& value) const {
    const double a = priorA;
    const double b = priorB;
    switch (priorKind) {
        // With a = 3 and b = 2 the start is 4. With a = 1 the mode would be 0, which the open
        // support excludes, so the mean 2 is used.
        case gamma_prior:
            // The mode (a - 1) b where it lies inside (0, inf), else the mean a b.
            value = a > 1.0 ? (a - 1.0) * b : a * b;
            return true;
        // The tests are written as negations so that a NaN argument is refused too. With a = 2 and
        // b = 3 the start is 1.
        case invgamma_prior:
            // The mode b / (a + 1); an improper kernel with a scale of 0, or a
            // shape of -1 or below, rises towards 0 or towards infinity and has
            // no mode, and no mean either.
            if (!(b > 0.0) || !(a > -1.0)) return false;
            value = b / (a + 1.0);
            return true;
        // With a = 3 and b = 2 the mode is 2/3. With a = b = 1 its formula would divide 0 by 0, so
        // the mean 0.5 is used.
        case beta_prior:
            value = a > 1.0 && b > 1.0 ? (a - 1.0) / (a + b - 2.0) : a / (a + b);
            return true;
        case uniform_prior:
        case truncate_prior:
            // The midpoint of a bounded interval, or its one finite bound
            // (the interval holds its bounds).
            if (finite(a) && finite(b)) value = a + 0.5 * (b - a);
            else if (finite(a)) value = a;
            else if (finite(b)) value = b;
            else value = 0.0;
            return true;
        default:
            // The normal, Laplace and Cauchy priors have the whole line.
            value = finite(a) ? a : 0.0;
            return true;
    }
}

Interval Parameter::support() const {
    Interval s;
    switch (priorKind) {
        case gamma_prior:
        case invgamma_prior:
            // The closed flags keep their default of false, so 0 itself stays outside.
            s.lower = 0.0;
            break;
        case beta_prior:
            s.lower = 0.0;
            s.upper = 1.0;
            break;
        case uniform_prior:
        case truncate_prior:
            // The interval holds its finite bounds.
            if (finite(priorA)) {
                s.lower = priorA;
                s.lowerClosed = true;
            }
            if (finite(priorB)) {
                s.upper = priorB;
                s.upperClosed = true;
            }
            break;
        default:
            break;
    }
    return s;
}

std::string Parameter::supportText() const { return support().text(); }

double Parameter::prior(const double& x, const arma::mat&) const {
    try {
        return priorDensity(x, priorA, priorB);
    } catch (...) {
        // A density that cannot be evaluated (a domain error, an overflow of
        // the gamma function) rejects the proposal.
        return -std::numeric_limits<double>::infinity();
    }
}

// A non-finite variance is tested as in the constructor, so the closed-form route and the density
// route agree on what a flat prior is.
autosolver::normal_1D Parameter::dist_param(const arma::mat&, const autosolver::normal_1D& term) const {
    if (!finite(priorB)) return term;
    return autosolver::normal_1D(priorA, priorB) * term;
}

autosolver::normal_1D Parameter::dist_trunc(const arma::mat&, const autosolver::normal_1D& term) const {
    // The result is built with one truncation object, so an earlier one would be lost rather than
    // intersected.
    if (term.truncation) refuse("Cannot truncate an already truncated distribution.");
    const bool lower = finite(priorA);
    const bool upper = finite(priorB);
    // The code tells the truncation which bounds count: 1 for both, 2 for the lower, 0 for the
    // upper, 3 for neither. Bounds of 0 and infinity give 2.
    const int kind = lower && upper ? 1 : (lower ? 2 : (upper ? 0 : 3));
    return autosolver::normal_1D(term.mean, term.variance,
                                 std::make_shared<autosolver::_truncate<double>>(priorA, priorB, kind));
}

// Conjugacy reduces the update to two sums: a prior of shape 2 and scale 3 turns a term of 10 and
// 5 into 12 and 8.
autosolver::inv_gamma Parameter::dist_variance(const arma::mat&, const autosolver::inv_gamma& term) const {
    return autosolver::inv_gamma(term.shape + priorA, term.scale + priorB);
}

void Parameter::draw(arma::mat&) {}
arma::vec Parameter::params() const { return current; }
arma::vec Parameter::postDraw(const arma::mat&) const { return arma::vec(); }
arma::vec Parameter::params(const arma::mat&) const { return current; }
arma::vec Parameter::logLikelihood(const arma::mat&, const int&) const {
    refuse("Parameter does not have logLikelihood for data.");
}
arma::vec Parameter::marginal_logLikelihood(const arma::mat&) const {
    refuse("Parameter does not have a marginal logLikelihood for data.");
}
// Zero is neutral in a sum of log-likelihoods; the prior's own share comes through the
// constraint's callback instead.
double Parameter::logLikelihood(const arma::mat&) const { return 0.0; }
void Parameter::addIndicator(const arma::uvec&, const estimator::indicator_type&) {}
// Takes ownership and frees the object at once, so the caller must not use ll afterwards.
void Parameter::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) { delete ll; }
void Parameter::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    refuse("ERROR: Cannot add distribution for Parameter variables.");
}
void Parameter::addStarts(const arma::vec& starts) {
    // Equal sizes also mean that the assignment writes in place, which keeps the address given out
    // by constraint() valid.
    if (starts.n_elem != current.n_elem) refuse("Starting values does not match parameters");
    current = starts;
}
void Parameter::tune() {}
tune_results Parameter::tuneResults() const { return tune_results(); }
double Parameter::betaCovB(const arma::mat&, const unsigned&) const { return 1.0 / (paramCluster.units - 2.0); }
std::uint32_t Parameter::betas() const { return 0; }

std::shared_ptr<estimator::constraint> Parameter::constraint(const parameter_type& type, const unsigned&, const unsigned&) {
    if (type != parameter_type::parameter_prior) refuse("Unrecognized constraint for Parameter model.");
    // The random-walk proposal variance 1 / (n - 2) needs more than two units.
    if (paramCluster.units <= 2)
        throw telvo::error("ERROR: A parameter of the PARAMETERS command needs more than two units at its\n"
                           "       level for its Metropolis proposal; this level has " +
                           std::to_string(paramCluster.units) + ".");
    // The count of 1 is the weight of this copy when parameterT merges values: 0 here joined with
    // 2 of count 3 gives (0 * 1 + 2 * 3) / 4 = 1.5, written back into current through the pointer.
    const estimator::parameterT<double> value(current[0], 1, {current.memptr()});
    // Twelve units give a proposal variance of 0.1; the check above keeps the divisor positive.
    auto result = std::make_shared<estimator::constraint>(rng, value, 1.0 / (paramCluster.units - 2.0));
    result->likelihoods.push_back([this](const double& x, const arma::mat& data) { return prior(x, data); });
    return result;
}

estimator::likelihood::function Parameter::likelihoodFunc(const estimator::likelihood_type&) const {
    // Asking for this function succeeds; the refusal comes when it is called, from
    // logLikelihood(data, level).
    return [this](const arma::mat& data, const int& level) { return logLikelihood(data, level); };
}
estimator::likelihood::function Parameter::likelihoodFunc(const unsigned&, const estimator::likelihood_type&) const {
    refuse("ERROR: Cannot obtain likelihood for Parameter variables.");
}
Parameter::normal_term Parameter::distributionFunc(const distribution_type&, const autosolver::solution&, const int&) const {
    refuse(noDistribution);
}
// A closed form exists here for the normal and the truncation prior, each for a parameter term;
// other combinations are refused. A uniform prior is refused too, although its support is built in
// the same way as that of the truncation prior.
Parameter::normal_1D_term Parameter::distributionFunc(const distribution_type& kind, const autosolver::solution&) const {
    if (kind == parameter_term && priorKind == normal_prior)
        return [this](const arma::mat& data, const autosolver::normal_1D& term) { return dist_param(data, term); };
    if (kind == parameter_term && priorKind == truncate_prior)
        return [this](const arma::mat& data, const autosolver::normal_1D& term) { return dist_trunc(data, term); };
    refuse(noAutosolver);
}
Parameter::inv_gamma_term Parameter::distributionFunc(const distribution_type& kind) const {
    if (kind == variance_term && priorKind == invgamma_prior)
        return [this](const arma::mat& data, const autosolver::inv_gamma& term) { return dist_variance(data, term); };
    refuse(noAutosolver);
}
Parameter::lag_term Parameter::distributionLag(const distribution_type&, const unsigned&, const autosolver::solution&) const {
    refuse(noDistribution);
}
void Parameter::addTransform(const estimator::transform&) {}
estimator::transform Parameter::getTransform() const { return estimator::transform(); }
void Parameter::setCentering(estimator::covariate_link* link) {
    // The link is freed before the throw because refuse() does not return; a caller that catches
    // the error must not free it again.
    delete link;
    refuse("ERROR: Cannot center or use latent means for Parameter variables.");
}
double Parameter::getMissingPercent() const { return 100.0; }
std::vector<double> Parameter::getMissingPercents() const { return {getMissingPercent()}; }
arma::mat Parameter::latent(const arma::mat&) const { return arma::mat(); }
arma::mat Parameter::residual(const arma::mat&) const { return arma::mat(); }
arma::mat Parameter::predicted(const arma::mat&) const { return arma::mat(); }
arma::mat Parameter::compute_residual(const arma::mat&) const { return arma::mat(); }
arma::mat Parameter::compute_predicted(const arma::mat&) const { return arma::mat(); }
arma::mat Parameter::compute_predicted(const arma::mat&, const unsigned&) const { refuse(noDistribution); }
arma::mat Parameter::compute_residual(const arma::mat&, const unsigned&) const { refuse(noDistribution); }
std::uint32_t Parameter::n_estimated() const { return 0; }
void Parameter::addMulti(const std::shared_ptr<Multi>&) {
    refuse("ERROR: Cannot Set multivariate link in Parameter variables.");
}

}  // namespace telvo::sem
