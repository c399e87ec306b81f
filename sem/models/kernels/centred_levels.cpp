#include "sem/models/kernels/centred_levels.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem::normal_common {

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
    if (!f.shift.active) return LevelFrame();
    f.active = true;
    frameMatrices(f.shift, Z.n_cols, f.T, f.Tinverse);
    return f;
}

namespace {

arma::mat symmetric(const arma::mat& A) { return 0.5 * (A + A.t()); }

// M A M' for a symmetric A in extended precision, made exactly symmetric.
// The centred intercept variance S00 + 2 m S01 + m^2 S11 is a difference of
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

// The largest |eigenvalue| of C^-1/2 (R - C) C^-1/2: how far R lies from C
// in C's own metric. Infinite where C has no Cholesky factor.
double relativeDistance(const arma::mat& R, const arma::mat& C) {
    arma::mat L;
    if (!arma::chol(L, C, "lower")) return arma::datum::inf;
    const arma::mat D = arma::solve(arma::trimatl(L), arma::solve(arma::trimatl(L), arma::mat(R - C)).t());
    arma::vec values;
    if (!arma::eig_sym(values, symmetric(D))) return arma::datum::inf;
    return arma::abs(values).max();
}

}  // namespace

arma::mat centredCovariance(const LevelFrame& f, const arma::mat& S) { return extendedCongruence(f.Tinverse, S); }

arma::mat centredPrecision(const LevelFrame& f, const arma::mat& P) { return extendedCongruence(f.T.t(), P); }

arma::mat uncentredCovariance(const LevelFrame& f, const arma::mat& centred) {
    return symmetric(f.T * centred * f.T.t());
}

arma::mat uncentredPrecision(const LevelFrame& f, const arma::mat& centred) {
    return symmetric(f.Tinverse.t() * centred * f.Tinverse);
}

arma::mat centredEffects(const LevelFrame& f, const arma::mat& U) { return U * f.Tinverse.t(); }

double heldTolerance(const arma::uword& n) { return 1.0 / std::sqrt(2.0 * static_cast<double>(std::max<arma::uword>(n, 1))); }

bool centredLevels(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
                   const std::vector<arma::mat>* U, std::vector<arma::mat>& Zc, std::vector<arma::mat>& Sc,
                   std::vector<arma::mat>& Uc) {
    Zc = Z;
    Sc = S;
    Uc = U ? *U : std::vector<arma::mat>();
    bool any = false;
    for (std::size_t l = 0; l < Z.size() && l < S.size(); ++l) {
        if (Z[l].n_cols < 2 || S[l].n_rows != Z[l].n_cols) continue;
        LevelFrame f = levelFrame(Z[l]);
        if (!f.active) continue;
        gibbs::centre(f.shift, Z[l]);
        Zc[l] = f.shift.X;
        Sc[l] = centredCovariance(f, S[l]);
        if (U && l < U->size() && (*U)[l].n_cols == Z[l].n_cols) Uc[l] = centredEffects(f, (*U)[l]);
        any = true;
    }
    return any;
}

bool drawCentredCovariance(const LevelFrame& f, const arma::mat& U, const int& prior, const arma::mat& normals,
                           arma::mat& Sigma, arma::mat& iSigma) {
    if (!f.active || U.n_cols != f.T.n_rows) return false;
    try {
        const arma::mat identity = f.Tinverse * f.Tinverse.t();
        const gibbs::WishartConditional w = gibbs::randomEffectWishart(centredEffects(f, U), prior, &identity);
        if (normals.n_rows != static_cast<arma::uword>(w.df) || normals.n_cols != U.n_cols) return false;
        const arma::mat precision = gibbs::wishartFromNormals(normals, arma::inv_sympd(w.inverseScale));
        const arma::mat covariance = arma::inv_sympd(precision);
        const arma::mat S = uncentredCovariance(f, covariance);
        const arma::mat P = uncentredPrecision(f, precision);
        if (!S.is_finite() || !P.is_finite()) return false;
        const double tolerance = heldTolerance(U.n_rows);
        if (!(relativeDistance(centredCovariance(f, S), covariance) <= tolerance) ||
            !(relativeDistance(centredPrecision(f, P), precision) <= tolerance))
            return false;
        Sigma = S;
        iSigma = P;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace telvo::sem::normal_common
