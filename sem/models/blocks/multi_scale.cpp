/*
 * Samples the covariance of several outcomes' residuals when their variances may differ from row
 * to row, as Sigma_r = S_r R S_r: row standard deviations in S_r and one correlation matrix R
 * shared by all rows. A member's variance is either one constant or comes from an attached
 * LogScale model. A draw computes residuals and variances once, loads them into a running log
 * density, updates the members' variances, then the free correlations, and refreshes the stored
 * inverse of R before the joint member draw. The distribution workers divide by the row scales so
 * that this single inverse serves every row.
 */
#include "sem/models/blocks/multi_scale.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/kernels/level_rows.hpp"

namespace telvo::sem {

namespace {

using autosolver::normal;
using autosolver::normal_1D;
using autosolver::normal_mv;
using autosolver::solution;

// Full means both moments are present. Workers that start a member's own distribution refuse a
// full input, while those that combine evidence with a prior require one.
bool isFull(const normal& d) { return !d.mean.is_empty() && !d.variance.is_empty(); }
bool isNull(const normal_mv& d) { return !d.parameters; }

// R_oo^-1 R_ok, the regression of member k's standardised residual on the
// others' under R.
arma::vec standardisedWeights(const arma::mat& R, const arma::uvec& o, const arma::uword& k) {
    // With no_approx a singular R_oo raises an error instead of yielding an approximate solution,
    // so bad weights cannot slip into means and variances.
    const arma::uvec self{k};
    return arma::solve(arma::mat(R(o, o)), arma::vec(R(o, self)), arma::solve_opts::no_approx);
}

// The shift of member k's mean by the others' residuals Eo (columns in the
// order of o) in every row: sum_j Eo[r, j] (s_rk / s_r,o_j) g_j, which is
// e_o,r Sigma_r,oo^-1 Sigma_r,ok for Sigma_r = S_r R S_r. O(n p).
arma::vec shiftOf(const arma::mat& R, const arma::uvec& o, const arma::uword& k, const arma::mat& Eo,
                  const arma::mat& V) {
    arma::vec shift(Eo.n_rows, arma::fill::zeros);
    // A single member has nothing to condition on, and the solve is skipped for its empty system.
    if (o.is_empty()) return shift;
    const arma::vec g = standardisedWeights(R, o, k);
    // Example with one other member: correlation 0.5, its residual 2 and variance 4, and variance
    // 9 for k. The weight is 0.5, the standardised residual 2 / 2 = 1, and the shift 0.5 * 1 * 3 =
    // 1.5.
    for (arma::uword j = 0; j < o.n_elem; ++j) shift += g[j] * (Eo.col(j) / arma::sqrt(V.col(o[j])));
    return shift % arma::sqrt(V.col(k));
}

constexpr double log2Pi = 1.8378770664093453;

}  // namespace

// ---------------------------------------------------------------- running score

MultiScale::RunningScore::RunningScore(const arma::mat& residuals, const arma::mat& V, const arma::mat& R)
    : E(residuals), n(static_cast<double>(residuals.n_rows)), Z(residuals / arma::sqrt(V)), G(Z.t() * Z),
      logSums(0.5 * arma::sum(arma::log(V), 0).t()), z(residuals.n_rows), g(residuals.n_cols),
      Gp(residuals.n_cols, residuals.n_cols) {
    // Comes after the initialiser list because it reads G and logSums to fill Rinv, logDetR and
    // total.
    setCorrelation(R);
}

// The sum over rows of z_r R^-1 z_r' equals the elementwise sum of R^-1 and G = Z'Z, so once G is
// known the cost depends on p and not on the number of rows. logSum is the sum of log standard
// deviations, which carries the density from the standardised residuals back to the raw ones.
double MultiScale::RunningScore::score(const arma::mat& Ri, const double& logDet, const arma::mat& Gm,
                                       const double& logSum) const {
    const double p = static_cast<double>(E.n_cols);
    return -0.5 * n * (p * log2Pi + logDet) - 0.5 * arma::accu(Ri % Gm) - logSum;
}

// Scores a proposed R without changing any state. A matrix that fails the Cholesky test gets minus
// infinity, which the Metropolis comparison rejects. Since R = U'U, the log determinant is twice
// the sum of the logs of U's diagonal.
double MultiScale::RunningScore::withCorrelation(const arma::mat& Rp) const {
    arma::mat U;
    if (!arma::chol(U, Rp)) return -arma::datum::inf;
    const arma::mat Ri = arma::inv_sympd(Rp);
    return score(Ri, 2.0 * arma::accu(arma::log(U.diag())), G, arma::accu(logSums));
}

// Makes R the current correlation and rebuilds everything derived from it. Unlike the trial
// version, it throws when R is not positive definite, because there is no valid state to fall back
// on.
void MultiScale::RunningScore::setCorrelation(const arma::mat& R) {
    arma::mat U;
    if (!arma::chol(U, R)) throw std::runtime_error("chol(): decomposition failed");
    Rinv = arma::inv_sympd(R);
    logDetR = 2.0 * arma::accu(arma::log(U.diag()));
    total = score(Rinv, logDetR, G, arma::accu(logSums));
}

// Builds in Gp the cross-product matrix that would result if column k of Z were z. The caller must
// fill z first. Only row and column k differ from G, so this takes O(n p) and not a full product.
void MultiScale::RunningScore::column(const arma::uword& k) const {
    g = Z.t() * z;
    // Z still holds the old column k, so the product above gives old times new in this entry; the
    // diagonal needs new times new.
    g[k] = arma::dot(z, z);
    Gp = G;
    Gp.row(k) = g.t();
    Gp.col(k) = g;
}

// Scores the block with member k's variances replaced by v, swapping k's share of the log sums for
// the new one. The state stays as it was, but z and Gp are left holding the candidate, which
// setColumn then stores.
double MultiScale::RunningScore::withColumn(const arma::uword& k, const arma::vec& v) const {
    z = E.col(k) / arma::sqrt(v);
    column(k);
    return score(Rinv, logDetR, Gp, arma::accu(logSums) - logSums[k] + 0.5 * arma::accu(arma::log(v)));
}

// The same trial for one variance x in all rows, where the log term reduces to n times half of log
// x. With n = 100 and x = 4 it is 100 * log 2, about 69.3.
double MultiScale::RunningScore::withConstant(const arma::uword& k, const double& x) const {
    z = E.col(k) / std::sqrt(x);
    column(k);
    return score(Rinv, logDetR, Gp, arma::accu(logSums) - logSums[k] + 0.5 * n * std::log(x));
}

// Repeats the trial evaluation instead of trusting the scratch values, since a trial for another
// variance or member may have overwritten z and Gp in between.
void MultiScale::RunningScore::setColumn(const arma::uword& k, const arma::vec& v) {
    total = withColumn(k, v);
    Z.col(k) = z;
    G = Gp;
    logSums[k] = 0.5 * arma::accu(arma::log(v));
}

void MultiScale::RunningScore::setConstant(const arma::uword& k, const double& x) {
    total = withConstant(k, x);
    Z.col(k) = z;
    G = Gp;
    logSums[k] = 0.5 * n * std::log(x);
}

// ---------------------------------------------------------------- construction

MultiScale::MultiScale(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                       const unsigned& lvl, const estimator::cluster& c, const arma::uvec& fixedIndex,
                       const arma::vec& fixedValue, const arma::uvec& modelledVariance,
                       const arma::uvec& fixedCorrIndex, const arma::vec& fixedCorrValue)
    : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns(m), arma::uvec(),
                         std::vector<arma::uvec>(), 0u, lvl, false),
      MultiUnstruct(parent, m, lvl, c, nullptr, fixedIndex, fixedValue, "MultiScale", "MultiScale",
                    modelledVariance),
      scale_models(m.size(), nullptr),
      fixed_corr_index(fixedCorrIndex),
      fixed_corr_value(fixedCorrValue) {
    // The two lists are parallel: entry j of the values belongs to entry j of the indices.
    if (fixed_corr_value.n_elem != fixed_corr_index.n_elem) throw telvo::error_debug("Fixed values not set properly.");
    const arma::uword p = n_members;
    // Gives, for each pair of members, the position of its value in fixed_corr_value, or a
    // negative number when the correlation is free.
    pairFixed = firstListings(fixed_corr_index, p);
    // R starts as the identity with the fixed correlations in place.
    corr = arma::eye(p, p);
    // Pairs are numbered row by row through the upper triangle. With three members (0,1) is 0,
    // (0,2) is 1 and (1,2) is 2. The draw and the tuning records count the same way.
    arma::uword pair = 0;
    for (arma::uword i = 0; i + 1 < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j, ++pair)
            if (pairFixed[pair] >= 0)
                corr(i, j) = corr(j, i) = fixed_corr_value[static_cast<arma::uword>(pairFixed[pair])];
    startInside(corr, pairFixed);
    // Taken last so that the inverse belongs to the R that sampling starts from; the distribution
    // workers use both together.
    corr_inv = arma::inv_sympd(corr);
    // A fixed variance holds its stated value from the start, in the block
    // and in the member.
    for (arma::uword j = 0; j < fixed_index.n_elem; ++j) {
        writeVariance(fixed_index[j], fixed_value[j]);
    }
    // Variance steps first, then the correlation steps, each started at
    // twice its posterior spread.
    tune_objs.clear();
    // Fixed and modelled entries get a record too, which keeps the positions simple: member k is
    // record k and pair number q is record p + q. With three members the records 0 to 2 are
    // variances and 3 to 5 correlations.
    for (arma::uword k = 0; k < p; ++k) tune_objs.push_back(varianceStep(variance_params[k].value));
    for (arma::uword i = 0; i + 1 < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j) tune_objs.push_back(correlationStep(corr(i, j)));
}

