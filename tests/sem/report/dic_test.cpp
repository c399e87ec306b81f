// The likelihood accumulator: DIC2 and WAIC from synthetic likelihood cubes,
// merging over chains, numerical range and the saved likelihood matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/report/dic.hpp"
#include "sem/report/print_format.hpp"
#include "tests/sem/capture.hpp"

using telvo::sem::DIC;
using telvo_test::capture;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A likelihood cube of K models over the given units: model slices drawn
// around -2 (conditional) and -3 (marginal), the last slice their sum.
arma::cube randomCube(telvo::Random& random, arma::uword units, arma::uword models, bool singleLevel) {
    arma::cube c(units, 2, models + 1, arma::fill::zeros);
    for (arma::uword k = 0; k < models; ++k) {
        c.slice(k).col(1) = -2.0 + 0.7 * random.randn(static_cast<int>(units), 1);
        c.slice(k).col(0) = singleLevel ? arma::vec(units).fill(kNaN)
                                        : arma::vec(-3.0 + 0.4 * random.randn(static_cast<int>(units), 1));
        c.slice(models) += c.slice(k);
    }
    return c;
}

// Textbook criteria from every stored cube of column c: lppd, the summed
// model means and the summed variances of the summed slice.
struct Criteria {
    double dic2;
    double waic;
};

Criteria oracle(const std::vector<arma::cube>& cubes, arma::uword c) {
    const double S = static_cast<double>(cubes.size());
    const arma::uword last = cubes.front().n_slices - 1;
    double lppd = 0.0;
    double meanLL = 0.0;
    double penalty = 0.0;
    for (arma::uword u = 0; u < cubes.front().n_rows; ++u) {
        double likelihood = 0.0;
        double sum = 0.0;
        for (const auto& x : cubes) {
            likelihood += std::exp(x(u, c, last));
            sum += x(u, c, last);
        }
        lppd += std::log(likelihood / S);
        double squares = 0.0;
        for (const auto& x : cubes) squares += (x(u, c, last) - sum / S) * (x(u, c, last) - sum / S);
        penalty += squares / (S - 1.0);
        for (arma::uword k = 0; k < last; ++k) {
            double m = 0.0;
            for (const auto& x : cubes) m += x(u, c, k);
            meanLL += m / S;
        }
    }
    return {2.0 * lppd - 4.0 * meanLL, -2.0 * lppd + 2.0 * penalty};
}

arma::cube oneUnit(double marginal, double conditional) {
    arma::cube c(1, 2, 2);
    c(0, 0, 0) = c(0, 0, 1) = marginal;
    c(0, 1, 0) = c(0, 1, 1) = conditional;
    return c;
}

}  // namespace

TEST(DIC, PrintsCriteriaComputedByHand) {
    // One unit, one model: conditional -1, -2, -3 and marginal -1.5 throughout.
    //   conditional: lppd = log((e^-1 + e^-2 + e^-3) / 3) = -1.691006, mean -2,
    //   variance 1, so DIC2 = 2 lppd + 8 = 4.618 and WAIC = -2 lppd + 2 = 5.382;
    //   marginal: lppd = mean = -1.5, variance 0, so DIC2 = WAIC = 3.
    DIC dic;
    for (const double ll : {-1.0, -2.0, -3.0}) dic += oneUnit(-1.5, ll);
    EXPECT_EQ(capture([&](FILE* f) { dic.print(f); }),
              "    Marginal Likelihood\n"
              "      DIC2                  3.000\n"
              "      WAIC                  3.000\n"
              "\n"
              "    Conditional Likelihood\n"
              "      DIC2                  4.618\n"
              "      WAIC                  5.382\n");
}

TEST(DIC, PrintsOnlyTheConditionalBlockWhenTheMarginalAddsNothing) {
    const std::string conditionalOnly =
        "    Conditional Likelihood\n"
        "      DIC2                  3.000\n"
        "      WAIC                  3.000\n";
    // Equal marginal and conditional values.
    DIC equal;
    for (int s = 0; s < 3; ++s) equal += oneUnit(-1.5, -1.5);
    EXPECT_EQ(capture([&](FILE* f) { equal.print(f); }), conditionalOnly);
    // A single-level run: marginal columns NaN, so different but not finite.
    DIC single;
    for (int s = 0; s < 3; ++s) single += oneUnit(kNaN, -1.5);
    EXPECT_EQ(capture([&](FILE* f) { single.print(f); }), conditionalOnly);
}

