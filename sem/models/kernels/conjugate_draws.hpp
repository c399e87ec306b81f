#pragma once
// Conjugate draws, the statistical kernels of every model that is, given its
// latent or working values, a normal regression (the normal, probit and
// Polya-Gamma models and the factors): the conjugate Gibbs draws of the
// coefficients, random effects, residual variances and random-effect
// covariance matrices, the heterogeneous cluster variances with their two
// prior parameters, the direct and elliptical-slice draws of missing outcome
// values and the variance decomposition behind the standardized coefficients
// and R-square shares.
//
// Every kernel works on plain matrices and a cluster map (the cluster of every
// row), so that the model classes only gather their working matrices and call
// these. Every random number comes from the stream passed in; the order in
// which a kernel consumes the stream is part of its contract and is stated.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/effect_scale.hpp"
#include "sem/outcome.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::gibbs {

struct ColumnShift;

// One gamma draw's parameters (mean shape * scale).
struct GammaParameters {
    double shape;
    double scale;
};

// Coefficients under the flat prior: beta ~ N(solve(XtX, Xtr), residVar inv(XtX)).
// Takes the cross products so that a caller can reuse X'X. Draws one row of p
// standard normals. O(p^3). The system is judged and, where its columns'
// scales differ too much for the plain solve, solved in equilibrated columns,
// so that the units of a predictor do not decide. A system that is singular
// to working precision even so raises SingularDesign (no approximate solution
// is accepted); one that is not finite the linear algebra's run-time error.
arma::vec drawCoefficients(const arma::mat& XtX, const arma::vec& Xtr, const double& residVar,
                           telvo::Random& rng);

// A coefficient system whose columns are linearly dependent to working
// precision. `columns` are the positions, among the columns of the system,
// that take part in the dependence (a column of zeros alone); a caller that
// knows the terms behind the columns names them.
class SingularDesign : public std::runtime_error {
public:
    explicit SingularDesign(arma::uvec columns);
    arma::uvec columns;
};

// The columns of a symmetric matrix with unit diagonal that take part in its
// nearest linear dependence: those with a large weight in the eigenvector of
// its smallest eigenvalue. O(p^3).
arma::uvec dependentColumns(const arma::mat& S);

// The same with the precision and linear part already weighted (NormalHev:
// A = sum_j X_j'X_j / v_j, w = sum_j X_j'r_j / v_j): beta ~ N(inv(A) w, inv(A)),
// the mean a product with the inverse. O(p^3).
arma::vec drawCoefficientsWeighted(const arma::mat& A, const arma::vec& w, telvo::Random& rng);

// The inverse-gamma posterior of a residual variance from n rows with residual
// sum of squares ss, as gamma parameters of its reciprocal. At level 0:
// prior 1 ((n+2)/2, 2/(ss+1)), prior 2 ((n-2)/2, 2/ss), otherwise (n/2, 2/ss).
// Above level 0 every selector the options can set (1, 2, 3) gives (n/2, 2/ss).
GammaParameters residualVariancePosterior(const int& prior, const double& n, const double& ss,
                                          const unsigned& level);
// 1 / Gamma(residualVariancePosterior(...)): one gamma draw.
double drawResidualVariance(const int& prior, const double& n, const double& ss, const unsigned& level,
                            telvo::Random& rng);

// The inverse-gamma prior IG(shape, rate), density proportional to
// v^-(shape + 1) exp(-rate / v), that residualVariancePosterior combines with
// the data: prior 1 at level 0 is IG(1, 1/2), prior 2 IG(-1, 0) (flat),
// otherwise IG(0, 0).
struct InverseGammaPrior {
    double shape;
    double rate;
};
InverseGammaPrior residualVariancePrior(const int& prior, const unsigned& level);

// One exact step for a residual variance v whose phantom loadings scale with
// it. Every row i of the model's level has the total residual r_i (the
// phantom part not taken out) and the phantom scores phi_ik; the model is
//   r_i = sqrt(v) a_i + e_i,  e_i ~ N(0, v (1 - share)),
//   a_i = sum_k sign(rho_k) sqrt(|rho_k|) phi_ik,  share = sum_k |rho_k| < 1,
// so the loadings sign(rho_k) sqrt(|rho_k| v) and the remaining variance
// v (1 - share) both move with v, and the inverse gamma of the total residual
// is not the conditional of v. Arguments: the prior of v, the number of rows
// n, ss = sum r_i^2, cross = sum r_i a_i, share, and the current value of v.
// In u = 1 / sqrt(v) the conditional is proportional to
//   u^(n + 2 shape - 1) exp(-(ss / (2 (1 - share)) + rate) u^2 + cross u / (1 - share)),
// which is log-concave in log u with its mode in closed form. The step is an
// independence Metropolis-Hastings step on log u with a Student-t (5 degrees
// of freedom) proposal centred at that mode and scaled by the curvature there;
// it leaves the conditional exactly invariant and accepts nearly every
// proposal when n is not tiny. With share = 0 and cross = 0 the conditional is
// the usual inverse gamma. Stream order: one normal, one gamma (the t's
// chi-square), one uniform. Returns the new value (the current one after a
// rejection). A posterior that is not proper (n + 2 shape <= 0) is refused
// with the same error as drawResidualVariance. The normal models call it for
// their residual variance and their cluster variances; any model whose
// phantom loadings are sqrt(|rho| v) (a factor indicator's psi) can call it.
double drawPhantomResidualVariance(const InverseGammaPrior& prior, const double& n, const double& ss,
                                   const double& cross, const double& share, const double& current,
                                   telvo::Random& rng);