// ---------------------------------------------------------------- variances

arma::mat MultiScale::sigma2(const arma::mat& D) const {
    // One row per row of D and one column per member, holding marginal variances, not those
    // conditional on the other members. It is evaluated anew at each call, so it follows the
    // current constants and variance models.
    arma::mat V(D.n_rows, n_members);
    for (arma::uword k = 0; k < n_members; ++k) {
        if (scale_models[k])
            V.col(k) = scale_models[k]->variances(D);
        else
            V.col(k).fill(variance_params[k].value);
    }
    return V;
}

// The density of e under S R S is that of e / s under R divided by the product of the s. A row
// whose only scale is 2 therefore loses log 2. The result has one entry per row.
arma::vec MultiScale::log_likelihood(const arma::mat& E, const arma::mat& V, const arma::mat& R) {
    const arma::mat S = arma::sqrt(V);
    return telvo::logMvnrmPDF(E / S, R) - arma::sum(arma::log(S), 1);
}

// V is a copy, so replacing column k leaves the caller's matrix alone. An empty x scores V as it
// stands.
double MultiScale::sum_ll_scale(const arma::mat& E, arma::mat V, const arma::vec& x, const unsigned& k) const {
    if (!x.is_empty()) V.col(k) = x;
    return arma::accu(log_likelihood(E, V, corr));
}

