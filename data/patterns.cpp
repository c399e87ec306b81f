/*
 * Groups the rows of a data matrix by which of their columns hold non-finite values and prints the
 * groups as a text table. The constructor does all the counting: it turns each row into a string
 * key, counts rows per key in a hash table and notes the order of first appearance beside it.
 * sorted_vec copies the groups out by frequency, and print lays those copies out in blocks, with a
 * column per pattern and a line per variable. Block size and the print-all switch are static, so
 * changing them affects every instance.
 */
#include "data/patterns.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"

namespace telvo {

std::uint32_t patterns::max_row_print = 10;
bool patterns::print_all = false;

arma::Col<unsigned long long> patterns::pattern::is_na(const arma::vec& values) {
    arma::Col<unsigned long long> flags(values.n_elem);
    for (arma::uword i = 0; i < values.n_elem; ++i) flags(i) = std::isfinite(values(i)) ? 0 : 1;
    return flags;
}

patterns::patterns(const arma::mat& X)
    : columns(static_cast<std::uint32_t>(X.n_cols)), rows(static_cast<std::int32_t>(X.n_rows)) {
    // One buffer serves all rows, since each position is overwritten for each row. A row (1, NaN,
    // 3) gives the key -M-.
    std::string key(X.n_cols, '-');
    for (arma::uword r = 0; r < X.n_rows; ++r) {
        const arma::Col<unsigned long long> flags = pattern::is_na(arma::vec(X.row(r).t()));
        for (arma::uword c = 0; c < X.n_cols; ++c) key[c] = flags(c) ? 'M' : '-';
        auto found = table.find(key);
        if (found == table.end()) {
            found = table.emplace(key, pattern()).first;
            found->second.flags = flags;
            // Must stay in step with table: sorted_vec looks up each of these keys with at, which
            // throws if one is absent.
            firstSeen.push_back(key);
        }
        ++found->second.count;
    }
    missingPercent.resize(X.n_cols, 0.0);
    if (X.n_rows > 0)
        for (arma::uword c = 0; c < X.n_cols; ++c)
            missingPercent[c] = 100.0 * static_cast<double>(arma::accu(pattern::is_na(X.col(c)))) /
                                static_cast<double>(X.n_rows);
}

std::vector<patterns::pattern> patterns::sorted_vec() const {
    std::vector<pattern> result;
    result.reserve(firstSeen.size());
    for (const std::string& key : firstSeen) result.push_back(table.at(key));
    std::stable_sort(result.begin(), result.end(),
                     [](const pattern& a, const pattern& b) { return a.count > b.count; });
    return result;
}

void patterns::print(std::FILE* out, const std::vector<std::string>& names,
                     const std::map<std::string, double>& percentages) const {
    if (names.size() != columns) throw telvo::error_debug("Incorrect names to variables.");
    const std::vector<pattern> sorted = sorted_vec();
    const std::size_t n = sorted.size();
    const std::size_t m = max_row_print == 0 ? 1 : max_row_print;
    // Rounds up: 23 patterns in blocks of 10 take 3 blocks. Without rows n is 0, so print_all
    // writes nothing, while the other setting still writes one block without pattern columns.
    const std::size_t blocks = print_all ? (n + m - 1) / m : 1;
    const double rowCount = static_cast<double>(rows);

    for (std::size_t b = 0; b < blocks; ++b) {
        if (b > 0) std::fprintf(out, "\n\n");
        const std::size_t start = b * m;
        // start is below n, or both are 0, so the unsigned subtraction cannot wrap. The third
        // block of 23 patterns gets min(10, 3) = 3.
        const std::size_t k = std::min(m, n - start);

        std::fprintf(out, "       %27s", "Pattern #:  ");
        for (std::size_t i = 0; i < k; ++i) std::fprintf(out, "    %2i", static_cast<int>(start + i + 1));
        std::fprintf(out, "\n");

        std::fprintf(out, "       %27s", "miss % -");
        for (std::size_t i = 0; i < k; ++i) std::fprintf(out, "%s", "------");
        std::fprintf(out, "-\n");

        for (std::uint32_t c = 0; c < columns; ++c) {
            std::fprintf(out, "       %20s", (names[c] + " =").c_str());
            const auto given = percentages.find(names[c]);
            // A given percentage replaces this figure alone; the M marks and the pattern shares
            // still come from the counted rows.
            std::fprintf(out, " %4.1f  ", given != percentages.end() ? given->second : missingPercent[c]);
            for (std::size_t i = 0; i < k; ++i)
                std::fprintf(out, "     %s", sorted[start + i].flags(c) ? "M" : "-");
            std::fprintf(out, "  \n");
        }

        std::fprintf(out, "       %27s", "-");
        for (std::size_t i = 0; i < k; ++i) std::fprintf(out, "%s", "------");
        std::fprintf(out, "-\n");

        std::fprintf(out, "       %18s  %7s", "", "%");
        for (std::size_t i = 0; i < k; ++i)
            std::fprintf(out, " %5.1f", 100.0 * sorted[start + i].count / rowCount);
        std::fprintf(out, "\n");

        if (!print_all && k < n) {
            double leftOut = 0.0;
            for (std::size_t i = k; i < n; ++i) leftOut += 100.0 * sorted[i].count / rowCount;
            std::fprintf(out, "\n");
            std::fprintf(out, "  NOTE: Suppressing printing of %lu missing data patterns.\n",
                         static_cast<unsigned long>(n - k));
            std::fprintf(out, "        These patterns consist of %.1f%s of the data.\n", leftOut, "%");
            std::fprintf(out, "        Use keyword 'allpatterns' in options to print all patterns.\n");
        }
    }
}

}  // namespace telvo
