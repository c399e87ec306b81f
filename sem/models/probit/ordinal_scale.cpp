/*
 * Implements the ordinal outcome whose latent responses have a separate residual variance for each
 * case, taken from a linked variance model instead of a single fixed value. One sweep in draw()
 * moves the latent responses, then the coefficients, random effects and their covariances, and
 * lastly the variance model, passing one residual vector along. The likelihoods and autosolver
 * terms work on the current latent responses with variances from residVar(), so they describe the
 * latent normal, while the predictions turn mean and variance into category probabilities. Inside
 * a multivariate block several of the likelihoods defer to Ordinal or return zeros.
 */
#include "sem/models/probit/ordinal_scale.hpp"

#include <cmath>
#include <string>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"
#include "sem/multi.hpp"

namespace telvo::sem {

namespace {

using normal_common::appendLowerTriangle;

// Used by the single-value and parameter terms; the second message serves the lag and multivariate
// terms.
const char* const functionRefused = "Unable to get autosolver function for Ordinal.";
const char* const blockFunctionRefused = "Unable to get autosolver function for OrdinalScale.";

}  // namespace

// The outcome base is initialised here with the same columns, computes and levels that are handed
// to Ordinal, so a change to one argument list has to be made in both. The flag built from the
// missing rows is true as soon as one row is missing.
OrdinalScale::OrdinalScale(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
                           const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
                           const std::vector<estimator::compute>& fixedComputes,
                           const std::vector<arma::uvec>& randomColumns,
                           const std::vector<std::vector<estimator::compute>>& randomComputes,
                           const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels,
                           const unsigned& lvl, const estimator::cluster& clusters, const int* priors,
                           const bool& resid, const bool& intercept, const std::vector<unsigned>& randIntercept)
    : estimator::Outcome(parent, telvo::data::type::ordinal, arma::uvec{outcomeColumn}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, !missing.is_empty()),
      Ordinal(parent, missing, outcomeValues, outcomeColumn, fixedColumns, fixedComputes, randomColumns, randomComputes,
              phantomColumns, nLevels, lvl, clusters, priors, resid, intercept, randIntercept) {
    // One slot for each summary proportion, so the vector has its length before the first draw.
    quantileResidVar.zeros(LogScale::proportions.n_elem);
    if (!phantomColumns.empty()) throw telvo::error("ERROR: Phantom variable are not allowed with variance models.");
}

// ---------------------------------------------------------------- variances

void OrdinalScale::addLogScale(LogScale* model) {
    // The callback holds a plain pointer to this object, which must therefore stay alive and at
    // the same address while the variance model can still call it.
    variance_model::link(*this, model, logScale,
                         [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
}

// Expects rows already in model form; residVar_convert() below is the entry for raw data.
arma::vec OrdinalScale::residVar(const arma::mat& D) const { return variance_model::caseVariances(*this, logScale, D); }

arma::vec OrdinalScale::residVar_convert(const arma::mat& data) const {
    // Declared by the caller because the rows returned by modelRows() may refer to it, so it has
    // to live as long as they are used. The same pattern recurs throughout.
    arma::mat buffer;
    return residVar(modelRows(data, buffer));
}

// Refreshes the two stored summaries that params() reports; the mean also feeds the variance
// decomposition and postDraw().
void OrdinalScale::summariseVariances(const arma::mat& D) {
    variance_model::summarise(*this, logScale, D, meanResidVar, quantileResidVar);
}

// ---------------------------------------------------------------- draw

void OrdinalScale::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // The designs alias the data unless a centring link refreshes columns
    // during the draw (see Ordinal::draw).
    const normal_common::DrawDesigns designs = normal_common::drawDesigns(*this, D, !centering);
    const arma::mat& X = designs.X;
    const std::vector<arma::mat>& Z = designs.Z;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);

    // The case variances before the variance model moves serve every step
    // up to its sweep.
    const arma::vec v = residVar(D);
    // linearPredictor() fills both of these besides returning eta. latentTarget() needs them after
    // the latent responses have moved, when it builds the target for the coefficients.
    arma::vec others, shift;
    const arma::vec eta = linearPredictor(data, D, X, Z, effects, arma::vec(), others, shift);

    drawLatentResponses(data, eta, v);

    // Coefficients: weighted least squares of the latent responses under the
    // flat prior.
    arma::vec r = latentTarget(others, shift);
    // In centred columns where a predictor's mean is large against its
    // spread (exact; see gibbs::largeMeanShift).
    const arma::vec precision = 1.0 / v;
    // Stays in its initial state when coefficients are shared, because no shift is decided for
    // them.
    gibbs::ColumnShift columnShift;
    if (sharedIdx.is_empty()) gibbs::decideShift(columnShift, X);
    // The scale passed to drawCoefficients() is 1 because the case variances are already in the
    // row precisions; passing a variance there too would count it twice.
    normal_common::updateRowWeightedCoefficients(
        gibbs::centredDesign(columnShift, X), r, beta, drawnIdx, sharedIdx, precision,
        [&](const arma::mat& A, const arma::vec& b) { return gibbs::drawCoefficients(A, b, 1.0, *rng); });
    // Has to run before beta meets the uncentred X again. For example, with a column mean of 100,
    // a slope of 0.5 and a centred intercept of 52, the intercept on the original scale is 52 -
    // 0.5 * 100 = 2.
    gibbs::shiftBack(columnShift, beta);

    // Filled while the effects are drawn and used again below for the effect means and the
    // decomposition, so the cross products are not formed twice.
    std::vector<arma::mat> ZtZ(levels);
    normal_common::drawEffectsByRow(effects, r, Z, ZtZ, v);
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values (the flat prior; the latent fit stays).
    normal_common::redrawCentredCoefficients(centred, effects, X, Z, {}, beta, drawnIdx, sharedIdx, 0.0);
    // Comes after the effects and the confounded coefficients have settled, so the covariances are
    // drawn given the effects of this sweep.
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // The variance model moves on the latent residuals of the new location
    // part; a block draws its members' variances itself.
    if (logScale) logScale->draw_log_scale(r, data);

    // The variances are computed afresh because v still holds those from before the variance model
    // moved. This must precede the decomposition, which reads meanResidVar.
    summariseVariances(D);
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    // Unweighted on purpose of the decomposition, which takes the residual part from meanResidVar;
    // the weighted products are used only for drawing the coefficients.
    const arma::mat XtX = X.t() * X;
    arma::rowvec xMeans;
    // With an intercept, the first row of XtX holds the column sums, so dividing by N gives the
    // means: a column 2, 4, 6 has sum 12 and mean 4. Without one the columns are summed directly,
    // and with no columns the means stay empty.
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(*this,
                                      gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma,
                                                               randomIntercept, hasIntercept, meanResidVar),
                                      stdBeta);
}

