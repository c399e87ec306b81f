/*
 * Models the missingness of an outcome as a probit regression: each model row has a latent normal
 * value with variance 1, above zero where the outcome is missing and at or below zero where it is
 * observed. One call of draw refreshes the latent values, then the coefficients, the random
 * effects, their covariances and the variance decomposition, each given the results before it.
 * yStar holds the latent values, and once latent columns are registered they are also written into
 * the data matrix, where the likelihoods read them. An attached solver or likelihood changes how
 * the latent values are drawn, so that terms of other models can weigh in. The distribution
 * functions return closures that feed this model's normal terms to such solvers.
 */
#include "sem/models/probit/rstar.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/level_rows.hpp"

namespace telvo::sem {

double Rstar::priBeta = 5.0;

namespace {

// The log ratio given to a proposal on the wrong side of zero.
const double negInf = -std::numeric_limits<double>::infinity();
// One entry, which scaleAt reads as the standard deviation common to all rows.
const arma::vec unitScale{1.0};
// A single threshold means two categories: (-inf, 0] and (0, +inf).
const arma::vec zeroThreshold{0.0};

}  // namespace

Rstar::Rstar(const Estimator* parent, const arma::uvec& missing, const arma::uvec& observed,
             const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
             const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
             const std::vector<std::vector<estimator::compute>>& randomComputes,
             const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
             const estimator::cluster& clusters, const int* priors, const bool& intercept,
             const std::vector<unsigned>& randIntercept)
    : estimator::Outcome(parent, telvo::data::type::missing_indicator, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      clusterIndex(clusters),
      missingRows(missing),
      observedRows(observed) {
    // One latent value per model row. The entries of missing and observed index into this vector,
    // so together they have to cover the rows 0 to n - 1 once each; a row in neither list would
    // keep its zero, since the interval draws touch listed rows only.
    yStar.zeros(missing.n_elem + observed.n_elem);
    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    // Reads the second entry, so priors must point to at least two values.
    priorRaneff = priors[1];
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    latentTuner = tune_obj::step(1.5, 4);
    sides.values = {0.0, 1.0};
    // The order fixes the signs: position 0 is the category at or below zero and position 1 the
    // one above it. Swapping the two would model the probability of being observed instead.
    sides.units = {observed, missing};
    // Has to precede initEffects, which receives rowCluster through effectsOf.
    rowCluster = normal_common::rowClusters(level, clusterIndex);
    normal_common::initEffects(normal_common::effectsOf(*this, rowCluster),
                               [this](const arma::uword& l) { return clusterCount(l); });
    effectTuners.clear();
    // Starts every row on its proper side with mean 0. It needs sides and the length of yStar set
    // above. No latent columns are registered yet, so nothing is written to data here.
    drawLatent(arma::vec(yStar.n_elem, arma::fill::zeros));
}

// Draws each row from N(eta, 1) cut at zero: a missing row with eta = -0.5 still gets a value
// above 0, an observed row with the same eta one at or below 0. All observed rows are drawn before
// the missing ones, which fixes the use of the random stream.
void Rstar::drawLatent(const arma::vec& eta) {
    probit::drawInIntervals(yStar, eta, unitScale, zeroThreshold, sides, *rng);
}

Rstar::~Rstar() = default;

arma::uword Rstar::clusterCount(const arma::uword& k) const {
    return normal_common::clusterCount(clusterIndex, k);
}

// Returns a reference, so both data and buffer must outlive its use; callers therefore declare the
// buffer in their own scope.
const arma::mat& Rstar::modelRows(const arma::mat& data, arma::mat& buffer) const {
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat Rstar::fixedDesign(const arma::mat& D) const {
    return normal_common::evaluateTerms(D, fixedPredictors, computes);
}

arma::mat Rstar::randomDesign(const arma::mat& D, const arma::uword& l) const {
    return normal_common::evaluateTerms(D, randomPredictors[l], randomComputes[l]);
}

// Once latent columns are registered the values come from D and not from yStar. The Metropolis
// step depends on this: it scores a proposal by writing it into a copy of the data while yStar
// still holds the current values.
arma::vec Rstar::responses(const arma::mat& D) const {
    if (latentColumns.is_empty()) return yStar;
    return D.col(latentColumns[0]);
}

// Takes one value per model row and expands it to the rows of data. Each latent column receives
// the same values; without latent columns the call does nothing.
void Rstar::writeLatent(arma::mat& data, const arma::vec& z) const {
    if (latentColumns.is_empty()) return;
    const arma::vec rows = normal_common::toDataRows(level, clusterIndex, z);
    for (const arma::uword c : latentColumns) data.col(c) = rows;
}

void Rstar::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    normal_common::levelCounts(Sigma, levels, clusterIndex, q, n);
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, 3, static_cast<unsigned>(yStar.n_elem), level, 0);
}

// ---------------------------------------------------------------- draw

void Rstar::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // X and Z are built as matrices of their own before step 3 writes into data, and serve the
    // whole sweep.
    const arma::mat X = fixedDesign(D);
    std::vector<arma::mat> Z;
    for (unsigned l = 0; l < levels; ++l) Z.push_back(randomDesign(D, l));
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> noPhantoms(levels);

