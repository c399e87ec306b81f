/*
 * Turns one identifier line of a SIMULATE command into a table with one row per unit, then widens
 * and edits that table as levels are joined and values are filled in. The constructor parses the
 * line and rejects a malformed one with telvo::error; the other methods report unusable shapes,
 * rows or column names with error_debug. combine strips time columns through no_time and then
 * chains operator+= from the lowest level upwards. Matrix columns and the name list change
 * together, so position c means the same column in both, and time_count locates the identifier
 * column.
 */
#include "simulate/sim_data.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"

namespace {

std::string identifierFormError(const std::string& statement) {
    return "ERROR: SIMULATE command not correctly specified.\n"
           "       Identifier variables must take on the following form:\n\n"
           "       new_identifier_name(level) = number_observations;\n\n"
           "       Problem command: " +
           statement;
}

std::string positiveCountError(const std::string& statement) {
    return "ERROR: SIMULATE command not correctly specified.\n"
           "       Number of observations must be a positive integer:\n\n"
           "       Problem command: " +
           statement;
}

// Pieces of the text cut at every run of "=".
std::vector<std::string> splitAtEqualRuns(const std::string& text) {
    // Starting with one empty piece makes the piece count one more than the number of runs. "a ==
    // 5" gives "a " and " 5", while "a = b = 5" gives three pieces, which the constructor refuses.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            pieces.back().push_back(text[i]);
            continue;
        }
        while (i + 1 < text.size() && text[i + 1] == '=') ++i;
        pieces.emplace_back();
    }
    return pieces;
}

// The number of observations of an identifier line: a constant expression
// whose value is a whole number from 1 to 4294967295.
std::uint32_t observationCount(const std::string& countText, const std::string& statement) {
    std::unique_ptr<telvo::evaluate::node> tree;
    try {
        tree.reset(telvo::evaluate::opt_ast(countText));
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error("See the following error in the SIMMULATE Command:\n\n" + e.message +
                           "\n       See \"" + statement + "\"");
    } catch (const std::exception& e) {
        throw telvo::error("See the following error in the SIMMULATE Command:\n\n" +
                           std::string(e.what()) + "\n       See \"" + statement + "\"");
    }
    double value = 0.0;
    try {
        value = tree->eval();
    } catch (const telvo::error&) {
        throw telvo::error(identifierFormError(statement));
    } catch (const telvo::evaluate::error&) {
        // A random function has no stream here and no single value: the
        // count must be a constant.
        throw telvo::error(positiveCountError(statement));
    }
    // An infinite count has a fractional part of 0 too, and a count beyond
    // 32 bits would wrap; both are refused rather than converted.
    const double largest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // The finite test comes first so that NaN and infinity never reach the cast. 50.5 fails on its
    // fraction 0.5, 0 passes that test but fails value <= 0, and 4294967296 is above the largest
    // count.
    if (!std::isfinite(value) || value - std::trunc(value) != 0.0 || value <= 0.0 || value > largest)
        throw telvo::error(positiveCountError(statement));
    return static_cast<std::uint32_t>(value);
}

bool sameColumnName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && telvo::to_upper(a) == telvo::to_upper(b);
}

// Callers run this over the whole list before their first write, so a bad index leaves the table
// unchanged.
void requireRowsBelow(const arma::Col<std::uint64_t>& rows, arma::uword count) {
    for (std::uint64_t r : rows)
        if (r >= count) throw telvo::error_debug("Row index beyond the rows of sim_data.");
}

}  // namespace

// "school(2) = 50" is cut into "school(2) " and " 50", which gives the name "school", the stored
// level 1 and a 50 by 1 matrix holding 1 to 50.
sim_data::sim_data(const std::string& statement) {
    const std::vector<std::string> pieces = splitAtEqualRuns(statement);
    if (pieces.size() != 2) throw telvo::error(identifierFormError(statement));

    // The count is examined before the name, so a line with both faults
    // reports the count.
    const std::uint32_t count =
        observationCount(boost::algorithm::trim_copy(pieces[1]), statement);

    const std::string left = boost::algorithm::trim_copy(pieces[0]);
    const std::size_t open = left.rfind('(');
    const std::size_t close = left.rfind(')');
    name = open == std::string::npos ? left : left.substr(0, open);
    // Catches both "= 50" and "(2) = 50", where nothing stands before the parenthesis.
    if (name.empty()) throw telvo::error(identifierFormError(statement));

    if (open == std::string::npos && close == std::string::npos) {
        level = 0;
    } else {
        if (open == std::string::npos || (close != std::string::npos && open >= close))
            throw telvo::error(identifierFormError(statement));
        // A missing ")" is tolerated: "school(2" yields "2" just as "school(2)" does. A lone ")"
        // or one before the "(" was refused above.
        const std::string inside = boost::algorithm::trim_copy(
            close == std::string::npos ? left.substr(open + 1) : left.substr(open + 1, close - open - 1));
        std::uint32_t number = 0;
        try {
            number = telvo::toUint(inside.data(), inside.data() + inside.size());
        } catch (const telvo::error&) {
            throw telvo::error(identifierFormError(statement));
        }
        // Level 0 would wrap to the highest level and silently change the nesting.
        if (number == 0) throw telvo::error(identifierFormError(statement));
        level = number - 1;
    }

    // Identifiers count from 1, so operator+= subtracts 1 to turn one into a row index.
    data = arma::regspace<arma::vec>(1.0, static_cast<double>(count));
    columns = {name};
    time_count = 0;
}

