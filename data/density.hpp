#pragma once
// Normal, truncated-normal and multivariate-normal log densities, the
// standard-normal distribution function and its inverse, the conversion of a
// covariance matrix to correlations and the completion of a partly fixed
// correlation matrix. Every sampler calls these on its
// innermost path, from every chain thread: they are pure and keep no state.

#include <armadillo>

namespace telvo {

// Log density of N(0, v) at every x_i (callers pass residuals). O(n).
arma::vec logNormPDF(const arma::vec& x, const double& v);
// Log density of N(0, v_i) at every x_i. O(n).
arma::vec logNormPDF(const arma::vec& x, const arma::vec& v);

// Log density of N(mu_i, v) truncated at one bound: to values below the bound
// when upper is true, to values above it otherwise. Whether x_i lies on the
// kept side is not tested. O(n).
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const double& v,
                       const double& bound, const bool& upper);
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const arma::vec& v,
                       const double& bound, const bool& upper);
// Log density of N(mu_i, v) truncated to [lower, upper]. O(n).
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const double& v,
                       const double& lower, const double& upper);
arma::vec logTrNormPDF(const arma::vec& x, const arma::vec& mu, const arma::vec& v,
                       const double& lower, const double& upper);

// Log density of N_p(0, S) at every row of X (n by p). One Cholesky factor and
// one triangular inverse per call: O(p^3 + n p^2). A matrix S that is not
// positive definite throws std::runtime_error "chol(): decomposition failed".
arma::vec logMvnrmPDF(const arma::mat& X, const arma::mat& S);
// Log density (not the density) of N_p(0, S) at the single row x.
double dmvnorm(const arma::rowvec& x, const arma::mat& S);

// Correlations off the diagonal, standard deviations on it.
arma::mat cov2cor(arma::mat S);

// The positive-definite correlation matrix of largest determinant that keeps
// the entries of R where `fixed` is not 0 (and ones on the diagonal): R's
// other off-diagonal entries are replaced by it. Its inverse is 0 at every
// free pair; it is found by iterative proportional scaling of the inverse
// over the fixed pairs, which keeps every iterate positive definite. False,
// with R unchanged, when no positive-definite matrix holds the fixed entries.
// O(p^3) per fixed pair and sweep: for the few members of a residual block.
bool completeCorrelations(arma::mat& R, const arma::umat& fixed);

// Standard-normal distribution function of every element of the first column.
arma::vec phi(const arma::mat& x);
double phi(const double& x);

// P(X <= h, Y <= k) for standard normal X and Y with correlation r, by the
// Drezner-Wesolowsky reduction to a one-dimensional integral over the
// correlation, taken by a Gauss-Legendre rule of 6, 12 or 20 points as |r|
// grows (and near |r| = 1 by the expansion around the perfectly correlated
// case). Absolute error below 1e-14; no allocation, O(1). |r| >= 1 gives the
// limit of the degenerate distribution.
double bivariateNormalCDF(const double& h, const double& k, const double& r);

// The same distribution function for one correlation and many limits: the
// quadrature terms that depend on r alone are formed once, so that a call
// costs one exponential per node (12 for 0.3 <= |r| < 0.75). Gives the bits
// of bivariateNormalCDF.
class bivariate_normal_cdf {
public:
    explicit bivariate_normal_cdf(const double& r);
    double operator()(const double& h, const double& k) const;

private:
    double r;
    int nodes = 0;
    // For |r| < 0.925: per node of the full rule sin(asin(r) t), 1 - its square
    // and its weight times asin(r) / (4 pi).
    double sn[20] = {}, oneMinusSq[20] = {}, weight[20] = {};
};

// P(Y <= a) for Y = L z with z three independent standard normals and L
// lower triangular with a positive diagonal (a Cholesky factor): the
// bivariate distribution function of Y2, Y3 given z1, integrated over
// z1 <= a1 / L11 by 20-point Gauss-Legendre panels of length at most 4 on
// [-6.5, 6.5] (the normal mass outside it is 8e-11). Error below 1e-9; at
// most 80 bivariate evaluations, no allocation.
double trivariateNormalCDF(const arma::vec& a, const arma::mat& L);

// Standard-normal quantile (Algorithm AS 241, PPND16). At p <= 0 or p >= 1 the
// strict form writes a DEBUG ERROR line to standard error and throws
// telvo::error; otherwise it returns -10 or +10. A NaN p gives NaN.
double iPhi(const double& p, const bool& strict);

}  // namespace telvo
