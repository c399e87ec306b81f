// The variable list of a run: one variable per data column with its kind,
// level, fixed flag and categories, and the variables the set-up derives
// (dropout indicators, the constant "1", dummy codes, latent and phantom
// variables, named random effects). On the way the data matrix gains the time
// grid of a lagged or dropout analysis, the dropout indicator columns, the
// column of ones and the dummy-code columns.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/names.hpp"
#include "app/setup/variables.hpp"
#include "app/warning.hpp"
#include "chains/chain.hpp"
#include "data/cluster_levels.hpp"
#include "data/dummy_codes.hpp"
#include "data/read_data.hpp"
#include "data/time_shift.hpp"
#include "data/variable_list.hpp"
#include "expr/functions.hpp"

namespace {

// The words of every statement that can name a data column, upper-cased: each
// run of letters, digits, "_" and "." and, for a word with a dot, its part
// before the first dot (x.mean, y.lag2 and the dummy code xn.2 name x, y
// and xn). A column none of them names is not read by the run.
std::set<std::string> namedWords(const InputFile& in) {
    std::vector<std::string> texts = in.clusterIds;
    for (const auto& m : in.modelStatements) texts.push_back(m.statement);
    for (const auto* list : {&in.fcsNames, &in.weightNames, &in.fixedNames, &in.ordinalNames, &in.countNames,
                             &in.grandMeanNames, &in.groupMeanNames, &in.randomEffectStatements,
                             &in.parameterStatements, &in.simpleStatements})
        texts.insert(texts.end(), list->begin(), list->end());
    for (const auto& test : in.waldTests) texts.insert(texts.end(), test.begin(), test.end());
    for (const nominal_name& n : in.nominalNames) texts.push_back(n.name);
    for (const dropout_name& d : in.dropoutNames) texts.push_back(d.variable);
    texts.push_back(in.timeId);
    texts.push_back(in.filterText);
    texts.push_back(in.byGroup);
    std::set<std::string> words;
    for (const std::string& text : texts) {
        std::string word;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
            if (std::isalnum(c) || c == '_' || c == '.') {
                word.push_back(static_cast<char>(std::toupper(c)));
                continue;
            }
            if (word.empty()) continue;
            words.insert(word);
            words.insert(word.substr(0, word.find('.')));
            word.clear();
        }
    }
    return words;
}

// The codes of an ordinal variable enter the models as numbers. One code
// far from the others (an undeclared missing-data code such as 999999999)
// leaves the design numerically singular, which would surface only as a
// decomposition failure; it is refused here with the code named.
void refuseFarCode(const std::string& name, const std::vector<double>& codes) {
    if (codes.size() < 2) return;
    double gap = std::numeric_limits<double>::infinity();
    for (std::size_t k = 1; k < codes.size(); ++k) gap = std::min(gap, codes[k] - codes[k - 1]);
    const double span = codes.back() - codes.front();
    if (!(span <= 1e6 * gap)) {
        const double lowGap = codes[1] - codes[0], highGap = codes.back() - codes[codes.size() - 2];
        const double far = highGap >= lowGap ? codes.back() : codes.front();
        std::ostringstream text;
        text << far;
        throw telvo::error("ERROR: The ordinal variable '" + name + "' has the code " + text.str() +
                           ", too far from its other codes\n       to compute with. If it marks missing "
                           "values, add it to the MISSING command;\n       otherwise recode the variable.");
    }
}

// A warning about the data that the user should read before the chains
// start: printed at once, beside the data information, and queued among the
// warnings.
void warnAtSetUp(const std::string& text) {
    std::fprintf(Application::fp, "\n%s\n", text.c_str());
    std::fflush(Application::fp);
    telvo::warning::buffer.push_back(text);
}

// An ordinal or nominal variable gets one category (a threshold or a dummy
// code) for each of its distinct values, whatever they are. Many distinct
// values usually mean a continuous variable named there by mistake: the run
// goes on, and the warning is printed at once, beside the data information,
// so that the user sees it before the chains start, and again among the
// warnings.
constexpr std::size_t manyCategories = 50;

void warnManyCategories(const std::string& name, const char* command, std::size_t count) {
    if (count <= manyCategories) return;
    const std::string kind = command;
    const std::string text = "WARNING: The " + kind + " variable '" + name + "' has " + std::to_string(count) +
                             " distinct values, many for\n"
                             "         categories. If '" + name + "' is continuous, leave it out of the " + kind +
                             "\n         command to model it as continuous.";
    warnAtSetUp(text);
}

using telvo::setup::findName;
using telvo::setup::sameName;
using variable_ptr = std::shared_ptr<telvo::data::variable>;
using telvo::data::type;

constexpr double missingNaN = std::numeric_limits<double>::quiet_NaN();

bool listed(const std::vector<std::string>& list, const std::string& name) {
    return findName(list, name) >= 0;
}

bool isFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

using telvo::setup::observedCategories;

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The opening lines of the note on automatically chosen reference groups.
const std::string& noteHeading() {
    static const std::string text =
        "\n  NOTE: The following nominal variables have automatically\n"
        "        been assigned a reference group.\n";
    return text;
}

}  // namespace

