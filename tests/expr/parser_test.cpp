/*
 * Follows a formula from text to tree: te::parse cuts text into tokens, te::ast and te::opt_ast
 * build a tree, and name() prints that tree with its grouping in brackets, which is how the tests
 * read its shape. Faulty text has to end in error_parse with the statement attached, unlike
 * evaluation errors such as a varying exponent. The later tests cover the depth limit and the
 * helpers that work on raw text: separator pieces, numbers joined across blanks, the depth check
 * without definitions and the shortened quote.
 */
#include "expr/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/error.hpp"
#include "expression_fixture.hpp"

namespace te = telvo::evaluate;
using expr_test::parsed;

namespace {

TEST(Tokenizer, SetsOperatorsApart) {
    struct row { std::string text; std::vector<std::string> tokens; };
    // The longest operator wins where the text has no blank: >= is one token, > = is two. A blank
    // separates tokens, a tab does not, so it stays on the x. Empty or blank text gives one empty
    // token, not an empty list.
    const std::vector<row> rows = {
        {"log(x+1)^2", {"log", "(", "x", "+", "1", ")", "^", "2"}},
        {"a**-b", {"a", "**", "-", "b"}},
        {"x>=1", {"x", ">=", "1"}},
        {"x<=1", {"x", "<=", "1"}},
        {"x!=1", {"x", "!=", "1"}},
        {"x==1", {"x", "==", "1"}},
        {"x > = 1", {"x", ">", "=", "1"}},
        {"a * * b", {"a", "*", "*", "b"}},
        // The sign of an exponent belongs to its number; after a name it is an operator.
        {"1e-5", {"1e-5"}},
        {"x*2.5E+3-.5e-2", {"x", "*", "2.5E+3", "-", ".5e-2"}},
        {"a-1e-5", {"a", "-", "1e-5"}},
        {"x1e-5", {"x1e", "-", "5"}},
        {"e-5", {"e", "-", "5"}},
        {"1.2.3e-5", {"1.2.3e", "-", "5"}},
        {"1e-x", {"1e", "-", "x"}},
        {"(1e-5)", {"(", "1e-5", ")"}},
        {"  a   and  b ", {"a", "and", "b"}},
        {"a\xE2\x80\x93" "b", {"a", "\xE2\x80\x93", "b"}},
        {"x\t+ 1", {"x\t", "+", "1"}},
        {"{ i in 1:2 }", {"{", "i", "in", "1:2", "}"}},
        {"", {""}},
        {" \t ", {""}},
    };
    for (const row& r : rows) EXPECT_EQ(te::parse(r.text), r.tokens) << r.text;
}

TEST(Parser, PrecedenceAssociativityAndPrinting) {
    struct row { const char* text; const char* printed; };
    // Brackets in the printed form show the grouping: -x^2 applies the minus last, as a product
    // with -1. Whole numbers print with one decimal and others with six, and aliases print as
    // their operation, ln as log. Column names match in either case, so X finds column 0.
    const row rows[] = {
        {"a+b*c", "(#DATA(2)+(#DATA(3)*#DATA(4)))"},
        {"a-b-c", "((#DATA(2)-#DATA(3))-#DATA(4))"},
        {"a/b*c", "((#DATA(2)/#DATA(3))*#DATA(4))"},
        {"2^3^2", "(2.0^(3.0^2.0))"},
        {"a==b and c<d", "((#DATA(2)==#DATA(3)) and (#DATA(4)<#DATA(5)))"},
        {"a < b == c", "((#DATA(2)<#DATA(3))==#DATA(4))"},
        {"x or y", "(#DATA(0) or #DATA(1))"},
        {"-x^2", "(-1.0*(#DATA(0)^2.0))"},
        {"--x", "(-1.0*(-1.0*#DATA(0)))"},
        {"+x", "#DATA(0)"},
        {"x*-y", "(#DATA(0)*(-1.0*#DATA(1)))"},
        {"x \xE2\x88\x92 y", "(#DATA(0)-#DATA(1))"},
        {"a ** 2", "(#DATA(2)^2.0)"},
        {"a^2", "(#DATA(2)^2.0)"},
        {"x >= 1", "(#DATA(0)>=1.0)"},
        {"x>=1", "(#DATA(0)>=1.0)"},
        {"log x + 1", "(log(#DATA(0))+1.0)"},
        {"log(x+1)^2", "(log((#DATA(0)+1.0))^2.0)"},
        {"ln(x) + probit(y) + scale(z)", "((log(#DATA(0))+iphi(#DATA(1)))+stand(#DATA(8)))"},
        {"vec(2)", "vec(2.0)"},
        {"(x+1)*2", "((#DATA(0)+1.0)*2.0)"},
        {"mean(x, id)", "mean(#DATA(0), #DATA(7))"},
        {"ifelse(x > 1, 1, 0)", "ifelse((#DATA(0)>1.0), 1.0, 0.0)"},
        {"switch(x > 1, 1, 0)", "switch((#DATA(0)>1.0), 1.0, 0.0)"},
        {"yjt(x)", "yjt(#DATA(0))"},
        {"_pi * 2", "(3.141593*2.0)"},
        {"1e5", "100000.0"},
        {"x * 1e-4", "(#DATA(0)*0.000100)"},
        {"x > -2.5E+1", "(#DATA(0)>(-1.0*25.0))"},
        {"0.5", "0.500000"},
        {"0x10", "16.0"},
        {"#DATA(12)", "#DATA(12)"},
        {"#VAR(3) * x", "(#VAR(3)*#DATA(0))"},
        {"X + Y", "(#DATA(0)+#DATA(1))"},
    };
    for (const row& r : rows) EXPECT_EQ(parsed(r.text)->name(), r.printed) << r.text;
    // Printing rounds to 3.141593, so the constants are compared by their stored number.
    EXPECT_EQ(parsed("_pi")->number, 3.141592653589793);
    EXPECT_EQ(parsed("_tau")->number, 6.283185307179586);
}

TEST(Parser, PrintedTreesParseBack) {
    // The printed form uses #DATA(n) for columns, which the parser reads as input too. The numbers
    // here are whole, so printing loses no digits.
    for (const char* text : {"x > 1 and y < 5", "ifelse(x > 1 or y == 2, log(x), y)", "a/b*c - 2^3"}) {
        const std::string printed = parsed(text)->name();
        EXPECT_EQ(parsed(printed)->name(), printed) << text;
    }
}

TEST(Parser, ErrorsQuoteTheStatement) {
    const std::string could_not = "ERROR: Could not parse statement.";
    const std::string parentheses = "ERROR: The parentheses do not match.";
    const std::string expecting = "ERROR: Was expecting an operator or function but recieved a variable or number.";
    const std::string non_numeric = "ERROR: Non-numeric value was supplied.";
    const std::string switch_form =
        "ERROR: Function \"switch\" requires the following form:\n"
        "       switch(logical 1, value 1, logical 2, value 2, ..., default value)";
    struct row { const char* text; std::string message; };
    // Columns match in either case but functions and constants do not: LOG and _PI end as
    // non-numeric words. 1e999 exceeds the range of a double and is refused too. An alias is
    // quoted as it was written, so ln(x, y) names ln although a valid call prints as log.
    const std::vector<row> rows = {
        {"(x + 1", parentheses},
        {"x + 1)", parentheses},
        {"(x + 1))", parentheses},
        {"2 3", expecting},
        {"x 1", expecting},
        {"", could_not},
        {"x +", could_not},
        {"*3", could_not},
        {"()", could_not},
        {"log()", could_not},
        {"(a+)", could_not},
        {"2(3)", could_not},
        {"x log(y)", could_not},
        {"log", could_not},
        {"a * * b", could_not},
        {"x > = 1", non_numeric},
        {"1e-5x", non_numeric},
        {"1e-", non_numeric},
        {"3abc", non_numeric},
        {"1e999", non_numeric},
        {"LOG(x)", non_numeric},
        {"_PI", non_numeric},
        {"w + 1", non_numeric},
        {"ifelse(x > 1, 1)", "ERROR: Function \"ifelse\" requires three inputs."},
        {"switch(x > 1, 1)", switch_form},
        {"switch(x > 1)", switch_form},
        {"uniform(0)", "ERROR: Function \"uniform\" requires two inputs."},
        {"clmn(x, id, y)", "ERROR: Function \"clmn\" requires two inputs."},
        {"log(x, y)", "ERROR: Function \"log\" does not match the inputs given."},
        {"ln(x, y)", "ERROR: Function \"ln\" does not match the inputs given."},
    };
    for (const row& r : rows) {
        try {
            parsed(r.text);
            ADD_FAILURE() << "parsed: " << r.text;
        } catch (const te::error_parse& e) {
            EXPECT_EQ(e.message, r.message) << r.text;
            EXPECT_EQ(e.statement, r.text);
            EXPECT_EQ(std::string(e.what()), r.message + "\n" + r.text);
        }
    }
}

TEST(Parser, VaryingExponentAndUndefinedNames) {
    try {
        parsed("2 ^ x");
        ADD_FAILURE();
    } catch (const te::error_parse&) {
        ADD_FAILURE() << "a varying exponent is not a parse error";
    } catch (const te::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Cannot exponentiate variables with '^'");
    }

    te::defines declared;
    // define gives the name without a data column. AGE still matches it, so the error is that of
    // an undefined variable, spelled as in the formula; an unknown name such as w is non-numeric
    // instead.
    declared.define("Age");
    try {
        te::ast("AGE * 2", declared);
        ADD_FAILURE();
    } catch (const te::error_undefined_var& e) {
        EXPECT_EQ(e.message, "ERROR: The variable 'AGE' is not defined but used.");
        EXPECT_STREQ(e.what(), "ERROR: The variable 'AGE' is not defined but used.\nAGE * 2");
    }
    // A constant wins over a definition of the same name.
    declared.define_data("_pi", 3);
    // op_scalar shows that the constant was taken; the definition would give op_data. The pointer
    // from te::ast is owned by the caller.
    EXPECT_EQ(std::unique_ptr<te::node>(te::ast("_pi", declared))->op, te::op_scalar);
}

}  // namespace

