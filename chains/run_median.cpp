/*
 * Keeps a weighted histogram of values per row of each selected column and reads the lower median
 * off it. Data sets are added one by one, and accumulators can be merged. On both paths a cell
 * that would exceed kMaxValues drops its map and is marked in gave_up, after which it takes no
 * more values. counts and gave_up share the [column][row] layout and are sized by the first data
 * set, or copied from the first non-empty accumulator merged in.
 */
#include "chains/run_median.hpp"

#include <cmath>

#include "app/error.hpp"

namespace telvo {

RunMedian::RunMedian(const std::vector<std::uint64_t>& cols) : columns(cols) {}

RunMedian& RunMedian::operator+=(const arma::mat& data) {
    if (columns.empty()) return *this;
    const arma::uword rows = data.n_rows;
    if (counts.empty()) {
        counts.assign(columns.size(), std::vector<std::map<double, double>>(rows));
        gave_up.assign(columns.size(), std::vector<bool>(rows, false));
    }
    if (counts.front().size() != rows) throw error_debug("Does not match.");
    for (std::size_t j = 0; j < columns.size(); ++j) {
        const arma::uword c = columns[j];
        if (c >= data.n_cols) throw error_debug("Does not match.");
        auto& cells = counts[j];
        auto& lost = gave_up[j];
        for (arma::uword r = 0; r < rows; ++r) {
            if (lost[r]) continue;
            const double x = data(r, c);
            // NaN has no place in the map's ordering: it would compare equivalent to whatever key
            // it met.
            if (std::isnan(x)) continue;
            auto& cell = cells[r];
            auto it = cell.find(x);
            if (it != cell.end()) {
                // A full cell still counts repeats of its known values; only a new value, the
                // 101st, gives it up.
                it->second += 1.0;
            } else if (cell.size() >= kMaxValues) {
                // A continuous-looking cell: summarised by its rounded mean.
                lost[r] = true;
                cell.clear();
            } else {
                cell.emplace(x, 1.0);
            }
        }
    }
    return *this;
}

RunMedian& RunMedian::operator+=(const RunMedian& other) {
    if (other.counts.empty()) return *this;
    if (counts.empty()) {
        *this = other;
        // The copy brings the column list along, which applyTo needs to place the counts.
        return *this;
    }
    if (counts.size() != other.counts.size()) throw error_debug("Does not match.");
    for (std::size_t j = 0; j < counts.size(); ++j) {
        if (counts[j].size() != other.counts[j].size()) throw error_debug("Does not match.");
        for (std::size_t r = 0; r < counts[j].size(); ++r) {
            auto& cell = counts[j][r];
            if (gave_up[j][r] || other.gave_up[j][r]) {
                gave_up[j][r] = true;
                cell.clear();
                continue;
            }
            for (const auto& [value, weight] : other.counts[j][r]) cell[value] += weight;
            // The limit applies to the union: 60 and 60 values with 10 in common make 110, so the
            // cell is given up.
            if (cell.size() > kMaxValues) {
                gave_up[j][r] = true;
                cell.clear();
            }
        }
    }
    return *this;
}

arma::mat RunMedian::applyTo(arma::mat data) const {
    for (std::size_t j = 0; j < counts.size(); ++j) {
        const arma::uword c = columns[j];
        if (c >= data.n_cols) continue;
        const arma::uword rows = std::min<arma::uword>(data.n_rows, counts[j].size());
        for (arma::uword r = 0; r < rows; ++r) {
            if (gave_up[j][r]) {
                // The histogram is gone, so the result rests on the value passed in, which should
                // be the cell's mean.
                data(r, c) = std::round(data(r, c));
                continue;
            }
            const auto& cell = counts[j][r];
            if (cell.empty()) continue;
            double total = 0.0;
            for (const auto& entry : cell) total += entry.second;
            if (total == 0.0) continue;
            // Weight at which the lower median is reached. Values 1, 1, 2, 3 have total 4 and half
            // 2, so the walk stops at 1; a total of 5 gives half 3, the middle value.
            const double half = std::ceil(total / 2.0);
            double running = 0.0;
            for (const auto& [value, weight] : cell) {
                running += weight;
                if (running >= half) {
                    data(r, c) = value;
                    break;
                }
            }
        }
    }
    return data;
}

}  // namespace telvo
