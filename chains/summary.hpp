#pragma once
// The posterior summary table: per-chain draw matrices and the columns that
// the OUTPUT command selects, with the convergence diagnostics (potential
// scale reduction, rank-normalised split Rhat, effective sample sizes) and the
// burn-in convergence table.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {

class Summary {
public:
    // The kinds of summary column; each gives one, two or three table columns.
    enum class column : std::int32_t {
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
    // The kinds whose names no operation of the class takes, also as class
    // constants (Summary::mean); the others are written column::psr,
    // column::rhat and so on, since psr(), rhat(), wald() ... are operations.
    static constexpr column mean = column::mean;
    static constexpr column median = column::median;
    static constexpr column sd = column::sd;
    static constexpr column variance = column::variance;
    static constexpr column mad_sd = column::mad_sd;
    static constexpr column quartiles = column::quartiles;
    static constexpr column interval99 = column::interval99;
    static constexpr column interval95 = column::interval95;
    static constexpr column interval50 = column::interval50;
    static constexpr column hpd99 = column::hpd99;
    static constexpr column hpd95 = column::hpd95;
    static constexpr column hpd50 = column::hpd50;
    static constexpr column n_eff = column::n_eff;
    static constexpr column estimate = column::estimate;
    static constexpr column min = column::min;
    static constexpr column max = column::max;

    Summary() = default;
    // One matrix per chain (rows the summarised quantities, columns the draws
    // in iteration order) and the iterations per chain they stand for.
    Summary(const std::vector<arma::mat>& chains, const std::uint64_t& iterations);
    Summary(const arma::mat& chain, const std::uint64_t& iterations);

    // Appends one chain's matrix; throws telvo::error_debug "Estimates don't
    // match!" when its row count differs from the first one's.
    void push_back(const arma::mat& m);
    // The table: one row per summarised quantity, the columns of `cols` in
    // order, read from the shared table when one is held (see shareTable). A
    // named table returns its matrices joined unchanged.
    arma::mat summary() const;
    // All chains' matrices side by side in chain order.
    arma::mat values() const;
    // The header texts of `summary`, or the names of a named table.
    std::vector<std::string> colNames() const;
    // The rows in s of every chain.
    Summary rows(const arma::span& s) const;
    // What the moment columns of one summarised row found that no double
    // holds although every draw is finite: the kinds of the columns whose
    // value exceeds the largest double (its cell is NaN) and of those whose
    // value, positive, lies below the smallest positive double (its cell is
    // 0), each in table order, and the largest magnitude of the row's draws
    // (0 when neither list has a kind). Only StdDev, VAR, MAD SD, ChiSq and
    // MCMC_SE are recorded.
    struct beyond {
        std::vector<column> above;
        std::vector<column> below;
        double reach = 0.0;
    };
    // The table of `cols` with its rows' findings, computed by the first
    // summary() of a Summary that holds it and then read by every Summary
    // that shares it (chain_group hands one to each summary of its
    // post-burn-in draws, so the warnings and the report read one table).
    // The summaries that share one are read on one thread at a time.
    struct shared_table {
        bool filled = false;
        std::vector<column> kinds;
        arma::mat values;
        std::vector<beyond> found;
    };

    // The columns of one kind for the joined draws J; with `found`, one entry
    // per row of J records what the moment columns of this kind could not hold.
    arma::mat compute(const column& kind, const arma::mat& J) const;
    arma::mat compute(const column& kind, const arma::mat& J, std::vector<beyond>* found) const;
    // The columns of `kinds` in order, one row per summarised quantity; the
    // rows are computed side by side on up to `threads` threads, each from its
    // own draws alone, so the table is the same on any number of threads.
    // With `found`, it is resized to one entry per row and records what each
    // row's moment columns could not hold.
    arma::mat table(const std::vector<column>& kinds, std::vector<beyond>* found = nullptr) const;
    // Per row, what the moment columns of the table of `cols` could not hold:
    // read from the shared table when one is held (computing it if it is the
    // first request), computed with the table otherwise. Empty for a named
    // summary and for one without draws.
    std::vector<beyond> outOfRange() const;
    // Shares `t` (empty, or filled for these very draws and `cols`) with
    // this summary; push_back lets go of it.
    void shareTable(std::shared_ptr<shared_table> t) { shared = std::move(t); }
    bool hasEstimateCol() const;

