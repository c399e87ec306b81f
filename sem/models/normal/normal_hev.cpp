/*
 * Samples and evaluates a normal mixed-effects regression for one continuous outcome whose
 * residual variance differs from cluster to cluster. draw() runs one Gibbs sweep over the
 * coefficients, random effects, cluster variances, effect covariances and missing outcomes,
 * passing one running residual from step to step. The likelihoods, predictions and solver forms
 * read the state it leaves in beta, Us, Sigma and clusterSigma2. rowCluster[0] links a model row
 * to its cluster's variance. The phantom loadings and the variances left after them are derived
 * from phantomRho1 and clusterSigma2, so refreshOutcomeLoadings() has to run after either changes
 * and before residVar() is read.
 */
#include "sem/models/normal/normal_hev.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"

namespace telvo::sem {

// The lower quartile, median and upper quartile. variance_summary() relies on there being three
// entries in this order, and throws if it gets back another number of quantiles.
const arma::vec NormalHev::proportions = {0.25, 0.5, 0.75};

namespace {

using normal_common::appendLowerTriangle;
using normal_common::evaluateTerms;

// The precision-weighted cross products X'WX and X'Wr, W = diag(w). O(N p^2).
void weightedCrossProducts(const arma::mat& X, const arma::vec& w, const arma::vec& r, arma::mat& A, arma::vec& b) {
    // Scaling the rows once serves both products and avoids forming the N by N matrix W. With one
    // column (1, 2), weights (0.5, 1) and r = (4, 3), Xw is (0.5, 2), so A = 0.5 + 4 = 4.5 and b =
    // 2 + 6 = 8.
    const arma::mat Xw = X.each_col() % w;
    A = Xw.t() * X;
    // Rounding can leave the two triangles of Xw'X slightly different; averaging with the
    // transpose makes A exactly symmetric.
    A = 0.5 * (A + A.t());
    b = Xw.t() * r;
}

}  // namespace

// Sizes the state and gives it neutral starting values. priors must hold at least two integers,
// the residual prior first and the random effect prior second. missingUnitRows is built from the
// constructor's arguments and not from members, so it does not depend on the order in which
// members are initialised.
NormalHev::NormalHev(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                     const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                     const std::vector<arma::uvec>& randomColumns,
                     const std::vector<std::vector<estimator::compute>>& randomComputes,
                     const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                     const estimator::cluster& clusters, const int* priors, const bool& resid,
                     const bool& intercept, const std::vector<unsigned>& randIntercept)
    : estimator::Outcome(parent, telvo::data::type::continuous, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      clusterIndex(clusters),
      missingRows(missing),
      missingUnitRows(normal_common::missingUnitRows(lvl, clusters, missing)) {
    // One coefficient per fixed column plus one per computed term: 3 columns and 2 computed terms
    // give p = 5. fixedDesign() has to yield the same number of columns, since it is multiplied by
    // beta.
    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    drawResid = resid;
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    priorResid = priors[0];
    priorRaneff = priors[1];
    imputeTuner = tune_obj::step(3.0, 0);
    // Filled before effectsOf(), which takes it as an argument, and used later to spread cluster
    // values over rows.
    rowCluster = normal_common::rowClusters(level, clusterIndex);
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    normal_common::initEffects(effects, [this](const arma::uword& l) { return clusterCount(l); });
    heterogeneity = 1.0;
    sigma2Scale = 1.0;
    clusterSigma2.ones(clusterCount(0));
    if (!phantomColumns.empty()) {
        // Entry 0 of phantomColumns belongs to the outcome's own level. The loadings have one row
        // per phantom and one column per cluster, because a loading depends on its cluster's
        // variance.
        phantomRho1.zeros(phantomColumns[0].n_elem);
        phantomLambda1.zeros(phantomRho1.n_elem, clusterSigma2.n_elem);
        // The copy gives the vector its length: refreshOutcomeLoadings() writes it element by
        // element and does not resize it when there are loadings.
        clusterSigma2Net = clusterSigma2;
        refreshOutcomeLoadings();
        normal_common::initLevelPhantoms(effects, phantomColumns);
    }
}

bool NormalHev::hasOutcomePhantoms() const { return normal_common::hasOutcomePhantoms(levelColumns); }

bool NormalHev::hasLevelPhantoms(const arma::uword& l) const {
    return normal_common::hasLevelPhantoms(levelColumns, l);
}

// Picks between the net covariance, with the level's phantom part taken out, and the full one. The
// marginal likelihood takes its effect covariances from here.
arma::mat NormalHev::Sigma_s(const int& l) const {
    return normal_common::netOrFull(levelColumns, l, SigmaNet, Sigma);
}
arma::mat NormalHev::iSigma_s(const int& l) const {
    return normal_common::netOrFull(levelColumns, l, iSigmaNet, iSigma);
}

// Recomputes each cluster's loadings and remaining variance from phantomRho1 and its full
// variance. Returns false when the correlations would leave some cluster a negative variance,
// which compute_LL_correlation() turns into a log likelihood of minus infinity.
bool NormalHev::refreshOutcomeLoadings() {
    // Without outcome-level phantoms the loadings have no rows (and no column
    // of them can be taken): the remaining variances are the variances.
    if (phantomLambda1.n_rows == 0) {
        clusterSigma2Net = clusterSigma2;
        return true;
    }
    for (arma::uword k = 0; k < clusterSigma2.n_elem; ++k) {
        clusterSigma2Net[k] =
            normal_common::refreshOutcomeLoadings(phantomRho1, clusterSigma2[k], phantomLambda1.col(k));
        // Stops at the first failure, so clusters after k still hold their previous loadings and
        // variances. A refresh with acceptable correlations is needed before they are used again.
        // A remaining variance of exactly zero passes this test.
        if (clusterSigma2Net[k] < 0.0) return false;
    }
    return true;
}

// Sums phantom value times loading over the outcome-level phantoms, row by row. Phantom values (2,
// -1) with cluster loadings (0.5, 0.3) give 1.0 - 0.3 = 0.7. The callers check for outcome
// phantoms first, since levelColumns[0] must exist.
arma::vec NormalHev::outcomePhantomTerm(const arma::mat& D, const bool& byPosition) const {
    const arma::mat D0 = D.cols(levelColumns[0]);
    // By position, row i belongs to cluster i, as in data of a single occasion, so D may have at
    // most as many rows as there are clusters. Otherwise rowCluster[0] finds the column, and D
    // must have the full set of model rows.
    if (byPosition) return arma::sum(D0 % phantomLambda1.cols(0, D0.n_rows - 1).t(), 1);
    return arma::sum(D0 % phantomLambda1.cols(rowCluster[0]).t(), 1);
}

NormalHev::~NormalHev() = default;

arma::uword NormalHev::clusterCount(const arma::uword& k) const {
    return normal_common::clusterCount(clusterIndex, k);
}

arma::uword NormalHev::rowCount() const {
    return normal_common::rowCount(clusterIndex, rowCluster);
}

// The result is a reference, so the caller has to keep both data and buffer alive while using it.
// That is why the callers declare buffer beside D.
const arma::mat& NormalHev::modelRows(const arma::mat& data, arma::mat& buffer) const {
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat NormalHev::fixedDesign(const arma::mat& D) const { return evaluateTerms(D, fixedPredictors, computes); }
arma::mat NormalHev::randomDesign(const arma::mat& D, const arma::uword& l) const {
    return evaluateTerms(D, randomPredictors[l], randomComputes[l]);
}

// Lays the cluster effects out with one row per row of D, so that they can be multiplied
// elementwise with randomDesign(D, l).
arma::mat NormalHev::rowEffects(const arma::mat& D, const arma::uword& l) const {
    return normal_common::rowEffects(D, l, effectColumns, Us, rowCluster);
}

arma::vec NormalHev::outcomeValues(const arma::mat& D) const {
    return normal_common::outcomeValues(yTransform, D, outcomes[0]);
}

// The variance around the full mean, phantom part included. It must be paired with a residual from
// which outcomePhantomTerm() has been taken; a residual that still holds the phantom part goes
// with clusterSigma2.
arma::vec NormalHev::residVar() const { return hasOutcomePhantoms() ? clusterSigma2Net : clusterSigma2; }
double NormalHev::residVar(const int& cluster) const {
    return hasOutcomePhantoms() ? clusterSigma2Net[cluster] : clusterSigma2[cluster];
}
// Repeats the cluster variances over the rows: variances (1, 4) and row clusters (0, 0, 1) give
// (1, 1, 4). The result lines up only with the full set of model rows.
arma::vec NormalHev::rowVariances() const { return residVar().elem(rowCluster[0]); }

arma::vec NormalHev::variance_summary() const {
    const arma::vec v = residVar();
    const arma::vec Q = telvo::Summary::quantiles(v.t(), proportions).t();
    if (Q.n_elem != 3) throw telvo::error_debug("Incorrect proportion size.");
    const arma::vec second = residVar();
    // The mean sits between the median and the upper quartile, and params() reports the four in
    // this order. For variances 1, 2, 3, 4 and 10 the second entry is the median 3 and the third
    // the mean 4.
    return {Q[0], Q[1], arma::mean(second), Q[2]};
}

void NormalHev::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    normal_common::levelCounts(Sigma, levels, clusterIndex, q, n);
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, 3, static_cast<unsigned>(rowCount()), level,
                            static_cast<unsigned>(clusterSigma2.n_elem));
}

// ---------------------------------------------------------------- draw

void NormalHev::draw(arma::mat& data) {
    // One sweep. r starts as the outcome and loses the fixed, random and phantom parts as the
    // steps go on, so the order matters: each step expects r to match the parameters as the step
    // before left them.
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    const arma::mat X = fixedDesign(D);
    std::vector<arma::mat> Z(levels);
    for (unsigned l = 0; l < levels; ++l) Z[l] = randomDesign(D, l);
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = outcomePhantomTerm(D, false);
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);
    arma::vec r = outcomeValues(D);
    // Copied before r is reduced to a residual. The imputation needs the current values, because
    // the current mean of a missing row is its value less its residual.
    const arma::vec yMissing = missing ? arma::vec(r.elem(missingRows)) : arma::vec();
    normal_common::centreStartEffects(effects, Z);
    normal_common::removeEffects(r, Z, effects, P1);

