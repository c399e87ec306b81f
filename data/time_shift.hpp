#pragma once
// Time slots and lags of the dynamical framework: every cluster gets one row
// per time point in time order, so that a lag is the value of an earlier row of
// the same cluster.

#include <cstdint>
#include <utility>
#include <vector>

#include <armadillo>

namespace telvo {

// The expanded time grid of time_shift.
struct shift {
    // Per grid row (clusters ascending, slots ascending within a cluster): the
    // cluster identifier, the time on the input's scale and the slot from 1.
    arma::vec ids;
    arma::vec times;
    arma::Col<unsigned long long> slots;
    // Per observed row (cluster by cluster): the grid row that receives it, and
    // its row in the input.
    arma::Col<unsigned long long> positions;
    arma::Col<unsigned long long> rows;
    // The distinct identifier values, ascending.
    arma::vec clusterIds;
};

// Two rows of one cluster of g with the same time in t, the first such pair
// in row order (second is the later row); found is false when every occasion
// of every cluster has one row.
struct repeated_occasion {
    bool found = false;
    arma::uword first = 0;
    arma::uword second = 0;
};
repeated_occasion repeated_time(const arma::vec& t, const arma::vec& g);

// The occasions that the grid of time_shift adds (rows without data) over all
// clusters, and the longest run of them in one cluster: times from to to, both
// added, in the cluster identified by cluster. The lag draws hold and walk the
// grid as a table of clusters by occasions, as long as the longest series:
// clusters * series cells.
struct grid_gaps {
    double added = 0.0;
    double longest = 0.0;
    double cluster = 0.0;
    double from = 0.0;
    double to = 0.0;
    double clusters = 0.0;
    double series = 0.0;
};
grid_gaps time_gaps(const arma::vec& t, const arma::vec& g, const bool& equalTime);

// Shifts the time values t so that the smallest is slot 1 (they must be whole
// after the shift) and lays out every cluster of g on a complete grid of slots:
// up to its own last time, or up to the last time of the data when equalTime.
shift time_shift(const arma::vec& t, const arma::vec& g, const bool& equalTime);

// x lagged by k rows (in stored order); t must hold distinct values.
arma::vec compute_lag(const std::uint32_t& k, const arma::vec& x, const arma::vec& t);
// x lagged by k rows within each cluster of g.
arma::vec aggregate_lag(const std::uint32_t& k, const arma::vec& x, const arma::vec& t,
                        const arma::vec& g);

// First and last row of X with at least one finite value; (0, rows - 1) when
// none has one, and (0, 0) for a matrix without rows.
std::pair<std::uint32_t, std::uint32_t> find_timerange(const arma::mat& X, const arma::vec& t);
// Per cluster of g, ascending: its first row and its last row with a finite value.
std::vector<std::pair<std::uint32_t, std::uint32_t>> find_timerange(const arma::mat& X,
                                                                    const arma::vec& t,
                                                                    const arma::vec& g);

}  // namespace telvo
