/*
 * Samples a latent column with a standard normal prior, one value per unit of its level, together
 * with an optional correlation that other models see through pointers. Each update moves the
 * correlation first, then the values, by a solver, an elliptical slice or a random walk, whichever
 * applies first in that order. Values are handled one per unit and spread over the data rows when
 * written back. Likelihood lists, solvers and the correlation are handed in from outside and must
 * be in place before the first draw that should use them. Requests that need a regression, such as
 * lagged terms, are refused by throwing.
 */
#include "sem/models/normal/phantom.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <boost/math/special_functions/beta.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/proposal_columns.hpp"

namespace telvo::sem {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double sqrt2 = 1.4142135623730951;

double Phi(const double& t) { return 0.5 * (1.0 + std::erf(t / sqrt2)); }

// The mass of N(centre, s^2) inside [-1, 1].
double insideMass(const double& centre, const double& s) { return Phi((1.0 - centre) / s) - Phi((-1.0 - centre) / s); }

// Being noreturn, it lets the callers with a return type end without a return statement.
[[noreturn]] void noDistribution() {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for Phantom variables.");
}

}  // namespace

// ---------------------------------------------------------------- correlation

Phantom::correlation::correlation() = default;

Phantom::correlation::correlation(const estimator::constraint& c) : estimator::constraint(c) {}

// Assigning a plain constraint sets the prior shape back to 2, the flat prior, so a different
// shape has to be set after the assignment.
Phantom::correlation& Phantom::correlation::operator=(const estimator::constraint& c) {
    estimator::constraint::operator=(c);
    prior_shape = 2.0;
    return *this;
}

// The places alternate: even positions receive the absolute value and odd positions the signed
// one. With v = -0.36, places[0] becomes 0.36 and places[1] becomes -0.36, so the order in which
// places are registered matters.
void Phantom::correlation::writePlaces(const double& v) {
    std::vector<double*>& places = parameter.places;
    for (std::size_t k = 0; k < places.size(); ++k) *places[k] = k % 2 == 0 ? std::fabs(v) : v;
}

// The terms may change the state of their models as they score, so draw() also calls this for that
// effect alone and ignores the sum.
double Phantom::correlation::scoreTerms(const double& mode, const arma::mat& data) const {
    double total = 0.0;
    for (const term& t : likelihoods) total += t(mode, data);
    return total;
}

// One random-walk Metropolis step on [-1, 1) with standard deviation s. Because the proposal is
// truncated, its density depends on where it is centred. With m = 0.9, s = 0.5 and c = 0.5 the
// inside masses are about 0.579 and 0.840, which adds log(0.579 / 0.840) = -0.37 to the log ratio
// and offsets the pull away from the boundary. An inactive correlation returns before using any
// random number.
void Phantom::correlation::draw(const arma::mat& data) {
    if (active == 0) return;
    const double m = parameter.value;
    const double s = tuning.multiplier * std::sqrt(proposalVariance);

    // A normal proposal kept inside the interval: plain draws until the first
    // admissible one, the truncated sampler when none is.
    double c = 0.0;
    bool found = false;
    for (std::uint32_t k = 0; k < telvo::Random::trunc_norm_max_niter; ++k) {
        c = m + s * rng->normal(rng->engine);
        if (c >= -1.0 && c < 1.0) {
            found = true;
            break;
        }
    }
    // The fallback draws from the same truncated normal as the loop, so the mass correction below
    // holds for either route.
    if (!found) c = rng->trNorm(m, -1.0, 1.0, s);

    // The truncation's Hastings correction: the normal kernels cancel, the
    // masses of the two truncated proposals do not.
    double L = std::log(insideMass(m, s)) - std::log(insideMass(c, s));
    // Beta(a/2, a/2) prior of (rho + 1) / 2; flat for a = 2.
    const double half = prior_shape / 2.0;
    // The factor 1/2 from mapping rho to (rho + 1) / 2 is the same at both points and cancels. For
    // a shape of 4 the density is 6x(1 - x): moving from m = 0.8 (x = 0.9, density 0.54) to c = 0
    // (x = 0.5, density 1.5) adds log(1.5 / 0.54) = 1.02.
    L += std::log(boost::math::ibeta_derivative(half, half, (c + 1.0) / 2.0)) -
         std::log(boost::math::ibeta_derivative(half, half, (m + 1.0) / 2.0));

    // The models rebuild their loadings from the places on every scoring
    // call; the last call is at the current value, so a rejection leaves
    // everything at m.
    writePlaces(c);
    L += scoreTerms(1.0, data);
    writePlaces(m);
    L -= scoreTerms(1.0, data);

    const double u = rng->runif();
    ++tuning.tried;
    // A NaN ratio (two infeasible values) compares false and rejects.
    if (L >= std::log(u)) {
        ++tuning.accepted;
        parameter.value = c;
        writePlaces(c);
        // The models were last scored at m, so an acceptance has to score once more for them to
        // take up c. The result is not needed.
        scoreTerms(0.0, data);
    }
}

