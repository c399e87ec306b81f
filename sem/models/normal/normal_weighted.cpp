/*
 * Fits a continuous outcome, or a latent factor, whose rows and clusters carry weights, through
 * one template instantiated over Normal and Factor. A sweep in draw strips the effects from a
 * working residual and passes it through coefficients, random effects, residual variance and
 * covariance matrices, so each step conditions on what the steps before it left there; loadings
 * and missing values then follow under the new variances. Row log densities come out unweighted,
 * and the weights enter only where rows or clusters are summed. The constraint and autosolver
 * callbacks hold a pointer to the model and read its current members, so the model must outlive
 * them.
 */
#include "sem/models/normal/normal_weighted.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <boost/math/special_functions/gamma.hpp>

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
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"

namespace telvo::sem {

namespace {

// The log density given to a state outside the parameter space: a negative variance, or a net
// covariance matrix that is not positive.
const double negInf = -std::numeric_limits<double>::infinity();

const char* const namedEffectsRefused = "ERROR: Cannot use named random effects with probability weights.";
// Ends in a space because refusal() appends the class name and a full stop.
const char* const functionRefused = "Unable to get autosolver function for ";

}  // namespace

// Outcome is a virtual base, so this most derived class has to initialise it itself, and an
// initialiser for it further down the hierarchy is ignored. Both initialisers must therefore get
// the same columns and levels. The last Outcome argument is true when at least one row is missing.
NormalWeighted::NormalWeighted(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                               const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                               const std::vector<arma::uvec>& randomColumns,
                               const std::vector<std::vector<estimator::compute>>& randomComputes,
                               const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels,
                               const unsigned& lvl, const estimator::cluster& clusters, const int* priors,
                               const bool& resid, const bool& intercept, const std::vector<unsigned>& randIntercept,
                               const estimator::weight& weights)
    : estimator::Outcome(parent, telvo::data::type::continuous, arma::uvec{outcomeColumn}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, !missing.is_empty()),
      Weighted<Normal>(weights, parent, missing, outcomeColumn, fixedColumns, fixedComputes, randomColumns,
                       randomComputes, phantomColumns, nLevels, lvl, clusters, priors, resid, intercept,
                       randIntercept) {}

// Builds the message from weightedName(), so the two instantiations share the code and still name
// their own class.
template <class Base>
std::string Weighted<Base>::refusal(const char* what) const {
    return std::string(what) + weightedName() + ".";
}

// ---------------------------------------------------------------- draw

template <class Base>
void Weighted<Base>::draw(arma::mat& data) {
    // D may refer to this buffer, so the buffer has to stay in scope for as long as D is read.
    arma::mat buffer;
    const arma::mat& D = this->modelRows(data, buffer);
    // Held as a double so that the means further down divide in floating point.
    const double N = D.n_rows;
    // Designs of columns that no step writes are gathered once, as Normal
    // gathers them, and so are their weighted and plain cross products.
    const bool mayAlias = !this->centering;
    // fixedHeld decides below whether the column shift and the cross products of X may be taken
    // from an earlier draw or must be formed again.
    const bool fixedHeld =
        normal_common::holdDesign(this->heldFixed, this->parent, this->level, D, this->fixedPredictors, this->computes);
    // Resizing to an unchanged size leaves the entries alone, so designs gathered in an earlier
    // draw survive.
    this->heldRandom.resize(this->levels);
    for (unsigned l = 0; l < this->levels; ++l)
        normal_common::holdDesign(this->heldRandom[l], this->parent, this->level, D, this->randomPredictors[l],
                                  this->randomComputes[l]);
    // With a centring link set, a design that is not constant is evaluated from the data in this
    // draw instead of going through heldOrView.
    auto design = [&](normal_common::HeldDesign& held, const arma::uvec& cols,
                      const std::vector<estimator::compute>& comps) {
        return mayAlias || held.constant ? normal_common::heldOrView(held, D, cols, comps)
                                         : normal_common::evaluateTerms(D, cols, comps);
    };
    const arma::mat X = design(this->heldFixed, this->fixedPredictors, this->computes);
    std::vector<arma::mat> Z;
    Z.reserve(this->levels);
    for (unsigned l = 0; l < this->levels; ++l)
        Z.push_back(design(this->heldRandom[l], this->randomPredictors[l], this->randomComputes[l]));
    // Formed from the loadings as they stood before this draw. P1 stays empty without outcome
    // phantoms, and the later steps use that emptiness as their test.
    arma::vec P1;
    if (this->hasOutcomePhantoms()) P1 = D.cols(this->levelColumns[0]) * this->phantomLambda1;
    const normal_common::Effects effects = normal_common::effectsOf(*this, this->rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);
    const arma::vec& c = *caseWeights;

    // The working residual without the random effects and phantom terms.
    arma::vec r = this->outcomeValues(D);
    // A copy of the current values at the missing rows, taken before r is changed. The imputation
    // needs it both to recover the fitted mean and as the starting point of its random walk.
    const arma::vec yMissing = this->missing ? arma::vec(r.elem(this->missingRows)) : arma::vec();
    normal_common::centreStartEffects(effects, Z);
    normal_common::removeEffects(r, Z, effects, P1);
    // multi is a weak pointer, and the locked copy keeps the block alive during the call. The
    // block's term has to leave r before the coefficients are drawn, or they would absorb it.
    if (const std::shared_ptr<Multi> block = this->multi.lock()) r -= block->A_vec(data, this->outcomes[0]);

    // Coefficients: the weighted least-squares conditional under the flat
    // prior, in centred columns where a predictor's mean is large against its
    // spread (exact; see gibbs::largeMeanShift). X~ b~ = X b, so the residual
    // that the step leaves is the same.
    gibbs::ColumnShift scratchShift;
    // With shared coefficients the default-constructed scratchShift is used, so X keeps its own
    // columns and the shared values keep their meaning.
    const gibbs::ColumnShift& shift =
        this->sharedIdx.is_empty() ? normal_common::designShift(this->heldFixed, fixedHeld, X, scratchShift)
                                   : scratchShift;
    const arma::mat& Xd = gibbs::centredDesign(shift, X);
    // The weighted cross product is formed once: heldXtCX starts with 0 rows, so a design of 3
    // columns builds it in the first draw and reuses it afterwards. The test looks at the size
    // alone and so relies on the held columns and the case weights staying as they are. A design
    // that is not held passes an empty matrix instead.
    if (fixedHeld && heldXtCX.n_rows != X.n_cols) heldXtCX = gibbs::weightedCrossProduct(Xd, c);
    normal_common::drawWeightedCoefficients(Xd, c, fixedHeld ? heldXtCX : arma::mat(), r, this->beta, this->drawnIdx,
                                            this->sharedIdx, this->residVar(), 0.0, *this->rng);
    // Returns beta to the original columns. This must come before another step reads beta, because
    // the centred redraw, the decomposition and the likelihoods all pair it with X itself.
    gibbs::shiftBack(shift, this->beta);

    // Random effects: each cluster's rows count with their level-1 weights;
    // the prior precision is not weighted.
    std::vector<arma::mat> ZtZ(this->levels);
    // Also fills ZtZ, one matrix per random level, which the variance decomposition at the end of
    // the draw reads.
    normal_common::drawWeightedEffects(effects, r, Z, P, ZtZ, rootWeights, this->residVar());
    // The coefficients that the effects confound, redrawn given the effects'
    // centred values when the clusters are unweighted: the effects' prior, as
    // in their step, and the flat prior (the fit stays as it is).
    if (normal_common::unitClusterWeights(rootWeights))
        normal_common::redrawCentredCoefficients(this->centred, effects, X, Z, P, this->beta, this->drawnIdx,
                                                 this->sharedIdx, 0.0);

    // Residual variance on the residual with the outcome-level phantom part:
    // the weighted sum of squares, the shape counting rows. With phantoms the
    // loadings and the remaining variance scale with sigma2 too, so the step
    // scores them, with the weighted cross-product of residual and scores.
    if (!P1.is_empty()) r += P1;
    // Inside a multivariate block, or with drawResid off, sigma2 keeps its value and the steps
    // below use it unchanged.
    if (this->drawResid && this->multi.expired()) {
        // Weighting one factor gives the weighted sum of squares as a plain dot product. Residuals
        // 1 and -2 with weights 2 and 0.5 give rc = (2, -1) and a sum of 2 + 2 = 4, while the
        // shape still counts N = 2 rows.
        const arma::vec rc = r % c;
        // Passing level 0 when the flag is set makes the prior the same whatever level the model
        // sits at.
        const unsigned priorLevel = this->residPriorAtEveryLevel ? 0u : this->level;
        if (P1.is_empty()) {
            this->sigma2 = gibbs::drawResidualVariance(this->priorResid, N, arma::dot(rc, r), priorLevel, *this->rng);
        } else {
            // The scores use loadings for unit variance, built from the correlations.
            // phantomLambda1 would not do here, since it still reflects the sigma2 that this step
            // is about to replace.
            const arma::vec scores =
                D.cols(this->levelColumns[0]) * normal_common::unitPhantomLoadings(this->phantomRho1);
            this->sigma2 = gibbs::drawPhantomResidualVariance(
                gibbs::residualVariancePrior(this->priorResid, priorLevel), N, arma::dot(rc, r),
                arma::dot(rc, scores), arma::accu(arma::abs(this->phantomRho1)), this->sigma2, *this->rng);
        }
    }

    // Covariance matrices: each cluster's effects count with its cluster weight.
    normal_common::drawWeightedEffectCovariances(effects, rootWeights,
                                                 [&Z](const arma::uword& l) { return Z[l]; });

    // The phantom loadings follow the new variances at once, so that the
    // imputation below and the next correlation step see one state.
    if (!this->levelColumns.empty()) {
        // Has to follow the draws of sigma2 and the covariance matrices, from which the loadings
        // derive. P1 is then rebuilt with them; r needs no correction because the old P1 was
        // already added back to it.
        this->refreshPhantomLoadings();
        normal_common::refreshAllLevelLoadings(effects);
        if (!P1.is_empty()) P1 = D.cols(this->levelColumns[0]) * this->phantomLambda1;
    }

    // r goes in with the outcome's phantom part still inside, so P1 is passed separately for
    // drawValues to take off.
    if (this->drawsValues()) drawValues(data, yMissing, r, P1.is_empty() ? nullptr : &P1);

    // The variance decomposition describes the sample as drawn: unweighted.
    const arma::mat XtXraw = normal_common::designCrossProduct(this->heldFixed, fixedHeld, X);
    // XtX may refer to XtXraw, which therefore stays a named matrix until the decomposition is
    // done.
    const arma::mat& XtX = gibbs::covarianceCrossProduct(shift, XtXraw);
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, this->randomIntercept);
    arma::rowvec xMeans;
    // With an intercept the first column is all ones, so the first row of the cross product
    // already holds the column sums. Four rows and a predictor summing to 10 give (4, 10) / 4 =
    // (1, 2.5). Without an intercept the sums are taken from X, and with no predictors xMeans
    // stays empty.
    if (X.n_cols) xMeans = this->hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, this->beta, this->Sigma, this->randomIntercept,
                                 this->hasIntercept, this->sigma2, this->meansInInterceptShare, &shift),
        this->stdBeta);
}

