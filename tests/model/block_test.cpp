// The block map: reserved blocks, numbering of named blocks, shared tables.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "model/block.hpp"

TEST(BlockMap, ReservedNamesAndInsertOrder) {
    telvo::block::map blocks;
    EXPECT_EQ(blocks.at("_hidden"), -3);
    EXPECT_EQ(blocks.at("#_parameter"), -2);
    EXPECT_EQ(blocks.at("#_computation"), -1);
    EXPECT_EQ(blocks.at("#_imputation"), 0);
    EXPECT_EQ(blocks.at("model"), 1);
    EXPECT_FALSE(blocks.contains(""));
    EXPECT_EQ(blocks.size(), 5u);

    blocks.insert("b1");
    blocks.insert("b2");
    blocks.insert("b1");
    blocks.insert("model");
    blocks.insert(telvo::block::predef::none);
    EXPECT_EQ(blocks.at("b1"), 2);
    EXPECT_EQ(blocks.at("b2"), 3);
    EXPECT_EQ(blocks.size(), 7u);
    // Names are compared exactly.
    blocks.insert("Model");
    EXPECT_EQ(blocks.at("Model"), 4);
    EXPECT_THROW(blocks.at("b9"), telvo::error_debug);
}

TEST(BlockMap, CopiesShareOneTable) {
    telvo::block::map original;
    telvo::block::map copy = original;
    original.insert("late");
    EXPECT_EQ(copy.at("late"), 2);
    copy.insert("later");
    EXPECT_EQ(original.at("later"), 3);

    telvo::block::one_model statement("y ~ x", "b1");
    EXPECT_EQ(statement.statement, "y ~ x");
    EXPECT_EQ(statement.block, "b1");
    EXPECT_EQ(telvo::block::predef::hidden, "_hidden");
    EXPECT_EQ(telvo::block::predef::none, "");
}
