#include "sem/models/kernels/effect_scale.hpp"

#include <cmath>

#include "chains/random.hpp"

namespace telvo::sem::gibbs {

bool effectScaleMove = true;

double covarianceScaleDegree(const unsigned& q, const int& prior) {
    const double qq = q;
    const double df = prior == 1 ? qq + 1.0 : (prior == 2 ? -(qq + 1.0) : 0.0);
    return -(qq * df);
}

double effectScalePower(const unsigned& q, const int& prior) {
    if (q == 0 || prior != 2) return -1.0;
    return covarianceScaleDegree(q, prior) - 1.0;
}

double drawEffectScale(const double& a, const double& b, const double& k, telvo::Random& rng) {
    if (!(a > 0.0) || !std::isfinite(a) || !std::isfinite(b) || !(k >= 0.0) || !std::isfinite(k)) return 1.0;
    // The mode solves a m^2 - b m - k = 0; written without the cancellation
    // of b - sqrt(b^2 + 4 a k) for b < 0.
    const double root = std::sqrt(b * b + 4.0 * a * k);
    const double m = b >= 0.0 ? (b + root) / (2.0 * a) : 2.0 * k / (root - b);
    if (!(m > 0.0) || !std::isfinite(m)) return 1.0;
    const bool normalEnvelope = a * m * m >= k;
    const double sd = 1.0 / std::sqrt(a);
    const double rate = k / m;
    // Finite inputs accept each try with a probability bounded away from 0;
    // the cap only guards against arithmetic that no data reach.
    for (int tries = 0; tries < 100000; ++tries) {
        double x;
        double logAccept;
        if (normalEnvelope) {
            x = m + sd * rng.normal(rng.engine);
            if (!(x > 0.0)) continue;
            // k log(x / m) under its tangent k (x / m - 1).
            logAccept = k > 0.0 ? k * (std::log(x / m) - (x / m - 1.0)) : 0.0;
        } else {
            x = rng.rgamma(k + 1.0, 1.0 / rate);
            if (!(x > 0.0)) continue;
            // -a x^2 / 2 under its tangent at m, -a m x + a m^2 / 2.
            logAccept = -0.5 * a * (x - m) * (x - m);
        }
        if (std::log(rng.runif()) <= logAccept) return x;
    }
    return 1.0;
}

}  // namespace telvo::sem::gibbs
