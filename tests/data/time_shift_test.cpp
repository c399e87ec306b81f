/*
 * Exercises the routines that lay repeated measurements on a regular time grid per cluster,
 * together with the gap, duplicate, lag and observed-span routines that read the same time and
 * cluster vectors. Small hand-worked inputs come first. The last test draws 400 interleaved rows
 * and rebuilds the answers one cluster at a time, partly through the single-series overloads.
 * Input rows and grid positions count from 0 but slots count from 1, so the two must not be mixed.
 */
#include "data/time_shift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace {

// NaN compares unequal to itself, so expected vectors that contain it go through same(), not
// EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();
using U = std::vector<unsigned long long>;
using D = std::vector<double>;

U asU(const arma::Col<unsigned long long>& v) { return U(v.begin(), v.end()); }
D asD(const arma::vec& v) { return D(v.begin(), v.end()); }

// Element-wise equality with NaN equal to NaN.
bool same(const arma::vec& a, const D& b) {
    if (a.n_elem != b.size()) return false;
    for (arma::uword i = 0; i < a.n_elem; ++i)
        if (!(a(i) == b[i] || (std::isnan(a(i)) && std::isnan(b[i])))) return false;
    return true;
}

// If f returns normally, the failure is recorded without stopping the test, and the empty text
// then fails the caller's comparison too. Exceptions of unrelated types pass through.
template <typename F>
std::string errorText(F f) {
    try {
        f();
    } catch (const telvo::error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no telvo::error";
    return "";
}

TEST(TimeShift, SlotsAndGrid) {
    // Times 0, 1, 2 become slots 1, 2, 3 on the input's own scale.
    const telvo::shift a = telvo::time_shift(arma::vec{0, 1, 2}, arma::vec{1, 1, 1}, false);
    EXPECT_EQ(asU(a.slots), (U{1, 2, 3}));
    EXPECT_EQ(asD(a.times), (D{0, 1, 2}));
    EXPECT_EQ(asU(a.positions), (U{0, 1, 2}));

    // Times 5, 7: slots 1 and 3, with an empty grid row for time 6.
    const telvo::shift b = telvo::time_shift(arma::vec{7, 5}, arma::vec{4, 4}, false);
    EXPECT_EQ(asU(b.slots), (U{1, 2, 3}));
    EXPECT_EQ(asD(b.times), (D{5, 6, 7}));
    // Entry k is the grid row that holds input row rows[k]. Input row 0 has time 7, two steps
    // after the minimum 5, so it lands at grid row 2.
    EXPECT_EQ(asU(b.positions), (U{2, 0}));
    EXPECT_EQ(asU(b.rows), (U{0, 1}));
    EXPECT_EQ(asD(b.ids), (D{4, 4, 4}));

    EXPECT_EQ(asU(telvo::time_shift(arma::vec{-2, -1}, arma::vec{1, 1}, false).slots), (U{1, 2}));
    // Fractional times are accepted when they lie whole steps apart; 1 and 1.5 below are half a
    // step apart.
    EXPECT_EQ(asU(telvo::time_shift(arma::vec{0.5, 1.5, 2.5}, arma::vec{1, 1, 1}, false).slots),
              (U{1, 2, 3}));
    EXPECT_EQ(errorText([] { telvo::time_shift(arma::vec{1, 1.5}, arma::vec{1, 1}, false); }),
              "ERROR: Only discrete time values are allowed.");
}

TEST(TimeShift, ClustersWithAndWithoutEqualTime) {
    // Cluster 2 (rows 0-2) runs to time 3, cluster 1 (rows 3-7) to time 5.
    const arma::vec t{1, 2, 3, 1, 2, 3, 4, 5};
    const arma::vec g{2, 2, 2, 1, 1, 1, 1, 1};
    const telvo::shift own = telvo::time_shift(t, g, false);
    EXPECT_EQ(asD(own.clusterIds), (D{1, 2}));
    EXPECT_EQ(asD(own.ids), (D{1, 1, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(asU(own.slots), (U{1, 2, 3, 4, 5, 1, 2, 3}));
    EXPECT_EQ(asU(own.positions), (U{0, 1, 2, 3, 4, 5, 6, 7}));
    // Clusters are grouped in ascending identifier order, and positions runs parallel to this
    // vector, not to the input: input row 3 goes to grid row 0, input row 0 to grid row 5.
    EXPECT_EQ(asU(own.rows), (U{3, 4, 5, 6, 7, 0, 1, 2}));

    const telvo::shift equal = telvo::time_shift(t, g, true);
    // Cluster 2 is now padded to time 5, giving 2 x 5 = 10 rows. The padding takes grid rows 8 and
    // 9, so positions stay unchanged.
    EXPECT_EQ(asU(equal.slots), (U{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(asU(equal.positions), (U{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(asD(equal.times), (D{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));

    // A missing identifier gives no cluster at all.
    const telvo::shift none = telvo::time_shift(arma::vec{1, 2}, arma::vec{1, nan}, false);
    EXPECT_EQ(none.ids.n_elem + none.slots.n_elem + none.rows.n_elem + none.clusterIds.n_elem, 0u);
    // A time too far from the others for any grid is refused, not converted.
    EXPECT_THROW(telvo::time_shift(arma::vec{1, 1e12}, arma::vec{1, 1}, false), telvo::error_debug);
}

TEST(TimeShift, GapsCountTheRowsThatTheGridAdds) {
    // The grid itself is the oracle: its rows less the data's rows.
    struct row {
        arma::vec t, g;
        bool equal;
        // These describe the widest run of missing times, with longest = to - from + 1. In the
        // second case cluster 1 has times 1, 2 and 7, so the run is 3 to 6 and its length 4.
        // Without gaps the four values are zero.
        double longest, cluster, from, to;
    };
    // In the third case the missing end of the shorter cluster counts as a gap, because equal is
    // set. The fourth has unsorted times: its gap starts after 6, so 199999 - 7 + 1 = 199993.
    const row rows[] = {
        {{1, 2, 3, 4, 6}, {1, 1, 1, 1, 1}, false, 1, 1, 5, 5},
        {{3, 1, 2, 7, 2}, {2, 1, 1, 1, 2}, false, 4, 1, 3, 6},       // cluster 2 starts late
        {{1, 2, 3, 1, 2, 3, 4, 5}, {2, 2, 2, 1, 1, 1, 1, 1}, true, 2, 2, 4, 5},
        {{1, 2, 3, 4, 200000, 6}, {1, 1, 1, 1, 1, 1}, false, 199993, 1, 7, 199999},
        {{1, 2}, {1, 1}, false, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        const telvo::grid_gaps gaps = telvo::time_gaps(r.t, r.g, r.equal);
        const telvo::shift grid = telvo::time_shift(r.t, r.g, r.equal);
        EXPECT_EQ(gaps.added, static_cast<double>(grid.slots.n_elem - r.t.n_elem)) << r.t.t();
        // The table of clusters by occasions is the grid with equal times.
        EXPECT_EQ(gaps.clusters * gaps.series,
                  static_cast<double>(telvo::time_shift(r.t, r.g, true).slots.n_elem))
            << r.t.t();
        EXPECT_EQ((D{gaps.longest, gaps.cluster, gaps.from, gaps.to}), (D{r.longest, r.cluster, r.from, r.to}))
            << r.t.t();
    }
}

TEST(TimeShift, RepeatedOccasionIsTheFirstRowPairOfOneClusterAndTime) {
    const telvo::repeated_occasion a =
        telvo::repeated_time(arma::vec{1, 2, 1, 2, 3, 2}, arma::vec{1, 1, 2, 2, 2, 1});
    EXPECT_TRUE(a.found);
    // Rows 1, 3 and 5 share time 2, but row 3 is in cluster 2, which leaves 1 and 5 as the pair.
    EXPECT_EQ(a.first, 1u);
    EXPECT_EQ(a.second, 5u);
    // The same time in two clusters is two occasions.
    EXPECT_FALSE(telvo::repeated_time(arma::vec{1, 2, 1, 2}, arma::vec{1, 1, 2, 2}).found);
}

TEST(Lags, ComputeAndAggregate) {
    EXPECT_TRUE(same(telvo::compute_lag(1, arma::vec{4, 5, 6}, arma::vec{1, 2, 3}), D{nan, 4, 5}));
    EXPECT_TRUE(same(telvo::compute_lag(3, arma::vec{4, 5, 6}, arma::vec{1, 2, 3}), D{nan, nan, nan}));
    try {
        telvo::compute_lag(0, arma::vec{4, 5, 6}, arma::vec{1, 2, 3});
        ADD_FAILURE() << "no exception";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Lag must be 1 or Greater.");
    }
    const std::string nonUnique = "ERROR: Non unique time elements in time identifier variable.";
    EXPECT_EQ(errorText([] { telvo::compute_lag(1, arma::vec{4, 5, 6}, arma::vec{1, 2, 2}); }), nonUnique);
    EXPECT_EQ(errorText([] { telvo::compute_lag(1, arma::vec{4, 5}, arma::vec{1, nan}); }), nonUnique);

    // Two clusters sharing times; the lag never crosses a cluster.
    const arma::vec x{1, 2, 3, 10, 20, 30};
    const arma::vec t{1, 2, 3, 1, 2, 3};
    const arma::vec g{1, 1, 1, 2, 2, 2};
    EXPECT_TRUE(same(telvo::aggregate_lag(1, x, t, g), D{nan, 1, 2, nan, 10, 20}));
    // The lag counts a cluster's rows in input order, not steps of time. Cluster 2 owns rows 0, 2
    // and 4 at times 1, 3 and 2; row 4, its third row, takes the value 1 from row 0. Likewise row
    // 5 takes 2 from row 1.
    EXPECT_TRUE(same(telvo::aggregate_lag(2, x, t, arma::vec{2, 1, 2, 1, 2, 1}), D{nan, nan, nan, nan, 1, 2}));
    EXPECT_EQ(errorText([&] { telvo::aggregate_lag(1, x, arma::vec{1, 1, 3, 1, 2, 3}, g); }), nonUnique);
    // A missing identifier gives a full-length vector of zeros, not NaN.
    EXPECT_TRUE(same(telvo::aggregate_lag(1, x, t, arma::vec{1, 1, nan, 2, 2, 2}), D(6, 0.0)));
}

TEST(TimeRange, ObservedSpan) {
    arma::mat X(5, 2);
    X.fill(1.0);
    X.row(0).fill(nan);
    X.row(4).fill(nan);
    X(1, 0) = nan;  // one finite value is enough
    const arma::vec t{1, 2, 3, 4, 5};
    // The pair holds row numbers, not times: rows 1 and 3 carry times 2 and 4.
    EXPECT_EQ(telvo::find_timerange(X, t), (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
    arma::mat empty(4, 2);
    empty.fill(nan);
    empty(0, 0) = std::numeric_limits<double>::infinity();  // not finite: not observed
    EXPECT_EQ(telvo::find_timerange(empty, arma::vec{1, 2, 3, 4}),
              (std::pair<std::uint32_t, std::uint32_t>{0, 3}));
    // For an empty series the pair names no existing row, so check the row count before indexing
    // with it.
    EXPECT_EQ(telvo::find_timerange(arma::mat(0, 2), arma::vec()),
              (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_THROW(telvo::find_timerange(X, arma::vec{1, 1, 2, 3, 4}), telvo::error);

    // Per cluster: the cluster's first row (even when unobserved), its last observed row.
    const arma::vec g{2, 2, 2, 1, 1};
    arma::mat Y(5, 1);
    Y.col(0) = arma::vec{nan, 7, nan, 3, nan};
    const auto ranges = telvo::find_timerange(Y, arma::vec{1, 2, 3, 1, 2}, g);
    ASSERT_EQ(ranges.size(), 2u);
    // Ranges follow ascending identifiers, so cluster 1 comes first, and the numbers refer to rows
    // of the full input.
    EXPECT_EQ(ranges[0], (std::pair<std::uint32_t, std::uint32_t>{3, 3}));
    EXPECT_EQ(ranges[1], (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
    EXPECT_TRUE(telvo::find_timerange(Y, arma::vec{1, 2, 3, 1, 2}, arma::vec{1, nan, 1, 1, 1}).empty());
}

TEST(TimeShift, ClusterGroupingMatchesAScanOfEveryCluster) {
    // The routines group the rows by one sort of the identifiers; the oracle
    // finds each cluster's rows by scanning them all. Interleaved rows with
    // negative, fractional and repeated identifier values, and series of
    // unequal length with gaps.
    telvo::Random rng(17, 0);
    const arma::uword n = 400;
    const double keys[] = {-3.5, 0.0, 2.25, 7.0, 1e6, 11.0};
    arma::vec g(n), t(n), x(n);
    std::map<double, double> nextTime;
    for (arma::uword r = 0; r < n; ++r) {
        g(r) = keys[static_cast<int>(rng.runif() * 6)];
        // A step of 1 or 2 keeps the times of a cluster distinct, which the lag routines require,
        // while the steps of 2 leave gaps.
        nextTime[g(r)] += 1.0 + (rng.runif() < 0.2 ? 1.0 : 0.0);
        t(r) = nextTime[g(r)];
        x(r) = rng.runif() < 0.3 ? nan : static_cast<double>(r);
    }
    const arma::vec ids = arma::unique(g);
    const telvo::shift grid = telvo::time_shift(t, g, false);
    EXPECT_EQ(asD(grid.clusterIds), asD(ids));
    U rows;
    for (double v : ids)
        for (arma::uword r : arma::uvec(arma::find(g == v))) rows.push_back(r);
    EXPECT_EQ(asU(grid.rows), rows);

    arma::vec lagged(n);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    const arma::mat X(x);
    for (double v : ids) {
        const arma::uvec r = arma::find(g == v);
        lagged.elem(r) = telvo::compute_lag(2, arma::vec(x.elem(r)), arma::vec(t.elem(r)));
        const auto range = telvo::find_timerange(arma::mat(X.rows(r)), arma::vec(t.elem(r)));
        // The single-series span counts within the cluster, so r() maps its end back to the input.
        // The start is the cluster's first row even when unobserved, hence range.first is not
        // used.
        ranges.emplace_back(r(0), r(range.second));
    }
    EXPECT_TRUE(same(telvo::aggregate_lag(2, x, t, g), D(lagged.begin(), lagged.end())));
    EXPECT_EQ(telvo::find_timerange(X, t, g), ranges);
    EXPECT_EQ(telvo::time_gaps(t, g, false).added, static_cast<double>(grid.slots.n_elem - n));
}

}  // namespace
