/*
 * Lookup, text and row-filter helpers that keep no state of their own; what changes is the
 * caller's InputFile and matrix. dropCases cuts the per-row lists and then the matrix with one set
 * of flags, so the flags must describe the rows as they stand before the call. refreshObserved
 * stores a copy, so it has to run again after data changes if slot 0 is to follow.
 */
#include "app/setup/names.hpp"
#include "data/parsing.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/error.hpp"
#include "app/input_file.hpp"

namespace telvo {
namespace setup {

long findName(const std::vector<std::string>& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (sameName(list[i], name)) return static_cast<long>(i);
    return -1;
}

std::string numberText(double value) {
    // Integral values inside the range of a 64-bit integer print without
    // decimals; the range test keeps the conversion defined.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e18)
        return std::to_string(static_cast<long long>(value));
    // The largest double has 309 digits before the point, so sign, point and six decimals still
    // fit. 2.5 gives "2.500000".
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

std::string occasionText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return buffer;
}

arma::mat keepRows(const arma::mat& data, const std::vector<bool>& keep) {
    std::vector<arma::uword> rows;
    rows.reserve(keep.size());
    for (std::size_t r = 0; r < keep.size(); ++r)
        if (keep[r]) rows.push_back(r);
    return data.rows(arma::uvec(rows));
}

void dropCases(InputFile& input, arma::mat& data, const std::vector<bool>& keep) {
    if (!input.groupRows.empty()) {
        std::vector<std::uint64_t> rows;
        rows.reserve(keep.size());
        // Stops at the shorter of the two lists. Flags 1,0,1 on rows 4,7,9 leave 4,9.
        for (std::size_t r = 0; r < keep.size() && r < input.groupRows.n_elem; ++r)
            if (keep[r]) rows.push_back(input.groupRows(r));
        input.groupRows = arma::Col<std::uint64_t>(rows);
    }
    if (!input.gridRows.empty()) {
        std::vector<bool> added;
        added.reserve(keep.size());
        for (std::size_t r = 0; r < keep.size() && r < input.gridRows.size(); ++r)
            if (keep[r]) added.push_back(input.gridRows[r]);
        input.gridRows = added;
    }
    data = keepRows(data, keep);
}

void refreshObserved(InputFile& input, const arma::mat& data, arma::uword columns) {
    if (input.imputations.empty() || !input.isWrite("stacked0")) return;
    // Testing for 0 first keeps the unsigned columns - 1 below from wrapping. The end index is
    // inclusive, so 3 copies columns 0 to 2.
    if (columns == 0 || columns >= data.n_cols)
        input.imputations[0] = data;
    else
        input.imputations[0] = data.cols(0, columns - 1);
}

void requireTwoCategories(const std::string& name, std::size_t observedCategories) {
    if (observedCategories >= 2) return;
    throw telvo::error("ERROR: Variable " + name +
                       (observedCategories == 0 ? " has no observed values.\n" : " has only one observed category.\n") +
                       "       Ordinal and nominal variables need\n"
                       "       a minimum of two observed categories.\n");
}

std::vector<double> observedCategories(const arma::vec& column, double missingCode) {
    std::vector<double> values;
    // The comparison is false for NaN as well as for infinities, and a NaN would break the
    // ordering that sort relies on.
    for (double v : column)
        if (std::fabs(v) <= std::numeric_limits<double>::max() && v != missingCode) values.push_back(v);
    // unique removes only adjacent repeats, so sorting comes first: 2,1,2 becomes 1,2.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace setup
}  // namespace telvo
