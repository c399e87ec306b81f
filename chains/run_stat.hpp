#pragma once
// Running mean and sum of squared deviations of equally shaped values
// (Welford's update), mergeable across chains (Chan's pairwise formula) with
// the same result as one pass over all values.

#include <cstdint>

#include <armadillo>

namespace telvo {

// Instantiated for arma::Mat<double>, arma::Col<double> and arma::Cube<double>;
// every operation works element by element. The variance of the values is
// m2 / (count - 1).
template <typename T>
class RunStat {
public:
    // Adds one value; it must have the dimensions of the first one.
    RunStat& operator+=(const T& x);
    // Merges another accumulator into this one; the other is left unchanged.
    RunStat& operator+=(const RunStat& other);
    // Adds a value whose cells repeat with the given period (cell i equals
    // cell i - period), as did every value added before: the first `period`
    // cells are updated and copied to the others, which are the numbers
    // operator+= gives them. A period that does not divide the cells, or is
    // 0, adds the value whole.
    RunStat& addRepeating(const T& x, const arma::uword& period);

    T mean;  // empty until the first value
    T m2;    // empty until the second value
    std::uint32_t count = 0;
};

extern template class RunStat<arma::Mat<double>>;
extern template class RunStat<arma::Col<double>>;
extern template class RunStat<arma::Cube<double>>;

}  // namespace telvo
