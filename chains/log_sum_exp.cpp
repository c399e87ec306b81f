/*
 * Accumulates cubes cell by cell and merges accumulators, keeping each cell's largest value apart
 * from the sum of exponentials scaled by it. Plain addition is addRepeating with the whole cube as
 * its period. Merging hands a side that holds a single cube back to plain addition and otherwise
 * rescales the side with the smaller maximum.
 */
#include "chains/log_sum_exp.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"

namespace telvo {

LogSumExp<arma::Cube<double>>& LogSumExp<arma::Cube<double>>::operator+=(const arma::Cube<double>& x) {
    return addRepeating(x, x.n_elem);
}

LogSumExp<arma::Cube<double>>& LogSumExp<arma::Cube<double>>::addRepeating(const arma::Cube<double>& x,
                                                                           const arma::uword& period) {
    const std::uint64_t c = count;
    // Checked before count or any cell changes, so a mismatched cube leaves the accumulator as it
    // was.
    if (c > 0 && x.n_elem != sum.n_elem) throw error_debug("Does not match.");
    count = c + 1;
    if (c == 0) {
        max = x;
        sum.ones(arma::size(x));
        return *this;
    }
    // A period of zero, or one that does not divide the cell count, falls back to working every
    // cell.
    const arma::uword n = period > 0 && x.n_elem % period == 0 ? period : x.n_elem;
    // One pass per cell: a value below the maximum adds its scaled term; a
    // larger one (or a NaN, which fails the comparison) rescales the sum.
    for (arma::uword i = 0; i < n; ++i) {
        if (x[i] <= max[i]) {
            sum[i] += std::exp(x[i] - max[i]);
        } else {
            // With max 0 and sum 1, adding log 2 gives 1 * 0.5 + 1 = 1.5 under the new maximum,
            // and 2 * 1.5 = 3 = 1 + 2. The sum must be rescaled before max is overwritten.
            sum[i] = sum[i] * std::exp(max[i] - x[i]) + 1.0;
            max[i] = x[i];
        }
    }
    // With 12 cells and period 4, cells 0 to 3 are copied to 4 and 8.
    for (arma::uword i = n; i < x.n_elem; i += n) {
        std::copy(sum.memptr(), sum.memptr() + n, sum.memptr() + i);
        std::copy(max.memptr(), max.memptr() + n, max.memptr() + i);
    }
    return *this;
}

LogSumExp<arma::Cube<double>>& LogSumExp<arma::Cube<double>>::operator+=(const LogSumExp& other) {
    const std::uint64_t n = count;
    const std::uint64_t m = other.count;
    if (n == 0 || sum.n_elem == 0) {
        if (this != &other) *this = other;
        return *this;
    }
    if (m == 0 || other.sum.n_elem == 0) return *this;
    // After one cube every sum is 1 and max is that cube, so max can be added as a value. The copy
    // keeps it apart from the max being written when other is *this.
    if (m == 1) return *this += arma::Cube<double>(other.max);
    if (n == 1) {
        const arma::Cube<double> v = max;
        *this = other;
        return *this += v;
    }
    if (sum.n_elem != other.sum.n_elem) throw error_debug("Does not match.");
    count = n + m;
    for (arma::uword i = 0; i < sum.n_elem; ++i) {
        const double a = max[i];
        const double b = other.max[i];
        // Adding directly also avoids the NaN that a - b gives for equal infinities.
        if (a == b) {
            sum[i] += other.sum[i];
        } else if (a > b) {
            sum[i] += other.sum[i] * std::exp(b - a);
        } else {
            sum[i] = sum[i] * std::exp(a - b) + other.sum[i];
            max[i] = b;
        }
    }
    return *this;
}

}  // namespace telvo
