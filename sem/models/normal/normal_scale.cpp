/*
 * Draws and evaluates a continuous outcome whose residual variance can differ from row to row and
 * comes from a linked variance model. One draw moves the coefficients, the random effects and
 * their covariances, lets the variance model move on the new residuals, imputes missing values,
 * and then stores the summaries that params() and postDraw() report. Methods given the full data
 * first reduce it to rows of the model's level through modelRows; methods given D expect those
 * rows already. Likelihoods, predictions and autosolver terms read the current beta, Us and Sigma
 * and compute the variances from the rows they receive.
 */
#include "sem/models/normal/normal_scale.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"
#include "sem/multi.hpp"

namespace telvo::sem {

namespace {

using normal_common::appendLowerTriangle;

}  // namespace

NormalScale::NormalScale(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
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
    // Plain columns and computed terms share one coefficient vector, so 3 fixed columns and 2
    // computed terms give p = 5.
    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    quantileResidVar.zeros(LogScale::proportions.n_elem);
    drawResid = resid;
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    // The residual prior comes first and the random-effect prior second, so the caller's array
    // must hold at least two values.
    priorResid = priors[0];
    priorRaneff = priors[1];
    imputeTuner = tune_obj::step(3.0, 0);
    // Filled before effectsOf is called on the next line, which takes these row-to-cluster
    // indices; with the two swapped the effects would be set up from an empty list.
    rowCluster = normal_common::rowClusters(level, clusterIndex);
    normal_common::initEffects(normal_common::effectsOf(*this, rowCluster),
                               [this](const arma::uword& l) { return clusterCount(l); });
    // The test is on the outer list, so a list that holds just empty column sets is refused too.
    // Throwing from the constructor still releases the members built so far.
    if (!phantomColumns.empty()) throw telvo::error("ERROR: Phantom variable are not allowed with variance models.");
}

NormalScale::~NormalScale() = default;

// Counts units of the model's level, not data rows. With cluster levels above, the first index
// vector has one entry per unit; otherwise the count comes from clusterIndex.units, which can be
// unset (zero or less), a case that logLikelihood tests for itself.
arma::uword NormalScale::rowCount() const {
    if (!rowCluster.empty()) return rowCluster[0].n_elem;
    return static_cast<arma::uword>(clusterIndex.units);
}

// k counts from the first level above the model's own, so callers holding a level number pass lvl
// - level - 1.
arma::uword NormalScale::clusterCount(const arma::uword& k) const {
    return normal_common::clusterCount(clusterIndex, k);
}

// The result may refer to data or to buffer, so the caller must keep both alive for as long as it
// uses the reference. This is why callers declare buffer just before the call.
const arma::mat& NormalScale::modelRows(const arma::mat& data, arma::mat& buffer) const {
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat NormalScale::fixedDesign(const arma::mat& D) const {
    return normal_common::designView(D, fixedPredictors, computes);
}

arma::mat NormalScale::randomDesign(const arma::mat& D, const arma::uword& l) const {
    return normal_common::designView(D, randomPredictors[l], randomComputes[l]);
}

// Applies yTransform, which puts the residuals and likelihoods formed from these values on the
// transformed scale.
arma::vec NormalScale::outcomeValues(const arma::mat& D) const {
    return normal_common::outcomeValues(yTransform, D, outcomes[0]);
}

// ---------------------------------------------------------------- variances

void NormalScale::addLogScale(LogScale* model) {
    // The callback captures this, so the model must stay at its address and outlive the variance
    // model's use of it.
    variance_model::link(*this, model, logScale,
                         [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
}

arma::vec NormalScale::residVar(const arma::mat& D) const { return variance_model::caseVariances(*this, logScale, D); }

// For callers holding the full data: the result has one variance per unit of the model's level, in
// the order that missingRows indexes.
arma::vec NormalScale::residVar_convert(const arma::mat& data) const {
    arma::mat buffer;
    return residVar(modelRows(data, buffer));
}

// Stores the mean and the quantiles as members. The mean then acts as the single residual variance
// in the variance decomposition and in postDraw, so it has to be refreshed before either uses it.
void NormalScale::summariseVariances(const arma::mat& D) {
    variance_model::summarise(*this, logScale, D, meanResidVar, quantileResidVar);
}

arma::mat NormalScale::Sigma_s(const int& l) const { return Sigma[l]; }
arma::mat NormalScale::iSigma_s(const int& l) const { return iSigma[l]; }

void NormalScale::checkPriors(const std::string& modelName) const {
    // q and n run in parallel over the random levels: a level with 2 effects and 50 clusters adds
    // 2 to q and 50 to n. The effect count is read off Sigma, which the constructor has already
    // sized.
    std::vector<unsigned> q, n;
    for (unsigned l = 0; l < levels; ++l) {
        q.push_back(Sigma[l].n_rows);
        n.push_back(static_cast<unsigned>(clusterCount(l)));
    }
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, 3, static_cast<unsigned>(rowCount()), level, 0);
}

// ---------------------------------------------------------------- draw

void NormalScale::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // The designs alias the data when their columns are one run of plain
    // columns and nothing this draw writes can change them (no centring
    // link); otherwise they are copies.
    const normal_common::DrawDesigns designs = normal_common::drawDesigns(*this, D, !centering);
    const arma::mat& X = designs.X;
    const std::vector<arma::mat>& Z = designs.Z;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);

    // The case variances before the variance model moves weight the
    // coefficient and random-effect steps.
    const arma::vec s = residVar(D);
    // r starts as the outcome and is worn down in place: effects, block term and coefficients come
    // off in turn, until it is the residual that the variance model and the imputation need.
    arma::vec r = outcomeValues(D);
    // Saved while r is still the full outcome. imputeMissing subtracts the final residual from it
    // to recover the fitted mean, which is impossible once r has been reduced.
    const arma::vec yMissing = missing ? arma::vec(r.elem(missingRows)) : arma::vec();
    normal_common::centreStartEffects(effects, Z);
    // Takes off the effects of the previous iteration, so the coefficients are drawn given those
    // effects.
    normal_common::removeEffects(r, Z, effects, arma::vec());
    // lock() keeps the block alive while its term is used; without a block nothing is taken off.
    // The term is not put back into r, so the mean that imputeMissing forms as outcome minus
    // residual includes it.
    if (const std::shared_ptr<Multi> block = multi.lock()) r -= block->A_vec(data, outcomes[0]);

    // Coefficients: weighted least squares under the flat prior.
    // In centred columns where a predictor's mean is large against its
    // spread (exact; see gibbs::largeMeanShift).
    const arma::vec precision = 1.0 / s;
    // With shared coefficients no shift is decided, and the later steps work in the raw columns.
    gibbs::ColumnShift shift;
    if (sharedIdx.is_empty()) gibbs::decideShift(shift, X);
    // Each row counts by the inverse of its variance, so a row with variance 4 has a quarter of
    // the weight of a row with variance 1. sharedIdx is passed along with drawnIdx because shared
    // coefficients are not among those drawn here.
    normal_common::updateRowWeightedCoefficients(
        gibbs::centredDesign(shift, X), r, beta, drawnIdx, sharedIdx, precision,
        [&](const arma::mat& A, const arma::vec& b) { return gibbs::drawCoefficientsWeighted(A, b, *rng); });
    // Returns beta to the raw columns before later steps read it. If the centred draw gives slope
    // 2 and intercept 5 for a predictor with mean 1000, the raw intercept is 5 - 2 * 1000 = -1995
    // and the fitted values are the same, so r needs no change.
    gibbs::shiftBack(shift, beta);

    // Filled while the effects are drawn and used again for the effect means and the variance
    // decomposition below, which saves forming the cross products twice.
    std::vector<arma::mat> ZtZ(levels);
    normal_common::drawEffectsByRow(effects, r, Z, ZtZ, s);
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values (the flat prior; the fit stays as it is).
    normal_common::redrawCentredCoefficients(centred, effects, X, Z, {}, beta, drawnIdx,
                                             sharedIdx, 0.0);
    // Comes after the effects have their final values for this iteration, because the covariances
    // are drawn conditional on them.
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // The variance model moves on the residuals of the new location part.
    if (logScale) logScale->draw_log_scale(r, data);

    // The variances are computed afresh instead of reusing s: the variance model has just moved,
    // and s would pair the new location part with the old variances.
    if (drawsValues()) imputeMissing(data, yMissing, r, residVar_convert(data));

    // Must follow the variance model's move and precede the decomposition, which takes
    // meanResidVar as its residual variance.
    summariseVariances(D);
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    // The raw cross product is formed just when no shift is active, as the shift otherwise
    // supplies its own. XtX below is a reference that may point at XtXraw, so XtXraw has to stay
    // in scope until the decomposition is done.
    const arma::mat XtXraw = shift.active ? arma::mat() : arma::mat(X.t() * X);
    const arma::mat& XtX = gibbs::covarianceCrossProduct(shift, XtXraw);
    const arma::rowvec xMeans = gibbs::columnMeans(shift, X, XtX);
    normal_common::storeDecomposition(*this,
                                      gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma,
                                                               randomIntercept, hasIntercept, meanResidVar, true, &shift),
                                      stdBeta);
}

