/*
 * Combines normal kernels by precision, draws independent normals for chosen elements, and
 * restarts an inverse gamma from its prior.
 */
#include "sem/distributions.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem::autosolver {

// Comparisons with NaN are false, so NaN needs no test of its own.
bool is_finite(const double& x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

normal::normal(const arma::vec& m, const double& v) : mean(m), variance(m.n_elem, arma::fill::value(v)) {}

normal::normal(const arma::vec& m, const arma::vec& v) : mean(m), variance(v) {
    if (m.n_elem != v.n_elem) throw telvo::error_debug("Distribution Mean and Variance not same elements");
}

arma::vec normal::draw(const arma::uvec& idx, telvo::Random* rng) const {
    arma::vec z(idx.n_elem);
    // The loop order decides which element gets which number of the stream, so changing it changes
    // seeded results.
    for (arma::uword i = 0; i < idx.n_elem; ++i) z[i] = rng->normal(rng->engine);
    return arma::vec(mean(idx)) + z % arma::sqrt(arma::vec(variance(idx)));
}

normal_1D normal_1D::operator*(const normal_1D& other) const {
    if (truncation && other.truncation)
        throw telvo::error_debug("Cannot truncate an already truncated distribution.");
    normal_1D result;
    result.truncation = truncation ? truncation : other.truncation;
    const bool a = is_finite(mean) && is_finite(variance);
    const bool b = is_finite(other.mean) && is_finite(other.variance);
    if (a && b) {
        // Means 0 and 4 with variances 1 and 3 give total 4, mean 4 / 4 = 1 and variance 3 / 4 =
        // 0.75.
        const double total = variance + other.variance;
        result.mean = (mean * other.variance + other.mean * variance) / total;
        result.variance = variance * other.variance / total;
    } else if (a) {
        result.mean = mean;
        result.variance = variance;
    } else if (b) {
        result.mean = other.mean;
        result.variance = other.variance;
    }
    // With neither factor informative, mean and variance stay NaN, so a later product takes the
    // other factor's values.
    return result;
}

inv_gamma inv_gamma::_prior(const arma::mat&, const inv_gamma&, double shape, double scale) {
    return inv_gamma(shape, scale);
}

}  // namespace telvo::sem::autosolver
