#include "sem/models/polya_gamma/nbinomial.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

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

namespace telvo::sem {

namespace {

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

}  // namespace

double tableCount(const arma::vec& y, const double& s, telvo::Random& rng) {
    const double r = 1.0 / s;
    double tables = 0.0;
    // The customers past the exact ones, over all rows: the mean and the
    // variance of their tables, sums of r / (r + k) and of its square's
    // complement, in digamma and trigamma differences.
    double restMean = 0.0;
    double restVariance = 0.0;
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const double exact = y[i] < tableExactCustomers ? y[i] : tableExactCustomers;
        for (double k = 0.0; k < exact; k += 1.0)
            if (rng.runif() < 1.0 / (1.0 + s * k)) tables += 1.0;
        if (y[i] > tableExactCustomers) {
            const double m = r * (boost::math::digamma(r + y[i]) - boost::math::digamma(r + tableExactCustomers));
            restMean += m;
            restVariance +=
                m - r * r * (boost::math::trigamma(r + tableExactCustomers) - boost::math::trigamma(r + y[i]));
        }
    }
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
    // The fixed-mean move of the dispersion shifts the intercept: without a
    // drawn dispersion, or with an intercept held fixed, it is never made.
    dispersionTuning = tune_obj::step(1.0, 8);
    // An auxiliary move: any rate from 0.1 to 0.9 keeps the run going.
    dispersionTuning.lo = 0.25;
    dispersionTuning.hi = 0.75;
    if (!drawDispersion) dispersionTuning.kind = 1;
    if (!hasIntercept) throw telvo::error_debug("Count Data requires having an interecpt.");
    omega.zeros(static_cast<arma::uword>(clusters.units));
    beta.zeros(fixedColumns.n_elem + fixedComputes.size());
    pg_common::initialize(*this, phantomColumns);
}

NBinomial::~NBinomial() = default;

// ---------------------------------------------------------------- draw

void NBinomial::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::uword N = D.n_rows;
    pg_common::Design& design = work;
    pg_common::fillDesign(*this, D, design);
    const arma::vec y = normal_common::outcomeValues(transform, D, outcomes[0]);

    // The Polya-Gamma weights PG(y_i + r, eta_i), row by row in order; a
    // weight of exactly 0 leaves the Gaussian step without information.
    const double r = 1.0 / dispersion;
    const arma::vec eta = pg_common::designPredictor(*this, design, nullptr);
    omega.set_size(N);
    for (arma::uword i = 0; i < N; ++i) omega[i] = rng->pg(y[i] + r, eta[i]);
    if (arma::any(omega == 0.0)) computationalError();

    // The coefficients have a flat prior.
    pg_common::drawGaussianPart(*this, data, design, (y - r) / 2.0, nullptr, 0.0);
    if (drawDispersion) drawDispersionStep(data, y);
    normal_common::drawEffectCovariances(pg_common::effectsOf(*this));
    if (missing) imputeMissing(data);
}

void NBinomial::drawDispersionStep(const arma::mat& data, const arma::vec& y) {
    // A count past 2^53 (an imputation run away with a huge mean) has no
    // exact value left to count customers of.
    for (const double v : y)
        if (!(v <= 0x1p53)) computationalError();
    const double tables = tableCount(y, dispersion, *rng);
    arma::mat buffer;
    const arma::vec eta = compute_predicted(normal_common::modelRows(level, clusters, data, buffer));
    double sumSoftplus = 0.0;
    for (const double e : eta) sumSoftplus += pg_common::softplus(e);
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
    if (dispersionTuning.kind != 1 && interceptDrawn) drawDispersionAtFixedMean(y, eta);
}

double NBinomial::meanFixedLogLikelihood(const arma::vec& y, const double& r) const {
    // sum_i log Gamma(y_i + r) - log Gamma(r) + r log r - (r + y_i) log(r + mu_i),
    // the negative-binomial log-likelihood at the means mu_i less its terms
    // free of r; log Gamma once per distinct whole count.
    double ll = static_cast<double>(y.n_elem) * (r * std::log(r) - logGamma(r));
    for (arma::uword i = 0; i < y.n_elem; ++i) ll -= (r + y[i]) * std::log(r + meanWork[i]);
    if (!countTally.empty()) {
        for (std::size_t v = 0; v < countTally.size(); ++v)
            if (countTally[v] > 0.0) ll += countTally[v] * logGamma(static_cast<double>(v) + r);
    } else {
        for (const double v : y) ll += logGamma(v + r);
    }
    return ll;
}

