/*
 * Gibbs sampler of a linear mixed model for one normal outcome, with the likelihoods and conjugate
 * terms that other steps take from it. An iteration runs on one working residual: coefficients,
 * random effects, residual variance, effect covariances, missing values and the variance
 * decomposition follow in that order, and a step relies on the residual as the one before left it.
 * Random effects live in Us, or also in data columns when other terms read them, and the
 * likelihoods then read the columns. With phantom variables the total variances stay in sigma2 and
 * Sigma, while the conditionals use the net ones left after the phantom loadings. A live
 * multivariate block takes over the residual variance, and the model's own likelihoods then return
 * zeros.
 */
#include "sem/models/normal.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/multi.hpp"
#include "sem/models/normal_common.hpp"
#include "sem/models/normal_draws.hpp"
#include "sem/models/normal_likelihoods.hpp"

namespace telvo::sem {

namespace {

using normal_common::appendLowerTriangle;
using normal_common::evaluateTerms;

// Log density of a parameter value that cannot occur, such as a negative variance.
const double negInf = -std::numeric_limits<double>::infinity();

}  // namespace

// The chain starts at zero coefficients, unit residual variance, identity covariances and standard
// normal effects. The effects come from the estimator's generator, so another draw placed here
// shifts the random stream of what follows.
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
    // Plain columns come first and computed terms after them, so beta has one entry for each in
    // that order.
    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    drawResid = resid;
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    // The array must hold two selectors, the residual variance's first and the random-effect
    // covariances' second.
    priorResid = priors[0];
    priorRaneff = priors[1];
    imputeTuner = tune_obj::step(3.0, 0);

    // The cluster of every row of the model's level at every step above it.
    const arma::uvec* first = clusterIndex.firstRows;
    // Where firstRows is given, the step's map is cut down to one entry per unit of the model;
    // otherwise it is taken whole. rowCount reads the length of the first map, so this has to run
    // before it is asked.
    for (arma::uword k = 0; k < normal_common::stepCount(level, clusterIndex); ++k) {
        const arma::uvec& rc = normal_common::stepRows(level, clusterIndex, k);
        if (!first || first->is_empty())
            rowCluster.push_back(rc);
        else
            rowCluster.push_back(rc.elem(*first));
    }

    for (unsigned l = 0; l < levels; ++l) {
        // A level without random predictors gets 0 x 0 matrices, which add nothing to the
        // parameters or to the covariance counts.
        const arma::uword q = randomPredictors[l].n_elem + randomComputes[l].size();
        iSigma.push_back(arma::eye(q, q));
        Sigma.push_back(arma::eye(q, q));
    }
    // Needs the Sigma of the loop above, whose size gives the number of effects per cluster. The
    // values are standard normal, which addStarts relies on when it scales them to the starting
    // covariances.
    for (unsigned l = 0; l < levels; ++l)
        Us.push_back(rng->randn(static_cast<int>(clusterCount(l)), static_cast<int>(Sigma[l].n_rows)));
    sigma2 = 1.0;
    std::uint32_t nSigma = 0;
    for (const arma::mat& S : Sigma) nSigma += S.n_rows * (S.n_rows + 1) / 2;
    (void)nSigma;
    for (unsigned l = 0; l < levels; ++l) effectTuners.push_back(tune_obj::step(1.5, 6));
    // Element 0 of phantomColumns belongs to the outcome and element l + 1 to random level l. The
    // correlations start at zero, so the loadings are zero and the net variances equal the total
    // ones.
    if (!phantomColumns.empty()) {
        phantomRho1.zeros(phantomColumns[0].n_elem);
        phantomLambda1 = arma::mat(phantomRho1);
        sigma2Net = 1.0;
        for (unsigned l = 0; l < levels; ++l) {
            // A list that ends before level l + 1 means no phantom columns there, and the level
            // gets a matrix of no rows.
            const arma::uword rows = l + 1 < phantomColumns.size() ? phantomColumns[l + 1].n_elem : 0;
            phantomRho.push_back(arma::zeros(rows, Sigma[l].n_rows));
            phantomLambda.push_back(phantomRho.back());
            iSigmaNet.push_back(iSigma[l]);
            SigmaNet.push_back(Sigma[l]);
        }
    }
}

Normal::~Normal() = default;

arma::uword Normal::rowCount() const {
    // The map of the first step has one entry per model row; without a step above the model the
    // unit count takes its place.
    if (!rowCluster.empty()) return rowCluster[0].n_elem;
    return static_cast<arma::uword>(clusterIndex.units);
}

arma::uword Normal::clusterCount(const arma::uword& k) const {
    // A missing or null count falls back to the number of groups in the k-th selector, which must
    // then exist.
    if (k < clusterIndex.clusterCounts.size() && clusterIndex.clusterCounts[k]) return *clusterIndex.clusterCounts[k];
    return clusterIndex.selectors[k]->count.size();
}

const arma::mat& Normal::modelRows(const arma::mat& data, arma::mat& buffer) const {
    // The returned reference may point into data or into buffer, so the caller has to keep both
    // alive while it uses the rows.
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat Normal::fixedDesign(const arma::mat& D) const {
    return normal_common::designView(D, fixedPredictors, computes);
}

arma::mat Normal::randomDesign(const arma::mat& D, const arma::uword& l) const {
    return normal_common::designView(D, randomPredictors[l], randomComputes[l]);
}

arma::mat Normal::rowEffects(const arma::mat& D, const arma::uword& l) const {
    // Effects with data columns are read from the data, so that a proposal written there by
    // metropolisEffects reaches the likelihoods before Us changes. The others are spread from Us
    // by cluster.
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) return D.cols(effectColumns[l]);
    return Us[l].rows(stepCluster(l));
}

bool Normal::hasOutcomePhantoms() const { return normal_common::hasOutcomePhantoms(levelColumns); }

bool Normal::hasLevelPhantoms(const arma::uword& l) const {
    return normal_common::hasLevelPhantoms(levelColumns, l);
}

arma::vec Normal::outcomeValues(const arma::mat& D) const {
    return normal_common::outcomeValues(yTransform, D, outcomes[0]);
}

double Normal::residVar() const {
    // The block is held weakly: once it is gone, the model falls back on its own variance.
    // Otherwise the net variance applies with outcome phantoms, because the conditionals already
    // take the phantom part off the mean, and the total variance without them.
    if (const std::shared_ptr<Multi> block = multi.lock()) return block->residVar(outcomes[0]);
    if (hasOutcomePhantoms()) return sigma2Net;
    return sigma2;
}

// The covariance of the effects around their phantom part, or the whole covariance at a level
// without phantoms. Its inverse below must follow the same choice.
arma::mat Normal::Sigma_s(const int& l) const { return hasLevelPhantoms(l) ? SigmaNet[l] : Sigma[l]; }
arma::mat Normal::iSigma_s(const int& l) const { return hasLevelPhantoms(l) ? iSigmaNet[l] : iSigma[l]; }

void Normal::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    for (unsigned l = 0; l < levels; ++l) {
        q.push_back(Sigma[l].n_rows);
        n.push_back(static_cast<unsigned>(clusterCount(l)));
    }
    const unsigned rows = static_cast<unsigned>(rowCount());
    // Selector 3 replaces priorResid when this model does not draw the residual variance, either
    // because it is held fixed or because a multivariate block is alive.
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, drawResid && multi.expired() ? priorResid : 3, rows, level, 0);
}

