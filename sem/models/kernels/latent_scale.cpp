#include "sem/models/kernels/latent_scale.hpp"

#include <cmath>
#include <limits>

#include "chains/random.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace telvo::sem::probit {

bool latentScaleMove = true;

double ScaleTerms::logRatio(const double& b) const {
    return degree * std::log(b) - 0.5 * (b * b - 1.0) * quadratic - 0.5 * (1.0 / (b * b) - 1.0) * inverse;
}

void ScaleTerms::addNormal(const arma::vec& x, const double& variance) {
    degree += static_cast<double>(x.n_elem);
    if (std::isfinite(variance)) quadratic += arma::dot(x, x) / variance;
}

void ScaleTerms::addCovariance(const arma::mat& iSigma, const int& selector) {
    const double q = static_cast<double>(iSigma.n_rows);
    const double df = selector == 1 ? q + 1.0 : (selector == 2 ? -(q + 1.0) : 0.0);
    // |b^2 Sigma|^-(df + q + 1)/2 against the Jacobian b^(q (q + 1)) of the
    // q (q + 1) / 2 free elements.
    degree -= q * df;
    if (selector == 1) inverse += arma::trace(iSigma);
}

void ScaleTerms::addVariance(const double& v, const double& df, const double& scale) {
    degree -= df;
    inverse += scale / v;
}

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
            const double proposed = logPhiInterval(b * a, b * c);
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

}  // namespace telvo::sem::probit

namespace telvo::sem::probit {

namespace {

const double logRootTwoPi = 0.5 * std::log(2.0 * arma::datum::pi);

// phi(x) / P as exp(log phi(x) - log P), 0 at an infinite bound.
double densityOver(const double& x, const double& logP) {
    if (!std::isfinite(x)) return 0.0;
    return std::exp(-0.5 * x * x - logRootTwoPi - logP);
}

// log N(x; m, I^-1) up to the constant: 0.5 log|I| - (x - m)' I (x - m) / 2.
double logProposal(const arma::vec& x, const arma::vec& m, const arma::mat& I, const double& halfLogDet) {
    const arma::vec d = x - m;
    return halfLogDet - 0.5 * arma::dot(d, I * d);
}

}  // namespace

ThresholdCurvature thresholdCurvature(const arma::vec& tau, const arma::vec& mean, const arma::vec& sd,
                                      const std::vector<arma::uvec>& units) {
    const arma::uword K = units.size();
    const arma::uword d = tau.n_elem - 1;
    ThresholdCurvature out;
    out.gradient.zeros(d);
    out.information.zeros(d, d);
    for (arma::uword k = 1; k < K; ++k) {
        const double lo = lowerBound(tau, k), hi = upperBound(tau, k, K);
        // Free-parameter positions of the category's bounds (tau_j is j - 1).
        const bool freeLo = k >= 2, freeHi = k + 1 < K;
        for (const arma::uword i : units[k]) {
            const double s = scaleAt(sd, i);
            const double a = (lo - mean[i]) / s, c = (hi - mean[i]) / s;
            const double logP = logPhiInterval(a, c);
            out.logLikelihood += logP;
            if (!std::isfinite(logP)) continue;
            const double gLo = -densityOver(a, logP) / s, gHi = densityOver(c, logP) / s;
            if (freeLo) {
                out.gradient[k - 2] += gLo;
                // -(a phi(a) / (s^2 P) - gLo^2)
                out.information(k - 2, k - 2) -= (std::isfinite(a) ? a * (-gLo) / s : 0.0) - gLo * gLo;
            }
            if (freeHi) {
                out.gradient[k - 1] += gHi;
                // -(-c phi(c) / (s^2 P) - gHi^2)
                out.information(k - 1, k - 1) -= (std::isfinite(c) ? -c * gHi / s : 0.0) - gHi * gHi;
            }
            if (freeLo && freeHi) {
                out.information(k - 2, k - 1) += gHi * gLo;
                out.information(k - 1, k - 2) += gHi * gLo;
            }
        }
    }
    return out;
}

bool drawThresholdsNewton(arma::vec& tau, const arma::vec& mean, const arma::vec& sd,
                          const std::vector<arma::uvec>& units, tune_obj& tuner, telvo::Random& rng) {
    const arma::uword T = tau.n_elem;
    if (T <= 1) return false;
    const ThresholdCurvature here = thresholdCurvature(tau, mean, sd, units);
    arma::mat root;
    if (!std::isfinite(here.logLikelihood) || !arma::chol(root, here.information)) return false;
    const arma::vec free = tau.subvec(1, T - 1);
    const arma::vec m = free + arma::solve(arma::trimatu(root), arma::solve(arma::trimatl(root.t()), here.gradient));
    // x = m + R^-1 z has covariance (R'R)^-1 = I^-1.
    arma::vec z(T - 1);
    for (arma::uword j = 0; j + 1 < T; ++j) z[j] = rng.normal(rng.engine);
    const arma::vec proposal = m + arma::solve(arma::trimatu(root), z);
    ++tuner.tried;
    arma::vec tauStar = tau;
    tauStar.subvec(1, T - 1) = proposal;
    for (arma::uword j = 1; j < T; ++j)
        if (!(tauStar[j] > tauStar[j - 1])) return false;
    const ThresholdCurvature there = thresholdCurvature(tauStar, mean, sd, units);
    arma::mat rootStar;
    if (!std::isfinite(there.logLikelihood) || !arma::chol(rootStar, there.information)) return false;
    const arma::vec mStar =
        proposal + arma::solve(arma::trimatu(rootStar), arma::solve(arma::trimatl(rootStar.t()), there.gradient));
    const double logDet = arma::accu(arma::log(root.diag())), logDetStar = arma::accu(arma::log(rootStar.diag()));
    const double logRatio = there.logLikelihood - here.logLikelihood +
                            logProposal(free, mStar, there.information, logDetStar) -
                            logProposal(proposal, m, here.information, logDet);
    if (!(std::log(rng.runif()) <= logRatio)) return false;
    ++tuner.accepted;
    tau = tauStar;
    return true;
}

}  // namespace telvo::sem::probit
