#include "sem/models/normal/normal.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/multi.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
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
#include "sem/models/kernels/marginal_likelihoods.hpp"

namespace telvo::sem {

namespace {

using normal_common::appendLowerTriangle;
using normal_common::evaluateTerms;

const double negInf = -std::numeric_limits<double>::infinity();

}  // namespace

Normal::Normal(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
               const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
               const std::vector<arma::uvec>& randomColumns,
               const std::vector<std::vector<estimator::compute>>& randomComputes,
               const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
               const estimator::cluster& clusters, const int* priors, const bool& resid, const bool& intercept,
               const std::vector<unsigned>& randIntercept)
    : estimator::Outcome(parent, telvo::data::type::continuous, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      clusterIndex(clusters),
      missingRows(missing),
      missingUnitRows(normal_common::missingUnitRows(lvl, clusters, missing)) {
    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    drawResid = resid;
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    priorResid = priors[0];
    priorRaneff = priors[1];
    imputeTuner = tune_obj::step(3.0, 0);

    rowCluster = normal_common::rowClusters(level, clusterIndex);
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    normal_common::initEffects(effects, [this](const arma::uword& l) { return clusterCount(l); });
    sigma2 = 1.0;
    if (!phantomColumns.empty()) {
        phantomRho1.zeros(phantomColumns[0].n_elem);
        phantomLambda1 = arma::mat(phantomRho1);
        sigma2Net = 1.0;
        normal_common::initLevelPhantoms(effects, phantomColumns);
    }
}

Normal::~Normal() = default;

arma::uword Normal::rowCount() const {
    return normal_common::rowCount(clusterIndex, rowCluster);
}

arma::uword Normal::clusterCount(const arma::uword& k) const {
    return normal_common::clusterCount(clusterIndex, k);
}

const arma::mat& Normal::modelRows(const arma::mat& data, arma::mat& buffer) const {
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat Normal::fixedDesign(const arma::mat& D) const {
    return normal_common::heldOrView(heldFixed, D, fixedPredictors, computes);
}

arma::mat Normal::randomDesign(const arma::mat& D, const arma::uword& l) const {
    if (l < heldRandom.size()) return normal_common::heldOrView(heldRandom[l], D, randomPredictors[l], randomComputes[l]);
    return normal_common::designView(D, randomPredictors[l], randomComputes[l]);
}

arma::mat Normal::rowEffects(const arma::mat& D, const arma::uword& l) const {
    return normal_common::rowEffects(D, l, effectColumns, Us, rowCluster);
}

bool Normal::hasOutcomePhantoms() const { return normal_common::hasOutcomePhantoms(levelColumns); }

bool Normal::hasLevelPhantoms(const arma::uword& l) const {
    return normal_common::hasLevelPhantoms(levelColumns, l);
}

arma::vec Normal::outcomeValues(const arma::mat& D) const {
    return normal_common::outcomeValues(yTransform, D, outcomes[0]);
}

double Normal::residVar() const {
    if (const std::shared_ptr<Multi> block = multi.lock()) return block->residVar(outcomes[0]);
    if (hasOutcomePhantoms()) return sigma2Net;
    return sigma2;
}

arma::mat Normal::Sigma_s(const int& l) const { return normal_common::netOrFull(levelColumns, l, SigmaNet, Sigma); }
arma::mat Normal::iSigma_s(const int& l) const {
    return normal_common::netOrFull(levelColumns, l, iSigmaNet, iSigma);
}

void Normal::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    normal_common::levelCounts(Sigma, levels, clusterIndex, q, n);
    const unsigned rows = static_cast<unsigned>(rowCount());
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, drawResid && multi.expired() ? priorResid : 3, rows, level, 0);
}

// ---------------------------------------------------------------- draw

// Under PRIOR2 the residual variance has a flat prior, so with flat
// coefficients its posterior is proper only where the outcome has more
// observed values than its coefficients plus 2 (PRIOR3, IG(0, 0): more than
// its coefficients). Set-up refuses such a model before any draw
// (refuseImproperVariance); a draw that still overflows where the count is
// close is refused here, as a model the data cannot support rather than
// extreme values. "#DATA(k)" takes the outcome's name and "#GROUP" its BY
// group before the message is reported.
namespace {

std::string improperVarianceMessage(const unsigned& outcome, const int& prior, const arma::uword& observed,
                                    const arma::uword& coefficients, const arma::uword& needed, const bool& drawn) {
    const std::string y = "#DATA(" + std::to_string(outcome) + ")";
    return "ERROR: The residual variance of " + y + "#GROUP has no finite posterior under\n       PRIOR" +
           std::to_string(prior) + ": " + y + " has " + std::to_string(observed) + " observed values for the " +
           std::to_string(coefficients) + " coefficients of its model,\n       and the variance needs more than " +
           std::to_string(needed) + "." + (drawn ? " Its draws grew without bound." : "") +
           "\n       Please give the model fewer predictors or choose PRIOR1.";
}

}  // namespace

bool Normal::flatVarianceCounts(arma::uword& observed, arma::uword& coefficients) const {
    observed = rowCount() - missingRows.n_elem;
    coefficients = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    return !hasOutcomePhantoms();
}

void Normal::refuseUnboundedVariance(const double& rows, const unsigned& priorLevel) const {
    const arma::uword observed = static_cast<arma::uword>(rows) - missingRows.n_elem;
    const arma::uword coefficients = beta.n_elem;
    if (priorResid != 2 || priorLevel != 0 || observed > coefficients + 2) return;
    throw telvo::error(improperVarianceMessage(outcomes[0], priorResid, observed, coefficients, coefficients + 2, true));
}

void Normal::refuseImproperVariance() const {
    // A variance drawn by a block, a label's sampler or with phantom terms
    // has a full conditional of another form.
    arma::uword observed = 0;
    arma::uword coefficients = 0;
    if (!drawResid || !multi.expired() || !flatVarianceCounts(observed, coefficients)) return;
    const unsigned priorLevel = residPriorAtEveryLevel ? 0u : level;
    // Above the lowest level the prior is IG(0, 0) whatever the selector; the
    // message names the selector, so only the lowest level is checked here.
    if (priorLevel != 0 || (priorResid != 2 && priorResid != 3)) return;
    const double shape = gibbs::residualVariancePrior(priorResid, priorLevel).shape;
    if (shape + (static_cast<double>(observed) - static_cast<double>(coefficients)) / 2.0 > 0.0) return;
    const arma::uword needed = coefficients + static_cast<arma::uword>(-2.0 * shape);
    throw telvo::error(improperVarianceMessage(outcomes[0], priorResid, observed, coefficients, needed, false));
}

void Normal::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // The designs alias the data when their columns are one run of plain
    // columns and nothing this draw writes can change them (no centring link);
    // otherwise they are copies. Either way they hold the data as it is now.
    // A design of columns that no step writes is gathered once, at the first
    // draw, and read in place from then on.
    const bool mayAlias = !centering;
    const bool fixedHeld = normal_common::holdDesign(heldFixed, parent, level, D, fixedPredictors, computes);
    heldRandom.resize(levels);
    for (unsigned l = 0; l < levels; ++l)
        normal_common::holdDesign(heldRandom[l], parent, level, D, randomPredictors[l], randomComputes[l]);
    auto design = [&](normal_common::HeldDesign& held, const arma::uvec& cols,
                      const std::vector<estimator::compute>& comps) {
        return mayAlias || held.constant ? normal_common::heldOrView(held, D, cols, comps)
                                         : evaluateTerms(D, cols, comps);
    };
    const arma::mat X = design(heldFixed, fixedPredictors, computes);
    std::vector<arma::mat> Z;
    Z.reserve(levels);
    for (unsigned l = 0; l < levels; ++l) Z.push_back(design(heldRandom[l], randomPredictors[l], randomComputes[l]));
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);

    // Step 1: the working residual without the random effects and phantom
    // terms. The outcome itself is kept only at the missing rows.
    arma::vec r = outcomeValues(D);
    const arma::vec yMissing = missing ? arma::vec(r.elem(missingRows)) : arma::vec();
    normal_common::centreStartEffects(effects, Z);
    normal_common::removeEffects(r, Z, effects, P1);
    if (const std::shared_ptr<Multi> block = multi.lock()) r -= block->A_vec(data, outcomes[0]);

    // Step 2: coefficients under the flat prior. X'X is kept for the
    // variance decomposition; of a held design it is formed once, of a kept
    // one renewed where its columns change.
    const arma::mat XtX = normal_common::designCrossProduct(heldFixed, fixedHeld, X);
    // X beta of a held design is kept with the coefficients it is of, for
    // the fit likelihoods of this iteration.
    const bool keepFitted = fixedHeld && heldFixed.constant && sharedIdx.is_empty();
    // Columns whose means are large against their spreads are centred for
    // the draw of all coefficients (exact; see gibbs::largeMeanShift).
    gibbs::ColumnShift scratchShift;
    const gibbs::ColumnShift& shift = sharedIdx.is_empty()
                                          ? normal_common::designShift(heldFixed, fixedHeld, X, scratchShift)
                                          : scratchShift;
    normal_common::updateCoefficients(
        X, r, beta, drawnIdx, sharedIdx,
        [&](const arma::mat& XK, const arma::uvec* K) {
            const double v = residVar();
            if (!K && shift.active) return gibbs::drawShiftedCoefficients(shift, r, v, *rng);
            if (!K) return gibbs::drawCoefficients(XtX, XK.t() * r, v, *rng);
            return gibbs::drawCoefficients(XtX.submat(*K, *K), XK.t() * r, v, *rng);
        },
        keepFitted ? &fittedFixed : nullptr);
    if (keepFitted) {
        fittedBeta = beta;
    } else {
        fittedFixed.reset();
    }

    // Step 3: random effects, level by level, each conditional on the
    // residual without its own contribution; every cluster has the one
    // residual variance.
    std::vector<arma::mat> ZtZ(levels);
    normal_common::drawEffects(
        effects, r, Z, P, ZtZ,
        [this](const arma::uword& l) { return arma::vec(Us[l].n_rows, arma::fill::value(residVar())); },
        [&](const arma::uword& l) { metropolisEffects(data, l, Z[l], P[l].is_empty() ? nullptr : &P[l]); });

    // Step 3b: the coefficients that the effects confound, redrawn given the
    // effects' centred values (the fit X beta + Z u stays as it is).
    if (normal_common::redrawCentredCoefficients(centred, effects, X, Z, P, beta, drawnIdx, sharedIdx, 0.0) &&
        keepFitted) {
        fittedFixed = X * beta;
        fittedBeta = beta;
    }

    // Step 4: the residual variance. sigma2 is the total residual variance:
    // the residual keeps the outcome-level phantom part. The phantom loadings
    // and the remaining variance both scale with sigma2, so with phantoms the
    // step scores them too; the loadings are renewed after the covariances.
    if (!P1.is_empty()) r += P1;
    if (drawResid && multi.expired()) {
        const unsigned priorLevel = residPriorAtEveryLevel ? 0u : level;
        if (P1.is_empty()) {
            sigma2 = gibbs::drawResidualVariance(priorResid, N, arma::dot(r, r), priorLevel, *rng);
            if (!std::isfinite(sigma2)) refuseUnboundedVariance(N, priorLevel);
        } else {
            const arma::vec scores = D.cols(levelColumns[0]) * normal_common::unitPhantomLoadings(phantomRho1);
            sigma2 = gibbs::drawPhantomResidualVariance(gibbs::residualVariancePrior(priorResid, priorLevel), N,
                                                        arma::dot(r, r), arma::dot(r, scores),
                                                        arma::accu(arma::abs(phantomRho1)), sigma2, *rng);
        }
    }

    // Step 6: covariance matrices of the random effects.
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // The phantom loadings follow the new variances at once, so that the
    // imputation below and the next correlation step see one state.
    if (!levelColumns.empty()) {
        refreshPhantomLoadings();
        normal_common::refreshAllLevelLoadings(effects);
        if (!P1.is_empty()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    }

    // Step 7: missing outcome values.
    if (drawsValues()) imputeMissing(data, yMissing, r, P1.is_empty() ? nullptr : &P1);

    // Step 8: variance decomposition on this draw's X and Z. With an
    // intercept (a column of ones first) the column sums are the first row
    // of the cross product, and likewise for a random intercept.
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    // The covariances of the columns do not change with their shift, and
    // of centred columns they keep their digits.
    const arma::mat& XtXc = gibbs::covarianceCrossProduct(shift, XtX);
    arma::rowvec xMeans;
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtXc.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtXc, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, sigma2,
                                 meansInInterceptShare, &shift),
        stdBeta);
}

