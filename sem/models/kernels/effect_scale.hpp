#pragma once
// The scale move of a random level's effects, taken inside their Gibbs update
// by every model whose effects have the plain N(0, Sigma) prior (the normal,
// probit and Polya-Gamma families, see normal_common::drawEffects).
//
// Where the effects tell little about their covariance matrix (variances near
// 0, few rows per cluster) the pair of Gibbs steps, effects given Sigma and
// Sigma given the effects, moves Sigma in small steps: small effects keep
// Sigma small and a small Sigma keeps the effects small. The move scales the
// two together, U -> alpha U and Sigma -> alpha^2 Sigma, alpha > 0 drawn from
// its conditional given everything else (a generalised Gibbs step over the
// group of scalings). With the effects' density N(alpha u_j; 0, alpha^2 Sigma)
// = alpha^-q N(u_j; 0, Sigma) per cluster, the Jacobian alpha^(J q) of U and
// alpha^(q (q + 1)) of Sigma, the prior of alpha^2 Sigma and the invariant
// measure d alpha / alpha of the group, that conditional is
//   p(alpha) ~ L(alpha) alpha^(-q nu - 1) exp(-psi tr(Sigma^-1) / (2 alpha^2)),
// for the inverse-Wishart prior IW(psi I, nu) of the prior selectors. Every
// family here is conditionally normal in its linear predictor (the normal
// outcome, the probit's latent responses, the Polya-Gamma working response
// with its weights as precisions), so the likelihood is normal in alpha:
// L(alpha) ~ exp(-a alpha^2 / 2 + b alpha) with
//   a = sum_j u_j' (Z_j' W_j Z_j) u_j,  b = sum_j u_j' Z_j' W_j r_j,
// r the working residual without the level's effects and W the rows'
// precisions: the very sums the effects' draw forms, so the move costs
// O(J q^2) on top of it and no pass over the rows (the update of the
// residual that follows takes the scaled effects).
//
// Under the default PRIOR2 (psi = 0, nu = -(q + 1)) alpha has the log-concave
// density alpha^k exp(-a alpha^2 / 2 + b alpha), k = q (q + 1) - 1, and is
// drawn exactly by rejection. PRIOR3 (nu = 0) gives alpha^-1 near 0, an
// improper conditional (the posterior itself is improper there), and PRIOR1
// adds a factor that the envelope does not bound; under those priors the
// effects are left to the Gibbs pair alone.

namespace telvo {
class Random;
}

namespace telvo::sem::gibbs {

// Whether the effects' Gibbs update takes the scale move: an internal
// setting, which the sampler tests turn off to compare the chains with and
// without it.
extern bool effectScaleMove;

// The scale move of one level as the effects' update takes it: the power k
// of alpha (see effectScalePower), the sums a and b that the update gathers
// from the new effects, and the alpha drawn (1 when the move is not made).
struct EffectScale {
    double power = 0.0;
    double a = 0.0;
    double b = 0.0;
    double alpha = 1.0;
};

// The power of b in the prior density and the Jacobian of a q x q covariance
// matrix multiplied by b^2, its effects by b under N(0, Sigma) (whose density
// and Jacobian cancel), as a density in log b, under the inverse-Wishart prior
// of the random-effect prior selector (1: df q + 1, 2: df -(q + 1), else df
// 0): -q df. The scale move here and the ordinal threshold move share it.
double covarianceScaleDegree(const unsigned& q, const int& prior);

// The power k of alpha's density for a level of q effects under the prior
// selector (the degree above less one, as a density in alpha), or a negative
// value where the move is not taken (see above).
double effectScalePower(const unsigned& q, const int& prior);

// One exact draw of alpha > 0 from alpha^k exp(-a alpha^2 / 2 + b alpha)
// (k >= 0, a > 0) by rejection from the envelope that touches the density at
// its mode m: the normal N(m, 1/a) cut at 0 (the tangent of k log alpha) when
// a m^2 >= k, else the gamma of shape k + 1 and mode m (the tangent of
// -a alpha^2 / 2); each accepts at least about half of its proposals. Returns
// 1 for a, b or k that give no proper density (no effect moves then).
// A normal or a gamma and one uniform per try.
double drawEffectScale(const double& a, const double& b, const double& k, telvo::Random& rng);

}  // namespace telvo::sem::gibbs
