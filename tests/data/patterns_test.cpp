/*
 * Checks how telvo::patterns groups matrix rows by which of their cells are missing, and how it
 * prints the groups as a table. Expected texts are put together with heading and blanks, then
 * compared with what printed captures from print. The settings max_row_print and print_all are
 * static and shared by all tables, so tests that change them rely on the fixture to put them back.
 */
#include "data/patterns.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/error.hpp"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// print writes to a FILE, so open_memstream supplies one that collects the text in a heap buffer.
// The caller owns that buffer, so it is freed on both the normal and the throwing path.
std::string printed(const telvo::patterns& table, const std::vector<std::string>& names,
                    const std::map<std::string, double>& percentages = {}) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    try {
        table.print(out, names, percentages);
    } catch (...) {
        std::fclose(out);
        std::free(buffer);
        throw;
    }
    // Closing flushes the stream; only then are buffer and size sure to describe the whole text.
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The heading lines of a block showing the given pattern numbers.
std::string heading(std::initializer_list<int> numbers) {
    std::string text = blanks(7) + blanks(15) + "Pattern #:  ";
    std::string dashes;
    for (int i : numbers) {
        // Four blanks and a two-wide number make a cell of six characters, matched by six dashes
        // below it. Three patterns give 18 dashes, plus one at each end of the rule.
        char cell[16];
        std::snprintf(cell, sizeof cell, "    %2i", i);
        text += cell;
        dashes += "------";
    }
    text += "\n" + blanks(7) + blanks(19) + "miss % -" + dashes + "-\n";
    return text;
}

class PatternsTest : public testing::Test {
protected:
    // This also runs after a failed ASSERT, so a test that stops early does not pass its settings
    // on. max_row_print limits how many patterns stand side by side in one block.
    void TearDown() override {
        telvo::patterns::max_row_print = 10;
        telvo::patterns::print_all = false;
    }
};

TEST_F(PatternsTest, SixRowExample) {
    // Three of the six rows are complete (50.0%), two lack y (33.3%) and one lacks x (16.7%).
    // Patterns are numbered by falling frequency, which gives the column order below.
    const arma::mat X{{1, 1}, {2, nan}, {3, 3}, {nan, 4}, {5, 5}, {6, nan}};
    const telvo::patterns table(X);
    EXPECT_EQ(table.table.size(), 3u);
    EXPECT_EQ(table.rows, 6);
    EXPECT_EQ(table.columns, 2u);
    const std::string expected =
        heading({1, 2, 3}) +
        blanks(7) + blanks(17) + "x = 16.7       -     -     M  \n" +
        blanks(7) + blanks(17) + "y = 33.3       -     M     -  \n" +
        blanks(7) + blanks(26) + "--------------------\n" +
        blanks(7) + blanks(18) + "  " + blanks(6) + "%  50.0  33.3  16.7\n";
    EXPECT_EQ(printed(table, {"x", "y"}), expected);

    // A percentage given for a name replaces the table's own.
    const std::string replaced = printed(table, {"x", "y"}, {{"y", 12.5}});
    EXPECT_NE(replaced.find("y = 12.5  "), std::string::npos);
    EXPECT_NE(replaced.find("x = 16.7  "), std::string::npos);
    try {
        // One name for two columns must be refused; printed then cleans up and passes the
        // exception on.
        printed(table, {"x"});
        ADD_FAILURE() << "no exception";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Incorrect names to variables.");
    }
}

TEST_F(PatternsTest, CompleteDataAndInfinities) {
    const telvo::patterns complete(arma::mat{{1, 2}, {3, 4}});
    ASSERT_EQ(complete.sorted_vec().size(), 1u);
    EXPECT_EQ(complete.sorted_vec()[0].count, 2u);
    const std::string text = printed(complete, {"a", "b"});
    EXPECT_NE(text.find("% 100.0\n"), std::string::npos);
    EXPECT_EQ(text.find("NOTE"), std::string::npos);

    const telvo::patterns withInf(arma::mat{{1, std::numeric_limits<double>::infinity()}, {1, 2}});
    // Infinity counts as missing, like NaN. The key has one character per column, "-" for present
    // and "M" for missing.
    EXPECT_EQ(withInf.table.count("-M"), 1u);
    EXPECT_DOUBLE_EQ(withInf.missingPercent[1], 50.0);
}

