// The table of block names and the regrouping of parenthesised words.

#include <gtest/gtest.h>

#include "model/block.hpp"
#include "model/tokenize.hpp"

namespace {

// Five reserved names exist from the start and hold -3 to 1, so the first inserted block gets 2.
TEST(BlockMap, ReservedBlocksAndNumbersInOrderOfInsertion) {
    telvo::block::map blocks;
    EXPECT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks.at("_hidden"), -3);
    EXPECT_EQ(blocks.at("#_parameter"), -2);
    EXPECT_EQ(blocks.at("#_computation"), -1);
    EXPECT_EQ(blocks.at("#_imputation"), 0);
    EXPECT_EQ(blocks.at(telvo::block::predef::model), 1);

    // The repeated b1, the empty name and the already reserved model use up no number, so the size
    // ends at 5 + 2 = 7.
    blocks.insert("b1");
    blocks.insert("b2");
    blocks.insert("b1");
    blocks.insert(telvo::block::predef::none);
    blocks.insert("model");
    EXPECT_EQ(blocks.at("b1"), 2);
    EXPECT_EQ(blocks.at("b2"), 3);
    EXPECT_FALSE(blocks.contains(""));
    EXPECT_EQ(blocks.size(), 7u);

    // Copies share one table.
    const telvo::block::map copy = blocks;
    copy.insert("b3");
    EXPECT_EQ(blocks.at("b3"), 4);
}

TEST(Tokenize, RegroupsParenthesisedWords) {
    struct row {
        std::vector<std::string> words;
        int result;
        std::vector<std::string> after;
    };
    // A result of -1 means the parentheses balance. Otherwise it is a zero-based offset into the
    // words joined by single spaces, and the words stay as they were: the stray parenthesis of "y
    // ~ x1)" is at 6, and the unclosed "(a b" gives its full length, 4.
    const std::vector<row> rows = {
        {{"f(a,", "b)"}, -1, {"f(a, b)"}},
        {{"a)", "b"}, 1, {"a)", "b"}},
        {{"(a", "b"}, 4, {"(a", "b"}},
        {{}, -1, {}},
        {{"y", "~", "(x1", "+", "x2)*z", "w"}, -1, {"y", "~", "(x1 + x2)*z", "w"}},
        {{"y", "~", "x1)"}, 6, {"y", "~", "x1)"}},
        {{"((a)", "b)", "c"}, -1, {"((a) b)", "c"}},
        {{"", "(a", "", "b)"}, -1, {"", "(a  b)"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> words = r.words;
        EXPECT_EQ(telvo::model::tokenize(words), r.result);
        EXPECT_EQ(words, r.after);
    }
}

}  // namespace