// The share of member k's variance that remains once the other members are known, 1 - r' R_oo^-1
// r. With one other member at correlation 0.6 it is 1 - 0.36 = 0.64, so a variance of 25 becomes
// 16.
double MultiScale::conditionalFactor(const arma::uword& k) const {
    const arma::uvec& o = others[k];
    if (o.is_empty()) return 1.0;
    const arma::uvec self{k};
    return 1.0 - arma::dot(arma::vec(corr(o, self)), standardisedWeights(corr, o, k));
}

void MultiScale::addLogScale(LogScale* model, const unsigned& column) {
    if (!model) throw telvo::error_debug("Cannot set null LogScale model.");
    const arma::uword k = position(column);
    // The pointer is kept without ownership and both callbacks below hold this block's address, so
    // model and block must each stay alive and in place while the other uses it.
    scale_models[k] = model;
    // Shared-label constraints over the variance model's coefficients score
    // the whole block; its own sweep scores the block with its column of
    // variances replaced.
    model->likelihood_callback = [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); };
    const unsigned position = static_cast<unsigned>(k);
    // An empty x asks for the current density. Whenever no sweep of this member is running, the
    // density is computed in full from the matrices passed in.
    model->block_likelihood = [this, position](const arma::mat& E, arma::mat V, const arma::vec& x) {
        // Inside the block's draw E and V are the draw's, whose density the
        // draw keeps in running form.
        if (sweepScore && sweepPosition == position)
            return x.is_empty() ? sweepScore->current() : sweepScore->withColumn(position, x);
        return sum_ll_scale(E, std::move(V), x, position);
    };
}

