// Number cells, compact widths and the generic summary table, standard and
// compact.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "sem/report/compact.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/summary_printer.hpp"
#include "tests/model/fixtures.hpp"
#include "tests/sem/capture.hpp"

using telvo_test::capture;
using telvo_test::scoped_setting;
namespace compact = telvo::sem::compact;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string dashes(std::size_t n) { return std::string(n, '-'); }

}  // namespace

TEST(NumberCell, StandardCells) {
    const std::vector<std::pair<double, std::string>> cases = {
        {123456.7, " 1.235e+05 "},  {-23456.0, "-2.346e+04 "},  {99999.9, " 99999.900 "},
        {-9999.5, " -9999.500 "},   {100000.0, " 1.000e+05 "},  {-10000.0, "-1.000e+04 "},
        {0.0, "     0.000 "},       {-0.0004, "    -0.000 "},   {kNaN, "       nan "},
        {inf, "       inf "},       {-inf, "      -inf "},      {1e300, " 1.000e+300 "},
    };
    for (const auto& [x, cell] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(telvo::sem::number_cell(x), cell);
    }
}

TEST(NumberCell, UndefinedEffectiveSizesShowDashes) {
    // Draws that never vary have no effective size: N_Eff and what derives
    // from it show "---"; other columns keep the number cell.
    for (const char* header : {"N_Eff", "ESS_Bulk", "ESS_Tail", "MCMC_SE", "Rhat"})
        for (const double x : {kNaN, inf, -inf}) EXPECT_EQ(telvo::sem::column_cell(x, header), "       --- ") << header;
    EXPECT_EQ(telvo::sem::column_cell(994.499, "N_Eff"), "   994.499 ");
    EXPECT_EQ(telvo::sem::column_cell(kNaN, "Estimate"), "       nan ");
}

TEST(NumberCell, StreamFloat) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2500.0, " 2.5e+03"}, {-0.5, "-0.500"}, {0.0, " 0.000"},     {12.3456, " 12.346"},
        {-1000.0, "-1.0e+03"}, {999.9994, " 999.999"}, {kNaN, "nan"}, {inf, " inf"}, {1e300, " 1.0e+300"},
    };
    for (const auto& [x, text] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(telvo::sem::stream_float(x).str(), text);
    }
}

TEST(CompactFormat, ClassifiesHeadersExactly) {
    const std::vector<std::pair<std::string, compact::FmtKind>> cases = {
        {"PValue", compact::pvalue},  {"N_Eff", compact::ess},     {"ESS_Bulk", compact::ess},
        {"ESS_Tail", compact::ess},   {"ESS_Basic", compact::ess}, {"ChiSq", compact::spread},
        {"StdDev", compact::spread},  {"VAR", compact::spread},    {"MAD SD", compact::spread},
        {"MCMC_SE", compact::spread}, {"Estimate", compact::general}, {"pvalue", compact::general},
        {"2.5%", compact::general},   {"", compact::general},
    };
    for (const auto& [header, kind] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(compact::classify_col(header), kind);
    }
}

