#include "sem/models/kernels/effect_variances.hpp"

#include <cmath>
#include <string>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"

namespace telvo::sem::normal_common {

namespace {

// The other effects of a level of q, in order.
arma::uvec othersOf(const arma::uword& q, const arma::uword& h) {
    arma::uvec o(q - 1);
    for (arma::uword k = 0, n = 0; k < q; ++k)
        if (k != h) o[n++] = k;
    return o;
}

// Sigma composed of the held variance t, b and Omega (see the header).
void compose(arma::mat& Sigma, const arma::uword& h, const arma::uvec& o, const double& t, const arma::vec& b,
             const arma::mat& Omega) {
    Sigma(h, h) = t;
    for (arma::uword a = 0; a < o.n_elem; ++a) {
        Sigma(o[a], h) = Sigma(h, o[a]) = t * b[a];
        for (arma::uword c = 0; c < o.n_elem; ++c) Sigma(o[a], o[c]) = Omega(a, c) + t * b[a] * b[c];
    }
}

// The inverse written into iSigma's own storage.
void invert(const arma::mat& Sigma, arma::mat& iSigma) {
    if (Sigma.n_rows == 1) {
        iSigma(0, 0) = 1.0 / Sigma(0, 0);
        return;
    }
    iSigma = arma::inv_sympd(Sigma);
}

}  // namespace

void drawHeldEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& U, const arma::uword& h,
                              const int& prior, telvo::Random& rng) {
    const arma::uword q = Sigma.n_rows;
    if (q == 1) {
        invert(Sigma, iSigma);
        return;
    }
    const arma::uword n = U.n_rows;
    if (!gibbs::randomEffectPriorDefined(static_cast<unsigned>(q), static_cast<unsigned>(n), prior))
        throw telvo::error("ERROR: " + std::to_string(n) +
                           " clusters are too few for the prior of a random-effect covariance matrix (PRIOR" +
                           std::to_string(prior) + ").");
    // The prior IW(psi I, nu) of the whole matrix (see the header).
    const double psi = prior == 1 ? 1.0 : 0.0;
    const int nu = prior == 1 ? static_cast<int>(q) + 1 : prior == 2 ? -static_cast<int>(q) - 1 : 0;
    const arma::uvec o = othersOf(q, h);
    const arma::vec u = U.col(h);
    const arma::mat W = U.cols(o);
    const double uu = arma::dot(u, u) + psi;
    const arma::vec s = W.t() * u;
    arma::mat S = W.t() * W - s * s.t() / uu;
    S.diag() += psi;
    S = 0.5 * (S + S.t());
    const arma::mat Omega = arma::inv_sympd(rng.rwish(static_cast<int>(n) + nu, arma::inv_sympd(S)));
    const arma::mat L = arma::chol(Omega, "lower");
    const arma::vec b = s / uu + L * rng.randn(static_cast<int>(o.n_elem), 1).col(0) / std::sqrt(uu);
    compose(Sigma, h, o, Sigma(h, h), b, Omega);
    invert(Sigma, iSigma);
}

void recomposeHeldCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::uword& h, const double& from) {
    const arma::uword q = Sigma.n_rows;
    if (q > 1) {
        const arma::uvec o = othersOf(q, h);
        arma::vec b(o.n_elem);
        for (arma::uword a = 0; a < o.n_elem; ++a) b[a] = Sigma(o[a], h) / from;
        const arma::mat Omega = Sigma(o, o) - from * b * b.t();
        compose(Sigma, h, o, Sigma(h, h), b, Omega);
    }
    invert(Sigma, iSigma);
}

std::shared_ptr<estimator::constraint> effectVariancePiece(const Effects& e, const unsigned& i, const unsigned& j) {
    const estimator::Outcome& m = e.model;
    if (j >= e.Sigma.size() || i >= e.Sigma[j].n_rows)
        throw telvo::error_debug("Random-effect variance out of range.");
    if (hasLevelPhantoms(m.levelColumns, j))
        throw telvo::error(
            "ERROR: A label on a random-effect variance cannot be used at a level with phantom variables\n"
            "       (OPTIONS: use_phantom;). Remove the label or the option.");
    arma::mat& Sigma = e.Sigma[j];
    arma::mat& iSigma = e.iSigma[j];
    const arma::mat& U = e.Us[j];
    double* place = Sigma.memptr() + i * Sigma.n_rows + i;
    auto piece = std::make_shared<estimator::constraint>(m.rng, estimator::parameterT<double>(*place, 1, {place}));
    // The variance the matrix was last composed with: the place itself is
    // already overwritten when a refresh runs.
    auto composed = std::make_shared<double>(*place);
    piece->refreshes.push_back([&Sigma, &iSigma, i, composed] {
        if (Sigma(i, i) == *composed) return;
        recomposeHeldCovariance(Sigma, iSigma, i, *composed);
        *composed = Sigma(i, i);
    });
    piece->varianceTerms.push_back([&U, i](const arma::mat&, const autosolver::inv_gamma& in) {
        const double ss = arma::dot(U.col(i), U.col(i));
        return autosolver::inv_gamma(in.shape + 0.5 * static_cast<double>(U.n_rows), in.scale + 0.5 * ss);
    });
    return piece;
}

}  // namespace telvo::sem::normal_common