// ---------------------------------------------------------------- draw

namespace {

// True when the columns are one ascending run, so that the design can alias
// the data instead of copying it.
bool contiguous(const arma::uvec& cols) {
    // Columns 4, 5, 6 pass, since each equals 4 + k; columns 4, 6 fail at k = 1, where 5 is
    // expected. An empty list passes too, so the caller tests for it before it takes the address
    // of the first column.
    for (arma::uword k = 1; k < cols.n_elem; ++k)
        if (cols[k] != cols[0] + k) return false;
    return true;
}

// X'X by one BLAS dot product per element of the upper triangle: for the few
// columns of a regression this avoids the blocking and thread hand-off of a
// level-3 call. O(N p^2).
arma::mat crossProduct(const arma::mat& X) {
    const arma::uword p = X.n_cols;
    // Three columns take 6 dot products instead of 9, as each result fills both triangles. Above
    // 16 columns a single matrix product is used instead.
    if (p > 16) return X.t() * X;
    arma::mat out(p, p);
    for (arma::uword a = 0; a < p; ++a)
        for (arma::uword b = a; b < p; ++b) out(a, b) = out(b, a) = arma::dot(X.col(a), X.col(b));
    return out;
}

}  // namespace

// One iteration of the sampler. The residual r is updated by taking parts off and adding them back
// rather than computed afresh, so a change to a step must leave in r just what the next step
// expects.
void Normal::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // The designs alias the data when their columns are one run of plain
    // columns and nothing this draw writes can change them (no centring link);
    // otherwise they are copies. Either way they hold the data as it is now.
    const bool mayAlias = !centering;
    auto design = [&](const arma::uvec& cols, const std::vector<estimator::compute>& comps) {
        // The false and true arguments make the matrix use the data's memory without a copy and
        // with a fixed size. The constructor wants a non-const pointer, hence the cast; the design
        // must only be read, since a write would go into the data.
        if (mayAlias && comps.empty() && !cols.is_empty() && contiguous(cols))
            return arma::mat(const_cast<double*>(D.colptr(cols[0])), D.n_rows, cols.n_elem, false, true);
        return evaluateTerms(D, cols, comps);
    };
    const arma::mat X = design(fixedPredictors, computes);
    std::vector<arma::mat> Z;
    Z.reserve(levels);
    for (unsigned l = 0; l < levels; ++l) Z.push_back(design(randomPredictors[l], randomComputes[l]));
    // P1 and the entries of P stay empty where there are no phantom columns, and the later steps
    // test for that emptiness.
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    std::vector<arma::mat> P(levels);
    for (unsigned l = 0; l < levels; ++l)
        if (hasLevelPhantoms(l)) P[l] = D.cols(levelColumns[l + 1]) * phantomLambda[l];

    // Step 1: the working residual without the random effects and phantom
    // terms. The outcome itself is kept only at the missing rows.
    arma::vec r = outcomeValues(D);
    // Taken before r loses its model terms: these values are the current state of the Metropolis
    // and slice steps, and together with the final residual they give the conditional mean.
    const arma::vec yMissing = missing ? arma::vec(r.elem(missingRows)) : arma::vec();
    // The effects of the last iteration come off first, so that the coefficients are drawn given
    // them.
    for (unsigned l = 0; l < levels; ++l) gibbs::addRowsum(r, Z[l], Us[l], stepCluster(l), -1.0);
    if (!P1.is_empty()) r -= P1;
    if (const std::shared_ptr<Multi> block = multi.lock()) r -= block->A_vec(data, outcomes[0]);

    // Step 2: coefficients under the flat prior. X'X is kept for the
    // variance decomposition.
    const arma::mat XtX = crossProduct(X);
    // Without predictors beta stays empty and r goes on unchanged.
    if (X.n_cols > 0) {
        const double v = residVar();
        if (sharedIdx.is_empty()) {
            beta = gibbs::drawCoefficients(XtX, X.t() * r, v, *rng);
            r -= X * beta;
        } else {
            // Coefficients in sharedIdx keep their present values here. Their part leaves r first,
            // and the rest are drawn given it from their own block of X'X: with sharedIdx {1} and
            // drawnIdx {0, 2}, column 1 is taken off and a 2 x 2 system is drawn.
            r -= X.cols(sharedIdx) * beta.elem(sharedIdx);
            const arma::mat XK = X.cols(drawnIdx);
            beta.elem(drawnIdx) = gibbs::drawCoefficients(XtX.submat(drawnIdx, drawnIdx), XK.t() * r, v, *rng);
            r -= XK * beta.elem(drawnIdx);
        }
    }

    // Step 3: random effects, level by level, each conditional on the
    // residual without its own contribution.
    std::vector<arma::mat> ZtZ(levels);
    for (unsigned l = 0; l < levels; ++l) {
        // Effects that have data columns also enter other likelihoods, so their conditional is not
        // this model's normal one and a Metropolis step takes the place of the direct draw.
        if (l < effectColumns.size() && !effectColumns[l].is_empty()) {
            // The old effects go back into r before the step and the new ones come off after it,
            // because Us changes in between. Dropping either call would leave stale effects in the
            // residual of the following levels.
            gibbs::addRowsum(r, Z[l], Us[l], stepCluster(l), 1.0);
            metropolisEffects(data, l, Z[l], P[l].is_empty() ? nullptr : &P[l]);
            gibbs::addRowsum(r, Z[l], Us[l], stepCluster(l), -1.0);
            // The direct update fills ZtZ on its way; this branch has to form it for the variance
            // decomposition.
            ZtZ[l] = Z[l].t() * Z[l];
        } else {
            arma::mat priorMean;
            if (!P[l].is_empty()) {
                priorMean.set_size(Us[l].n_rows, Us[l].n_cols);
                // P[l] has one row per model row and the prior mean one per cluster, so a single
                // row stands for its cluster. This fits only phantom columns that are constant
                // within the cluster.
                for (arma::uword j = 0; j < Us[l].n_rows; ++j)
                    priorMean.row(j) = P[l].row(clusterIndex.sel(l, 0, j));
            }
            // The residual still carries the level's current effects removed;
            // the fused update adds them back inside its cross products.
            const arma::vec clusterVar(Us[l].n_rows, arma::fill::value(residVar()));
            // The net precision goes with a prior mean from the phantoms, and the full precision
            // with a mean of zero. The call updates both Us[l] and r, so r is again free of this
            // level's effects when the next level starts.
            gibbs::updateRandomEffects(Z[l], r, stepCluster(l), iSigma_s(l), clusterVar,
                                       priorMean.is_empty() ? nullptr : &priorMean, Us[l], *rng, &ZtZ[l]);
        }
    }

    // Step 4: the residual variance is drawn on the residual with the
    // outcome-level phantom part, so sigma2 is the total residual variance.
    if (!P1.is_empty()) r += P1;
    // A fixed variance keeps its starting value, and under a live multivariate block the draw is
    // left out.
    if (drawResid && multi.expired()) sigma2 = gibbs::drawResidualVariance(priorResid, N, arma::dot(r, r), level, *rng);

    // Step 6: covariance matrices of the random effects.
    for (unsigned l = 0; l < levels; ++l) {
        // Runs after the effects are updated, since the draw is conditional on Us, and renews
        // Sigma and iSigma together. The first must stay the inverse of the second for the next
        // iteration.
        normal_common::drawEffectCovariance(Sigma[l], iSigma[l], Us[l], priorRaneff, *rng,
                                            hasLevelPhantoms(l) ? &phantomRho[l] : nullptr);
    }

    // Step 7: missing outcome values.
    if (missing) imputeMissing(data, yMissing, r, P1.is_empty() ? nullptr : &P1);

    // Step 8: variance decomposition on this draw's X and Z. With an
    // intercept (a column of ones first) the column sums are the first row
    // of the cross product, and likewise for a random intercept.
    std::vector<arma::rowvec> zMeans(levels);
    for (unsigned l = 0; l < levels; ++l) {
        // With an intercept and x = 1, 2, 3, 4 the first row of the cross product is (4, 10), and
        // division by N = 4 gives the means (1, 2.5) without another pass over the rows.
        if (randomIntercept[l] == 1 && ZtZ[l].n_rows > 0)
            zMeans[l] = ZtZ[l].row(0) / N;
        else
            zMeans[l] = arma::sum(Z[l], 0) / N;
    }
    arma::rowvec xMeans;
    // The shortcut holds only while the first column is the column of ones; without an intercept
    // the means need the column sums.
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    // The total sigma2 goes in rather than residVar(), so that the phantom part counts as residual
    // variance in the shares.
    const gibbs::VarianceDecomposition v =
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, sigma2);
    // postDraw builds its shares from these fields, so it describes the last draw and not the data
    // it is handed.
    fixedVar = v.fixedVar;
    levelVarA = v.interceptVar;
    levelVarB = v.slopeVar;
    levelVarSumA = v.interceptVarSum;
    levelVarSumB = v.slopeVarSum;
    totalVar = v.totalVar;
    stdBeta = v.stdBeta;
}

