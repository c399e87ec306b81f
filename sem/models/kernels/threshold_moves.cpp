#include "sem/models/kernels/threshold_moves.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "chains/random.hpp"
#include "sem/models/kernels/effect_scale.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace telvo::sem::probit {

bool jointThresholdMove = true;

double ScaleTerms::logRatio(const double& b) const {
    return degree * std::log(b) - 0.5 * (1.0 / (b * b) - 1.0) * inverse;
}

bool newtonSuits(const std::vector<arma::uvec>& units) {
    double thinness = 0.0;
    for (const arma::uvec& u : units) {
        if (u.is_empty()) return false;
        thinness += 1.0 / static_cast<double>(u.n_elem);
    }
    return thinness <= 2.0;
}

const std::uint32_t ThresholdHandOver::rejectionRun = 50;
const double ThresholdHandOver::servingRate = 0.1;

void ThresholdHandOver::record(const bool& moved) {
    rejectedInRow = moved ? 0 : rejectedInRow + 1;
    if (!tuned && rejectedInRow >= rejectionRun) walking = true;
}

void ThresholdHandOver::tune(const tune_obj& newton, tune_obj& walk) {
    walk.tune();
    const std::uint32_t tried = newton.tried - triedBefore, accepted = newton.accepted - acceptedBefore;
    triedBefore = newton.tried;
    acceptedBefore = newton.accepted;
    if (tried == 0) return;
    tuned = true;
    walking = static_cast<double>(accepted) < servingRate * static_cast<double>(tried);
    rejectedInRow = 0;
    if (!walking) walk.tried = walk.accepted = 0;
}

tune_obj ThresholdHandOver::walkRecord(const tune_obj& newton, const tune_obj& walk) const {
    tune_obj record = walk;
    const std::uint32_t tried = newton.tried - triedBefore, accepted = newton.accepted - acceptedBefore;
    record.assisting = walking && newton.tried > 0 && tried > 0 &&
                       static_cast<double>(accepted) >= servingRate * static_cast<double>(tried);
    return record;
}

void ScaleTerms::addCovariance(const arma::mat& iSigma, const int& selector) {
    // |b^2 Sigma|^-(df + q + 1)/2 against the Jacobian b^(q (q + 1)) of the
    // q (q + 1) / 2 free elements.
    degree += gibbs::covarianceScaleDegree(static_cast<unsigned>(iSigma.n_rows), selector);
    if (selector == 1) inverse += arma::trace(iSigma);
}

