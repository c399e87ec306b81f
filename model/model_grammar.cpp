// The MODEL command grammar: five passes over the statements (definitions,
// regressions, factor statements, covariances, variance lists), then the
// completing checks, the folding of models, the building of multivariate
// blocks and the final sort.

#include "model/model_grammar.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "expr/defines.hpp"
#include "model/number_text.hpp"
#include "model/r_formula.hpp"

namespace telvo {
namespace sem {

namespace {

using telvo::model::anyVariable;

std::string trimmed(const std::string& s) { return boost::algorithm::trim_copy(s); }

// Plain substring search with no sense of position or tokens, so the statement tests below depend
// on which operators contain one another: "<->" holds both "<-" and "->", and "=~" and "~~" both
// hold "~".
bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// An "=" counts as a definition only when no other operator appears. "b = a*2" passes, while "f =~
// x" fails on its "~".
bool isDefinition(const std::string& s) {
    return contains(s, "=") && !contains(s, "~") && !contains(s, "<-") && !contains(s, "->") && !contains(s, "=~");
}

// The reversed arrow is looked at before "~". "y <- x" is a regression, but "y <-> x" is not,
// because its "<-" runs on into ">". A statement such as "f -> x" has neither "<-" nor "~" and
// falls through to false.
bool isRegression(const std::string& s) {
    const std::size_t rev = s.find("<-");
    // The length test comes first so that a statement ending in "<-" is not indexed past its end;
    // it still counts as a regression.
    if (rev != std::string::npos) return rev + 2 >= s.size() || s[rev + 2] != '>';
    if (contains(s, "~~") || contains(s, "=~")) return false;
    return contains(s, "~");
}

// Position of the factor operator, or npos.
std::size_t factorOperator(const std::string& s) {
    // "->" is found inside "<->" as well, so the character before it decides: in "a <-> b" it is
    // "<" and the answer is npos. Both operators accepted here are two characters wide, which
    // callers rely on when they skip op + 2.
    std::size_t pos = s.find("->");
    if (pos == std::string::npos) return s.find("=~");
    if (pos > 0 && s[pos - 1] == '<') return std::string::npos;
    return pos;
}

bool isCovariance(const std::string& s) { return contains(s, "<->") || contains(s, "~~"); }

// What remains when no operator occurs: bare words, possibly decorated, such as "x y@2". The "|"
// test keeps a statement like "y | id" out, so that the last pass refuses it.
bool isVarianceList(const std::string& s) {
    return !contains(s, "=") && !contains(s, "<") && !contains(s, "~") && !contains(s, ">") && !contains(s, "|");
}

// The parameter of a correlation from its decoration, which the correlation
// statement has read: a number (fixed at v) or a label.
void setFromDecoration(telvo::model::parameter& p, const std::string& decoration, bool fixed, double v) {
    // Everything is reset first, so nothing of an earlier parameter survives. Both branches clear
    // isEmpty, and that flag is what later makes a second decoration of the same correlation an
    // error.
    p = telvo::model::parameter();
    if (fixed) {
        p.labelText.clear();
        p.fixedValue = v;
        p.startValue = v;
        p.hasStart = false;
        p.isEmpty = false;
        p.isEstimated = false;
        p.isLabeled = false;
    } else {
        // A label leaves the parameter free. The zeros are only fillers, since hasStart is false
        // and isEstimated is true.
        p.labelText = decoration;
        p.fixedValue = 0.0;
        p.startValue = 0.0;
        p.hasStart = false;
        p.isEmpty = false;
        p.isEstimated = true;
        p.isLabeled = true;
    }
}

// Correlation name of two items: the smaller in natural order first, then
// the characters that the term parser reads ("$", "*", "[", "]") encoded.
std::string correlationName(const std::string& left, const std::string& right) {
    // Ordering the sides makes "x <-> y" and "y <-> x" produce one name, "x#cor#y", so the second
    // statement finds the phantom variable that the first one made.
    std::string name = telvo::model::natural_less(left, right) ? left + "#cor#" + right : right + "#cor#" + left;
    return name;
}

// Each character becomes a run of "#" of its own length, which keeps "$" and "*" apart in the
// result. The replacements only insert "#", which no later step searches for, so they do not
// disturb one another. "x$1#cor#y$1" becomes "x#1#cor#y#1".
std::string encodeCorrelation(std::string name) {
    boost::algorithm::replace_all(name, "$", "#");
    boost::algorithm::replace_all(name, "*", "##");
    boost::algorithm::replace_all(name, "[", "###");
    boost::algorithm::replace_all(name, "]", "####");
    return name;
}

// The covariance pass compares these texts, ignoring case, to tell a variance from a correlation.
// The modifier is part of the text, so two terms on one variable with different modifiers are a
// correlation.
std::string displayName(const anyVariable& t) {
    if (t.termType == telvo::model::parameter_prior || t.termType == telvo::model::parameter_computation)
        return t.nameNoModifier();
    return t.nameNoModifier() + t.modifier.string();
}

// Terms of covariance and variance statements are parsed as outcomes, which
// always name a variable; guard the lookups that follow.
const anyVariable& withVariable(const anyVariable& t) {
    if (!t.variable) throw telvo::error_debug("Term without variable.");
    return t;
}

// True when the modifier was resolved to a variable, and also when it stayed as unresolved text,
// so that sideLevel can report that it could not parse the level. Text on a lag or a transformed
// term is not taken for a level.
bool hasLevelModifier(const anyVariable& t) {
    if (t.modifier.var) return true;
    return !t.modifier.text.empty() && t.termType != telvo::model::lag && !t.transformed;
}

// Turns factor, covariance and variance statements into regressions and residual variance
// parameters on the shared model list. Methods pass positions rather than references to one
// another, because adding a model can move the elements of the vector; a position is looked up
// again after the list may have changed.
class Grammar {
public:
    // Keeps references to both lists and changes both, so they must outlive this object.
    Grammar(telvo::ModelList& list, telvo::VariableList& variables) : list(list), variables(variables) {}

