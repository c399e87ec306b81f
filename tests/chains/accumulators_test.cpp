// Running accumulators: results of the updates and merges against one pass
// over the same values.

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/log_sum_exp.hpp"
#include "chains/run_stat.hpp"

namespace {

using telvo::LogSumExp;
using telvo::RunStat;
using Cube = arma::Cube<double>;

// Wraps each value in a vector of length one and adds them in list order, so results are read at
// index 0.
RunStat<arma::vec> statOf(std::initializer_list<double> values) {
    RunStat<arma::vec> s;
    for (double v : values) s += arma::vec{v};
    return s;
}

TEST(RunStat, SmallSequencesAndMerges) {
    const auto s = statOf({1, 2, 3});
    EXPECT_EQ(s.count, 3u);
    EXPECT_DOUBLE_EQ(s.mean[0], 2.0);
    // The squared deviations from the mean 2 are 1, 0 and 1. Their sum is m2 = 2, and 2 / (3 - 1)
    // gives the sample variance 1.
    EXPECT_DOUBLE_EQ(s.m2[0], 2.0);
    EXPECT_DOUBLE_EQ(s.m2[0] / (s.count - 1), 1.0);

    const auto one = statOf({4});
    // After one value m2 has no elements yet, so dividing it by count - 1 = 0 yields an empty
    // vector and not a NaN.
    EXPECT_TRUE(one.m2.is_empty());
    EXPECT_TRUE(arma::vec(one.m2 / (one.count - 1)).is_empty());

    struct Case {
        std::initializer_list<double> a, b;
        double mean, m2;
        unsigned count;
    };
    // First row by hand: the parts have means 2 and 4.5 and m2 2 and 0.5. The gap between means
    // adds 2.5 * 2.5 * 3 * 2 / 5 = 7.5, so the merged m2 is 10.
    const Case cases[] = {
        {{1, 2, 3}, {4, 5}, 3.0, 10.0, 5},
        {{4, 5}, {1, 2, 3}, 3.0, 10.0, 5},
        {{1, 2, 3}, {4}, 2.5, 5.0, 4},   // the other holds one value
        {{4}, {1, 2, 3}, 2.5, 5.0, 4},   // this holds one value
        {{2}, {6}, 4.0, 8.0, 2},
    };
    for (const auto& c : cases) {
        auto a = statOf(c.a);
        const auto b = statOf(c.b);
        a += b;
        EXPECT_EQ(a.count, c.count);
        EXPECT_DOUBLE_EQ(a.mean[0], c.mean);
        EXPECT_DOUBLE_EQ(a.m2[0], c.m2);
        EXPECT_EQ(b.count, statOf(c.b).count);  // the merged-in side is unchanged
    }

    // Merging into an empty accumulator copies; merging an empty one is a no-op.
    RunStat<arma::vec> empty;
    const auto full = statOf({1, 2, 3});
    empty += full;
    EXPECT_EQ(empty.count, 3u);
    // A tolerance of 0.0 asks for equal elements, not merely close ones.
    EXPECT_TRUE(arma::approx_equal(empty.m2, full.m2, "absdiff", 0.0));
    auto same = statOf({1, 2, 3});
    same += RunStat<arma::vec>();
    EXPECT_EQ(same.count, 3u);
    EXPECT_DOUBLE_EQ(same.m2[0], 2.0);
}

TEST(RunStat, MergeOfLargeHalvesEqualsOnePass) {
    std::mt19937_64 gen(42);
    std::normal_distribution<double> z(3.0, 2.0);
    RunStat<arma::mat> a, b, all;
    RunStat<Cube> ca, cb, call;
    for (int i = 0; i < 200000; ++i) {
        // The second cell sits near 1e6 with the same spread of 2, so digits lost to a large mean
        // would show in its m2.
        const arma::mat x = {{z(gen), 1e6 + z(gen)}};
        (i < 100000 ? a : b) += x;
        all += x;
        // The same two numbers as a 1x1x2 cube, so index k means the same cell in both kinds of
        // accumulator.
        const Cube cx(x.memptr(), 1, 1, 2);
        (i < 100000 ? ca : cb) += cx;
        call += cx;
    }
    a += b;
    ca += cb;
    EXPECT_EQ(a.count, 200000u);
    for (arma::uword k = 0; k < 2; ++k) {
        EXPECT_NEAR(a.mean[k], all.mean[k], 1e-9 * std::fabs(all.mean[k]));
        EXPECT_NEAR(a.m2[k], all.m2[k], 1e-9 * all.m2[k]);
        EXPECT_NEAR(ca.m2[k], call.m2[k], 1e-9 * call.m2[k]);
        // The draws have standard deviation 2, hence variance 4. With 200000 of them its standard
        // error is about 0.013, well inside 0.05.
        EXPECT_NEAR(a.m2[k] / (a.count - 1), 4.0, 0.05);
    }
}

TEST(RunStat, ValueOfOtherShapeIsRefused) {
    RunStat<arma::mat> s;
    s += arma::mat(2, 3, arma::fill::ones);
    // Both shapes hold six elements, so comparing element counts would not be enough. The count
    // staying at 1 shows that the refused value left no trace there.
    EXPECT_THROW(s += arma::mat(3, 2, arma::fill::ones), telvo::error_debug);
    EXPECT_EQ(s.count, 1u);
}

Cube cell(double v) { return Cube(1, 1, 1, arma::fill::value(v)); }

TEST(LogSumExp, AddAndMergeAgreeWithDirectSums) {
    LogSumExp<Cube> l;
    l += cell(0.0);
    EXPECT_EQ(l.sum[0], 1.0);
    l += cell(std::log(3.0));
    EXPECT_DOUBLE_EQ(l.max[0], std::log(3.0));
    // The sum is kept relative to exp(max). When log 3 becomes the maximum, the old sum 1 is
    // rescaled to 1/3 and the new term adds 1, giving 4/3; log 3 + log(4/3) is log 4.
    EXPECT_DOUBLE_EQ(l.sum[0], 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(l.max[0] + std::log(l.sum[0]), std::log(4.0));

    // Large values stay finite; merges in any split equal one pass.
    const std::vector<double> xs = {-800.0, 700.0, 710.0, 705.0, -3.0, 720.0, 690.0};
    LogSumExp<Cube> onePass;
    for (double x : xs) onePass += cell(x);
    // Each term is exp(x - max), at most 1, so the sum cannot exceed the number of values. A plain
    // exp(710) would already overflow a double.
    EXPECT_LE(onePass.sum[0], xs.size());
    // The first and last cuts leave a or b empty, so merges with an empty side are covered too.
    for (std::size_t cut = 0; cut <= xs.size(); ++cut) {
        LogSumExp<Cube> a, b;
        for (std::size_t i = 0; i < xs.size(); ++i) (i < cut ? a : b) += cell(xs[i]);
        a += b;
        EXPECT_EQ(a.count, xs.size());
        EXPECT_NEAR(a.max[0] + std::log(a.sum[0]), onePass.max[0] + std::log(onePass.sum[0]), 1e-12) << cut;
    }
    // A single value merged in equals adding it.
    LogSumExp<Cube> several, single, added;
    for (double x : {1.0, 2.0, 0.5}) several += cell(x);
    added = several;
    added += cell(4.0);
    single += cell(4.0);
    several += single;
    EXPECT_EQ(several.max[0], added.max[0]);
    EXPECT_EQ(several.sum[0], added.sum[0]);
}

TEST(LogSumExp, NaNAndShapeErrors) {
    LogSumExp<Cube> l;
    l += Cube(1, 1, 2, arma::fill::zeros);
    Cube x(1, 1, 2, arma::fill::zeros);
    x[1] = arma::datum::nan;
    l += x;
    // The NaN stays in its own cell: the first cell still sums two terms of exp(0).
    EXPECT_DOUBLE_EQ(l.sum[0], 2.0);
    EXPECT_TRUE(std::isnan(l.sum[1]));

    try {
        l += Cube(1, 1, 3, arma::fill::zeros);
        ADD_FAILURE();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Does not match.");
    }
    LogSumExp<Cube> other;
    other += Cube(3, 1, 1, arma::fill::zeros);
    other += Cube(3, 1, 1, arma::fill::zeros);
    EXPECT_THROW(l += other, telvo::error_debug);
}

}  // namespace
