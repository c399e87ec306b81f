/*
 * Builds a data set from SIMULATE statements: identifier lines give the levels, DEFINE lines give
 * constants, and the remaining statements without ~~ each add a column to their level. run() fixes
 * the order of the phases, because later ones read what earlier ones stored: sorted levels, taken
 * names, numbered definitions, lag requests and rewrites. Without lag requests a statement is
 * evaluated once over its level; with them the higher levels are made first and the lowest is
 * filled occasion by occasion. The statement trees share one random stream, so the order of
 * evaluation shapes the data. assemble() joins the levels and selects the returned columns.
 */
#include "simulate/generator.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "chains/random.hpp"
#include "data/parsing.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "simulate/sim_corr.hpp"
#include "simulate/sim_data.hpp"
#include "simulate/statement_text.hpp"

namespace telvo::simulate {

namespace {

using telvo::block::one_model;

// Shared by both generation modes, which refuse such a column with the same words.
std::string allMissingError(const std::string& statement) {
    return "ERROR: SIMULATE command produced a variable with all\n"
           "       observations missing. This generally happens when\n"
           "       using commands like 'center', 'mean', and 'scale'.\n"
           "       Problem command: " +
           statement;
}

// Infinities count as missing just as NaN does, and an empty column counts as all missing because
// no finite value ends the loop early.
bool allNonFinite(const arma::vec& values) {
    for (double v : values)
        if (std::isfinite(v)) return false;
    return true;
}

// The cheap length test comes first, so names of different length skip the two upper-case copies.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && telvo::to_upper(a) == telvo::to_upper(b);
}

// The first column whose name equals `name` without regard to case, or -1.
long findColumn(const std::vector<std::string>& columns, const std::string& name) {
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (sameName(columns[c], name)) return static_cast<long>(c);
    return -1;
}

// Lag columns that no statement asked for but that a longer lag of the same
// variable passes through; their names hold a blank, which no name token of a
// right side can, so no statement sees them.
const std::string hiddenMark = "(hidden) ";

// A compiled generating statement.
struct compiled {
    // generateOverTime also reads an empty pointer here as "not compiled yet".
    std::unique_ptr<telvo::evaluate::node> tree;
    std::string shown;  // the statement as the messages show it (its rewrite if replaced)
    std::string left;   // the left side of the shown statement
};

// A variable of the time level in lag mode with its lag columns, lag 1 first.
struct lagged_variable {
    // Spelled as on the statement's left side; the map that holds these records is keyed by the
    // lower-case name.
    std::string column;
    // lags[k - 1] names the column of lag k. Hidden lags are listed with their mark, so the list
    // has no gaps.
    std::vector<std::string> lags;
};

// Serves one simulation: run() adds to the levels, names and definitions and never clears them, so
// a second run would collide with its own names. The statements are held by reference and must
// outlive the object.
class generator {
public:
    generator(const std::vector<one_model>& statements, std::int32_t seed, std::int32_t lagBurnin)
        : statements(statements), lagBurnin(lagBurnin) {
        // Shared ownership, because compileRight registers this same stream with each statement
        // tree it builds.
        stream = std::make_shared<telvo::Random>(seed, 0, 0.0);
        // A fixed jump of 2^64 draws keeps this stream apart from the input
        // file's stream 0, which starts from the same state.
        stream->engine.advance(pcg64::state_type(1) << 64);
    }

