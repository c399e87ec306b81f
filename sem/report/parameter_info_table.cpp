/*
 * Prints the numbered list of parameters with their latest convergence values and the text of
 * their priors. The models are walked first and the predictors after them, and one running counter
 * supplies both the printed number and the column of the convergence matrix. The order of printing
 * is therefore part of the result: a row added, dropped or moved shifts the values of the rows
 * after it. Correlations of phantom variables are numbered when met but printed later, while
 * additional and generated parameters are numbered only when printed.
 */
#include "sem/report/parameter_info_table.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "data/variable_list.hpp"
#include "expr/parser.hpp"
#include "model/block.hpp"
#include "model/model_list.hpp"
#include "sem/report/predictor_names.hpp"
#include "sem/report/text.hpp"

namespace telvo::sem::report {

namespace {

// Serves one table: the counter starts at 1 and isn't reset, so a second print on the same object
// would go on counting. The sampler, variables and models are held by reference, the convergence
// matrix as a copy.
class Printer {
public:
    Printer(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
            const telvo::ModelList& models, const telvo::Summary& burn)
        : f(f), sampler(sampler), variables(variables), models(models) {
        // The same flag picks the header and wording in print, so it must not change between
        // construction and printing.
        M = telvo::Summary::useRhat ? burn.rhatMatrix() : burn.psrMatrix();
        R = M.n_rows;
        // At most the last five comparisons are shown: 20 rows in the matrix give 5, 3 rows give
        // 3, and an empty matrix gives none.
        C = std::min<arma::uword>(5, R);
        D = decimalDigits(R);
        W = D + 1;
        cat = categoricalPriorText();
    }

    void print(const telvo::Summary& burn) {
        if (telvo::Summary::useRhat) {
            std::fprintf(f, "  Printing out Rhat for last %i comparisons:\n\n", static_cast<int>(C));
            burn.printRhatHeader(f, C);
        } else {
            std::fprintf(f, "  Printing out PSR for last %i comparisons:\n\n", static_cast<int>(C));
            burn.printPSRHeader(f, C);
        }
        std::fprintf(f, "\n%*s  %-30.30s ", W, "", "  ");
        // The labels run from [1] to [C] by position in the table, not by row of the matrix. " %5s
        // " is 7 characters wide, as are the value cells below it.
        for (arma::uword i = 1; i <= C; ++i) {
            const std::string label = " [" + std::to_string(i) + "] ";
            std::fprintf(f, " %5s ", label.c_str());
        }
        // No line end follows, because the blocks written next begin with their own.
        std::fprintf(f, "  %-20s", "Prior");

        // Must come before the predictors, which continue the numbering that the models leave
        // behind.
        walkModels();
        predictorModels();
    }

private:
    // Takes the printed, 1-based number and reads column k - 1. With R = 20 and C = 5 the rows
    // read are 15 to 19, oldest first. The return for C == 0 comes before the range check, so a
    // run without comparisons prints no values and doesn't throw.
    void psr(int k) {
        if (C == 0) return;
        if (static_cast<arma::uword>(k) > M.n_cols)
            throw telvo::error_debug("Parameter number " + std::to_string(k) + " beyond the convergence table.");
        // A parameter that does not vary has no Rhat: "---" in the column's
        // width, as in the estimates tables.
        for (arma::uword i = 0; i < C; ++i) {
            const double value = M(R - C + i, static_cast<arma::uword>(k - 1));
            if (std::isfinite(value))
                std::fprintf(f, " %5.2f ", value);
            else
                std::fprintf(f, " %5s ", "---");
        }
    }

    void heading(const char* text, bool blankBefore) {
        // D + 2 blanks put the heading one character to the left of the labels, which start after
        // the number column of D + 1 and two blanks.
        std::fprintf(f, blankBefore ? "\n%*s%-32.32s\n" : "%*s%-32.32s\n", D + 2, "", text);
    }

    void prior(const std::string& text) { std::fprintf(f, "  %-20s\n", text.c_str()); }

