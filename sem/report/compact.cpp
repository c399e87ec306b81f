#include "sem/report/compact.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chains/summary.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "sem/report/print_format.hpp"

namespace telvo::sem::compact {

namespace {

// Finite means neither NaN nor beyond the largest double.
bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

int length(const std::string& s) { return static_cast<int>(s.size()); }

// The form a column is sized by: the most decimals whose fixed form has at
// most 7 characters, else one decimal in scientific form.
std::string trial_form(double x, FmtKind kind) {
    if (kind == pvalue) return print_format("%.3f", x);
    for (int p = kind == ess ? 1 : 3; p >= 0; --p) {
        std::string s = print_format("%.*f", p, x);
        if (length(s) <= 7) return s;
    }
    return print_format("%.1e", x);
}

}  // namespace

FmtKind classify_col(const std::string& header) {
    if (header == "PValue") return pvalue;
    if (header == "N_Eff" || header == "ESS_Bulk" || header == "ESS_Tail" || header == "ESS_Basic") return ess;
    if (header == "ChiSq" || header == "StdDev" || header == "VAR" || header == "MAD SD" || header == "MCMC_SE")
        return spread;
    return general;
}

int col_width(const arma::mat& values, arma::uword j, FmtKind kind, const std::string& header, int minw,
              int maxw) {
    const int h = length(header) + 2;
    // Screened test columns show "---" for most rows, so their values do not
    // size them.
    if (telvo::Summary::supress_print && (header == "ChiSq" || header == "PValue")) return std::max({minw, h, 8});
    int w = std::max(minw, h);
    if (j < values.n_cols) {
        for (arma::uword i = 0; i < values.n_rows; ++i) {
            const double x = values(i, j);
            const int cell = finite(x) ? length(trial_form(x, kind)) + 2 : 5;
            w = std::max(w, cell);
        }
    }
    return std::min(w, std::max(h, maxw));
}

std::string fmt(double x, FmtKind kind, int width, bool ownBlank) {
    if (!finite(x)) return print_format("%*s", width, "---");
    // Cells are written side by side: a cell whose left neighbour is another
    // cell leaves at least one blank before its number, so that the two never
    // run together. The first cell follows the name column, which ends in a
    // blank of its own.
    const int room = ownBlank ? width - 1 : width;
    const std::string lead = ownBlank ? " " : "";
    if (kind == pvalue) {
        const std::string cell = print_format("%.3f", x);
        return length(cell) <= room ? print_format("%*s", width, cell.c_str()) : lead + cell;
    }
    for (int p = kind == ess ? 1 : 3; p >= 0; --p) {
        if (length(print_format("%.*f", p, x)) <= room) return print_format("%*.*f", width, p, x);
    }
    for (int p = 2; p >= 0; --p) {
        if (length(print_format("%.*e", p, x)) <= room) return print_format("%*.*e", width, p, x);
    }
    return lead + print_format("%*.0e", room, x);
}

int max_name_from_models(const std::vector<telvo::Model>& models) {
    int widest = 13;
    // Parameter and standardized labels are printed without their leading
    // 11 characters (the outcome's part of the label); R-square labels get a
    // short prefix or lose one character.
    const auto shortened = [](const std::string& label) {
        const int n = length(label);
        return std::min(n > 11 ? n - 11 : n, 30);
    };
    for (const auto& model : models) {
        if (model.blockName == telvo::block::predef::hidden) continue;
        for (const auto& label : model.parameters()) widest = std::max(widest, shortened(label));
        for (const auto& label : model.standardized()) widest = std::max(widest, shortened(label));
        for (const auto& label : model.rsquare()) {
            const int n = length(label);
            widest = std::max(widest, n <= 4 ? n + 3 : std::min(n - 1, 30));
        }
    }
    return widest;
}

}  // namespace telvo::sem::compact