// Takes values on the scale of the model and stores them on the scale of the data, undoing the
// outcome's transformation on the way.
void Normal::writeMissing(arma::mat& data, const arma::vec& values) {
    arma::vec inverse;
    if (!yTransform.identity) inverse = yTransform.inv(values);
    // Refers to whichever vector holds the data-scale values, so the identity case makes no copy.
    const arma::vec& out = yTransform.identity ? values : inverse;
    const arma::uword c = outcomes[0];
    // At the lowest level a missing value is one cell. Above it a value belongs to a unit, and
    // missingUnitRows names the data rows that repeat it.
    if (level == 0) {
        for (arma::uword k = 0; k < missingRows.n_elem; ++k) data(missingRows[k], c) = out[k];
    } else {
        normal_common::writeUnitValues(data, c, missingUnitRows, out);
    }
    // The link derives its values from the outcome column, so it has to be updated after the
    // write. Above the lowest level it also needs the cluster index to find the units.
    if (centering) {
        if (level == 0)
            centering->update(data);
        else
            centering->update(data, clusterIndex);
    }
}

// Draws the missing outcomes in one of three ways: by the solver when one is set, directly from
// the model's normal when no other likelihood reads the outcome, and by Metropolis or slice
// sampling otherwise. On entry r still contains the phantom part P1, and it is only read here.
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
        // The outcome less its residual is the fitted mean: a value of 5 with residual 1.5 has
        // mean 3.5. No other term involves the value, so the draw is exact and needs no tuning.
        const arma::vec m = yMissing - eMissing;
        values = gibbs::drawMissingDirect(m, arma::vec(nMiss, arma::fill::value(std::sqrt(v))), *rng);
    } else {
        // The likelihoods of the proposals are evaluated with the proposals
        // written into the data in place; the outcome column and the column
        // that the centring link derives from it are restored afterwards,
        // which gives the values of a copy without copying the matrix.
        const arma::vec saved = data.col(outcomes[0]);
        // Stays empty without a target column, and restore uses that as its sign to leave the
        // column alone.
        arma::vec savedTarget;
        if (centering && centering->hasTarget) savedTarget = data.col(centering->target);
        // The order matters: the outcome column comes back first because the link's update reads
        // it, and the saved target column is then laid over whatever the update wrote there.
        auto restore = [&]() {
            data.col(outcomes[0]) = saved;
            if (centering) {
                // Above level 0 the link takes one value per unit, as in
                // writeMissing; the data rows would not fit its units.
                if (level == 0)
                    centering->update(data);
                else
                    centering->update(data, clusterIndex);
                if (!savedTarget.is_empty()) data.col(centering->target) = savedTarget;
            }
        };
        // The proposals are written at once, but the result keeps one log likelihood per missing
        // row, so that rows can be accepted separately. The data are back in their former state
        // when it returns.
        auto proposedLL = [&](const arma::vec& proposal) {
            writeMissing(data, proposal);
            const arma::vec ll = valueLL->logLikelihood(data, level).elem(missingRows);
            restore();
            return ll;
        };
        // A live multivariate block leads to the random walk even when the slice sampler is
        // switched on.
        if (!multi.expired() || !ess_sampler) {
            // Random-walk Metropolis; valueLL holds this model's likelihood too.
            const arma::vec proposal =
                yMissing + imputeTuner.multiplier * std::sqrt(v) * rng->randn(static_cast<int>(nMiss), 1);
            // Both terms are full log likelihoods, and the proposal is symmetric around the
            // current value, so their difference is the whole log acceptance ratio.
            const arma::vec d = proposedLL(proposal) - valueLL->logLikelihood(data, level).elem(missingRows);
            const arma::vec u = rng->runif(static_cast<int>(nMiss));
            values = yMissing;
            // Each row is decided alone: with d = -0.5 the proposal is taken when u is at most
            // about 0.61. A difference that is not a number fails the comparison and keeps the old
            // value.
            for (arma::uword k = 0; k < nMiss; ++k)
                if (std::log(u[k]) <= d[k]) {
                    values[k] = proposal[k];
                    ++imputeTuner.accepted;
                }
            // Tries are counted per row, as the acceptances are: 20 missing rows add 20 tries in
            // one iteration.
            imputeTuner.tried += static_cast<std::uint32_t>(nMiss);
        } else {
            // Elliptical slice sampling: the model's own normal conditional is
            // the Gaussian prior, the other models' likelihoods shape the slice.
            const arma::vec m = yMissing - eMissing;
            // valueLL includes this model's own normal density, which here serves as the Gaussian
            // prior of the slice. It is subtracted so that it does not count twice; eMissing is
            // the current value less its mean m.
            const arma::vec currentLL =
                valueLL->logLikelihood(data, level).elem(missingRows) - telvo::logNormPDF(eMissing, v);
            auto otherLL = [&](const arma::vec& proposal) {
                // The same subtraction for a proposal, whose residual is its distance from m. Both
                // sides must leave out the same density, or the slice level would not match.
                return arma::vec(proposedLL(proposal) - telvo::logNormPDF(proposal - m, v));
            };
            try {
                values = gibbs::ellipticalSlice(yMissing, m, v, currentLL, otherLL, ess_max_niter, *rng);
            } catch (const gibbs::EllipticalSliceFailure&) {
                // Turns the sampler's failure into the error that the run reports. The new values
                // have not been written at this point.
                throw telvo::error_ess();
            }
        }
    }
    // The three ways meet here, so the inverse transformation and the link's update are applied
    // once to the values that were chosen.
    writeMissing(data, values);
}

