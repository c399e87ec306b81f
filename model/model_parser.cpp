// The parser of one regression statement of the MODEL command:
//     outcome ~ fixed predictors [| random predictors]

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "model/number_text.hpp"
#include "model/term.hpp"
#include "model/tokenize.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using telvo::model::combinationOfAnyVariable;
using variable_ptr = std::shared_ptr<telvo::data::variable>;
// A fixed or start value of a term is the number its text begins with.
constexpr auto leading = telvo::model::number_reading::leading;
namespace ba = boost::algorithm;

// The parser compares a variable's kind with these values to choose the link, to refuse an outcome
// and to spot latent variables and the intercept.
const telvo::data::type kContinuous = telvo::data::type(0);
const telvo::data::type kOrdinal = telvo::data::type(1);
const telvo::data::type kCount = telvo::data::type(3);
const telvo::data::type kNominal = telvo::data::type(4);
const telvo::data::type kConstant = telvo::data::type(5);
const telvo::data::type kLatent = telvo::data::type(7);
const telvo::data::type kDummy = telvo::data::type(14);
const telvo::data::type kIdentifier = telvo::data::type(18);

// Each blank separates, so two blanks in a row leave an empty piece between them, and an empty
// text gives one empty piece. The term loops therefore skip empty tokens. A tab does not separate;
// the trim only removes it at the ends of a piece.
std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> pieces;
    ba::split(pieces, text, ba::is_any_of(" "));
    for (auto& p : pieces) ba::trim(p);
    return pieces;
}

bool isFunctionName(const std::string& token) { return telvo::evaluate::op.count(token) > 0; }

// Tells which tokens of an expression cannot name a data column. "var" is listed by itself so that
// var(y) counts one variable and not two.
bool isNonVariable(const std::string& token) {
    return token.empty() || isFunctionName(token) || telvo::isNumber(token) || token == "var";
}

// A token that check_eval turns down belongs to the TRANSFORM command: computedMembers refuses it
// by name, and the outcome side counts it like a variable.
bool isTransformOnly(const std::string& token) { return !telvo::model::check_eval(token); }

// Searches from the back of the list, so with several entries named "1" the last one is taken.
// Null entries are skipped. Without a match the result is null, which callers must check through
// requireConstant before building an intercept.
variable_ptr constantVariable(const telvo::VariableList& variables) {
    for (auto it = variables.variables.rbegin(); it != variables.variables.rend(); ++it)
        if (*it && (*it)->name == "1") return *it;
    return nullptr;
}

// The step through a signed 32-bit integer keeps negative levels: a level held as the unsigned
// value 4294967295 comes out as -1.
int variableLevel(const variable_ptr& v) { return static_cast<int>(static_cast<std::int32_t>(v->level)); }

// The level number of a term: cluster means and named random effects sit one
// level up from the variable they belong to.
int termLevel(const anyVariable& t) {
    // A term that has no variable counts as level 0, the same as a variable at the highest cluster
    // level.
    if (!t.variable) return 0;
    // For these two types a variable at level 0 gives -1, and one at level 1 or 2 gives 0.
    if (t.termType == telvo::model::mean || t.termType == telvo::model::random_effect)
        return variableLevel(t.variable) == 0 ? -1 : 0;
    return variableLevel(t.variable);
}

// The highest level number among the members, which is the lowest place in the hierarchy. It
// starts at 0, so a combination without members, or with only members at level -1, gives 0 and not
// a negative number.
int maxLevel(const combinationOfAnyVariable& c) {
    int level = 0;
    for (const auto& t : c.terms) level = std::max(level, termLevel(t));
    return level;
}

// "Intercept" has 9 letters, so with a one-character mark the test needs 10. Case is ignored:
// "intercept@2" matches the mark "@", while "Interceptor" does not, since its tenth character is
// "o".
bool startsWithIntercept(const std::string& token, const char* mark) {
    return token.size() >= 10 && ba::iequals(token.substr(0, 10), std::string("Intercept") + mark);
}

bool startsWith(const std::string& token, const char* head) { return ba::starts_with(token, head); }

// The 8 blanks stand for the 7 of indentation and the opening quote that precede the quoted text
// in the messages, so the argument is the offset within that text.
std::string caretLine(std::size_t blanks) { return "\n        " + std::string(blanks, ' ') + "^"; }

// The refusal of a term the user names twice in one regression: twice on
// one side, it would give the model two identical columns (or two identical
// outcomes), a matrix that cannot be inverted.
telvo::error namedTwice(const std::string& role, const std::string& name, const std::string& where,
                        const std::string& statement) {
    return telvo::error("ERROR: The " + role + " '" + name + "' is named twice in one regression.\n"
                        "       Each " + role + " may appear once " + where + ".\n"
                        "       Problem statement: " +
                        ba::trim_copy(statement));
}

// The tail shared by the refusals that quote the statement just as it was passed in, untrimmed.
std::string specification(const std::string& statement) {
    return "\n       Problem Specificaiton: '" + statement + "'";
}

// A name after "@" that is a data variable makes the term the product of the
// two with its coefficient fixed at 1, where a label was most likely meant: the
// warning names the term, the variable and what it fits.
void warnVariableAfterAt(const std::string& token, const std::string& variable, const std::string& product,
                         const std::string& slope) {
    telvo::warning::buffer.push_once(
        "WARNING: In \"" + token + "\" the name after \"@\" is the variable '" + variable + "'. The term is\n"
        "         " + product + ", with its coefficient fixed at 1; it is not " + slope + "\n"
        "         labelled " + variable + ". To label the slope, choose a name that is no variable.");
}

// A name after "@" that is a data variable, with a start value after it,
// labels the slope: the start value makes it no product. The warning names
// that reading and the product that the term without the start value is.
void warnVariableLabelWithStart(const std::string& token, const std::string& variable, const std::string& head,
                                const std::string& product) {
    // Cuts at the last "%", so "x@z%2" is shown as "x@z", the spelling that would give the
    // product.
    const std::string withoutStart = token.substr(0, token.rfind('%'));
    telvo::warning::buffer.push_once(
        "WARNING: In \"" + token + "\" the name after \"@\" is the variable '" + variable + "'. With the\n"
        "         start value after it, the term is the slope of " + head + " labelled " + variable + ", and\n"
        "         " + variable + " is no part of it; \"" + withoutStart + "\" without a start value is the\n"
        "         product " + product + ", with its coefficient fixed at 1.");
}

// The second input of a function written as name(first, second), trimmed:
// the text after the first comma up to the last closing parenthesis.
std::string secondInput(const std::string& call) {
    const std::size_t comma = call.find(',');
    const std::size_t close = call.rfind(')');
    if (comma == std::string::npos) return std::string();
    // With no closing parenthesis after the comma the input runs to the end of the text. For
    // "yjt(y, inf)" the comma is at 5 and the parenthesis at 10, so 4 characters are taken and
    // trimmed to "inf".
    const std::size_t end = close == std::string::npos || close < comma ? call.size() : close;
    return ba::trim_copy(call.substr(comma + 1, end - comma - 1));
}

