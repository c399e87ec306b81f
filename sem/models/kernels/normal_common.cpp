/*
 * Supplies the steps shared by multilevel normal outcome models during sampling: building design
 * matrices, drawing random effects and their covariances, proposing missing outcomes, and turning
 * a regression into a conditional normal for one of its predictors. State stays with the caller
 * and is changed through the references in Effects and MissingValues. Residuals handed to the
 * effect draws already have the current effects removed, and a new covariance draw must be
 * followed by a refresh of the loadings and net matrices derived from it. The later functions
 * combine an incoming normal with the regression y = A t + B + e, per row, per cluster or over all
 * rows.
 */
#include "sem/models/kernels/normal_common.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/column_view.hpp"
#include "data/density.hpp"
#include "expr/error.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/normal_draws.hpp"

namespace telvo::sem::normal_common {

// Goes row by row with the diagonal included, so a 2 x 2 matrix yields S(0,0), S(1,0), S(1,1).
// startCovariances reads its starting values in the same order, so the two must change together.
void appendLowerTriangle(std::vector<double>& out, const arma::mat& S) {
    for (arma::uword k = 0; k < S.n_rows; ++k)
        for (arma::uword m = 0; m <= k; ++m) out.push_back(S(k, m));
}

// The number of shares a level adds depends on its effects: one for an intercept alone, two for an
// intercept with slopes, one for slopes without an intercept, and none when Sigma[l] is empty.
// With one level holding an intercept and a slope the result is four values: fixed, intercept,
// slope, residual.
void appendVarianceShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& residualVar) {
    out.push_back(m.fixedVar / m.totalVar);
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::uword q = Sigma[l].n_rows;
        // A level without a stored component yields NaN instead of being skipped, which keeps the
        // later values at their positions.
        const double a = l < m.levelVarA.size() ? m.levelVarA[l] : arma::datum::nan;
        const double b = l < m.levelVarB.size() ? m.levelVarB[l] : arma::datum::nan;
        if (randomIntercept[l] == 1) {
            out.push_back(a / m.totalVar);
            if (q >= 2) out.push_back(b / m.totalVar);
        } else if (q != 0) {
            // Without a random intercept the whole contribution of the level sits in the second
            // component, so the first is not reported.
            out.push_back(b / m.totalVar);
        }
    }
    out.push_back(residualVar / m.totalVar);
}

// The layout is positional: the lower triangles of the correlation matrices by level, the residual
// standard deviation, the standardized slopes, then the variance shares. Whatever labels these
// values has to follow the same order. The outcome must already hold the variance decomposition
// that storeDecomposition writes, because the shares are read from it.
arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& sigma2,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept) {
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, telvo::cov2cor(S));
    out.push_back(std::sqrt(sigma2));
    // An intercept occupies position 0 and has no standardized value to report, so the loop starts
    // behind it.
    for (arma::uword i = hasIntercept ? 1 : 0; i < nBeta; ++i) out.push_back(stdBeta[i]);
    appendVarianceShares(out, m, Sigma, randomIntercept, sigma2);
    return arma::vec(out);
}

// Builds the error and leaves the throwing to the caller. Both NaN and infinite values are
// counted, so the message tells how widespread the problem is, for example 3 of 200 cases.
telvo::error nonFiniteTerm(const telvo::evaluate::node& term, const arma::vec& values) {
    const arma::uvec bad = arma::find_nonfinite(values);
    return telvo::error("ERROR: The computed model term " + term.name() + " is not finite (NaN or infinite)\n       in " +
                        std::to_string(bad.n_elem) + " of " + std::to_string(values.n_elem) +
                        " cases. Please change its definition so that it is defined\n       for every value of its variables.");
}

// Puts the plain data columns first and the computed terms behind them, in the order of their
// lists; coefficient positions rely on this layout. The matrix is sized without being cleared,
// which works because the two loops together write each column.
void evaluateTerms(arma::mat& X, const arma::mat& D, const arma::uvec& columns,
                   const std::vector<estimator::compute>& computes) {
    X.set_size(D.n_rows, columns.n_elem + computes.size());
    for (arma::uword k = 0; k < columns.n_elem; ++k) {
        if (columns[k] >= D.n_cols) X.col(k) = D.col(columns[k]);  // raises the bounds error
        // colptr does not check its index, which is why the column number is tested beforehand.
        // The raw copy then needs no temporary column.
        arma::arrayops::copy(X.colptr(k), D.colptr(columns[k]), D.n_rows);
    }
    for (std::size_t k = 0; k < computes.size(); ++k) {
        // An expression that cannot be evaluated surfaces as an internal error; it is turned into
        // a message that names the term, so the user knows which part of the model to rewrite.
        try {
            X.col(columns.n_elem + k) = computes[k].node->eval(D);
        } catch (const telvo::evaluate::error_debug&) {
            throw telvo::error("ERROR: The computed model term " + computes[k].node->name() +
                               " cannot be computed:\n       its expression combines values in a way that is not "
                               "supported. Please rewrite it.");
        }
        // Checking right after each term names the first one that fails, before a NaN can spread
        // into cross products where its source would be lost.
        if (!X.col(columns.n_elem + k).is_finite()) throw nonFiniteTerm(*computes[k].node, X.col(columns.n_elem + k));
    }
}

arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes) {
    arma::mat X;
    evaluateTerms(X, D, columns, computes);
    return X;
}

// Takes the view when the wanted columns form one run in D and nothing has to be computed;
// otherwise a new matrix is filled. Callers should assume that the result may share the memory of
// D: it must not outlive D, and later writes to those columns may show through.
arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    if (computes.empty() && telvo::oneColumnRun(D, columns)) return telvo::columnView(D, columns);
    return evaluateTerms(D, columns, computes);
}

// With alias false the designs are built by evaluateTerms and keep their values when D is
// overwritten afterwards. With alias true they may follow D. Z gets one entry for each level, even
// for a level whose lists are empty, so it can be indexed by level.
DrawDesigns drawDesigns(const estimator::Outcome& m, const arma::mat& D, const bool& alias) {
    auto design = [&](const arma::uvec& cols, const std::vector<estimator::compute>& comps) {
        return alias ? designView(D, cols, comps) : evaluateTerms(D, cols, comps);
    };
    DrawDesigns out{design(m.fixedPredictors, m.computes), {}};
    out.Z.reserve(m.levels);
    for (unsigned l = 0; l < m.levels; ++l) out.Z.push_back(design(m.randomPredictors[l], m.randomComputes[l]));
    return out;
}

// Decides once per held design whether its columns stay constant, and reuses that decision in
// later calls. Computed terms rule it out, as does a missing parent that could vouch for the
// columns. The later calls do not look at the columns again, so a HeldDesign must stay paired with
// the same column list.
bool holdDesign(HeldDesign& held, const Estimator* parent, const arma::mat& D, const arma::uvec& columns,
                const std::vector<estimator::compute>& computes) {
    if (!held.decided) {
        held.decided = true;
        held.constant = computes.empty() && parent != nullptr && parent->constantColumns(columns);
        // A single run of columns can be viewed directly in the data, so no copy is stored. An
        // empty X next to constant == true therefore means that the view is to be used.
        if (held.constant && !telvo::oneColumnRun(D, columns)) held.X = evaluateTerms(D, columns, computes);
    }
    // The row count guards against a D that is a subset or another set of rows than the one the
    // copy was made from; the copy does not describe such rows.
    return held.constant && (held.X.is_empty() || held.X.n_rows == D.n_rows);
}

// Must follow holdDesign, which sets the fields tested here. Without a stored copy that fits, the
// design is taken from D again.
arma::mat heldOrView(const HeldDesign& held, const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    // The returned matrix wraps the stored memory without copying and with a fixed size. It is
    // valid only as long as held.X is neither resized nor destroyed, and writing to it would
    // change the held design, since the const is cast away.
    if (held.constant && !held.X.is_empty() && held.X.n_rows == D.n_rows)
        return arma::mat(const_cast<double*>(held.X.memptr()), held.X.n_rows, held.X.n_cols, false, true);
    return designView(D, columns, computes);
}

