#pragma once
// Goodness-of-fit statistics for the sampler tests.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

namespace telvo::test {

// sqrt(n) times the Kolmogorov-Smirnov distance of the sample from cdf.
inline double ksStatistic(std::vector<double> x, const std::function<double(double)>& cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double f = cdf(x[i]);
        d = std::max({d, (i + 1) / n - f, f - i / n});
    }
    return std::sqrt(n) * d;
}

// The asymptotic 0.999 quantile of sqrt(n) D: a fitting sample exceeds it once
// in a thousand seeds.
constexpr double kKsCritical = 1.9495;

// The 0.999 quantile of a chi-square with df degrees of freedom.
inline double chiSquareCritical(int df) {
    return boost::math::quantile(boost::math::chi_squared_distribution<>(df), 0.999);
}

}  // namespace telvo::test
