/*
 * Prints the estimates of the outcome models by walking the model list with two running positions,
 * one in the parameter summary and one in the conditional-effect summary. Both must move past
 * hidden models as well, since the rows carry no link to their model except their order.
 * Correlations and additional parameters are copied when the walk meets them and printed later in
 * tables of their own. Generated parameters are noted by label and read from the rows left after
 * the walk, and the final position is returned so that the caller can go on from there.
 */
#include "sem/report/outcome_estimates.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "data/parsing.hpp"
#include "data/variable_list.hpp"
#include "expr/parser.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "model/model_list.hpp"
#include "sem/report/outcome_rows.hpp"

namespace telvo::sem {

namespace {

using pending_rows = std::vector<std::pair<std::string, arma::rowvec>>;

// The passes of rows a model owns: one per category of a nominal outcome.
std::size_t passes(const telvo::Model& model) {
    // The test for outcomes protects front(); a model of kind 4 without any counts as one pass.
    if (model.kind() == 4 && !model.outcomes.empty()) return model.outcomes.front().variable->names().size();
    return 1;
}

// Gives the rows to skip for a model that is not printed. It has to agree with the advance
// modelTable makes for a printed one: 4 parameters, 3 standardized and 1 R-square row in 2 passes
// make 16.
std::size_t rowsOf(const telvo::Model& model) {
    return (model.parameters().size() + model.standardized().size() + model.rsquare().size()) * passes(model);
}

// With flush set, columns that Summary::supress selects show "---" instead of their value. Tables
// printed at a block change use it; the one after the last model does not.
void printPhantoms(FILE* out, const outcome_rows& rows, const pending_rows& phantoms,
                   const telvo::VariableList& variables, const std::vector<std::string>& headers, bool flush) {
    std::fputs("\nPhantom Variable Correlations:\n\n", out);
    rows.columnHeader(out);
    std::fputs("\n\n", out);
    for (const auto& [label, values] : phantoms) {
        const auto [a, b] = telvo::sem::correlationParsePair(label, variables);
        const std::string text = a + " <-> " + b;
        wrapped_name name{text, {}};
        // Correlation names wrap only past the limit, at the tokens of both
        // sides around the arrow.
        if (text.size() > rows.nameLimit()) {
            // Both sides are split separately and the arrow is kept as one token, so a line cannot
            // break inside it.
            std::vector<std::string> tokens = telvo::evaluate::parse(a);
            tokens.push_back(" <-> ");
            for (auto& t : telvo::evaluate::parse(b)) tokens.push_back(t);
            name = rows.fill(tokens);
        }
        rows.rowName(out, name);
        for (std::size_t j = 0; j < headers.size(); ++j) {
            if (flush && telvo::Summary::supress(headers[j]))
                rows.textCell(out, j, "---");
            else if (j < values.n_elem)
                rows.valueCell(out, j, values(j));
        }
        std::fputs("\n", out);
        // The rest of a wrapped name goes below the row, after the cells have ended its first
        // line.
        rows.continuation(out, name);
    }
    rows.bottomRule(out);
    std::fputs("\n\n\n", out);
}

}  // namespace

std::string centred_names_text(const std::vector<std::string>& names) {
    std::string text;
    std::size_t lines = 1;
    for (const auto& name : names) {
        // The size includes the breaks and blanks already added. With names of 10 characters each
        // adds 11: before the fifth the text has 44, and 44 + 25 passes 65, so it breaks there.
        // The 20 blanks match the width of the "Grand Mean Centered:" label.
        if (text.size() + 25 > 65 * lines) {
            text += "\n" + std::string(20, ' ');
            ++lines;
        }
        text += " " + name;
    }
    return text;
}

std::string block_heading_text(const std::vector<std::string>& names) {
    std::string s;
    std::size_t i = 0;
    for (const auto& name : names) {
        // The inserted break is 19 characters long, so a step of 89 leaves 70 for each further
        // line. A text of 72 breaks, grows to 91 and breaks next at 159 or more. The test runs
        // before a name is added, so a line may run past 70.
        if (s.size() >= 70 + 89 * i) {
            s += "\nCovariance Matrix:";
            ++i;
        }
        if (!s.empty()) s += " ";
        s += name;
    }
    return s;
}

void printSummaryHeader(FILE* out, const telvo::Summary& summary, bool startValues) {
    const std::size_t chains = summary.draws.size();
    arma::uword draws = 0;
    // Draws are stored in columns, one matrix per chain: two chains of 5000 are reported as 10000
    // iterations.
    for (const auto& m : summary.draws) draws += m.n_cols;
    if (chains == 1)
        std::fprintf(out, "  Summaries based on %i iterations using 1 chain.\n", static_cast<int>(draws));
    else
        std::fprintf(out, "  Summaries based on %i iterations using %i chains.\n", static_cast<int>(draws),
                     static_cast<int>(chains));
    if (summary.names.empty() && summary.hasEstimateCol())
        std::fprintf(out, "  NOTE: %s column based on posterior median.\n", "Estimate");
    if (startValues)
        std::fputs("  NOTE: Standardized coefficients and proportions of variance explained\n"
                   "        are computed from the draws: the starting values show ---.\n",
                   out);
    std::fputs("\n", out);
}

int printOutcomes(FILE* out, const telvo::VariableList& variables, const telvo::ModelList& models,
                  const telvo::Summary& params, const telvo::Summary& effects, const simple_context& sampler,
                  bool startValues) {
    printSummaryHeader(out, params, startValues);

    int hiddenCount = 0;
    for (const auto& m : models.models)
        if (m.blockName == telvo::block::predef::hidden) ++hiddenCount;
    if (hiddenCount > 0) std::fprintf(out, "  WARNING: %i models were suppressed from printing.\n\n", hiddenCount);

    const arma::mat T = params.summary();
    const std::vector<std::string> headers = params.colNames();
    // One chain with an empty matrix is enough to turn the effects off; summary() and colNames()
    // are then not called on them.
    bool haveEffects = !effects.draws.empty();
    for (const auto& m : effects.draws) haveEffects = haveEffects && !m.is_empty();
    const arma::mat U = haveEffects ? effects.summary() : arma::mat();
    const std::vector<std::string> effectHeaders = haveEffects ? effects.colNames() : std::vector<std::string>();
    const outcome_rows rows(models, T, headers, startValues);

    arma::uword row = 0;
    arma::uword effectRow = 0;
    std::string currentBlock = telvo::block::predef::model;
    bool hidden = false;
    pending_rows phantoms;
    pending_rows additional;
    std::vector<std::string> generated;
    // Throws when the models ask for more rows than the summary holds, instead of reading past its
    // end.
    auto copyRow = [&](arma::uword t) {
        if (t >= T.n_rows) throw telvo::error_debug("The summary rows do not match the parameters of the models.");
        return arma::rowvec(T.row(t));
    };

    for (std::size_t position = 0; position < models.models.size(); ++position) {
        const telvo::Model& model = models.models[position];
        if (model.blockName != currentBlock) {
            currentBlock = model.blockName;
            hidden = currentBlock == telvo::block::predef::hidden;
            if (currentBlock != telvo::block::predef::none && currentBlock != telvo::block::predef::parameter &&
                currentBlock != telvo::block::predef::computation && !hidden) {
                // Correlations collected so far belong before the heading of the new block. Hidden
                // blocks and blocks without a heading do not trigger this, so theirs wait for the
                // next heading or the end.
                if (!phantoms.empty()) {
                    printPhantoms(out, rows, phantoms, variables, headers, true);
                    phantoms.clear();
                }
                std::fprintf(out, "  %s block:\n", telvo::to_lower(currentBlock).c_str());
            }
        }

        const int kind = model.kind();
        // These kinds own exactly one row, which is consumed here, before the hidden test.
        if (kind == 8 || kind == 10) {
            auto& list = kind == 8 ? phantoms : additional;
            list.emplace_back(model.parameters().front(), copyRow(row));
            ++row;
            continue;
        }
        // The row position stays put: the values of generated parameters follow those of all the
        // other models and are read after the loop.
        if (kind == 11) {
            generated.push_back(model.parameters().front());
            continue;
        }
        auto effectsStep = [&](FILE* stream) {
            // The test for zero rows comes first because the unsigned n_rows - 1 would wrap.
            if (!haveEffects || U.n_rows == 0 || effectRow >= U.n_rows - 1) return;
            effectRow += printSimpleSlopes(stream, sampler, static_cast<unsigned>(position), model,
                                           U.rows(effectRow, U.n_rows - 1), effectHeaders);
        };
        // Nothing is printed, but both positions advance; the null stream lets printSimpleSlopes
        // return its row count without a table.
        if (hidden) {
            row += rowsOf(model);
            effectsStep(nullptr);
            continue;
        }

        // Set when any member of the multivariate block has a scale link; modelTable needs it
        // before it starts the table.
        bool averageCovariance = false;
        if (kind == 9) {
            std::fprintf(out, "\nCovariance Matrix: %-11s\n\n", block_heading_text(model.names()).c_str());
            for (unsigned member : models.find_multi(model)) {
                if (member >= models.models.size()) continue;
                const auto link = models.models[member].link;
                if (link == telvo::model::yjt_scale || link == telvo::model::scale) averageCovariance = true;
            }
        } else if (kind == 6 || kind == 7) {
            std::fprintf(out, "\nLatent Variable:   %-11s\n\n", model.name().c_str());
        } else {
            std::fprintf(out, "\nOutcome Variable:  %-11s\n\n", model.name().c_str());
        }

        const std::string grand = centred_names_text(model.centeredVariables(telvo::data::center::grand));
        const std::string group = centred_names_text(model.centeredVariables(telvo::data::center::group));
        if (!grand.empty()) std::fprintf(out, "Grand Mean Centered:%s\n", grand.c_str());
        if (!group.empty()) std::fprintf(out, "Group Mean Centered:%s\n", group.c_str());
        if (!grand.empty() || !group.empty()) std::fputs("\n\n", out);

        // The returned position is where the next model's rows begin.
        row = rows.modelTable(out, model, row, averageCovariance);
        effectsStep(out);
        std::fputs("\n\n", out);
    }

    if (!phantoms.empty()) printPhantoms(out, rows, phantoms, variables, headers, false);

    if (!additional.empty()) {
        std::fputs("\nAdditional Parameters:\n\n", out);
        rows.columnHeader(out);
        std::fputs("\n\n", out);
        for (const auto& [label, values] : additional) {
            rows.cutName(out, label);
            rows.plainCells(out, values);
            std::fputs("\n", out);
        }
        rows.bottomRule(out);
        std::fputs("\n\n\n", out);
    }

    if (!generated.empty()) {
        std::fputs("\nGENERATED PARAMETERS:\n\n", out);
        // Called without startValues, so the note on starting values is not repeated.
        printSummaryHeader(out, params);
        std::fputs("\n", out);
        rows.columnHeader(out);
        std::fputs("\n\n", out);
        // Labels and rows meet only by order, so the labels must stay in model order. Advancing
        // row here makes the returned count include the generated parameters.
        for (const auto& label : generated) {
            rows.cutName(out, label);
            rows.plainCells(out, row);
            std::fputs("\n", out);
            ++row;
        }
        rows.bottomRule(out);
        std::fputs("\n", out);
    }
    return static_cast<int>(row);
}

}  // namespace telvo::sem
