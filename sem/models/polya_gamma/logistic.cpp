/*
 * Runs the Gibbs updates and readouts of a logit outcome model. A sweep in draw goes from the
 * current linear predictor to the weights omega, then to coefficients and random effects,
 * covariance matrices, missing outcomes and the variance decomposition. Later steps read what
 * earlier ones left in the object, so their order matters. The pg_common helpers take the model
 * itself and work on its fields. params and postDraw report the state after a sweep, while
 * likelihoods and predictions are both built on compute_predicted.
 */
#include "sem/models/polya_gamma/logistic.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"

namespace telvo::sem {

// Shared by all Logistic objects and read on each sweep as the precision 1 / 5 = 0.2, so a change
// takes effect at the next draw.
double Logistic::priBeta = 5.0;

namespace {

// The variance of the standard logistic distribution, the latent residual
// variance of the logit link.
constexpr double logisticVariance = 3.289868133696453;

}  // namespace

Logistic::Logistic(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                   const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                   const std::vector<arma::uvec>& randomColumns,
                   const std::vector<std::vector<estimator::compute>>& randomComputes,
                   const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                   const estimator::cluster& clusterIndex, const int* priors, const bool& resid,
                   const bool& intercept, const std::vector<unsigned>& randIntercepts,
                   const double& proposalProbability)
    : estimator::Outcome(parent, telvo::data::type::ordinal, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      pg_common::PolyaGammaOutcome<Logistic>("Logistic", lvl, clusterIndex, missing) {
    // The order in priors is residual variance first, random effects second.
    raneffPrior = priors[1];
    resvarPrior = priors[0];
    drawResidual = resid;
    hasIntercept = intercept;
    randomIntercepts = randIntercepts;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first entry is what imputeMissing reads back as multiplier, its probability of proposing
    // a one.
    imputationTuning = tune_obj{proposalProbability, 0, 0, nan, nan, nan, 1};
    omega.ones(static_cast<arma::uword>(clusters.units));
    // One coefficient per plain column plus one per computed term: two columns and one term give
    // three.
    beta.zeros(fixedColumns.n_elem + fixedComputes.size());
    // Comes last because it works on the whole object, whose settings and vector sizes must
    // already be in place.
    pg_common::initialize(*this, phantomColumns);
}

Logistic::~Logistic() = default;

// ---------------------------------------------------------------- draw

void Logistic::draw(arma::mat& data) { draw(data, nullptr); }

void Logistic::draw(arma::mat& data, arma::vec* offset) {
    arma::mat buffer;
    // D may refer to the buffer, which therefore has to live as long as D does.
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::uword N = D.n_rows;
    // An alias of the member, not a copy: the weighting further down changes work itself.
    pg_common::Design& design = work;
    pg_common::fillDesign(*this, D, design);
    const arma::vec y = normal_common::outcomeValues(transform, D, outcomes[0]);

    // The Polya-Gamma weights, row by row in order.
    const arma::vec eta = pg_common::designPredictor(*this, design, offset);
    // The constructor sized omega by clusters.units; here it follows the rows actually in use. The
    // predictor above still holds the previous sweep's coefficients and effects, as the
    // conditional draw of the weights requires.
    omega.set_size(N);
    for (arma::uword i = 0; i < N; ++i) omega[i] = polya_gamma::draw(*rng, eta[i]);

    // The variance decomposition reads the unweighted design, so its cross
    // products are taken before the weighting.
    const arma::mat XtX = design.X.t() * design.X;
    // With the cross products and N, the means are enough for predictor variances: a 0/1 column
    // with a single one in four rows has 1/4 - (1/4)^2 = 0.1875.
    const arma::rowvec xMeans = arma::sum(design.X, 0) / static_cast<double>(N);
    std::vector<arma::mat> ZtZ(levels);
    std::vector<arma::rowvec> zMeans(levels);
    for (unsigned l = 0; l < levels; ++l) {
        ZtZ[l] = design.Z[l].t() * design.Z[l];
        zMeans[l] = arma::sum(design.Z[l], 0) / static_cast<double>(N);
    }

    // y - 0.5 is kappa, so a one enters as +0.5 and a zero as -0.5. The last argument is the prior
    // precision, the inverse of priBeta.
    pg_common::drawGaussianPart(*this, data, design, y - 0.5, offset, 1.0 / priBeta);
    // The work design is weighted by now; a failed covariance step reads
    // its centred frame from the unweighted design.
    normal_common::drawEffectCovariances(pg_common::effectsOf(*this), [&](const arma::uword& l) {
        return normal_common::evaluateTerms(D, randomPredictors[l], randomComputes[l]);
    });

    // Runs after the parameter updates, so the imputed outcomes are conditional on this sweep's
    // values and enter the regression in the next one.
    if (missing) imputeMissing(data);

    arma::vec standardized;
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, static_cast<double>(N), beta, covariances,
                                 randomIntercepts, hasIntercept, logisticVariance, true),
        standardized);
}

