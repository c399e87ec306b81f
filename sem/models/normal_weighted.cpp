/*
 * Draws and scores a normal outcome whose rows and clusters carry weights, replacing the
 * unweighted sums of Normal where weights matter. One call of draw carries a working residual
 * through the coefficients, random effects, residual variance, effect covariances and missing
 * values, and each step conditions on what the earlier ones left, so their order is part of the
 * algorithm. Row sums use caseWeights, sums within clusters use the level-1 weights, and densities
 * of random effects use the weights of their clusters. The conditionals and constraints are handed
 * out as closures that hold a pointer to the model, which therefore has to outlive them.
 */
#include "sem/models/normal_weighted.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/multi.hpp"
#include "sem/models/normal_common.hpp"
#include "sem/models/normal_draws.hpp"

namespace telvo::sem {

namespace {

// The log density of a value outside a parameter's support.
const double negInf = -std::numeric_limits<double>::infinity();

const char* const namedEffectsRefused = "ERROR: Cannot use named random effects with probability weights.";
const char* const functionRefused = "Unable to get autosolver function for NormalWeighted.";

// A conditional that a kernel would hand on with a NaN or an infinite mean,
// or a variance that is not positive, would be drawn into the data as NaN:
// refuse it instead (a singular weighted sum, or a zero residual variance).
autosolver::normal checkedTerm(const autosolver::normal& term) {
    if (!term.mean.is_finite() || !term.variance.is_finite() || arma::any(term.variance <= 0.0))
        throw telvo::error_debug("The autosolver conditional of NormalWeighted is not finite.");
    return term;
}

}  // namespace

// Outcome is initialised here as well as Normal because a virtual base is built by the most
// derived class, so both must receive matching arguments. The weights are held by pointer, and the
// vectors behind them have to live as long as the model.
NormalWeighted::NormalWeighted(const Estimator* parent, const arma::uvec& missing, const unsigned& outcomeColumn,
                               const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
                               const std::vector<arma::uvec>& randomColumns,
                               const std::vector<std::vector<estimator::compute>>& randomComputes,
                               const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels,
                               const unsigned& lvl, const estimator::cluster& clusters, const int* priors,
                               const bool& resid, const bool& intercept, const std::vector<unsigned>& randIntercept,
                               const estimator::weight& weights)
    : estimator::Outcome(parent, telvo::data::type::continuous, arma::uvec{outcomeColumn}, fixedColumns,
                         fixedComputes, randomColumns, randomComputes, phantomColumns, nLevels, lvl,
                         !missing.is_empty()),
      Normal(parent, missing, outcomeColumn, fixedColumns, fixedComputes, randomColumns, randomComputes,
             phantomColumns, nLevels, lvl, clusters, priors, resid, intercept, randIntercept),
      levelWeights(weights.levelWeights),
      caseWeights(weights.rowWeight) {
    // The record must fit the model: one weight per model row, and one per
    // cluster of each random level.
    bool fits = caseWeights && caseWeights->n_elem == rowCount() && levelWeights.size() >= nLevels + 1;
    for (unsigned l = 0; fits && l < nLevels; ++l)
        fits = levelWeights[l] && levelWeights[l + 1] && levelWeights[l]->n_elem == rowCount() &&
               levelWeights[l + 1]->n_elem == clusterCount(l);
    if (!fits) throw telvo::error_debug("Improper weights for NormalWeighted.");
    // A weight of 4 is stored as 2: scaling a row by the root multiplies its squares and cross
    // products by the weight. A null entry leaves an empty vector so that positions still match
    // levelWeights.
    for (const arma::vec* w : levelWeights) rootWeights.push_back(w ? arma::vec(arma::sqrt(*w)) : arma::vec());
}

// ---------------------------------------------------------------- draw

void NormalWeighted::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // A view reads D again at each use, and X and Z are still needed for the decomposition after
    // missing values have been written. With a centering link the designs are therefore copied.
    const bool mayAlias = !centering;
    auto design = [&](const arma::uvec& cols, const std::vector<estimator::compute>& comps) {
        return mayAlias ? normal_common::designView(D, cols, comps) : normal_common::evaluateTerms(D, cols, comps);
    };
    const arma::mat X = design(fixedPredictors, computes);
    std::vector<arma::mat> Z;
    Z.reserve(levels);
    for (unsigned l = 0; l < levels; ++l) Z.push_back(design(randomPredictors[l], randomComputes[l]));
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);
    const arma::vec& c = *caseWeights;

    // The working residual without the random effects and phantom terms.
    arma::vec r = outcomeValues(D);
    // Taken now because r is changed in place from here on, while the imputation needs the current
    // outcome values.
    const arma::vec yMissing = missing ? arma::vec(r.elem(missingRows)) : arma::vec();
    normal_common::removeEffects(r, Z, effects, P1);
    if (const std::shared_ptr<Multi> block = multi.lock()) r -= block->A_vec(data, outcomes[0]);

    // Coefficients: the weighted least-squares conditional under the flat prior.
    normal_common::drawWeightedCoefficients(X, c, r, beta, drawnIdx, sharedIdx, residVar(), 0.0, *rng);

    // Random effects: each cluster's rows count with their level-1 weights;
    // the prior precision is not weighted.
    std::vector<arma::mat> ZtZ(levels);
    normal_common::drawWeightedEffects(effects, r, Z, P, ZtZ, rootWeights, residVar());

    // Residual variance on the residual with the outcome-level phantom part:
    // the weighted sum of squares, the shape counting rows.
    if (!P1.is_empty()) r += P1;
    // A fixed variance keeps its value, and so does that of an outcome inside a multivariate
    // block.
    if (drawResid && multi.expired()) {
        // Residuals 1 and 2 with weights 2 and 0.5 give 2 * 1 + 0.5 * 4 = 4, while N stays 2.
        // Weighting one factor of the product applies each weight once.
        const arma::vec rc = r % c;
        sigma2 = gibbs::drawResidualVariance(priorResid, N, arma::dot(rc, r), level, *rng);
    }

    // Covariance matrices: each cluster's effects count with its cluster weight.
    normal_common::drawWeightedEffectCovariances(effects, rootWeights);

    // Placed after the parameter draws so that r already reflects the new coefficients and
    // effects. r now includes the phantom part, which is why P1 goes along to be taken out again.
    if (missing) imputeMissingValues(data, yMissing, r, P1.is_empty() ? nullptr : &P1);

    // The variance decomposition describes the sample as drawn: unweighted.
    const arma::mat XtX = gibbs::plainCrossProduct(X);
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    arma::rowvec xMeans;
    // With an intercept the first column of X is all ones, so row 0 of X'X already holds the
    // column sums: a column 2, 4, 6 has sum 12 and mean 4. Without one the sums have to be formed.
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, sigma2),
        stdBeta);
}

