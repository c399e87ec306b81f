/*
 * Turns phantom correlations into loadings and keeps each random level's net covariance and its
 * inverse in step with them. The state lives in the vectors that Effects refers to: it is appended
 * once, computed for every level at the start values, and afterwards refreshed only where a level
 * has phantom terms. A change to a level's correlations or covariance therefore needs a refresh
 * before the net matrices are read.
 */
#include "sem/models/kernels/phantom_loadings.hpp"

namespace telvo::sem::normal_common {

bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns) {
    return !levelColumns.empty() && !levelColumns[0].is_empty();
}

// Entry 0 of levelColumns belongs to the outcome's own level, so random level l is found at l + 1.
bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l) {
    return levelColumns.size() > l + 1 && !levelColumns[l + 1].is_empty();
}

namespace {

// This form of chol reports failure by its return value instead of throwing, so an impossible
// matrix can be turned down quietly.
bool hasCholeskyFactor(const arma::mat& S) {
    arma::mat factor;
    return !arma::any(S.diag() < 0.0) && arma::chol(factor, S);
}

}  // namespace


arma::mat levelLoadings(const arma::mat& rho, const arma::mat& Sigma) {
    arma::mat A = rho;
    // A level without phantom variables has a loading matrix without rows;
    // taking a column of it would form a reference from a null pointer.
    if (A.is_empty()) return A;
    // With rho = -0.25 and Sigma_jj = 4 the loading is -1, which takes 1 from the variance and
    // leaves 3. A column whose absolute correlations sum to 1 or more leaves no positive variance.
    for (arma::uword j = 0; j < A.n_cols; ++j) A.col(j) *= Sigma(j, j);
    return arma::sign(rho) % arma::sqrt(arma::abs(A));
}

arma::vec unitPhantomLoadings(const arma::vec& rho) { return arma::sign(rho) % arma::sqrt(arma::abs(rho)); }

bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho) {
    const arma::mat lambda = levelLoadings(rho, Sigma);
    return hasCholeskyFactor(Sigma - lambda.t() * lambda);
}

// Appends to the vectors, so it runs once, after Sigma and iSigma are filled.
void initLevelPhantoms(const Effects& e, const std::vector<arma::uvec>& phantomColumns) {
    for (unsigned l = 0; l < e.model.levels; ++l) {
        const arma::uword rows = l + 1 < phantomColumns.size() ? phantomColumns[l + 1].n_elem : 0;
        e.phantomRho.push_back(arma::zeros(rows, e.Sigma[l].n_rows));
        e.phantomLambda.push_back(e.phantomRho.back());
        e.iSigmaNet.push_back(e.iSigma[l]);
        e.SigmaNet.push_back(e.Sigma[l]);
    }
}

// The refreshes skip levels without phantom terms, so their net matrices can lag behind the full
// ones and must not be used.
arma::mat netOrFull(const std::vector<arma::uvec>& levelColumns, const arma::uword& l,
                    const std::vector<arma::mat>& net, const std::vector<arma::mat>& full) {
    return hasLevelPhantoms(levelColumns, l) ? net[l] : full[l];
}

// At outcome level 1, lvl = 3 is random level 1. On false the loadings and SigmaNet already hold
// the refused values, so restored correlations need another refresh.
bool refreshLevelLoadings(const Effects& e, const int& lvl, const bool& check) {
    const arma::uword l = static_cast<arma::uword>(lvl - 1 - static_cast<int>(e.model.level));
    e.phantomLambda[l] = levelLoadings(e.phantomRho[l], e.Sigma[l]);
    e.SigmaNet[l] = e.Sigma[l] - e.phantomLambda[l].t() * e.phantomLambda[l];
    // A proposed correlation that leaves the remaining covariance without a
    // Cholesky factor is impossible, not an error of the run.
    if (check && !hasCholeskyFactor(e.SigmaNet[l])) return false;
    e.iSigmaNet[l] = arma::inv_sympd(e.SigmaNet[l]);
    return true;
}

void refreshAllLevelLoadings(const Effects& e) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l)
        if (hasLevelPhantoms(m.levelColumns, l)) refreshLevelLoadings(e, static_cast<int>(m.level + l + 1), false);
}

std::vector<arma::mat> levelPhantomTerms(const arma::mat& D, const Effects& e) {
    const estimator::Outcome& m = e.model;
    std::vector<arma::mat> P(m.levels);
    for (unsigned l = 0; l < m.levels; ++l)
        if (hasLevelPhantoms(m.levelColumns, l)) P[l] = D.cols(m.levelColumns[l + 1]) * e.phantomLambda[l];
    return P;
}

void startLevelLoadings(const Effects& e) {
    for (unsigned l = 0; l < e.model.levels; ++l) {
        e.phantomLambda[l] = levelLoadings(e.phantomRho[l], e.Sigma[l]);
        // A loading matrix without rows gives a zero product, so the net covariance equals the
        // full one.
        e.SigmaNet[l] = e.Sigma[l] - e.phantomLambda[l].t() * e.phantomLambda[l];
        e.iSigmaNet[l] = arma::inv_sympd(e.SigmaNet[l]);
    }
}

}  // namespace telvo::sem::normal_common