    // One numbered row of a model body with its wrapped label; a row without
    // a prior of its own shows "---" unpadded.
    void row(const std::string& label, const std::string* priorText) {
        const wrapped_label w = wrapLabel(label);
        std::fprintf(f, "%*i", W, n);
        std::fprintf(f, "  %-30.30s ", w.first.c_str());
        psr(n);
        if (priorText)
            prior(*priorText);
        else
            std::fputs("  ---\n", f);
        for (const auto& c : w.continuation) std::fprintf(f, "    %-28.28s\n", c.c_str());
        // Moves on only after psr has used the number. Continuation lines carry no number and
        // don't count.
        ++n;
    }

    static std::string at(const std::vector<std::string>& list, std::size_t i) {
        return i < list.size() ? list[i] : std::string("---");
    }

    // Writes one full set of a model's rows. With A or F set, the parameter rows show "---" and
    // the entries of Q go to the standardized rows instead. For a model with categories this runs
    // once per category with the same Q, so the priors repeat while the numbers go on.
    void body(const telvo::Model& m, bool A, bool F, const std::vector<std::string>& Q) {
        const int kind = m.kind();
        const auto P = m.parameters();
        std::string category;
        for (std::size_t i = 0; i < P.size(); ++i) {
            const std::string& p = P[i];
            const std::string prefix = p.substr(0, 11);
            const bool known = prefix == "Variance : " || prefix == "   Fixed : " || prefix == "Threshold: " ||
                               prefix == "Transform: ";
            // The heading appears only when the tag changes, and an unknown tag leaves the current
            // heading in force. The first 11 characters are dropped from the label in either case.
            if (known && prefix != category) {
                category = prefix;
                if (prefix == "Variance : ")
                    heading(kind == 9 ? (A ? "Average Covariances:" : "Covariances:") : "Variances:", false);
                else if (prefix == "   Fixed : ")
                    heading("Coefficients:", true);
                else if (prefix == "Threshold: ")
                    heading("Thresholds:", true);
                else
                    heading("Transformation:", true);
            }
            const std::string q = at(Q, i);
            row(p.size() > 11 ? p.substr(11) : std::string(), (A || F) ? nullptr : &q);
        }

        int zcategory = -1;  // 0 standard deviations, 1 coefficients
        std::size_t nextPrior = 0;
        for (const auto& z : m.standardized()) {
            const bool sd = z.compare(0, 11, "Variance : ") == 0;
            const int cat = sd ? 0 : 1;
            if (cat != zcategory) {
                zcategory = cat;
                const char* text = "Standard Deviations:";
                if (!sd) {
                    // The order of the tests matters: several outcomes or a block win over kind 3,
                    // and kind 3 wins over the logit link.
                    if (m.outcomes.size() > 1 || kind == 9)
                        text = "Correlations:";
                    else if (kind == 3)
                        text = "Exponentiated Coefficients:";
                    else if (m.link == telvo::model::logit)
                        text = "Odds Ratio:";
                    else
                        text = "Standardized Coefficients:";
                }
                heading(text, true);
            }
            // In a structured block the priors belong to the correlations.
            const std::string q = (A || F) ? at(Q, nextPrior++) : std::string();
            row(sd ? (z.size() > 11 ? z.substr(11) : std::string()) : z, (A || F) ? &q : nullptr);
        }

        const auto rs = m.rsquare();
        if (!rs.empty()) {
            heading("Proportion Variance Explained", true);
            for (const auto& r : rs) {
                std::fprintf(f, "%*i", W, n);
                // 5 characters for "  by ", 27 for the label and 1 blank make 33, the same as two
                // blanks, 30 and 1 in the other rows, so the values stay in line.
                std::fprintf(f, "  by %-27.27s ", r.size() > 4 ? r.substr(4).c_str() : "");
                psr(n);
                std::fputs("  ---\n", f);
                ++n;
            }
        }
    }

    // Keeps the number given when the model was met, since the row is printed only after other
    // models may have taken theirs.
    struct phantom_row {
        int number;
        std::string statement;
        std::string prior;
    };