    // Nesting needs the level sizes, and the definitions need the identifier names to test for
    // clashes. The correlations come after the definitions because they read them and continue
    // from their binding numbers. Lag requests must be complete before the mode is chosen, which
    // happens before any statement adds a column.
    arma::mat run(std::vector<std::string>& variableNames) {
        readIdentifiers();
        nestLevels();
        readDefinitions();
        readLagRequests();
        readNormalsAndCorrelations();

        for (std::size_t s = 0; s < statements.size(); ++s) {
            const one_model& item = statements[s];
            if (item.block.empty() || isDefineBlock(item.block)) continue;
            if (item.statement.find("~~") != std::string::npos) continue;
            // Indices in written order, which is also the order of generation, except that lag
            // mode makes the higher levels' variables first.
            generating.push_back(s);
        }

        if (lagMode()) {
            // Time columns come only from pairs of neighbouring levels in nestLevels, so a single
            // level has no occasions to step through.
            if (levels.size() < 2)
                throw telvo::error(
                    "ERROR: Lagged variables require a time structure.\n"
                    "       Please specify at least two levels in your SIMULATE command.");
            generateOverTime();
        } else {
            for (std::size_t s : generating) generateOnce(statements[s]);
        }
        return assemble(variableNames);
    }

private:
    // ---- Phase 1: identifier lines ----
    void readIdentifiers() {
        for (const one_model& item : statements) {
            if (!item.block.empty()) continue;
            sim_data level(item.statement);
            const std::string key = telvo::to_lower(level.name);
            // Names are compared in lower case throughout, so ID and id are the same name here and
            // in the later checks.
            if (names.count(key) > 0)
                throw telvo::error("ERROR: Already generated the identifier variable with name '" +
                                   level.name + "'\n       Problem command: " + item.statement);
            if (isIllegalName(level.name))
                throw telvo::error(
                    "ERROR: Variable name in SIMULATE command contains illegal characters.\n"
                    "       Problem command: " +
                    item.statement);
            names.insert(key);
            // Levels are stored from 0 and reported from 1: a second identifier with stored level
            // 0 is refused as level-1.
            for (const sim_data& earlier : levels)
                if (earlier.level == level.level)
                    throw telvo::error("ERROR: Already generated the identifier variable for level-" +
                                       std::to_string(static_cast<std::uint64_t>(level.level) + 1) +
                                       "\n       Problem command: " + item.statement);
            levels.push_back(std::move(level));
        }
        if (levels.empty())
            throw telvo::error(
                "ERROR: No identifier variables specified for SIMULATE command.\n"
                "       You must specify the sample size for each level\n"
                "       of observations. For single level data, specify only level-1.");
    }

    // ---- Phase 2: even nesting and time columns ----
    void nestLevels() {
        // From here on index 0 is the lowest level and a larger index a higher one. The evaluation
        // columns, the row mapping and the choice of the time level rely on this order.
        std::stable_sort(levels.begin(), levels.end());
        // The test lowers i before the body runs, so three levels give the pairs (1, 2) and then
        // (0, 1), and a single level gives none.
        for (std::size_t i = levels.size(); i-- > 1;) {
            sim_data& lower = levels[i - 1];
            const sim_data& higher = levels[i];
            const arma::uword n = lower.data.n_rows;
            const arma::uword m = higher.data.n_rows;
            // 1000 rows under 50 groups leave remainder 0 and pass with 20 rows each; 1010 rows
            // leave 10 and are refused. Fewer lower than higher rows fail too: 5 under 10 leaves
            // 5.
            if (n % m != 0)
                throw telvo::error(
                    "ERROR: The level structure is not evenly nested.\n"
                    "       SIMULATE command requires equal group sizes.\n"
                    "       Level-" +
                    std::to_string(static_cast<std::uint64_t>(lower.level) + 1) + " has " +
                    std::to_string(n) + " observations.\n       Level-" +
                    std::to_string(static_cast<std::uint64_t>(higher.level) + 1) + " has " +
                    std::to_string(m) + " observations.");
            // The time column's name is reserved right away, so that no definition or statement
            // can take it later.
            lower.add_time(higher);
            names.insert(telvo::to_lower(lower.name + ".time"));
        }
    }

