#pragma once
// The centred frame of a random level, for the steps that a random slope far
// from 0 breaks. Used by the random-effect covariance draws (random_effects)
// and the marginal likelihoods of the normal and ordinal models
// (marginal_likelihoods), which redo a failed decomposition in it, and by the
// start values of the normal models (random_effects).
//
// Where the random design Z of a level has a column of ones and a column x
// whose mean m lies far from 0 against its spread (gibbs::largeMeanShift),
// the effects u = (u0, u1) on (1, x) are the effects u~ = T^-1 u =
// (u0 + m u1, u1) on the centred design Z~ = Z T = (1, x - m), because
// x = (x - m) + m; their covariance S is T S~ T' with S~ = T^-1 S T^-T, and
// |T| = 1. Every density of the level is the same in both frames
// (Z u = Z~ u~, Z S Z' = Z~ S~ Z~'), but in the design's own frame the
// variance of u0 is about m^2 times that of u1, so the cross products of the
// effects and the decompositions of S carry the slope's information in
// their last digits and can fail where the centred frame factors them.
//
// The chain holds its covariance matrices in the design's frame, which keeps
// S~ only to about eps m^2 S11: a step redone in the centred frame is kept
// only where its result, held there, still reads back as itself.

#include <vector>

#include <armadillo>

#include "sem/models/kernels/large_mean_columns.hpp"

namespace telvo::sem::normal_common {

// The change of coordinates u = T u~ of one random level's effects.
struct LevelFrame {
    // Whether a column of the design is centred; T is the identity otherwise.
    bool active = false;
    gibbs::ColumnShift shift;
    arma::mat T;
    arma::mat Tinverse;
};

// T and T^-1 of the shift s for q effects: the columns of T are the
// identity's shifted back (gibbs::shiftBack), those of T^-1 shifted forward.
void frameMatrices(const gibbs::ColumnShift& s, const arma::uword& q, arma::mat& T, arma::mat& Tinverse);

// The frame of a level with design Z, decided by gibbs::largeMeanShift:
// inactive where no column lies far from 0, where the design has no
// intercept to take the shift, and where a column is past double precision
// (that fault is named where the coefficients are drawn). O(N q).
LevelFrame levelFrame(const arma::mat& Z);

// S~ = T^-1 S T^-T, a covariance S held in the design's frame read in the
// centred one, and P~ = T' P T, a precision read alike; formed in extended
// precision (see centredCovariance). O(q^4).
arma::mat centredCovariance(const LevelFrame& f, const arma::mat& S);
arma::mat centredPrecision(const LevelFrame& f, const arma::mat& P);
// The effects as rows, one per cluster: U~ = U T^-T. O(n q^2).
arma::mat centredEffects(const LevelFrame& f, const arma::mat& U);

// The designs Z, covariances S and, where U is given, the effects of every
// random level in the centred frame of its design (a level whose design has
// none as it is), into Zc, Sc and Uc: the arguments of a marginal
// likelihood redone in those frames. False where no level's design has a
// column far from 0. O(N q^2) per centred level.
bool centredLevels(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
                   const std::vector<arma::mat>* U, std::vector<arma::mat>& Zc, std::vector<arma::mat>& Sc,
                   std::vector<arma::mat>& Uc);

// The covariance step of a level's effects U (rows, the weighted rows of a
// weighted model alike) in the centred frame: the precision P~ ~
// Wishart(df, inv(U~'U~ + the prior's part)) from the df x q standard
// normals of the uncentred step, then Sigma = T inv(P~) T' and
// iSigma = T^-T P~ T^-1. Under prior 1 the prior's identity, which belongs
// to the design's frame, is read as T^-1 T^-T, so the conditional is the
// same distribution as the uncentred step's. Where T is upper triangular
// (the intercept before the centred columns, as the random designs hold
// them) the same normals give the same matrices as that step would in exact
// arithmetic, since chol(T' V T) = chol(V) T.
// The matrices are kept only where the design's frame holds them: Sigma and
// iSigma, read back in the centred frame, must lie within heldTolerance(n)
// of inv(P~) and P~ for the n clusters (the largest eigenvalue of the
// difference in the drawn matrix's own metric). False, with Sigma and iSigma
// untouched, where a decomposition fails in the centred frame too or the
// draw cannot be held.
bool drawCentredCovariance(const LevelFrame& f, const arma::mat& U, const int& prior, const arma::mat& normals,
                           arma::mat& Sigma, arma::mat& iSigma);

// How far a covariance matrix of the effects of n clusters may be moved by
// its rounding in the design's frame at a step that the centred frame
// redoes: 1 / sqrt(2 n), half the relative spread sqrt(2 / n) of such a
// matrix's draws. A rounding that small in the rare draw that needs the
// redo is lost in the draws' own spread; one beyond it shows a chain whose
// states the design's frame cannot hold, whose draws would be wrong.
double heldTolerance(const arma::uword& n);

}  // namespace telvo::sem::normal_common