void Normal::writeMissing(arma::mat& data, const arma::vec& values) {
    normal_common::writeMissing(normal_common::missingOf(*this), data, values);
}

void Normal::imputeMissing(arma::mat& data, const arma::vec& yMissing, arma::vec& r, const arma::vec* P1) {
    const arma::uword nMiss = missingRows.n_elem;
    const double v = residVar();
    // The residual at the missing rows, without the outcome-level phantom part.
    arma::vec eMissing = r.elem(missingRows);
    if (P1) eMissing -= P1->elem(missingRows);
    arma::vec values;
    if (solver) {
        values = solver->draw(data, missingRows);
    } else if (!valueLL) {
        const arma::vec m = yMissing - eMissing;
        values = gibbs::drawMissingDirect(m, arma::vec(nMiss, arma::fill::value(std::sqrt(v))), *rng);
    } else {
        const normal_common::MissingValues m = normal_common::missingOf(*this);
        auto proposedLL = [&](const arma::vec& proposal) {
            return normal_common::proposedLikelihoods(m, data, proposal);
        };
        if (!multi.expired() || !ess_sampler) {
            // Random-walk Metropolis; valueLL holds this model's likelihood too.
            const arma::vec proposal =
                yMissing + imputeTuner.multiplier * std::sqrt(v) * rng->randn(static_cast<int>(nMiss), 1);
            const arma::vec d = proposedLL(proposal) - valueLL->logLikelihood(data, level).elem(missingRows);
            values = normal_common::acceptMissing(m, yMissing, proposal, d);
        } else {
            // Elliptical slice sampling: the model's own normal conditional is
            // the Gaussian prior, the other models' likelihoods shape the slice.
            const arma::vec m = yMissing - eMissing;
            const arma::vec currentLL =
                valueLL->logLikelihood(data, level).elem(missingRows) - telvo::logNormPDF(eMissing, v);
            auto otherLL = [&](const arma::vec& proposal) {
                return arma::vec(proposedLL(proposal) - telvo::logNormPDF(proposal - m, v));
            };
            try {
                values = gibbs::ellipticalSlice(yMissing, m, v, currentLL, otherLL, ess_max_niter, *rng);
            } catch (const gibbs::EllipticalSliceFailure&) {
                throw telvo::error_ess();
            }
        }
    }
    writeMissing(data, values);
}

