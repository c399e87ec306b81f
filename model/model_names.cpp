// The texts of a model: its outcome name, the row labels of its parameters,
// R-square and standardized estimates, the names of its random-effect
// columns, and its statement regenerated for messages.

#include <climits>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/variable.hpp"
#include "model/model.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using strings = std::vector<std::string>;

// The member terms of a block, else the outcome terms.
const std::vector<anyVariable>& namedTerms(const Model& m) { return m.kind() == 9 ? m.fixed : m.outcomes; }

// The names of the random effects at level index t: the random terms that
// are random effects there, then every computed random term.
strings randomList(const Model& m, int t) {
    strings names;
    for (const auto& r : m.random)
        if (r.isRE(t))
            for (const auto& n : r.names()) names.push_back(n);
    // Computed terms are not filtered by level, so a model with two levels lists them at both.
    // reName counts its columns in the same way.
    for (const auto& c : m.randomCompute)
        for (const auto& n : c.names()) names.push_back(n);
    return names;
}

void appendAll(strings& to, const strings& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

std::string Model::name() const {
    // A block is named after its members, but the brackets depend on the outcome list.
    const auto& terms = namedTerms(*this);
    const bool several = outcomes.size() > 1;
    std::string text = several ? "(" : "";
    for (const auto& t : terms) {
        if (t.transformed)
            text += t.modifier + std::string(" ");
        else if (explicitLink)
            text += telvo::model::link_str(link) + "(" + t.name() + ") ";
        else
            text += t.name() + " ";
    }
    // Each piece ends in a space, so the last one is cut before the bracket closes: "(y1 y2 "
    // becomes "(y1 y2)".
    if (!text.empty()) text.pop_back();
    if (several) text += ")";
    return text;
}

std::vector<std::string> Model::names() const {
    strings result;
    for (const auto& t : namedTerms(*this)) {
        // A modifier counts as set when it has either text or a variable. It replaces the plain
        // name for transformed outcomes, and for others only under a link other than identity.
        const bool modifierSet = !t.modifier.text.empty() || t.modifier.var;
        if (t.transformed || (link != telvo::model::identity && modifierSet))
            result.push_back(t.modifier.string());
        else
            result.push_back(t.name());
    }
    return result;
}

// Gives one entry per term in the same order as names(), but with any modifier left out, so the
// two lists can be read side by side.
std::vector<std::string> Model::data_names() const {
    strings result;
    for (const auto& t : namedTerms(*this)) result.push_back(t.nameNoModifier());
    return result;
}

std::string Model::var_param_name() const {
    std::string text;
    for (const auto& o : outcomes) text += o.fullname_noModifer() + ".";
    // Drops the dot after the last name; outcomes y1 and y2 with no qualification give "y1.y2".
    if (!text.empty()) text.pop_back();
    return text;
}

// The rows come in a set order: random-effect variances, residual variance, fixed effects,
// thresholds, then the transform parameter. Code that pairs these labels with values by position
// depends on it, so a new row must not be slipped in between lightly.
std::vector<std::string> Model::parameters() const {
    const int k = kind();
    if (k == 8 || k == 10 || k == 11) return {name()};
    if (k == 9) return parameters_multi();
    if (outcomes.size() > 1) return parameters_multivar();

    strings rows;
    for (int t = levels - 1; t >= 0; --t) {
        // The level index runs against the printed number. With two levels, t = 1 prints as L2 and
        // t = 0 as L3, so the rows climb from L2 upwards.
        const std::string L = std::to_string(levels - t + 1);
        const strings N = randomList(*this, t);
        for (std::size_t j = 0; j < N.size(); ++j) {
            // The lower triangle is written row by row, each variance closing its row. Effects a
            // and b give Var(a), Cov(b,a), Var(b).
            for (std::size_t i = 0; i < j; ++i) rows.push_back("Variance : L" + L + " : Cov(" + N[j] + "," + N[i] + ")");
            rows.push_back("Variance : L" + L + " : Var(" + N[j] + ")");
        }
    }
    const strings quantiles = {"Variance : Q25% Residual Var.", "Variance : Q50% Residual Var.",
                               "Variance : Mean Residual Var.", "Variance : Q75% Residual Var."};
    // Models with case-specific variances get four summary rows in place of the single residual
    // row, and logit and variance models get none. The weighted and probit links fall to the
    // default.
    switch (link) {
    case telvo::model::logit:
    case telvo::model::variance_model: break;
    case telvo::model::yjt_scale:
    case telvo::model::scale: appendAll(rows, quantiles); break;
    case telvo::model::hev:
        rows.push_back("Variance : Heterogeneity Index");
        appendAll(rows, quantiles);
        break;
    default: rows.push_back(k == 3 ? "Variance : Dispersion Parameter" : "Variance : Residual Var."); break;
    }
    for (const auto& f : fixed)
        for (const auto& n : f.names()) rows.push_back("   Fixed : " + n);
    for (const auto& c : fixedCompute)
        for (const auto& n : c.names()) rows.push_back("   Fixed : " + n);
    if (k == 1 && (link == telvo::model::weighted || link == telvo::model::probit || link == telvo::model::scale)) {
        // There is one threshold fewer than there are categories: four categories give Tau 1 to
        // Tau 3. The outcome's variable must be set here.
        const std::size_t categories = outcomes.front().variable->categories.size();
        for (std::size_t i = 1; i < categories; ++i)
            rows.push_back("Threshold: Tau " + std::to_string(i));
    }
    if (link == telvo::model::yjt || link == telvo::model::yjt_scale) rows.push_back("Transform: Yeo-Johnson (lambda)");
    return rows;
}

// Each pair of members appears once, so three members give three rows: (1,2), (1,3), (2,3). The
// block part of standardized() walks the pairs in the same order, which keeps both lists aligned.
std::vector<std::string> Model::parameters_multi() const {
    strings rows;
    for (std::size_t i = 0; i < fixed.size(); ++i)
        for (std::size_t j = i + 1; j < fixed.size(); ++j)
            rows.push_back("Variance : Cov(" + fixed[i].nameNoModifier() + "," + fixed[j].nameNoModifier() + ")");
    return rows;
}

// Variances come first, then covariances, then the full set of fixed effects for each outcome. Two
// outcomes with three fixed names give 2 + 1 + 6 = 9 rows.
std::vector<std::string> Model::parameters_multivar() const {
    strings rows;
    for (const auto& o : outcomes) rows.push_back("Variance : Var(" + o.name() + ")");
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        for (std::size_t j = i + 1; j < outcomes.size(); ++j)
            rows.push_back("Variance : Cov(" + outcomes[i].name() + "," + outcomes[j].name() + ")");
    for (const auto& o : outcomes) {
        for (const auto& f : fixed)
            for (const auto& n : f.names()) rows.push_back("   Fixed : " + o.name() + " ~ " + n);
        for (const auto& c : fixedCompute)
            for (const auto& n : c.names()) rows.push_back("   Fixed : " + o.name() + " ~ " + n);
    }
    return rows;
}

std::vector<std::string> Model::rsquare() const {
    for (const auto& o : outcomes) {
        // The first outcome of either special type decides: a missing term ends the scan and lets
        // the rows be built, a variance term yields none.
        if (o.termType == telvo::model::missing) break;
        if (o.termType == telvo::model::variance) return {};
    }
    const int k = kind();
    if (k == 3 || (k >= 8 && k <= 12) || outcomes.size() > 1) return {};
    strings rows{"R2: Coefficients"};
    // Without levels or random effects there is nothing to split by level, and the residual row
    // goes without a level in its label.
    if (levels == 0 || n_re() == 0) {
        rows.push_back("R2: Residual Variation");
        return rows;
    }
    for (int u = 0; u < levels; ++u) {
        // Maps the printed level back to the level index used by the random terms. With two
        // levels, u = 0 prints Level-2 and reads index 1, while u = 1 prints Level-3 and reads
        // index 0.
        const int t = levels - 1 - u;
        const std::string level = std::to_string(u + 2);
        const int effects = n_re(static_cast<unsigned>(t));
        bool intercept = false;
        for (const auto& r : random)
            if (r.variable->kind == telvo::data::type(5) && r.isRE(t)) intercept = true;
        if (intercept) {
            rows.push_back("R2: Level-" + level + " Random Intercepts");
            // The intercept is itself one of the counted effects, so a slopes row needs at least
            // two.
            if (effects >= 2) rows.push_back("R2: Level-" + level + " Random Slopes");
        } else if (effects > 0) {
            rows.push_back("R2: Level-" + level + " Random Slopes");
        }
    }
    rows.push_back("R2: Level-1 Residual Variation");
    return rows;
}

std::vector<std::string> Model::standardized() const {
    const int k = kind();
    if (k == 8 || k == 10 || k == 11 || k == 12) return {};
    strings rows;
    if (k == 9) {
        for (std::size_t i = 0; i < fixed.size(); ++i)
            for (std::size_t j = i + 1; j < fixed.size(); ++j)
                rows.push_back("Cor(" + fixed[i].nameNoModifier() + "," + fixed[j].nameNoModifier() + ")");
        return rows;
    }
    if (outcomes.size() > 1) {
        for (const auto& o : outcomes) rows.push_back(" SD(" + o.name() + ")");
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            for (std::size_t j = i + 1; j < outcomes.size(); ++j)
                rows.push_back("Cor(" + outcomes[i].name() + "," + outcomes[j].name() + ")");
        return rows;
    }
    // Same levels and same triangle as in parameters(), with correlations and standard deviations
    // in place of covariances and variances. A change to one loop has to be made in the other.
    for (int t = levels - 1; t >= 0; --t) {
        const std::string L = std::to_string(levels - t + 1);
        const strings N = randomList(*this, t);
        for (std::size_t j = 0; j < N.size(); ++j) {
            for (std::size_t i = 0; i < j; ++i) rows.push_back("Variance : L" + L + " : Cor(" + N[j] + "," + N[i] + ")");
            rows.push_back("Variance : L" + L + " : SD(" + N[j] + ")");
        }
    }
    // For these models the intercept row is kept and the residual SD row is left out.
    const bool everyFixed = link == telvo::model::logit || k == 3;
    // A model whose residual variances come from a variance model (also
    // under the Yeo-Johnson link) has no one residual SD.
    const bool caseVariances = link == telvo::model::yjt_scale || (link >= telvo::model::scale && link <= telvo::model::hev);
    if (!everyFixed && !caseVariances) rows.push_back("Variance : Residual SD");
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        // Only the head of the list can be the intercept, and it is skipped where it has no
        // standardized row.
        if (i == 0 && fixedIntercept && !everyFixed) continue;
        appendAll(rows, fixed[i].names());
    }
    for (const auto& c : fixedCompute) appendAll(rows, c.names());
    return rows;
}