// Refuses, while the statement is read, a computed term that would create
// more columns than a term may (the set-up checks the same again with the
// columns of the data matrix).
void requireColumnBound(const combinationOfAnyVariable& term) {
    // One size for each member, in the order of term.terms: the number of names it has. The count
    // that combinationCount returns is not used; the call is made for its refusal, which leaves
    // this function as an exception.
    std::vector<std::size_t> sizes;
    sizes.reserve(term.terms.size());
    for (const auto& member : term.terms) sizes.push_back(member.names().size());
    telvo::model::combinationCount(term, sizes);
}

// A count model fits and draws counts. A Yeo-Johnson transformation whose
// parameter is left to the model (yjt(c), or yjt(c, lambda) with a label)
// gives no counts and has no sampler for its parameter under a count model;
// with the parameter given as a number it is checked as any transformation.
void refuseFreeYeoJohnson(const std::string& piece, const std::string& name, const std::string& statement) {
    std::vector<std::string> parts;
    for (const auto& t : telvo::evaluate::split_separators(piece))
        if (!t.empty()) parts.push_back(t);
    if (parts.empty() || !ba::iequals(parts.front(), "yjt")) return;
    // Three parts, as in yjt(c, 0.5), with a number in third place mean that the parameter is
    // given. yjt(c) has two parts and yjt(c, lambda) a third that is no number, so both go on to
    // the refusal.
    if (parts.size() == 3 && telvo::isNumber(parts[2])) return;
    throw telvo::error("ERROR: The outcome transformation " + piece + " of the count variable '" + name +
                       "'\n       leaves its Yeo-Johnson parameter to the model, which a count model\n"
                       "       cannot estimate: the transformed values are not counts.\n       Model '" +
                       name + "' as a count without the transformation, or remove it\n       from COUNT to fit " +
                       piece + " as a continuous outcome." + specification(statement));
}

}  // namespace

// The pointer d may be null: the parser tests defs before it looks up a definition. It is kept as
// given and also handed to the computed terms, so the caller has to keep the definitions in
// existence. A statement that cannot be parsed throws out of the constructor, and no model comes
// into being.
Model::Model(const std::string& statement, const telvo::VariableList& variables, telvo::evaluate::defines* d)
    : levels(0), outcomeLevel(0), defs(d), blockName(telvo::block::predef::none) {
    parseStatement(statement, variables);
}