// The variance given the other members. A member with a variance model has no single value to
// return, hence the error.
double MultiScale::residVar(const unsigned& column) const {
    const arma::uword k = position(column);
    if (scale_models[k]) throw telvo::error_debug("Variable does not have homogenous residual vairance");
    return conditionalFactor(k) * variance_params[k].value;
}

// Per-row variance of the member given the others. It pairs with A_vec, which gives the matching
// shift of the mean, so the two must use the same R.
arma::vec MultiScale::variances(const arma::mat& data, const unsigned& column) {
    const arma::uword k = position(column);
    const double c = conditionalFactor(k);
    if (scale_models[k]) return c * scale_models[k]->variances(data);
    return arma::vec(data.n_rows, arma::fill::value(c * variance_params[k].value));
}

// Single-row form of the conditional variance; the last two arguments have no effect.
double MultiScale::variances(const arma::rowvec& row, const unsigned& column, const unsigned&, const unsigned&) {
    const arma::uword k = position(column);
    const double c = conditionalFactor(k);
    if (scale_models[k]) return c * scale_models[k]->variances(row, 0, 0);
    return c * variance_params[k].value;
}

// The marginal variance, without the conditional factor. Empty data gives NaN even for a member
// whose variance is one constant.
double MultiScale::average_variance(const arma::mat& data, const unsigned& column) {
    const arma::uword k = position(column);
    if (data.n_rows == 0) return arma::datum::nan;
    if (scale_models[k]) return arma::mean(scale_models[k]->variances(data));
    return variance_params[k].value;
}

// Also marginal. A constant variance is repeated for every proportion, so the length is the same
// for both kinds of member.
arma::vec MultiScale::quantile_variance(const arma::mat& data, const unsigned& column) {
    const arma::uword k = position(column);
    if (scale_models[k]) return arma::quantile(scale_models[k]->variances(data), LogScale::proportions);
    return arma::vec(LogScale::proportions.n_elem, arma::fill::value(variance_params[k].value));
}

// Returns only the shift caused by the others' residuals, not the member's own mean.
arma::vec MultiScale::A_vec(const arma::mat& data, const unsigned& column) {
    const arma::uword k = position(column);
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::uvec& o = others[k];
    const arma::mat Eo = othersResiduals(D, o);
    return shiftOf(corr, o, k, Eo, sigma2(D));
}

// ---------------------------------------------------------------- the draw