// Proposes effects for the clusters of level l together and accepts them cluster by cluster, which
// works because the likelihood at that level returns one sum per cluster. It leaves the working
// residual alone; draw corrects it around the call.
void Normal::metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P) {
    arma::mat& U = Us[l];
    const arma::uword n = U.n_rows;
    const arma::uword q = U.n_cols;
    const arma::mat S = Sigma_s(l);
    // One factor per cluster, formed from its design, the prior precision and the residual
    // variance. The current effects do not enter, so the proposal is symmetric and needs no
    // correction in the ratio.
    const arma::cube factors = gibbs::randomEffectProposalFactors(Z, stepCluster(l), n, iSigma_s(l),
                                                                  arma::vec(n, arma::fill::value(residVar())));
    arma::mat proposal(n, q);
    arma::mat priorMean(n, q, arma::fill::zeros);
    for (arma::uword j = 0; j < n; ++j) {
        const arma::mat z = rng->randn(1, static_cast<int>(q));
        // The normals form a row, so with factor F the step has covariance F'F times the
        // multiplier squared; a lower factor in place of F would give another shape.
        proposal.row(j) = U.row(j) + z * (factors.slice(j) * effectTuners[l].multiplier);
        if (P) priorMean.row(j) = P->row(clusterIndex.sel(l, 0, j));
    }
    const arma::uvec& cols = effectColumns[l];
    // The data columns run over the data rows, so the full map is needed here and not the one cut
    // down to the model's rows.
    const arma::uvec& rowsToCluster = normal_common::stepRows(level, clusterIndex, l);
    const arma::mat saved = data.cols(cols);
    data.cols(cols) = proposal.rows(rowsToCluster);
    // Random level l is counted from the model's level: for a model at level 0 the first random
    // level asks for likelihoods at level 1.
    const int L = static_cast<int>(level + l + 1);
    // Without a likelihood of their own the effects are judged by the parent's. The proposal is
    // scored first while it stands in the data, then the saved columns return and the current
    // effects are scored through the same function.
    arma::vec d = effectLL ? effectLL->logLikelihood(data, L) : parent->logLikelihood(data, L);
    data.cols(cols) = saved;
    d -= effectLL ? effectLL->logLikelihood(data, L) : parent->logLikelihood(data, L);
    // Adds the log prior ratio of the effects around their phantom mean, with the net covariance
    // where the level has phantoms.
    d += telvo::logMvnrmPDF(proposal - priorMean, S) - telvo::logMvnrmPDF(U - priorMean, S);
    const arma::vec u = rng->runif(static_cast<int>(n));
    for (arma::uword j = 0; j < n; ++j)
        if (std::log(u[j]) <= d[j]) {
            U.row(j) = proposal.row(j);
            ++effectTuners[l].accepted;
        }
    effectTuners[l].tried += static_cast<std::uint32_t>(n);
    // Writes the mixture of accepted and kept effects to the data, so that the columns and Us
    // agree again for the readers that follow.
    data.cols(cols) = U.rows(rowsToCluster);
}

void Normal::tune() { normal_common::tune(missing, valueLL != nullptr, imputeTuner, effectColumns, effectTuners); }

tune_results Normal::tuneResults() const { return normal_common::tuneResults(imputeTuner, effectTuners); }

// ---------------------------------------------------------------- parameters

arma::vec Normal::params() const {
    // The order is the covariance triangles level by level, the residual variance, then the
    // coefficients; addStarts reads its blocks in that order. One level with two effects and three
    // coefficients gives 3 + 1 + 3 = 7 values.
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    out.push_back(sigma2);
    for (const double b : beta) out.push_back(b);
    return arma::vec(out);
}

arma::vec Normal::postDraw(const arma::mat&) const {
    // The derived values follow an order of their own: correlations, the residual standard
    // deviation, standardized coefficients, then shares of the total variance. The shares divide
    // by totalVar, so a draw has to come first.
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, telvo::cov2cor(S));
    out.push_back(std::sqrt(sigma2));
    // An intercept has no standardized value, so the loop starts after it.
    for (arma::uword i = hasIntercept ? 1 : 0; i < beta.n_elem; ++i) out.push_back(stdBeta[i]);
    out.push_back(fixedVar / totalVar);
    for (unsigned l = 0; l < levels; ++l) {
        const arma::uword q = Sigma[l].n_rows;
        // A level without an entry in the decomposition reports NaN rather than reading past the
        // end.
        const double a = l < levelVarA.size() ? levelVarA[l] : arma::datum::nan;
        const double b = l < levelVarB.size() ? levelVarB[l] : arma::datum::nan;
        // A level with a random intercept reports the intercept's share, and the slopes' share
        // only from two effects on. Without a random intercept it reports the slopes' share alone,
        // and a level without effects adds nothing.
        if (randomIntercept[l] == 1) {
            out.push_back(a / totalVar);
            if (q >= 2) out.push_back(b / totalVar);
        } else if (q != 0) {
            out.push_back(b / totalVar);
        }
    }
    out.push_back(sigma2 / totalVar);
    return arma::vec(out);
}

arma::vec Normal::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

std::uint32_t Normal::n_estimated() const {
    // Shared coefficients are left out here. With three coefficients of which one is shared, a 2 x
    // 2 covariance and a drawn residual variance the count is 2 + 3 + 1 = 6.
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    if (drawResid) n += 1;
    return n;
}

std::uint32_t Normal::betas() const { return beta.n_elem; }

double Normal::getMissingPercent() const { return normal_common::missingPercent(missingRows.n_elem, rowCount()); }

std::vector<double> Normal::getMissingPercents() const { return {getMissingPercent()}; }

void Normal::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    // Sets up the index lists on which draw chooses between full and partial coefficient draws and
    // between direct and Metropolis effects, so it belongs before sampling starts.
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, effectColumns);
}

void Normal::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    // Once valueLL is set, missing values are no longer drawn directly from the normal unless a
    // solver is present, and their tuner becomes active.
    normal_common::addLL(ll, kind, valueLL, effectLL);
}

void Normal::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    // Only the predictor term may bring a solver, which from then on draws the missing values
    // ahead of the other ways.
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Normal.");
    solver = s;
}

void Normal::addTransform(const estimator::transform& t) { yTransform = t; }
estimator::transform Normal::getTransform() const { return yTransform; }
// The model takes ownership of the link, so the caller must not delete it. Its presence also makes
// draw copy the designs instead of aliasing the data.
void Normal::setCentering(estimator::covariate_link* link) { centering.reset(link); }
// Keeps only a weak reference, so somebody else has to keep the block alive for as long as it
// should govern this outcome.
void Normal::addMulti(const std::shared_ptr<Multi>& block) { multi = block; }

// ---------------------------------------------------------------- likelihoods

arma::vec Normal::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // Expects rows already reduced to the model's level, and conditions on the current random
    // effects.
    const arma::vec mu = compute_predicted(D);
    const arma::vec ll = telvo::logNormPDF(outcomeValues(D) - mu, residVar());
    // At or below the model's level the result stays one value per row. Above it the rows are
    // summed by cluster: for a model at level 0, lvl = 1 gives k = 0, the first step.
    if (lvl <= static_cast<int>(level)) return ll;
    const arma::uword k = static_cast<arma::uword>(lvl) - level - 1;
    arma::vec out(clusterCount(k), arma::fill::zeros);
    const arma::uvec& c = stepCluster(k);
    for (arma::uword i = 0; i < ll.n_elem; ++i) out[c[i]] += ll[i];
    return out;
}