// Picks one of three ways to draw the missing outcomes, in order of preference: the solver's
// conditional, a Metropolis step when other models' likelihoods depend on the outcome, or a direct
// normal draw. Each yields one value per entry of missingRows.
void NormalWeighted::imputeMissingValues(arma::mat& data, const arma::vec& yMissing, const arma::vec& r,
                                         const arma::vec* P1) {
    const arma::uword nMiss = missingRows.n_elem;
    const double v = residVar();
    arma::vec values;
    if (solver) {
        values = solver->draw(data, missingRows);
    } else if (valueLL) {
        // Random-walk Metropolis scored by the models that use the outcome
        // (valueLL holds this model's own row density too).
        const normal_common::MissingValues m = normal_common::missingOf(*this);
        // The step's standard deviation is the multiplier times the residual one: variance 4 and
        // multiplier 0.5 give 1. The proposal is symmetric around the current value, so no
        // proposal density enters the acceptance.
        const arma::vec proposal =
            yMissing + imputeTuner.multiplier * std::sqrt(v) * rng->randn(static_cast<int>(nMiss), 1);
        // Proposed minus current log-likelihood for each missing row, the log of its acceptance
        // ratio. Rows are picked with elem because valueLL returns a value for every model row.
        const arma::vec d = normal_common::proposedLikelihoods(m, data, proposal) -
                            valueLL->logLikelihood(data, level).elem(missingRows);
        values = normal_common::acceptMissing(m, yMissing, proposal, d);
    } else {
        arma::vec eMissing = r.elem(missingRows);
        // Removing the phantom part from the residual puts it into the mean. For y = 5, residual 2
        // and phantom part 0.5, the residual becomes 1.5 and the draw is centred on 3.5.
        if (P1) eMissing -= P1->elem(missingRows);
        values = gibbs::drawMissingDirect(yMissing - eMissing, arma::vec(nMiss, arma::fill::value(std::sqrt(v))), *rng);
    }
    writeMissing(data, values);
}