// Picks one of three ways to draw the missing values: a solver if one was set, else a Metropolis
// step if other models score the outcome, else a direct draw from the model's own normal. The
// solver comes first, so a valueLL is not consulted once a solver is present. Expects r to be the
// residual at the current values, before they are overwritten.
template <class Base>
void Weighted<Base>::drawValues(arma::mat& data, const arma::vec& yMissing, const arma::vec& r, const arma::vec* P1) {
    const arma::uword nMiss = this->missingRows.n_elem;
    // Read after draw has updated sigma2, so the imputation conditions on the new variance.
    const double v = this->residVar();
    arma::vec values;
    if (this->solver) {
        values = this->solver->draw(data, this->missingRows);
    } else if (this->valueLL) {
        // Random-walk Metropolis scored by the models that use the outcome
        // (valueLL holds this model's own row density too).
        const normal_common::MissingValues m = normal_common::missingOf(*this);
        // The step is scaled by the residual standard deviation: a multiplier of 2 with v = 0.25
        // moves values with a standard deviation of 1. The proposal is symmetric, so d needs no
        // proposal-density term.
        const arma::vec proposal =
            yMissing + this->imputeTuner.multiplier * std::sqrt(v) * this->rng->randn(static_cast<int>(nMiss), 1);
        // One log ratio per missing row, proposed minus current, so rows can be accepted or
        // rejected separately.
        const arma::vec d = normal_common::proposedLikelihoods(m, data, proposal) -
                            this->valueLL->logLikelihood(data, this->level).elem(this->missingRows);
        values = normal_common::acceptMissing(m, yMissing, proposal, d);
    } else {
        arma::vec eMissing = r.elem(this->missingRows);
        if (P1) eMissing -= P1->elem(this->missingRows);
        // Value minus residual is the fitted mean. A current value of 5 with r = 1.5 and a phantom
        // part of 0.5 leaves eMissing = 1, so the new value is drawn around 4. The case weights do
        // not enter this draw.
        values = gibbs::drawMissingDirect(yMissing - eMissing, arma::vec(nMiss, arma::fill::value(std::sqrt(v))),
                                          *this->rng);
    }
    this->writeMissing(data, values);
}

