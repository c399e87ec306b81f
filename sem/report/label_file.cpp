/*
 * Gives each stored model parameter a number and a set of descriptive texts, and presents them as
 * a label file, as message texts, or as notes on categorical predictors. A single walk over the
 * outcome models and then the predictor models produces the lines and hands them to a callback, so
 * the three outputs agree on the numbering. The number is the link to the sampler's parameter
 * vector: it starts at 1 and the vectors returned here store parameter n at index n - 1. Lines can
 * arrive out of numerical order, because correlations keep an early number but are emitted later,
 * so a receiver must go by the number and not by arrival.
 */
#include "sem/report/label_file.hpp"

#include <vector>

#include "app/error.hpp"
#include "data/output_file.hpp"
#include "data/variable_list.hpp"
#include "model/block.hpp"
#include "model/model_list.hpp"
#include "sem/report/predictor_names.hpp"
#include "sem/report/print_format.hpp"
#include "sem/report/text.hpp"

namespace telvo::sem::report {

namespace {

// Block field of every phantom-correlation line, wherever in the file the
// deferred correlations are written.
const std::string correlationsBlock = "#_correlations";
// Besides being written to the file, this text is what parameterLabels and categoricalModelOwners
// compare against to tell predictor lines from outcome lines.
const std::string predictorBlock = "#_predictor";

// Receives the lines of the file one by one: owner, kind, label, number,
// block, then the row's text in the estimate tables and the user's label of
// the parameter (empty when it has none).
using line_sink = std::function<void(const std::string&, const std::string&, const std::string&, int,
                                     const std::string&, const std::string&, const std::string&)>;

// A row text left empty is the label.
void line(const line_sink& f, const std::string& owner, const std::string& kind, const std::string& label, int n,
          const std::string& block, const std::string& row = "", const std::string& userLabel = "") {
    f(owner, kind, label, n, block, row.empty() ? label : row, userLabel);
}

// The user's labels of a single-outcome model's parameter rows, by row: the
// coefficients' and the residual variance's.
std::vector<std::string> userLabels(const telvo::Model& m, const std::vector<std::string>& rows) {
    // One entry per row, empty by default, so modelLines can index the result by row even for the
    // models that return early here.
    std::vector<std::string> labels(rows.size());
    const int kind = m.kind();
    if (kind == 8 || kind == 9 || kind == 10 || kind == 11 || m.outcomes.size() > 1) return labels;
    const std::vector<telvo::model::parameter> coefficients = m.fixedParameters();
    // Counts the "Fixed" rows met so far, which pairs them with the coefficients by position. It
    // advances on unlabelled coefficients too: if only the second coefficient is labelled b1, the
    // first Fixed row stays empty and the second gets b1.
    std::size_t next = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].compare(0, 11, "   Fixed : ") == 0) {
            if (next < coefficients.size() && coefficients[next].isLabeled) labels[r] = coefficients[next].label();
            ++next;
        } else if ((rows[r] == "Variance : Residual Var." || rows[r] == "Variance : Dispersion Parameter") &&
                   m.residualVariance.isLabeled) {
            labels[r] = m.residualVariance.label();
        }
    }
    return labels;
}

// A correlation waiting to be written. Its number is fixed when the model is met, so the delay
// changes its place in the file but not the parameter it refers to.
struct phantom_line {
    std::string text;
    int number;
};

// Uses one text as owner, kind and label, which is how parameterLabels recognizes a line to be
// said once. The list is emptied afterwards so that the next flush does not write the same
// correlations again.
void flushPhantoms(const line_sink& f, std::vector<phantom_line>& phantoms) {
    for (const auto& p : phantoms) line(f, p.text, p.text, p.text, p.number, correlationsBlock);
    phantoms.clear();
}

// A string no longer than the prefix gives an empty result; calling substr directly with n past
// the end would throw.
std::string afterPrefix(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(n) : std::string(); }

// The order of the tests matters: several outcomes win over everything else, and a kind 3 model is
// reported as exponentiated coefficients even when its link is logit.
std::string standardizedKind(const telvo::Model& m) {
    if (m.outcomes.size() > 1 || m.kind() == 9) return "Correlations";
    if (m.kind() == 3) return "Exponentiated Coefficients";
    if (m.link == telvo::model::logit) return "Odds Ratio";
    return "Standardized Beta";
}