void Normal::metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P) {
    normal_common::metropolisEffects(normal_common::effectsOf(*this, rowCluster), data, l, Z, P,
                                     arma::vec(Us[l].n_rows, arma::fill::value(residVar())));
}

void Normal::tune() { normal_common::tune(missing, valueLL != nullptr, imputeTuner, effectColumns, effectTuners); }

tune_results Normal::tuneResults() const { return normal_common::tuneResults(imputeTuner, effectTuners); }

// ---------------------------------------------------------------- parameters

arma::vec Normal::params() const {
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    out.push_back(sigma2);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

arma::vec Normal::postDraw(const arma::mat&) const {
    return normal_common::standardizedDraw(*this, Sigma, sigma2, stdBeta, beta.n_elem, hasIntercept, randomIntercept);
}

arma::vec Normal::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

std::uint32_t Normal::n_estimated() const {
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    if (drawResid) n += 1;
    return n;
}

std::uint32_t Normal::betas() const { return beta.n_elem; }

double Normal::getMissingPercent() const { return normal_common::missingPercent(missingRows.n_elem, rowCount()); }

std::vector<double> Normal::getMissingPercents() const { return {getMissingPercent()}; }

void Normal::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, effectColumns);
}

void Normal::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    normal_common::addLL(ll, kind, valueLL, effectLL);
}