// The precision (inverse covariance) of the random effects U (one row per
// cluster) under the prior selector: q = 1 one gamma draw with the residual
// variance table applied to n clusters and U'U; q > 1 a Wishart draw with
// df n+q+1 and scale inv(U'U + I) (prior 1), df n-q-1 and inv(U'U) (prior 2),
// df n and inv(U'U) otherwise. O(n q^2 + df q^2 + q^3).
arma::mat drawRandomEffectPrecision(const arma::mat& U, const int& prior, telvo::Random& rng);

// The Wishart conditional of that draw for q > 1: its degrees of freedom and
// the inverse of its scale, U'U plus the prior's part (I under prior 1,
// nothing otherwise). priorPart, where given, takes the place of I: the
// prior's identity read in other coordinates of the effects (A I A' for the
// effects A u). Refuses a prior the clusters cannot define as
// drawRandomEffectPrecision does. O(n q^2).
struct WishartConditional {
    int df = 0;
    arma::mat inverseScale;
};
WishartConditional randomEffectWishart(const arma::mat& U, const int& prior, const arma::mat* priorPart = nullptr);
// X'X for X = normals chol(scale): the Wishart(df, scale) draw of
// Random::rwish from the df x q standard normals it takes, in its
// arithmetic. O(df q^2 + q^3).
arma::mat wishartFromNormals(const arma::mat& normals, const arma::mat& scale);

// The gamma shape or the Wishart degrees of freedom that the random-effect
// prior gives n clusters of q random terms, and the least value at which the
// draw is defined (a positive shape; df >= q, so the Wishart draw has full rank,
// and df >= q + 1 under PRIOR2, whose chains at df = q cannot be sampled).
double randomEffectPriorDegrees(const unsigned& q, const unsigned& n, const int& prior);
bool randomEffectPriorDefined(const unsigned& q, const unsigned& n, const int& prior);
// The lines that follow a refusal of n clusters of q random terms under the
// random-effect prior `prior`: the other covariance priors under which they
// can be drawn, as OPTIONS statements to paste, and the section of the docs
// that tells them apart. Each line begins with a newline and seven blanks.
std::string fewClustersRemedy(const unsigned& q, const unsigned& n, const int& prior);

// Refuses, with a user-facing error that names the model, a prior whose gamma
// shape or Wishart degrees of freedom would not be positive: a random level
// with too few clusters for its prior, a residual variance of at most two rows
// under prior 2 at level 0 (at any level with residAtEveryLevel), or
// (hevClusters > 0) a heterogeneous-variance model with at most two
// clusters. q[l] and n[l] are the random terms and clusters of
// random level l; level names are counted from the model's level + 2.
void checkPriorCounts(const std::string& modelName, const std::vector<unsigned>& q,
                      const std::vector<unsigned>& n, const int& priorRaneff, const int& priorResid,
                      const unsigned& rows, const unsigned& level, const unsigned& hevClusters,
                      const bool& residAtEveryLevel = false);

// out_i = sum_k Z(i, k) U(cluster(i), k): the contribution of one level's
// random effects to every row. O(N q).
arma::vec rowsum(const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster);
// r -= sign * rowsum(Z, U, cluster), without a temporary. O(N q).
void addRowsum(arma::vec& r, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster,
               const double& sign);

// Gibbs draw of the random effects of one level, cluster by cluster in order:
// V_j = inv(Z_j'Z_j / s2_j + Lambda), b_j = Z_j'r_j / s2_j (+ Lambda p_j' with a
// prior mean), U.row(j) = (V_j b_j)' + z R_j, R_j the upper Cholesky factor of
// V_j and z one row of q standard normals per cluster, in cluster order.
// clusterVar holds s2_j per cluster; priorMean (null or n x q) the prior means.
// Cost O(N q^2 + n q^3); the cross products are gathered by the cluster map
// in one pass over the rows.
void drawRandomEffects(const arma::mat& Z, const arma::vec& r, const arma::uvec& cluster,
                       const arma::mat& Lambda, const arma::vec& clusterVar, const arma::mat* priorMean,
                       arma::mat& U, telvo::Random& rng);

