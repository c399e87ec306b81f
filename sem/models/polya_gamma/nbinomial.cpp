#include "sem/models/polya_gamma/nbinomial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"

namespace telvo::sem {

namespace {

// The fixed-mean moves of the dispersion per sweep.
constexpr int fixedMeanMoves = 1;

// The error of a sweep that cannot go on: a Polya-Gamma weight of 0, or a
// dispersion that is not finite.
[[noreturn]] void computationalError() {
    throw telvo::error(
        "ERROR: The negative binomial outcome model ran into a computational error.\n"
        "       This often happens due to small sample sizes or the dispersion\n"
        "       parameter is empirically underidentified.\n"
        "       Try fixing the dispersion to a small value (e.g., 0.1).");
}

// log Gamma in double precision: the default policy computes a double's
// log-gamma in long double, several times slower and no more accurate once
// rounded back.
using DoublePolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;
double logGamma(const double& x) { return boost::math::lgamma(x, DoublePolicy()); }

// log P(y) of the negative binomial with size r and success probability
// 1 / (1 + exp(eta)), in the log-gamma form, which stays finite where the
// probability itself underflows. The arguments are checked as the
// distribution's own checks do (a domain error for a success fraction, a
// size or a count outside its range).
double logDensity(const double& y, const double& r, const double& eta) {
    const double p = 1.0 / (1.0 + std::exp(eta));
    boost::math::negative_binomial_distribution<double> checked(r, p);
    static_cast<void>(checked);
    if (!std::isfinite(y) || y < 0.0)
        throw std::domain_error("Error in function boost::math::pdf(const negative_binomial_distribution<double>&, "
                                "double): Number of failures argument is " +
                                std::to_string(y) + ", but must be >= 0 !");
    const double logP = -pg_common::softplus(eta);
    const double log1mP = eta - pg_common::softplus(eta);
    return logGamma(y + r) - logGamma(r) - logGamma(y + 1.0) + r * logP +
           (y == 0.0 ? 0.0 : y * log1mP);
}

// Whether terms of each whole count up to `largest` are worth a table over
// rows of n counts: the table is not much longer than the rows.
bool worthTabling(const double& largest, const arma::uword& n) {
    return largest <= 4.0 * static_cast<double>(n) + 64.0;
}

// The success probabilities 1 / (1 + exp(eta_i)), in place of the linear
// predictors.
void toSuccessProbabilities(arma::vec& eta) {
    for (double& v : eta) v = 1.0 / (1.0 + std::exp(v));
}

// The log densities logDensity(y_i, r, eta_i) of rows, bit for bit, in one
// pass: the log-gamma terms once per distinct whole count (they depend on
// the count and r only) and one softplus per row. A row that the checks
// would refuse, or a count that is not a small whole number, goes through
// logDensity itself.
void logDensities(const arma::vec& y, const double& r, const arma::vec& eta, arma::vec& ll) {
    ll.set_size(eta.n_elem);
    const double largest = y.is_empty() ? 0.0 : y.max();
    const bool tabled = r > 0.0 && std::isfinite(r) && worthTabling(largest, y.n_elem);
    const double unset = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> terms(tabled ? static_cast<std::size_t>(largest) + 1 : 0, unset);
    for (arma::uword i = 0; i < eta.n_elem; ++i) {
        const double v = y[i];
        if (!tabled || std::isnan(eta[i]) || !(v >= 0.0) || v != std::floor(v)) {
            ll[i] = logDensity(v, r, eta[i]);
            continue;
        }
        double& term = terms[static_cast<std::size_t>(v)];
        if (std::isnan(term)) term = logGamma(v + r) - logGamma(r) - logGamma(v + 1.0);
        const double softplus = pg_common::softplus(eta[i]);
        ll[i] = term + r * -softplus + (v == 0.0 ? 0.0 : v * (eta[i] - softplus));
    }
}

}  // namespace

double tableCount(const arma::vec& y, const double& s, telvo::Random& rng) {
    const double r = 1.0 / s;
    // reached[m]: the rows whose count reaches exactly m customer positions
    // (m = ceil(y), at most tableExactCustomers). Every row that reaches
    // position k (counting from 0) has the same chance 1 / (1 + s k) of a new
    // table there, independently of the others, so the tables at position k
    // over all rows are one binomial draw on the rows that reach it.
    constexpr int positions = static_cast<int>(tableExactCustomers);
    double reached[positions + 1] = {};
    // The customers past the exact ones, over all rows: the mean and the
    // variance of their tables, sums of r / (r + k) and of its square's
    // complement, in digamma and trigamma differences.
    double restMean = 0.0;
    double restVariance = 0.0;
    int deepest = 0;
    for (const double v : y) {
        const int m = !(v > 0.0) ? 0 : v < tableExactCustomers ? static_cast<int>(std::ceil(v)) : positions;
        reached[m] += 1.0;
        deepest = std::max(deepest, m);
        if (v > tableExactCustomers) {
            const double mean = r * (boost::math::digamma(r + v) - boost::math::digamma(r + tableExactCustomers));
            restMean += mean;
            restVariance +=
                mean - r * r * (boost::math::trigamma(r + tableExactCustomers) - boost::math::trigamma(r + v));
        }
    }
    // Walking down from the deepest position, `rows` counts the rows that
    // reach position k; the first customer of each always opens a table.
    double tables = 0.0;
    double rows = 0.0;
    for (int k = deepest - 1; k >= 1; --k) {
        rows += reached[k + 1];
        std::binomial_distribution<long long> opened(static_cast<long long>(rows), 1.0 / (1.0 + s * k));
        tables += static_cast<double>(opened(rng.engine));
    }
    if (deepest >= 1) tables += rows + reached[1];
    if (restMean > 0.0) {
        // A sum of many independent Bernoulli draws, each with probability
        // r / (r + k) <= r / (r + 1024): a binomial draw with the sum's mean
        // and (to the rounding of its size to a whole number) its variance.
        const double size = std::ceil(restMean * restMean / std::max(restMean - restVariance, 1e-300));
        const double trials = std::min(size, 0x1p62);
        std::binomial_distribution<long long> rest(static_cast<long long>(trials), std::min(restMean / trials, 1.0));
        tables += static_cast<double>(rest(rng.engine));
    }
    return tables;
}

NBinomial::NBinomial(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                   const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                   const std::vector<arma::uvec>& randomColumns,
                   const std::vector<std::vector<estimator::compute>>& randomComputes,
                   const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                   const estimator::cluster& clusterIndex, const int* priors, const bool& drawS,
                   const bool& intercept, const std::vector<unsigned>& randIntercepts)
    : estimator::Outcome(parent, telvo::data::type::count, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      pg_common::PolyaGammaOutcome<NBinomial>("NBinomial", lvl, clusterIndex, missing) {
    raneffPrior = priors[1];
    resvarPrior = priors[0];
    drawDispersion = drawS;
    hasIntercept = intercept;
    randomIntercepts = randIntercepts;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    imputationTuning = tune_obj{1.0, 0, 0, nan, nan, nan, 1};
    // The fixed-mean move of the dispersion shifts the intercept of eta:
    // without a drawn dispersion, or with an intercept that another
    // parameter draws, it is never made; with an intercept held at a
    // constant it is the dispersion's only move.
    // Its Newton proposal has no scale to tune: the record only counts and
    // reports the acceptances (without a target rate), and no rate fails the
    // run.
    dispersionTuning = tune_obj::step(1.0, 8);
    dispersionTuning.target = nan;
    if (!drawDispersion) dispersionTuning.kind = 1;
    if (!hasIntercept) throw telvo::error_debug("Count Data requires having an interecpt.");
    omega.zeros(static_cast<arma::uword>(clusters.units));
    beta.zeros(fixedColumns.n_elem + fixedComputes.size());
    pg_common::initialize(*this, phantomColumns);
}

NBinomial::~NBinomial() = default;

// ---------------------------------------------------------------- draw

void NBinomial::draw(arma::mat& data) {
    // A held intercept of the log mean may have been written since the last
    // sweep (a shared label's draw): beta[0] follows it.
    pinHeldIntercept();
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    pg_common::Design& design = work;
    pg_common::fillDesign(*this, D, design);
    const arma::vec y = normal_common::outcomeValues(transform, D, outcomes[0]);

    // The Polya-Gamma weights PG(y_i + r, eta_i), row by row in order; a
    // weight of exactly 0 leaves the Gaussian step without information.
    const double r = 1.0 / dispersion;
    const arma::vec eta = pg_common::designPredictor(*this, design, nullptr);
    polya_gamma::drawShifted(*rng, y, r, eta, omega);
    if (arma::any(omega == 0.0)) computationalError();

    // The coefficients have a flat prior.
    pg_common::drawGaussianPart(*this, data, design, (y - r) / 2.0, nullptr, 0.0);
    if (drawDispersion) drawDispersionStep(data, y);
    // The work design is weighted by now; a failed covariance step reads
    // its centred frame from the unweighted design.
    normal_common::drawEffectCovariances(pg_common::effectsOf(*this), [&](const arma::uword& l) {
        return normal_common::evaluateTerms(D, randomPredictors[l], randomComputes[l]);
    });
    if (missing) imputeMissing(data);
    interceptReadout = logMeanIntercept();
}

void NBinomial::drawDispersionStep(const arma::mat& data, const arma::vec& y) {
    // A count past 2^53 (an imputation run away with a huge mean) has no
    // exact value left to count customers of.
    for (const double v : y)
        if (!(v <= 0x1p53)) computationalError();
    const bool held = std::isfinite(heldIntercept);
    const double tables = held ? 0.0 : tableCount(y, dispersion, *rng);
    arma::mat buffer;
    const arma::vec eta = compute_predicted(normal_common::modelRows(level, clusters, data, buffer));
    // One exponential per row: e_i = exp(eta_i) gives log(1 + exp(eta_i)) here
    // and the means r exp(eta_i) of the fixed-mean move. log(1 + e_i) is off
    // by at most 2e-16 in absolute terms (where e_i is below rounding of 1),
    // nothing against a sum over rows.
    expWork.set_size(eta.n_elem);
    softplusWork.set_size(eta.n_elem);
    double sumSoftplus = 0.0;
    for (arma::uword i = 0; i < eta.n_elem; ++i) {
        const double e = std::exp(eta[i]);
        // An infinite mean leaves the observed count without a density, and
        // the dispersion without a conditional to draw from.
        if (e == std::numeric_limits<double>::infinity()) infiniteMean();
        expWork[i] = e;
        softplusWork[i] = e < 1e300 ? std::log(1.0 + e) : pg_common::softplus(eta[i]);
        sumSoftplus += softplusWork[i];
    }
    if (held) {
        if (dispersionTuning.kind != 1) drawDispersionAtFixedMean(y);
        return;
    }
    // r | tables ~ Gamma(tables - 1, rate 0.5 + sum log(1 + exp(eta))). With
    // at most one table the shape is not positive and r has no proper
    // conditional: the sweep stops as it would on the gamma draw's non-finite
    // value, without calling the distribution outside its domain.
    if (tables - 1.0 <= 0.0) {
        dispersion = arma::datum::nan;
        computationalError();
    }
    dispersion = 1.0 / rng->rgamma(tables - 1.0, 1.0 / (0.5 + sumSoftplus));
    if (!std::isfinite(dispersion)) computationalError();
    const bool interceptDrawn = fixedPositions.is_empty() || arma::any(drawnPositions == 0u);
    if (dispersionTuning.kind != 1 && interceptDrawn) drawDispersionAtFixedMean(y);
}

namespace {

// The log posterior of u = log r at fixed means mu_i, with its first two
// derivatives in u: the negative-binomial log-likelihood less its terms free
// of r,
//     sum_i log Gamma(y_i + r) - log Gamma(r) + r log r - (r + y_i) log(r + mu_i),
// plus the log prior exp(-r/2) / r. One log and one division per row; the
// log-gamma, digamma and trigamma terms once per distinct whole count when
// tally holds the counts' frequencies (else once per row). With softplus
// (log(1 + exp(eta_i)), at the r whose means mu_i = r exp(eta_i) are)
// the logs come from it.
struct LogRTarget {
    double value, slope, curvature;
};

LogRTarget meanFixedTarget(const arma::vec& y, const arma::vec& mu, const arma::vec* softplus,
                           const std::vector<double>& tally, const double& u) {
    const double r = std::exp(u);
    const double n = static_cast<double>(y.n_elem);
    double ll = n * (r * std::log(r) - logGamma(r));
    double d1 = n * (std::log(r) + 1.0 - boost::math::digamma(r, DoublePolicy()));
    double d2 = n * (1.0 / r - boost::math::trigamma(r, DoublePolicy()));
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const double inverse = 1.0 / (r + mu[i]);
        // At the point whose r made the means, log(r + r e^eta) = u + log(1 + e^eta).
        const double l = softplus ? u + (*softplus)[i] : std::log(r + mu[i]);
        const double q = (r + y[i]) * inverse;
        ll -= (r + y[i]) * l;
        d1 -= l + q;
        d2 -= (2.0 - q) * inverse;
    }
    auto addCount = [&](const double& v, const double& times) {
        ll += times * logGamma(v + r);
        d1 += times * boost::math::digamma(v + r, DoublePolicy());
        d2 += times * boost::math::trigamma(v + r, DoublePolicy());
    };
    if (!tally.empty()) {
        for (std::size_t v = 0; v < tally.size(); ++v)
            if (tally[v] > 0.0) addCount(static_cast<double>(v), tally[v]);
    } else {
        for (const double v : y) addCount(v, 1.0);
    }
    return {ll - r / 2.0 - u, r * d1 - r / 2.0 - 1.0, r * r * d2 + r * d1 - r / 2.0};
}

// The Newton proposal from u: normal with mean u + slope / h and variance
// 1 / h, h the negative curvature (at least 1/4, so that the step stays
// below 2 in log r where the target is flat or convex). The log density of
// x under it.
double newtonLogDensity(const LogRTarget& at, const double& u, const double& x) {
    const double h = std::max(-at.curvature, 0.25);
    const double z = (x - (u + at.slope / h)) * std::sqrt(h);
    return -0.5 * z * z + 0.5 * std::log(h);
}

}  // namespace

void NBinomial::drawDispersionAtFixedMean(const arma::vec& y) {
    // The data pin the means mu_i = r exp(eta_i) far better than r: a move of
    // log r that keeps every mu_i (the intercept of eta shifts by
    // log r - log r'), scored by the negative-binomial likelihood and the
    // prior p(s) ~ exp(-1/(2s)), which on log r is exp(-r/2) / r. The
    // intercept's flat prior and the shift's unit Jacobian leave nothing else
    // in the ratio; with the intercept of the log mean held at a constant the
    // means are fixed by it and the move is a Metropolis step on r's own
    // conditional. The proposal is one Newton step from the current log r
    // with the local curvature's normal spread: where the target is close to
    // normal it is close to an independent draw from it, and almost always
    // accepted. fixedMeanMoves such moves per sweep, each one pass over the
    // rows (the current point's pass is the last proposal's).
    const double r = 1.0 / dispersion;
    double u = std::log(r);
    meanWork = r * expWork;
    // The counts as a tally of whole values when they are whole and not too
    // many distinct ones; the log-gamma terms then cost one per value.
    countTally.clear();
    const double largest = y.is_empty() ? 0.0 : y.max();
    if (worthTabling(largest, y.n_elem)) {
        countTally.assign(static_cast<std::size_t>(largest) + 1, 0.0);
        for (const double v : y) {
            if (v != std::floor(v) || v < 0.0) {
                countTally.clear();
                break;
            }
            countTally[static_cast<std::size_t>(v)] += 1.0;
        }
    }
    LogRTarget current = meanFixedTarget(y, meanWork, &softplusWork, countTally, u);
    for (int move = 0; move < fixedMeanMoves; ++move) {
        const double h = std::max(-current.curvature, 0.25);
        const double proposal = u + current.slope / h + rng->normal(rng->engine) / std::sqrt(h);
        // A proposal whose r is 0 or past the range of a double (from means
        // or a slope that have run away) has no density to score: it is
        // rejected without evaluating the log-gamma terms there.
        const double rProposed = std::exp(proposal);
        const bool scorable = rProposed > 0.0 && std::isfinite(rProposed);
        double logRatio = -std::numeric_limits<double>::infinity();
        LogRTarget next = current;
        if (scorable) {
            next = meanFixedTarget(y, meanWork, nullptr, countTally, proposal);
            logRatio = next.value - current.value + newtonLogDensity(next, proposal, u) -
                       newtonLogDensity(current, u, proposal);
        }
        ++dispersionTuning.tried;
        if (std::log(rng->runif()) <= logRatio && scorable) {
            ++dispersionTuning.accepted;
            dispersion = std::exp(-proposal);
            beta[0] += u - proposal;
            pinHeldIntercept();
            u = proposal;
            current = next;
        }
    }
}

void NBinomial::imputeMissing(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    // The linear predictors of the missing rows only; a missing count's mean
    // is r exp(eta).
    const double r = 1.0 / dispersion;
    arma::vec p = arma::vec(compute_predicted(D)).elem(missingRows);
    for (arma::uword i = 0; i < p.n_elem; ++i) {
        const double mean = r * std::exp(p[i]);
        if (!(mean <= 0x1p53)) unimputableCount(i, mean);
    }
    toSuccessProbabilities(p);
    const arma::vec counts = rng->rnbin(r, p);
    // A gamma rate drawn past 2^53 gives no count.
    for (arma::uword i = 0; i < counts.n_elem; ++i)
        if (!std::isfinite(counts[i])) unimputableCount(i, r * (1.0 - p[i]) / p[i]);
    normal_common::writeMissing(pg_common::missingOf(*this), data, counts);
}

std::string NBinomial::shownName() const {
    return outcomeName.empty() ? std::string("the count outcome") : "'" + outcomeName + "'";
}

std::string NBinomial::meanAdvice() const {
    // Start values set for the coefficients give the mean of the first draws.
    const std::string name = shownName();
    return startValues.empty()
               ? "Please check the model of " + name + " for\n       predictor values far from the others."
               : "Please check the start value" + std::string(startValues.find(',') == std::string::npos ? "" : "s") +
                     " " + startValues + " set in the model\n       of " + name +
                     ", and its predictor values for any far from the others.";
}

void NBinomial::unimputableCount(const arma::uword& i, const double& mean) const {
    std::ostringstream shown;
    shown.precision(4);
    shown << mean;
    // At the data's own level a model row is a case.
    const std::string at = level == 0 ? " (case " + std::to_string(missingRows[i] + 1) + ")" : std::string();
    const std::string meanText = std::isfinite(mean) ? "its model mean of " + shown.str() + " puts"
                                                     : "its model mean is infinite, which puts";
    throw telvo::error("ERROR: A missing count of " + shownName() + at + " cannot be imputed:\n       " + meanText +
                       " the draw past 2^53, the largest\n"
                       "       count a draw can hold. " +
                       meanAdvice());
}

void NBinomial::infiniteMean() const {
    throw telvo::error("ERROR: The model of the count " + shownName() + " gives " +
                       (level == 0 ? "a case" : "a cluster") +
                       " an infinite mean:\n       its linear predictor is past the range of a double.\n       " +
                       meanAdvice());
}

tune_results NBinomial::tuneResults() const {
    tune_results results = PolyaGammaOutcome::tuneResults();
    results.results.push_back(dispersionTuning);
    return results;
}

// ---------------------------------------------------------------- parameters

arma::vec NBinomial::params() const {
    std::vector<double> out;
    for (const arma::mat& S : covariances) normal_common::appendLowerTriangle(out, S);
    out.push_back(dispersion);
    for (arma::uword k = 0; k < beta.n_elem; ++k) out.push_back(k == 0 && hasIntercept ? logMeanIntercept() : beta[k]);
    return arma::vec(out);
}

double NBinomial::logMeanIntercept() const {
    // log mu = beta_0 + log r + the rest of eta. A held (or shared) intercept
    // is its value itself: beta[0] - log s gives it back only to rounding,
    // which would make the draws of a constant differ in their last digits.
    return std::isfinite(heldIntercept) ? heldIntercept : beta[0] - std::log(dispersion);
}

arma::vec NBinomial::postDraw(const arma::mat&) const {
    std::vector<double> out;
    for (const arma::mat& S : covariances) normal_common::appendLowerTriangle(out, telvo::cov2cor(S));
    // Rate ratios, and the baseline mean in place of the intercept.
    for (arma::uword k = 0; k < beta.n_elem; ++k)
        out.push_back(std::exp(k == 0 && hasIntercept ? logMeanIntercept() : beta[k]));
    return arma::vec(out);
}

void NBinomial::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    // Missing counts are drawn from the model alone, so no other model may
    // score them.
    if (kind != estimator::random_effects && missing) {
        delete ll;
        throw telvo::error("ERROR: Incomplete count variables cannot serve as a predictor.");
    }
    PolyaGammaOutcome::addLL(ll, kind);
}