void Normal::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Normal.");
    solver = s;
}

void Normal::addTransform(const estimator::transform& t) { yTransform = t; }
estimator::transform Normal::getTransform() const { return yTransform; }
void Normal::setCentering(estimator::covariate_link* link) { centering.reset(link); }
void Normal::addMulti(const std::shared_ptr<Multi>& block) { multi = block; }

// ---------------------------------------------------------------- likelihoods

arma::vec Normal::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    const arma::vec mu = compute_predicted(D);
    const arma::vec ll = telvo::logNormPDF(outcomeValues(D) - mu, residVar());
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

arma::vec Normal::logLikelihood(const arma::mat& data, const int& lvl) const {
    if (!multi.expired()) {
        if (lvl > static_cast<int>(level)) return arma::zeros(clusterCount(lvl - level - 1));
        // One zero per unit of the model's level (the data rows of a model
        // without cluster levels when its index holds no unit count).
        return arma::zeros(rowCluster.empty() && clusterIndex.units <= 0 ? data.n_rows : rowCount());
    }
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double Normal::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }

double Normal::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec Normal::compute_marginal_logLikelihood(const arma::mat& D) const {
    if (levels == 0) return compute_logLikelihood(D, level + normal_common::stepCount(level, clusterIndex));
    arma::vec r = outcomeValues(D) - fixedDesign(D) * beta;
    if (hasOutcomePhantoms()) r -= D.cols(levelColumns[0]) * phantomLambda1;
    return marginalOfResidual(D, r);
}

arma::vec Normal::marginalOfResidual(const arma::mat& D, const arma::vec& r) const {
    const double v = residVar();
    std::vector<arma::mat> Z(levels), S(levels);
    for (unsigned l = 0; l < levels; ++l) {
        Z[l] = randomDesign(D, l);
        S[l] = Sigma_s(l);
    }
    // One random level of few terms: every block is one cluster of it, whose
    // rows the cluster index holds in one run, so they are read in place and
    // the table of blocks is never built. A block whose matrix has no
    // Cholesky factor, or a covariance matrix that has none, sends every
    // block to the general form, which redoes such a failure in the centred
    // frame of a random slope far from 0 while the design's frame has held
    // the chain's states.
    const bool oneLevel = levels == 1 && randomComputes[0].empty() && randomPredictors[0].n_elem >= 1 &&
                          randomPredictors[0].n_elem <= 4 && !clusterIndex.selectors.empty() &&
                          clusterIndex.selectors[0] != nullptr && Z[0].n_cols == randomPredictors[0].n_elem;
    arma::mat Sinv;
    double SlogDet = 0.0;
    const arma::uword C = oneLevel ? clusterCount(0) : 0;
    if (oneLevel && (C == 0 || (arma::inv_sympd(Sinv, S[0]) && arma::log_det_sympd(SlogDet, S[0])))) {
        const estimator::cluster::selector& s = *clusterIndex.selectors[0];
        arma::vec out(C);
        const double logV = std::log(v);
        bool factored = true;
        for (arma::uword c = 0; c < C && factored; ++c) {
            const arma::uword n = static_cast<arma::uword>(s.count[c]);
            if (n == 0) {
                out[c] = likelihoods::marginalBlock(arma::vec(), arma::vec(), {}, nullptr);
                continue;
            }
            const arma::uword* rows = s.members->memptr() + s.start[c];
            factored = likelihoods::marginalBlockOneLevel(r.memptr(), Z[0].memptr(), Z[0].n_rows, rows, n,
                                                          Z[0].n_cols, v, logV, Sinv, SlogDet, out[c]);
        }
        if (factored) return out;
    }
    if (marginalRows.empty()) {
        std::vector<arma::uword> terms(levels);
        for (unsigned l = 0; l < levels; ++l) terms[l] = randomPredictors[l].n_elem + randomComputes[l].size();
        likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, marginalRows, marginalGroupCache);
    }
    return likelihoods::marginalLogLikelihood(r, v, Z, S, marginalRows, marginalGroupCache,
                                              normal_common::framesHold(*this));
}

