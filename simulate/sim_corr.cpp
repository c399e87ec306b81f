/*
 * Turns correlation requests between normal variables into ordinary conditional normal statements,
 * so that drawing the variables one after another yields the requested correlations.
 * parse_correlations makes one pass over the statements, collecting the correlation pairs and the
 * two-argument normal specifications. transform_to_conditional takes both results, checks them
 * against each other, builds one correlation matrix per level and returns replacement texts keyed
 * by the original statement. The numbers those texts need are added to the caller's definitions as
 * new constants, and the binding counter moves on with each one. validate_pure_normal is a
 * separate check on the text of a single statement.
 */
#include "simulate/sim_corr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <armadillo>
#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "data/parsing.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "simulate/statement_text.hpp"

namespace sim_corr {

namespace {

// Appended after a line break in the messages of transform_to_conditional and
// validate_pure_normal, hence the leading blanks.
const std::string pureNormalHint = "       Variables with correlations must use: var ~ normal(mean, variance)";

// The arguments of the first normal(...) of a right side, split at the commas
// outside nested parentheses; empty when the side has no such call.
std::vector<std::string> normalArguments(const std::string& right) {
    const std::size_t word = right.find("normal");
    if (word == std::string::npos) return {};
    const std::size_t open = right.find('(', word);
    // Taking the last closing parenthesis keeps nested calls whole: "normal(0, sqrt(4))" gives "0,
    // sqrt(4)", which the loop below splits into "0" and "sqrt(4)".
    const std::size_t close = right.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    const std::string inside = right.substr(open + 1, close - open - 1);

    // Starting with one part means that "normal()" returns a single empty argument, not an empty
    // list; callers that want a mean and a variance must test for exactly two.
    std::vector<std::string> parts(1);
    int depth = 0;
    for (char c : inside) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(c);
    }
    for (std::string& p : parts) boost::algorithm::trim(p);
    return parts;
}

// True when the text calls a random function: such an argument would be drawn
// afresh in the conditional statement and break the requested correlation.
bool drawsRandomly(const std::string& text) {
    // Whole pieces are compared, so a piece that merely contains one of these words does not count
    // as a call.
    for (const std::string& piece : telvo::simulate::separatorPieces(text))
        if (piece == "normal" || piece == "uniform" || piece == "bernoulli") return true;
    return false;
}

// Registers each definition with the tree under its binding number, whether or not the tree uses
// it. The nodes are handed over as raw pointers while the map keeps the shared ownership.
void bindAll(telvo::evaluate::node& tree, const definitions& defined) {
    for (const auto& entry : defined) tree.register_var(entry.second.second.get(), entry.second.first);
}

// Splits one "~~" statement into two names and a value expression. The value is only parsed and
// bound here; transform_to_conditional evaluates it and checks its range. The returned names are
// in lower case and in alphabetical order, which the duplicate check in parse_correlations relies
// on.
CorrSpec readCorrelation(const telvo::block::one_model& item, const definitions& defined) {
    const std::string& statement = item.statement;
    if (!telvo::simulate::isDefineBlock(item.block))
        throw telvo::error(
            "ERROR: Correlation specifications must be in the DEFINE block.\n"
            "       Use define: or add := to correlation specification.\n"
            "       Problem command: " +
            statement);

    // A run of tildes counts as one separator, so "a ~~ b = 0.3" gives the pieces "a " and " b =
    // 0.3". A second run further on gives a third piece and is rejected.
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < statement.size(); ++i) {
        if (statement[i] != '~') {
            pieces.back().push_back(statement[i]);
            continue;
        }
        while (i + 1 < statement.size() && statement[i + 1] == '~') ++i;
        pieces.emplace_back();
    }
    if (pieces.size() != 2)
        throw telvo::error(
            "ERROR: Correlation specification in SIMULATE command not correctly specified.\n"
            "       Use syntax: var1 ~~ var2 = value\n"
            "       Problem command: " +
            statement);
    const std::size_t equals = pieces[1].find('=');
    if (equals == std::string::npos)
        throw telvo::error(
            "ERROR: Correlation specification must use '=' syntax.\n"
            "       Use syntax: var1 ~~ var2 = value\n"
            "       Problem command: " +
            statement);