namespace telvo {
namespace setup {

bool hasLaggedReference(const std::string& statement) {
    std::size_t from = 0;
    while (true) {
        const std::size_t at = statement.find(".lag", from);
        if (at == std::string::npos) return false;
        std::size_t next = at + 4;
        if (next < statement.size() && std::isdigit(static_cast<unsigned char>(statement[next]))) {
            while (next < statement.size() &&
                   std::isdigit(static_cast<unsigned char>(statement[next])))
                ++next;
        }
        if (next == statement.size() || !isAlnum(statement[next])) return true;
        from = at + 1;
    }
}

}  // namespace setup
}  // namespace telvo

namespace {

std::string number(double value) {
    std::ostringstream text;
    text.precision(15);
    text << value;
    return text.str();
}

// Where a cluster-level column is missing in only part of a cluster: at the
// identifier with the fewest clusters within whose clusters its observed
// values are constant (the level the column belongs to), the first cluster,
// in ascending identifier value, that holds both observed and missing rows.
struct PartlyMissingCluster {
    std::size_t identifier = 0;
    double value = 0.0;
    arma::uword missing = 0;
    arma::uword rows = 0;
    bool found = false;
};

PartlyMissingCluster firstPartlyMissingCluster(const arma::mat& data, arma::uword column,
                                               const std::vector<std::uint32_t>& idColumns) {
    PartlyMissingCluster best;
    std::size_t bestCount = 0;
    for (std::size_t i = 0; i < idColumns.size(); ++i) {
        struct cluster {
            bool hasFinite = false, varies = false;
            double first = 0.0;
            arma::uword missing = 0, rows = 0;
        };
        std::map<double, cluster> clusters;
        for (arma::uword r = 0; r < data.n_rows; ++r) {
            cluster& c = clusters[data(r, idColumns[i])];
            ++c.rows;
            const double value = data(r, column);
            if (!std::isfinite(value)) {
                ++c.missing;
            } else if (!c.hasFinite) {
                c.hasFinite = true;
                c.first = value;
            } else if (value != c.first) {
                c.varies = true;
            }
        }
        if (best.found && clusters.size() >= bestCount) continue;
        const auto varies = std::any_of(clusters.begin(), clusters.end(),
                                        [](const auto& c) { return c.second.varies; });
        if (varies) continue;
        for (const auto& [value, c] : clusters)
            if (c.hasFinite && c.missing > 0) {
                best = {i, value, c.missing, c.rows, true};
                bestCount = clusters.size();
                break;
            }
    }
    return best;
}

// The draws of a lagged series visit every cell of the grid's table of
// clusters by occasions at every iteration, and hold it as a table of row
// indices: past this many cells (800 MB of indices, seconds per iteration) a
// grid comes from a mistyped time value, not from a design that can be run.
constexpr double largestGridCells = 1e8;

// What a run holds per cell of its data matrix: the set-up's copies and, per
// chain, the chain's data, its imputations and its model matrices.
double gridBytes(double rows, double columns, double cells, double chains) {
    return 8.0 * (rows * columns * (4.0 + 8.0 * chains) + 3.0 * cells);
}

// Above 2^53 a double no longer holds every whole number: two times read
// from the data file could become one.
constexpr double largestExactTime = 9007199254740992.0;

// The series of a DROPOUT statement's source x by time t within the series
// keys g: the last occasion of the data and, without the grid, how many
// series end before it and the occasions that the grid of another type would
// add. O(n log n) for n rows, where some series end early.
dropout_layout layoutOf(const arma::vec& x, const arma::vec& t, const arma::vec& g, bool grid, bool equalTime) {
    dropout_layout layout;
    if (t.n_elem == 0) return layout;
    layout.lastOccasion = t.max();
    layout.grid = grid;
    layout.toLastOccasion = !grid || equalTime;
    layout.sourceMissing = x.has_nan();
    if (grid) return layout;
    std::map<double, double> lastTime;
    for (arma::uword r = 0; r < t.n_elem; ++r) {
        const auto entry = lastTime.emplace(g(r), t(r));
        if (!entry.second) entry.first->second = std::max(entry.first->second, t(r));
    }
    for (const auto& series : lastTime)
        if (series.second < layout.lastOccasion) ++layout.shortSeries;
    // The grid steps the times by 1 from the first occasion of the data; it
    // cannot lay out times that are not whole steps from it.
    const double first = t.min();
    layout.firstOccasion = first;
    bool whole = !t.has_nan() && !g.has_nan();
    for (arma::uword r = 0; whole && r < t.n_elem; ++r)
        if (std::floor(t(r) - first) != t(r) - first) {
            whole = false;
            layout.offStep = t(r);
        }
    if (layout.shortSeries > 0 && whole) {
        layout.gridAdded = telvo::time_gaps(t, g, true).added;
        layout.gridInner = telvo::time_gaps(t, g, false).added;
    }
    return layout;
}

// The note on the series that the grid lays out past their last row, whose
// last occasion, observed, a (dropout) indicator then follows with a dropout.
std::string extendedSeriesNote(const dropout_name& item, const std::string& cause, const std::string& timeId,
                               double lastOccasion, std::size_t extended) {
    const bool one = extended == 1;
    return "NOTE: The time grid that " + cause + " needs lays every\n"
           "      series out to the last occasion of '" + timeId + "' (" +
           telvo::setup::occasionText(lastOccasion) + "). It extends " + std::to_string(extended) +
           " series past\n"
           "      " + (one ? "its" : "their") + " own last row, where '" + item.variable +
           "' is observed: " + (one ? "its" : "their") + " last observed\n"
           "      occasion is then followed by missing occasions, and the (dropout)\n"
           "      indicator '" + item.name + "' marks the first of these as a dropout, which on\n"
           "      the rows of the data file as they are it would not. See \"Dropout\"\n"
           "      in docs/reference.md.";
}

}  // namespace

