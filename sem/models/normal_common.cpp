/*
 * Turns data columns into design matrices, moves values between data rows and units, and handles
 * the bookkeeping around random-effect draws, with all state passed in by the caller. For a model
 * above level 0, modelRows reduces the data to one row per unit, the work is done on those rows,
 * and toDataRows or writeUnitValues spreads the results back over the data. writeUnitValues
 * depends on the row and slot pairs that missingUnitRows prepares. Zero-based positions are used
 * throughout, so random level l sits at entry l + 1 of levelColumns, after the outcome's own
 * entry.
 */
#include "sem/models/normal_common.hpp"

#include <algorithm>
#include <string>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/normal_draws.hpp"

namespace telvo::sem::normal_common {

// A 2 x 2 matrix adds S(0,0), S(1,0), S(1,1), so q rows add q(q + 1)/2 values after whatever out
// already holds.
void appendLowerTriangle(std::vector<double>& out, const arma::mat& S) {
    for (arma::uword k = 0; k < S.n_rows; ++k)
        for (arma::uword m = 0; m <= k; ++m) out.push_back(S(k, m));
}

arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes) {
    // The memory starts uninitialised; the two loops below must between them write every column.
    arma::mat X(D.n_rows, columns.n_elem + computes.size(), arma::fill::none);
    for (arma::uword k = 0; k < columns.n_elem; ++k) {
        if (columns[k] >= D.n_cols) X.col(k) = D.col(columns[k]);  // raises the bounds error
        // This raw copy checks no bounds, so the test above has to come first.
        arma::arrayops::copy(X.colptr(k), D.colptr(columns[k]), D.n_rows);
    }
    for (std::size_t k = 0; k < computes.size(); ++k) X.col(columns.n_elem + k) = computes[k].node->eval(D);
    return X;
}

arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes) {
    // Testing the last column against D is enough, because the loop below accepts nothing but
    // consecutive numbers: 3, 4, 5 is a run whose largest entry is 5, while 3, 5 falls back to the
    // copy.
    bool run = computes.empty() && !columns.is_empty() && columns[columns.n_elem - 1] < D.n_cols;
    for (arma::uword k = 1; run && k < columns.n_elem; ++k) run = columns[k] == columns[0] + k;
    if (!run) return evaluateTerms(D, columns, computes);
    // The constructor takes a non-const pointer, hence the cast. The flags ask for no copy and a
    // fixed size, so a write to the result would land in D itself.
    return arma::mat(const_cast<double*>(D.colptr(columns[0])), D.n_rows, columns.n_elem, false, true);
}

void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster) {
    const arma::uword q = Z.n_cols;
    const arma::uword N = Z.n_rows;
    // With nothing to add, leave before cluster.max(), which raises an error on an empty vector.
    if (N == 0 && mu.n_elem == 0 && cluster.n_elem == 0) return;
    // Sizes or cluster numbers that do not fit raise the expression's own
    // errors; without terms it adds zeros, which turns -0 into +0.
    if (q == 0 || mu.n_elem != N || cluster.n_elem != N || U.n_cols != q || cluster.max() >= U.n_rows) {
        mu += arma::sum(Z % U.rows(cluster), 1);
        return;
    }
    const arma::uword* c = cluster.memptr();
    double* out = mu.memptr();
    const arma::uword stride = U.n_rows;
    const double* u = U.memptr();
    // Storage is by column: term k of row i lies k * N past z, and effect k of its cluster k *
    // stride past ui. With N = 3, row 1 reads its second term from element 4 of Z.
    for (arma::uword i = 0; i < N; ++i) {
        const double* z = Z.memptr() + i;
        const double* ui = u + c[i];
        double s = z[0] * ui[0];
        for (arma::uword k = 1; k < q; ++k) s += z[k * N] * ui[k * stride];
        out[i] += s;
    }
}

// 5 missing of 200 rows gives 2.5.
double missingPercent(const arma::uword& nMissing, const double& N) {
    return N > 0 ? 100.0 * nMissing / N : 0.0;
}

