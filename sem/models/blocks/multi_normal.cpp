/*
 * Gibbs sampler for a normal regression in which several outcomes share one design and one
 * residual covariance. Each call of draw() updates beta given sigma, then sigma given the new
 * residuals, then the values that drawValues() imputes, so every step conditions on what the
 * previous one left. The block also hands out closures that read the current beta and sigma:
 * likelihoods per unit or cluster, and normal terms that update a predictor's distribution with
 * what these outcomes say about it. Work is done on one row per unit, and toLevel() sums it into
 * higher clusters.
 */
#include "sem/models/blocks/multi_normal.hpp"

#include <cmath>
#include <utility>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"

namespace telvo::sem {

namespace {

using autosolver::normal;

arma::uvec columnsOf(const std::vector<unsigned>& v) {
    arma::uvec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
}

// A normal counts as full once it has both a mean and a variance. _dist_self() refuses a full one,
// since it starts the chain of terms; the predictor terms demand a full one, since they divide by
// its variance.
bool isFull(const normal& d) { return !d.mean.is_empty() && !d.variance.is_empty(); }

}  // namespace

// For outcomes with some observed values: imputeRows lists, per outcome, the units to impute, and
// an empty list leaves that outcome's column untouched.
MultiNormal::MultiNormal(const Estimator* parent, const std::vector<arma::uvec>& imputeRows,
                         const std::vector<unsigned>& outcomeColumns, const arma::uvec& fixedColumns,
                         const std::vector<estimator::compute>& comps, const unsigned& randomLevels,
                         const unsigned& lvl, const estimator::cluster& c, const int* priors, bool drawSigma,
                         const bool& fixedIntercept)
    : estimator::Outcome(parent, telvo::data::type::continuous, columnsOf(outcomeColumns), fixedColumns, comps,
                         randomLevels, lvl, true) {
    setUp(imputeRows, c, priors, drawSigma, tune_obj::step(3.0, 0));
    (void)fixedIntercept;
}

// For derived blocks. The impute lists are q empty ones, which pass the size check of setUp() but
// make this class's drawValues() do nothing, so a derived class has to override it to draw its
// values.
MultiNormal::MultiNormal(const Estimator* parent, const telvo::data::type& type,
                         const std::vector<unsigned>& outcomeColumns, const arma::uvec& fixedColumns,
                         const std::vector<estimator::compute>& comps, const unsigned& randomLevels,
                         const unsigned& lvl, const estimator::cluster& c, const int* priors, bool drawSigma,
                         std::string name, std::string familyWord, const tune_obj& start)
    : estimator::Outcome(parent, type, columnsOf(outcomeColumns), fixedColumns, comps, randomLevels, lvl, true),
      className(std::move(name)),
      family(std::move(familyWord)) {
    setUp(std::vector<arma::uvec>(outcomes.n_elem), c, priors, drawSigma, start);
}

void MultiNormal::setUp(const std::vector<arma::uvec>& imputeRows, const estimator::cluster& c, const int* priors,
                        bool drawSigma, const tune_obj& start) {
    clusters = c;
    impute_rows = imputeRows;
    draw_sigma = drawSigma;
    prior = priors ? priors[0] : 2;
    const arma::uword q = outcomes.n_elem;
    solvers.resize(q);
    tuning.assign(q, start);
    if (impute_rows.size() != q)
        throw telvo::error_debug("Missing indicators don't match the number of dependent variables.");
    const arma::uword p = fixedPredictors.n_elem + computes.size();
    beta.zeros(p, q);
    // draw() factorises sigma before it first replaces it, so the start has to be positive
    // definite.
    sigma = arma::eye(q, q);
    prior_scale = prior == 1 ? arma::mat(arma::eye(q, q)) : arma::mat(q, q, arma::fill::zeros);
    // Each covariance counts once: with q = 3 outcomes and p = 2 design columns this is 3 * 4 / 2
    // + 2 * 3 = 12.
    n_parameters = static_cast<std::uint32_t>(q * (q + 1) / 2 + p * q);
    unitClusters = normal_common::rowClusters(level, clusters);
    for (const arma::uvec& units : impute_rows) unitRows.push_back(normal_common::missingUnitRows(level, clusters, units));
}

MultiNormal::~MultiNormal() = default;

arma::mat MultiNormal::design(const arma::mat& D) const {
    return normal_common::evaluateTerms(D, fixedPredictors, computes);
}

// Has to use the same degrees of freedom as draw(), or a model passes here and fails in its first
// iteration. With 3 outcomes and prior 2, 7 units give 7 - 4 = 3, just enough, while 6 units give
// 2 and are refused.
void MultiNormal::checkPriors(const std::string& modelName) const {
    const double n = clusters.units > 0 ? static_cast<double>(clusters.units) : 0.0;
    const double q = static_cast<double>(outcomes.n_elem);
    const int nu = prior == 1 ? static_cast<int>(n + q + 1.0) : prior == 2 ? static_cast<int>(n - (q + 1.0))
                                                                             : static_cast<int>(n);
    if (nu < static_cast<int>(outcomes.n_elem))
        throw telvo::error("ERROR: The residual covariance matrix of " + modelName + " has " +
                           std::to_string(clusters.units) + " units, too few for " +
                           std::to_string(outcomes.n_elem) + " outcomes under its prior:\n       its inverse-Wishart draw would have " +
                           std::to_string(nu) + " degrees of freedom, fewer than the " +
                           std::to_string(outcomes.n_elem) + " it needs.");
}

// ---------------------------------------------------------------- the draw

void MultiNormal::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::mat X = design(D);
    const arma::mat Y = D.cols(outcomes);
    const arma::uword q = outcomes.n_elem, p = X.n_cols;
    // The coefficients under the flat prior, in centred columns where a
    // predictor's mean is large against its spread (exact; see
    // gibbs::largeMeanShift): X~ B~ = X B, so the residuals are the same.
    gibbs::ColumnShift shift;
    gibbs::decideShift(shift, X);
    const arma::mat& Xd = gibbs::centredDesign(shift, X);
    const arma::mat V = arma::inv(shift.active ? shift.XtX : arma::mat(X.t() * X));
    // All outcomes share the design, so the least-squares estimate is the conditional mean
    // whatever sigma is, and the coefficients can be drawn in one block.
    const arma::mat Bhat = V * (Xd.t() * Y);
    const arma::mat Z = rng->randn(static_cast<int>(p), static_cast<int>(q));
    // With V = L L' and sigma = R' R (chol gives the upper factor by default), L Z R has
    // covariance V across predictors and sigma across outcomes. Swapping either factor for its
    // transpose would change that covariance.
    beta = Bhat + arma::chol(V, "lower") * Z * arma::chol(sigma);
    // Residuals come before shiftBack(), while beta still belongs to the centred columns of Xd;
    // afterwards it belongs to X.
    const arma::mat E = Y - Xd * beta;
    gibbs::shiftBack(shift, beta);
    if (!draw_sigma) throw telvo::error_debug("Currently cannot fix variance for multivariate factors.");
    const double n = static_cast<double>(E.n_rows);
    arma::mat S = E.t() * E;
    int df;
    // The degrees of freedom follow the prior: 100 units and 3 outcomes give 104 under prior 1, 96
    // under prior 2 and 100 otherwise. Only prior 1 adds a scale matrix to S.
    if (prior == 1) {
        S += prior_scale;
        df = static_cast<int>(static_cast<double>(E.n_rows + q + 1));
    } else if (prior == 2) {
        df = static_cast<int>(n - static_cast<double>(q + 1));
    } else {
        df = static_cast<int>(n);
    }
    if (df < static_cast<int>(q)) throw std::runtime_error("riwish(): degrees of freedom below the dimension");
    sigma = rng->riwish(df, S);

