/*
 * Scales raw draws from a random stream into uniform, normal and 0/1 values, one per row. The
 * public overloads let an input be a column or a scalar and forward to two templates that read row
 * i through at(), so a scalar is reused without being expanded. The templates check their rows
 * before they touch the stream, so a rejected call leaves it where it was. bernoulli checks row by
 * row after drawing, so its error comes when the stream has already advanced.
 */
#include "expr/random_draws.hpp"

#include <cmath>

#include "chains/random.hpp"
#include "expr/error.hpp"

namespace telvo {
namespace evaluate {

namespace {

// Row i of a column input, or the scalar input itself.
inline double at(const arma::vec& v, arma::uword i) { return v[i]; }
inline double at(const double& v, arma::uword) { return v; }

// A missing bound passes: its row comes out missing.
template <typename L, typename U>
void check_bounds(const std::uint32_t& n, const L& lower, const U& upper) {
    // A column must hold at least n values, since its length is not checked here; with n = 0
    // nothing is read.
    for (arma::uword i = 0; i < n; ++i)
        if (at(lower, i) >= at(upper, i))
            throw error("ERROR: Lower bound is greater than or equal to upper bound.");
}

// Zero is rejected along with negative values. NaN <= 0 is false, so a missing variance passes and
// its draw comes out NaN.
template <typename V>
void check_variance(const std::uint32_t& n, const V& variance) {
    for (arma::uword i = 0; i < n; ++i)
        if (at(variance, i) <= 0.0) throw error("ERROR: Variance is not greater than 0.");
}

template <typename L, typename U>
arma::vec draw_uniform(telvo::Random* stream, const std::uint32_t& n, const L& lower, const U& upper) {
    check_bounds(n, lower, upper);
    arma::vec draws = stream->runif(static_cast<int>(n));
    // With bounds 2 and 6, a raw draw of 0.25 becomes 4 * 0.25 + 2 = 3.
    for (arma::uword i = 0; i < n; ++i) draws[i] = (at(upper, i) - at(lower, i)) * draws[i] + at(lower, i);
    return draws;
}

template <typename M, typename V>
arma::vec draw_normal(telvo::Random* stream, const std::uint32_t& n, const M& mean, const V& variance) {
    check_variance(n, variance);
    arma::vec draws = stream->randn(static_cast<int>(n), 1);
    // Variance 4 and mean 10 map a raw -0.5 to -0.5 * 2 + 10 = 9.
    for (arma::uword i = 0; i < n; ++i) draws[i] = draws[i] * std::sqrt(at(variance, i)) + at(mean, i);
    return draws;
}

}  // namespace

arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const double& lower, const double& upper) {
    return draw_uniform(stream, n, lower, upper);
}
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const arma::vec& lower, const arma::vec& upper) {
    return draw_uniform(stream, n, lower, upper);
}
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const arma::vec& lower, const double& upper) {
    return draw_uniform(stream, n, lower, upper);
}
arma::vec uniform(telvo::Random* stream, const std::uint32_t& n, const double& lower, const arma::vec& upper) {
    return draw_uniform(stream, n, lower, upper);
}

arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const double& mean, const double& variance) {
    return draw_normal(stream, n, mean, variance);
}
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const arma::vec& mean, const double& variance) {
    return draw_normal(stream, n, mean, variance);
}
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const arma::vec& mean, const arma::vec& variance) {
    return draw_normal(stream, n, mean, variance);
}
arma::vec normal(telvo::Random* stream, const std::uint32_t& n, const double& mean, const arma::vec& variance) {
    return draw_normal(stream, n, mean, variance);
}

arma::vec bernoulli(telvo::Random* stream, const arma::vec& probability) {
    arma::vec draws = stream->runif(static_cast<int>(probability.n_elem));
    for (arma::uword i = 0; i < probability.n_elem; ++i) {
        const double p = probability[i];
        // The limits 0 and 1 are themselves accepted. For p = 0.3 a raw 0.29 gives 1 and a raw 0.3
        // gives 0.
        if (p < 0.0 || p > 1.0) throw error("ERROR: Probability not between 0 or 1.");
        // A missing probability compares false and gives 0.
        draws[i] = draws[i] < p ? 1.0 : 0.0;
    }
    return draws;
}

}  // namespace evaluate
}  // namespace telvo