    // Adds the column (or preset) named by an OUTPUT keyword; throws telvo::error
    // for an unknown word.
    static void add_column(const std::string& word);
    // The header texts of one kind of column.
    static std::vector<std::string> column_strs(const column& kind);
    // True when the header is a test statistic that the printers blank for
    // fixed parameters.
    static bool supress(const std::string& header);
    // True when the header is a diagnostic (the chi-square, the p-value, an
    // effective size, the Monte Carlo error, Rhat) that a quantity which does
    // not vary has none of: its NaN prints as "---".
    static bool diagnostic(const std::string& header);
    // Per-row statistics of one plain matrix for kinds that need no chains.
    static arma::mat summarize(const arma::mat& m, const std::vector<column>& kinds);
    // Per row the quantiles 0.5 - p/2 and 0.5 + p/2 (Hyndman and Fan type 5).
    static arma::mat quantile(const arma::mat& m, const double& p);
    // Per row of m, one column per probability in probs, Hyndman and Fan type
    // 5: the values interpolated between the order statistics around N p + 1/2.
    // A probability from (N - 1/2) / N up gives the largest value, one below
    // 1/2N the smallest. Rows of no columns give no values.
    static arma::mat quantiles(const arma::mat& m, const arma::vec& probs);
    // Per row the highest-density interval of mass p.
    static arma::mat hpd(const arma::mat& m, const double& p);
    static arma::vec _hpd(const arma::vec& x, double p);
    // 1.4826 times the median absolute deviation from the median, per row.
    static arma::vec mad(const arma::mat& m);
    // Mean squared over the variance, per row, and its chi-square(1) p-value.
    // These and the other moment columns (Mean, StdDev, VAR, MAD SD, MCMC_SE)
    // are finite wherever their value is: a row of draws whose squares would
    // overflow is scaled first. A value beyond the largest double (the VAR of
    // draws near 1e300) cannot be computed and is NaN; a ratio beyond it
    // still has the p-value 0.
    static arma::vec wald(const arma::mat& m);
    static arma::vec pvalue(const arma::mat& m);

    // Convergence diagnostics. The chains are first cut to the shortest
    // chain's draw count so that every pooled and split computation sees
    // chains of one length.
    static std::vector<arma::mat> _split_chains(const std::vector<arma::mat>& chains);
    static std::vector<arma::mat> _fold_draws(const std::vector<arma::mat>& chains);
    static std::vector<arma::mat> _z_scale(const std::vector<arma::mat>& chains);
    static arma::vec _basic_rhat(const std::vector<arma::mat>& chains);
    arma::vec psr() const;
    arma::vec psr(const std::uint64_t& n) const;
    arma::mat psrMatrix() const;
    arma::vec rhat() const;
    arma::vec rhat(const std::uint64_t& n) const;
    arma::mat rhatMatrix() const;
    static arma::vec _autocov(arma::vec x);
    static arma::vec _basic_ess(const std::vector<arma::mat>& chains);
    arma::vec ess() const;
    arma::vec ess_basic() const;
    arma::vec ess_bulk() const;
    arma::vec _ess_quantile(const double& p) const;
    arma::vec ess_tail() const;
    arma::vec mcmc_se(const arma::mat& J) const;
    // Per summarised row, whether its column of one kind exceeds the largest
    // double although every draw is finite, so that the table holds NaN for
    // it. Only StdDev, VAR, MAD SD, ChiSq and MCMC_SE can. Computes that
    // column afresh.
    std::vector<bool> overflows(const column& kind) const;

    // The burn-in convergence table and the numbered ranges of its last rows.
    void printPSR(FILE* f) const;
    void printRhat(FILE* f) const;
    // The table of the report (Rhat or PSR, as useRhat says). Its rows name
    // parameters by number only: unless the parameter labels are printed too
    // (labelsListed), a note under it says how to list them.
    void printBurnTable(FILE* f, bool labelsListed) const;
    void printPSRHeader(FILE* f, const std::uint64_t& n) const;
    void printRhatHeader(FILE* f, const std::uint64_t& n) const;
    // Writes rhatMatrix, one line per table step.
    void savePSR(const std::string& path, const bool& scientific) const;
    void savePSR(const std::string& path, const std::string& format, const bool& scientific) const;

    std::vector<arma::mat> draws;
    std::vector<std::string> names;
    std::uint64_t iterations = 0;

    // Process-wide settings, written while the command line and input are read.
    static std::vector<column> cols;
    static std::uint64_t interval;
    static bool useRhat;
    static bool splitChain;
    static bool supress_print;
    // The threads the summaries after the chains may use.
    static std::uint32_t threads;

private:
    // The table of `cols` (set already) of these draws, with its findings.
    const shared_table& tableOfCols() const;
    std::shared_ptr<shared_table> shared;
    // The column list used while no OUTPUT word has been given.
    static std::vector<column> default_cols();
    // The chains cut to the shortest one's draw count, as draws x parameters.
    std::vector<arma::mat> equalChains() const;
    std::uint64_t minDraws() const;
    arma::uword nParams() const;
    // The burn-in table of one diagnostic.
    void printTable(FILE* f, bool useRhatTable) const;
    void printHeader(FILE* f, const std::uint64_t& n, bool useRhatTable) const;
};

// The warnings of a run whose chains may not serve: one when the highest value
// of the last burn-in comparison (Rhat, or PSR while Summary::useRhat is off)
// exceeds 1.1, one when the lowest post-burn-in effective sample size (the
// N_Eff column's) of a parameter that varies is below 100. Each names the
// worst parameter by its number and, when labels has an entry for it, by the
// label. A burn-in shorter than one comparison gives no convergence warning.
// Where advice has a text for the parameter a warning names, its lines end
// that warning (each line after the first begins with the warnings' indent).
std::vector<std::string> convergenceWarnings(const Summary& burn, const Summary& post,
                                             const std::vector<std::string>& labels,
                                             const std::vector<std::string>& advice = {});

// One warning for every parameter with columns of the summary table
// (Summary::cols) whose value cannot be computed because it exceeds the
// largest double, and one for every parameter with columns whose value, not
// 0, lies below the smallest positive double (Summary::outOfRange), naming the
// parameter like the convergence warnings and the columns.
std::vector<std::string> overflowWarnings(const Summary& post, const std::vector<std::string>& labels);

}  // namespace telvo