void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns) {
    if (kind == estimator::indicator_coefficients) {
        std::vector<arma::uword> remaining;
        // With nBeta = 4 and index {1, 3}, the drawn set is {1, 3} and the shared set {0, 2}. When
        // index covers every coefficient, both sets keep their previous contents.
        for (arma::uword k = 0; k < nBeta; ++k)
            if (!arma::any(index == k)) remaining.push_back(k);
        if (!remaining.empty()) {
            drawnIdx = index;
            sharedIdx = arma::uvec(remaining);
        }
    } else if (kind == estimator::random_indicators && !index.is_empty()) {
        arma::uword start = 0;
        for (unsigned l = 0; l < levels; ++l) {
            const arma::uword q = Sigma[l].n_rows;
            // Levels of sizes 2 and 1 take the first two entries of index and then the third. A
            // level without effects still gets an empty entry, which keeps positions equal to
            // level numbers and avoids the unsigned wrap of start + q - 1.
            effectColumns.push_back(q ? arma::uvec(index.subvec(start, start + q - 1)) : arma::uvec());
            start += q;
        }
    }
}

// Every kind other than random_effects is filed as the value likelihood, and a second call for the
// same slot destroys the likelihood held there.
void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL) {
    if (kind == estimator::random_effects)
        effectLL.reset(ll);
    else
        valueLL.reset(ll);
}

// The returned reference points at either data or buffer, so both must outlive its use.
const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer) {
    if (level == 0 || !clusters.firstRows) return data;
    buffer = data.rows(*clusters.firstRows);
    return buffer;
}

// Both branches give the caller a vector of its own, which can be modified in place without
// touching D.
arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column) {
    if (t.identity) {
        if (column >= D.n_cols) return D.col(column);  // raises the bounds error
        return arma::vec(D.colptr(column), D.n_rows);
    }
    return t.fun(D.col(column));
}

bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns) {
    return !levelColumns.empty() && !levelColumns[0].is_empty();
}

bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l) {
    return levelColumns.size() > l + 1 && !levelColumns[l + 1].is_empty();
}

// Builds a map from unit to slot first, then passes once over the data rows. With missingUnits {2,
// 0} and rowUnits {0, 0, 1, 2}, rows becomes {0, 1, 3} and slots {1, 1, 0}.
UnitRows missingUnitRows(const unsigned& level, const estimator::cluster& clusters, const arma::uvec& missingUnits) {
    UnitRows out;
    if (level == 0 || missingUnits.is_empty()) return out;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    const arma::uvec& unitOf = *clusters.rowUnits;
    const arma::uword none = missingUnits.n_elem;
    // A negative unit count is raised to 0 before the cast, which would otherwise give a huge
    // size. The marker none equals the number of missing units, one past the last valid slot.
    arma::uvec slotOfUnit(static_cast<arma::uword>(std::max<std::int32_t>(clusters.units, 0)), arma::fill::value(none));
    for (arma::uword k = 0; k < missingUnits.n_elem; ++k) {
        if (missingUnits[k] >= slotOfUnit.n_elem) throw telvo::error_debug("Missing unit out of range.");
        // If a unit is listed twice, its later position wins.
        slotOfUnit[missingUnits[k]] = k;
    }
    std::vector<arma::uword> rows, slots;
    for (arma::uword r = 0; r < unitOf.n_elem; ++r) {
        const arma::uword k = unitOf[r] < slotOfUnit.n_elem ? slotOfUnit[unitOf[r]] : none;
        if (k == none) continue;
        rows.push_back(r);
        slots.push_back(k);
    }
    out.rows = arma::uvec(rows);
    out.slots = arma::uvec(slots);
    return out;
}

void writeUnitValues(arma::mat& data, const arma::uword& column, const UnitRows& units, const arma::vec& values) {
    for (arma::uword j = 0; j < units.rows.n_elem; ++j) data(units.rows[j], column) = values[units.slots[j]];
}

// Three list entries give two steps above level 0 and three at level 0. The test on n keeps an
// empty list at 0 instead of wrapping.
arma::uword stepCount(const unsigned& level, const estimator::cluster& clusters) {
    const arma::uword n = clusters.rowClusters.size();
    return level > 0 && n > 0 ? n - 1 : n;
}