TEST(CompactFormat, Cells) {
    struct Case {
        double x;
        compact::FmtKind kind;
        int width;
        bool ownBlank;
        const char* cell;
    };
    const std::vector<Case> cases = {
        // The first cell of a row follows the name column's blank: it may fill its width.
        {0.123456, compact::general, 7, false, "  0.123"},
        {123456.789, compact::general, 7, false, " 123457"},
        {1.5e9, compact::general, 7, false, "1.5e+09"},
        {1.5e12, compact::general, 4, false, "2e+12"},  // nothing fits: wider than the width
        {0.04, compact::pvalue, 8, false, "   0.040"},
        {1234.56, compact::ess, 8, false, "  1234.6"},
        {1234.56, compact::ess, 4, false, "1235"},
        {-12.34567, compact::spread, 7, false, "-12.346"},
        {-12.34567, compact::spread, 6, false, "-12.35"},
        {kNaN, compact::general, 7, false, "    ---"},
        {inf, compact::pvalue, 8, false, "     ---"},
        {-inf, compact::ess, 5, false, "  ---"},
        // A value whose fixed form is hundreds of characters long.
        {1e300, compact::general, 9, false, "1.00e+300"},
        // Every later cell keeps a blank before its number, at any width:
        // fewer decimals, then the exponent form, then a form wider than the cell.
        {2150.545, compact::spread, 8, true, " 2150.55"},
        {-12.34567, compact::spread, 7, true, " -12.35"},
        {1234567.0, compact::spread, 8, true, " 1234567"},
        {12345678.0, compact::spread, 8, true, " 1.2e+07"},
        {1.5e9, compact::general, 7, true, "  2e+09"},
        {1.5e12, compact::general, 4, true, " 2e+12"},
        {1234.56, compact::ess, 4, true, " 1e+03"},
        {0.04, compact::pvalue, 5, true, " 0.040"},
        {0.04, compact::pvalue, 6, true, " 0.040"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(compact::fmt(c.x, c.kind, c.width, c.ownBlank), c.cell);
    }
    // A p-value cell always has three decimals, however long that makes it.
    const std::string huge = compact::fmt(1e300, compact::pvalue, 8, false);
    EXPECT_EQ(huge.size(), 305u);
    EXPECT_EQ(huge.substr(0, 2), "10");
    EXPECT_EQ(huge.substr(huge.size() - 4), ".000");
}

TEST(CompactFormat, ColumnWidths) {
    struct Case {
        std::vector<double> values;
        const char* header;
        int width;
    };
    scoped_setting<bool> screened(telvo::Summary::supress_print, true);
    const std::vector<Case> cases = {
        {{1.0, 12345.6}, "ESS_Bulk", 10},  // the header sets it: 8 + 2
        {{12345.678}, "Median", 9},        // trial form 12345.7 plus 2
        {{12345678.0}, "Median", 9},       // trial form 1.2e+07 plus 2
        {{0.5}, "Mean", 7},                // the minimum
        {{kNaN}, "Mean", 7},                // a non-finite cell needs 5
        {{-1.5e300}, "Mean", 11},          // trial form -1.5e+300 plus 2
        {{1e300}, "A_very_long_header", 20},  // a long header may exceed the maximum
        {{123456789.0, 1e20}, "PValue", 8},   // screened test columns ignore their values
        {{1.0}, "ChiSq", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const arma::mat values(arma::vec(c.values));
        EXPECT_EQ(compact::col_width(values, 0, compact::classify_col(c.header), c.header, 7, 12), c.width);
    }
    scoped_setting<bool> unscreened(telvo::Summary::supress_print, false);
    const arma::mat p = arma::vec{0.5, 1234567.0};
    EXPECT_EQ(compact::col_width(p, 0, compact::pvalue, "PValue", 7, 12), 12);
    EXPECT_EQ(compact::col_width(arma::mat(1, 1, arma::fill::value(0.5)), 0, compact::pvalue, "PValue", 7, 12), 8);
}

TEST(CompactFormat, NameWidthFromModels) {
    EXPECT_EQ(compact::max_name_from_models(std::vector<telvo::Model>{}), 13);
    // PARAMETER priors carry their name as their only label.
    std::vector<telvo::Model> priors{telvo::Model("b ~ N(0, 1)"), telvo::Model("short_names ~ N(0, 1)")};
    EXPECT_EQ(compact::max_name_from_models(priors), 13);
    // 40 characters lose 11 to 29; a hidden model is not printed and does not count.
    priors.emplace_back("p123456789_123456789_123456789_123456789 ~ N(0, 1)");
    EXPECT_EQ(compact::max_name_from_models(priors), 29);
    priors.emplace_back("q123456789_123456789_123456789_123456789_123456789 ~ N(0, 1)");
    priors.back().blockName = telvo::block::predef::hidden;
    EXPECT_EQ(compact::max_name_from_models(priors), 29);

    // y ~ x: the widest label is "R2: Residual Variation" (22 characters, printed with 21).
    auto f = telvo_test::makeFixture(false);
    const std::vector<telvo::Model> regression{telvo::Model("y ~ x", f.list, nullptr)};
    EXPECT_EQ(compact::max_name_from_models(regression), 21);

    struct List {
        std::vector<telvo::Model> models;
    };
    EXPECT_EQ(compact::max_name_from_models(List{regression}), 21);
}

TEST(SummaryTable, StandardLayout) {
    scoped_setting<bool> standard(telvo::sem::Mcmc::compact_print, false);
    const arma::mat values = {{1.5, 123456.7}, {kNaN, -0.25}};
    const std::string text = capture([&](FILE* f) {
        telvo::sem::printSummaryTable(f, "Variables", {"y", "x"}, {"Mean", "StdDev"}, values);
    });
    const std::string rule = blanks(32) + "-" + dashes(22);
    const std::string expected = "Variables" + blanks(24) + "      Mean     StdDev \n" + rule + "\n\n" +
                                 "  y" + blanks(30) + "     1.500  1.235e+05 \n" +
                                 "  x" + blanks(30) + "       nan     -0.250 \n" +
                                 "\n" + rule + "\n";
    EXPECT_EQ(text, expected);
}

TEST(SummaryTable, StandardLayoutCutsLongNames) {
    scoped_setting<bool> standard(telvo::sem::Mcmc::compact_print, false);
    const std::string longName(45, 'n');
    const std::string text = capture([&](FILE* f) {
        telvo::sem::printSummaryTable(f, std::string(40, 't'), {longName}, {"Estimate"}, arma::mat(1, 1, arma::fill::value(2.0)));
    });
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0], std::string(32, 't') + "   Estimate ");
    EXPECT_EQ(all[3], "  " + std::string(30, 'n') + "      2.000 ");
    for (const std::size_t i : {0, 1, 3, 5}) EXPECT_EQ(all[i].size(), 44u) << i;
}