// With 6 rows here and 3 above, k is 2 and identifiers 1, 2, 3 give take = 0 0 1 1 2 2, so each
// higher row is repeated over its own block of two.
sim_data& sim_data::operator+=(const sim_data& higher) {
    const auto R = static_cast<std::uint32_t>(data.n_rows);
    const auto r = static_cast<std::uint32_t>(higher.data.n_rows);
    // Equal counts are clusters of size 1: each row joins its own unit above.
    if (R < r || r == 0)
        throw telvo::error_debug("Cannot combine data sets that are not properly constructed.");
    if (R % r != 0)
        throw telvo::error_debug("Cannot convert data sets that are not properly constructed.");

    const std::uint32_t k = R / r;
    arma::uvec take(static_cast<arma::uword>(R));
    for (arma::uword i = 0; i < r; ++i) {
        // The identifier column follows the leading time columns, hence the index time_count. An
        // identifier of 0 wraps to the largest index and is stopped by the same test as one above
        // r.
        const auto unit = static_cast<arma::uword>(higher.data(i, higher.time_count)) - 1;
        if (unit >= r) throw telvo::error_debug("Cannot combine data sets that are not properly constructed.");
        take.subvec(i * k, i * k + k - 1).fill(unit);
    }
    // This level's columns stay in front, so its own time_count still points at its identifier
    // after the join.
    data = arma::join_horiz(data, higher.data.rows(take));
    columns.insert(columns.end(), higher.columns.begin(), higher.columns.end());
    return *this;
}

sim_data sim_data::combine(const std::vector<sim_data>& levels) {
    if (levels.empty()) throw telvo::error_debug("Cannot combine empy group of data sets.");
    // Each higher level is matched against the rows of the lowest one, not against its neighbour:
    // levels of 12, 4 and 2 rows are repeated 3 and 6 times.
    sim_data joined = levels.front().no_time();
    for (std::size_t i = 1; i < levels.size(); ++i) joined += levels[i].no_time();
    return joined;
}

void sim_data::add_time(const sim_data& higher) {
    const auto R = static_cast<std::uint32_t>(data.n_rows);
    const auto r = static_cast<std::uint32_t>(higher.data.n_rows);
    if (r == 0 || R % r != 0)
        throw telvo::error_debug("Cannot convert data sets that are not properly constructed.");
    // With 6 rows here and 2 above, b is 3 and the times run 1 2 3 1 2 3. Equal row counts give b
    // = 1 and a time of 1 everywhere.
    const std::uint32_t b = R / r;
    arma::vec time(data.n_rows);
    for (arma::uword i = 0; i < data.n_rows; ++i) time(i) = static_cast<double>(i % b + 1);
    // The new column pushes the identifier one place to the right, so the name list and time_count
    // must move with it.
    data.insert_cols(0, time);
    columns.insert(columns.begin(), name + ".time");
    ++time_count;
}

void sim_data::update_rows(const std::string& column, const arma::Col<std::uint64_t>& rows,
                           const arma::vec& values) {
    std::size_t found = columns.size();
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (sameColumnName(columns[c], column)) {
            found = c;
            break;
        }
    if (found == columns.size())
        throw telvo::error_debug("Variable '" + column + "' not found in sim_data.");
    if (rows.n_elem != values.n_elem)
        throw telvo::error_debug("Row indices and values size mismatch in update_rows.");
    requireRowsBelow(rows, data.n_rows);
    // A row listed twice keeps the value that comes last.
    for (arma::uword i = 0; i < rows.n_elem; ++i)
        data(static_cast<arma::uword>(rows(i)), found) = values(i);
}

void sim_data::update_lag(const std::string& source, const std::string& lag,
                          const arma::Col<std::uint64_t>& sourceRows,
                          const arma::Col<std::uint64_t>& targetRows) {
    std::size_t from = columns.size();
    std::size_t to = columns.size();
    // The scan does not stop at a match, so among equal names the last one counts here, while
    // update_rows takes the first.
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (sameColumnName(columns[c], source)) from = c;
        if (sameColumnName(columns[c], lag)) to = c;
    }
    if (from == columns.size())
        throw telvo::error_debug("Source variable '" + source + "' not found in sim_data.");
    if (to == columns.size())
        throw telvo::error_debug("Lag variable '" + lag + "' not found in sim_data.");
    if (sourceRows.n_elem != targetRows.n_elem)
        throw telvo::error_debug("Source and target row counts must match in update_lag.");
    requireRowsBelow(sourceRows, data.n_rows);
    requireRowsBelow(targetRows, data.n_rows);
    // Reading from copies keeps a call from seeing its own writes when both
    // names denote one column or the row lists overlap.
    const arma::vec values = data.col(from);
    arma::vec shifted = data.col(to);
    // If source and lag are one column holding 5 6 7, source rows 0 1 and target rows 1 2 give 5 5
    // 6; copying in place would give 5 5 5.
    for (arma::uword i = 0; i < sourceRows.n_elem; ++i)
        shifted(static_cast<arma::uword>(targetRows(i))) = values(static_cast<arma::uword>(sourceRows(i)));
    data.col(to) = shifted;
}

arma::Col<std::uint64_t> sim_data::get_time_rows(const double& t) const {
    if (time_count == 0)
        throw telvo::error_debug("Cannot get time rows for data without time variable.");
    // Exact comparison works because add_time writes small whole numbers, which a double holds
    // exactly. A t that matches no row gives an empty list.
    const arma::uvec rows = arma::find(data.col(0) == t);
    return arma::conv_to<arma::Col<std::uint64_t>>::from(rows);
}

sim_data sim_data::no_time() const {
    sim_data result;
    result.name = name;
    result.level = level;
    // The identifier column is never a time column, so at least one column is left and the range
    // stays valid.
    result.data = data.cols(time_count, data.n_cols - 1);
    result.columns.assign(columns.begin() + time_count, columns.end());
    result.time_count = 0;
    return result;
}