    // Position of the model of a variable's name, or -1.
    int modelOf(const std::string& name) const {
        // Linear search that returns the first match, using the model's own comparison with a
        // name.
        for (std::size_t i = 0; i < list.models.size(); ++i)
            if (list.models[i] == name) return static_cast<int>(i);
        return -1;
    }

    // Generated text goes through the same reader as a user's statement. It carries no line number
    // of its own; onStatement around the calling pass adds the line of the user's statement to an
    // error.
    void add(const std::string& text, const std::string& block) {
        list.add_model(telvo::block::one_model(text, block), variables);
    }

    // The model a term of a covariance or variance statement speaks about,
    // made as an outcome with nothing after "~" when it has none.
    int modelOfTerm(const anyVariable& t, const std::string& block, const char* missingMessage,
                    const char* debugMessage, bool make) {
        // The variable's own name is tried first, so a missing-data term is refused here only when
        // its model would have to be made.
        int p = modelOf(t.variable->name);
        if (p >= 0) return p;
        if (make && t.termType == telvo::model::missing) throw telvo::error(missingMessage);
        if (t.termType == telvo::model::random_effect) {
            // A random effect is represented by the model of its outcome, so the search is
            // repeated under that name before anything is added.
            const auto outcome = telvo::data::random::outcome(t.variable);
            p = modelOf(outcome->name);
            if (p >= 0) return p;
            if (!make) throw telvo::error_debug(debugMessage);
            // Nothing after "~" gives the outcome a model without naming a predictor, enough to
            // hold a residual variance or a correlation.
            add(outcome->name + " ~ ", block);
            p = modelOf(outcome->name);
        } else {
            if (!make) throw telvo::error_debug(debugMessage);
            add(t.variable->name + " ~ ", block);
            p = modelOf(t.variable->name);
        }
        // Guards the callers, which cast the result to an unsigned index: -1 would become a huge
        // position.
        if (p < 0) throw telvo::error_debug(debugMessage);
        return p;
    }

    // The level and the phantom partner of one side of a correlation.
    void sideLevel(const anyVariable& t, const std::string& text, const telvo::Model& m, bool left, int& level,
                   std::string& partner) const {
        // Three cases follow: an explicit level modifier, a named random effect, and a plain term.
        // Each sets the level used to place the phantom variable and the text appended to its name
        // in this side's regression.
        if (hasLevelModifier(t)) {
            if (t.termType == telvo::model::random_effect)
                throw telvo::error("ERROR: Named random effect '" + t.name() +
                                   "' cannot have level modifier in covariance.");
            // With no levels there is nothing for a modifier to select, so this is refused before
            // the range test, which would give a less helpful message.
            if (m.levels == 0)
                throw telvo::error("ERROR: Variable '" + m.name() + (left ? "'" : "' ") +
                                   "is single-level.\n       Cannot create covariance with random effects.");
            if (!t.modifier.var) throw telvo::error("ERROR: Could not parse level for '" + text + "'");
            // Valid levels run from 0 to m.levels - 1. With two levels, 0 and 1 are accepted and 2
            // is refused, because that number stands for a plain term below.
            level = static_cast<int>(t.modifier.var->level);
            if (level < 0 || level >= m.levels)
                throw telvo::error("ERROR: Invalid level selection. Mispecificaiton in '" + text + "'");
            partner = "$1";
            return;
        }
        if (t.termType == telvo::model::random_effect) {
            // A named random effect brings its own level. Its predictor becomes the partner: a
            // predictor x gives "$x", and an empty one gives "$1".
            const auto re = telvo::data::random::convert(t.variable);
            level = static_cast<int>(re->level);
            partner = re->statement.predictor.empty() ? "$1" : "$" + re->statement.predictor;
            return;
        }
        // A plain term gets the number just past the last random-effect level and no partner, so
        // the phantom enters its regression by name alone.
        level = m.levels;
        partner.clear();
    }

