#include "sem/models/polya_gamma/polya_gamma.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "chains/random.hpp"

namespace telvo::sem::polya_gamma {

namespace {

// The truncation point between the two pieces of the proposal.
constexpr double t = 0.6366197723675814;             // 2 / pi
constexpr double piSquaredOver8 = 1.2337005501361697;
constexpr double sqrtHalfPi = 1.2533141373155001;
constexpr double fourOverPi = 1.2732395447351628;
constexpr double pi = 3.14159265358979323846;

// The n-th term of the alternating series of the J*(1, 0) density at x,
// in its left (x <= t) or right form.
double seriesTerm(const unsigned& n, const double& x) {
    const double k = (n + 0.5) * pi;
    if (x > t) return k * std::exp(-k * k * x / 2.0);
    const double h = n + 0.5;
    return std::pow(2.0 / (pi * x), 1.5) * k * std::exp(-2.0 * h * h / x);
}

}  // namespace

double logPhi(const double& v) {
    if (v > -30.0) return std::log(0.5 * std::erfc(-v / std::sqrt(2.0)));
    // Mills-ratio series: Phi(v) ~ phi(v) / |v| (1 - 1/v^2 + 3/v^4 - 15/v^6).
    const double v2 = v * v;
    return -v2 / 2.0 - std::log(-v) - 0.5 * std::log(2.0 * pi) +
           std::log1p(-1.0 / v2 + 3.0 / (v2 * v2) - 15.0 / (v2 * v2 * v2));
}

double rightPieceProbability(const double& z) {
    const double K = piSquaredOver8 + z * z / 2.0;
    const double b = sqrtHalfPi * (z * t - 1.0);
    const double a = -sqrtHalfPi * (z * t + 1.0);
    const double x0 = std::log(K) + K * t;
    const double xb = x0 - z + logPhi(b);
    const double xa = x0 + z + logPhi(a);
    return 1.0 / (1.0 + fourOverPi * (std::exp(xb) + std::exp(xa)));
}

double draw(telvo::Random& rng, const double& eta) {
    const double z = std::fabs(eta) / 2.0;
    const double K = piSquaredOver8 + z * z / 2.0;
    // The mean of the inverse-Gaussian piece; infinite at eta = 0, where the
    // truncated draw accepts its first proposal.
    const double mu = 1.0 / z;
    const double pRight = rightPieceProbability(z);
    const std::uint32_t cap = telvo::Random::pg_max_niter;
    for (std::uint32_t proposal = 0; proposal < cap; ++proposal) {
        const double U1 = rng.runif();
        const double U2 = rng.runif();
        const double X = U1 < pRight ? t + (-std::log(1.0 - rng.raw_uniform())) / K : rng.rtignorm(mu, t);
        // A truncated inverse-Gaussian draw that gave up has no series to
        // test: the proposal is rejected at once.
        if (std::isnan(X)) continue;
        double S = X > t ? (pi / 2.0) * std::exp(-piSquaredOver8 * X)
                         : (pi / 2.0) * std::pow(2.0 / (pi * X), 1.5) * std::exp(-1.0 / (2.0 * X));
        const double Y = U2 * S;
        for (std::uint32_t n = 1; n <= cap; ++n) {
            if (n % 2 == 1) {
                S -= seriesTerm(n, X);
                if (S > Y) return X / 4.0;
            } else {
                S += seriesTerm(n, X);
                if (Y > S) break;
            }
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace telvo::sem::polya_gamma
