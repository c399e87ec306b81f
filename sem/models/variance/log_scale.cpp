/*
 * Samples the coefficients of a log-linear variance model by random-walk Metropolis and turns them
 * into one variance per row. A sweep takes an outcome's residuals, builds the design, moves to
 * centred columns where that helps, walks the listed coefficients in turn and shifts gamma back.
 * Sweeps, readouts and constraints share gamma, so it must be on the original columns again when a
 * sweep ends. The first sweep sizes the steps from the design and tune adapts them later. The
 * functions in variance_model send an outcome to its block when it has one, otherwise to the model
 * linked to it.
 */
#include "sem/models/variance/log_scale.hpp"

#include <cmath>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/multi.hpp"

namespace telvo::sem {

// The smallest variance is exp(-6), about 0.0025. A row whose linear predictor is below the bound
// stays at that value, so small moves of gamma there leave its density unchanged.
double LogScale::trunc_point = -6.0;
// appendSummary relies on there being three entries, with the median in the middle.
const arma::vec LogScale::proportions = {0.25, 0.5, 0.75};

// The empty column list passed to the base means the model has no outcome column of its own.
LogScale::LogScale(const Estimator* parent, const arma::uvec& columns,
                   const std::vector<estimator::compute>& computed, const unsigned& nLevels, const unsigned& lvl,
                   const estimator::cluster& clusterIndex)
    : estimator::Outcome(parent, telvo::data::type::variance_model, arma::uvec(), columns, computed, nLevels, lvl,
                         false),
      clusters(clusterIndex) {
    const arma::uword p = columns.n_elem + computed.size();
    // Zero coefficients start every variance at exp(0) = 1. Entries follow the design: with two
    // predictor columns and one computed term, gamma[2] belongs to the computed term.
    gamma.zeros(p);
    for (std::uint32_t k = 0; k < p; ++k) gamma_tuners.emplace_back(k, freshStep());
}

double LogScale::unitCount() const { return static_cast<double>(clusters.units); }

tune_obj LogScale::freshStep() const {
    // The step is a standard deviation; 1/(n - 2) is the variance that the
    // constraints use, so its root is the matching scale until the design is
    // known.
    return tune_obj::step(1.0 / std::sqrt(unitCount() - 2.0), 7);
}

double LogScale::coefficientVariance(const arma::mat& W, const arma::uword& k) {
    // An intercept column of ones over 200 rows gives 200 / 2 = 100, hence a variance of 0.01. A
    // column with values ten times larger gives a hundredth of that.
    const double information = arma::dot(W.col(k), W.col(k)) / 2.0;
    // NaN marks a column without information; startSteps tests for it and keeps the fresh step.
    return information > 0.0 ? 1.0 / information : arma::datum::nan;
}

void LogScale::startSteps(const arma::mat& W) {
    stepsStarted = true;
    // A random walk at twice the spread accepts about half its proposals, so
    // burn-in tuning only corrects for the data: 2 sqrt(2 / n) for the
    // intercept, and a predictor in large or small units gets a step to match.
    for (auto& [k, t] : gamma_tuners) {
        const double v = coefficientVariance(W, k);
        // A step that has already been tried keeps its size, and kind 1 is left alone here as in
        // tune. For an intercept over 200 rows the new step is 2 * sqrt(0.01) = 0.2.
        if (t.tried == 0 && t.kind != 1 && std::isfinite(v)) t.multiplier = 2.0 * std::sqrt(v);
    }
}

// Only the lower side is bounded: -8 becomes -6 before exponentiation, while 3 stays 3.
arma::vec LogScale::exponentiate(const arma::vec& eta) { return arma::exp(arma::clamp(eta, trunc_point, arma::datum::inf)); }

arma::mat LogScale::Vmat(const arma::mat& D) const { return normal_common::evaluateTerms(D, fixedPredictors, computes); }

arma::vec LogScale::variances(const arma::mat& D) const {
    return exponentiate(normal_common::designView(D, fixedPredictors, computes) * gamma);
}

double LogScale::variances(const arma::rowvec& row, const unsigned&, const unsigned&) const {
    // The row becomes a one-row matrix so that it goes through the same design and truncation as a
    // full data set; it must hold all the data columns that the predictors index.
    return variances(arma::mat(row))[0];
}

double LogScale::average_variance(const arma::mat& D) const {
    // An empty D has no mean, so NaN is returned before arma::mean is asked for one.
    if (D.n_rows == 0) return arma::datum::nan;
    return arma::mean(variances(D));
}

arma::vec LogScale::quantile_variance(const arma::mat& D) const { return arma::quantile(variances(D), proportions); }

// ---------------------------------------------------------------- sweeps

void LogScale::draw_log_scale(const arma::vec& r, const arma::mat& data) {
    // The rows handed to the sweep may live in this buffer, so it has to outlast the call below. r
    // needs one entry for each of those rows.
    arma::mat buffer;
    _draw_log_scale(r, normal_common::modelRows(level, clusters, data, buffer));
}

void LogScale::_draw_log_scale(const arma::vec& r, const arma::mat& D) {
    // An empty index list in addIndicator leaves nothing to walk; gamma then stays fixed and no
    // random numbers are used.
    if (gamma_tuners.empty()) return;
    // The design is read in place when its columns are one run (D outlives
    // the sweep and is not written here).
    const arma::mat W0 = normal_common::designView(D, fixedPredictors, computes);
    gibbs::ColumnShift shift;
    // W refers either to W0 or to the matrix inside shift, so both must stay alive and unchanged
    // during the walk. From here until shiftBack, gamma is expressed in the columns of W.
    const arma::mat& W = walkedDesign(W0, shift);
    // This follows walkedDesign so that the steps fit the columns actually walked. For a predictor
    // with mean 100 and spread 1, the raw column would give a step about 100 times smaller than
    // the centred one.
    if (!stepsStarted) startSteps(W);
    // The log-likelihood at the current coefficients carries over from step
    // to step: it is the proposal's after an acceptance and unchanged after a
    // rejection.
    double current = arma::accu(telvo::logNormPDF(r, exponentiate(W * gamma)));
    for (auto& [k, t] : gamma_tuners) {
        const double kept = gamma[k];
        // The proposal is symmetric around the kept value, so no proposal ratio enters the
        // acceptance test. It is written into gamma itself, and later coefficients are scored
        // given the moves already accepted in this sweep.
        gamma[k] = kept + t.multiplier * rng->normal(rng->engine);
        const double proposed = arma::accu(telvo::logNormPDF(r, exponentiate(W * gamma)));
        const double u = rng->runif();
        ++t.tried;
        // With a flat prior the log-likelihood difference alone decides: a fall from -100 to -101
        // is accepted when u is at most exp(-1), about 0.37. A NaN difference fails the comparison
        // and counts as a rejection.
        if (std::log(u) <= proposed - current) {
            ++t.accepted;
            current = proposed;
        } else {
            gamma[k] = kept;
        }
    }
    // Params, variances and constraints read gamma against the original columns; without this step
    // they would combine centred coefficients with uncentred data.
    gibbs::shiftBack(shift, gamma);
}

const arma::mat& LogScale::walkedDesign(const arma::mat& W, gibbs::ColumnShift& shift) {
    // The walk moves one coefficient at a time, so beside a predictor far
    // from 0 against its spread the intercept and its slope trade off along
    // a ridge it does not cross. In centred columns (exact under the flat
    // prior; see gibbs::largeMeanShift) the ridge is gone; it is taken only
    // where the intercept is walked too, which takes the shift.
    bool interceptWalked = false;
    gibbs::decideShift(shift, W);
    if (!shift.active) return W;
    // addIndicator can leave the intercept out of the walk, and a fixed intercept must not absorb
    // the shift.
    for (const auto& kt : gamma_tuners) interceptWalked = interceptWalked || kt.first == shift.intercept;
    if (!interceptWalked) {
        // Clearing the shift keeps the caller's shiftBack from undoing a move that gamma never
        // made.
        shift = gibbs::ColumnShift();
        return W;
    }
    // Gamma moves together with the columns so that the fitted values stay the same. Centring a
    // predictor at 10 with intercept 1 and slope 0.5 turns the intercept into 1 + 5 = 6.
    gibbs::shiftForward(shift, gamma);
    return shift.X;
}

// D is used as given, without the row reduction of draw_log_scale, and block_likelihood must be
// installed before the call.
void LogScale::_draw_log_scale(const arma::mat& A, const arma::mat& B, const arma::mat&, const arma::mat& D) {
    if (gamma_tuners.empty()) return;
    const arma::mat W0 = Vmat(D);
    gibbs::ColumnShift shift;
    const arma::mat& W = walkedDesign(W0, shift);
    if (!stepsStarted) startSteps(W);
    for (auto& [k, t] : gamma_tuners) {
        const double kept = gamma[k];
        // The current score is computed afresh for each coefficient, so a sweep makes two
        // block_likelihood calls per coefficient, whereas the residual sweep carries its score
        // along.
        const double before = block_likelihood(A, B, exponentiate(W * gamma));
        gamma[k] = kept + t.multiplier * rng->normal(rng->engine);
        const double proposed = block_likelihood(A, B, exponentiate(W * gamma));
        const double u = rng->runif();
        ++t.tried;
        if (std::log(u) <= proposed - before)
            ++t.accepted;
        else
            gamma[k] = kept;
    }
    gibbs::shiftBack(shift, gamma);
}

// ---------------------------------------------------------------- outcome interface

void LogScale::draw(arma::mat&) {}

// Reports the whole of gamma, including coefficients that are not walked.
arma::vec LogScale::params() const { return gamma; }
arma::vec LogScale::postDraw(const arma::mat&) const { return arma::vec(); }
arma::vec LogScale::params(const arma::mat&) const { return params(); }

arma::vec LogScale::logLikelihood(const arma::mat&, const int&) const {
    throw telvo::error_debug("LogScale does not have logLikelihood for data.");
}

arma::vec LogScale::marginal_logLikelihood(const arma::mat&) const {
    throw telvo::error_debug("LogScale does not have a marginal logLikelihood for data.");
}

// Adds nothing to a sum of log-likelihoods, where the per-row forms above throw.
double LogScale::logLikelihood(const arma::mat&) const { return 0.0; }

void LogScale::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    // Other kinds of indicator are ignored without an error.
    if (kind != estimator::indicator_coefficients) return;
    gamma_tuners.clear();
    // The entries are design positions. With three coefficients and index {0, 2}, gamma[1] keeps
    // its current value and is never proposed.
    for (const arma::uword k : index) gamma_tuners.emplace_back(static_cast<std::uint32_t>(k), freshStep());
    // The new records carry the generic scale, so the next sweep has to size them from the design
    // again.
    stepsStarted = false;
}

