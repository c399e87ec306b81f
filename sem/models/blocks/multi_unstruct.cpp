/*
 * Draws the residual covariance matrix of several one-column members from an inverse-Wishart
 * distribution and supplies the block's likelihoods and conditional normal terms to the solvers.
 * In each draw the members' residuals give a cross product, the drawn matrix goes into sigma, and
 * finishDraw refreshes what depends on it (corr, sigma_inv, the members' variances, cond_var)
 * before the latent members are drawn jointly. Requests for distributions return closures that
 * reduce the data to the block's level and pass it to the underscore workers, which a derived
 * block can replace. Those workers read sigma or sigma_inv, so a change to sigma has to go through
 * finishDraw before they are used. Positions 0 to p-1 index members, outcomes and the rows and
 * columns of sigma alike.
 */
#include "sem/models/blocks/multi_unstruct.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"

namespace telvo::sem {

namespace {

using autosolver::normal;
using autosolver::normal_1D;
using autosolver::normal_mv;
using autosolver::solution;

const std::string variancesMessage = "ERROR: Cannot specify priors or constraints for variances in multivariate models.\n"
                                     "       Phantom variable correlations are required.\n"
                                     "       Set 'OPTIONS: use_phantom;' and rerun the model.";

}  // namespace

// Lists the members' data columns in member order. The constructors call it while the Outcome base
// is being initialised, before the block's own fields exist, so it may read nothing but its
// argument.
arma::uvec MultiUnstruct::memberColumns(const std::vector<std::shared_ptr<estimator::Outcome>>& members) {
    std::vector<arma::uword> out;
    for (const auto& m : members)
        for (const arma::uword c : m->outcomes) out.push_back(c);
    return arma::uvec(out);
}

MultiUnstruct::MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                             const unsigned& lvl, const estimator::cluster& c, const int* priors,
                             const arma::uvec& fixedIndex, const arma::vec& fixedValue)
    : MultiUnstruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, "MultiUnstruct", "MultiUnstruct") {}

// Passes an empty list of modelled variances, so every member is asked for its residual-variance
// handle.
MultiUnstruct::MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                             const unsigned& lvl, const estimator::cluster& c, const int* priors,
                             const arma::uvec& fixedIndex, const arma::vec& fixedValue, std::string name,
                             std::string word)
    : MultiUnstruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, std::move(name), std::move(word),
                    arma::uvec()) {}

// Outcome is a virtual base, so a derived block such as MultiStruct has to initialise it in its
// own list; the arguments given to it here take effect just when this class is the most derived
// one. A null priors pointer selects prior 2, the case that lowers the degrees of freedom by p +
// 1.
MultiUnstruct::MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                             const unsigned& lvl, const estimator::cluster& c, const int* priors,
                             const arma::uvec& fixedIndex, const arma::vec& fixedValue, std::string name,
                             std::string word, const arma::uvec& modelledVariance)
    : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns(m), arma::uvec(),
                         std::vector<arma::uvec>(), 0u, lvl, false),
      members(m),
      prior(priors ? priors[0] : 2),
      fixed_index(fixedIndex),
      fixed_value(fixedValue),
      clusters(c),
      n_members(static_cast<unsigned>(m.size())),
      className(std::move(name)),
      varianceWord(std::move(word)) {
    const arma::uword p = n_members;
    cond_var.assign(p, 1.0);
    for (const auto& member : members) {
        // With exactly one column per member, position k in outcomes and position k in members
        // mean the same thing, which the index arithmetic below relies on.
        if (member->outcomes.n_elem != 1) throw telvo::error_debug("Variable not univariate.");
        if (member->level != level) throw telvo::error_debug("Variable not all at same level.");
    }
    if (fixed_value.n_elem != fixed_index.n_elem) throw telvo::error_debug("Fixed values not set properly.");
    // others[j] holds the positions except j in ascending order; with p = 3 the lists are {1, 2},
    // {0, 2} and {0, 1}. They pick the submatrix to condition on when member j is taken given the
    // rest.
    for (arma::uword j = 0; j < p; ++j) {
        std::vector<arma::uword> o;
        for (arma::uword i = 0; i < p; ++i)
            if (i != j) o.push_back(i);
        others.emplace_back(o);
    }
    // Latent members start out as targets of the joint draw, the others as members conditioned on.
    // excludeFromMV can move positions from the first list to the second later.
    std::vector<arma::uword> joint, single;
    for (arma::uword i = 0; i < p; ++i)
        (members[i]->type == telvo::data::type::latent ? joint : single).push_back(i);
    mv_index = arma::uvec(joint);
    non_mv_index = arma::uvec(single);
    sigma = arma::eye(p, p);
    sigma_inv = arma::inv_sympd(sigma);
    // Sized once, before addresses of its elements are taken below. Resizing it later could move
    // the storage and leave variance_params pointing at freed memory.
    modelledVariances.ones(p);
    for (arma::uword i = 0; i < p; ++i) {
        // A member with a variance model is not asked for a residual-variance handle. Its
        // parameter points at a slot in the block instead, so writeVariance can treat both kinds
        // of member alike.
        if (arma::any(modelledVariance == i))
            variance_params.emplace_back(modelledVariances[i], 1, std::vector<double*>{&modelledVariances[i]});
        else
            variance_params.push_back(members[i]->constraint(parameter_type::residual_variance, 0, 0)->parameter);
    }
    // The constraint object is dropped at the end of the statement and just the raw address is
    // kept, so the place must belong to something that outlives it. The same holds for the three
    // lists that follow; writeVariance reads and writes through them.
    for (const auto& member : members)
        total_var_ptrs.push_back(member->constraint(parameter_type::totalvar, 0, 0)->parameter.places.at(0));
    for (const auto& member : members)
        coef_var_ptrs.push_back(member->constraint(parameter_type::coefvar, 0, 0)->parameter.places.at(0));
    for (const auto& member : members)
        slope_var_ptrs.push_back(member->constraint(parameter_type::slopevar, 0, 0)->parameter.places.at(0));
    for (const auto& member : members)
        intercept_var_ptrs.push_back(member->constraint(parameter_type::iceptvar, 0, 0)->parameter.places.at(0));
    // The off-diagonal elements are still zero here, so each conditional variance equals the
    // member's own variance, and it does not matter that later diagonal elements have not been
    // filled yet.
    for (arma::uword i = 0; i < p; ++i) {
        sigma(i, i) = variance_params[i].value;
        cond_var[i] = conditionalVariance(i);
    }
    corr = telvo::cov2cor(sigma);
    // Prior 1 adds an identity scale matrix to the cross product. The other priors add nothing and
    // keep a zero matrix.
    prior_scale = prior == 1 ? arma::mat(arma::eye(p, p)) : arma::mat(p, p, arma::fill::zeros);
    unitClusters = normal_common::rowClusters(level, clusters);
}