arma::vec Normal::logLikelihood(const arma::mat& data, const int& lvl) const {
    // Under a live block the model returns zeros of the length that the caller expects, so that
    // elementwise sums over models still fit.
    if (!multi.expired()) {
        if (lvl > static_cast<int>(level)) return arma::zeros(clusterCount(lvl - level - 1));
        return arma::zeros(stepCluster(0).n_elem ? stepCluster(0).n_elem : data.n_rows);
    }
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double Normal::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }

// The proposed value is not read from the argument: the likelihood uses the coefficients as they
// stand in beta.
double Normal::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

// Lists, for each cluster of the top level, the groups of its rows that share a random effect. The
// lists are built on the first call and reused, which is valid only while the clusters stay the
// same.
const std::vector<std::vector<Normal::MarginalGroup>>& Normal::marginalGroups() const {
    if (!marginalRows.empty() || levels == 0) return marginalGroupCache;
    // Rows in different top-level clusters share no effect, so each such cluster forms an
    // independent block of the marginal likelihood.
    const arma::uword t = levels - 1;
    const arma::uword C = clusterCount(t);
    marginalRows.resize(C);
    marginalGroupCache.resize(C);
    for (arma::uword c = 0; c < C; ++c) {
        const arma::uvec rows = clusterIndex.sel(t, c);
        // Every random level adds its covariance only between rows that share
        // a cluster of that level.
        for (unsigned l = 0; l < levels; ++l) {
            if (randomPredictors[l].n_elem + randomComputes[l].size() == 0) continue;
            const arma::uvec own = stepCluster(l).elem(rows);
            const arma::uvec ids = arma::unique(own);
            for (const arma::uword id : ids) {
                // Both indices are kept: positions within the block address the residual, and rows
                // address the design. A block of four rows in two lower clusters gives two groups
                // for the lower level and one for the top level.
                const arma::uvec pos = arma::find(own == id);
                marginalGroupCache[c].push_back({l, pos, arma::uvec(rows.elem(pos))});
            }
        }
        // Must stay in step with the groups, whose positions refer to this order of rows.
        marginalRows[c] = rows;
    }
    return marginalGroupCache;
}

arma::vec Normal::compute_marginal_logLikelihood(const arma::mat& D) const {
    // Without random effects there is nothing to integrate out, so the ordinary likelihood is
    // summed to the highest clustering step.
    if (levels == 0) return compute_logLikelihood(D, level + normal_common::stepCount(level, clusterIndex));
    const double v = residVar();
    // Only the fixed part leaves the outcome. The random effects stay in the residual and enter
    // through the covariance of the block instead.
    arma::vec r = outcomeValues(D) - fixedDesign(D) * beta;
    if (hasOutcomePhantoms()) r -= D.cols(levelColumns[0]) * phantomLambda1;
    const std::vector<std::vector<MarginalGroup>>& blocks = marginalGroups();
    const arma::uword C = blocks.size();
    std::vector<arma::mat> Z(levels), S(levels), Sinv(levels);
    std::vector<double> SlogDet(levels, 0.0);
    for (unsigned l = 0; l < levels; ++l) {
        Z[l] = randomDesign(D, l);
        S[l] = Sigma_s(l);
        // The level's inverse and log determinant serve every block.
        if (C > 0 && Z[l].n_cols > 0) {
            Sinv[l] = arma::inv_sympd(S[l]);
            SlogDet[l] = arma::log_det_sympd(S[l]);
        }
    }
    const double logV = std::log(v);
    arma::vec out(C);
    std::vector<likelihoods::EffectGroup> groups;
    for (arma::uword c = 0; c < C; ++c) {
        const arma::uvec& rows = marginalRows[c];
        // The groups hold pointers into S and Sinv, so those vectors must not change size inside
        // the loop.
        groups.clear();
        for (const MarginalGroup& g : blocks[c])
            groups.push_back({g.positions, arma::mat(Z[g.level].rows(g.rows)), &S[g.level], &Sinv[g.level],
                              SlogDet[g.level]});
        // The diagonal is the same variance throughout, so its logarithm is taken once before the
        // loop and handed to each block.
        const arma::vec logD(rows.n_elem, arma::fill::value(logV));
        out[c] = likelihoods::marginalBlock(r.elem(rows), arma::vec(rows.n_elem, arma::fill::value(v)), groups,
                                            &logD);
    }
    return out;
}

arma::vec Normal::marginal_logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) {
        // The length has to match the marginal likelihood of other models: one zero per cluster of
        // the highest step, or one per data row without clusters.
        const arma::uword H = normal_common::stepCount(level, clusterIndex);
        return arma::zeros(H ? clusterCount(H - 1) : data.n_rows);
    }
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

arma::vec Normal::compute_Us_LL(const arma::mat& data, const int& lvl) const {
    // Random effects begin at level 1, so level 0 has no effects to score.
    if (lvl < 1) throw telvo::error_debug("ERROR level not correct.");
    arma::mat buffer;
    return normal_common::effectsLogLikelihood(modelRows(data, buffer), lvl, level, clusterIndex, Us, Sigma, SigmaNet,
                                               levelColumns, phantomLambda, effectColumns);
}

void Normal::refreshPhantomLoadings() {
    // The size of a correlation is the share of sigma2 that its phantom carries, and its sign
    // passes to the loading. With rho = -0.25 and sigma2 = 4 the loading is -1 and the net
    // variance 4 - 1 = 3.
    phantomLambda1 = arma::sign(phantomRho1) % arma::sqrt(arma::abs(phantomRho1) * sigma2);
    sigma2Net = sigma2 - arma::accu(arma::square(phantomLambda1));
}

double Normal::compute_LL_correlation(const double& mode, const arma::mat& data) {
    // The loadings follow the proposed correlation before anything is scored. Mode 0 asks for this
    // refresh alone, and its return value carries no information.
    refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    // Shares that add up to more than 1 leave a negative net variance, and such a proposal has to
    // lose before the logarithm of the variance is taken.
    if (sigma2Net < 0.0) return negInf;
    return arma::accu(logLikelihood(data, level));
}

double Normal::compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
    // Turns the level number into an index above the model's level: for a model at level 0, lvl =
    // 1 is index 0.
    const arma::uword l = static_cast<arma::uword>(lvl - 1 - static_cast<int>(level));
    arma::mat A = phantomRho[l];
    // Each column is scaled by the variance of its own effect, so a correlation of 0.25 on an
    // effect of variance 4 gives a loading of 1. The net covariance then loses the products of the
    // loadings, off the diagonal as well.
    for (arma::uword j = 0; j < A.n_cols; ++j) A.col(j) *= Sigma[l](j, j);
    phantomLambda[l] = arma::sign(phantomRho[l]) % arma::sqrt(arma::abs(A));
    SigmaNet[l] = Sigma[l] - phantomLambda[l].t() * phantomLambda[l];
    // A proposed correlation that leaves the remaining covariance without a
    // Cholesky factor is impossible, not an error of the run.
    if (mode != 0.0 && !normal_common::remainingCovarianceFactors(Sigma[l], phantomRho[l])) return negInf;
    // Comes after the check because inv_sympd throws on a matrix that is not positive definite.
    // Mode 0 skips the check and therefore depends on correlations that already leave a proper
    // covariance.
    iSigmaNet[l] = arma::inv_sympd(SigmaNet[l]);
    if (mode == 0.0) return 0.0;
    return arma::accu(compute_Us_LL(data, lvl));
}