    // ---- Phase 3: constants of the DEFINE block ----
    void readDefinitions() {
        for (const one_model& item : statements) {
            if (!isDefineBlock(item.block) || item.statement.find("~~") != std::string::npos) continue;
            const std::string& statement = item.statement;
            const cut_statement sides = cut(statement);
            if (sides.pieces < 2)
                throw telvo::error(
                    "ERROR: SIMULATE command not correctly specified.\n"
                    "       Command must be new parameter name = statement.\n"
                    "       Problem command: " +
                    statement);
            if (sides.left.empty())
                throw telvo::error(
                    "ERROR: No command specified on the left hand side of simulate equation.\n"
                    "       Problem command: " +
                    statement);
            const std::string key = telvo::to_lower(sides.left);
            // At this point names holds only the identifiers and their time columns. A clash
            // between a constant and a generated variable is caught later, when the variable is
            // made.
            if (names.count(key) > 0)
                throw telvo::error(
                    "ERROR: Defined value specified in SIMULATE command already exists.\n"
                    "       Problem command: " +
                    statement);
            if (isIllegalName(sides.left))
                throw telvo::error(
                    "ERROR: Defined value in SIMULATE command contains illegal characters.\n"
                    "       Problem command: " +
                    statement);
            // A negative caret means the parentheses match; otherwise it is the position that
            // caretLines marks in the message.
            const int caret = parenthesisCaret(sides.right);
            if (caret >= 0)
                throw telvo::error("ERROR: There are mismatched parentheses in the '" + sides.left +
                                   "' SIMULATE command:\n       " + caretLines(sides.right, caret));
            if (statement.find('&') != std::string::npos)
                throw telvo::error(
                    "ERROR: SIMULATE command cannot contain parameters references '&'.\n"
                    "       Problem command: " +
                    statement);

            std::vector<std::string> tokens;
            std::vector<unsigned> numbers;
            // Only definitions read so far are in the map, so a constant cannot use a later one.
            // It can use its own earlier value: a = 2 followed by a = a + 1 gives 3.
            for (const std::string& token : nameTokens(sides.right)) {
                const auto found = defined.find(telvo::to_lower(token));
                if (found == defined.end())
                    throw telvo::error(
                        "ERROR: SIMULATE command not correctly specified.\n"
                        "       Defined value not specified \"" +
                        token +
                        "\".\n"
                        "       Only defind values are allowed in the define block.\n"
                        "       Problem command: " +
                        statement);
                tokens.push_back(token);
                // The binding number, not the name, links the reference in the text to the tree
                // that bindDefinitions registers under the same number.
                numbers.push_back(found->second.first);
            }
            // A right side without names needs no substitution and goes to the parser as it
            // stands.
            const std::string command =
                tokens.empty() ? sides.right
                               : telvo::evaluate::generate_command(sides.right, tokens, numbers,
                                                                   telvo::evaluate::CMD::VAR);
            if (command.empty())
                throw telvo::error(
                    "ERROR: No command specified on the right hand side of simulate equation.\n"
                    "       Problem command: " +
                    statement);
            std::shared_ptr<telvo::evaluate::node> tree = parseRight(command, sides.right);
            // Definitions never get the stream; a draw in one would only fail
            // later, deep in the evaluation of a statement that uses it.
            if (tree->has_rng())
                throw telvo::error(
                    "ERROR: Random functions cannot be used in a SIMULATE definition.\n"
                    "       Problem command: " +
                    statement);
            bindDefinitions(*tree);

            // A name defined again serves the statements that follow; trees
            // built earlier still point at the displaced one, which is kept.
            const auto earlier = defined.find(key);
            if (earlier != defined.end()) kept.push_back(earlier->second.second);
            // A fresh number even for a repeated name keeps older trees tied to the older value.
            // With a = 1, b = a + 1, a = 5, b stays 2. Generating statements are compiled after
            // this phase, so they read a as 5.
            defined[key] = {nextBinding++, tree};
        }
    }

    // ---- Phase 4: lag requests ----
    void readLagRequests() {
        for (const one_model& item : statements) {
            if (item.block.empty() || isDefineBlock(item.block)) continue;
            // The first piece is the left side. A .lag in it makes no request; only what a
            // statement reads does.
            const std::vector<std::string> pieces = cutPieces(item.statement);
            if (pieces.size() < 2) continue;
            std::string right;
            for (std::size_t p = 1; p < pieces.size(); ++p) right += pieces[p];
            for (const std::string& piece : separatorPieces(right)) {
                if (piece.empty()) continue;
                const std::string token = telvo::to_lower(piece);
                // The last .lag splits the token, and an absent number means 1: y.lag3 asks for
                // lag 3 of y, and y.lag for lag 1.
                const std::size_t mark = token.rfind(".lag");
                if (mark == std::string::npos) continue;
                const std::string variable = token.substr(0, mark);
                const std::string number = token.substr(mark + 4);
                const std::uint32_t lag =
                    number.empty() ? 1 : telvo::toUint(number.data(), number.data() + number.size());
                // Lag 0 would be the variable itself, while the lag columns built later start at
                // lag 1.
                if (lag == 0)
                    throw telvo::error("ERROR: Lag number must be positive (got .lag0).\n       Problem in: " +
                                       item.statement);
                // Stored without asking whether the variable exists. A lag of a higher-level
                // variable gets no column, so the statement that names it finds none when it is
                // compiled.
                lagRequests[variable].insert(lag);
            }
        }
    }

    // ---- Phase 5: normal and correlation specifications ----
    void readNormalsAndCorrelations() {
        auto specs = sim_corr::parse_correlations(statements, defined);
        // With no specifications rewrites stays empty, and the statements are compiled as written.
        if (specs.first.empty()) return;
        rewrites = sim_corr::transform_to_conditional(specs.first, specs.second, defined, nextBinding);
    }

    // One .lag on the right side of a statement outside the DEFINE block is enough to put the
    // whole simulation in this mode.
    bool lagMode() const { return !lagRequests.empty(); }

    // ---- Compilation ----
    void bindDefinitions(telvo::evaluate::node& tree) const {
        // Registers each current definition, whether the tree uses it or not. The pointers are
        // raw, so the trees must stay alive in defined or, once displaced, in kept.
        for (const auto& entry : defined) tree.register_var(entry.second.second.get(), entry.second.first);
    }

