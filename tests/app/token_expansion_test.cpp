#include <gtest/gtest.h>

#include <string>

#include "app/error.hpp"
#include "app/token_expansion.hpp"

namespace {

std::string expanded(std::string statement) {
    eval_expand(statement, ':');
    return statement;
}

std::string message_of(std::string statement) {
    try {
        eval_expand(statement, ':');
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(TokenExpansion, Statements) {
    struct Case {
        std::string statement, expected;
    };
    const Case cases[] = {
        // A lone range keeps a blank after each name and one after each copy.
        {"y ~ x1:x3", "y ~ x1  x2  x3 "},
        {"y  ~ x1:x2", "y  ~ x1  x2 "},
        {"y ~ x1:x3[2]", "y ~ x1[2]  x2[2]  x3[2] "},
        {"y ~ (x1:x3)", "y ~ (x1 x2 x3)"},
        {"y ~ {x1:x3}", "y ~ {x1 x2 x3}"},
        {"y ~ (x1:x3)*z", "y ~ (x1)*z (x2)*z (x3)*z"},
        {"y ~ mean(x1:x3)", "y ~ mean(x1) mean(x2) mean(x3)"},
        {"y ~ x1:x3*z", "y ~ x1*z x2*z x3*z"},
        // The parenthesised group is one piece, its tokens written back without blanks.
        {"y ~ (x1:x2 + z)", "y ~ (x1+z) (x2+z)"},
        // The joined form.
        {"y ~ x1:+:x3", "y ~ x1+x2+x3"},
        {"y ~ x1:+:x3[2]", "y ~ (x1+x2+x3)[2]"},
        {"y = sum(x1:+:x3)/3", "y = sum(x1+x2+x3)/3"},
        {"y ~ x1::x3", "y ~ x1  x2  x3 "},
        // Only the first range of a piece expands unless a joined range was built.
        {"y ~ x1:x2*z1:z2", "y ~ x1*z1:z2 x2*z1:z2"},
        {"y ~ x1:x3 + mean(z1:z2)", "y ~ x1  x2  x3  + mean(z1) mean(z2)"},
        // A descending range stays as written.
        {"y ~ x3:x1", "y ~ x3:x1 "},
        // Without a colon the statement comes back byte for byte.
        {"  y ~ (x + z)  *  w ", "  y ~ (x + z)  *  w "},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expanded(c.statement), c.expected) << c.statement;
}

TEST(TokenExpansion, Errors) {
    struct Case {
        std::string statement, message;
    };
    const std::string parentheses = "ERROR: There are mismatched parentheses in the following command:\n       \"";
    const std::string trailing = "ERROR: Unable to expand syntax. There is a trailing\n       or leading colon for '";
    const Case cases[] = {
        // The caret stands one place past the end for an open "(", under a stray ")".
        {"y ~ (x1 + x2", parentheses + "y ~ (x1 + x2\"\n        " + std::string(12, ' ') + "^"},
        {"y ~ x1)", parentheses + "y ~ x1)\"\n        " + std::string(6, ' ') + "^"},
        {"y ~ (x1:x3))", parentheses + "y ~ (x1:x3))\"\n        " + std::string(11, ' ') + "^"},
        {"y ~ x1:", trailing + "x1:'"},
        {"y ~ x1 : x3", trailing + ":'"},
        {"y ~ sum(x1:+)", trailing + "sum(x1:+)'"},
        // The messages of the range expansion pass through unchanged.
        {"y ~ :x3", "ERROR: Unable to expand syntax. There is a trailing or leading colon for ':x3'"},
        {"y ~ a1b1:a2b2", "ERROR: Unable to expand syntax. The prefixes for \n       'a1b1' and 'a2b2' do not match."},
        {"y ~ x1a:x3b", "ERROR: Unable to expand syntax. The suffixes for \n       'x1a' and 'x3b' do not match."},
        {"y ~ x:y", "ERROR: Unable to expand syntax. The prefix/suffix for \n       'x' and 'y' do not match."},
        {"y ~ x1:x2:x3:x4", "ERROR: Unable to expand syntax. There are too many ':' in  'x1:x2:x3:x4'"},
    };
    for (const Case& c : cases) EXPECT_EQ(message_of(c.statement), c.message) << c.statement;
}

TEST(TokenExpansion, OnePiece) {
    std::string piece = "ifelse(x1:x2 > 0, 1, 0)";
    token_expand(piece, ':');
    EXPECT_EQ(piece, "ifelse(x1>0,1,0) ifelse(x2>0,1,0)");
    piece = "x1:*:x3";
    token_expand(piece, ':');
    EXPECT_EQ(piece, "x1*x2*x3");
}

}  // namespace
