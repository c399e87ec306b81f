// The median and mode accumulators of the averaged imputed data set.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/run_median.hpp"
#include "chains/run_mode.hpp"

namespace {

using telvo::RunMedian;
using telvo::RunMode;

// A one-row data set whose column 1 holds v (column 0 is not summarised).
arma::mat row(double v) { return arma::mat{{-7.0, v}}; }

double medianOf(std::initializer_list<double> seen) {
    RunMedian m({1});
    for (double v : seen) m += row(v);
    return m.applyTo(row(0.25))(0, 1);
}

TEST(RunMedian, MediansOfSmallCells) {
    struct Case {
        std::initializer_list<double> seen;
        double median;
    };
    const double nan = arma::datum::nan;
    const Case cases[] = {
        {{2, 2, 5, 7}, 2},          // W = 4, h = 2: the lower middle value
        {{1, 3}, 1},
        {{7, 5, 2}, 5},
        {{3, nan, 3, 1, nan}, 3},   // NaN is skipped
        {{nan, nan}, 0.25},         // nothing seen: the value stays
    };
    for (const auto& c : cases) EXPECT_EQ(medianOf(c.seen), c.median);

    RunMedian m({1});
    m += arma::mat{{1, 4}, {1, 6}};
    m += arma::mat{{1, 4}, {1, 8}};
    const arma::mat out = m.applyTo(arma::mat{{9, 0}, {9, 0}});
    EXPECT_EQ(out(0, 0), 9.0);  // unlisted columns stay
    EXPECT_EQ(out(0, 1), 4.0);
    EXPECT_EQ(out(1, 1), 6.0);
    EXPECT_EQ(m.counts[0][0].at(4.0), 2.0);

    RunMedian none;
    none += row(3);
    EXPECT_TRUE(none.counts.empty());
    EXPECT_EQ(none.applyTo(row(2.5))(0, 1), 2.5);
}

TEST(RunMedian, CellsGiveUpAfterOneHundredValues) {
    RunMedian m({1});
    for (int v = 0; v < 100; ++v) m += row(v);
    EXPECT_FALSE(m.gave_up[0][0]);
    EXPECT_EQ(m.counts[0][0].size(), 100u);
    m += row(50);  // a known value still counts
    EXPECT_FALSE(m.gave_up[0][0]);
    m += row(100.5);
    EXPECT_TRUE(m.gave_up[0][0]);
    EXPECT_TRUE(m.counts[0][0].empty());
    m += row(3);
    EXPECT_TRUE(m.counts[0][0].empty());
    // The averaged value is rounded, halves away from zero.
    EXPECT_EQ(m.applyTo(row(2.5))(0, 1), 3.0);
    EXPECT_EQ(m.applyTo(row(-2.5))(0, 1), -3.0);
}

TEST(RunMedian, MergesLikeOnePass) {
    RunMedian a({1}), b({1}), all({1});
    for (double v : {1.0, 2.0, 2.0}) {
        a += row(v);
        all += row(v);
    }
    for (double v : {2.0, 5.0, 9.0, 9.0}) {
        b += row(v);
        all += row(v);
    }
    RunMedian merged;
    merged += a;  // into an empty one: a copy
    merged += b;
    EXPECT_EQ(merged.counts, all.counts);
    EXPECT_EQ(merged.applyTo(row(0))(0, 1), 2.0);
    merged += RunMedian({1});  // an empty one changes nothing
    EXPECT_EQ(merged.counts, all.counts);

    // Either side having given up gives the merged cell up; so does a union
    // of more than one hundred values.
    RunMedian lost({1}), low({1}), high({1});
    for (int v = 0; v <= 100; ++v) lost += row(v);
    for (int v = 0; v < 60; ++v) low += row(v);
    for (int v = 50; v < 110; ++v) high += row(v);
    RunMedian x = low;
    x += lost;
    EXPECT_TRUE(x.gave_up[0][0]);
    low += high;
    EXPECT_TRUE(low.gave_up[0][0]);
    EXPECT_TRUE(low.counts[0][0].empty());

    RunMedian wrong({1});
    wrong += arma::mat(2, 2, arma::fill::zeros);
    EXPECT_THROW(wrong += row(1), telvo::error_debug);
}

arma::mat col(std::initializer_list<double> values) { return arma::mat(arma::vec(values)); }

RunMode modeOf(const arma::vec& categories) {
    telvo::NominalImpInfo info;
    info.columns = {0};
    info.categories = {categories};
    return RunMode(info);
}

TEST(RunMode, ModalCategories) {
    RunMode m = modeOf({1, 2, 3});
    // Row 0 takes 2 three times and 1 three times; row 1 is observed as 3;
    // row 2 takes only values outside the categories.
    const double nan = arma::datum::nan;
    for (int s = 0; s < 6; ++s) m += col({s % 2 == 0 ? 2.0 : 1.0, 3.0, s % 2 == 0 ? nan : 7.0});
    EXPECT_EQ(m.counts[0](0, 0), 3.0);
    EXPECT_EQ(m.counts[0](0, 1), 3.0);
    const arma::mat out = m.applyTo(col({1.5, 0.0, 4.0}));
    EXPECT_EQ(out(0, 0), 1.0);  // the tie goes to the first (smallest) category
    EXPECT_EQ(out(1, 0), 3.0);
    EXPECT_EQ(out(2, 0), 4.0);  // no counts: the row keeps its value

    RunMode a = modeOf({1, 2, 3}), b = modeOf({1, 2, 3});
    a += col({1.0, 2.0, 3.0});
    b += col({3.0, 2.0, 3.0});
    b += col({3.0, 2.0, 3.0});
    RunMode merged;
    merged += a;
    merged += b;
    merged += RunMode();
    EXPECT_EQ(merged.info.columns, a.info.columns);
    const arma::mat avg = merged.applyTo(arma::mat(3, 1, arma::fill::zeros));
    EXPECT_EQ(avg(0, 0), 3.0);
    EXPECT_EQ(avg(1, 0), 2.0);
    EXPECT_EQ(merged.counts[0](2, 2), 3.0);

    RunMode none;
    none += col({1.0});
    EXPECT_TRUE(none.counts.empty());
    EXPECT_THROW(a += arma::mat(5, 1, arma::fill::zeros), telvo::error_debug);
}

}  // namespace
