/*
 * Updates ordinal probit parameters by Metropolis steps whose target has the latent responses
 * integrated out, so each unit enters only through the log probability of its category interval.
 * For the scale move, the caller fills a ScaleTerms through its add methods, and drawLatentScale
 * adds that ratio to the one summed over the units. That move returns a factor and changes no
 * parameter, so applying it is left to the caller. The Newton move instead writes accepted
 * thresholds and coefficients into its arguments, and calls latentCurvature at both the current
 * and the proposed values.
 */
#include "sem/models/kernels/latent_scale.hpp"

#include <cmath>
#include <limits>

#include "chains/random.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace telvo::sem::probit {

// Neither move below tests this flag, so a caller has to check it before the call.
bool latentScaleMove = true;

// Zero at b = 1. With b = 2, degree 3, quadratic 1 and inverse 4 it is 2.08 - 1.5 + 1.5 = 2.08.
double ScaleTerms::logRatio(const double& b) const {
    return degree * std::log(b) - 0.5 * (b * b - 1.0) * quadratic - 0.5 * (1.0 / (b * b) - 1.0) * inverse;
}

void ScaleTerms::addNormal(const arma::vec& x, const double& variance) {
    degree += static_cast<double>(x.n_elem);
    if (std::isfinite(variance)) quadratic += arma::dot(x, x) / variance;
}

// Takes the inverse of Sigma, not Sigma. For q = 2 the degree changes by -6 under selector 1 (df
// 3), by +6 under selector 2 (df -3) and by 0 otherwise.
void ScaleTerms::addCovariance(const arma::mat& iSigma, const int& selector) {
    const double q = static_cast<double>(iSigma.n_rows);
    const double df = selector == 1 ? q + 1.0 : (selector == 2 ? -(q + 1.0) : 0.0);
    // |b^2 Sigma|^-(df + q + 1)/2 against the Jacobian b^(q (q + 1)) of the
    // q (q + 1) / 2 free elements.
    degree -= q * df;
    // Only selector 1 has a nonzero scale matrix, the identity, so the trace term exists for it
    // alone.
    if (selector == 1) inverse += arma::trace(iSigma);
}

// The density gives b^-(df + 2) and the Jacobian b^2, which leaves b^-df.
void ScaleTerms::addVariance(const double& v, const double& df, const double& scale) {
    degree -= df;
    inverse += scale / v;
}

// For 400 units the multiplier 4 means a step variance of 0.01, a step sd of 0.1 in log b.
tune_obj latentScaleRecord() { return tune_obj::step(4.0, 5); }

double logScaledCategoryRatio(const arma::vec& tau, const arma::vec& eta, const arma::vec& sd,
                              const std::vector<arma::uvec>& units, const double& b) {
    const double negInf = -std::numeric_limits<double>::infinity();
    const arma::uword K = units.size();
    double sum = 0.0;
    for (arma::uword k = 0; k < K; ++k) {
        const double lo = lowerBound(tau, k), hi = upperBound(tau, k, K);
        for (const arma::uword i : units[k]) {
            const double s = scaleAt(sd, i);
            const double a = (lo - eta[i]) / s, c = (hi - eta[i]) / s;
            const double current = logPhiInterval(a, c);
            // Scaling thresholds and means together multiplies the standardized bounds by b, so
            // nothing is recomputed from tau and eta.
            const double proposed = logPhiInterval(b * a, b * c);
            // The difference of two negative infinities is not a number and would spoil the whole
            // sum. A unit that loses its mass only in the proposal makes the sum -inf, which
            // rejects.
            if (proposed == negInf && current == negInf) continue;
            sum += proposed - current;
        }
    }
    return sum;
}

double drawLatentScale(const arma::vec& tau, const arma::vec& eta, const arma::vec& sd,
                       const std::vector<arma::uvec>& units, const ScaleTerms& terms, const double& sigma,
                       tune_obj& tuner, telvo::Random& rng) {
    const double b = std::exp(sigma * rng.normal(rng.engine));
    const double logRatio = logScaledCategoryRatio(tau, eta, sd, units, b) + terms.logRatio(b);
    ++tuner.tried;
    // A ratio that is not a number (both states without mass) rejects.
    if (!(std::log(rng.runif()) <= logRatio)) return 1.0;
    ++tuner.accepted;
    return b;
}