// ---------------------------------------------------------------- likelihoods

arma::vec NBinomial::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    const arma::vec eta = compute_predicted(D);
    arma::vec ll;
    logDensities(normal_common::outcomeValues(transform, D, outcomes[0]), 1.0 / dispersion, eta, ll);
    return pg_common::levelSums(*this, ll, lvl);
}

arma::vec NBinomial::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return pg_common::occasionLogLikelihood(*this, D, time, lag, [&](const arma::mat& rows) {
        arma::vec ll;
        logDensities(normal_common::outcomeValues(transform, rows, outcomes[0]), 1.0 / dispersion,
                     compute_predicted(rows, time + lag), ll);
        return ll;
    });
}

// ---------------------------------------------------------------- predictions

arma::vec NBinomial::compute_predicted_prob(const arma::mat& D) const {
    arma::vec p = compute_predicted(D);
    toSuccessProbabilities(p);
    return p;
}

arma::vec NBinomial::compute_predicted_count(const arma::mat& D) const {
    return arma::exp(arma::vec(compute_predicted(D))) / dispersion;
}

arma::mat NBinomial::compute_residual(const arma::mat& D) const {
    return pg_common::workingResidual(
        *this, D, (normal_common::outcomeValues(transform, D, outcomes[0]) - 1.0 / dispersion) / 2.0);
}

