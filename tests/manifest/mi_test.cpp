// The manifest sampler's set-up, its reading operations and the numerical
// helpers of its models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "manifest/nom_var.hpp"
#include "manifest/ord_var.hpp"
#include "manifest/var.hpp"
#include "sampler_fixture.hpp"

namespace {

const double NA = arma::datum::nan;

// Two clusters of three rows: y and v incomplete at level 1, w constant
// within clusters, x complete. Columns: id, y, v, w, x.
arma::mat twoLevel() {
    return {{1, 3.0, -1.0, 5, 0.3},  {1, NA, NA, 5, -1.2}, {1, 2.4, 0.2, 5, 0.8},
            {2, 3.0, -0.4, 7, 1.5},  {2, 2.1, NA, 7, -0.2}, {2, NA, 0.0, 7, 0.4}};
}

}  // namespace

TEST(ManifestSetUp, LevelsStartValuesAndParameterRow) {
    const auto mi = manifest_test::sampler(twoLevel(), {0}, {1, 2, 3, 4}, {0, 0, 0, 0}, 0, 2, 1, false);
    // The constant lives at the top level, w at level 2, the rest at level 1.
    EXPECT_TRUE(arma::all(mi->columnLevels == arma::Col<std::int32_t>({2, 1, 1, 2, 1})));
    EXPECT_EQ(mi->levelPresence, (std::vector<std::int32_t>{1, 0}));
    ASSERT_EQ(mi->levels.size(), 1u);
    // Missing cells start at the floor of the observed mean: 2.625 -> 2, -0.3 -> -1.
    EXPECT_DOUBLE_EQ(mi->levelStore.level1(1, 1), 2.0);
    EXPECT_DOUBLE_EQ(mi->levelStore.level1(5, 1), 2.0);
    EXPECT_DOUBLE_EQ(mi->levelStore.level1(1, 2), -1.0);
    EXPECT_DOUBLE_EQ(mi->levelStore.level1(4, 2), -1.0);
    // Two models, each: intercept variance, residual variance, four coefficients.
    EXPECT_EQ(mi->getParams().n_elem, 12u);
    EXPECT_TRUE(arma::all(mi->getY()[0] == arma::Col<std::int32_t>({1, 2})));
    EXPECT_TRUE(mi->getM(0, 0).is_empty());
    // Only the missing cells change in a sweep.
    mi->impute();
    const arma::mat out = mi->getData({1, 2, 3, 4}, 5);
    const arma::mat in = twoLevel();
    for (arma::uword i = 0; i < in.n_elem; ++i) {
        if (std::isfinite(in(i)))
            EXPECT_DOUBLE_EQ(out(i), in(i));
        else
            EXPECT_TRUE(std::isfinite(out(i)));
    }
}

TEST(ManifestSetUp, NominalBookkeepingAndDecoding) {
    // A nominal variable in column 1 with values 2, 5 and 9 and its dummy
    // columns 2 and 3; x complete. Missing rows 1, 4 and 7.
    arma::mat d = {{1, 2, 0, 0, 0.1}, {1, NA, NA, NA, 0.5}, {1, 5, 1, 0, -0.3}, {2, 9, 0, 1, 1.1},
                   {2, NA, NA, NA, 0.2}, {2, 2, 0, 0, -0.7}, {3, 5, 1, 0, 0.9}, {3, NA, NA, NA, -1.0},
                   {3, 9, 0, 1, 0.0}};
    const auto mi = manifest_test::sampler(d, {0}, {2, 3, 4}, {4, 4, 0}, 0, 2, 1, false);
    ASSERT_EQ(mi->incompleteNominal.n_elem, 1u);
    EXPECT_EQ(mi->incompleteNominal(0), 1);
    EXPECT_TRUE(arma::all(mi->incompleteNominalPositions[0] == arma::uvec({0, 1})));
    EXPECT_TRUE(arma::all(mi->incompleteNominalCategories[0] == arma::vec({2, 5, 9})));
    EXPECT_TRUE(arma::all(telvo::manifest::MI::convertDM(arma::mat{{0, 0}, {1, 0}, {0, 1}}) == arma::vec({0, 1, 2})));
    // Dummy rows (0, 0), (1, 0) and (0, 1) come back as 2, 5 and 9.
    mi->levelStore.level1(1, 1) = 0;
    mi->levelStore.level1(1, 2) = 0;
    mi->levelStore.level1(4, 1) = 1;
    mi->levelStore.level1(4, 2) = 0;
    mi->levelStore.level1(7, 1) = 0;
    mi->levelStore.level1(7, 2) = 1;
    const arma::mat out = mi->getData({4}, 5);
    EXPECT_DOUBLE_EQ(out(1, 1), 2);
    EXPECT_DOUBLE_EQ(out(4, 1), 5);
    EXPECT_DOUBLE_EQ(out(7, 1), 9);
    EXPECT_DOUBLE_EQ(out(3, 1), 9);
}