MultiUnstruct::~MultiUnstruct() = default;

// ---------------------------------------------------------------- member services

arma::uword MultiUnstruct::position(const arma::uword& column) const {
    // Translates a data column into the member position that indexes sigma, cond_var and members.
    // An unknown column throws, so no caller goes on with a wrong index.
    for (arma::uword i = 0; i < outcomes.n_elem; ++i)
        if (outcomes[i] == column) return i;
    throw telvo::error_debug("Cannot find outcome in " + className + "!");
}

// The result keeps the order of the solution's elements: out[j] is the member that s.elem(j)
// belongs to, and the workers depend on that pairing. Each indicator must match exactly one
// column, so a column shared by two members is refused as well as an unknown one.
arma::uvec MultiUnstruct::positions(const autosolver::solution& s) const {
    const arma::uvec ind = s.indicators();
    arma::uvec out(ind.n_elem);
    for (arma::uword j = 0; j < ind.n_elem; ++j) {
        const arma::uvec hits = arma::find(outcomes == ind[j]);
        if (hits.n_elem != 1) throw telvo::error_debug("Cannot find outcome in " + className + "!");
        out[j] = hits[0];
    }
    return out;
}

// Returns a copy, so a caller sees the coefficients as they were at the time of the call and has
// to ask again after they move.
arma::vec MultiUnstruct::memberBeta(const arma::uword& k) const {
    const arma::vec* b = members.at(k)->coefficientVector();
    if (!b) throw telvo::error_debug("Does not have betas.");
    return *b;
}

// Computes Sigma_ii - Sigma_io Sigma_oo^-1 Sigma_oi by one solve instead of an inverse. With sigma
// = {4, 2; 2, 4} and i = 0, x = 2 / 4 = 0.5 and the result is 4 - 2 * 0.5 = 3. The no_approx
// option makes a singular Sigma_oo throw where Armadillo would otherwise fall back on an
// approximate solution.
double MultiUnstruct::conditionalVariance(const arma::uword& i) const {
    const arma::uvec& o = others[i];
    const arma::uvec self{i};
    const arma::vec x = arma::solve(sigma(o, o), arma::vec(sigma(o, self)), arma::solve_opts::no_approx);
    return sigma(i, i) - arma::dot(arma::vec(sigma(o, self)), x);
}

// This is the variance given the other members, not sigma(k, k). It belongs together with A_vec,
// which gives the matching shift of the mean, and it comes from the cache that finishDraw refills.
double MultiUnstruct::residVar(const unsigned& column) const { return cond_var[position(column)]; }

// Row by row, the amount by which the other members' residuals move the conditional mean of this
// one. With sigma = {4, 2; 2, 4} the weight b is 0.5, so a residual of 3 in the other member gives
// a shift of 1.5. D may refer to buffer, which therefore has to stay alive as long as D is used.
arma::vec MultiUnstruct::A_vec(const arma::mat& data, const unsigned& column) {
    const arma::uword k = position(column);
    arma::mat buffer;
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer);
    const arma::uvec& o = others[k];
    const arma::mat Ro = othersResiduals(D, o);
    const arma::uvec self{k};
    const arma::vec b = arma::solve(sigma(o, o), arma::vec(sigma(o, self)), arma::solve_opts::no_approx);
    return Ro * b;
}

// Cannot be done in the constructor: shared_from_this needs a shared_ptr that already owns the
// block. Call it once the block has been put into one.
void MultiUnstruct::register_ptrs() {
    const std::shared_ptr<Multi> self = std::dynamic_pointer_cast<Multi>(shared_from_this());
    for (const auto& member : members) member->addMulti(self);
}

// Moves the named latent members from the joint draw to the members conditioned on; columns that
// are not joint targets are ignored. The moved positions are appended, so non_mv_index need not
// stay ascending. It should run before addDist, which marks the members in mv_index at that moment
// and is not undone here.
void MultiUnstruct::excludeFromMV(const arma::uvec& columns) {
    std::vector<arma::uword> kept;
    std::vector<arma::uword> left(non_mv_index.begin(), non_mv_index.end());
    for (const arma::uword i : mv_index) {
        if (arma::any(columns == outcomes[i]))
            left.push_back(i);
        else
            kept.push_back(i);
    }
    mv_index = arma::uvec(kept);
    non_mv_index = arma::uvec(left);
}

// Zero or negative unit counts become 0, so the conversion to an unsigned type cannot wrap to a
// huge number.
arma::uword MultiUnstruct::unitCount() const {
    return clusters.units > 0 ? static_cast<arma::uword>(clusters.units) : 0;
}

// Twice the large-sample spread (1 - r^2) / sqrt(n - 2) of a correlation. With n = 102 units, r =
// 0 gives 2 / 10 = 0.2 and r = 0.5 gives 0.15, so steps shrink as the correlation nears its
// bounds. The formula presumes more than two units.
tune_obj MultiUnstruct::correlationStep(const double& r) const {
    return tune_obj::step(2.0 * (1.0 - r * r) / std::sqrt(static_cast<double>(unitCount()) - 2.0), 7);
}

// Rescales the step for r = 0 to twice the spread v sqrt(2 / (n - 2)) of a variance. For v = 4 and
// n = 102 that is 0.2 * 1.414 * 4, about 1.13. A zero, negative or non-finite v leaves the
// unscaled step, so the multiplier is not turned into zero or NaN by v.
tune_obj MultiUnstruct::varianceStep(const double& v) const {
    tune_obj record = correlationStep(0.0);
    if (v > 0.0 && std::isfinite(v)) record.multiplier *= std::sqrt(2.0) * v;
    return record;
}

// Resizes the starting steps of free variances from the residuals of the first draw, which say
// more about the scale than the start values. Each pair holds a member position and the index of
// its record. The flag is set before the check for empty data, so this is tried once; with no rows
// the steps from construction stay.
void MultiUnstruct::startVarianceSteps(const arma::mat& E, std::vector<tune_obj>& records,
                                       const std::vector<std::pair<arma::uword, arma::uword>>& memberRecords) {
    varianceStepsStarted = true;
    if (E.n_rows == 0) return;
    for (const auto& [k, t] : memberRecords) {
        // A record that has already been tried may have been tuned, so its step is left as it is.
        if (records[t].tried > 0) continue;
        const double v = rowSum(arma::square(E.col(k))) / static_cast<double>(E.n_rows);
        records[t].multiplier = varianceStep(v).multiplier;
    }
}