// ---------------------------------------------------------------- parameters

arma::vec OrdinalScale::params() const {
    // The order is fixed: covariances level by level, the residual variance summary, coefficients,
    // thresholds. Only the lower triangle is kept, so a 2 by 2 covariance gives three values.
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    variance_model::appendSummary(out, meanResidVar, quantileResidVar);
    for (const double b : beta) out.push_back(b);
    for (const double t : tau) out.push_back(t);
    return arma::vec(out);
}

// Ignores the data and reads the covariances, mean variance and standardised coefficients as the
// last draw() left them, so it belongs after a draw.
arma::vec OrdinalScale::postDraw(const arma::mat&) const {
    return variance_model::standardizedDraw(*this, Sigma, meanResidVar, stdBeta, beta.n_elem, hasIntercept,
                                            randomIntercept);
}

void OrdinalScale::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    // A refused request ends here, before Ordinal registers anything.
    if (variance_model::refuseLabelledEffects(index, kind)) return;
    Ordinal::addIndicator(index, kind);
}

void OrdinalScale::addStarts(const arma::vec& starts) {
    // Returns the position after the covariances, from which the coefficients and then the
    // thresholds are read.
    arma::uword s = normal_common::startCovariances(normal_common::effectsOf(*this, rowCluster), starts);
    // Has no length check, so the starts must cover all covariances and coefficients. The
    // thresholds may be cut short; those without a start keep their present value.
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s++];
    for (arma::uword k = 0; k < tau.n_elem && s < starts.n_elem; ++k) tau[k] = starts[s++];
    // Rebuilt because tau was just overwritten element by element.
    thresholdStats = Threshold(tau);
    // The latent responses around the intercept with variance 1: the case
    // variances of a unit whose variance predictors are 0.
    const double mu = hasIntercept && beta.n_elem ? beta[0] : 0.0;
    drawLatent(arma::vec(yStar.n_elem, arma::fill::value(mu)), arma::vec{1.0});
    // Runs after drawLatent() so that it replaces whatever that put in the missing rows. They have
    // no observed category, so the value is not limited by thresholds.
    for (const arma::uword i : missingRows) yStar[i] = mu + rng->normal(rng->engine);
}

