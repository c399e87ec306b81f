#pragma once
// The reader of the data file: delimited numeric text, one case per line,
// becomes the data matrix (one row per stored line, one column per variable,
// NaN for a missing value).

#include <cstdint>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {

// Reads the data file at path. When names is empty the first line is a header
// row whose names are stored in names; otherwise the first line is data and its
// field count must match names. A field equal to missing (after trimming) and
// every "nan" field become NaN; an empty missing code hands the call to
// readData_fast. An empty delimiter is detected from the first line;
// expectedRows only reserves room. Throws telvo::error with the reader's
// messages; writtenCode, the MISSING command's code as the input file gives it
// (empty without one), lets a message about a field that other programs
// write for a missing value ("NA", ".") name the command that reads it.
arma::mat readData(const std::string& path, std::vector<std::string>& names, std::string missing,
                   std::string delimiter, std::uint64_t expectedRows, const std::string& writtenCode = "");

// The same without a missing code; the header's delimiter is detected with the
// comma tried first, and header names are trimmed and must be single words.
arma::mat readData_fast(const std::string& path, std::vector<std::string>& names,
                        std::string delimiter, std::uint64_t expectedRows);

// One flag per column of X: 1 when the column holds a NaN, else 0.
std::vector<std::uint32_t> determineMissing(const arma::mat& X);

}  // namespace telvo
