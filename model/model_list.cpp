// Filling the model list: one statement, a sequence of outcomes, a MODEL
// define statement, the two PARAMETER forms, the late binding of defined
// names to data columns, and the debug print.

#include "model/model_list.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "data/variable_list.hpp"
#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/tokenize.hpp"

namespace telvo {

namespace {

std::string trimmed(const std::string& s) { return boost::algorithm::trim_copy(s); }

// Splits at every single blank, so two blanks in a row give an empty item.
std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> items;
    std::string current;
    for (char c : text) {
        if (c == ' ') {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    items.push_back(current);
    return items;
}

// Pieces that are keys of the parser's op table do not count as variable names: both add_seq and
// add_define filter with this test, so adding a key to that table also changes which names those
// two accept.
bool isOperatorKey(const std::string& piece) {
    return telvo::evaluate::op.find(piece) != telvo::evaluate::op.end();
}

std::string errorText(const std::exception& e) { return e.what(); }

// Starts with the closing quote, because the callers put the opening quote and the statement text
// in front of it.
const std::string modelCommandMessage =
    "\" is not correctly specified.\n       Each equation must be separated by semicolon and take on the following "
    "form:\n           outcome ~ predictors";

// Display name of a term as the define statements see it: the variable's
// name with its suffix and modifier ("Intercept" for the constant column).
std::string defineDisplayName(const telvo::model::anyVariable& t, bool withModifier) {
    // A term without a variable gives an empty name, which update_def cannot match, since it never
    // puts empty names on its pending list.
    if (!t.variable) return std::string();
    if (t.variable->kind == telvo::data::type::intercept) return "Intercept";
    std::string n = t.variable->name;
    switch (t.termType) {
        case telvo::model::mean: n += ".mean"; break;
        case telvo::model::latent: n += ".latent"; break;
        case telvo::model::missing: n += ".missing"; break;
        case telvo::model::lag: n += ".lag"; break;
        default: break;
    }
    return withModifier ? n + t.modifier.string() : n;
}

std::string moreThanOneColumn(const std::string& what, const std::string& statement) {
    return "ERROR: The variable (" + what +
           ") in the MODEL define statement refers to\n       more than one column (i.e., nominal variable or latent "
           "means).\n       Model defines must only generate one new variable.\n       Problem command: " +
           statement;
}

// A name bound to a data column that the set-up has not added yet: the
// definitions table keeps it with the reference text of an unknown column
// until update_def binds it.
void defineUnboundColumn(telvo::evaluate::defines& table, const std::string& name) {
    // An entry of kind 0 after this call is turned into kind 1, with the DATA command applied to
    // UINT_MAX (4294967295 for a 32-bit unsigned) in place of a real column number. Entries of
    // another kind are left as they stand. Kind 1 is what update_def later looks for.
    table.define(name);
    // The lookup hands out a pointer to const, but kind and expression have to be changed in place
    // inside the table.
    auto* entry = const_cast<telvo::evaluate::defines::def*>(table.find(name));
    if (entry == nullptr || entry->kind != 0) return;
    entry->kind = 1;
    entry->expression = telvo::evaluate::CMD::DATA + "(" + std::to_string(UINT_MAX) + ")";
}

}  // namespace

void ModelList::add_model(const telvo::block::one_model& statement, const telvo::VariableList& variables) {
    models.emplace_back(statement.statement, variables, defines.get());
    // The reference is good only until models grows again, so line and block are filled in before
    // anything else is appended.
    telvo::Model& m = models.back();
    m.line = statement.line;
    // A statement outside a named block keeps the name none but takes the id of the predefined
    // model block, so name and id deliberately differ in this case.
    if (statement.block == telvo::block::predef::none) {
        m.blockName = telvo::block::predef::none;
        m.blockId = static_cast<unsigned>(blocks.at(telvo::block::predef::model));
        return;
    }
    if (!blocks.contains(statement.block)) throw telvo::error_debug("Block doesn't exist!");
    m.blockName = statement.block;
    m.blockId = static_cast<unsigned>(blocks.at(statement.block));
}

// Expands several outcomes into one model each, where every outcome is also predicted by those
// listed after it. With "y1 y2 y3 ~ x" the calls to add_model get "y1 ~ y2 y3 x", "y2 ~ y3 x" and
// "y3 ~ x". Outcomes in braces do not predict each other: "{y1 y2} ~ x" gives "y1 ~ x" and "y2 ~
// x".
void ModelList::add_seq(const telvo::block::one_model& statement, const telvo::VariableList& variables) {
    const std::string& T = statement.statement;
    const std::size_t t = T.find('~');
    const std::size_t b = T.find('|');
    // A bar is accepted only after the tilde; one among the outcomes is refused in the same way as
    // a missing tilde.
    if (t == std::string::npos || (b != std::string::npos && b < t))
        throw telvo::error("ERROR: The MODEL command \"" + trimmed(T) + modelCommandMessage);

    const std::string L = trimmed(T.substr(0, t));
    std::vector<std::string> items = splitBlanks(L);
    for (auto& item : items) boost::algorithm::trim(item);
    const int p = telvo::model::tokenize(items);
    // A result of zero or more is the place of the mismatch. The quoted text starts after seven
    // blanks and a quote, eight characters in all, so eight blanks plus p more put the caret under
    // character p of L.
    if (p >= 0)
        throw telvo::error("ERROR: There are mismatched parentheses in the '" + T + "' model:\n       \"" + L +
                           "\"\n        " + std::string(static_cast<std::size_t>(p), ' ') + "^");
    // An empty left side splits into one empty item; dropping it here leaves the list empty, which
    // is then refused as a misspecified command.
    if (!items.empty() && items.back().empty()) items.pop_back();
    for (auto& item : items) boost::algorithm::trim(item);
    if (items.empty()) throw telvo::error("ERROR: The MODEL command \"" + trimmed(T) + modelCommandMessage);
    // A single outcome needs no expansion, so the statement goes on unchanged, with its original
    // text.
    if (items.size() == 1) {
        add_model(statement, variables);
        return;
    }

    // Braces may stand apart, as in "{ y1 y2 }", where they are items of their own and are erased,
    // or touch the names, as in "{y1 y2}", where only one character is cut from the first and last
    // item.
    bool braced = false;
    if (items.front() == "{" && items.back() == "}") {
        items.erase(items.begin());
        items.pop_back();
        braced = true;
    } else if (!items.front().empty() && items.front().front() == '{' && !items.back().empty() &&
               items.back().back() == '}') {
        items.front().erase(0, 1);
        items.back().pop_back();
        braced = true;
    }

    // Runs parallel to items: items[j] keeps the outcome as written, with its transformation,
    // while outcomeNames[j] is the bare name used when that outcome becomes a predictor of an
    // earlier one.
    std::vector<std::string> outcomeNames;
    for (const auto& item : items) {
        std::vector<std::string> kept;
        for (const auto& piece : telvo::evaluate::split_separators(item)) {
            // These pieces skip the filter below even if they are operator keys, so they end up in
            // kept and can be the name handed to parse. In abs(y1) the front piece is then abs and
            // not y1.
            const bool alwaysKept = piece == "vec" || piece == "abs" || !telvo::model::check_eval(piece);
            if (!alwaysKept && (piece.empty() || isOperatorKey(piece) || telvo::isNumber(piece) || piece == "var"))
                continue;
            if (piece.empty()) continue;
            kept.push_back(piece);
        }
        // Reached when an item holds nothing but operators, numbers and the like, for example
        // "2+3".
        if (kept.empty())
            throw telvo::error(
                "ERROR: Misspecified outcome transformation.\n       - There must be only one variable.\n       - "
                "Cannot contain 'vec' function.\n       - Cannot contain 'abs' function.\n       - Cannot contain "
                "'ismissing' function.\n       - Cannot contain 'median' function.\n       - Cannot contain "
                "parameters.\n       Problem Specificaiton:\n         " +
                T);
        const auto term = telvo::model::anyVariable::parse(kept.front(), variables, defines.get(), true);
        outcomeNames.push_back(term.name());
    }
    if (outcomeNames.size() != items.size()) throw telvo::error_debug("Sequential variables lengths do not match.");

    // The outcome part ends in "~" without a blank, so one is put in front here; "~x" and "~ x"
    // then both join to "~ x".
    std::string rest = T.substr(t + 1);
    if (rest.empty() || rest.front() != ' ') rest = " " + rest;
    for (std::size_t j = 0; j < items.size(); ++j) {
        std::string S = items[j] + " ~";
        // Only outcomes to the right are added, so the last one gets none and no two outcomes
        // predict each other.
        if (!braced)
            for (std::size_t k = j + 1; k < items.size(); ++k) S += " " + outcomeNames[k];
        S = trimmed(S + rest);
        // The user never typed the generated statement, so an error from it is wrapped with both
        // texts. Models added for earlier outcomes of the sequence stay in the list.
        try {
            add_model(telvo::block::one_model(S, statement.block, statement.line), variables);
        } catch (const telvo::error& e) {
            throw telvo::error("ERROR: The following sequential model statement caused an error:\n\n          '" + T +
                               "'\n\n       The auto-generated model:\n\n          '" + S +
                               "'\n\n       produced the following error:\n\n" + errorText(e));
        }
    }
}

// Reads "name = expression" in three stages: check the two sides, enter the data columns the
// expression uses into the definitions table, then enter the name itself. A column not known yet
// gets an unbound entry that update_def completes later.
void ModelList::add_define(const telvo::block::one_model& statement, const telvo::VariableList& variables) {
    const std::string& T = statement.statement;
    // Only the first equals sign splits, so "c = a == b" defines c as "a == b".
    const std::size_t eq = T.find('=');
    if (eq == std::string::npos) throw telvo::error_debug("No define in statement");
    // A list made without the grammar has no definitions table yet.
    if (!defines) defines = std::make_shared<telvo::evaluate::defines>();
    // Stored in lower case, and later lookups in the definitions table use this spelling.
    const std::string N = telvo::to_lower(trimmed(T.substr(0, eq)));
    if (variables.find(N))
        throw telvo::error("ERROR: defined variable name already exists in the dataset.\n       Problem command: " + T);
    if (N.find(' ') != std::string::npos)
        throw telvo::error("ERROR: defined variable names cannot include spaces.\n       Problem command: " + T);
    const std::string R = trimmed(T.substr(eq + 1));
    if (R.find('%') != std::string::npos || R.find('@') != std::string::npos)
        throw telvo::error("ERROR: Cannot include @ or % when defining a variable.\n       Problem command: " + T);
    if (R.empty())
        throw telvo::error(
            "ERROR: No command specified on the right hand side of the MODEL define statement.\n       Problem "
            "command: " +
            T);

    std::vector<std::string> pieces;
    for (const auto& piece : telvo::evaluate::split_separators(R)) {
        // Skipped ahead of the check_eval test, so these three names can neither raise the
        // TRANSFORM error nor be taken for variables.
        if (piece == "uniform" || piece == "normal" || piece == "bernoulli") continue;
        if (!telvo::model::check_eval(piece))
            throw telvo::error("ERROR: '" + piece + "' function can only be used in TRANSFORM command.");
        if (piece.empty() || isOperatorKey(piece) || telvo::isNumber(piece)) continue;
        pieces.push_back(piece);
    }
    // Runs from the back so that an erase does not shift positions still to be visited. A name
    // already in the table with a kind other than 2, such as a column left unbound by an earlier
    // statement, needs no new term here.
    for (std::size_t k = pieces.size(); k-- > 0;) {
        const auto* entry = defines->find(telvo::to_lower(pieces[k]));
        if (entry != nullptr && entry->kind != 2) pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(k));
    }

