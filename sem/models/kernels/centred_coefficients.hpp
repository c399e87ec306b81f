#pragma once
// The centred redraw of the coefficients that the random effects confound.
//
// A coefficient b_k of the fixed design X is confounded with random term t of
// level l when its column is that term's column times a value of the cluster:
// X(i, k) = w_jk Z(i, t) for every row i of every cluster j (the intercept
// beside a random intercept, a cluster-level predictor, the variable of a
// random slope, a cross-level interaction). Then X_C b_C + Z u_j = Z m_j with
// m_j = u_j + W_j b_C, W_j holding w_jk at (t_k, k), and the data see b_C
// and u only through m: given m the coefficients' full conditional is the
// generalised least-squares regression of the m_j ~ N(W_j b_C, Sigma_l) on
// the cluster values, times the coefficients' prior. Drawing b_C from it and
// setting u_j = m_j - W_j b_C, after the random-effect step, is an exact Gibbs
// step in the centred coordinates (the shear (b, u) -> (b, m) has unit
// Jacobian) that leaves the linear predictor, and so every likelihood,
// unchanged. Alternated with the uncentred steps it makes the intercept and
// the cluster-level coefficients mix as if the effects were centred.
//
// A level takes the step when its effects have the plain N(0, Sigma_l) prior
// and nothing else reads them: no phantom part as prior mean and no data
// columns that hold them for other models. Coefficients that a shared label
// draws stay as they are.

#include <vector>

#include <armadillo>

#include "sem/models/kernels/random_effects.hpp"

namespace telvo::sem::normal_common {

// Whether the outcome models take the centred redraw: an internal setting,
// which the sampler tests turn off to compare the chains with and without it.
extern bool centredCoefficientRedraw;

// The confounded coefficients of one random level and the work matrices of
// their draw, kept from one draw to the next.
struct CentredLevel {
    // Positions in the coefficient vector, and the random term of each.
    arma::uvec coef;
    arma::uvec term;
    // J x pC: every cluster's value w_jk of every confounded coefficient.
    arma::mat W;
    // Whether the columns of each may change from draw to draw, and so its
    // cluster values are read again at every draw.
    std::vector<char> changing;
    // W'W, and the cross products W'U, the precision and the right-hand
    // side of the draw.
    arma::mat G;
    arma::mat H;
    arma::mat A;
    arma::vec b;
    // Per cluster whether a row has set its value (re-checks of a design
    // whose columns change).
    std::vector<char> seen;
};

// The centred-redraw state of an outcome model.
struct CentredCoefficients {
    bool decided = false;
    std::vector<CentredLevel> levels;
};

// The centred redraw of every random level in order, after the random-effect
// step: for the coefficients of X (those drawn when sharedIdx is not empty)
// that random level l confounds, b_C ~ N(A^-1 c, A^-1) with
// A = sum_j W_j' iSigma_l W_j + priorPrecision I and c = sum_j W_j' iSigma_l m_j,
// then u_j = m_j - W_j b_C. The coefficients' prior is N(0, I / priorPrecision)
// (flat at 0), the one the model's coefficient step uses. Z are the random
// designs of the rows of X (their columns may be scaled row by row alike,
// as the Polya-Gamma models do); their columns are the model's fixed
// (random) predictor columns, then its computed terms. The confounding is
// found at the first call. A confounded coefficient whose columns some step
// may write (a computed term, or a column the model's parent does not call
// constant) has its cluster values read again at every draw, and a level
// whose columns no longer have the form skips that draw. pC standard
// normals per level that takes the step. O(J pC q) per level, O(N) more per
// coefficient whose columns may change. Returns whether a coefficient moved.
bool redrawCentredCoefficients(CentredCoefficients& state, const Effects& e, const arma::mat& X,
                               const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P, arma::vec& beta,
                               const arma::uvec& drawnIdx, const arma::uvec& sharedIdx, const double& priorPrecision);

// Whether every cluster of every random level has the weight 1 (rootWeights
// as the weighted models hold them: entry 0 the rows', entry l + 1 the
// clusters' of level l; an empty entry counts as weight 1). Only then do the
// weighted models' coefficient and random-effect steps share one weighted
// pseudo-density, whose centred conditional is the redraw with the effects'
// unweighted prior; with other cluster weights the rows of a cluster count
// with their cluster's weight in the coefficient step but not in the
// effects', and those models leave the coefficients uncentred.
bool unitClusterWeights(const std::vector<arma::vec>& rootWeights);

}  // namespace telvo::sem::normal_common
