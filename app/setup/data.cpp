// The data matrix of a run: the DATA file read with its missing-value code,
// the shape and identifier checks, one column per TRANSFORM statement, the
// FILTER row selection, the observed-data copy for stacked0, the SAVE dataset
// file and the checks of every variable name.

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/data.hpp"
#include "app/setup/names.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "data/parsing.hpp"
#include "data/read_data.hpp"
#include "data/save_matrix.hpp"
#include "expr/defines.hpp"
#include "expr/domain.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "expr/parser.hpp"
#include "model/tokenize.hpp"
#include "sem/report/summary_printer.hpp"

bool isNotVariableToken(const std::string& token) {
    return token.empty() || telvo::evaluate::op.count(token) > 0 || telvo::isNumber(token);
}

namespace {

using telvo::setup::findName;
using telvo::setup::sameName;

constexpr char quote = '"';

// Splits at every occurrence of one character, keeping empty pieces.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

// The caret position of unbalanced parentheses in text; negative when they balance.
int parenthesisCaret(const std::string& text) {
    std::vector<std::string> pieces = splitAt(text, ' ');
    for (std::string& p : pieces) boost::algorithm::trim(p);
    return telvo::model::tokenize(pieces);
}

struct variable_tokens {
    std::vector<std::string> names;
    std::vector<unsigned> columns;
};

// The variable tokens of an expression with their data columns; `missing` is
// given the first token that is no data column.
bool findVariableTokens(const std::string& expression, const std::vector<std::string>& names,
                        variable_tokens& found, std::string& missing) {
    for (std::string piece : telvo::evaluate::split_separators(expression)) {
        boost::algorithm::trim(piece);
        if (isNotVariableToken(piece)) continue;
        const long position = findName(names, piece);
        if (position < 0) {
            missing = piece;
            return false;
        }
        found.names.push_back(piece);
        found.columns.push_back(static_cast<unsigned>(position));
    }
    return true;
}

// An expression reads operands that only blanks separate as one token
// ("1 . 5" as 1.5, "1 e-3" as 1e-3, "x 2" as x2), and the reader warns so.
// The expression with each such run written as that token, so that the
// variable look-up reads it the same way; the runs joined go to `joined`.
// The text is unchanged when it holds no run.
std::string joinBlankRuns(const std::string& expression, std::vector<telvo::evaluate::blank_joined>& joined) {
    const std::vector<telvo::evaluate::blank_joined> runs = telvo::evaluate::blank_joined_numbers(expression);
    if (runs.empty()) return expression;
    const std::vector<std::string> tokens = telvo::evaluate::parse(expression);
    std::vector<std::string> rebuilt;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // A run is the shortest stretch of two or more tokens from here whose
        // letters, put together, are the run's.
        if (next < runs.size() && runs[next].joined.compare(0, tokens[i].size(), tokens[i]) == 0 &&
            runs[next].written.compare(0, tokens[i].size(), tokens[i]) == 0) {
            std::string together = tokens[i];
            std::size_t j = i;
            while (together.size() < runs[next].joined.size() && j + 1 < tokens.size()) together += tokens[++j];
            if (j > i && together == runs[next].joined) {
                rebuilt.push_back(together);
                joined.push_back(runs[next++]);
                i = j;
                continue;
            }
        }
        rebuilt.push_back(tokens[i]);
    }
    return joined.empty() ? expression : boost::algorithm::join(rebuilt, " ");
}

// The line under a refusal of a token that joins parts a blank separated.
std::string joinedLine(const std::vector<telvo::evaluate::blank_joined>& joined, const std::string& token) {
    for (const auto& run : joined)
        if (run.joined == token)
            return "\n       It is \"" + run.written + "\" read without its blanks: an expression drops the\n"
                   "       blanks between its parts. Write an operator between them if something\n"
                   "       else was meant.";
    return "";
}

