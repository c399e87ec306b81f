#include "chains/random.hpp"

#include <cmath>
#include <deque>
#include <limits>

namespace telvo {

std::uint32_t Random::pg_max_niter = 10000;
std::uint32_t Random::trunc_norm_max_niter = 10000;
arma::vec Random::pg_vec = Random::pg_terms(200);

namespace {

// Sign-widens a 32-bit value to the 128-bit state type: -1 becomes 2^128 - 1.
pcg_extras::pcg128_t widen(std::int32_t v) {
    return static_cast<pcg_extras::pcg128_t>(static_cast<__int128>(v));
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

double Random::raw_uniform() {
    // The conversion rounds to nearest, so outputs close to 2^64 round up to 1;
    // those are kept inside [0, 1) as the largest double below 1.
    const double u = static_cast<double>(engine()) * 0x1p-64;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

double Random::exponential(double rate) { return -std::log(1.0 - raw_uniform()) / rate; }

double Random::runif() { return uniform(engine); }

arma::vec Random::runif(int n) {
    arma::vec out(n, arma::fill::zeros);
    for (auto& v : out) v = uniform(engine);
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
    const double u = uniform(engine);
    return prob[i] > u ? i : alias[i];
}

arma::vec Random::rnbin(const double& r, arma::vec p) {
    const arma::uword n = p.n_elem;
    // p now holds the odds of failure, the scale of the gamma mixing draw.
    p = (1.0 - p) / p;

    // A success probability of 1 gives no failures: its scale is 0, which the
    // gamma and Poisson distributions do not accept, so such an element takes
    // no draw and its count is 0.
    arma::vec lambda(n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        if (p[i] > 0.0) {
            std::gamma_distribution<double> gamma(r, p[i]);
            lambda[i] = gamma(engine);
        }
    }
    arma::vec y(n, arma::fill::zeros);
    for (arma::uword i = 0; i < n; ++i) {
        if (lambda[i] > 0.0) {
            std::poisson_distribution<long long> poisson(lambda[i]);
            y[i] = static_cast<double>(poisson(engine));
        }
    }
    return y;
}

}  // namespace telvo