void NBinomial::drawDispersionAtFixedMean(const arma::vec& y, const arma::vec& eta) {
    // The data pin the means mu_i = r exp(eta_i) far better than r: a move of
    // log r that keeps every mu_i (the intercept of eta shifts by
    // log r - log r'), scored by the negative-binomial likelihood and the
    // prior p(s) ~ exp(-1/(2s)), which on log r is exp(-r/2) / r. The
    // proposal is a normal step on log r; the intercept's flat prior and the
    // shift's unit Jacobian leave nothing else in the ratio.
    const double r = 1.0 / dispersion;
    const double logR = std::log(r);
    meanWork.set_size(eta.n_elem);
    for (arma::uword i = 0; i < eta.n_elem; ++i) meanWork[i] = std::exp(eta[i] + logR);
    // The counts as a tally of whole values when they are whole and not too
    // many distinct ones; the log-gamma terms then cost one per value.
    countTally.clear();
    const double largest = y.is_empty() ? 0.0 : y.max();
    if (largest <= 4.0 * static_cast<double>(y.n_elem) + 64.0) {
        countTally.assign(static_cast<std::size_t>(largest) + 1, 0.0);
        for (const double v : y) {
            if (v != std::floor(v) || v < 0.0) {
                countTally.clear();
                break;
            }
            countTally[static_cast<std::size_t>(v)] += 1.0;
        }
    }
    // The log posterior of u = log r at fixed means.
    auto logPosterior = [&](const double& u) {
        const double v = std::exp(u);
        return meanFixedLogLikelihood(y, v) - v / 2.0 - u;
    };
    const double current = logPosterior(logR);
    if (dispersionStepScale == 0.0) {
        // The step's base, 2.4 over the square root of the curvature of the
        // log posterior in log r here (the random walk's scale for a normal
        // target), fixed until the next tuning point.
        const double h = 0.05;
        const double curvature = -(logPosterior(logR + h) - 2.0 * current + logPosterior(logR - h)) / (h * h);
        dispersionStepScale = curvature > 1.0 ? 2.4 / std::sqrt(curvature) : 2.4;
    }
    const double logProposal = logR + dispersionStepScale * dispersionTuning.multiplier * rng->normal(rng->engine);
    const double proposal = std::exp(logProposal);
    const double logRatio = logPosterior(logProposal) - current;
    ++dispersionTuning.tried;
    if (std::log(rng->runif()) <= logRatio && std::isfinite(proposal) && proposal > 0.0) {
        ++dispersionTuning.accepted;
        dispersion = 1.0 / proposal;
        beta[0] += logR - logProposal;
    }
}

void NBinomial::imputeMissing(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::vec p = compute_predicted_prob(D);
    const arma::vec counts = rng->rnbin(1.0 / dispersion, arma::vec(p.elem(missingRows)));
    normal_common::writeMissing(pg_common::missingOf(*this), data, counts);
}

void NBinomial::tune() {
    PolyaGammaOutcome::tune();
    if (dispersionTuning.kind != 1 && dispersionTuning.tried > 0) {
        dispersionTuning.tune();
        dispersionStepScale = 0.0;
    }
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
    // The intercept of the log mean: log mu = beta_0 + log r + the rest of eta.
    for (arma::uword k = 0; k < beta.n_elem; ++k)
        out.push_back(k == 0 && hasIntercept ? beta[k] - std::log(dispersion) : beta[k]);
    return arma::vec(out);
}

arma::vec NBinomial::postDraw(const arma::mat&) const {
    std::vector<double> out;
    for (const arma::mat& S : covariances) normal_common::appendLowerTriangle(out, telvo::cov2cor(S));
    // Rate ratios, and the baseline mean in place of the intercept.
    for (arma::uword k = 0; k < beta.n_elem; ++k)
        out.push_back(std::exp(k == 0 && hasIntercept ? beta[k] - std::log(dispersion) : beta[k]));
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
    const arma::vec y = D.col(outcomes[0]);
    const double r = 1.0 / dispersion;
    arma::vec ll(eta.n_elem);
    for (arma::uword i = 0; i < eta.n_elem; ++i) ll[i] = logDensity(y[i], r, eta[i]);
    return pg_common::levelSums(*this, ll, lvl);
}

arma::vec NBinomial::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return pg_common::occasionLogLikelihood(*this, D, time, lag, [&](const arma::mat& rows) {
        const arma::vec eta = compute_predicted(rows, time + lag);
        const double r = 1.0 / dispersion;
        arma::vec ll(eta.n_elem);
        for (arma::uword i = 0; i < eta.n_elem; ++i) ll[i] = logDensity(rows(i, outcomes[0]), r, eta[i]);
        return ll;
    });
}

// ---------------------------------------------------------------- predictions

arma::vec NBinomial::compute_predicted_prob(const arma::mat& D) const {
    arma::vec p = compute_predicted(D);
    for (double& v : p) v = 1.0 / (1.0 + std::exp(v));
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
    if (std::shared_ptr<estimator::constraint> c = pg_common::commonConstraint(*this, type, i, j)) return c;
    throw telvo::error_debug("Unrecognized constraint for NBinomial model.");
}

void NBinomial::addStarts(const arma::vec& starts) {
    // The entry after the covariances is the dispersion; the intercept is
    // taken as stored, without the log dispersion that params () subtracts.
    dispersion = pg_common::startValues(*this, starts);
    pg_common::startLoadings(*this);
}

}  // namespace telvo::sem