void MultiScale::draw(arma::mat& data) {
    // D may refer to this buffer, so the buffer has to live as long as D does.
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    // Residuals are taken once because the variance and correlation steps leave the means alone; V
    // and the running score both rest on this E.
    const arma::mat E = compute_residual(D);
    arma::mat V = sigma2(D);
    const arma::uword p = n_members;
    // Waits for a draw because it needs residuals and because variance models are attached after
    // construction. Members with a variance model or a fixed variance are left out, as they take
    // no homogeneous step.
    if (!varianceStepsStarted) {
        // The homogeneous members' variance steps are records 0 .. p - 1.
        std::vector<std::pair<arma::uword, arma::uword>> free;
        for (arma::uword k = 0; k < p; ++k)
            if (!scale_models[k] && !arma::any(fixed_index == k)) free.emplace_back(k, k);
        startVarianceSteps(E, tune_objs, free);
    }

    // The block log density at the current state, updated as steps are
    // accepted: every Metropolis test compares the proposal's density with
    // it.
    RunningScore score(E, V, corr);

    for (arma::uword k = 0; k < p; ++k) {
        // A member with a variance model has it drawn, also when its
        // variance is listed as fixed (a probit member's latent scale): only
        // the homogeneous step is skipped for a fixed member.
        if (LogScale* model = scale_models[k]) {
            // The variance model may live at another level than the block, so its rows are formed
            // from its own level and clusters.
            arma::mat rows;
            const arma::mat& X = normal_common::modelRows(model->level, model->clusters, data, rows);
            sweepScore = &score;
            sweepPosition = k;
            // sweepScore points to a local object. It must be cleared on the error path too, or a
            // later call of the callback would read a score that no longer exists.
            try {
                model->_draw_log_scale(E, V, corr, X);
            } catch (...) {
                sweepScore = nullptr;
                throw;
            }
            sweepScore = nullptr;
            // The model's coefficients may have moved, so V and the score are brought up to date
            // before the next member is treated.
            V.col(k) = model->variances(D);
            score.setColumn(k, V.col(k));
            // The member keeps a single number, here the mean of its row variances, or NaN when
            // there are no rows.
            writeVariance(k, D.n_rows ? arma::mean(V.col(k)) : arma::datum::nan);
            continue;
        }
        if (arma::any(fixed_index == k)) continue;
        tune_obj& record = tune_objs[k];
        const double h = variance_params[k].value;
        double x = h;
        // The test writes x as it goes, so after success x is the candidate that passed.
        // Candidates at or below zero are turned down here, before any logarithm or root of x is
        // taken.
        const bool valid = firstValid(*rng, [&](const double& z) {
            x = h + record.multiplier * z;
            return x > 0.0;
        });
        // Counted before the validity check, so a step that finds no valid candidate lowers the
        // acceptance rate like a rejection.
        ++record.tried;
        if (!valid) continue;
        const double L0 = score.current();
        const double L1 = score.withConstant(k, x);
        const double u = rng->runif();
        // A drop of 0.5 in log density is accepted when u is below exp(-0.5), about 0.61. A NaN
        // difference compares false and so leaves the state unchanged.
        if (L1 - L0 > std::log(u)) {
            ++record.accepted;
            // Score, V and the stored variance change together; the later steps of this sweep read
            // them and must see the same state.
            score.setConstant(k, x);
            V.col(k).fill(x);
            writeVariance(k, x);
        }
    }

    arma::uword pair = 0;
    for (arma::uword i = 0; i + 1 < p; ++i) {
        // pair advances in the loop header, so the skips below cannot put it out of step with (i,
        // j) or with the record p + pair.
        for (arma::uword j = i + 1; j < p; ++j, ++pair) {
            if (pairFixed[pair] >= 0) continue;
            tune_obj& record = tune_objs[p + pair];
            const double c = corr(i, j);
            arma::mat R = corr;
            double x = c;
            // Both mirrored entries are set before the test, since R must stay symmetric and
            // positive definite. With two members that means x strictly between -1 and 1; with
            // more, the other correlations narrow the range further.
            const bool valid = firstValid(*rng, [&](const double& z) {
                x = c + record.multiplier * z;
                R(i, j) = R(j, i) = x;
                return R.is_sympd();
            });
            ++record.tried;
            if (!valid) continue;
            const double L1 = score.withCorrelation(R);
            const double L0 = score.current();
            const double u = rng->runif();
            if (L1 - L0 > std::log(u)) {
                corr(i, j) = corr(j, i) = x;
                ++record.accepted;
                score.setCorrelation(corr);
            }
        }
    }
    // The running score keeps its own inverse during the sweep, so the member inverse is stale
    // until here. It has to be renewed before any distribution worker combines it with the new
    // corr.
    corr_inv = arma::inv_sympd(corr);
    drawJointMembers(data);
}

void MultiScale::tune() {
    for (tune_obj& record : tune_objs)
        if (record.kind != 1) record.tune();
}

tune_results MultiScale::tuneResults() const { return tune_results("", tune_objs); }

// ---------------------------------------------------------------- parameters

arma::vec MultiScale::params() const {
    // Correlations only, row by row through the upper triangle, fixed ones included.
    const arma::uword p = n_members;
    arma::vec out(p * (p - 1) / 2);
    arma::uword q = 0;
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j) out[q++] = corr(i, j);
    return out;
}

// Covariances in the same pair order, built from each member's mean variance over the rows: a
// correlation of 0.5 with mean variances 4 and 9 gives 0.5 * 6 = 3. Without rows they are NaN.
arma::vec MultiScale::postDraw(const arma::mat& data) const {
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::uword p = n_members;
    const arma::rowvec m = D.n_rows ? arma::rowvec(arma::mean(sigma2(D), 0))
                                    : arma::rowvec(p, arma::fill::value(arma::datum::nan));
    arma::vec out(p * (p - 1) / 2);
    arma::uword q = 0;
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j) out[q++] = corr(i, j) * std::sqrt(m[i] * m[j]);
    return out;
}

// Covariances come first and correlations second, so the result has p (p - 1) entries.
arma::vec MultiScale::params(const arma::mat& data) const { return arma::join_cols(postDraw(data), params()); }

// Counts from the correlation pairs alone; variances do not enter.
std::uint32_t MultiScale::n_estimated() const { return freePairs(pairFixed); }