// The address of this object's own value joins the copied places, so a sampler that writes through
// them also updates what params() reports. The address points into this object, which must
// therefore outlive the constraint and stay where it is.
estimator::constraint Phantom::correlation::make_constraint() {
    estimator::parameterT<double> p(parameter.value, parameter.count, parameter.places);
    p.places.push_back(&parameter.value);
    return estimator::constraint(rng, p, 0.0);
}

// ---------------------------------------------------------------- Phantom

Phantom::Phantom(const Estimator* parent, const unsigned& column, const unsigned& lvl,
                 const estimator::cluster& clusterIndex)
    : estimator::Outcome(parent, telvo::data::type::phantom, arma::uvec{column}, arma::uvec(),
                         std::vector<estimator::compute>(), 0u, lvl, true),
      clusters(clusterIndex),
      value_tuner(tune_obj::step(2.23606797749979, 4)) {
    // The cluster of every unit of the phantom's level at every level above it.
    const arma::uvec* first = clusters.firstRows;
    for (arma::uword k = 0; k < normal_common::stepCount(level, clusters); ++k) {
        const arma::uvec& rc = normal_common::stepRows(level, clusters, k);
        // Above level 0 the row-wise cluster index is cut down to the first row of each unit. With
        // rows in clusters {0,0,0,1,1,1} and units starting at rows {0,2,3}, the result is
        // {0,0,1}, one entry per unit.
        if (level == 0 || !first || first->is_empty())
            unitCluster.push_back(rc);
        else
            unitCluster.push_back(rc.elem(*first));
    }
}

Phantom::Phantom(const Estimator* parent, const unsigned& column, const unsigned& lvl,
                 const estimator::cluster& clusterIndex, const estimator::constraint& rho)
    : Phantom(parent, column, lvl, clusterIndex) {
    addRho(rho);
}

Phantom::~Phantom() = default;

void Phantom::addRho(const estimator::constraint& c) { rho_sampler = c; }

// Here k counts the levels above the phantom's own, starting at 0. A stored count is preferred,
// then the size of the selector's count vector; a level with neither throws.
arma::uword Phantom::clusterCount(const arma::uword& k) const {
    if (k < clusters.clusterCounts.size() && clusters.clusterCounts[k]) return *clusters.clusterCounts[k];
    if (k < clusters.selectors.size() && clusters.selectors[k]) return clusters.selectors[k]->count.size();
    throw telvo::error_debug("Missing level.");
}

// Takes the value at each unit's first row, which stands for the whole unit because writeValues()
// gives all its rows the same number.
arma::vec Phantom::readValues(const arma::mat& data) const {
    const arma::uword c = outcomes[0];
    if (level == 0 || !clusters.firstRows) return data.col(c);
    return data.col(c).eval()(*clusters.firstRows);
}

// The reverse of readValues(): with row units {0,0,1}, the values {1.2, -0.4} become {1.2, 1.2,
// -0.4}.
arma::vec Phantom::columnValues(const arma::vec& x) const {
    if (level == 0) return x;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    return x.elem(*clusters.rowUnits);
}

void Phantom::writeValues(arma::mat& data, const arma::vec& x) const { data.col(outcomes[0]) = columnValues(x); }

// Gives one log density per unit rather than a total, since metropolis() accepts or rejects every
// unit by itself.
arma::vec Phantom::scoring(const arma::mat& data) const {
    if (likelihood_terms) return likelihood_terms->logLikelihood(data, static_cast<int>(level));
    return parent->logLikelihood(data, static_cast<int>(level));
}

void Phantom::draw(arma::mat& data) {
    // rho first: the outcome models then hold the loadings that the new
    // phantom values condition on.
    rho_sampler.draw(data);

    arma::vec x = readValues(data);
    // A solver takes precedence over both samplers, and its result replaces the current values
    // outright.
    if (value_solver) {
        x = value_solver->draw(data);
    } else if (estimator::Outcome::ess_sampler) {
        ellipticalSlice(data, x);
    } else {
        metropolis(data, x);
    }
    writeValues(data, x);
}

