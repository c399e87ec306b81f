#pragma once
// Normal, truncated-normal and multivariate-normal log densities, the
// standard-normal distribution function and its inverse, the conversion of a
// covariance matrix to correlations and the completion of a partly fixed
// correlation matrix. Every sampler calls these on its
// innermost path, from every chain thread: they are pure and keep no state.

#include <memory>
#include <vector>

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
// of bivariateNormalCDF; coarse rules (6 points below |r| = 0.75, 12 up to
// 0.925) keep the error below 1e-8 at half the nodes or fewer.
class bivariate_normal_cdf {
public:
    explicit bivariate_normal_cdf(const double& r, const bool& coarse = false);
    double operator()(const double& h, const double& k) const;

private:
    double r;
    bool coarse;
    int nodes = 0;
    // For |r| < 0.925: per node of the full rule sin(asin(r) t), 1 - its square
    // and its weight times asin(r) / (4 pi).
    double sn[20] = {}, oneMinusSq[20] = {}, weight[20] = {};
};

// P(Y1 <= a1, Y2 <= a2, Y3 <= a3) for Y ~ N(0, S), for one covariance S and
// many limits. Plackett's identity reduces it to one dimension: with Y1 made
// the variable outside the pair of largest |correlation|, and that pair's
// correlation kept while the other two grow as t r12, t r13 from t = 0,
//   P = Phi(h1) Phi2(h2, h3; r23)
//     + integral over t in [0, 1] of r12 phi2(h1, h2; t r12) Phi(conditional h3)
//                                  + r13 phi2(h1, h3; t r13) Phi(conditional h2),
// h the standardised limits. The path stays positive definite, and only its
// end t = 1 can be near singular, so the integral is taken after the
// substitution t = 1 - (1 - u)^p, which gathers nodes there, by a fixed
// Gauss-Legendre rule whose size grows as det(correlations) falls: 8 points
// above 0.3, 10 above 0.1, 20 above 0.01, 2 x 20 above 1e-4, 8 x 20 (p = 3)
// below. Error
// below 1e-10 down to determinants of 1e-8. With `coarse`, for an error
// below 1e-7, the rule takes 4 points above 0.7, 6 above 0.15, 8 above 0.03
// and 12 above 0.01 (the same below), and the bivariate term coarse rules.
// Every term that depends on S alone
// is formed by the constructor (O(nodes)); a call costs two exponentials and
// two normal distribution functions per node plus one bivariate evaluation,
// and allocates nothing. S must be positive definite (not checked).
class trivariate_normal_cdf {
public:
    explicit trivariate_normal_cdf(const arma::mat& S, const bool& coarse = false);
    // Three independent standard normals.
    trivariate_normal_cdf();
    double operator()(const double& a1, const double& a2, const double& a3) const;

private:
    static constexpr int maxNodes = 160;
    // The original index of each variable in the integration order, and the
    // inverse standard deviations in that order.
    int order[3] = {0, 1, 2};
    double inverseSd[3] = {1.0, 1.0, 1.0};
    bivariate_normal_cdf pair;
    int nodes = 0;
    // Per node and term (the pair (1, 2) and the pair (1, 3)): the weight,
    // the exponent's factors of the pair's sum of squares and of its product,
    // and the conditional limit's factors of h1, h2 and h3.
    struct term {
        double weight, squares, product, g1, g2, g3;
    };
    term first[maxNodes] = {}, second[maxNodes] = {};
};

// P(Y <= a) for Y ~ N(0, S) of four components, for one covariance S and
// many limits: with Y_i the component of smallest standardised limit h_i,
//   P = integral over x < h_i of phi(x) P(Y_rest <= a_rest - b x | Y_i = sd_i x),
// whose inner probability is a trivariate distribution function at the
// conditional covariance C, the same for every x and every limit (taken by
// the coarse trivariate rules, error below 1e-7). The outer integral runs
// over [-5, min(h_i, 6.5)] (the normal mass below is 3e-7) by Gauss-Legendre
// panels of length at most 5, whose points follow how fast the inner
// function moves along x, the speed s = sqrt(b' C^-1 b): 8 points below
// s = 0.9, 10 below 1.3, 12 below 2.2, 16 below 3.5, and above that 20 points
// in ceil(s / 3.5) panels per length. Error below 2e-6 where the determinant
// of the correlations is above 0.01 (nearer singular the conditional
// trivariate function can change faster than the panels follow); the four
// conditional trivariate functions are formed by the constructor; a call
// costs 8 to 16 trivariate evaluations where s < 3.5 and h_i < 0, and
// neither allocates. S must be positive definite (not checked). Below
// h_i = -5 the result is 0; with `tails` a smallest limit below -3 is
// integrated over [h_i - 2, h_i] instead, so that a probability under 3e-7
// stays positive.
class quadrivariate_normal_cdf {
public:
    explicit quadrivariate_normal_cdf(const arma::mat& S, const bool& tails = false);
    double operator()(const double* a) const;

private:
    bool tails = false;
    double sd[4] = {};
    // Per conditioning component i: the other three in ascending order, and
    // their regressions on the standardised Y_i.
    int rest[4][3] = {};
    double slope[4][3] = {};
    // Per conditioning component: half the points of the outer rule's
    // panels, and the panels per 5 units of x.
    int halfNodes[4] = {};
    int panelsPerLength[4] = {};
    trivariate_normal_cdf given[4];
};

// P(Y <= a) for Y ~ N(0, S) of five or more components, for one covariance S
// and many limits, by the reduction the four-variate function makes one
// component further: with Y_i the component of smallest standardised limit,
//   P = integral over x < h_i of phi(x) P(Y_rest <= a_rest - b x | Y_i = sd_i x),
// the inner probability the distribution function of one component fewer at
// the conditional covariance, the same for every x and every limit, down to
// the four-variate function. The outer integral takes the four-variate
// function's panels and points, so the error stays near that one's (below
// 2e-6 where the determinant of the correlations is above 0.01), and a call
// costs 8 to 16 calls of the function one component smaller where the
// conditional function moves slowly (speed below 2.2) and h_i < 0: about 10
// four-variate calls for five components, 100 for six. A smallest limit
// below -3 is integrated over [h_i - 2, h_i], so that a probability under
// 3e-7 stays positive. The inner function of a component is formed the
// first time a limit conditions on it (so that one object serves one thread
// only); a call allocates nothing else. S must be positive definite (not
// checked).
class multivariate_normal_cdf {
public:
    explicit multivariate_normal_cdf(const arma::mat& S);
    ~multivariate_normal_cdf();
    double operator()(const double* a) const;
    // Whether the function of the others moves so fast along some component
    // (speed 3.5 or more, where the correlations are nearly dependent) that
    // the outer rule takes several panels of 20 points per unit of 5: a call
    // may then cost hundreds of calls of the function one component smaller.
    bool steep() const;

private:
    struct given_one;
    arma::uword m = 0;
    arma::vec sd;
    mutable std::vector<given_one> given;
    // The m - 1 limits of an inner call (every depth has its own object).
    mutable std::vector<double> shifted;
};

// Standard-normal quantile (Algorithm AS 241, PPND16). At p <= 0 or p >= 1 the
// strict form writes a DEBUG ERROR line to standard error and throws
// telvo::error; otherwise it returns -10 or +10. A NaN p gives NaN.
double iPhi(const double& p, const bool& strict);

}  // namespace telvo
