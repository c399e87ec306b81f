#include "data/cluster_levels.hpp"
#include "data/dummy_codes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/error.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
using Levels = std::vector<std::int32_t>;

// Two schools with two classrooms each, two students per classroom. Columns:
// 0 classroom, 1 school, 2 school covariate, 3 classroom covariate, 4 student
// variable.
arma::mat schools() {
    return arma::mat{
        {1, 1, 5.0, 0.1, 1.5}, {1, 1, 5.0, 0.1, 2.5}, {2, 1, 5.0, 0.7, 3.5}, {2, 1, 5.0, 0.7, 0.5},
        {3, 2, 6.0, 0.3, 1.0}, {3, 2, 6.0, 0.3, 2.0}, {4, 2, 6.0, 0.3, 3.0}, {4, 2, 6.0, 0.3, 4.0},
    };
}

std::string errorText(const arma::mat& X, const std::vector<std::uint32_t>& ids) {
    try {
        telvo::determineNLevels(X, ids);
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "";
}

TEST(ClusterLevels, LevelsInEitherOrder) {
    const arma::mat X = schools();
    EXPECT_EQ(telvo::determineNLevels(X, {0, 1}), (Levels{1, 0, 0, 1, 2}));
    EXPECT_EQ(telvo::determineNLevels(X, {1, 0}), (Levels{1, 0, 0, 1, 2}));
    // One identifier: cluster level 0 or case level 1; none: everything 0.
    EXPECT_EQ(telvo::determineNLevels(X, {1}), (Levels{1, 0, 0, 1, 1}));
    EXPECT_EQ(telvo::determineNLevels(X, {}), (Levels{0, 0, 0, 0, 0}));
}

TEST(ClusterLevels, ConstantValuesWithRoundingStillCount) {
    // Sums of 0.1 are not exact; equal values must still read as constant.
    arma::mat X = schools();
    X.col(2).fill(0.1);
    EXPECT_EQ(telvo::determineNLevels(X, {0, 1})[2], 0);
}

TEST(ClusterLevels, PartlyMissingClusterVariables) {
    arma::mat X = schools();
    // School covariate missing for one student of school 1 (classroom 2 keeps
    // one observed student): constant wherever observed, so -1.
    X(3, 2) = nan;
    EXPECT_EQ(telvo::determineNLevels(X, {0, 1})[2], -1);
    // Missing for a whole classroom of school 1: the classrooms find it
    // constant in every cluster, so it is a classroom-level variable.
    X(2, 2) = nan;
    EXPECT_EQ(telvo::determineNLevels(X, {0, 1})[2], 1);
    // Missing for every student of school 1 and constant in school 2: school level.
    X(0, 2) = nan;
    X(1, 2) = nan;
    EXPECT_EQ(telvo::determineNLevels(X, {0, 1})[2], 0);
    // An infinity counts as not observed.
    arma::mat Y = schools();
    Y(0, 3) = std::numeric_limits<double>::infinity();
    EXPECT_EQ(telvo::determineNLevels(Y, {0, 1})[3], -1);
}

TEST(ClusterLevels, CrossClassifiedDataRefused) {
    const std::string sameCount =
        "ERROR: The identifier variables have the same number of unique clusters.\n"
        "       This is indicative of a cross-classified data set.\n"
        "       Cross-classified data is not supported.";
    const std::string notNested =
        "ERROR: The identifiers are not fully nested within each other.\n"
        "       This results in a cross-classified data structure.\n"
        "       Cross-classified data is not supported.";
    arma::mat X = schools();
    X.col(3) = X.col(0);  // the same clusters under another column: nested, equal counts
    EXPECT_EQ(errorText(X, {0, 3}), sameCount);
    arma::mat Y = schools();
    // Classroom 1 reused in school 2.
    Y(6, 0) = 1;
    Y(7, 0) = 1;
    EXPECT_EQ(errorText(Y, {0, 1}), notNested);
    EXPECT_EQ(errorText(Y, {1, 0}), notNested);
}

TEST(ClusterLevels, PrintsIndexColumns) {
    std::vector<arma::Col<unsigned long long>> list{arma::Col<unsigned long long>{3, 4},
                                                    arma::Col<unsigned long long>()};
    using telvo::operator<<;  // found by name: the list's types live in std and arma
    std::ostringstream out;
    out << list;
    std::ostringstream expected;
    expected << "  [0] = [matrix size: 2x1]\n\n";
    list[0].print(expected);
    expected << "\n  [1] = [matrix size: 0x1]\n";
    EXPECT_EQ(out.str(), expected.str());
}

TEST(DummyCodes, CategoriesWithReference) {
    const arma::vec x{3, 1, nan, 2, 1};
    EXPECT_EQ(telvo::dummyvalues(x, nan, nan), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(telvo::dummyvalues(x, 2.0, nan), (std::vector<double>{2, 1, 3}));
    try {
        telvo::dummyvalues(x, 5.0, nan);
        ADD_FAILURE() << "no exception";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Could not find reference");
    }
    const arma::vec distinct = telvo::dummyvalues(x, nan);
    EXPECT_TRUE(arma::approx_equal(distinct, arma::vec{1, 2, 3}, "absdiff", 0.0));
    // A finite missing value is left out of the categories.
    const arma::vec coded{3, -9, 2, -9, 3};
    EXPECT_EQ(telvo::dummyvalues(coded, nan, -9.0), (std::vector<double>{2, 3}));
}

TEST(DummyCodes, IndicatorColumns) {
    const arma::vec x{3, 1, nan, 2, 1};
    const arma::mat codes = telvo::dummycode(x, {2, 1, 3}, nan);
    ASSERT_EQ(codes.n_rows, 5u);
    ASSERT_EQ(codes.n_cols, 2u);
    const std::vector<std::pair<double, double>> rows = {{0, 1}, {1, 0}, {nan, nan}, {0, 0}, {1, 0}};
    for (arma::uword r = 0; r < 5; ++r) {
        for (arma::uword c = 0; c < 2; ++c) {
            const double want = c == 0 ? rows[r].first : rows[r].second;
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(codes(r, c))) << r << "," << c;
            else
                EXPECT_EQ(codes(r, c), want) << r << "," << c;
        }
    }
    // A finite missing value marks its rows with that value.
    const arma::mat coded = telvo::dummycode(arma::vec{1, -9, 2}, {1, 2}, -9.0);
    EXPECT_EQ(coded(1, 0), -9.0);
    EXPECT_EQ(coded(2, 0), 1.0);
    // One category gives no columns; so does an empty category list.
    EXPECT_EQ(telvo::dummycode(arma::vec{4, 4, nan}, {4}, nan).n_cols, 0u);
    EXPECT_EQ(telvo::dummycode(arma::vec{nan, nan}, {}, nan).n_cols, 0u);
    EXPECT_EQ(telvo::dummycode(arma::vec{nan, nan}, {}, nan).n_rows, 2u);
}

}  // namespace