// The imputation tuner is the sole record tuned and reported here, as random effects held in data
// columns are refused below. Kind 1 marks a fixed tuner.
void NormalWeighted::tune() {
    if (missing && valueLL && imputeTuner.kind != 1) imputeTuner.tune();
}

tune_results NormalWeighted::tuneResults() const { return tune_results("", std::vector<tune_obj>{imputeTuner}); }

// Coefficient indicators go to Normal, random ones raise a user error, and other kinds are
// ignored.
void NormalWeighted::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (kind == estimator::random_indicators) throw telvo::error(namedEffectsRefused);
    if (kind == estimator::indicator_coefficients) Normal::addIndicator(index, kind);
}

void NormalWeighted::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects) {
        // Ownership of ll has passed to this method, so it must be released before the throw or it
        // would leak.
        delete ll;
        throw telvo::error(namedEffectsRefused);
    }
    Normal::addLL(ll, kind);
}

// ---------------------------------------------------------------- likelihoods

arma::vec NormalWeighted::logLikelihood(const arma::mat& data, const int& lvl) const {
    // Inside a multivariate block the inherited likelihood answers, without the weights of this
    // class.
    if (!multi.expired()) return Normal::logLikelihood(data, lvl);
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec ll = compute_logLikelihood(D, static_cast<int>(level));
    // At or below the model's level the row densities are returned unweighted; the total below
    // applies the case weights itself.
    if (lvl <= static_cast<int>(level)) return ll;
    // Weights go on before rows are summed: log densities -1 and -2 with weights 2 and 0.5
    // contribute -3 to their cluster.
    ll %= *levelWeights[0];
    return normal_common::levelSums(ll, lvl, level, rowCluster, [this](const arma::uword& k) { return clusterCount(k); });
}

double NormalWeighted::logLikelihood(const arma::mat& data) const {
    // Inside a block this outcome contributes nothing to a total.
    if (!multi.expired()) return 0.0;
    return arma::dot(*caseWeights, logLikelihood(data, static_cast<int>(level)));
}

// Returns NaN instead of a marginal density, in the length a reader expects: one entry per cluster
// of the top step, or one per model row without steps.
arma::vec NormalWeighted::marginal_logLikelihood(const arma::mat&) const {
    const arma::uword H = normal_common::stepCount(level, clusterIndex);
    return arma::vec(H ? clusterCount(H - 1) : rowCount(), arma::fill::value(arma::datum::nan));
}

estimator::likelihood::function NormalWeighted::likelihoodFunc(const unsigned& lag,
                                                               const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for NormalWeighted variables.");
    return Normal::likelihoodFunc(lag, kind);
}

// Expects the correlation under test to be in place already. The loadings are rebuilt first
// because the variance test and the likelihood read members derived from them; mode 0 stops after
// that rebuild.
double NormalWeighted::weightedCorrelationLL(const double& mode, const arma::mat& data) {
    refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    if (sigma2Net < 0.0) return negInf;
    return logLikelihood(data);
}

double NormalWeighted::weightedLevelCorrelationLL(const double& mode, const arma::mat& data, const int& lvl) {
    // The net covariance is tested before it is inverted, also when only the
    // derived members are rebuilt (mode 0).
    const bool positive = normal_common::refreshLevelLoadings(normal_common::effectsOf(*this, rowCluster), lvl, true);
    if (mode == 0.0) return 0.0;
    if (!positive) return negInf;
    const arma::uword d = static_cast<arma::uword>(lvl) - level;
    // Each cluster's effect density counts with its cluster weight. For lvl 2 of a model at level
    // 0, d is 2, which selects the weights of random level 1.
    return arma::dot(*levelWeights[d], compute_Us_LL(data, lvl));
}