    // Coefficients: every row weighted by the precision of its cluster.
    // In centred columns where a predictor's mean is large against its
    // spread (exact; see gibbs::largeMeanShift).
    const arma::vec precision = 1.0 / rowVariances();
    gibbs::ColumnShift shift;
    // With shared coefficients no shift is decided, and the design goes in with its raw columns.
    if (sharedIdx.is_empty()) gibbs::decideShift(shift, X);
    normal_common::updateCoefficients(gibbs::centredDesign(shift, X), r, beta, drawnIdx, sharedIdx,
                                      [&](const arma::mat& XK, const arma::uvec*) {
                                          // r is captured by reference, so the cross products use
                                          // it as updateCoefficients() has it at the moment of the
                                          // call, not as it was when the lambda was made.
                                          arma::mat A;
                                          arma::vec w;
                                          weightedCrossProducts(XK, precision, r, A, w);
                                          return gibbs::drawCoefficientsWeighted(A, w, *rng);
                                      });
    // Returns beta to the scale of the raw columns. The redraw below and compute_predicted()
    // multiply it with the unshifted X, so this cannot wait until later in the sweep.
    gibbs::shiftBack(shift, beta);

    // Random effects, each cluster with its own residual variance.
    std::vector<arma::mat> ZtZ(levels);
    // Draws the effects level by level against r and collects the cross products in ZtZ, which the
    // means and the variance decomposition at the end reuse.
    normal_common::drawEffects(
        effects, r, Z, P, ZtZ,
        [this](const arma::uword& l) {
            // Clusters of level l read the leading entries of the variance vector. With 40 rows of
            // effects and 30 variances, head() would ask for more entries than exist, so that case
            // is refused.
            if (Us[l].n_rows > clusterSigma2.n_elem)
                throw telvo::error_debug("Heterogeneous residual variances need the random effects of level 2.");
            return arma::vec(residVar().head(Us[l].n_rows));
        },
        [&](const arma::uword& l) { metropolisEffects(data, l, Z[l], P[l].is_empty() ? nullptr : &P[l]); });
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values (the flat prior; the fit stays as it is).
    normal_common::redrawCentredCoefficients(centred, effects, X, Z, P, beta, drawnIdx, sharedIdx, 0.0);
    // The cluster variances are drawn on the residual with the phantom part.
    if (!P1.is_empty()) r += P1;

