/*
 * Evaluates Boost's inverse normal CDF with the default mean 0 and standard deviation 1.
 */
#include "chains/normal_quantile.hpp"

#include <boost/math/distributions/normal.hpp>

namespace telvo::diagnostics {

double normalQuantile(double p) {
    return boost::math::quantile(boost::math::normal_distribution<>(), p);
}

}  // namespace telvo::diagnostics
