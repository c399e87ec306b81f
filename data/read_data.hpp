#pragma once
// The reader of the data file: delimited numeric text, one case per line,
// becomes the data matrix (one row per stored line, one column per variable,
// NaN for a missing value).

#include <cstdint>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {

// A value of the data file of magnitude 2^53 (9,007,199,254,740,992) or more,
// where neighbouring whole numbers no longer each have a double of their own:
// the line it is on (counted as the reader's messages count lines, 0 when
// there is none), its field as written, the double read from it and that
// double's exact digits (what the field reads as).
struct wide_number {
    std::uint64_t line = 0;
    std::string text;
    double value = 0.0;
    std::string reads;
};

// For one column of the data file: the first value of magnitude 2^53 or more
// that the double read from it does not hold exactly (12345678901234001 reads
// as 12345678901234000), and the first whole number of that magnitude that it
// does hold (12345678901234002).
struct wide_numbers {
    wide_number inexact;
    wide_number exact;
};

// Reads the data file at path. When names is empty the first line is a header
// row whose names are stored in names; otherwise the first line is data and its
// field count must match names. A field equal to missing (after trimming) and
// every "nan" field become NaN; an empty missing code hands the call to
// readData_fast. An empty delimiter is detected from the first line;
// expectedRows only reserves room. Throws telvo::error with the reader's
// messages; writtenCode, the MISSING command's code as the input file gives it
// (empty without one), lets a message about a field that other programs
// write for a missing value ("NA", ".") name the command that reads it.
// When wide is given it receives one entry per column: the values of 2^53 or
// more that the column holds (a missing code read as text takes no part).
arma::mat readData(const std::string& path, std::vector<std::string>& names, std::string missing,
                   std::string delimiter, std::uint64_t expectedRows, const std::string& writtenCode = "",
                   std::vector<wide_numbers>* wide = nullptr);

// The same without a missing code; the header's delimiter is detected with the
// comma tried first, and header names are trimmed and must be single words.
arma::mat readData_fast(const std::string& path, std::vector<std::string>& names,
                        std::string delimiter, std::uint64_t expectedRows);

// One flag per column of X: 1 when the column holds a NaN, else 0.
std::vector<std::uint32_t> determineMissing(const arma::mat& X);

}  // namespace telvo