    // The cluster variances and their prior parameters.
    if (drawResid) {
        // With drawResid false this block is skipped, and clusterSigma2, heterogeneity and
        // sigma2Scale keep their present values.
        const arma::uword J = clusterSigma2.n_elem;
        const arma::vec ss = gibbs::clusterSums(r, rowCluster[0], J);
        arma::vec counts(J);
        for (arma::uword j = 0; j < J; ++j) counts[j] = clusterIndex.selectors[0]->count[j];
        if (P1.is_empty()) {
            gibbs::drawClusterVariances(ss, counts, clusterSigma2, heterogeneity, sigma2Scale, *rng);
        } else {
            // Each cluster's loadings and remaining variance scale with its
            // own variance, so its step scores the phantom part; the loadings
            // are renewed after the covariances.
            const arma::vec scores = D.cols(levelColumns[0]) * normal_common::unitPhantomLoadings(phantomRho1);
            // Collects the sum of residual times phantom score within each cluster. Two rows of
            // one cluster with residuals 1 and 2 and scores 3 and -1 give 3 - 2 = 1.
            arma::vec cross(J, arma::fill::zeros);
            for (arma::uword i = 0; i < r.n_elem; ++i) cross[rowCluster[0][i]] += r[i] * scores[i];
            gibbs::drawClusterVariances(ss, counts, clusterSigma2, heterogeneity, sigma2Scale, *rng, &cross,
                                        arma::accu(arma::abs(phantomRho1)));
        }
    }

