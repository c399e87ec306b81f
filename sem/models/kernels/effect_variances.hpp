#pragma once
// Labelled random-effect variances. A label on the variance of one random
// term reads the diagonal element of its level's covariance matrix, which the
// model draws as usual. A label that several random-effect variances share
// (of several models, or of several levels) is drawn once per iteration by
// the outcome set, and every matrix that holds it draws its other elements
// given it.
//
// With the effect h held at the variance t, a level's covariance matrix is
// written as t, the regressions b of the other effects on effect h, and the
// covariance Omega of the other effects given effect h:
//   Sigma(h, h) = t,  Sigma(o, h) = t b,  Sigma(o, o) = Omega + t b b'.
// Under an inverse-Wishart prior IW(psi I, nu) on Sigma (psi 1 or 0; the
// prior selectors give nu = q + 1 with psi = 1, nu = -(q + 1) and nu = 0 with
// psi = 0) the density factors into a prior of t alone and a prior of
// (b, Omega) that does not depend on t, and the effects' density into that of
// effect h given t and that of the others given effect h, b and Omega. So
// (b, Omega) given the effects has the conjugate form
//   Omega ~ IW(W'W + psi I - s s' / (u'u + psi), n + nu),
//   b | Omega ~ N(s / (u'u + psi), Omega / (u'u + psi)),
// with u the held effect's column, W the others' and s = W'u, and t given
// the effects of every level that shares it and their (b, Omega) is an
// inverse gamma with shape a + sum n / 2 and scale c + sum u'u / 2, (a, c)
// the prior of a single variance under the same selector.

#include <memory>

#include <armadillo>

#include "sem/constraint.hpp"
#include "sem/models/kernels/random_effects.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::normal_common {

// One draw of the covariance matrix Sigma (and its inverse iSigma) of random
// effects U (one row per cluster) with Sigma(h, h) held at its value: b and
// Omega from their conditional above, Sigma composed of them. One element
// only: (b, Omega) do not exist and only the inverse is refreshed. Refused
// with the clusters' count when the prior has too few of them. Stream order:
// the Wishart's normals, then q - 1 normals for b.
void drawHeldEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& U, const arma::uword& h,
                              const int& prior, telvo::Random& rng);

// Sigma composed with the held variance `from` gets its element (h, h), now
// written, as the held variance: b and Omega stay, Sigma(o, h) and
// Sigma(o, o) follow, and iSigma is its inverse again.
void recomposeHeldCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::uword& h, const double& from);

// The piece that a model gives for a label on variance i of its random level
// j (the places of a label, see constraint): the place Sigma[j](i, i), no
// proposal of its own, the refresh that recomposes the level's matrix after
// the place changed, and the inverse-gamma term of the level's effects (n / 2
// and u'u / 2). A level with phantom variables is refused, since its
// effects' covariance is net of them.
std::shared_ptr<estimator::constraint> effectVariancePiece(const Effects& e, const unsigned& i, const unsigned& j);

}  // namespace telvo::sem::normal_common
