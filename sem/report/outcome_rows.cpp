/*
 * Lays out the estimates table of outcome models as fixed-width text on a FILE. The constructor
 * settles the column widths and the rule once, and the cell writers then share them so that
 * numbers, "---" and "@value" line up. The table method walks a model's label lists and the rows
 * of T in step: one label uses one row, and the row after the last is handed back so that the next
 * model can start there. Nothing but this returned row number carries the position. T is kept by
 * reference and must outlive the object.
 */
#include "sem/report/outcome_rows.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "expr/parser.hpp"
#include "model/model.hpp"
#include "model/model_list.hpp"
#include "model/term.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/summary_printer.hpp"

namespace telvo::sem {

namespace {

// Matches the whole header, case included. These are the columns blanked while
// Summary::supress_print is on.
bool isTestColumn(const std::string& header) { return header == "ChiSq" || header == "PValue"; }

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A text of n characters or fewer gives "", because substr would throw for a start past the end.
std::string dropPrefix(const std::string& text, std::size_t n) { return text.size() > n ? text.substr(n) : ""; }

// The row groups of one model's parameter rows, and of its standardized rows.
enum class group { none, variances, coefficients, thresholds, transformation };
enum class std_group { none, deviations, coefficients };

}  // namespace

outcome_rows::outcome_rows(const telvo::ModelList& models, const arma::mat& values,
                           const std::vector<std::string>& columnHeaders, bool starts)
    : T(values), headers(columnHeaders), compact(Mcmc::compact_print), startValues(starts) {
    const std::size_t nc = headers.size();
    // The normal layout's width of 11 is what the cell formats produce: " %9s " is 1 + 9 + 1 and
    // "%10s " is 10 + 1. Changing one of them means changing the others, or the rule no longer
    // matches the cells.
    widths.assign(nc, 11);
    kinds.assign(nc, compact::general);
    if (compact) {
        // The bounds leave two possible results. A longest name of 10 is raised to 29 and gives
        // 32; one of 40 gives 43 and is cut to 33. The name limit is therefore 29 or 30
        // characters, and longer names wrap.
        nameWidth = std::min(std::max(compact::max_name_from_models(models), 29) + 3, 33);
        for (std::size_t j = 0; j < nc; ++j) {
            kinds[j] = compact::classify_col(headers[j]);
            widths[j] = compact::col_width(T, j, kinds[j], headers[j], 7, 12);
        }
        rule = std::string(static_cast<std::size_t>(nameWidth), ' ');
    } else {
        // 32 blanks and one dash make 33 characters, the default nameWidth, so the dashes of the
        // first number column start where its cells do. With three columns the rule is 33 + 3 * 11
        // = 66 characters long.
        rule = std::string(32, ' ') + "-";
    }
    for (const int w : widths) rule += std::string(static_cast<std::size_t>(w), '-');
}

void outcome_rows::columnHeader(FILE* out) const {
    heading(out, "Parameters");
    // The normal heading fills 32 characters, one short of the name column, and this blank makes
    // up the difference. The compact heading already fills nameWidth.
    if (!compact) std::fputs(" ", out);
    for (std::size_t j = 0; j < headers.size(); ++j) {
        if (compact)
            std::fprintf(out, "%*s", widths[j], headers[j].c_str());
        else
            std::fprintf(out, "%10s ", headers[j].c_str());
    }
    // The line is left open after the rule, so whatever is written next has to begin with a line
    // end, as each pass of modelTable does.
    std::fprintf(out, "\n%s", rule.c_str());
}

void outcome_rows::bottomRule(FILE* out) const { std::fprintf(out, "\n%s", rule.c_str()); }

void outcome_rows::heading(FILE* out, const std::string& text) const {
    if (compact)
        std::fprintf(out, "%-*.*s", nameWidth, nameWidth, text.c_str());
    else
        std::fprintf(out, "%-32.32s", text.c_str());
}

void outcome_rows::valueCell(FILE* out, std::size_t j, double x) const {
    // The compact formatter is told whether this is the first column, while the normal one goes by
    // the column's header. The column index is not checked here; callers loop over headers.
    const std::string cell = compact ? compact::fmt(x, kinds[j], widths[j], j > 0) : column_cell(x, headers[j]);
    std::fputs(cell.c_str(), out);
}

void outcome_rows::textCell(FILE* out, std::size_t j, const std::string& text) const {
    if (compact)
        std::fprintf(out, "%*s", widths[j], text.c_str());
    else
        std::fprintf(out, " %9s ", text.c_str());
}

// Stops a label list that is longer than T before it reads past the matrix. Extra columns in T are
// accepted and ignored. Rows written as "@value" or all "---" don't come through here, since they
// read nothing from T.
void outcome_rows::requireRow(arma::uword t) const {
    if (t >= T.n_rows || T.n_cols < headers.size())
        throw telvo::error_debug("The summary rows do not match the parameters of the models.");
}

void outcome_rows::plainCells(FILE* out, arma::uword t) const {
    requireRow(t);
    for (std::size_t j = 0; j < headers.size(); ++j) valueCell(out, j, T(t, j));
}

void outcome_rows::plainCells(FILE* out, const arma::rowvec& row) const {
    // Stops at the shorter of the two, so a short row leaves its last columns unwritten instead of
    // failing.
    for (std::size_t j = 0; j < headers.size() && j < row.n_elem; ++j) valueCell(out, j, row(j));
}

void outcome_rows::screenedCells(FILE* out, arma::uword t) const {
    requireRow(t);
    for (std::size_t j = 0; j < headers.size(); ++j) {
        if (telvo::Summary::supress_print && isTestColumn(headers[j]))
            textCell(out, j, "---");
        else
            valueCell(out, j, T(t, j));
    }
}

void outcome_rows::rangedCells(FILE* out, arma::uword t) const {
    requireRow(t);
    for (std::size_t j = 0; j < headers.size(); ++j) {
        // isfinite is false for NaN as well as for infinity, so both show "---".
        if ((telvo::Summary::supress_print && isTestColumn(headers[j])) || !std::isfinite(T(t, j)))
            textCell(out, j, "---");
        else
            valueCell(out, j, T(t, j));
    }
}

void outcome_rows::noValueCells(FILE* out) const {
    for (std::size_t j = 0; j < headers.size(); ++j) textCell(out, j, "---");
}

void outcome_rows::fixedRow(FILE* out, double value) const {
    for (std::size_t j = 0; j < headers.size(); ++j)
        textCell(out, j, j == 0 ? "@" + stream_float(value).str() : std::string("---"));
}

// An empty header list is tested first because front() on an empty vector is undefined. Only the
// first header counts: a table whose first column is something else prints the numbers of T for
// fixed parameters in the parameter rows.
bool outcome_rows::fixedDisplay() const {
    if (Mcmc::print_fixed_values || headers.empty()) return false;
    const std::string& first = headers.front();
    return first == "Estimate" || first == "Mean" || first == "Median";
}

void outcome_rows::cutName(FILE* out, const std::string& name) const {
    // Two blanks, V characters and one blank add up to nameWidth, so at 33 the name gets 30
    // characters. The precision cuts a longer name and the width pads a shorter one, which keeps
    // the first number column in place.
    const int V = nameWidth - 3;
    std::fprintf(out, "  %-*.*s ", V, V, name.c_str());
}

// Packs tokens greedily and doesn't split one. With nameWidth 33 the head stays below 30
// characters and the continuation lines below 28: tokens of 12, 10 and 9 characters give a head of
// 22, and the third moves down because 22 + 9 = 31. A first token of 30 or more leaves the head
// empty.
wrapped_name outcome_rows::fill(const std::vector<std::string>& tokens) const {
    const std::size_t limit = nameLimit();
    const std::size_t contLimit = static_cast<std::size_t>(nameWidth - 5);
    wrapped_name result;
    std::size_t k = 0;
    while (k < tokens.size() && result.head.size() + tokens[k].size() < limit) result.head += tokens[k++];
    std::string line;
    for (; k < tokens.size(); ++k) {
        if (line.size() + tokens[k].size() < contLimit) {
            line += tokens[k];
            continue;
        }
        // The line is empty when the first token left over is itself too long. Without the test a
        // blank continuation line would be written before it.
        if (!line.empty()) result.continuation.push_back(line);
        line = tokens[k];
    }
    if (!line.empty()) result.continuation.push_back(line);
    return result;
}

wrapped_name outcome_rows::wrap(const std::string& name) const {
    // Parsing is needed only for names that don't fit; shorter ones are kept character for
    // character.
    if (name.size() < nameLimit()) return {name, {}};
    return fill(telvo::evaluate::parse(name));
}

void outcome_rows::rowName(FILE* out, const wrapped_name& name) const { cutName(out, name.head); }

void outcome_rows::continuation(FILE* out, const wrapped_name& name) const {
    for (const auto& line : name.continuation) {
        if (compact)
            std::fprintf(out, "    %s\n", line.c_str());
        else
            std::fprintf(out, "    %-28.28s\n", line.c_str());
    }
}

// Expects T to hold, from the given row on, the parameters, then the standardized rows, then the
// proportions, in the order of the model's own label lists, and that whole sequence again for each
// further category. For 4, 2 and 1 labels starting at row 10 the next pass starts at 17.
arma::uword outcome_rows::modelTable(FILE* out, const telvo::Model& model, arma::uword row,
                                     bool averageCovariance) const {
    const int kind = model.kind();
    const std::vector<std::string> parameters = model.parameters();
    const std::vector<std::string> standardized = model.standardized();
    const std::vector<std::string> rsquare = model.rsquare();
    const std::vector<telvo::model::parameter> F = model.fixedParameters();
    const int outcomeTerms = static_cast<int>(model.outcomes.size());
    const bool isBlock = kind == 9;
    const bool showFixed = fixedDisplay();
    bool shareOutside = false;

    // The single empty entry gives other kinds of model exactly one pass. If a model of kind 4 has
    // no category names there is no pass, and the row comes back unchanged.
    std::vector<std::string> categories{""};
    if (kind == 4 && !model.outcomes.empty()) categories = model.outcomes.front().variable->names();

    for (std::size_t pass = 0; pass < categories.size(); ++pass) {
        if (pass == 0) columnHeader(out);
        std::fputs("\n", out);
        if (kind == 4) {
            heading(out, categories[pass]);
            std::fputs("\n\n", out);
        }
        arma::uword t = row;
        std::size_t k = 0;
        int countdown = outcomeTerms;
        group current = group::none;
        // The fixed-parameter entry at k, when there is one.
        auto fixedAt = [&](std::size_t i) -> const telvo::model::parameter* { return i < F.size() ? &F[i] : nullptr; };

        for (const std::string& label : parameters) {
            // All four tags below are 11 characters long, blanks included, which is why the same
            // 11 are later dropped from the label.
            const std::string prefix = label.substr(0, 11);
            const std::pair<const char*, group> groups[] = {{"Variance : ", group::variances},
                                                            {"   Fixed : ", group::coefficients},
                                                            {"Threshold: ", group::thresholds},
                                                            {"Transform: ", group::transformation}};
            for (const auto& [text, g] : groups) {
                // A heading is written only when the group changes. A label with an unknown tag
                // stays in the current group and still loses its first 11 characters.
                if (g == current || prefix != text) continue;
                current = g;
                switch (g) {
                case group::variances:
                    heading(out, !isBlock ? "Variances:" : averageCovariance ? "Average Covariances:" : "Covariances:");
                    std::fputs("\n", out);
                    break;
                case group::coefficients:
                    std::fputs("\n", out);
                    heading(out, "Coefficients:");
                    std::fputs("\n", out);
                    break;
                case group::thresholds:
                    std::fputs("\n", out);
                    heading(out, "Thresholds:");
                    std::fputs("\n", out);
                    break;
                default:
                    std::fputs("\n", out);
                    heading(out, "Transformation:");
                    std::fputs("\n", out);
                    break;
                }
                break;
            }
            const std::string shortName = dropPrefix(label, 11);
            const wrapped_name name = wrap(shortName);
            rowName(out, name);
            if (current == group::coefficients) {
                const telvo::model::parameter* p = showFixed ? fixedAt(k) : nullptr;
                if (p != nullptr && !p->isEstimated)
                    fixedRow(out, p->value());
                else
                    plainCells(out, t);
                // One fixed-parameter entry covers as many consecutive coefficient rows as there
                // are outcome terms. With two terms, rows 1 and 2 use entry 0 and rows 3 and 4 use
                // entry 1.
                if (showFixed && --countdown == 0) {
                    countdown = outcomeTerms;
                    ++k;
                }
            } else if (current == group::variances) {
                if (showFixed && shortName == "Residual Var." && !model.residualVariance.isEstimated) {
                    fixedRow(out, model.residualVariance.value());
                } else if (isBlock) {
                    const telvo::model::parameter* p = showFixed ? fixedAt(k++) : nullptr;
                    // In a block only a parameter fixed at exactly 0 becomes "@0"; one fixed at
                    // another value shows its row of T.
                    if (p != nullptr && !p->isEstimated && p->value() == 0.0)
                        fixedRow(out, 0.0);
                    else
                        plainCells(out, t);
                } else {
                    screenedCells(out, t);
                }
            } else {
                screenedCells(out, t);
            }
            std::fputs("\n", out);
            continuation(out, name);
            // Advances for fixed rows too, because T has a row for them even when it isn't shown.
            ++t;
        }

        std_group stdCurrent = std_group::none;
        std::string lastHeading;
        for (const std::string& label : standardized) {
            std::string shortName = label;
            if (startsWith(label, "Variance : ")) {
                if (stdCurrent != std_group::deviations) {
                    lastHeading = "Standard Deviations:";
                    std::fputs("\n", out);
                    heading(out, lastHeading);
                    std::fputs("\n", out);
                    stdCurrent = std_group::deviations;
                }
                shortName = dropPrefix(label, 11);
            } else if (stdCurrent != std_group::coefficients) {
                if (outcomeTerms != 1 || isBlock) {
                    lastHeading = "Correlations:";
                    // The correlations are matched with the fixed parameters from the first entry
                    // again, after the parameter rows have moved the index on.
                    k = 0;
                } else if (kind == 3) {
                    lastHeading = "Exponentiated Coefficients:";
                } else if (model.link == telvo::model::logit) {
                    lastHeading = "Odds Ratio:";
                } else {
                    lastHeading = "Standardized Coefficients:";
                }
                std::fputs("\n", out);
                heading(out, lastHeading);
                std::fputs("\n", out);
                stdCurrent = std_group::coefficients;
            }
            const wrapped_name name = wrap(shortName);
            rowName(out, name);
            const telvo::model::parameter* p = (!Mcmc::print_fixed_values && isBlock) ? fixedAt(k++) : nullptr;
            if (p != nullptr && !p->isEstimated)
                fixedRow(out, p->value());
            else if (startValues && lastHeading == "Standardized Coefficients:")
                noValueCells(out);
            else if (lastHeading == "Standardized Coefficients:" || lastHeading == "Correlations:")
                plainCells(out, t);
            else if (lastHeading == "Exponentiated Coefficients:" || lastHeading == "Odds Ratio:")
                rangedCells(out, t);
            else
                screenedCells(out, t);
            std::fputs("\n", out);
            continuation(out, name);
            ++t;
        }

        if (!rsquare.empty()) {
            std::fputs("\n", out);
            heading(out, "Proportion Variance Explained");
            std::fputs("\n", out);
            // "  by " takes 5 characters and the closing blank 1, so the label gets nameWidth - 6,
            // which is 27 at a width of 33.
            const int U = nameWidth - 6;
            const std::size_t estimate = estimateColumn();
            for (const std::string& label : rsquare) {
                std::fprintf(out, "  by %-*.*s ", U, U, dropPrefix(label, 4).c_str());
                if (startValues)
                    noValueCells(out);
                else
                    screenedCells(out, t);
                std::fputs("\n", out);
                // T is read here without a check of its own; screenedCells has already thrown if
                // row t doesn't exist. The test on the column skips tables with no point estimate.
                if (!startValues && estimate < headers.size() && label.find("Random") != std::string::npos &&
                    (T(t, estimate) < 0.0 || T(t, estimate) > 1.0))
                    shareOutside = true;
                ++t;
            }
        }
        // Lets the next category carry on where this one ended, and becomes the return value after
        // the last pass.
        row = t;
    }
    bottomRule(out);
    std::fputs("\n", out);
    if (!startValues && !rsquare.empty()) randomShareNote(out, model, shareOutside);
    return row;
}

std::size_t outcome_rows::estimateColumn() const {
    // Takes the first matching header in column order, whichever of the three names it is.
    for (std::size_t j = 0; j < headers.size(); ++j)
        if (headers[j] == "Estimate" || headers[j] == "Median" || headers[j] == "Mean") return j;
    return headers.size();
}

// The shares of variance explained by random intercepts and slopes split the
// slopes' covariance with the intercepts into the slopes' share, so they
// depend on where each slope's variable is 0: a share below 0 or above 1 is
// no fault. Said under the table when a share falls outside [0, 1] or a
// random slope's variable is not centred.
void outcome_rows::randomShareNote(FILE* out, const telvo::Model& model, bool shareOutside) const {
    std::vector<std::string> uncentred;
    bool slopes = false;
    for (const auto& r : model.random) {
        if (!r.variable || r.variable->kind == telvo::data::type::intercept) continue;
        slopes = true;
        // Only plain terms are tested for centring, though other slopes still count as slopes. The
        // search keeps a variable used by several random terms from being named twice.
        if (r.termType == telvo::model::plain && r.variable->centered() == telvo::data::center::none &&
            std::find(uncentred.begin(), uncentred.end(), r.variable->name) == uncentred.end())
            uncentred.push_back(r.variable->name);
    }
    // Without random slopes there is no note. With them, one reason is enough: a share outside [0,
    // 1] or an uncentred variable.
    if (!slopes || (!shareOutside && uncentred.empty())) return;
    std::string names;
    for (const std::string& n : uncentred) names += (names.empty() ? "" : " ") + n;
    std::string text =
        "\n  NOTE: The shares of the random intercepts and slopes depend on where\n"
        "        each slope's variable is 0: the slopes' share holds their covariance\n"
        "        with the intercepts, so a share can fall below 0 or above 1.";
    if (!uncentred.empty())
        text += "\n        Not centred: " + names + ". 'CENTER: grandmean = " + names +
                ";'\n        splits the variance at the mean.";
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace telvo::sem
