/*
 * Groups rows by cluster, lays each cluster out on a complete grid of time slots, and computes
 * lags and observed ranges on such rows. clusterRows does the grouping for the functions that go
 * cluster by cluster, so they treat clusters in ascending identifier order. repeated_time and
 * time_gaps only examine the input, while time_shift builds the grid and says where each observed
 * row lands in it. compute_lag counts rows, not time units, so it yields the previous time point
 * only on rows that are complete and in time order, as time_shift lays them out.
 */
#include "data/time_shift.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "app/error.hpp"

namespace telvo {

namespace {

// A slot number, or 0 for a value that is negative, not finite or beyond the
// 32-bit range (which no grid could hold), tested before converting.
unsigned long long toSlot(double value) {
    // The negated form also catches NaN, for which both comparisons are false. time_shift refuses
    // the 0, since its slots start at 1.
    if (!(value >= 0.0 && value <= 4294967295.0)) return 0;
    return static_cast<unsigned long long>(value);
}

// Times must be distinct and present: a lag is the previous time point.
void checkUniqueTimes(const arma::vec& t) {
    // NaN equals nothing, so the comparison of neighbours below could not find it.
    if (t.has_nan())
        throw telvo::error("ERROR: Non unique time elements in time identifier variable.");
    arma::vec sorted = arma::sort(t);
    for (arma::uword i = 1; i < sorted.n_elem; ++i)
        if (sorted(i) == sorted(i - 1))
            throw telvo::error("ERROR: Non unique time elements in time identifier variable.");
}

// The rows of every cluster of g: the distinct identifier values ascending,
// and for cluster j its rows ascending, rows[start[j]] to rows[start[j + 1] - 1].
// One stable sort of the row numbers by identifier, O(N log N) for N rows,
// where finding each cluster's rows by a scan of g would cost O(N) per
// cluster. Rows whose identifier is NaN belong to no cluster.
struct cluster_rows {
    std::vector<double> keys;
    std::vector<arma::uword> start;
    arma::uvec rows;