// Uses a single variance, the mean over cases, in place of the row weights of draw(). Case
// variances of 0.5 and 1.5 enter as 1.
double OrdinalScale::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    return normal_common::coefficientVariance(fixedDesign(D), j, arma::mean(residVar(D)));
}

std::shared_ptr<estimator::constraint> OrdinalScale::constraint(const parameter_type& type, const unsigned& i,
                                                                const unsigned& j) {
    // The case variances come from the variance model: there is no residual
    // variance to share.
    if (type == parameter_type::residual_variance)
        throw telvo::error("ERROR Cannot constrain residual variance for scale models");
    return Ordinal::constraint(type, i, j);
}

// ---------------------------------------------------------------- likelihoods

arma::vec OrdinalScale::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // The density of the latent responses given the current random effects, one value per row,
    // which levelSums() then adds up to the requested level.
    const arma::vec ll = telvo::logNormPDF(yStar - arma::vec(compute_predicted(D)), residVar(D));
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

arma::vec OrdinalScale::logLikelihood(const arma::mat& data, const int& lvl) const {
    // A live multi means the outcome belongs to a multivariate block, and Ordinal's version
    // answers instead.
    if (!multi.expired()) return Ordinal::logLikelihood(data, lvl);
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

arma::vec OrdinalScale::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec& rows, const arma::mat& R, const unsigned& occasion) {
            // The same row indices pick the latent responses and the rows of R, which keeps means,
            // variances and responses aligned.
            return arma::vec(telvo::logNormPDF(arma::vec(yStar.elem(rows)) - arma::vec(compute_predicted(R, occasion)),
                                               residVar(R)));
        });
}

estimator::likelihood::function OrdinalScale::likelihoodFunc(const unsigned& lag,
                                                             const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for OrdinalScale variables.");
    return [this, lag](const arma::mat& data, const int& time) -> arma::vec {
        // Within a block the outcome contributes nothing by itself: one zero per unit of the
        // lowest grouping keeps the expected length.
        if (!multi.expired()) return arma::zeros(clusterCount(0));
        arma::mat buffer;
        return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
    };
}

arma::vec OrdinalScale::compute_marginal_logLikelihood(const arma::mat& D) const {
    // Without random effects there is nothing to integrate out, so the conditional likelihood is
    // summed to the top level. At level 0 with two steps that is level 2.
    if (levels == 0) return compute_logLikelihood(D, static_cast<int>(level + normal_common::stepCount(level, clusterIndex)));
    // Only the fixed part is removed; the random effects stay in r and are integrated out through
    // Z and S.
    const arma::vec r = yStar - fixedDesign(D) * beta;
    // Built on the first call and kept, since it depends on the clusters and the number of terms,
    // not on drawn values. If either could change, marginalRows would have to be emptied.
    if (marginalRows.empty()) {
        std::vector<arma::uword> terms(levels);
        // Plain and computed predictors both become columns of the design: two of one and one of
        // the other give three terms.
        for (unsigned l = 0; l < levels; ++l) terms[l] = randomPredictors[l].n_elem + randomComputes[l].size();
        likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, marginalRows, marginalGroupCache);
    }
    std::vector<arma::mat> Z(levels), S(levels);
    for (unsigned l = 0; l < levels; ++l) {
        Z[l] = randomDesign(D, l);
        S[l] = Sigma_s(l);
    }
    return likelihoods::marginalLogLikelihood(r, residVar(D), Z, S, marginalRows, marginalGroupCache,
                                              normal_common::framesHold(*this));
}