estimator::likelihood::function Normal::likelihoodFunc(const estimator::likelihood_type& kind) const {
    // The returned function refers to this model and reads its current state at each call, so the
    // model must outlive it.
    if (kind == estimator::random_effects)
        return [this](const arma::mat& data, const int& lvl) { return compute_Us_LL(data, lvl); };
    return [this](const arma::mat& data, const int& lvl) { return logLikelihood(data, lvl); };
}

estimator::likelihood::function Normal::likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for Normal variables.");
    const unsigned bound = lag;
    // The lag is fixed when the function is made, and the caller supplies the time at each call.
    return [this, bound](const arma::mat& data, const int& time) { return _logLikelihood_lag(data, time, bound); };
}

arma::vec Normal::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    if (!multi.expired()) return arma::zeros(clusterCount(0));
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
}

arma::vec Normal::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    // The longest series sets the range of positions. With T = 5 and lag 2, time 2 scores position
    // 4, while time 3 would need position 5 and returns zeros.
    const arma::uword T = clusterIndex.iselectors.empty() ? 0 : clusterIndex.iselectors[0]->maxSize;
    if (time + lag >= T) return arma::zeros(clusterCount(0));
    const int position = static_cast<int>(time + lag);
    // Takes one row per cluster at this position, which lets the prediction match the effects row
    // by row.
    const arma::mat rows = D.rows(arma::uvec(clusterIndex.sel_(0, position)));
    const arma::vec mu = compute_predicted(rows, time + lag);
    arma::vec ll = telvo::logNormPDF(outcomeValues(rows) - mu, residVar());
    // A shorter cluster has no row at this position: its table entry repeats
    // its last row, which the position of that row already scores.
    ll(clusterIndex.lacking(0, position)).zeros();
    return ll;
}

autosolver::normal Normal::dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                    const unsigned& k, const autosolver::solution& s) const {
    // The positions address rows of the data directly, so the model must sit at the lowest level.
    if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
    const double s2 = residVar();
    const arma::uword T = clusterIndex.iselectors.empty() ? 0 : clusterIndex.iselectors[0]->maxSize;
    // An empty distribution opens the fold with the model's own prediction at time t. That is
    // possible only at lag 0, since a later outcome needs an incoming distribution to update.
    if (in.mean.is_empty() || in.variance.is_empty()) {
        if (k != 0) throw telvo::error_debug("Null distribuiton not allowed.");
        const arma::mat rows = data.rows(arma::uvec(clusterIndex.sel_(0, static_cast<int>(t))));
        return autosolver::normal(compute_predicted(rows, t), s2);
    }
    // No series reaches this position, so nothing is learnt and the incoming distribution goes
    // back as it came.
    if (t + k >= T) return in;
    const int position = static_cast<int>(t + k);
    const arma::mat rows = data.rows(arma::uvec(clusterIndex.sel_(0, position)));
    const arma::vec mu = compute_predicted(rows, t + k);
    // Splits the outcome's mean into A times the value at time t plus a remainder B that is free
    // of it.
    const arma::vec B = mu + s.B_vec(rows, beta);
    const arma::vec A = s.A_vec(rows, beta);
    // Same update as rowForm, with one row per subject.
    const arma::vec denom = in.variance % arma::square(A) + s2;
    autosolver::normal out((in.variance % A % (outcomeValues(rows) - B) + in.mean * s2) / denom,
                           in.variance * s2 / denom);
    // A subject whose series ends before t + k has no outcome there that the
    // value at t enters: its term passes through unchanged.
    const arma::uvec shorter = clusterIndex.lacking(0, position);
    out.mean(shorter) = in.mean(shorter);
    out.variance(shorter) = in.variance(shorter);
    return out;
}

// ---------------------------------------------------------------- predictions

arma::mat Normal::compute_predicted(const arma::mat& D) const {
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) {
        // Effects held in data columns are multiplied row by row, so a proposal written to the
        // data is seen here. The others come from Us by cluster.
        if (l < effectColumns.size() && !effectColumns[l].is_empty())
            mu += arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
        else
            normal_common::addRowEffects(mu, randomDesign(D, l), Us[l], stepCluster(l));
    }
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
    return mu;
}

arma::mat Normal::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) {
        // The rows here are one per cluster and in cluster order, so Us is used without a map. The
        // elementwise product needs as many rows in the design as in Us.
        const arma::mat U = (l < effectColumns.size() && !effectColumns[l].is_empty()) ? arma::mat(D.cols(effectColumns[l])) : Us[l];
        mu += arma::sum(randomDesign(D, l) % U, 1);
    }
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
    return mu;
}

arma::mat Normal::compute_residual(const arma::mat& D) const { return outcomeValues(D) - compute_predicted(D); }
arma::mat Normal::compute_residual(const arma::mat& D, const unsigned& time) const {
    return outcomeValues(D) - compute_predicted(D, time);
}

arma::mat Normal::compute_latent(const arma::mat& D) const {
    arma::mat out(D.n_rows, 0);
    for (unsigned l = 0; l < levels; ++l) out = arma::join_rows(out, rowEffects(D, l));
    // Without random levels the result is a matrix with no rows either, not one with rows and no
    // columns.
    return levels ? out : arma::mat();
}

arma::mat Normal::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted(D); });
}

arma::mat Normal::residual(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_residual(D); });
}

arma::mat Normal::latent(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_latent(D); });
}

arma::vec Normal::transformed(const arma::mat& data) const {
    if (yTransform.identity) throw telvo::error_debug("No transformation present.");
    // Works on the data's own rows, also when the model sits at a higher level.
    return yTransform.fun(data.col(outcomes[0]));
}