arma::mat NBinomial::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusters, data,
                                     [this](const arma::mat& D) { return arma::mat(compute_predicted_count(D)); });
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> NBinomial::constraint(const parameter_type& type, const unsigned& i,
                                                            const unsigned& j) {
    if (type == parameter_type::residual_variance)
        throw telvo::error("ERROR: Negative Binomial models have no residual variance.");
    // The count model draws no variance decomposition, so its variance
    // shares would be constants; they are refused instead of read as such.
    if (type == parameter_type::coefvar || type == parameter_type::totalvar || type == parameter_type::slopevar ||
        type == parameter_type::iceptvar)
        throw telvo::error(
            "ERROR: The variance shares (.coefvar, .totalvar, .slopevar, .iceptvar) are not available\n"
            "       for count outcomes: the negative binomial model computes no variance decomposition.");
    std::shared_ptr<estimator::constraint> c = pg_common::commonConstraint(*this, type, i, j);
    if (c && type == parameter_type::fixed_coefficient && i == 0 && hasIntercept) {
        if (interceptShared) {
            // The shared intercept's place is the log mean's intercept; every
            // value written there sets beta[0] under the current dispersion.
            // Its start is the log mean's at the start values.
            if (!std::isfinite(heldIntercept)) heldIntercept = beta[0] - std::log(dispersion);
            c->parameter = estimator::parameterT<double>(heldIntercept, 1, {&heldIntercept});
            c->refreshes.push_back([this] { pinHeldIntercept(); });
        } else {
            // An intercept that the model draws itself: expressions that read
            // its label read the log mean's intercept of the last sweep.
            interceptReadout = logMeanIntercept();
            c->parameter = estimator::parameterT<double>(interceptReadout, 1, {&interceptReadout});
        }
    }
    if (c) return c;
    throw telvo::error_debug("Unrecognized constraint for NBinomial model.");
}

void NBinomial::addStarts(const arma::vec& starts) {
    // The entry after the covariances is the dispersion; a drawn intercept
    // is taken as stored, without the log dispersion that params () subtracts,
    // a held one is the log mean's.
    dispersion = pg_common::startValues(*this, starts);
    pinHeldIntercept();
    pg_common::startLoadings(*this);
}

void NBinomial::pinHeldIntercept() {
    // The shift of the fixed-mean move keeps beta[0] - log s in exact
    // arithmetic; setting it again keeps rounding from drifting the held
    // value over the iterations.
    if (std::isfinite(heldIntercept)) beta[0] = heldIntercept + std::log(dispersion);
}

}  // namespace telvo::sem