// Emits one model's lines in three runs: parameters, standardized values, then R2. The counter n
// is shared with the caller by reference and moves once per line, so adding, dropping or
// reordering a line here shifts the number of every later parameter.
void modelLines(const line_sink& f, const telvo::Model& m, const std::string& owner, const std::string& block, int& n) {
    std::string kind;
    const std::vector<std::string> rows = m.parameters();
    const std::vector<std::string> labels = userLabels(m, rows);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string& p = rows[r];
        const std::string prefix = p.substr(0, 11);
        // All four prefixes are exactly 11 characters long, padding included, which is why one cut
        // at 11 serves them all. A row with none of them keeps the kind of the row before it.
        if (prefix == "Variance : ")
            kind = "Variance";
        else if (prefix == "   Fixed : ")
            kind = "Beta";
        else if (prefix == "Threshold: ")
            kind = "Threshold";
        else if (prefix == "Transform: ")
            kind = "Transform";
        const std::string row = afterPrefix(p, 11);
        // Only the label is rewritten for variances: "L2 : Var(x)" goes out as label "L2 x", while
        // the row argument keeps the original text for the messages.
        line(f, owner, kind, kind == "Variance" ? varianceLabel(row) : row, n++, block, row, labels[r]);
    }
    for (const auto& z : m.standardized()) {
        if (z.compare(0, 11, "Variance : ") == 0)
            line(f, owner, "Standard Deviation", varianceLabel(afterPrefix(z, 11), true), n++, block,
                 afterPrefix(z, 11));
        else
            line(f, owner, standardizedKind(m), z, n++, block);
    }
    // Drops a prefix of four characters from each R2 row; the kind column already carries "R2".
    for (const auto& r : m.rsquare()) line(f, owner, "R2", afterPrefix(r, 4), n++, block);
}

}  // namespace

// Looks for the variance key first, then the covariance key. In "L2 : Var(x)" the colon is at
// index 3, so the level part is "L2 " with its trailing space, and the text between the
// parentheses is "x", giving "L2 x". A label without a colon has an empty level part.
std::string varianceLabel(const std::string& label, bool sd) {
    const std::string varKey = sd ? "SD(" : "Var(";
    const std::string covKey = sd ? "Cor(" : "Cov(";
    const auto colon = label.find(':');
    const std::string levelPart = colon == std::string::npos ? std::string() : label.substr(0, colon);
    const auto open = label.find('(');
    // The text inside the parentheses: after the first "(", without the
    // label's last character (the closing parenthesis).
    auto inner = [&]() {
        const std::size_t start = open + 1;
        return label.size() > start ? label.substr(start, label.size() - 1 - start) : std::string();
    };
    // Only a name that is exactly "Intercept" gets the marker: "L2 : Var(Intercept)" becomes "L2
    // Intercept (i)".
    if (label.find(varKey) != std::string::npos) {
        const std::string name = inner();
        return levelPart + name + (name == "Intercept" ? " (i)" : "");
    }
    if (label.find(covKey) != std::string::npos) {
        const std::string pair = inner();
        const auto comma = pair.find(',');
        const std::string a = pair.substr(0, comma);
        const std::string b = comma == std::string::npos ? std::string() : pair.substr(comma + 1);
        return levelPart + (a == "Intercept" ? "(i)," : a + ",") + " " + b;
    }
    // Reached by texts such as "Residual Var.", which contains "Var." but not the key "Var(".
    return label;
}