// The variance of coefficient j given the others under a flat prior, the residual variance divided
// by x'x: a variance of 2 and x'x = 8 give 0.25.
double Normal::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    const double xx = arma::dot(X.col(j), X.col(j));
    // The inverse of x'x through the linear algebra, so that a zero column
    // raises its run-time error instead of giving infinity.
    return residVar() * arma::mat(arma::inv_sympd(arma::mat(1, 1, arma::fill::value(xx))))(0, 0);
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> Normal::constraint(const parameter_type& type, const unsigned& i,
                                                     const unsigned& j) {
    using estimator::constraint;
    using estimator::parameterT;
    // The constraints below use 1 / (N - 2), which is 0.01 for 102 rows and requires more than
    // two.
    const double N = rowCount();
    switch (type) {
    case parameter_type::fixed_coefficient: {
        // The constraint keeps the address of beta[i], so beta must hold on to its memory. The
        // branch of draw for shared coefficients keeps it, as it assigns elements in place.
        auto c = std::make_shared<constraint>(rng, parameterT<double>(beta[i], 1, {&beta[i]}), 1.0 / (N - 2.0));
        // The likelihood covers the whole outcome, not one coefficient, so it is attached only for
        // j = 0; a second copy would count the same rows again.
        if (j == 0) c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
        return c;
    }
    case parameter_type::random_covariance:
        // The covariance matrix of a level is drawn as a whole from its
        // conditional; a label on one of its variances cannot be honoured.
        throw telvo::error(
            "ERROR: Labels on random-effect variances are not supported: the random-effect covariance\n"
            "       matrix of a level is drawn as a whole. Remove the label from the random-effect variance.");
    case parameter_type::residual_variance: {
        if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
        auto c = std::make_shared<constraint>(rng, parameterT<double>(sigma2, 1, {&sigma2}), 1.0 / (N - 2.0));
        // The variance is scored by its full conditional rather than by the plain likelihood, so
        // that its prior is included.
        c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return residVarAR(x, d); });
        return c;
    }
    case parameter_type::phantom_loading: {
        // At or below the model's level the label refers to a phantom of the outcome, above it to
        // one of the random effects. For a model at level 0, j = 2 gives d = 2 and the matrix
        // phantomRho[1].
        const int d = static_cast<int>(j) - static_cast<int>(level);
        if (d <= 0) {
            auto c = std::make_shared<constraint>(rng, parameterT<double>(phantomRho1[i], 1, {&phantomRho1[i]}),
                                                  1.0 / (N - 2.0));
            c->likelihoods.push_back([this](const double& x, const arma::mat& dd) { return compute_LL_correlation(x, dd); });
            return c;
        }
        // The index i runs down the columns: in a matrix of two rows, i = 3 is row 1 of column 1.
        double* place = phantomRho[d - 1].memptr() + i;
        // The effects of a level are observed once per cluster, so the cluster count takes the
        // place of the row count.
        const double C = clusterCount(d - 1);
        auto c = std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}), 1.0 / (C - 2.0));
        const int lvl = static_cast<int>(j);
        c->likelihoods.push_back([this, lvl](const double& x, const arma::mat& dd) { return compute_LL_correlation_L(x, dd, lvl); });
        return c;
    }
    case parameter_type::computed_label: {
        // A computed label has no parameter of its own in this model, so the constraint carries at
        // most the likelihood.
        auto c = std::make_shared<constraint>();
        if (j == 0) c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
        return c;
    }
    case parameter_type::coefvar:
    case parameter_type::totalvar:
    case parameter_type::slopevar:
    case parameter_type::iceptvar: {
        // These are results of draw and not sampled parameters, so no likelihood is attached. The
        // value 1 set below stands until draw fills them in.
        double* place = type == parameter_type::coefvar ? &fixedVar : type == parameter_type::totalvar ? &totalVar
                      : type == parameter_type::slopevar ? &levelVarSumB : &levelVarSumA;
        *place = 1.0;
        return std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}));
    }
    default:
        throw telvo::error_debug("Unrecognized constraint for Normal model.");
    }
}

void Normal::addStarts(const arma::vec& starts) {
    arma::uword s = 0;
    for (unsigned l = 0; l < levels; ++l) {
        const arma::uword q = iSigma[l].n_rows;
        arma::mat S(q, q);
        // The triangle is read row by row: for two effects the starts are the first variance, the
        // covariance and the second variance.
        for (arma::uword k = 0; k < q; ++k)
            for (arma::uword m = 0; m <= k; ++m) S(k, m) = S(m, k) = starts[s++];
        // The rows of Us are standard normal after construction, and multiplying by the upper
        // Cholesky factor gives them covariance S. A start variance of 4 doubles the effects. A
        // second call would scale them again.
        Us[l] = Us[l] * arma::chol(S);
        Sigma[l] = S;
        iSigma[l] = arma::inv_sympd(S);
    }
    sigma2 = starts[s];
    // Writes into the existing vector, so addresses already handed to constraints stay valid.
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s + 1 + k];
    if (levelColumns.empty()) return;
    for (unsigned l = 0; l < levels; ++l) {
        // Same rule as in compute_LL_correlation_L. It has to follow the new Sigma, as the
        // loadings are shares of its variances.
        arma::mat M = phantomRho[l];
        M.each_row() %= Sigma[l].diag().t();
        phantomLambda[l] = arma::sign(M) % arma::sqrt(arma::abs(M));
        SigmaNet[l] = Sigma[l] - phantomLambda[l].t() * phantomLambda[l];
        iSigmaNet[l] = arma::inv_sympd(SigmaNet[l]);
    }
    // The outcome's loadings depend on sigma2 and are renewed once its start is in place.
    refreshPhantomLoadings();
}

// Log density of the residual variance given the coefficients and effects. The phantom part stays
// in the residual because sigma2 is the total variance.
double Normal::residVarAR(const double&, const arma::mat& data) const {
    if (sigma2 < 0.0) return negInf;
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec e = outcomeValues(D) - fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) e -= arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
    const double n = e.n_elem;
    const double SS = arma::dot(e, e);
    // The density is inverse gamma with shape v / 2 and scale w / 2. With n = 10 and SS = 7,
    // selector 1 gives shape 6 and scale 4, selector 2 shape 4 and scale 3.5, and the rest shape 5
    // and scale 3.5. Selector 2 needs more than two rows for a positive shape.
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

namespace {

// The conjugate combination of the incoming N(pm, pv) with y = A t + B + e,
// e ~ N(0, s2), row by row.
autosolver::normal rowForm(const arma::vec& pm, const arma::vec& pv, const arma::vec& A, const arma::vec& yB,
                           const double& s2) {
    // With pm = 0, pv = 1, A = 2, s2 = 1 and y - B = 4 the denominator is 5, the mean 8 / 5 = 1.6
    // and the variance 0.2. No precision is formed, so an incoming variance of 0 simply returns pm
    // as long as s2 is positive.
    const arma::vec denom = pv % arma::square(A) + s2;
    return autosolver::normal((pv % A % yB + pm * s2) / denom, pv * s2 / denom);
}

}  // namespace

// Returns the step by which this outcome updates the normal distribution of a value that enters
// its mean. The function copies the solution but reads coefficients, effects and variance from the
// model at each call, so it follows the chain.
estimator::Outcome::normal_term Normal::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                         const int& target) const {
    if (kind == predictor_term || kind == computed_term) {
        const bool fixed = kind == predictor_term;
        // An empty solution asks for the outcome's own predictive term, which
        // opens the fold and has no coefficient to bind.
        const bool own = s.empty();
        if (own && !fixed) throw telvo::error_debug("Unable to get autosolver function for Normal.");
        // The index of the coefficient is read only where the solution has one to give.
        const std::uint32_t k = fixed && !own ? s.indicator() : 0;
        return [this, fixed, own, k, s, target](const arma::mat& data, const autosolver::normal& in) {
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            const arma::vec mu = compute_predicted(D);
            const double s2 = residVar();
            // An empty input means that no term has spoken yet, so the outcome's prediction
            // becomes the distribution that later terms update.
            if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
            if (own) throw telvo::error_debug("The own term of an outcome must open its solver.");
            arma::vec A, B;
            if (fixed) {
                const double h = beta[k];
                A = arma::vec(D.n_rows, arma::fill::value(h));
                // Takes the value's own contribution out of the mean: with coefficient 2, value 3
                // and mean 10 the remainder is 4.
                B = mu - h * D.col(fixedPredictors[k]);
            } else {
                A = s.A_vec(D, beta);
                B = mu + s.B_vec(D, beta);
            }
            const arma::vec yB = outcomeValues(D) - B;
            // At the model's own level each row has its own value and is updated by itself; above
            // it a value is shared by the rows of a cluster.
            if (target <= static_cast<int>(level)) return rowForm(in.mean, in.variance, A, yB, s2);
            const arma::uword g = static_cast<arma::uword>(target) - level - 1;
            const arma::uword C = clusterCount(g);
            arma::vec u(C, arma::fill::zeros), w(C, arma::fill::zeros);
            const arma::uvec& c = stepCluster(g);
            for (arma::uword i = 0; i < A.n_elem; ++i) {
                // Collects the cross product and the sum of squares per cluster. Two rows with A =
                // 1 and yB of 2 and 4, prior N(0, 1) and s2 = 1 give u = 6 and w = 2, hence mean 6
                // / 3 = 2 and variance 1 / 3. A cluster without rows gets its input back.
                u[c[i]] += A[i] * yB[i];
                w[c[i]] += A[i] * A[i];
            }
            w %= in.variance;
            return autosolver::normal((in.variance % u + in.mean * s2) / (w + s2), in.variance * s2 / (w + s2));
        };
    }
    if (kind == phantom_term && target == static_cast<int>(level)) {
        const std::uint32_t j = s.indicator();
        return [this, j](const arma::mat& data, const autosolver::normal& in) {
            // A phantom has to bring its own prior, since this term can only update a distribution
            // and not open one.
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug("Cannot be null distribution for Normal solving Phantom.");
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            const double lambda = phantomLambda1(j, 0);
            const arma::vec mu = compute_predicted(D);
            // The prediction already contains the phantom's part, which comes off again so that
            // the phantom is solved from what remains.
            const arma::vec B = mu - lambda * D.col(levelColumns[0][j]);
            return rowForm(in.mean, in.variance, arma::vec(D.n_rows, arma::fill::value(lambda)),
                           outcomeValues(D) - B, residVar());
        };
    }
    throw telvo::error_debug("Unable to get autosolver function for Normal.");
}

