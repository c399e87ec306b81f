/*
 * Evaluates the prior densities and picks one by its distribution identifier. The density
 * functions share one signature and keep no state, so prior_density can hand any of them out as a
 * plain function pointer. A caller looks the pointer up once and then passes the point, the two
 * parameters and the log switch on each call.
 */
#include "data/prior_density.hpp"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace telvo {

namespace {
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
}

double dnorm(const double& x, const double& a, const double& b, const bool& log) {
    const double s = std::sqrt(b);
    const double z = (x - a) / s;
    // Summed directly instead of taking the log of the density, so it stays finite far out: at z =
    // 40 the exponential underflows to 0, but with s = 1 this gives about -800.9.
    if (log) return -(0.9189385332046728 + 0.5 * z * z + std::log(s));
    return 0.3989422804014327 / s * std::exp(-0.5 * z * z);
}

double dunif(const double& x, const double& a, const double& b, const bool& log) {
    const bool inside = a <= x && x <= b;
    if (log) return inside ? -std::log(b - a) : minusInfinity;
    return inside ? 1.0 / (b - a) : 0.0;
}

double dtrunc(const double& x, const double& a, const double& b, const bool& log) {
    const bool inside = a <= x && x <= b;
    if (log) return inside ? 0.0 : minusInfinity;
    return inside ? 1.0 : 0.0;
}

double dbeta(const double& x, const double& a, const double& b, const bool& log) {
    const double density = boost::math::ibeta_derivative(a, b, x);
    return log ? std::log(density) : density;
}

double dgamma(const double& x, const double& a, const double& b, const bool& log) {
    // Dividing x by the scale needs the second division by b to keep the total mass at 1: a = 1, b
    // = 2, x = 2 gives exp(-1) / 2, about 0.184.
    const double density = boost::math::gamma_p_derivative(a, x / b) / b;
    return log ? std::log(density) : density;
}

double dinvgamma(const double& x, const double& a, const double& b, const bool& log) {
    // The negated test also catches a NaN x, and it keeps zero away from the logarithm and the
    // division below.
    if (!(x > 0.0)) return log ? minusInfinity : 0.0;
    // An improper prior (a shape of 0 or below, or a scale of 0) has no
    // normalising constant: its kernel alone, which is all a Metropolis ratio
    // needs. IG(-1, 0) is the flat prior on (0, inf), IG(0, 0) the 1/x prior.
    const double constant = a > 0.0 && b > 0.0 ? a * std::log(b) - boost::math::lgamma(a) : 0.0;
    const double logDensity = constant - (1.0 + a) * std::log(x) - b / x;
    return log ? logDensity : std::exp(logDensity);
}

double dcauchy(const double& x, const double& a, const double& b, const bool& log) {
    const double z = (x - a) / b;
    if (log) return -(std::log(b) + 1.1447298858494002 + std::log(z * z + 1.0));
    return 1.0 / ((z * z + 1.0) * b * 3.141592653589793);
}

double dlaplace(const double& x, const double& a, const double& b, const bool& log) {
    const double distance = std::fabs(x - a) / b;
    if (log) return -std::log(b) - 0.6931471805599453 - distance;
    return std::exp(-distance) / (2.0 * b);
}

prior_density_function prior_density(int identifier) {
    switch (identifier) {
        case prior_normal: return dnorm;
        case prior_gamma: return dgamma;
        case prior_inverse_gamma: return dinvgamma;
        case prior_beta: return dbeta;
        case prior_laplace: return dlaplace;
        case prior_cauchy: return dcauchy;
        case prior_uniform: return dunif;
        case prior_truncate: return dtrunc;
        // prior_truncated_normal ends up here too, so test the result before calling through it.
        default: return nullptr;
    }
}

}  // namespace telvo