template <class Base>
tune_results Weighted<Base>::tuneResults() const {
    // The imputation step is the one tuned step reported, since the named random effects that
    // would need scoring by other models are refused.
    return tune_results("", std::vector<tune_obj>{this->imputeTuner});
}

// Random-effect indicators are refused and coefficient indicators go to the base class. A call
// with another kind has no effect.
template <class Base>
void Weighted<Base>::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (kind == estimator::random_indicators) throw telvo::error(namedEffectsRefused);
    if (kind == estimator::indicator_coefficients) Base::addIndicator(index, kind);
}

template <class Base>
void Weighted<Base>::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects) {
        // The pointer is handed over by the call, so a refusal has to delete it before throwing;
        // the caller must not delete it again.
        delete ll;
        throw telvo::error(namedEffectsRefused);
    }
    Base::addLL(ll, kind);
}

// ---------------------------------------------------------------- likelihoods

template <class Base>
arma::vec Weighted<Base>::logLikelihood(const arma::mat& data, const int& lvl) const {
    // Within a multivariate block the base class answers, without weights from this class.
    if (!this->multi.expired()) return Base::logLikelihood(data, lvl);
    arma::mat buffer;
    const arma::mat& D = this->modelRows(data, buffer);
    arma::vec ll = this->compute_logLikelihood(D, static_cast<int>(this->level));
    if (lvl <= static_cast<int>(this->level)) return ll;
    // The weights go on before the sum, so a cluster's value is the weighted total of its rows:
    // log densities -1 and -2 with weights 2 and 0.5 give -3. The cluster's own weight is left out
    // and is for the caller to apply. At the model's own level the rows are returned unweighted
    // above.
    ll %= *levelWeights[0];
    return normal_common::levelSums(ll, lvl, this->level, this->rowCluster,
                                    [this](const arma::uword& k) { return this->clusterCount(k); });
}