// Log density of an inverse gamma with shape v / 2 and scale w / 2 at the current sigma2; the
// first argument is ignored, so sigma2 must hold the value under test before the call.
double NormalWeighted::weightedResidVarAR(const double&, const arma::mat& data) const {
    if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
    if (sigma2 < 0.0) return negInf;
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec e = outcomeValues(D) - fixedDesign(D) * beta;
    // The phantom part stays in the residual, as it does in the sum of squares that draw uses.
    for (unsigned l = 0; l < levels; ++l) e -= arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
    const double n = e.n_elem;
    const double SS = arma::dot(*caseWeights % e, e);
    // The prior shifts both numbers. With 10 rows and a weighted sum of squares of 8, prior 1
    // gives v = 12 and w = 9, hence shape 6 and scale 4.5; prior 2 gives v = 8 and leaves w at 8.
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

// ---------------------------------------------------------------- constraints

std::shared_ptr<estimator::constraint> NormalWeighted::constraint(const parameter_type& type, const unsigned& i,
                                                                  const unsigned& j) {
    using estimator::parameterT;
    const double N = rowCount();
    if (type == parameter_type::residual_variance) {
        if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
        // The last argument is the proposal variance: 102 rows give 0.01. It is positive for more
        // than two rows.
        auto c = std::make_shared<estimator::constraint>(rng, parameterT<double>(sigma2, 1, {&sigma2}), 1.0 / (N - 2.0));
        c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return weightedResidVarAR(x, d); });
        return c;
    }
    // The shared builder covers the remaining parameter types and receives the weighted
    // correlation targets defined above. An empty pointer means it did not recognise the type,
    // which ends in the error below.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, N, beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return weightedCorrelationLL(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return weightedLevelCorrelationLL(x, d, lvl);
            }))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Normal model.");
}

// ---------------------------------------------------------------- autosolver

void NormalWeighted::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s,
                             const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for NormalWeighted.");
    solver = s;
}

estimator::Outcome::normal_term NormalWeighted::distributionFunc(const distribution_type& kind,
                                                                 const autosolver::solution& s,
                                                                 const int& target) const {
    const bool fixed = kind == predictor_term;
    // Phantom terms are accepted at the model's own level alone.
    if (kind == phantom_term && target != static_cast<int>(level)) throw telvo::error_debug(functionRefused);
    if (kind != predictor_term && kind != computed_term && kind != phantom_term)
        throw telvo::error_debug(functionRefused);
    if (kind == computed_term && s.empty()) throw telvo::error_debug(functionRefused);
    // Targets at the model's level, the phantom targets and the outcome's own
    // predictive term are unweighted: they are Normal's terms.
    const normal_term base = Normal::distributionFunc(kind, s, target);
    if (kind == phantom_term || target <= static_cast<int>(level) || s.empty())
        return [base](const arma::mat& data, const autosolver::normal& in) { return checkedTerm(base(data, in)); };
    // A target above the model's level: every cluster's sums count its rows
    // with their level-1 weights.
    const std::uint32_t k = fixed ? s.indicator() : 0;
    return [this, base, fixed, k, s, target](const arma::mat& data, const autosolver::normal& in) {
        if (in.mean.is_empty() || in.variance.is_empty()) return checkedTerm(base(data, in));
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        const double s2 = residVar();
        arma::vec A, yB;
        normal_common::targetForm(D, mu, outcomeValues(D), fixed, k, s, beta, fixedPredictors, A, yB);
        // Steps count from the level just above the model: target 2 for a model at level 0 is step
        // 1.
        const arma::uword g = static_cast<arma::uword>(target) - level - 1;
        arma::vec u, w;
        normal_common::clusterForm(A, yB, *levelWeights[0], stepCluster(g), clusterCount(g), u, w);
        // From here w is the prior variance times the weighted sum of squares, which lets the
        // update below avoid dividing by the prior variance.
        w %= in.variance;
        // Combines prior and data for each cluster. Prior mean 1 and variance 2, s2 = 4, u = 6 and
        // a weighted sum of squares of 3 give w = 6, mean (12 + 4) / 10 = 1.6 and variance 8 / 10
        // = 0.8.
        return checkedTerm(
            autosolver::normal((in.variance % u + in.mean * s2) / (w + s2), in.variance * s2 / (w + s2)));
    };
}

