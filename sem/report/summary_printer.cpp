/*
 * Turns a matrix of summaries into an aligned text table and supplies the number cells used in it.
 * The table first settles the column widths, then derives the rule from them, and only then writes
 * title, headers and rows, so both layouts share one printing path. In the standard layout each
 * cell goes through column_cell, which falls back on number_cell.
 */
#include "sem/report/summary_printer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "sem/report/compact.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/print_format.hpp"

namespace telvo::sem {

namespace {

// A comparison with nan is false and infinity exceeds the largest double, so both count as not
// finite.
bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

}  // namespace

std::string number_cell(double x) {
    // 123456 becomes " 1.235e+05 ", again 11 characters; in fixed notation -10000.000 would need
    // ten places where nine are reserved. Inf and nan stay with the fixed format, which prints
    // them as words.
    if (finite(x) && (x >= 100000.0 || x <= -10000.0)) return print_format("% .3e ", x);
    return print_format(" %9.3f ", x);
}

std::string column_cell(double x, const std::string& header) {
    // The tests and the effective sizes (with what is derived from them, the
    // Monte Carlo error and Rhat) of a quantity that does not vary are
    // undefined together.
    if (telvo::Summary::diagnostic(header) && !finite(x)) return print_format(" %9s ", "---");
    return number_cell(x);
}

std::stringstream stream_float(double x) {
    std::stringstream s;
    // Nan fails this comparison too and gets no leading blank.
    if (x >= 0.0) s << ' ';
    if (finite(x) && std::fabs(x) >= 1000.0) {
        s << print_format("%.1e", x);
    } else {
        s << print_format("%.3f", x);
    }
    return s;
}

void printSummaryTable(FILE* f, const std::string& title, const std::vector<std::string>& rowNames,
                       const std::vector<std::string>& colNames, const arma::mat& values) {
    if (values.n_rows < rowNames.size() || values.n_cols < colNames.size())
        throw telvo::error_debug("Summary table values do not match its row and column names.");
    const bool compact = Mcmc::compact_print;
    const std::size_t nc = colNames.size();

    std::vector<int> widths(nc, 11);
    std::vector<compact::FmtKind> kinds(nc, compact::general);
    // The standard layout: a 33-character name part ("%-32.32s " titles,
    // "  %-30.30s " rows) whose rule starts in its last character.
    int nameWidth = 33;
    std::string rulePrefix = std::string(32, ' ') + "-";
    if (compact) {
        std::size_t longest = title.size();
        for (const auto& name : rowNames) longest = std::max(longest, std::min<std::size_t>(name.size(), 30));
        // The 3 covers the two blanks before a row name and the one after it. A longest text of 20
        // gives width 23; one of 8 gives 11, raised to 14; a title of 40 is held at 33 and cut
        // there.
        nameWidth = static_cast<int>(std::clamp<std::size_t>(longest + 3, 14, 33));
        rulePrefix = std::string(static_cast<std::size_t>(nameWidth), ' ');
        for (std::size_t j = 0; j < nc; ++j) {
            kinds[j] = compact::classify_col(colNames[j]);
            widths[j] = compact::col_width(values, j, kinds[j], colNames[j], 7, 12);
        }
    }
    // The standard widths stay at 11, so four columns give a rule line of 33 + 44 = 77 characters.
    std::string rule = rulePrefix;
    for (const int w : widths) rule += std::string(static_cast<std::size_t>(w), '-');

    if (compact) {
        std::fprintf(f, "%-*.*s", nameWidth, nameWidth, title.c_str());
        for (std::size_t j = 0; j < nc; ++j) std::fprintf(f, "%*s", widths[j], colNames[j].c_str());
    } else {
        std::fprintf(f, "%-32.32s ", title.c_str());
        for (const auto& header : colNames) std::fprintf(f, "%10s ", header.c_str());
    }
    std::fprintf(f, "\n%s\n\n", rule.c_str());

    // Two leading blanks, the name and one trailing blank fill nameWidth exactly, which keeps the
    // cells under their headers; the standard 33 leaves 30 for the name.
    const int rowWidth = nameWidth - 3;
    for (std::size_t i = 0; i < rowNames.size(); ++i) {
        std::fprintf(f, "  %-*.*s ", rowWidth, rowWidth, rowNames[i].c_str());
        for (std::size_t j = 0; j < nc; ++j) {
            const double x = values(i, j);
            const std::string cell = compact ? compact::fmt(x, kinds[j], widths[j], j > 0) : column_cell(x, colNames[j]);
            std::fputs(cell.c_str(), f);
        }
        std::fputs("\n", f);
    }
    std::fprintf(f, "\n%s\n", rule.c_str());
}

}  // namespace telvo::sem