// Chooses among four ways to draw the missing values: a joint draw by the solver if one is set, a
// direct normal draw if no other likelihood depends on the outcome, random-walk Metropolis, or
// elliptical slice sampling. r must be the final residual of this iteration and v the variances
// after the variance model's move, both with one entry per unit.
void NormalScale::imputeMissing(arma::mat& data, const arma::vec& yMissing, const arma::vec& r, const arma::vec& v) {
    const arma::uword nMiss = missingRows.n_elem;
    const arma::vec eMissing = r.elem(missingRows);
    const arma::vec vMissing = v.elem(missingRows);
    // Outcome minus residual is the fitted mean: a current value of 7 with residual 2 gives mean
    // 5, whatever terms were taken off r.
    const arma::vec mean = yMissing - eMissing;
    arma::vec values;
    if (solver) {
        values = solver->draw(data, missingRows);
    } else if (!valueLL) {
        // With nothing else depending on the values, the normal conditional is exact. The draw
        // takes standard deviations, hence the root: mean 5 and variance 4 are drawn with standard
        // deviation 2.
        values = gibbs::drawMissingDirect(mean, arma::sqrt(vMissing), *rng);
    } else {
        const normal_common::MissingValues m = normal_common::missingOf(*this);
        auto proposedLL = [&](const arma::vec& proposal) {
            return normal_common::proposedLikelihoods(m, data, proposal);
        };
        if (!multi.expired() || !ess_sampler) {
            // Random-walk Metropolis with the root of the mean case variance
            // as the scale; valueLL holds this model's likelihood too.
            const double step = imputeTuner.multiplier * std::sqrt(arma::mean(v));
            // The step is symmetric around the current value, so the acceptance needs no proposal
            // correction and the likelihood difference d is enough.
            const arma::vec proposal = yMissing + step * rng->randn(static_cast<int>(nMiss), 1);
            // One log ratio per missing unit, in the order of missingRows.
            const arma::vec d = proposedLL(proposal) - valueLL->logLikelihood(data, level).elem(missingRows);
            values = normal_common::acceptMissing(m, yMissing, proposal, d);
        } else {
            // Elliptical slice sampling: each value's own normal conditional
            // is its Gaussian prior, the other models shape the slice.
            const arma::vec currentLL =
                valueLL->logLikelihood(data, level).elem(missingRows) - telvo::logNormPDF(eMissing, vMissing);
            // Takes the model's own normal density out of the full likelihood, since the slice
            // already uses it as the prior and would count it twice. A full value of -5 with an
            // own density of -2 leaves -3 for the other models. currentLL above is reduced in the
            // same way, so the two are comparable.
            auto otherLL = [&](const arma::vec& proposal) {
                return arma::vec(proposedLL(proposal) - telvo::logNormPDF(proposal - mean, vMissing));
            };
            try {
                values = gibbs::ellipticalSlice(yMissing, mean, vMissing, currentLL, otherLL, ess_max_niter, *rng);
            } catch (const gibbs::EllipticalSliceFailure&) {
                // Turns the sampler's internal exception into the program's own error, which
                // leaves the draw before writeMissing is reached.
                throw telvo::error_ess();
            }
        }
    }
    normal_common::writeMissing(normal_common::missingOf(*this), data, values);
}