    // Has to come before the refresh below, since the level loadings are renewed from the
    // covariances drawn here.
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // The phantom loadings follow the new variances at once, so that the
    // imputation below and the next correlation step see one state.
    if (!levelColumns.empty()) {
        refreshOutcomeLoadings();
        normal_common::refreshAllLevelLoadings(effects);
        // The earlier P1 was built with the old loadings. It is rebuilt so that r - P1 below is
        // the residual under the new ones.
        if (!P1.is_empty()) P1 = outcomePhantomTerm(D, false);
    }

    // r has held the phantom part since the variance step, so the renewed part comes off again.
    // With r = 1.5 and a phantom part of 0.4, the imputation sees a residual of 1.1.
    if (missing) imputeMissing(data, yMissing, P1.is_empty() ? r : arma::vec(r - P1));

    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    // The raw cross product is formed only when no shift is active. XtX is a reference, so shift
    // and XtXraw both have to stay in scope until the decomposition is done.
    const arma::mat XtXraw = shift.active ? arma::mat() : arma::mat(X.t() * X);
    const arma::mat& XtX = gibbs::covarianceCrossProduct(shift, XtXraw);
    const arma::rowvec xMeans = gibbs::columnMeans(shift, X, XtX);
    // Stores the variance shares and standardized coefficients of this sweep. postDraw() reads
    // stdBeta later, so it reflects the latest call of draw().
    normal_common::storeDecomposition(*this,
                                      gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma,
                                                               randomIntercept, hasIntercept, arma::mean(residVar()), false, &shift),
                                      stdBeta);
}

void NormalHev::writeMissing(arma::mat& data, const arma::vec& values) {
    normal_common::writeMissing(normal_common::missingOf(*this), data, values);
}