template <class Base>
double Weighted<Base>::logLikelihood(const arma::mat& data) const {
    // A model inside a block reports 0 as its own total.
    if (!this->multi.expired()) return 0.0;
    // Asking for the model's own level yields unweighted rows, so each case weight enters exactly
    // once.
    return arma::dot(*caseWeights, logLikelihood(data, static_cast<int>(this->level)));
}

// No marginal likelihood is computed under weights. The result is NaN throughout but keeps the
// expected length, one value per cluster of the highest random step, or one per row when there is
// none. H is tested first because H - 1 would wrap around at 0.
template <class Base>
arma::vec Weighted<Base>::marginal_logLikelihood(const arma::mat&) const {
    const arma::uword H = normal_common::stepCount(this->level, this->clusterIndex);
    return arma::vec(H ? this->clusterCount(H - 1) : this->rowCount(), arma::fill::value(arma::datum::nan));
}

template <class Base>
estimator::likelihood::function Weighted<Base>::likelihoodFunc(const unsigned& lag,
                                                               const estimator::likelihood_type& kind) const {
    // Other models may score this outcome's observations, but not its random effects or another
    // kind.
    if (kind != estimator::observations)
        throw telvo::error_debug(std::string("ERROR: Cannot obtain likelihood for ") + weightedName() + " variables.");
    return Base::likelihoodFunc(lag, kind);
}