void MultiUnstruct::setWeights(const estimator::weight& weights) {
    level_weights = weights.levelWeights;
    row_weights = weights.rowWeight;
    // The roots are cached for the cross product in draw, while rowSum and _dist_param use the
    // weights themselves. If the weights change, this method has to run again or the two disagree.
    if (row_weights) root_row_weights = arma::sqrt(*row_weights);
}

double MultiUnstruct::rowSum(const arma::vec& perRow) const {
    if (!row_weights) return arma::accu(perRow);
    // Formed first, so that unit weights sum in the unweighted order.
    const arma::vec weighted = *row_weights % perRow;
    return arma::accu(weighted);
}

// Column j belongs to member o[j], the same order as sigma(o, o), so the product with weights
// solved from that submatrix lines up.
arma::mat MultiUnstruct::othersResiduals(const arma::mat& D, const arma::uvec& o) const {
    arma::mat out(D.n_rows, o.n_elem);
    for (arma::uword j = 0; j < o.n_elem; ++j) out.col(j) = members[o[j]]->compute_residual(D).col(0);
    return out;
}

arma::mat MultiUnstruct::othersResiduals(const arma::mat& D, const arma::uvec& o, const unsigned& t) const {
    arma::mat out(D.n_rows, o.n_elem);
    for (arma::uword j = 0; j < o.n_elem; ++j) out.col(j) = members[o[j]]->compute_residual(D, t).col(0);
    return out;
}

// R must come in as the full residual matrix. Afterwards the block's residuals equal R less the
// target times X in the columns c, which makes the density quadratic in the target with linear
// term R Sigma^-1 X and precision X Sigma^-1 X. Columns outside c stay untouched but still count
// through the off-diagonal elements of sigma_inv.
void MultiUnstruct::scalarTerms(const arma::mat& D, const autosolver::solution& s, const arma::uvec& c,
                                arma::mat& X, arma::mat& R) const {
    X.set_size(D.n_rows, c.n_elem);
    for (arma::uword j = 0; j < c.n_elem; ++j) {
        const arma::vec b = memberBeta(c[j]);
        const autosolver::_solution* Sj = s.elem(j);
        X.col(j) = Sj->A_vec(D, b);
        R.col(c[j]) -= Sj->B_vec(D, b);
    }
}

std::vector<arma::vec> MultiUnstruct::memberBetas(const arma::uvec& c) const {
    std::vector<arma::vec> betas(c.n_elem);
    for (arma::uword j = 0; j < c.n_elem; ++j) betas[j] = memberBeta(c[j]);
    return betas;
}

// Vector-target counterpart of the R part of scalarTerms. The number of targets K is taken from
// the first element, so s must have at least one and all elements must cover the same K targets. A
// null inner element means that the target does not enter that member, and nothing is removed.
arma::mat MultiUnstruct::vectorTargetResiduals(const arma::mat& D, const autosolver::solution& s,
                                               const arma::uvec& c, const std::vector<arma::vec>& betas) const {
    arma::mat R = compute_residual(D);
    const arma::uword K = s.elem(0)->size();
    for (arma::uword j = 0; j < c.n_elem; ++j)
        for (arma::uword k = 0; k < K; ++k)
            if (const autosolver::_solution* Sjk = s.elem(j)->elem(k)) R.col(c[j]) -= Sjk->B_vec(D, betas[j]);
    return R;
}

// Each row holds the K x K precision contribution, stacked column by column, followed by the K
// linear terms. With K = 2 columns 0 to 3 are the precision and 4 to 5 the linear part. Keeping
// both in one matrix lets a single toLevel call sum them over the same rows.
autosolver::normal_mv MultiUnstruct::combineVectorTerms(const autosolver::normal_mv& in, const arma::mat& rows,
                                                        const arma::uword& K, const int& lvl) const {
    const arma::mat sums = toLevel(rows, lvl);
    return in.combine(arma::mat(sums.head_cols(K * K)), arma::mat(sums.tail_cols(K)));
}

// A must arrive with its size set, one row per affected member and one column per target. The same
// matrix is reused from row to row, so it is cleared first; a target absent from a member then
// keeps a zero coefficient.
void MultiUnstruct::vectorCoefficients(const arma::rowvec& row, const autosolver::solution& s,
                                       const std::vector<arma::vec>& betas, arma::mat& A) const {
    A.zeros();
    for (arma::uword j = 0; j < A.n_rows; ++j)
        for (arma::uword k = 0; k < A.n_cols; ++k)
            if (const autosolver::_solution* Sjk = s.elem(j)->elem(k)) A(j, k) = Sjk->A(row, betas[j]);
}

// The member's total variance is a stored sum, so it has to be rewritten with the residual part or
// it would lag behind. Parts of 1, 0.5 and 0.25 with v = 2 give 3.75.
void MultiUnstruct::writeVariance(const arma::uword& k, const double& v) {
    variance_params[k].write(v);
    *total_var_ptrs[k] = *coef_var_ptrs[k] + *slope_var_ptrs[k] + *intercept_var_ptrs[k] + v;
}

// Pairs are numbered row by row over the upper triangle, p (p - 1) / 2 in all. With p = 4 and
// fixedCorrIndex = {1, 1, 9} the result is {-1, 0, -1, -1, -1, -1}: the repeat at position 1 does
// not replace the first listing, and pair 9 does not exist and is passed over.
std::vector<long> MultiUnstruct::firstListings(const arma::uvec& fixedCorrIndex, const arma::uword& p) {
    std::vector<long> first(p * (p - 1) / 2, -1);
    for (arma::uword q = 0; q < fixedCorrIndex.n_elem; ++q) {
        const arma::uword k = fixedCorrIndex[q];
        if (k < first.size() && first[k] < 0) first[k] = static_cast<long>(q);
    }
    return first;
}

std::uint32_t MultiUnstruct::freePairs(const std::vector<long>& listings) {
    std::uint32_t free = 0;
    for (const long q : listings)
        if (q < 0) ++free;
    return free;
}

// Changes R in place when it is not positive definite. The mask marks both triangles of each fixed
// pair, and k has to advance in the numbering of firstListings or the wrong pairs would be held.
void MultiUnstruct::startInside(arma::mat& R, const std::vector<long>& listings) {
    if (R.is_sympd()) return;
    const arma::uword p = R.n_rows;
    arma::umat fixed(p, p, arma::fill::zeros);
    arma::uword k = 0;
    for (arma::uword i = 0; i + 1 < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j, ++k)
            if (listings[k] >= 0) fixed(i, j) = fixed(j, i) = 1;
    // The model list has refused fixed values that no completion can hold.
    if (!telvo::completeCorrelations(R, fixed))
        throw telvo::error_debug("Fixed correlations without a positive-definite completion.");
}

