/*
 * Prints the residual correlations level by level, skipping the pairs that a multivariate block
 * already estimates and pointing to that block instead. The summary rows and the posterior means
 * share one row numbering, and a running offset marks where each level starts. Within a level the
 * rows may be reordered by size before the modelled ones are filtered out, so names and rows are
 * always picked through the same index.
 */
#include "sem/report/residual_correlations.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "model/model.hpp"
#include "model/model_list.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/outcome_estimates.hpp"
#include "sem/report/summary_printer.hpp"

namespace telvo::sem {

namespace {

// Where the estimated correlations of the residual blocks are printed.
std::string blockNote(const std::string& indent) {
    return indent + "The residual correlations are estimated in the residual blocks:\n" + indent +
           "see \"Covariance Matrix\" under OUTCOME MODEL ESTIMATES.\n";
}

}  // namespace

void printCorrelations(FILE* out, const telvo::ModelList& models, const telvo::Summary& correlations, int levels,
                       std::uint32_t nCorrelations) {
    std::vector<std::string> modelled;
    if (!Mcmc::print_all_rcorrs)
        for (unsigned b : models.subset_multi())
            for (const auto& [a, c] : models.models.at(b).nonzero_correlations()) modelled.push_back(a + ", " + c);

    // With 3 drawn correlations and 3 modelled pairs nothing is left to list. When all are to be
    // printed, the modelled list stays empty and only a count of zero ends here.
    const bool none = Mcmc::print_all_rcorrs ? nCorrelations == 0 : nCorrelations == modelled.size();
    if (none) {
        // The correlations of a residual block are estimates of the model,
        // reported with the block's covariance matrix, not here.
        if (modelled.empty())
            std::fputs("  No residual correlations.\n\n\n", out);
        else
            std::fputs((blockNote("  ") + "\n\n").c_str(), out);
        return;
    }

    const arma::mat S = correlations.summary();
    const std::vector<std::string> headers = correlations.colNames();
    const arma::mat joined = correlations.values();
    // One mean per row over the joined draws. Without draws each mean is NaN, and sorting then
    // keeps the original order.
    const arma::vec mean = joined.n_cols > 0 ? arma::vec(arma::mean(joined, 1)) : arma::vec(S.n_rows, arma::fill::value(arma::datum::nan));
    printSummaryHeader(out, correlations);

    arma::uword offset = 0;
    for (int c = 1; c <= levels; ++c) {
        // Model-list levels run the other way from printed ones: with two levels, Level-1 asks for
        // index 1 and Level-2 for index 0.
        const auto pairs = models.rcorr_names(static_cast<unsigned>(levels - c));
        if (pairs.empty()) continue;
        const arma::uword n = pairs.size();
        if (offset + n > S.n_rows || offset + n > mean.n_elem)
            throw telvo::error_debug("The residual-correlation summary does not match the models.");

        std::vector<std::string> names;
        std::vector<bool> isModelled;
        for (const auto& [a, b] : pairs) {
            names.push_back(a + ", " + b);
            // A pair may be named in either order by the two sources, so both spellings are looked
            // up.
            const bool found = !Mcmc::print_all_rcorrs &&
                               (std::find(modelled.begin(), modelled.end(), a + ", " + b) != modelled.end() ||
                                std::find(modelled.begin(), modelled.end(), b + ", " + a) != modelled.end());
            isModelled.push_back(found);
        }

        std::vector<arma::uword> order(n);
        std::iota(order.begin(), order.end(), 0);
        if (Mcmc::sort_rcorrs) {
            // Largest absolute posterior mean first, ties in their own order;
            // a mean that is not a number sorts after every other.
            auto size = [&](arma::uword i) {
                const double m = std::fabs(mean(offset + i));
                // Absolute values are at least 0, so -1 ranks last; a NaN left in the comparison
                // would break the strict ordering that std::stable_sort requires.
                return std::isnan(m) ? -1.0 : m;
            };
            std::stable_sort(order.begin(), order.end(),
                             [&](arma::uword x, arma::uword y) { return size(x) > size(y); });
        }
        const arma::uword first = offset;
        // The sort reads offset by reference, so it may advance only after sorting. It must also
        // advance before the early continue below, because a level shown only as a note still
        // occupies its summary rows.
        offset += n;

        if (std::all_of(isModelled.begin(), isModelled.end(), [](bool m) { return m; })) {
            if (levels > 1) std::fprintf(out, "\n   Level-%i:\n", c);
            std::fputs(("\n" + blockNote("   ") + "\n\n").c_str(), out);
            continue;
        }
        if (levels > 1) std::fprintf(out, "\n   Level-%i:\n", c);
        std::fputs("\n", out);
        std::vector<std::string> shownNames;
        std::vector<arma::uword> shownRows;
        for (arma::uword i : order) {
            if (isModelled[i]) continue;
            shownNames.push_back(names[i]);
            // The index counts within the level, so the level's first row is added to reach the
            // row of the whole summary.
            shownRows.push_back(first + i);
        }
        printSummaryTable(out, "Correlations", shownNames, headers, S.rows(arma::uvec(shownRows)));
        std::fputs("\n\n", out);
    }
}

}  // namespace telvo::sem