void Normal::likelihoodPair(const arma::mat& data, const int& lvl, arma::vec& marginal,
                            arma::vec& conditional) const {
    // Random levels above the data rows, scored per cluster of the highest:
    // the fixed part X beta serves both, and both densities come from the
    // sums of one pass over the rows. The values agree with the two separate
    // calls to rounding (the sums run in another order).
    bool plainEffects = true;
    for (const arma::uvec& columns : effectColumns) plainEffects = plainEffects && columns.is_empty();
    if (!multi.expired() || level != 0 || levels == 0 || lvl != static_cast<int>(levels) || hasOutcomePhantoms() ||
        !plainEffects || (levels == 1 && randomPredictors[0].n_elem + randomComputes[0].size() == 0)) {
        estimator::Outcome::likelihoodPair(data, lvl, marginal, conditional);
        return;
    }
    const arma::mat& D = data;
    // X beta as the coefficient step formed it, when the design is held and
    // the coefficients are those it is of; else formed here.
    const bool fitted = heldFixed.constant && fittedFixed.n_elem == D.n_rows && fittedBeta.n_elem == beta.n_elem &&
                        std::memcmp(fittedBeta.memptr(), beta.memptr(), beta.n_elem * sizeof(double)) == 0;
    const arma::vec mu = fitted ? arma::vec(const_cast<double*>(fittedFixed.memptr()), D.n_rows, false, true)
                                : arma::vec(fixedDesign(D) * beta);
    // An untransformed outcome is read in its data column.
    const bool inPlace = yTransform.identity && outcomes[0] < D.n_cols;
    const arma::vec y = inPlace ? arma::vec(const_cast<double*>(D.colptr(outcomes[0])), D.n_rows, false, true)
                                : outcomeValues(D);
    if (levels > 1) {
        // Nested levels: the effects are integrated out level by level per
        // cluster of the highest (likelihoods::nestedLikelihoodPair), and
        // the density given them comes from the same cross products.
        std::vector<arma::mat> Z(levels), S(levels);
        bool sized = y.n_elem == D.n_rows && mu.n_elem == D.n_rows;
        for (unsigned l = 0; l < levels; ++l) {
            Z[l] = randomDesign(D, l);
            S[l] = Sigma_s(l);
            sized = sized && (Z[l].n_cols == 0 || Z[l].n_rows == D.n_rows) && Us[l].n_cols == Z[l].n_cols;
        }
        if (marginalRows.empty()) {
            std::vector<arma::uword> terms(levels);
            for (unsigned l = 0; l < levels; ++l) terms[l] = randomPredictors[l].n_elem + randomComputes[l].size();
            likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, marginalRows, marginalGroupCache);
        }
        if (!sized || !likelihoods::nestedLikelihoodPair(arma::vec(y - mu), residVar(), Z, S, Us, marginalGroupCache,
                                                         marginal, conditional, normal_common::framesHold(*this)))
            estimator::Outcome::likelihoodPair(data, lvl, marginal, conditional);
        return;
    }
    const arma::mat Z = randomDesign(D, 0);
    const arma::mat& U = Us[0];
    const arma::uword N = D.n_rows;
    const arma::uword q = Z.n_cols;
    const bool sized = mu.n_elem == N && y.n_elem == N && Z.n_rows == N && U.n_cols == q;
    const bool bySelector = randomComputes[0].empty() && q >= 1 && q <= 4 && q == randomPredictors[0].n_elem &&
                            !clusterIndex.selectors.empty() && clusterIndex.selectors[0] != nullptr &&
                            clusterIndex.selectors[0]->count.size() == clusterCount(0) && U.n_rows == clusterCount(0);
    if (!sized || !bySelector) {
        estimator::Outcome::likelihoodPair(data, lvl, marginal, conditional);
        return;
    }
    // One pass over every cluster's rows gathers the sums of the residual
    // e = y - X beta that both densities need: e'e, Z'e and Z'Z. Given the
    // cluster's effects u, the conditional residual e - Z u has the sum of
    // squares e'e - 2 u'Z'e + u'Z'Z u; the marginal density integrates u out
    // from the same sums (likelihoods::marginalBlockFromSums).
    const double v = residVar();
    const double logV = std::log(v);
    // The density's constant term, log sqrt(2 pi v), once per row.
    const double constant = -telvo::logNormPDF(arma::vec{0.0}, v)[0];
    const estimator::cluster::selector& s = *clusterIndex.selectors[0];
    const arma::uword C = clusterCount(0);
    arma::mat Sinv;
    double SlogDet = 0.0;
    // A covariance matrix without a Cholesky factor takes the general form
    // for the marginal densities, as a cluster's matrix without one does.
    bool factored = C == 0 || (arma::inv_sympd(Sinv, Sigma_s(0)) && arma::log_det_sympd(SlogDet, Sigma_s(0)));
    conditional.zeros(C);
    marginal.set_size(C);
    const double* z = Z.memptr();
    const double* ys = y.memptr();
    const double* ms = mu.memptr();
    likelihoods::BlockFactor factor;
    for (arma::uword c = 0; c < C; ++c) {
        const arma::uword n = static_cast<arma::uword>(s.count[c]);
        if (n == 0) {
            marginal[c] = likelihoods::marginalBlock(arma::vec(), arma::vec(), {}, nullptr);
            continue;
        }
        const arma::uword* rows = s.members->memptr() + s.start[c];
        double ee = 0.0;
        double Ze[4] = {};
        double ZZ[16] = {};
        likelihoods::blockResidualSums(ys, ms, z, N, rows, n, q, ee, Ze, ZZ);
        // u'Z'Z u from the lower triangle, and u'Z'e.
        double uZe = 0.0, uZZu = 0.0;
        for (arma::uword k = 0; k < q; ++k) {
            const double uk = U.at(c, k);
            uZe += uk * Ze[k];
            uZZu += uk * uk * ZZ[k + k * q];
            for (arma::uword l = 0; l < k; ++l) uZZu += 2.0 * uk * U.at(c, l) * ZZ[k + l * q];
        }
        const double conditionalSquares = ee - 2.0 * uZe + uZZu;
        conditional[c] = -0.5 * conditionalSquares / v - static_cast<double>(n) * constant;
        factored = factored &&
                   likelihoods::marginalBlockFromSums(n, ee, Ze, ZZ, q, v, logV, Sinv, SlogDet, marginal[c], &factor);
    }
    // A cluster whose matrix has no Cholesky factor sends every cluster to
    // the general form.
    if (!factored) marginal = marginalOfResidual(D, arma::vec(y - mu));
}

