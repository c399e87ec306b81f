/*
 * Checks how a statement with loop headers, "{ name in range } : body", is written out as a list
 * of plain statements. Most cases hand a whole statement to expand_loop_impl at depth 0 and
 * compare the returned list or the error text. The steps behind a loop are also called directly: a
 * header is split into iterators, their ranges become lists of values, and the lists are crossed
 * into combinations. The last tests pin the limits on nesting and on the number of statements. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/loop_expansion.hpp"

namespace {

using texts = std::vector<std::string>;

// The message of the telvo::error that `f` throws, or a marker when it throws none.
template <class F>
std::string message_of(F f) {
    // An exception of another type is not caught here; it leaves the function and fails the test
    // through the test framework.
    try {
        f();
    } catch (const telvo::error& e) {
        return e.what();
    }
    // The marker differs from every expected message, so a call that wrongly succeeds shows up in
    // the comparison.
    return "<no error>";
}

std::string nested(int levels, const std::string& body) {
    std::string text;
    // Each header has a single value, so the expansion yields one statement at any depth and the
    // nesting can be tested apart from the size limit. For instance, nested(2, "x") gives "{ a in
    // 1 } : { a in 1 } : x".
    for (int k = 0; k < levels; ++k) text += "{ a in 1 } : ";
    return text + body;
}

TEST(LoopExpansion, StatementsInOrder) {
    struct Case {
        std::string statement;
        texts expected;
    };
    // A whole result is written without decimals and another one with six, so i = 1 and 2 in [i/2]
    // give 0.500000 and 1. Blanks are accepted after the name but not before it: "[i + 1 ]" is
    // evaluated, "[ i ]" is not. As a trace of the name order, x[a] becomes x[i] and then x1,
    // whereas with v the turn of i is already over when v writes [i], so it stays.
    const Case cases[] = {
        {"{ i in 1:5 } : x[i] ~ y", {"x1 ~ y", "x2 ~ y", "x3 ~ y", "x4 ~ y", "x5 ~ y"}},
        // The first iterator varies slowest.
        {"{ v in x y, i in 1:2 } : [v][i] ~~ [v][i]", {"x1 ~~ x1", "x2 ~~ x2", "y1 ~~ y1", "y2 ~~ y2"}},
        {"{ i in 1:3 } : y[i+1]", {"y2", "y3", "y4"}},
        {"{ i in 1:3 } : y[i/2]", {"y0.500000", "y1", "y1.500000"}},
        {"{ i in 1:3 } : y[i*2]", {"y2", "y4", "y6"}},
        {"{ i in 1:2 } : y[i + 1 ]", {"y2", "y3"}},
        {"{ i in -2:0 } : y[i]", {"y-2", "y-1", "y0"}},
        // 0*-1 is minus zero, written as 0.
        {"{ i in 0:1 } : y[i*-1]", {"y0", "y-1"}},
        {"{ i in 1:2 } : x[i] ~ y[i+1] + z[i]", {"x1 ~ y2 + z1", "x2 ~ y3 + z2"}},
        // Brackets that do not begin with the name are left alone.
        {"{ i in 1:3 } : y[2*i]", {"y[2*i]", "y[2*i]", "y[2*i]"}},
        {"{ i in 1:2 } : y[ i ] + y[j]", {"y[ i ] + y[j]", "y[ i ] + y[j]"}},
        {"{ v in a b } : y[v]", {"ya", "yb"}},
        // Text before the opening brace is dropped.
        {"z = { i in 1:2 } : x[i]", {"x1", "x2"}},
        // Outer values reach the inner header.
        {"{ i in 1:2 } : { j in 1:[i] } : a[i]b[j]", {"a1b1", "a2b1", "a2b2"}},
        {"{ i in 1:2 } : { j in a b } : [j][i]", {"a1", "b1", "a2", "b2"}},
        // Two iterators of one name: the later one's value wins, the count is the product.
        {"{ i in 1:2, i in 5:6 } : x[i]", {"x5", "x6", "x5", "x6"}},
        // Substitution runs in byte order of the names: B before a before i,
        // so a value that writes a bracket is filled only by a later name.
        {"{ a in [i], i in 1:2 } : x[a]", {"x1", "x2"}},
        {"{ v in [i], i in 1:2 } : x[v]", {"x[i]", "x[i]"}},
        {"{ B in [a], a in q } : x[B]", {"xq"}},
        // Not loops: no braces, no " in " between them, or no closing brace.
        {"  y ~ x ", {"  y ~ x "}},
        {"y ~ x{1} + z", {"y ~ x{1} + z"}},
        {"a {i in}: b", {"a {i in}: b"}},
        {"y ~ { x in 1:2", {"y ~ { x in 1:2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(expand_loop_impl(c.statement, 0), c.expected) << c.statement;
}

TEST(LoopExpansion, Ranges) {
    struct Case {
        std::string range;
        texts values;
        bool numeric;
    };
    // The start is always part of the list and the step may pass over the end: 1:10:4 stops at 9
    // because 13 is too large, and x1:x2:5 gives x1 alone. In the row ending at 2147483647 the
    // value after 2147483645 would exceed a 32-bit int, so the counting must not overflow on its
    // way out. Numbers in names are written anew, which drops the leading zero of x01.
    const Case cases[] = {
        {"1:10:4", {"1", "5", "9"}, true},
        {"-2:0", {"-2", "-1", "0"}, true},
        {"3:3", {"3"}, true},
        {" 1 : 3 ", {"1", "2", "3"}, true},
        // Numbers read like std::stoi: the leading integer counts.
        {"1a:3", {"1", "2", "3"}, true},
        {"+1:2", {"1", "2"}, true},
        {"2147483646:2147483647", {"2147483646", "2147483647"}, true},
        {"2147483640:2147483647:5", {"2147483640", "2147483645"}, true},
        {"x1:x3", {"x1", "x2", "x3"}, false},
        {"x01:x03", {"x1", "x2", "x3"}, false},
        {"x1:x10:3", {"x1", "x4", "x7", "x10"}, false},
        {"x1:x2:5", {"x1"}, false},
        {" a  b\tc ", {"a", "b", "c"}, false},
        {"1 2 3", {"1", "2", "3"}, false},
    };
    for (const Case& c : cases) {
        // The flag starts with the opposite of the expected value, so the test also fails when
        // parse_range does not set it.
        bool numeric = !c.numeric;
        EXPECT_EQ(parse_range(c.range, numeric), c.values) << c.range;
        EXPECT_EQ(numeric, c.numeric) << c.range;
    }
}

TEST(LoopExpansion, Iterators) {
    // The stray blanks around the comma and at the start must not end up in the names or ranges.
    const std::vector<IteratorSpec> its = parse_iterators(" v in x y ,i in 2:3");
    ASSERT_EQ(its.size(), 2u);
    EXPECT_EQ(its[0].name, "v");
    EXPECT_EQ(its[0].range, "x y");
    EXPECT_EQ(its[0].values, (texts{"x", "y"}));
    EXPECT_FALSE(its[0].numeric);
    EXPECT_EQ(its[1].name, "i");
    EXPECT_EQ(its[1].range, "2:3");
    EXPECT_TRUE(its[1].numeric);

    // Text before the brace is dropped, and the body is trimmed at both ends.
    const LoopInfo loop = parse_loop("z = {i in 1:2}  :  y[i] ~ x ");
    ASSERT_EQ(loop.iterators.size(), 1u);
    EXPECT_EQ(loop.iterators[0].values, (texts{"1", "2"}));
    EXPECT_EQ(loop.body, "y[i] ~ x");

    // The first iterator varies slowest, so the order is x2, x3, y2, y3 and index 1 holds v = x
    // with i = 3. The flag next to each value tells later steps whether arithmetic is allowed on
    // it.
    const std::vector<LoopCombination> all = generate_combinations(its);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].at("v"), std::make_pair(std::string("x"), false));
    EXPECT_EQ(all[1].at("i"), std::make_pair(std::string("3"), true));
    EXPECT_EQ(all[2].at("v").first, "y");
    EXPECT_EQ(all[2].at("i").first, "2");
}

TEST(LoopExpansion, Errors) {
    struct Case {
        std::string statement;
        std::string message;
    };
    const std::string colon =
        "ERROR: Simple loop syntax requires ':' after closing brace.\n"
        "       Expected: { var in range } : statement\n"
        "       Problem line: ";
    // Any bracket that begins with the iterator's name is treated as arithmetic, so [id] and [vx]
    // are errors and not plain text. The inner loop messages show the header after the outer value
    // was filled in. With [i]:1 the pass for i = 1 is valid, and i = 2 then makes the whole
    // expansion fail.
    const Case cases[] = {
        {"{ i in 5:1 } : y", "ERROR: Simple loop range start > end: 5:1"},
        {"{ v in x5:x1 } : y", "ERROR: Simple loop range start > end: x5:x1"},
        {"{ i in 1:5:0 } : y", "ERROR: Simple loop step must be positive: 1:5:0"},
        {"{ i in 1:5:-1 } : y", "ERROR: Simple loop step must be positive: 1:5:-1"},
        {"{ v in x1:x5:0 } : y", "ERROR: Simple loop step must be positive: x1:x5:0"},
        {"{ v in a1:b3 } : y", "ERROR: Invalid range syntax in simple loop: a1:b3"},
        {"{ v in x:y } : y", "ERROR: Invalid range syntax in simple loop: x:y"},
        {"{ v in 1:x3 } : y", "ERROR: Invalid range syntax in simple loop: 1:x3"},
        {"{ v in x1:x3:z } : y", "ERROR: Invalid variable range in simple loop: x1:x3:z"},
        {"{ i in 1:99999999999 } : y", "ERROR: Numeric range values too large in simple loop: 1:99999999999"},
        {"{ v in x1:x99999999999 } : y", "ERROR: Range values too large in simple loop: x1:x99999999999"},
        {"{ v in x1:x3:99999999999 } : y", "ERROR: Range values too large in simple loop: x1:x3:99999999999"},
        // A list is never numeric, even of numbers.
        {"{ i in 1 2 3 } : y[i+1]", "ERROR: Cannot use arithmetic [i+1] with non-numeric iterator"},
        {"{ v in a b } : y[vx]", "ERROR: Cannot use arithmetic [vx] with non-numeric iterator"},
        {"{ i in 1:2 } : y[id]",
         "ERROR: Failed to parse arithmetic in brackets [id]\n       ERROR: Non-numeric value was supplied."},
        {"{ i in 1:2 } : y[i+]",
         "ERROR: Failed to parse arithmetic in brackets [i+]\n       ERROR: Could not parse statement."},
        {"{ i in 1:2 } : y[i,2]",
         "ERROR: Failed to evaluate arithmetic in brackets [i,2]\n       ERROR: Function has too many inputs."},
        {"{ i in 1:2 } : y[i/0]",
         "ERROR: Failed to evaluate arithmetic in brackets [i/0]\n       The result is not a finite number."},
        {"{ i in 1:2 } y ~ x", colon + "{ i in 1:2 } y ~ x"},
        {"{ i in 1:2 }  ", colon + "{ i in 1:2 }  "},
        {"{ i in 1:2, j } : y", "ERROR: Iterator syntax error - 'in' keyword not found in: j"},
        {"{ i in 1:2, } : y", "ERROR: Iterator syntax error - 'in' keyword not found in: "},
        {"{ v in  } : y", "ERROR: Iterator syntax error - 'in' keyword not found in: v in"},
        // An inner loop is checked when the outer one reaches it.
        {"{ i in 1:2 } : { j in 1:[i] } y", colon + "{ j in 1:1 } y"},
        {"{ i in 1:2 } : { j in [i]:1 } : y", "ERROR: Simple loop range start > end: 2:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_of([&] { expand_loop_impl(c.statement, 0); }), c.message) << c.statement;

    bool numeric = false;
    // A blank range is tested by a direct call because in a whole statement it is caught earlier:
    // "{ v in  }" is trimmed and reported as lacking "in".
    EXPECT_EQ(message_of([&] { parse_range(" \t ", numeric); }), "ERROR: Empty range in simple loop");
    // Called directly, parse_loop has its own shorter message for the missing colon; through
    // expand_loop_impl the longer one above appears.
    EXPECT_EQ(message_of([] { parse_loop("{ i in 1:2 } y"); }),
              "ERROR: Simple loop syntax error - ':' not found after }");
}

TEST(LoopExpansion, NestingDepth) {
    // 101 nested loops reach depth 100 at the innermost and still expand.
    EXPECT_EQ(expand_loop_impl(nested(101, "x"), 0), texts{"x"});
    // The first header is at depth 0, so the 102nd is at depth 101 and is refused. The problem
    // line holds just that header and the body, since the outer ones have been stripped by then.
    EXPECT_EQ(message_of([] { expand_loop_impl(nested(102, "x"), 0); }),
              "ERROR: Simple loop nesting depth exceeded maximum of 100 levels.\n"
              "       This may indicate infinite recursion or overly complex nesting.\n"
              "       Problem line: { a in 1 } : x");
}

TEST(LoopExpansion, SizeLimit) {
    // The limit on one range has its own message, naming the range. This one is for the product of
    // several iterators or nested loops and names the statement.
    const std::string head = "ERROR: Simple loop expands into more than 10000000 statements.\n       Problem line: ";
    // Refused before any statement is written.
    EXPECT_EQ(message_of([] { expand_loop_impl("{ i in 1:2000000000 } : y", 0); }),
              "ERROR: Simple loop range has more than 10000000 values: 1:2000000000");
    EXPECT_EQ(message_of([] { expand_loop_impl("{ v in x1:x20000000 } : y", 0); }),
              "ERROR: Simple loop range has more than 10000000 values: x1:x20000000");
    // Each range is within the limit, but 4000 * 4000 = 16000000 combinations are not.
    EXPECT_EQ(message_of([] { expand_loop_impl("{ i in 1:4000, j in 1:4000 } : y", 0); }),
              head + "{ i in 1:4000, j in 1:4000 } : y");
    // 3 * 3333334 = 10000002, just above the limit.
    EXPECT_EQ(message_of([] { expand_loop_impl("{ i in 1:3, j in 1:3333334 } : y", 0); }),
              head + "{ i in 1:3, j in 1:3333334 } : y");
    // The inner loop is the one that is too large, yet the message quotes the statement as it was
    // passed in, with both headers.
    EXPECT_EQ(message_of([] { expand_loop_impl("{ i in 1:2 } : { j in 1:4000, k in 1:4000 } : y", 0); }),
              head + "{ i in 1:2 } : { j in 1:4000, k in 1:4000 } : y");
    // Inner loops share the budget of the whole statement: after the first
    // 5000001 statements the second inner loop no longer fits.
    EXPECT_EQ(message_of([] { expand_loop_impl("{ i in 1:2 } : { j in 1:5000001 } : y", 0); }),
              head + "{ i in 1:2 } : { j in 1:5000001 } : y");
}

}  // namespace
