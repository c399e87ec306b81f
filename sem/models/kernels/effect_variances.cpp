#include "sem/models/kernels/effect_variances.hpp"

#include <cmath>
#include <set>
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

double heldVariancePower(const arma::uword& q, const int& prior) {
    const double others = static_cast<double>(q) - 1.0;
    return prior == 1 ? 0.0 : prior == 2 ? others : 0.5 * others;
}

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
                           std::to_string(prior) + ")." +
                           gibbs::fewClustersRemedy(static_cast<unsigned>(q), static_cast<unsigned>(n), prior));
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

std::shared_ptr<estimator::constraint> effectVariancePiece(const Effects& e, const unsigned& i, const unsigned& j,
                                                           const estimator::constraint::term& node) {
    const estimator::Outcome& m = e.model;
    if (j >= e.Sigma.size() || i >= e.Sigma[j].n_rows)
        throw telvo::error_debug("Random-effect variance out of range.");
    arma::mat& Sigma = e.Sigma[j];
    arma::mat& iSigma = e.iSigma[j];
    arma::mat& U = e.Us[j];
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
    const double power = heldVariancePower(Sigma.n_rows, e.priorRaneff);
    piece->varianceTerms.push_back([&U, i, power](const arma::mat&, const autosolver::inv_gamma& in) {
        const double ss = arma::dot(U.col(i), U.col(i));
        return autosolver::inv_gamma(in.shape + 0.5 * static_cast<double>(U.n_rows) - power, in.scale + 0.5 * ss);
    });

    // The joint step of the variance and the effects: the effects are
    // scaled where they are kept, and the model's likelihood reads them
    // there. Effects written into the data (named random effects), a level
    // with phantom terms, a residual block and an outcome of another kind
    // than a continuous one are scored by more than the model's own
    // likelihood given its effects, so their levels take the exact draw only.
    estimator::constraint::held_level held;
    held.power = power;
    held.model = &m;
    const bool ownLikelihood = node && m.type == telvo::data::type::continuous && m.multi.expired() &&
                               !e.effectLL && (j >= e.effectColumns.size() || e.effectColumns[j].is_empty()) &&
                               !hasLevelPhantoms(m.levelColumns, j);
    if (ownLikelihood) held.logLikelihood = [node](const arma::mat& data) { return node(0.0, data); };
    auto saved = std::make_shared<arma::mat>();
    held.scale = [&U, &Sigma, i, saved](const double& c) {
        *saved = U;
        const double t = Sigma(i, i);
        const double mean = arma::mean(U.col(i));
        for (arma::uword k = 0; k < U.n_cols; ++k)
            if (k != i) U.col(k) += ((c - 1.0) * Sigma(k, i) / t) * (U.col(i) - mean);
        U.col(i) = mean + c * (U.col(i) - mean);
    };
    held.logDensity = [&U, i](const double& t) {
        const double n = static_cast<double>(U.n_rows);
        return -0.5 * n * std::log(t) - 0.5 * arma::dot(U.col(i), U.col(i)) / t;
    };
    held.clusters = static_cast<double>(U.n_rows);
    held.restore = [&U, saved] { U = *saved; };
    // With b = Sigma(o, h) / t and Omega fixed by the covariances' scaling
    // (b -> b / c, Omega stays), b's Jacobian is c^-(q - 1) and its prior
    // given Omega, N(0, Omega / psi) (psi = 1 under PRIOR1, flat otherwise),
    // changes by exp(-psi (c^-2 - 1) b' Omega^-1 b / 2); the effects' own
    // Jacobian c^n cancels the held effects' density in t.
    auto savedSigma = std::make_shared<arma::mat>();
    const double psi = e.priorRaneff == 1 ? 1.0 : 0.0;
    held.scaleKeepingOthers = [&U, &Sigma, &iSigma, i, saved, savedSigma, composed, psi](const double& c,
                                                                                          const double& t) {
        *saved = U;
        *savedSigma = Sigma;
        const arma::uword q = Sigma.n_rows;
        double quad = 0.0;
        if (psi > 0.0 && q > 1) {
            // Sigma = L diag(t, Omega) L' with L's column h (1, b), so
            // (Sigma^-1)(h, h) = 1 / t + b' Omega^-1 b.
            quad = iSigma(i, i) - 1.0 / Sigma(i, i);
        }
        U.col(i) *= c;
        for (arma::uword k = 0; k < q; ++k)
            if (k != i) Sigma(k, i) = Sigma(i, k) = c * Sigma(k, i);
        Sigma(i, i) = t;
        *composed = t;
        invert(Sigma, iSigma);
        const double others = static_cast<double>(q) - 1.0;
        return -others * std::log(c) - 0.5 * psi * (1.0 / (c * c) - 1.0) * quad;
    };
    held.restoreScaled = [&U, &Sigma, &iSigma, i, saved, savedSigma, composed] {
        U = *saved;
        Sigma = *savedSigma;
        *composed = Sigma(i, i);
        invert(Sigma, iSigma);
    };
    piece->heldLevels.push_back(held);
    return piece;
}