void NormalScale::tune() {
    // The flag tells whether a linked likelihood exists, because imputeMissing reads the step
    // multiplier in that case alone.
    normal_common::tune(missing, valueLL != nullptr, imputeTuner, effectColumns, effectTuners);
}

tune_results NormalScale::tuneResults() const { return normal_common::tuneResults(imputeTuner, effectTuners); }

// ---------------------------------------------------------------- parameters

arma::vec NormalScale::params() const {
    // The layout is a contract with whoever labels the output: the lower triangle of each level's
    // covariance, the variance summary, then the coefficients. A level with 2 effects contributes
    // 3 numbers.
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    variance_model::appendSummary(out, meanResidVar, quantileResidVar);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

// Ignores the data and reads stdBeta and meanResidVar as the last draw left them, so it is
// meaningful after a draw.
arma::vec NormalScale::postDraw(const arma::mat&) const {
    return variance_model::standardizedDraw(*this, Sigma, meanResidVar, stdBeta, beta.n_elem, hasIntercept,
                                            randomIntercept);
}

arma::vec NormalScale::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

// The case variances add nothing here, as they belong to the variance model. With 5 coefficients
// of which 3 are drawn here, and one 2 by 2 covariance, the count is 3 + 3 = 6.
std::uint32_t NormalScale::n_estimated() const {
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    return n;
}

std::uint32_t NormalScale::betas() const { return beta.n_elem; }

double NormalScale::getMissingPercent() const {
    return normal_common::missingPercent(missingRows.n_elem, rowCount());
}

std::vector<double> NormalScale::getMissingPercents() const { return {getMissingPercent()}; }

// Uses the average case variance as if it were common to the rows, so the row weights of the
// coefficient draw do not enter this value.
double NormalScale::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    return normal_common::coefficientVariance(fixedDesign(D), j, arma::mean(residVar(D)));
}