    std::vector<telvo::model::anyVariable> kept;
    for (const auto& P : pieces) {
        auto term = telvo::model::anyVariable::parse(P, variables, defines.get(), false);
        if (!term.variable) continue;
        if (term.termType == telvo::model::plain || term.termType == telvo::model::mean ||
            term.termType == telvo::model::latent)
            term.variable->covariate();
        // The number of columns decides: more than one is refused, none means the column is not
        // there yet, and exactly one is bound at once.
        const auto columns = term.indicator();
        if (columns.size() > 1) throw telvo::error(moreThanOneColumn(P, T));
        if (columns.empty()) {
            // A name may occur twice, as in "x*x"; the second pass finds the entry made by the
            // first and leaves it alone.
            if (defines->find(telvo::to_lower(P)) == nullptr) defineUnboundColumn(*defines, telvo::to_lower(P));
        } else {
            defines->define_data(P, columns.front());
        }
        kept.push_back(term);
    }
    // The right-hand side is stored as text next to its terms, because update_def splits it again
    // to find unbound names.
    definedVariables.emplace_back(N, telvo::model::combinationOfAnyVariable(kept, telvo::model::parameter(),
                                                                           defines.get(), R));
    bool defined = false;
    try {
        defined = defines->define(N, R);
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(e.message + "\n       See \"" + T + "\"");
    } catch (const std::exception& e) {
        throw telvo::error(std::string(e.what()) + "\n       See \"" + T + "\"");
    }
    if (!defined)
        throw telvo::error("ERROR: The defined variable '" + N +
                           "' already exists.\n       Use a different name or do not redefine the variable in\n"
                           "       MODEL command.");
}

namespace {

// Makes one model per name on the left: "a b ~ normal(0,1)" becomes "a ~ normal(0,1)" and "b ~
// normal(0,1)". R keeps the separator as its first character, so each name is simply put in front
// of it.
void addParameterStatements(ModelList& list, const std::string& statement, char separator,
                            const std::string& helpLine, bool priors) {
    const std::string T = trimmed(statement);
    const std::size_t sep = statement.find(separator);
    if (sep == std::string::npos)
        throw telvo::error("ERROR: The PARAMETER command \"" + T +
                           "\" is not correctly specified.\n       Each equation must be separated by semicolon and "
                           "take one of the following forms:\n" +
                           helpLine);
    const std::string namesPart = trimmed(statement.substr(0, sep));
    const std::string R = statement.substr(sep);
    for (auto name : splitBlanks(namesPart)) {
        boost::algorithm::trim(name);
        const telvo::Model* existing = list.find(name);
        // A computation is refused if any model already has the name. A prior passes when the
        // model found is of kind 10. The pointer must not be used after the append below, which
        // can move the vector's storage.
        if (existing != nullptr && (!priors || existing->kind() != 10))
            throw telvo::error("ERROR: The PARAMETER command \"" + T +
                               "\" is not correctly specified.\n       The defined parameter has already been "
                               "specified.");
        list.models.emplace_back(name + " " + R);
        telvo::Model& m = list.models.back();
        m.blockName = priors ? telvo::block::predef::parameter : telvo::block::predef::computation;
        // The conversion to unsigned wraps: with 32 bits, -2 becomes 4294967294 and -1 becomes
        // 4294967295. Code that tests these ids must compare with the converted values.
        m.blockId = static_cast<unsigned>(priors ? -2 : -1);
    }
}

}  // namespace

void ModelList::add_parameter(const std::string& statement) {
    addParameterStatements(*this, statement, '~', "           parameter ~ distribution(input1, input2);", true);
}

void ModelList::add_computation(const std::string& statement) {
    addParameterStatements(*this, statement, '=', "           parameter = computation;", false);
}

// Can be const although it changes bindings, because it alters only the table behind the shared
// pointer. It first collects the names still unbound, then looks for a term that now has a column
// for each.
void ModelList::update_def() const {
    if (!defines) return;
    // The names of kind 1 are the pieces of the define statements whose
    // columns were not known when the statement was read; the definitions
    // table has no iteration of its own, so walk those pieces again.
    std::vector<std::string> pending;
    for (const auto& entry : definedVariables)
        for (const auto& piece : telvo::evaluate::split_separators(entry.second.expression)) {
            const std::string n = telvo::to_lower(piece);
            const auto* d = n.empty() ? nullptr : defines->find(n);
            if (d != nullptr && d->kind == 1 && std::find(pending.begin(), pending.end(), n) == pending.end())
                pending.push_back(n);
        }
    for (const auto& name : pending) {
        const auto* d = defines->find(name);
        if (d == nullptr || d->kind != 1) continue;
        bool found = false;
        std::vector<unsigned> columns;
        std::string statement;
        // All statements are searched, not just the one using the name, because add_define drops a
        // name already unbound from later statements; its term may sit only in the first one.
        for (std::size_t e = 0; e < definedVariables.size() && !found; ++e) {
            for (const auto& t : definedVariables[e].second.terms) {
                bool match = telvo::to_lower(defineDisplayName(t, true)) == name;
                // A lag of one may be written without its number, so a lag term whose modifier is
                // the number 1 also answers to the name without modifier. A modifier that fails to
                // give a number counts as no match.
                if (!match && t.termType == telvo::model::lag && !t.modifier.empty() && !t.modifier.var &&
                    telvo::to_lower(defineDisplayName(t, false)) == name) {
                    try {
                        match = t.modifier.number() == 1;
                    } catch (const telvo::error&) {
                        match = false;
                    }
                }
                if (!match) continue;
                columns = t.indicator();
                // A matching term that still has no column ends the search of this statement only;
                // the next statement is tried.
                if (!columns.empty()) {
                    found = true;
                    statement = definedVariables[e].first + " = " + definedVariables[e].second.expression;
                    if (columns.size() > 1) {
                        // Prefers the text that definitions builds for this entry and falls back
                        // on the plain "name = expression" when there is none at that index.
                        const auto texts = definitions(UINT_MAX, "");
                        statement = e < texts.size() ? texts[e] : statement;
                        throw telvo::error(moreThanOneColumn(definedVariables[e].first, statement));
                    }
                }
                break;
            }
        }
        if (!found) throw telvo::error_debug("Could not find defined variable");
        // Exactly one column is left here: several have thrown above, and none leaves found unset.
        defines->define_data(name, columns.front());
    }
}

std::ostream& operator<<(std::ostream& os, const ModelList& list) {
    for (std::size_t i = 0; i < list.models.size(); ++i) {
        // The number is the zero-based position in models, the same number that constraint records
        // carry in their model field.
        os << "\n--- MODEL " << i << " ---\n";
        os << "\n";
        os << list.models[i];
        os << "\n";
    }
    return os;
}

}  // namespace telvo