    const std::string firstWritten = boost::algorithm::trim_copy(pieces[0]);
    const std::string secondWritten = boost::algorithm::trim_copy(pieces[1].substr(0, equals));
    const std::string valueText = boost::algorithm::trim_copy(pieces[1].substr(equals + 1));

    // Constants of the DEFINE block become slot references; any other name is
    // left for the parser to report.
    std::vector<std::string> names;
    std::vector<unsigned> numbers;
    for (const std::string& token : telvo::simulate::nameTokens(valueText)) {
        // The lookup uses lower case, but the token is stored as written because it has to be
        // found again in valueText. Entries at the same index of names and numbers belong
        // together.
        const auto found = defined.find(telvo::to_lower(token));
        if (found == defined.end()) continue;
        names.push_back(token);
        numbers.push_back(found->second.first);
    }
    const std::string command =
        names.empty() ? valueText
                      : telvo::evaluate::generate_command(valueText, names, numbers,
                                                          telvo::evaluate::CMD::VAR);
    std::shared_ptr<telvo::evaluate::node> value = telvo::simulate::parseRight(command, valueText);
    bindAll(*value, defined);

    // Lowering the case before the comparison lets "X ~~ x" be caught as a variable paired with
    // itself.
    std::string first = telvo::to_lower(firstWritten);
    std::string second = telvo::to_lower(secondWritten);
    if (first == second)
        throw telvo::error(
            "ERROR: Cannot specify correlation of a variable with itself.\n"
            "       Use variance specification instead: " +
            firstWritten + " ~~ " + firstWritten + "\n       Problem command: " + statement);
    // With a fixed order, "b ~~ a" and "a ~~ b" become the same pair.
    if (second < first) std::swap(first, second);
    return {first, second, value};
}

// The first snprintf call only measures the text. The buffer has one extra place for the
// terminating null, which the final resize drops; 1.5 becomes "1.500000".
std::string formatValue(double value) {
    const int size = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

// A hidden constant entered under its own binding number.
void addConstant(definitions& defined, const std::string& name, double value,
                 std::uint32_t& nextBinding) {
    defined[name] = {nextBinding++, std::make_shared<telvo::evaluate::node>(value)};
}

}  // namespace

// Names in a correlation are not looked up here, so a "~~" statement may come before the normal
// statements of its variables. Statements without a block are skipped.
std::pair<std::vector<CorrSpec>, var_specs> parse_correlations(
    const std::vector<telvo::block::one_model>& statements, const definitions& defined) {
    std::vector<CorrSpec> correlations;
    var_specs normals;
    std::int32_t declared = 0;
    for (const telvo::block::one_model& item : statements) {
        if (item.block.empty()) continue;
        if (item.statement.find("~~") == std::string::npos) {
            const telvo::simulate::cut_statement sides = telvo::simulate::cut(item.statement);
            if (sides.pieces < 2) continue;
            const std::vector<std::string> arguments = normalArguments(sides.right);
            // Other right sides are passed over without an error. If such a variable does appear
            // in a correlation, transform_to_conditional reports it as not defined as normal.
            if (arguments.size() != 2) continue;
            const std::string key = telvo::to_lower(sides.left);
            auto found = normals.find(key);
            // A variable specified again keeps the place of its first statement.
            const std::int32_t order = found == normals.end() ? declared++ : found->second.order;
            // The latest statement supplies the level, text and arguments, while the order stays
            // that of the first: for x, y, x again, x keeps 0 and y keeps 1.
            normals[key] = {item.block, item.statement, arguments[0], arguments[1], order};
            continue;
        }
        CorrSpec pair = readCorrelation(item, defined);
        for (const CorrSpec& earlier : correlations)
            if (earlier.first == pair.first && earlier.second == pair.second)
                throw telvo::error("ERROR: Correlation between '" + pair.first + "' and '" +
                                   pair.second +
                                   "' has already been specified.\n       Problem command: " +
                                   item.statement);
        correlations.push_back(std::move(pair));
    }
    return {std::move(correlations), std::move(normals)};
}