arma::vec Normal::logLikelihoodRows(const arma::mat& data, const int& lvl, const arma::uvec& rows) const {
    // The row densities of a model on the data rows with plain columns and
    // random effects held by the model; anything else takes the whole vector.
    const bool plainEffects = effectColumns.empty() || effectColumns[0].is_empty();
    bool plain = multi.expired() && level == 0 && lvl == 0 && yTransform.identity && computes.empty() &&
                 !hasOutcomePhantoms() && outcomes[0] < data.n_cols && beta.n_elem == fixedPredictors.n_elem;
    for (unsigned l = 0; plain && l < levels; ++l)
        plain = randomComputes[l].empty() && randomPredictors[l].n_elem == Us[l].n_cols &&
                stepCluster(l).n_elem == data.n_rows &&
                (randomPredictors[l].is_empty() || randomPredictors[l].max() < data.n_cols) &&
                (l >= effectColumns.size() || effectColumns[l].is_empty()) && plainEffects;
    if (!plain || (fixedPredictors.n_elem > 0 && fixedPredictors.max() >= data.n_cols) ||
        (rows.n_elem > 0 && rows.max() >= data.n_rows)) {
        return estimator::Outcome::logLikelihoodRows(data, lvl, rows);
    }
    const double v = residVar();
    const double sd = std::sqrt(v);
    const double constant = -telvo::logNormPDF(arma::vec{0.0}, v)[0];
    // Sizes were checked above (a cluster number when it is read), so the
    // cells are read without bounds checks.
    const arma::uword p = fixedPredictors.n_elem;
    const double* b = beta.memptr();
    arma::vec out(rows.n_elem);
    for (arma::uword j = 0; j < rows.n_elem; ++j) {
        const arma::uword i = rows[j];
        double mu = 0.0;
        for (arma::uword k = 0; k < p; ++k) mu += data.at(i, fixedPredictors[k]) * b[k];
        for (unsigned l = 0; l < levels; ++l) {
            const arma::uvec& Zc = randomPredictors[l];
            if (Zc.is_empty()) continue;
            const arma::mat& U = Us[l];
            const arma::uword c = stepCluster(l)[i];
            if (c >= U.n_rows) return estimator::Outcome::logLikelihoodRows(data, lvl, rows);
            double s = data.at(i, Zc[0]) * U.at(c, 0);
            for (arma::uword k = 1; k < Zc.n_elem; ++k) s += data.at(i, Zc[k]) * U.at(c, k);
            mu += s;
        }
        const double t = (data.at(i, outcomes[0]) - mu) / sd;
        out[j] = -(0.5 * (t * t) + constant);
    }
    return out;
}

