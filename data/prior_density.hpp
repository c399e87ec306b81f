#pragma once
// Prior densities of PARAMETER statements. Each takes (x, a, b, log) and gives
// the density at x, or its natural logarithm when log is true.

namespace telvo {

// Normal with mean a and variance b.
double dnorm(const double& x, const double& a, const double& b, const bool& log);
// Uniform on [a, b] (bounds inclusive).
double dunif(const double& x, const double& a, const double& b, const bool& log);
// A flat prior cut to [a, b]: 1 inside, 0 outside (bounds inclusive).
double dtrunc(const double& x, const double& a, const double& b, const bool& log);
// Beta with shapes a and b; Boost.Math raises its domain error outside [0, 1].
double dbeta(const double& x, const double& a, const double& b, const bool& log);
// Gamma with shape a and scale b; Boost.Math raises its domain error for x < 0.
double dgamma(const double& x, const double& a, const double& b, const bool& log);
// Inverse gamma with shape a and scale b; 0 (log: -inf) at x <= 0, and the
// kernel alone for an improper prior (a <= 0 or b == 0).
double dinvgamma(const double& x, const double& a, const double& b, const bool& log);
// Cauchy with location a and scale b.
double dcauchy(const double& x, const double& a, const double& b, const bool& log);
// Laplace with location a and scale b.
double dlaplace(const double& x, const double& a, const double& b, const bool& log);

// Distribution identifiers of the PARAMETER priors.
enum prior_distribution : int {
    prior_normal = 0,
    prior_truncated_normal = 1,
    prior_gamma = 2,
    prior_inverse_gamma = 3,
    prior_beta = 4,
    prior_laplace = 5,
    prior_cauchy = 6,
    prior_uniform = 7,
    prior_truncate = 8,
};

using prior_density_function = double (*)(const double&, const double&, const double&,
                                          const bool&);

// The density bound to a distribution identifier, or nullptr for an identifier
// without one (the truncated normal, and any value outside 0 to 8).
prior_density_function prior_density(int identifier);

}  // namespace telvo