// Each correlated variable after the first of its level is rewritten as a normal distribution
// conditional on the correlated variables declared before it. The first one, and any variable
// without a correlation, gets no entry in the result. The rewritten means refer to the values of
// the earlier variables, so those must be generated first. The constants are numbered from 0 in
// each call, so a second call on the same definitions would replace them.
std::map<std::string, std::string> transform_to_conditional(const std::vector<CorrSpec>& correlations,
                                                            const var_specs& normals,
                                                            definitions& defined,
                                                            std::uint32_t& nextBinding) {
    // Every correlation is checked (names, then levels) before any level is handled.
    std::map<std::string, std::vector<const CorrSpec*>> byLevel;
    for (const CorrSpec& pair : correlations) {
        for (const std::string* name : {&pair.first, &pair.second})
            if (normals.count(*name) == 0)
                throw telvo::error("ERROR: Variable '" + *name +
                                   "' is not defined as a normal distribution.\n" + pureNormalHint);
        const VarSpec& a = normals.at(pair.first);
        const VarSpec& b = normals.at(pair.second);
        if (a.level != b.level)
            throw telvo::error("ERROR: Variables '" + pair.first + "' and '" + pair.second +
                               "' are in different levels.\n"
                               "       Correlations can only be specified between variables at the "
                               "same level.\n       '" +
                               pair.first + "' is at level '" + a.level + "'\n       '" + pair.second +
                               "' is at level '" + b.level + "'");
        for (const VarSpec* spec : {&a, &b})
            if (drawsRandomly(spec->mean) || drawsRandomly(spec->variance))
                throw telvo::error(
                    "ERROR: The mean and variance of a variable with correlation specifications\n"
                    "       cannot use random functions.\n"
                    "       Problem command: " +
                    spec->statement);
        byLevel[a.level].push_back(&pair);
    }

    std::map<std::string, std::string> rewrites;
    std::uint32_t counter = 0;
    for (const auto& level : byLevel) {
        // The level's variables in the order of their normal statements.
        std::vector<std::string> variables;
        for (const CorrSpec* pair : level.second)
            for (const std::string* name : {&pair->first, &pair->second})
                if (std::find(variables.begin(), variables.end(), *name) == variables.end())
                    variables.push_back(*name);
        // This order decides which variable is conditioned on which: a rewritten mean may only
        // mention variables with a smaller order.
        std::sort(variables.begin(), variables.end(), [&](const std::string& x, const std::string& y) {
            return normals.at(x).order < normals.at(y).order;
        });
        auto position = [&](const std::string& name) {
            return static_cast<arma::uword>(std::find(variables.begin(), variables.end(), name) -
                                            variables.begin());
        };

        const arma::uword k = variables.size();
        // Starting from the identity matrix gives pairs without a specification a correlation of
        // 0.
        arma::mat R(k, k, arma::fill::eye);
        for (const CorrSpec* pair : level.second) {
            const double r = pair->value->eval();
            // A missing value is no correlation either.
            if (!(r >= -1.0 && r <= 1.0))
                throw telvo::error("ERROR: Correlation value must be between -1 and 1.\n"
                                   "       Got value: " +
                                   formatValue(r) + "\n       Variables: '" + pair->first + "' ~~ '" +
                                   pair->second + "'\n       Level: " + level.first);
            // Both halves are filled because the eigenvalue and inverse routines below expect a
            // symmetric matrix.
            R(position(pair->first), position(pair->second)) = r;
            R(position(pair->second), position(pair->first)) = r;
        }

        // Values that are each in range can still contradict one another: 0.9, 0.9 and -0.9 among
        // three variables give a negative determinant, hence a negative eigenvalue.
        arma::vec eigenvalues;
        if (!arma::eig_sym(eigenvalues, R)) throw std::runtime_error("eig_sym(): decomposition failed");
        // A singular matrix (a correlation of 1) computes to an eigenvalue of
        // rounding size, of either sign; it is as unusable as a negative one.
        const double tolerance = 1e-12 * static_cast<double>(k);
        // For two variables with a correlation of 1 or -1 the exact eigenvalues are 0 and 2, so
        // the pair passes the range check above but stops here.
        if (eigenvalues.min() <= tolerance)
            throw telvo::error(
                "ERROR: The specified correlations produce an invalid correlation matrix.\n"
                "       The correlation matrix must be positive definite.\n"
                "       This usually means the correlations are inconsistent.\n"
                "       Level: " +
                level.first);

        for (arma::uword i = 1; i < k; ++i) {
            const VarSpec& target = normals.at(variables[i]);
            // A holds the correlations among the earlier variables and r those between them and
            // the target. Since R passed the positive definite check, its leading blocks are
            // positive definite too, as inv_sympd requires.
            const arma::mat A = R.submat(0, 0, i - 1, i - 1);
            const arma::vec r = R.submat(0, i, i - 1, i);
            const arma::mat Ainv = arma::inv_sympd(A);
            // beta holds the regression weights on the standardized scale, and q the share of the
            // target's variance that the earlier variables explain. With one earlier variable and
            // a correlation of 0.5, beta is 0.5, q is 0.25 and the multiplier is 0.75.
            const arma::vec beta = Ainv * r;
            const double q = arma::as_scalar(r.t() * Ainv * r);
            // Rounding could push 1 - q slightly below zero, which would make the variance
            // negative.
            const double multiplier = 1.0 - q < 0.0 ? 0.0 : 1.0 - q;

            std::string mean = "(" + target.mean + ")";
            for (arma::uword j = 0; j < i; ++j) {
                // A weight this close to zero adds nothing noticeable to the mean, so neither a
                // term nor a constant is created for it.
                if (std::fabs(beta(j)) <= 1e-10) continue;
                const VarSpec& earlier = normals.at(variables[j]);
                const std::string name = "#corr_coeff_" + std::to_string(counter++);
                addConstant(defined, name, beta(j), nextBinding);
                // The square root of the variance ratio converts the standardized weight to the
                // scales of the two variables. The parentheses keep compound arguments intact: a
                // variance written "a + b" is divided as a whole.
                mean += " + (" + name + ") * sqrt((" + target.variance + ") / (" + earlier.variance +
                        ")) * (" + variables[j] + " - (" + earlier.mean + "))";
            }
            const std::string name = "#corr_var_mult_" + std::to_string(counter++);
            addConstant(defined, name, multiplier, nextBinding);
            const std::string variance = "(" + target.variance + ") * " + name;
            // For x ~ normal(1, 4) and y ~ normal(2, 9) with correlation 0.5, the text for y is "y
            // ~ normal((2) + (#corr_coeff_0) * sqrt((9) / (4)) * (x - (1)), (9) *
            // #corr_var_mult_1)". The two kinds of constant share one counter, which also runs on
            // across levels, so no name repeats within a call.
            rewrites[target.statement] = variables[i] + " ~ normal(" + mean + ", " + variance + ")";
        }
    }
    return rewrites;
}