    // Both sides may list several items, and every left item is paired with every right one: "a b
    // ~~ c d" handles a with c, a with d, b with c and b with d. Each pair is then either a
    // variance or a correlation.
    void covariance(const telvo::block::one_model& s, bool waldtest) {
        const std::string& statement = s.statement;
        // This refuses the whole statement form, including a variance written "y ~~ y", before any
        // model is touched.
        if (waldtest)
            throw telvo::error(
                "ERROR: Cannot specify WALDTEST model differences with correlations.\n       Specify tests via the "
                "'parameter = value' specificaiton.");
        // The width must follow the operator found, 3 for "<->" and 2 for "~~", or the right side
        // would begin with a leftover character. The caller has already checked that one of them
        // is present.
        std::size_t op = statement.find("<->");
        std::size_t width = 3;
        if (op == std::string::npos) {
            op = statement.find("~~");
            width = 2;
        }
        const auto lefts = telvo::splitWords(trimmed(statement.substr(0, op)));
        // Not const, because correlation cuts the "@" text off the item it is given.
        auto rights = telvo::splitWords(trimmed(statement.substr(op + width)));
        for (const auto& L : lefts) {
            const auto lt = withVariable(anyVariable::parse(L, variables, nullptr, true));
            for (auto& R : rights) {
                // Looked up for each pair, since handling the previous pair may have added models.
                int prefix = modelOfTerm(lt, s.block,
                                         "ERROR: Correlations not allowed with missing models.\n       Use an ordinal "
                                         "model and a missing data indicator instead.",
                                         "Couldn't find prefix model even after making!", true);
                // The text after "@" decorates a variance as a term's
                // coefficient, and a correlation by the correlation's own
                // reading, so a correlation's partner is read without it.
                const auto rt = withVariable(anyVariable::parse(R.substr(0, R.find('@')), variables, nullptr, true));
                // The same term on both sides asks for a variance. Case is ignored, so "y ~~ Y" is
                // one too. The right item is then parsed again with its "@" text, which a variance
                // takes as its parameter.
                if (boost::iequals(displayName(lt), displayName(rt))) {
                    variance(lt, withVariable(anyVariable::parse(R, variables, nullptr, true)), prefix, statement);
                    continue;
                }
                correlation(lt, L, rt, R, prefix, s);
            }
        }
    }

    void variance(const anyVariable& lt, const anyVariable& rt, int prefix, const std::string& statement) {
        if (lt.termType == telvo::model::missing)
            throw telvo::error("ERROR: Cannot specify variances for missingness models.\n       Invalid Syntax : '" +
                               statement + "'");
        if (lt.termType == telvo::model::random_effect)
            throw telvo::error("ERROR: Cannot specify variances for random effects.\n       Invalid Syntax : '" +
                               statement + "'");
        telvo::Model& m = list.models[static_cast<std::size_t>(prefix)];
        // Only the first parameter of the right-hand term is used, so in "y ~~ y@v" the variance
        // takes its parameter from the "@v" of the right item.
        const auto p = rt.parameter().front();
        // The first statement sets the parameter. After that a bare "y ~~ y" changes nothing,
        // while one that brings a parameter is an error, so an earlier setting is not overwritten
        // silently.
        if (m.residualVariance.isEmpty) {
            m.residualVariance = p;
        } else if (!p.isEmpty) {
            throw telvo::error("ERROR: The variance for \"" + lt.name() + "\" already has a parameter label.");
        }
    }