    // Can be called at any block change: with nothing pending it writes no heading, and it empties
    // the list so that a later call doesn't repeat the rows.
    void flushPhantoms() {
        if (phantoms.empty()) return;
        std::fputs("\nPhantom Variable Correlations:\n\n", f);
        for (const auto& p : phantoms) {
            std::fprintf(f, "%*i  %-30.30s ", W, p.number,
                         telvo::sem::correlationParse(p.statement, variables).c_str());
            psr(p.number);
            prior(p.prior);
        }
        phantoms.clear();
    }

    // Sorts the models into those printed at once and those held back. Whatever is held back must
    // still get the number of its column in the convergence matrix, which is why the three kinds
    // set aside are treated differently.
    void walkModels() {
        std::string block = telvo::block::predef::model;
        std::vector<std::pair<std::string, std::string>> additional;
        std::vector<std::string> generated;
        const std::string catText = cat;
        for (const auto& m : models.models) {
            if (m.blockName != block) {
                block = m.blockName;
                // Pending correlations are written before the first model of a new block, but a
                // move to one of these three blocks leaves them waiting.
                if (block != telvo::block::predef::none && block != telvo::block::predef::parameter &&
                    block != telvo::block::predef::computation)
                    flushPhantoms();
            }
            const int kind = m.kind();
            const auto Q = models.priors(m, sampler.residualPrior, sampler.randomPrior, catText);
            const auto P = m.parameters();
            // A model without parameters is listed under its own name.
            const std::string first = P.empty() ? m.name() : P.front();
            if (kind == 8) {
                // The number is taken here, at the model's place in the list. The kinds 10 and 11
                // below take none yet, so they end up numbered after all other models.
                phantoms.push_back({n++, first, at(Q, 0)});
                continue;
            }
            if (kind == 10) {
                additional.emplace_back(first, at(Q, 0));
                continue;
            }
            if (kind == 11) {
                generated.push_back(first);
                continue;
            }
            // A marks a block with a member whose link is one of the two scale links, F one with a
            // parameter that isn't estimated. Either moves the priors from the covariances to the
            // standardized rows and, for A, the heading reads "Average Covariances:".
            bool A = false, F = false;
            if (kind == 9) {
                std::fprintf(f, "\nCovariance Matrix: %-11s\n\n", m.name().c_str());
                for (const auto member : models.find_multi(m))
                    if (member < models.models.size()) {
                        const auto link = models.models[member].link;
                        if (link == telvo::model::yjt_scale || link == telvo::model::scale) A = true;
                    }
                for (const auto& p : m.fixedParameters())
                    if (!p.isEstimated) F = true;
            } else if (kind == 6 || kind == 7) {
                std::fprintf(f, "\nLatent Variable:   %-11s\n\n", m.name().c_str());
            } else {
                std::fprintf(f, "\nOutcome Variable:  %-11s\n\n", m.name().c_str());
            }
            if (kind == 4 && !m.outcomes.empty()) {
                const auto categories = m.outcomes.front().variable->names();
                for (std::size_t c = 0; c < categories.size(); ++c) {
                    std::fprintf(f, c == 0 ? "%-32.32s\n" : "\n%-32.32s\n", categories[c].c_str());
                    body(m, A, F, Q);
                }
            } else {
                body(m, A, F, Q);
            }
            std::fputs("\n", f);
        }
        // Catches the correlations still pending when the list of models ends, as no block change
        // follows to print them.
        flushPhantoms();
        if (!additional.empty()) {
            std::fputs("\nAdditional Parameters:\n\n", f);
            // These numbers are given only now, so the additional parameters must be printed
            // before the generated ones.
            for (const auto& a : additional) {
                std::fprintf(f, "%*i  %-30.30s ", W, n, a.first.c_str());
                psr(n);
                prior(a.second);
                ++n;
            }
        }
        if (!generated.empty()) {
            std::fputs("\nGenerated Parameters:\n\n", f);
            for (const auto& g : generated) {
                std::fprintf(f, "%*i  %-30.30s ", W, n, g.c_str());
                psr(n);
                std::fputs("  ---\n", f);
                ++n;
            }
        }
    }

    void levelLine(std::uint32_t level) {
        const std::string text = "Level " + std::to_string(level) + ":";
        std::fprintf(f, "\n%*s  ", W, "");
        std::fprintf(f, "%-30.32s ", text.c_str());
        std::fputs("\n", f);
    }