    // Step 1: eta; `others` is minus the random-effect part.
    arma::vec others(static_cast<arma::uword>(N), arma::fill::zeros);
    // Starting from zeros, the subtraction leaves minus the random part. With a fixed part of 0.4
    // and an effect of 0.3, others is -0.3 and eta is 0.4 + 0.3 = 0.7; a latent value of 1.2 then
    // enters step 4 as 1.2 - 0.3 = 0.9.
    normal_common::removeEffects(others, Z, effects, arma::vec());
    const arma::vec eta = X * beta - others;

    // Step 3: the latent propensities.
    if (solver) {
        // The solver takes precedence over a likelihood when both are attached, and tune relies on
        // the same order.
        drawLatentAuto(data);
    } else if (valueLL) {
        drawLatentMH(data);
    } else {
        // Here no other model bears on the latent values, so eta with variance 1 is their full
        // conditional before truncation.
        drawLatent(eta);
        writeLatent(data, yStar);
    }

    // Step 4: coefficients under the N(0, priBeta) prior.
    arma::vec r = yStar + others;
    // Computed once for both the coefficient draw and the variance decomposition.
    const arma::mat XtX = X.t() * X;
    // K is null when all coefficients are drawn and otherwise selects the drawn ones, whose block
    // of X'X is cut out to match XK. The residual variance is 1, so X'X plus the prior precision
    // is the posterior precision: an intercept over 10 rows gives 10.2, and residuals summing to
    // 5.1 give a posterior mean of 0.5. r is captured by reference, so the callback sees it as
    // updateCoefficients has left it.
    normal_common::updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec* K) {
        arma::mat A = K ? arma::mat(XtX.submat(*K, *K)) : XtX;
        A.diag() += 1.0 / priBeta;
        return gibbs::drawCoefficients(A, XK.t() * r, 1.0, *rng);
    });

    // Steps 5 and 6: random effects by Gibbs, then their covariances.
    std::vector<arma::mat> ZtZ(levels);
    // Passes unit values for the latent variance, which is fixed at 1. ZtZ goes in empty and is
    // needed by step 7, so the decomposition cannot move ahead of this call.
    normal_common::drawEffects(
        effects, r, Z, noPhantoms, ZtZ,
        [this](const arma::uword& l) { return arma::vec(Us[l].n_rows, arma::fill::ones); },
        [](const arma::uword&) { throw telvo::error_debug("Random effects of a missing-data indicator are not held in data."); });
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values under the same prior (the latent fit stays).
    normal_common::redrawCentredCoefficients(centred, effects, X, Z, noPhantoms, beta, drawnIdx, sharedIdx,
                                             1.0 / priBeta);
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // Step 7: variance decomposition with the unit latent variance.
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    arma::rowvec xMeans;
    // With an intercept, column 0 of X is all ones, so row 0 of X'X already holds the column sums:
    // values 1, 2 and 6 give 9, and 9 / 3 = 3 is the mean. This needs the intercept to stay the
    // first column. With no columns xMeans stays empty, as there is no row 0 to read.
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this, gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, 1.0),
        stdBeta);
}