// Scores the outcome-level phantom correlations, which are read from the members and not from
// mode. The loadings are rebuilt on every call, so mode 0 serves to refresh them without paying
// for a likelihood. The test on sigma2Net relies on that refresh coming first.
template <class Base>
double Weighted<Base>::weightedCorrelationLL(const double& mode, const arma::mat& data) {
    this->refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    if (this->sigma2Net < 0.0) return negInf;
    return logLikelihood(data);
}

template <class Base>
double Weighted<Base>::weightedLevelCorrelationLL(const double& mode, const arma::mat& data, const int& lvl) {
    // The net covariance is tested before it is inverted, also when only the
    // derived members are rebuilt (mode 0).
    const bool positive =
        normal_common::refreshLevelLoadings(normal_common::effectsOf(*this, this->rowCluster), lvl, true);
    if (mode == 0.0) return 0.0;
    if (!positive) return negInf;
    // Index 0 of levelWeights holds row weights, so clusters start at 1: a model at level 1 scored
    // at level 3 takes entry 2. lvl must not lie below the model's level, or the unsigned
    // difference wraps.
    const arma::uword d = static_cast<arma::uword>(lvl) - this->level;
    return arma::dot(*levelWeights[d], this->compute_Us_LL(data, lvl));
}

// Scores the current sigma2 member under its full conditional, an inverse gamma with shape v / 2
// and scale w / 2, normalising constant included. The first argument is not read, so a value to be
// scored has to be in sigma2 already.
template <class Base>
double Weighted<Base>::weightedResidVarAR(const double&, const arma::mat& data) const {
    if (!this->multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
    if (this->sigma2 < 0.0) return negInf;
    arma::mat buffer;
    const arma::mat& D = this->modelRows(data, buffer);
    // The residual is rebuilt from the data because the working residual of draw is not kept. The
    // outcome's phantom term stays in e, as it does in the sum of squares that draw uses.
    arma::vec e = this->outcomeValues(D) - this->fixedDesign(D) * this->beta;
    for (unsigned l = 0; l < this->levels; ++l) e -= arma::sum(this->randomDesign(D, l) % this->rowEffects(D, l), 1);
    const double n = e.n_elem;
    const double SS = arma::dot(*caseWeights % e, e);
    // The prior shifts both parameters. With n = 10 and SS = 8, prior 1 gives shape 6 and scale
    // 4.5, prior 2 gives shape 4 and scale 4, and another value gives shape 5 and scale 4. Prior 2
    // needs more than two rows for a positive shape.
    double v = n, w = SS;
    if (this->priorResid == 1) {
        v = n + 2.0;
        w = SS + 1.0;
    } else if (this->priorResid == 2) {
        v = n - 2.0;
    }
    return (v / 2.0) * std::log(w / 2.0) - boost::math::lgamma(v / 2.0) - (v / 2.0 + 1.0) * std::log(this->sigma2) -
           (w / 2.0) / this->sigma2;
}

// ---------------------------------------------------------------- constraints

template <class Base>
std::shared_ptr<estimator::constraint> Weighted<Base>::constraint(const parameter_type& type, const unsigned& i,
                                                                  const unsigned& j) {
    using estimator::parameterT;
    const double N = this->rowCount();
    // Taken before the common constraints so that the variance is scored with the weighted sum of
    // squares. Inside a block it is refused.
    if (type == parameter_type::residual_variance) {
        if (!this->multi.expired())
            throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
        return normal_common::residualVarianceConstraint(
            this->rng, this->sigma2, N,
            [this](const double& x, const arma::mat& d) { return weightedResidVarAR(x, d); });
    }
    // An empty pointer means that the common code does not handle this type, and control falls
    // through to the error. The two correlation callbacks are the weighted ones.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, N, this->beta, this->phantomRho1, this->phantomRho,
            [this](const arma::uword& k) { return this->clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return this->compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return weightedCorrelationLL(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return weightedLevelCorrelationLL(x, d, lvl);
            },
            normal_common::effectsOf(*this, this->rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Normal model.");
}

// ---------------------------------------------------------------- autosolver

template <class Base>
void Weighted<Base>::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s,
                             const distribution_type& kind) {
    // The stored solver takes over the imputation in drawValues, which is why only the predictor
    // term is accepted.
    if (kind != predictor_term) throw telvo::error_debug(refusal("Unable to set autosolver for "));
    this->solver = s;
}

template <class Base>
typename Base::normal_term Weighted<Base>::distributionFunc(const distribution_type& kind,
                                                            const autosolver::solution& s, const int& target) const {
    const bool fixed = kind == predictor_term;
    // The refusals are made here, when the term is requested, and not when the returned function
    // first runs during sampling.
    if (kind == phantom_term && target != static_cast<int>(this->level))
        throw telvo::error_debug(refusal(functionRefused));
    if (kind != predictor_term && kind != computed_term && kind != phantom_term)
        throw telvo::error_debug(refusal(functionRefused));
    if (kind == computed_term && s.empty()) throw telvo::error_debug(refusal(functionRefused));
    // Targets at the model's level, the phantom targets and the outcome's own
    // predictive term are unweighted: they are Normal's terms.
    const typename Base::normal_term base = Base::distributionFunc(kind, s, target);
    // Past this test only predictor and computed terms with a non-empty solution and a target
    // above the model's level remain.
    if (kind == phantom_term || target <= static_cast<int>(this->level) || s.empty())
        return [this, base](const arma::mat& data, const autosolver::normal& in) {
            return normal_common::checkedTerm(base(data, in), weightedName());
        };
    // A target above the model's level: every cluster's sums count its rows
    // with their level-1 weights.
    const std::uint32_t k = fixed ? s.indicator() : 0;
    // The solution is captured by value, so the function does not depend on the caller's copy.
    // Data, coefficients and variance are read afresh at each call.
    return [this, fixed, k, s, target](const arma::mat& data, const autosolver::normal& in) {
        arma::mat buffer;
        const arma::mat& D = this->modelRows(data, buffer);
        // Counts cluster steps from zero: a model at level 1 with target 2 uses step 0, and with
        // target 3 step 1.
        const arma::uword g = static_cast<arma::uword>(target) - this->level - 1;
        return normal_common::checkedTerm(
            normal_common::weightedValueForm(D, in, this->compute_predicted(D), this->outcomeValues(D),
                                             this->residVar(), fixed, k, s, this->beta, this->fixedPredictors,
                                             *levelWeights[0], this->stepCluster(g), this->clusterCount(g)),
            weightedName());
    };
}

template <class Base>
typename Base::normal_1D_term Weighted<Base>::distributionFunc(const distribution_type& kind,
                                                               const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug(refusal(functionRefused));
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = this->modelRows(data, buffer);
        // Splits the outcome into a part proportional to the unknown parameter, with A_vec as its
        // slope, and the rest B. What remains after B is then a weighted regression on that slope.
        const arma::vec B = this->compute_predicted(D) + s.B_vec(D, this->beta);
        return normal_common::checkedTerm(
            normal_common::weightedParameterForm(in, s.A_vec(D, this->beta), this->outcomeValues(D) - B, *caseWeights,
                                                 this->residVar()),
            weightedName());
    };
}

template <class Base>
typename Base::inv_gamma_term Weighted<Base>::distributionFunc(const distribution_type& kind) const {
    if (kind != variance_term) throw telvo::error_debug(refusal(functionRefused));
    return [this](const arma::mat& data, const autosolver::inv_gamma& in) {
        if (!autosolver::is_finite(in.shape) || !autosolver::is_finite(in.scale))
            throw telvo::error_debug("Null distribuiton not allowed.");
        arma::mat buffer;
        const arma::mat& D = this->modelRows(data, buffer);
        arma::vec e = this->compute_residual(D);
        // compute_residual takes the phantom part off, so it is added back to match the residual
        // that draw uses for sigma2.
        if (this->hasOutcomePhantoms()) e += D.cols(this->levelColumns[0]) * this->phantomLambda1;
        // The conjugate update, with rows counted in the shape and weights in the scale only:
        // shape 2 and scale 1 with 10 rows and a weighted sum of squares of 8 become 7 and 5.
        return autosolver::inv_gamma(in.shape + e.n_elem * 0.5, in.scale + 0.5 * arma::dot(*caseWeights % e, e));
    };
}

template <class Base>
typename Base::lag_term Weighted<Base>::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                        const autosolver::solution& s) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(refusal(functionRefused));
    const typename Base::lag_term base = Base::distributionLag(kind, lag, s);
    // The occasion's term is the base class's own; this wrapper adds no weights and only checks
    // the result under the weighted class name.
    return [this, base](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return normal_common::checkedTerm(base(data, in, time), weightedName());
    };
}