void NormalScale::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (variance_model::refuseLabelledEffects(index, kind)) return;
    // Other kinds are dropped without an error. Coefficient indicators fill drawnIdx and
    // sharedIdx, which in turn turn off the column shift in draw and change n_estimated.
    if (kind != estimator::indicator_coefficients) return;
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, effectColumns);
}

void NormalScale::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    normal_common::addLL(ll, kind, valueLL, effectLL);
}

void NormalScale::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s,
                          const distribution_type& kind) {
    if (kind != predictor_term)
        throw telvo::error_debug(std::string("Unable to set autosolver for ") + className() + ".");
    // From now on imputeMissing leaves the missing values to this solver, ahead of its other
    // methods. A later call replaces the solver.
    solver = s;
}

void NormalScale::addTransform(const estimator::transform& t) { yTransform = t; }
estimator::transform NormalScale::getTransform() const { return yTransform; }
// Takes ownership of link and deletes the one held before. A link also makes draw copy its designs
// instead of aliasing the data, because the centred columns can change during the draw.
void NormalScale::setCentering(estimator::covariate_link* link) { centering.reset(link); }
// Held weakly, so the block must be kept alive elsewhere. While it lives, the likelihood methods
// return zeros.
void NormalScale::addMulti(const std::shared_ptr<Multi>& block) { multi = block; }