// The solver returns a mean and variance for the latent values given the terms it combines.
// Truncation by sides is applied afterwards, and drawInIntervals takes standard deviations, hence
// the square root.
void Rstar::drawLatentAuto(arma::mat& data) {
    if (!solver) throw telvo::error_debug("No likelihod specified");
    const autosolver::normal d = solver->distribution(data);
    probit::drawInIntervals(yStar, d.mean, arma::sqrt(d.variance), zeroThreshold, sides, *rng);
    writeLatent(data, yStar);
}

// Proposes a normal step for all rows at once but accepts row by row, so the attached likelihood
// must return one entry per model row at this level. The steps are symmetric, so no Hastings term
// is needed.
void Rstar::drawLatentMH(arma::mat& data) {
    if (!valueLL) throw telvo::error_debug("No likelihod specified");
    // Without the latent columns the model's own term could not see the
    // proposals, and the step would score the other models alone.
    if (latentColumns.is_empty()) throw telvo::error_debug("Missing indicator scored without its latent columns.");
    const arma::uword n = yStar.n_elem;
    const arma::vec proposal = yStar + latentTuner.multiplier * rng->randn(static_cast<int>(n), 1);
    // The proposal goes into a copy because the ratio also needs the current values, read from the
    // latent columns of data. Those columns must match yStar at this point; the write at the end
    // keeps them matched for the next step.
    arma::mat copy = data;
    writeLatent(copy, proposal);
    arma::vec r = valueLL->logLikelihood(copy, level) - valueLL->logLikelihood(data, level);
    // The likelihood does not know the sign rule, so it is imposed here. An observed row at -0.2
    // with a proposal of 0.3 is rejected and stays at -0.2. Exactly zero counts as observed, as in
    // the interval draws.
    for (const arma::uword i : observedRows)
        if (proposal[i] > 0.0) r[i] = negInf;
    for (const arma::uword i : missingRows)
        if (proposal[i] <= 0.0) r[i] = negInf;
    // One uniform per row, including rows already ruled out, so the use of the random stream does
    // not depend on the proposals.
    const arma::vec u = rng->runif(static_cast<int>(n));
    // A log ratio of -0.7 accepts when u is at most exp(-0.7), about 0.50. A NaN ratio fails the
    // comparison and keeps the current value.
    for (arma::uword i = 0; i < n; ++i)
        if (std::log(u[i]) <= r[i]) {
            yStar[i] = proposal[i];
            ++latentTuner.accepted;
        }
    // Counts rows rather than sweeps, to match accepted, which also grows by one per row.
    latentTuner.tried += static_cast<std::uint32_t>(n);
    writeLatent(data, yStar);
}

void Rstar::tune() {
    // The step size matters only when draw takes the Metropolis path, that is with a likelihood
    // and no solver. A tuner of kind 1 is left as it is.
    if (solver || !valueLL || latentTuner.kind == 1) return;
    latentTuner.tune();
}

tune_results Rstar::tuneResults() const { return tune_results{latentTuner}; }

// ---------------------------------------------------------------- parameters

