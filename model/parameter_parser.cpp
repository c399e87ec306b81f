// The parser of one statement of the PARAMETER command:
//     name ~ distribution(input1, input2) [%start]      a prior
//     name = expression                                 a computation

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"
#include "expr/defines.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/block.hpp"
#include "model/model.hpp"
#include "model/number_text.hpp"

namespace telvo {

namespace {

namespace ba = boost::algorithm;

// Evaluates the constant input tree of a distribution, turning expression
// errors into the PARAMETER message with the given first line.
double evaluateInput(const telvo::evaluate::node* input, const std::string& firstLine,
                     const std::string& statement) {
    try {
        std::unique_ptr<telvo::evaluate::node> copy(input->copy());
        return copy->eval();
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(firstLine + e.message + "\n       See \"" + statement + "\"");
    } catch (const std::exception& e) {
        throw telvo::error(firstLine + e.what() + "\n       See \"" + statement + "\"");
    }
}

std::string numberText(double value) {
    // NaN carries a sign bit that has no meaning to the reader.
    if (std::isnan(value)) return "nan";
    std::ostringstream text;
    text << value;
    return text.str();
}

// The checks of a prior's two inputs, by what each input is to the
// distribution. A prior whose inputs give no density is refused where it is
// read: the samplers would otherwise evaluate a density that is NaN, infinite
// or minus infinity everywhere, and fix the parameter, estimate it without a
// word or fail to tune.
enum class input_rule {
    location,      // a mean or location: a finite number whose square is finite
    positive,      // a shape or scale: a positive finite number
    flatVariance,  // a normal variance: positive; infinite gives the flat prior
    anyShape,      // an inverse-gamma shape: any finite number (0 and below give an improper kernel)
    nonNegative,   // an inverse-gamma scale: 0 or a positive finite number
    bound,         // a uniform bound: a finite number
    openBound      // a truncation bound: any number but nan; infinite leaves that side open
};

// Refuses an input that the rule does not allow; true for a normal variance
// that is infinite (a flat prior, which the caller reports).
bool refuseInput(input_rule rule, const char* what, const char* prior, double value, const std::string& head) {
    const std::string named = head + what + " " + numberText(value) + " of " + prior + " prior ";
    const bool finite = std::isfinite(value);
    if (std::isnan(value) || (!finite && rule != input_rule::flatVariance && rule != input_rule::openBound))
        throw telvo::error(named + "is not a finite number.");
    switch (rule) {
        case input_rule::location:
            // The normal and Cauchy priors square a value's distance from
            // their location: past this size the square overflows at unit
            // scale. The Laplace location is held to the same bound.
            if (std::fabs(value) > std::sqrt(std::numeric_limits<double>::max()))
                throw telvo::error(named + "is too large to compute with: its square overflows.");
            return false;
        case input_rule::positive:
        case input_rule::flatVariance:
            if (!(value > 0.0)) throw telvo::error(named + "must be positive.");
            return !finite;
        case input_rule::nonNegative:
            if (value < 0.0) throw telvo::error(named + "must be 0 or positive.");
            return false;
        case input_rule::bound:
        case input_rule::anyShape:
        case input_rule::openBound:
            return false;
    }
    return false;
}

// The one table of what each distribution needs of its inputs. An inverse
// gamma with a shape of 0 or below or a scale of 0 is improper but has a
// kernel: IG(-1, 0) is the flat prior on a variance, IG(0, 0) the 1/variance
// prior, and folded into a variance's conjugate draw both give a proper
// posterior. A normal with an infinite variance is the flat prior.
void refuseImpossiblePrior(int kind, double first, double second, const std::string& statement,
                           const std::string& name) {
    struct rule {
        int kind;
        const char* prior;
        const char* firstName;
        input_rule firstRule;
        const char* secondName;
        input_rule secondRule;
        bool ordered;
    };
    static const rule rules[] = {
        {0, "a normal", "mean", input_rule::location, "variance", input_rule::flatVariance, false},
        {2, "a gamma", "shape", input_rule::positive, "scale", input_rule::positive, false},
        {3, "an inverse-gamma", "shape", input_rule::anyShape, "scale", input_rule::nonNegative, false},
        {4, "a beta", "first shape", input_rule::positive, "second shape", input_rule::positive, false},
        {5, "a Laplace", "location", input_rule::location, "scale", input_rule::positive, false},
        {6, "a Cauchy", "location", input_rule::location, "scale", input_rule::positive, false},
        {7, "a uniform", "lower bound", input_rule::bound, "upper bound", input_rule::bound, true},
        {8, "a truncate", "lower bound", input_rule::openBound, "upper bound", input_rule::openBound, true},
    };
    const std::string head = "ERROR: The PARAMETER statement \"" + statement + "\" has no prior distribution:\n       the ";
    for (const rule& r : rules) {
        if (r.kind != kind) continue;
        refuseInput(r.firstRule, r.firstName, r.prior, first, head);
        const bool flat = refuseInput(r.secondRule, r.secondName, r.prior, second, head);
        if (r.ordered && !(first < second))
            throw telvo::error(head + "lower bound " + numberText(first) + " of " + r.prior +
                               " prior must be below its upper bound " + numberText(second) + ".");
        // The uniform density is one over the width of its interval.
        if (r.secondRule == input_rule::bound && !std::isfinite(second - first))
            throw telvo::error(head + "bounds " + numberText(first) + " and " + numberText(second) + " of " +
                               r.prior + " prior are too far apart to compute with: their difference overflows.");
        if (flat)
            telvo::warning::buffer.push_back(
                "WARNING: The variance " + numberText(second) + " of the normal prior in the PARAMETER statement\n"
                "         \"" + statement + "\" is not finite: " + name +
                " has a flat prior, every value\n         equally likely.");
    }
}

// The text of a constant part of a computation: numbers as the stream writes
// them, operators between their inputs, functions around theirs.
std::string partText(const telvo::evaluate::node* n, bool outer) {
    using telvo::evaluate::CMD;
    if (n->op == telvo::evaluate::op_scalar) return numberText(n->number);
    if (n->left != nullptr && n->right != nullptr) {
        const std::string keyword =
            n->op == telvo::evaluate::op_comma ? std::string(", ") : CMD::get_name(n->op);
        const std::string text = partText(n->left, false) + keyword + partText(n->right, false);
        return outer || n->op == telvo::evaluate::op_comma ? text : "(" + text + ")";
    }
    if (n->left != nullptr) return CMD::get_name(n->op) + "(" + partText(n->left, true) + ")";
    return n->name();
}

bool constantPart(const telvo::evaluate::node* n) {
    return !n->has(telvo::evaluate::op_var) && !n->has(telvo::evaluate::op_data) && !n->has_rng();
}

// The operands of a run of one operator pair (* and /, or + and -) below n,
// each with whether it enters inverted (divided by, or subtracted).
void operandRun(const telvo::evaluate::node* n, telvo::evaluate::operations same,
                telvo::evaluate::operations opposite, bool inverted,
                std::vector<std::pair<const telvo::evaluate::node*, bool>>& out) {
    if (n->op == same && n->left != nullptr && n->right != nullptr) {
        operandRun(n->left, same, opposite, inverted, out);
        operandRun(n->right, same, opposite, inverted, out);
    } else if (n->op == opposite && n->left != nullptr && n->right != nullptr) {
        operandRun(n->left, same, opposite, inverted, out);
        operandRun(n->right, same, opposite, !inverted, out);
    } else {
        out.emplace_back(n, inverted);
    }
}

// Refuses a computation whose constant part is not a finite number: a
// constant subexpression (exp(1000), log(0)) or the constant factors or
// terms beside its parameters taken together (b1 * 1/0, b1 * 1e308 * 10).
// Such a computation is infinite or NaN at every value of its parameters.
void refuseNonFinitePart(const telvo::evaluate::node* n, const std::string& head) {
    auto refuse = [&](const std::string& part, double value) {
        throw telvo::error(head + " holds the constant part " + part + ",\n       which gives the value " +
                           numberText(value) + ", not a finite number.");
    };
    auto value = [](const telvo::evaluate::node* part, double& v) {
        try {
            v = part->eval();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    double v = 0.0;
    if (constantPart(n)) {
        if (value(n, v) && !std::isfinite(v)) refuse(partText(n, true), v);
        return;
    }
    const bool product = n->op == telvo::evaluate::op_multiply || n->op == telvo::evaluate::op_divide;
    const bool sum = n->op == telvo::evaluate::op_add || n->op == telvo::evaluate::op_subtract;
    if (!product && !sum) {
        if (n->left != nullptr) refuseNonFinitePart(n->left, head);
        if (n->right != nullptr) refuseNonFinitePart(n->right, head);
        return;
    }
    std::vector<std::pair<const telvo::evaluate::node*, bool>> operands;
    if (product)
        operandRun(n, telvo::evaluate::op_multiply, telvo::evaluate::op_divide, false, operands);
    else
        operandRun(n, telvo::evaluate::op_add, telvo::evaluate::op_subtract, false, operands);
    // The constant operands in the order written, combined as the
    // computation combines them.
    double combined = product ? 1.0 : 0.0;
    std::string text;
    for (const auto& [operand, inverted] : operands) {
        if (!constantPart(operand)) {
            refuseNonFinitePart(operand, head);
            continue;
        }
        if (!value(operand, v)) return;
        const std::string written = partText(operand, false);
        if (!std::isfinite(v)) refuse(partText(operand, true), v);
        if (product) {
            combined = inverted ? combined / v : combined * v;
            text += text.empty() ? (inverted ? "1/" : "") + written : (inverted ? "/" : "*") + written;
        } else {
            combined = inverted ? combined - v : combined + v;
            text += text.empty() ? (inverted ? "-" : "") + written : (inverted ? "-" : "+") + written;
        }
        if (!std::isfinite(combined)) refuse(text, combined);
    }
}

// A computation that is a constant (no parameter in it) is evaluated here:
// one that is not a finite number would be written into every place of its
// label. Any number in it that is not finite (nan, inf, 1e309) is refused by
// its text, as it is written.
void refuseNonFiniteComputation(const std::string& expression, const std::string& statement) {
    const std::string head = "ERROR: The PARAMETER statement \"" + statement + "\"";
    bool constant = true;
    for (const auto& token : telvo::evaluate::parse(expression)) {
        const std::string t = ba::trim_copy(token);
        if (t.empty() || telvo::evaluate::op.count(t)) continue;
        if (telvo::isNonFiniteNumber(t))
            throw telvo::error(head + " holds the value \"" + t + "\", which is not a finite number.");
        if (!telvo::isNumber(t)) constant = false;
    }
    if (!constant) {
        // The parameters' names become slots, so that the tree holds them
        // as the parameters they are.
        std::vector<std::string> names;
        std::vector<unsigned> slots;
        for (const auto& token : telvo::evaluate::parse(expression)) {
            const std::string t = ba::trim_copy(token);
            if (t.empty() || telvo::evaluate::op.count(t) || telvo::evaluate::co.count(t) || telvo::isNumber(t))
                continue;
            names.push_back(t);
            slots.push_back(static_cast<unsigned>(slots.size()));
        }
        std::unique_ptr<telvo::evaluate::node> tree;
        try {
            tree.reset(telvo::evaluate::ast(
                telvo::evaluate::generate_command(expression, names, slots, telvo::evaluate::CMD::VAR)));
        } catch (const std::exception&) {
            // An ill-formed expression is reported where the computation is first built.
            return;
        }
        refuseNonFinitePart(tree.get(), head);
        return;
    }
    double value = 0.0;
    try {
        std::unique_ptr<telvo::evaluate::node> tree(telvo::evaluate::opt_ast(expression));
        value = tree->eval();
    } catch (const std::exception&) {
        // An ill-formed expression is reported where the computation is first built.
        return;
    }
    if (!std::isfinite(value))
        throw telvo::error(head + " gives the value " + numberText(value) + ", which is not a finite number.");
}

}  // namespace

Model::Model(const std::string& statement) : levels(0), outcomeLevel(0), blockName(telvo::block::predef::none) {
    parseParameter(statement);
}

void Model::parseParameter(const std::string& statement) {
    const std::string trimmed = ba::trim_copy(statement);
    const std::size_t tilde = statement.find('~');
    const std::size_t equals = statement.find('=');
    if (tilde == std::string::npos && equals == std::string::npos)
        throw telvo::error("ERROR: The PARAMETER command \"" + trimmed +
                           "\" is not correctly specified.\n       Each equation must be separated by semicolon "
                           "and take one of the following forms:\n           parameter ~ distribution(input1, "
                           "input2);\n           parameter = computation;");
    if (tilde != std::string::npos && equals != std::string::npos)
        throw telvo::error("ERROR: The PARAMETER command \"" + trimmed +
                           "\" is not correctly specified.\n       Cannot have both '~' and '=' in the command.");
    const bool prior = tilde != std::string::npos;
    const std::size_t split = prior ? tilde : equals;
    const std::string name = ba::trim_copy(statement.substr(0, split));

    for (char c : name)
        if (std::isspace(static_cast<unsigned char>(c)))
            throw telvo::error("ERROR: Misspecified PARAMETER command.\n       - There must be only one new parameter "
                               "name.\n       Problem Specificaiton:\n         " +
                               statement);
    if (telvo::evaluate::op.count(name))
        throw telvo::error("ERROR: Cannot have parameter name '" + name + "' This is a telvo syntax function.");
    if (telvo::evaluate::co.count(name))
        throw telvo::error("ERROR: Cannot have parameter name '" + name +
                           "' This is a telvo syntax defined constant.");
    if (telvo::isNumber(name))
        throw telvo::error("ERROR: Cannot have parameter name '" + name + "' This is a number.");

    std::string rhs = statement.substr(split + 1);
    auto quantity = std::make_shared<telvo::data::variable>(
        UINT_MAX, name, 0u, prior ? telvo::data::type(10) : telvo::data::type(11));

    if (!prior) {
        if (rhs.find('%') != std::string::npos)
            throw telvo::error("ERROR: Starting values not allowed for post computation parameter.\n"
                               "       Specificaiton : '" +
                               rhs + "'");
        ba::erase_all(rhs, "&");
        std::string expression;
        for (const auto& token : telvo::evaluate::parse(rhs)) expression += token;
        expression = telvo::to_lower(expression);
        refuseNonFiniteComputation(expression, trimmed);
        outcomes.emplace_back(quantity, telvo::model::parameter_computation);
        // An empty expression has no modifier text; the tree is built where the
        // computation is first used, which then reports it.
        if (!expression.empty()) outcomes.back().modifier = telvo::data::modifier(expression);
        return;
    }

    bool hasStartValue = false;
    double startValue = 0.0;
    const std::size_t percent = rhs.find('%');
    if (percent != std::string::npos) {
        // The start is the number the text after "%" begins with; what follows
        // it is ignored, with a warning naming the characters and the value.
        if (!telvo::model::decorationNumber(rhs.substr(percent + 1), '%', trimmed, startValue,
                                            telvo::model::number_reading::leading))
            throw telvo::error("ERROR: Non-numeric given as starting value. Specificaiton : '" + rhs + "'");
        hasStartValue = true;
        rhs = rhs.substr(0, percent);
    }
    std::vector<std::string> tokens = telvo::evaluate::parse(rhs);
    const std::string unparsable = "ERROR: Unable to parse PARAMETER command.\n       Problem Specificaiton:\n         ";
    if (tokens.size() < 4) throw telvo::error(unparsable + statement);

    std::string distribution;
    for (const auto& d : telvo::sem::distribution_list)
        if (ba::iequals(d, tokens.front())) {
            distribution = d;
            break;
        }
    if (distribution.empty())
        throw telvo::error("ERROR: Unable to parse distribution in PARAMETER command.\n       Problem "
                           "Specificaiton:\n         " +
                           statement);

    std::string arguments;
    for (std::size_t i = 1; i < tokens.size(); ++i) arguments += (i > 1 ? " " : "") + tokens[i];
    std::unique_ptr<telvo::evaluate::node> tree;
    try {
        tree.reset(telvo::evaluate::opt_ast(arguments));
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error("ERROR: Unable to parse PARAMETER command:\n\n" + e.message + "\n       See \"" +
                           statement + "\"");
    } catch (const std::exception& e) {
        throw telvo::error(std::string("ERROR: Unable to parse PARAMETER command:\n\n") + e.what() +
                           "\n       See \"" + statement + "\"");
    }
    if (tree->op != telvo::evaluate::op_comma)
        throw telvo::error("ERROR: Misspecified PARAMETER command.\n       Problem Specificaiton:\n         " +
                           statement);

    // Follow the left operands down the comma nodes: the first non-comma
    // operand is the first input, the right operand of the deepest comma node
    // the second.
    const telvo::evaluate::node* deepest = tree.get();
    while (deepest->left && deepest->left->op == telvo::evaluate::op_comma) deepest = deepest->left;
    const double first =
        evaluateInput(deepest->left, "ERROR: First input to distribution could not be evaluated:\n\n", statement);
    const double second =
        evaluateInput(deepest->right, "ERROR: Second input to distribution could not be evaluated:\n\n", statement);

    refuseImpossiblePrior(telvo::sem::parse_distribution(distribution), first, second, trimmed, name);

    outcomes.emplace_back(quantity, telvo::model::parameter_prior, telvo::data::modifier(distribution), 0.0);
    outcomes.back().param = telvo::model::parameter();
    if (hasStartValue) {
        outcomes.back().param.startValue = startValue;
        outcomes.back().param.hasStart = true;
        outcomes.back().param.isEmpty = false;
    }
    fixed.emplace_back(quantity, telvo::model::parameter_prior, telvo::data::modifier(), first);
    fixed.emplace_back(quantity, telvo::model::parameter_prior, telvo::data::modifier(), second);
}

}  // namespace telvo