// Replaces the missing outcomes by one of three routes: an attached solver first, a direct normal
// draw when no other likelihood depends on the values, and a Metropolis step otherwise. yMissing
// and r must describe the same state, with r free of the phantom part.
void NormalHev::imputeMissing(arma::mat& data, const arma::vec& yMissing, const arma::vec& r) {
    const arma::uword nMiss = missingRows.n_elem;
    // Each missing value moves with the standard deviation of its own cluster.
    const arma::vec sd = arma::sqrt(residVar().elem(rowCluster[0].elem(missingRows)));
    arma::vec values;
    if (solver) {
        values = solver->draw(data, missingRows);
    } else if (!valueLL) {
        // Value less residual is the current mean, so no prediction has to be computed again. A
        // value of 5 with residual 1.5 gives a draw around 3.5 with the cluster's standard
        // deviation.
        values = gibbs::drawMissingDirect(yMissing - r.elem(missingRows), sd, *rng);
    } else {
        const normal_common::MissingValues m = normal_common::missingOf(*this);
        // A random walk around the current values. Multiplier 1.5, standard deviation 2 and a
        // normal draw of 0.4 move a value by 1.2. The step size does not depend on the value, so
        // the proposal is symmetric and needs no correction in the acceptance.
        const arma::vec proposal = yMissing + imputeTuner.multiplier * sd % rng->randn(static_cast<int>(nMiss), 1);
        arma::vec d = normal_common::proposedLikelihoods(m, data, proposal);
        // Turns d into a log ratio, proposed less current, with one entry per missing row: -12.0
        // against -12.5 gives 0.5 in favour of the proposal.
        d -= valueLL->logLikelihood(data, level).elem(missingRows);
        values = normal_common::acceptMissing(m, yMissing, proposal, d);
    }
    writeMissing(data, values);
}

// The Metropolis step of a level's random effects: each cluster's own
// residual variance in the proposal, the level's phantom part as the prior
// mean of its effects.
void NormalHev::metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P) {
    normal_common::metropolisEffects(normal_common::effectsOf(*this, rowCluster), data, l, Z, P,
                                     residVar().head(Us[l].n_rows));
}

// The flag for valueLL matters because the direct draw uses no step size; imputeTuner is read only
// on the Metropolis route.
void NormalHev::tune() { normal_common::tune(missing, valueLL != nullptr, imputeTuner, effectColumns, effectTuners); }

tune_results NormalHev::tuneResults() const { return normal_common::tuneResults(imputeTuner, effectTuners); }

// ---------------------------------------------------------------- parameters

arma::vec NormalHev::params() const {
    // The order is the lower triangles of the covariances, heterogeneity, the four variance
    // summaries, then beta. One 2 by 2 covariance and 3 coefficients give 3 + 1 + 4 + 3 = 11
    // values. addStarts() reads another layout, with a single residual variance between the
    // covariances and beta.
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    out.push_back(heterogeneity);
    for (const double v : variance_summary()) out.push_back(v);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

arma::vec NormalHev::postDraw(const arma::mat&) const {
    // The mean of the cluster variances (those left after an outcome-level
    // phantom's part) is the residual part, of the total and of the last
    // share alike, taken as the variances stand when the draw is collected,
    // so that the shares of a draw sum to 1. There is no single residual
    // standard deviation to report.
    return normal_common::standardizedDraw(*this, Sigma, arma::mean(residVar()), stdBeta, beta.n_elem, hasIntercept,
                                           randomIntercept, false);
}

arma::vec NormalHev::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

std::uint32_t NormalHev::n_estimated() const {
    // Once some coefficients are shared, only the drawn ones count. With 3 free coefficients, one
    // 2 by 2 covariance and 30 clusters the total is 3 + 3 + 30 = 36.
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    return n + clusterSigma2.n_elem;
}

std::uint32_t NormalHev::betas() const { return beta.n_elem; }

double NormalHev::getMissingPercent() const { return normal_common::missingPercent(missingRows.n_elem, rowCount()); }

std::vector<double> NormalHev::getMissingPercents() const { return {getMissingPercent()}; }

// Filling sharedIdx has effects elsewhere: draw() stops shifting columns, and n_estimated() counts
// drawnIdx instead of beta.
void NormalHev::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, effectColumns);
}

// Once valueLL is set, imputeMissing() leaves the direct draw for the Metropolis step, unless a
// solver is attached.
void NormalHev::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    normal_common::addLL(ll, kind, valueLL, effectLL);
}