void LogScale::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) {
    // The model has no likelihood of its own to take; ownership passes here.
    delete ll;
}

void LogScale::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    throw telvo::error_debug("ERROR: Cannot add distribution for LogScale variables.");
}

void LogScale::addStarts(const arma::vec& starts) {
    // Starts cover every coefficient, walked or not.
    if (starts.n_elem != gamma.n_elem) throw telvo::error_debug("Starting values does not match parameters");
    gamma = starts;
}

void LogScale::tune() {
    for (auto& entry : gamma_tuners)
        if (entry.second.kind != 1) entry.second.tune();
}

tune_results LogScale::tuneResults() const {
    std::vector<tune_obj> records;
    for (const auto& entry : gamma_tuners) records.push_back(entry.second);
    return tune_results("", records);
}

double LogScale::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    // Uses the original columns even when the sweep walks on centred ones, so the value can differ
    // from the one that sized the step.
    return coefficientVariance(Vmat(normal_common::modelRows(level, clusters, data, buffer)), j);
}

std::uint32_t LogScale::betas() const { return gamma.n_elem; }

std::shared_ptr<estimator::constraint> LogScale::constraint(const parameter_type& type, const unsigned& i,
                                                            const unsigned& j) {
    if (type != parameter_type::fixed_coefficient && type != parameter_type::computed_label)
        throw telvo::error_debug("Unrecognized constraint for LogScale model.");
    // The callback is required only for j = 0, and link must have installed it by then.
    if (j == 0 && !likelihood_callback) throw telvo::error_debug("Constraint function never set.");
    std::shared_ptr<estimator::constraint> c;
    // The constraint is given the address of gamma[i], so gamma must keep its storage while the
    // constraint is in use. Its last argument is a variance: 102 units give 0.01, where freshStep
    // takes the root, 0.1.
    if (type == parameter_type::fixed_coefficient)
        c = std::make_shared<estimator::constraint>(
            rng, estimator::parameterT<double>(gamma[i], 1, {&gamma[i]}), 1.0 / (unitCount() - 2.0));
    else
        c = std::make_shared<estimator::constraint>();
    // For any other j the constraint comes back without this likelihood.
    if (j == 0) c->likelihoods.push_back(likelihood_callback);
    return c;
}