arma::vec Normal::marginal_logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) {
        const arma::uword H = normal_common::stepCount(level, clusterIndex);
        return arma::zeros(H ? clusterCount(H - 1) : rowCount());
    }
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

arma::vec Normal::compute_Us_LL(const arma::mat& data, const int& lvl) const {
    return normal_common::dataEffectsLogLikelihood(data, lvl, level, clusterIndex, Us, Sigma, SigmaNet, levelColumns,
                                                   phantomLambda, effectColumns);
}

void Normal::refreshPhantomLoadings() {
    sigma2Net = normal_common::refreshOutcomeLoadings(phantomRho1, sigma2, phantomLambda1);
}

double Normal::compute_LL_correlation(const double& mode, const arma::mat& data) {
    refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    if (sigma2Net < 0.0) return negInf;
    return arma::accu(logLikelihood(data, level));
}

double Normal::compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
    return normal_common::levelCorrelationLL(*this, normal_common::effectsOf(*this, rowCluster), mode, data, lvl);
}

estimator::likelihood::function Normal::likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const {
    return normal_common::lagLikelihoodFunction(this, lag, kind, "Normal");
}

arma::vec Normal::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    if (!multi.expired()) return arma::zeros(clusterCount(0));
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
}

arma::vec Normal::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec&, const arma::mat& R, const unsigned& occasion) {
            return arma::vec(telvo::logNormPDF(outcomeValues(R) - compute_predicted(R, occasion), residVar()));
        });
}

autosolver::normal Normal::dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                    const unsigned& k, const autosolver::solution& s) const {
    if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
    const double s2 = residVar();
    if (in.mean.is_empty() || in.variance.is_empty()) {
        if (k != 0) throw telvo::error_debug("Null distribuiton not allowed.");
        autosolver::normal own;
        occasionMean(normal_common::occasionRows(lagWork, data, clusterIndex, t), own.mean);
        own.variance.set_size(own.mean.n_elem);
        own.variance.fill(s2);
        return own;
    }
    return normal_common::lagForm(
        lagWork, data, in, t, k, s, beta, s2, clusterIndex,
        [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
        [this](const arma::mat& rows, const arma::uvec&) { return outcomeValues(rows); });
}

// ---------------------------------------------------------------- predictions

arma::mat Normal::compute_predicted(const arma::mat& D) const {
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) {
        if (l < effectColumns.size() && !effectColumns[l].is_empty())
            mu += arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
        else
            normal_common::addRowEffects(mu, randomDesign(D, l), Us[l], stepCluster(l));
    }
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
    return mu;
}

arma::mat Normal::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu;
    occasionMean(D, mu);
    return mu;
}

void Normal::occasionMean(const arma::mat& D, arma::vec& mu) const {
    normal_common::occasionMean(lagWork, *this, D, beta, Us, effectColumns, clusterIndex, &heldFixed, &heldRandom, mu);
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
}

arma::mat Normal::compute_residual(const arma::mat& D) const { return outcomeValues(D) - compute_predicted(D); }
arma::mat Normal::compute_residual(const arma::mat& D, const unsigned& time) const {
    return outcomeValues(D) - compute_predicted(D, time);
}

arma::mat Normal::compute_latent(const arma::mat& D) const {
    return normal_common::latentEffects(D, levels, effectColumns, Us, rowCluster);
}

arma::mat Normal::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted(D); });
}

arma::vec Normal::transformed(const arma::mat& data) const {
    if (yTransform.identity) throw telvo::error_debug("No transformation present.");
    return yTransform.fun(data.col(outcomes[0]));
}

