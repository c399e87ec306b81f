#include "sem/models/probit/probit_latent.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"

namespace telvo::sem::probit {

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double logRoot2Pi = 0.5 * std::log(2.0 * arma::datum::pi);

// Phi(x) and 1 - Phi(x) through erfc, which keeps the digits of either tail.
double lowerTail(const double& x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double upperTail(const double& x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

// log P(k) of a unit with mean mu and sd s.
double logCategoryProbability(const arma::vec& tau, const arma::uword& k, const arma::uword& K, const double& mu,
                              const double& s) {
    return logPhiInterval((lowerBound(tau, k) - mu) / s, (upperBound(tau, k, K) - mu) / s);
}

// The log density at x of N(mu, s^2) truncated to [lo, hi]; -inf outside.
double logTruncatedDensity(const double& x, const double& mu, const double& s, const double& lo, const double& hi) {
    if (!(x >= lo && x <= hi)) return -inf;
    const double d = (x - mu) / s;
    return -0.5 * d * d - logRoot2Pi - std::log(s) - logPhiInterval((lo - mu) / s, (hi - mu) / s);
}

}  // namespace

Categories::Categories(const arma::vec& y) {
    values = arma::unique(y.elem(arma::find_finite(y)));
    units.reserve(values.n_elem);
    for (const double v : values) units.push_back(arma::find(y == v));
}

arma::vec Categories::startThresholds() const {
    const arma::uword T = values.n_elem > 0 ? values.n_elem - 1 : 0;
    arma::vec tau(T, arma::fill::zeros);
    if (T <= 1) return tau;
    double total = 0.0;
    for (const arma::uvec& u : units) total += static_cast<double>(u.n_elem);
    double cumulative = 0.0;
    for (arma::uword i = 0; i < T; ++i) {
        cumulative += static_cast<double>(units[i].n_elem) / total;
        tau[i] = telvo::iPhi(cumulative, true);
    }
    return tau - tau[0];
}

double Categories::thresholdStepScale() const {
    const arma::uword K = values.n_elem;
    if (K <= 2) return 5.8;
    arma::vec share(K);
    for (arma::uword k = 0; k < K; ++k) share[k] = static_cast<double>(units[k].n_elem);
    share /= arma::accu(share);
    double cumulative = share[0], sum = 0.0;
    for (arma::uword k = 1; k + 1 < K; ++k) {
        cumulative += share[k];
        const double q = telvo::iPhi(std::min(cumulative, 1.0), true);
        const double density = std::exp(-0.5 * q * q) / std::sqrt(2.0 * M_PI);
        sum += 1.0 / (density * density * (1.0 / share[k] + 1.0 / share[k + 1]));
    }
    // c^2 / d times the spread of each threshold: the step that a random walk
    // on a normal posterior of d dimensions accepts at the target rate 0.35,
    // c^2 about 10.4 for one threshold and falling towards 3.5 as d grows.
    const double d = static_cast<double>(K - 2);
    const double c2 = 3.5 + 6.9 / (d * std::sqrt(d));
    return c2 / d * (sum / d);
}

double lowerBound(const arma::vec& tau, const arma::uword& k) { return k == 0 ? -inf : tau[k - 1]; }

double upperBound(const arma::vec& tau, const arma::uword& k, const arma::uword& K) {
    return k + 1 >= K ? inf : tau[k];
}

arma::uword categoryIndex(const double& x, const arma::vec& tau) {
    if (x <= 0.0) return 0;
    const arma::uword n = tau.n_elem;
    if (x > tau[n - 1]) return n;
    for (arma::uword k = 1; k < n; ++k)
        if (tau[k - 1] < x && x <= tau[k]) return k;
    throw telvo::error_debug("ERROR: Unable to categorize latent value.");
}

double categorize(const double& x, const arma::vec& tau, const arma::vec& values) {
    return values[categoryIndex(x, tau)];
}

arma::vec categorize(const arma::vec& x, const arma::vec& tau, const arma::vec& values) {
    arma::vec out(x.n_elem);
    for (arma::uword i = 0; i < x.n_elem; ++i) out[i] = categorize(x[i], tau, values);
    return out;
}

double logPhiInterval(const double& a, const double& b) {
    if (!(a < b)) return -inf;
    // Above the median the upper tails keep the digits of the difference.
    const double p = a > 0.0 ? upperTail(a) - upperTail(b) : lowerTail(b) - lowerTail(a);
    return p > 0.0 ? std::log(p) : -inf;
}

void drawTail(arma::vec& x, const arma::uvec& units, const arma::vec& sd, const double& bound, const bool& below,
              telvo::Random& rng) {
    for (const arma::uword i : units) rng.trNormT(x[i], bound, scaleAt(sd, i), below);
}

void drawMid(arma::vec& x, const arma::uvec& units, const arma::vec& sd, const double& lower, const double& upper,
             telvo::Random& rng) {
    for (const arma::uword i : units) rng.trNormM(x[i], lower, upper, scaleAt(sd, i));
}

void drawInIntervals(arma::vec& z, const arma::vec& mean, const arma::vec& sd, const arma::vec& tau,
                     const Categories& categories, telvo::Random& rng) {
    const arma::uword K = categories.size();
    if (K < 2) throw telvo::error_debug("An ordinal outcome needs two categories.");
    auto draw = [&](const arma::uword& k) {
        const arma::uvec& units = categories.units[k];
        if (units.is_empty()) return;
        z.elem(units) = mean.elem(units);
        if (k == 0)
            drawTail(z, units, sd, upperBound(tau, 0, K), true, rng);
        else if (k == K - 1)
            drawTail(z, units, sd, lowerBound(tau, k), false, rng);
        else
            drawMid(z, units, sd, lowerBound(tau, k), upperBound(tau, k, K), rng);
    };
    draw(0);
    draw(K - 1);
    for (arma::uword k = 1; k + 1 < K; ++k) draw(k);
}

ThresholdProposal proposeThresholds(const arma::vec& tau, const double& sigma, telvo::Random& rng) {
    const arma::uword T = tau.n_elem;
    ThresholdProposal out;
    out.tau = tau;
    out.tau[0] = 0.0;
    for (arma::uword j = 1; j + 1 < T; ++j) out.tau[j] = rng.trNorm(tau[j], out.tau[j - 1], tau[j + 1], sigma);
    out.tau[T - 1] = rng.trNorm(tau[T - 1], out.tau[T - 2], sigma, false);
    const arma::vec& s = out.tau;
    // The reverse proposal draws tau_j below the proposed tau*_{j+1}; where
    // the forward one put tau*_{j+1} at or below tau_j, it cannot return to
    // tau, so the proposal has no reverse density and is rejected. Accepting
    // it would pull neighbouring thresholds together whenever they lie closer
    // than the step (a category of one or two units).
    for (arma::uword j = 1; j + 1 < T; ++j)
        if (!(tau[j] < s[j + 1])) {
            out.logHastings = -inf;
            return out;
        }
    // The ratio of the normalising masses of the reverse and the forward
    // truncated proposals, threshold by threshold.
    double logR = 0.0;
    for (arma::uword j = 1; j + 1 < T; ++j)
        logR += logPhiInterval((s[j - 1] - tau[j]) / sigma, (tau[j + 1] - tau[j]) / sigma) -
                logPhiInterval((tau[j - 1] - s[j]) / sigma, (s[j + 1] - s[j]) / sigma);
    logR += logPhiInterval((s[T - 2] - tau[T - 1]) / sigma, inf) - logPhiInterval((tau[T - 2] - s[T - 1]) / sigma, inf);
    out.logHastings = logR;
    return out;
}

double logCategoryRatio(const arma::vec& tau, const arma::vec& tauStar, const arma::vec& mean, const arma::vec& sd,
                        const std::vector<arma::uvec>& units, const arma::uvec& missingUnits, const arma::vec& z) {
    const arma::uword K = units.size();
    double sum = 0.0;
    auto add = [&](const arma::uword& i, const arma::uword& k) {
        // The lowest category's mass, Phi(-mean), does not move with the thresholds.
        if (k == 0) return;
        const double s = scaleAt(sd, i);
        const double proposed = logCategoryProbability(tauStar, k, K, mean[i], s);
        const double current = logCategoryProbability(tau, k, K, mean[i], s);
        if (proposed == -inf && current == -inf) return;
        sum += proposed - current;
    };
    for (arma::uword k = 1; k < K; ++k)
        for (const arma::uword i : units[k]) add(i, k);
    for (const arma::uword i : missingUnits) add(i, categoryIndex(z[i], tau));
    return sum;
}

double carryLatent(const arma::vec& z, const arma::vec& tau, const arma::vec& tauStar, const Categories& categories,
                   const arma::uvec& missingUnits, const bool& observed, arma::vec& zStar) {
    const arma::uword K = categories.size();
    double logJacobian = 0.0;
    auto carry = [&](const arma::uword& i, const arma::uword& k) {
        if (k == 0) return;
        if (k == K - 1) {
            zStar[i] = z[i] + tauStar[k - 1] - tau[k - 1];
            return;
        }
        const double scale = (tauStar[k] - tauStar[k - 1]) / (tau[k] - tau[k - 1]);
        zStar[i] = tauStar[k - 1] + (z[i] - tau[k - 1]) * scale;
        logJacobian += std::log(scale);
    };
    if (observed)
        for (arma::uword k = 1; k < K; ++k)
            for (const arma::uword i : categories.units[k]) carry(i, k);
    for (const arma::uword i : missingUnits) carry(i, categoryIndex(z[i], tau));
    return logJacobian;
}

ThresholdStatistics::ThresholdStatistics(const arma::vec& tau) {
    window += tau;
    accumulated += tau;
    single = tau.n_elem == 1;
}

void ThresholdStatistics::update() {
    accumulated += window;
    window = telvo::RunStat<arma::Col<double>>();
    window += accumulated.mean;
}

void metropolisObserved(arma::vec& z, const arma::vec& step, const arma::vec& tau, const arma::vec& m,
                        const Categories& categories,
                        const std::function<arma::vec(const arma::vec&)>& targetRatio, tune_obj& tuner,
                        telvo::Random& rng) {
    const arma::uword n = m.n_elem;
    const arma::uword K = categories.size();
    // Proposal bounds: A_k = m_{k-1} (A_0 = m_0) and B_k = m_{k+1} (B_{n-1} = m_{n-1}).
    arma::vec A = m, B = m;
    if (n > 1) {
        A.subvec(1, n - 1) = m.subvec(0, n - 2);
        B.subvec(0, n - 2) = m.subvec(1, n - 1);
    }
    auto proposalLower = [&](const arma::uword& k) { return k == 0 ? -inf : (k == K - 1 ? A[n - 1] : A[k - 1]); };
    auto proposalUpper = [&](const arma::uword& k) { return k == 0 ? A[0] : (k == K - 1 ? inf : B[k]); };

    // Each proposal is a step from the unit's current value, truncated to
    // the proposal interval of its category.
    arma::vec proposal = z;
    auto propose = [&](const arma::uword& k) {
        const arma::uvec& units = categories.units[k];
        if (k == 0)
            drawTail(proposal, units, step, proposalUpper(k), true, rng);
        else if (k == K - 1)
            drawTail(proposal, units, step, proposalLower(k), false, rng);
        else
            drawMid(proposal, units, step, proposalLower(k), proposalUpper(k), rng);
    };
    propose(0);
    propose(K - 1);
    for (arma::uword k = 1; k + 1 < K; ++k) propose(k);

    arma::vec r = targetRatio(proposal);
    for (arma::uword k = 0; k < K; ++k) {
        const double lo = proposalLower(k), hi = proposalUpper(k);
        const double tlo = lowerBound(tau, k), thi = upperBound(tau, k, K);
        for (const arma::uword i : categories.units[k]) {
            const double s = scaleAt(step, i);
            // The reverse density is zero when the current value lies outside
            // the interval its reverse proposal is drawn from.
            r[i] += logTruncatedDensity(z[i], proposal[i], s, lo, hi) - logTruncatedDensity(proposal[i], z[i], s, lo, hi);
            const double x = proposal[i];
            const bool outside = k == 0 ? x > thi : (k == K - 1 ? x <= tlo : (x < tlo || x >= thi));
            if (outside) r[i] = -inf;
        }
    }
    for (arma::uword k = 0; k < K; ++k) {
        const arma::uvec& units = categories.units[k];
        if (units.is_empty()) continue;
        const arma::vec u = rng.runif(static_cast<int>(units.n_elem));
        for (arma::uword j = 0; j < units.n_elem; ++j) {
            const arma::uword i = units[j];
            if (std::log(u[j]) <= r[i]) {
                z[i] = proposal[i];
                ++tuner.accepted;
            }
        }
        tuner.tried += static_cast<std::uint32_t>(units.n_elem);
    }
}

}  // namespace telvo::sem::probit