namespace {

const double inverseRootTwoPi = 1.0 / std::sqrt(2.0 * arma::datum::pi);
const double inf = std::numeric_limits<double>::infinity();

// std::frexp of a positive v, read from its bits where v is normal: the
// mantissa in [0.5, 1), its binary exponent added to `exponent`.
inline double splitExponent(const double& v, long& exponent) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint64_t biased = (bits >> 52) & 0x7ffU;
    if (biased == 0 || biased == 0x7ffU) {
        int e = 0;
        const double m = std::frexp(v, &e);
        exponent += e;
        return m;
    }
    exponent += static_cast<long>(biased) - 1022;
    bits = (bits & ~(std::uint64_t{0x7ffU} << 52)) | (std::uint64_t{1022} << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

// log N(x; m, I^-1) up to the constant: log|R| - (x - m)' I (x - m) / 2, with
// I = R'R.
double logProposal(const arma::vec& x, const arma::vec& m, const arma::mat& I, const arma::mat& R) {
    const arma::vec d = x - m;
    return arma::accu(arma::log(R.diag())) - 0.5 * arma::dot(d, I * d);
}

// f, its gradient and its negated Hessian at one point of a Newton move, in
// the coordinates local to that point (log b = 0 there, r the point's random
// part and `scale` its terms).
struct Curvature {
    double logPosterior = 0.0;
    arma::vec gradient;
    arma::mat information;
};

Curvature curvature(const arma::vec& tau, const arma::vec& beta, const arma::vec& offset, const arma::vec& r,
                    const arma::vec& sd, const std::vector<arma::uvec>& units, NewtonMove& move,
                    const ScaleTerms& scale) {
    const arma::uword K = units.size(), N = offset.n_elem;
    const arma::uword d = tau.n_elem - 1, p = move.X ? move.X->n_cols : 0, s = r.is_empty() ? 0 : 1;
    const arma::uword n = d + p + s;
    const bool meanMoves = p + s > 0;
    Curvature out;
    out.gradient.zeros(n);
    out.information.zeros(n, n);
    arma::vec& mean = move.mean;
    mean = offset;
    if (p) mean += *move.X * beta;
    if (s) mean += r;
    // Per unit: the score and curvature in its mean, and the curvature
    // between its mean and each free threshold, for the other blocks.
    arma::vec& meanScore = move.meanScore;
    arma::vec& meanCurvature = move.meanCurvature;
    arma::mat& crossCurvature = move.crossCurvature;
    if (meanMoves) {
        meanScore.zeros(N);
        meanCurvature.zeros(N);
        crossCurvature.zeros(N, d);
    }
    // The passes' buffers hold one category's units at a time.
    for (arma::vec* buffer : {&move.lowerZ, &move.upperZ, &move.inverseScale, &move.mass, &move.lowerDensity,
                              &move.upperDensity})
        if (buffer->n_elem != N) buffer->set_size(N);
    double* score = meanScore.memptr();
    double* curve = meanCurvature.memptr();
    const double invRoot2 = 1.0 / std::sqrt(2.0);
    const bool oneScale = sd.n_elem == 1;
    const double invSd0 = 1.0 / sd[0];
    // sum log P as the logarithm of a running product kept in [0.5, 1) by its
    // binary exponent: one log per pass instead of one per unit.
    double product = 1.0;
    long exponent = 0;
    bool empty = false;
    for (arma::uword k = meanMoves ? 0 : 1; k < K; ++k) {
        const double lo = lowerBound(tau, k), hi = upperBound(tau, k, K);
        // Free-parameter positions of the category's bounds (tau_j is j - 1).
        const bool freeLo = k >= 2, freeHi = k >= 1 && k + 1 < K;
        // (Only a move of the means sizes the cross curvatures.)
        double* crossLo = meanMoves && freeLo ? crossCurvature.colptr(k - 2) : nullptr;
        double* crossHi = meanMoves && freeHi ? crossCurvature.colptr(k - 1) : nullptr;
        // The category's units in four passes, so that the library calls of
        // the second and third keep few values live across them: the
        // standardised bounds, the probabilities, the densities at the finite
        // bounds, then the derivatives and their sums in the order of the
        // units.
        const arma::uword n = units[k].n_elem;
        const arma::uword* unit = units[k].memptr();
        double* A = move.lowerZ.memptr();
        double* Cz = move.upperZ.memptr();
        double* S = move.inverseScale.memptr();
        double* Pk = move.mass.memptr();
        double* Ea = move.lowerDensity.memptr();
        double* Ec = move.upperDensity.memptr();
        for (arma::uword j = 0; j < n; ++j) {
            const arma::uword i = unit[j];
            const double invSd = oneScale ? invSd0 : 1.0 / sd[i];
            S[j] = invSd;
            A[j] = (lo - mean[i]) * invSd;
            Cz[j] = (hi - mean[i]) * invSd;
        }
        for (arma::uword j = 0; j < n; ++j) {
            const double a = A[j], c = Cz[j];
            // P on the tail where the difference keeps its digits; an infinite
            // bound's erfc is 0 or 2 exactly, so the lowest and highest
            // categories take one call instead of two.
            Pk[j] = a > 0.0 ? 0.5 * (std::erfc(a * invRoot2) - (c == inf ? 0.0 : std::erfc(c * invRoot2)))
                            : 0.5 * ((c == inf ? 2.0 : std::erfc(-c * invRoot2)) -
                                     (a == -inf ? 0.0 : std::erfc(-a * invRoot2)));
        }
        for (arma::uword j = 0; j < n; ++j) {
            if (!(Pk[j] > 0.0)) continue;
            const double a = A[j], c = Cz[j];
            Ea[j] = std::isfinite(a) ? std::exp(-0.5 * a * a) : 0.0;
            Ec[j] = std::isfinite(c) ? std::exp(-0.5 * c * c) : 0.0;
        }
        // The category's sums of the bounds' derivatives.
        double sumLo = 0.0, sumHi = 0.0, sumLoLo = 0.0, sumHiHi = 0.0, sumLoHi = 0.0;
        for (arma::uword j = 0; j < n; ++j) {
            const double P = Pk[j];
            if (!(P > 0.0)) {
                empty = true;
                continue;
            }
            product = splitExponent(product * P, exponent);
            const arma::uword i = unit[j];
            const double a = A[j], c = Cz[j], invSd = S[j];
            const bool finiteA = std::isfinite(a), finiteC = std::isfinite(c);
            const double invPSd = invSd / P;
            // d log P / d lo and / d hi, and the second derivatives.
            const double gLo = finiteA ? -inverseRootTwoPi * Ea[j] * invPSd : 0.0;
            const double gHi = finiteC ? inverseRootTwoPi * Ec[j] * invPSd : 0.0;
            const double hLoLo = (finiteA ? -a * gLo * invSd : 0.0) - gLo * gLo;
            const double hHiHi = (finiteC ? -c * gHi * invSd : 0.0) - gHi * gHi;
            const double hLoHi = -gLo * gHi;
            sumLo += gLo;
            sumHi += gHi;
            sumLoLo += hLoLo;
            sumHiHi += hHiHi;
            sumLoHi += hLoHi;
            if (!meanMoves) continue;
            // The mean moves both bounds the other way.
            score[i] = -(gLo + gHi);
            curve[i] = hLoLo + 2.0 * hLoHi + hHiHi;
            if (crossLo) crossLo[i] = -(hLoLo + hLoHi);
            if (crossHi) crossHi[i] = -(hLoHi + hHiHi);
        }
        if (freeLo) {
            out.gradient[k - 2] += sumLo;
            out.information(k - 2, k - 2) -= sumLoLo;
        }
        if (freeHi) {
            out.gradient[k - 1] += sumHi;
            out.information(k - 1, k - 1) -= sumHiHi;
        }
        if (freeLo && freeHi) {
            out.information(k - 2, k - 1) -= sumLoHi;
            out.information(k - 1, k - 2) -= sumLoHi;
        }
    }
    out.logPosterior = empty ? -std::numeric_limits<double>::infinity()
                             : std::log(product) + static_cast<double>(exponent) * std::log(2.0);
    if (p) {
        const arma::mat& X = *move.X;
        const arma::vec offPrior = beta - move.priorMean;
        out.logPosterior -= 0.5 * arma::dot(move.priorPrecision, offPrior % offPrior);
        out.gradient.subvec(d, d + p - 1) = X.t() * meanScore - move.priorPrecision % offPrior;
        // Column by column: few coefficients make the products of a handful
        // of columns cheaper than a general matrix product.
        for (arma::uword j = 0; j < p; ++j) {
            for (arma::uword l = 0; l <= j; ++l) {
                const double v = -arma::accu(X.col(j) % X.col(l) % meanCurvature);
                out.information(d + j, d + l) = out.information(d + l, d + j) = v;
            }
            out.information(d + j, d + j) += move.priorPrecision[j];
            for (arma::uword t = 0; t < d; ++t)
                out.information(t, d + j) = out.information(d + j, t) = -arma::dot(crossCurvature.col(t), X.col(j));
        }
    }
    if (s) {
        // d mean / d b = r, and the terms in b: degree log b - (b^-2 - 1) v / 2
        // with the - log b of the measure db / b, all at b = 1.
        const arma::uword j = d + p;
        out.gradient[j] = arma::dot(meanScore, r) + scale.degree + scale.inverse - 1.0;
        out.information(j, j) = -arma::dot(meanCurvature, r % r) + scale.degree + 3.0 * scale.inverse - 1.0;
        if (d) {
            const arma::vec C = -(crossCurvature.t() * r);
            out.information(arma::span(0, d - 1), j) = C;
            out.information(j, arma::span(0, d - 1)) = C.t();
        }
        if (p) {
            const arma::vec C = -(move.X->t() * (meanCurvature % r));
            out.information(arma::span(d, d + p - 1), j) = C;
            out.information(j, arma::span(d, d + p - 1)) = C.t();
        }
    }
    return out;
}

// m = theta + I^-1 g with I = R'R. R is a Cholesky factor that succeeded,
// so the triangular solves skip the estimate of its condition.
arma::vec newtonMean(const arma::vec& theta, const Curvature& c, const arma::mat& R) {
    const auto fast = arma::solve_opts::fast;
    return theta + arma::solve(arma::trimatu(R), arma::solve(arma::trimatl(R.t()), c.gradient, fast), fast);
}

}  // namespace

NewtonResult drawLatentNewton(arma::vec& tau, const arma::vec& offset, const arma::vec& sd,
                              const std::vector<arma::uvec>& units, NewtonMove& move, tune_obj& tuner,
                              telvo::Random& rng) {
    NewtonResult result;
    const arma::uword T = tau.n_elem, p = move.X ? move.X->n_cols : 0;
    const arma::uword d = T - 1, s = move.random ? 1 : 0, n = d + p + s;
    if (n == 0) return result;
    const arma::vec beta = p ? *move.beta : arma::vec();
    const arma::vec& r = s ? *move.random : move.noRandom;
    const Curvature here = curvature(tau, beta, offset, r, sd, units, move, move.scale);
    arma::mat root;
    if (!std::isfinite(here.logPosterior) || !arma::chol(root, here.information)) return result;
    arma::vec theta(n, arma::fill::zeros);
    if (d) theta.head(d) = tau.subvec(1, T - 1);
    if (p) theta.subvec(d, d + p - 1) = beta;
    if (s) theta[n - 1] = 1.0;
    const arma::vec m = newtonMean(theta, here, root);
    // x = m + R^-1 z has covariance (R'R)^-1 = I^-1.
    arma::vec z(n);
    for (arma::uword j = 0; j < n; ++j) z[j] = rng.normal(rng.engine);
    const arma::vec proposal = m + arma::solve(arma::trimatu(root), z, arma::solve_opts::fast);
    ++tuner.tried;
    arma::vec tauStar = tau, betaStar = beta;
    if (d) tauStar.subvec(1, T - 1) = proposal.head(d);
    if (p) betaStar = proposal.subvec(d, d + p - 1);
    const double b = s ? proposal[n - 1] : 1.0;
    if (!(b > 0.0)) return result;
    for (arma::uword j = 1; j < T; ++j)
        if (!(tauStar[j] > tauStar[j - 1])) return result;
    // The terms at the proposal, where the scaled parameters are b times
    // the current ones.
    ScaleTerms scaleStar = move.scale;
    scaleStar.inverse /= b * b;
    if (s) move.scaledRandom = b * r;
    const Curvature there = curvature(tauStar, betaStar, offset, s ? move.scaledRandom : r, sd, units, move, scaleStar);
    arma::mat rootStar;
    if (!std::isfinite(there.logPosterior) || !arma::chol(rootStar, there.information)) return result;
    arma::vec back = theta;
    if (s) back[n - 1] = 1.0 / b;
    arma::vec thetaStar = proposal;
    if (s) thetaStar[n - 1] = 1.0;
    // b^-2: the proposal densities in b against the scalings' measure
    // db / b, b for the forward one and 1 / b for the reverse one at 1 / b.
    const double logRatio = there.logPosterior - here.logPosterior +
                            (s ? move.scale.logRatio(b) - 2.0 * std::log(b) : 0.0) +
                            logProposal(back, newtonMean(thetaStar, there, rootStar), there.information, rootStar) -
                            logProposal(proposal, m, here.information, root);
    if (!(std::log(rng.runif()) <= logRatio)) return result;
    ++tuner.accepted;
    tau = tauStar;
    if (p) *move.beta = betaStar;
    result.moved = true;
    result.multiplier = b;
    return result;
}

}  // namespace telvo::sem::probit
