#pragma once
// Log densities of the normal models that integrate the random effects out.

#include <vector>

#include <armadillo>

namespace telvo::sem::likelihoods {

// One group of random effects inside a marginal block: the rows of the block
// that share one cluster of one random level, their random-term values and the
// covariance of that level's random effects.
struct EffectGroup {
    arma::uvec rows;   // positions within the block
    arma::mat Z;       // |rows| x q
    const arma::mat* S;
    // inv_sympd(*S) and log_det_sympd(*S) when the caller has them already
    // (they are the same for every block of a level); null to have them
    // computed here.
    const arma::mat* Sinv = nullptr;
    double SlogDet = 0.0;
};

// log N(r; 0, diag(d) + sum_g E_g Z_g S_g Z_g' E_g'), E_g placing group g's rows
// in the block: the covariance of a block of rows once the random effects are
// integrated out. Woodbury and determinant lemma: O(n K^2 + K^3) with K the
// total random effects of the groups, instead of O(n^3).
// logD, when given, holds log(d) element by element.
double marginalBlock(const arma::vec& r, const arma::vec& d, const std::vector<EffectGroup>& groups,
                     const arma::vec* logD = nullptr);

// The same density for a block of n rows that share one cluster of a single
// random level of q <= 4 terms and one residual variance v (log v given):
// the rows are read in place, r[rows[i]] and Z[rows[i] + k ldZ], and the q x q
// matrix M = S^-1 + Z'Z / v is factored by hand, so nothing is allocated and
// no library routine is called, which matters to chains running side by side.
// Sinv is S^-1 (q x q), SlogDet log|S|. False, with `out` untouched, when M has
// no Cholesky factor; marginalBlock then decides. O(n q^2 + q^3).
bool marginalBlockOneLevel(const double* r, const double* Z, const arma::uword& ldZ, const arma::uword* rows,
                           const arma::uword& n, const arma::uword& q, const double& v, const double& logV,
                           const arma::mat& Sinv, const double& SlogDet, double& out);

}  // namespace telvo::sem::likelihoods