// Applies the degrees-of-freedom rule of draw to the unit count, so that a run is refused with a
// readable message before sampling. For n = 6 and p = 3, prior 1 gives 10, prior 2 gives 2 and the
// remaining case 6; the 2 is below p and is refused. The two places must be changed together.
void MultiUnstruct::checkPriors(const std::string& blockName) const {
    const double n = static_cast<double>(unitCount());
    const double p = n_members;
    const int nu = prior == 1 ? static_cast<int>(n + p + 1.0) : prior == 2 ? static_cast<int>(n - (p + 1.0))
                                                                             : static_cast<int>(n);
    if (nu < static_cast<int>(n_members))
        throw telvo::error("ERROR: The residual covariance matrix of " + blockName + " has " +
                           std::to_string(unitCount()) + " units, too few for " + std::to_string(n_members) +
                           " outcomes under its prior:\n       its inverse-Wishart draw would have " +
                           std::to_string(nu) + " degrees of freedom, fewer than the " +
                           std::to_string(n_members) + " it needs.");
}

// ---------------------------------------------------------------- the draw

arma::mat MultiUnstruct::blockResiduals(const arma::mat& data) const {
    arma::mat buffer;
    return compute_residual(normal_common::modelRows(level, clusters, data, buffer));
}

// Given the residuals, the covariance has an inverse-Wishart full conditional, so it is drawn
// whole without a proposal. Nothing may read the new sigma through its derived values until
// finishDraw has run.
void MultiUnstruct::draw(arma::mat& data) {
    const arma::mat E = blockResiduals(data);
    const arma::uword p = n_members;
    const double n = static_cast<double>(E.n_rows);
    // The (weighted) cross product sum_r w_r e_r' e_r; the degrees of
    // freedom count rows, whatever the weights.
    arma::mat S;
    // Scaling by the root of the weight makes each weight enter the product once. A row {1, 2}
    // with weight 4 becomes {2, 4} and adds {4, 8; 8, 16}, four times its unweighted contribution.
    if (row_weights) {
        const arma::mat WE = E.each_col() % root_row_weights;
        S = WE.t() * WE;
    } else {
        S = E.t() * E;
    }
    int nu;
    if (prior == 1) {
        nu = static_cast<int>(static_cast<double>(E.n_rows + p + 1));
        S += prior_scale;
    } else if (prior == 2) {
        nu = static_cast<int>(n - static_cast<double>(p + 1));
    } else {
        nu = static_cast<int>(n);
    }
    // Guards the draw itself; a run is refused before sampling (checkPriors).
    if (nu < static_cast<int>(p)) throw std::runtime_error("riwish(): degrees of freedom below the dimension");
    sigma = rng->riwish(nu, S);
    // Scales row and column of each fixed member so that its variance hits the fixed value while
    // the drawn correlations stay. If {4, 2; 2, 9} is drawn and the first variance is fixed at 1,
    // s = {0.5, 1} and the result is {1, 1; 1, 9}; the correlation is 1/3 before and after.
    if (!fixed_index.is_empty()) {
        const arma::vec d = sigma.diag();
        arma::vec s(p, arma::fill::ones);
        for (arma::uword k = 0; k < fixed_index.n_elem; ++k)
            s[fixed_index[k]] = std::sqrt(fixed_value[k] / d[fixed_index[k]]);
        sigma = arma::diagmat(s) * sigma * arma::diagmat(s);
        // Written once more so that the fixed variances are exact and do not carry the rounding of
        // the scaling.
        for (arma::uword k = 0; k < fixed_index.n_elem; ++k) sigma(fixed_index[k], fixed_index[k]) = fixed_value[k];
    }
    finishDraw(data);
}

// Common end of a covariance draw, also used by MultiStruct. The joint draw comes last because its
// solver calls back into workers that read sigma and sigma_inv; run earlier, it would combine the
// new matrix with the old inverse. inv_sympd throws if sigma is not positive definite.
void MultiUnstruct::finishDraw(arma::mat& data) {
    corr = telvo::cov2cor(sigma);
    sigma_inv = arma::inv_sympd(sigma);
    for (arma::uword i = 0; i < n_members; ++i) {
        writeVariance(i, sigma(i, i));
        cond_var[i] = conditionalVariance(i);
    }
    drawJointMembers(data);
}

// Does nothing until addDist has supplied a solver. The columns of V follow mv_index, and targets
// is built in the same order so that each draw lands in its own member's data column.
void MultiUnstruct::drawJointMembers(arma::mat& data) {
    if (!mv_solver) return;
    const arma::mat V = mv_solver->draw(data);
    const arma::uvec targets = mv_index.n_elem == n_members ? arma::uvec(outcomes) : arma::uvec(outcomes(mv_index));
    if (level == 0) {
        data.cols(targets) = V;
    } else {
        if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
        // Above the lowest level V has one row per unit, which is copied to all data rows of that
        // unit. Row units {0, 0, 1} write rows 0, 0 and 1 of V.
        data.cols(targets) = V.rows(*clusters.rowUnits);
    }
}

// The inverse-Wishart draw has no step size, so there is nothing to adapt or report.
void MultiUnstruct::tune() {}

tune_results MultiUnstruct::tuneResults() const { return tune_results(); }

// ---------------------------------------------------------------- parameters

arma::vec MultiUnstruct::params() const {
    // Covariances in pair order: (0, 1), (0, 2), (1, 2) for p = 3. postDraw uses the same order
    // for the correlations, so entry k of both describes the same pair.
    const arma::uword p = n_members;
    arma::vec out(p * (p - 1) / 2);
    arma::uword k = 0;
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j) out[k++] = sigma(i, j);
    return out;
}

arma::vec MultiUnstruct::postDraw(const arma::mat&) const {
    const arma::uword p = n_members;
    arma::vec out(p * (p - 1) / 2);
    arma::uword k = 0;
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = i + 1; j < p; ++j) out[k++] = corr(i, j);
    return out;
}

arma::vec MultiUnstruct::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

// Counts the covariances alone; the residual variances are not part of this number.
std::uint32_t MultiUnstruct::n_estimated() const { return n_members * (n_members - 1u) / 2u; }