namespace {

// Every parameter's line in the order of the sampler's parameter vector;
// onPredictor, where given, hears of each predictor model before its lines.
void walkParameterLines(const line_sink& f, const sampler_view& sampler, const telvo::VariableList& variables,
                        const telvo::ModelList& models,
                        const std::function<void(const predictor_view&)>& onPredictor = nullptr) {
    // Each emitted line takes one number, so the order in which numbers are taken below must stay
    // the order of the sampler's parameter vector.
    int n = 1;

    if (sampler.hasOutcomes) {
        std::string block = telvo::block::predef::model;
        std::vector<phantom_line> phantoms;
        std::vector<std::string> priors, computations;
        for (const auto& m : models.models) {
            // Waiting correlations are written when a new named block starts, before its first
            // line, so they follow the lines of the block that ended. The three predefined blocks
            // excluded here do not trigger this, and the correlations wait on.
            if (m.blockName != block) {
                block = m.blockName;
                if (block != telvo::block::predef::none && block != telvo::block::predef::parameter &&
                    block != telvo::block::predef::computation)
                    flushPhantoms(f, phantoms);
            }
            const int kind = m.kind();
            const auto P = m.parameters();
            const std::string first = P.empty() ? m.name() : P.front();
            if (kind == 8) {
                phantoms.push_back({telvo::sem::correlationParse(first, variables), n++});
            } else if (kind == 10) {
                // Unlike correlations, these and the kind 11 entries take no number yet. They are
                // numbered after all models have been walked, first these and then the
                // computations.
                priors.push_back(first);
            } else if (kind == 11) {
                computations.push_back(first);
            } else if (kind == 4 && !m.outcomes.empty()) {
                // The model's full set of lines is repeated for each category name, with the
                // category as owner and the numbering running on from one to the next.
                for (const auto& category : m.outcomes.front().variable->names()) modelLines(f, m, category, block, n);
            } else {
                modelLines(f, m, m.name(), block, n);
            }
        }
        // Writes the correlations still waiting when the model list ends without another named
        // block.
        flushPhantoms(f, phantoms);
        for (const auto& x : priors) line(f, x, x, x, n++, telvo::block::predef::parameter);
        for (const auto& x : computations) line(f, x, x, x, n++, telvo::block::predef::computation);
    }

    const auto V = predictorVariables(variables);
    const auto columns = columnNames(variables);
    // Advances only on nominal predictors, since nominalCategories is indexed by position among
    // those and not among all predictors.
    std::size_t nominalIndex = 0;
    for (std::size_t i = 0; i < sampler.predictors.size(); ++i) {
        const predictor_view& p = sampler.predictors[i];
        if (onPredictor) onPredictor(p);
        std::string S = i < V.size() ? V[i]->name : std::string();
        if (!p.nominal) {
            line(f, S, "Grand Mean", "Grand Mean", n++, predictorBlock);
            // The upper bound is inclusive, so there are up to nLvl + 1 components. One that is
            // absent takes no number. With mLvl 0, k = 0 is "Level-1" and k = 1 is "Level-2".
            for (std::uint32_t k = 0; k <= p.nLvl; ++k) {
                if (!p.hasComponent(k)) continue;
                const std::string G = "Level-" + std::to_string(p.mLvl + 1 + k);
                for (const auto& x : regressorNames(sampler, p, k, columns)) line(f, S, G, x, n++, predictorBlock);
                line(f, S, G, "Residual Var.", n++, predictorBlock);
            }
            for (std::uint32_t t = 1; t <= p.numThresh; ++t)
                line(f, S, "Threshold", "Tau " + std::to_string(t), n++, predictorBlock);
            continue;
        }

        // Cuts the name at its last "#", so "x#2" is reported under the owner "x"; the categories
        // are named in the labels instead.
        const auto hash = S.rfind('#');
        if (hash != std::string::npos) S = S.substr(0, hash);
        const std::vector<double> values =
            nominalIndex < sampler.nominalCategories.size() ? sampler.nominalCategories[nominalIndex] : std::vector<double>();
        ++nominalIndex;
        // Categories 1 .. K-1; the reference category 0 has no parameters.
        std::vector<std::string> c;
        // Runs parallel to c, keeping the numeric values so that covariance labels can be
        // formatted again. For values 1, 2, 3 both lists cover 2 and 3, giving the lines "Grand
        // Mean#2" and "Grand Mean#3".
        std::vector<double> cv;
        for (std::size_t j = 1; j < values.size(); ++j) {
            c.push_back(categoryText(values[j]));
            cv.push_back(values[j]);
        }
        for (const auto& cj : c) line(f, S, "Grand Mean#" + cj, "Grand Mean#" + cj, n++, predictorBlock);
        for (std::uint32_t k = 0; k <= p.nLvl; ++k) {
            if (!p.hasComponent(k)) continue;
            const std::string G = "Level-" + std::to_string(p.mLvl + 1 + k);
            const auto X = regressorNames(sampler, p, k, columns);
            // Categories form the outer loop. Categories 2 and 3 with regressors x and z are
            // numbered as "#2 ~ x", "#2 ~ z", "#3 ~ x", "#3 ~ z".
            for (const auto& cj : c)
                for (const auto& x : X) line(f, S, G, "#" + cj + " ~ " + x, n++, predictorBlock);
            for (const auto& [r, col] : utilityCovarianceCells(cv.size())) {
                if (r == col) {
                    line(f, S, G, "Var(#" + c[r] + ")", n++, predictorBlock);
                    continue;
                }
                // Both values as integers only when both are integral.
                const bool integral = categoryText(cv[r]).find('.') == std::string::npos &&
                                      categoryText(cv[col]).find('.') == std::string::npos;
                const std::string a = integral ? c[r] : print_format("%f", cv[r]);
                const std::string b = integral ? c[col] : print_format("%f", cv[col]);
                line(f, S, G, "Cov(#" + a + ",#" + b + ")", n++, predictorBlock);
            }
        }
    }
}

}  // namespace