TEST(SummaryTable, CompactLayout) {
    scoped_setting<bool> compactOn(telvo::sem::Mcmc::compact_print, true);
    scoped_setting<bool> screened(telvo::Summary::supress_print, true);
    const arma::mat values = {{1.5, 123456.7, 0.01234}, {kNaN, -0.25, 0.5}};
    const std::string text = capture([&](FILE* f) {
        telvo::sem::printSummaryTable(f, "Variables", {"y", "x"}, {"Mean", "StdDev", "PValue"}, values);
    });
    // Name part 14 (the smallest), Mean 7, StdDev 8 (123456.7 needs 6 + 2), PValue 8;
    // 123456.7 drops its decimal rather than run into the Mean cell.
    const std::string rule = blanks(14) + dashes(23);
    const std::string expected = "Variables     " + std::string("   Mean  StdDev  PValue") + "\n" + rule +
                                 "\n\n" + "  y" + blanks(11) + "  1.500  123457   0.012\n" + "  x" + blanks(11) +
                                 "    ---  -0.250   0.500\n" + "\n" + rule + "\n";
    EXPECT_EQ(text, expected);
}

TEST(SummaryTable, CompactNameWidthBounds) {
    scoped_setting<bool> compactOn(telvo::sem::Mcmc::compact_print, true);
    // Names longer than 30 are capped, so the name part grows to 33 at most;
    // the title is cut at that width.
    const std::string text = capture([&](FILE* f) {
        telvo::sem::printSummaryTable(f, std::string(40, 't'), {std::string(35, 'n')}, {"Mean"}, arma::mat(1, 1, arma::fill::value(2.0)));
    });
    std::istringstream lines(text);
    std::string first;
    std::string rule;
    std::string blank;
    std::string row;
    std::getline(lines, first);
    std::getline(lines, rule);
    std::getline(lines, blank);
    std::getline(lines, row);
    EXPECT_EQ(first, std::string(33, 't') + "   Mean");
    EXPECT_EQ(rule, blanks(33) + dashes(7));
    EXPECT_EQ(row, "  " + std::string(30, 'n') + "   2.000");
}

TEST(SummaryTable, EmptyTables) {
    scoped_setting<bool> standard(telvo::sem::Mcmc::compact_print, false);
    const std::string rule = blanks(32) + "-" + dashes(11);
    // No rows: title and headers, the rule, two line ends and the closing rule.
    EXPECT_EQ(capture([](FILE* f) {
                  telvo::sem::printSummaryTable(f, "Title", {}, {"Mean"}, arma::mat(0, 1));
              }),
              "Title" + blanks(28) + "      Mean \n" + rule + "\n\n\n" + rule + "\n");
    // No columns: the rule is the prefix alone.
    EXPECT_EQ(capture([](FILE* f) {
                  telvo::sem::printSummaryTable(f, "Title", {"a"}, {}, arma::mat(1, 0));
              }),
              "Title" + blanks(28) + "\n" + blanks(32) + "-\n\n" + "  a" + blanks(30) + "\n\n" + blanks(32) +
                  "-\n");
}

TEST(SummaryTable, RefusesValuesSmallerThanTheNames) {
    EXPECT_THROW(telvo::sem::printSummaryTable(stdout, "T", {"a", "b"}, {"Mean"}, arma::mat(1, 1)),
                 telvo::error_debug);
    EXPECT_THROW(telvo::sem::printSummaryTable(stdout, "T", {"a"}, {"Mean", "SD"}, arma::mat(1, 1)),
                 telvo::error_debug);
}
