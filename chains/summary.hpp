#pragma once
// The posterior summary table: per-chain draw matrices and the columns that
// the OUTPUT command selects, with the convergence diagnostics.

#include <cstdint>
#include <string>
#include <vector>

namespace telvo {

class Summary {
public:
    // The kinds of summary column; each gives one, two or three table columns.
    enum column : std::int32_t {
        mean = 0,
        median = 1,
        sd = 2,
        variance = 3,
        mad_sd = 4,
        quartiles = 5,
        interval99 = 6,
        interval95 = 7,
        interval50 = 8,
        hpd99 = 9,
        hpd95 = 10,
        hpd50 = 11,
        psr = 12,
        n_eff = 13,
        mcmc_se = 14,
        wald = 15,
        pvalue = 16,
        estimate = 17,
        min = 18,
        max = 19,
        rhat = 20,
        ess_bulk = 21,
        ess_tail = 22,
    };

    // Adds the column (or preset) named by an OUTPUT keyword; throws telvo::error
    // for an unknown word.
    static void add_column(const std::string& word);
    // The header texts of one kind of column.
    static std::vector<std::string> column_strs(const column& kind);
    // True when the header is a test statistic that the printers blank for
    // fixed parameters.
    static bool supress(const std::string& header);
    // Process-wide settings, written while the command line and input are read.
    static std::vector<column> cols;
    static std::uint64_t interval;
    static bool useRhat;
    static bool splitChain;
    static bool supress_print;

private:
    // The column list used while no OUTPUT word has been given.
    static std::vector<column> default_cols();
};

}  // namespace telvo