const arma::uvec& stepRows(const unsigned& level, const estimator::cluster& clusters, const arma::uword& k) {
    // lead is 1 when the list starts with the rows' own units and 0 otherwise, so step 0 of a
    // model above level 0 is entry 1. A step past the end throws from at().
    const arma::uword lead = clusters.rowClusters.size() - stepCount(level, clusters);
    return *clusters.rowClusters.at(k + lead);
}

arma::mat toDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& unitRows) {
    if (level == 0) return unitRows;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    if (unitRows.is_empty()) return unitRows;
    return unitRows.rows(*clusters.rowUnits);
}

void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners) {
    if (missing && hasValueLL && imputeTuner.kind != 1) imputeTuner.tune();
    if (!effectColumns.empty())
        for (tune_obj& t : effectTuners)
            if (t.kind != 1) t.tune();
}

tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners) {
    std::vector<tune_obj> records{imputeTuner};
    records.insert(records.end(), effectTuners.begin(), effectTuners.end());
    return tune_results("", records);
}

void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho) {
    // The precision is drawn and the covariance derived from it. Both stay local until the phantom
    // test passes, so Sigma and iSigma are replaced together or not at all and remain inverses of
    // each other.
    arma::mat precision = gibbs::drawRandomEffectPrecision(Us, prior, rng);
    arma::mat covariance = precision.n_rows == 1 ? arma::mat(1.0 / precision) : arma::mat(arma::inv_sympd(precision));
    if (phantomRho != nullptr && !remainingCovarianceFactors(covariance, *phantomRho)) return;
    iSigma = std::move(precision);
    Sigma = std::move(covariance);
}

// A squared loading is |rho| times the effect's variance, and the loading takes the sign of rho.
// With rho = -0.25 and variance 4 the loading is -1 and 3 of the variance remains; when the
// absolute correlations of one effect sum to more than 1, its diagonal turns negative and the
// result is false.
bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho) {
    arma::mat A = rho;
    for (arma::uword j = 0; j < A.n_cols; ++j) A.col(j) *= Sigma(j, j);
    const arma::mat lambda = arma::sign(rho) % arma::sqrt(arma::abs(A));
    const arma::mat remaining = Sigma - lambda.t() * lambda;
    arma::mat factor;
    // This form of chol reports failure through its return value instead of throwing, so a
    // rejected matrix is an ordinary outcome here.
    return !arma::any(remaining.diag() < 0.0) && arma::chol(factor, remaining);
}

arma::vec effectsLogLikelihood(const arma::mat& D, const int& lvl, const unsigned& level,
                               const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                               const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                               const std::vector<arma::uvec>& levelColumns,
                               const std::vector<arma::mat>& phantomLambda,
                               const std::vector<arma::uvec>& effectColumns) {
    // c counts levels above the model's own and l is the matching position in Us and Sigma: lvl 2
    // for a model at level 0 gives c = 2 and l = 1. lvl must exceed level, or the unsigned
    // subtraction for l wraps.
    const arma::uword c = static_cast<arma::uword>(lvl) - level;
    const arma::uword l = c - 1;
    const arma::uword n = Us[l].n_rows;
    arma::mat WP(n, Us[l].n_cols, arma::fill::zeros);
    const bool phantoms = hasLevelPhantoms(levelColumns, l);
    const arma::mat& S = phantoms ? SigmaNet[l] : Sigma[l];
    if (phantoms) {
        const arma::mat Pm = D.cols(levelColumns[c]) * phantomLambda[l];
        // One row of D stands for the whole cluster, so the phantom part is read once per cluster.
        for (arma::uword i = 0; i < n; ++i) WP.row(i) = Pm.row(clusters.sel(l, 0, i));
    }
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) {
        const arma::mat V = D.cols(effectColumns[l]);
        arma::mat W(n, V.n_cols);
        for (arma::uword i = 0; i < n; ++i) W.row(i) = V.row(clusters.sel(l, 0, i));
        return telvo::logMvnrmPDF(W - WP, S);
    }
    if (phantoms) return telvo::logMvnrmPDF(Us[l] - WP, S);
    return telvo::logMvnrmPDF(Us[l], Sigma[l]);
}

}  // namespace telvo::sem::normal_common