    drawValues(data);
}

void MultiNormal::drawValues(arma::mat& data) {
    const arma::uword q = outcomes.n_elem;
    // Missing values outcome by outcome; each step sees the values just
    // imputed for the outcomes before it. Above the lowest level a unit's
    // value is drawn once and written into every data row of the unit.
    for (arma::uword j = 0; j < q; ++j) {
        const arma::uvec& units = impute_rows[j];
        if (units.is_empty()) continue;
        const arma::uword c = outcomes[j];
        if (solvers[j]) {
            writeUnits(data, j, solvers[j]->draw(data, units));
            continue;
        }
        tune_obj& record = tuning[j];
        arma::mat rows;
        const arma::mat& Dj = normal_common::modelRows(level, clusters, data, rows);
        // units index the rows of Dj, one row per unit, so cur holds one entry per imputed unit.
        // It is a copy and stays intact when the proposal is written.
        const arma::vec cur = Dj.col(c).eval()(units);
        const arma::vec prop = cur + record.multiplier * rng->randn(static_cast<int>(units.n_elem), 1);
        const arma::vec before = scoring(data);
        // The proposal is scored in place and the column restored after.
        const arma::vec saved = data.col(c);
        writeUnits(data, j, prop);
        // One difference per unit of the block, observed units included, hence the lookup
        // d[units[i]] below, while u and prop run over the imputed units only.
        const arma::vec d = scoring(data) - before;
        data.col(c) = saved;
        const arma::vec u = rng->runif(static_cast<int>(units.n_elem));
        arma::vec next = cur;
        for (arma::uword i = 0; i < units.n_elem; ++i)
            if (std::log(u[i]) <= d[units[i]]) {
                next[i] = prop[i];
                ++record.accepted;
            }
        record.tried += static_cast<std::uint32_t>(units.n_elem);
        writeUnits(data, j, next);
    }
}