std::string Model::reName(int column) const {
    const std::size_t R = random.size();
    const std::size_t C = randomCompute.size();
    for (std::size_t p = 0; p < outcomes.size(); ++p) {
        // An unsigned count: a column before this outcome's block matches nothing.
        std::uint32_t c = static_cast<std::uint32_t>(column) - static_cast<std::uint32_t>(p * (R + C));
        for (int t = levels - 1; t >= 0; --t) {
            // Level identifiers are stored in the opposite order to t, so the highest index reads
            // the first identifier.
            const std::string s = "[" + identifiers.at(static_cast<std::size_t>(levels - 1 - t))->label + "]";
            auto nameOf = [&](const std::string& n) {
                // An intercept is shown by its level alone, as in "[school]", while a slope x
                // becomes "x[school]". A name that already ends in the level's label is kept, so
                // the suffix is not doubled.
                if (n == "1" || n == "Intercept") return s;
                if (boost::algorithm::ends_with(n, s)) return n;
                return n + s;
            };
            for (const auto& r : random) {
                if (!r.isRE(t)) continue;
                const std::uint32_t w = static_cast<std::uint32_t>(r.indicator().size());
                if (w == 0) continue;
                if (c < w) return nameOf(r.names()[c]);
                // The count is reduced by the width of each term passed over. With widths 1 and 2,
                // column 2 becomes 1 after the first term and picks the second name of the second.
                // This needs as many names as indicators in a term.
                c -= w;
            }
            for (const auto& rc : randomCompute) {
                const std::uint32_t w = static_cast<std::uint32_t>(rc.indicators().size());
                if (w == 0) continue;
                if (c < w) return nameOf(rc.names()[c]);
                c -= w;
            }
        }
    }
    // A column beyond the last random effect gets an empty name instead of an error.
    return "";
}