    // The statement as compiled: its rewrite when it has one, once the
    // statement is checked to be one normal(...) call.
    std::string shownStatement(const std::string& statement) const {
        // The key is the full text of the statement, so callers must pass item.statement
        // unchanged.
        const auto rewrite = rewrites.find(statement);
        if (rewrite == rewrites.end()) return statement;
        sim_corr::validate_pure_normal(statement);
        return rewrite->second;
    }

    // The result indexes the sorted levels, so a larger value means a higher level. The text in
    // shown serves only the error message.
    std::size_t levelOf(const one_model& item, const std::string& shown) const {
        for (std::size_t l = 0; l < levels.size(); ++l)
            if (sameName(levels[l].name, item.block)) return l;
        throw telvo::error("ERROR: No identifier variable has been specified for '" + item.block +
                           "'.\n       Problem command: " + shown);
    }

    // The non-throwing form of levelOf. It lets generateOverTime pass a statement with an unknown
    // block on to generateOnce, which raises the error.
    bool hasLevel(const one_model& item) const {
        for (const sim_data& level : levels)
            if (sameName(level.name, item.block)) return true;
        return false;
    }

    // A statement of level `levelIndex` seen over its evaluation copy: its own
    // level's columns, then every higher level's.
    sim_data evaluationCopy(std::size_t levelIndex) const {
        // A full copy, which only lag mode needs: there it is made once and then kept current
        // column by column instead of being rebuilt for each statement.
        sim_data copy = levels[levelIndex];
        for (std::size_t l = levelIndex + 1; l < levels.size(); ++l) copy += levels[l];
        return copy;
    }

    // The column names of level `levelIndex`'s evaluation copy, without the copy.
    std::vector<std::string> evaluationColumns(std::size_t levelIndex) const {
        // The order must stay that of evaluationCopy and of the walk in gatherColumns, because
        // compiled column numbers are places in this list.
        std::vector<std::string> columns;
        for (std::size_t l = levelIndex; l < levels.size(); ++l)
            columns.insert(columns.end(), levels[l].columns.begin(), levels[l].columns.end());
        return columns;
    }

    // The listed columns of level `levelIndex`'s evaluation copy, built
    // directly: row i of the level sees row floor(i / (n_l / n_m)) of a
    // higher level m, as in a join. O(rows x listed columns).
    arma::mat gatherColumns(std::size_t levelIndex, const std::vector<arma::uword>& listed) const {
        const arma::uword rows = levels[levelIndex].data.n_rows;
        // With nothing listed the matrix has no columns but keeps the level's row count, which
        // evaluate needs to size a constant's column.
        arma::mat gathered(rows, listed.size());
        for (std::size_t k = 0; k < listed.size(); ++k) {
            // A place counts through the levels' columns in turn. With 4 columns at the
            // statement's level and 3 at the next, place 5 becomes column 1 of the next level. The
            // place must lie within the list from evaluationColumns, or the walk would leave the
            // levels.
            arma::uword column = listed[k];
            std::size_t m = levelIndex;
            while (column >= levels[m].data.n_cols) column -= levels[m++].data.n_cols;
            // The division is exact because nestLevels refused uneven levels. With 6 rows over 2
            // groups the block is 3, so rows 0 to 2 read group row 0 and rows 3 to 5 read group
            // row 1. At the statement's own level the block is 1.
            const arma::uword block = rows / levels[m].data.n_rows;
            for (arma::uword i = 0; i < rows; ++i) gathered(i, k) = levels[m].data(i / block, column);
        }
        return gathered;
    }

