/*
 * Calls the numeric functions of the expression language directly on small literal columns and
 * scalars, with no formula or tree in between. Column results go through expect_column, which
 * pairs rows by index and accepts NaN just where NaN is expected. Refusals go through message_of,
 * which turns a thrown exception into its text, so the wording of an error is fixed here as well.
 * The tests share two constants and no changing state, so their order does not matter.
 */
#include "expr/functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expr/error.hpp"

namespace te = telvo::evaluate;

namespace {

// NaN stands for a missing value. It compares unequal even to itself, so checks on it need
// std::isnan and not an equality.
const double NA = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

void expect_column(const arma::vec& actual, const std::vector<double>& expected, const std::string& what) {
    // A failed ASSERT leaves this helper before the loop can index past the end of a shorter
    // column; the calling test still goes on.
    ASSERT_EQ(actual.n_elem, expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(actual[i])) << what << " row " << i;
        else EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << " row " << i;
    }
}

// A call that returns gives "no failure", so a refusal that does not happen shows up as a text
// mismatch.
template <typename F>
std::string message_of(F call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// 0.75 gives log(0.75 / 0.25) = log 3. 0.99999 would give about 11.5 and is held at 9.21, the same
// value as for 1 itself.
TEST(Functions, LogitSigmAndQuantileClamps) {
    struct row { double p; double expected; };
    // Outside [0, 1] a value takes the bound on its own side: one above 1 is
    // not put at the bottom of the scale.
    for (const row& r : {row{0.5, 0}, row{1, 9.21}, row{0, -9.21}, row{0.99999, 9.21}, row{0.75, std::log(3.0)},
                         row{1.5, 9.21}, row{1.0000001, 9.21}, row{inf, 9.21}, row{-0.2, -9.21}, row{-inf, -9.21}})
        EXPECT_DOUBLE_EQ(te::logit(r.p), r.expected) << r.p;
    EXPECT_TRUE(std::isnan(te::logit(NA)));
    expect_column(te::logit(arma::vec{0.5, 1, NA, 2, -1}), {0, 9.21, NA, 9.21, -9.21}, "logit column");

    for (const row& r : {row{0, 0.5}, row{-9.2, 0}, row{8.6, 1}, row{800, 1}, row{-800, 0}})
        EXPECT_DOUBLE_EQ(te::sigm(r.p), r.expected) << r.p;
    EXPECT_TRUE(std::isnan(te::sigm(NA)));
    // Just above and below the snapping thresholds.
    EXPECT_GT(te::sigm(te::logit(0.00012)), 0.0);
    EXPECT_EQ(te::sigm(std::log(0.000105 / (1 - 0.000105))), 0.0);
    // exp(710) overflows a double, so a plain exp(x) / (1 + exp(x)) would be NaN there; the
    // expected value is 1.
    expect_column(te::sigm(arma::vec{0, -9.2, 8.6, 800, 710, NA}), {0.5, 0, 1, 1, 1, NA}, "sigm column");

    EXPECT_EQ(te::iphi(0), -inf);
    EXPECT_EQ(te::iphi(1), inf);
    EXPECT_NEAR(te::iphi(0.975), 1.959963984540054, 1e-12);
    for (double p : {-0.01, 1.01})
        EXPECT_EQ(message_of([p] { te::iphi(p); }), "ERROR: 'iphi' inputs must be between 0 and 1.");

    EXPECT_EQ(te::clamp(5, 0, 1), 1);
    EXPECT_EQ(te::clamp(-5, 0, 1), 0);
    EXPECT_TRUE(std::isnan(te::clamp(NA, 0, 1)));
    EXPECT_EQ(te::unclamp(0.5, 0.1, 0.9), 0.5);
    EXPECT_EQ(te::unclamp(0.05, 0.1, 0.9), 0);
    EXPECT_EQ(te::unclamp(0.95, 0.1, 0.9), 1);
}

TEST(Functions, WholeColumnAndClusterStatistics) {
    expect_column(te::isnan(arma::vec{1, NA, inf}), {0, 1, 0}, "isnan");
    expect_column(te::mean(arma::vec{1, 2, NA}), {NA, NA, NA}, "mean with missing");
    expect_column(te::sd(arma::vec{1, 2, NA}), {NA, NA, NA}, "sd with missing");
    // One row has sd 0, although the n - 1 divisor would be 0. Scaling it then means (7 - 7) / 0,
    // which is NaN.
    expect_column(te::sd(arma::vec{7}), {0}, "sd of one row");
    expect_column(te::scale(arma::vec{7}), {NA}, "scale of one row");
    expect_column(te::scale(arma::vec{1, 2, 3}), {-1, 0, 1}, "scale");
    expect_column(te::center(arma::vec{1, 2, 6}), {-2, -1, 3}, "center");

    // Cluster 2 holds 1 and 3 with mean 2; cluster 1 holds 10 and NA, so just its two rows turn
    // missing. Results stay in row order, not in order of the identifier.
    const arma::vec x{1, 3, 10, NA};
    const arma::vec id{2, 2, 1, 1};
    expect_column(te::aggregate_mn(x, id), {2, 2, NA, NA}, "clmn");
    expect_column(te::aggregate_sd(arma::vec{1, 3, 10}, arma::vec{2, 2, 1}), {std::sqrt(2.0), std::sqrt(2.0), 0},
                  "clsd with a one-row cluster");
    expect_column(te::center(arma::vec{1, 3, 10}, arma::vec{2, 2, 1}), {-1, 1, 0}, "center by cluster");
    expect_column(te::scale(arma::vec{1, 3, 10}, arma::vec{2, 2, 1}),
                  {-1 / std::sqrt(2.0), 1 / std::sqrt(2.0), NA}, "scale by cluster");
    // Clusters need not be contiguous.
    expect_column(te::aggregate_mn(arma::vec{1, 10, 3, 20}, arma::vec{5, 6, 5, 6}), {2, 15, 2, 15}, "interleaved");

    // A missing identifier belongs to no cluster; it is refused rather than
    // leaving zeros behind.
    const std::string refusal = "ERROR: Cluster functions require a cluster identifier without missing values.";
    const arma::vec broken_id{1, NA, 2, 2};
    EXPECT_EQ(message_of([&] { te::aggregate_mn(x, broken_id); }), refusal);
    EXPECT_EQ(message_of([&] { te::aggregate_sd(x, broken_id); }), refusal);
    EXPECT_EQ(message_of([&] { te::center(x, broken_id); }), refusal);
    EXPECT_EQ(message_of([&] { te::scale(x, broken_id); }), refusal);
}

TEST(Functions, MedianAndRowExtremes) {
    struct row { std::vector<double> x; double expected; };
    // A NaN takes the infinities out with it: {1, NA, 3, inf} leaves 1 and 3, median 2. Without a
    // NaN an infinity counts as a value, so {1, inf, 5} gives 5. With nothing left, or with
    // opposite infinities in the middle, the median is NaN.
    const std::vector<row> rows = {
        {{3, 1, 2}, 2}, {{4, 1, 3, 2}, 2.5}, {{1, NA, 3, inf}, 2}, {{1, inf, 5}, 5}, {{NA, NA}, NA}, {{}, NA},
        {{-inf, NA, inf}, NA}, {{9}, 9},
        // Infinite middle values average to the infinity, not to NaN.
        {{inf, inf}, inf}, {{1, 2, inf, inf}, inf}, {{-inf, 3}, -inf}, {{-inf, inf}, NA},
    };
    for (const row& r : rows) {
        const double median = te::compute_median_scalar(arma::vec(r.x));
        if (std::isnan(r.expected)) EXPECT_TRUE(std::isnan(median));
        else EXPECT_DOUBLE_EQ(median, r.expected);
    }
    // The order of the arguments matters for missing values: a NaN in the first gives way to the
    // second (row 2 is 5), a NaN in the second is returned (row 3).
    const arma::vec x{1, NA, 3};
    const arma::vec y{2, 5, NA};
    expect_column(te::compute_max(x, y), {2, 5, NA}, "max");
    expect_column(te::compute_min(x, y), {1, 5, NA}, "min");
}

TEST(Functions, YeoJohnsonPair) {
    EXPECT_DOUBLE_EQ(te::yjt(0, 0.5), 0);
    EXPECT_DOUBLE_EQ(te::yjt(3, 0), std::log(4.0));
    // A lambda this close to 0 takes the logarithm: (4^1e-11 - 1) / 1e-11 would lose most digits
    // to cancellation.
    EXPECT_DOUBLE_EQ(te::yjt(3, 1e-11), std::log(4.0));
    EXPECT_DOUBLE_EQ(te::yjt(-3, 2), -std::log(4.0));
    EXPECT_DOUBLE_EQ(te::yjt(-3, 2.0000000001), -std::log(4.0));
    EXPECT_DOUBLE_EQ(te::yjt(-1, 1), -1);
    // (4^2 - 1) / 2 = 7.5; the logarithm at lambda 2 is for negative x alone, as in the -3 rows.
    EXPECT_DOUBLE_EQ(te::yjt(3, 2), 7.5);
    EXPECT_TRUE(std::isnan(te::yjt(NA, 1)));
    EXPECT_TRUE(std::isnan(te::yjt(0, NA)));
    EXPECT_TRUE(std::isnan(te::iyjt(NA, 2)));
    for (double lambda : {0.0, 0.5, 1.0, 2.0, -1.5, 3.0})
        for (double x : {-2.0, -0.5, 0.0, 0.5, 2.0})
            EXPECT_NEAR(te::iyjt(te::yjt(x, lambda), lambda), x, 1e-12) << x << " " << lambda;
    expect_column(te::yjt(arma::vec{0, 3, NA}, 0), {0, std::log(4.0), NA}, "yjt column");
    expect_column(te::iyjt(arma::vec{0, std::log(4.0)}, 0), {0, 3}, "iyjt column");
    EXPECT_DOUBLE_EQ(te::yjt_helper(4, 0.5), 2);
    EXPECT_DOUBLE_EQ(te::iyjt_helper(2, 0.5), 4);
}

TEST(Functions, SelectionAndMasks) {
    const arma::vec condition{1, 0, NA};
    const arma::vec a{10, 20, 30};
    const arma::vec b{-1, -2, -3};
    expect_column(te::ifelse(condition, a, b), {10, -2, NA}, "columns");
    expect_column(te::ifelse(condition, 5.0, b), {5, -2, NA}, "number a");
    expect_column(te::ifelse(condition, a, 5.0), {10, 5, NA}, "number b");
    // The condition is cut to an integer first, so 0.7 and -0.5 select the second value and 1.5
    // the first; a 2 is refused below.
    expect_column(te::ifelse(arma::vec{0.7, 1.5, -0.5}, 1.0, 0.0), {0, 1, 0}, "truncated toward zero");
    expect_column(te::ifelse(arma::vec{1, 0}, arma::vec{NA, 1}, 3.0), {NA, 3}, "missing selected side");
    EXPECT_EQ(message_of([&] { te::ifelse(arma::vec{1, 2}, 1.0, 0.0); }), "Not a logical vec.");
    EXPECT_EQ(message_of([&] { te::ifelse(arma::vec{1, 0}, a, b); }), "Elements do not match.");
    EXPECT_THROW(te::ifelse(arma::vec{1, 0}, a, 1.0), te::error_debug);

    // nanMask does not select values: a row is missing when either operand is, and otherwise holds
    // the mask's own 0 or 1. Row 1 gives 1, not 5.
    const te::Mask mask{1, 0, 1};
    expect_column(te::nanMask(mask, arma::vec{5, NA, 7}, arma::vec{1, 2, NA}), {1, NA, NA}, "mask");
    expect_column(te::nanMask(mask, NA, arma::vec{1, 2, 3}), {NA, NA, NA}, "missing scalar");
    expect_column(te::nanMask(mask, arma::vec{1, 2, 3}, 0.0), {1, 0, 1}, "complete");
    EXPECT_EQ(message_of([&] { te::nanMask(mask, arma::vec{1}, 0.0); }), "Elements do not match.");
}

TEST(Functions, DropoutIndicators) {
    // The last observed value is at time 3, so time 4 is the dropout (1) and time 5, after it, is
    // missing. The gap at time 2 is where the three functions differ: 0, 2 and 1.
    const arma::vec x{1, NA, 2, NA, NA};
    const arma::vec time{1, 2, 3, 4, 5};
    expect_column(te::compute_dropout(x, time), {0, 0, 0, 1, NA}, "dropout");
    expect_column(te::compute_dropout2(x, time), {0, 2, 0, 1, NA}, "dropout2");
    expect_column(te::compute_mixture3(x, time), {0, 1, 0, 1, NA}, "mixture3");
    expect_column(te::compute_dropout(arma::vec{NA, 1, 2}, arma::vec{1, 2, 3}), {0, 0, 0}, "last observed");
    expect_column(te::compute_dropout(arma::vec{1, 2, NA}, arma::vec{1, 2, 3}), {0, 0, 1}, "last row missing");
    expect_column(te::compute_dropout(arma::vec{NA, NA}, arma::vec{1, 2}), {1, NA}, "all missing");

    const arma::vec repeated{1, 2, 2, 3, 4};
    EXPECT_EQ(message_of([&] { te::compute_dropout(x, repeated); }),
              "ERROR: Non unique time elements in isdropout function.");
    EXPECT_EQ(message_of([&] { te::compute_dropout2(x, repeated); }),
              "ERROR: Non unique time elements in isdropout2 function.");
    EXPECT_EQ(message_of([&] { te::compute_mixture3(x, repeated); }),
              "ERROR: Non unique time elements in mixture3 function.");
    // A missing time is refused with the same text as a repeated one.
    EXPECT_EQ(message_of([&] { te::compute_dropout(x, arma::vec{1, 2, NA, 4, 5}); }),
              "ERROR: Non unique time elements in isdropout function.");

    // Two clusters, rows interleaved; times repeat across clusters only.
    const arma::vec xs{1, 5, NA, NA, 2, NA};
    // Cluster 1 has 1, NA, 2: a gap and no dropout. Cluster 2 has 5, NA, NA: a dropout at time 2,
    // then missing.
    const arma::vec times{1, 1, 2, 2, 3, 3};
    const arma::vec id{1, 2, 1, 2, 1, 2};
    expect_column(te::isdropout(xs, times, id), {0, 0, 0, 1, 0, NA}, "isdropout");
    expect_column(te::isdropout2(xs, times, id), {0, 0, 2, 1, 0, NA}, "isdropout2");
    expect_column(te::compute_mixture3(xs, times, id), {0, 0, 1, 1, 0, NA}, "mixture3 by cluster");
    EXPECT_EQ(message_of([&] { te::isdropout2(xs, arma::vec{1, 1, 1, 2, 3, 3}, id); }),
              "ERROR: Non unique time elements in isdropout2 function.");
    EXPECT_EQ(message_of([&] { te::isdropout(xs, times, arma::vec{1, 2, NA, 2, 1, 2}); }),
              "ERROR: Dropout indicators require a cluster identifier without missing values.");
}

}  // namespace
