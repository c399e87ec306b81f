// Wald tests on posterior draws: the statistic against its closed form and
// its chi-square distribution, the failure warnings and the saved matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "model/waldtest.hpp"
#include "sem/report/wald_test.hpp"
#include "tests/chains/gof.hpp"
#include "tests/sem/capture.hpp"

using telvo::sem::WaldTest;
using telvo_test::capture;
using restriction = WaldTest::restriction;

namespace {

restriction fix(std::uint32_t index, double value) { return {{{index, 1.0}}, value, true}; }
restriction equal(std::uint32_t a, std::uint32_t b) { return {{{a, 1.0}, {b, -1.0}}, 0.0, false}; }

// Draws with exactly the given mean and sample variance in one row.
arma::rowvec exactDraws(double mean, double variance, arma::uword n) {
    arma::rowvec z(n);
    for (arma::uword i = 0; i < n; ++i) z(i) = (i % 2 == 0) ? -1.0 : 1.0;
    z *= std::sqrt(variance / arma::var(z));
    return z + mean;
}

// N draws of N(center, Sigma), one column per draw.
arma::mat normalDraws(telvo::Random& random, const arma::vec& center, const arma::mat& sigma, int n) {
    const arma::mat factor = arma::chol(sigma, "lower");
    arma::mat draws = factor * random.randn(static_cast<int>(center.n_elem), n);
    draws.each_col() += center;
    return draws;
}

// The statistic as written with the full posterior covariance of the parameters.
double fullCovarianceStatistic(const std::vector<restriction>& rs, const arma::mat& draws) {
    arma::mat L(rs.size(), draws.n_rows, arma::fill::zeros);
    arma::vec c(rs.size(), arma::fill::zeros);
    for (std::size_t i = 0; i < rs.size(); ++i) {
        for (const auto& [index, coefficient] : rs[i].terms) L(i, index) = coefficient;
        if (rs[i].valueSet) c(i) = rs[i].value;
    }
    const arma::vec r = L * arma::mean(draws, 1) - c;
    const arma::mat sigma = arma::cov(draws.t());
    return arma::as_scalar(r.t() * arma::inv(L * sigma * L.t()) * r);
}

// A Wald-test specification of the shape the model list hands over.
struct contrast {
    std::vector<std::pair<std::uint32_t, double>> terms;
    double value;
    bool valueSet;
};
struct specification {
    std::vector<contrast> rows;
    std::vector<contrast> contrasts() const { return rows; }
};

}  // namespace

TEST(WaldTest, FixedValueClosedForm) {
    // Posterior mean 0.5 and variance 0.01 tested at 0: W = 0.25 / 0.01 = 25.
    arma::mat draws(2, 8);
    draws.row(0) = exactDraws(3.0, 4.0, 8);
    draws.row(1) = exactDraws(0.5, 0.01, 8);
    const WaldTest test({fix(1, 0.0)}, draws);
    EXPECT_EQ(test.df, 1);
    EXPECT_NEAR(test.statistic, 25.0, 1e-9);
    EXPECT_TRUE(test.fullRank);
    const boost::math::chi_squared_distribution<> chi2(1);
    EXPECT_NEAR(test.probability(), boost::math::cdf(boost::math::complement(chi2, 25.0)), 1e-15);
    EXPECT_EQ(capture([&](FILE* f) { test.print(f); }),
              "    Wald Statistic (Chi-Square)                25.000\n"
              "    Number of Parameters Tested (df)                1\n"
              "    Probability                                 0.000\n\n");
    // The hypothesised value enters: tested at 0.5 the statistic is 0.
    EXPECT_NEAR(WaldTest({fix(1, 0.5)}, draws).statistic, 0.0, 1e-12);
}

TEST(WaldTest, EqualityOfEqualMeans) {
    arma::mat draws(2, 6);
    draws.row(0) = exactDraws(1.25, 0.5, 6);
    draws.row(1) = exactDraws(1.25, 2.0, 6);
    const WaldTest test({equal(0, 1)}, draws);
    EXPECT_NEAR(test.statistic, 0.0, 1e-12);
    EXPECT_EQ(capture([&](FILE* f) { test.print(f); }),
              "    Wald Statistic (Chi-Square)                 0.000\n"
              "    Number of Parameters Tested (df)                1\n"
              "    Probability                                 1.000\n\n");
}