// Twelve patterns over four columns with 12, 11, ..., 1 rows; the least frequent
// comes first in the data, so that sorting is what puts the others first.
arma::mat twelvePatterns() {
    std::vector<arma::rowvec> rows;
    // Row pattern i + 1 is stored i + 1 times, with its bits choosing the missing columns. For i =
    // 4 the number is 5, binary 0101, so columns 0 and 2 are missing in five rows. The counts all
    // differ, so the sorted order has no ties.
    for (int i = 0; i < 12; ++i) {
        arma::rowvec r(4, arma::fill::ones);
        for (int c = 0; c < 4; ++c)
            if (((i + 1) >> c) & 1) r(c) = nan;  // signatures 1..12 in binary
        for (int copy = 0; copy <= i; ++copy) rows.push_back(r);
    }
    arma::mat X(rows.size(), 4);
    for (std::size_t r = 0; r < rows.size(); ++r) X.row(r) = rows[r];
    return X;
}

TEST_F(PatternsTest, SuppressionNoteAndAllPatterns) {
    const telvo::patterns table(twelvePatterns());  // 78 rows
    const std::vector<std::string> names{"a", "b", "c", "d"};
    const std::vector<telvo::patterns::pattern> sorted = table.sorted_vec();
    ASSERT_EQ(sorted.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(sorted[i].count, 12u - i);

    const std::string ten = printed(table, names);
    EXPECT_EQ(ten.find(heading({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})), 0u);
    // The two least frequent patterns hold 2 + 1 of 78 rows.
    const std::string note =
        "\n  NOTE: Suppressing printing of 2 missing data patterns.\n"
        "        These patterns consist of 3.8% of the data.\n"
        "        Use keyword 'allpatterns' in options to print all patterns.\n";
    // Without this check the unsigned subtraction below would wrap around for a short text.
    ASSERT_GE(ten.size(), note.size());
    EXPECT_EQ(ten.substr(ten.size() - note.size()), note);

    telvo::patterns::print_all = true;
    const std::string all = printed(table, names);
    EXPECT_EQ(all.find("NOTE"), std::string::npos);
    const std::size_t second = all.find(heading({11, 12}));
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(all.substr(second - 2, 2), "\n\n");
    // The first block must read the same whether the remaining patterns are suppressed or printed
    // after it, so the note is cut from one text and the second block from the other.
    EXPECT_EQ(all.substr(0, second - 2), ten.substr(0, ten.size() - note.size()));

    // A block size of 0 is taken as 1.
    telvo::patterns::max_row_print = 0;
    // print_all is still set, so the last pattern gets a block and heading to itself.
    const std::string ones = printed(table, names);
    EXPECT_NE(ones.find(heading({12})), std::string::npos);
}

TEST_F(PatternsTest, NoRows) {
    // The matrix keeps its two columns, so two names still fit. The percentages must come out as
    // 0.0 despite the row count of zero. By default one block without pattern columns is printed,
    // but with print_all there is no output at all.
    const telvo::patterns table(arma::mat(0, 2));
    EXPECT_TRUE(table.sorted_vec().empty());
    const std::string oneBlock = printed(table, {"x", "y"});
    EXPECT_EQ(oneBlock,
              heading({}) + blanks(7) + blanks(17) + "x =  0.0    \n" + blanks(7) + blanks(17) +
                  "y =  0.0    \n" + blanks(7) + blanks(26) + "--\n" + blanks(7) + blanks(18) +
                  "  " + blanks(6) + "%\n");
    telvo::patterns::print_all = true;
    EXPECT_EQ(printed(table, {"x", "y"}), "");
}

}  // namespace