arma::vec Rstar::params() const {
    std::vector<double> out;
    // iSigma holds precision matrices, so each is inverted to report a covariance. addStarts reads
    // the same layout; change the two together.
    for (const arma::mat& P : iSigma) normal_common::appendLowerTriangle(out, arma::inv_sympd(P));
    // Holds the place of the fixed latent residual variance. With one 2 x 2 covariance the entries
    // are 3 covariance values, this 1 at index 3, and the coefficients from index 4.
    out.push_back(1.0);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

arma::vec Rstar::postDraw(const arma::mat&) const {
    // The latent residual variance is fixed at 1.
    return normal_common::standardizedDraw(*this, Sigma, 1.0, stdBeta, beta.n_elem, hasIntercept, randomIntercept);
}

// The second part uses stdBeta, which the constructor sets to zeros and draw fills, so it is
// meaningful only after a draw.
arma::vec Rstar::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

// Counts free parameters, so it can be smaller than the length of params: the fixed variance is
// left out, and when coefficients are shared only those drawn here count. Three drawn coefficients
// and one 2 x 2 covariance give 3 + 3 = 6.
std::uint32_t Rstar::n_estimated() const {
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    return n;
}

std::uint32_t Rstar::betas() const { return beta.n_elem; }
double Rstar::getMissingPercent() const { return 0.0; }
std::vector<double> Rstar::getMissingPercents() const { return {getMissingPercent()}; }

void Rstar::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    // From here on the likelihoods read the latent values from these columns of the data, and draw
    // writes them there. A later call replaces the earlier columns.
    if (kind == estimator::missing_indicators) {
        latentColumns = index;
        return;
    }
    // Other kinds of indicator are ignored without an error.
    if (kind != estimator::indicator_coefficients) return;
    std::vector<arma::uvec> none;
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, none);
}

// Takes ownership of ll and releases the likelihood held before. Its presence switches draw to the
// Metropolis step unless a solver is set.
void Rstar::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) { valueLL.reset(ll); }

void Rstar::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Rstar.");
    solver = s;
}

void Rstar::addTransform(const estimator::transform& t) {
    if (!t.identity) throw telvo::error("ERROR: Cannot perform transformations on missing data indicators.");
}

estimator::transform Rstar::getTransform() const { return estimator::transform(); }

// Takes ownership of link even though it refuses it: the delete must come before the throw, or the
// link would leak.
void Rstar::setCentering(estimator::covariate_link* link) {
    delete link;
    throw telvo::error("ERROR: Cannot center or use latent means for missing data indicator.");
}

void Rstar::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in Rstar variables.");
}

// ---------------------------------------------------------------- likelihoods

arma::vec Rstar::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // The density of the latent value around its mean, not the probability of being missing. The
    // sign rule is not part of it, which is why drawLatentMH adds that rule itself.
    const arma::vec ll = telvo::logNormPDF(responses(D) - arma::vec(compute_predicted(D)), 1.0);
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

arma::vec Rstar::logLikelihood(const arma::mat& data, const int& lvl) const {
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double Rstar::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }

// The candidate value is ignored: the likelihood is computed from the members, so a candidate has
// to be stored in them before this is called.
double Rstar::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec Rstar::marginal_logLikelihood(const arma::mat& data) const {
    const arma::uword H = normal_common::stepCount(level, clusterIndex);
    // Without clustering above the model's level the marginal and the conditional likelihood
    // coincide. Otherwise the result is NaN for each cluster of the highest step, so the length is
    // still right but no value is claimed.
    if (H == 0) return logLikelihood(data, level);
    return arma::vec(clusterCount(H - 1), arma::fill::value(arma::datum::nan));
}

estimator::likelihood::function Rstar::likelihoodFunc(const estimator::likelihood_type& kind) const {
    // Only a phantom correlation above the model's level asks for the
    // likelihood of random effects, and a missingness model refuses to take
    // part in one (constraint, phantom_loading) before it gets here.
    if (kind == estimator::random_effects)
        throw telvo::error_debug("Rstar does not have random effects to return a likelihood function for.");
    // The closure holds a plain pointer to this model, which must outlive it.
    return [this](const arma::mat& data, const int& lvl) { return logLikelihood(data, lvl); };
}

