#include "chains/random.hpp"

#include <cmath>
#include <deque>
#include <limits>

#include "sem/models/polya_gamma/polya_gamma.hpp"

namespace telvo {

std::uint32_t Random::pg_max_niter = 10000;
std::uint32_t Random::trunc_norm_max_niter = 10000;
arma::vec Random::pg_vec = Random::pg_terms(200);

namespace {

// Sign-widens a 32-bit value to the 128-bit state type: -1 becomes 2^128 - 1.
pcg_extras::pcg128_t widen(std::int32_t v) {
    return static_cast<pcg_extras::pcg128_t>(static_cast<__int128>(v));
}

// u < exp(-t) for t >= 0, the acceptance test of the rejection samplers.
// exp(-t) lies between 1 - t and 1 / (1 + t); a uniform clear of either bound
// by far more than the rounding of exp is decided without it, with the same
// outcome, so the draws stay as they are and most tries skip the exp.
bool belowExpNeg(const double u, const double t) {
    if (u < 1.0 - t - 1e-12) return true;
    if (t >= 0.0 && u > 1.0 / (1.0 + t) + 1e-12) return false;
    return u < std::exp(-t);
}

}  // namespace

Random::Random(std::int32_t seed, std::int32_t stream, double jitter)
    : engine(widen(seed), widen(stream)) {
    if (jitter > 0.0) {
        start_scale = 1.0 + jitter;
        start_shift = 1.0 + 3.0 * jitter;
    } else if (jitter < 0.0) {
        start_scale = 1.0 / (1.0 + std::fabs(jitter));
        start_shift = 3.0 * jitter - 1.0;
    }
}

arma::vec Random::pg_terms(std::uint32_t n) {
    arma::vec terms(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        const double x = 0.5 + k;
        terms[k] = 4.0 * arma::datum::pi * arma::datum::pi * x * x;
    }
    return terms;
}

double Random::exponential(double rate) { return -std::log(1.0 - raw_uniform()) / rate; }

arma::vec Random::runif(int n) {
    arma::vec out(n, arma::fill::zeros);
    for (auto& v : out) v = raw_uniform();
    return out;
}

arma::mat Random::randn(const int& rows, const int& cols) {
    arma::mat out(rows, cols);
    for (auto& v : out) v = normal(engine);
    return out;
}

double Random::rgamma(const double& shape, const double& scale) {
    std::gamma_distribution<double> gamma(shape, scale);
    return gamma(engine);
}

arma::mat Random::rwish(const int& df, const arma::mat& S) {
    const arma::mat Z = randn(df, static_cast<int>(S.n_rows));
    const arma::mat U = arma::chol(S);  // upper: S = U'U
    const arma::mat X = Z * U;
    return X.t() * X;
}

arma::mat Random::riwish(const int& df, const arma::mat& S) {
    return arma::inv_sympd(rwish(df, arma::inv_sympd(S)));
}

arma::uword Random::rmnom(arma::rowvec p) {
    const arma::uword K = p.n_elem;
    std::vector<arma::uword> alias(K, 0);
    std::vector<double> prob(K, 0.0);
    p *= static_cast<double>(K);

    std::deque<arma::uword> small;
    std::deque<arma::uword> large;
    for (arma::uword i = 0; i < K; ++i) {
        if (p[i] < 1.0) {
            small.push_back(i);
        } else {
            large.push_back(i);
        }
    }
    while (!small.empty() && !large.empty()) {
        const arma::uword l = small.front();
        small.pop_front();
        const arma::uword g = large.front();
        large.pop_front();
        prob[l] = p[l];
        alias[l] = g;
        p[g] = (p[l] - 1.0) + p[g];
        if (p[g] < 1.0) {
            small.push_back(g);
        } else {
            large.push_back(g);
        }
    }
    for (const auto g : large) prob[g] = 1.0;
    for (const auto l : small) prob[l] = 1.0;

    std::uniform_int_distribution<arma::uword> column(0, K - 1);
    const arma::uword i = column(engine);
    const double u = raw_uniform();
    return prob[i] > u ? i : alias[i];
}

arma::vec Random::rnbin(const double& r, arma::vec p) {
    const arma::uword n = p.n_elem;
    // p now holds the odds of failure, the scale of the gamma mixing draw.
    p = (1.0 - p) / p;

    // A success probability of 1 gives no failures: its scale is 0, which the
    // gamma and Poisson distributions do not accept, so such an element takes
    // no draw and its count is 0. A probability outside (0, 1] (an odds that is
    // negative, infinite or NaN) has no count either: it takes no draw and
    // gives NaN rather than calling the distributions outside their domain.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    arma::vec lambda(n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        if (p[i] > 0.0 && std::isfinite(p[i])) {
            std::gamma_distribution<double> gamma(r, p[i]);
            lambda[i] = gamma(engine);
        } else if (p[i] != 0.0) {
            lambda[i] = nan;
        }
    }
    // A rate past 2^53 gives a count that no double holds exactly (and past
    // the range of the Poisson draw's integers, a draw that never returns):
    // it takes no draw and gives NaN too.
    arma::vec y(n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        if (lambda[i] > 0.0 && lambda[i] <= 0x1p53) {
            std::poisson_distribution<long long> poisson(lambda[i]);
            y[i] = static_cast<double>(poisson(engine));
        } else if (!(lambda[i] == 0.0)) {
            y[i] = nan;
        }
    }
    return y;
}

