#pragma once
// The text writer of every saved matrix, and the choice of its layout from the
// file name.

#include <string>
#include <vector>

#include <armadillo>

namespace telvo {

// Writes matrix to path, one line per row. layout "csv" gives comma-separated
// fields with whole numbers as integers and other numbers with four decimals;
// any other layout gives blank-separated fields right-aligned in a width of 12
// with four decimals. A column whose largest value exceeds 1e7, and every
// column when scientific is set, is written in exponent form with ten decimals,
// or with the fewest more (up to 15) at which every whole number below 2^53 in
// magnitude in the column reads back exactly: identifiers of twelve to sixteen
// digits stay distinct. From 2^53 on every double is whole, so such a value
// (a chi-square, an estimate) leaves its column at ten decimals.
// NaN is written as missingCode, or as missingValue formatted like the numbers
// of its column when missingCode is empty. names, when not empty, is written as
// a header row and must hold one name per column.
// Throws telvo::error when the file cannot be created or written, and
// telvo::error_debug (after creating the file empty) when names do not match.
// Reentrant: chains call it concurrently for their own files.
void save_matrix(const arma::mat& matrix, const std::string& path, const std::string& layout,
                 const std::vector<std::string>& names, const std::string& missingCode,
                 const double& missingValue, const bool& scientific);
// The same without a header row.
void save_matrix(const arma::mat& matrix, const std::string& path, const std::string& layout,
                 const std::string& missingCode, const double& missingValue,
                 const bool& scientific);

// "csv" when the text after the last "." of path, trimmed, is csv in any letter
// case; "dat" otherwise.
std::string delimeter(const std::string& path);

}  // namespace telvo