std::string InputFile::grownData;

// Every occasion of a cluster's series is one row of the time grid: two rows
// of one cluster with one time cannot both be placed, and a time far from
// the others adds every occasion between them as a row to impute.
void InputFile::checkOccasions(const arma::vec& times, const arma::vec& keys, long clusterColumn) const {
    auto clusterText = [&](double key) {
        return clusterColumn >= 0 ? "cluster " + variableNames[static_cast<std::size_t>(clusterColumn)] + " = " +
                                        number(key)
                                  : std::string("the data");
    };
    // Rows are numbered as the data reader numbers its lines (a header is
    // line 1); rows that a FILTER kept have only their place among the kept.
    auto rowNumber = [&](arma::uword r) {
        const std::uint64_t row = groupRows.empty() ? r : groupRows(r);
        return std::to_string(row + 1 + (filterText.empty() && dataHeader ? 1 : 0));
    };
    const std::string rowKind = filterText.empty() ? "line " : "case ";
    const std::string rowSource = filterText.empty() ? " of the data file" : " of the filtered data";
    for (arma::uword r = 0; r < times.n_elem; ++r) {
        if (!(std::fabs(times(r)) >= largestExactTime)) continue;
        char shown[64];
        std::snprintf(shown, sizeof shown, "%.16g", times(r));
        throw telvo::error("ERROR: The TIMEID variable '" + timeId + "' has the value " + shown + " (" + rowKind +
                           rowNumber(r) + rowSource +
                           "),\n       too large to tell occasions apart: past 2^53 a double does not hold\n"
                           "       every whole number. Please shift or recode the time values.");
    }
    const telvo::repeated_occasion repeated = telvo::repeated_time(times, keys);
    if (repeated.found) {
        std::string where = clusterText(keys(repeated.first));
        where[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(where[0])));
        throw telvo::error("ERROR: " + where + " has two rows with TIMEID " + timeId + " = " +
                           number(times(repeated.first)) + " (" +
                           (filterText.empty() ? "lines " : "cases ") + rowNumber(repeated.first) + " and " +
                           rowNumber(repeated.second) + rowSource +
                           ").\n       Each occasion of a cluster must have one row.");
    }
    const telvo::grid_gaps gaps = telvo::time_gaps(times, keys, equal_time);
    if (gaps.added <= 0.0) return;
    const std::string longestGap = "The longest gap: " + clusterText(gaps.cluster) + " has no row from " + timeId +
                                   " = " + number(gaps.from) + " to " + number(gaps.to) + " (" +
                                   number(gaps.longest) + " occasions).";
    const std::string rowsText = std::to_string(times.n_elem) + " rows of the data";
    const double cells = gaps.clusters * gaps.series;
    if (cells > largestGridCells)
        throw telvo::error("ERROR: The TIMEID variable '" + timeId + "' asks for a grid of " + number(gaps.clusters) +
                           (gaps.clusters == 1.0 ? " series" : " clusters") + " by " + number(gaps.series) +
                           " occasions\n       (" + number(cells) + " cells), more than the " +
                           number(largestGridCells) + " that the draws can visit\n       at every iteration.\n       " +
                           longestGap + "\n       Please check the values of '" + timeId + "'.");
    const double rows = static_cast<double>(times.n_elem) + gaps.added;
    const double memory = chain_detail::physicalMemory();
    // The data columns, the constant and one lagged column.
    const double columns = static_cast<double>(variableNames.size()) + 2.0;
    const double bytes = gridBytes(rows, columns, cells, static_cast<double>(chains));
    if (memory > 0.0 && bytes > memory) {
        char needed[64];
        std::snprintf(needed, sizeof needed, "%.1f", bytes / 1073741824.0);
        throw telvo::error("ERROR: The TIMEID variable '" + timeId + "' asks for a grid of " + number(rows) +
                           " rows, " + number(gaps.added) + " of them\n       occasions without a row: the run would need about " +
                           needed + " GB,\n       more than this machine has.\n       " + longestGap +
                           "\n       Please check the values of '" + timeId + "'.");
    }
    if (gaps.added > static_cast<double>(times.n_elem))
        warnAtSetUp("WARNING: The TIMEID variable '" + timeId + "' adds " + number(gaps.added) +
                    " occasions without a row to the\n         " + rowsText +
                    "; each is a row to impute.\n         " + longestGap);
}

