/*
 * Writes one fixed-width table per predictor model, taking its numbers from a single summary
 * matrix that is read from top to bottom. The helper class keeps the row position, and labels are
 * printed in the order the parameters are stored: grand means, then slopes and variances level by
 * level, then thresholds. Nothing checks a label against its row, so a line added, dropped or
 * moved here shifts every later label against its numbers. Headings and spacer lines leave the row
 * position alone.
 */
#include "sem/report/predictor_estimates.hpp"

#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "data/variable_list.hpp"
#include "sem/report/predictor_names.hpp"
#include "sem/report/summary_printer.hpp"

namespace telvo::sem::report {

namespace {

const char* const ruleStart = "                                -";

// Holds the values and headers by reference, so both must outlive it; printCovariates keeps them
// as locals declared before the table.
class Table {
public:
    Table(FILE* f, const arma::mat& values, const std::vector<std::string>& headers)
        : f(f), values(values), headers(headers) {}

    void emptyCells() {
        for (std::size_t j = 0; j < headers.size(); ++j) std::fprintf(f, "%10s ", "");
    }

    void rule() {
        std::fprintf(f, "\n%s", ruleStart);
        // Eleven dashes per column match the ten-character field and its trailing space, so four
        // headers give 44 dashes.
        for (std::size_t j = 0; j < headers.size(); ++j) std::fputs("-----------", f);
    }

    void head() {
        std::fprintf(f, "\n%-32.32s ", "Parameters");
        for (const auto& h : headers) std::fprintf(f, "%10s ", h.c_str());
        rule();
        std::fputs("\n\n", f);
    }

    void close() {
        std::fprintf(f, "%-32.32s ", "");
        emptyCells();
        rule();
        std::fputs("\n\n", f);
    }

    // The cells of the next summary row; a variance or threshold row blanks
    // its test columns while the screening setting is on.
    void cells(bool screened) {
        // The caller has already written the label when this throws, so the output can end in a
        // label without numbers.
        if (r >= values.n_rows)
            throw telvo::error_debug("Predictor model estimates need more summary rows than given.");
        for (std::size_t j = 0; j < headers.size() && j < values.n_cols; ++j) {
            // The header text alone decides which columns are blanked; the dashes fill the same
            // eleven characters as an empty cell.
            if (screened && telvo::Summary::supress(headers[j]))
                std::fprintf(f, " %9s ", "---");
            else
                std::fputs(telvo::sem::column_cell(values(r, j), headers[j]).c_str(), f);
        }
        // Advances once per printed row, also when cells were blanked, because a screened row
        // still uses up its summary row.
        ++r;
        std::fputs("\n", f);
    }

    void labelled(const std::string& label, bool screened) {
        // Two spaces, 30 characters and a space add up to the 33 of an unindented label, so the
        // cells stay aligned; a longer label is cut.
        std::fprintf(f, "  %-30.30s ", label.c_str());
        cells(screened);
    }

    FILE* f;
    const arma::mat& values;
    const std::vector<std::string>& headers;
    // Next summary row to print; it runs on across all models and is not reset between tables.
    arma::uword r = 0;
};

}  // namespace

void printCovariates(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::Summary& summary) {
    std::uint64_t iterations = 0;
    // Draws are counted by columns and added over the chains: two chains of 5000 columns are
    // reported as 10000 iterations.
    for (const auto& d : summary.draws) iterations += d.n_cols;
    if (summary.draws.size() == 1)
        std::fprintf(f, "  Summaries based on %i iterations using 1 chain.\n", static_cast<int>(iterations));
    else
        std::fprintf(f, "  Summaries based on %i iterations using %i chains.\n", static_cast<int>(iterations),
                     static_cast<int>(summary.draws.size()));
    if (summary.names.empty() && summary.hasEstimateCol()) {
        const auto header = telvo::Summary::column_strs(telvo::Summary::estimate);
        std::fprintf(f, "  NOTE: %s column based on posterior median.\n", header.empty() ? "" : header.front().c_str());
    }
    std::fputs("\n", f);

    const arma::mat values = summary.summary();
    const std::vector<std::string> headers = summary.colNames();
    const auto P = predictorVariables(variables);
    const auto columns = columnNames(variables);
    Table t(f, values, headers);

    for (std::size_t i = 0; i < sampler.predictors.size(); ++i) {
        const predictor_view& p = sampler.predictors[i];
        // A model without a matching variable gets a null pointer and a blank name instead of a
        // read past the end of the list.
        const auto v = i < P.size() ? P[i] : nullptr;
        const std::string N = v ? v->name : std::string();
        std::fputs("\n", f);
        if (v && v->usage() == telvo::data::usage::outcome) {
            std::fprintf(f, "\nMeans Model:        %-11s\n", N.c_str());
            std::fputs("\n    NOTE: This model is used to estimate the grand mean and latent group means needed \n", f);
            std::fputs("          to center outcome variables that appear as predictors in other models.\n", f);
        } else if (sampler.hasOutcomes) {
            std::fprintf(f, p.isMissing ? "\nMissing predictor:  %-11s\n" : "\nComplete predictor: %-11s\n", N.c_str());
        } else {
            std::fprintf(f, p.isMissing ? "\nMissing variable:   %-11s\n" : "\nComplete variable:  %-11s\n", N.c_str());
        }
        t.head();

        // A nominal predictor has one set of rows per dummy code.
        const std::vector<std::string> categories = p.nominal && v ? v->names() : std::vector<std::string>();
        if (p.nominal) {
            for (const auto& c : categories) {
                std::fprintf(f, "%-32.32s ", ("Grand Mean: " + c).c_str());
                t.cells(false);
            }
        } else {
            std::fprintf(f, "%-32.32s ", "Grand Mean");
            t.cells(false);
        }

        // The bound is inclusive, and an offset without a component prints nothing and uses no
        // summary row.
        for (std::uint32_t k = 0; k <= p.nLvl; ++k) {
            if (!p.hasComponent(k)) continue;
            // Offsets count from the model's own lowest level: with mLvl 0, offset 1 is headed
            // "Level 2:".
            const std::string level = "Level " + std::to_string(k + p.mLvl + 1) + ":";
            std::fprintf(f, "\n%-32.32s ", level.c_str());
            t.emptyCells();
            std::fputs("\n", f);
            const auto regressors = regressorNames(sampler, p, k, columns);
            if (!p.nominal) {
                for (const auto& x : regressors) t.labelled(x, false);
                t.labelled("Residual Var.", true);
                continue;
            }
            // The category is the outer loop: categories A and B with regressors x and z print A ~
            // x, A ~ z, B ~ x, B ~ z.
            for (const auto& c : categories)
                for (const auto& x : regressors) t.labelled(c + " ~ " + x, false);
            // For categories A and B the rows are Var(A), Cov(B, A), Var(B), following the stored
            // lower triangle.
            for (const auto& [r, c] : utilityCovarianceCells(categories.size()))
                t.labelled(r == c ? "Var(" + categories[r] + ")" : "Cov(" + categories[r] + ", " + categories[c] + ")",
                           true);
        }

        // Thresholds come after the last level because their rows follow all the level rows of the
        // model.
        if (!p.nominal && p.numThresh > 0) {
            std::fprintf(f, "%-32.32s ", "Thresholds:");
            t.emptyCells();
            std::fputs("\n", f);
            for (std::uint32_t k = 1; k <= p.numThresh; ++k) t.labelled("Tau " + std::to_string(k), true);
        }
        t.close();
    }
}

}  // namespace telvo::sem::report
