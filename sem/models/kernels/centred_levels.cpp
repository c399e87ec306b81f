/*
 * Moves a random level's design, effects and covariance into coordinates where a slope column with
 * a distant mean is centred, and can draw the covariance there. levelFrame decides from the design
 * whether a shift is needed and builds T and its inverse, which the conversion functions,
 * centredLevels and drawCentredCovariance apply. A separate record lives in the outcome's
 * heldFrames: decideFrames sets it up, recordHeldStep counts covariance steps into it, and
 * framesHold reads it. framesHold refuses while that record does not have one entry per level.
 */
#include "sem/models/kernels/centred_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"

namespace telvo::sem::normal_common {

// With the intercept first and one column of mean m, T is (1, -m; 0, 1) and Tinverse is (1, m; 0,
// 1). For m = 100 the effects (2, 0.5) become (52, 0.5), and at x = 103 both frames predict 2 +
// 51.5 = 52 + 1.5 = 53.5.
void frameMatrices(const gibbs::ColumnShift& s, const arma::uword& q, arma::mat& T, arma::mat& Tinverse) {
    T = arma::eye(q, q);
    Tinverse = arma::eye(q, q);
    gibbs::shiftBack(s, T);
    for (arma::uword k = 0; k < q; ++k) {
        arma::vec column = Tinverse.col(k);
        gibbs::shiftForward(s, column);
        Tinverse.col(k) = column;
    }
}

LevelFrame levelFrame(const arma::mat& Z) {
    LevelFrame f;
    try {
        f.shift = gibbs::largeMeanShift(Z);
    } catch (const gibbs::CoarseColumn&) {
        return LevelFrame();
    }
    // An inactive frame has empty matrices, not identities, so callers must test active before
    // they multiply by T or Tinverse.
    if (!f.shift.active) return LevelFrame();
    f.active = true;
    frameMatrices(f.shift, Z.n_cols, f.T, f.Tinverse);
    return f;
}

namespace {

arma::mat symmetric(const arma::mat& A) { return 0.5 * (A + A.t()); }

// M A M' for a symmetric A in extended precision, exactly symmetric. The
// centred intercept variance S00 + 2 m S01 + m^2 S11 is a difference of
// terms about m^2 S11 in size: summed in doubles it keeps only the digits
// above m^2 S11 eps, as few as the decompositions that failed in the
// design's frame had. Taken in long double, S~ is the held S read in the
// centred frame to about 2^-64 of those terms, so a failure of its
// decompositions is one of S and not of the rounding of the reading.
arma::mat extendedCongruence(const arma::mat& M, const arma::mat& A) {
    const arma::uword q = A.n_rows;
    arma::mat out(q, q);
    for (arma::uword a = 0; a < q; ++a)
        for (arma::uword b = a; b < q; ++b) {
            long double sum = 0.0L;
            for (arma::uword i = 0; i < q; ++i) {
                // T and its inverse are mostly zeros, so skipping them leaves few terms: the row
                // (1, m) sums just S00, m S01, m S10 and m^2 S11.
                if (M(a, i) == 0.0) continue;
                for (arma::uword j = 0; j < q; ++j) {
                    if (M(b, j) == 0.0) continue;
                    sum += static_cast<long double>(M(a, i)) * static_cast<long double>(A(i, j)) *
                           static_cast<long double>(M(b, j));
                }
            }
            out(a, b) = out(b, a) = static_cast<double>(sum);
        }
    return out;
}

}  // namespace

arma::mat centredCovariance(const arma::mat& Tinverse, const arma::mat& S) { return extendedCongruence(Tinverse, S); }

arma::mat centredPrecision(const arma::mat& T, const arma::mat& P) { return extendedCongruence(T.t(), P); }

arma::mat centredEffects(const arma::mat& Tinverse, const arma::mat& U) { return U * Tinverse.t(); }

double frameRounding(const arma::mat& Tinverse, const arma::mat& S) {
    arma::mat inverse;
    if (!arma::inv_sympd(inverse, centredCovariance(Tinverse, S))) return arma::datum::inf;
    // Absolute values keep the terms from cancelling, so this is the size of what was added, not
    // of the result. With m = 1000 and S = (1000001, -1000; -1000, 1) the centred matrix is the
    // identity, but terms(0, 0) is 4000001, which gives a rounding of about 9e-10.
    const arma::mat terms = arma::abs(Tinverse) * arma::abs(S) * arma::abs(Tinverse).t();
    double rounding = 0.0;
    for (arma::uword k = 0; k < S.n_rows; ++k)
        rounding = std::max(rounding, std::numeric_limits<double>::epsilon() * terms(k, k) * inverse(k, k));
    return std::isfinite(rounding) ? rounding : arma::datum::inf;
}

void decideFrames(estimator::Outcome& m, const std::function<arma::mat(const arma::uword&)>& design) {
    // A full record means the frames are already decided; returning here keeps the step counts
    // gathered since.
    if (m.heldFrames.size() == m.levels) return;
    m.heldFrames.assign(m.levels, estimator::Outcome::HeldFrame());
    for (unsigned l = 0; l < m.levels; ++l) {
        estimator::Outcome::HeldFrame& f = m.heldFrames[l];
        f.decided = true;
        const arma::uword q = m.randomPredictors[l].n_elem + m.randomComputes[l].size();
        const bool held = l < m.sharedEffectVariances.size() && m.sharedEffectVariances[l] >= 0;
        // A single-effect level stays decided and inactive, so framesHold passes over it. A larger
        // level that is left out becomes undecided, and that one entry makes framesHold false for
        // the whole model.
        if (q < 2 || held || hasLevelPhantoms(m.levelColumns, l) || !design) {
            // Left out: the redo would reach a covariance the record does not watch.
            f.decided = q < 2;
            continue;
        }
        const LevelFrame frame = levelFrame(design(l));
        f.active = frame.active;
        f.T = frame.T;
        f.Tinverse = frame.Tinverse;
    }
}

double heldTolerance(const arma::uword& n) {
    // For 500 clusters this is 1 / sqrt(1000), about 0.032; a count of 0 is taken as 1 to avoid
    // dividing by zero.
    return 1.0 / std::sqrt(2.0 * static_cast<double>(std::max<arma::uword>(n, 1)));
}

namespace {

// One rough step in two still holds, two in three do not, and a record with no steps holds.
bool holds(const estimator::Outcome::HeldFrame& f) { return 2 * f.rough <= f.steps; }

}  // namespace

bool recordHeldStep(estimator::Outcome::HeldFrame& f, const double& rounding, const arma::uword& clusters) {
    if (!f.active) return true;
    ++f.steps;
    // The negated comparison counts a NaN as rough too, along with the infinity of a failed step.
    if (!(rounding <= heldTolerance(clusters))) ++f.rough;
    return holds(f);
}

bool framesHold(const estimator::Outcome& m) {
    if (m.heldFrames.size() != m.levels) return false;
    bool any = false;
    for (const estimator::Outcome::HeldFrame& f : m.heldFrames) {
        if (!f.decided) return false;
        if (!f.active) continue;
        any = true;
        if (!holds(f)) return false;
    }
    return any;
}

bool centredLevels(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
                   const std::vector<arma::mat>* U, std::vector<arma::mat>& Zc, std::vector<arma::mat>& Sc,
                   std::vector<arma::mat>& Uc) {
    // Starting from copies lets every level skipped below pass through unchanged.
    Zc = Z;
    Sc = S;
    Uc = U ? *U : std::vector<arma::mat>();
    bool any = false;
    for (std::size_t l = 0; l < Z.size() && l < S.size(); ++l) {
        if (Z[l].n_cols < 2 || S[l].n_rows != Z[l].n_cols) continue;
        LevelFrame f = levelFrame(Z[l]);
        if (!f.active) continue;
        // centre must run before f.shift.X is read as the centred design.
        gibbs::centre(f.shift, Z[l]);
        Zc[l] = f.shift.X;
        Sc[l] = centredCovariance(f.Tinverse, S[l]);
        if (U && l < U->size() && (*U)[l].n_cols == Z[l].n_cols) Uc[l] = centredEffects(f.Tinverse, (*U)[l]);
        any = true;
    }
    return any;
}

bool drawCentredCovariance(const arma::mat& T, const arma::mat& Tinverse, const arma::mat& U, const int& prior,
                           const arma::mat& normals, arma::mat& Sigma, arma::mat& iSigma) {
    if (U.n_cols != T.n_rows || U.n_cols < 2) return false;
    try {
        // randomEffectWishart adds this matrix under prior 1 only; the other priors ignore it.
        const arma::mat identity = Tinverse * Tinverse.t();
        const gibbs::WishartConditional w =
            gibbs::randomEffectWishart(centredEffects(Tinverse, U), prior, &identity);
        // The normals were sized for the uncentred step, so their rows must equal the degrees of
        // freedom found here.
        if (normals.n_rows != static_cast<arma::uword>(w.df) || normals.n_cols != U.n_cols) return false;
        const arma::mat precision = gibbs::wishartFromNormals(normals, arma::inv_sympd(w.inverseScale));
        const arma::mat covariance = arma::inv_sympd(precision);
        // Covariance and precision are each carried back from the centred frame. Inverting one to
        // get the other in the design's frame would bring back the decomposition this step avoids.
        const arma::mat S = symmetric(T * covariance * T.t());
        const arma::mat P = symmetric(Tinverse.t() * precision * Tinverse);
        // Both results are checked before either output is assigned, so a false return never
        // leaves a mismatched pair.
        if (!S.is_finite() || !P.is_finite()) return false;
        Sigma = S;
        iSigma = P;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace telvo::sem::normal_common
