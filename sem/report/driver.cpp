#include "sem/report/driver.hpp"

#include <cmath>
#include <limits>

#include "data/save_matrix.hpp"
#include "sem/mcmc.hpp"

namespace telvo::sem::report {

void applyCompactSwitch() {
    using C = telvo::Summary::column;
    if (telvo::sem::Mcmc::compact_print || telvo::Summary::cols.empty()) return;
    // The list the summaries put in place of an empty one; a run that gets it
    // lazily (or names it) keeps the standard layout.
    static const std::vector<C> defaults = {C::estimate, C::sd, C::interval95, C::wald, C::pvalue, C::n_eff};
    if (telvo::Summary::cols == defaults) return;
    std::size_t cells = 0;
    for (const auto& c : telvo::Summary::cols) cells += telvo::Summary::column_strs(c).size();
    if (cells > 6) telvo::sem::Mcmc::compact_print = true;
}

void printWaldHeading(FILE* f) { std::fputs("  WALD TESTS (Wald, 1943)\n\n", f); }

std::string traceplotFile(const std::string& folder, std::size_t k) {
    return folder + "/burn" + std::to_string(k) + ".csv";
}

void saveTraceplot(const std::string& path, const arma::mat& burnDraws) {
    // The folder is not created; a missing or unwritable one is reported
    // before anything is written.
    FILE* probe = std::fopen(path.c_str(), "w");
    if (probe == nullptr)
        throw telvo::error("ERROR: File \"" + path +
                           "\" cannot be created.\n       Please check that the trace-plot folder exists and is "
                           "writable.");
    std::fclose(probe);
    arma::mat out(burnDraws.n_cols, burnDraws.n_rows + 1);
    for (arma::uword t = 0; t < burnDraws.n_cols; ++t) out(t, 0) = static_cast<double>(t + 1);
    if (burnDraws.n_rows > 0 && burnDraws.n_cols > 0) out.cols(1, out.n_cols - 1) = burnDraws.t();
    telvo::save_matrix(out, path, "csv", "", std::numeric_limits<double>::quiet_NaN(), true);
}

}  // namespace telvo::sem::report