    // Three blanks and 30 characters again make 33, which keeps the values in line while the label
    // sits one character further in. A longer label is cut, not wrapped.
    void predictorRow(const std::string& label, const std::string& priorText) {
        std::fprintf(f, "%*i   ", W, n);
        std::fprintf(f, "%-30.30s", label.c_str());
        psr(n);
        prior(priorText);
        ++n;
    }

    void predictorModels() {
        const auto V = predictorVariables(variables);
        const auto columns = columnNames(variables);
        const std::uint32_t X = sampler.predictorPrior;
        for (std::size_t i = 0; i < sampler.predictors.size(); ++i) {
            const predictor_view& p = sampler.predictors[i];
            // Variables are matched with the sampler's predictors by position. If there are fewer
            // variables the pointer is null, and the block prints with an empty name, as not
            // ordinal and without category names.
            const auto& v = i < V.size() ? V[i] : nullptr;
            const std::string S = v ? v->name : std::string();
            std::fputs("\n", f);
            // Usage as an outcome is tested first, so such a variable is headed "Means Model"
            // whether or not it has missing values.
            if (v && v->usage() == telvo::data::usage::outcome)
                std::fprintf(f, "\nMeans Model:        %-11s\n", S.c_str());
            else if (sampler.hasOutcomes)
                std::fprintf(f, p.isMissing ? "\nMissing predictor:  %-11s\n" : "\nComplete predictor: %-11s\n",
                             S.c_str());
            else
                std::fprintf(f, p.isMissing ? "\nMissing variable:   %-11s\n" : "\nComplete variable:  %-11s\n",
                             S.c_str());

            if (!p.nominal) {
                const bool ordinal = v && v->kind == telvo::data::type::ordinal;
                std::fprintf(f, "\n%*i  ", W, n);
                std::fprintf(f, "%-30.32s ", "Grand Mean");
                psr(n);
                if (ordinal)
                    std::fprintf(f, "  N(0.0, %s)\n", cat.c_str());
                else
                    std::fputs("  N(0.0, Inf)\n", f);
                ++n;
                // The residual variance prior reads IG(1.0, 0.5) for setting 1, IG(-1.0, 0.0) for
                // setting 2 and IG(0.0, 0.0) otherwise.
                const std::string a = X == 1 ? "1.0" : X == 2 ? "-1.0" : "0.0";
                const std::string b = X == 1 ? "0.5" : "0.0";
                // The bound is inclusive: nLvl = 1 looks at components 0 and 1. An absent
                // component takes no number, and the level printed is mLvl + 1 + k, so mLvl = 0
                // and k = 1 gives "Level 2:".
                for (std::uint32_t k = 0; k <= p.nLvl; ++k) {
                    if (!p.hasComponent(k)) continue;
                    levelLine(p.mLvl + 1 + k);
                    // For an ordinal variable the lowest component has the categorical prior on
                    // its slopes and no prior on the residual variance; higher components are
                    // treated like those of other variables.
                    const bool own = ordinal && k == 0;
                    for (const auto& x : regressorNames(sampler, p, k, columns))
                        predictorRow(x, own ? "N(0.0, " + cat + ")" : "N(0.0, Inf)");
                    predictorRow("Residual Var.", own ? "---" : "IG(" + a + ", " + b + ")");
                }
                if (p.numThresh > 0) {
                    std::fprintf(f, "\n%*s  ", W, "");
                    std::fprintf(f, "%-30.32s \n", "Thresholds:");
                    for (std::uint32_t t = 1; t <= p.numThresh; ++t) {
                        std::fprintf(f, "%*i   ", W, n);
                        std::fprintf(f, "%-30.30s", ("Tau " + std::to_string(t)).c_str());
                        psr(n);
                        // The first threshold has no prior to show, but it still takes a number
                        // and a column of values.
                        std::fputs(t == 1 ? "  ---\n" : "  U(-Inf, Inf)\n", f);
                        ++n;
                    }
                }
                continue;
            }

            const std::vector<std::string> G = v ? v->names() : std::vector<std::string>();
            // K is one more than the number of category names. With 3 names the covariance prior
            // reads IW(1.0, 4.0) for setting 1, IW(0.0, -4.0) for setting 2 and IW(0.0, 0.0)
            // otherwise; b is written before a.
            const std::string K = std::to_string(G.size() + 1);
            const std::string a = X == 1 ? K + ".0" : X == 2 ? "-" + K + ".0" : "0.0";
            const std::string b = X == 1 ? "1.0" : "0.0";
            std::fputs("\n", f);
            for (const auto& g : G) {
                std::fprintf(f, "%*i  ", W, n);
                std::fprintf(f, "%-30.32s ", ("Grand Mean: " + g).c_str());
                psr(n);
                std::fprintf(f, "  N(0.0, %s)\n", cat.c_str());
                ++n;
            }
            for (std::uint32_t k = 0; k <= p.nLvl; ++k) {
                if (!p.hasComponent(k)) continue;
                levelLine(p.mLvl + 1 + k);
                const auto xs = regressorNames(sampler, p, k, columns);
                // Categories are the outer loop: for A and B with x1 and x2 the rows are A ~ x1, A
                // ~ x2, B ~ x1, B ~ x2. Swapping the loops would pair the labels with other
                // columns of the matrix.
                for (const auto& g : G)
                    for (const auto& x : xs) predictorRow(g + " ~ " + x, k == 0 ? "N(0.0, " + cat + ")" : "N(0.0, Inf)");
                // Cells with equal indices are variances, the others covariances. In the lowest
                // component they have no prior to show.
                for (const auto& [r, c] : utilityCovarianceCells(G.size()))
                    predictorRow(r == c ? "Var(" + G[r] + ")" : "Cov(" + G[r] + ", " + G[c] + ")",
                                 k == 0 ? "---" : "IW(" + b + ", " + a + ")");
            }
        }
    }