estimator::likelihood::function LogScale::likelihoodFunc(const estimator::likelihood_type&) const {
    throw telvo::error_debug("Does Not Have a Likelihood Function.");
}

estimator::likelihood::function LogScale::likelihoodFunc(const unsigned&, const estimator::likelihood_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain likelihood for LogScale variables.");
}

estimator::Outcome::normal_term LogScale::distributionFunc(const distribution_type&, const autosolver::solution&,
                                                           const int&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for LogScale variables.");
}

estimator::Outcome::normal_1D_term LogScale::distributionFunc(const distribution_type&,
                                                              const autosolver::solution&) const {
    throw telvo::error_debug("Unable to get autosolver function for LogScale.");
}

estimator::Outcome::inv_gamma_term LogScale::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("Unable to get autosolver function for LogScale.");
}

estimator::Outcome::lag_term LogScale::distributionLag(const distribution_type&, const unsigned&,
                                                       const autosolver::solution&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for LogScale variables.");
}

void LogScale::addTransform(const estimator::transform&) {}

estimator::transform LogScale::getTransform() const { return estimator::transform(); }

void LogScale::setCentering(estimator::covariate_link* link) {
    // The link is owned here and must be freed before the throw, or it would leak.
    delete link;
    throw telvo::error_debug("ERROR: Cannot center or use latent means for LogScale variables.");
}