TEST(ManifestHelpers, InverseNormalAndTailStableProbabilities) {
    using telvo::manifest::OrdVar;
    using telvo::manifest::Var;
    EXPECT_NEAR(Var::iPhi(0.5), 0.0, 1e-15);
    EXPECT_NEAR(Var::iPhi(0.975), 1.959964, 1e-6);
    EXPECT_NEAR(Var::iPhi(0.25), -0.6744898, 1e-7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Var::iPhi(0.0), 0.0);
    EXPECT_EQ(Var::iPhi(1.0), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.\n"
              "DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.\n");

    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lo, hi;
    };
    // Central intervals against the plain difference; far-tail intervals,
    // where that difference is 0, stay finite and ordered.
    for (const Case c : {Case{-1.0, 0.5}, Case{0.2, 2.0}, Case{-3.0, -2.5}, Case{1.0, inf}, Case{-inf, 0.3}}) {
        const double direct = OrdVar::phi(c.hi) - OrdVar::phi(c.lo);
        EXPECT_NEAR(OrdVar::logProbBetween(c.lo, c.hi), std::log(direct), 1e-10) << c.lo << " " << c.hi;
    }
    const double far = OrdVar::logProbBetween(40.0, 41.0);
    EXPECT_TRUE(std::isfinite(far));
    EXPECT_NEAR(far, -0.5 * 1600 - std::log(40.0) - 0.5 * std::log(2 * M_PI), 0.01);
    EXPECT_LT(OrdVar::logProbBetween(41.0, inf), far);
    EXPECT_NEAR(OrdVar::logProbBetween(-41.0, -40.0), far, 1e-12);
}

TEST(ManifestHelpers, NominalCodeOfUtilities) {
    const arma::mat W = {{-0.3, 0.8, 0.8}, {-1.0, -0.5, -2.0}, {0.2, 0.1, -0.1}, {0.0, 0.0, 0.0}};
    EXPECT_TRUE(arma::all(telvo::manifest::NomVar::nomMax(W) == arma::uvec({2, 0, 1, 0})));
}