// Adds to each mu[i] the product of row i of Z with the row of U that belongs to its cluster. The
// plain loop avoids expanding U to one row per observation, which the general expression has to
// do.
void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster) {
    const arma::uword q = Z.n_cols;
    const arma::uword N = Z.n_rows;
    // An entirely empty input has nothing to add, and leaving early keeps cluster.max() below from
    // being asked for the maximum of no elements, which Armadillo treats as an error.
    if (N == 0 && mu.n_elem == 0 && cluster.n_elem == 0) return;
    // Sizes or cluster numbers that do not fit raise the expression's own
    // errors; without terms it adds zeros, which turns -0 into +0.
    if (q == 0 || mu.n_elem != N || cluster.n_elem != N || U.n_cols != q || cluster.max() >= U.n_rows) {
        mu += arma::sum(Z % U.rows(cluster), 1);
        return;
    }
    const arma::uword* c = cluster.memptr();
    double* out = mu.memptr();
    // Matrices are stored by column, so moving to the next effect means a step of N in Z and of
    // U.n_rows in U. With N = 3 and two clusters, row 1 in cluster 1 reads Z at 1 and 4 and U at 1
    // and 3.
    const arma::uword stride = U.n_rows;
    const double* u = U.memptr();
    for (arma::uword i = 0; i < N; ++i) {
        const double* z = Z.memptr() + i;
        const double* ui = u + c[i];
        // The sum starts from the first product; q is at least 1 here because q == 0 took the
        // general expression.
        double s = z[0] * ui[0];
        for (arma::uword k = 1; k < q; ++k) s += z[k * N] * ui[k * stride];
        out[i] += s;
    }
}

// Without cases the result is 0 rather than a division by zero. Starting with 100.0 makes the
// arithmetic floating point: 5 missing of 200 give 2.5.
double missingPercent(const arma::uword& nMissing, const double& N) {
    return N > 0 ? 100.0 * nMissing / N : 0.0;
}

// Treats column j on its own, ignoring its correlation with the other predictors: the result is
// residualVar / x'x, for example 2 / 50 = 0.04.
double coefficientVariance(const arma::mat& X, const arma::uword& j, const double& residualVar) {
    const double xx = arma::dot(X.col(j), X.col(j));
    // Inverting a 1 x 1 matrix with inv_sympd raises an error when x'x is zero, as for a column of
    // zeros, where a plain division would return infinity.
    return residualVar * arma::mat(arma::inv_sympd(arma::mat(1, 1, arma::fill::value(xx))))(0, 0);
}

// A count that was set explicitly wins over the one implied by the selector of the step. A step
// known to neither gives 0, so callers that divide by the count need to expect that.
arma::uword clusterCount(const estimator::cluster& clusters, const arma::uword& k) {
    if (k < clusters.clusterCounts.size() && clusters.clusterCounts[k]) return *clusters.clusterCounts[k];
    if (k < clusters.selectors.size()) return clusters.selectors[k]->count.size();
    return 0;
}

// The length of the first row-to-cluster list is the number of rows the model works on; a model
// without clustering falls back to the number of units.
arma::uword rowCount(const estimator::cluster& clusters, const std::vector<arma::uvec>& rowCluster) {
    if (!rowCluster.empty()) return rowCluster[0].n_elem;
    return static_cast<arma::uword>(clusters.units);
}

// Appends to q and n without clearing them, so both should come in empty if they are to be indexed
// by level.
void levelCounts(const std::vector<arma::mat>& Sigma, const unsigned& levels, const estimator::cluster& clusters,
                 std::vector<unsigned>& q, std::vector<unsigned>& n) {
    for (unsigned l = 0; l < levels; ++l) {
        q.push_back(Sigma[l].n_rows);
        n.push_back(static_cast<unsigned>(clusterCount(clusters, l)));
    }
}

// Splits the coefficients or the effects into the part drawn by this model and the part treated
// otherwise. For random indicators, index is one list running through the levels in order: with
// level sizes 2 and 1, the list 4, 5, 9 becomes {4, 5} and {9}.
void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns) {
    if (kind == estimator::indicator_coefficients) {
        std::vector<arma::uword> remaining;
        for (arma::uword k = 0; k < nBeta; ++k)
            if (!arma::any(index == k)) remaining.push_back(k);
        // When the index covers all coefficients, both lists stay as they were. Empty lists then
        // stand for an ordinary draw of the whole vector, with no separate block.
        if (!remaining.empty()) {
            drawnIdx = index;
            sharedIdx = arma::uvec(remaining);
        }
    } else if (kind == estimator::random_indicators && !index.is_empty()) {
        arma::uword start = 0;
        for (unsigned l = 0; l < levels; ++l) {
            const arma::uword q = Sigma[l].n_rows;
            // A level without effects still adds an empty entry, because effectColumns is indexed
            // by level. It also needs its own case, since start + q - 1 would fall before start.
            effectColumns.push_back(q ? arma::uvec(index.subvec(start, start + q - 1)) : arma::uvec());
            start += q;
        }
    }
}

// Takes ownership of the raw pointer. A second likelihood of the same kind replaces and deletes
// the first, so the caller must not keep using or delete either pointer.
void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL) {
    if (kind == estimator::random_effects)
        effectLL.reset(ll);
    else
        valueLL.reset(ll);
}

// Above level 0 the model sees one row per unit, copied into the caller's buffer. The returned
// reference points either to data or to that buffer, so both must live as long as it is used, and
// a second call with the same buffer changes what the first reference shows.
const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer) {
    if (level == 0 || !clusters.firstRows) return data;
    buffer = data.rows(*clusters.firstRows);
    return buffer;
}

arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column) {
    if (t.identity) {
        if (column >= D.n_cols) return D.col(column);  // raises the bounds error
        // Constructing from a pointer to const copies the column, so the result does not change
        // when D does.
        return arma::vec(D.colptr(column), D.n_rows);
    }
    return t.fun(D.col(column));
}

bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns) {
    return !levelColumns.empty() && !levelColumns[0].is_empty();
}

// The lists are shifted by one against the random levels: entry 0 belongs to the outcome's own
// level, which hasOutcomePhantoms tests, and entry l + 1 to random level l.
bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l) {
    return levelColumns.size() > l + 1 && !levelColumns[l + 1].is_empty();
}

// Finds the data rows of the units with a missing outcome, and for each row the position of its
// unit in missingUnits. For missing units {4, 2} and row units {2, 2, 3, 4} this gives rows {0, 1,
// 3} and slots {1, 1, 0}. At level 0 rows and units coincide, so the result stays empty.
UnitRows missingUnitRows(const unsigned& level, const estimator::cluster& clusters, const arma::uvec& missingUnits) {
    UnitRows out;
    if (level == 0 || missingUnits.is_empty()) return out;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    const arma::uvec& unitOf = *clusters.rowUnits;
    // The count of missing units is one past the last valid slot, so it can mark units that are
    // not missing.
    const arma::uword none = missingUnits.n_elem;
    // A negative number of units is raised to 0 before the conversion, which would otherwise turn
    // it into a huge unsigned size.
    arma::uvec slotOfUnit(static_cast<arma::uword>(std::max<std::int32_t>(clusters.units, 0)), arma::fill::value(none));
    for (arma::uword k = 0; k < missingUnits.n_elem; ++k) {
        if (missingUnits[k] >= slotOfUnit.n_elem) throw telvo::error_debug("Missing unit out of range.");
        slotOfUnit[missingUnits[k]] = k;
    }
    std::vector<arma::uword> rows, slots;
    for (arma::uword r = 0; r < unitOf.n_elem; ++r) {
        // A row whose unit number lies beyond the known units is treated like a row with an
        // observed outcome; only the list of missing units is checked strictly.
        const arma::uword k = unitOf[r] < slotOfUnit.n_elem ? slotOfUnit[unitOf[r]] : none;
        if (k == none) continue;
        rows.push_back(r);
        slots.push_back(k);
    }
    out.rows = arma::uvec(rows);
    out.slots = arma::uvec(slots);
    return out;
}

// The values are indexed by slot, not by row, so all rows of a unit receive the same value and the
// unit-level outcome stays constant within the unit.
void writeUnitValues(arma::mat& data, const arma::uword& column, const UnitRows& units, const arma::vec& values) {
    for (arma::uword j = 0; j < units.rows.n_elem; ++j) data(units.rows[j], column) = values[units.slots[j]];
}

// For a model above level 0 the first entry of rowClusters is not one of its random-effect steps
// and is left out of the count.
arma::uword stepCount(const unsigned& level, const estimator::cluster& clusters) {
    const arma::uword n = clusters.rowClusters.size();
    return level > 0 && n > 0 ? n - 1 : n;
}