// The solver is held by shared ownership and takes precedence over the other imputation routes.
void NormalHev::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Normal.");
    solver = s;
}

void NormalHev::addTransform(const estimator::transform& t) { yTransform = t; }
estimator::transform NormalHev::getTransform() const { return yTransform; }
// Takes ownership of the raw pointer and releases the previous link, so the caller must not delete
// it.
void NormalHev::setCentering(estimator::covariate_link* link) { centering.reset(link); }

void NormalHev::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in NormalHev variables.");
}

// ---------------------------------------------------------------- likelihoods

arma::vec NormalHev::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // D must already be model rows, since rowVariances() has one entry for each of them. The row
    // densities are computed first and then summed to the units of lvl.
    const arma::vec mu = compute_predicted(D);
    const arma::vec ll = telvo::logNormPDF(outcomeValues(D) - mu, rowVariances());
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

// The entry point for raw data: it converts to model rows first, which the compute_ variant
// expects of its caller.
arma::vec NormalHev::logLikelihood(const arma::mat& data, const int& lvl) const {
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double NormalHev::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }
// The first argument is ignored. The likelihood is taken at the stored parameters, so a trial
// value must be in place before the call.
double NormalHev::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec NormalHev::compute_marginal_logLikelihood(const arma::mat& D) const {
    // Without random effects there is nothing to integrate out, so the ordinary likelihood, summed
    // at the top step of the clustering, is the marginal one.
    if (levels == 0) return compute_logLikelihood(D, level + normal_common::stepCount(level, clusterIndex));
    // The random effects stay in this residual on purpose: they enter through Z and their
    // covariances, not through their drawn values in Us.
    arma::vec r = outcomeValues(D) - fixedDesign(D) * beta;
    if (hasOutcomePhantoms()) r -= outcomePhantomTerm(D, false);
    const arma::vec rowVar = rowVariances();
    std::vector<arma::mat> Z(levels), S(levels);
    for (unsigned l = 0; l < levels; ++l) {
        Z[l] = randomDesign(D, l);
        S[l] = Sigma_s(l);
    }
    std::vector<arma::uword> terms(levels);
    for (unsigned l = 0; l < levels; ++l) terms[l] = Z[l].n_cols;
    std::vector<arma::uvec> blockRows;
    std::vector<std::vector<likelihoods::MarginalGroup>> blocks;
    likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, blockRows, blocks);
    return likelihoods::marginalLogLikelihood(r, rowVar, Z, S, blockRows, blocks, normal_common::framesHold(*this));
}

arma::vec NormalHev::marginal_logLikelihood(const arma::mat& data) const {
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

arma::vec NormalHev::compute_Us_LL(const arma::mat& data, const int& lvl) const {
    return normal_common::dataEffectsLogLikelihood(data, lvl, level, clusterIndex, Us, Sigma, SigmaNet, levelColumns,
                                                   phantomLambda, effectColumns);
}

// Scores a trial phantomRho1 that is already in place. The refresh comes first and changes the
// stored loadings even when mode is 0, so a call with mode 0 just brings the derived state up to
// date. After a rejected trial the loadings must be refreshed again.
double NormalHev::compute_LL_correlation(const double& mode, const arma::mat& data) {
    if (!refreshOutcomeLoadings()) return -std::numeric_limits<double>::infinity();
    if (mode == 0.0) return 0.0;
    return arma::accu(logLikelihood(data, level));
}

double NormalHev::compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
    return normal_common::levelCorrelationLL(*this, normal_common::effectsOf(*this, rowCluster), mode, data, lvl);
}

estimator::likelihood::function NormalHev::likelihoodFunc(const unsigned& lag,
                                                          const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for NormalHev variables.");
    // lag is a reference parameter, so it is copied for the closure, which outlives this call. The
    // closure also keeps the this pointer and must not outlive the model.
    const unsigned bound = lag;
    return [this, bound](const arma::mat& data, const int& time) {
        arma::mat buffer;
        return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), bound);
    };
}

