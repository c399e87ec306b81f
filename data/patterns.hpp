#pragma once
// The missing-data pattern table of the report: which columns are missing
// together, how often, and the share of missing values per column.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <armadillo>

namespace telvo {

class patterns {
public:
    // One signature of missing (1) and observed (0) columns and its row count.
    struct pattern {
        arma::Col<unsigned long long> flags;
        std::uint32_t count = 0;

        // 1 where the value is not finite (NaN or an infinity), else 0.
        static arma::Col<unsigned long long> is_na(const arma::vec& values);
    };

    // One pass over the rows, one hash lookup per row.
    explicit patterns(const arma::mat& X);

    // Copies of the patterns, most frequent first; equal counts keep the order
    // in which the patterns first appear in the data.
    std::vector<pattern> sorted_vec() const;

    // Writes the table in blocks of max_row_print patterns: every block with
    // print_all, else the first block and a note on the patterns left out.
    // names holds one name per column; a name found in percentages prints that
    // value as its missing percentage. Throws telvo::error_debug when the names
    // do not match the columns.
    void print(std::FILE* out, const std::vector<std::string>& names,
               const std::map<std::string, double>& percentages) const;

    // Patterns per printed block (0 is taken as 1).
    static std::uint32_t max_row_print;
    static bool print_all;

    // Key: one "M" (missing) or "-" (observed) per column.
    std::unordered_map<std::string, pattern> table;
    std::uint32_t columns = 0;
    std::int32_t rows = 0;
    // 100 times the share of rows in which each column is missing (0 without rows).
    std::vector<double> missingPercent;

private:
    // Keys in order of first appearance, for a reproducible order of ties.
    std::vector<std::string> firstSeen;
};

}  // namespace telvo