namespace {

const double logRootTwoPi = 0.5 * std::log(2.0 * arma::datum::pi);

// phi(x) / P as exp(log phi(x) - log P), 0 at an infinite bound.
double densityOver(const double& x, const double& logP) {
    if (!std::isfinite(x)) return 0.0;
    // Working in logs keeps the ratio where both parts underflow: at x = -40 the density and the
    // tail below it are 0 in double precision, yet their ratio is about 40.
    return std::exp(-0.5 * x * x - logRootTwoPi - logP);
}

// log N(x; m, I^-1) up to the constant: 0.5 log|I| - (x - m)' I (x - m) / 2.
double logProposal(const arma::vec& x, const arma::vec& m, const arma::mat& I, const double& halfLogDet) {
    const arma::vec d = x - m;
    return halfLogDet - 0.5 * arma::dot(d, I * d);
}

}  // namespace

// Positions 0 .. d - 1 hold tau_1 .. tau_d and the coefficients follow from d. The categories must
// number one more than the thresholds: with thresholds tau_0 .. tau_2 and four categories,
// category 2 lies between tau_1 and tau_2, positions 0 and 1.
LatentCurvature latentCurvature(const arma::vec& tau, const arma::vec& beta, const arma::mat& X,
                                const arma::vec& offset, const arma::vec& sd, const std::vector<arma::uvec>& units,
                                const double& priorPrecision) {
    const arma::uword K = units.size();
    const arma::uword d = tau.n_elem - 1, p = X.n_cols;
    LatentCurvature out;
    out.gradient.zeros(d + p);
    out.information.zeros(d + p, d + p);
    // Per unit: the score and curvature in its mean, and the curvature
    // between its mean and each free threshold, for the coefficient blocks.
    arma::vec meanScore(p ? offset.n_elem : 0, arma::fill::zeros), meanCurvature(p ? offset.n_elem : 0, arma::fill::zeros);
    // Rows are indexed by unit, as offset is. A unit listed in no category keeps zeros and so adds
    // nothing to the products with X below.
    arma::mat crossCurvature(p ? offset.n_elem : 0, p ? d : 0, arma::fill::zeros);
    const arma::vec mean = p ? arma::vec(offset + X * beta) : offset;
    for (arma::uword k = p ? 0 : 1; k < K; ++k) {
        const double lo = lowerBound(tau, k), hi = upperBound(tau, k, K);
        // Free-parameter positions of the category's bounds (tau_j is j - 1).
        const bool freeLo = k >= 2, freeHi = k >= 1 && k + 1 < K;
        for (const arma::uword i : units[k]) {
            const double s = scaleAt(sd, i);
            const double a = (lo - mean[i]) / s, c = (hi - mean[i]) / s;
            const double logP = logPhiInterval(a, c);
            out.logPosterior += logP;
            // The sum is already -inf here, which drawLatentNewton rejects; the derivatives would
            // divide by a vanished probability.
            if (!std::isfinite(logP)) continue;
            // d log P / d lo and / d hi, and the second derivatives.
            const double gLo = -densityOver(a, logP) / s, gHi = densityOver(c, logP) / s;
            // The finiteness test avoids infinity times zero at an open bound. With a = 0, c
            // infinite and s = 1, P is 0.5, gLo is -0.80 and hLoLo is -0.64.
            const double hLoLo = (std::isfinite(a) ? -a * gLo / s : 0.0) - gLo * gLo;
            const double hHiHi = (std::isfinite(c) ? -c * gHi / s : 0.0) - gHi * gHi;
            const double hLoHi = -gLo * gHi;
            if (freeLo) {
                out.gradient[k - 2] += gLo;
                out.information(k - 2, k - 2) -= hLoLo;
            }
            if (freeHi) {
                out.gradient[k - 1] += gHi;
                out.information(k - 1, k - 1) -= hHiHi;
            }
            if (freeLo && freeHi) {
                out.information(k - 2, k - 1) -= hLoHi;
                out.information(k - 1, k - 2) -= hLoHi;
            }
            if (!p) continue;
            // The mean moves both bounds the other way.
            meanScore[i] = -(gLo + gHi);
            // Both bounds move by minus the mean's change; the sign cancels in the second
            // derivative, while the mixed ones below keep one minus.
            meanCurvature[i] = hLoLo + 2.0 * hLoHi + hHiHi;
            if (freeLo) crossCurvature(i, k - 2) = -(hLoLo + hLoHi);
            if (freeHi) crossCurvature(i, k - 1) = -(hLoHi + hHiHi);
        }
    }
    if (p) {
        out.logPosterior -= 0.5 * priorPrecision * arma::dot(beta, beta);
        out.gradient.tail(p) = X.t() * meanScore - priorPrecision * beta;
        arma::mat B = -(X.t() * (X.each_col() % meanCurvature));
        B.diag() += priorPrecision;
        out.information.submat(d, d, d + p - 1, d + p - 1) = B;
        // Without free thresholds d - 1 would wrap around, being unsigned.
        if (d) {
            const arma::mat C = -(crossCurvature.t() * X);
            out.information.submat(0, d, d - 1, d + p - 1) = C;
            out.information.submat(d, 0, d + p - 1, d - 1) = C.t();
        }
    }
    return out;
}