// FILTER removes cases before the grid is built, so a removed case that lies
// inside its cluster's series is an occasion without a row there: it comes
// back as a row whose values are imputed.
void InputFile::warnFilteredOccasions(const telvo::shift& grid, long timeColumn, long clusterColumn) const {
    if (filteredCases.is_empty() || grid.slots.is_empty()) return;
    // Per cluster, its first grid row and its number of slots; and which grid
    // rows hold a case of the data.
    std::map<double, std::pair<arma::uword, arma::uword>> series;
    for (arma::uword r = 0; r < grid.ids.n_elem; ++r) {
        auto entry = series.emplace(grid.ids(r), std::make_pair(r, arma::uword(0))).first;
        ++entry->second.second;
    }
    std::vector<bool> held(grid.slots.n_elem, false);
    for (unsigned long long position : grid.positions) held[position] = true;
    const double first = grid.times(0);
    std::size_t returned = 0;
    for (arma::uword r = 0; r < filteredCases.n_rows; ++r) {
        const double key = clusterColumn >= 0 ? filteredCases(r, static_cast<arma::uword>(clusterColumn)) : 0.0;
        const double slot = filteredCases(r, static_cast<arma::uword>(timeColumn)) - first;
        const auto found = std::isfinite(key) ? series.find(key) : series.end();
        if (found == series.end() || !(slot >= 0.0) || std::floor(slot) != slot ||
            slot >= static_cast<double>(found->second.second))
            continue;
        const arma::uword position = found->second.first + static_cast<arma::uword>(slot);
        if (held[position]) continue;
        held[position] = true;
        ++returned;
    }
    if (returned == 0) return;
    const std::string count = returned == filteredCases.n_rows
                                  ? "All " + std::to_string(returned)
                                  : std::to_string(returned) + " of the " + std::to_string(filteredCases.n_rows);
    warnAtSetUp("WARNING: " + count + " cases that FILTER removed lie inside their cluster's\n"
                "         TIMEID series and return as occasions without a row: their\n"
                "         values are imputed, not taken from the data file.");
}

