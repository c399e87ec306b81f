#pragma once
// Running log-sum-exp per cell, held as the running maximum and the sum of
// exp(x - max), so that the scaled sums never exceed the number of values
// whatever their size. Mergeable across chains.

#include <cstdint>

#include <armadillo>

namespace telvo {

template <typename T>
class LogSumExp;

// log sum exp(x) of a cell is max + log(sum); the log of the mean is that
// minus log(count).
template <>
class LogSumExp<arma::Cube<double>> {
public:
    // Adds one cube; throws telvo::error_debug "Does not match." when its
    // element count differs from the first one's. A NaN value makes its cell NaN.
    LogSumExp& operator+=(const arma::Cube<double>& x);
    // Merges another accumulator into this one; the other is left unchanged.
    LogSumExp& operator+=(const LogSumExp& other);
    // Adds a cube whose cells repeat with the given period, as did every cube
    // added before (see RunStat::addRepeating): the exponentials of the
    // first `period` cells serve the others.
    LogSumExp& addRepeating(const arma::Cube<double>& x, const arma::uword& period);

    std::uint64_t count = 0;
    arma::Cube<double> sum;
    arma::Cube<double> max;
};

}  // namespace telvo