std::shared_ptr<estimator::constraint> NormalScale::constraint(const parameter_type& type, const unsigned& i,
                                                               const unsigned& j) {
    // The case variances come from the variance model; a label on a residual
    // variance has nothing to draw and would be silently ignored.
    if (type == parameter_type::residual_variance)
        throw telvo::error(
            "ERROR: The residual variance of an outcome with a variance model cannot carry a label:\n"
            "       its residual variances come from the variance model. Remove the label.");
    // A null result means the type is not one of the common ones and leads to the error below. The
    // callbacks capture this, so the model must outlive the constraint.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, static_cast<double>(rowCount()), beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return compute_LL_correlation(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return compute_LL_correlation_L(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug(std::string("Unrecognized constraint for ") + className() + " model.");
}

void NormalScale::addStarts(const arma::vec& starts) {
    const arma::uword s = normal_common::startCovariances(normal_common::effectsOf(*this, rowCluster), starts);
    // starts must hold at least s + beta.n_elem values: with s = 3 and four coefficients, entries
    // 3 to 6 are read.
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s + k];
}

// ---------------------------------------------------------------- likelihoods

arma::vec NormalScale::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // The mean includes the current random effects, so this likelihood is conditional on them.
    // levelSums then adds rows within clusters when lvl lies above the model's level: two rows at
    // -1 and -2.5 give their cluster -3.5.
    const arma::vec ll = telvo::logNormPDF(outcomeValues(D) - compute_predicted(D), residVar(D));
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

arma::vec NormalScale::logLikelihood(const arma::mat& data, const int& lvl) const {
    // In a multivariate block the outcome has no separate likelihood of its own, so it adds zeros.
    // They have the length of the ordinary result, which lets callers add or index them as usual.
    if (!multi.expired()) {
        if (lvl > static_cast<int>(level)) return arma::zeros(clusterCount(lvl - level - 1));
        // One zero per unit of the model's level (the data rows of a model
        // without cluster levels when its index holds no unit count).
        return arma::zeros(rowCluster.empty() && clusterIndex.units <= 0 ? data.n_rows : rowCount());
    }
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double NormalScale::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }

// The first argument is not used: the value under test has to be in the model's state before the
// call, or the result will not reflect it.
double NormalScale::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec NormalScale::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    // The row indices go unused because each variance is computed from the occasion's own rows R,
    // not looked up by cluster.
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec&, const arma::mat& R, const unsigned& occasion) {
            return arma::vec(telvo::logNormPDF(outcomeValues(R) - compute_predicted(R, occasion), residVar(R)));
        });
}

arma::vec NormalScale::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    // One zero per first-level cluster, as the lagged likelihood has one value per series rather
    // than per row.
    if (!multi.expired()) return arma::zeros(clusterCount(0));
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
}

arma::vec NormalScale::marginal_logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) {
        // H counts the cluster levels above the model's, so H - 1 indexes the highest: with two
        // levels above, the zeros are one per cluster of the second.
        const arma::uword H = normal_common::stepCount(level, clusterIndex);
        if (H) return arma::zeros(clusterCount(H - 1));
        return arma::zeros(rowCluster.empty() && clusterIndex.units <= 0 ? data.n_rows : rowCount());
    }
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

arma::vec NormalScale::compute_marginal_logLikelihood(const arma::mat& D) const {
    // Without random effects there is nothing to integrate out, and the ordinary likelihood summed
    // to the top level is already the marginal one.
    if (levels == 0) return compute_logLikelihood(D, level + normal_common::stepCount(level, clusterIndex));
    // Takes off the fixed part alone. The effects enter through Sigma in the marginal covariance;
    // subtracting Us as well would count them twice.
    const arma::vec r = outcomeValues(D) - fixedDesign(D) * beta;
    std::vector<arma::uword> terms(levels);
    for (unsigned l = 0; l < levels; ++l) terms[l] = randomPredictors[l].n_elem + randomComputes[l].size();
    std::vector<arma::uvec> blockRows;
    std::vector<std::vector<likelihoods::MarginalGroup>> blocks;
    likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, blockRows, blocks);
    std::vector<arma::mat> Z(levels);
    for (unsigned l = 0; l < levels; ++l) Z[l] = randomDesign(D, l);
    return likelihoods::marginalLogLikelihood(r, residVar(D), Z, Sigma, blockRows, blocks,
                                              normal_common::framesHold(*this));
}