// Accepts any model, since the Metropolis steps here use no inverse-Wishart prior whose degrees of
// freedom could be too low.
void MultiScale::checkPriors(const std::string&) const {}

// ---------------------------------------------------------------- likelihoods

arma::vec MultiScale::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    return toLevel(log_likelihood(compute_residual(D), sigma2(D), corr), lvl);
}

arma::vec MultiScale::compute_logLikelihood(const arma::mat& D, const unsigned& t, const unsigned& lag) const {
    if (clusters.iselectors.empty() || !clusters.iselectors[0] || clusters.clusterCounts.empty())
        throw telvo::error_debug("Occasions without clusters in " + className + ".");
    const unsigned s = t + lag;
    // An occasion past the last one adds nothing: one zero per cluster keeps the result's length.
    if (s >= clusters.iselectors[0]->maxSize) return arma::zeros(*clusters.clusterCounts[0]);
    const arma::mat Ds = D.rows(clusters.sel_(0, static_cast<int>(s)));
    return log_likelihood(_compute_residual(Ds, s), sigma2(Ds), corr);
}

// ---------------------------------------------------------------- workers

normal MultiScale::_dist_self(const arma::mat& D, const normal& in, const unsigned& k) const {
    // This is the starting point of member k's distribution, its mean and variance given the other
    // members, so there must be no earlier distribution to merge with.
    if (isFull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    const arma::uvec& o = others.at(k);
    const arma::mat Eo = othersResiduals(D, o);
    const arma::mat V = sigma2(D);
    const arma::vec mean = members[k]->compute_predicted(D).col(0) + shiftOf(corr, o, k, Eo, V);
    return normal(mean, arma::vec(conditionalFactor(k) * V.col(k)));
}

normal MultiScale::_dist_lag_self(const arma::mat& D, const normal& in, const unsigned& t, const int& lag,
                                  const unsigned& k) const {
    if (isFull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    // The member's own density belongs to its own occasion only; effects on later occasions enter
    // through _dist_lag.
    if (lag != 0) throw telvo::error_debug("Null distribuiton not allowed.");
    const arma::mat& Dt = normal_common::occasionRows(lagWork, D, clusters, t);
    const arma::uvec& o = others.at(k);
    const arma::mat Eo = othersResiduals(Dt, o, t);
    const arma::mat V = sigma2(Dt);
    const arma::vec mean = members[k]->compute_predicted(Dt, t).col(0) + shiftOf(corr, o, k, Eo, V);
    return normal(mean, arma::vec(conditionalFactor(k) * V.col(k)));
}

// Divides coefficients and residuals by the row scales, after which every row has precision
// corr_inv. X has one column per entry of c and takes the matching scale, while E covers all
// members and is scaled whole. E is changed in place.
void MultiScale::scaledTerms(const arma::mat& D, const solution& s, const arma::uvec& c, arma::mat& X,
                             arma::mat& E) const {
    scalarTerms(D, s, c, X, E);
    const arma::mat W = 1.0 / arma::sqrt(sigma2(D));
    for (arma::uword j = 0; j < c.n_elem; ++j) X.col(j) %= W.col(c[j]);
    E %= W;
}

normal_1D MultiScale::_dist_param(const arma::mat& D, const normal_1D& prior, const solution& s,
                                  const arma::uvec& c) const {
    arma::mat E = compute_residual(D);
    arma::mat X;
    scaledTerms(D, s, c, X, E);
    // P is the data's precision for the parameter and d its linear term, both summed over all
    // rows.
    const double P = arma::accu((X * corr_inv(c, c)) % X);
    const double d = arma::accu((E * corr_inv.cols(c)) % X);
    const double m0 = prior.mean, v0 = prior.variance;
    if (autosolver::is_finite(m0) && autosolver::is_finite(v0)) {
        // Equal to 1 / (P + 1 / v0). With P = 3, d = 6 and a prior of mean 0 and variance 1, v is
        // 0.25 and the mean 1.5.
        const double v = v0 / (P * v0 + 1.0);
        return normal_1D((m0 / v0 + d) * v, v, prior.truncation);
    }
    // Without a finite prior mean and variance the data decide alone, which needs P above zero.
    // The truncation is carried along unchanged.
    return normal_1D(d / P, 1.0 / P, prior.truncation);
}

normal MultiScale::_dist_compute(const arma::mat& D, const normal& in, const solution& s, const arma::uvec& c,
                                 const int& lvl) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    arma::mat E = compute_residual(D);
    arma::mat X;
    scaledTerms(D, s, c, X, E);
    arma::mat dP(D.n_rows, 2);
    dP.col(0) = arma::sum((E * corr_inv.cols(c)) % X, 1);
    dP.col(1) = arma::sum((X * corr_inv(c, c)) % X, 1);
    // Precisions and linear terms add across rows, while means and variances do not, so the
    // summing to units comes before the inversion below.
    const arma::mat sums = toLevel(dP, lvl);
    const arma::vec v = 1.0 / (sums.col(1) + 1.0 / in.variance);
    return normal(arma::vec((sums.col(0) + in.mean / in.variance) % v), v);
}

normal MultiScale::_dist_lag(const arma::mat& D, const normal& in, const unsigned& t, const int& lag,
                             const solution& s, const arma::uvec& c) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const unsigned occasion = t + static_cast<unsigned>(lag);
    // No such occasion means no evidence, so the input returns unchanged. A negative lag works
    // through unsigned wrap-around: t = 3 with lag -1 gives 2, and a sum below zero becomes a huge
    // number that this test catches.
    if (clusters.iselectors.empty() || occasion >= clusters.iselectors[0]->maxSize) return in;
    const arma::mat& Ds = normal_common::occasionRows(lagWork, D, clusters, occasion);
    arma::mat E = _compute_residual(Ds, occasion);
    arma::mat X;
    scaledTerms(Ds, s, c, X, E);
    const arma::vec d = arma::sum((E * corr_inv.cols(c)) % X, 1);
    const arma::vec P = arma::sum((X * corr_inv(c, c)) % X, 1);
    // No summing by cluster here: the occasion's rows line up one to one with the entries of the
    // input.
    const arma::vec v = 1.0 / (P + 1.0 / in.variance);
    return normal(arma::vec((d + in.mean / in.variance) % v), v);
}