// One-sided truncated normal by exponential rejection (Robert, 1995). The
// problem is mirrored to a lower bound; the proposal is h + Exp(alpha) on the
// standardised scale with the rate alpha that maximises the acceptance rate,
// which stays high however far the bound lies in the tail. After
// trunc_norm_max_niter failed tries it gives up just inside the truncation,
// 0.01 in the data's units, and sets gaveUp.
double Random::oneSided(double mean, double bound, double sd, bool upper, bool& gaveUp) {
    gaveUp = false;
    if (upper) {
        mean = -mean;
        bound = -bound;
    }
    const double h = (bound - mean) / sd;
    const double alpha = (h + std::sqrt(h * h + 4.0)) / 2.0;
    const std::uint32_t n = trunc_norm_max_niter;
    std::uint64_t tries = 0;
    for (;;) {
        const double z = h + exponential(alpha);
        const double d = alpha - z;
        const double u = raw_uniform();
        ++tries;
        if (tries > n) {
            gaveUp = true;
            const double r = bound + 0.01;
            return upper ? -r : r;
        }
        if (alpha > h ? belowExpNeg(u, d * d / 2.0)
                      : u < std::exp((h - alpha) * (h - alpha) / 2.0) * std::exp(-d * d / 2.0)) {
            const double r = mean + z * sd;
            return upper ? -r : r;
        }
    }
}

double Random::trNorm(double mean, double bound, double sd, bool upper) {
    bool gaveUp;
    return oneSided(mean, bound, sd, upper, gaveUp);
}

void Random::trNormT(double& x, double bound, double sd, bool upper) {
    bool gaveUp;
    x = oneSided(x, bound, sd, upper, gaveUp);
    // The give-up of this form has always taken one normal draw after the two
    // uniforms of its last try; it is kept so that the stream advances alike,
    // while the value stays inside the truncation.
    if (gaveUp) normal(engine);
}

// Two-sided truncated normal by uniform rejection on the standardised
// interval [a, b]; the acceptance ratio is taken relative to the density at
// the point of the interval nearest to the mean.
double Random::trNorm(double mean, double lo, double hi, double sd) {
    const double a = (lo - mean) / sd;
    const double b = (hi - mean) / sd;
    const std::uint32_t n = trunc_norm_max_niter;
    std::uint64_t tries = 0;
    for (;;) {
        const double z = a + (b - a) * raw_uniform();
        // The acceptance ratio exp(-t), t >= 0.
        const double t = b < 0.0 ? (z * z - b * b) / 2.0 : (a > 0.0 ? (z * z - a * a) / 2.0 : z * z / 2.0);
        const double u = raw_uniform();
        ++tries;
        if (tries > n) {
            // Give up at the bound nearer to the mean (lo for a NaN mean).
            return (hi - mean < mean - lo) ? hi : lo;
        }
        if (belowExpNeg(u, t)) return mean + sd * z;
    }
}

void Random::trNormM(double& x, double lo, double hi, double sd) { x = trNorm(x, lo, hi, sd); }

double Random::pg(const double& b, const double& c) { return sem::polya_gamma::draw(*this, b, c); }

// Inverse Gaussian IG(mu, 1) truncated to (0, t], the proposal of the exact
// PG(1, z) sampler (Devroye's method as used by Windle's sampler).
double Random::rtignorm(const double& mu, const double& t) {
    const std::uint32_t n = pg_max_niter;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (mu > t) {
        // Proposal from the truncated Levy tail, accepted with exp(-Z^2 X / 2).
        if (n == 0) return nan;
        const double Z = 1.0 / mu;
        for (std::uint32_t round = 0; round < n; ++round) {
            bool found = false;
            double E1 = 0.0;
            for (std::uint32_t pair = 1; pair <= n; ++pair) {
                E1 = exponential(1.0);
                const double E2 = exponential(1.0);
                if (E1 * E1 <= 2.0 * E2 / t) {
                    found = pair < n;
                    break;
                }
            }
            if (!found) continue;
            const double s = 1.0 + t * E1;
            const double X = t / (s * s);
            const double u = raw_uniform();
            if (std::exp(-Z * Z * X / 2.0) >= u) return X;
        }
        return nan;
    }
    // Inverse-Gaussian draws (Michael, Schucany and Haas) until one is at or
    // below t.
    for (std::uint32_t i = 0; i < n; ++i) {
        const double z = normal(engine);
        const double y = z * z;
        const double my = mu * y;
        double X = mu + mu * my / 2.0 - (mu / 2.0) * std::sqrt(4.0 * my + my * my);
        const double u = raw_uniform();
        // The other root mu^2 / X; for a tiny mu (an extreme tilt) mu^2
        // underflows, so it is formed as mu (mu / X) there.
        if (u > mu / (mu + X)) X = mu > 1e-150 ? mu * mu / X : mu * (mu / X);
        if (X <= t) return X;
    }
    return nan;
}

}  // namespace telvo