std::shared_ptr<estimator::constraint> MultiUnstruct::constraint(const parameter_type& type, const unsigned& i,
                                                            const unsigned&) {
    using estimator::parameterT;
    // A member's coefficient changes the block's density through the residuals of all correlated
    // members, so a candidate is scored with the likelihood of the whole block. The value x itself
    // is not used, which means that the candidate must already be in place when the function is
    // called. The closure keeps a raw pointer to the block.
    if (type == parameter_type::fixed_coefficient || type == parameter_type::computed_label) {
        auto c = std::make_shared<estimator::constraint>();
        c->likelihoods.push_back([this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); });
        return c;
    }
    if (type == parameter_type::residual_correlation) {
        double* place = corr.memptr() + i;
        return std::make_shared<estimator::constraint>(rng, parameterT<double>(*place, 1, {place}), 0.0);
    }
    if (type == parameter_type::residual_variance) throw telvo::error(variancesMessage);
    throw telvo::error_debug("Unrecognized constraint for " + className + " model.");
}

// ---------------------------------------------------------------- columns

arma::mat MultiUnstruct::compute_residual(const arma::mat& data) const {
    arma::mat out(data.n_rows, n_members);
    for (arma::uword i = 0; i < n_members; ++i) out.col(i) = members[i]->compute_residual(data).col(0);
    return out;
}

arma::mat MultiUnstruct::compute_predicted(const arma::mat& data) const {
    arma::mat out(data.n_rows, n_members);
    for (arma::uword i = 0; i < n_members; ++i) out.col(i) = members[i]->compute_predicted(data).col(0);
    return out;
}

// Residuals for one occasion k: data should hold the rows of that occasion. The workers with a lag
// use this form, since the block's public overload with an occasion refuses the call.
arma::mat MultiUnstruct::_compute_residual(const arma::mat& data, const unsigned& k) const {
    arma::mat out(data.n_rows, n_members, arma::fill::zeros);
    for (arma::uword i = 0; i < n_members; ++i) out.col(i) = members[i]->compute_residual(data, k).col(0);
    return out;
}

arma::mat MultiUnstruct::latent(const arma::mat&) const { return arma::mat(); }
arma::mat MultiUnstruct::residual(const arma::mat&) const { return arma::mat(); }
arma::mat MultiUnstruct::predicted(const arma::mat&) const { return arma::mat(); }
double MultiUnstruct::getMissingPercent() const { return 0.0; }
std::vector<double> MultiUnstruct::getMissingPercents() const { return std::vector<double>(outcomes.n_elem, 0.0); }
estimator::transform MultiUnstruct::getTransform() const { return estimator::transform(nullptr, nullptr, true); }

// ---------------------------------------------------------------- likelihoods

arma::mat MultiUnstruct::toLevel(const arma::mat& perRow, const int& lvl) const {
    // Sums rows into the clusters of level lvl, or returns them unchanged when lvl is not above
    // the block's own level. For a block at level 0, lvl = 1 uses the first cluster list (k = 0).
    // Rows with values 1, 2, 5 in clusters 0, 0, 1 become 3 and 5. A cluster without rows keeps
    // zero.
    const auto L = static_cast<unsigned>(lvl);
    if (L <= level) return perRow;
    const arma::uword k = L - level - 1;
    if (k >= unitClusters.size() || k >= clusters.clusterCounts.size() || !clusters.clusterCounts[k])
        throw telvo::error_debug("Level above the levels of " + className + ".");
    const arma::uvec& clusterOf = unitClusters[k];
    arma::mat out(*clusters.clusterCounts[k], perRow.n_cols, arma::fill::zeros);
    for (arma::uword r = 0; r < perRow.n_rows; ++r) out.row(clusterOf[r]) += perRow.row(r);
    return out;
}

arma::vec MultiUnstruct::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    // Case weights are applied here just when rows are summed into clusters. At the block's own
    // level the values leave unweighted, because the scalar logLikelihood weights them in rowSum
    // and would otherwise count them twice.
    arma::vec ll = telvo::logMvnrmPDF(compute_residual(D), sigma);
    // Rows summed into clusters count with their case weights.
    if (static_cast<unsigned>(lvl) > level && !level_weights.empty()) ll %= *level_weights[0];
    return toLevel(ll, lvl);
}

arma::vec MultiUnstruct::logLikelihood(const arma::mat& data, const int& lvl) const {
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), lvl);
}

double MultiUnstruct::logLikelihood(const arma::mat& data) const {
    return rowSum(logLikelihood(data, static_cast<int>(level)));
}

double MultiUnstruct::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec MultiUnstruct::marginal_logLikelihood(const arma::mat& data) const {
    // Without clusters above it the block's marginal likelihood is its ordinary one. With clusters
    // a NaN is returned for each cluster of the top level, so the value cannot be mistaken for a
    // computed likelihood.
    if (unitClusters.empty()) return logLikelihood(data, static_cast<int>(level));
    const std::uint32_t* top = clusters.clusterCounts.empty() ? nullptr : clusters.clusterCounts.back();
    if (!top) throw telvo::error_debug("Level above the levels of " + className + ".");
    return arma::vec(*top, arma::fill::value(arma::datum::nan));
}

arma::vec MultiUnstruct::compute_logLikelihood(const arma::mat& D, const unsigned& t, const unsigned& lag) const {
    if (clusters.iselectors.empty() || !clusters.iselectors[0] || clusters.clusterCounts.empty())
        throw telvo::error_debug("Occasions without clusters in " + className + ".");
    // An occasion past the longest cluster has no rows and contributes zero for each cluster. With
    // maxSize = 10, t = 8 and lag = 2 give s = 10, which is already out of range since occasions
    // count from 0.
    const unsigned s = t + lag;
    if (s >= clusters.iselectors[0]->maxSize) return arma::zeros(*clusters.clusterCounts[0]);
    const arma::uvec rows = clusters.sel_(0, static_cast<int>(s));
    return telvo::logMvnrmPDF(_compute_residual(D.rows(rows), s), sigma);
}

arma::vec MultiUnstruct::_logLikelihood_lag(const arma::mat& data, const unsigned& t, const unsigned& lag) const {
    arma::mat buffer;
    return compute_logLikelihood(normal_common::modelRows(level, clusters, data, buffer), t, lag);
}

// The closure holds a raw pointer, so the block must outlive it. The call goes through the Outcome
// interface at run time and picks up a derived block's covariance form.
estimator::likelihood::function MultiUnstruct::likelihoodFunc(const estimator::likelihood_type& kind) const {
    if (kind == estimator::random_effects) throw telvo::error_debug(className + " Does not have random effects.");
    const estimator::Outcome* self = this;
    return [self](const arma::mat& data, const int& lvl) { return self->logLikelihood(data, lvl); };
}

estimator::likelihood::function MultiUnstruct::likelihoodFunc(const unsigned& lag,
                                                          const estimator::likelihood_type& kind) const {
    return normal_common::lagLikelihoodFunction(this, lag, kind, className);
}

// ---------------------------------------------------------------- autosolver requests