// The variance components of a balanced two-level column are the one-way
// ANOVA estimates; a negative between-cluster estimate (equal cluster
// means) leaves the variable out of level 2 and still gives the model a
// positive starting variance, so the sweeps stay finite.
TEST(ManifestSetUp, VarianceComponentsAndNegativeEstimate) {
    // y: cluster means 2, 4, 5; v: cluster means 2, 2, 2 over its observed rows.
    const arma::mat d = {{1, 1, 1}, {1, 3, 3}, {1, 2, NA}, {2, 2, 0}, {2, 6, 4},
                         {2, 4, NA}, {3, 5, 2}, {3, 5, 2}, {3, 5, NA}};
    auto mi = manifest_test::sampler(d, {0}, {1, 2}, {0, 0}, 0, 2, 3, false);
    ASSERT_EQ(mi->varianceComponents[1].size(), 2u);
    EXPECT_NEAR(mi->varianceComponents[1][0], 10.0 / 6.0, 1e-12);           // MS_0
    EXPECT_NEAR(mi->varianceComponents[1][1], (7.0 - 10.0 / 6.0) / 3.0, 1e-12);  // (MS_1 - MS_0) / n
    EXPECT_NEAR(mi->varianceComponents[2][1], -(10.0 / 6.0) / 3.0, 1e-12);
    EXPECT_EQ(mi->inclusionByLevel[0](1), 1u);
    EXPECT_EQ(mi->inclusionByLevel[0](2), 0u);
    EXPECT_EQ(mi->inclusionByVariable[2], (std::vector<std::int32_t>{0}));
    for (int i = 0; i < 20; ++i) mi->impute();
    EXPECT_TRUE(mi->getParams().is_finite());
    EXPECT_TRUE(mi->getData({1, 2}, 3).is_finite());
}

// Over three levels with continuous, ordinal and nominal variables, the
// parameter names line up with the parameter row entry for entry.
TEST(ManifestNames, OneNamePerParameterOverThreeLevels) {
    std::mt19937_64 gen(17);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    // district, school, y, x, w, o (ordinal), c (nominal) and its dummies.
    arma::mat d(96, 9);
    for (arma::uword i = 0; i < 96; ++i) {
        const arma::uword school = i / 6;
        d(i, 0) = static_cast<double>(school / 4 + 1);
        d(i, 1) = static_cast<double>(school + 1);
        d(i, 3) = z(gen);
        d(i, 2) = unif(gen) < 0.2 ? NA : d(i, 3) + z(gen);
        d(i, 5) = unif(gen) < 0.15 ? NA : (z(gen) < -0.3 ? 1.0 : (z(gen) < 0.5 ? 2.0 : 3.0));
        const double c = unif(gen) < 0.4 ? 1.0 : (unif(gen) < 0.5 ? 2.0 : 3.0);
        const bool missing = unif(gen) < 0.15;
        d(i, 6) = missing ? NA : c;
        d(i, 7) = missing ? NA : static_cast<double>(c == 2.0);
        d(i, 8) = missing ? NA : static_cast<double>(c == 3.0);
    }
    for (arma::uword s = 0; s < 16; ++s) {
        const double w = s % 5 == 0 ? NA : z(gen);
        for (arma::uword k = 0; k < 6; ++k) d(s * 6 + k, 4) = w;
    }
    auto mi = manifest_test::sampler(d, {1, 0}, {2, 3, 4, 5, 7, 8}, {0, 0, 0, 1, 9, 9}, 1, 2, 3, false);
    const std::vector<std::string> names = {"district", "school", "y", "x", "w", "o", "c", "c.2", "c.3"};
    const auto lists = mi->parameterNames(names);
    std::size_t total = 0, model = 0;
    for (const auto& level : mi->levels)
        for (std::int32_t p = 0; p < level.modelCount(); ++p) total += lists[model++].size() * level.getNCount(p);
    EXPECT_EQ(total, mi->getParams().n_elem);
    ASSERT_EQ(mi->levels.size(), 2u);
    EXPECT_EQ(mi->levels[1].levelNumber, 2);
    // The level-2 model of w: one random intercept at level 3.
    const auto& wNames = lists.back();
    EXPECT_EQ(wNames.front(), "L3 Intercept (i)");
    // The ordinal model ends with its thresholds; the nominal model names
    // its dummy predictors by category.
    const auto& oNames = lists[1];
    EXPECT_EQ(oNames[oNames.size() - 2], "Tau 1");
    EXPECT_EQ(oNames.back(), "Tau 2");
    EXPECT_NE(std::find(lists[0].begin(), lists[0].end(), "c#3"), lists[0].end());
    for (int i = 0; i < 60; ++i) mi->impute();
    EXPECT_TRUE(mi->getParams().is_finite());
}