// Returns silently when the right side is a single normal(...) call with nothing around it, and
// throws otherwise. The right side starts after the first "~", or after the first "=" when there
// is no "~".
void validate_pure_normal(const std::string& statement) {
    std::size_t op = statement.find('~');
    if (op == std::string::npos) op = statement.find('=');
    if (op == std::string::npos)
        throw telvo::error("ERROR: Cannot parse specification line.\n       Problem command: " +
                           statement);
    const std::string right = boost::algorithm::trim_copy(statement.substr(op + 1));
    const std::string transformations =
        "ERROR: Variable with correlation specifications must use pure normal() distribution.\n"
        "       Cannot have transformations like: normal(...) + value or value + normal(...)\n" +
        pureNormalHint + "\n       Problem command: " + statement;
    // The match is exact: lower case, with no blank before the parenthesis.
    if (right.compare(0, 7, "normal(") != 0)
        throw telvo::error(
            "ERROR: Variable with correlation specifications must use pure normal() distribution.\n" +
            pureNormalHint + "\n       Problem command: " + statement);

    // Index 6 is the opening parenthesis of "normal(", so depth becomes 1 at once and returns to 0
    // at its own partner. In "normal(0, sqrt(4)) + 1" the inner pair is passed over, and the "+"
    // after the outer one causes the rejection below.
    int depth = 0;
    std::size_t close = std::string::npos;
    for (std::size_t i = 6; i < right.size(); ++i) {
        if (right[i] == '(') ++depth;
        if (right[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    // A call that is never closed is no pure normal() call either.
    if (close == std::string::npos) throw telvo::error(transformations);
    if (right.find_first_not_of(' ', close + 1) != std::string::npos) throw telvo::error(transformations);
}

}  // namespace sim_corr
