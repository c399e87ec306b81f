/*
 * Runs one Gibbs sweep of a two-category probit regression with sampling weights and supplies the
 * matching weighted log densities and autosolver terms. The constructor checks the weight columns
 * and stores their square roots; draw then refreshes yStar from the current linear predictor, and
 * the coefficient, effect and covariance steps condition on that new yStar in turn. The likelihood
 * methods return per-unit values unweighted, so a weight enters just once, when units are summed
 * to clusters or to a total. Constraint callbacks and autosolver terms capture the model itself
 * and read yStar and beta when called, so the model must outlive them. Much of the remaining work
 * is passed to Ordinal after a check on the requested kind.
 */
#include "sem/models/probit/ordinal_weighted.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/multi.hpp"
#include "sem/models/kernels/autosolver_forms.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem {

namespace {

const double negInf = -std::numeric_limits<double>::infinity();

const char* const namedEffectsRefused = "ERROR: Cannot use named random effects with probability weights.";
const char* const functionRefused = "Unable to get autosolver function for OrdinalWeighted.";

}  // namespace

// Outcome is a virtual base, so this most derived class has to construct it, and the initialiser
// that Ordinal has for it is ignored. Both argument lists must therefore describe the same model.
// Only pointers to the weight columns are kept, while their square roots are copied once, so the
// columns must neither move nor change afterwards: draw uses the roots and the original row
// weights together.
OrdinalWeighted::OrdinalWeighted(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
                                 const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
                                 const std::vector<estimator::compute>& fixedComputes,
                                 const std::vector<arma::uvec>& randomColumns,
                                 const std::vector<std::vector<estimator::compute>>& randomComputes,
                                 const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels,
                                 const unsigned& lvl, const estimator::cluster& clusters, const int* priors,
                                 const bool& resid, const bool& intercept, const std::vector<unsigned>& randIntercept,
                                 const estimator::weight& weights)
    : estimator::Outcome(parent, telvo::data::type::ordinal, arma::uvec{outcomeColumn}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, !missing.is_empty()),
      Ordinal(parent, missing, outcomeValues, outcomeColumn, fixedColumns, fixedComputes, randomColumns, randomComputes,
              phantomColumns, nLevels, lvl, clusters, priors, resid, intercept, randIntercept),
      levelWeights(weights.levelWeights),
      caseWeights(weights.rowWeight) {
    const arma::uword rows = rowCount();
    // The null test comes before the size test, and the loop stops once fits is false, so no null
    // column is dereferenced.
    bool fits = caseWeights && caseWeights->n_elem == rows && levelWeights.size() >= levels + 1;
    // Entry l must hold one weight per row and entry l + 1 one per cluster of step l. With one
    // random level, 200 rows and 20 clusters, entry 0 has 200 elements and entry 1 has 20. With
    // two levels, entry 1 would have to match both the cluster count and the row count, so a
    // second level passes only if these agree.
    for (unsigned l = 0; fits && l < levels; ++l)
        fits = levelWeights[l] && levelWeights[l + 1] && levelWeights[l]->n_elem == rows &&
               levelWeights[l + 1]->n_elem == clusterCount(l);
    if (!fits) throw telvo::error_debug("Improper weights for a weighted model.");
    rootCaseWeights = arma::sqrt(*caseWeights);
    // A null column becomes an empty vector instead of being skipped, which keeps the indices of
    // rootWeights equal to those of levelWeights.
    for (const arma::vec* w : levelWeights) rootWeights.push_back(w ? arma::vec(arma::sqrt(*w)) : arma::vec());
}

// ---------------------------------------------------------------- draw