bool drawLatentNewton(arma::vec& tau, arma::vec& beta, const arma::mat& X, const arma::vec& offset,
                      const arma::vec& sd, const std::vector<arma::uvec>& units, const double& priorPrecision,
                      tune_obj& tuner, telvo::Random& rng) {
    const arma::uword T = tau.n_elem, p = X.n_cols;
    const arma::uword d = T - 1;
    if (d + p == 0) return false;
    const LatentCurvature here = latentCurvature(tau, beta, X, offset, sd, units, priorPrecision);
    arma::mat root;
    // Leaving here, before any draw, touches neither the stream nor the tuner.
    if (!std::isfinite(here.logPosterior) || !arma::chol(root, here.information)) return false;
    arma::vec theta(d + p);
    if (d) theta.head(d) = tau.subvec(1, T - 1);
    if (p) theta.tail(p) = beta;
    // With information R'R, solving with R' and then R gives the Newton step without forming an
    // inverse.
    const arma::vec m =
        theta + arma::solve(arma::trimatu(root), arma::solve(arma::trimatl(root.t()), here.gradient));
    // x = m + R^-1 z has covariance (R'R)^-1 = I^-1.
    arma::vec z(d + p);
    for (arma::uword j = 0; j < d + p; ++j) z[j] = rng.normal(rng.engine);
    const arma::vec proposal = m + arma::solve(arma::trimatu(root), z);
    ++tuner.tried;
    arma::vec tauStar = tau, betaStar = beta;
    if (d) tauStar.subvec(1, T - 1) = proposal.head(d);
    if (p) betaStar = proposal.tail(p);
    // Starts against the fixed tau_0 = 0, and the negated test also catches values that are not
    // numbers.
    for (arma::uword j = 1; j < T; ++j)
        if (!(tauStar[j] > tauStar[j - 1])) return false;
    const LatentCurvature there = latentCurvature(tauStar, betaStar, X, offset, sd, units, priorPrecision);
    arma::mat rootStar;
    if (!std::isfinite(there.logPosterior) || !arma::chol(rootStar, there.information)) return false;
    const arma::vec mStar = proposal + arma::solve(arma::trimatu(rootStar),
                                                   arma::solve(arma::trimatl(rootStar.t()), there.gradient));
    // The sum of the logs of a Cholesky factor's diagonal is half the log determinant, as
    // logProposal expects.
    const double logDet = arma::accu(arma::log(root.diag())), logDetStar = arma::accu(arma::log(rootStar.diag()));
    const double logRatio = there.logPosterior - here.logPosterior +
                            logProposal(theta, mStar, there.information, logDetStar) -
                            logProposal(proposal, m, here.information, logDet);
    if (!(std::log(rng.runif()) <= logRatio)) return false;
    ++tuner.accepted;
    // Written only on acceptance, so every earlier return leaves the caller's values as they were.
    tau = tauStar;
    beta = betaStar;
    return true;
}

}  // namespace telvo::sem::probit