double LogScale::getMissingPercent() const { return 100.0; }
std::vector<double> LogScale::getMissingPercents() const { return {getMissingPercent()}; }

arma::mat LogScale::latent(const arma::mat&) const { return arma::mat(); }
arma::mat LogScale::residual(const arma::mat&) const { return arma::mat(); }
arma::mat LogScale::compute_residual(const arma::mat&) const { return arma::mat(); }

arma::mat LogScale::predicted(const arma::mat& data) const {
    // compute_predicted works on rows at the model's level; atDataRows supplies those and relates
    // the result to the data rows.
    return normal_common::atDataRows(level, clusters, data,
                                     [this](const arma::mat& D) { return compute_predicted(D); });
}

// The result is on the log scale: a row at -8 reads -8 here, although its variance is exp(-6).
arma::mat LogScale::compute_predicted(const arma::mat& data) const { return Vmat(data) * gamma; }

arma::mat LogScale::compute_predicted(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for LogScale variables.");
}

arma::mat LogScale::compute_residual(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for LogScale variables.");
}

// Counts the walked coefficients, while betas counts all of them: 2 against 3 after the index {0,
// 2} on three coefficients.
std::uint32_t LogScale::n_estimated() const { return static_cast<std::uint32_t>(gamma_tuners.size()); }