// Parses the rewritten expression; a parse failure names the expression as
// the user wrote it.
std::unique_ptr<telvo::evaluate::node> parseExpression(const std::string& expression,
                                                       const variable_tokens& tokens,
                                                       bool optimised, const std::string& shown) {
    try {
        const std::string command = telvo::evaluate::generate_command(
            expression, tokens.names, tokens.columns, telvo::evaluate::CMD::DATA);
        return std::unique_ptr<telvo::evaluate::node>(optimised ? telvo::evaluate::opt_ast(command)
                                                                : telvo::evaluate::ast(command));
    } catch (const telvo::evaluate::error_parse& e) {
        throw telvo::error(e.message + "\n       See " + quote + shown + quote);
    } catch (const std::exception& e) {
        throw telvo::error(std::string(e.what()) + "\n       See " + quote + shown + quote);
    }
}

// Binds the draw functions of a tree to the input file's stream.
void bindStream(telvo::evaluate::node& tree, const std::shared_ptr<telvo::Random>& stream) {
    if (!tree.has_rng()) return;
    if (!stream) throw telvo::error("ERROR: Missing SEED command.");
    tree.register_rng(stream);
}

// One value per row, a constant broadcast to every row. A shape that the
// evaluator cannot compute is the user's error in command, quoted with it.
arma::vec evaluateRows(const telvo::evaluate::node& tree, const arma::mat& data, const std::string& command,
                       const std::string& statement) {
    arma::vec values;
    try {
        values = tree.eval(data);
    } catch (const telvo::evaluate::error_debug&) {
        throw telvo::error("ERROR: The " + command +
                           " command had an error.\n       Its expression combines values in a way that "
                           "cannot be computed;\n       please rewrite it.\n       Problem command: " +
                           statement);
    }
    if (values.n_elem == 1 && data.n_rows != 1) values = arma::vec(data.n_rows).fill(values(0));
    return values;
}

bool isFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

std::string counted(arma::uword n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The functions (logit aside, which gives its bound) that meet a value
// outside their domain in one of the flagged rows, each once, as the clause
// of a TRANSFORM message: "there log is given values outside its domain".
// Without such a function the expression itself has no finite value there.
// nl is the line break with the continuation indent of the message.
std::string domainCause(const std::vector<telvo::evaluate::domain_miss>& misses, const std::vector<bool>& flagged,
                        const std::string& nl) {
    using namespace telvo::evaluate;
    std::vector<std::string> functions;
    for (const domain_miss& m : misses) {
        if (m.function == op_logit) continue;
        const std::string function = CMD::get_name(m.function);
        if (std::find(functions.begin(), functions.end(), function) != functions.end()) continue;
        for (arma::uword r : m.rows)
            if (flagged[r]) {
                functions.push_back(function);
                break;
            }
    }
    if (functions.empty()) return "there its expression has" + nl + "no finite value";
    if (functions.size() == 1) return "there " + functions.front() + " is given" + nl + "values outside its domain";
    return "there " + boost::algorithm::join(functions, " and ") + " are given" + nl + "values outside their domains";
}

// A TRANSFORM column changes the user's data where a function of its
// expression meets a value outside its domain: logit puts such a value at its
// bound, and log, sqrt and the like give no value at all, so that the case
// becomes missing on the new variable (and is imputed where a model uses it).
// Neither passes without a warning naming the variable.
void warnOutsideDomain(const std::vector<telvo::evaluate::domain_miss>& misses, const telvo::evaluate::node& tree,
                       const arma::mat& data, const arma::vec& column, const std::string& name,
                       const std::string& statement) {
    using namespace telvo::evaluate;
    arma::uword logitBelow = 0;
    arma::uword logitAbove = 0;
    for (const domain_miss& m : misses)
        if (m.function == op_logit) {
            logitBelow += m.below;
            logitAbove += m.rows.n_elem - m.below;
        }
    if (logitBelow + logitAbove > 0) {
        std::vector<std::string> became;
        if (logitBelow > 0) became.push_back(std::to_string(logitBelow) + " below 0 became -9.21");
        if (logitAbove > 0) became.push_back(std::to_string(logitAbove) + " above 1 became 9.21");
        telvo::warning::buffer.push_back("WARNING: The TRANSFORM variable '" + name + "' takes logit of " +
                                         counted(logitBelow + logitAbove, "value", "values") +
                                         " outside [0, 1]:\n         " + boost::algorithm::join(became, " and ") +
                                         ".\n         Problem command: " + statement);
    }

    // The cases that the expression leaves without a value although every
    // variable it reads is observed there. (An infinite value is refused
    // before.)
    const arma::uvec observed = readsObserved(tree, data);
    std::vector<bool> lost(column.n_elem, false);
    arma::uword lostCount = 0;
    for (arma::uword r = 0; r < column.n_elem; ++r)
        if (observed[r] && std::isnan(column[r])) {
            lost[r] = true;
            ++lostCount;
        }
    if (lostCount == 0) return;
    telvo::warning::buffer.push_back("WARNING: The TRANSFORM variable '" + name + "' has no value in " +
                                     std::to_string(lostCount) + " of " + counted(column.n_elem, "case", "cases") +
                                     "\n         where the variables it reads are observed: " +
                                     domainCause(misses, lost, "\n         ") + ". These cases are missing on '" +
                                     name + "'.\n         Problem command: " + statement);
}

// An infinite value (log of 0, a division by 0, an overflow) is no value
// that a model can compute with, nor a missing one to impute: the TRANSFORM
// that makes it is refused, naming its variable, how many cases and the
// first of them.
void refuseInfinite(const std::vector<telvo::evaluate::domain_miss>& misses, const arma::vec& column,
                    const std::string& name, const std::string& statement) {
    std::vector<bool> infinite(column.n_elem, false);
    arma::uword count = 0;
    arma::uword first = 0;
    for (arma::uword r = column.n_elem; r-- > 0;)
        if (std::isinf(column[r])) {
            infinite[r] = true;
            ++count;
            first = r;
        }
    if (count == 0) return;
    throw telvo::error("ERROR: The TRANSFORM variable '" + name + "' is infinite in " + std::to_string(count) +
                       " of " + counted(column.n_elem, "case", "cases") + " (the first is case " +
                       std::to_string(first + 1) + "):\n       " + domainCause(misses, infinite, " ") +
                       ".\n       Please recode the data or change the expression.\n       Problem command: " +
                       statement);
}

}  // namespace