TEST(WaldTest, MatchesTheFullCovarianceForm) {
    telvo::Random random(11, 1);
    const arma::mat sigma = {{1.0, 0.3, 0.1, 0.0}, {0.3, 2.0, -0.4, 0.2}, {0.1, -0.4, 0.5, 0.1},
                             {0.0, 0.2, 0.1, 1.5}};
    const arma::mat draws = normalDraws(random, arma::vec{0.2, -0.1, 0.4, 1.0}, sigma, 300);
    // An equality beside a fixed value of one of its parameters: the value
    // belongs to its own row only.
    const std::vector<restriction> rs = {fix(1, 0.3), equal(1, 2), {{{3, 2.0}, {1, -1.0}}, 0.0, false}};
    const WaldTest test(rs, draws);
    EXPECT_EQ(test.df, 3);
    EXPECT_NEAR(test.statistic, fullCovarianceStatistic(rs, draws), 1e-9 * fullCovarianceStatistic(rs, draws));
}

TEST(WaldTest, StatisticIsChiSquareUnderTheHypothesis) {
    // Replicated posteriors N(m, Sigma) whose centres m scatter around the
    // true values as estimates do: testing the true values, W is chi-square
    // with df = 2 (a fixed value and an equality).
    telvo::Random random(2026, 4);
    const arma::mat sigma = {{0.04, 0.01, 0.0}, {0.01, 0.09, 0.03}, {0.0, 0.03, 0.09}};
    const arma::vec truth = {0.7, -0.2, -0.2};
    const std::vector<restriction> rs = {fix(0, 0.7), equal(1, 2)};
    std::vector<double> statistics;
    for (int rep = 0; rep < 400; ++rep) {
        const arma::vec centre = normalDraws(random, truth, sigma, 1);
        const WaldTest test(rs, normalDraws(random, centre, sigma, 1000));
        ASSERT_EQ(test.df, 2);
        statistics.push_back(test.statistic);
    }
    const boost::math::chi_squared_distribution<> chi2(2);
    const double ks = telvo::test::ksStatistic(statistics, [&](double x) { return boost::math::cdf(chi2, x); });
    EXPECT_LT(ks, telvo::test::kKsCritical);
    // And the statistic grows when the hypothesis is false.
    const WaldTest shifted({fix(0, 0.0), equal(1, 2)}, normalDraws(random, truth, sigma, 1000));
    EXPECT_GT(shifted.statistic, 10.0);
}

TEST(WaldTest, FailureWarnings) {
    telvo::Random random(3, 2);
    const arma::mat draws = normalDraws(random, arma::vec{0.0, 1.0}, arma::eye(2, 2), 50);
    const std::string failed =
        "    Wald Statistic (Chi-Square)                   ***\n"
        "    Number of Parameters Tested (df)                2\n"
        "    Probability                                   ***\n\n";

    // A repeated restriction is tested once; one that contradicts another
    // leaves no hypothesis (the set-up refuses it before the run).
    const WaldTest once({fix(0, 0.0)}, draws);
    const WaldTest duplicate({fix(0, 0.0), fix(0, 0.0)}, draws);
    EXPECT_EQ(duplicate.df, 1);
    EXPECT_EQ(duplicate.statistic, once.statistic);
    const WaldTest contradictory({fix(0, 2.0), fix(0, 3.0)}, draws);
    EXPECT_EQ(contradictory.statistic, -999.0);
    EXPECT_FALSE(contradictory.fullRank);
    EXPECT_EQ(capture([&](FILE* f) { contradictory.print(f); }),
              "WARNING: The Wald Statistic was unable to be computed\n"
              "         because the contrasts are not orthogonal.\n"
              "         Make sure you do not have duplicate constraints.\n\n" +
                  failed);

    // Independent rows whose contrasts' draws move together exactly (the
    // second parameter is a linear function of the first): their covariance
    // is singular but for rounding, and its inverse gives a statistic of
    // rounding errors (about 1e15, of either sign).
    arma::mat shifted = draws;
    shifted.row(1) = 0.3 * draws.row(0) + 0.37;
    const WaldTest together({fix(0, 0.0), fix(1, 0.0)}, shifted);
    EXPECT_EQ(together.statistic, -999.0);
    EXPECT_TRUE(together.fullRank);

    // Independent restrictions on a parameter without spread.
    arma::mat flat = draws;
    flat.row(1).fill(1.0);
    const WaldTest constant({fix(0, 0.0), fix(1, 0.0)}, flat);
    EXPECT_EQ(constant.statistic, -999.0);
    EXPECT_TRUE(constant.fullRank);
    const std::string convergence =
        "WARNING: The Wald Statistic was unable to be computed. This may\n"
        "         indicate convergence issues in the sampler.\n\n";
    EXPECT_EQ(capture([&](FILE* f) { constant.print(f); }), convergence + failed);
    // Too few draws for a covariance.
    const WaldTest single({fix(0, 0.0), fix(1, 0.0)}, draws.col(0));
    EXPECT_EQ(single.statistic, -999.0);
    EXPECT_EQ(capture([&](FILE* f) { single.print(f); }), convergence + failed);

    // No restrictions.
    const WaldTest none(std::vector<restriction>{}, draws);
    EXPECT_EQ(none.df, 0);
    EXPECT_EQ(capture([&](FILE* f) { none.print(f); }),
              "WARNING: No constraints imposed for this test.\n\n"
              "    Wald Statistic (Chi-Square)                   ***\n"
              "    Number of Parameters Tested (df)                0\n"
              "    Probability                                   ***\n\n");

    // An index beyond the parameter rows is an internal fault.
    EXPECT_THROW(WaldTest({fix(5, 0.0)}, draws), telvo::error_debug);
}