estimator::Outcome::normal_term MultiUnstruct::distributionFunc(const distribution_type& kind, const solution& s,
                                                             const int& lvl) const {
    if (kind != distribution_type::predictor_term || s.empty())
        throw telvo::error_debug("Unable to obtain distribution for " + className + ".");
    const MultiUnstruct* self = this;
    // A solution with elements means that the target enters members as a predictor. One that is
    // not empty but has size 0 stands for an outcome of the block itself and is looked up by its
    // indicator. Positions are resolved now, so an unknown column fails when the term is requested
    // and the lookup is not repeated in each draw.
    if (s.size() != 0) {
        const arma::uvec c = positions(s);
        return [self, s, c, lvl](const arma::mat& data, const normal& in) {
            return self->dist_compute(data, in, s, c, lvl);
        };
    }
    const arma::uvec hits = arma::find(outcomes == s.indicator(), 1);
    if (hits.is_empty()) throw telvo::error_debug("Unable to obtain distribution for " + className + ".");
    const unsigned k = static_cast<unsigned>(hits[0]);
    return [self, k](const arma::mat& data, const normal& in) { return self->dist_self(data, in, k); };
}

estimator::Outcome::normal_1D_term MultiUnstruct::distributionFunc(const distribution_type& kind,
                                                                const solution& s) const {
    if (kind != distribution_type::parameter_term || s.empty())
        throw telvo::error_debug("Unable to obtain distribution for " + className + ".");
    const MultiUnstruct* self = this;
    const arma::uvec c = positions(s);
    return [self, s, c](const arma::mat& data, const normal_1D& prior) { return self->dist_param(data, prior, s, c); };
}

estimator::Outcome::inv_gamma_term MultiUnstruct::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("Cannot obtain distribution for " + className + ".");
}

estimator::Outcome::lag_term MultiUnstruct::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                         const solution& s) const {
    // Computed terms are accepted here along with predictor terms. The split between a target that
    // enters the members and one that is itself a member follows the unlagged request.
    if ((kind != distribution_type::predictor_term && kind != distribution_type::computed_term) || s.empty())
        throw telvo::error_debug("Unable to obtain distribution for " + className + ".");
    const MultiUnstruct* self = this;
    const int l = static_cast<int>(lag);
    if (s.size() != 0) {
        const arma::uvec c = positions(s);
        return [self, s, c, l](const arma::mat& data, const normal& in, const unsigned& t) {
            return self->dist_lag(data, in, t, l, s, c);
        };
    }
    const arma::uvec hits = arma::find(outcomes == s.indicator(), 1);
    if (hits.is_empty()) throw telvo::error_debug("Unable to obtain distribution for " + className + ".");
    const unsigned k = static_cast<unsigned>(hits[0]);
    return [self, k, l](const arma::mat& data, const normal& in, const unsigned& t) {
        return self->dist_lag_self(data, in, t, l, k);
    };
}

estimator::Outcome::normal_mv_term MultiUnstruct::distributionFuncMV(const distribution_type& kind,
                                                                  const solution& s, const int& lvl) const {
    if (kind != distribution_type::predictor_term || (!s.empty() && s.size() == 0))
        throw telvo::error_debug("Unable to get autosolver function for " + className + ".");
    const MultiUnstruct* self = this;
    // For the joint draw an empty solution is the valid request for the joint members' own
    // distribution, unlike in the scalar requests, where it is refused.
    if (s.empty()) return [self](const arma::mat& data, const normal_mv& in) { return self->dist_self_mv(data, in); };
    const arma::uvec c = positions(s);
    // When the coefficients are the same in every row, the precision contribution has to be formed
    // once instead of row by row.
    if (s.A_constant())
        return [self, s, c, lvl](const arma::mat& data, const normal_mv& in) {
            return self->dist_compute_mv_const(data, in, s, c, lvl);
        };
    return [self, s, c, lvl](const arma::mat& data, const normal_mv& in) {
        return self->dist_compute_mv(data, in, s, c, lvl);
    };
}

// Keeps the solver for drawJointMembers and flags the targets as solved jointly. The flags reflect
// mv_index as it is now, so exclusions have to be made beforehand.
void MultiUnstruct::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal_mv>>& solver,
                            const distribution_type& kind) {
    if (kind != distribution_type::predictor_term)
        throw telvo::error_debug("Unable to set autosolver for " + className + ".");
    mv_solver = solver;
    for (const arma::uword i : mv_index) members[i]->mvSolved = true;
}

// ---------------------------------------------------------------- wrappers

#define TELVO_REDUCED                                                           \
    arma::mat buffer;                                                           \
    const arma::mat& D = normal_common::modelRows(level, clusters, data, buffer)

// The wrappers without an underscore accept full data rows and reduce them to the block's level;
// the workers expect rows that are already reduced. Calling a worker with unreduced data above the
// lowest level would count a unit once per data row. The macro declares buffer in the wrapper's
// scope because D may refer to it.
normal MultiUnstruct::dist_self(const arma::mat& data, const normal& in, const unsigned& k) const {
    TELVO_REDUCED;
    return _dist_self(D, in, k);
}
normal_1D MultiUnstruct::dist_param(const arma::mat& data, const normal_1D& prior, const solution& s,
                                    const arma::uvec& c) const {
    TELVO_REDUCED;
    return _dist_param(D, prior, s, c);
}
normal MultiUnstruct::dist_compute(const arma::mat& data, const normal& in, const solution& s, const arma::uvec& c,
                                   const int& lvl) const {
    TELVO_REDUCED;
    return _dist_compute(D, in, s, c, lvl);
}
normal_mv MultiUnstruct::dist_self_mv(const arma::mat& data, const normal_mv& in) const {
    TELVO_REDUCED;
    return _dist_self_mv(D, in);
}
normal_mv MultiUnstruct::dist_compute_mv(const arma::mat& data, const normal_mv& in, const solution& s,
                                         const arma::uvec& c, const int& lvl) const {
    TELVO_REDUCED;
    return _dist_compute_mv(D, in, s, c, lvl);
}
normal_mv MultiUnstruct::dist_compute_mv_const(const arma::mat& data, const normal_mv& in, const solution& s,
                                               const arma::uvec& c, const int& lvl) const {
    TELVO_REDUCED;
    return _dist_compute_mv_const(D, in, s, c, lvl);
}
normal MultiUnstruct::dist_lag(const arma::mat& data, const normal& in, const unsigned& t, const int& lag,
                               const solution& s, const arma::uvec& c) const {
    TELVO_REDUCED;
    return _dist_lag(D, in, t, lag, s, c);
}
normal MultiUnstruct::dist_lag_self(const arma::mat& data, const normal& in, const unsigned& t, const int& lag,
                                    const unsigned& k) const {
    TELVO_REDUCED;
    return _dist_lag_self(D, in, t, lag, k);
}