SharedEffectVariance::SharedEffectVariance(std::shared_ptr<autosolver::solver<autosolver::inv_gamma>> s,
                                           const estimator::constraint& base, const double& shape,
                                           const double& rate)
    : estimator::constraint(base), estimator::auto_constraint<autosolver::inv_gamma>(std::move(s), base),
      rate(rate) {
    this->shape = shape;
    std::set<const void*> models;
    bool movable = !heldLevels.empty();
    for (const auto& h : heldLevels) {
        this->shape -= h.power;
        movable = movable && static_cast<bool>(h.logLikelihood);
        if (models.insert(h.model).second) modelLikelihoods.push_back(h.logLikelihood);
    }
    if (!movable) modelLikelihoods.clear();
    // The step is tuned as other shared parameters are.
    active = movable ? 1 : 0;
    proposalVariance = 0.05;
    tuning.accepted = 0;
    tuning.tried = 0;
}

double SharedEffectVariance::logTarget(const double& t, const arma::mat& data) const {
    double s = -shape * std::log(t) - rate / t;
    for (const auto& f : modelLikelihoods) s += f(data);
    for (const auto& h : heldLevels) s += h.logDensity(t);
    return s;
}

void SharedEffectVariance::draw(const arma::mat& data) {
    estimator::auto_constraint<autosolver::inv_gamma>::draw(data);
    if (!modelLikelihoods.empty()) {
        jointStep(data);
        // Three steps that keep the other effects: each costs the models'
        // likelihoods once, and one alone leaves the chain of a small slope
        // variance about half as efficient.
        for (int k = 0; k < 3; ++k) correlatedStep(data);
    }
}

// The step that keeps the other effects, on the joint step's proposal
// scale: t' = t exp(z), the held effects times c = sqrt(t' / t), the other
// effects, variances and correlations kept. Scored by the likelihoods, the prior of t, and per
// level the factors that scaleKeepingOthers returns and the effects'
// Jacobian c^n.
SharedEffectVariance::ScaleProposal SharedEffectVariance::proposeScale(const arma::mat& data) const {
    telvo::Random* stream = solver->rng;
    ScaleProposal p;
    p.t = parameter.value;
    p.current = logTarget(p.t, data);
    const double step = tuning.multiplier * std::sqrt(proposalVariance) * stream->normal(stream->engine);
    p.proposed = p.t * std::exp(step);
    p.c = std::sqrt(p.proposed / p.t);
    return p;
}

void SharedEffectVariance::correlatedStep(const arma::mat& data) {
    telvo::Random* stream = solver->rng;
    const auto [t, current, proposed, c] = proposeScale(data);
    double extra = 0.0;
    for (const auto& h : heldLevels) extra += h.scaleKeepingOthers(c, proposed) + h.clusters * std::log(c);
    set(proposed);
    const double ratio = logTarget(proposed, data) - current + extra;
    if (ratio >= std::log(stream->runif())) return;
    for (auto h = heldLevels.rbegin(); h != heldLevels.rend(); ++h) h->restoreScaled();
    set(t);
}

void SharedEffectVariance::jointStep(const arma::mat& data) {
    telvo::Random* stream = solver->rng;
    const auto [t, current, proposed, c] = proposeScale(data);
    for (const auto& h : heldLevels) h.scale(c);
    set(proposed);
    // The Jacobian of the scaled deviations, c^(n - 1) per level.
    double jacobian = 0.0;
    for (const auto& h : heldLevels) jacobian += (h.clusters - 1.0) * std::log(c);
    const double ratio = logTarget(proposed, data) - current + jacobian;
    ++tuning.tried;
    // A NaN ratio compares false and rejects.
    if (ratio >= std::log(stream->runif())) {
        ++tuning.accepted;
        return;
    }
    for (const auto& h : heldLevels) h.restore();
    set(t);
}

}  // namespace telvo::sem::normal_common