// One log-likelihood per unit at this block's level. Terms set by addLL() replace the parent's, so
// they have to cover whatever depends on the outcome columns, or the acceptance step targets the
// wrong distribution.
arma::vec MultiNormal::scoring(const arma::mat& data) const {
    if (likelihood_terms) return likelihood_terms->logLikelihood(data, static_cast<int>(level));
    return parent->logLikelihood(data, static_cast<int>(level));
}

// At level 0 units are data rows and the impute list indexes them directly. Above it a value has
// to reach all rows of its unit, or the copies of one cluster value would differ.
void MultiNormal::writeUnits(arma::mat& data, const arma::uword& j, const arma::vec& values) const {
    const arma::uword c = outcomes[j];
    if (level == 0) {
        for (arma::uword i = 0; i < impute_rows[j].n_elem; ++i) data(impute_rows[j][i], c) = values[i];
        return;
    }
    normal_common::writeUnitValues(data, c, unitRows[j], values);
}

// Outcomes with a solver have a record too, but drawValues() never counts a try in it.
void MultiNormal::tune() {
    for (tune_obj& record : tuning) record.tune();
}

tune_results MultiNormal::tuneResults() const { return tune_results("", tuning); }

// ---------------------------------------------------------------- parameters

arma::vec MultiNormal::params() const {
    // Layout for q = 3: variances 11, 22, 33, covariances 12, 13, 23, then beta column by column,
    // so all coefficients of the first outcome come first. tail() relies on n_estimated() counting
    // exactly these blocks.
    const arma::uword q = sigma.n_rows;
    arma::vec out(n_estimated());
    arma::uword k = 0;
    for (arma::uword i = 0; i < q; ++i) out[k++] = sigma(i, i);
    for (arma::uword i = 0; i < q; ++i)
        for (arma::uword j = i + 1; j < q; ++j) out[k++] = sigma(i, j);
    out.tail(beta.n_elem) = arma::vectorise(beta);
    return out;
}

// Correlations in the layout that params() uses for sigma, diagonal included, so entry i here
// belongs to entry i there.
arma::vec MultiNormal::postDraw(const arma::mat&) const {
    const arma::uword q = sigma.n_rows;
    const arma::mat C = telvo::cov2cor(sigma);
    arma::vec out(q + q * (q - 1) / 2);
    arma::uword k = 0;
    for (arma::uword i = 0; i < q; ++i) out[k++] = C(i, i);
    for (arma::uword i = 0; i < q; ++i)
        for (arma::uword j = i + 1; j < q; ++j) out[k++] = C(i, j);
    return out;
}

arma::vec MultiNormal::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

std::uint32_t MultiNormal::n_estimated() const {
    const arma::uword q = sigma.n_rows;
    return static_cast<std::uint32_t>(q * (q + 1) / 2 + beta.n_elem);
}

