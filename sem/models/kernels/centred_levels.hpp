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
// The chain holds its matrices in the design's frame all the same, and that
// keeps S~ only to about eps m^2 S11. Where the chain's states need more
// digits than that, its draws are wrong whether or not a decomposition
// fails (at 1e7 SDs, 500 schools and a slope correlation of 0.99 the
// posterior SDs of the slope and of its variance come out 2 to 4 times
// those of the centred model), and a failure is the one sign of it. So a
// failed step is redone in the centred frame only while the level's record
// shows the design's frame holding the chain's states: the failure of a
// rare state far out in the posterior, not of the chain.

#include <functional>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/outcome.hpp"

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
// precision (see the definition). O(q^4).
arma::mat centredCovariance(const arma::mat& Tinverse, const arma::mat& S);
arma::mat centredPrecision(const arma::mat& T, const arma::mat& P);
// The effects as rows, one per cluster: U~ = U T^-T. O(n q^2).
arma::mat centredEffects(const arma::mat& Tinverse, const arma::mat& U);

// The rounding that holding S in the design's frame leaves on its centred
// reading: the largest, over the centred effects k, of
// eps (|T^-1| |S| |T^-1|')_kk (S~^-1)_kk, the rounding of the terms that
// form S~_kk against the conditional variance of effect k given the others.
// Infinite where S~ has no inverse. O(q^4).
double frameRounding(const arma::mat& Tinverse, const arma::mat& S);

// How far the rounding of a level's covariance in the design's frame may
// reach into its centred reading (frameRounding) for the effects of n
// clusters: 1 / sqrt(2 n), half the relative spread sqrt(2 / n) of the
// draws of such a matrix. A step whose state it exceeds is rough, and the
// design's frame holds a level while at most half of its covariance steps
// so far were rough (the failed ones counted rough): its rounding is then
// mostly lost in the draws' own spread. (In that chain of 500 schools every
// step was rough, a median rounding of 0.45 against 0.032; runs that agree
// with the centred model and lme4 were rough at 2 to 15% of their steps.)
double heldTolerance(const arma::uword& n);

// The frames of the model's random levels, decided once (the first call)
// from their designs: a level of several effects whose covariance the
// model draws whole, without phantom terms. Levels it leaves out are marked
// so that framesHold refuses a redo that reaches them.
void decideFrames(estimator::Outcome& m, const std::function<arma::mat(const arma::uword&)>& design);

// Counts a covariance step of a level of n clusters whose new state has the
// frameRounding `rounding` (infinite for a step that failed), rough where it
// exceeds heldTolerance(n), and tells whether the frame still holds the
// level with it counted. Nothing, and true, for a level without an active
// frame.
bool recordHeldStep(estimator::Outcome::HeldFrame& f, const double& rounding, const arma::uword& clusters);
// Whether the design's frame holds every level of the model that has an
// active frame, and some level has one: then the marginal likelihood may be
// redone in the centred frames.
bool framesHold(const estimator::Outcome& m);

// The designs Z, covariances S and, where U is given, the effects of every
// random level in the centred frame of its design (a level whose design has
// none as it is), into Zc, Sc and Uc: the arguments of a marginal
// likelihood redone in those frames. False where no level's design has a
// column far from 0. O(N q^2) per centred level.
bool centredLevels(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
                   const std::vector<arma::mat>* U, std::vector<arma::mat>& Zc, std::vector<arma::mat>& Sc,
                   std::vector<arma::mat>& Uc);

// The covariance step of a level's effects U (rows, the weighted rows of a
// weighted model alike) in the centred frame T: the precision P~ ~
// Wishart(df, inv(U~'U~ + the prior's part)) from the df x q standard
// normals of the uncentred step, then Sigma = T inv(P~) T' and
// iSigma = T^-T P~ T^-1. Under prior 1 the prior's identity, which belongs
// to the design's frame, is read as T^-1 T^-T, so the conditional is the
// same distribution as the uncentred step's. Where T is upper triangular
// (the intercept before the centred columns, as the random designs hold
// them) the same normals give the same matrices as that step would in exact
// arithmetic, since chol(T' V T) = chol(V) T. False, with Sigma and iSigma
// untouched, where a decomposition fails in the centred frame too.
bool drawCentredCovariance(const arma::mat& T, const arma::mat& Tinverse, const arma::mat& U, const int& prior,
                           const arma::mat& normals, arma::mat& Sigma, arma::mat& iSigma);

}  // namespace telvo::sem::normal_common
