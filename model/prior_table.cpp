// The prior column of the parameter-label report, the name pairs of the
// residual-correlation rows and the wrapped texts of the MODEL definitions.
// Everything is read from the models and the run's prior settings; nothing
// comes from the samplers.

#include <string>
#include <utility>
#include <vector>

#include "model/model_list.hpp"

namespace telvo {

namespace {

// The argument is a whole number, so appending ".0" is enough to match the other prior texts: 3
// gives "3.0" and -3 gives "-3.0".
std::string wholeArg(long long k) { return std::to_string(k) + ".0"; }

std::string iw(const std::string& a, const std::string& b) { return "IW(" + a + ", " + b + ")"; }
std::string ig(const std::string& c, const std::string& d) { return "IG(" + c + ", " + d + ")"; }

// Inverse-Wishart prior text of a setting for an n-by-n covariance matrix.
std::string wishartText(unsigned setting, std::size_t n) {
    // Signed, because setting 2 negates it. For n = 2, setting 1 gives IW(1.0, 3.0) and setting 2
    // gives IW(0.0, -3.0); any other setting gives IW(0.0, 0.0).
    const long long m1 = static_cast<long long>(n) + 1;
    if (setting == 1) return iw("1.0", wholeArg(m1));
    if (setting == 2) return iw("0.0", wholeArg(-m1));
    return iw("0.0", "0.0");
}

// False for an empty list, so a block without correlations does not count as having a fixed one.
bool anyFixed(const std::vector<telvo::model::parameter>& ps) {
    for (const auto& p : ps)
        if (!p.isEstimated) return true;
    return false;
}

}  // namespace

// Builds the prior texts of one model in a set row order: random-effect covariances, rows of the
// residual variance or link, coefficients, thresholds, then the transformation parameter. The
// kinds handled first return early with rows of their own. A is the setting for residual variances
// and covariances, B the one for random effects, and C the variance text put into the normal prior
// of categorical coefficients.
std::vector<std::string> ModelList::priors(const telvo::Model& M, const unsigned& A, const unsigned& B,
                                           const std::string& C) const {
    std::vector<std::string> rows;
    const int kind = M.kind();
    if (kind == 11) return rows;
    if (kind == 8) return {"U(-1.0, 1.0)"};
    if (kind == 10) {
        // The PARAMETER record keeps the distribution name as the outcome's
        // modifier and its two inputs as fixed values of its FIXED terms.
        const std::string distribution = M.outcomes.empty() ? std::string() : M.outcomes.front().modifier.string();
        // The parser appends the first input before the second, so position alone tells them
        // apart. A missing one prints as empty text.
        const std::string first = M.fixed.size() > 0 ? M.fixed[0].param.valueStr() : std::string();
        const std::string second = M.fixed.size() > 1 ? M.fixed[1].param.valueStr() : std::string();
        return {distribution + "(" + first + ", " + second + ")"};
    }
    if (kind == 9) {
        const std::size_t m = M.fixed.size();
        const auto correlations = M.fixedParameters();
        // One fixed correlation, or one member model with a scale link, is enough to stop the
        // whole block from being shown under an inverse-Wishart prior.
        bool structured = anyFixed(correlations);
        for (unsigned pos : find_multi(M))
            if (pos < models.size() && (models[pos].link == telvo::model::yjt_scale ||
                                        models[pos].link == telvo::model::scale))
                structured = true;
        // k counts the pairs of the upper triangle row by row, in step with the correlations: for
        // m = 3 the pairs (0,1), (0,2), (1,2) are k = 0, 1, 2. A pair past the end of that list
        // counts as estimated.
        std::size_t k = 0;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i + 1; j < m; ++j, ++k) {
                if (!structured) {
                    rows.push_back(wishartText(A, m));
                } else {
                    const bool estimated = k < correlations.size() ? correlations[k].isEstimated : true;
                    rows.push_back(estimated ? "U(-1.0, 1.0)" : "---");
                }
            }
        return rows;
    }
    // One blank text per parameter keeps the number of rows equal to the number of parameters.
    if (M.outcomes.size() > 1) return std::vector<std::string>(M.parameters().size(), std::string());

    // Random-effect covariance elements, level by level from the one directly
    // above the outcome; computed random terms belong to every level.
    for (int L = M.levels - 1; L >= 0; --L) {
        std::size_t n = 0;
        for (const auto& t : M.random)
            if (t.isRE(L)) n += t.names().size();
        // Added without a level test, so a model with computed random terms gets rows at each
        // level of this loop.
        for (const auto& c : M.randomCompute) n += c.names().size();
        if (n == 0) continue;
        // One row per distinct element of the symmetric n-by-n matrix, all with the same text: n =
        // 2 gives 3 rows, n = 3 gives 6.
        rows.insert(rows.end(), n * (n + 1) / 2, wishartText(B, n));
    }

