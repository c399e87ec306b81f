// The level components of one level: the chain's own columns and the shared
// fixed ones read as one set of positions, in place where they lie in one run
// and gathered where the set mixes them.

#include <gtest/gtest.h>

#include <memory>

#include "app/error.hpp"
#include "sem/models/predictors/level_components.hpp"

namespace {

using telvo::sem::LevelComponents;

// Positions 0 and 3 modelled, 1, 2 and 4 fixed.
const std::vector<bool> layout = {false, true, true, false, true};

std::shared_ptr<const arma::mat> fixedColumns() {
    return std::make_shared<const arma::mat>(arma::mat{{1, 2, 3}, {4, 5, 6}});
}

TEST(LevelComponents, PositionsReadTheirOwnOrSharedColumnsInPlaceOrGathered) {
    const auto shared = fixedColumns();
    LevelComponents a(2, layout, shared);
    LevelComponents b(2, layout, shared);
    a.set(arma::uvec{3, 0}, arma::mat{{30, 10}, {31, 11}});
    b.set(arma::uvec{0}, arma::mat(arma::vec{-1, -2}));
    // Every position reads its column; the other chain's own ones stay apart.
    EXPECT_TRUE(arma::approx_equal(a.all(), arma::mat{{10, 1, 2, 30, 3}, {11, 4, 5, 31, 6}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(b.all(), arma::mat{{-1, 1, 2, 0, 3}, {-2, 4, 5, 0, 6}}, "absdiff", 0.0));

    struct Case {
        arma::uvec positions;
        const double* alias;  // null: a copy
        arma::mat expected;
    };
    const arma::mat own = a.columns(arma::uvec{0, 3});
    const std::vector<Case> cases = {
        {{1, 2}, shared->memptr(), {{1, 2}, {4, 5}}},          // a run of shared columns
        {{2, 4}, shared->colptr(1), {{2, 3}, {5, 6}}},         // positions apart, shared slots in a run
        {{0, 3}, own.memptr(), {{10, 30}, {11, 31}}},          // the chain's own columns in a run
        {{3, 0}, nullptr, {{30, 10}, {31, 11}}},               // own columns out of order
        {{0, 1, 4}, nullptr, {{10, 1, 3}, {11, 4, 6}}},        // a mixed set
        {{}, nullptr, arma::mat(2, 0)},                        // no predictors
    };
    for (const Case& c : cases) {
        const arma::mat X = a.columns(c.positions);
        EXPECT_TRUE(arma::approx_equal(X, c.expected, "absdiff", 0.0)) << c.positions.t();
        if (c.alias != nullptr) EXPECT_EQ(X.memptr(), c.alias) << c.positions.t();
        else if (X.n_elem > 0) EXPECT_NE(X.memptr(), shared->memptr()) << c.positions.t();
    }
}

// A whole copy reads every run of positions in place, a mixed one too, with
// the values of the shared columns; it still refuses to write them.
TEST(LevelComponents, AWholeCopyAliasesEveryRunOfPositions) {
    LevelComponents w(2, layout, fixedColumns(), true);
    w.set(arma::uvec{3, 0}, arma::mat{{30, 10}, {31, 11}});
    const arma::mat X = w.columns(arma::uvec{2, 3, 4});
    EXPECT_TRUE(arma::approx_equal(X, arma::mat{{2, 30, 3}, {5, 31, 6}}, "absdiff", 0.0));
    EXPECT_EQ(X.memptr() + 2 * 2, w.columns(arma::uvec{4}).memptr());
    EXPECT_TRUE(arma::approx_equal(w.all(), arma::mat{{10, 1, 2, 30, 3}, {11, 4, 5, 31, 6}}, "absdiff", 0.0));
    EXPECT_THROW(w.set(arma::uvec{1}, arma::mat(2, 1)), telvo::error_debug);
}

TEST(LevelComponents, FixedColumnsAreNeverWrittenAndMustFitTheLayout) {
    LevelComponents a(2, layout, fixedColumns());
    EXPECT_THROW(a.set(arma::uvec{0, 1}, arma::mat(2, 2)), telvo::error_debug);
    EXPECT_THROW(a.columns(arma::uvec{5}), telvo::error_debug);
    EXPECT_THROW(LevelComponents(3, layout, fixedColumns()), telvo::error_debug);
    EXPECT_THROW(LevelComponents(2, {true, false}, fixedColumns()), telvo::error_debug);
    EXPECT_THROW(LevelComponents(2, layout, nullptr), telvo::error_debug);
}

}  // namespace