template <class Base>
typename Base::normal_mv_term Weighted<Base>::distributionFuncMV(const distribution_type& kind,
                                                                 const autosolver::solution& s,
                                                                 const int& target) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(refusal(functionRefused));
    const typename Base::normal_mv_term base = Base::distributionFuncMV(kind, s, target);
    return [this, base](const arma::mat& data, const autosolver::normal_mv& in) {
        // A null distribution is refused before the base term runs.
        if (!in.parameters)
            throw telvo::error_debug(std::string("Cannot be null distribution for ") + weightedName() +
                                     " solving Multivariate.");
        return base(data, in);
    };
}

// The member bodies are defined in this source file, so a further base class needs its own
// instantiation here, or its users fail to link.
template class Weighted<Normal>;
template class Weighted<Factor>;

// Initialises the virtual base for the same reason as NormalWeighted. The missing flag is always
// true here, because a latent column has no observed values and has to be drawn.
FactorWeighted::FactorWeighted(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
                               const std::vector<estimator::compute>& fixedComputes,
                               const std::vector<arma::uvec>& randomColumns,
                               const std::vector<std::vector<estimator::compute>>& randomComputes,
                               const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels,
                               const unsigned& lvl, const estimator::cluster& clusters, const int* priors,
                               const bool& resid, const bool& intercept, const std::vector<unsigned>& randIntercept,
                               const estimator::weight& weights, const bool& lagged)
    : estimator::Outcome(parent, telvo::data::type::latent, arma::uvec{column}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, true),
      Weighted<Factor>(weights, parent, column, fixedColumns, fixedComputes, randomColumns, randomComputes,
                       phantomColumns, nLevels, lvl, clusters, priors, resid, intercept, randIntercept, lagged) {}

}  // namespace telvo::sem