// The largest possible width means the text never reaches the limit, so the statement stays on one
// line.
std::string Model::command() const { return command(UINT_MAX, ""); }

std::string Model::command(unsigned int width, const std::string& breakText) const {
    std::string text;
    unsigned int k = 1;
    auto wrapped = [&](const std::string& piece) {
        text += piece;
        if (text.size() > static_cast<std::size_t>(static_cast<unsigned int>(width * k))) {
            // A break follows the piece that crossed the limit, never splitting it, and the limit
            // then grows by one width. At width 65 the breaks come once the whole text, earlier
            // breaks included, passes 65 and then 130.
            text += breakText;
            ++k;
        }
    };
    const int kd = kind();
    if (kd == 8) return name();
    if (kd == 9) {
        // With two members the arrow says it all; with any other number the full list is written
        // on both sides.
        if (fixed.size() == 2) {
            wrapped(fixed[0].nameNoModifier());
            wrapped(" <-> ");
            wrapped(fixed[1].nameNoModifier());
            return text;
        }
        for (const auto& f : fixed) wrapped(f.nameNoModifier() + " ");
        wrapped("<-> ");
        for (const auto& f : fixed) wrapped(f.nameNoModifier() + " ");
        return text;
    }
    if (kd == 10) {
        std::vector<telvo::model::parameter> params;
        for (const auto& f : fixed)
            for (const auto& p : f.parameter()) params.push_back(p);
        // The statement form has places for exactly two values, so any other number can't be
        // written.
        if (params.size() != 2) throw telvo::error_debug("Parameter command cannot be generated.");
        return name() + " ~ " + outcomes.front().modifier.string() + "(" + params[0].valueStr() + ", " +
               params[1].valueStr() + ")";
    }
    if (kd == 11) return name() + " = " + outcomes.front().modifier.string();

    // The outcome part is added directly, so no break can follow it, though its length still
    // counts towards the limit.
    text = name() + " ~ ";
    auto terms = [&](const std::vector<anyVariable>& list) {
        for (const auto& t : list) {
            const std::string p = t.param.name();
            for (const auto& n : t.names())
                if (n != "1") wrapped(n + p + " ");
        }
    };
    auto computed = [&](const std::vector<telvo::model::combinationOfAnyVariable>& list) {
        for (const auto& c : list) {
            const std::string p = c.param.name();
            for (const auto& n : c.names()) wrapped(n + p + " ");
        }
    };
    terms(fixed);
    computed(fixedCompute);
    // With no fixed terms at all the right side would be blank, so the absent intercept is written
    // as fixed to zero.
    if (fixed.empty() && fixedCompute.empty()) text += "Intercept@0 ";
    const int effects = n_re();
    // A random part holding only the intercept is not written out.
    if (effects > 0 && !(effects == 1 && randomIntercept)) {
        text += "| ";
        terms(random);
        computed(randomCompute);
    }
    // Trimming removes the space after the last term, and also a whitespace break that happened to
    // follow it.
    return boost::algorithm::trim_copy(text);
}

}  // namespace telvo