void MultiNormal::addStarts(const arma::vec& starts) {
    arma::uword k = 0;
    for (arma::uword i = 0; i < sigma.n_rows; ++i)
        for (arma::uword j = 0; j <= i; ++j, ++k) sigma(i, j) = sigma(j, i) = starts[k];
    for (arma::uword e = 0; e < beta.n_elem; ++e) beta[e] = starts[k + e];
}

std::uint32_t MultiNormal::betas() const { return static_cast<std::uint32_t>(beta.n_elem); }

// No single figure describes several outcomes, hence NaN; getMissingPercents() has one per
// outcome.
double MultiNormal::getMissingPercent() const { return arma::datum::nan; }

std::vector<double> MultiNormal::getMissingPercents() const {
    const double units = clusters.units > 0 ? static_cast<double>(clusters.units) : 0.0;
    std::vector<double> out;
    // Percent of units, not of data rows: 5 missing values among 20 clusters are 25, however many
    // rows the clusters have.
    for (const arma::uvec& r : impute_rows) out.push_back(100.0 * static_cast<double>(r.n_elem) / units);
    return out;
}

estimator::transform MultiNormal::getTransform() const { return estimator::transform(nullptr, nullptr, true); }
void MultiNormal::addIndicator(const arma::uvec&, const estimator::indicator_type&) {}

// Takes ownership of ll before the check, so a refused one is freed too. An accepted one replaces
// any set earlier.
void MultiNormal::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    std::unique_ptr<estimator::likelihood> owned(ll);
    if (kind == estimator::random_effects)
        throw telvo::error_debug("Unable to set randomEffect optimization for " + className + ".");
    likelihood_terms = std::move(owned);
}

// Expects one call per outcome, in outcome order: n_solvers names the next slot. A null argument
// leaves the slot empty, which selects the Metropolis step, yet still advances the count; skipping
// the call would shift later solvers to the wrong outcome.
void MultiNormal::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& given,
                          const distribution_type& kind) {
    if (kind != distribution_type::predictor_term || n_solvers >= outcomes.n_elem)
        throw telvo::error_debug("Unable to set autosolver for " + className + ".");
    const unsigned k = n_solvers;
    if (given) {
        auto s = std::make_shared<autosolver::solver<autosolver::normal>>(rng);
        const MultiNormal* self = this;
        // The block's own term goes first because dist_self() throws on a distribution that is
        // already full, while terms like _dist_fixed() throw on an empty one.
        s->terms.push_back([self, k](const arma::mat& data, const normal& in) { return self->dist_self(data, in, static_cast<int>(k)); });
        s->terms.insert(s->terms.end(), given->terms.begin(), given->terms.end());
        solvers[k] = s;
    }
    ++n_solvers;
}

// ---------------------------------------------------------------- likelihoods and columns

arma::mat MultiNormal::toLevel(const arma::mat& perRow, const int& lvl) const {
    // Sums per-unit rows into the clusters of level lvl; at or below the block's own level they
    // come back as they are. For level 0 and lvl 2, k = 1 selects the second clustering step.
    // Summing suits log densities and precisions, which add over conditionally independent units;
    // a cluster without units keeps 0.
    const auto L = static_cast<unsigned>(lvl);
    if (L <= level) return perRow;
    const arma::uword k = L - level - 1;
    if (k >= unitClusters.size() || k >= clusters.clusterCounts.size() || !clusters.clusterCounts[k])
        throw telvo::error_debug("Level above the levels of " + className + ".");
    arma::mat out(*clusters.clusterCounts[k], perRow.n_cols, arma::fill::zeros);
    for (arma::uword r = 0; r < perRow.n_rows; ++r) out.row(unitClusters[k][r]) += perRow.row(r);
    return out;
}

arma::mat MultiNormal::compute_predicted(const arma::mat& D) const { return design(D) * beta; }
arma::mat MultiNormal::compute_residual(const arma::mat& D) const {
    return arma::mat(D.cols(outcomes)) - compute_predicted(D);
}
arma::mat MultiNormal::compute_latent(const arma::mat& D) const { return D.cols(outcomes); }

