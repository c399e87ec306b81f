#pragma once
// The descriptive summaries of the imputed data (mean, standard deviation,
// quartiles, minimum, maximum), made every iteration for values that change
// at few positions between calls: the observed values stay, the imputed ones
// move. The order statistics come from the sorted values that have never
// changed, kept from call to call, and the values that do, placed in pieces
// of the kept values' range, so a call costs a pass over the values and no
// sort of the changing ones. The mean and standard deviation likewise combine
// the kept values' sum and sum of squared deviations, formed once, with those
// of the changing values, so they cost O(changing values) per call. The order
// statistics are those of Summary::summarize, bit for bit; the mean and
// standard deviation agree with it to rounding (their sums run in another
// order).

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
    // a NaN, is summarised afresh. O(n) per row when many values stay (a sort
    // of the changing ones when few do), of which only a comparison of the
    // kept values touches all of them; O(n log n) at the first calls and
    // whenever values that had kept their value change.
    arma::mat summarize(const arma::mat& m);

private:
    // What one row kept from earlier calls.
    struct Row {
        // The values at the positions that have never changed, and at the
        // moving ones those of the call before (set to the current ones
        // before the row is compared whole).
        std::vector<double> last;
        // The positions whose value has changed at some call, and the others.
        std::vector<std::uint32_t> movingAt;
        std::vector<std::uint32_t> stillAt;
        // The values at stillAt, sorted, with their sum, mean and sum of
        // squared deviations from that mean (two passes over them).
        std::vector<double> still;
        double stillSum = 0.0;
        double stillMean = 0.0;
        double stillSquares = 0.0;
        // The cuts of the still values' range into pieces and the still
        // values at or below each (see orderChanging), formed when the still
        // values change; and the pieces that held the ranks asked for at the
        // last call, tried first at the next.
        bool cutsReady = false;
        std::vector<double> cuts;
        std::vector<std::size_t> stillUpTo;
        std::vector<std::size_t> rankPieces;
        bool learned = false;
    };
    // One row of n values at v.
    void summarizeRow(Row& cache, const double* v, std::size_t n, double* out);
    // The plain summary of one row, the cache started afresh from it.
    void summarizeAfresh(Row& cache, const double* v, std::size_t n, double* out);
    // Forms the sum, mean and squared deviations of the still values, which
    // have changed, and marks their cuts for renewal.
    static void stillMoments(Row& cache);
    // Readies `changing` for ranked at the given ranks: sorts it, or counts
    // its values at or below the cuts of the pieces that held those ranks at
    // the last call (O(m) for m values), or, when the ranks have left those
    // pieces, places every value in its piece (O(m log buckets)).
    void orderChanging(Row& cache, const std::vector<std::size_t>& ranks);
    // The k-th smallest (from 0) of the still and the changing values, k one
    // of the ranks orderChanging was given. O(m) for the first rank in a
    // piece, O(log n) for the next in the same.
    double ranked(const Row& cache, std::size_t k);

    std::vector<Summary::column> kinds;
    // Whether every kind is one this class forms itself.
    bool supported = true;
    std::vector<Row> rows;
    // Scratch of the changing values and of newly moving ones, kept to avoid
    // allocating per call.
    std::vector<double> changing;
    std::vector<double> leaving;

    // The pieces of the still values' range that ranked reads (see
    // orderChanging), when `bucketed`: the cuts, the still values and all
    // values at or below each cut (the last piece's counts are the totals),
    // each changing value's piece, and the sorted changing values of piece
    // `gathered`.
    static constexpr std::size_t buckets = 256;
    bool bucketed = false;
    std::size_t atOrBelow[buckets] = {};
    // When the ranks stayed within `window` pieces of those of the last call
    // (`guessed`): the windows' first and last pieces, and the values of both
    // kinds at or below the cut under each window and at or below its top.
    static constexpr std::size_t window = 4;
    bool guessed = false;
    std::vector<std::size_t> guessLow;
    std::vector<std::size_t> guessHigh;
    std::vector<std::size_t> guessBefore;
    // Each window's changing values, gathered with its counts and sorted at
    // its first rank.
    std::vector<std::vector<double>> windowValues;
    std::vector<bool> windowSorted;
    std::vector<std::size_t> guessUpTo;
    std::vector<std::size_t> ranksNeeded;
    std::vector<std::uint8_t> piece;
    std::vector<double> inPiece;
    std::size_t gathered = buckets;
};

}  // namespace telvo