const arma::uvec& stepRows(const unsigned& level, const estimator::cluster& clusters, const arma::uword& k) {
    // Either 0 or 1: the number of leading entries that stepCount leaves out. With three entries
    // and a model at level 1 there are two steps, and step 0 is entry 1. The lists returned here
    // keep one element per data row, unlike those of rowClusters.
    const arma::uword lead = clusters.rowClusters.size() - stepCount(level, clusters);
    return *clusters.rowClusters.at(k + lead);
}

// Repeats each unit's row for all data rows of that unit. A missing unit map is an error even for
// an empty matrix, so a wrong setup shows up early.
arma::mat toDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& unitRows) {
    if (level == 0) return unitRows;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    if (unitRows.is_empty()) return unitRows;
    return unitRows.rows(*clusters.rowUnits);
}

// Tuners of kind 1 keep their step. The imputation tuner matters only when values are missing and
// a value likelihood exists to judge proposals, and the effect tuners only when effects are drawn
// by Metropolis steps, which effectColumns signals.
void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners) {
    if (missing && hasValueLL && imputeTuner.kind != 1) imputeTuner.tune();
    if (!effectColumns.empty())
        for (tune_obj& t : effectTuners)
            if (t.kind != 1) t.tune();
}

void tuneLatentValues(tune_obj& valueTuner) {
    // Without a single try there is no acceptance rate to adapt to, so the step stays as it is.
    if (valueTuner.kind != 1 && valueTuner.tried > 0) valueTuner.tune();
}

// The imputation record comes first and the record of random level l follows at position l + 1.
tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners) {
    std::vector<tune_obj> records{imputeTuner};
    records.insert(records.end(), effectTuners.begin(), effectTuners.end());
    return tune_results("", records);
}

// Draws the precision given the effects and derives the covariance from it, replacing both at once
// so that they remain inverses of each other. With phantom correlations the new pair is kept only
// if a valid covariance remains after the phantom part; otherwise the old pair stays for this
// iteration, although the random stream has moved on. The net matrices are not touched here.
void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho) {
    arma::mat precision = gibbs::drawRandomEffectPrecision(Us, prior, rng);
    // A single effect needs just the reciprocal, which spares the matrix inversion.
    arma::mat covariance = precision.n_rows == 1 ? arma::mat(1.0 / precision) : arma::mat(arma::inv_sympd(precision));
    if (phantomRho != nullptr && !remainingCovarianceFactors(covariance, *phantomRho)) return;
    iSigma = std::move(precision);
    Sigma = std::move(covariance);
}

namespace {

// Uses the form of chol that reports failure as false, so an impossible matrix can be rejected
// without an exception. The factor itself is discarded.
bool hasCholeskyFactor(const arma::mat& S) {
    arma::mat factor;
    return !arma::any(S.diag() < 0.0) && arma::chol(factor, S);
}

}  // namespace

// Converts signed correlations of phantom variables (rows) with the effects (columns) into
// loadings of size sqrt(|rho| Sigma(j,j)) with the sign of rho. For rho = -0.25 and a variance of
// 4 the loading is -1, which accounts for 1 of the 4 units of variance.
arma::mat levelLoadings(const arma::mat& rho, const arma::mat& Sigma) {
    arma::mat A = rho;
    // A level without phantom variables has a loading matrix without rows;
    // taking a column of it would form a reference from a null pointer.
    if (A.is_empty()) return A;
    for (arma::uword j = 0; j < A.n_cols; ++j) A.col(j) *= Sigma(j, j);
    return arma::sign(rho) % arma::sqrt(arma::abs(A));
}

// The same conversion for a variance of 1: -0.36 becomes -0.6. The square root is taken of the
// absolute value and the sign put back, so negative correlations do not give NaN.
arma::vec unitPhantomLoadings(const arma::vec& rho) { return arma::sign(rho) % arma::sqrt(arma::abs(rho)); }

// The phantom variables must leave a positive definite covariance for the effects. With a single
// effect this means that the absolute correlations add up to less than 1.
bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho) {
    const arma::mat lambda = levelLoadings(rho, Sigma);
    return hasCholeskyFactor(Sigma - lambda.t() * lambda);
}

// Gives one log density per cluster of the level: its effects under a normal with the phantom part
// as mean. If phantom variables exist, the net covariance goes with that mean, because the full
// Sigma still contains the variance the phantoms explain.
arma::vec effectsLogLikelihood(const arma::mat& D, const int& lvl, const unsigned& level,
                               const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                               const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                               const std::vector<arma::uvec>& levelColumns,
                               const std::vector<arma::mat>& phantomLambda,
                               const std::vector<arma::uvec>& effectColumns) {
    // lvl counts from the data rows while level is where the model sits, so c is the distance
    // between them and also the position in levelColumns. lvl must lie above level, since l = c -
    // 1 is unsigned. For level 0 and lvl 2 this selects c = 2 and l = 1.
    const arma::uword c = static_cast<arma::uword>(lvl) - level;
    const arma::uword l = c - 1;
    const arma::uword n = Us[l].n_rows;
    arma::mat WP(n, Us[l].n_cols, arma::fill::zeros);
    const bool phantoms = hasLevelPhantoms(levelColumns, l);
    const arma::mat& S = phantoms ? SigmaNet[l] : Sigma[l];
    if (phantoms) {
        const arma::mat Pm = D.cols(levelColumns[c]) * phantomLambda[l];
        // The phantom values are repeated within a cluster, so one row of each cluster is enough
        // to get its mean.
        for (arma::uword i = 0; i < n; ++i) WP.row(i) = Pm.row(clusters.sel(l, 0, i));
    }
    // Effects that live in data columns are read from D instead of Us. This lets a proposal
    // written into the data be evaluated before Us is changed.
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) {
        const arma::mat V = D.cols(effectColumns[l]);
        arma::mat W(n, V.n_cols);
        for (arma::uword i = 0; i < n; ++i) W.row(i) = V.row(clusters.sel(l, 0, i));
        return telvo::logMvnrmPDF(W - WP, S);
    }
    if (phantoms) return telvo::logMvnrmPDF(Us[l] - WP, S);
    return telvo::logMvnrmPDF(Us[l], Sigma[l]);
}

// ---------------------------------------------------------------- pieces over the models' state

std::vector<arma::uvec> rowClusters(const unsigned& level, const estimator::cluster& clusters) {
    // Above level 0 the lists are cut down to one element per unit, matching the rows modelRows
    // returns, so they line up with the model's designs and residuals.
    std::vector<arma::uvec> out;
    const arma::uvec* first = clusters.firstRows;
    for (arma::uword k = 0; k < stepCount(level, clusters); ++k) {
        const arma::uvec& rc = stepRows(level, clusters, k);
        if (!first || first->is_empty())
            out.push_back(rc);
        else
            out.push_back(rc.elem(*first));
    }
    return out;
}

arma::uvec everyUnit(const unsigned& level, const estimator::cluster& clusters) {
    const std::vector<arma::uvec> steps = rowClusters(level, clusters);
    // n = 0 has to be caught below, because n - 1 would wrap around to the largest index.
    const arma::uword n = steps.empty() ? static_cast<arma::uword>(clusters.units) : steps[0].n_elem;
    return n ? arma::regspace<arma::uvec>(0, n - 1) : arma::uvec();
}

// Starts each level with an identity covariance and standard normal effects. The lists are
// appended to, so this runs once, and before initLevelPhantoms and startCovariances, which index
// them. A level without effects gets empty matrices so that the level numbers stay aligned.
void initEffects(const Effects& e, const std::function<arma::uword(const arma::uword&)>& clusterCount) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::uword q = m.randomPredictors[l].n_elem + m.randomComputes[l].size();
        e.iSigma.push_back(arma::eye(q, q));
        e.Sigma.push_back(arma::eye(q, q));
    }
    for (unsigned l = 0; l < m.levels; ++l)
        e.Us.push_back(m.rng->randn(static_cast<int>(clusterCount(l)), static_cast<int>(e.Sigma[l].n_rows)));
    for (unsigned l = 0; l < m.levels; ++l) e.effectTuners.push_back(tune_obj::step(1.5, 6));
}