void OrdinalWeighted::draw(arma::mat& data) {
    // Three categories have two thresholds and stop here, before any latent response or data cell
    // has changed.
    if (tau.n_elem > 1) throw telvo::error_debug("Only binary variables for probability weights.");
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    // Kept as a double so that the column means further down are not cut by integer division.
    const double N = D.n_rows;
    const normal_common::DrawDesigns designs = normal_common::drawDesigns(*this, D, !centering);
    const arma::mat& X = designs.X;
    const std::vector<arma::mat>& Z = designs.Z;
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);
    const arma::vec& c = *caseWeights;

    // The linear predictor; `others` is minus the random effects and phantom
    // part, `shift` the block's conditional shift.
    arma::vec others, shift;
    // Uses the coefficients and effects of the previous iteration, since they are redrawn only
    // later in this sweep. The call also fills others and shift, which latentTarget needs once
    // yStar is new.
    const arma::vec eta = linearPredictor(data, D, X, Z, effects, P1, others, shift);

    // Latent responses and the categories of the missing units, unweighted;
    // with one threshold there is no threshold move.
    const arma::vec v{residVar()};
    // Without a latent column the responses are drawn directly from eta and the residual variance.
    // With one, the autosolver draws them if addDist has set a solver; otherwise Metropolis steps
    // do. Observed units come before missing ones in every branch.
    if (latentColumn.is_empty()) {
        drawLatent(eta, v);
        if (missing) drawMissingLatent(data, eta, v);
    } else if (solver) {
        drawLatentAuto_Cmp(data);
        drawLatentAuto_Mis(data);
    } else {
        // The current threshold is recorded before the Metropolis steps run.
        thresholdStats.window += tau;
        drawLatentMH_Cmp(data, v);
        drawLatentMH_Mis(data, v);
    }
    // Has to follow the latent draws, because the categories of the missing units are read off the
    // new yStar.
    if (missing) writeCategories(data, yStar);
    if (centering) centering->update(yStar, data);

    // Coefficients: A = X'CX + I / priBeta, mean solve(A, X'C r). The weighted
    // cross product is formed from rows scaled by sqrt(c), as X'X is formed.
    arma::vec r = latentTarget(others, shift);
    const arma::mat Xs = X.each_col() % rootCaseWeights;
    const arma::mat XtCX = Xs.t() * Xs;
    // The callback gets either the full design, with K null, or a subset of columns, for which it
    // cuts the matching block out of X'CX instead of forming the product again. The right-hand
    // side needs the full weight c because XK is unscaled, whereas Xs carries sqrt(c) on both
    // sides of its product. It is formed inside the callback so that it uses r as it stands at
    // that call.
    normal_common::updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec* K) {
        arma::mat A = K ? arma::mat(XtCX.submat(*K, *K)) : XtCX;
        A.diag() += 1.0 / priBeta;
        const arma::vec cr = c % r;
        return gibbs::drawCoefficients(A, XK.t() * cr, residVar(), *rng);
    });

    // Random effects and covariance matrices, weighted as in the normal models.
    std::vector<arma::mat> ZtZ(levels);
    // ZtZ is passed in with one empty matrix per level and is read again by effectMeans and
    // decomposeVariance, so the decomposition has to stay after this step.
    normal_common::drawWeightedEffects(effects, r, Z, P, ZtZ, rootWeights, residVar());
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values when the clusters are unweighted: the effects' prior, as
    // in their step, and the coefficients' N(0, priBeta sigma2) (the latent
    // fit stays).
    if (normal_common::unitClusterWeights(rootWeights))
        normal_common::redrawCentredCoefficients(centred, effects, X, Z, P, beta, drawnIdx, sharedIdx,
                                                 1.0 / (priBeta * residVar()));
    normal_common::drawWeightedEffectCovariances(effects, rootWeights, [&Z](const arma::uword& l) { return Z[l]; });

    // The variance decomposition on the latent scale, unweighted.
    const arma::mat XtX = X.t() * X;
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    arma::rowvec xMeans;
    // With an intercept the first column of X must be all ones, so row 0 of X'X holds the column
    // sums. For a predictor 1, 2, 3 that row is (3, 6), and dividing by N = 3 gives the means (1,
    // 2). Without an intercept the sums are taken directly.
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, sigma2),
        stdBeta);
}

void OrdinalWeighted::addStarts(const arma::vec& starts) {
    arma::vec fixedScale = starts;
    arma::uword s = 0;
    // Counts the distinct elements of each symmetric covariance matrix to find where the residual
    // variance sits. One 2 x 2 matrix gives s = 3, so index 3 is set to 1; with two coefficients
    // at 4 and 5, the first threshold is index 6 and is set to 0. The bounds checks let a shorter
    // vector pass through unchanged.
    for (const arma::mat& S : Sigma) s += S.n_rows * (S.n_rows + 1) / 2;
    if (s < fixedScale.n_elem) fixedScale[s] = 1.0;
    if (s + 1 + beta.n_elem < fixedScale.n_elem) fixedScale[s + 1 + beta.n_elem] = 0.0;
    Ordinal::addStarts(fixedScale);
}