// Works from left to right, and the order matters. The outcomes come first because they settle the
// link and the levels, and the predictor passes compare against them. The fixed side follows and
// decides whether an intercept exists, which the random side and its default depend on. The checks
// on the whole model come last, when all lists are filled. The first problem throws; calls already
// made on the variables, such as outcome() and covariate(), are not taken back.
void Model::parseStatement(const std::string& statement, const telvo::VariableList& variables) {
    const std::size_t tilde = statement.find('~');
    if (tilde == std::string::npos)
        throw telvo::error("ERROR: The MODEL command \"" + ba::trim_copy(statement) +
                           "\" is not correctly specified.\n       Each equation must be separated by "
                           "semicolon and take on the following form:\n           outcome ~ predictors");
    // The search starts at the tilde, so a bar on the outcome side splits nothing. Only the first
    // bar after the tilde separates; a further one stays in the random text.
    const std::size_t bar = statement.find('|', tilde);
    const std::string outcomeSide = ba::trim_copy(statement.substr(0, tilde));
    // For "y ~ x | 1" the tilde is at 2 and the bar at 6, so 3 characters from position 3 are
    // taken, which trim to "x". Without a bar the fixed side runs to the end of the statement.
    const std::string fixedSide =
        ba::trim_copy(statement.substr(tilde + 1, bar == std::string::npos ? std::string::npos : bar - tilde - 1));
    // Kept apart from the text after the bar: "y ~ x |" has an empty random text but still takes
    // the branch for a written random side, with its checks, and not the one for the default
    // random intercept.
    const bool hasRandomSide = bar != std::string::npos;
    const std::string randomSide = hasRandomSide ? ba::trim_copy(statement.substr(bar + 1)) : std::string();

    // ---- The outcome side.
    std::vector<std::string> words = splitBlanks(outcomeSide);
    // A result of -1 means that the parentheses match. Any other value is the offset at which the
    // caret is drawn.
    int position = telvo::model::tokenize(words);
    if (position != -1)
        throw telvo::error("ERROR: There are mismatched parentheses in the '" + statement + "' model:\n       \"" +
                           outcomeSide + "\"" + caretLine(static_cast<std::size_t>(position)));
    // The words are joined with nothing between them. A blank that is still in the joined text is
    // therefore one that tokenize kept within a word, and only such blanks can separate several
    // outcomes below.
    std::string joined;
    for (const auto& w : words) joined += w;

    // Unless the whole side is in parentheses, it is one outcome.
    std::vector<std::string> pieces{joined};
    if (joined.size() >= 2 && joined.front() == '(' && joined.back() == ')') {
        std::string inner = joined.substr(1, joined.size() - 2);
        // Counts names that may be data columns, so a single transformed variable in parentheses,
        // such as (log(y)), is not taken for a list of outcomes.
        int variableTokens = 0;
        for (const auto& t : telvo::evaluate::split_separators(inner))
            if (!isNonVariable(t)) ++variableTokens;
        // Two or more names make a multivariate regression, with one outcome for each piece, where
        // allow_multivariate permits it. Otherwise only the outer parentheses go: "(y)" becomes
        // "y" and is then treated as an untransformed outcome.
        if (variableTokens > 1 && allow_multivariate)
            pieces = splitBlanks(inner);
        else
            pieces = {inner};
    }

    // Turns each piece into one outcome term. The link belongs to the model and not to the term,
    // so a later piece may overwrite what an earlier one set; the checks at the end restrict which
    // kinds may share a regression.
    for (const std::string& piece : pieces) {
        std::vector<std::string> variableTokens;
        // "vec", "abs" and the TRANSFORM functions are listed even where they are function names.
        // They thus use up the one place that a transformation has for a variable, and the size
        // checks below turn such an outcome down.
        for (const auto& t : telvo::evaluate::split_separators(piece))
            if (!isNonVariable(t) || t == "vec" || t == "abs" || isTransformOnly(t)) variableTokens.push_back(t);
        if (variableTokens.empty())
            throw telvo::error("ERROR: Unable to parse outcome transformation for:\n       \"" + statement + "\"");
        // The lookup uses the lower-case name. A definition of kind 2 may stand as an outcome; one
        // of another kind is refused before the name is read as a variable.
        if (defs) {
            const auto* def = defs->find(telvo::to_lower(variableTokens.front()));
            if (def && def->kind != 2)
                throw telvo::error("ERROR: Cannot have variables defined in the MODEL command as outcomes.\n"
                                   "       Use the TRANSFORM command instead. See:\n       \"" +
                                   statement + "\"");
        }
        anyVariable term = anyVariable::parse(variableTokens.front(), variables, defs, true);
        const variable_ptr V = term.variable;

        // The piece is the bare variable with no function around it, so its kind picks the link.
        // Nominal takes logit, or probit for a missing data indicator, and ordinal takes probit.
        // Other kinds leave the link as it was, and explicitLink is not touched because the user
        // wrote no link.
        if (variableTokens.front() == piece) {
            if (V->kind == kNominal)
                link = term.termType == telvo::model::missing ? telvo::model::probit : telvo::model::logit;
            else if (V->kind == kOrdinal)
                link = telvo::model::probit;
        } else {
            // The two special cases come before the general test on the term type so that they get
            // their own message. Past these three tests the transformed term is a plain variable.
            if (term.termType == telvo::model::missing)
                throw telvo::error("ERROR: Cannot perform transformations on missing data indicators." +
                                   specification(statement));
            if (term.termType == telvo::model::phantom)
                throw telvo::error("ERROR: Cannot perform transformations on phantom variable." +
                                   specification(statement));
            if (term.termType != telvo::model::plain)
                throw telvo::error("ERROR: Cannot perform transformations on dependent variable." +
                                   specification(statement));
            const std::string misspecified =
                "ERROR: Misspecified outcome transformation.\n       - There must be only one variable.\n"
                "       - Cannot contain 'vec' function.\n       - Cannot contain 'abs' function.\n"
                "       - Cannot contain 'ismissing' function.\n       - Cannot contain 'median' function.\n"
                "       - Cannot contain parameters.\n       Problem Specificaiton:\n         " +
                statement;
            // For categorical outcomes the function around the variable is not a computation: it
            // names the link, or asks for a variance model.
            if (V->kind == kOrdinal || V->kind == kNominal) {
                if (variableTokens.size() > 1) throw telvo::error(misspecified);
                std::vector<std::string> parts;
                // Empty parts are dropped so that the first one is the wrapper and the count can
                // be trusted: a wrapper around one variable gives exactly two.
                for (const auto& t : telvo::evaluate::split_separators(piece))
                    if (!t.empty()) parts.push_back(t);
                const std::string wrapper = parts.empty() ? std::string() : parts.front();
                if (ba::iequals(wrapper, telvo::model::link_str(telvo::model::logit))) {
                    const auto& c = V->categories;
                    // An ordinal variable with two categories has to be coded 0 and 1, in either
                    // order: categories 1 and 2 are refused. A nominal variable passes this test
                    // and the next with whatever categories it has.
                    if (c.size() == 2 && V->kind != kNominal) {
                        bool binary = (c[0] == 0.0 && c[1] == 1.0) || (c[0] == 1.0 && c[1] == 0.0);
                        if (!binary)
                            throw telvo::error("ERROR: Ordinal Logit link is only avaiable for 0/1 data.\n"
                                               "       Use NOMINAL command for other types of binary variables.");
                    } else if (c.size() != 2 && V->kind != kNominal) {
                        throw telvo::error("ERROR: Logit link is currently only avaiable for binary and nominal "
                                           "variables.\n       Variable '" +
                                           V->name + "' has " + std::to_string(c.size()) + " categories.");
                    }
                    link = telvo::model::logit;
                    // Records that the user wrote the link, as opposed to one that follows from
                    // the variable's kind.
                    explicitLink = true;
                } else if (ba::iequals(wrapper, telvo::model::link_str(telvo::model::probit))) {
                    if (V->kind == kNominal)
                        throw telvo::error("ERROR: Probit link is currently not avaiable for nominal variables.\n"
                                           "       Variable '" +
                                           V->name + "' is defined as nominal.");
                    link = telvo::model::probit;
                    explicitLink = true;
                } else if (ba::iequals(wrapper, telvo::model::link_str(telvo::model::variance_model))) {
                    if (parts.size() != 2) throw telvo::error(misspecified);
                    // The inner term marks the variable as a variance; the outer one adds the text
                    // of the piece to it. The plain term parsed above is replaced.
                    term = anyVariable(anyVariable(V, telvo::model::variance), piece);
                    link = telvo::model::variance_model;
                } else {
                    throw telvo::error("ERROR: Cannot recognize link function for normal distribution models." +
                                       specification(statement));
                }
            } else if (V->kind == kContinuous || V->kind == kLatent) {
                std::vector<std::string> tokens = telvo::evaluate::parse(piece);
                if (tokens.empty()) throw telvo::error_debug("Unable to parse transform.");
                // The first token decides how a continuous or latent outcome is treated: a
                // Yeo-Johnson link, a variance model, or an ordinary transformation of one
                // variable.
                if (ba::iequals(tokens.front(), "yjt")) {
                    // A number is no variable token, so yjt(y) and yjt(y, 0.5) both come here. The
                    // number is not lost: it stays in the piece, which is attached to the term
                    // below.
                    if (variableTokens.size() == 1) {
                        link = telvo::model::yjt;
                        explicitLink = true;
                        term.param = telvo::model::parameter();
                        // With parameter 1 the Yeo-Johnson transformation returns its input
                        // unchanged, so this start value stands for the untransformed outcome.
                        term.param.startValue = 1.0;
                        term.param.hasStart = true;
                        term.param.isEmpty = false;
                    } else if (variableTokens.size() == 2) {
                        link = telvo::model::yjt;
                        explicitLink = true;
                        // A second input that is meant as a number but does
                        // not read as a finite one (inf, 1e309, 1.5.2, 2abc)
                        // would otherwise label a free parameter.
                        if (telvo::model::isNumberText(variableTokens[1]))
                            throw telvo::error(
                                "ERROR: The Yeo-Johnson parameter of a transformed outcome must lie between 0 and 2;\n"
                                "       the value given is " + secondInput(piece) +
                                ", which is not a finite number.\n       Problem model: '" +
                                ba::trim_copy(statement) + "'");
                        // A label equal to a variable's name is refused, because yjt(y, x) would
                        // otherwise read as if the column x were the parameter.
                        if (variables.find(variableTokens[1]))
                            throw telvo::error("ERROR: Lambda parameter in Yeo-Johnson outcome transformation "
                                               "cannot\n       share a variable's name. Problem model:\n       '" +
                                               statement + "'");
                        // Starts from a fresh parameter, so nothing that was parsed with the
                        // variable carries over; only the label is set, and no start value.
                        term.param = telvo::model::parameter();
                        term.param.labelText = variableTokens[1];
                        term.param.isLabeled = true;
                        term.param.isEmpty = false;
                    } else {
                        throw telvo::error(misspecified);
                    }
                } else if (ba::iequals(tokens.front(), "var")) {
                    if (variableTokens.size() != 1) throw telvo::error(misspecified);
                    // A new term is built from the variable alone, so a parameter held by the
                    // parsed term is dropped here.
                    term = anyVariable(V, telvo::model::variance);
                    link = telvo::model::variance_model;
                } else if (variableTokens.size() > 1) {
                    // A transformation may use one variable: log(y) passes, and an expression with
                    // a second name does not.
                    throw telvo::error(misspecified);
                }
                // Must follow the branches above: the term that is wrapped already carries the
                // Yeo-Johnson parameter or the variance type chosen there.
                term = anyVariable(term, piece);
            } else {
                // A count model's spread follows from its mean and its
                // dispersion; it has no residual variance for var() to model.
                const std::vector<std::string> tokens = telvo::evaluate::parse(piece);
                if (V->kind == kCount && !tokens.empty() && ba::iequals(tokens.front(), "var"))
                    throw telvo::error("ERROR: A variance model is not available for the count outcome '" + V->name +
                                       "':\n       \"" + ba::trim_copy(statement) + "\" cannot be fitted.");
                // Runs before the term is wrapped, while the text of the piece can still be judged
                // by its parts. Other transformations of a count pass through unchanged.
                if (V->kind == kCount) refuseFreeYeoJohnson(piece, V->name, statement);
                term = anyVariable(term, piece);
            }
        }

        // Bare and transformed variables meet here. These three kinds get through the branches
        // above without complaint, so they have to be refused before V->outcome() is called and
        // the term is stored.
        if (V->kind == kIdentifier) throw telvo::error("ERROR: The identifier variable cannot be a dependent variable.");
        if (V->kind == kConstant) throw telvo::error("ERROR: The intercept cannot be a dependent variable.");
        if (V->kind == kDummy) throw telvo::error("ERROR: Dummy code dependent variables are not currently supported.");
        if (term.termType == telvo::model::plain)
            V->outcome();
        else if (term.termType != telvo::model::missing && term.termType != telvo::model::phantom &&
                 term.termType != telvo::model::variance)
            throw telvo::error("ERROR: The dependent variable is invalid. It must be a normal variable or a missing "
                               "data indicator.");
        // A multivariate regression names each outcome once: a repeat would
        // give its residual covariance matrix two identical rows.
        for (const auto& earlier : outcomes)
            if (earlier.variable == term.variable && earlier.termType == term.termType)
                throw namedTwice("outcome", V->name, "on the left of '~'", statement);
        // Stored only after the comparison with the earlier outcomes, which would otherwise find
        // the term equal to itself.
        outcomes.push_back(term);
    }

    // ---- Levels.
    levels = 0;
    // The largest level number among the outcomes. That they all share it is checked near the end,
    // once the rest has been read.
    for (const auto& o : outcomes) levels = std::max(levels, termLevel(o));
    // The distance of the outcome from the lowest level. With two cluster identifiers, an outcome
    // at level 2 gives 0, and one that is constant within the lower clusters, at level 1, gives 1.
    outcomeLevel = static_cast<int>(variables.id().size()) - levels;
    identifiers = variables.id(static_cast<unsigned>(levels));

    // ---- The fixed side.
    const variable_ptr constant = constantVariable(variables);
    // A list without a variable named "1" is no error by itself; it becomes one at the moment an
    // intercept has to be built.
    auto requireConstant = [&](const char* message) {
        if (!constant) throw telvo::error_debug(message);
    };
    auto isVariableName = [&](const std::string& text) { return !text.empty() && variables.find(text) != nullptr; };

    // The vector is reused: from here on words holds the fixed side, which both passes below read.
    words = splitBlanks(fixedSide);
    position = telvo::model::tokenize(words);
    // The offset grows by 2 because the message puts "~ " in front of the quoted text. name() can
    // be used here since the outcomes are already stored.
    if (position != -1)
        throw telvo::error("ERROR: There are mismatched parentheses in the '" + name() + "' model:\n       \"~ " +
                           fixedSide + "\"" + caretLine(static_cast<std::size_t>(position) + 2));

    // Intercept pass: the first intercept token, or the default intercept.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& token = words[i];
        // A suppressed intercept adds no term. It sets fixedInterceptSet and leaves fixedIntercept
        // alone, which records that the user made the choice, and the break keeps the default from
        // being added at the last word.
        if (token == "1@0" || token == "0" || ba::iequals(token, "Intercept@0")) {
            fixedInterceptSet = true;
            break;
        }
        std::string cut = token;
        std::string fixing;
        bool hasFixing = false;
        bool hasStartValue = false;
        double startValue = 0.0;
        if (startsWith(token, "1@") || startsWith(token, "1%") || startsWithIntercept(token, "@") ||
            startsWithIntercept(token, "%")) {
            // The start value has to come off before the fixing: "1@b%2" gives the start value 2
            // and leaves "1@b", which splits into "1" and "b". In the other order the label would
            // be "b%2".
            std::size_t p = cut.find('%');
            if (p != std::string::npos) {
                if (!telvo::model::decorationNumber(cut.substr(p + 1), '%', token, startValue, leading))
                    throw telvo::error("ERROR: Non-numeric given as starting value. Specificaiton : '" + token + "'");
                hasStartValue = true;
                cut = cut.substr(0, p);
            }
            std::size_t q = cut.find('@');
            if (q != std::string::npos) {
                fixing = cut.substr(q + 1);
                cut = cut.substr(0, q);
                hasFixing = true;
            }
        }
        // After the marks are removed, only a written intercept is left as "1" or "Intercept".
        // Other words keep their text and fail the test.
        const bool written = cut == "1" || ba::iequals(cut, "Intercept");
        // A word that is no intercept is passed over, except the last one: reaching it means that
        // none was written, and the default intercept is added. Models of kind 7 get no default,
        // only an intercept that is written.
        if (!(written || (i + 1 == words.size() && kind() != 7))) continue;
        requireConstant("No intercept!");
        if (isVariableName(fixing)) {
            // "1@z" with a variable z puts the term "z@1" in the intercept's place: z enters with
            // its coefficient fixed at 1.
            anyVariable replacement = anyVariable::parse(fixing + "@1", variables, nullptr, false);
            if (replacement.termType == telvo::model::plain) {
                replacement.variable->covariate();
                if (replacement.variable->kind == kLatent) replacement.variable->latentAsPredictor = true;
            }
            fixed.push_back(replacement);
            // interceptVariable also acts on the random side, where it keeps the default random
            // intercept from being added.
            fixedIntercept = fixedInterceptSet = interceptVariable = true;
        } else {
            anyVariable intercept(constant, telvo::model::plain);
            double value = 0.0;
            // Without a mark the parameter stays as it was constructed, the same as for a mark
            // with nothing after it.
            if (!hasFixing) {
            } else if (telvo::model::decorationNumber(fixing, '@', token, value, leading)) {
                intercept.param = telvo::model::parameter(value);
            } else if (fixing.empty()) {
                // Nothing after "@": the intercept is estimated.
            } else if (!telvo::model::is_compute(fixing, defs) ||
                       (defs && defs->find(fixing) && defs->find(fixing)->kind == 0)) {
                // The text after "@" is a label when it is no computation, or when it names a
                // definition of kind 0. Terms that carry the same label text can thus be tied to
                // one parameter.
                intercept.param.labelText = fixing;
                intercept.param.isLabeled = true;
                intercept.param.isEmpty = false;
            } else {
                throw telvo::error("ERROR: Unable to parse fixing of the intercept. This cannot be\n"
                                   "       a computation or a defined statement." +
                                   specification(statement));
            }
            fixed.push_back(intercept);
            fixedIntercept = true;
            // For a default intercept fixedIntercept is true and fixedInterceptSet stays as it
            // was, so the two together tell a written intercept from an added one.
            if (written) fixedInterceptSet = true;
        }
        // Applies to the term just added, whether that is the intercept or the variable that
        // replaced it.
        if (hasStartValue) {
            fixed.back().param.startValue = startValue;
            fixed.back().param.hasStart = true;
            fixed.back().param.isEmpty = false;
        }
        // One intercept at most is added. Further intercept tokens are not examined here; the term
        // pass counts and refuses them.
        break;
    }

    // The parameter of a computed term from the texts after its marks; false
    // when the term is fixed at 0 and so drops out.
    auto computedParameter = [&](const std::string& token, std::size_t fixMark, std::size_t startMark,
                                 const std::string& fixingText, telvo::model::parameter& p) {
        // The result is reset first, so p holds nothing from an earlier term, also when the
        // function returns false.
        p = telvo::model::parameter();
        bool hasStartValue = false;
        double startValue = 0.0;
        if (startMark != std::string::npos) {
            if (!telvo::model::decorationNumber(token.substr(startMark + 1), '%', token, startValue, leading))
                throw telvo::error("ERROR: Non-numeric given as starting value. Specificaiton : '" + token + "'");
            hasStartValue = true;
        }
        if (fixMark != std::string::npos) {
            double value = 0.0;
            // A number fixes the coefficient and other text labels it. For x*z@0 the result is
            // false and the caller skips the term; x*z@2 gives a parameter fixed at 2. An empty
            // text after the mark leaves the parameter to be estimated.
            if (telvo::model::decorationNumber(fixingText, '@', token, value, leading)) {
                if (value == 0.0) return false;
                p = telvo::model::parameter(value);
            } else if (!fixingText.empty()) {
                p.labelText = fixingText;
                p.isLabeled = true;
                p.isEmpty = false;
            }
        }
        // Comes last because a numeric fixing replaces the whole parameter, and a start value
        // stored before that would be lost.
        if (hasStartValue) {
            p.startValue = startValue;
            p.hasStart = true;
            p.isEmpty = false;
        }
        return true;
    };

    // The member terms of a computed term; ".lag" names become ".lag1" in the expression.
    auto computedMembers = [&](std::string& expression, bool dropDefinitions) {
        // A formula nested too deeply for its tree is refused before its
        // members are read: all that follows grows with their number.
        try {
            // A parse error is turned into the error type that the rest of the parser throws, with
            // only the beginning of the expression quoted.
            telvo::evaluate::require_depth(expression);
        } catch (const telvo::evaluate::error_parse& e) {
            throw telvo::error(e.message + "\n       See \"" + telvo::evaluate::quoted_start(expression) + "\"");
        }
        telvo::model::warnBlankJoinedNumbers("MODEL", statement, expression);
        std::vector<anyVariable> members;
        std::vector<std::string> lagNames;
        std::vector<std::string> lagTexts;
        for (const std::string& t : telvo::evaluate::split_separators(expression)) {
            // Comes before function names are skipped, since a TRANSFORM function may be one and
            // would then pass unnoticed.
            if (isTransformOnly(t))
                throw telvo::error("ERROR: '" + t + "' function can only be used in TRANSFORM command.");
            if (t.empty() || isFunctionName(t) || telvo::isNumber(t)) continue;
            // On the fixed side names of definitions are left out of the members; the computed
            // term receives defs together with its expression. The random side passes false, so
            // there such a name goes to the variable parser.
            if (dropDefinitions && defs && defs->is_def(t)) continue;
            anyVariable member = anyVariable::parse(t, variables, defs, false);
            if (!member.variable) continue;
            if (member.termType == telvo::model::plain || member.termType == telvo::model::mean ||
                member.termType == telvo::model::latent)
                member.variable->covariate();
            // Looks at each member, so an outcome hidden inside a computation, as in y*x for the
            // outcome y, is refused just like one that stands alone.
            for (const auto& o : outcomes)
                if (member == o) throw telvo::error("ERROR: Cannot include outcome as a predictor.");
            if (ba::ends_with(t, ".lag")) {
                // The two lists run in parallel: the name at one index is replaced by the text at
                // the same index.
                lagNames.push_back(t);
                lagTexts.push_back(t + "1");
            }
            members.push_back(member);
        }
        // Rewrites the caller's string after the members have been read. The caller must therefore
        // build keys and terms from the expression only after this call, so that x.lag*z and
        // x.lag1*z give the same text.
        if (!lagNames.empty()) expression = telvo::evaluate::generate_command(expression, lagNames, lagTexts);
        return members;
    };

    // The text after a fixing mark, up to a start mark that follows it.
    auto fixingTextOf = [](const std::string& token, std::size_t fixMark, std::size_t startMark) {
        if (fixMark == std::string::npos) return std::string();
        std::size_t end = startMark != std::string::npos && startMark > fixMark ? startMark : token.size();
        return token.substr(fixMark + 1, end - fixMark - 1);
    };

    // Term pass. Terms this statement names twice are refused; a repeat
    // that comes from merging statements of one outcome is left to the
    // warning on duplicate predictors.
    bool interceptSeen = false;
    // The intercept is already in the list at this point. Starting the comparisons here leaves it
    // out, along with whatever other terms the lists held before.
    const std::size_t firstNamed = fixed.size();
    const std::size_t firstComputed = fixedCompute.size();
    for (const std::string& token : words) {
        if (token.empty()) continue;
        // The intercept pass has dealt with these tokens, so they are only counted. Any two of
        // them are too many, including a pair such as "0 1" that contradicts itself.
        if (token == "1" || token == "0" || startsWith(token, "1@") || startsWith(token, "1%") ||
            ba::iequals(token, "Intercept") || startsWithIntercept(token, "@") || startsWithIntercept(token, "%")) {
            if (interceptSeen)
                throw telvo::error("ERROR: Multiple intercepts are specified.\n       There can only be one "
                                   "inercept per model." +
                                   specification(statement));
            interceptSeen = true;
            continue;
        }
        // The last mark of each sort is taken. A mark that is absent is npos, the largest value,
        // so the smaller of the two is the first mark present, and with neither the head is the
        // whole token.
        const std::size_t fixMark = token.rfind('@');
        const std::size_t startMark = token.rfind('%');
        // The term before its marks: the digits of a start value (the sign of
        // 1e-3) make no computation of it.
        const std::string head = token.substr(0, std::min(fixMark, startMark));
        const std::string fixingText = fixingTextOf(token, fixMark, startMark);
        const bool headIsCompute = telvo::model::is_compute(head, defs);
        // "x@z" is a product when z is a variable and no start value is given. "1" and "Intercept"
        // are excluded because they may be found in the variable list, and "x@1" has to stay a
        // slope fixed at 1.
        const bool product = fixMark != std::string::npos && startMark == std::string::npos &&
                             fixingText != "1" && fixingText != "Intercept" && isVariableName(fixingText);
        // A token with "#" goes to the variable parser as a whole, even if its head looks like a
        // computation.
        const bool computed = token.find('#') == std::string::npos && (headIsCompute || product);
        if (fixMark != std::string::npos && startMark != std::string::npos && startMark > fixMark &&
            fixingText != "1" && fixingText != "Intercept" && isVariableName(fixingText) &&
            token.find('#') == std::string::npos) {
            const std::string factor = variables.find(fixingText)->name;
            const bool wrapped = head.size() >= 2 && head.front() == '(' && head.back() == ')';
            // The head is shown in parentheses only if it is a computation without its own, so
            // that the product in the warning is spelled as the parser would build it.
            warnVariableLabelWithStart(token, factor, head,
                                       (!headIsCompute || wrapped ? head : "(" + head + ")") + "*" + factor);
        }

        if (!computed) {
            // The token is passed with its marks, so the fixing, label or start value is read by
            // the variable parser and not by computedParameter.
            anyVariable term = anyVariable::parse(token, variables, nullptr, false);
            if (!term.variable) throw telvo::error_debug("Variable does not exist!");
            if (term.termType == telvo::model::plain || term.termType == telvo::model::mean ||
                term.termType == telvo::model::latent)
                term.variable->covariate();
            // A latent predictor without a start value begins at 1; one that the user gave is
            // kept.
            if (term.variable->kind == kLatent && !term.param.hasStart) {
                term.param.startValue = 1.0;
                term.param.hasStart = true;
                term.param.isEmpty = false;
            }
            for (const auto& o : outcomes)
                if (term == o) throw telvo::error("ERROR: Cannot include outcome as a predictor.");
            // Two loops are needed because named and computed predictors are stored apart: the
            // first finds x after x, the second finds x after (x). The computed branch makes the
            // same pair of comparisons for the opposite order.
            for (std::size_t i = firstNamed; i < fixed.size(); ++i)
                if (fixed[i] == term)
                    throw namedTwice("predictor", term.name(),
                                     "on the right of '~'", statement);
            for (std::size_t i = firstComputed; i < fixedCompute.size(); ++i)
                if (telvo::model::expressionKey(fixedCompute[i].expression) ==
                    telvo::model::expressionKey(term.name()))
                    throw namedTwice("predictor", term.name(), "on the right of '~'", statement);
            // Phantom terms get a list of their own, because they are held to the rule on cluster
            // levels in checkPhantomLevels and are not ordinary columns.
            if (term.termType == telvo::model::phantom)
                phantom.push_back(term);
            else
                fixed.push_back(term);
            continue;
        }

        std::size_t firstMark = std::min(fixMark, startMark);
        std::string expression = firstMark == std::string::npos ? token : token.substr(0, firstMark);
        std::string fixing = fixingText;
        if (product) {
            const variable_ptr factor = variables.find(fixingText);
            const bool wrapped = expression.size() >= 2 && expression.front() == '(' && expression.back() == ')';
            // The sum needs parentheses before it is multiplied: "x+w@z" becomes "(x+w)*z", since
            // "x+w*z" would multiply only w. A single name or a head already in parentheses is
            // used as it stands.
            if (!headIsCompute || wrapped)
                expression = expression + "*" + factor->name;
            else
                expression = "(" + expression + ")*" + factor->name;
            factor->covariate();
            if (factor->kind == kLatent) factor->latentAsPredictor = true;
            // Replaces the variable's name by a number, so computedParameter fixes the coefficient
            // at 1 and does not take the name for a label.
            fixing = "1";
            // A latent variable after "@" is the way to write its product
            // with the term; a data column there was most likely meant as a label.
            if (factor->kind != kLatent)
                warnVariableAfterAt(token, factor->name, "the product " + expression, "a slope of " + head);
        }
        // Comes before the key is formed, as it may rewrite lag names within the expression. It
        // also marks the members as covariates, which stays so if the term is then dropped for
        // being fixed at 0.
        std::vector<anyVariable> members = computedMembers(expression, true);
        telvo::model::parameter p;
        if (!computedParameter(token, fixMark, startMark, fixing, p)) continue;
        // The same expression twice is a repeat, however it is spaced,
        // parenthesised or its product ordered; the expressions are not
        // compared as trees here, since a label they use may be defined later.
        // An expression that is a named predictor in parentheses repeats it too.
        const std::string key = telvo::model::expressionKey(expression);
        for (std::size_t i = firstComputed; i < fixedCompute.size(); ++i)
            if (telvo::model::expressionKey(fixedCompute[i].expression) == key)
                throw namedTwice("predictor", expression, "on the right of '~'", statement);
        for (std::size_t i = firstNamed; i < fixed.size(); ++i)
            if (telvo::model::expressionKey(fixed[i].name()) == key)
                throw namedTwice("predictor", fixed[i].name(), "on the right of '~'", statement);
        // Only an expression that repeats no earlier term is stored, and the column bound is then
        // tested on the stored term.
        fixedCompute.emplace_back(members, p, defs, expression);
        requireColumnBound(fixedCompute.back());
    }

    // ---- The random side.
    if (hasRandomSide) {
        // Without any cluster identifier the data have one level; otherwise
        // the outcome is measured at the highest level.
        if (levels == 0 && variables.id().empty())
            throw telvo::error("ERROR: Cannot specify Random effects for single-level model.\n"
                               "       The random effects after \"|\" vary over clusters, and no CLUSTERID\n"
                               "       command names the cluster identifier: add one to the input file\n"
                               "       (for example CLUSTERID: school;).\n"
                               "       Misspecified Model statement:\n         \"" +
                               statement + "\"");
        // Here identifiers do exist, but the outcome itself lies at level 0, with no cluster level
        // above it that an effect could vary over. The message therefore does not ask for a
        // CLUSTERID command.
        if (levels == 0)
            throw telvo::error("ERROR: Cannot specify Random effects for single-level model.\n"
                               "       Misspecified Model statement:\n         \"" +
                               statement + "\"");
        if (kind() == 12)
            throw telvo::error("ERROR: Cannot specify Random effects for variance models directly.\n"
                               "       Specify random effects using the LATENT command.\n"
                               "       Misspecified Model statement:\n         \"" +
                               statement + "\"");
        words = splitBlanks(randomSide);
        position = telvo::model::tokenize(words);
        if (position != -1)
            throw telvo::error("ERROR: There are mismatched parentheses in the '" + name() + "' model:\n       \"| " +
                               randomSide + "\"" + caretLine(static_cast<std::size_t>(position) + 2));

        // As on the fixed side, the first intercept token ends the search, and the default is
        // added at the last word if there was none.
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& token = words[i];
            // Marks the random intercept as decided without adding one. randomIntercept is left as
            // it is.
            if (token == "1@0" || token == "0") {
                randomInterceptSet = true;
                break;
            }
            // An intercept with an identifier, a fixing or a start value is only noted here, which
            // prevents the default. The term itself is built in the next loop, where the token is
            // parsed with its marks.
            if (startsWith(token, "1[") || startsWith(token, "1@") || startsWith(token, "1%") ||
                startsWithIntercept(token, "[") || startsWithIntercept(token, "@") ||
                startsWithIntercept(token, "%")) {
                randomInterceptSet = true;
                break;
            }
            const bool written = token == "1" || ba::iequals(token, "Intercept");
            // The default random intercept is left out if a variable stands in for the fixed
            // intercept, and for models of kind 7. "| x" is therefore read like "| x 1" otherwise.
            if (written || (i + 1 == words.size() && !interceptVariable && kind() != 7)) {
                requireConstant("No intercept!");
                random.emplace_back(constant, telvo::model::plain);
                randomIntercept = true;
                if (written) randomInterceptSet = true;
                break;
            }
        }

        bool interceptSeen = false;
        for (const std::string& token : words) {
            if (token.empty()) continue;
            // Only the plain forms are counted. Decorated ones pass on to the parser, since
            // several may be meant, one for each cluster level, as in 1[g] 1[d].
            if (token == "1@0" || token == "1" || token == "0" || ba::iequals(token, "Intercept@0") ||
                ba::iequals(token, "Intercept")) {
                if (interceptSeen)
                    throw telvo::error("ERROR: Multiple random intercepts are specified.\n       There can only be "
                                       "one inercept per model." +
                                       specification(statement));
                interceptSeen = true;
                continue;
            }
            const std::size_t fixMark = token.rfind('@');
            const std::size_t startMark = token.rfind('%');
            const std::string head = token.substr(0, std::min(fixMark, startMark));
            if (!telvo::model::is_compute(head, defs)) {
                anyVariable term = anyVariable::parse(token, variables, nullptr, false);
                if (!term.variable) throw telvo::error_debug("Variable does not exist!");
                term.variable->covariate();
                if (term.variable->kind == kConstant) {
                    // Steps past the intercepts at the front, so they stay together ahead of the
                    // slopes and in the order written: 1[d] added to the list 1[g], x gives 1[g],
                    // 1[d], x.
                    auto at = random.begin();
                    while (at != random.end() && at->variable && at->variable->kind == kConstant) ++at;
                    random.insert(at, term);
                    randomIntercept = true;
                } else {
                    // The outcome, at any cluster level, cannot be its own random slope.
                    for (const auto& o : outcomes)
                        if (o.variable == term.variable && o.termType == term.termType &&
                            (term.modifier.var || o.modifier.text == term.modifier.text))
                            throw telvo::error("ERROR: Cannot include the outcome '" + o.name() +
                                               "' as a random effect.\n       Problem statement: " +
                                               ba::trim_copy(statement));
                    // A lag carries no identifier: the slope of the lag is
                    // drawn at every cluster level, whatever the brackets name.
                    const std::size_t open = head.find('[');
                    // With a single cluster level the identifier changes nothing, so the warning
                    // needs two or more. In "x.lag[g]" the brackets are at 5 and 7, and the 3
                    // characters "[g]" are quoted.
                    if (term.termType == telvo::model::lag && levels >= 2 && open != std::string::npos)
                        telvo::warning::buffer.push_once(
                            "WARNING: The random slope \"" + token + "\" is a lag, which takes no identifier:\n"
                            "         the identifier " + head.substr(open, head.find(']', open) + 1 - open) +
                            " is dropped, and the random slope of " + term.name() + "\n"
                            "         is taken at every cluster level.");
                    // Intercepts took the branch above and are not compared here; only a slope
                    // that equals an earlier random term is refused.
                    for (const auto& earlier : random)
                        if (earlier == term)
                            throw namedTwice("random effect", term.name(),
                                             "after '|'", statement);
                    random.push_back(term);
                }
                continue;
            }
            // A computed random term is taken at the cluster levels as a whole, so an identifier
            // in brackets cannot narrow it.
            if (token.find('[') != std::string::npos || token.find(']') != std::string::npos)
                throw telvo::error("ERROR: Cannot select specific for random effects with computations.\n"
                                   "       You must manually specify random effects via the LATENT command.\n"
                                   "       See '" +
                                   token + "'");
            std::string expression;
            if (token.front() == '(') {
                const std::size_t close = token.rfind(')');
                // A mark ahead of the last ")" would end up in the expression. "(x*z)@tau" is
                // accepted and "(x*z@tau)" is not.
                const bool markInside = (fixMark != std::string::npos && fixMark < close) ||
                                        (startMark != std::string::npos && startMark < close);
                if (close == std::string::npos || markInside)
                    throw telvo::error("ERROR: Computation misspecified: \"" + token +
                                       "\n       fixing or start values must be outside of parentheses.");
                // Takes what lies between the outer parentheses: in "(x*z)@tau" the closing one is
                // at 4, so 3 characters from position 1 give "x*z".
                expression = token.substr(1, close - 1);
            } else {
                std::size_t firstMark = std::min(fixMark, startMark);
                expression = firstMark == std::string::npos ? token : token.substr(0, firstMark);
            }
            std::vector<anyVariable> members = computedMembers(expression, false);
            telvo::model::parameter p;
            // A term fixed at 0 is skipped here. One fixed at another number is stored and then
            // refused by the check on fixed variances below.
            if (!computedParameter(token, fixMark, startMark, fixingTextOf(token, fixMark, startMark), p)) continue;
            randomCompute.emplace_back(members, p, defs, expression);
            requireColumnBound(randomCompute.back());
        }
    } else if (!interceptVariable && levels >= 1 && kind() != 7 && kind() != 8 && kind() != 12 &&
               outcomes.size() == 1 && fixedIntercept) {
        // Without a bar, a regression with one outcome, a fixed intercept and at least one cluster
        // level gets a random intercept, so "y ~ x" is read like "y ~ x | 1". randomInterceptSet
        // is not touched, which shows that it was added. "y ~ 0 x" gets none.
        requireConstant("No intercept found!");
        random.emplace_back(constant, telvo::model::plain);
        randomIntercept = true;
    }

    // ---- Checks on the whole model.
    if (outcomes.size() > 1) {
        // Several outcomes on one side must each be continuous or latent; the second loop then
        // also rules out variance terms and missing data indicators of such variables.
        for (const auto& o : outcomes)
            if (o.variable->kind != kContinuous && o.variable->kind != kLatent)
                throw telvo::error("ERROR: Currently multivariate outcomes are not supported for all variables.\n"
                                   "       Correlate the dependent variables instead using <->" +
                                   specification(statement));
        for (const auto& o : outcomes)
            if (o.termType == telvo::model::variance || o.termType == telvo::model::missing)
                throw telvo::error("ERROR: Currently multivariate outcomes are not supported with this model.\n"
                                   "       Correlate the dependent variables instead using <->" +
                                   specification(statement));
    }
    // levels is the largest of these numbers, so a term that differs lies at another level than
    // the outcome that set it. Outcomes at levels 1 and 2 are refused together.
    for (const auto& o : outcomes)
        if (termLevel(o) != levels)
            throw telvo::error("ERROR: Outcome Variables must be observed at the same level of measurement.");

    // A larger level number means a lower place in the hierarchy. An outcome at level 1 cannot
    // have a predictor at level 2, which varies within the outcome's units, while a predictor at
    // level 0 is allowed.
    auto lowerLevel = [&](const char* role, const std::string& what) {
        return telvo::error(std::string("ERROR: The ") + role + " \"" + what +
                            "\" is observed at a lower\n       level than the outcome (" + name() + ") it predicts.");
    };
    for (const auto& t : fixed)
        if (termLevel(t) > levels) throw lowerLevel("predictor", t.name());
    for (const auto& c : fixedCompute)
        if (maxLevel(c) > levels) throw lowerLevel("predictor", c.expression);
    for (const auto& t : random)
        if (termLevel(t) > levels) throw lowerLevel("random predictor", t.name());
    for (const auto& c : randomCompute) {
        if (maxLevel(c) > levels) throw lowerLevel("random predictor", c.expression);
        // A random slope needs a predictor that varies within clusters. A result of 0 means that
        // no member does; a term without members is exempt, as its level of 0 says nothing.
        if (!c.terms.empty() && maxLevel(c) == 0)
            throw telvo::error("ERROR: The random predictor \"" + c.expression +
                               "\" is single-level.\n       Random predictors must at least have two-levels.");
    }

    // A number after "@" on a random term would fix its variance, and the parameter is then not
    // estimated. Labels and start values pass this check.
    auto fixedVariance = [&](const std::string& what) {
        return telvo::error("ERROR: The random effect variance for '" + what +
                            "' cannot\n       be fixed to a value.\n       Problem model: " + name());
    };
    for (const auto& t : random)
        if (!t.param.isEstimated) throw fixedVariance(t.name());
    for (const auto& c : randomCompute)
        if (!c.param.isEstimated) throw fixedVariance(c.expression);

    auto sharedLabel = [&](const std::vector<telvo::model::parameter>& params) {
        return telvo::error("ERROR: The random effect variance label '" + params.front().label() +
                            "' cannot\n       be assigned to more than one parameter. \n       Problem model: " +
                            name());
    };
    // A label on a term that is random at several levels names its variance
    // at each of them: one value that those levels share, as when each
    // level is labelled alike (1[g]@tau 1[d]@tau).
    for (const auto& t : random) {
        // Goes through the cluster levels from levels - 1 down to 0 and looks only at those where
        // the term is random and its parameter carries something.
        for (int L = levels - 1; L >= 0; --L) {
            if (!t.isRE(L) || t.param.isEmpty) continue;
            std::vector<telvo::model::parameter> params = t.parameter();
            // More than one parameter from a single term means that it stands for several columns,
            // and one label cannot name the variance of each.
            if (params.size() > 1) throw sharedLabel(params);
        }
    }
    for (const auto& c : randomCompute) {
        int decorated = 0;
        for (int L = levels - 1; L >= 0; --L) {
            if (c.param.isEmpty) continue;
            std::vector<telvo::model::parameter> params = c.parameter();
            // Computed terms are counted at each cluster level without an isRE test. With two
            // cluster levels a label or a start value is therefore met twice and refused; with one
            // level it passes if the term has a single parameter.
            if (++decorated > 1 || params.size() > 1) throw sharedLabel(params);
        }
    }

    // A latent outcome's random effects come from its own statements, which
    // are merged into one model later: its check waits for them.
    if (kind() != 4) {
        // Kind 7 waits for the merge, which has to be followed by a call of checkPhantomLevels.
        // For kind 4 phantoms are refused outright, whatever their level.
        if (kind() != 7) checkPhantomLevels();
    } else if (!phantom.empty()) {
        throw telvo::error("ERROR: Nominal outcomes (" + name() + ") cannot contain correlated residuals.");
    }

    // A variance model such as "var(y) ~ 0" would have no named predictor at all. It gets a term
    // for the constant, built with the value 0, so that the list is not empty. fixedIntercept is
    // not changed, so the intercept still counts as left out.
    if (link == telvo::model::variance_model && fixed.empty()) {
        variable_ptr one = variables.find("1");
        if (!one) throw telvo::error_debug("No intercept!");
        fixed.emplace_back(one, telvo::model::plain, telvo::data::modifier(), 0.0);
    }
}

