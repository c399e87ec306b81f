/*
 * Checks the telvo text helpers that read numbers, expand ranges such as x1:x3, split names into
 * text and digit tokens for natural sorting, and change case or format values. Most tests loop
 * over a table of inputs and expected results and print the input on a mismatch. Refused input is
 * checked through errorOf, mostly against the full message, so rewording an error text breaks
 * these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "data/parsing.hpp"

namespace {

using Strings = std::vector<std::string>;

// The message of the telvo::error that the call throws, or "no error".
template <typename F>
std::string errorOf(F call) {
    // Only telvo::error is turned into text. Another exception type passes through and fails the
    // calling test, and a call that does not throw yields a text that matches none of the expected
    // messages.
    try {
        call();
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "no error";
}

// The telvo functions read a character range whose end is one past the last character. These
// wrappers let the tables use plain strings, including the empty one, where both pointers are
// equal.
std::uint32_t toUint(const std::string& s) { return telvo::toUint(s.data(), s.data() + s.size()); }
double toDouble(const std::string& s) { return telvo::toDouble(s.data(), s.data() + s.size()); }

TEST(ToUint, AcceptsWholeUnsignedIntegers) {
    // Blanks, tabs and newlines around the digits are accepted, and leading zeros do not switch to
    // octal. 4294967295 is the largest value that 32 unsigned bits can hold.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {" 42 ", 42}, {"007", 7}, {"4294967295", 4294967295u}, {"0", 0}, {"\t9\n", 9}};
    for (const auto& [text, value] : cases) EXPECT_EQ(toUint(text), value) << text;
}

TEST(ToUint, RefusesEverythingElse) {
    // 4294967296 is one past the 32-bit maximum and must be refused, not wrapped to 0. The last
    // entry is a superscript one in UTF-8, which must not count as a digit.
    const std::string cases[] = {"4294967296", "-1", "+1", "1.0", "", " ", "1a", "1e3", "1 2",
                                 "\xc2\xb9"};
    for (const auto& text : cases) {
        EXPECT_EQ(errorOf([&] { toUint(text); }), "Not a positive integer = " + text) << text;
    }
}

TEST(ToDouble, AcceptsNumbersAndSpecialWords) {
    const std::pair<std::string, double> cases[] = {
        {" -1.5e3 ", -1500}, {".5", 0.5}, {"5.", 5}, {"1E2", 100}, {"+3", 3}, {"007", 7}};
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(toDouble(text), value) << text;
    EXPECT_TRUE(std::isnan(toDouble("NaN")));
    EXPECT_TRUE(std::isinf(toDouble("-Infinity")));
    EXPECT_TRUE(std::isinf(toDouble("inf")));
}

TEST(ToDouble, RefusesPartialNumbers) {
    // A valid start is not enough: "1.5x" and "1,5" are refused as a whole instead of giving 1.5
    // or 1.
    const std::string cases[] = {"1,5", "", " ", "1.5x", "e5", "--1", "1.5\xc2\xb0"};
    for (const auto& text : cases) {
        EXPECT_EQ(errorOf([&] { toDouble(text); }), "Not a numeric value = " + text) << text;
    }
}

TEST(IsNumber, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"3", true},      {"-2.5", true}, {"1e-3", true}, {"_pi", true},  {"_tau", true},
        {"nan", true},    {"-inf", true}, {" 3", true},   {"0x1p3", true}, {"inf", false},
        {"1e999", false}, {"", false},    {"x1", false},  {"2x", false},  {"_PI", false},
        {"3 ", false},    {"_pi ", false}};
    for (const auto& [text, number] : cases) EXPECT_EQ(telvo::isNumber(text), number) << text;
}

TEST(ParseUint, LastRunOfDigits) {
    // The digits need not end the text: "x12y" still gives 12. With no digits the result is -1, so
    // callers must test for it before using the value as an unsigned number.
    const std::pair<std::string, int> cases[] = {
        {"x12", 12}, {"x12y", 12}, {"a1b22", 22}, {"abc", -1}, {"", -1}, {"007", 7}};
    for (const auto& [text, value] : cases) EXPECT_EQ(telvo::parseUint(text), value) << text;
}

TEST(ParseUints, AllRunsLastFirst) {
    EXPECT_EQ(telvo::parseUints("x1y23"), (std::vector<std::uint32_t>{23, 1}));
    EXPECT_EQ(telvo::parseUints("007a"), (std::vector<std::uint32_t>{7}));
    EXPECT_TRUE(telvo::parseUints("abc").empty());
}

TEST(RfindVec, FindsFirstSignificantDigitOfRun) {
    const std::string text = "a12b007c";
    // The index counts from the end of the text, as parseUints does. In "a12b007c" index 0 is the
    // 7 at position 6, past its zeros, and index 1 is the 12 at position 1. An index beyond the
    // list gives npos. A run of zeros counts as a single 0, found at its last digit.
    const auto numbers = telvo::parseUints(text);  // 7, 12
    EXPECT_EQ(telvo::rfind_vec(text, numbers, 0), 6u);
    EXPECT_EQ(telvo::rfind_vec(text, numbers, 1), 1u);
    EXPECT_EQ(telvo::rfind_vec(text, numbers, 2), std::string::npos);
    EXPECT_EQ(telvo::rfind_vec("x000", telvo::parseUints("x000"), 0), 3u);
}

TEST(Expand, ListTable) {
    struct Case {
        Strings in, out;
    };
    // The last number varies and the text around it is repeated, so a1b2:a1b3 keeps "a1b". Zero
    // padding is kept, and a descending range such as x3:x1 stays unexpanded without an error. The
    // form with :+: gives one sum instead of a list, put in brackets when a suffix follows so that
    // the suffix applies to the whole sum.
    const Case cases[] = {
        {{"x1:x3"}, {"x1", "x2", "x3"}},
        {{"x1:x3", "y"}, {"x1", "x2", "x3", "y"}},
        {{"x8:x10"}, {"x8", "x9", "x10"}},
        {{"x3:x1"}, {"x3:x1"}},
        {{"item1_t1:item1_t4"}, {"item1_t1", "item1_t2", "item1_t3", "item1_t4"}},
        {{"y01:y03"}, {"y01", "y02", "y03"}},
        {{"x1:x3[2]"}, {"x1[2]", "x2[2]", "x3[2]"}},
        {{"x1:x2@lab"}, {"x1@lab", "x2@lab"}},
        {{"x1:+:x3"}, {"x1+x2+x3"}},
        {{"x1:+:x3[2]"}, {"(x1+x2+x3)[2]"}},
        {{"x1::x3"}, {"x1", "x2", "x3"}},
        {{"a1b2:a1b3"}, {"a1b2", "a1b3"}},
        {{"x1:x2", "z1:z2"}, {"x1", "x2", "z1", "z2"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        // expand rewrites its argument in place, so it gets a copy of the const table row.
        Strings items = c.in;
        telvo::expand(items, ':');
        // front() on an empty vector is undefined, hence the test for the row with no items.
        EXPECT_EQ(items, c.out) << (c.in.empty() ? "" : c.in.front());
    }
}

TEST(Expand, ErrorTable) {
    const std::string mismatch = "ERROR: Unable to expand syntax. The ";
    // Both ends must agree in all but the last number. In a1b1:a2b2 the parts before it, "a1b" and
    // "a2b", differ, and x1y1:x2 has two numbers against one. Equal ends such as x1:x1 are refused
    // too, unlike descending ones.
    const std::pair<std::string, std::string> cases[] = {
        {"x1:x1", mismatch + "prefix/suffix for \n       'x1' and 'x1' do not match."},
        {"x:y", mismatch + "prefix/suffix for \n       'x' and 'y' do not match."},
        {"x1y1:x2", mismatch + "prefix/suffix for \n       'x1y1' and 'x2' do not match."},
        {"a1b1:a2b2", mismatch + "prefixes for \n       'a1b1' and 'a2b2' do not match."},
        {"x1a:x3b", mismatch + "suffixes for \n       'x1a' and 'x3b' do not match."},
        {"x1[a:b]", mismatch + "prefix/suffix for \n       'x1' and 'x1' do not match."},
        {":x3", "ERROR: Unable to expand syntax. There is a trailing or leading colon for ':x3'"},
        {"x1:", "ERROR: Unable to expand syntax. There is a trailing or leading colon for 'x1:'"},
        {"x1:x2:x3:x4", "ERROR: Unable to expand syntax. There are too many ':' in  'x1:x2:x3:x4'"},
        // A number too long for an int has no decimal text of its own in the name.
        {"x99999999999:x99999999998", mismatch + "prefix/suffix for \n       'x99999999999' and "
                                                 "'x99999999998' do not match."},
    };
    for (const auto& [item, message] : cases) {
        Strings items = {item};
        EXPECT_EQ(errorOf([&] { telvo::expand(items, ':'); }), message) << item;
    }
}

TEST(Expand, ItemsBeforeABadItemAreAlreadyExpanded) {
    // Nothing is rolled back on failure: a caller that catches the error holds three items instead
    // of the two it passed in.
    Strings items = {"x1:x2", ":y"};
    EXPECT_NE(errorOf([&] { telvo::expand(items, ':'); }), "no error");
    EXPECT_EQ(items, (Strings{"x1", "x2", ":y"}));
}

TEST(Expand, TextKeepsItsSpacing) {
    // The expanded names are joined by single blanks, while the double blank and the trailing
    // blank of the original text survive.
    std::string text = "a  x1:x3 b ";
    telvo::expand(text, ':');
    EXPECT_EQ(text, "a  x1 x2 x3 b ");
    std::string empty;
    telvo::expand(empty, ':');
    EXPECT_EQ(empty, "");
}

TEST(TokenizedString, TokensAndEquality) {
    const telvo::tokenized_string t("ab007cd10");
    // This must stop the test on failure, since the checks below index into tokens.
    ASSERT_EQ(t.tokens.size(), 4u);
    EXPECT_EQ(t.text, "ab007cd10");
    EXPECT_FALSE(t.tokens[0].numeric);
    EXPECT_EQ(t.tokens[1].value, "7");
    EXPECT_TRUE(t.tokens[1].numeric);
    EXPECT_EQ(t.tokens[2].value, "cd");
    EXPECT_EQ(telvo::tokenized_string("000").tokens.front().value, "0");
    EXPECT_TRUE(telvo::tokenized_string("").tokens.empty());

    // Letter case, leading zeros and blanks do not count in comparisons, although text keeps the
    // original spelling.
    EXPECT_EQ(telvo::tokenized_string("x01"), telvo::tokenized_string("X1"));
    EXPECT_NE(telvo::tokenized_string("x1"), telvo::tokenized_string("x1a"));
    EXPECT_EQ(telvo::tokenized_string(" a 1"), telvo::tokenized_string("A1"));
    // Digit runs obey the same 32-bit limit as toUint, so merely building a tokenized_string can
    // throw.
    EXPECT_EQ(errorOf([] { telvo::tokenized_string("x4294967296"); }),
              "Not a positive integer = 4294967296");
}

TEST(TokenizedString, NaturalOrder) {
    Strings names = {"x10", "x2", "x1", "X3", "x1a"};
    std::vector<telvo::tokenized_string> tokenized(names.begin(), names.end());
    // Digit runs compare as numbers, so x2 comes before x10 because 2 < 10, and x1 comes before
    // the longer x1a that it starts.
    std::stable_sort(tokenized.begin(), tokenized.end());
    Strings sorted;
    for (const auto& t : tokenized) sorted.push_back(t.text);
    EXPECT_EQ(sorted, (Strings{"x1", "x1a", "x2", "X3", "x10"}));

    using telvo::tokenized_string;
    EXPECT_TRUE(tokenized_string("a") < tokenized_string("b"));
    // Names that differ only in case must not be less in either direction. The standard sorts need
    // this to treat them as equivalent.
    EXPECT_FALSE(tokenized_string("X1") < tokenized_string("x1"));
    EXPECT_FALSE(tokenized_string("x1") < tokenized_string("X1"));
    // A digit run met against a text run is ordered by byte value ('1' < 'a').
    EXPECT_TRUE(tokenized_string("1x") < tokenized_string("ax"));
    EXPECT_TRUE(tokenized_string("x9") < tokenized_string("x10"));
}

TEST(StringHelpers, CaseAndMembership) {
    // Only ASCII letters change; the two UTF-8 bytes of an accented capital pass through
    // untouched.
    EXPECT_EQ(telvo::to_lower("AbC1\xc3\x89"), "abc1\xc3\x89");
    EXPECT_EQ(telvo::to_upper("aBc1"), "ABC1");
    std::string s = "MiXed";
    telvo::to_lower_nocopy(s);
    EXPECT_EQ(s, "mixed");
    telvo::to_upper_nocopy(s);
    EXPECT_EQ(s, "MIXED");
    EXPECT_TRUE(telvo::in({"abc", "Mean"}, "MEAN"));
    EXPECT_FALSE(telvo::in({"abc", "Mean"}, "mea"));
    EXPECT_FALSE(telvo::in({}, ""));
}

TEST(StringHelpers, DoubleToString) {
    // Whole values that fit an int print without decimals and others with six. 3e9 is whole but
    // above 2147483647, so it gets decimals, and negative zero loses its sign.
    const std::pair<double, std::string> cases[] = {
        {0, "0"},        {3, "3"},           {-7, "-7"},    {-2, "-2"}, {0.1, "0.100000"}, {2.5, "2.500000"},
        {3e9, "3000000000.000000"}, {2147483647, "2147483647"}, {-0.0, "0"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(double_to_string(value), text) << value;
    EXPECT_EQ(double_to_string(std::nan("")), "nan");
    EXPECT_EQ(double_to_string(-HUGE_VAL), "-inf");
}

TEST(StringHelpers, NumberOfDigits) {
    // Zero has one digit, while a negative value gives 0 instead of the length of its magnitude.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 1}, {9, 1}, {10, 2}, {2147483647, 10}};
    for (const auto& [value, digits] : cases) EXPECT_EQ(telvo::numberOfDigits(value), digits) << value;
}

int twice(int x) { return 2 * x; }
// Returns the value pointed to, not the reference count of the pointer.
int useCount(const std::shared_ptr<int>& p) { return *p; }

TEST(StringHelpers, ApplyAndBoolPrinter) {
    EXPECT_EQ(telvo::apply(std::vector<int>{1, 2, 3}, twice), (std::vector<int>{2, 4, 6}));
    std::vector<std::shared_ptr<int>> ptrs = {std::make_shared<int>(5), std::make_shared<int>(6)};
    EXPECT_EQ(telvo::apply(ptrs, useCount), (std::vector<int>{5, 6}));

    std::ostringstream out;
    // The operator is named in full because both arguments are std types, so argument-dependent
    // lookup would not search telvo.
    telvo::operator<<(out, std::vector<bool>{true, false});
    EXPECT_EQ(out.str(), "  [0] = 1\n  [1] = 0\n");
}

}  // namespace
