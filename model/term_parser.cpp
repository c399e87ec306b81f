// The parser of one written model term and the small text helpers of the
// statement parsers.

#include <memory>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/number_text.hpp"
#include "model/term.hpp"

namespace telvo {
namespace model {

namespace {

using variable_ptr = std::shared_ptr<telvo::data::variable>;

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail. For "y.mean" and ".mean" the compare starts at 6 - 5 = 1.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A modifier can hold text or a variable, so both must be absent. parse asks this after the
// bracket step to learn whether a term already has a modifier that a suffix or a "$" partner
// cannot be combined with.
bool modifierEmpty(const telvo::data::modifier& m) { return m.text.empty() && !m.var; }

// The refusal of a term (shown as written) whose name no variable has, with
// the variable nearest to that name when one is close.
telvo::error unknownVariable(const std::string& shown, const std::string& name,
                             const telvo::VariableList& variables) {
    // Null entries and the intercept are left out, so neither can be suggested as the nearest
    // name.
    std::vector<std::string> names;
    for (const auto& v : variables.variables)
        if (v && v->kind != telvo::data::type::intercept) names.push_back(v->name);
    const telvo::nearest_word nearest = telvo::nearestWord(name, names);
    return telvo::error("ERROR: Cannot find variable \"" + shown + "\" in VARIABLE command." +
                        (nearest.close ? "\n       Did you mean \"" + nearest.word + "\"?" : std::string()) +
                        (variables.namesFromHeader
                             ? "\n       The names were read from the first line of the data file (there is\n"
                               "       no VARIABLES command)."
                             : std::string()));
}

// Searches from the back of the list and tolerates null entries. parse uses the answer only to
// choose between two error texts.
bool hasConstantColumn(const telvo::VariableList& variables) {
    for (auto it = variables.variables.rbegin(); it != variables.variables.rend(); ++it)
        if (*it && (*it)->name == "1") return true;
    return false;
}

}  // namespace

// Works on S, a shrinking copy of the text: start value, label or fixed value, identifier brackets
// and type suffix are cut off in that order, and the rest is looked up. "y.mean[ID]@b%0.5" gives
// start value 0.5, label b, a modifier made from ID, type mean and the name y. The parameter text
// stays whole so that errors can quote what was written. defs may be null, which turns an unknown
// name into an error.
anyVariable anyVariable::parse(const std::string& text, const telvo::VariableList& variables,
                               telvo::evaluate::defines* defs, bool outcome) {
    std::string S = text;
    telvo::data::modifier mod;
    std::string L;
    type termType = plain;
    bool hasStartValue = false;
    double startValue = 0.0;
    bool hasFixedValue = false;
    double fixedValue = 0.0;

    // A generated name (a phantom carrying a correlation) is looked up as it stands.
    const bool verbatim = outcome && text.find('#') != std::string::npos;
    // The encoded name of a correlation between two decorated items (such as
    // y1.mean#cor#y2.mean) ends like a suffixed name but is one phantom
    // variable: it keeps its brackets and suffixes wherever it appears.
    const bool encoded = text.find("#cor#") != std::string::npos;

    if (!verbatim) {
        // Start value and label (or fixed value): they come off the end first.
        std::size_t p = text.find('%');
        std::size_t q = text.find('@');
        // Everything after "%" is read as the number, so a label may not follow it: "y@b%0.5"
        // passes and "y%0.5@b" is refused.
        if (p != std::string::npos && q != std::string::npos && p < q)
            throw telvo::error("ERROR: Unable to parse starting value for '" + text +
                               "'. Must specify start value at the end. ");
        if (p != std::string::npos) {
            if (!decorationNumber(text.substr(p + 1), '%', text, startValue, number_reading::leading))
                throw telvo::error("ERROR: Non-numeric given as starting value. Specificaiton : '" +
                                   text + "'");
            hasStartValue = true;
            S = text.substr(0, p);
        }
        // Searching S instead of text keeps the start value out of the label: for "y@b%0.5" S is
        // "y@b" by now, so L becomes "b".
        q = S.find('@');
        if (q != std::string::npos) {
            L = S.substr(q + 1);
            S = S.substr(0, q);
            // The text after "@" is tried as a number, then as a constant expression in
            // parentheses, and otherwise stays a label. "@(2+3)" fixes the coefficient at 5.
            if (decorationNumber(L, '@', text, fixedValue, number_reading::leading)) {
                hasFixedValue = true;
            } else if (!L.empty() && L.front() == '(' && L.rfind(')') == L.size() - 1) {
                try {
                    // The tree comes back as a raw pointer; the unique_ptr frees it even when eval
                    // throws.
                    std::unique_ptr<telvo::evaluate::node> tree(telvo::evaluate::opt_ast(L));
                    fixedValue = tree->eval();
                    hasFixedValue = true;
                } catch (const telvo::evaluate::error_parse& e) {
                    throw telvo::error(e.message + "\n       See \"" + text + "\"");
                }
            }
        }
    }
    if (!verbatim && !encoded) {
        // Cluster-identifier brackets.
        std::size_t a = S.rfind('[');
        std::size_t b = S.rfind(']');
        // Both brackets or neither must be present, since one alone marks no span from which to
        // take the identifier name.
        if ((a == std::string::npos) != (b == std::string::npos))
            throw telvo::error("ERROR: Variable '" + S + "'" + "is more than two-levels.\n" +
                               "       Need to specify which random effect using brackets.\n" +
                               "       For exmaple : '" + S + "[ID]' for the level-2 random intercept.");
        if (a != std::string::npos) {
            // For "x[ID]" a is 1 and b is 4: the name is the 4 - 1 - 1 = 2 characters from
            // position 2, and the erase below removes 4 characters, leaving "x".
            std::string idName = b > a ? S.substr(a + 1, b - a - 1) : std::string();
            variable_ptr id = variables.find(idName);
            if (!id)
                throw telvo::error("ERROR: Cannot find identifier variable '" + idName + "'\n" +
                                   "       referenced in '" + S + "'.");
            if (id->kind != telvo::data::type(18))
                throw telvo::error("ERROR: Variable '" + idName + "' is not an identifier variable.\n" +
                                   "       Referenced in '" + S + "'.");
            mod = telvo::data::modifier(id);
            if (b > a)
                S.erase(a, b - a + 1);
            else
                S.erase(b, a - b + 1);
        }

        // Type suffix, exact case.
        if (endsWith(S, ".missing")) {
            // The brackets are already off S, so a modifier at this point means that the term also
            // named an identifier. The missing and latent types refuse that combination, while
            // mean accepts it.
            if (!modifierEmpty(mod))
                throw telvo::error("ERROR: Misspecification with \"missing\" suffix: \"" + text + "\"");
            S = S.substr(0, S.find(".missing"));
            termType = missing;
        } else if (endsWith(S, ".mean")) {
            S = S.substr(0, S.find(".mean"));
            termType = mean;
        } else if (endsWith(S, ".latent")) {
            if (!modifierEmpty(mod))
                throw telvo::error("ERROR: Misspecification with \"latent\" suffix: \"" + text + "\"");
            S = S.substr(0, S.find(".latent"));
            termType = latent;
        } else if (boost::algorithm::ifind_first(S, ".lag")) {
            // Separates trailing digits from the name: "y.lag1" gives head "y.lag" and digits "1",
            // "y.lag" gives no digits. The search that leads here ignores case but the head must
            // end in lower-case ".lag", so "y.LAG" is refused.
            std::size_t d = S.size();
            while (d > 0 && S[d - 1] >= '0' && S[d - 1] <= '9') --d;
            std::string digits = S.substr(d);
            std::string head = S.substr(0, d);
            if (!endsWith(head, ".lag"))
                throw telvo::error("ERROR: Misspecification with \"lag\" suffix: \"" + text + "\"");
            // A lag of a lagged name (y.lag.lag) asks for a lag above 1 too.
            std::string stem = head.substr(0, head.size() - 4);
            while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.pop_back();
            // For "y.lag1.lag" the stem is first "y.lag1" and, once its digits are dropped,
            // "y.lag", which reveals the second lag.
            const bool lagOfLag = stem.size() >= 4 && boost::algorithm::iends_with(stem, ".lag");
            if (!(digits.empty() || digits == "1") || lagOfLag)
                throw telvo::error("ERROR: Only lag 1 variables are currently supported. See: \"" + text +
                                   "\"");
            // "y.lag" and "y.lag1" both store "1", so the two spellings give the same modifier.
            mod = telvo::data::modifier(std::string("1"));
            S = S.substr(0, S.find(".lag"));
            termType = lag;
        }
    }

    // Lookup, with the phantom partner split off when the name is no variable.
    variable_ptr V = variables.find(S);
    // The full name is tried first, so a variable whose own name contains "$" is found unsplit.
    // Only when that fails is the text cut at its last "$".
    if (!V) {
        std::size_t d = S.rfind('$');
        bool split = false;
        if (d != std::string::npos) {
            // A term has room for one modifier and the partner needs it, so a partner cannot be
            // combined with an identifier or a lag.
            if (!modifierEmpty(mod)) {
                if (!hasConstantColumn(variables)) throw telvo::error_debug("Cannot find the intercept!");
                throw telvo::error_debug("ERROR!");
            }
            std::string P = S.substr(d + 1);
            S = S.substr(0, d);
            // A partner without "(" must name an existing variable. One with "(" is kept as text:
            // "f$(a)" becomes the name f with the modifier text "a".
            if (P.find('(') == std::string::npos) {
                variable_ptr partner = variables.find(P);
                if (!partner) throw unknownVariable(P, P, variables);
                mod = telvo::data::modifier::phantom(partner);
            } else {
                if (!P.empty() && P.back() == ')') {
                    P.pop_back();
                    if (!P.empty() && P.front() == '(') P.erase(0, 1);
                }
                mod = telvo::data::modifier(P);
            }
            split = true;
        }
        V = variables.find(S);
        if (!V) {
            if (termType != plain)
                throw telvo::error("ERROR: The Variable \"" + text +
                                   "\" is defined in the\n       MODEL command and cannot have any "
                                   "modifiers\n       (i.e., .mean, .latent, .misisng).");
            // An unknown name is accepted only for a term that is not the outcome and when there
            // is a set of definitions to enter it in. The term returned then has a null variable,
            // which callers must test for before using it.
            if (outcome || defs == nullptr) throw unknownVariable(text, S, variables);
            defs->define(S + mod.string());
            return anyVariable(nullptr, plain);
        }
        // Only names that were split are held to this; a phantom variable found by its full name
        // does not need a partner.
        if (split && V->kind != telvo::data::type(8))
            throw telvo::error("ERROR: Variable \"" + S +
                               "\" is not a phantom variable, but is being requested as one.");
    }

    // The coefficient; a phantom variable carries none of its own.
    model::parameter coefficient;
    // The phantom test comes first, so it overrides a suffix type found earlier. For other
    // variables a fixed value goes before a label, and with neither the coefficient stays default
    // with isEmpty true.
    if (V->kind == telvo::data::type(8)) {
        termType = phantom;
    } else if (hasFixedValue) {
        coefficient = model::parameter(fixedValue);
    } else if (!L.empty()) {
        coefficient.labelText = L;
        coefficient.isEmpty = false;
        coefficient.isLabeled = true;
    }

    if (V->kind != telvo::data::type(8)) {
        if (V->kind == telvo::data::type(13)) {
            // A random effect gets its type from the variable, so a suffix type must be refused
            // before termType is overwritten below.
            if (termType != plain) {
                std::string suffix = termType == latent    ? ".latent"
                                     : termType == missing ? ".missing"
                                     : termType == mean    ? ".mean"
                                                           : ".lag";
                throw telvo::error("ERROR: Variable \"" + S + "\" is a random effect." +
                                   "       Cannot have '" + suffix + "' attached to it.");
            }
            termType = random_effect;
        }
        if (termType == latent && V->kind != telvo::data::type(1))
            throw telvo::error("ERROR: Variable \"" + S + "\" must be ordinal to use latent propensity.");
    }
    if (outcome && V->fixed())
        throw telvo::error("ERROR: Dependent Variable \"" + S + "\" cannot be fixed.");
    if (V->kind != telvo::data::type(8) && termType == mean && V->level == 0)
        throw telvo::error("ERROR: Variable \"" + S +
                           "\" does not have a latent mean       because it is single level.");

    anyVariable result(V, termType);
    result.param = coefficient;
    result.modifier = mod;
    // Applied last, on top of whatever coefficient was built: "y@b%0.5" keeps label b and starts
    // at 0.5. Clearing isEmpty makes a start value alone, as in "y%0.5", count as a written
    // coefficient.
    if (hasStartValue) {
        result.param.startValue = startValue;
        result.param.hasStart = true;
        result.param.isEmpty = false;
    }
    return result;
}

std::string anyVariable::parse_transform(const std::shared_ptr<telvo::data::variable>& v,
                                         const std::string& text) {
    std::string result;
    // Tokens that match the label without regard to case take the label's own spelling, so that
    // later comparisons see one form. The tokens are joined with nothing between them.
    for (const std::string& token : telvo::evaluate::parse(text))
        result += boost::algorithm::iequals(token, v->label) ? v->label : token;
    return result;
}

bool is_compute(const std::string& text, const telvo::evaluate::defines* defs) {
    // An operator found at any position is enough, so this test needs no parsing.
    for (const std::string& op : telvo::evaluate::op_parsing)
        if (text.find(op) != std::string::npos) return true;
    if (defs) {
        // A text without operators still counts when it names a definition whose kind is not 2.
        // The lookup uses the lowered text, and a null defs leaves the operator test to decide
        // alone.
        const auto* def = defs->find(telvo::to_lower(text));
        if (def && def->kind != 2) return true;
    }
    return false;
}

}  // namespace model
}  // namespace telvo