// Correlations and loadings start at zero, so the net matrices can start as copies of the full
// ones. Levels without phantom variables get matrices without rows, which keeps the lists
// indexable by level.
void initLevelPhantoms(const Effects& e, const std::vector<arma::uvec>& phantomColumns) {
    for (unsigned l = 0; l < e.model.levels; ++l) {
        const arma::uword rows = l + 1 < phantomColumns.size() ? phantomColumns[l + 1].n_elem : 0;
        e.phantomRho.push_back(arma::zeros(rows, e.Sigma[l].n_rows));
        e.phantomLambda.push_back(e.phantomRho.back());
        e.iSigmaNet.push_back(e.iSigma[l]);
        e.SigmaNet.push_back(e.Sigma[l]);
    }
}

// Returns the covariance or precision that belongs to the effects around their prior mean. The
// mean and the matrix must be chosen by the same condition, or the phantom variance would be
// counted twice or not at all.
arma::mat netOrFull(const std::vector<arma::uvec>& levelColumns, const arma::uword& l,
                    const std::vector<arma::mat>& net, const std::vector<arma::mat>& full) {
    return hasLevelPhantoms(levelColumns, l) ? net[l] : full[l];
}

// Effects held in data columns already have one value per row; the others are expanded from
// clusters to rows.
arma::mat rowEffects(const arma::mat& D, const arma::uword& l, const std::vector<arma::uvec>& effectColumns,
                     const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster) {
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) return D.cols(effectColumns[l]);
    return Us[l].rows(rowCluster[l]);
}

arma::mat latentEffects(const arma::mat& D, const unsigned& levels, const std::vector<arma::uvec>& effectColumns,
                        const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster) {
    // Starting from D.n_rows rows and no columns lets the first join succeed. Without levels, a
    // completely empty matrix is returned instead.
    arma::mat out(D.n_rows, 0);
    for (unsigned l = 0; l < levels; ++l) out = arma::join_rows(out, rowEffects(D, l, effectColumns, Us, rowCluster));
    return levels ? out : arma::mat();
}

// Accepts the full data and reduces it to the model's rows first.
arma::vec dataEffectsLogLikelihood(const arma::mat& data, const int& lvl, const unsigned& level,
                                   const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                                   const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                                   const std::vector<arma::uvec>& levelColumns,
                                   const std::vector<arma::mat>& phantomLambda,
                                   const std::vector<arma::uvec>& effectColumns) {
    if (lvl < 1) throw telvo::error_debug("ERROR level not correct.");
    // modelRows may return a reference to this buffer, so it has to live until the likelihood has
    // been computed.
    arma::mat buffer;
    return effectsLogLikelihood(modelRows(level, clusters, data, buffer), lvl, level, clusters, Us, Sigma, SigmaNet,
                                levelColumns, phantomLambda, effectColumns);
}

// Recomputes loadings, net covariance and net precision in that order, each from the one before.
// When it returns false, the loadings and the net covariance already reflect the rejected
// correlation while the net precision is still the old one. The caller has to restore phantomRho
// and refresh again before the level is used.
bool refreshLevelLoadings(const Effects& e, const int& lvl, const bool& check) {
    // Turns the absolute level into a position among the random levels: level 0 and lvl 2 give l =
    // 1.
    const arma::uword l = static_cast<arma::uword>(lvl - 1 - static_cast<int>(e.model.level));
    e.phantomLambda[l] = levelLoadings(e.phantomRho[l], e.Sigma[l]);
    e.SigmaNet[l] = e.Sigma[l] - e.phantomLambda[l].t() * e.phantomLambda[l];
    // A proposed correlation that leaves the remaining covariance without a
    // Cholesky factor is impossible, not an error of the run.
    if (check && !hasCholeskyFactor(e.SigmaNet[l])) return false;
    // With check off, a net covariance that is not positive definite ends in an error from
    // inv_sympd.
    e.iSigmaNet[l] = arma::inv_sympd(e.SigmaNet[l]);
    return true;
}

// Needed after drawEffectCovariances, since the loadings scale with the variances in Sigma. It
// runs without the check because that draw keeps a new Sigma only if the remaining covariance has
// a factor.
void refreshAllLevelLoadings(const Effects& e) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l)
        if (hasLevelPhantoms(m.levelColumns, l)) refreshLevelLoadings(e, static_cast<int>(m.level + l + 1), false);
}

// Gives for each level the prior mean of its effects, one row per row of D. Levels without phantom
// variables keep an empty matrix, which the draw functions read as a zero mean.
std::vector<arma::mat> levelPhantomTerms(const arma::mat& D, const Effects& e) {
    const estimator::Outcome& m = e.model;
    std::vector<arma::mat> P(m.levels);
    for (unsigned l = 0; l < m.levels; ++l)
        if (hasLevelPhantoms(m.levelColumns, l)) P[l] = D.cols(m.levelColumns[l + 1]) * e.phantomLambda[l];
    return P;
}

// Turns the response into the residual that the effect draws expect. P1 is the phantom part of the
// outcome's own level and is skipped when empty.
void removeEffects(arma::vec& y, const std::vector<arma::mat>& Z, const Effects& e, const arma::vec& P1) {
    for (unsigned l = 0; l < e.model.levels; ++l) gibbs::addRowsum(y, Z[l], e.Us[l], e.rowCluster[l], -1.0);
    if (!P1.is_empty()) y -= P1;
}

// Updates the levels one after another against the same residual. Each step leaves r with the new
// effects of its level removed, so the next level is drawn given the latest values of those before
// it.
void drawEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P,
                 std::vector<arma::mat>& ZtZ, const std::function<arma::vec(const arma::uword&)>& clusterVar,
                 const std::function<void(const arma::uword&)>& metropolis) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::vec v = clusterVar(l);
        if (l < e.effectColumns.size() && !e.effectColumns[l].is_empty()) {
            // The old effects are put back before the step and the new ones taken out after it.
            // Doing this around the call keeps r consistent whichever proposals are accepted.
            gibbs::addRowsum(r, Z[l], e.Us[l], e.rowCluster[l], 1.0);
            metropolis(l);
            gibbs::addRowsum(r, Z[l], e.Us[l], e.rowCluster[l], -1.0);
            // The Metropolis step does not produce the cross product that effectMeans uses later,
            // so it is formed here; the other branch passes ZtZ[l] to the update instead.
            ZtZ[l] = Z[l].t() * Z[l];
        } else {
            arma::mat priorMean;
            // The phantom terms have one value per row, the prior mean one per cluster, so one row
            // of each cluster is picked. Without phantom terms a null pointer is passed in place
            // of a mean.
            if (!P[l].is_empty()) {
                priorMean.set_size(e.Us[l].n_rows, e.Us[l].n_cols);
                for (arma::uword j = 0; j < e.Us[l].n_rows; ++j)
                    priorMean.row(j) = P[l].row(e.clusterIndex.sel(l, 0, j));
            }
            // The residual still carries the level's current effects removed;
            // the fused update adds them back inside its cross products.
            gibbs::updateRandomEffects(Z[l], r, e.rowCluster[l], netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma),
                                       v, priorMean.is_empty() ? nullptr : &priorMean, e.Us[l], *m.rng, &ZtZ[l]);
        }
    }
}

// The variant for residual variances that differ between rows. It uses the full precision and
// passes no prior mean, so it applies to levels without phantom variables.
void drawEffectsByRow(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                      std::vector<arma::mat>& ZtZ, const arma::vec& rowVar) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        gibbs::updateRandomEffectsByRow(Z[l], r, e.rowCluster[l], e.iSigma[l], rowVar, e.Us[l], *m.rng);
        ZtZ[l] = Z[l].t() * Z[l];
    }
}

