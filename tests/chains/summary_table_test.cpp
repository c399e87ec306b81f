// The posterior summary table: statistics of the columns on small matrices
// with hand-computed values, the table layout, named tables and the errors.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"

namespace {

using telvo::Summary;
using C = Summary::column;

// Restores the OUTPUT column list after a test.
struct ColsGuard {
    // Summary::cols is static and so shared by the tests. Clearing it in a destructor also covers
    // a test that an ASSERT ends early; the next summary() finds the list empty and sets the
    // default again.
    ~ColsGuard() { Summary::cols.clear(); }
};

// Both ends are included: iota(1, 100) has 100 elements.
arma::vec iota(int from, int to) { return arma::regspace(from, to); }

// The expected bounds follow from sliding a window over the sorted draws, with about n * (1 - p)
// starting points. For 100 draws at 0.95 there are 5 windows, 1..96 up to 5..100, all 95 wide. For
// ten draws at 0.8 there are 2: 0..8 is 8 wide and 1..20 is 19 wide, so the first is taken.
TEST(SummaryStatistics, HighestDensityInterval) {
    struct Case {
        arma::vec x;
        double p, lo, hi;
    };
    const double nan = arma::datum::nan;
    const Case cases[] = {
        {iota(1, 100), 0.95, 1, 96},                      // equal widths: the first window wins
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 20}, 0.8, 0, 8},     // the narrow window
        {{20, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0.8, 0, 8},     // order of the draws does not matter
        {{-20, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.8, 1, 9},
        {iota(1, 10), 0.99, 1, 10},                       // n * 0.01 rounds to 0: one window, the range
        {{3, 1}, 0.95, 1, 3},
        {{4.5}, 0.95, 4.5, 4.5},
        {arma::vec(), 0.95, nan, nan},
    };
    for (const auto& c : cases) {
        const arma::vec r = Summary::_hpd(c.x, c.p);
        ASSERT_EQ(r.n_elem, 2u);
        // NaN compares unequal to itself, so the case without draws needs its own branch.
        if (std::isnan(c.lo)) {
            EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
        } else {
            // Exact comparison is right here because each bound is itself one of the draws.
            EXPECT_EQ(r[0], c.lo) << c.x.n_elem;
            EXPECT_EQ(r[1], c.hi) << c.x.n_elem;
        }
    }
    // The matrix form works row by row, with draws along the columns. The second row is the first
    // shifted by 100, and so is its interval.
    const arma::mat m = arma::join_cols(iota(1, 100).t(), iota(101, 200).t());
    const arma::mat h = Summary::hpd(m, 0.95);
    EXPECT_EQ(h(1, 0), 101);
    EXPECT_EQ(h(1, 1), 196);
}

TEST(SummaryStatistics, QuantilesMadAndWald) {
    const arma::mat x = iota(1, 10).t();
    // Hyndman and Fan type 5: probabilities below 0.5/n give the minimum.
    const arma::mat q = Summary::quantile(x, 0.95);
    // The outer probabilities are 0.025 and 0.975, at positions 10 * 0.025 + 0.5 = 0.75 and 10.25.
    // Both lie outside 1..10 and are held at the smallest and largest draw.
    EXPECT_EQ(q(0, 0), 1.0);
    EXPECT_EQ(q(0, 1), 10.0);
    // A central mass of 0.5 leaves 0.25 on each side: positions 10 * 0.25 + 0.5 = 3 and 10 * 0.75
    // + 0.5 = 8.
    const arma::mat q50 = Summary::quantile(x, 0.5);
    EXPECT_DOUBLE_EQ(q50(0, 0), 3.0);
    EXPECT_DOUBLE_EQ(q50(0, 1), 8.0);
    const arma::mat q80 = Summary::quantile(x, 0.8);  // 0.1 and 0.9: positions 1.5 and 9.5
    EXPECT_DOUBLE_EQ(q80(0, 0), 1.5);
    EXPECT_DOUBLE_EQ(q80(0, 1), 9.5);

    // With 20 draws 0.975 is exactly (N - 1/2) / N: the rank N p + 1/2 is N
    // itself, so the quantile is the largest draw and nothing past the last
    // draw is read. Two draws put 0.75 at the same edge.
    const arma::mat twenty = arma::shuffle(iota(1, 20)).t();
    const arma::mat q95of20 = Summary::quantile(twenty, 0.95);
    EXPECT_DOUBLE_EQ(q95of20(0, 0), 1.0);
    EXPECT_EQ(q95of20(0, 1), 20.0);
    // The positions are 1, 1.5 and 2 in the sorted pair 2, 4, so the median is interpolated to 3.
    const arma::mat quartilesOf2 = Summary::quantiles(arma::mat{{4.0, 2.0}}, arma::vec{0.25, 0.5, 0.75});
    EXPECT_DOUBLE_EQ(quartilesOf2(0, 0), 2.0);
    EXPECT_EQ(quartilesOf2(0, 1), 3.0);
    EXPECT_EQ(quartilesOf2(0, 2), 4.0);
    // Without draws the result has no columns, even though one probability was asked for.
    EXPECT_EQ(Summary::quantiles(arma::mat(3, 0), arma::vec{0.5}).n_cols, 0u);
    // A row holding NaN has no order and no quantiles; the rows beside it keep theirs.
    const arma::mat withNan = Summary::quantiles(arma::mat{{4.0, arma::datum::nan, 2.0}, {3.0, 1.0, 2.0}},
                                                 arma::vec{0.25, 0.5});
    EXPECT_TRUE(std::isnan(withNan(0, 0)) && std::isnan(withNan(0, 1)));
    EXPECT_EQ(withNan(1, 1), 2.0);

    const arma::mat skewed = {{1, 2, 3, 4, 100}, {5, 5, 5, 5, 5}};
    // The median of the first row is 3, the absolute deviations are 2, 1, 0, 1, 97 and their
    // median is 1, which leaves just the factor 1.4826. The outlier 100 has no influence, and a
    // constant row gives 0.
    const arma::vec mad = Summary::mad(skewed);
    EXPECT_DOUBLE_EQ(mad[0], 1.4826);
    EXPECT_EQ(mad[1], 0.0);

    // Draws a - 1 and a + 1 have variance 2, so w = a^2 / 2.
    const double a = std::sqrt(2 * 3.841458820694124);
    const arma::mat w = {{-1.0, 1.0}, {a - 1.0, a + 1.0}, {1.0, 3.0}};
    // The statistic is the squared mean over the variance, referred to a chi-square with one
    // degree of freedom. The last row has mean 2 and variance 2, hence 4 / 2 = 2.
    const arma::vec chi = Summary::wald(w);
    const arma::vec p = Summary::pvalue(w);
    EXPECT_EQ(chi[0], 0.0);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_NEAR(p[1], 0.05, 1e-9);
    EXPECT_DOUBLE_EQ(chi[2], 2.0);
    EXPECT_NEAR(p[2], 0.15729920705028513, 1e-12);
}

TEST(SummaryTable, DefaultColumnsOverJoinedChains) {
    ColsGuard guard;
    Summary::cols.clear();
    const arma::mat c1 = {{1, 2, 3, 4, 5}, {0, 0, 1, 1, 1}};
    const arma::mat c2 = {{6, 7, 8, 9, 10}, {1, 0, 0, 1, 1}};
    const Summary s({c1, c2}, 5);
    const arma::mat t = s.summary();
    // Six entries make seven columns because the 95% interval takes two.
    EXPECT_EQ(Summary::cols.size(), 6u);  // the default list is now set
    const std::vector<std::string> names = {"Estimate", "StdDev", "2.5%", "97.5%", "ChiSq", "PValue", "N_Eff"};
    EXPECT_EQ(s.colNames(), names);
    ASSERT_EQ(t.n_rows, 2u);
    ASSERT_EQ(t.n_cols, 7u);
    const arma::rowvec all = arma::join_rows(c1.row(0), c2.row(0));
    EXPECT_DOUBLE_EQ(t(0, 0), 5.5);
    EXPECT_DOUBLE_EQ(t(0, 1), arma::stddev(all));
    // The ten joined draws put 2.5% at position 0.75, below the first draw, so the limits are the
    // extremes of both chains together.
    EXPECT_EQ(t(0, 2), 1.0);
    EXPECT_EQ(t(0, 3), 10.0);
    EXPECT_DOUBLE_EQ(t(0, 4), 5.5 * 5.5 / arma::var(all));
    EXPECT_TRUE(s.hasEstimateCol());
    EXPECT_TRUE(arma::approx_equal(s.values(), arma::join_rows(c1, c2), "absdiff", 0.0));

    // Estimate and median are the same numbers; the order follows the list.
    Summary::cols = {C::median, C::estimate, C::quartiles, C::min, C::max, C::variance, C::mean};
    // The list is read at each call, so the same object now gives another layout. Seven entries
    // make nine columns: quartiles fill columns 2 to 4, which moves min to 5 and max to 6.
    const arma::mat u = s.summary();
    ASSERT_EQ(u.n_cols, 9u);
    EXPECT_EQ(u(0, 0), u(0, 1));
    EXPECT_EQ(u(1, 0), u(1, 1));
    EXPECT_DOUBLE_EQ(u(0, 2), 3.0);
    EXPECT_DOUBLE_EQ(u(0, 4), 8.0);
    EXPECT_EQ(u(0, 5), 1.0);
    EXPECT_EQ(u(0, 6), 10.0);
    Summary::cols = {C::median};
    // The answer comes from the current list, not from the table computed before.
    EXPECT_FALSE(s.hasEstimateCol());
}

TEST(SummaryTable, EmptyNamedAndCutTables) {
    ColsGuard guard;
    // No parameters still means the full set of default columns, so callers can rely on the width.
    EXPECT_EQ(arma::size(Summary().summary()), arma::size(0, 7));
    EXPECT_EQ(arma::size(Summary().values()), arma::size(0, 0));
    // Three parameters without a single draw also give no rows, not three rows of NaN.
    EXPECT_EQ(arma::size(Summary(arma::mat(3, 0), 0).summary()), arma::size(0, 7));

    Summary named;
    named.names = {"N", "Mean"};
    named.push_back(arma::mat{{1, 2}, {3, 4}});
    // With names set, the stored matrix is the table itself: no statistics are computed and the
    // column list plays no part.
    EXPECT_TRUE(arma::approx_equal(named.summary(), named.values(), "absdiff", 0.0));
    EXPECT_EQ(named.colNames(), named.names);
    EXPECT_FALSE(named.hasEstimateCol());
    const Summary cutNamed = named.rows(arma::span(1, 1));
    EXPECT_EQ(cutNamed.names, named.names);
    EXPECT_EQ(cutNamed.iterations, 1u);
    EXPECT_EQ(cutNamed.values()(0, 1), 4.0);

    const Summary s({arma::mat{{1, 2}, {3, 4}, {5, 6}}, arma::mat{{7, 8}, {9, 10}, {11, 12}}}, 2);
    // The span selects parameters, and it is applied to each chain separately. Row 0 of the cut
    // second chain is therefore its old row 1, which starts with 9.
    const Summary cut = s.rows(arma::span(1, 2));
    EXPECT_EQ(cut.iterations, 2u);
    ASSERT_EQ(cut.draws.size(), 2u);
    EXPECT_EQ(cut.draws[1](0, 0), 9.0);
    EXPECT_EQ(s.rows(arma::span::all).draws[0].n_rows, 3u);
}

TEST(SummaryTable, Errors) {
    Summary s(arma::mat(2, 5, arma::fill::ones), 5);
    try {
        // Three rows against the two already stored: every chain must hold the same parameters.
        s.push_back(arma::mat(3, 5));
        // Reached only if the call above did not throw.
        ADD_FAILURE();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Estimates don't match!");
    }
    try {
        s.compute(static_cast<C>(23), s.values());
        ADD_FAILURE();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Failed to compute output.");
    }
    // summarize() gets a bare matrix and refuses these kinds, even when a valid one such as mean
    // comes first in the list.
    for (const C kind : {C::psr, C::n_eff, C::mcmc_se, C::rhat, C::ess_bulk, C::ess_tail, C::wald, C::pvalue}) {
        try {
            Summary::summarize(s.values(), {C::mean, kind});
            ADD_FAILURE();
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), "Summary not available.");
        }
    }
    // The widths are 1 for mean, 3 for quartiles, 2 for hpd50 and 1 for mad_sd, seven in all.
    // Column 2 is the middle quartile, 2.5 like the mean.
    const arma::mat d = Summary::summarize(arma::mat{{1, 2, 3, 4}}, {C::mean, C::quartiles, C::hpd50, C::mad_sd});
    ASSERT_EQ(d.n_cols, 7u);
    EXPECT_DOUBLE_EQ(d(0, 0), 2.5);
    EXPECT_DOUBLE_EQ(d(0, 2), 2.5);
}

}  // namespace

namespace {

TEST(SummaryTable, NaNDrawGivesNaNForItsRowOnly) {
    ColsGuard guard;
    telvo::Random r(61, 1);
    arma::mat a = r.randn(2, 300), b = r.randn(2, 300);
    // One NaN in one chain is enough: the second chain's intact draws of that parameter do not
    // rescue any column.
    a(1, 17) = arma::datum::nan;
    const Summary s({a, b}, 300);
    Summary::cols = {C::estimate, C::sd, C::quartiles, C::interval95, C::hpd95, C::mad_sd, C::min, C::max,
                     C::rhat, C::ess_bulk, C::ess_tail, C::n_eff, C::psr, C::mcmc_se};
    arma::mat t;
    ASSERT_NO_THROW(t = s.summary());
    // Must hold before the loop below, which indexes colNames() by table column.
    ASSERT_EQ(t.n_cols, s.colNames().size());
    EXPECT_TRUE(t.row(0).is_finite());
    for (arma::uword k = 0; k < t.n_cols; ++k) EXPECT_TRUE(std::isnan(t(1, k))) << s.colNames()[k];
}

}  // namespace