estimator::likelihood::function Rstar::likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for Rstar variables.");
    return [this, lag](const arma::mat& data, const int& time) { return _logLikelihood_lag(data, time, lag); };
}

arma::vec Rstar::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
}

arma::vec Rstar::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec& rows, const arma::mat& R, const unsigned& occasion) {
            // yStar covers all model rows and has to be indexed by rows, whereas R holds just the
            // rows of the occasion, so its column is taken whole.
            const arma::vec y =
                latentColumns.is_empty() ? arma::vec(yStar.elem(rows)) : arma::vec(R.col(latentColumns[0]));
            return arma::vec(telvo::logNormPDF(y - arma::vec(compute_predicted(R, occasion)), 1.0));
        });
}

// ---------------------------------------------------------------- predictions

arma::mat Rstar::compute_predicted(const arma::mat& D) const {
    // The result is on the latent scale: the fixed part plus the effects of every level, each row
    // picking its cluster through stepCluster.
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) normal_common::addRowEffects(mu, randomDesign(D, l), Us[l], stepCluster(l));
    return mu;
}

// The occasion number is unused; D must already be cut to the rows of that occasion.
arma::mat Rstar::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu;
    occasionMean(D, mu);
    return mu;
}

void Rstar::occasionMean(const arma::mat& D, arma::vec& mu) const {
    normal_common::occasionMean(lagWork, *this, D, beta, Us, {}, clusterIndex, nullptr, nullptr, mu);
}

arma::mat Rstar::compute_residual(const arma::mat& D) const { return responses(D) - arma::vec(compute_predicted(D)); }

arma::mat Rstar::compute_residual(const arma::mat& D, const unsigned& time) const {
    const arma::uvec rows(clusterIndex.sel_(0, static_cast<int>(time)));
    const arma::vec y = latentColumns.is_empty() ? arma::vec(yStar.elem(rows)) : arma::vec(D.col(latentColumns[0]));
    return y - arma::vec(compute_predicted(D, time));
}

// Latent response columns come first, then the random effects. Without effects the join is
// skipped, since an empty matrix need not have matching rows.
arma::mat Rstar::compute_latent(const arma::mat& D) const {
    const arma::mat first = latentColumns.is_empty() ? arma::mat(yStar) : arma::mat(D.cols(latentColumns));
    const arma::mat effects = normal_common::latentEffects(D, levels, effectColumns, Us, rowCluster);
    return effects.is_empty() ? first : arma::join_rows(first, effects);
}

arma::mat Rstar::predicted(const arma::mat& data) const {
    // telvo::phi is applied here, on the model rows; compute_predicted and the residuals stay on
    // the latent scale.
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return arma::mat(telvo::phi(compute_predicted(D))); });
}

double Rstar::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    return normal_common::coefficientVariance(X, j, 1.0);
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> Rstar::constraint(const parameter_type& type, const unsigned& i,
                                                    const unsigned& j) {
    using estimator::parameterT;
    switch (type) {
    case parameter_type::fixed_coefficient: {
        // Not drawn on its own: the assembly sets the proposal of a shared label.
        auto c = std::make_shared<estimator::constraint>(rng, parameterT<double>(beta[i], 1, {&beta[i]}));
        // The model's own likelihood is attached only for j = 0; for other j the constraint comes
        // back without one. The constraint also holds the address of beta[i], so beta must not be
        // resized while it is in use.
        if (j == 0) c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
        return c;
    }
    case parameter_type::residual_variance:
        throw telvo::error_debug("ERROR: Cannot constraint missing indicator variance!");
    case parameter_type::phantom_loading:
        throw telvo::error_debug("ERROR: Cannot correlate at this time!");
    default:
        break;
    }
    arma::vec noRho;
    std::vector<arma::mat> noRhoL;
    // A null result means the type is not one of the common ones, and control falls through to the
    // error below.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, static_cast<double>(yStar.n_elem), beta, noRho, noRhoL,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [](const double&, const arma::mat&) { return 0.0; },
            [](const double&, const arma::mat&, const int&) { return 0.0; },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Missing model.");
}