void printParameterLabelsFile(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                              const telvo::ModelList& models) {
    std::fputs("\"latent\" \"latent\" \"latent\" 0 \"block\"\n", f);
    // The row text and the user's label are ignored here, so labels given by the user do not
    // appear in the file.
    walkParameterLines(
        [f](const std::string& owner, const std::string& kind, const std::string& label, int n,
            const std::string& block, const std::string&, const std::string&) {
            std::fprintf(f, "\"%s\" \"%s\" \"%s\" %i \"%s\"\n", owner.c_str(), kind.c_str(), label.c_str(),
                         n, block.c_str());
        },
        sampler, variables, models);
}

std::vector<std::string> parameterLabels(const sampler_view& sampler, const telvo::VariableList& variables,
                                         const telvo::ModelList& models) {
    std::vector<std::string> out;
    walkParameterLines(
        [&out](const std::string& owner, const std::string& kind, const std::string&, int n,
               const std::string& block, const std::string& row, const std::string& userLabel) {
            if (n < 1) return;
            // Grows to the highest number seen so far. A delayed correlation finds its slot
            // already there, left empty by the later parameters that arrived first.
            if (out.size() < static_cast<std::size_t>(n)) out.resize(static_cast<std::size_t>(n));
            std::string text;
            if (kind == owner) {
                // A line whose owner, kind and label are one text (a phantom
                // correlation, an additional parameter) says it once.
                text = owner;
            } else {
                // The row of the table, with the kind in front where the row
                // alone would not tell it (a standardized coefficient, an R2).
                const bool rowTells = kind == "Beta" || kind == "Variance" || kind == "Threshold" ||
                                      kind == "Transform" || kind == "Standard Deviation" || kind == row;
                // A kind such as "Level-1" is put in front of the row, as in "predictor model of
                // x: Level-1 z", while "Grand Mean" equals its row and is not doubled.
                text = (block == predictorBlock ? "predictor model of " : "outcome model of ") + owner + ": " +
                       (rowTells ? row : kind + " " + row);
            }
            if (!userLabel.empty()) text += ", labelled " + userLabel;
            out[static_cast<std::size_t>(n - 1)] = text;
        },
        sampler, variables, models);
    return out;
}

std::vector<std::string> categoricalModelOwners(const sampler_view& sampler, const telvo::VariableList& variables,
                                                const telvo::ModelList& models) {
    std::vector<std::string> out;
    // Shared by the two callbacks: the second sets it before each predictor's lines and the first
    // reads it. It is empty during the outcome lines, and a predictor that is neither nominal nor
    // ordinal resets it to empty, so the previous predictor's kind does not carry over.
    const char* kindOfPredictor = "";
    walkParameterLines(
        [&out, &kindOfPredictor](const std::string& owner, const std::string& kind, const std::string&, int n,
                                 const std::string& block, const std::string&, const std::string&) {
            if (n < 1) return;
            if (out.size() < static_cast<std::size_t>(n)) out.resize(static_cast<std::size_t>(n));
            // Returns only after the resize, so skipped parameters still have an empty entry and
            // the indices stay aligned with those of parameterLabels.
            if (block != predictorBlock || *kindOfPredictor == '\0' || kind == "Threshold") return;
            out[static_cast<std::size_t>(n - 1)] = std::string(kindOfPredictor) + " variable " + owner;
        },
        sampler, variables, models,
        [&kindOfPredictor](const predictor_view& p) {
            // A positive type marks a model with latent responses: ordinal
            // (a probit of ordered categories) unless it is nominal.
            kindOfPredictor = p.nominal ? "nominal" : p.type > 0 ? "ordinal" : "";
        });
    return out;
}

void saveLabelFile(const std::string& path, const sampler_view& sampler, const telvo::VariableList& variables,
                   const telvo::ModelList& models) {
    // The lambda captures by reference, which holds because write is run before this call returns.
    saveLabelFile(path, [&](FILE* f) { printParameterLabelsFile(f, sampler, variables, models); });
}

void saveLabelFile(const std::string& path, const std::vector<chain_entry>& chains,
                   const telvo::VariableList& variables, const telvo::ModelList& models) {
    // Must come before the next line, since front() on an empty vector is undefined.
    if (chains.empty()) throw telvo::error_debug("Number of chains is set to zero!");
    saveLabelFile(path, *chains.front().sampler, variables, models);
}

// The other two overloads end up here. The stream belongs to out, so write must not close it. If
// write throws, the explicit close below is not reached.
void saveLabelFile(const std::string& path, const std::function<void(FILE*)>& write) {
    telvo::OutputFile out(path, "ERROR: File \"" + path +
                                    "\" cannot be created.\n       Please check that the file path is correct.");
    write(out.get());
    out.close();
}

}  // namespace telvo::sem::report