arma::mat MultiNormal::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusters, data, [this](const arma::mat& D) { return compute_predicted(D); });
}
arma::mat MultiNormal::residual(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusters, data, [this](const arma::mat& D) { return compute_residual(D); });
}
arma::mat MultiNormal::latent(const arma::mat& data) const {
    // Observed continuous outcomes have no latent values of their own (their
    // columns are the data), as in their single-outcome models; a block of
    // factors has its factor values.
    if (type == telvo::data::type::continuous) return arma::mat();
    return normal_common::atDataRows(level, clusters, data, [this](const arma::mat& D) { return compute_latent(D); });
}

arma::vec MultiNormal::compute_logLikelihood(const arma::mat& D, const int& k) const {
    // The density is joint over the outcomes, so a unit contributes one term, not one per outcome.
    return toLevel(telvo::logMvnrmPDF(compute_residual(D), sigma), k);
}

arma::vec MultiNormal::logLikelihood(const arma::mat& data, const int& k) const {
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), k);
}

double MultiNormal::logLikelihood(const arma::mat& data) const {
    return arma::accu(logLikelihood(data, static_cast<int>(level)));
}

// With clusters above the block no marginal value is computed: the result is NaN for each cluster
// of the last step.
arma::vec MultiNormal::marginal_logLikelihood(const arma::mat& data) const {
    if (unitClusters.empty()) return logLikelihood(data, static_cast<int>(level));
    return arma::vec(*clusters.clusterCounts.back(), arma::fill::value(arma::datum::nan));
}

estimator::likelihood::function MultiNormal::likelihoodFunc(const estimator::likelihood_type& kind) const {
    if (kind == estimator::random_effects)
        throw telvo::error_debug("Has no random effects to return likelihood function.");
    // The closure holds a plain pointer, so it must not outlive this block.
    const estimator::Outcome* self = this;
    return [self](const arma::mat& data, const int& lvl) { return self->logLikelihood(data, lvl); };
}

estimator::likelihood::function MultiNormal::likelihoodFunc(const unsigned&, const estimator::likelihood_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain likelihood for " + className + " variables.");
}

// ---------------------------------------------------------------- autosolver terms

estimator::Outcome::normal_term MultiNormal::distributionFunc(const distribution_type& kind,
                                                           const autosolver::solution& s, const int& lvl) const {
    const MultiNormal* self = this;
    // A predictor term needs a non-empty solution, as indicator() supplies the index c; an empty
    // one falls through to the error. The level is fixed when the term is handed out, whereas a
    // likelihood closure takes it at each call.
    if (kind == distribution_type::predictor_term && !s.empty()) {
        const unsigned c = s.indicator();
        return [self, c, lvl](const arma::mat& data, const normal& in) { return self->distribution(data, in, c, lvl); };
    }
    if (kind == distribution_type::computed_term)
        return [self, s, lvl](const arma::mat& data, const normal& in) { return self->dist_compute(data, in, s, lvl); };
    throw telvo::error_debug("Unable to get autosolver function for " + className + ".");
}

estimator::Outcome::normal_1D_term MultiNormal::distributionFunc(const distribution_type&,
                                                              const autosolver::solution&) const {
    throw telvo::error_debug("Unable to get autosolver function for MultiFactor.");
}

estimator::Outcome::inv_gamma_term MultiNormal::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}

estimator::Outcome::lag_term MultiNormal::distributionLag(const distribution_type&, const unsigned&,
                                                       const autosolver::solution&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}

arma::mat MultiNormal::compute_predicted(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}
arma::mat MultiNormal::compute_residual(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}

normal MultiNormal::dist_self(const arma::mat& data, const normal& in, const int& k) const {
    arma::mat buffer;
    return _dist_self(normal_common::modelRows(level, clusters, data, buffer), in, static_cast<unsigned>(k));
}
normal MultiNormal::distribution(const arma::mat& data, const normal& in, const unsigned& c, const int& lvl) const {
    arma::mat buffer;
    return _dist_fixed(normal_common::modelRows(level, clusters, data, buffer), in, c, lvl);
}
normal MultiNormal::dist_compute(const arma::mat& data, const normal& in, const autosolver::solution& s,
                                 const int& lvl) const {
    arma::mat buffer;
    return _dist_compute(normal_common::modelRows(level, clusters, data, buffer), in, s, lvl);
}