#undef TELVO_REDUCED

// ---------------------------------------------------------------- workers

namespace {

// Terms are chained: a self term starts from a null distribution and the other terms add to a full
// one. These two tests let the workers refuse a chain built in the wrong order.
bool isFull(const normal& d) { return !d.mean.is_empty() && !d.variance.is_empty(); }
bool isNull(const normal_mv& d) { return !d.parameters; }

// The conditional mean shift and variance of member k given the others'
// residuals R_o: R_o Sigma_oo^-1 Sigma_ok and Sigma_kk - Sigma_ko Sigma_oo^-1 Sigma_ok.
void conditional(const arma::mat& sigma, const arma::uvec& o, const arma::uword& k, const arma::mat& Ro,
                 arma::vec& shift, double& variance) {
    // Forms the inverse once and uses it for both results. With sigma = {4, 2; 2, 4}, k = 0 and a
    // residual of 3 in the other member, the shift is 3 * 0.5 = 1.5 and the variance is 4 - 2 *
    // 0.5 = 3. The shift differs by row, the variance does not.
    const arma::uvec self{k};
    const arma::mat iSoo = arma::inv_sympd(arma::mat(sigma(o, o)));
    const arma::vec Sok = sigma(o, self);
    shift = Ro * (iSoo * Sok);
    variance = sigma(k, k) - arma::as_scalar(Sok.t() * iSoo * Sok);
}

}  // namespace

// Starts the chain for a target that is member k itself: normal around its prediction plus the
// shift from the other members, with the conditional variance in every row.
normal MultiUnstruct::_dist_self(const arma::mat& D, const normal& in, const unsigned& k) const {
    if (isFull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    const arma::uvec& o = others.at(k);
    const arma::mat Ro = othersResiduals(D, o);
    arma::vec shift;
    double v;
    conditional(sigma, o, k, Ro, shift, v);
    return normal(arma::vec(members[k]->compute_predicted(D).col(0) + shift), v);
}

// Full conditional of a scalar parameter shared by all rows: d is the summed linear term and e the
// summed precision. With d = 6, e = 4 and a normal prior of mean 0 and variance 1 the variance is
// 1 / 5 = 0.2 and the mean 6 / 5 = 1.2. The prior's truncation is handed on unchanged.
normal_1D MultiUnstruct::_dist_param(const arma::mat& D, const normal_1D& prior, const solution& s,
                                     const arma::uvec& c) const {
    arma::mat R = compute_residual(D);
    arma::mat X;
    scalarTerms(D, s, c, X, R);
    // Under weights every row's terms count with its weight.
    arma::mat weighted;
    if (row_weights) weighted = X.each_col() % *row_weights;
    // One factor alone carries the weights. Weighting both X factors in e would square them.
    const arma::mat& WX = row_weights ? weighted : X;
    const double d = arma::accu(R % (WX * sigma_inv.rows(c)));
    const double e = arma::accu((WX * sigma_inv(c, c)) % X);
    const double m0 = prior.mean, v0 = prior.variance;
    // A prior with a non-finite mean or variance is treated as flat, so the data terms stand
    // alone. In the example d = 6, e = 4 that gives mean 1.5 and variance 0.25.
    if (autosolver::is_finite(m0) && autosolver::is_finite(v0)) {
        const double v = v0 / (e * v0 + 1.0);
        return normal_1D((m0 / v0 + d) * v0 / (e * v0 + 1.0), v, prior.truncation);
    }
    return normal_1D(d / e, 1.0 / e, prior.truncation);
}

// Adds the information the members carry about a scalar target to the distribution so far. Column
// 0 of de is the linear term and column 1 the precision; both are summed to the target's level
// before being added to in, so in needs one entry per unit of that level.
normal MultiUnstruct::_dist_compute(const arma::mat& D, const normal& in, const solution& s, const arma::uvec& c,
                                    const int& lvl) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    arma::mat R = compute_residual(D);
    arma::mat X;
    scalarTerms(D, s, c, X, R);
    arma::mat de(D.n_rows, 2);
    de.col(0) = arma::sum(R % (X * sigma_inv.rows(c)), 1);
    de.col(1) = arma::sum((X * sigma_inv(c, c)) % X, 1);
    // Rows summed into clusters count with their case weights.
    if (static_cast<unsigned>(lvl) > level && !level_weights.empty()) de.each_col() %= *level_weights[0];
    const arma::mat sums = toLevel(de, lvl);
    const arma::vec v = 1.0 / (sums.col(1) + 1.0 / in.variance);
    return normal(arma::vec((sums.col(0) + in.mean / in.variance) % v), v);
}