    // A correlation is built from a phantom variable shared by both outcomes. The phantom has a
    // model of its own, and the residual variance of that model holds the correlation's parameter.
    // A repeat of the same pair finds the phantom and can only add a decoration.
    void correlation(const anyVariable& lt, const std::string& L, const anyVariable& rt, std::string& R, int prefix,
                     const telvo::block::one_model& s) {
        const std::string& statement = s.statement;
        if (lt.termType == telvo::model::missing || rt.termType == telvo::model::missing)
            throw telvo::error(
                "ERROR: Cannot correlate missing data indicators with other variables.\n       Invalid Syntax : '" +
                statement + "'");
        std::string decoration;
        const std::size_t at = R.find('@');
        if (at != std::string::npos) {
            decoration = R.substr(at + 1);
            R = R.substr(0, at);
        }
        double v = 0.0;
        // A decoration that reads whole as a number fixes the correlation;
        // any other text labels it.
        const bool fixedValue = at != std::string::npos &&
                                telvo::model::decorationNumber(decoration, '@', R + "@" + decoration, v,
                                                               telvo::model::number_reading::whole_or_label);
        // Only a decoration read as a number is range checked; a label leaves v out of the
        // decision. 1.2 stops here, and exactly 1 or -1 stops at the next test.
        if (fixedValue && std::fabs(v) > 1.0)
            throw telvo::error("ERROR: Cannot fix correlations values to be outside of \xC2\xB1 1.\n       Problem "
                               "specification: " +
                               statement);
        // At exactly 1 the two residuals are one: their covariance matrix is
        // singular in every iteration.
        if (fixedValue && std::fabs(v) == 1.0)
            throw telvo::error("ERROR: Cannot fix a correlation at \xC2\xB1 1: the residual covariance matrix\n"
                               "       would be singular. Fix it between -1 and 1, or leave it free.\n"
                               "       Problem specification: " +
                               statement);
        // Checked before the name is formed: ordering the two sides reads the
        // digits of a start value as a number, which a long one overflows.
        if (L.find('%') != std::string::npos || R.find('%') != std::string::npos)
            throw telvo::error("ERROR: Cannot set start values for correlations.\n       Problem specification: " +
                               statement);
        // The name is formed from the item texts, modifiers included, so correlations of the same
        // two variables at different levels get separate phantoms.
        std::string name = correlationName(L, R);
        name = encodeCorrelation(name);

        // Making the right side's model may change the list, and then the left position found
        // earlier can no longer be relied on. The second lookup passes make as false because that
        // model already exists, which also means its empty message is not used.
        const std::size_t before = list.models.size();
        const int suffix = modelOfTerm(rt, s.block,
                                       "ERROR: Correlations not allowed with missing models.\n       Use an ordinal "
                                       "model and a missing data indicator instead.",
                                       "Couldn't find suffix model even after making!", true);
        if (list.models.size() != before) {
            prefix = modelOfTerm(lt, s.block, "", "Couldn't find prefix model when it should have already been made!",
                                 false);
        }

        // An unknown name means this pair is met for the first time, so the phantom and its
        // statements are made here.
        if (!variables.find(name)) {
            const telvo::Model& pm = list.models[static_cast<std::size_t>(prefix)];
            const telvo::Model& sm = list.models[static_cast<std::size_t>(suffix)];
            int leftLevel = 0, rightLevel = 0;
            std::string leftPartner, rightPartner;
            sideLevel(lt, L, pm, true, leftLevel, leftPartner);
            sideLevel(rt, R, sm, false, rightLevel, rightPartner);
            // Copied before the calls to add, because pm and sm refer into the vector and would
            // dangle once it grows.
            const std::string prefixName = pm.name();
            const std::string suffixName = sm.name();
            // The phantom sits at the lower of the two level numbers. A random effect at level 1
            // paired with a plain term in a two-level model, numbered 2, gives level 1.
            variables.add_phantom(name, static_cast<std::uint32_t>(std::min(leftLevel, rightLevel)));
            add(prefixName + " ~ " + name + leftPartner, s.block);
            add(suffixName + " ~ " + name + rightPartner, s.block);
            // This statement must come last: the decoration below is written to
            // list.models.back(), which has to be the phantom's own model.
            add(name + " ~ 0", s.block);
            if (!decoration.empty())
                setFromDecoration(list.models.back().residualVariance, decoration, fixedValue, v);
            return;
        }
        // Naming a known pair again without a decoration is allowed and changes nothing.
        if (decoration.empty()) return;
        const int own = modelOf(name);
        if (own < 0) throw telvo::error_debug("Can't find correlation model when it should exist!");
        telvo::Model& cm = list.models[static_cast<std::size_t>(own)];
        // One decoration per correlation; a second is refused even if it has the same text.
        if (!cm.residualVariance.isEmpty)
            throw telvo::error("ERROR: The correlation for '" + lt.name() + "' and '" + rt.name() +
                               "' already has a parameter label.");
        setFromDecoration(cm.residualVariance, decoration, fixedValue, v);
    }

    void factor(const telvo::block::one_model& s) {
        const std::string& statement = s.statement;
        const std::size_t op = factorOperator(statement);
        if (op == std::string::npos) return;
        // At least one character must follow the two of the operator. "f ->" leaves only 2 and is
        // refused.
        if (statement.size() - op < 3)
            throw telvo::error("ERROR: The MODEL command \"" + statement + "\" is not correctly specified.\n");
        const std::string left = trimmed(statement.substr(0, op));
        const std::size_t bar = statement.find('|');
        const std::size_t start = op + 2;
        // The indicators end at the "|" if one follows the operator. The rest, bar included, is
        // kept as the tail and repeated for each indicator.
        const std::string right =
            trimmed(bar == std::string::npos || bar < start ? statement.substr(start) : statement.substr(start, bar - start));
        const std::string tail = bar == std::string::npos ? std::string() : " " + statement.substr(bar);

        const auto leftVariable = variables.find(left);
        // One loading has to be fixed to give a latent factor its scale. Only the first indicator
        // qualifies, and only when the left side is a latent variable and free loadings are not
        // the default.
        bool firstLoading = !defaults::freeloadings && leftVariable &&
                            leftVariable->kind == telvo::data::type::latent && left != "0";
        std::vector<std::string> indicators;
        for (auto item : telvo::splitWords(right)) {
            std::string decoration;
            // The decoration keeps its "@" or "%" mark because it moves from the indicator to the
            // factor in the generated regression.
            std::size_t mark = item.find('@');
            if (mark == std::string::npos) mark = item.find('%');
            if (mark != std::string::npos) {
                decoration = item.substr(mark);
                item = item.substr(0, mark);
            }
            // A repeated indicator would load on the factor twice in one
            // regression, two identical predictors.
            for (const std::string& earlier : indicators)
                if (boost::iequals(earlier, item))
                    throw telvo::error("ERROR: The indicator '" + item +
                                       "' is named twice in one factor statement.\n"
                                       "       Each indicator loads on a factor once.\n"
                                       "       Problem statement: " +
                                       statement);
            indicators.push_back(item);
            std::string factorText = left;
            // A decoration the user gave to the first indicator takes the place of the fixed 1.
            // The flag is cleared either way, so no later indicator is fixed in its stead.
            if (firstLoading && decoration.empty()) factorText += "@1";
            add(item + " ~ " + factorText + decoration + tail, s.block);
            firstLoading = false;
        }
        // A factor that no regression has as its outcome still needs a model, so an empty one is
        // added. Constants, the intercept, fixed variables and names that are no known variable
        // are left out.
        if (modelOf(left) < 0 && left != "1" && left != "0" && !boost::iequals(left, "Intercept") && leftVariable &&
            !leftVariable->fixed())
            add(left + " ~ ", s.block);
    }