    FILE* f;
    const sampler_view& sampler;
    const telvo::VariableList& variables;
    const telvo::ModelList& models;
    arma::mat M;
    arma::uword R = 0;
    arma::uword C = 0;
    int D = 1;
    int W = 2;
    // The number of the next row to be given out, starting at 1 because psr subtracts 1 for the
    // column.
    int n = 1;
    std::string cat;
    std::vector<phantom_row> phantoms;
};

}  // namespace

// Keeps a label of up to 29 characters whole; a longer one is split at its expression tokens, with
// up to 29 characters in the first line and 27 in the others. These are the limits outcome_rows
// uses at a name width of 33, so names break at the same places in both tables.
wrapped_label wrapLabel(const std::string& label) {
    wrapped_label out;
    if (label.size() <= 29) {
        out.first = label;
        return out;
    }
    const std::vector<std::string> tokens = telvo::evaluate::parse(label);
    std::size_t t = 0;
    for (; t < tokens.size(); ++t) {
        if (out.first.size() + tokens[t].size() > 29) break;
        out.first += tokens[t];
    }
    std::string buffer;
    for (; t < tokens.size(); ++t) {
        if (buffer.size() + tokens[t].size() > 27) {
            // Skips the empty buffer left when the first remaining token alone exceeds 27
            // characters; that token then gets a line to itself.
            if (!buffer.empty()) out.continuation.push_back(buffer);
            buffer = tokens[t];
        } else {
            buffer += tokens[t];
        }
    }
    if (!buffer.empty()) out.continuation.push_back(buffer);
    return out;
}

void printParameterLabels(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                          const telvo::ModelList& models, const telvo::Summary& burn) {
    // The summary is used twice: its matrix is copied on construction, and print asks it for the
    // header.
    Printer(f, sampler, variables, models, burn).print(burn);
}

void printLabels(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
                 const telvo::ModelList& models, const telvo::Summary& burn) {
    // Checked before anything is written, so a failure leaves no half table, and front() below
    // needs at least one chain.
    if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    std::fputs("\nPARAMETER INFORMATION:\n\n", f);
    // Only the first chain's sampler is read, and its pointer must not be null.
    printParameterLabels(f, *chains.front().sampler, variables, models, burn);
    std::fputs("\n", f);
    std::fflush(f);
}

}  // namespace telvo::sem::report