normal_mv MultiScale::_dist_self_mv(const arma::mat& D, const normal_mv& in) const {
    if (!isNull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    const arma::mat W = 1.0 / arma::sqrt(sigma2(D));
    const arma::uword n = D.n_rows;
    if (mv_index.n_elem == n_members) {
        // Precision Sigma_r^-1 = diag(w_r) R^-1 diag(w_r): the base R^-1 plus
        // the row's difference T_r; linear term M_r Sigma_r^-1 likewise.
        const arma::mat M = compute_predicted(D);
        const arma::uword p = n_members;
        arma::mat Q(n, p * p), L(n, p);
        for (arma::uword r = 0; r < n; ++r) {
            const arma::rowvec w = W.row(r);
            // T corrects the shared base to the row's precision and need not be positive definite
            // itself. For a single member with variance 4, w is 0.5 and T = 0.25 - 1 = -0.75,
            // which added to the base 1 gives 1 / 4.
            const arma::mat T = (w.t() * w) % corr_inv - corr_inv;
            Q.row(r) = arma::vectorise(T).t();
            L.row(r) = M.row(r) * T;
        }
        return normal_mv(corr, M).combine(Q, L);
    }
    // The jointly drawn members m given the others o. With R's conditional
    // correlation C = R_mm - R_om' R_oo^-1 R_om the row's conditional
    // covariance is S_r,m C S_r,m and its mean shift (e_o,r w_r,o) R_oo^-1
    // R_om S_r,m: no per-row inversion.
    const arma::uvec& m = mv_index;
    const arma::uvec& o = non_mv_index;
    const arma::uword q = m.n_elem;
    const arma::mat Eo = othersResiduals(D, o);
    arma::mat M(n, q);
    for (arma::uword j = 0; j < q; ++j) M.col(j) = members[m[j]]->compute_predicted(D).col(0);
    const arma::mat B = arma::solve(arma::mat(corr(o, o)), arma::mat(corr(o, m)), arma::solve_opts::no_approx);
    const arma::mat C = arma::mat(corr(m, m)) - arma::mat(corr(o, m)).t() * B;
    // Rounding can leave C slightly asymmetric, so it is averaged with its transpose before an
    // inversion that assumes symmetry.
    const arma::mat iC = arma::inv_sympd(0.5 * (C + C.t()));
    // The base distribution returned below is built on R_mm, not on C, so this is the inverse that
    // each row's correction has to subtract.
    const arma::mat iRmm = arma::inv_sympd(arma::mat(corr(m, m)));
    const arma::mat Wo = W.cols(o), Wm = W.cols(m);
    // Standardises the others' residuals, regresses on them, and returns to the scale of the joint
    // members. It must precede the loop, whose linear terms use the shifted means.
    M += ((Eo % Wo) * B) / Wm;
    arma::mat Q(n, q * q), L(n, q);
    for (arma::uword r = 0; r < n; ++r) {
        const arma::rowvec w = Wm.row(r);
        const arma::mat T = (w.t() * w) % iC - iRmm;
        Q.row(r) = arma::vectorise(T).t();
        L.row(r) = M.row(r) * T;
    }
    return normal_mv(arma::mat(corr(m, m)), M).combine(Q, L);
}

namespace {

// The per-row precision and linear contributions of a vector target with K
// components to the members c: X~_r^T R^-1[c,c] X~_r and e~_r R^-1[:,c] X~_r,
// where X~_r holds the target's coefficients (coefficientsOf(r)) with row i
// scaled by w_r,c_i, and e~_r = e_r w_r. One row of K^2 + K values per data
// row. O(n (q K^2 + p q K)).
template <typename Coefficients>
arma::mat vectorTerms(const arma::mat& E, const arma::mat& W, const arma::mat& Rinv, const arma::uvec& c,
                      const arma::uword& K, const Coefficients& coefficientsOf) {
    const arma::mat Rcc = Rinv(c, c);
    const arma::mat Rc = Rinv.cols(c);
    const arma::mat Ew = E % W;
    const arma::mat Wc = W.cols(c);
    arma::mat rows(E.n_rows, K * K + K);
    arma::mat A;
    for (arma::uword r = 0; r < E.n_rows; ++r) {
        A = coefficientsOf(r);
        // Scales A in place, which is why each row starts from a fresh set of coefficients.
        A.each_col() %= Wc.row(r).t();
        // The first K * K entries hold the precision and the last K the linear term;
        // combineVectorTerms receives the rows in this layout with the same K.
        rows.row(r).head(K * K) = arma::vectorise(A.t() * Rcc * A).t();
        rows.row(r).tail(K) = Ew.row(r) * Rc * A;
    }
    return rows;
}

}  // namespace

normal_mv MultiScale::_dist_compute_mv(const arma::mat& D, const normal_mv& in, const solution& s,
                                       const arma::uvec& c, const int& lvl) const {
    if (isNull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::uword q = c.n_elem;
    const arma::uword K = s.elem(0)->size();
    const std::vector<arma::vec> betas = memberBetas(c);
    const arma::mat E = vectorTargetResiduals(D, s, c, betas);
    const arma::mat W = 1.0 / arma::sqrt(sigma2(D));
    arma::mat A(q, K);
    // The buffer A is refilled for each row and returned by value, so the scaling in vectorTerms
    // acts on a copy.
    const arma::mat rows = vectorTerms(E, W, corr_inv, c, K, [&](const arma::uword& r) {
        vectorCoefficients(D.row(r), s, betas, A);
        return A;
    });
    return combineVectorTerms(in, rows, K, lvl);
}

normal_mv MultiScale::_dist_compute_mv_const(const arma::mat& D, const normal_mv& in, const solution& s,
                                             const arma::uvec& c, const int& lvl) const {
    if (isNull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::uword q = c.n_elem;
    const arma::uword K = s.elem(0)->size();
    const std::vector<arma::vec> betas = memberBetas(c);
    const arma::mat E = vectorTargetResiduals(D, s, c, betas);
    arma::mat A0(q, K);
    // The coefficients do not vary between rows, so the first row stands for all of them; D must
    // have at least one row.
    vectorCoefficients(D.row(0), s, betas, A0);
    // The coefficients are shared, but the rows' scales still make every
    // row's precision its own.
    const arma::mat W = 1.0 / arma::sqrt(sigma2(D));
    // Returning A0 by value keeps it unscaled for the next row.
    const arma::mat rows = vectorTerms(E, W, corr_inv, c, K, [&](const arma::uword&) { return A0; });
    return combineVectorTerms(in, rows, K, lvl);
}

}  // namespace telvo::sem