// Proposes for all units at once and decides each one separately, which relies on entry i of the
// score depending on the value of unit i alone. The multiplier is the standard deviation of the
// step.
void Phantom::metropolis(arma::mat& data, arma::vec& x) {
    const arma::uword n = x.n_elem;
    const arma::vec proposal = x + value_tuner.multiplier * rng->randn(static_cast<int>(n), 1);
    // The list carries the phantom's own standard normal term, so the prior
    // enters through it; without a list the outcome set's sum includes it.
    const arma::vec before = scoring(data);
    arma::vec after;
    {
        // The inner block ends the life of the proposal, which puts the old column back. The
        // accepted values reach the data only when draw() writes x.
        ProposalColumns proposed(data);
        proposed.set(outcomes[0], columnValues(proposal));
        after = scoring(proposed.data());
    }
    const arma::vec u = rng->runif(static_cast<int>(n));
    arma::uword accepted = 0;
    // A score that falls from -3.0 to -3.5 is accepted when u is at most exp(-0.5), about 0.61. A
    // NaN difference compares false and keeps the old value.
    for (arma::uword i = 0; i < n; ++i)
        if (std::log(u[i]) <= after[i] - before[i]) {
            x[i] = proposal[i];
            ++accepted;
        }
    // The tuner counts units, not sweeps, so one call adds n trials.
    value_tuner.accepted += static_cast<std::uint32_t>(accepted);
    value_tuner.tried += static_cast<std::uint32_t>(n);
}

// Each unit moves along the ellipse x cos(theta) + nu sin(theta), with nu a fresh draw from the
// prior. Angle 0 gives back x, and the bracket always contains it while shrinking, so candidates
// approach a point that lies on the slice.
void Phantom::ellipticalSlice(arma::mat& data, arma::vec& x) const {
    const arma::uword n = x.n_elem;
    const int lvl = static_cast<int>(level);
    const arma::vec nu = rng->randn(static_cast<int>(n), 1);
    const arma::vec u = rng->runif(static_cast<int>(n));

    // The slice is taken under the dependents' log-likelihood alone; the
    // standard normal prior is the ellipse. The factory's list for this
    // sampler holds exactly the dependents. Without a list the outcome set's
    // sum stands in, less the phantom's own term; it involves the phantom
    // only through models at the phantom's level.
    const bool list = static_cast<bool>(likelihood_terms);
    // The values argument matters only without a list, where the phantom's own density must be
    // taken off; left in, the prior would count twice, once in the score and once in the ellipse.
    auto dependents = [&](const arma::mat& D, const arma::vec& values) -> arma::vec {
        if (list) return likelihood_terms->logLikelihood(D, lvl);
        return parent->logLikelihood(D, lvl) - telvo::logNormPDF(values, 1.0);
    };
    // Has to be computed before the candidates enter the column, as it scores the current values.
    const arma::vec threshold = dependents(data, x) + arma::log(u);

    arma::vec theta = twoPi * rng->runif(static_cast<int>(n));
    arma::vec thetaMin = theta - twoPi;
    arma::vec thetaMax = theta;
    arma::vec candidate = x % arma::cos(theta) + nu % arma::sin(theta);
    // The candidates go into the phantom column in place; the column is
    // restored on leaving, also when the sampler gives up.
    ProposalColumns proposed(data);
    proposed.set(outcomes[0], columnValues(candidate));
    arma::vec score = dependents(proposed.data(), candidate);
    arma::uvec pending = arma::find(score < threshold);
    std::uint32_t passes = 0;
    // Only units still below their threshold get a new angle. The others keep their candidate,
    // though all are scored again because the score comes as one vector.
    while (!pending.is_empty()) {
        for (const arma::uword i : pending) {
            if (theta[i] < 0.0)
                thetaMin[i] = theta[i];
            else
                thetaMax[i] = theta[i];
        }
        const arma::vec w = rng->runif(static_cast<int>(pending.n_elem));
        for (arma::uword k = 0; k < pending.n_elem; ++k) {
            const arma::uword i = pending[k];
            // With a first angle of 4 the bracket is [-2.283, 4]. A uniform of 0.25 gives -2.283 +
            // 6.283 * 0.25 = -0.712; if that fails too, being negative it becomes the lower end
            // and the bracket is [-0.712, 4].
            theta[i] = thetaMin[i] + (thetaMax[i] - thetaMin[i]) * w[k];
            candidate[i] = x[i] * std::cos(theta[i]) + nu[i] * std::sin(theta[i]);
        }
        proposed.set(outcomes[0], columnValues(candidate));
        score = dependents(proposed.data(), candidate);
        pending = arma::find(score < threshold);
        // At this point x has not been assigned, so giving up leaves the phantom values as they
        // were, while the correlation drawn earlier in the same update stays.
        if (passes > estimator::Outcome::ess_max_niter) throw telvo::error_ess();
        ++passes;
    }
    x = candidate;
}

