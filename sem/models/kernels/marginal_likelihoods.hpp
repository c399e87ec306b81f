#pragma once
// Marginal likelihoods: the log densities with the random effects integrated
// out, of the normal models and of the ordinal probit models' latent
// responses.

#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"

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

// The rows of one random level's cluster inside a block of the marginal
// likelihood: their positions within the block and the rows themselves, and
// the index (within the block's groups) of the group of the next random level
// with terms that holds all of them; noParent for the groups of the block's
// highest level, and for every group of a block whose clusters do not nest.
struct MarginalGroup {
    static constexpr arma::uword noParent = static_cast<arma::uword>(-1);
    unsigned level;
    arma::uvec positions;
    arma::uvec rows;
    arma::uword parent = noParent;
    arma::uword cluster = 0;  // the group's cluster of its level
};

// One random level as nestedMarginalBlock reads it: its number of terms q,
// S^-1 and log|S| of its covariance S, and the offset of its terms among the
// columns of every level with terms, lowest level first.
struct NestedLevel {
    arma::uword q = 0;
    const arma::mat* Sinv = nullptr;
    double SlogDet = 0.0;
    arma::uword offset = 0;
    // The level's effects, a row per cluster (column t of cluster c at
    // U[c + t clusters]), for the density given the effects; null if unused.
    const double* U = nullptr;
    arma::uword clusters = 0;
};

// The density of marginalBlock for a block whose groups nest: every group
// of a lower level lies inside one group of the next level with terms (its
// parent, listed after it), as the clusters of nested identifiers do. The
// effects are integrated out level by level: per group of the lowest level,
// one pass over its rows gathers the cross products of X = [Z_lowest, ...,
// Z_highest, r] scaled by 1 / d; eliminating a group's own effects (a
// Cholesky factor of S^-1 + Z'D^-1 Z) leaves the cross products of the higher
// levels' columns and r under the covariance with those effects integrated
// out, which the group adds into its parent's; the highest groups leave
// r'V^-1 r. The rows are read in place: the W columns of X (row `row` of
// column a at columns[a][row], the level designs at their offsets, r last;
// levels[l] describes random level l) and the residual variance
// d[row varStride] with its log logD[row varStride] (varStride 0 for one
// variance). work holds at least groups.size() (W^2 + 1) values. False, with
// `out` untouched, when the groups do not nest as described or a factor does
// not exist; marginalBlock then decides. O(n W^2 + G W^3) for n rows and G
// groups; nothing is allocated. With `conditional`, the same pass also gives
// the block's log density given every level's effects (levels[l].U, read
// at the groups' clusters; false when a level has none): the sum over the
// rows of log N(r - sum_l Z_l u_l; 0, d).
bool nestedMarginalBlock(const double* d, const double* logD, const arma::uword& varStride,
                         const double* const* columns, const std::vector<MarginalGroup>& groups,
                         const NestedLevel* levels, const arma::uword& W, double* work, double& out,
                         double* conditional = nullptr);

// The blocks of the marginal likelihood of a model with random levels, fixed
// by its cluster index: per cluster of the highest random level its rows
// (blockRows) and, per random level with random terms (terms[l] > 0) and
// lower cluster inside it, that cluster's rows (groups), lowest level first,
// each group with its parent. rowCluster[l] is the cluster of every row of
// the model's level at random level l.
void marginalBlocks(const estimator::cluster& clusters, const std::vector<arma::uword>& terms,
                    const std::vector<arma::uvec>& rowCluster, std::vector<arma::uvec>& blockRows,
                    std::vector<std::vector<MarginalGroup>>& groups);

// One log density per block of the residuals r (the response less its fixed
// and phantom parts) with residual variance v and the random effects of
// every level (design Z[l], covariance S[l]) integrated out. Blocks of nested
// groups take nestedMarginalBlock, others marginalBlock. With centredRedo,
// where a decomposition fails and a level's design has a random slope far
// from 0, the densities are formed again with every such level in the
// centred frame of its design (normal_common::centredLevels), which is the
// same density; the failure is raised where that fails too. A model asks
// for the redo while its record shows the design's frame holding its
// covariance matrices (normal_common::framesHold).
arma::vec marginalLogLikelihood(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z,
                                const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                                const std::vector<std::vector<MarginalGroup>>& groups,
                                const bool& centredRedo = false);
// The same with one residual variance per row of r (v, as long as r).
arma::vec marginalLogLikelihood(const arma::vec& r, const arma::vec& v, const std::vector<arma::mat>& Z,
                                const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                                const std::vector<std::vector<MarginalGroup>>& groups,
                                const bool& centredRedo = false);

// The marginal densities of marginalLogLikelihood for blocks whose groups
// nest, every block by nestedMarginalBlock, and from the same pass over the
// rows the densities given the effects U[l] of every level (a row per
// cluster of level l): one value of each per block. False, the values
// unset, when a block's groups do not nest or a factor does not exist. With
// centredRedo a decomposition that fails is redone in the centred frames as
// marginalLogLikelihood does, the effects read in them too.
bool nestedLikelihoodPair(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z,
                          const std::vector<arma::mat>& S, const std::vector<arma::mat>& U,
                          const std::vector<std::vector<MarginalGroup>>& blocks, arma::vec& marginal,
                          arma::vec& conditional, const bool& centredRedo = false);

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

// The same density from the block's sums alone: rr = r'r, Ztr = Z'r (q
// values) and ZtZ = Z'Z (q x q, column-major; its lower triangle is read), so
// that a caller which gathers them in a pass it makes anyway, or keeps Z'Z of
// a design that never changes, needs no further pass over the rows.
// O(q^3).
// The sums marginalBlockFromSums reads, of the residuals e = y - mu at the n
// rows rows[0, n) and the design Z (q <= 4 columns, leading dimension ldZ):
// ee = e'e, Ze = Z'e (q values) and the lower triangle of ZZ = Z'Z (q x q,
// column-major; the upper triangle is left as it is). False for q > 4.
// O(n q^2), no allocation.
bool blockResidualSums(const double* y, const double* mu, const double* Z, const arma::uword& ldZ,
                       const arma::uword* rows, const arma::uword& n, const arma::uword& q, double& ee, double* Ze,
                       double* ZZ);
// The Cholesky factor of M = S^-1 + Z'Z / v of the last block scored, kept by
// a caller that scores blocks in turn with one S and v: a block whose Z'Z / v
// has the same bits (clusters of one size under a random intercept) reuses
// it, and so the same values come out without a square root and a log.
struct BlockFactor {
    arma::uword q = 0;
    double G[4][4] = {};
    double L[4][4] = {};
    double logDetM = 0.0;
};
bool marginalBlockFromSums(const arma::uword& n, const double& rr, const double* Ztr, const double* ZtZ,
                           const arma::uword& q, const double& v, const double& logV, const arma::mat& Sinv,
                           const double& SlogDet, double& out, BlockFactor* reuse = nullptr);

}  // namespace telvo::sem::likelihoods
