#pragma once
// Per imputed cell of selected columns, the distinct values the cell took
// with how often, for the median of the averaged imputed data set (ordinal
// and count variables). Mergeable across chains.

#include <cstdint>
#include <map>
#include <vector>

#include <armadillo>

namespace telvo {

class RunMedian {
public:
    RunMedian() = default;
    // The data-matrix columns to summarise.
    explicit RunMedian(const std::vector<std::uint64_t>& columns);

    // Adds one completed data set; every data set must have the row count of
    // the first one.
    RunMedian& operator+=(const arma::mat& data);
    // Merges another accumulator into this one; the other is left unchanged.
    RunMedian& operator+=(const RunMedian& other);
    // data with the listed columns replaced by the medians: the lower middle
    // value for an even total, the rounded value of data for a cell that met
    // more than kMaxValues distinct values, and the value of data for a cell
    // that never saw a value.
    arma::mat applyTo(arma::mat data) const;

    // A cell keeps at most this many distinct values; one more gives it up.
    static constexpr std::size_t kMaxValues = 100;

    std::vector<std::uint64_t> columns;
    // counts[column][row]: value -> weight, in ascending order of value.
    std::vector<std::vector<std::map<double, double>>> counts;
    std::vector<std::vector<bool>> gave_up;
};

}  // namespace telvo