arma::vec NormalHev::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    // Unit i of the occasion takes the variance of cluster i.
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec&, const arma::mat& R, const unsigned& occasion) {
            return arma::vec(telvo::logNormPDF(outcomeValues(R) - compute_predicted(R, occasion), clusterSigma2));
        });
}

// ---------------------------------------------------------------- predictions

arma::mat NormalHev::compute_predicted(const arma::mat& D) const {
    arma::vec mu = fixedDesign(D) * beta;
    // Each row takes the effects of its own cluster. A random design row (1, 2) with effects (0.5,
    // 0.25) adds 0.5 + 0.5 = 1.
    for (unsigned l = 0; l < levels; ++l) mu += arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
    if (hasOutcomePhantoms()) mu += outcomePhantomTerm(D, false);
    return mu;
}

// The occasion number is unused, because D already holds the rows of that occasion.
arma::mat NormalHev::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu;
    occasionMean(D, mu);
    return mu;
}

void NormalHev::occasionMean(const arma::mat& D, arma::vec& mu) const {
    normal_common::occasionMean(lagWork, *this, D, beta, Us, effectColumns, clusterIndex, nullptr, nullptr, mu);
    // An occasion has row i for cluster i, so the loadings are matched by position; rowCluster[0]
    // covers the full set of rows and would not line up.
    if (hasOutcomePhantoms()) mu += outcomePhantomTerm(D, true);
}

arma::mat NormalHev::compute_residual(const arma::mat& D) const { return outcomeValues(D) - compute_predicted(D); }
arma::mat NormalHev::compute_residual(const arma::mat& D, const unsigned& time) const {
    return outcomeValues(D) - compute_predicted(D, time);
}

arma::mat NormalHev::compute_latent(const arma::mat& D) const {
    return normal_common::latentEffects(D, levels, effectColumns, Us, rowCluster);
}

arma::mat NormalHev::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted(D); });
}

double NormalHev::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    return normal_common::coefficientVariance(X, j, residVar(0));
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> NormalHev::constraint(const parameter_type& type, const unsigned& i,
                                                     const unsigned& j) {
    // There is one variance per cluster and no single one to fix, so this type is refused before
    // the shared constraints are tried.
    if (type == parameter_type::residual_variance)
        throw telvo::error("ERROR: Cannot Set Variance constraints with heterogenous variances.");
    // A null result means that the type was not recognised, which ends in the error below. The
    // lambdas keep the this pointer, so the constraint must not outlive the model.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, rowCount(), beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return compute_LL_correlation(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return compute_LL_correlation_L(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Normal Hev model.");
}

// Reads the covariances, then one residual variance, then beta. If the covariances take the first
// 3 slots, s is 3, the variance is starts[3] and beta begins at starts[4]. starts therefore needs
// s + 1 + p entries.
void NormalHev::addStarts(const arma::vec& starts) {
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const arma::uword s = normal_common::startCovariances(effects, starts);
    sigma2Scale = starts[s];
    // The clusters all begin at the common starting variance, which is also the starting scale;
    // the first variance step lets them move apart.
    clusterSigma2.fill(starts[s]);
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s + 1 + k];
    if (levelColumns.empty()) return;
    normal_common::startLevelLoadings(effects);
    // Runs after the variances are set, because the loadings and the remaining variances are
    // derived from them.
    refreshOutcomeLoadings();
}

// ---------------------------------------------------------------- autosolver