void Rstar::addStarts(const arma::vec& starts) {
    // Returns the position after the covariance entries. starts follows the layout of params and
    // must reach to the last coefficient, as its length is not checked here.
    arma::uword s = normal_common::startCovariances(normal_common::effectsOf(*this, rowCluster), starts);
    ++s;  // the latent residual variance stays 1
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s + k];
}

// ---------------------------------------------------------------- autosolver

estimator::Outcome::normal_term Rstar::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                        const int& target) const {
    // Resolved before the closure is made, so an unsuitable kind fails during set-up and not in
    // the middle of a draw.
    const normal_common::ValueTarget term =
        normal_common::valueTargetOf(kind, s, "Unable to get autosolver function for Rstar.");
    return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        // The own term begins the chain of normal terms, so it must receive an empty distribution;
        // a mean already present shows that another term came first.
        if (term.own && !in.mean.is_empty())
            throw telvo::error_debug("The own term of an outcome must open its solver.");
        // Counts clustering steps above the model's level from 0. At level 0, target 0 gives -1,
        // meaning no clustering, target 1 gives step 0 and target 2 gives step 1.
        const int g = target - static_cast<int>(level) - 1;
        return normal_common::valueForm(D, in, compute_predicted(D), yStar, 1.0, term.fixed, term.k, s, beta,
                                        fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                        g >= 0 ? clusterCount(g) : 0);
    };
}

estimator::Outcome::normal_1D_term Rstar::distributionFunc(const distribution_type& kind,
                                                           const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug("Unable to get autosolver function for Rstar.");
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        return normal_common::parameterForm(in, s.A_vec(D, beta), yStar - (mu + s.B_vec(D, beta)), 1.0);
    };
}

estimator::Outcome::inv_gamma_term Rstar::distributionFunc(const distribution_type&) const {
    // The latent variance is fixed at 1, so there is no variance to draw.
    throw telvo::error("ERROR: Cannot draw variances for missingness models.");
}

estimator::Outcome::lag_term Rstar::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                    const autosolver::solution& s) const {
    // Relies on the declaration order of the enumeration: kinds after computed_term are refused.
    if (kind > computed_term) throw telvo::error_debug("Unable to get autosolver function for Rstar.");
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
        // A lag term cannot open a solver; it needs a distribution that an earlier term has
        // already filled.
        if (in.mean.is_empty() || in.variance.is_empty()) throw telvo::error_debug("Null distribuiton not allowed.");
        return normal_common::lagForm(
            lagWork, data, in, time, lag, s, beta, 1.0, clusterIndex,
            [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
            [this](const arma::mat& rows, const arma::uvec& index) {
                return latentColumns.is_empty() ? arma::vec(yStar.elem(index)) : arma::vec(rows.col(latentColumns[0]));
            });
    };
}

estimator::Outcome::normal_mv_term Rstar::distributionFuncMV(const distribution_type& kind,
                                                             const autosolver::solution& s, const int& target) const {
    const int form = normal_common::multivariateFormOf(kind, s, "Unable to get autosolver function for Rstar.");
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        // Unlike the univariate form, this one never starts from an empty distribution; another
        // term has to supply the parameters first.
        if (!in.parameters) throw telvo::error_debug("Cannot be null distribution for Rstar solving Multivariate.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const int g = target - static_cast<int>(level) - 1;
        return normal_common::multivariateForm(D, in, s, form, compute_predicted(D), yStar, 1.0, beta,
                                               fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                               g >= 0 ? clusterCount(g) : 0);
    };
}

}  // namespace telvo::sem