    // Steps from the parenthesis test to the parse; `overTime` marks a
    // statement of the time level in lag mode. With `referenced` given, a
    // column reference numbers the columns in the order the statement first
    // names them and the list receives their places in `columns`; otherwise
    // it is the place itself.
    compiled compileRight(const std::string& shown, const std::vector<std::string>& columns,
                          bool overTime, std::vector<arma::uword>* referenced = nullptr) const {
        // The number of pieces is not tested here, so callers must have checked that the statement
        // has an operator and a left side.
        const cut_statement sides = cut(shown);
        compiled result;
        result.shown = shown;
        result.left = sides.left;

        const int caret = parenthesisCaret(sides.right);
        if (caret >= 0) {
            // overTime changes only the wording of this message; the compilation is the same in
            // both modes.
            if (overTime)
                throw telvo::error("ERROR: Mismatched parentheses in SIMULATE command:\n       " +
                                   caretLines(sides.right, caret));
            throw telvo::error("ERROR: There are mismatched parentheses in the '" + sides.left +
                               "' SIMULATE command:\n       " + caretLines(sides.right, caret));
        }
        if (shown.find('&') != std::string::npos)
            throw telvo::error(
                "ERROR: SIMULATE command cannot contain parameters.\n"
                "       Problem command: " +
                shown);

        std::vector<std::string> tokens;
        std::vector<unsigned> numbers;
        std::vector<std::string> tags;
        for (const std::string& token : nameTokens(sides.right)) {
            // Only the lookup uses this form. The token as written is what generate_command must
            // find in the text.
            std::string asColumn = token;
            const std::string lower = telvo::to_lower(token);
            // x.lag means the first lag, x.lag1.
            if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".lag") == 0) asColumn += "1";
            // Columns are tried first and definitions only when no column matches.
            const long column = findColumn(columns, asColumn);
            if (column >= 0) {
                tokens.push_back(token);
                unsigned number = static_cast<unsigned>(column);
                if (referenced != nullptr) {
                    // A name seen for the first time is not found, so its number is the current
                    // length of the list, and it is then appended. Places 7, 2, 7 get the numbers
                    // 0, 1, 0 and leave the list 7, 2.
                    const auto place = std::find(referenced->begin(), referenced->end(),
                                                 static_cast<arma::uword>(column));
                    // Taken before push_back, which may move the list and invalidate the iterator.
                    number = static_cast<unsigned>(place - referenced->begin());
                    if (place == referenced->end()) referenced->push_back(static_cast<arma::uword>(column));
                }
                numbers.push_back(number);
                // Each token carries its own tag, since one right side can mix columns and
                // constants. The three lists must grow together.
                tags.push_back(telvo::evaluate::CMD::DATA);
                continue;
            }
            const auto found = defined.find(lower);
            if (found == defined.end())
                throw telvo::error("ERROR: Unable to find variable or definition \"" + token + "\".");
            tokens.push_back(token);
            numbers.push_back(found->second.first);
            tags.push_back(telvo::evaluate::CMD::VAR);
        }
        const std::string command =
            tokens.empty() ? sides.right
                           : telvo::evaluate::generate_command(sides.right, tokens, numbers, tags);
        if (command.empty())
            throw telvo::error(
                "ERROR: No command specified on the right hand side of simulate equation.\n"
                "       Problem command: " +
                shown);
        result.tree = parseRight(command, sides.right);
        // The stream first, then the definitions: a definition's tree never
        // receives the stream.
        result.tree->register_rng(stream);
        bindDefinitions(*result.tree);
        return result;
    }

    // Fewer than two pieces means there was no operator to cut at. Both tests run before
    // compileRight, which takes the two sides for granted.
    void requireOperator(const cut_statement& sides, const std::string& shown) const {
        if (sides.pieces < 2)
            throw telvo::error(
                "ERROR: SIMULATE command not correctly specified.\n"
                "       Command must be new variable name = statement.\n"
                "       Problem command: " +
                shown);
        if (sides.left.empty())
            throw telvo::error(
                "ERROR: No variable specified on the left hand side of simulate equation.\n"
                "       Problem command: " +
                shown);
    }

    arma::vec evaluate(const compiled& statement, const arma::mat& data) const {
        arma::vec values = statement.tree->eval(data);
        // A single value is spread over the rows, so a constant right side fills its column: x = 3
        // on 100 rows gives 100 threes. Other lengths must equal the row count.
        if (values.n_elem == 1 && data.n_rows != 1) values = arma::vec(data.n_rows).fill(values(0));
        if (values.n_elem != data.n_rows)
            throw telvo::error_debug("SIMULATE statement gave a column of the wrong length.");
        return values;
    }

    // ---- Generation without lags: one evaluation per statement ----
    void generateOnce(const one_model& item) {
        const std::string shown = shownStatement(item.statement);
        const std::size_t l = levelOf(item, shown);
        requireOperator(cut(shown), shown);
        // Only the columns the statement names are formed, so a statement
        // costs its own columns and not every column made so far.
        std::vector<arma::uword> referenced;
        // With the referenced list the compiled numbers are columns of the small gathered matrix,
        // not of the level, so the tree may only be evaluated on a matrix gathered from this same
        // list. The new variable is not a column yet, so a statement cannot read its own result.
        const compiled statement = compileRight(shown, evaluationColumns(l), false, &referenced);

        // Taken from the shown statement, which may be a rewrite, so the name checked is the one
        // that becomes the column.
        const std::string key = telvo::to_lower(statement.left);
        if (names.count(key) > 0)
            throw telvo::error(
                "ERROR: Variable specified in SIMULATE command already exists.\n"
                "       Problem command: " +
                shown);
        if (defined.count(key) > 0)
            throw telvo::error(
                "ERROR: Variable specified in SIMULATE is the name of a defined constant.\n"
                "       Problem command: " +
                shown);
        if (isIllegalName(statement.left))
            throw telvo::error(
                "ERROR: Variable in SIMULATE command contains illegal characters.\n"
                "       Problem command: " +
                shown);

        const arma::vec values = evaluate(statement, gatherColumns(l, referenced));
        // Tested before anything is stored, so a refused statement leaves the names and the level
        // as they were.
        if (allNonFinite(values)) throw telvo::error(allMissingError(shown));
        names.insert(key);
        // The data column and its name are added together, because a name's place in columns must
        // be its column's index in data.
        levels[l].data.insert_cols(levels[l].data.n_cols, values);
        levels[l].columns.push_back(statement.left);
    }

    // ---- Generation with lags: occasion by occasion at the lowest level ----
    void generateOverTime() {
        const std::size_t timeLevel = 0;
        // Every higher-level variable exists before the time level starts.
        std::vector<std::size_t> timeStatements;
        // Time-level statements are only collected here, while others are generated at once. A
        // higher-level statement therefore never sees time-level variables, wherever it is
        // written.
        for (std::size_t s : generating) {
            const one_model& item = statements[s];
            if (hasLevel(item) && levelOf(item, item.statement) == timeLevel) {
                timeStatements.push_back(s);
                continue;
            }
            generateOnce(item);
        }

        // The reference stays valid because levels gains and loses no elements after the
        // identifiers are read.
        sim_data& time = levels[timeLevel];
        std::vector<std::string> columnOf;  // per time statement, its column name
        std::map<std::string, lagged_variable> lagged;
        // All columns are laid out before the first evaluation, so that the column numbers
        // compiled into the trees stay fixed while values are filled in.
        for (std::size_t s : timeStatements) {
            const one_model& item = statements[s];
            levelOf(item, item.statement);
            const cut_statement sides = cut(item.statement);
            if (sides.pieces < 2)
                throw telvo::error("ERROR: SIMULATE command not correctly specified.\n       Problem command: " +
                                   item.statement);
            if (sides.left.empty())
                throw telvo::error(
                    "ERROR: No variable specified on the left hand side of simulate equation.\n"
                    "       Problem command: " +
                    item.statement);
            const std::string key = telvo::to_lower(sides.left);
            if (isIllegalName(sides.left))
                throw telvo::error(
                    "ERROR: Variable in SIMULATE command contains illegal characters.\n"
                    "       Problem command: " +
                    item.statement);
            if (names.count(key) > 0)
                throw telvo::error(
                    "ERROR: Variable specified in SIMULATE command already exists.\n"
                    "       Problem command: " +
                    item.statement);
            if (defined.count(key) > 0)
                throw telvo::error(
                    "ERROR: Variable specified in SIMULATE is the name of a defined constant.\n"
                    "       Problem command: " +
                    item.statement);

            // Starts as missing, so a value read before it is generated carries through as missing
            // instead of passing for a real 0.
            appendColumn(time, sides.left, arma::datum::nan);
            names.insert(key);
            columnOf.push_back(sides.left);

            const auto requests = lagRequests.find(key);
            if (requests == lagRequests.end()) continue;
            // Lags 1 to the largest requested all exist, so that each shift
            // moves one occasion and a column named lag k holds the value k
            // occasions back; the ones nobody asked for stay hidden.
            lagged_variable& chain = lagged[key];
            chain.column = sides.left;
            // The set is ordered, so its last element is the largest lag.
            const std::uint32_t largest = *requests->second.rbegin();
            // Requests for lags 1 and 3 of y create y.lag1, a hidden y.lag2 and y.lag3.
            for (std::uint32_t k = 1; k <= largest; ++k) {
                const std::string lagName = sides.left + ".lag" + std::to_string(k);
                if (requests->second.count(k) > 0) {
                    // Lags start at 0 rather than missing. Otherwise y = 0.5 * y.lag + 1 would
                    // read NaN in the first pass and pass it on for good.
                    appendColumn(time, lagName, 0.0);
                    // Reserves the name, so that a later statement cannot create a variable called
                    // like this lag. Hidden lags need no reservation.
                    names.insert(telvo::to_lower(lagName));
                    chain.lags.push_back(lagName);
                } else {
                    appendColumn(time, hiddenMark + lagName, 0.0);
                    chain.lags.push_back(hiddenMark + lagName);
                }
            }
        }

        // The evaluation copy of the time level: its columns come first, so a
        // write to the level is mirrored into the copy's column of the same index.
        sim_data copy = evaluationCopy(timeLevel);
        // Row writes go to the first column of a name and lag writes to the
        // last, as the level's own updates do.
        auto mirror = [&](long c) {
            // The place must have been found: a -1 would turn into a huge column index.
            copy.data.col(static_cast<arma::uword>(c)) = time.data.col(static_cast<arma::uword>(c));
        };
        auto shiftLags = [&](const arma::Col<std::uint64_t>& from, const arma::Col<std::uint64_t>& to) {
            for (const auto& entry : lagged) {
                const lagged_variable& chain = entry.second;
                if (findColumn(time.columns, chain.column) < 0) continue;
                // The longest lag moves first. In the warm-up both row sets are the same, so lag 3
                // must take lag 2 before lag 2 takes lag 1 and lag 1 takes the variable; counting
                // upwards would copy the newest value into every lag.
                for (std::size_t k = chain.lags.size(); k-- > 0;) {
                    const std::string& source = k == 0 ? chain.column : chain.lags[k - 1];
                    time.update_lag(source, chain.lags[k], from, to);
                    mirror(findColumnLast(time.columns, chain.lags[k]));
                }
            }
        };

        // Trees are compiled at their first evaluation and kept: the columns
        // they name do not move, and the draws stay those of a fresh compile.
        std::vector<compiled> trees(timeStatements.size());
        auto evaluateAt = [&](std::size_t i, const arma::Col<std::uint64_t>& rows) {
            const one_model& item = statements[timeStatements[i]];
            if (!trees[i].tree) {
                const std::string shown = shownStatement(item.statement);
                levelOf(item, shown);
                // Without a referenced list the numbers are places in the whole copy, which is the
                // matrix evaluated below.
                trees[i] = compileRight(shown, copy.columns, true);
            }
            // The tree runs over every row of the copy and the values outside this occasion are
            // dropped, so each occasion costs as much as the full level.
            const arma::vec values = evaluate(trees[i], copy.data);
            time.update_rows(columnOf[i], rows, values.elem(arma::conv_to<arma::uvec>::from(rows)));
            // Mirrored at once, so that the next statement of the same occasion reads the new
            // values.
            mirror(findColumn(time.columns, columnOf[i]));
        };

        // The first column of the time level holds each row's occasion. arma::unique also sorts,
        // so the occasions are visited in ascending order, as the lags require.
        const arma::vec occasions = arma::unique(time.data.col(0));
        // A negative burn-in counts as none.
        std::uint64_t warmUp = static_cast<std::uint64_t>(lagBurnin < 0 ? 0 : lagBurnin);
        std::uint32_t largestLag = 0;
        for (const auto& entry : lagRequests) largestLag = std::max(largestLag, *entry.second.rbegin());
        // The longest lag is added so that drawn values reach every lag column even without a
        // burn-in. With largest lag 3, three passes leave the draws of passes 3, 2 and 1 in lags
        // 1, 2 and 3; a burn-in of 10 makes it 13 passes.
        warmUp += largestLag;

        // The warm-up works in place on the first occasion, whose lags then
        // start from a draw of the process rather than from 0.
        const arma::Col<std::uint64_t> first = time.get_time_rows(occasions(0));
        for (std::uint64_t pass = 0; pass < warmUp; ++pass) {
            for (std::size_t i = 0; i < timeStatements.size(); ++i) evaluateAt(i, first);
            // Shifted only after all statements have run, so that the statements of one pass read
            // the same lags.
            shiftLags(first, first);
        }
        for (arma::uword t = 0; t < occasions.n_elem; ++t) {
            const arma::Col<std::uint64_t> rows = time.get_time_rows(occasions(t));
            // The first occasion is generated once more here, with the last warm-up pass as its
            // lag 1.
            for (std::size_t i = 0; i < timeStatements.size(); ++i) evaluateAt(i, rows);
            // Lag 1 of the next occasion takes this occasion's value and lag k takes this
            // occasion's lag k - 1, so older values travel along the chain. The last occasion has
            // no successor to fill.
            if (t + 1 < occasions.n_elem) shiftLags(rows, time.get_time_rows(occasions(t + 1)));
        }

        // A statement that reads a later variable of its own level sees it
        // missing at every occasion; such a column is refused as outside lag mode.
        for (std::size_t i = 0; i < timeStatements.size(); ++i) {
            const long c = findColumn(time.columns, columnOf[i]);
            if (allNonFinite(time.data.col(static_cast<arma::uword>(c))))
                throw telvo::error(allMissingError(trees[i].shown));
        }

        // The hidden lags leave with the generation.
        for (std::size_t c = time.columns.size(); c-- > 0;)
            if (time.columns[c].compare(0, hiddenMark.size(), hiddenMark) == 0) {
                // Columns are visited from the last down, so removing one does not move those
                // still to be tested. The name goes with the data to keep the two aligned.
                time.data.shed_col(c);
                time.columns.erase(time.columns.begin() + static_cast<long>(c));
            }
    }

    // The one value in fill goes to every row; the name is appended at the same place as the data
    // column.
    static void appendColumn(sim_data& level, const std::string& name, double fill) {
        level.data.insert_cols(level.data.n_cols, arma::vec(level.data.n_rows).fill(fill));
        level.columns.push_back(name);
    }

    // Differs from findColumn only when a name occurs more than once.
    static long findColumnLast(const std::vector<std::string>& columns, const std::string& name) {
        for (std::size_t c = columns.size(); c-- > 0;)
            if (sameName(columns[c], name)) return static_cast<long>(c);
        return -1;
    }

    // ---- Assembly ----
    arma::mat assemble(std::vector<std::string>& variableNames) const {
        const sim_data joined = sim_data::combine(levels);
        std::vector<std::string> columns = joined.columns;

        // An empty list asks for every column, and the names chosen here are handed back through
        // the parameter. A filled list is left as it is.
        if (variableNames.empty()) {
            std::vector<arma::uword> keep;
            std::vector<std::string> kept;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const std::size_t mark = columns[c].rfind(".lag");
                // Outside lag mode a .lag in a name has no special meaning, and the column is
                // returned under its own name.
                if (!lagMode() || mark == std::string::npos) {
                    keep.push_back(c);
                    kept.push_back(columns[c]);
                    continue;
                }
                // x.lag2 is returned as x_lag2, unless another column has that name.
                const std::string form = columns[c].substr(0, mark) + "_lag" + columns[c].substr(mark + 4);
                bool clash = false;
                for (std::size_t o = 0; o < columns.size(); ++o)
                    if (o != c && sameName(columns[o], form)) clash = true;
                // On a clash the lag column is left out of the result altogether; it does not fall
                // back to its .lag name.
                if (clash) continue;
                keep.push_back(c);
                kept.push_back(form);
            }
            const arma::mat result = joined.data.cols(arma::uvec(keep));
            variableNames = kept;
            return result;
        }

        std::vector<arma::uword> take;
        for (const std::string& listed : variableNames) {
            // Columns are returned in the listed order, and a repeated name is returned twice.
            // Lags are matched under their .lag names, because the underscore form is made only
            // when no list is given.
            const long c = findColumn(columns, listed);
            if (c < 0)
                throw telvo::error("ERROR: The variable '" + listed +
                                   "' is listed on the VARIABLES command\n"
                                   "       but not created in the SIMULATE command.");
            take.push_back(static_cast<arma::uword>(c));
        }
        return joined.data.cols(arma::uvec(take));
    }

    const std::vector<one_model>& statements;
    const std::int32_t lagBurnin;
    std::shared_ptr<telvo::Random> stream;
    std::vector<sim_data> levels;
    // Taken names in lower case: identifiers, time columns, generated variables and requested
    // lags. Constants are not in it, so they are checked separately through defined.
    std::unordered_set<std::string> names;
    // Maps a constant's lower-case name to its binding number and its tree.
    sim_corr::definitions defined;
    std::vector<std::shared_ptr<telvo::evaluate::node>> kept;
    // The next unused binding number, raised with each definition, including a repeated one.
    std::uint32_t nextBinding = 0;
    // Lower-case variable name to its requested lags in ascending order.
    std::map<std::string, std::set<std::uint32_t>> lagRequests;
    std::map<std::string, std::string> rewrites;
    std::vector<std::size_t> generating;
};

}  // namespace

arma::mat generate(const std::vector<telvo::block::one_model>& statements, std::int32_t seed,
                   std::int32_t lagBurnin, std::vector<std::string>& variableNames) {
    generator simulation(statements, seed, lagBurnin);
    // The run works on a copy of the list, so the caller's names are unchanged if the simulation
    // throws.
    std::vector<std::string> names = variableNames;
    arma::mat data = simulation.run(names);
    variableNames = std::move(names);
    return data;
}

}  // namespace telvo::simulate

arma::mat InputFile::parseSimulate() {
    // The value -1 stands for a seed that was not given, so it cannot itself serve as a seed.
    if (seed == -1) throw telvo::error("ERROR: Missing SEED command.");
    // variableNames goes in as the wanted columns and, when empty, comes back holding the names of
    // the generated ones.
    return telvo::simulate::generate(simulateStatements, seed, lag_burnin, variableNames);
}