void LogScale::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in LogScale variables.");
}

// ---------------------------------------------------------------- outcomes

namespace variance_model {

void link(const estimator::Outcome& m, LogScale* model, LogScale*& linked,
          LogScale::likelihood_callback_type likelihood) {
    if (!model) throw telvo::error_debug("Cannot set null LogScale model.");
    if (const std::shared_ptr<Multi> block = m.multi.lock()) {
        // On this path `linked` is left as it was and the likelihood passed in is not used.
        block->addLogScale(model, static_cast<unsigned>(m.outcomes[0]));
        return;
    }
    // A plain pointer is kept, so the model must outlive its use by the outcome.
    linked = model;
    model->likelihood_callback = std::move(likelihood);
}

arma::vec caseVariances(const estimator::Outcome& m, const LogScale* linked, const arma::mat& D) {
    // The block is asked first because link leaves `linked` unset for a member; testing `linked`
    // first would throw for it.
    if (const std::shared_ptr<Multi> block = m.multi.lock())
        return block->variances(D, static_cast<unsigned>(m.outcomes[0]));
    if (!linked) throw telvo::error_debug("No LogScale link.");
    return linked->variances(D);
}

void summarise(const estimator::Outcome& m, const LogScale* linked, const arma::mat& D, double& mean,
               arma::vec& quantiles) {
    // Inside a block the summaries are of the member's own variances, not
    // of its variances given the other members.
    if (const std::shared_ptr<Multi> block = m.multi.lock()) {
        mean = block->average_variance(D, static_cast<unsigned>(m.outcomes[0]));
        quantiles = block->quantile_variance(D, static_cast<unsigned>(m.outcomes[0]));
        return;
    }
    if (linked) {
        mean = linked->average_variance(D);
        quantiles = linked->quantile_variance(D);
        return;
    }
    const arma::vec v = caseVariances(m, linked, D);
    mean = arma::mean(v);
    quantiles = arma::quantile(v, LogScale::proportions);
}

void appendSummary(std::vector<double>& out, const double& mean, const arma::vec& quantiles) {
    // Guards the fixed indices below. Quartiles 0.5, 1 and 2 with mean 1.3 are appended as 0.5, 1,
    // 1.3, 2.
    if (quantiles.n_elem != 3) throw telvo::error_debug("Incorrect proportion size.");
    out.push_back(quantiles[0]);
    out.push_back(quantiles[1]);
    out.push_back(mean);
    out.push_back(quantiles[2]);
}

arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& meanVar,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept) {
    std::vector<double> out;
    // Each covariance matrix is rescaled to correlations first: variances 4 and 9 with covariance
    // 2 give 2 / (2 * 3), about 0.33.
    for (const arma::mat& S : Sigma) normal_common::appendLowerTriangle(out, telvo::cov2cor(S));
    // With an intercept and nBeta = 3, entries 1 and 2 are appended; stdBeta must hold at least
    // nBeta values.
    for (arma::uword i = hasIntercept ? 1 : 0; i < nBeta; ++i) out.push_back(stdBeta[i]);
    normal_common::appendVarianceShares(out, m, Sigma, randomIntercept, meanVar, meanVar);
    return arma::vec(out);
}

bool refuseLabelledEffects(const arma::uvec& index, const estimator::indicator_type& kind) {
    // False tells the caller that the indicator is of another kind and still has to be handled;
    // true means an empty label list, with nothing left to do.
    if (kind != estimator::random_indicators) return false;
    if (index.is_empty()) return true;
    throw telvo::error(
        "ERROR: Labeled random effects not allowed in models with variance models.\n"
        "       Use LATENT command instead.");
}

}  // namespace variance_model

}  // namespace telvo::sem