tune_results OrdinalWeighted::tuneResults() const {
    return tune_results("", std::vector<tune_obj>{thresholdTuner, latentTuner, imputeTuner});
}

void OrdinalWeighted::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (kind == estimator::random_indicators) throw telvo::error(namedEffectsRefused);
    Ordinal::addIndicator(index, kind);
}

void OrdinalWeighted::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects) {
        // The refused object is freed before the throw, so a caller must not use or delete ll
        // after this error.
        delete ll;
        throw telvo::error(namedEffectsRefused);
    }
    Ordinal::addLL(ll, kind);
}

// An identity transform is accepted and nothing is stored for it.
void OrdinalWeighted::addTransform(const estimator::transform& t) {
    if (!t.identity) throw telvo::error("ERROR: Cannot perform transformations on OrdinalWeighted Variables.");
}

// ---------------------------------------------------------------- likelihoods

arma::vec OrdinalWeighted::logLikelihood(const arma::mat& data, const int& lvl) const {
    // While the model belongs to a live multivariate block, the vector form is left to Ordinal
    // without weights, and the total below is 0.
    if (!multi.expired()) return Ordinal::logLikelihood(data, lvl);
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec ll = compute_logLikelihood(D, static_cast<int>(level));
    if (lvl <= static_cast<int>(level)) return ll;
    // Two units of one cluster with log densities -1 and -2 and weights 2 and 0.5 contribute -2
    // and -1, so the cluster's value is -3.
    ll %= *levelWeights[0];
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

double OrdinalWeighted::logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) return 0.0;
    // Asks for the model's own level, where the values are still unweighted; a higher level would
    // already include the level-1 weights.
    return arma::dot(*caseWeights, logLikelihood(data, static_cast<int>(level)));
}

arma::vec OrdinalWeighted::marginal_logLikelihood(const arma::mat&) const {
    // The result keeps one entry per cluster of the highest step, or one per row without steps,
    // but each entry is NaN because no marginal likelihood is defined under weights.
    const arma::uword H = normal_common::stepCount(level, clusterIndex);
    return arma::vec(H ? clusterCount(H - 1) : rowCount(), arma::fill::value(arma::datum::nan));
}

estimator::likelihood::function OrdinalWeighted::likelihoodFunc(const unsigned& lag,
                                                                const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for OrdinalWeighted variables.");
    return Ordinal::likelihoodFunc(lag, kind);
}

double OrdinalWeighted::weightedCorrelationLL(const double& mode, const arma::mat& data) {
    // The loadings are refreshed even when mode is 0, so such a call updates the model's state and
    // returns 0 without evaluating a density. A negative sigma2Net gives minus infinity, which
    // rules the proposed correlation out.
    refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    if (sigma2Net < 0.0) return negInf;
    return logLikelihood(data);
}

double OrdinalWeighted::weightedLevelCorrelationLL(const double& mode, const arma::mat& data, const int& lvl) {
    const bool positive = normal_common::refreshLevelLoadings(normal_common::effectsOf(*this, rowCluster), lvl, true);
    if (mode == 0.0) return 0.0;
    if (!positive) return negInf;
    // Entry 0 belongs to the units, so a model at level 1 asked about level 2 takes entry 1, the
    // cluster weights. The subtraction is unsigned, so lvl must not be below level.
    const arma::uword d = static_cast<arma::uword>(lvl) - level;
    return arma::dot(*levelWeights[d], compute_Us_LL(data, lvl));
}

std::shared_ptr<estimator::constraint> OrdinalWeighted::constraint(const parameter_type& type, const unsigned& i,
                                                                   const unsigned& j) {
    if (type == parameter_type::residual_variance) return Ordinal::constraint(type, i, j);
    // The shared helper receives the weighted likelihoods as callbacks. A null result means that
    // it does not handle this type, and control then reaches the throw.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, rowCount(), beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return weightedCorrelationLL(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return weightedLevelCorrelationLL(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for OrdinalWeighted model.");
}