// Proposes new effects for all clusters at once and accepts or rejects each cluster separately.
// That works because the likelihood is obtained as one value per cluster of the level, and
// proposals of different clusters do not compete. On return U and the data columns agree.
void metropolisEffects(const Effects& e, arma::mat& data, const arma::uword& l, const arma::mat& Z,
                       const arma::mat* P, const arma::vec& clusterVar) {
    const estimator::Outcome& m = e.model;
    arma::mat& U = e.Us[l];
    const arma::uword n = U.n_rows;
    const arma::uword q = U.n_cols;
    const arma::mat S = netOrFull(m.levelColumns, l, e.SigmaNet, e.Sigma);
    const arma::cube factors = gibbs::randomEffectProposalFactors(
        Z, e.rowCluster[l], n, netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma), clusterVar);
    arma::mat proposal(n, q);
    // The prior means are the phantom part of each cluster; zero without
    // phantom terms, where subtracting them leaves the effects as they are.
    arma::mat priorMean(n, q, arma::fill::zeros);
    for (arma::uword j = 0; j < n; ++j) {
        const arma::mat z = m.rng->randn(1, static_cast<int>(q));
        // The step is a normal move around the current effects, shaped by the cluster's factor and
        // scaled by the tuned multiplier. The factors do not depend on U, so the move is equally
        // likely in both directions and no proposal density enters the acceptance ratio.
        proposal.row(j) = U.row(j) + z * (factors.slice(j) * e.effectTuners[l].multiplier);
        if (P) priorMean.row(j) = P->row(e.clusterIndex.sel(l, 0, j));
    }
    const arma::uvec& cols = e.effectColumns[l];
    // Writing into data needs one cluster number per data row. e.rowCluster can be shorter for a
    // model above level 0, so the uncut list is taken.
    const arma::uvec& rowsToCluster = stepRows(m.level, e.clusterIndex, l);
    const arma::mat saved = data.cols(cols);
    data.cols(cols) = proposal.rows(rowsToCluster);
    const int L = static_cast<int>(m.level + l + 1);
    // Without a likelihood of its own for the effects, the step uses that of the whole model. The
    // columns hold the proposal at this point; they are set back before the same function is
    // evaluated for the current effects, so d becomes a difference of the two.
    arma::vec d = e.effectLL ? e.effectLL->logLikelihood(data, L) : m.parent->logLikelihood(data, L);
    data.cols(cols) = saved;
    d -= e.effectLL ? e.effectLL->logLikelihood(data, L) : m.parent->logLikelihood(data, L);
    // Adds the prior ratio. Both densities use the same mean and the same S, so S has to be the
    // net covariance whenever phantom terms supply the mean.
    d += telvo::logMvnrmPDF(proposal - priorMean, S) - telvo::logMvnrmPDF(U - priorMean, S);
    const arma::vec u = m.rng->runif(static_cast<int>(n));
    // Accepts with probability min(1, exp(d)): for d = -0.7 this needs u up to about 0.497, and
    // for d of 0 or more it happens for any u in (0, 1). A NaN in d makes the comparison false, so
    // that proposal is rejected.
    for (arma::uword j = 0; j < n; ++j)
        if (std::log(u[j]) <= d[j]) {
            U.row(j) = proposal.row(j);
            ++e.effectTuners[l].accepted;
        }
    e.effectTuners[l].tried += static_cast<std::uint32_t>(n);
    // Rejected clusters get their old effects and accepted ones their new effects, so the data
    // again shows the state in U.
    data.cols(cols) = U.rows(rowsToCluster);
}

// Updates Sigma and iSigma only. Loadings and net matrices keep the values of the previous
// covariance until refreshAllLevelLoadings runs.
void drawEffectCovariances(const Effects& e) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        drawEffectCovariance(e.Sigma[l], e.iSigma[l], e.Us[l], e.priorRaneff, *m.rng,
                             hasLevelPhantoms(m.levelColumns, l) ? &e.phantomRho[l] : nullptr);
    }
}

// If the first column of Z is the intercept, row 0 of Z'Z already holds the column sums and no
// pass over the rows is needed. For a second column 1, 2, 3, 6 that row is (4, 12), and with N = 4
// the means are (1, 3). ZtZ must be up to date with Z for this shortcut.
std::vector<arma::rowvec> effectMeans(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& ZtZ,
                                      const double& N, const std::vector<unsigned>& randomIntercept) {
    std::vector<arma::rowvec> zMeans(Z.size());
    for (std::size_t l = 0; l < Z.size(); ++l) {
        if (randomIntercept[l] == 1 && ZtZ[l].n_rows > 0)
            zMeans[l] = ZtZ[l].row(0) / N;
        else
            zMeans[l] = arma::sum(Z[l], 0) / N;
    }
    return zMeans;
}

// Writes into the existing fields instead of replacing the outcome, since commonConstraint builds
// parameters on the addresses of four of them. The shares in appendVarianceShares are read from
// here as well.
void storeDecomposition(estimator::Outcome& model, const gibbs::VarianceDecomposition& v, arma::vec& stdBeta) {
    model.fixedVar = v.fixedVar;
    model.levelVarA = v.interceptVar;
    model.levelVarB = v.slopeVar;
    model.levelVarSumA = v.interceptVarSum;
    model.levelVarSumB = v.slopeVarSum;
    model.totalVar = v.totalVar;
    stdBeta = v.stdBeta;
}

// Takes values on the scale of the model and stores them on the scale of the data. Above level 0 a
// value goes to all rows of its unit. The centring link is updated last, because what it derives
// depends on the outcome column just written.
void writeMissing(const MissingValues& m, arma::mat& data, const arma::vec& values) {
    arma::vec inverse;
    if (!m.yTransform.identity) inverse = m.yTransform.inv(values);
    // Both alternatives are named variables, so the reference avoids a copy when no transformation
    // is needed.
    const arma::vec& out = m.yTransform.identity ? values : inverse;
    const arma::uword c = m.model.outcomes[0];
    if (m.model.level == 0) {
        for (arma::uword k = 0; k < m.missingRows.n_elem; ++k) data(m.missingRows[k], c) = out[k];
    } else {
        writeUnitValues(data, c, m.missingUnitRows, out);
    }
    if (m.centering) {
        if (m.model.level == 0)
            m.centering->update(data);
        else
            m.centering->update(data, m.clusterIndex);
    }
}

// Returns the likelihoods at the missing rows with all proposals in place together. The data must
// not be read by others during the call, since it holds the proposals for a while.
arma::vec proposedLikelihoods(const MissingValues& m, arma::mat& data, const arma::vec& proposal) {
    // The likelihoods of the proposals are evaluated with the proposals
    // written into the data in place; the outcome column and the column that
    // the centring link derives from it are restored afterwards, which gives
    // the values of a copy without copying the matrix.
    const arma::uword c = m.model.outcomes[0];
    const arma::vec saved = data.col(c);
    arma::vec savedTarget;
    if (m.centering && m.centering->hasTarget) savedTarget = data.col(m.centering->target);
    writeMissing(m, data, proposal);
    const arma::vec ll = m.valueLL->logLikelihood(data, m.model.level).elem(m.missingRows);
    data.col(c) = saved;
    if (m.centering) {
        // Above level 0 the link takes one value per unit, as in
        // writeMissing; the data rows would not fit its units.
        if (m.model.level == 0)
            m.centering->update(data);
        else
            m.centering->update(data, m.clusterIndex);
        // The update above ran on the restored outcome; putting the saved column back as well
        // returns the exact earlier numbers rather than recomputed ones that may differ by
        // rounding.
        if (!savedTarget.is_empty()) data.col(m.centering->target) = savedTarget;
    }
    return ll;
}

// Compares each missing value separately and returns the mixture of kept and accepted values. It
// does not write the data; the result has to go through writeMissing. A NaN in d keeps the old
// value.
arma::vec acceptMissing(const MissingValues& m, const arma::vec& yMissing, const arma::vec& proposal,
                        const arma::vec& d) {
    const arma::uword nMiss = m.missingRows.n_elem;
    const arma::vec u = m.model.rng->runif(static_cast<int>(nMiss));
    arma::vec values = yMissing;
    for (arma::uword k = 0; k < nMiss; ++k)
        if (std::log(u[k]) <= d[k]) {
            values[k] = proposal[k];
            ++m.imputeTuner.accepted;
        }
    m.imputeTuner.tried += static_cast<std::uint32_t>(nMiss);
    return values;
}

// Reads the lower triangles of the levels one after another and returns how many values were used,
// so that the caller can continue behind them. Level sizes 2 and 1 use 3 + 1 = 4 values.
arma::uword startCovariances(const Effects& e, const arma::vec& starts) {
    arma::uword s = 0;
    for (unsigned l = 0; l < e.model.levels; ++l) {
        const arma::uword q = e.iSigma[l].n_rows;
        arma::mat S(q, q);
        for (arma::uword k = 0; k < q; ++k)
            for (arma::uword m = 0; m <= k; ++m) S(k, m) = S(m, k) = starts[s++];
        // chol returns the upper factor R with R'R = S, so rows with identity covariance get
        // covariance S; for a single variance of 4 the effects are doubled. This presumes the
        // standard normal effects from initEffects and would scale twice if repeated.
        e.Us[l] = e.Us[l] * arma::chol(S);
        e.Sigma[l] = S;
        e.iSigma[l] = arma::inv_sympd(S);
    }
    return s;
}