void Logistic::imputeMissing(arma::mat& data) {
    // The model's rows as they are now: a Metropolis step of the random
    // effects may have rewritten their data columns.
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const normal_common::MissingValues m = pg_common::missingOf(*this);
    const arma::uword n = missingRows.n_elem;
    arma::vec values(n);
    // With no outcomeLikelihood set, only this model's own probabilities count, and the draw is
    // exact with no rejection. For p = 0.8, a uniform of 0.35 gives 1 and one of 0.9 gives 0.
    if (!outcomeLikelihood) {
        // Directly from the model's probabilities under the new parameters.
        const arma::vec p = compute_predicted_prob(D);
        for (arma::uword k = 0; k < n; ++k) values[k] = rng->runif() < p[missingRows[k]] ? 1.0 : 0.0;
        normal_common::writeMissing(m, data, values);
        return;
    }
    // Independence Metropolis with Bernoulli(p0) proposals, scored by the
    // likelihood of every model that uses the outcome (this one included).
    const double p0 = imputationTuning.multiplier;
    arma::vec proposal(n);
    for (arma::uword k = 0; k < n; ++k) proposal[k] = rng->runif() < p0 ? 1.0 : 0.0;
    // Copied out before the proposals are scored, because D may refer to data itself.
    const arma::vec current = normal_common::outcomeValues(transform, D, outcomes[0]).elem(missingRows);
    // Corrects for the uneven proposal. With p0 = 0.3, moving from 0 to 1 adds -log(0.3) +
    // log(0.7) = 0.847 to the log ratio; when proposal and current value agree, the two terms
    // cancel.
    auto logQ = [p0](const double& v) { return v == 1.0 ? std::log(p0) : std::log(1.0 - p0); };
    const arma::vec proposedLL = normal_common::proposedLikelihoods(m, data, proposal);
    // Reads data after the proposals were scored, so it relies on the current outcomes being in
    // place there.
    const arma::vec currentLL = outcomeLikelihood->logLikelihood(data, level).elem(missingRows);
    arma::vec d(n);
    for (arma::uword k = 0; k < n; ++k)
        d[k] = (proposedLL[k] - logQ(proposal[k])) - (currentLL[k] - logQ(current[k]));
    values = normal_common::acceptMissing(m, current, proposal, d);
    normal_common::writeMissing(m, data, values);
}

// ---------------------------------------------------------------- parameters

arma::vec Logistic::params() const {
    // Covariances come first, in level order, then the coefficients; postDraw keeps the same order
    // for its first two blocks.
    std::vector<double> out;
    for (const arma::mat& S : covariances) normal_common::appendLowerTriangle(out, S);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

arma::vec Logistic::postDraw(const arma::mat&) const {
    std::vector<double> out;
    for (const arma::mat& S : covariances) normal_common::appendLowerTriangle(out, telvo::cov2cor(S));
    // Exponentiated coefficients are odds ratios: 0.693 becomes about 2.
    for (const double b : beta) out.push_back(std::exp(b));
    normal_common::appendVarianceShares(out, *this, covariances, randomIntercepts, logisticVariance, logisticVariance);
    return arma::vec(out);
}

// ---------------------------------------------------------------- likelihoods

arma::vec Logistic::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    const arma::vec eta = compute_predicted(D);
    const arma::vec y = D.col(outcomes[0]);
    arma::vec ll(eta.n_elem);
    // The Bernoulli log density without forming a probability: for y = 1 and eta = 2 it is 2 -
    // 2.127 = -0.127, the log of 0.881.
    for (arma::uword i = 0; i < eta.n_elem; ++i) ll[i] = y[i] * eta[i] - pg_common::softplus(eta[i]);
    return pg_common::levelSums(*this, ll, lvl);
}

arma::vec Logistic::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return pg_common::occasionLogLikelihood(*this, D, time, lag, [&](const arma::mat& rows) {
        // The predictor is taken at position time + lag, and the outcome comes from the same rows.
        const arma::vec eta = compute_predicted(rows, time + lag);
        arma::vec ll(eta.n_elem);
        for (arma::uword i = 0; i < eta.n_elem; ++i)
            ll[i] = rows(i, outcomes[0]) * eta[i] - pg_common::softplus(eta[i]);
        return ll;
    });
}

// ---------------------------------------------------------------- predictions

arma::vec Logistic::compute_predicted_prob(const arma::mat& D) const {
    // An eta of 0 gives 0.5. An eta of 800 gives 1, where exp(800) would be infinite and the
    // quotient NaN.
    arma::vec p = compute_predicted(D);
    // Each side in the form whose exponential cannot overflow; NaN stays NaN.
    for (double& v : p) v = v < 0.0 ? std::exp(v) / (1.0 + std::exp(v)) : 1.0 / (1.0 + std::exp(-v));
    return p;
}

arma::mat Logistic::compute_residual(const arma::mat& D) const {
    // Starts from the same kappa, y - 0.5, that draw hands to the Gaussian step.
    return pg_common::workingResidual(*this, D, normal_common::outcomeValues(transform, D, outcomes[0]) - 0.5);
}

arma::mat Logistic::predicted(const arma::mat& data) const {
    // Probabilities are computed on the model's rows; atDataRows relates them to the rows of data.
    return normal_common::atDataRows(level, clusters, data,
                                     [this](const arma::mat& D) { return arma::mat(compute_predicted_prob(D)); });
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> Logistic::constraint(const parameter_type& type, const unsigned& i,
                                                            const unsigned& j) {
    // Refused before the shared lookup, since the latent residual variance is fixed by the logit
    // link.
    if (type == parameter_type::residual_variance)
        throw telvo::error("ERROR: Logistic models have no residual variance.");
    // A null pointer means the shared lookup did not recognize the type, which ends in the error
    // below.
    if (std::shared_ptr<estimator::constraint> c = pg_common::commonConstraint(*this, type, i, j)) return c;
    throw telvo::error_debug("Unrecognized constraint for Logistic model.");
}

void Logistic::addStarts(const arma::vec& starts) {
    // The entry after the covariances is the residual-variance slot of the
    // start vector. The augmented model needs the variance 1 exactly, so the
    // entry is skipped.
    pg_common::startValues(*this, starts);
    pg_common::startLoadings(*this);
}

}  // namespace telvo::sem