// ---------------------------------------------------------------- autosolver

void OrdinalWeighted::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s,
                              const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for OrdinalWeighted.");
    // Besides storing the solver, this moves draw from the Metropolis branch to the autosolver
    // branch when the model has a latent column.
    solver = s;
}

estimator::Outcome::normal_term OrdinalWeighted::distributionFunc(const distribution_type& kind,
                                                                  const autosolver::solution& s,
                                                                  const int& target) const {
    const bool fixed = kind == predictor_term;
    // A phantom term exists only at the model's own level, and the returned function also refuses
    // an input without a mean or variance.
    if (kind == phantom_term && target != static_cast<int>(level)) throw telvo::error_debug(functionRefused);
    if (kind != predictor_term && kind != computed_term && kind != phantom_term)
        throw telvo::error_debug(functionRefused);
    if (kind == computed_term && s.empty()) throw telvo::error_debug(functionRefused);
    if (kind == phantom_term) {
        const normal_term base = Ordinal::distributionFunc(kind, s, target);
        return [base](const arma::mat& data, const autosolver::normal& in) {
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug("Cannot be null distribution for OrdinalWeighted solving Phantom.");
            return normal_common::checkedTerm(base(data, in), "OrdinalWeighted");
        };
    }
    const normal_term base = Ordinal::distributionFunc(kind, s, target);
    // At or below the model's level, or with an empty solution, no rows are summed with weights
    // here and Ordinal's term is used.
    if (target <= static_cast<int>(level) || s.empty())
        return [base](const arma::mat& data, const autosolver::normal& in) {
            return normal_common::checkedTerm(base(data, in), "OrdinalWeighted");
        };
    // A target above the model's level: each cluster's sums count its rows
    // with their level-1 weights.
    const std::uint32_t k = fixed ? s.indicator() : 0;
    return [this, fixed, k, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        // Steps above the model count from 0: level 1 with target 2 gives g = 0. The early return
        // above guarantees target > level, so this cannot wrap.
        const arma::uword g = static_cast<arma::uword>(target) - level - 1;
        return normal_common::checkedTerm(
            normal_common::weightedValueForm(D, in, compute_predicted(D), yStar, residVar(), fixed, k, s, beta,
                                             fixedPredictors, *levelWeights[0], stepCluster(g), clusterCount(g)),
            "OrdinalWeighted");
    };
}

estimator::Outcome::normal_1D_term OrdinalWeighted::distributionFunc(const distribution_type& kind,
                                                                     const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug(functionRefused);
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        // Takes both the current prediction and the solution's B_vec part off yStar, leaving the
        // response that is regressed on A_vec. The row weights are used here, as in the
        // coefficient step, not the level-1 weights.
        const arma::vec yB = yStar - (arma::vec(compute_predicted(D)) + s.B_vec(D, beta));
        return normal_common::checkedTerm(
            normal_common::weightedParameterForm(in, s.A_vec(D, beta), yB, *caseWeights, residVar()),
            "OrdinalWeighted");
    };
}

estimator::Outcome::inv_gamma_term OrdinalWeighted::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("Cannot obtain distribution for OrdinalWeighted variables.");
}

estimator::Outcome::lag_term OrdinalWeighted::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                              const autosolver::solution& s) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(functionRefused);
    const lag_term base = Ordinal::distributionLag(kind, lag, s);
    return [base](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return normal_common::checkedTerm(base(data, in, time), "OrdinalWeighted");
    };
}

estimator::Outcome::normal_mv_term OrdinalWeighted::distributionFuncMV(const distribution_type& kind,
                                                                       const autosolver::solution& s,
                                                                       const int& target) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(functionRefused);
    const normal_mv_term base = Ordinal::distributionFuncMV(kind, s, target);
    return [base](const arma::mat& data, const autosolver::normal_mv& in) {
        // Unlike the univariate terms, this one needs non-null parameters on input, and its result
        // is returned without checkedTerm.
        if (!in.parameters)
            throw telvo::error_debug("Cannot be null distribution for OrdinalWeighted solving Multivariate.");
        return base(data, in);
    };
}

}  // namespace telvo::sem
