// The level stores: raising and lowering only the listed columns, the list
// rules, and the random-effect expansion.
#include <gtest/gtest.h>

#include "manifest/data.hpp"

using telvo::manifest::Data;
using telvo::manifest::DataU;

namespace {

// Two clusters of rows {0, 1} and {2}; columns a and b.
Data store() {
    const arma::mat m = {{1.0, 10.0}, {3.0, 20.0}, {5.0, 30.0}};
    return Data(m, {{arma::uvec{0, 1}, arma::uvec{2}}});
}

}  // namespace

TEST(ManifestData, RaisesAndLowersOnlyListedColumns) {
    Data d = store();
    EXPECT_TRUE(arma::approx_equal(d.levelData[0], arma::mat({{2.0, 15.0}, {5.0, 30.0}}), "absdiff", 1e-12));
    d.level1(0, 0) = 7.0;
    d.level1(0, 1) = 50.0;
    d.convUpLvlCol(0);  // empty raise list: nothing moves
    EXPECT_DOUBLE_EQ(d.levelData[0](0, 0), 2.0);
    d.misVarsUp(arma::Col<std::int32_t>{0}, 0);
    d.convUpLvlCol(0);
    EXPECT_DOUBLE_EQ(d.levelData[0](0, 0), 5.0);   // (7 + 3) / 2
    EXPECT_DOUBLE_EQ(d.levelData[0](0, 1), 15.0);  // b not listed
    d.levelData[0](1, 1) = -1.0;
    d.convDownLvlCol(0);  // empty lower list
    EXPECT_DOUBLE_EQ(d.level1(2, 1), 30.0);
    d.misVarsDown(arma::Col<std::int32_t>{0}, 0);
    d.misVarsDown(arma::Col<std::int32_t>{1}, 0);  // the last call wins
    d.convDownLvlCol(0);
    EXPECT_DOUBLE_EQ(d.level1(2, 1), -1.0);
    EXPECT_DOUBLE_EQ(d.level1(0, 0), 7.0);
}

TEST(ManifestData, ListRules) {
    Data d = store();
    d.misVarsUp(arma::Col<std::int32_t>{1}, 0);
    d.misVarsUp(arma::Col<std::int32_t>{0}, 0);
    EXPECT_TRUE(arma::all(d.upVars[0] == arma::uvec({1, 0})));
    d.misVarsUp(arma::Col<std::int32_t>{0}, -1);
    d.misVarsDown(arma::Col<std::int32_t>{0}, -1);
    EXPECT_EQ(d.upVars[0].n_elem, 2u);
    EXPECT_TRUE(d.downVars[0].is_empty());
    const Data single(arma::mat(arma::vec{1.0, 2.0}), {});
    EXPECT_TRUE(single.levelData.empty());
    EXPECT_TRUE(single.upVars.empty());
}

TEST(ManifestData, RandomEffectExpansionWaitsForUpdate) {
    DataU u(arma::mat(arma::vec{1.0, 2.0}), {arma::uvec{0, 2}, arma::uvec{1}}, 3);
    EXPECT_TRUE(arma::all(u.byRow.col(0) == arma::vec({1.0, 2.0, 1.0})));
    u.row(0, arma::rowvec{4.0});
    EXPECT_DOUBLE_EQ(u.byRow(0, 0), 1.0);
    u.update();
    EXPECT_TRUE(arma::all(u.byRow.col(0) == arma::vec({4.0, 2.0, 4.0})));
}