// Compares each phantom's level with the outcome's and with the random terms, so outcomes, levels
// and the random list must be complete before the call. It changes nothing and throws at the first
// phantom that does not fit.
void Model::checkPhantomLevels() const {
    for (const auto& p : phantom) {
        const int d = termLevel(p);
        // A correlation's phantom is named after the two terms it joins.
        const bool correlation = p.variable && p.variable->name.find('#') != std::string::npos;
        // Chooses the name for the messages: a correlation is shown by its variable's own name,
        // another phantom by the name of the term.
        const std::string shown = correlation ? correlationParse(p.variable->name) : correlationParse(p.name());
        if (d > levels)
            throw telvo::error("ERROR: The phantom variable for \"" + shown +
                               "\" is observed at a lower\n       level than the outcome (" + name() +
                               ") it predicts.");
        // A phantom at the outcome's own level needs no random effect to attach to.
        if (d >= levels) continue;
        bool found = false;
        // The index counts cluster levels upward from the one just above the outcome. With levels
        // equal to 2, a phantom at level 1 needs a random effect at index 0 and one at level 0
        // needs index 1. Only the named random terms are searched, not the computed ones.
        for (const auto& r : random)
            if (r.isRE(levels - 1 - d)) found = true;
        if (found) continue;
        // Both messages report the same lack. For a correlation the user can be told which random
        // intercept to add, so it gets the longer text.
        if (correlation)
            throw telvo::error("ERROR: The correlation \"" + shown + "\" joins a random effect of " + name() +
                               "\n       at a cluster level where the model of " + name() +
                               " has no random effect.\n       Give " + name() +
                               " a random intercept there (as in " + name() +
                               " ~ x | 1), or leave\n       the correlation out.");
        throw telvo::error("ERROR: The phantom variable for \"" + shown +
                           "\" predicts a level\n       that doesn't exist for the outcome (" + name() + ").");
    }
}

}  // namespace telvo