double Normal::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    return normal_common::coefficientVariance(X, j, residVar());
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> Normal::constraint(const parameter_type& type, const unsigned& i,
                                                     const unsigned& j) {
    using estimator::constraint;
    using estimator::parameterT;
    const double N = rowCount();
    if (type == parameter_type::residual_variance) {
        if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
        return normal_common::residualVarianceConstraint(
            rng, sigma2, N, [this](const double& x, const arma::mat& d) { return residVarAR(x, d); });
    }
    if (std::shared_ptr<constraint> c = normal_common::commonConstraint(
            *this, type, i, j, N, beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return compute_LL_correlation(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return compute_LL_correlation_L(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Normal model.");
}

void Normal::addStarts(const arma::vec& starts) {
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const arma::uword s = normal_common::startCovariances(effects, starts);
    sigma2 = starts[s];
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s + 1 + k];
    if (levelColumns.empty()) return;
    normal_common::startLevelLoadings(effects);
    refreshPhantomLoadings();
}

double Normal::residVarAR(const double&, const arma::mat& data) const {
    if (sigma2 < 0.0) return negInf;
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec e = outcomeValues(D) - fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) e -= arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
    const double n = e.n_elem;
    const double SS = arma::dot(e, e);
    double v = n, w = SS;
    if (priorResid == 1) {
        v = n + 2.0;
        w = SS + 1.0;
    } else if (priorResid == 2) {
        v = n - 2.0;
    }
    return (v / 2.0) * std::log(w / 2.0) - boost::math::lgamma(v / 2.0) - (v / 2.0 + 1.0) * std::log(sigma2) -
           (w / 2.0) / sigma2;
}

// ---------------------------------------------------------------- autosolver

estimator::Outcome::normal_term Normal::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                         const int& target) const {
    if (kind == predictor_term || kind == computed_term) {
        const normal_common::ValueTarget term = normal_common::valueTargetOf(
            kind, s, std::string("Unable to get autosolver function for ") + className() + ".");
        return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            if (term.own && !in.mean.is_empty() && !in.variance.is_empty())
                throw telvo::error_debug("The own term of an outcome must open its solver.");
            const int g = target - static_cast<int>(level) - 1;
            return normal_common::valueForm(D, in, compute_predicted(D), outcomeValues(D), residVar(), term.fixed,
                                            term.k, s, beta, fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                            g >= 0 ? clusterCount(g) : 0);
        };
    }
    if (kind == phantom_term && target == static_cast<int>(level)) {
        const std::uint32_t j = s.indicator();
        return [this, j](const arma::mat& data, const autosolver::normal& in) {
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug(std::string("Cannot be null distribution for ") + className() + " solving Phantom.");
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            const double lambda = phantomLambda1(j, 0);
            const arma::vec mu = compute_predicted(D);
            const arma::vec B = mu - lambda * D.col(levelColumns[0][j]);
            return normal_common::rowForm(in, arma::vec(D.n_rows, arma::fill::value(lambda)), outcomeValues(D) - B,
                                          residVar());
        };
    }
    throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
}

estimator::Outcome::normal_1D_term Normal::distributionFunc(const distribution_type& kind, const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        const arma::vec B = mu + s.B_vec(D, beta);
        return normal_common::parameterForm(in, s.A_vec(D, beta), outcomeValues(D) - B, residVar());
    };
}

estimator::Outcome::inv_gamma_term Normal::distributionFunc(const distribution_type& kind) const {
    if (kind != variance_term) throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
    return [this](const arma::mat& data, const autosolver::inv_gamma& in) {
        if (!autosolver::is_finite(in.shape) || !autosolver::is_finite(in.scale))
            throw telvo::error_debug("Null distribuiton not allowed.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        arma::vec e = compute_residual(D);
        if (hasOutcomePhantoms()) e += D.cols(levelColumns[0]) * phantomLambda1;
        return autosolver::inv_gamma(in.shape + e.n_elem * 0.5, in.scale + 0.5 * arma::dot(e, e));
    };
}

estimator::Outcome::lag_term Normal::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                     const autosolver::solution& s) const {
    if (kind > computed_term) throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
    // Fixed and computed uses alike: the solution gives the multiplier.
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return dist_lag(data, in, time, lag, s);
    };
}

estimator::Outcome::normal_mv_term Normal::distributionFuncMV(const distribution_type& kind,
                                                              const autosolver::solution& s,
                                                              const int& target) const {
    const int form = normal_common::multivariateFormOf(
        kind, s, std::string("Unable to get autosolver function for ") + className() + ".");
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        arma::mat buffer;
        return dist_mv(modelRows(data, buffer), in, s, target, form);
    };
}

autosolver::normal_mv Normal::dist_mv(const arma::mat& D, const autosolver::normal_mv& in,
                                      const autosolver::solution& s, const int& target, const int& form) const {
    if (!in.parameters)
        throw telvo::error_debug(std::string("Cannot be null distribution for ") + className() + " solving Multivariate.");
    const arma::vec mu = compute_predicted(D);
    const double s2 = residVar();
    const int g = target - static_cast<int>(level) - 1;
    return normal_common::multivariateForm(D, in, s, form, mu, outcomeValues(D), s2, beta, fixedPredictors,
                                           g >= 0 ? &stepCluster(g) : nullptr, g >= 0 ? clusterCount(g) : 0);
}

}  // namespace telvo::sem
