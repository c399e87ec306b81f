#include "data/save_matrix.hpp"

#include <cmath>
#include <cstdio>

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

}  // namespace

void save_matrix(const arma::mat& matrix, const std::string& path, const std::string& layout,
                 const std::vector<std::string>& names, const std::string& missingCode,
                 const double& missingValue, const bool& scientific) {
    OutputFile out(path);
    std::FILE* f = out.get();
    const bool comma = layout == "csv";
    const arma::uword nCols = matrix.n_cols;

    // A column whose largest observed value exceeds 1e7 is written in exponent
    // form; missing values do not take part, and an all-missing column is not flagged.
    std::vector<char> exponent(nCols, scientific ? 1 : 0);
    if (!scientific) {
        for (arma::uword c = 0; c < nCols; ++c) {
            const double* column = matrix.colptr(c);
            for (arma::uword r = 0; r < matrix.n_rows; ++r) {
                if (column[r] > 10000000.0) {
                    exponent[c] = 1;
                    break;
                }
            }
        }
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

    const bool writeCode = !missingCode.empty();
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
            if (exponent[c]) {
                if (comma)
                    std::fprintf(f, last ? "%.10e\n" : "%.10e,", value);
                else
                    std::fprintf(f, last ? "%12.10e\n" : "%12.10e ", value);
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