telvo::VariableList InputFile::variableList(arma::mat& data) {
    const std::uint32_t K = static_cast<std::uint32_t>(clusterIds.size());

    // 1. Identifier columns, in CLUSTERID order.
    std::vector<std::uint32_t> idColumns;
    for (const std::string& id : clusterIds) {
        const long position = findName(variableNames, id);
        if (position < 0)
            throw telvo::error("ERROR: Identifier variable: \"" + id + "\" not in the data.");
        idColumns.push_back(static_cast<std::uint32_t>(position));
    }

    // 2. The level of every column.
    std::vector<std::int32_t> levels = telvo::determineNLevels(data, idColumns);
    // A column with one value wherever it is observed is constant within
    // every cluster too, and its missing values mark it as a cluster-level
    // variable with gaps; what is wrong with it is that it does not vary.
    std::string constant;
    std::string unplaced;
    std::string firstClusters;
    // Only the columns that the run reads are checked: a column no statement
    // names is carried along as a level-1 column, whatever its pattern.
    const std::set<std::string> named = namedWords(*this);
    const auto read = [&](std::size_t c) {
        std::string upper = c < variableNames.size() ? variableNames[c] : std::string();
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return named.count(upper) > 0;
    };
    for (std::size_t c = 0; c < levels.size(); ++c) {
        if (levels[c] != -1) continue;
        if (!read(c)) {
            levels[c] = static_cast<std::int32_t>(K);
            continue;
        }
        const std::vector<double> values = observedCategories(data.col(c), missingNaN);
        if (values.size() == 1)
            constant += "           " + variableNames[c] + " (every observed value is " + number(values.front()) +
                        ")\n";
        else {
            unplaced += "           " + variableNames[c] + "\n";
            const PartlyMissingCluster at = firstPartlyMissingCluster(data, c, idColumns);
            if (at.found)
                firstClusters += "           " + variableNames[c] + ": " + clusterIds[at.identifier] + " = " +
                                 number(at.value) + ", missing in " + std::to_string(at.missing) + " of its " +
                                 std::to_string(at.rows) + " rows\n";
        }
    }
    if (!constant.empty())
        throw telvo::error(
            "ERROR: The following variables have missing values and one value\n"
            "       wherever they are observed. They do not vary, so there is\n"
            "       nothing to model or impute them from. Please check their values.\n" +
            constant);
    if (!unplaced.empty())
        throw telvo::error(
            "ERROR: Telvo has detected the following level-2 or level-3\n"
            "       variables that are not constant within a cluster.\n"
            "       Some rows have missing values, and others do not.\n" +
            unplaced +
            (firstClusters.empty() ? std::string()
                                   : "       The first such cluster of each:\n" + firstClusters) +
            "       Give each variable its value in every row of its cluster, or leave it\n"
            "       missing in every row of that cluster.\n");
    auto levelOf = [&](std::size_t c) { return static_cast<std::uint32_t>(levels[c]); };

    // 3. The time variable, and the complete time grid that lags and the
    // dropout indicators of missing occasions need.
    long timeColumn = -1;
    gridRows.clear();
    // What made the grid, and the last row of the data file in every series
    // that the grid runs past it.
    std::string gridCause;
    std::vector<arma::uword> extendedLastRows;
    if (!timeId.empty()) {
        timeColumn = findName(variableNames, timeId);
        if (timeColumn < 0)
            throw telvo::error("ERROR: Time identifier variable \"" + timeId +
                               "\" is not in the data.");
        if (data.col(static_cast<arma::uword>(timeColumn)).has_nan())
            throw telvo::error("ERROR: Time variable identifier variable \"" + timeId +
                               "\" has missing values.\n       Time variables must be completely "
                               "observed.");
        if (levelOf(static_cast<std::size_t>(timeColumn)) != K)
            throw telvo::error("ERROR: Time variable identifier \"" + timeId +
                               "\" is not\n       at the lowest level of measurement.");

        bool lagged = false;
        for (const telvo::block::one_model& m : modelStatements)
            if (telvo::setup::hasLaggedReference(m.statement)) {
                lagged = true;
                break;
            }
        bool dropoutGrid = false;
        for (const dropout_name& d : dropoutNames)
            if (d.type >= 1 && d.type <= 4 && !dropoutGrid) {
                dropoutGrid = true;
                gridCause = "the DROPOUT indicator '" + d.name + "' " + dropout_name::typeText(d.type);
            }
        if (lagged) gridCause = "a lag ('.lag') in the MODEL command";
        if (lagged || dropoutGrid) {
            // The cluster column is the level-2 identifier. Without one the
            // whole data set is one series: a constant key, and no column of
            // the data is overwritten.
            long clusterColumn = -1;
            for (std::uint32_t c : idColumns)
                if (K > 0 && levelOf(c) == K - 1) {
                    clusterColumn = static_cast<long>(c);
                    break;
                }
            const arma::vec oldKeys = clusterColumn >= 0
                                          ? arma::vec(data.col(static_cast<arma::uword>(clusterColumn)))
                                          : arma::vec(data.n_rows, arma::fill::zeros);
            const arma::vec times = data.col(static_cast<arma::uword>(timeColumn));
            checkOccasions(times, oldKeys, clusterColumn);
            const telvo::shift grid = telvo::time_shift(times, oldKeys, equal_time);

            static const char* const dataKeys[] = {"avgimp",   "meanimp",  "varimp", "stacked",
                                                   "stacked0", "separate", "dataset"};
            bool savesData = false;
            for (const char* key : dataKeys) savesData = savesData || isWrite(key);
            if (savesData)
                telvo::warning::buffer.push_back(
                    lagged ? "WARNING: Using the TIMEID command with a '.lag' variable results\n"
                             "         in additional incomplete observations added and sorting\n"
                             "         the data set by cluster identifier and time identifier."
                           : "WARNING: The DROPOUT command with 'missing', 'monotone', or 'mixture'\n"
                             "         adds incomplete observations and sorts the data set by\n"
                             "         cluster identifier and time identifier.");

            const arma::mat old = data;
            data = arma::mat(grid.slots.n_elem, old.n_cols);
            data.fill(missingNaN);
            data.col(static_cast<arma::uword>(timeColumn)) = grid.times;
            if (clusterColumn >= 0) data.col(static_cast<arma::uword>(clusterColumn)) = grid.ids;

            // The first old row of every cluster carries its cluster-level values.
            std::map<double, arma::uword> firstRow;
            for (arma::uword r = 0; r < old.n_rows; ++r) firstRow.emplace(oldKeys(r), r);
            for (arma::uword c = 0; c < old.n_cols; ++c) {
                if (static_cast<long>(c) == timeColumn || static_cast<long>(c) == clusterColumn)
                    continue;
                if (levelOf(c) == K) {
                    for (arma::uword i = 0; i < grid.positions.n_elem; ++i)
                        data(grid.positions(i), c) = old(grid.rows(i), c);
                } else {
                    for (arma::uword r = 0; r < data.n_rows; ++r)
                        data(r, c) = old(firstRow.at(grid.ids(r)), c);
                }
            }
            // Under BYGROUP a grid row that holds a case of the group keeps
            // that case's row in the whole data set; the occasions the grid
            // adds belong to no case of the data file.
            if (!groupRows.empty()) {
                arma::Col<std::uint64_t> rows(data.n_rows);
                rows.fill(addedRow);
                for (arma::uword i = 0; i < grid.positions.n_elem; ++i)
                    if (grid.rows(i) < groupRows.n_elem) rows(grid.positions(i)) = groupRows(grid.rows(i));
                groupRows = rows;
            }
            gridRows.assign(data.n_rows, true);
            for (arma::uword i = 0; i < grid.positions.n_elem; ++i) gridRows[grid.positions(i)] = false;
            // The last row of the data file in each series that the grid runs
            // past it; a series holds consecutive rows of the grid.
            bool anyRow = false;
            arma::uword lastRow = 0;
            for (arma::uword r = 0; r < data.n_rows; ++r) {
                if (!gridRows[r]) {
                    anyRow = true;
                    lastRow = r;
                }
                const bool seriesEnds = r + 1 == data.n_rows || grid.ids(r + 1) != grid.ids(r);
                if (!seriesEnds) continue;
                if (anyRow && lastRow != r) extendedLastRows.push_back(lastRow);
                anyRow = false;
            }
            warnFilteredOccasions(grid, timeColumn, clusterColumn);
            addedOccasions = data.n_rows - old.n_rows;
            if (addedOccasions > 0)
                grownData = "The TIMEID variable '" + timeId + "' added " + std::to_string(addedOccasions) +
                            " occasions to the " + std::to_string(old.n_rows) + " rows of the data.";
            telvo::setup::refreshObserved(*this, data);
            caseCount = static_cast<std::uint32_t>(data.n_rows);
        } else if (!wideTimeWarning.empty()) {
            telvo::warning::buffer.push_once(wideTimeWarning);
        }
    }

    // 4. Missing flags of the data columns.
    missingFlags = telvo::determineMissing(data);

    // 5. One variable per data column.
    telvo::VariableList list;
    list.namesFromHeader = dataHeader;
    for (std::size_t c = 0; c < variableNames.size(); ++c) {
        const std::string& name = variableNames[c];
        type kind = type::continuous;
        if (std::find(idColumns.begin(), idColumns.end(), c) != idColumns.end()) {
            kind = type::cluster;
        } else {
            if (listed(ordinalNames, name)) kind = type::ordinal;
            if (listed(countNames, name)) kind = type::count;
            if (listed(weightNames, name)) kind = type::weight;
            for (const nominal_name& item : nominalNames)
                if (sameName(item.name, name)) {
                    if (kind == type::ordinal)
                        throw telvo::error("ERROR: Variable '" + name +
                                           "' is listed as ORDINAL and NOMINAL.");
                    kind = type::nominal;
                    break;
                }
            if (!timeId.empty() && sameName(timeId, name)) kind = type::time;
        }
        auto v = std::make_shared<telvo::data::variable>(static_cast<std::uint32_t>(c), name,
                                                         levelOf(c), kind);
        if (kind == type::time) v->addedOccasions = addedOccasions;
        list.variables.push_back(v);
        const arma::vec column = data.col(c);
        if (listed(fixedNames, name)) {
            if (!listwise && missingFlags[c] == 1)
                throw telvo::error(
                    "ERROR: Variable '" + name +
                    "' cannot be fixed because it has missing values.\n"
                    "       If you would like listwise deletion add 'listwise' to OPTIONS command.");
            v->fixed(true);
        }
        if (listed(fcsNames, name)) v->covariate();
        if (kind == type::time) v->fixed(true);
        if (kind == type::ordinal) {
            v->categories = observedCategories(column, missingValue);
            warnManyCategories(name, "ORDINAL", v->categories.size());
            refuseFarCode(name, v->categories);
        }
        if (kind == type::nominal)
            warnManyCategories(name, "NOMINAL", observedCategories(column, missingValue).size());
        if (kind == type::count && arma::any(column < 0.0))
            throw telvo::error("ERROR: The COUNT variable '" + name + "' has negative values.");
        if (kind == type::weight && missingFlags[c] == 1)
            throw telvo::error("ERROR: Sampling weights must be completely observed.\n"
                               "       Problem variable: " +
                               name);
        // A weight of zero, a negative or an infinite one would make the
        // normalised weights of its cluster meaningless (or NaN).
        if (kind == type::weight)
            for (arma::uword i = 0; i < column.n_elem; ++i)
                if (!(column[i] > 0.0) || !std::isfinite(column[i]))
                    throw telvo::error("ERROR: Sampling weights must be positive and finite.\n"
                                       "       Problem variable: " +
                                       name + " (row " + std::to_string(i + 1) + ")");
    }

    // 6. One sampling weight per level.
    {
        telvo::VariableList::variable_vec weights = list.weights();
        std::stable_sort(weights.begin(), weights.end(),
                         [](const variable_ptr& a, const variable_ptr& b) { return a->level < b->level; });
        const std::uint32_t K = static_cast<std::uint32_t>(idColumns.size());
        for (std::size_t i = 1; i < weights.size(); ++i) {
            if (weights[i - 1]->level != weights[i]->level) continue;
            std::string text = "ERROR: Multiple sampling weights are given for the same level.\n"
                               "       Only one weight per level is supported.\n"
                               "       Problem variables: '" +
                               weights[i - 1]->name + "' and '" + weights[i]->name + "'";
            // A weight's level is the lowest one at which it varies, so a
            // level-1 weight that is the same for every case of a cluster
            // reads as a cluster weight. Within a cluster the level-1 weights
            // are scaled to sum to its size, so such a weight changes nothing.
            const std::uint32_t level = weights[i]->level;
            for (std::uint32_t c : idColumns)
                if (level + 1 == K && levelOf(c) == level)
                    text += "\n       Neither varies within the clusters of '" + variableNames[c] +
                            "', so both were read as\n"
                            "       level-2 weights. A level-1 weight that is the same for every\n"
                            "       case of a cluster has no effect: remove it from WEIGHTS.";
            throw telvo::error(text);
        }
    }

    // 7. Dropout indicators.
    std::vector<std::pair<arma::uword, int>> indicatorColumns;
    dropoutLayouts.clear();
    if (!timeId.empty()) {
        const arma::vec time = data.col(static_cast<arma::uword>(timeColumn));
        for (const dropout_name& item : dropoutNames) {
            if (list.find(item.name))
                throw telvo::error(
                    "ERROR: New dropout indicator name already exists in data set.\n"
                    "       Problem variable name: " +
                    item.name);
            const variable_ptr source = list.find(item.variable);
            if (!source)
                throw telvo::error(
                    "ERROR: Cannot find the variable to generate dropout indicator.\n"
                    "       Problem variable: " +
                    item.variable);
            if (source->level != K)
                throw telvo::error(
                    "ERROR: Dropout indicators are only available for\n"
                    "       variables at level-1.\n"
                    "       Problem variable: " +
                    source->name);
            variable_ptr identifier;
            if (!clusterIds.empty()) {
                const auto ids = list.id(source->level);
                if (!ids.empty()) identifier = ids.front();
            }
            const arma::vec x = data.col(source->columnIndex);
            dropoutLayouts.push_back(layoutOf(x, time, identifier ? arma::vec(data.col(identifier->columnIndex))
                                                               : arma::vec(x.n_elem, arma::fill::zeros),
                                              !gridCause.empty(), equal_time));
            // On the grid a (dropout) indicator marks a dropout after the last
            // row of a series that the grid runs past it, which on the rows of
            // the data file as they are it would not.
            if (item.type == 0 && !extendedLastRows.empty()) {
                std::size_t extended = 0;
                for (arma::uword r : extendedLastRows)
                    if (std::isfinite(x(r))) ++extended;
                if (extended > 0)
                    telvo::warning::buffer.push_back(
                        extendedSeriesNote(item, gridCause, timeId, dropoutLayouts.back().lastOccasion, extended));
            }
            arma::vec indicator;
            switch (item.type) {
                case 1:
                    indicator = identifier
                                    ? telvo::evaluate::isdropout2(x, time, data.col(identifier->columnIndex))
                                    : telvo::evaluate::compute_dropout2(x, time);
                    break;
                case 3:
                    indicator = identifier ? telvo::evaluate::compute_mixture3(
                                                 x, time, data.col(identifier->columnIndex))
                                           : telvo::evaluate::compute_mixture3(x, time);
                    break;
                case 4:
                    indicator = arma::vec(x.n_elem, arma::fill::zeros);
                    for (arma::uword r = 0; r < x.n_elem; ++r)
                        if (std::isnan(x(r))) indicator(r) = 1.0;
                    break;
                default:
                    indicator = identifier
                                    ? telvo::evaluate::isdropout(x, time, data.col(identifier->columnIndex))
                                    : telvo::evaluate::compute_dropout(x, time);
                    break;
            }
            const bool nominal = item.type == 1;
            auto v = std::make_shared<telvo::data::variable>(
                static_cast<std::uint32_t>(data.n_cols), item.name, source->level,
                nominal ? type::nominal : type::ordinal);
            if (nominal) {
                nominalNames.emplace_back(item.name);
            } else {
                ordinalNames.push_back(item.name);
                v->categories = observedCategories(indicator, missingValue);
            }
            list.variables.push_back(v);
            indicatorColumns.emplace_back(data.n_cols, item.type);
            data.insert_cols(data.n_cols, indicator);
            ++imputationColumns;
        }

        // 8. Rows after a dropout carry no information for the analysis.
        if (!noDrop && !dropoutNames.empty()) {
            std::vector<bool> keep(data.n_rows, true);
            std::size_t dropped = 0;
            for (arma::uword r = 0; r < data.n_rows; ++r)
                for (const auto& column : indicatorColumns)
                    if (column.second != 4 && std::isnan(data(r, column.first))) {
                        keep[r] = false;
                        ++dropped;
                        break;
                    }
            if (dropped > 0) {
                telvo::warning::buffer.push_back(
                    "WARNING: " + std::to_string(dropped) +
                    " post-dropout observations have been dropped from data set.\n"
                    "         Use OPTIONS: nodrop; to keep these observations.");
                telvo::setup::dropCases(*this, data, keep);
                caseCount = static_cast<std::uint32_t>(data.n_rows);
                telvo::setup::refreshObserved(*this, data);
            }
        }
    }

    // 9. The constant column.
    {
        auto one = std::make_shared<telvo::data::variable>(static_cast<std::uint32_t>(data.n_cols),
                                                           "1", 0u, type::intercept);
        one->role = telvo::data::usage::constant;
        data.insert_cols(data.n_cols, arma::vec(data.n_rows, arma::fill::ones));
        ++imputationColumns;
        list.variables.push_back(one);
    }

    // 10. Dummy codes of the nominal variables.
    std::string note;
    for (const variable_ptr& v : list.subset(type::nominal)) {
        double reference = missingNaN;
        for (const nominal_name& item : nominalNames)
            if (sameName(item.name, v->name)) {
                reference = item.reference;
                break;
            }
        const arma::vec column = data.col(v->columnIndex);
        const arma::vec values = telvo::dummyvalues(column, missingValue);
        if (isFinite(reference)) {
            if (!arma::any(values == reference))
                throw telvo::error("ERROR: Could not find specified reference group '" +
                                   telvo::setup::numberText(reference) + "'\n       for nominal variable " +
                                   v->name + ".");
        } else {
            // The reference is the lowest observed code, so a column without
            // any has none.
            if (values.is_empty()) telvo::setup::requireTwoCategories(v->name, 0);
            reference = values(0);
            note += "\n          '" + v->name + "' with reference value '" +
                    telvo::setup::numberText(reference) + "'";
        }
        v->categories = telvo::dummyvalues(column, reference, missingValue);
        // The data matrix marks missing values as NaN by now, and so do the codes.
        const arma::mat codes = telvo::dummycode(column, v->categories, missingNaN);
        // A dummy is named by its code with six decimals, so codes closer
        // than that share a name: they are named for the user to recode.
        std::map<std::string, double> codeOfName;
        for (std::size_t b = 1; b < v->categories.size(); ++b) {
            const std::string name = v->name + "." + telvo::setup::numberText(v->categories[b]);
            const auto [earlier, added] = codeOfName.emplace(name, v->categories[b]);
            if (!added)
                throw telvo::error("ERROR: The codes " + number(earlier->second) + " and " +
                                   number(v->categories[b]) + " of the nominal variable '" + v->name +
                                   "' give the same\n       dummy variable name '" + name +
                                   "'. Please recode the variable so that\n       its codes differ in the first six "
                                   "decimals." +
                                   listedLineText("NOMINAL", v->name));
            if (list.find(name))
                throw telvo::error("ERROR: Cannot create dummy variable '" + name +
                                   "'.\n       The name is already in use.");
            auto code = std::make_shared<telvo::data::dummy>(
                v, static_cast<std::uint32_t>(data.n_cols + b - 1), name);
            list.variables.push_back(code);
            v->setDummy(code);
        }
        data.insert_cols(data.n_cols, codes);
        imputationColumns += static_cast<std::uint32_t>(codes.n_cols);
    }
    if (!note.empty()) {
        const std::string text = noteHeading() + note +
                                 "\n\n        To change reference group use the following command:\n"
                                 "          NOMINAL: variable_name(reference_value);";
        std::fprintf(Application::fp, "%s\n", text.c_str());
    }

    // 11 and 12. Latent and phantom variables, by the level of their cluster
    // identifier; the levels are visited in ascending order of that name.
    std::uint32_t next = static_cast<std::uint32_t>(data.n_cols);
    auto addLevelVariables = [&](const std::unordered_map<std::string, std::vector<std::string>>& store,
                                 type kind, const char* command) {
        std::vector<std::string> keys;
        for (const auto& entry : store) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        for (const std::string& key : keys) {
            std::uint32_t level = K;
            if (!key.empty()) {
                const variable_ptr cluster = list.find(key);
                if (!cluster)
                    throw telvo::error("ERROR: Unable to find clustering variable '" + key +
                                       "'\n       requested in " + command +
                                       " command. Make sure the variable\n       is listed on the "
                                       "CLUSTERID command.");
                level = cluster->level;
            }
            for (const std::string& name : store.at(key))
                list.variables.push_back(
                    std::make_shared<telvo::data::variable>(next++, name, level, kind));
        }
    };
    addLevelVariables(latentNames, type::latent, "FACTOR");
    addLevelVariables(phantomNames, type::phantom, "PHANTOM");

    // 13. Named random effects; their columns come with the models.
    for (const std::string& text : randomEffectStatements) {
        const telvo::random_effect statement(text);
        const variable_ptr identifier = list.find(statement.identifier);
        if (!identifier)
            throw telvo::error("ERROR: Could not find identifier '" + statement.identifier +
                               "'.\n       Problem command: " + statement.fullline());
        const variable_ptr outcome = list.find(statement.outcome);
        if (!outcome)
            throw telvo::error("ERROR: Unable to find variable '" + statement.outcome +
                               "' in VARIABLE command.");
        // A nominal outcome has one set of random effects per category
        // beside its reference, so the statement names no single effect.
        if (outcome->kind == type::nominal)
            throw telvo::error("ERROR: Named random effects of the nominal outcome '" + outcome->name +
                               "' are not available:\n"
                               "       it has one random effect per category, so '" +
                               (statement.predictor.empty() ? std::string("Intercept") : statement.predictor) +
                               "[" + statement.identifier + "]'\n       names no single effect.\n"
                               "       Problem command: " +
                               statement.fullline());
        list.variables.push_back(
            std::make_shared<telvo::data::random>(outcome, identifier, statement));
        randomEffects[outcome].push_back(statement);
    }

    list.update_id();
    return list;
}
