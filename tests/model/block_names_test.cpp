// Block names are compared exactly; statement records keep their block.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "model/block.hpp"

TEST(BlockMap, NamesAreComparedExactly) {
    telvo::block::map blocks;
    blocks.insert("Model");
    EXPECT_EQ(blocks.at("model"), 1);
    EXPECT_EQ(blocks.at("Model"), 2);
    EXPECT_THROW(blocks.at("b9"), telvo::error_debug);

    // A copy made before an insertion sees it.
    telvo::block::map copy = blocks;
    blocks.insert("late");
    EXPECT_EQ(copy.at("late"), 3);
}

TEST(BlockMap, StatementRecords) {
    telvo::block::one_model statement("y ~ x", "b1");
    EXPECT_EQ(statement.statement, "y ~ x");
    EXPECT_EQ(statement.block, "b1");
    EXPECT_EQ(telvo::block::predef::hidden, "_hidden");
    EXPECT_EQ(telvo::block::predef::parameter, "#_parameter");
    EXPECT_EQ(telvo::block::predef::computation, "#_computation");
    EXPECT_EQ(telvo::block::predef::imputation, "#_imputation");
    EXPECT_EQ(telvo::block::predef::none, "");
}
