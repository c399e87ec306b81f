#pragma once
// The shared look of the result tables: a title cell, the column headers, a
// rule of dashes, one line per row (name cell, one number cell per column) and
// a closing rule; and the number cells that every result printer uses.
//
// The standard layout has a 33-character name part and 11-character cells;
// while Mcmc::compact_print is on, the name part and every column are sized to
// their contents (sem/compact.hpp).

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo::sem {

// One standard 11-character number cell: " %9.3f ", or "% .3e " for finite
// values at or above 100000 or at or below -10000 (the negative bound is
// lower because the sign takes a place).
std::string number_cell(double x);
// The cell of a summary column: an effective sample size (or the Monte Carlo
// error or Rhat derived from it) that is undefined (draws that never vary: a
// fixed parameter, a constant derived quantity, too few draws) shows "---" as
// other undefined cells do; any other value is a number cell.
std::string column_cell(double x, const std::string& header);

// A fixed parameter's value as the outcome-model tables show it: "%.1e" for
// finite values of magnitude 1000 or more, else "%.3f", with a blank in front
// of values at or above 0.
std::stringstream stream_float(double x);

// Prints values (at least one row per row name and one column per column
// name; throws telvo::error_debug when smaller) under the title, in the
// compact layout while Mcmc::compact_print is on.
void printSummaryTable(FILE* f, const std::string& title, const std::vector<std::string>& rowNames,
                       const std::vector<std::string>& colNames, const arma::mat& values);

}  // namespace telvo::sem