arma::vec OrdinalScale::marginal_logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) return Ordinal::marginal_logLikelihood(data);
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

// ---------------------------------------------------------------- predictions

arma::mat OrdinalScale::compute_predicted_prob(const arma::mat& D) const {
    // The square root is taken because standard deviations are passed here, whereas the densities
    // above take variances.
    return categoryProbabilities(compute_predicted(D), arma::sqrt(residVar(D)));
}

arma::mat OrdinalScale::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted_prob(D); });
}

// ---------------------------------------------------------------- autosolver

estimator::Outcome::normal_term OrdinalScale::distributionFunc(const distribution_type& kind,
                                                               const autosolver::solution& s,
                                                               const int& target) const {
    // Without phantom variables no phantom enters the latent mean.
    const normal_common::ValueTarget term = normal_common::valueTargetOf(kind, s, functionRefused);
    // The solution and target are captured by value, so the term does not depend on the caller's
    // copies. The variances are evaluated at each call and follow the variance model as it moves.
    return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        return normal_common::checkedTerm(latentValueTerm(D, in, term, s, target, residVar(D)), "OrdinalScale");
    };
}

estimator::Outcome::normal_1D_term OrdinalScale::distributionFunc(const distribution_type& kind,
                                                                  const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug(functionRefused);
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        // What is left of the latent responses after the current prediction and the solution's B
        // part; the A part is passed on as the parameter's multiplier.
        const arma::vec yB = yStar - (arma::vec(compute_predicted(D)) + s.B_vec(D, beta));
        return normal_common::checkedTerm(
            normal_common::rowVarianceParameterForm(in, s.A_vec(D, beta), yB, residVar(D)), "OrdinalScale");
    };
}

// Throws for every kind: the variances belong to the variance model, so there is no single
// residual variance to give a term for.
estimator::Outcome::inv_gamma_term OrdinalScale::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("Cannot obtain distribution for OrdinalScale variables.");
}

estimator::Outcome::lag_term OrdinalScale::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                           const autosolver::solution& s) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(blockFunctionRefused);
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        // Level and distribution are tested when the term is evaluated, while an unsupported kind
        // is already refused when it is requested.
        if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
        if (in.mean.is_empty() || in.variance.is_empty()) throw telvo::error_debug("Null distribuiton not allowed.");
        // Variances, means and latent responses are supplied as callbacks so that they can be
        // evaluated for just the rows the lag form asks for.
        return normal_common::lagForm(
            lagWork, data, in, time, lag, s, beta, [this](const arma::mat& rows) { return residVar(rows); },
            clusterIndex, [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
            [this](const arma::mat&, const arma::uvec& rows) { return arma::vec(yStar.elem(rows)); });
    };
}

estimator::Outcome::normal_mv_term OrdinalScale::distributionFuncMV(const distribution_type& kind,
                                                                    const autosolver::solution& s,
                                                                    const int& target) const {
    const int form = normal_common::multivariateFormOf(kind, s, blockFunctionRefused);
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        if (!in.parameters)
            throw telvo::error_debug("Cannot be null distribution for OrdinalScale solving Multivariate.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        // Number of the grouping step that leads to the target, counted from this outcome's level.
        // At level 0, target 2 gives step 1, while target 0 gives -1, meaning the rows are not
        // grouped: no cluster index and a count of 0 are passed. The cast keeps the subtraction
        // signed.
        const int g = target - static_cast<int>(level) - 1;
        return normal_common::multivariateForm(D, in, s, form, compute_predicted(D), yStar, residVar(D), beta,
                                               fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                               g >= 0 ? clusterCount(g) : 0);
    };
}

}  // namespace telvo::sem