// Unlike refreshAllLevelLoadings this also covers levels without phantom variables, whose net
// matrices then equal the new Sigma. It belongs after startCovariances, and a start whose net
// covariance is not positive definite raises an error.
void startLevelLoadings(const Effects& e) {
    for (unsigned l = 0; l < e.model.levels; ++l) {
        e.phantomLambda[l] = levelLoadings(e.phantomRho[l], e.Sigma[l]);
        e.SigmaNet[l] = e.Sigma[l] - e.phantomLambda[l].t() * e.phantomLambda[l];
        e.iSigmaNet[l] = arma::inv_sympd(e.SigmaNet[l]);
    }
}

// Builds the constraint for the parameter types that the normal models share and returns null for
// the others, which the caller has to handle. Parameters are built on the addresses of the values
// themselves, so beta, the correlation matrices and the outcome must not be reallocated or moved
// while the constraint is in use.
std::shared_ptr<estimator::constraint> commonConstraint(
    estimator::Outcome& model, const parameter_type& type, const unsigned& i, const unsigned& j, const double& N,
    arma::vec& beta, arma::vec& phantomRho1, std::vector<arma::mat>& phantomRho,
    const std::function<arma::uword(const arma::uword&)>& clusterCount,
    const std::function<double(const double&, const arma::mat&)>& node,
    const std::function<double(const double&, const arma::mat&)>& correlation,
    const std::function<double(const double&, const arma::mat&, const int&)>& levelCorrelation) {
    using estimator::constraint;
    using estimator::parameterT;
    telvo::Random* rng = model.rng;
    switch (type) {
    case parameter_type::fixed_coefficient: {
        // The last argument shrinks with the sample size, 1 / 98 for N = 100, and needs N above 2
        // to be positive and finite.
        auto c = std::make_shared<constraint>(rng, parameterT<double>(beta[i], 1, {&beta[i]}), 1.0 / (N - 2.0));
        if (j == 0) c->likelihoods.push_back(node);
        return c;
    }
    case parameter_type::random_covariance:
        // The covariance matrix of a level is drawn as a whole from its
        // conditional; a label on one of its variances cannot be honoured.
        throw telvo::error(
            "ERROR: Labels on random-effect variances are not supported: the random-effect covariance\n"
            "       matrix of a level is drawn as a whole. Remove the label from the random-effect variance.");
    case parameter_type::phantom_loading: {
        // j is an absolute level. For a model at level 1, j = 1 gives d = 0, the correlation at
        // the outcome's own level, and j = 2 gives d = 1, the first random level.
        const int d = static_cast<int>(j) - static_cast<int>(model.level);
        if (d <= 0) {
            auto c = std::make_shared<constraint>(rng, parameterT<double>(phantomRho1[i], 1, {&phantomRho1[i]}),
                                                  1.0 / (N - 2.0));
            c->likelihoods.push_back(correlation);
            return c;
        }
        // i counts through the matrix by column: with two rows, i = 3 is element (1, 1). The
        // number of clusters replaces N below, because the information at this level comes from
        // clusters.
        double* place = phantomRho[d - 1].memptr() + i;
        const double C = clusterCount(d - 1);
        auto c = std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}), 1.0 / (C - 2.0));
        // The level is copied so that the stored function does not refer to the argument j after
        // this call has returned.
        const int lvl = static_cast<int>(j);
        c->likelihoods.push_back(
            [levelCorrelation, lvl](const double& x, const arma::mat& dd) { return levelCorrelation(x, dd, lvl); });
        return c;
    }
    // A computed label has no stored value of its own, so the constraint gets no parameter, just
    // the likelihood where j is 0.
    case parameter_type::computed_label: {
        auto c = std::make_shared<constraint>();
        if (j == 0) c->likelihoods.push_back(node);
        return c;
    }
    case parameter_type::coefvar:
    case parameter_type::totalvar:
    case parameter_type::slopevar:
    case parameter_type::iceptvar: {
        // These quantities are results of the variance decomposition, not sampled values, so no
        // likelihood is attached. The field starts at 1 and takes its real value in
        // storeDecomposition.
        double* place = type == parameter_type::coefvar    ? &model.fixedVar
                        : type == parameter_type::totalvar ? &model.totalVar
                        : type == parameter_type::slopevar ? &model.levelVarSumB
                                                           : &model.levelVarSumA;
        *place = 1.0;
        return std::make_shared<constraint>(rng, parameterT<double>(*place, 1, {place}));
    }
    default:
        return nullptr;
    }
}

// Scores the outcome lag occasions after time, with one value per cluster of the first step. Past
// the longest series there is nothing to score and all contributions are 0.
arma::vec occasionLogLikelihood(
    const arma::mat& D, const unsigned& time, const unsigned& lag, const estimator::cluster& clusters,
    const std::function<arma::vec(const arma::uvec&, const arma::mat&, const unsigned&)>& score) {
    const arma::uword T = clusters.iselectors.empty() ? 0 : clusters.iselectors[0]->maxSize;
    if (time + lag >= T) return arma::zeros(clusterCount(clusters, 0));
    const int position = static_cast<int>(time + lag);
    const arma::uvec rows(clusters.sel_(0, position));
    arma::vec ll = score(rows, D.rows(rows), time + lag);
    // rows holds an entry for clusters without this occasion too; their scores are set to 0, which
    // leaves a sum of log likelihoods unchanged.
    ll(clusters.lacking(0, position)).zeros();
    return ll;
}

// Adds row log likelihoods up to the clusters of a higher level: -1, -2, -3 with clusters 0, 0, 1
// become -3, -3. At or below the model's own level the rows are returned as they are, and a
// cluster without rows gets 0.
arma::vec levelSums(const arma::vec& ll, const int& lvl, const unsigned& level,
                    const std::vector<arma::uvec>& rowCluster,
                    const std::function<arma::uword(const arma::uword&)>& clusterCount) {
    if (lvl <= static_cast<int>(level)) return ll;
    const arma::uword k = static_cast<arma::uword>(lvl) - level - 1;
    arma::vec out(clusterCount(k), arma::fill::zeros);
    const arma::uvec& c = rowCluster[k];
    for (arma::uword i = 0; i < ll.n_elem; ++i) out[c[i]] += ll[i];
    return out;
}

// Rewrites the regression as yB = A t + e for one target t, so the remaining functions need not
// know how t enters the model. For a plain predictor with coefficient 2, value 3, mu = 10 and y =
// 11, the target's share 6 is removed: B = 4 and yB = 7.
void targetForm(const arma::mat& D, const arma::vec& mu, const arma::vec& y, const bool& fixed,
                const std::uint32_t& k, const autosolver::solution& s, const arma::vec& beta,
                const arma::uvec& fixedPredictors, arma::vec& A, arma::vec& yB) {
    arma::vec B;
    if (fixed) {
        const double h = beta[k];
        A = arma::vec(D.n_rows, arma::fill::value(h));
        B = mu - h * D.col(fixedPredictors[k]);
    } else {
        A = s.A_vec(D, beta);
        // For a computed term the solution supplies both parts, and its offset has to cancel the
        // target's contribution already contained in mu.
        B = mu + s.B_vec(D, beta);
    }
    yB = y - B;
}

// Collects for each cluster the sums of A yB and A squared, which is all a conjugate update needs
// when the rows of a cluster share one target value. A cluster without rows keeps zeros, and its
// incoming normal then comes out unchanged.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::uvec& cluster, const arma::uword& C,
                 arma::vec& u, arma::vec& w) {
    u.zeros(C);
    w.zeros(C);
    for (arma::uword i = 0; i < A.n_elem; ++i) {
        u[cluster[i]] += A[i] * yB[i];
        w[cluster[i]] += A[i] * A[i];
    }
}