estimator::Outcome::normal_term NormalHev::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                            const int& target) const {
    // Handles a phantom at the outcome's own level, where the loading is stored in phantomLambda1.
    // Other targets go on to the general value form below.
    if (kind == phantom_term && target == static_cast<int>(level)) {
        const std::uint32_t j = s.indicator();
        return [this, j](const arma::mat& data, const autosolver::normal& in) {
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug("Cannot be null distribution for NormalHev solving Phantom.");
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            // Each row loads on the phantom with its own cluster's loading.
            const arma::vec lambda = phantomLambda1.row(j).t();
            const arma::vec A = lambda.elem(rowCluster[0]);
            // The prediction without this phantom's share, so that outcome less B is loading times
            // phantom plus noise. A prediction of 5 with loading 0.5 and phantom value 2 gives B =
            // 4; an outcome of 5.5 then leaves 1.5.
            const arma::vec B = compute_predicted(D) - A % D.col(levelColumns[0][j]);
            return normal_common::rowForm(in, A, outcomeValues(D) - B, rowVariances());
        };
    }
    const normal_common::ValueTarget term =
        normal_common::valueTargetOf(kind, s, "Unable to get autosolver function for NormalHev.");
    return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        const arma::vec s2 = rowVariances();
        // An empty incoming distribution means that this outcome opens the chain, so it hands over
        // its own mean and variances. Later terms combine with what they receive.
        if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
        if (term.own) throw telvo::error_debug("The own term of an outcome must open its solver.");
        arma::vec A, yB;
        normal_common::targetForm(D, mu, outcomeValues(D), term.fixed, term.k, s, beta, fixedPredictors, A, yB);
        // A target at or below the outcome's level has one value per model row. Above it, a value
        // is shared by a cluster's rows, whose evidence must be pooled first.
        if (target <= static_cast<int>(level)) return normal_common::rowForm(in, A, yB, s2);
        // Turns the target level into an index into rowCluster: with level 0, target 1 gives 0 and
        // target 2 gives 1.
        const arma::uword g = static_cast<arma::uword>(target) - level - 1;
        const arma::uword C = clusterCount(g);
        arma::vec u, w;
        normal_common::clusterForm(A, yB, rowCluster[g], C, u, w);
        // Must precede the return, whose formulas expect w already multiplied by the incoming
        // variance. With incoming mean 1 and variance 2, residual variance 4, u = 6 and w = 2, w
        // becomes 4; the mean is (12 + 4) / 8 = 2 and the variance 8 / 8 = 1.
        w %= in.variance;
        const arma::vec s2c = residVar().head(C);
        return autosolver::normal((in.variance % u + in.mean % s2c) / (w + s2c), in.variance % s2c / (w + s2c));
    };
}

estimator::Outcome::normal_1D_term NormalHev::distributionFunc(const distribution_type& kind, const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug("Unable to get autosolver function for NormalHev.");
    // s is copied into the closure because the reference may be gone when it runs. The prediction
    // and beta are read at call time, so the form follows the current state.
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        const arma::vec B = mu + s.B_vec(D, beta);
        const arma::vec A = s.A_vec(D, beta);
        return normal_common::rowVarianceParameterForm(in, A, outcomeValues(D) - B, rowVariances());
    };
}

estimator::Outcome::inv_gamma_term NormalHev::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for NormalHev variables.");
}

estimator::Outcome::lag_term NormalHev::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                        const autosolver::solution& s) const {
    // The test relies on the order of the enumerators: kinds up to computed_term are accepted, so
    // reordering distribution_type changes what passes.
    if (kind > computed_term) throw telvo::error_debug("Unable to get autosolver function for NormalHev.");
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return dist_lag(data, in, time, lag, s);
    };
}

autosolver::normal NormalHev::dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                       const unsigned& k, const autosolver::solution& s) const {
    // Lagged forms pair row c of an occasion with cluster c, which holds for outcomes at the
    // lowest level.
    if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
    // Subject c takes the variance of cluster c.
    const arma::vec s2 = residVar();
    if (in.mean.is_empty() || in.variance.is_empty()) {
        // Just the outcome at its own occasion, lag 0, can open the chain; a lagged term needs an
        // incoming distribution to update.
        if (k != 0) throw telvo::error_debug("Null distribuiton not allowed.");
        arma::vec mu;
        occasionMean(normal_common::occasionRows(lagWork, data, clusterIndex, t), mu);
        return autosolver::normal(mu, s2);
    }
    // s2 is captured by reference, which works because the form is evaluated before this function
    // returns and the closure is not kept.
    return normal_common::lagForm(
        lagWork, data, in, t, k, s, beta, [&s2](const arma::mat&) { return s2; }, clusterIndex,
        [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
        [this](const arma::mat& rows, const arma::uvec&) { return outcomeValues(rows); });
}

}  // namespace telvo::sem