// The same draw on the working residual r = y - (all terms), the level's
// current effects U included, updated in place to the new effects: one pass
// gathers Z_j'r_j and Z_j'Z_j (the residual without the level is
// Z_j'r_j + Z_j'Z_j u_j), a second applies r -= Z (U_new - U_old). Same stream
// order as drawRandomEffects; the total Z'Z is written to *ZtZ when asked.
// With `scale` (and no prior means) the new effects then take the scale move
// of effect_scale.hpp before the residual is updated: its sums are gathered
// per cluster beside the draw, alpha is drawn after the clusters' normals and
// U is multiplied by it; the caller scales the covariance matrix by alpha^2.
// O(N q^2 + n q^3), two passes over the rows.
void updateRandomEffects(const arma::mat& Z, arma::vec& r, const arma::uvec& cluster, const arma::mat& Lambda,
                         const arma::vec& clusterVar, const arma::mat* priorMean, arma::mat& U,
                         telvo::Random& rng, arma::mat* ZtZ, EffectScale* scale = nullptr);

// The same update with one residual variance per row (rowVar, N entries)
// in place of one per cluster: the rows of Z and r are scaled by 1/sqrt(v_i),
// so the cross products are Z_j'W_jZ_j and Z_j'W_jr_j with W = diag(1/v), and
// r is rescaled afterwards. No prior mean. Same stream order; `scale` as
// there.
void updateRandomEffectsByRow(const arma::mat& Z, arma::vec& r, const arma::uvec& cluster, const arma::mat& Lambda,
                              const arma::vec& rowVar, arma::mat& U, telvo::Random& rng,
                              EffectScale* scale = nullptr);

// The proposal scales of a random-walk step of the random effects: for every
// cluster the upper Cholesky factor of V_j above, stacked as q x q x n.
arma::cube randomEffectProposalFactors(const arma::mat& Z, const arma::uvec& cluster, const arma::uword& n,
                                       const arma::mat& Lambda, const arma::vec& clusterVar);

// The cluster variances of a heterogeneous-variance model and their common
// prior parameters (heterogeneity a and scale b), drawn in this order:
// per cluster sigma2_j = 1 / Gamma(n_j/2 + 1/(2a), 2a / (a ss_j + b)); then
// b ~ Gamma(J/(2a) + 1, 2a / (J cbar)) with cbar the mean precision; then
// 1/a ~ Gamma(J/2 - 1, 2 / (J (lbar + b cbar - log b - 1))) with lbar the mean
// log variance. J + 2 gamma draws. O(J).
// With phantom loadings (cross not null: per cluster the sum of r_i a_i, and
// share as above) each sigma2_j is instead one drawPhantomResidualVariance
// step under its prior IG(1/(2a), b/(2a)), from its current value.
void drawClusterVariances(const arma::vec& ss, const arma::vec& counts, arma::vec& clusterSigma2,
                          double& heterogeneity, double& sigma2Scale, telvo::Random& rng,
                          const arma::vec* cross = nullptr, const double& share = 0.0);

// Per-cluster sums of squares of r under a cluster map of J clusters. O(N).
arma::vec clusterSums(const arma::vec& x, const arma::uvec& cluster, const arma::uword& J);

// Direct draw of missing values from their conditional normal: mean + sd z,
// one standard normal per element in order.
arma::vec drawMissingDirect(const arma::vec& mean, const arma::vec& sd, telvo::Random& rng);

// Thrown when the elliptical slice sampler exceeds its shrink limit.
struct EllipticalSliceFailure {};

// Elliptical slice sampling of independent elements with Gaussian priors
// N(mean_k, s2) (or N(mean_k, s2_k) for a variance per element): every
// element has its own slice, angle and bracket.
// otherLL(values) gives, per element, the log-likelihood of everything other
// than the element's own prior at those values; currentLL is its value at
// `current`. Stream order: n normals (nu), n uniforms (slices), n uniforms
// (angles), then one uniform per rejected element on each shrink pass.
// More than maxIter + 1 passes throw EllipticalSliceFailure.
arma::vec ellipticalSlice(const arma::vec& current, const arma::vec& mean, const double& s2,
                          const arma::vec& currentLL,
                          const std::function<arma::vec(const arma::vec&)>& otherLL,
                          const unsigned& maxIter, telvo::Random& rng);