// Normal of outcome k given the others in the same unit: x holds the weights of their residuals.
// With two outcomes, unit variances and covariance 0.5, x = 0.5 and v = 1 - 0.25 = 0.75, and a
// residual of 2 in the other outcome raises the mean by 1.
normal MultiNormal::_dist_self(const arma::mat& D, const normal& in, const unsigned& k) const {
    if (isFull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    const arma::mat P = compute_predicted(D);
    const arma::mat Y = D.cols(outcomes);
    arma::uvec o(outcomes.n_elem - 1);
    for (arma::uword i = 0, j = 0; i < outcomes.n_elem; ++i)
        if (i != k) o[j++] = i;
    const arma::uvec self{k};
    const arma::vec s = sigma(o, self);
    const arma::vec x = arma::solve(arma::mat(sigma(o, o)), s);
    const double v = sigma(k, k) - arma::dot(s, x);
    const arma::vec m = P.col(k) + (Y.cols(o) - P.cols(o)) * x;
    return normal(m, v);
}

// Combines the incoming normal for one predictor with the evidence of the outcomes. c indexes
// fixedPredictors and the rows of beta alike, which needs the fixed columns to come first in the
// design.
normal MultiNormal::_dist_fixed(const arma::mat& D, const normal& in, const unsigned& c, const int& lvl) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::rowvec b = beta.row(c);
    // Takes the predictor's own contribution out, so Y - P is the predictor times b plus noise;
    // left in, its current value would pull the draw towards itself.
    const arma::mat P = compute_predicted(D) - D.col(fixedPredictors[c]) * b;
    const arma::mat W = arma::inv(sigma);
    const arma::vec Wb = W * b.t();
    arma::mat ar(D.n_rows, 2);
    ar.col(0).fill(arma::dot(b, Wb));
    ar.col(1) = (arma::mat(D.cols(outcomes)) - P) * Wb;
    const arma::mat sums = toLevel(ar, lvl);
    // Each unit adds b W b' to the precision. With b = (1, 2) and W the identity that is 5; three
    // units in a cluster give 15, and an incoming variance of 1 yields v = 1 / 16.
    const arma::vec v = 1.0 / (1.0 / in.variance + sums.col(0));
    return normal(arma::vec(v % (in.mean / in.variance + sums.col(1))), v);
}

// The same update for a predictor inside computed terms, where its slopes can differ by row: a row
// of A holds one slope per outcome, and the formulas take Y - P as A times the unknown plus noise.
normal MultiNormal::_dist_compute(const arma::mat& D, const normal& in, const autosolver::solution& s,
                                  const int& lvl) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::mat P = compute_predicted(D) + s.B_mat(D, beta);
    const arma::mat A = s.A_mat(D, beta);
    const arma::mat W = arma::inv(sigma);
    arma::mat ar(D.n_rows, 2);
    // Row sums of (A W) % A are the quadratic forms a W a' of each row, found without forming the
    // n by n product A W A'.
    ar.col(0) = arma::sum((A * W) % A, 1);
    ar.col(1) = arma::sum(((arma::mat(D.cols(outcomes)) - P) * W) % A, 1);
    const arma::mat sums = toLevel(ar, lvl);
    const arma::vec v = 1.0 / (sums.col(0) + 1.0 / in.variance);
    return normal(arma::vec(v % (sums.col(1) + in.mean / in.variance)), v);
}

// ---------------------------------------------------------------- refusals

void MultiNormal::addTransform(const estimator::transform&) {
    throw telvo::error_debug("Cannot perform transformations on " + family + ".");
}
// Owns the link on entry, so it is deleted before the refusal.
void MultiNormal::setCentering(estimator::covariate_link* link) {
    delete link;
    throw telvo::error_debug("Cannot center or produce latent means for " + family + ".");
}
void MultiNormal::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("ERROR: Cannot Set multivariate link in " + className + " variables.");
}
std::shared_ptr<estimator::constraint> MultiNormal::constraint(const parameter_type&, const unsigned&, const unsigned&) {
    throw telvo::error_debug("Cannot add constraints to multivariate factor.");
}
double MultiNormal::betaCovB(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("Cannot add constraints to multivariate factor.");
}

}  // namespace telvo::sem