namespace telvo {
namespace setup {

void applyTransform(const std::string& statement, arma::mat& data,
                    std::vector<std::string>& names,
                    const std::shared_ptr<telvo::Random>& stream) {
    std::string working = statement;
    boost::algorithm::replace_all(working, "==", "= =");
    boost::algorithm::replace_all(working, "!=", "! =");

    const std::vector<std::string> pieces = splitAt(working, '=');
    if (pieces.size() < 2)
        throw telvo::error(
            "ERROR: TRANSFORM command not correctly specified.\n"
            "       Command must be new variable name = statement.\n"
            "       Problem command: " +
            statement);
    const std::string name = boost::algorithm::trim_copy(pieces.front());
    const std::string expression = boost::algorithm::trim_copy(
        boost::algorithm::join(std::vector<std::string>(pieces.begin() + 1, pieces.end()), "="));

    const int caret = parenthesisCaret(expression);
    if (caret >= 0)
        throw telvo::error("ERROR: There are mismatched parentheses in the '" + name +
                           "' TRANSFORM command:\n       " + quote + expression + quote +
                           "\n        " + std::string(static_cast<std::size_t>(caret), ' ') + "^");
    if (statement.find('&') != std::string::npos)
        throw telvo::error(
            "ERROR: TRANSFORM command cannot contain parameters.\n"
            "       Problem command: " +
            statement);

    variable_tokens tokens;
    std::string missing;
    std::vector<telvo::evaluate::blank_joined> joined;
    const std::string read = joinBlankRuns(expression, joined);
    if (!findVariableTokens(read, names, tokens, missing))
        throw telvo::error("ERROR: The TRANSFORM command had an error.\n       Unable to find variable " +
                           std::string(1, quote) + missing + quote +
                           " in data set.\n       Problem command: " + statement + joinedLine(joined, missing));

    std::unique_ptr<telvo::evaluate::node> tree = parseExpression(read, tokens, true, expression);
    bindStream(*tree, stream);
    const arma::vec column = evaluateRows(*tree, data, "TRANSFORM", statement);
    const std::string trimmed = boost::algorithm::trim_copy(statement);
    const std::vector<telvo::evaluate::domain_miss> misses = telvo::evaluate::outsideDomain(*tree, data);
    refuseInfinite(misses, column, name, trimmed);
    bool anyFinite = false;
    for (double v : column)
        if (isFinite(v)) {
            anyFinite = true;
            break;
        }
    if (!anyFinite)
        throw telvo::error(
            "ERROR: TRANSFORM command produced a variable with all\n"
            "       observations missing. This generally happens when\n"
            "       using commands like 'center', 'mean', and 'scale'.\n"
            "       Problem command: " +
            statement);
    warnOutsideDomain(misses, *tree, data, column, name, trimmed);
    data.insert_cols(data.n_cols, column);
    names.push_back(name);
}

arma::mat applyFilter(const std::string& statement, arma::mat& data,
                      const std::vector<std::string>& names,
                      const std::shared_ptr<telvo::Random>& stream) {
    const std::string trimmed = boost::algorithm::trim_copy(statement);
    const int caret = parenthesisCaret(trimmed);
    if (caret >= 0)
        throw telvo::error("ERROR: There are mismatched parentheses in the FILTER command:\n       " +
                           std::string(1, quote) + trimmed + quote + "\n        " +
                           std::string(static_cast<std::size_t>(caret), ' ') + "^");
    if (statement.find('&') != std::string::npos)
        throw telvo::error(
            "ERROR: FILTER command cannot contain parameters.\n"
            "       Problem command: " +
            statement);

    variable_tokens tokens;
    std::string missing;
    std::vector<telvo::evaluate::blank_joined> joined;
    const std::string read = joinBlankRuns(trimmed, joined);
    if (!findVariableTokens(read, names, tokens, missing))
        throw telvo::error("ERROR: The FILTER command had an error.\n       Unable to find variable " +
                           std::string(1, quote) + missing + quote +
                           " in data set.\n       Problem command: " + statement + joinedLine(joined, missing));

    std::unique_ptr<telvo::evaluate::node> tree = parseExpression(read, tokens, false, trimmed);
    bindStream(*tree, stream);

    using namespace telvo::evaluate;
    if (!isLogic(tree->op))
        throw telvo::error(
            "ERROR: FILTER command did not return a logical result.\n"
            "       The statement in the FILTER command must\n"
            "       conclude with a boolean logic expression.\n"
            "       Problem command: " +
            statement);

    // A row stays when its value truncates to exactly 1; missing, negative
    // and other values drop it.
    const arma::vec values = evaluateRows(*tree, data, "FILTER", trimmed);
    std::vector<bool> keep(data.n_rows, false);
    std::size_t kept = 0;
    for (arma::uword r = 0; r < values.n_elem && r < data.n_rows; ++r) {
        const double v = values(r);
        if (isFinite(v) && v >= 1.0 && v < 2.0) {
            keep[r] = true;
            ++kept;
        }
    }
    if (kept == 0)
        throw telvo::error(
            "ERROR: FILTER command returned no observations.\n"
            "       Problem command: " +
            statement);
    if (kept == data.n_rows) return arma::mat(0, data.n_cols);
    telvo::warning::buffer.push_back("WARNING: Filtering " + std::to_string(data.n_rows - kept) +
                                     " observations from the data set.");
    std::vector<bool> drop(keep.size());
    for (std::size_t r = 0; r < keep.size(); ++r) drop[r] = !keep[r];
    arma::mat removed = keepRows(data, drop);
    data = keepRows(data, keep);
    return removed;
}

void printSimulatedSummary(std::FILE* out, const arma::mat& generated,
                           const std::vector<std::string>& names) {
    using column = telvo::Summary::column;
    const std::vector<column> kinds = {column::mean, column::variance, column::sd, column::quartiles};
    std::vector<std::string> headers;
    for (column kind : kinds)
        for (const std::string& h : telvo::Summary::column_strs(kind)) headers.push_back(h);

    std::fprintf(out, "\nSIMULATED DATA SUMMARIES:\n\n");
    arma::mat table;
    if (generated.has_nan()) {
        std::fprintf(out, "  NOTE: The summaries are based on complete data only.\n");
        std::fprintf(out, "\n");
        // Each variable over its observed values, with its share missing.
        table.set_size(generated.n_cols, 0);
        for (arma::uword c = 0; c < generated.n_cols; ++c) {
            const arma::vec column = generated.col(c);
            const arma::vec observed = column.elem(arma::find_finite(column));
            const arma::mat row = telvo::Summary::summarize(arma::mat(observed.t()), kinds);
            if (table.n_cols == 0) table.set_size(generated.n_cols, row.n_cols + 1);
            table.row(c).head(row.n_cols) = row;
            table(c, row.n_cols) =
                (1.0 - static_cast<double>(observed.n_elem) / static_cast<double>(generated.n_rows)) *
                100.0;
        }
        headers.push_back("% Missing");
    } else {
        table = telvo::Summary::summarize(arma::mat(generated.t()), kinds);
    }
    telvo::sem::printSummaryTable(out, "Variables", names, headers, table);
    std::fprintf(out, "\n");
    std::fflush(out);
}

namespace {

bool isReservedName(const std::string& name) {
    return telvo::evaluate::op.count(name) > 0 || telvo::evaluate::co.count(name) > 0;
}

// A name for the variable that runs in place of a reserved one: the name with
// "_" appended, numbered where the list holds that name already.
std::string freeName(const std::string& name, const std::vector<std::string>& names) {
    std::string candidate = name + "_";
    for (int k = 2; isReservedName(candidate) || findName(names, candidate) >= 0; ++k)
        candidate = name + "_" + std::to_string(k);
    return candidate;
}

}  // namespace

void checkVariableNames(const std::vector<std::string>& names, const name_source& source) {
    static const char* const endings[] = {".mean", ".latent", ".missing"};
    for (const std::string& n : names) {
        for (const std::string& invalid : InputFile::invalid_strings)
            if (n.find(invalid) != std::string::npos)
                throw telvo::error("ERROR: Variables cannot contain the character '" + invalid +
                                   "'.\n       See variable '" + n + "'");
        if (n == "1" || sameName(n, "Intercept"))
            throw telvo::error("ERROR: Cannot have variable name '" + n +
                               "'. This is reserved for intercept.");
        if (n == "0")
            throw telvo::error("ERROR: Cannot have variable name '" + n +
                               "'. This is reserved for specifying no intercept.");
        for (const char* ending : endings) {
            const std::string e(ending);
            if (n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0)
                throw telvo::error("ERROR: Variable name '" + n + "' cannot end with '" + e + "'");
        }
        if (isReservedName(n)) {
            // The expression language reads the name as its function or
            // constant; where it was written and a name that runs follow.
            const std::string written = source ? source(n) : std::string();
            const std::string rename =
                written.empty() ? "\n       Rename it wherever the input file uses it, e.g. to '" + freeName(n, names) + "'."
                                : written + "\n       Rename it there and wherever the input file uses it, e.g. to '" +
                                      freeName(n, names) + "'.";
            throw telvo::error("ERROR: Cannot have variable name '" + n + "' This is a telvo syntax " +
                               (telvo::evaluate::op.count(n) > 0 ? "function." : "defined constant.") + rename);
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (sameName(names[i], names[j]))
                throw telvo::error("ERROR: Variable name '" + names[i] + "' is used more than once.");
}

}  // namespace setup
}  // namespace telvo

namespace {

// The data names followed by the latent and phantom names of every level;
// levels are taken in ascending order of their identifier name.
std::vector<std::string> combinedNames(const InputFile& input) {
    std::vector<std::string> all = input.variableNames;
    for (const auto* store : {&input.latentNames, &input.phantomNames}) {
        std::vector<std::string> keys;
        for (const auto& entry : *store) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            const auto& list = store->at(key);
            all.insert(all.end(), list.begin(), list.end());
        }
    }
    return all;
}

// The line "Did you mean ...?" for a name that is not in the data, when a
// known name is close to it.
std::string nearestName(const std::string& name, const std::vector<std::string>& known) {
    const telvo::nearest_word nearest = telvo::nearestWord(name, known);
    return nearest.close ? "\n       Did you mean \"" + nearest.word + "\"?" : std::string();
}

// Every name of a command's list is in the data; a missing one is named with
// its nearest known name and the line it was listed on. key is the command's
// keyword, shown is its name in the message.
void requireListed(const InputFile& input, const std::vector<std::string>& all,
                   const std::vector<std::string>& names, const char* key, const char* shown) {
    for (const std::string& n : names)
        if (findName(all, n) < 0)
            throw telvo::error("ERROR: Variable '" + n + "' in the " + shown +
                               " command is not in the data." + nearestName(n, all) +
                               input.listedLineText(key, n));
}

// A cluster identifier names clusters: identifiers that are not whole
// numbers, or clusters that mostly hold one row, are what a continuous
// variable named in CLUSTERID looks like. The run goes on (such data can be
// meant), with a warning that names the variable.
void warnUnlikelyIdentifier(const std::string& name, const arma::vec& ids, bool header) {
    for (arma::uword r = 0; r < ids.n_elem; ++r) {
        if (!std::isfinite(ids(r)) || std::floor(ids(r)) == ids(r)) continue;
        std::ostringstream value;
        value.precision(15);
        value << ids(r);
        telvo::warning::buffer.push_back("WARNING: The CLUSTERID variable '" + name +
                                         "' has identifiers that are not whole\n         numbers (" +
                                         value.str() + " on line " + std::to_string(r + 1 + (header ? 1 : 0)) +
                                         " of the data file). Check that '" + name +
                                         "'\n         is the variable that identifies the clusters.");
        break;
    }
    std::map<double, std::uint64_t> sizes;
    for (double id : ids) ++sizes[id];
    std::uint64_t single = 0;
    for (const auto& entry : sizes) single += entry.second == 1 ? 1 : 0;
    if (2 * single > sizes.size())
        telvo::warning::buffer.push_back("WARNING: Most clusters of the CLUSTERID variable '" + name +
                                         "' hold one row:\n         " + std::to_string(single) + " of its " +
                                         std::to_string(sizes.size()) + " clusters (" + std::to_string(ids.n_elem) +
                                         " rows). Check that '" + name +
                                         "'\n         is the variable that identifies the clusters.\n"
                                         "         A design in which most clusters have one member (most mothers\n"
                                         "         with one child) is sound; a variable that identifies no clusters\n"
                                         "         (a measure, a row number) has nearly as many values as rows.");
}

// An identifier variable of the data file: its command and what its values
// name.
struct identifier_role {
    const char* command;
    const char* things;  // "clusters"
    bool time;           // occasions keep their order and gaps when renumbered
};

// The lines, in the indent of a message, that renumber an identifier read as
// text in R: clusters and groups take the numbers 1, 2, ... of their distinct
// values; occasions are counted from the first, so that their order and gaps
// stay (bit64 does the whole-number arithmetic a double cannot).
std::string renumberLines(const identifier_role& role, const std::string& name, const std::string& indent) {
    const std::string column = "d$" + name;
    return indent + "Renumber the " + role.things + " before writing the file, e.g. in R, after reading\n" + indent +
           "it with read.table or read.csv and colClasses = c(" + name + " = \"character\"):\n" + indent + "  " +
           (role.time ? "t <- bit64::as.integer64(" + column + "); " + column + " <- as.integer(t - min(t)) + 1L"
                      : column + " <- as.integer(factor(" + column + "))");
}

// From 2^53 (9,007,199,254,740,992) on a double does not hold every whole
// number: identifiers that differ in their last digits read as one value, and
// their clusters (occasions, groups) as one, a model of other data. A value
// whose double is not the number written stops the run before any cluster is
// formed. A whole number that its double holds runs; the warning returned for
// it (empty when there is none) says that the saved files write such
// magnitudes with ten decimals, which no longer tell neighbouring identifiers
// apart.
std::string checkWideIdentifier(const identifier_role& role, const std::string& name,
                                const telvo::wide_numbers& notes) {
    const std::string variable = std::string("The ") + role.command + " variable '" + name + "'";
    if (notes.inexact.line != 0)
        throw telvo::error("ERROR: " + variable + " has the value " + notes.inexact.text + " on\n       line " +
                           std::to_string(notes.inexact.line) + " of the data file, which reads as " +
                           notes.inexact.reads +
                           ": from 2^53\n       (9,007,199,254,740,992) on, a double (the type of every number "
                           "of the\n       data) does not hold every whole number, so " + role.things +
                           " whose values\n       differ in their last digits become one.\n" +
                           renumberLines(role, name, "       "));
    if (notes.exact.line == 0) return "";
    char tenDecimals[64];
    std::snprintf(tenDecimals, sizeof tenDecimals, "%.10e", notes.exact.value);
    return "WARNING: " + variable + " has values of 2^53\n         (9,007,199,254,740,992) or more, such as " +
           notes.exact.text + " on line " + std::to_string(notes.exact.line) +
           "\n         of the data file. The run tells its " + role.things +
           " apart, but the saved\n         files write such values with ten decimals (" + tenDecimals +
           "), which\n         no longer tell them apart.\n" + renumberLines(role, name, "         ");
}

}  // namespace

arma::mat InputFile::data() {
    if (variableNames.empty()) saveVariableNames = true;
    dataHeader = variableNames.empty() && !dataFile.empty();
    if (missingText.empty() && !isFinite(missingValue)) missingText = "NA";

    arma::mat matrix;
    std::vector<telvo::wide_numbers> wide;  // per column of the data file
    const bool simulated = dataFile.empty();
    if (!simulated) {
        matrix = telvo::readData(dataFile, variableNames, missingText, "", 1000, missingWord, &wide);
    } else {
        matrix = parseSimulate();
        if (matrix.has_inf()) throw telvo::error("ERROR: Simulated data matrix has an Inf value.");
        telvo::setup::printSimulatedSummary(Application::fp, matrix, variableNames);
    }

    if (missingText.empty()) matrix.replace(missingValue, arma::datum::nan);

    if (matrix.n_cols != variableNames.size())
        throw telvo::error("ERROR: Number of columns in data set does not match VARIABLES command.");
    // The names of the file's columns come first; TRANSFORM appends its own.
    const std::size_t fileColumns = variableNames.size();
    if (matrix.n_rows == 0 && matrix.n_cols == 0)
        throw telvo::error(
            "ERROR: Failed to read the data in,\n"
            "       please use a comma separated file\n"
            "       or space separated file.");
    // A generated data set was not read, so the reader's advice does not fit.
    if (matrix.n_rows == 1 && simulated)
        throw telvo::error(
            "ERROR: The SIMULATE command generated only one case; at least two are needed.\n"
            "       Raise the size of the lowest level (its line 'name(1) = size;').");
    if (matrix.n_rows == 1)
        throw telvo::error(
            "ERROR: The data set was read in with only one row. This indicates the data\n"
            "       set has not been read in properly and potentially has\n"
            "       blank rows between data records.");

    std::vector<arma::uword> identifiers;
    for (const std::string& id : clusterIds) {
        const long position = findName(variableNames, id);
        if (position < 0)
            throw telvo::error("ERROR: Identifier variable " + std::string(1, quote) + id + quote +
                               " is not in the data." + nearestName(id, variableNames) +
                               listedLineText("CLUSTERID", id));
        identifiers.push_back(static_cast<arma::uword>(position));
    }
    // Identifiers that a double cannot hold, before any cluster, occasion or
    // group is formed from them. A TIMEID or BYGROUP name that is no column of
    // the file is refused where its column is looked up.
    // The warning on TIMEID values that a double holds waits for the set-up
    // of the time grid, which refuses every time from 2^53 on.
    const auto checkWide = [&](const identifier_role& role, const std::string& name) {
        const long position = name.empty() ? -1 : findName(variableNames, name);
        if (position < 0 || static_cast<std::size_t>(position) >= wide.size()) return std::string();
        return checkWideIdentifier(role, variableNames[static_cast<std::size_t>(position)],
                                   wide[static_cast<std::size_t>(position)]);
    };
    for (const std::string& id : clusterIds) {
        const std::string warning = checkWide({"CLUSTERID", "clusters", false}, id);
        if (!warning.empty()) telvo::warning::buffer.push_back(warning);
    }
    wideTimeWarning = checkWide({"TIMEID", "occasions", true}, timeId);
    const std::string groupWarning = checkWide({"BYGROUP", "groups", false}, byGroup);
    if (!groupWarning.empty()) telvo::warning::buffer.push_back(groupWarning);
    for (arma::uword c : identifiers) {
        if (!matrix.col(c).has_nan()) continue;
        // A finite missing code gathers the cases without an identifier into
        // one cluster of their own.
        if (!isFinite(missingValue))
            throw telvo::error("ERROR: The clustering identifier variable '" + variableNames[c] +
                               "' has missing data.");
        for (double& v : matrix.col(c))
            if (!isFinite(v)) v = missingValue;
    }

    for (arma::uword c : identifiers) warnUnlikelyIdentifier(variableNames[c], matrix.col(c), dataHeader);

    for (const std::string& statement : transformStatements)
        telvo::setup::applyTransform(statement, matrix, variableNames, random);
    filteredCases.reset();
    if (!filterText.empty()) filteredCases = telvo::setup::applyFilter(filterText, matrix, variableNames, random);

    telvo::setup::refreshObserved(*this, matrix);
    imputationColumns = static_cast<std::uint32_t>(matrix.n_cols);
    caseCount = static_cast<std::uint32_t>(matrix.n_rows);

    if (matrix.has_inf()) throw telvo::error("ERROR: Data matrix read in an Inf value.");
    // A finite value whose square overflows turns every sum of squares, and
    // with it every draw, into infinity or NaN. A count has a lower bound:
    // above 2^53 a double no longer holds every whole number, and the Poisson
    // step that draws counts around such a mean (its result a 64-bit whole
    // number) overflows and never returns.
    const double largest = std::sqrt(std::numeric_limits<double>::max());
    const double largestCount = 9007199254740992.0;
    for (arma::uword c = 0; c < matrix.n_cols; ++c) {
        const std::string name = c < variableNames.size() ? variableNames[c] : std::to_string(c + 1);
        const bool count = findName(countNames, name) >= 0;
        for (arma::uword r = 0; r < matrix.n_rows; ++r) {
            const double v = matrix(r, c);
            if (std::fabs(v) > (count ? largestCount : largest)) {
                std::ostringstream shown;
                shown << v;
                throw telvo::error("ERROR: The value " + shown.str() + " of variable '" + name + "' (case " +
                                   std::to_string(r + 1) + ") is too large to compute with:\n       " +
                                   (count ? "a count above 2^53 overflows the count draws. "
                                          : "its square overflows. ") +
                                   "Please rescale the variable.");
            }
        }
    }

    const std::string& datasetPath = savePaths.at("dataset");
    if (!datasetPath.empty()) {
        const std::string layout = telvo::delimeter(datasetPath);
        if (telvo::setup::sameName(layout, "dat"))
            telvo::save_matrix(matrix, datasetPath, layout, missingText, missingValue, scientific);
        else
            telvo::save_matrix(matrix, datasetPath, layout, variableNames, missingText,
                               missingValue, scientific);
        if (simulated) simulateSaveInfo();
    }

    const std::vector<std::string> all = combinedNames(*this);
    const std::size_t fileNames = dataHeader ? fileColumns : 0;
    telvo::setup::checkVariableNames(all, [&](const std::string& name) {
        // Without VARIABLES the data names are the header line of the file;
        // the others are the input file's.
        for (std::size_t c = 0; c < fileNames; ++c)
            if (variableNames[c] == name)
                return "\n       Line 1 of the data file " + dataFile + " names it (column " + std::to_string(c + 1) +
                       ").";
        return variableNameLine(name);
    });
    requireListed(*this, all, fixedNames, "FIXED", "FIXED");
    requireListed(*this, all, ordinalNames, "ORDINAL", "ORDINAL");
    requireListed(*this, all, weightNames, "WEIGHTS", "WEIGHT");
    requireListed(*this, all, countNames, "COUNT", "COUNT");
    requireListed(*this, all, fcsNames, "FCS", "FCS");
    for (const nominal_name& item : nominalNames) {
        if (findName(all, item.name) < 0)
            throw telvo::error("ERROR: Variable '" + item.name + "' in the NOMINAL command is not in the data." +
                               nearestName(item.name, all) + listedLineText("NOMINAL", item.name));
        if (framework == 1 && isFinite(item.reference))
            throw telvo::error(
                "ERROR: Cannot change nominal reference category with manifest.\n"
                "       Problem variable: '" +
                item.name + "'");
    }
    return matrix;
}

bool InputFile::isWrite(const std::string& key) const {
    const auto entry = savePaths.find(key);
    if (entry == savePaths.end()) throw telvo::error_debug("Cannot find key for write path!");
    return !entry->second.empty();
}