    // Naming a variable makes sure it has a model; a decoration also sets the residual variance.
    // "x y@2" does the first for x and both for y.
    void varianceList(const telvo::block::one_model& s) {
        for (const auto& item : telvo::splitWords(s.statement)) {
            const auto t = withVariable(anyVariable::parse(item, variables, nullptr, true));
            int p = modelOf(t.variable->name);
            if (p < 0) {
                // Tested before modelOfTerm, whose own refusal of missing-data terms would print
                // the empty message passed to it below.
                if (t.termType == telvo::model::missing)
                    throw telvo::error(
                        "ERROR: Cannot specify variances for missingness models.\n       Invalid Syntax : '" + item +
                        "'");
                p = modelOfTerm(t, s.block, "", "Couldn't find model even after making!", true);
            }
            // A bare name has done its work once the model exists, and it may be repeated freely.
            // Only items with a parameter reach the test for a second setting.
            if (t.param.isEmpty) continue;
            telvo::Model& m = list.models[static_cast<std::size_t>(p)];
            if (!m.residualVariance.isEmpty)
                throw telvo::error("ERROR: The variance for \"" + t.name() + "\" already has a parameter label.");
            m.residualVariance = t.param;
        }
    }

private:
    telvo::ModelList& list;
    telvo::VariableList& variables;
};

// A stable sort: the term order of mixed-case names is not a strict weak
// order, and an unbounded partitioning sort could run past the list.
void sortModels(std::vector<telvo::Model>& models) {
    std::stable_sort(models.begin(), models.end(),
                     [](const telvo::Model& a, const telvo::Model& b) { return a < b; });
}

// Declares the names the definitions among the statements give, so that
// regressions may use them before they are bound.
void declareDefinitions(const std::vector<telvo::block::one_model>& statements, telvo::evaluate::defines& defines) {
    // Only the name before the first "=" is recorded, trimmed and in lower case: "Total = a*b"
    // declares "total". Lookups must use lower case too.
    for (const auto& s : statements)
        if (isDefinition(s.statement))
            defines.define(telvo::to_lower(trimmed(s.statement.substr(0, s.statement.find('=')))));
}

}  // namespace

std::string statementLine(std::size_t line) {
    return line == 0 ? std::string()
                     : "\n       The statement begins on line " + std::to_string(line) + " of the input file.";
}

// Runs the work once and lets its errors through, adding the statement's line to plain ones.
void onStatement(const telvo::block::one_model& s, const std::function<void()>& work) {
    try {
        work();
    } catch (telvo::error& e) {
        // The exact type is compared, so an error of a derived class keeps its message as it is.
        // The catch is by reference and the bare throw passes on the same object, so both the
        // added text and the type are kept.
        if (typeid(e) == typeid(telvo::error)) e.msg += statementLine(s.line);
        throw;
    }
}

namespace {

// The text with every run of blanks made one blank, for comparing statements.
std::string foldedBlanks(const std::string& text) {
    std::string folded;
    for (const char c : boost::algorithm::trim_copy(text)) {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // can have for bytes outside ASCII. Tabs and line breaks count as blanks as well.
        const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blank && !folded.empty() && folded.back() == ' ') continue;
        folded += blank ? ' ' : c;
    }
    return folded;
}

std::string names(const std::vector<std::string>& list, const char* between = " ") {
    std::string text;
    for (const std::string& n : list) text += (text.empty() ? "" : between) + n;
    return text;
}

}  // namespace

// Stops at the first regression written as an R formula, throwing an error that offers the same
// model in this language where one can be written. Returning normally means that no statement was
// refused. The offer is tested by reading it with the real model reader before it is shown.
void refuseRFormulas(const std::vector<telvo::block::one_model>& statements, const telvo::VariableList& variables,
                     const std::function<bool(const std::string&)>& isVariable,
                     const std::function<bool(const std::string&, const std::string&)>& within,
                     const offer_variables& under) {
    // The names the MODEL command defines, which an offered statement may use.
    telvo::evaluate::defines defined;
    declareDefinitions(statements, defined);
    std::vector<std::string> given;
    for (const auto& id : variables.id())
        if (id) given.push_back(id->name);
    for (const auto& s : statements) {
        std::string statement = trimmed(s.statement);
        if (!isRegression(statement)) continue;
        const std::size_t rev = statement.find("<-");
        // Both directions are brought to the "~" form, so the formula reader sees one notation and
        // the messages quote it.
        if (rev != std::string::npos) statement.replace(rev, 2, "~");
        const telvo::model::r_formula r = telvo::model::readRFormula(statement);
        if (!r.recognised) continue;
        // A call of a function named I, offset or factor keeps this
        // language's meaning where that name is a variable or a definition.
        bool own = !r.calls.empty();
        // Every function the formula calls must be a known name for the statement to be left
        // alone. With no calls the flag starts false, so such a statement goes on to the refusal.
        for (const std::string& name : r.calls)
            own = own && (variables.find(name) || defined.find(telvo::to_lower(name)) != nullptr);
        if (own) continue;
        onStatement(s, [&] {
            std::string message = "ERROR: The MODEL statement \"" + statement +
                                  "\" is written as an R formula.\n"
                                  "       Here the predictors are separated by blanks, not \"+\", and the random\n"
                                  "       effects follow one \"|\" after them; their clusters are those of the\n"
                                  "       CLUSTERID command.";
            telvo::model::r_rewrite answer = telvo::model::rewriteRFormula(r, isVariable, within);
            // Whether the CLUSTERID command given names the identifiers the
            // statement needs.
            bool same = given.size() == answer.clusters.size();
            for (const std::string& cluster : answer.clusters) {
                bool found = false;
                for (const std::string& id : given)
                    if (telvo::sameName(id, cluster)) found = true;
                same = same && found;
            }
            // A rewrite that needs no clusters can keep whatever the input declares.
            const bool ownClusters = answer.clusters.empty() || same;
            // The commands the offer comes with: its identifiers where the
            // CLUSTERID command given names others, and the ordinal and
            // nominal variables that the input does not declare so.
            std::vector<std::string> ordinal;
            for (const std::string& name : answer.ordinal) {
                const auto v = variables.find(name);
                // A nominal declaration is accepted here as well, so no ORDINAL command is
                // suggested for such a variable. The nominal list below asks for exactly nominal.
                if (!v || (v->kind != telvo::data::type::ordinal && v->kind != telvo::data::type::nominal))
                    ordinal.push_back(name);
            }
            std::vector<std::string> nominal;
            for (const std::string& name : answer.nominal) {
                const auto v = variables.find(name);
                if (!v || v->kind != telvo::data::type::nominal) nominal.push_back(name);
            }
            const std::vector<std::string>& clusters = ownClusters ? given : answer.clusters;

            // A statement is offered only where the MODEL command reads it
            // with the commands it comes with; the reader's own refusal says
            // why not (a name that is no variable, the outcome among the
            // terms). A statement without "|" has a random intercept at every
            // level of the CLUSTERID command: R's formula without random
            // effects is written with "| 0".
            std::vector<std::string> interceptLevels;
            if (!answer.model.empty()) {
                try {
                    // The input's own variables serve when nothing would have to be declared
                    // differently. Otherwise the offer must be read against a list built as if the
                    // suggested commands were present.
                    const telvo::VariableList reading =
                        ownClusters && ordinal.empty() && nominal.empty() ? variables : under(clusters, ordinal, nominal);
                    // Built only for its effect: a statement the reader refuses throws here. The
                    // definitions are passed so that names they declare are accepted.
                    const telvo::Model offered(answer.model, reading, &defined);
                    if (answer.model.find('|') == std::string::npos &&
                        (!offered.random.empty() || !offered.randomCompute.empty())) {
                        // The levels are recorded before "| 0" is added, for the explanation in
                        // the message. The changed statement is then read once more, so the text
                        // actually offered has been tested too.
                        for (const auto& id : offered.identifiers) interceptLevels.push_back(id->name);
                        answer.model += " | 0";
                        const telvo::Model without(answer.model, reading, &defined);
                    }
                } catch (const std::exception& e) {
                    std::string refusal = e.what();
                    // The refusal is quoted inside another message, so its 7-character "ERROR: "
                    // prefix and its indentation are taken off; the indentation is put back when
                    // the reason is added below.
                    if (boost::algorithm::starts_with(refusal, "ERROR: ")) refusal.erase(0, 7);
                    boost::algorithm::replace_all(refusal, "\n       ", "\n");
                    // The reason quotes the model, so it must be built before the model is
                    // cleared. An empty model is the sign that nothing can be offered.
                    answer.reason = "R's terms, written here as \"" + answer.model + "\", are refused:\n" + refusal;
                    answer.model.clear();
                }
            }
            // An offer that is the statement itself reads here as written:
            // the statement is no R formula, and the grammar takes it.
            if (!answer.model.empty() && foldedBlanks(answer.model) == foldedBlanks(statement)) return;
            if (answer.model.empty()) {
                message += " This model cannot be written here:\n       " +
                           boost::algorithm::replace_all_copy(answer.reason, "\n", "\n       ");
                throw telvo::error(message);
            }
            message += " The same model is written:\n         " + answer.model + ";";
            std::vector<std::string> commands;
            // Only commands that differ from the input are listed, and the last name needs no
            // separator after it.
            if (!ownClusters) commands.push_back("CLUSTERID: " + names(answer.clusters) + ";");
            if (!ordinal.empty()) commands.push_back("ORDINAL: " + names(ordinal) + ";");
            if (!nominal.empty()) commands.push_back("NOMINAL: " + names(nominal) + ";");
            if (!commands.empty())
                message += std::string("\n       with the command") + (commands.size() > 1 ? "s" : "") + "\n         " +
                           names(commands, "\n         ");
            if (!interceptLevels.empty()) {
                std::vector<std::string> groups;
                // Shows each level as the R term it matches, for example "(1 | school) + (1 |
                // class)".
                for (const std::string& id : interceptLevels) groups.push_back("(1 | " + id + ")");
                message += "\n       Without \"| 0\" the statement has a random intercept at every level of the\n"
                           "       CLUSTERID command, as R's " + names(groups, " + ") + " gives.";
            }
            if (!answer.nominal.empty()) {
                std::vector<std::string> written;
                for (const std::string& name : answer.nominal) written.push_back("factor(" + name + ")");
                const bool one = answer.nominal.size() == 1;
                message += "\n       Here R's " + telvo::model::nameList(written) + (one ? " is the nominal predictor " : " are the nominal predictors ") +
                           telvo::model::nameList(answer.nominal) + ",\n       named in the NOMINAL command.";
            }
            if (r.family == "binomial") {
                // Reads the rewrite's full ordinal list, not the local one, which is empty when
                // the variable is already declared. A binomial formula therefore needs a rewrite
                // that names its outcome there.
                const std::string& y = answer.ordinal.front();
                message += r.link == "logit"
                               ? "\n       Here R's family = binomial is the logistic model of the ORDINAL\n       variable " +
                                     y + ", written logit(" + y + "); without logit() its model is the\n       probit one."
                               : "\n       Here R's binomial family with the probit link is the model of the\n       ORDINAL variable " +
                                     y + "; written logit(" + y + ") its model is the logistic one.";
            }
            if (!r.product.empty())
                message += "\n       Here \"" + r.product + "\" is the product alone; R's main effects are\n"
                           "       written beside it.";
            if (!r.computed.empty())
                message += "\n       Here \"" + r.computed + "\" is a computed term; R's terms of it are\n"
                           "       written out.";
            throw telvo::error(message);
        });
    }
}

// Later passes depend on what earlier ones leave in the list: covariances and variance lists look
// for models that regressions and factor statements have made, and add empty ones only where none
// is found.
telvo::ModelList _parse(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                        const telvo::block::map& blocks, bool waldtest) {
    // Trims the caller's statements in place. The factor pass relies on it, since its length test
    // would otherwise count trailing blanks as an indicator.
    for (auto& s : statements) boost::algorithm::trim(s.statement);
    telvo::ModelList list;
    list.blocks = blocks;
    // Must exist before any statement is read, because the first pass writes the defined names
    // into it.
    list.defines = std::make_shared<telvo::evaluate::defines>();
    list.models.reserve(statements.size());
    Grammar grammar(list, variables);

    // Pass 1: declare the defined names so that regressions may use them.
    declareDefinitions(statements, *list.defines);

    // Pass 2: regressions and reversed regressions.
    for (const auto& s : statements) {
        if (!isRegression(s.statement)) continue;
        onStatement(s, [&] {
            // The arrow is replaced in a copy, so later passes still classify the statement by its
            // original text.
            telvo::block::one_model copy = s;
            const std::size_t rev = copy.statement.find("<-");
            if (rev != std::string::npos) copy.statement.replace(rev, 2, "~");
            list.add_seq(copy, variables);
        });
    }
    if (defaults::reduce_models) list.checkTransform();

    // Pass 3: factor statements.
    for (const auto& s : statements) onStatement(s, [&] { grammar.factor(s); });

    // Pass 4: covariances and variances.
    for (const auto& s : statements)
        if (isCovariance(s.statement)) onStatement(s, [&] { grammar.covariance(s, waldtest); });

    // Pass 5: variance lists; a statement that no pass takes is refused, so
    // that no part of a user's model is dropped without a word.
    for (const auto& s : statements) {
        const std::string& t = s.statement;
        if (isVarianceList(t)) {
            onStatement(s, [&] { grammar.varianceList(s); });
            continue;
        }
        // A definition or any statement already handled is skipped. "y | id" is an example of what
        // is left: the bar keeps it from being a variance list, and it has no operator.
        if (isDefinition(t) || isRegression(t) || factorOperator(t) != std::string::npos || isCovariance(t)) continue;
        onStatement(s, [&] {
            throw telvo::error("ERROR: The MODEL command \"" + trimmed(t) +
                               "\" is not correctly specified.\n       Each equation must be separated by "
                               "semicolon and take on the following form:\n           outcome ~ predictors");
        });
    }

    list.checkMissingModels(variables);
    // These checks look at the list after all statements are in, and a Wald test's models skip the
    // factor check.
    if (!waldtest) list.checkFactorModels(variables);
    if (defaults::reduce_models) list.reduce();
    // Runs after the folding, so the models are checked in the form the next steps use.
    for (const telvo::Model& m : list.models)
        if (m.kind() == 7) m.checkPhantomLevels();
    if (defaults::optimize_models) {
        list.optimize();
        // Belongs to the optimized list and so runs only when optimize has run.
        list.checkFixedCorrelations();
    }
    // Last, since sorting changes the positions of the models.
    if (defaults::sort_models) sortModels(list.models);
    return list;
}

// Works from the text alone, without a variable list or any model being built. It tests the
// statement kinds one after another and records lower-case names, so callers must compare in lower
// case.
statement_outline outline(const std::vector<telvo::block::one_model>& statements) {
    statement_outline out;
    // A term's name without its decoration ("@1", "%0.5") or list brackets.
    auto bare = [](std::string word) {
        // Cutting at the first mark comes before the brackets go: "(Y1@1" becomes "y1". A word
        // made only of brackets becomes empty.
        const std::size_t mark = word.find_first_of("@%");
        if (mark != std::string::npos) word.erase(mark);
        word.erase(std::remove(word.begin(), word.end(), '('), word.end());
        word.erase(std::remove(word.begin(), word.end(), ')'), word.end());
        return telvo::to_lower(word);
    };
    for (const auto& s : statements) {
        const std::string text = trimmed(s.statement);
        if (isDefinition(text)) continue;
        if (isRegression(text)) {
            const std::size_t rev = text.find("<-");
            std::string left = trimmed(text.substr(0, rev != std::string::npos ? rev : text.find('~')));
            const std::string head = telvo::to_lower(left.substr(0, left.find('(')));
            // A bracket after the first character means a function around the outcome, as in
            // "logit(y)". One at the very start, as in "(y1 y2)", only groups a list.
            const bool wrapped = left.find('(') != std::string::npos && left.find('(') > 0;
            for (const auto& word : telvo::splitWords(wrapped ? left.substr(left.find('(')) : left)) {
                const std::string name = bare(word);
                if (name.empty()) continue;
                if (wrapped && head == "var") {
                    // The variable in "var(y) ~ x" is kept apart from the outcomes, since the
                    // statement models its variance.
                    out.varianceModels.insert(name);
                    continue;
                }
                if (boost::algorithm::ends_with(name, ".missing")) continue;
                // A logistic outcome is entered in both sets, so the outcomes stay complete.
                if (wrapped && head == "logit") out.logistic.insert(name);
                out.outcomes.insert(name);
            }
            continue;
        }
        const std::size_t op = factorOperator(text);
        if (op != std::string::npos) {
            const std::size_t bar = text.find('|');
            // The length leaves out the operator. In "f -> y1 y2 | id" the operator is at 2 and
            // the bar at 11, so 7 characters are taken from position 4: " y1 y2 ".
            const std::string right = text.substr(op + 2, bar == std::string::npos || bar < op ? std::string::npos
                                                                                                 : bar - op - 2);
            const std::string factor = bare(trimmed(text.substr(0, op)));
            // Constants cannot be outcomes. The indicators always are, because each becomes the
            // left side of a regression on the factor.
            if (factor != "0" && factor != "1" && factor != "intercept") out.outcomes.insert(factor);
            for (const auto& word : telvo::splitWords(right)) out.outcomes.insert(bare(word));
            continue;
        }
        if (isCovariance(text)) {
            const std::size_t at = text.find("<->");
            const std::size_t width = at != std::string::npos ? 3 : 2;
            const std::size_t o = at != std::string::npos ? at : text.find("~~");
            // All names of both sides form one block: "a b ~~ c" gives a, b and c together. A set
            // drops repeats, which is how a variance ends up with a single member.
            std::set<std::string> members;
            for (const auto& side : {text.substr(0, o), text.substr(o + width)})
                for (const auto& word : telvo::splitWords(side)) members.insert(bare(word));
            out.outcomes.insert(members.begin(), members.end());
            // "y ~~ y" names a variance, not a block.
            if (members.size() > 1) out.blocks.push_back(members);
            continue;
        }
        // Whatever matches no form is passed over here without an error; refusing it is left to
        // the parser.
        if (isVarianceList(text))
            for (const auto& word : telvo::splitWords(text)) out.outcomes.insert(bare(word));
    }
    return out;
}

telvo::ModelList parse(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                       const telvo::block::map& blocks) {
    // The ordinary reading: correlations are allowed and the factor models are checked.
    return _parse(statements, variables, blocks, false);
}

telvo::ModelList parse_waldtest(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                                const telvo::block::map& blocks) {
    // The same passes for the statements of a Wald test, except that covariance statements are
    // refused and the factor check is skipped.
    return _parse(statements, variables, blocks, true);
}

}  // namespace sem
}  // namespace telvo