// When the whole block is drawn jointly there is nobody to condition on, and the start is simply
// sigma around the predictions. Otherwise the targets are conditioned on the residuals of the
// remaining members; one matrix V serves all rows, while the means differ.
normal_mv MultiUnstruct::_dist_self_mv(const arma::mat& D, const normal_mv& in) const {
    if (!isNull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    if (mv_index.n_elem == n_members) return normal_mv(sigma, compute_predicted(D));
    const arma::uvec& t = mv_index;
    const arma::uvec& o = non_mv_index;
    const arma::mat Ro = othersResiduals(D, o);
    arma::mat M(D.n_rows, t.n_elem);
    for (arma::uword j = 0; j < t.n_elem; ++j) M.col(j) = members[t[j]]->compute_predicted(D).col(0);
    const arma::mat iSoo = arma::inv_sympd(arma::mat(sigma(o, o)));
    const arma::mat Sot = sigma(o, t);
    const arma::mat V = sigma(t, t) - Sot.t() * iSoo * Sot;
    M += Ro * (iSoo * Sot);
    return normal_mv(V, M);
}

normal_mv MultiUnstruct::_dist_compute_mv(const arma::mat& D, const normal_mv& in, const solution& s,
                                          const arma::uvec& c, const int& lvl) const {
    if (isNull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::uword q = c.n_elem;
    const arma::uword K = s.elem(0)->size();
    const std::vector<arma::vec> betas = memberBetas(c);
    const arma::mat R = vectorTargetResiduals(D, s, c, betas);
    const arma::mat Scc = sigma_inv(c, c);
    const arma::mat Sc = sigma_inv.cols(c);
    arma::mat rows(D.n_rows, K * K + K);
    arma::mat A(q, K);
    // The coefficients can change with the data row, so A is rebuilt each time. The row then
    // contributes the precision A' Sigma^-1 A and the linear term R Sigma^-1 A, in the layout that
    // combineVectorTerms takes apart.
    for (arma::uword i = 0; i < D.n_rows; ++i) {
        vectorCoefficients(D.row(i), s, betas, A);
        rows.row(i).head(K * K) = arma::vectorise(A.t() * Scc * A).t();
        rows.row(i).tail(K) = R.row(i) * Sc * A;
    }
    return combineVectorTerms(in, rows, K, lvl);
}

normal_mv MultiUnstruct::_dist_compute_mv_const(const arma::mat& D, const normal_mv& in, const solution& s,
                                                const arma::uvec& c, const int& lvl) const {
    if (isNull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const arma::uword q = c.n_elem;
    const arma::uword K = s.elem(0)->size();
    const std::vector<arma::vec> betas = memberBetas(c);
    const arma::mat R = vectorTargetResiduals(D, s, c, betas);
    // The coefficients do not change from row to row: the first row's serve.
    arma::mat A(q, K);
    // Needs at least one row in D, since the coefficients are read from the first.
    vectorCoefficients(D.row(0), s, betas, A);
    const arma::rowvec U = arma::vectorise(A.t() * sigma_inv(c, c) * A).t();
    const arma::mat W = R * sigma_inv.cols(c) * A;
    // The precision U is the same for every row. At the block's own level it is repeated per row;
    // above it a cluster gets U times its row count, so three rows give 3 U without summing K x K
    // terms.
    if (static_cast<unsigned>(lvl) <= level) return in.combine(arma::repmat(U, D.n_rows, 1), W);
    const arma::mat linear = toLevel(W, lvl);
    const arma::vec counts = toLevel(arma::ones(D.n_rows), lvl);
    return in.combine(counts * U, linear);
}

normal MultiUnstruct::_dist_lag_self(const arma::mat& D, const normal& in, const unsigned& t, const int& lag,
                                     const unsigned& k) const {
    if (isFull(in)) throw telvo::error_debug("Distribution must be null to call function.");
    // A null distribution can be started at the target's own occasion alone; later occasions have
    // to add to what that one began.
    if (lag != 0) throw telvo::error_debug("Null distribuiton not allowed.");
    // Dt may refer to lagWork, working storage shared by the calls on this block. It has to be
    // used up before the next occasionRows call, and two threads must not run lag terms on the
    // same block at once.
    const arma::mat& Dt = normal_common::occasionRows(lagWork, D, clusters, t);
    const arma::uvec& o = others.at(k);
    const arma::mat Ro = othersResiduals(Dt, o, t);
    arma::vec shift;
    double v;
    conditional(sigma, o, k, Ro, shift, v);
    return normal(arma::vec(members[k]->compute_predicted(Dt, t).col(0) + shift), v);
}

normal MultiUnstruct::_dist_lag(const arma::mat& D, const normal& in, const unsigned& t, const int& lag,
                                const solution& s, const arma::uvec& c) const {
    if (!isFull(in)) throw telvo::error_debug("Cannot be called on NULL distribution.");
    const unsigned occasion = t + static_cast<unsigned>(lag);
    // Past the last occasion there is nothing to add and the distribution goes back unchanged.
    // With maxSize = 10, t = 9 and lag 1 ask for occasion 10, which does not exist.
    if (clusters.iselectors.empty() || occasion >= clusters.iselectors[0]->maxSize) return in;
    const arma::mat& Ds = normal_common::occasionRows(lagWork, D, clusters, occasion);
    arma::mat R = _compute_residual(Ds, occasion);
    arma::mat X;
    scalarTerms(Ds, s, c, X, R);
    const arma::vec d = arma::sum(R % (X * sigma_inv.rows(c)), 1);
    const arma::vec e = arma::sum((X * sigma_inv(c, c)) % X, 1);
    // Precisions add row by row with no summing over clusters, so the rows of this occasion must
    // match those of in one to one.
    const arma::vec v = 1.0 / (e + 1.0 / in.variance);
    return normal(arma::vec((d + in.mean / in.variance) % v), v);
}

// ---------------------------------------------------------------- refusals

void MultiUnstruct::addLogScale(LogScale*, const unsigned&) {
    // The base form refuses variance models; MultiScale overrides this and the variance queries
    // below.
    throw telvo::error_debug("Cannot add LogScale for " + className + ".");
}
void MultiUnstruct::addIndicator(const arma::uvec&, const estimator::indicator_type&) {
    throw telvo::error_debug("Does not have indicators.");
}
void MultiUnstruct::addTransform(const estimator::transform&) { throw telvo::error_debug("Does not have transforms."); }
// The block takes ownership of the link and deletes it before refusing, so the caller must not use
// or free it after the exception. addLL treats its likelihood in the same way.
void MultiUnstruct::setCentering(estimator::covariate_link* link) {
    delete link;
    throw telvo::error_debug("Cannot be centered.");
}
void MultiUnstruct::addLL(estimator::likelihood* ll, const estimator::likelihood_type&) {
    delete ll;
    throw telvo::error_debug("Does not have likelihood functions.");
}
void MultiUnstruct::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>&, const distribution_type&) {
    throw telvo::error_debug("Cannot add distribution for " + className + ".");
}
void MultiUnstruct::addMulti(const std::shared_ptr<Multi>&) {
    throw telvo::error_debug("Cannot Set multivariate link in " + className + " variables.");
}
void MultiUnstruct::addStarts(const arma::vec&) { throw telvo::error_debug("Starts not allowed in " + className + "."); }
std::uint32_t MultiUnstruct::betas() const { throw telvo::error_debug("Does not have betas."); }
double MultiUnstruct::betaCovB(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug(className + " Constraints not allowed.");
}
arma::vec MultiUnstruct::variances(const arma::mat&, const unsigned&) {
    throw telvo::error_debug("Cannot obtain variances for " + varianceWord);
}
double MultiUnstruct::variances(const arma::rowvec&, const unsigned&, const unsigned&, const unsigned&) {
    throw telvo::error_debug("Cannot obtain variances for " + varianceWord);
}
double MultiUnstruct::average_variance(const arma::mat&, const unsigned&) {
    throw telvo::error_debug("Cannot obtain variances for " + varianceWord);
}
arma::vec MultiUnstruct::quantile_variance(const arma::mat&, const unsigned&) {
    throw telvo::error_debug("Cannot obtain variances for " + varianceWord);
}
arma::mat MultiUnstruct::compute_predicted(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}
arma::mat MultiUnstruct::compute_residual(const arma::mat&, const unsigned&) const {
    throw telvo::error_debug("ERROR: Cannot obtain distribution for " + className + " variables.");
}

}  // namespace telvo::sem