// An inactive correlation reports 0, which keeps the length at one in either case.
arma::vec Phantom::params() const {
    return arma::vec{rho_sampler.active != 0 ? rho_sampler.parameter.value : 0.0};
}

arma::vec Phantom::postDraw(const arma::mat&) const { return arma::vec(); }

arma::vec Phantom::params(const arma::mat&) const { return params(); }

arma::vec Phantom::logLikelihood(const arma::mat& data, const int& lvl) const {
    // The buffer is declared here so that any rows modelRows() forms in it last until the call
    // ends.
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), lvl);
}

// Expects one row of D per unit. At the phantom's level or below, the result is per unit; above
// it, unit values are summed by cluster. For a level-0 phantom, lvl = 2 gives k = 1. Values {0, 1,
// 0} in clusters {0,0,1} score -0.919, -1.419 and -0.919, which sum to {-2.338, -0.919}.
arma::vec Phantom::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    const arma::vec v = telvo::logNormPDF(arma::vec(D.col(outcomes[0])), 1.0);
    if (lvl <= static_cast<int>(level)) return v;
    const arma::uword k = static_cast<arma::uword>(lvl) - level - 1;
    if (k >= unitCluster.size()) throw telvo::error_debug("Missing level.");
    const arma::uvec& c = unitCluster[k];
    arma::vec out(clusterCount(k), arma::fill::zeros);
    for (arma::uword i = 0; i < v.n_elem; ++i) out[c[i]] += v[i];
    return out;
}

// With no level above, the units are independent and their own likelihood is returned. Otherwise
// the result is NaN for each cluster of the topmost level.
arma::vec Phantom::marginal_logLikelihood(const arma::mat& data) const {
    if (unitCluster.empty()) return logLikelihood(data, static_cast<int>(level));
    return arma::vec(clusterCount(unitCluster.size() - 1), arma::fill::value(arma::datum::nan));
}

double Phantom::logLikelihood(const arma::mat& data) const {
    return arma::accu(logLikelihood(data, static_cast<int>(level)));
}

double Phantom::betaCovB(const arma::mat&, const unsigned&) const { return 0.0; }

void Phantom::addIndicator(const arma::uvec&, const estimator::indicator_type&) {}

void Phantom::addStarts(const arma::vec&) {}

// Tuners of kind 1 keep their step size. The elliptical slice has no step size, so the value tuner
// is left alone when that sampler is on.
void Phantom::tune() {
    if (rho_sampler.active != 0) {
        tune_obj& t = rho_sampler.tuning;
        if (estimator::constraint::print_debug) {
            std::printf("multiplier=%7.4f; stddev=%7.4f; probs=%6.3f;\n", t.multiplier,
                        t.multiplier * std::sqrt(rho_sampler.proposalVariance),
                        static_cast<double>(t.accepted) / static_cast<double>(t.tried));
            std::fflush(stdout);
        }
        if (t.kind != 1) t.tune();
    }
    if (!estimator::Outcome::ess_sampler && value_tuner.kind != 1) value_tuner.tune();
}

// The order is values first, correlation second.
tune_results Phantom::tuneResults() const { return tune_results{value_tuner, rho_sampler.tuning}; }

// Every call builds a new constraint, but all of them point back to the one value held in
// rho_sampler.
std::shared_ptr<estimator::constraint> Phantom::constraint(const parameter_type& type, const unsigned&,
                                                           const unsigned&) {
    if (type != parameter_type::residual_correlation)
        throw telvo::error_debug("Unrecognized constraint for Phantom model.");
    return std::make_shared<estimator::constraint>(rho_sampler.make_constraint());
}