estimator::Outcome::normal_1D_term Normal::distributionFunc(const distribution_type& kind, const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug("Unable to get autosolver function for Normal.");
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        const arma::vec B = mu + s.B_vec(D, beta);
        const arma::vec A = s.A_vec(D, beta);
        const double s2 = residVar();
        // One value is shared by the whole outcome here, so the rows collapse into two dot
        // products.
        const double Ay = arma::dot(A, outcomeValues(D) - B);
        const double AA = arma::dot(A, A);
        autosolver::normal_1D out = in;
        // A mean or variance that is not finite stands for a flat prior, and the result is then
        // the least-squares estimate: Ay = 8, AA = 4 and s2 = 1 give mean 2 and variance 0.25.
        if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
            out.variance = in.variance * s2 / (in.variance * AA + s2);
            out.mean = (in.variance * Ay + in.mean * s2) / (in.variance * AA + s2);
        } else {
            out.variance = s2 / AA;
            out.mean = Ay / AA;
        }
        return out;
    };
}

estimator::Outcome::inv_gamma_term Normal::distributionFunc(const distribution_type& kind) const {
    if (kind != variance_term) throw telvo::error_debug("Unable to get autosolver function for Normal.");
    return [this](const arma::mat& data, const autosolver::inv_gamma& in) {
        if (!autosolver::is_finite(in.shape) || !autosolver::is_finite(in.scale))
            throw telvo::error_debug("Null distribuiton not allowed.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        arma::vec e = compute_residual(D);
        // compute_residual has removed the phantom part, and it is added back because the variance
        // being drawn is the total one.
        if (hasOutcomePhantoms()) e += D.cols(levelColumns[0]) * phantomLambda1;
        // Ten residuals with a sum of squares of 6 add 5 to the shape and 3 to the scale.
        return autosolver::inv_gamma(in.shape + e.n_elem * 0.5, in.scale + 0.5 * arma::dot(e, e));
    };
}

estimator::Outcome::lag_term Normal::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                     const autosolver::solution& s) const {
    // The test relies on the order of the enumeration: whatever comes after computed_term is
    // refused.
    if (kind > computed_term) throw telvo::error_debug("Unable to get autosolver function for Normal.");
    // Fixed and computed uses alike: the solution gives the multiplier.
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return dist_lag(data, in, time, lag, s);
    };
}

estimator::Outcome::normal_mv_term Normal::distributionFuncMV(const distribution_type& kind,
                                                              const autosolver::solution& s,
                                                              const int& target) const {
    // Form 0 takes the multipliers from the coefficients, form 1 from a computed term that is the
    // same in each row, and form 2 row by row. The first two allow the cheaper path in dist_mv.
    int form;
    if (kind == predictor_term)
        form = 0;
    else if (kind == computed_term)
        form = s.A_constant() ? 1 : 2;
    else
        throw telvo::error_debug("Unable to get autosolver function for Normal.");
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        arma::mat buffer;
        return dist_mv(modelRows(data, buffer), in, s, target, form);
    };
}

autosolver::normal_mv Normal::dist_mv(const arma::mat& D, const autosolver::normal_mv& in,
                                      const autosolver::solution& s, const int& target, const int& form) const {
    // The parameters' joint distribution must already be open, as this step only adds the
    // outcome's information to it.
    if (!in.parameters) throw telvo::error_debug("Cannot be null distribution for Normal solving Multivariate.");
    const arma::uword K = s.size();
    const arma::vec mu = compute_predicted(D);
    const double s2 = residVar();
    arma::vec B = mu;
    arma::vec a(K, arma::fill::zeros);
    arma::mat M;
    if (form == 2) M.zeros(D.n_rows, K);
    for (arma::uword j = 0; j < K; ++j) {
        const autosolver::_solution* e = s.elem(j);
        // A parameter without a solution here does not enter this outcome. Its multiplier stays
        // zero and its distribution gains nothing directly.
        if (!e) continue;
        if (form == 0) {
            const std::uint32_t c = e->indicator();
            a[j] = beta[c];
            B -= a[j] * D.col(fixedPredictors[c]);
        } else {
            B += e->B_vec(D, beta);
            // In form 1 the multiplier does not vary, so the first row speaks for the others.
            if (form == 1)
                a[j] = e->A(D.row(0), beta);
            else
                M.col(j) = e->A_vec(D, beta);
        }
    }
    const arma::vec r = outcomeValues(D) - B;
    // Values at the model's level are combined row by row, with one multiplier vector for the
    // whole outcome or one per row.
    if (target <= static_cast<int>(level)) return form == 2 ? in.combine(M, r, s2) : in.combine(a, r, s2);
    const arma::uword g = static_cast<arma::uword>(target) - level - 1;
    const arma::uword C = clusterCount(g);
    // Each cluster's K x K precision is stored as one row of K * K numbers. The matrix is
    // symmetric, so reading it by rows or by columns gives the same.
    arma::mat Lin(C, K, arma::fill::zeros), Prec(C, K * K, arma::fill::zeros);
    const arma::uvec& c = stepCluster(g);
    if (form == 2) {
        for (arma::uword i = 0; i < r.n_elem; ++i) {
            const arma::rowvec mi = M.row(i);
            // Dividing by the residual variance here puts the sums on the precision scale, so
            // combine needs no variance below.
            Lin.row(c[i]) += mi * r[i] / s2;
            Prec.row(c[i]) += arma::vectorise(mi.t() * mi).t() / s2;
        }
    } else {
        // With constant multipliers a cluster needs only its sum of residuals and its number of
        // rows. For a = (1, 2) and three rows the precision is 3 (1, 2, 2, 4) / s2.
        const arma::rowvec outer = arma::vectorise(a * a.t()).t();
        arma::vec sums(C, arma::fill::zeros), counts(C, arma::fill::zeros);
        for (arma::uword i = 0; i < r.n_elem; ++i) {
            sums[c[i]] += r[i];
            counts[c[i]] += 1.0;
        }
        for (arma::uword k = 0; k < C; ++k) {
            Lin.row(k) = a.t() * sums[k] / s2;
            Prec.row(k) = counts[k] * outer / s2;
        }
    }
    // The precision goes first and the linear term second.
    return in.combine(Prec, Lin);
}

}  // namespace telvo::sem