TEST(DIC, PrintsNothingBeforeTwoIterations) {
    DIC empty;
    EXPECT_FALSE(empty.usable());
    EXPECT_EQ(capture([&](FILE* f) { empty.print(f); }), "");
    EXPECT_EQ(empty.likel_mat().n_rows, 0u);
    EXPECT_EQ(empty.likel_mat().n_cols, 7u);

    DIC one;
    one += oneUnit(-1.0, -2.0);
    EXPECT_FALSE(one.usable());
    EXPECT_EQ(capture([&](FILE* f) { one.print(f); }), "");
    // With one iteration the variance columns are 0/0.
    const arma::mat m = one.likel_mat();
    ASSERT_EQ(m.n_rows, 2u);
    EXPECT_DOUBLE_EQ(m(0, 1), -1.0);
    EXPECT_DOUBLE_EQ(m(0, 4), -2.0);
    EXPECT_TRUE(std::isnan(m(0, 5)) && std::isnan(m(1, 6)));

    // Two chains of one iteration each merge to two iterations, which print.
    DIC other;
    other += oneUnit(-1.0, -3.0);
    DIC merged;
    merged += one;
    merged += other;
    EXPECT_TRUE(merged.usable());
    EXPECT_NE(capture([&](FILE* f) { merged.print(f); }), "");
}

TEST(DIC, AgreesWithTheTextbookCriteria) {
    telvo::Random random(2024, 1);
    std::vector<arma::cube> cubes;
    DIC dic;
    for (int s = 0; s < 40; ++s) {
        cubes.push_back(randomCube(random, 6, 2, false));
        dic += cubes.back();
    }
    std::string expected = "    Marginal Likelihood\n";
    const Criteria marginal = oracle(cubes, 0);
    const Criteria conditional = oracle(cubes, 1);
    expected += telvo::sem::print_format("      DIC2                  %.3f\n", marginal.dic2);
    expected += telvo::sem::print_format("      WAIC                  %.3f\n\n", marginal.waic);
    expected += "    Conditional Likelihood\n";
    expected += telvo::sem::print_format("      DIC2                  %.3f\n", conditional.dic2);
    expected += telvo::sem::print_format("      WAIC                  %.3f\n", conditional.waic);
    EXPECT_EQ(capture([&](FILE* f) { dic.print(f); }), expected);

    // The likelihood matrix holds the same quantities per unit.
    const arma::mat m = dic.likel_mat();
    ASSERT_EQ(m.n_rows, 18u);
    const arma::span summed(0, 5);
    double modelMeans = 0.0;
    for (arma::uword r = 6; r < 18; ++r) modelMeans += m(r, 4);
    EXPECT_NEAR(2.0 * arma::accu(m(summed, arma::span(2, 2))) - 4.0 * modelMeans, conditional.dic2, 1e-9);
    EXPECT_NEAR(-2.0 * arma::accu(m(summed, arma::span(2, 2))) + 2.0 * arma::accu(m(summed, arma::span(6, 6))),
                conditional.waic, 1e-9);
}

TEST(DIC, MergingChainsEqualsOnePass) {
    telvo::Random random(77, 3);
    // Chains of 7, 1, 5 and 1 iterations, with single-iteration chains on both
    // sides of a merge.
    const std::vector<int> lengths = {7, 1, 5, 1};
    DIC onePass;
    DIC merged;
    for (const int n : lengths) {
        DIC chain;
        for (int s = 0; s < n; ++s) {
            const arma::cube c = randomCube(random, 5, 3, false);
            chain += c;
            onePass += c;
        }
        merged += chain;
    }
    EXPECT_EQ(merged.stats.count, 14u);
    EXPECT_EQ(merged.logSumExp.count, 14u);
    const arma::mat a = onePass.likel_mat();
    const arma::mat b = merged.likel_mat();
    ASSERT_EQ(arma::size(a), arma::size(b));
    EXPECT_LT(arma::abs(a - b).max(), 1e-12);
    EXPECT_EQ(capture([&](FILE* f) { onePass.print(f); }), capture([&](FILE* f) { merged.print(f); }));
}

// With one model the summed slice repeats the model slice and its statistics
// are copied, not computed again: the accumulator holds the bits of the plain
// per-cell updates, also with NaN marginal values, with a value above the
// running maximum, and when a cube that does not repeat follows.
TEST(DIC, OneModelSumIsCopiedWithTheBitsOfThePlainUpdates) {
    telvo::Random random(12, 1);
    for (const bool singleLevel : {false, true}) {
        DIC fast;
        telvo::RunStat<arma::cube> stats;
        telvo::LogSumExp<arma::cube> logSumExp;
        for (int s = 0; s < 9; ++s) {
            arma::cube c = randomCube(random, 6, 1, singleLevel);
            if (s == 4) c.slice(1) = c.slice(0) = c.slice(0) + 5.0;
            if (s == 7) c(2, 1, 1) += 1.0;
            fast += c;
            stats += c;
            logSumExp += c;
            EXPECT_EQ(fast.repeating, s < 7) << s;
        }
        const auto same = [](const arma::cube& a, const arma::cube& b) {
            return a.n_elem == b.n_elem && std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
        };
        EXPECT_TRUE(same(fast.stats.mean, stats.mean));
        EXPECT_TRUE(same(fast.stats.m2, stats.m2));
        EXPECT_TRUE(same(fast.logSumExp.sum, logSumExp.sum));
        EXPECT_TRUE(same(fast.logSumExp.max, logSumExp.max));
    }
}