TEST(WaldTest, ResultsMatrixOnTheJoinedChains) {
    telvo::Random random(8, 1);
    const arma::mat sigma = {{0.01, 0.0}, {0.0, 0.04}};
    const arma::mat first = normalDraws(random, arma::vec{0.5, 0.1}, sigma, 60);
    const arma::mat second = normalDraws(random, arma::vec{0.5, 0.1}, sigma, 40);
    telvo::Summary params(std::vector<arma::mat>{first, second}, 60);

    const specification fixed{{{{{0, 1.0}}, 0.0, true}}};
    const specification contradictory{{{{{1, 1.0}}, 0.0, true}, {{{1, 1.0}}, 0.5, true}}};
    const specification empty{};
    const arma::mat results = WaldTest::results(std::vector<specification>{fixed, contradictory, empty}, params);
    ASSERT_EQ(results.n_rows, 3u);
    ASSERT_EQ(results.n_cols, 4u);

    // The statistic is formed on all 100 draws of both chains.
    const arma::mat joined = arma::join_rows(first, second);
    const WaldTest direct(fixed, joined);
    EXPECT_EQ(results(0, 0), 1.0);
    EXPECT_EQ(results(0, 1), 1.0);
    EXPECT_DOUBLE_EQ(results(0, 2), direct.statistic);
    EXPECT_DOUBLE_EQ(results(0, 3), direct.probability());
    EXPECT_GT(results(0, 2), 0.0);
    // Tests without a statistic keep -999 and have no probability.
    EXPECT_EQ(results(1, 0), 2.0);
    EXPECT_EQ(results(1, 1), 2.0);
    EXPECT_EQ(results(1, 2), -999.0);
    EXPECT_TRUE(std::isnan(results(1, 3)));
    EXPECT_EQ(results(2, 1), 0.0);
    EXPECT_EQ(results(2, 2), -999.0);
    EXPECT_TRUE(std::isnan(results(2, 3)));
}

TEST(WaldTest, TakesTheRestrictionsOfAWaldTestSpecification) {
    // A WALDTEST with the equalities p0 = p1 and p2 = 0.2: the contrasts of the
    // specification and the same restrictions written out give one statistic.
    telvo::Random random(21, 1);
    const arma::mat sigma = {{0.02, 0.005, 0.0}, {0.005, 0.03, 0.0}, {0.0, 0.0, 0.01}};
    const arma::mat draws = normalDraws(random, arma::vec{0.3, 0.1, 0.5}, sigma, 200);
    telvo::model::waldtest listed;
    telvo::model::constraint equality;
    equality.leftIndex = 0;
    equality.rightIndex = 1;
    telvo::model::constraint value;
    value.leftIndex = 2;
    value.right = telvo::model::parameter(0.2);
    listed.constraints = {equality, value};
    const WaldTest fromList(listed, draws);
    const WaldTest written({equal(0, 1), fix(2, 0.2)}, draws);
    EXPECT_EQ(fromList.df, 2);
    EXPECT_DOUBLE_EQ(fromList.statistic, written.statistic);
    EXPECT_GT(fromList.statistic, 0.0);
    const arma::mat results = WaldTest::results(std::vector<telvo::model::waldtest>{listed},
                                                telvo::Summary(draws, 200));
    EXPECT_DOUBLE_EQ(results(0, 2), written.statistic);
}

