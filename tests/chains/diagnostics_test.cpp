// Convergence diagnostics on small fixed matrices with hand-computed values,
// chains of unequal length, too few draws, and the errors.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "data/density.hpp"

namespace {

using telvo::Summary;

// Pins the diagnostics of Summary to hand-computed values, to reference sums and ranks worked out
// in the tests, and to the same diagnostic on an equivalent smaller input. Matrices hold one
// parameter per row and one draw per column, and a list of matrices is a list of chains.
// Comparisons between two routes to the same number are mostly exact, so they also catch a change
// in which draws are used. Summary::splitChain is shared static state, so a test that clears it
// holds a guard whose destructor sets it back to true, even when an assertion leaves the test
// early.
struct SplitGuard {
    ~SplitGuard() { Summary::splitChain = true; }
};

TEST(Diagnostics, PsrOfOneChainSplitsIt) {
    SplitGuard guard;
    // 1..8 splits into 1..4 and 5..8: B = 4 * 8 = 32, W = 5/3.
    const Summary s(arma::regspace<arma::rowvec>(1, 8), 8);
    // With n = 4 draws per half this is sqrt((B/W + n - 1) / n): 32 / (5/3) = 19.2, and (19.2 + 3)
    // / 4 = 5.55.
    const double expected = std::sqrt((32.0 / (5.0 / 3.0) + 3.0) / 4.0);
    EXPECT_NEAR(s.psr()[0], expected, 1e-12);
    EXPECT_NEAR(expected, 2.3558, 1e-4);
    Summary::splitChain = false;
    // Clearing the flag changes nothing here: a single chain is still split, because a
    // between-chain variance needs at least two sequences.
    EXPECT_NEAR(s.psr()[0], expected, 1e-12);

    // Two chains, unsplit: means 2 and 5, B = 3 * 4.5, W = 1.
    const Summary two({arma::rowvec{1, 2, 3}, arma::rowvec{4, 5, 6}}, 3);
    EXPECT_NEAR(two.psr()[0], std::sqrt((13.5 / 1.0 + 2.0) / 3.0), 1e-12);
}

TEST(Diagnostics, SplitFoldAndRankNormalisation) {
    const std::vector<arma::mat> chains = {arma::mat{{1, 2, 3, 4, 5}}, arma::mat{{6, 7}}, arma::mat(1, 1, arma::fill::value(9.0))};
    // Lengths 5, 2 and 1 give 2 + 2 + 0 halves, kept in chain order, so halves[3] is the second
    // half of the chain {6, 7}.
    const auto halves = Summary::_split_chains(chains);
    ASSERT_EQ(halves.size(), 4u);  // the one-draw chain contributes nothing
    EXPECT_TRUE(arma::approx_equal(halves[0], arma::mat{{1, 2}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(halves[1], arma::mat{{4, 5}}, "absdiff", 0.0));  // middle draw left out
    EXPECT_TRUE(arma::approx_equal(halves[3], arma::mat(1, 1, arma::fill::value(7.0)), "absdiff", 0.0));

    // Folding replaces each draw by its absolute distance from the median over all chains, not
    // from its own chain's median: 10 becomes |10 - 3| = 7.
    const auto folded = Summary::_fold_draws({arma::mat{{1, 4}}, arma::mat{{2, 10}}});
    // Pooled median of 1, 4, 2, 10 is 3.
    EXPECT_TRUE(arma::approx_equal(folded[0], arma::mat{{2, 1}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(folded[1], arma::mat{{1, 7}}, "absdiff", 0.0));

    // Ties share the average of their ranks: pooled 1, 1, 2, 2 get 1.5 and 3.5.
    const auto z = Summary::_z_scale({arma::mat{{1, 2}, {5, 5}}, arma::mat{{2, 1}, {5, 5}}});
    EXPECT_EQ(z[0](0, 0), z[1](0, 1));
    EXPECT_EQ(z[0](0, 1), z[1](0, 0));
    // Ranks 1.5 and 3.5 of four map to 1.125 / 4.25 and 3.125 / 4.25, which add up to 1, so the
    // two scores are opposite in sign.
    EXPECT_NEAR(z[0](0, 0), -z[0](0, 1), 1e-15);
    // Phi^-1((1.5 - 0.375) / 4.25) = Phi^-1(0.264705882...).
    EXPECT_NEAR(z[0](0, 0), -0.62890421763219007, 1e-14);
    // A constant row is left as it is.
    EXPECT_EQ(z[0](1, 0), 5.0);
}

TEST(Diagnostics, AutocovarianceIsTheBiasedEstimate) {
    // The deviations are -1, 0, 1, and the sum at every lag is divided by n = 3, not by the number
    // of products. Lag 2 has the single product -1 and so gives -1/3.
    const arma::vec a = Summary::_autocov(arma::vec{1, 2, 3});
    ASSERT_EQ(a.n_elem, 3u);
    EXPECT_NEAR(a[0], 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(a[1], 0.0, 1e-15);
    EXPECT_NEAR(a[2], -1.0 / 3.0, 1e-15);
    const arma::vec flat = Summary::_autocov(arma::vec(7, arma::fill::value(3.25)));
    EXPECT_TRUE(arma::all(flat == 0.0));

    // Against the direct sum on a longer series.
    telvo::Random r(41, 1);
    const arma::vec x = r.randn(57, 1);
    const arma::vec fft = Summary::_autocov(x);
    const arma::vec y = x - arma::mean(x);
    // Lags 0, 7, ..., 56 are compared. The last one rests on the single product y[0] * y[56],
    // where wrap-around from a transform without enough padding would show.
    for (arma::uword k = 0; k < x.n_elem; k += 7) {
        double sum = 0.0;
        for (arma::uword t = 0; t + k < x.n_elem; ++t) sum += y[t] * y[t + k];
        EXPECT_NEAR(fft[k], sum / x.n_elem, 1e-12);
    }
}

TEST(Diagnostics, IndependentDrawsHaveFullEffectiveSize) {
    // Four chains of 1000 independent normals: ESS near 4000 within its
    // sampling spread, Rhat within 1 +- 0.01.
    telvo::Random r(42, 1);
    std::vector<arma::mat> chains;
    for (int c = 0; c < 4; ++c) chains.push_back(r.randn(3, 1000));
    const Summary s(chains, 1000);
    const arma::vec bulk = s.ess_bulk(), basic = s.ess_basic(), tail = s.ess_tail(), rh = s.rhat();
    for (arma::uword i = 0; i < 3; ++i) {
        EXPECT_NEAR(bulk[i] / 4000.0, 1.0, 0.15);
        EXPECT_NEAR(basic[i] / 4000.0, 1.0, 0.15);
        EXPECT_NEAR(tail[i] / 4000.0, 1.0, 0.3);
        EXPECT_NEAR(rh[i], 1.0, 0.01);
    }
    // MCMC_SE is the standard deviation over the root of the unsplit ESS.
    const arma::vec se = s.mcmc_se(s.values());
    const arma::vec sd = arma::stddev(s.values(), 0, 1);
    const arma::vec e = s.ess();
    // The standard deviation uses the n - 1 divisor and is taken over the pooled draws of each
    // row.
    for (arma::uword i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(se[i], sd[i] / std::sqrt(e[i]));
}

TEST(Diagnostics, UnequalChainsAreCutToTheShortest) {
    telvo::Random r(43, 1);
    const arma::mat a = r.randn(2, 40), b = r.randn(2, 39), c = r.randn(2, 39);
    const Summary uneven({a, b, c}, 40);
    // Dropping the last draw of the longest chain by hand must give identical results, so the
    // comparisons below are exact: the 40th draw of a may not enter any diagnostic.
    const Summary cut({a.head_cols(39), b, c}, 39);
    const arma::vec got[] = {uneven.rhat(), uneven.ess_bulk(), uneven.ess_tail(), uneven.ess_basic(),
                             uneven.ess(), uneven.psr()};
    const arma::vec want[] = {cut.rhat(), cut.ess_bulk(), cut.ess_tail(), cut.ess_basic(), cut.ess(), cut.psr()};
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(got[k].n_elem, 2u);
        for (arma::uword i = 0; i < 2; ++i) EXPECT_EQ(got[k][i], want[k][i]) << k;
    }
    // Lengths 4, 3, 3: still computable, nothing read past a chain's end.
    const Summary tiny({a.head_cols(4), b.head_cols(3), c.head_cols(3)}, 4);
    EXPECT_EQ(tiny.ess().n_elem, 2u);
    EXPECT_EQ(tiny.psr().n_elem, 2u);
    EXPECT_TRUE(tiny.rhat().is_finite() == false);  // three draws: too few for Rhat
}

TEST(Diagnostics, TooFewDrawsAndConstantParameters) {
    // The second row is a parameter stuck at 1 in both chains; the first one varies.
    const std::vector<arma::mat> four = {arma::mat{{1, 3, 2, 5}, {1, 1, 1, 1}}, arma::mat{{2, 2, 4, 1}, {1, 1, 1, 1}}};
    const Summary s(four, 4);
    // Split halves of two draws: the split ESS values cannot be computed.
    EXPECT_TRUE(s.ess_basic().has_nan());
    EXPECT_TRUE(std::isnan(s.ess_bulk()[0]));
    // Without splitting, each chain keeps its four draws, which is enough for this ESS even though
    // the split versions fail.
    EXPECT_FALSE(std::isnan(s.ess()[0]));
    EXPECT_TRUE(std::isnan(s.ess()[1]));  // constant parameter
    // Both the within-chain and between-chain variance are 0, so the ratio has no finite value.
    EXPECT_FALSE(std::isfinite(s.psr()[1]));

    const Summary three(arma::mat{{1, 2, 3}}, 3);
    for (const arma::vec& v : {three.rhat(), three.ess_basic(), three.ess_bulk(), three.ess_tail()}) {
        ASSERT_EQ(v.n_elem, 1u);
        EXPECT_TRUE(std::isnan(v[0]));
    }
    // A column vector as a matrix is two parameters with one draw each. The result keeps one entry
    // per parameter even when nothing can be computed.
    const Summary one(arma::mat(arma::vec{1.0, 2.0}), 1);
    EXPECT_TRUE(one.psr().has_nan());
    EXPECT_EQ(one.psr().n_elem, 2u);
    EXPECT_TRUE(std::isnan(one.ess()[0]));

    struct Case {
        const char* text;
        std::function<void()> call;
    };
    const Summary none;
    const Case cases[] = {
        {"No data to compute psr!", [&] { none.psr(); }},
        {"No data to compute psr!", [&] { none.psr(100); }},
        {"No data to compute Rhat!", [&] { none.rhat(); }},
        {"No data to compute Rhat!", [&] { none.rhat(100); }},
        {"No data to compute ESS!", [&] { none.ess(); }},
        {"No data to compute ESS!", [&] { none.ess_basic(); }},
        {"No data to compute ESS!", [&] { none.ess_bulk(); }},
        {"No data to compute ESS!", [&] { none.ess_tail(); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw; the message names the case that failed.
            ADD_FAILURE() << c.text;
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(Diagnostics, BurnInWindows) {
    SplitGuard guard;
    telvo::Random r(44, 1);
    const arma::mat a = r.randn(2, 200), b = r.randn(2, 200);
    const Summary s({a, b}, 200);
    // Split: iterations 101..150 and 151..200 of every chain.
    const arma::vec split = Summary::_basic_rhat({a.cols(100, 149), a.cols(150, 199), b.cols(100, 149), b.cols(150, 199)});
    EXPECT_TRUE(arma::approx_equal(s.psr(200), split, "absdiff", 0.0));
    Summary::splitChain = false;
    const arma::vec whole = Summary::_basic_rhat({a.cols(100, 199), b.cols(100, 199)});
    EXPECT_TRUE(arma::approx_equal(s.psr(200), whole, "absdiff", 0.0));
    Summary::splitChain = true;
    // Rhat at step n uses iterations n/2 + 1 .. n.
    const Summary second({arma::mat(a.cols(50, 99)), arma::mat(b.cols(50, 99))}, 50);
    EXPECT_TRUE(arma::approx_equal(s.rhat(100), second.rhat(), "absdiff", 0.0));
}

}  // namespace

namespace {

// Textbook average ranks by comparison sort.
arma::vec averageRanks(const arma::vec& x) {
    std::vector<arma::uword> order(x.n_elem);
    for (arma::uword k = 0; k < x.n_elem; ++k) order[k] = k;
    // The sort need not be stable, because equal values get the same rank whatever their order.
    std::sort(order.begin(), order.end(), [&](arma::uword a, arma::uword b) { return x[a] < x[b]; });
    arma::vec r(x.n_elem);
    for (arma::uword s = 0; s < x.n_elem;) {
        arma::uword e = s;
        while (e + 1 < x.n_elem && x[order[e + 1]] == x[order[s]]) ++e;
        // Positions s..e count from 0, so their ranks are s + 1 .. e + 1 with average (s + e) / 2
        // + 1. A tie at positions 0 and 1 gets 1.5.
        for (arma::uword k = s; k <= e; ++k) r[order[k]] = (s + e) / 2.0 + 1.0;
        s = e + 1;
    }
    return r;
}

TEST(Diagnostics, RankNormalisationOfLongSeriesWithTies) {
    // Long enough for the radix sort; ties, negative values and signed zeros.
    telvo::Random r(45, 1);
    arma::mat a = arma::round(r.randn(1, 3000) * 10.0) / 10.0;
    arma::mat b = arma::round(r.randn(1, 3000) * 10.0) / 10.0 - 0.3;
    // -0.0 and 0.0 compare equal but differ in their bits, so a sort on bit patterns must still
    // put them in one tie group.
    a(0, 0) = -0.0;
    b(0, 5) = 0.0;
    a(0, 7) = -1e300;
    b(0, 9) = 1e300;
    const auto z = Summary::_z_scale({a, b});
    // Chain a comes first, so pooled index k belongs to a below 3000 and to b at k - 3000 from
    // there on.
    const arma::vec pooled = arma::join_cols(a.row(0).t(), b.row(0).t());
    const arma::vec ranks = averageRanks(pooled);
    for (arma::uword k = 0; k < pooled.n_elem; ++k) {
        const double want = telvo::iPhi((ranks[k] - 0.375) / (pooled.n_elem + 0.25), true);
        const double got = k < 3000 ? z[0](0, k) : z[1](0, k - 3000);
        ASSERT_EQ(got, want) << k;
    }
}

}  // namespace