    // Needs j below keys.size(). The range is never empty, because clusterRows opens a cluster
    // only at a row that belongs to it.
    arma::uvec of(std::size_t j) const { return rows.subvec(start[j], start[j + 1] - 1); }
};

cluster_rows clusterRows(const arma::vec& g) {
    cluster_rows result;
    std::vector<arma::uword> order;
    order.reserve(g.n_elem);
    for (arma::uword r = 0; r < g.n_elem; ++r)
        if (!std::isnan(g(r))) order.push_back(r);
    // Stability keeps the rows of a cluster in input order. NaN had to be dropped first, as it
    // would break the strict ordering the sort relies on.
    std::stable_sort(order.begin(), order.end(), [&](arma::uword a, arma::uword b) { return g(a) < g(b); });
    result.rows = arma::uvec(order);
    // For g = {2, 1, 2} order is {1, 0, 2}, which gives keys {1, 2} and, with the closing entry
    // below, start {0, 1, 3}; of(1) is then rows {0, 2}.
    for (std::size_t i = 0; i < order.size(); ++i)
        if (i == 0 || g(order[i]) != g(order[i - 1])) {
            result.keys.push_back(g(order[i]));
            result.start.push_back(i);
        }
    result.start.push_back(order.size());
    return result;
}

}  // namespace

repeated_occasion repeated_time(const arma::vec& t, const arma::vec& g) {
    repeated_occasion result;
    std::map<std::pair<double, double>, arma::uword> seen;
    for (arma::uword r = 0; r < t.n_elem; ++r) {
        // emplace leaves an existing entry alone, so on a repeat entry.first still points to the
        // earlier row.
        const auto entry = seen.emplace(std::make_pair(g(r), t(r)), r);
        if (entry.second) continue;
        result.found = true;
        result.first = entry.first->second;
        result.second = r;
        return result;
    }
    return result;
}

grid_gaps time_gaps(const arma::vec& t, const arma::vec& g, const bool& equalTime) {
    grid_gaps result;
    if (t.n_elem == 0) return result;
    // Every cluster's grid starts at the first time of the data and ends at
    // its own last time (the data's last under equal times).
    const double first = t.min();
    const double last = t.max();
    const cluster_rows groups = clusterRows(g);
    result.clusters = static_cast<double>(groups.keys.size());
    result.series = last - first + 1.0;
    for (std::size_t j = 0; j < groups.keys.size(); ++j) {
        const double key = groups.keys[j];
        const arma::vec times = arma::sort(arma::vec(t.elem(groups.of(j))));
        // Counts the missing times from..to, both included. With times {1, 2, 5} and {2, 3} in two
        // clusters, the first adds 3..4 and the second 1..1, so added is 3; equalTime also adds
        // 4..5 to the second, giving 5. Adjacent or repeated times give a length of 0 or less and
        // are skipped.
        auto run = [&](double from, double to) {
            const double length = to - from + 1.0;
            if (!(length > 0.0)) return;
            result.added += length;
            // Strictly greater, so among equally long runs the first one found is reported.
            if (length > result.longest) {
                result.longest = length;
                result.cluster = key;
                result.from = from;
                result.to = to;
            }
        };
        run(first, times(0) - 1.0);
        for (arma::uword i = 1; i < times.n_elem; ++i) run(times(i - 1) + 1.0, times(i) - 1.0);
        if (equalTime) run(times(times.n_elem - 1) + 1.0, last);
    }
    return result;
}

shift time_shift(const arma::vec& t, const arma::vec& g, const bool& equalTime) {
    shift result;
    // An identifier with a missing value gives no cluster at all.
    if (g.has_nan()) return result;

    double b = arma::datum::nan;
    for (double value : t)
        if (!std::isnan(value) && (std::isnan(b) || value < b)) b = value;

    arma::vec shifted = t;
    if (!std::isnan(b) && b != 1.0) shifted = t - b + 1.0;
    // NaN fails this test too, so a missing time is refused here.
    for (double value : shifted)
        if (!(std::floor(value) == value && std::ceil(value) == value))
            throw telvo::error("ERROR: Only discrete time values are allowed.");

    arma::Col<unsigned long long> s(shifted.n_elem);
    // An infinite time passes the whole-number test, becomes 0 here and is refused in the cluster
    // loop.
    for (arma::uword i = 0; i < shifted.n_elem; ++i) s(i) = toSlot(shifted(i));
    // T stays 0 when each cluster is to end at its own last slot.
    const unsigned long long T = equalTime && s.n_elem > 0 ? static_cast<std::uint32_t>(s.max()) : 0;

    const cluster_rows groups = clusterRows(g);
    result.clusterIds = arma::vec(groups.keys);
    std::vector<double> ids, times;
    std::vector<unsigned long long> slots, positions, rows;
    for (std::size_t j = 0; j < groups.keys.size(); ++j) {
        const double v = groups.keys[j];
        const arma::uvec r = groups.of(j);
        const arma::Col<unsigned long long> ts = s.elem(r);
        if (ts.min() == 0) throw telvo::error_debug("Time value below less than 1.");
        const unsigned long long E = T != 0 ? T : static_cast<std::uint32_t>(ts.max());
        const unsigned long long n = slots.size();
        // n is the number of grid rows of the earlier clusters and must be read before this
        // cluster's slots are appended. If the first cluster has slots 1 and 3, its grid takes
        // rows 0 to 2 and its positions are 0 and 2; slot 1 of the next cluster lands in row 3.
        for (unsigned long long slot : ts) positions.push_back(slot + n - 1);
        for (unsigned long long slot = 1; slot <= E; ++slot) {
            slots.push_back(slot);
            // Undoes the shift: with b = 3, slot 3 is time 5.
            times.push_back(b + static_cast<double>(slot - 1));
            ids.push_back(v);
        }
        // Same order as positions, so entry i of both describes one observed row.
        rows.insert(rows.end(), r.begin(), r.end());
    }
    result.ids = arma::vec(ids);
    result.times = arma::vec(times);
    result.slots = arma::Col<unsigned long long>(slots);
    result.positions = arma::Col<unsigned long long>(positions);
    result.rows = arma::Col<unsigned long long>(rows);
    return result;
}

arma::vec compute_lag(const std::uint32_t& k, const arma::vec& x, const arma::vec& t) {
    if (k == 0) throw telvo::error_debug("Lag must be 1 or Greater.");
    arma::vec result(x.n_elem, arma::fill::zeros);
    checkUniqueTimes(t);
    // Testing j >= k first keeps the unsigned j - k from wrapping. With k = 1, x = {4, 7, 9}
    // becomes {NaN, 4, 7}.
    for (arma::uword j = 0; j < x.n_elem; ++j) result(j) = j >= k ? x(j - k) : arma::datum::nan;
    return result;
}

arma::vec aggregate_lag(const std::uint32_t& k, const arma::vec& x, const arma::vec& t,
                        const arma::vec& g) {
    arma::vec result(x.n_elem, arma::fill::zeros);
    if (g.has_nan()) return result;
    const cluster_rows groups = clusterRows(g);
    for (std::size_t j = 0; j < groups.keys.size(); ++j) {
        const arma::uvec r = groups.of(j);
        // Results go back to the rows they came from, so clusters may be interleaved. Times need
        // to be distinct only within a cluster.
        result.elem(r) = compute_lag(k, arma::vec(x.elem(r)), arma::vec(t.elem(r)));
    }
    return result;
}

std::pair<std::uint32_t, std::uint32_t> find_timerange(const arma::mat& X, const arma::vec& t) {
    checkUniqueTimes(t);
    if (X.n_rows == 0) return {0, 0};
    bool any = false;
    std::uint32_t first = 0, last = 0;
    for (arma::uword r = 0; r < X.n_rows; ++r) {
        bool observed = false;
        for (arma::uword c = 0; c < X.n_cols && !observed; ++c) observed = std::isfinite(X(r, c));
        if (!observed) continue;
        if (!any) first = static_cast<std::uint32_t>(r);
        last = static_cast<std::uint32_t>(r);
        any = true;
    }
    if (!any) return {0, static_cast<std::uint32_t>(X.n_rows - 1)};
    return {first, last};
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> find_timerange(const arma::mat& X,
                                                                    const arma::vec& t,
                                                                    const arma::vec& g) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    if (g.has_nan()) return result;
    const cluster_rows groups = clusterRows(g);
    for (std::size_t j = 0; j < groups.keys.size(); ++j) {
        const arma::uvec r = groups.of(j);
        const auto range = find_timerange(arma::mat(X.rows(r)), arma::vec(t.elem(r)));
        // range counts within the cluster, and r turns it into input rows. For r = {4, 5, 6} with
        // finite values in row 5 only, range is (1, 1) and the result (4, 5): the start is the
        // cluster's first row, observed or not.
        result.emplace_back(static_cast<std::uint32_t>(r(0)),
                            static_cast<std::uint32_t>(r(range.second)));
    }
    return result;
}

}  // namespace telvo