TEST(WaldTest, RowsThatRepeatOrContradictTheOthers) {
    // Rows on parameters 0 to 2, read in order: each row is kept, dropped as
    // implied by the rows kept before it, or found to contradict them (with
    // the kept rows its coefficients combine).
    struct Case {
        std::string name;
        std::vector<restriction> rows;
        std::vector<std::size_t> kept, repeated;
        std::vector<std::vector<std::size_t>> contradictions;  // the row, then the rows it contradicts
    };
    const std::vector<Case> cases = {
        {"p0 = 0 twice", {fix(0, 0.0), fix(0, 0.0)}, {0}, {1}, {}},
        {"p0 = p1 and p1 = p0", {equal(0, 1), equal(1, 0)}, {0}, {1}, {}},
        {"p0 = p1 = 0.2 and p0 = 0.2", {equal(0, 1), fix(1, 0.2), fix(0, 0.2)}, {0, 1}, {2}, {}},
        {"p0 = 2 and p0 = 3", {fix(0, 2.0), fix(0, 3.0)}, {0}, {}, {{1, 0}}},
        {"p0 = p1 = 0.2 and p0 = 0.3", {equal(0, 1), fix(1, 0.2), fix(0, 0.3)}, {0, 1}, {}, {{2, 0, 1}}},
        {"p0 = p1, p1 = p2 and p0 = p2", {equal(0, 1), equal(1, 2), equal(0, 2)}, {0, 1}, {2}, {}},
        {"independent rows", {fix(0, 0.0), fix(1, 0.0), equal(0, 2)}, {0, 1, 2}, {}, {}},
        // Values that agree but for rounding are one value.
        {"p0 = 0.1 + 0.2 and p0 = 0.3", {fix(0, 0.1 + 0.2), fix(0, 0.3)}, {0}, {1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WaldTest::reduction r = WaldTest::reduce(c.rows);
        EXPECT_EQ(r.kept, c.kept);
        std::vector<std::size_t> repeated;
        for (const auto& d : r.repeated) repeated.push_back(d.row);
        EXPECT_EQ(repeated, c.repeated);
        std::vector<std::vector<std::size_t>> contradictions;
        for (const auto& d : r.contradictions) {
            std::vector<std::size_t> named{d.row};
            named.insert(named.end(), d.on.begin(), d.on.end());
            contradictions.push_back(named);
        }
        EXPECT_EQ(contradictions, c.contradictions);
    }
}

// Values whose square overflows are named; an equality has no value, and a
// value at the edge of the square's range is kept.
TEST(WaldTest, ValuesWhoseSquareOverflows) {
    const double edge = std::sqrt(std::numeric_limits<double>::max());
    EXPECT_EQ(WaldTest::overflowingValues({fix(0, 1e100), fix(1, -1e200), equal(0, 1), fix(2, edge), fix(0, std::numeric_limits<double>::max())}),
              (std::vector<std::size_t>{1, 4}));
}

// Draws of a parameter far from 1 (a generated parameter b * 1e300) give the
// statistic of the same draws near 1, alone and tested jointly with an
// ordinary parameter, as long as the hypothesised value is scaled with them.
TEST(WaldTest, DrawsWhoseSquaresOverflow) {
    telvo::Random random(12, 1);
    const arma::mat sigma = {{1.0, 0.4}, {0.4, 2.0}};
    const arma::mat draws = normalDraws(random, arma::vec{0.5, 1.0}, sigma, 300);
    const std::vector<restriction> near1 = {fix(0, 0.2), fix(1, 0.8)};
    const double expected = WaldTest(near1, draws).statistic;
    ASSERT_GT(expected, 0.0);
    for (const double k : {std::ldexp(1.0, 900), std::ldexp(1.0, -900), 1e300, 1e-300}) {
        arma::mat scaled = draws;
        scaled.row(0) *= k;
        const WaldTest test({fix(0, 0.2 * k), fix(1, 0.8)}, scaled);
        EXPECT_NEAR(test.statistic, expected, 1e-9 * expected) << k;
        const WaldTest alone({fix(0, 0.2 * k)}, scaled);
        EXPECT_NEAR(alone.statistic, WaldTest({fix(0, 0.2)}, draws).statistic, 1e-9 * expected) << k;
    }
}