namespace {

std::string repeated(const std::string& piece, int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += piece;
    return text;
}

// Returns the message without the statement, or "parsed". The formulas passed in hold numbers,
// operators and functions alone, so no definitions are needed. The tree belongs to the caller and
// is deleted at once.
std::string parseFailure(const std::string& text) {
    try {
        delete te::opt_ast(text);
    } catch (const te::error_parse& e) {
        return e.message;
    }
    return "parsed";
}

TEST(Parser, TreesDeeperThanTheLimitAreRefusedWhileTheyAreBuilt) {
    const int limit = te::max_tree_depth;
    // limit minus signs and the number itself make limit + 1 levels, one too many. rfind from
    // position 0 tests the start of the message, whose rest is left open.
    const std::string tooDeep = parseFailure(repeated("-", limit) + "1");
    EXPECT_EQ(tooDeep.rfind("ERROR: The expression is nested too deeply", 0), 0u) << tooDeep;
    struct row { std::string text; bool refused; };
    // limit - 1 calls of abs and the number reach the limit exactly and are still accepted.
    const std::vector<row> rows = {
        // Each unary minus is a product with -1: one level; each function one level.
        {repeated("-", limit - 2) + "1", false},
        {repeated("abs(", limit - 1) + "1" + repeated(")", limit - 1), false},
        {repeated("abs(", 10000) + "1" + repeated(")", 10000), true},
        {repeated("-", 10000) + "1", true},
        // A long sum is a tree as deep as its terms.
        {"1" + repeated("+1", 10000), true},
        // Parentheses alone add no level.
        {repeated("(", 100000) + "1" + repeated(")", 100000), false},
    };
    for (const row& r : rows)
        EXPECT_EQ(parseFailure(r.text) != "parsed", r.refused) << r.text.substr(0, 40) << " (" << r.text.size() << ")";
}

}  // namespace