    // Shape and scale of the inverse-gamma text. At outcome level 0, settings 1 and 2 replace the
    // zeros; at other levels only setting 0 does.
    std::string c = "0.0", d = "0.0";
    if (M.outcomeLevel == 0) {
        if (A == 1) c = "1.0", d = "0.5";
        else if (A == 2) c = "-1.0", d = "0.0";
    } else if (A == 0) {
        c = "1.0", d = "0.5";
    }
    // An ordinal outcome with a variance model draws its coefficients under a
    // flat prior, as the continuous models do.
    const bool categorical = (kind == 1 && M.link != telvo::model::scale) || kind == 4;
    const std::string categoricalText = "N(0.0, " + C + ")";
    // The default coefficient prior; the variance-model case below replaces it when the outcome is
    // not categorical.
    std::string K = categorical ? categoricalText : "N(0.0, Inf)";
    switch (M.link) {
        case telvo::model::variance_model:
            K = categorical ? categoricalText : "U(-Inf, Inf)";
            break;
        case telvo::model::logit:
            break;
        case telvo::model::yjt_scale:
        case telvo::model::scale:
            rows.insert(rows.end(), 4, "---");
            break;
        case telvo::model::hev:
            rows.push_back("U(0.0, Inf)");
            rows.insert(rows.end(), 4, "---");
            break;
        default:
            if (kind == 1) {
                rows.push_back("---");
            } else if (kind == 3) {
                rows.push_back("IG(-1.0, 0.5)");
            } else {
                // A negative index means the model belongs to no residual covariance block, so its
                // variance has an inverse-gamma prior of its own. Otherwise the variance follows
                // the block: inverse-Wishart over the block's size, or inverse-gamma again once a
                // correlation in it is fixed.
                const int b = has_multi(M);
                if (b < 0) {
                    rows.push_back(ig(c, d));
                } else {
                    const auto& block = models[static_cast<std::size_t>(b)];
                    rows.push_back(anyFixed(block.fixedParameters()) ? ig(c, d)
                                                                     : wishartText(A, block.fixed.size()));
                }
            }
            break;
    }

    // Coefficients: fixed, then shared (drawn by a constraint and printed
    // below), computed, or drawn by the model itself under K.
    const auto map = generate_map();
    // The order of the tests matters: a fixed parameter shows no prior even if its label is
    // shared, and a computed label shows none however often it is used. A label used once falls
    // through to K.
    auto coefficient = [&](const telvo::model::parameter& p) {
        if (!p.isEstimated) return std::string("---");
        const auto found = map.find(p.label());
        if (found != map.end()) {
            if (found->second.computed) return std::string("---");
            if (found->second.count >= 2) return "See '" + found->first + "' below";
        }
        return K;
    };
    for (const auto& t : M.fixed)
        for (const auto& p : t.parameter()) rows.push_back(coefficient(p));
    for (const auto& cterm : M.fixedCompute)
        for (const auto& p : cterm.parameter()) rows.push_back(coefficient(p));

    if (kind == 1 && (M.link == telvo::model::weighted || M.link == telvo::model::probit ||
                      M.link == telvo::model::scale)) {
        const auto& v = M.outcomes.front().variable;
        const std::size_t k = v ? v->categories.size() : 0;
        // k categories give k - 1 threshold rows, the first without a prior: 4 categories give
        // "---" and two flat ones. Starting at 1 leaves k = 0 without rows and avoids an unsigned
        // k - 1.
        for (std::size_t i = 1; i < k; ++i) rows.push_back(i == 1 ? "---" : "U(-Inf, Inf)");
    }
    if (M.link == telvo::model::yjt || M.link == telvo::model::yjt_scale) rows.push_back("U(0.0, 2.0)");
    return rows;
}

// Collects the outcome names of the models at one level, in model order, and pairs each name with
// those after it: a, b, c give (a,b), (a,c), (b,c). Fewer than two names give no pairs.
std::vector<std::pair<std::string, std::string>> ModelList::rcorr_names(const unsigned& levelCount) const {
    std::vector<std::string> names;
    for (const auto& m : models) {
        if (m.levels != static_cast<int>(levelCount)) continue;
        bool varianceOutcome = false;
        for (const auto& o : m.outcomes)
            if (o.termType == telvo::model::variance) varianceOutcome = true;
        const int k = m.kind();
        if (varianceOutcome || (k >= 8 && k <= 12)) continue;
        // A kind 4 outcome contributes the names its variable supplies, which may be several,
        // rather than the model's own.
        const auto n = (k == 4 && !m.outcomes.empty() && m.outcomes.front().variable)
                           ? m.outcomes.front().variable->names()
                           : m.names();
        names.insert(names.end(), n.begin(), n.end());
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j) pairs.emplace_back(names[i], names[j]);
    return pairs;
}

std::vector<std::string> ModelList::definitions(const unsigned& width, const std::string& breakText) const {
    std::vector<std::string> texts;
    for (const auto& entry : definedVariables) {
        const std::string statement = entry.first + " = " + entry.second.expression;
        std::string line;
        // Number of the line being filled. The limit e * width is compared with the whole text so
        // far, break texts included: with width 5, the first break comes once the text passes 5
        // characters, the next once it passes 10.
        unsigned long long e = 1;
        std::string piece;
        // Appends the collected word and a blank, then breaks if the limit is passed, so a break
        // falls after the word that crosses it and words are not split. An empty piece returns at
        // once, which collapses runs of blanks.
        auto flush = [&]() {
            if (piece.empty()) return;
            line += piece + " ";
            if (line.size() > e * width) {
                line += breakText;
                ++e;
            }
            piece.clear();
        };
        for (char ch : statement) {
            if (ch == ' ')
                flush();
            else
                piece += ch;
        }
        // The last word has no blank after it to trigger the flush and would otherwise be lost.
        flush();
        texts.push_back(line);
    }
    return texts;
}

}  // namespace telvo