arma::vec ellipticalSlice(const arma::vec& current, const arma::vec& mean, const arma::vec& s2,
                          const arma::vec& currentLL,
                          const std::function<arma::vec(const arma::vec&)>& otherLL,
                          const unsigned& maxIter, telvo::Random& rng);

// The variance decomposition of one draw.
struct VarianceDecomposition {
    double fixedVar = 0.0;
    std::vector<double> interceptVar;
    std::vector<double> slopeVar;
    double interceptVarSum = 0.0;
    double slopeVarSum = 0.0;
    double totalVar = 0.0;
    arma::vec stdBeta;
    // What the parts were formed from besides the parameters.
    estimator::ShareMoments moments;
};

// The random levels' parts of the decomposition (see decomposeVariance) from
// their covariance matrices Sigma and the covariances covZ and column means
// zMeans of their designs, into interceptVar and slopeVar (emptied first).
// O(sum q^3).
void levelVarianceParts(const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& covZ,
                        const std::vector<arma::rowvec>& zMeans, const std::vector<unsigned>& randomIntercept,
                        const bool& meansWithIntercept, std::vector<double>& interceptVar,
                        std::vector<double>& slopeVar);

// Splits the model-implied variance into the coefficients' part (the sample
// covariance of X, divisor N - 1, intercept left out), the random intercepts
// (Sigma(0,0)) and the random slopes (trace(Sigma_ss covZ_ss) + 2 m_s'Sigma_s0 +
// m_s'Sigma_ss m_s with a random intercept, trace(Sigma covZ) + m'Sigma m
// without one, m the column means of Z), and residualVar; then the
// standardized coefficients beta_i sqrt(covX_ii / totalVar). Takes the
// uncentred cross products and column means, so that X'X is formed once per
// draw: the centred product is XtX - N m m'. O(p^2 + sum q^2).
// meansWithIntercept moves the slopes' mean part beside a random intercept,
// 2 m_s'Sigma_s0 + m_s'Sigma_ss m_s, from the slope variance into the
// intercept variance (the split of the categorical models; the total is the
// same).
// shift, where it holds product columns of centred ones, gives the
// coefficients' part from its centred columns and the coefficients mapped to
// them: beside such a product the design's own covariances are of the size
// of the squared mean, and b'covX b cancels down to their rounding. The
// standardized coefficients keep the design's own columns. X, where given,
// is the design itself: a column whose mean lies more than 1,000 of its
// standard deviations from 0 loses every digit of its variance in
// X'X - N m'm, so the covariances are then formed from the centred columns.
VarianceDecomposition decomposeVariance(const arma::mat& XtX, const arma::rowvec& xMeans,
                                        const std::vector<arma::mat>& ZtZ,
                                        const std::vector<arma::rowvec>& zMeans, const double& N,
                                        const arma::vec& beta, const std::vector<arma::mat>& Sigma,
                                        const std::vector<unsigned>& randomIntercept, const bool& hasIntercept,
                                        const double& residualVar, const bool& meansWithIntercept = false,
                                        const ColumnShift* shift = nullptr, const arma::mat* X = nullptr);

// ---------------------------------------------------------------- sampling weights
//
// Weighted forms of the kernels above for pseudo-likelihoods under sampling
// weights: every row (or cluster) counts with its weight in the sums, while
// counts of rows and clusters stay unweighted. With every weight 1 each form
// gives the bits of its unweighted kernel.

// X' diag(w) X, element by element as dot products of the weighted columns
// with the plain ones (for p <= 16, as the normal models form X'X). O(N p^2).
arma::mat weightedCrossProduct(const arma::mat& X, const arma::vec& w);
// X'X by the same dot products, without weights.
arma::mat plainCrossProduct(const arma::mat& X);

// updateRandomEffects with row weights w, given by their square roots rootW:
// Z_j'W_j Z_j and Z_j'W_j r_j take the place of the plain cross products, the
// prior precision Lambda stays unweighted; r is updated in place to the new
// effects (r -= Z (U_new - U_old)). Same stream order as updateRandomEffects;
// `scale` as there.
// O(N q^2 + n q^3).
void updateRandomEffectsWeighted(const arma::mat& Z, const arma::vec& rootW, arma::vec& r, const arma::uvec& cluster,
                                 const arma::mat& Lambda, const arma::vec& clusterVar, const arma::mat* priorMean,
                                 arma::mat& U, telvo::Random& rng, EffectScale* scale = nullptr);

// The rows of U scaled by rootW, the square roots of their weights, so that a
// kernel forming U'U forms U' diag(w) U.
arma::mat weightedRows(const arma::mat& U, const arma::vec& rootW);

}  // namespace telvo::sem::gibbs
