#pragma once
// The descriptive summaries of the imputed data (mean, standard deviation,
// quartiles, minimum, maximum), made every iteration for values that change
// at few positions between calls: the observed values stay, the imputed ones
// move. The order statistics come from the sorted values that have never
// changed, kept from call to call, merged with the sorted values that do, so
// a call costs one pass over the values and a sort of the changing ones
// instead of a selection pass over all of them per order statistic. The
// results are those of Summary::summarize, bit for bit.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "chains/summary.hpp"

namespace telvo {

class DescriptiveRows {
public:
    explicit DescriptiveRows(const std::vector<Summary::column>& kinds);

    // Summary::summarize(m, kinds): one row per row of m (its values in the
    // columns). A row of another length than at the last call, or one holding
    // a NaN, is summarised afresh. O(n) per row plus a sort of its changing
    // values; O(n log n) at the first calls and whenever values that had kept
    // their value change.
    arma::mat summarize(const arma::mat& m);

private:
    // What one row kept from earlier calls.
    struct Row {
        // The values at the last call, compared at the positions that have
        // never changed.
        std::vector<double> last;
        // The positions whose value has changed at some call, and the others.
        std::vector<std::uint32_t> movingAt;
        std::vector<std::uint32_t> stillAt;
        // The values at stillAt, sorted.
        std::vector<double> still;
        bool learned = false;
    };
    // One row of n values at v.
    void summarizeRow(Row& cache, const double* v, std::size_t n, double* out);

    std::vector<Summary::column> kinds;
    // Whether every kind is one this class forms itself.
    bool supported = true;
    std::vector<Row> rows;
    // Scratch of the changing values and of newly moving ones, kept to avoid
    // allocating per call.
    std::vector<double> changing;
    std::vector<double> leaving;
};

}  // namespace telvo