arma::vec NormalScale::compute_Us_LL(const arma::mat& data, const int& lvl) const {
    return normal_common::dataEffectsLogLikelihood(data, lvl, level, clusterIndex, Us, Sigma, SigmaNet, levelColumns,
                                                   phantomLambda, effectColumns);
}

double NormalScale::compute_LL_correlation(const double&, const arma::mat&) {
    throw telvo::error("ERROR: Scale models do not support phantom variables.");
}

double NormalScale::compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
    // The model is built without phantom columns, so no random level has
    // correlations to rebuild.
    const int l = lvl - 1 - static_cast<int>(level);
    if (l < 0 || static_cast<std::size_t>(l) >= phantomRho.size())
        throw telvo::error("ERROR: Scale models do not support phantom variables.");
    if (!normal_common::refreshLevelLoadings(normal_common::effectsOf(*this, rowCluster), lvl, mode != 0.0))
        return -std::numeric_limits<double>::infinity();
    if (mode == 0.0) return 0.0;
    return arma::accu(compute_Us_LL(data, lvl));
}

estimator::likelihood::function NormalScale::likelihoodFunc(const unsigned& lag,
                                                            const estimator::likelihood_type& kind) const {
    return normal_common::lagLikelihoodFunction(this, lag, kind, className());
}

// ---------------------------------------------------------------- predictions

arma::mat NormalScale::compute_predicted(const arma::mat& D) const {
    // D must hold the units of the model's level, complete and in order, because rowCluster[l]
    // finds a row's effects by its position. A subset of rows would pick up the effects of other
    // clusters, so tables of one occasion go through occasionMean instead.
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) normal_common::addRowEffects(mu, randomDesign(D, l), Us[l], rowCluster[l]);
    return mu;
}

arma::mat NormalScale::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu;
    occasionMean(D, mu);
    return mu;
}

// Works in the matrices of lagWork, which the lagged terms share, so calls on the same model must
// not overlap.
void NormalScale::occasionMean(const arma::mat& D, arma::vec& mu) const {
    normal_common::occasionMean(lagWork, *this, D, beta, Us, {}, clusterIndex, nullptr, nullptr, mu);
}

arma::mat NormalScale::compute_residual(const arma::mat& D) const { return outcomeValues(D) - compute_predicted(D); }
arma::mat NormalScale::compute_residual(const arma::mat& D, const unsigned& time) const {
    return outcomeValues(D) - compute_predicted(D, time);
}

arma::mat NormalScale::compute_latent(const arma::mat& D) const {
    return normal_common::latentEffects(D, levels, effectColumns, Us, rowCluster);
}

arma::mat NormalScale::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted(D); });
}

// Reads the data rows directly, without modelRows, so above the lowest level a unit's value
// appears once for each of its data rows.
arma::vec NormalScale::transformed(const arma::mat& data) const {
    if (yTransform.identity) throw telvo::error_debug("No transformation present.");
    return yTransform.fun(data.col(outcomes[0]));
}

// ---------------------------------------------------------------- autosolver

estimator::Outcome::normal_term NormalScale::distributionFunc(const distribution_type& kind,
                                                              const autosolver::solution& s,
                                                              const int& target) const {
    if (kind == phantom_term && target == static_cast<int>(level)) {
        // The error is raised when the returned function runs, not when it is requested.
        return [this](const arma::mat&, const autosolver::normal& in) -> autosolver::normal {
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug(std::string("Cannot be null distribution for ") + className() +
                                         " solving Phantom.");
            // The model is built without phantom columns, so no phantom
            // enters its mean.
            throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
        };
    }
    const normal_common::ValueTarget term = normal_common::valueTargetOf(
        kind, s, std::string("Unable to get autosolver function for ") + className() + ".");
    return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        if (term.own && !in.mean.is_empty() && !in.variance.is_empty())
            throw telvo::error_debug("The own term of an outcome must open its solver.");
        // Index of the target level among those above the model's own: with level 0, target 2
        // gives g = 1. A target at the model's level gives -1, and the null index with a count of
        // 0 means that rows are not gathered into clusters.
        const int g = target - static_cast<int>(level) - 1;
        return normal_common::valueForm(D, in, compute_predicted(D), outcomeValues(D), residVar(D), term.fixed, term.k,
                                        s, beta, fixedPredictors, g >= 0 ? &rowCluster[g] : nullptr,
                                        g >= 0 ? clusterCount(g) : 0);
    };
}

