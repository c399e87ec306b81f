// The parser of one statement of the PARAMETER command:
//     name ~ distribution(input1, input2) [%start]      a prior
//     name = expression                                 a computation

#include <cctype>
#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/algorithm/string.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "data/variable.hpp"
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
    std::ostringstream text;
    text << value;
    return text.str();
}

// A prior whose inputs give no distribution is refused where it is read: a
// normal with a variance of 0 or below, a shape or scale of 0 or below, or
// bounds that leave no interval. The samplers would otherwise evaluate a
// density that is NaN, infinite or minus infinity everywhere, and fix the
// parameter, estimate it without a word or fail to tune.
void refuseImpossiblePrior(int kind, double first, double second, const std::string& statement) {
    // By distribution id: the prior as the message names it, the names of
    // the inputs that must be positive (nullptr for an input that may take
    // any value), and whether the inputs are bounds that must be ordered.
    struct rule {
        int kind;
        const char* prior;
        const char* firstPositive;
        const char* secondPositive;
        bool bounds;
    };
    static const rule rules[] = {
        {0, "a normal", nullptr, "variance", false},
        {2, "a gamma", "shape", "scale", false},
        {3, "an inverse-gamma", "shape", "scale", false},
        {4, "a beta", "first shape", "second shape", false},
        {5, "a Laplace", nullptr, "scale", false},
        {6, "a Cauchy", nullptr, "scale", false},
        {7, "a uniform", nullptr, nullptr, true},
        {8, "a truncate", nullptr, nullptr, true},
    };
    const std::string head = "ERROR: The PARAMETER statement \"" + statement + "\" has no prior distribution:\n       the ";
    for (const rule& r : rules) {
        if (r.kind != kind) continue;
        const std::pair<const char*, double> inputs[] = {{r.firstPositive, first}, {r.secondPositive, second}};
        for (const auto& [what, value] : inputs)
            if (what != nullptr && !(value > 0.0))
                throw telvo::error(head + what + " " + numberText(value) + " of " + r.prior +
                                   " prior must be positive.");
        if (r.bounds && !(first < second))
            throw telvo::error(head + "lower bound " + numberText(first) + " of " + r.prior +
                               " prior must be below its upper bound " + numberText(second) + ".");
    }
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
        if (!telvo::model::decorationNumber(rhs.substr(percent + 1), '%', rhs, startValue))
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

    refuseImpossiblePrior(telvo::sem::parse_distribution(distribution), first, second, trimmed);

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