TEST(DIC, LogMeanDoesNotUnderflow) {
    DIC constant;
    DIC mixed;
    for (int s = 0; s < 20; ++s) {
        constant += oneUnit(-1000.0, -1000.0);
        mixed += oneUnit(-1000.0 - (s % 2), -1000.0);
    }
    const arma::mat c = constant.likel_mat();
    EXPECT_NEAR(c(0, 1), -1000.0, 1e-9);
    EXPECT_NEAR(c(0, 2), -1000.0, 1e-9);
    // Half the iterations at -1000 and half at -1001.
    EXPECT_NEAR(mixed.likel_mat()(0, 1), -1000.0 + std::log((1.0 + std::exp(-1.0)) / 2.0), 1e-9);
}

TEST(DIC, LikelihoodMatrixLayout) {
    // Two models over 50 top-level clusters: the summed slice first as block 0.
    telvo::Random random(5, 1);
    DIC dic;
    std::vector<arma::cube> cubes;
    for (int s = 0; s < 4; ++s) {
        cubes.push_back(randomCube(random, 50, 2, false));
        dic += cubes.back();
    }
    const arma::mat m = dic.likel_mat();
    ASSERT_EQ(m.n_rows, 150u);
    ASSERT_EQ(m.n_cols, 7u);
    for (arma::uword r = 0; r < 150; ++r) EXPECT_EQ(m(r, 0), static_cast<double>(r / 50)) << r;
    // Row 50 + 7 is unit 7 of model 1 (slice 0); row 7 unit 7 of the sum (slice 2).
    for (const auto& [row, slice] : {std::pair<arma::uword, arma::uword>{7, 2}, {57, 0}, {107, 1}}) {
        double mean = 0.0;
        double likelihood = 0.0;
        for (const auto& c : cubes) {
            mean += c(7, 1, slice) / 4.0;
            likelihood += std::exp(c(7, 1, slice)) / 4.0;
        }
        double squares = 0.0;
        for (const auto& c : cubes) squares += (c(7, 1, slice) - mean) * (c(7, 1, slice) - mean);
        EXPECT_NEAR(m(row, 2), std::log(likelihood), 1e-12);
        EXPECT_NEAR(m(row, 4), mean, 1e-12);
        EXPECT_NEAR(m(row, 6), squares / 3.0, 1e-12);
    }
}

TEST(DIC, RefusesCubesOfAnotherSize) {
    DIC dic;
    dic += arma::cube(3, 2, 2, arma::fill::zeros);
    try {
        dic += arma::cube(4, 2, 2, arma::fill::zeros);
        FAIL() << "no error";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Does not match.");
    }
}

TEST(DIC, AgreesWithAnIndependentComputation) {
    // Two chains' likelihood cubes and the criteria computed from them in R
    // (tests/sem/fixtures/make_likelihoods.R).
    std::ifstream in(std::string(TELVO_TEST_DIR) + "/sem/report/fixtures/likelihoods.txt");
    ASSERT_TRUE(in.good());
    std::string word;
    int chains = 0;
    in >> word >> chains >> word;
    ASSERT_EQ(chains, 2);
    std::vector<int> lengths(2);
    arma::uword units = 0;
    arma::uword models = 0;
    in >> lengths[0] >> lengths[1] >> word >> units >> word >> models;
    DIC merged;
    for (const int n : lengths) {
        DIC chain;
        for (int s = 0; s < n; ++s) {
            arma::cube c(units, 2, models + 1);
            for (auto& x : c) in >> x;
            chain += c;
        }
        merged += chain;
    }
    double expected[4];
    in >> word >> expected[0] >> expected[1] >> expected[2] >> expected[3];
    ASSERT_EQ(word, "expected");
    ASSERT_TRUE(in.good());
    EXPECT_EQ(capture([&](FILE* f) { merged.print(f); }),
              telvo::sem::print_format("    Marginal Likelihood\n"
                                       "      DIC2                  %.3f\n"
                                       "      WAIC                  %.3f\n\n"
                                       "    Conditional Likelihood\n"
                                       "      DIC2                  %.3f\n"
                                       "      WAIC                  %.3f\n",
                                       expected[0], expected[1], expected[2], expected[3]));
}