// The returned function holds a bare pointer to this model and must not be called after the model
// is gone.
estimator::likelihood::function Phantom::likelihoodFunc(const estimator::likelihood_type&) const {
    const estimator::Outcome* self = this;
    return [self](const arma::mat& data, const int& lvl) { return self->logLikelihood(data, lvl); };
}

estimator::likelihood::function Phantom::likelihoodFunc(const unsigned&, const estimator::likelihood_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain likelihood for Phantom variables.");
}

std::uint32_t Phantom::betas() const { return 0; }

// The whole column is latent, so no value counts as observed.
double Phantom::getMissingPercent() const { return 100.0; }

std::vector<double> Phantom::getMissingPercents() const { return {getMissingPercent()}; }

std::uint32_t Phantom::n_estimated() const { return 1; }

estimator::Outcome::normal_term Phantom::distributionFunc(const distribution_type& kind,
                                                          const autosolver::solution& s, const int& lvl) const {
    if (kind != distribution_type::predictor_term)
        throw telvo::error_debug("Unable to get autosolver function for Phantom.");
    // An empty solution is passed on as indicator -1. The function returned below captures this
    // model by pointer, so it depends on the model staying alive.
    const int indicator = s.empty() ? -1 : static_cast<int>(s.indicator());
    return [this, indicator, lvl](const arma::mat& data, const autosolver::normal& prior) {
        return distribution(data, prior, indicator, lvl);
    };
}

estimator::Outcome::normal_1D_term Phantom::distributionFunc(const distribution_type&,
                                                             const autosolver::solution&) const {
    noDistribution();
}

estimator::Outcome::inv_gamma_term Phantom::distributionFunc(const distribution_type&) const { noDistribution(); }

estimator::Outcome::lag_term Phantom::distributionLag(const distribution_type&, const unsigned&,
                                                      const autosolver::solution&) const {
    noDistribution();
}

autosolver::normal Phantom::distribution(const arma::mat& data, const autosolver::normal& prior,
                                         const int& indicator, const int& lvl) const {
    arma::mat buffer;
    return _distribution(normal_common::modelRows(level, clusters, data, buffer), prior, indicator, lvl);
}

// The phantom can only start a chain of terms: a prior that already has both mean and variance is
// refused. The answer is a zero mean for each model row with a scale of 1, whatever the indicator
// and level.
autosolver::normal Phantom::_distribution(const arma::mat& D, const autosolver::normal& prior, const int&,
                                          const int&) const {
    if (!prior.mean.is_empty() && !prior.variance.is_empty())
        throw telvo::error_debug("Phantom variables must always be null distributions.");
    return autosolver::normal(arma::zeros(D.n_rows), 1.0);
}

void Phantom::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                      const distribution_type& kind) {
    if (kind != distribution_type::predictor_term) throw telvo::error_debug("Unable to set autosolver for Phantom.");
    value_solver = solver;
}

void Phantom::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in Phantom variables.");
}

// An identity transform without trees is accepted and then dropped, since there is nothing to
// apply; getTransform() returns a default one.
void Phantom::addTransform(const estimator::transform& t) {
    if (!t.identity || t.forwardTree || t.inverseTree)
        throw telvo::error("ERROR: Cannot perform transformations on phantom variables.");
}

estimator::transform Phantom::getTransform() const { return estimator::transform(); }

void Phantom::setCentering(estimator::covariate_link* link) {
    // The model is handed the link to keep; it frees it as it refuses.
    std::unique_ptr<estimator::covariate_link> refused(link);
    throw telvo::error("ERROR: Cannot center or use latent means for phantom variables.");
}

// Takes ownership of the list and releases the previous one. A null pointer sends scoring back to
// the sum over the parent's outcomes.
void Phantom::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) { likelihood_terms.reset(ll); }

// With no predictors there is nothing to predict or subtract, so these return empty matrices,
// whereas the overloads with an extra unsigned argument throw.
arma::mat Phantom::latent(const arma::mat&) const { return arma::mat(); }
arma::mat Phantom::residual(const arma::mat&) const { return arma::mat(); }
arma::mat Phantom::predicted(const arma::mat&) const { return arma::mat(); }
arma::mat Phantom::compute_residual(const arma::mat&) const { return arma::mat(); }
arma::mat Phantom::compute_predicted(const arma::mat&) const { return arma::mat(); }

arma::mat Phantom::compute_predicted(const arma::mat&, const unsigned&) const { noDistribution(); }

arma::mat Phantom::compute_residual(const arma::mat&, const unsigned&) const { noDistribution(); }

}  // namespace telvo::sem