namespace {

TEST(Parser, SeparatorPiecesKeepTheSignOfAnExponent) {
    struct row { std::string text; std::vector<std::string> pieces; };
    // Pieces are what lies between separators, without the operators. Neighbouring separators
    // leave empty pieces: in x > -1e+1 two blanks, > and - make four separators and so five
    // pieces.
    const std::vector<row> rows = {
        {"x*1e-4", {"x", "1e-4"}},
        {"x > -1e+1", {"x", "", "", "", "1e+1"}},
        {"b1-2", {"b1", "2"}},
        {"x1e-4", {"x1e", "4"}},
        {"(a,b)", {"", "a", "b", ""}},
    };
    for (const row& r : rows) EXPECT_EQ(te::split_separators(r.text), r.pieces) << r.text;
}

TEST(Parser, RunsOfOperandsThatOnlyBlanksSeparateAreFound) {
    // Each run as written and as the tokenizer joins it; only runs with a number.
    struct row { std::string text; std::vector<std::pair<std::string, std::string>> runs; };
    // A run has no operator inside it, but the sign in 1 e-3 counts as part of the number once the
    // blank is gone. a b has no number and gives no run; log (3) is a call, not a run.
    const std::vector<row> rows = {
        {"x < 1 5", {{"1 5", "15"}}},
        {"lx = x * 2 3", {{"2 3", "23"}}},
        {"b1 = 1 e 3", {{"1 e 3", "1e3"}}},
        {"b1=1 e-3", {{"1 e-3", "1e-3"}}},
        {"d = b1 2", {{"b1 2", "b12"}}},
        {"(x*2 3) + .5 1", {{"2 3", "23"}, {".5 1", ".51"}}},
        // Operators, functions, commas and the assignment keep their operands apart.
        {"x < 15", {}},
        {"a = b + 2", {}},
        {"x >= 1 and z == 2", {}},
        {"max(x, 2) * log (3)", {}},
        {"a b", {}},
        {"1e-3 * x", {}},
    };
    for (const row& r : rows) {
        std::vector<std::pair<std::string, std::string>> found;
        for (const te::blank_joined& run : te::blank_joined_numbers(r.text)) found.emplace_back(run.written, run.joined);
        EXPECT_EQ(found, r.runs) << r.text;
    }
}

TEST(Parser, DepthCheckWithoutNamesRefusesOnlyTooDeepFormulas) {
    auto refusal = [](const std::string& text) {
        try {
            te::require_depth(text);
        } catch (const te::error_parse& e) {
            return e.message;
        }
        return std::string("accepted");
    };
    // A sum of 30,000 names is refused at the first level past the limit.
    const std::string longSum = "(x" + repeated("+x", 30000) + ")";
    EXPECT_EQ(refusal(longSum).rfind("ERROR: The expression is nested too deeply", 0), 0u);
    // As many names in a balanced tree nest 15 levels deep.
    std::string balanced = "x";
    // Each round doubles the names and adds a single level, so 2^15 = 32768 names, more than the
    // refused sum above has, stay within the limit.
    for (int k = 0; k < 15; ++k) balanced = "(" + balanced + "+" + balanced + ")";
    EXPECT_EQ(refusal(balanced), "accepted");
    // Names nobody defined and other faults of the text are left to the parse proper.
    EXPECT_EQ(refusal("foo(z) + 2 3"), "accepted");
    // The unknown q sits at the deepest level allowed: its name is no reason to refuse here.
    EXPECT_EQ(refusal(repeated("abs(", te::max_tree_depth - 1) + "q" + repeated(")", te::max_tree_depth - 1)),
              "accepted");
}

TEST(Parser, QuotedStartShortensOnlyLongFormulas) {
    EXPECT_EQ(te::quoted_start("(x+z)*w"), "(x+z)*w");
    const std::string sum = "x" + repeated("+x", 100);
    // 1 + 2 * 100 = 201 characters: the first 60 are kept and the full length is given.
    EXPECT_EQ(te::quoted_start(sum), sum.substr(0, 60) + " ... (201 characters)");
}

}  // namespace