// Conditional of a single parameter that enters the outcome linearly, A being its multiplier in
// each row and B the rest of the prediction.
estimator::Outcome::normal_1D_term NormalWeighted::distributionFunc(const distribution_type& kind,
                                                                    const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug(functionRefused);
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec B = compute_predicted(D) + s.B_vec(D, beta);
        const arma::vec A = s.A_vec(D, beta);
        // The weight sits in cA, so G and H below each carry it once.
        const arma::vec cA = *caseWeights % A;
        const double s2 = residVar();
        const double G = arma::dot(cA, outcomeValues(D) - B);
        const double H = arma::dot(cA, A);
        autosolver::normal_1D out = in;
        // A finite prior is combined with the data; otherwise the data stand alone. With s2 = 4, G
        // = 6 and H = 3 the flat case gives mean 2 and variance 4 / 3.
        if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
            out.variance = in.variance * s2 / (in.variance * H + s2);
            out.mean = (in.variance * G + in.mean * s2) / (in.variance * H + s2);
        } else {
            out.variance = s2 / H;
            out.mean = G / H;
        }
        // A multiplier of zero in every row makes H zero and ends here in the flat case. The
        // negated comparison also catches NaN.
        if (!std::isfinite(out.mean) || !std::isfinite(out.variance) || !(out.variance > 0.0))
            throw telvo::error_debug("The autosolver conditional of a NormalWeighted parameter is not finite.");
        return out;
    };
}

// Adds half the row count to the shape and half the weighted sum of squares to the scale. Shape 1
// and scale 2 with 10 rows and a sum of 8 become 6 and 6. A prior with a non-finite part is
// refused, so there is no flat case.
estimator::Outcome::inv_gamma_term NormalWeighted::distributionFunc(const distribution_type& kind) const {
    if (kind != variance_term) throw telvo::error_debug(functionRefused);
    return [this](const arma::mat& data, const autosolver::inv_gamma& in) {
        if (!autosolver::is_finite(in.shape) || !autosolver::is_finite(in.scale))
            throw telvo::error_debug("Null distribuiton not allowed.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        arma::vec e = compute_residual(D);
        // Puts the outcome-level phantom part back, so that the squares match those in draw.
        if (hasOutcomePhantoms()) e += D.cols(levelColumns[0]) * phantomLambda1;
        return autosolver::inv_gamma(in.shape + e.n_elem * 0.5, in.scale + 0.5 * arma::dot(*caseWeights % e, e));
    };
}

// Hands on Normal's lagged term as it is, adding the check on the result; the time point is
// supplied at each call.
estimator::Outcome::lag_term NormalWeighted::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                             const autosolver::solution& s) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(functionRefused);
    const lag_term base = Normal::distributionLag(kind, lag, s);
    return [base](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        return checkedTerm(base(data, in, time));
    };
}

estimator::Outcome::normal_mv_term NormalWeighted::distributionFuncMV(const distribution_type& kind,
                                                                      const autosolver::solution& s,
                                                                      const int& target) const {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(functionRefused);
    const normal_mv_term base = Normal::distributionFuncMV(kind, s, target);
    return [base](const arma::mat& data, const autosolver::normal_mv& in) {
        // The multivariate form has no flat case: an incoming distribution without parameters is
        // refused before Normal's term sees it.
        if (!in.parameters)
            throw telvo::error_debug("Cannot be null distribution for NormalWeighted solving Multivariate.");
        return base(data, in);
    };
}

}  // namespace telvo::sem