estimator::Outcome::normal_1D_term NormalScale::distributionFunc(const distribution_type& kind,
                                                                 const autosolver::solution& s) const {
    if (kind != parameter_term)
        throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
    // Copies s but captures this, so the returned function uses the coefficients and variances
    // current at each call and must not outlive the model. It treats the outcome as B + A x + e in
    // the parameter x, with a separate variance for each row's e.
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec B = arma::vec(compute_predicted(D)) + s.B_vec(D, beta);
        const arma::vec A = s.A_vec(D, beta);
        return normal_common::rowVarianceParameterForm(in, A, outcomeValues(D) - B, residVar(D));
    };
}

estimator::Outcome::inv_gamma_term NormalScale::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug(std::string("ERROR: Cannot obtain distribution for ") + className() + " variables.");
}

estimator::Outcome::lag_term NormalScale::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                          const autosolver::solution& s) const {
    // Relies on the order of the enumerators: kinds up to computed_term are accepted, so a new
    // kind placed before it would pass this test.
    if (kind > computed_term)
        throw telvo::error_debug(std::string("Unable to get autosolver function for ") + className() + ".");
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return dist_lag(data, in, time, lag, s);
    };
}

autosolver::normal NormalScale::dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                         const unsigned& k, const autosolver::solution& s) const {
    if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
    // An empty incoming term means that this outcome opens the solver. That is possible just at
    // lag 0, where the result is the outcome's own mean and variances at time t; a later lag needs
    // a distribution to combine with.
    if (in.mean.is_empty() || in.variance.is_empty()) {
        if (k != 0) throw telvo::error_debug("Null distribuiton not allowed.");
        const arma::mat& rows = normal_common::occasionRows(lagWork, data, clusterIndex, t);
        arma::vec mu;
        occasionMean(rows, mu);
        return autosolver::normal(mu, residVar(rows));
    }
    return normal_common::lagForm(
        lagWork, data, in, t, k, s, beta, [this](const arma::mat& rows) { return residVar(rows); }, clusterIndex,
        [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
        [this](const arma::mat& rows, const arma::uvec&) { return outcomeValues(rows); });
}

estimator::Outcome::normal_mv_term NormalScale::distributionFuncMV(const distribution_type& kind,
                                                                   const autosolver::solution& s,
                                                                   const int& target) const {
    const int form = normal_common::multivariateFormOf(
        kind, s, std::string("Unable to get autosolver function for ") + className() + ".");
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        arma::mat buffer;
        return dist_mv(modelRows(data, buffer), in, s, target, form);
    };
}

autosolver::normal_mv NormalScale::dist_mv(const arma::mat& D, const autosolver::normal_mv& in,
                                           const autosolver::solution& s, const int& target,
                                           const int& form) const {
    // Unlike the univariate terms, this one cannot open a solver and needs an incoming
    // distribution. g below follows the same rule as in distributionFunc: -1 means the model's own
    // level, without gathering by cluster.
    if (!in.parameters)
        throw telvo::error_debug(std::string("Cannot be null distribution for ") + className() +
                                 " solving Multivariate.");
    const int g = target - static_cast<int>(level) - 1;
    return normal_common::multivariateForm(D, in, s, form, compute_predicted(D), outcomeValues(D), residVar(D), beta,
                                           fixedPredictors, g >= 0 ? &rowCluster[g] : nullptr,
                                           g >= 0 ? clusterCount(g) : 0);
}

}  // namespace telvo::sem
