#include "data/save_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "data/output_file.hpp"

namespace telvo {

namespace {

// True when value equals its truncation to a 32-bit integer. The range test
// comes first: converting NaN, an infinity or a value outside the int range is
// undefined, and such values never take the integer form.
bool isInt32(double value, int& asInt) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    asInt = static_cast<int>(value);
    return static_cast<double>(asInt) == value;
}

// Ten decimals of exponent form carry eleven significant digits, so every
// whole number below 1e11 reads back from them exactly.
constexpr int tenDecimals = 10;
constexpr double elevenDigits = 1e11;
// Below 2^53 every whole number is a double of its own; from there on
// neighbouring whole numbers share one, and every double is whole whatever it
// stands for (a chi-square of 1.5e18, an estimate of 1e17). Only the whole
// numbers below it can be identifiers, codes or counts that the data hold
// exactly; the rest keep the ten decimals of their column.
constexpr double exactWholeNumbers = 9007199254740992.0;

// True for the whole numbers that ten decimals would round: from 1e11 to 2^53
// in magnitude.
bool longWholeNumber(double value) {
    const double magnitude = std::fabs(value);
    return magnitude >= elevenDigits && magnitude < exactWholeNumbers && value == std::trunc(value);
}

// The fewest decimals of exponent form, at least ten, at which a long whole
// number reads back as itself: one less than its significant digits, the
// trailing zeros going to the exponent. A cluster or case identifier of twelve
// or more digits needs more than ten.
int wholeNumberDecimals(double value) {
    std::uint64_t digits = static_cast<std::uint64_t>(std::fabs(value));
    while (digits % 10 == 0) digits /= 10;
    int significant = 0;
    for (; digits > 0; digits /= 10) ++significant;
    return significant > tenDecimals + 1 ? significant - 1 : tenDecimals;
}

// The decimals that an exponent-form column is written with: ten, unless a
// whole number in it (the missing value included, when missing cells are
// written as it) would lose digits to them. Only such a column changes form;
// fractional values keep their eleven significant digits as before.
// One pass over the column; only whole numbers from 1e11 on, and only where a
// row differs from the one above (an identifier repeats over its cluster),
// cost more than a comparison. Allocates nothing.
int exponentDecimals(const double* column, arma::uword rows, bool missingAsValue,
                     double missingValue) {
    int decimals = tenDecimals;
    bool missing = false;
    for (arma::uword r = 0; r < rows; ++r) {
        const double value = column[r];
        if (std::isnan(value)) {
            missing = true;
            continue;
        }
        if ((r == 0 || value != column[r - 1]) && longWholeNumber(value))
            decimals = std::max(decimals, wholeNumberDecimals(value));
    }
    if (missing && missingAsValue && longWholeNumber(missingValue))
        decimals = std::max(decimals, wholeNumberDecimals(missingValue));
    return decimals;
}

}  // namespace

void save_matrix(const arma::mat& matrix, const std::string& path, const std::string& layout,
                 const std::vector<std::string>& names, const std::string& missingCode,
                 const double& missingValue, const bool& scientific) {
    OutputFile out(path);
    std::FILE* f = out.get();
    const bool comma = layout == "csv";
    const arma::uword nCols = matrix.n_cols;

    const bool writeCode = !missingCode.empty();

    // A column whose largest observed value exceeds 1e7 is written in exponent
    // form; missing values do not take part, and an all-missing column is not
    // flagged. exponent holds the decimals of such a column, 0 for fixed form.
    std::vector<int> exponent(nCols, 0);
    for (arma::uword c = 0; c < nCols; ++c) {
        const double* column = matrix.colptr(c);
        bool flagged = scientific;
        for (arma::uword r = 0; r < matrix.n_rows && !flagged; ++r) flagged = column[r] > 10000000.0;
        if (flagged) exponent[c] = exponentDecimals(column, matrix.n_rows, !writeCode, missingValue);
    }

    if (!names.empty()) {
        if (names.size() != nCols) {
            out.close();
            throw telvo::error_debug("Variable names do not match output matrix size!");
        }
        for (arma::uword c = 0; c < nCols; ++c) {
            const bool last = c + 1 == nCols;
            if (comma)
                std::fprintf(f, last ? "%s\n" : "%s,", names[c].c_str());
            else
                std::fprintf(f, last ? "%12s\n" : "%12s ", names[c].c_str());
        }
    }

    for (arma::uword r = 0; r < matrix.n_rows; ++r) {
        for (arma::uword c = 0; c < nCols; ++c) {
            const bool last = c + 1 == nCols;
            double value = matrix(r, c);
            if (std::isnan(value)) {
                if (writeCode) {
                    if (comma)
                        std::fprintf(f, last ? "%s\n" : "%s,", missingCode.c_str());
                    else
                        std::fprintf(f, last ? "%12s\n" : "%12s ", missingCode.c_str());
                    continue;
                }
                value = missingValue;
            }
            int asInt = 0;
            if (exponent[c] > 0) {
                if (comma)
                    std::fprintf(f, last ? "%.*e\n" : "%.*e,", exponent[c], value);
                else
                    std::fprintf(f, last ? "%12.*e\n" : "%12.*e ", exponent[c], value);
            } else if (comma) {
                if (isInt32(value, asInt))
                    std::fprintf(f, last ? "%i\n" : "%i,", asInt);
                else
                    std::fprintf(f, last ? "%.4f\n" : "%.4f,", value);
            } else {
                std::fprintf(f, last ? "%12.4f\n" : "%12.4f ", value);
            }
        }
    }
    out.close();
}

void save_matrix(const arma::mat& matrix, const std::string& path, const std::string& layout,
                 const std::string& missingCode, const double& missingValue,
                 const bool& scientific) {
    save_matrix(matrix, path, layout, std::vector<std::string>(), missingCode, missingValue,
                scientific);
}

std::string delimeter(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) return "dat";
    const std::string extension = boost::algorithm::trim_copy(path.substr(dot + 1));
    return boost::algorithm::iequals(extension, "csv") ? "csv" : "dat";
}

}  // namespace telvo