void drawWeightedCoefficients(const arma::mat& X, const arma::vec& caseWeights, const arma::mat& XtCX, arma::vec& r,
                              arma::vec& beta, const arma::uvec& drawnIdx, const arma::uvec& sharedIdx,
                              const double& residVar, const double& priorPrecision, telvo::Random& rng) {
    // The prepared cross product is used if its size fits X. The size is the only test, so the
    // caller must refresh it when the weights or the design change.
    arma::mat A = XtCX.n_rows == X.n_cols && X.n_cols ? XtCX : gibbs::weightedCrossProduct(X, caseWeights);
    if (priorPrecision != 0.0) A.diag() += priorPrecision;
    // K is null when all coefficients are drawn together; otherwise it lists the drawn block, and
    // the same rows and columns are cut out of A. The weighted residual is formed inside the
    // function so that it uses r as it stands at the time of the call.
    updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec* K) {
        const arma::vec cr = caseWeights % r;
        const arma::vec XtCr = XK.t() * cr;
        if (!K) return gibbs::drawCoefficients(A, XtCr, residVar, rng);
        return gibbs::drawCoefficients(A.submat(*K, *K), XtCr, residVar, rng);
    });
}

// The weighted counterpart of the Gibbs branch in drawEffects, with one residual variance for all
// clusters. ZtZ is nevertheless stored without weights, because effectMeans reads plain column
// sums from it.
void drawWeightedEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                         const std::vector<arma::mat>& P, std::vector<arma::mat>& ZtZ,
                         const std::vector<arma::vec>& rootWeights, const double& residVar) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::vec v(e.Us[l].n_rows, arma::fill::value(residVar));
        arma::mat priorMean;
        if (!P[l].is_empty()) {
            priorMean.set_size(e.Us[l].n_rows, e.Us[l].n_cols);
            for (arma::uword j = 0; j < e.Us[l].n_rows; ++j) priorMean.row(j) = P[l].row(e.clusterIndex.sel(l, 0, j));
        }
        gibbs::updateRandomEffectsWeighted(Z[l], rootWeights[l], r, e.rowCluster[l],
                                           netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma), v,
                                           priorMean.is_empty() ? nullptr : &priorMean, e.Us[l], *m.rng);
        ZtZ[l] = gibbs::plainCrossProduct(Z[l]);
    }
}

// Uses entry l + 1 of the weights, where drawWeightedEffects uses entry l for the same level, so
// the list needs one entry more than there are levels. Loadings need the same refresh afterwards
// as in the unweighted case.
void drawWeightedEffectCovariances(const Effects& e, const std::vector<arma::vec>& rootWeights) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l)
        drawEffectCovariance(e.Sigma[l], e.iSigma[l], gibbs::weightedRows(e.Us[l], rootWeights[l + 1]),
                             e.priorRaneff, *m.rng, hasLevelPhantoms(m.levelColumns, l) ? &e.phantomRho[l] : nullptr);
}

// With weights each row counts w times in both sums; w = 2 has the effect of entering the row
// twice.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::vec& w, const arma::uvec& cluster,
                 const arma::uword& C, arma::vec& u, arma::vec& w2) {
    u.zeros(C);
    w2.zeros(C);
    for (arma::uword i = 0; i < A.n_elem; ++i) {
        u[cluster[i]] += w[i] * A[i] * yB[i];
        w2[cluster[i]] += w[i] * A[i] * A[i];
    }
}

autosolver::normal weightedValueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu,
                                     const arma::vec& y, const double& s2, const bool& fixed, const std::uint32_t& k,
                                     const autosolver::solution& s, const arma::vec& beta,
                                     const arma::uvec& fixedPredictors, const arma::vec& w, const arma::uvec& cluster,
                                     const arma::uword& C) {
    // An empty incoming term means that nothing has been combined yet, so the model's own normal
    // starts the chain.
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    arma::vec u, ww;
    clusterForm(A, yB, w, cluster, C, u, ww);
    ww %= in.variance;
    return autosolver::normal((in.variance % u + in.mean * s2) / (ww + s2), in.variance * s2 / (ww + s2));
}

// The weights must not be negative, or their roots turn the sums into NaN.
autosolver::normal_1D weightedParameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                            const arma::vec& c, const double& s2) {
    // Rows scaled by sqrt(c) turn the plain sums into the weighted ones.
    const arma::vec root = arma::sqrt(c);
    return parameterForm(in, A % root, yB % root, s2);
}

// Returns its argument unchanged so it can wrap a term inside an expression. Stopping here names
// the model, before a bad mean or variance reaches a random draw.
autosolver::normal checkedTerm(const autosolver::normal& term, const std::string& model) {
    if (!term.mean.is_finite() || !term.variance.is_finite() || arma::any(term.variance <= 0.0))
        throw telvo::error_debug("The autosolver conditional of " + model + " is not finite.");
    return term;
}

autosolver::normal_1D checkedTerm(const autosolver::normal_1D& term, const std::string& model) {
    // Written as a negated comparison so that it holds for anything that is not a positive number.
    if (!std::isfinite(term.mean) || !std::isfinite(term.variance) || !(term.variance > 0.0))
        throw telvo::error_debug("The autosolver conditional of a " + model + " parameter is not finite.");
    return term;
}

// Combines the rows into one normal for a parameter they all share. With A'A = 4, A'yB = 8 and s2
// = 2, an incoming N(0, 1) gives mean 8 / 6 and variance 2 / 6.
autosolver::normal_1D parameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                    const double& s2) {
    const double Ay = arma::dot(A, yB);
    const double AA = arma::dot(A, A);
    autosolver::normal_1D out = in;
    if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
        out.variance = in.variance * s2 / (in.variance * AA + s2);
        out.mean = (in.variance * Ay + in.mean * s2) / (in.variance * AA + s2);
    } else {
        // An incoming term that is not finite counts as a flat prior, leaving the least-squares
        // result: mean 2 and variance 0.5 for the same numbers. This needs at least one nonzero A.
        out.variance = s2 / AA;
        out.mean = Ay / AA;
    }
    return out;
}

// The same update with a variance per row, so each row is weighted by 1 / s2 before summing. With
// equal variances it agrees with parameterForm. The incoming variance must not be 0, because the
// mean is divided by it.
autosolver::normal_1D rowVarianceParameterForm(const autosolver::normal_1D& in, const arma::vec& A,
                                               const arma::vec& yB, const arma::vec& s2) {
    const double S1 = arma::accu(A % yB / s2);
    const double S2 = arma::accu(arma::square(A) / s2);
    autosolver::normal_1D out = in;
    if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
        out.variance = in.variance / (S2 * in.variance + 1.0);
        out.mean = (in.mean / in.variance + S1) * out.variance;
    } else {
        out.mean = S1 / S2;
        out.variance = 1.0 / S2;
    }
    return out;
}

namespace {

// The two overloads let rowTerm be written once, since the elementwise product does not accept a
// plain number.
arma::vec times(const arma::vec& x, const double& s) { return x * s; }
arma::vec times(const arma::vec& x, const arma::vec& s) { return x % s; }

// The conjugate combination, row by row, of the incoming N(m0, V0) with
// y = A t + B + e, e ~ N(0, s2), yB = y - B: N((A V0 yB + s2 m0) / (A^2 V0 +
// s2), V0 s2 / (A^2 V0 + s2)), s2 one value or one per row.
template <class Variance>
autosolver::normal rowTerm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const Variance& s2) {
    // A row with A = 0 carries no information on the target: the denominator is s2 alone, and the
    // incoming mean and variance come back.
    const arma::vec denom = in.variance % arma::square(A) + s2;
    return autosolver::normal((in.variance % A % yB + times(in.mean, s2)) / denom, times(in.variance, s2) / denom);
}

// lagForm with the residual variances of the rows at occasion t + k from
// variance (rows): one value for all of them, or one per row.
template <class Variance>
autosolver::normal lagTerm(const arma::mat& data, const autosolver::normal& in, const unsigned& t, const unsigned& k,
                           const autosolver::solution& s, const arma::vec& beta, const Variance& variance,
                           const estimator::cluster& clusters,
                           const std::function<arma::vec(const arma::mat&, const unsigned&)>& predicted,
                           const std::function<arma::vec(const arma::mat&, const arma::uvec&)>& values) {
    const arma::uword T = clusters.iselectors.empty() ? 0 : clusters.iselectors[0]->maxSize;
    // No series reaches this occasion, so there is no later outcome to learn from.
    if (t + k >= T) return in;
    const int position = static_cast<int>(t + k);
    const arma::uvec index(clusters.sel_(0, position));
    const arma::mat rows = data.rows(index);
    // Holds a number or a vector depending on the function passed in, and thereby selects the
    // matching overload of times in rowTerm.
    const auto s2 = variance(rows);
    // The prediction for the later occasion still includes the value at t; the offset from the
    // solution takes that part out, as in targetForm.
    const arma::vec B = predicted(rows, t + k) + s.B_vec(rows, beta);
    const arma::vec A = s.A_vec(rows, beta);
    autosolver::normal out = rowTerm(in, A, values(rows, index) - B, s2);
    // A subject whose series ends before t + k has no outcome there that the
    // value at t enters: its term passes through unchanged.
    const arma::uvec shorter = clusters.lacking(0, position);
    out.mean(shorter) = in.mean(shorter);
    out.variance(shorter) = in.variance(shorter);
    return out;
}

}  // namespace

autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const double& s2) {
    return rowTerm(in, A, yB, s2);
}

autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB,
                           const arma::vec& s2) {
    return rowTerm(in, A, yB, s2);
}

autosolver::normal lagForm(const arma::mat& data, const autosolver::normal& in, const unsigned& t, const unsigned& k,
                           const autosolver::solution& s, const arma::vec& beta, const double& s2,
                           const estimator::cluster& clusters,
                           const std::function<arma::vec(const arma::mat&, const unsigned&)>& predicted,
                           const std::function<arma::vec(const arma::mat&, const arma::uvec&)>& values) {
    // The one variance is wrapped in a function that ignores its rows, which lets both versions of
    // lagForm share lagTerm.
    return lagTerm(data, in, t, k, s, beta, [&](const arma::mat&) { return s2; }, clusters, predicted, values);
}

// Classifies how the target enters the model. An empty solution means that the model describes the
// target itself, which is accepted for a predictor term but not for a computed one. Unsupported
// combinations raise the caller's message.
ValueTarget valueTargetOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal) {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(refusal);
    ValueTarget out;
    out.fixed = kind == predictor_term;
    out.own = s.empty();
    if (out.own && !out.fixed) throw telvo::error_debug(refusal);
    // The 0 is merely a filler where no coefficient is looked up; k has meaning only if fixed is
    // set and own is not.
    out.k = out.fixed && !out.own ? s.indicator() : 0;
    return out;
}

// The result steers multivariateForm: 0 takes the multipliers from beta, 1 uses one multiplier for
// all rows, and 2 evaluates a multiplier for each row.
int multivariateFormOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal) {
    if (kind == predictor_term) return 0;
    if (kind == computed_term) return s.A_constant() ? 1 : 2;
    throw telvo::error_debug(refusal);
}

// Extends the single-target update to K targets that enter the same regression: the offset is
// built up over the targets first, then the rows are passed on directly or summed by cluster.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const double& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C) {
    const arma::uword K = s.size();
    arma::vec B = mu;
    arma::vec a(K, arma::fill::zeros);
    arma::mat M;
    if (form == 2) M.zeros(D.n_rows, K);
    for (arma::uword j = 0; j < K; ++j) {
        const autosolver::_solution* e = s.elem(j);
        // A target that does not enter this regression keeps a multiplier of 0 and adds no
        // information.
        if (!e) continue;
        if (form == 0) {
            const std::uint32_t c = e->indicator();
            a[j] = beta[c];
            B -= a[j] * D.col(fixedPredictors[c]);
        } else {
            B += e->B_vec(D, beta);
            // A constant multiplier can be read from the first row, so D must have at least one.
            if (form == 1)
                a[j] = e->A(D.row(0), beta);
            else
                M.col(j) = e->A_vec(D, beta);
        }
    }
    const arma::vec r = y - B;
    // Without clusters each row has its own targets, and the incoming term does the combination
    // itself.
    if (!cluster) return form == 2 ? in.combine(M, r, s2) : in.combine(a, r, s2);
    // Each row of Prec holds a K x K matrix laid out flat. The matrices are symmetric, so it does
    // not matter whether they are read by row or by column.
    arma::mat Lin(C, K, arma::fill::zeros), Prec(C, K * K, arma::fill::zeros);
    const arma::uvec& c = *cluster;
    if (form == 2) {
        for (arma::uword i = 0; i < r.n_elem; ++i) {
            const arma::rowvec mi = M.row(i);
            Lin.row(c[i]) += mi * r[i] / s2;
            Prec.row(c[i]) += arma::vectorise(mi.t() * mi).t() / s2;
        }
    } else {
        // With constant multipliers the rows of a cluster differ only in their residuals, so a sum
        // and a count suffice. Three rows with residual sum 6, a = 2 and s2 = 4 give a linear part
        // of 2 * 6 / 4 = 3 and a precision of 3 * 4 / 4 = 3.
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
    return in.combine(Prec, Lin);
}

autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const double& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C) {
    // The first model in the chain, the one for the target itself, finds nothing to combine with
    // and supplies its own normal.
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    if (!cluster) return rowTerm(in, A, yB, s2);
    arma::vec u, w;
    clusterForm(A, yB, *cluster, C, u, w);
    // Multiplying by the incoming variance avoids dividing by it. With incoming N(1, 4), s2 = 2, u
    // = 3 and w = 1, the product is 4, the mean (12 + 2) / 6 = 2.33 and the variance 8 / 6 = 1.33.
    w %= in.variance;
    return autosolver::normal((in.variance % u + in.mean * s2) / (w + s2), in.variance * s2 / (w + s2));
}

autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const arma::vec& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C) {
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    if (!cluster) return rowTerm(in, A, yB, s2);
    // Each cluster's rows add their precision A_i^2 / s2_i and their linear
    // part A_i yB_i / s2_i.
    arma::vec S, Q;
    const arma::vec sd = arma::sqrt(s2);
    // Dividing both factors by the standard deviation makes their product A yB / s2 and the square
    // A squared / s2, so the plain sums can be reused. S receives the linear part and Q the
    // precision.
    clusterForm(A / sd, yB / sd, *cluster, C, S, Q);
    // For the numbers of the version with one variance, S = 1.5 and Q = 0.5 give 4 / 3 and the
    // same mean of 2.33.
    const arma::vec variance = in.variance / (in.variance % Q + 1.0);
    return autosolver::normal((in.mean / in.variance + S) % variance, variance);
}

autosolver::normal lagForm(const arma::mat& data, const autosolver::normal& in, const unsigned& t, const unsigned& k,
                           const autosolver::solution& s, const arma::vec& beta,
                           const std::function<arma::vec(const arma::mat&)>& rowVar,
                           const estimator::cluster& clusters,
                           const std::function<arma::vec(const arma::mat&, const unsigned&)>& predicted,
                           const std::function<arma::vec(const arma::mat&, const arma::uvec&)>& values) {
    return lagTerm(data, in, t, k, s, beta, rowVar, clusters, predicted, values);
}

// With a variance per row the shortcut through sums and counts no longer holds, so the multipliers
// are spread over the rows for all three forms and each row adds its own weighted part.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const arma::vec& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C) {
    const arma::uword K = s.size();
    arma::vec B = mu;
    // The multipliers of the K targets, one row per row of D.
    arma::mat M(D.n_rows, K, arma::fill::zeros);
    for (arma::uword j = 0; j < K; ++j) {
        const autosolver::_solution* e = s.elem(j);
        if (!e) continue;
        if (form == 0) {
            const std::uint32_t c = e->indicator();
            M.col(j).fill(beta[c]);
            B -= beta[c] * D.col(fixedPredictors[c]);
        } else {
            B += e->B_vec(D, beta);
            if (form == 1)
                M.col(j).fill(e->A(D.row(0), beta));
            else
                M.col(j) = e->A_vec(D, beta);
        }
    }
    const arma::vec r = y - B;
    // Without clusters each row is its own unit, and the same loop then just fills one row of Lin
    // and Prec per observation.
    const arma::uword units = cluster ? C : D.n_rows;
    arma::mat Lin(units, K, arma::fill::zeros), Prec(units, K * K, arma::fill::zeros);
    for (arma::uword i = 0; i < r.n_elem; ++i) {
        const arma::uword u = cluster ? (*cluster)[i] : i;
        const double w = 1.0 / s2[i];
        const arma::rowvec a = M.row(i);
        // Linear part and precision must carry the same weight 1 / s2[i]; together they describe
        // the row's information on the K targets.
        Lin.row(u) += a * (w * r[i]);
        Prec.row(u) += arma::vectorise(a.t() * a).t() * w;
    }
    return in.combine(Prec, Lin);
}

}  // namespace telvo::sem::normal_common
