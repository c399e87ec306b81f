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
// psi = 0) the density, with the Jacobian t^(q - 1) of the change to
// (t, b, Omega), factors into
//   t^(-(nu + q + 1) / 2 + q - 1) exp(-psi / 2t)
// of t alone and a prior of (b, Omega) that does not depend on t, and the
// effects' density into that of effect h given t and that of the others
// given effect h, b and Omega. So (b, Omega) given the effects has the
// conjugate form
//   Omega ~ IW(W'W + psi I - s s' / (u'u + psi), n + nu),
//   b | Omega ~ N(s / (u'u + psi), Omega / (u'u + psi)),
// with u the held effect's column, W the others' and s = W'u.
//
// The shared variance t has the prior that the selector gives a single
// variance, and every matrix that holds it contributes the prior of its other
// elements, which is its factor of t above over that of a single variance:
// t^0 (PRIOR1: each matrix keeps its IW(I, q + 1) prior), t^(q - 1) (PRIOR2:
// every free element of the matrices has a flat prior) or t^((q - 1) / 2)
// (PRIOR3). Given the effects of every level that shares it and their
// (b, Omega), t is then an inverse gamma with shape a + sum (n / 2 - power)
// and scale c + sum u'u / 2, (a, c) the prior of a single variance.

#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/constraint.hpp"
#include "sem/models/kernels/random_effects.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::normal_common {

// The power of t that the prior of the other elements of a matrix of q
// random effects adds to its held variance under the prior selector (see
// above): 0, q - 1 or (q - 1) / 2.
double heldVariancePower(const arma::uword& q, const int& prior);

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
// the place changed, the inverse-gamma term of the level's effects and of
// the prior of the matrix's other elements (n / 2 - power and u'u / 2), and
// the level's share in the joint step below, scored by `node`, the model's
// log-likelihood given its effects.
std::shared_ptr<estimator::constraint> effectVariancePiece(const Effects& e, const unsigned& i, const unsigned& j,
                                                           const estimator::constraint::term& node);

// The sampler of a variance that several random-effect levels share. Each
// iteration it draws t exactly from its inverse-gamma conditional given the
// effects, whose chain moves slowly where the effects tell little about t
// (small variances, few rows per cluster): t small keeps the effects small
// and these keep t small. So a second step moves t together with the
// effects: t' = t exp(z), the deviations of every held effect from their
// mean over the clusters scaled by c = sqrt(t' / t) (the mean, which the
// coefficients pin down, stays) and the level's other effects moved along
// their regressions b on it, so that their part given the held effect, b and
// Omega stays as it is. It is accepted by Metropolis on the models'
// likelihoods given the effects, the held effects' density given t, the
// prior of t (shape a - sum power, rate c; in log t its density is
// t^(-shape) exp(-rate / t)) and the Jacobian c^(n - 1) of each level's
// scaled deviations. A third kind of step, made three times, leaves the
// other effects where they are: the held effects are scaled by c about 0 and
// the matrix's covariances with the held variance by c, so its correlations
// and other variances stay, and b is divided by c. On small slope variances,
// where b is poorly determined and the joint step moves the other effects
// far along it, this makes the chain of t about three times as efficient.
// Where a level's effects
// enter more than its model's own likelihood these steps are left out.
class SharedEffectVariance : public estimator::auto_constraint<autosolver::inv_gamma> {
public:
    // `shape` and `rate`: the prior of a single variance; the pieces merged
    // into `base` add their powers.
    SharedEffectVariance(std::shared_ptr<autosolver::solver<autosolver::inv_gamma>> s,
                         const estimator::constraint& base, const double& shape, const double& rate);
    void draw(const arma::mat& data) override;

private:
    double logTarget(const double& t, const arma::mat& data) const;
    // A log-normal move of t on the tuned scale: the current log target, the
    // proposed value and the factor c = sqrt(t' / t) that scales the effects.
    struct ScaleProposal {
        double t, current, proposed, c;
    };
    ScaleProposal proposeScale(const arma::mat& data) const;
    void jointStep(const arma::mat& data);
    void correlatedStep(const arma::mat& data);

    double shape = 0.0;
    double rate = 0.0;
    // One likelihood per model that holds the variance, however many of its
    // levels do; empty: the joint step is not made.
    std::vector<std::function<double(const arma::mat&)>> modelLikelihoods;
};

}  // namespace telvo::sem::normal_common
