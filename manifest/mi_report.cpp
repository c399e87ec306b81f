// The checks and printed sections of the manifest engine: the pre-run checks
// of the imputation models, the exclusion warning, the data information, the
// parameter names with the parameter information and the label file, and the
// predictor-model tables.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "chains/summary.hpp"
#include "manifest/mi.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::manifest {

namespace {

// printf into a string of the exact length needed, so no name or value can
// overrun a buffer.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Walking an argument list with vsnprintf uses it up, so the measuring pass gets a copy and
    // args stays fresh for the pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative n reports a formatting error; it gives the same empty string as a zero length.
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The bound counts the terminating null, which falls on the string's own terminator: a
    // 5-character result is written with a bound of 6.
    if (n > 0) std::vsnprintf(&out[0], out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

// The text goes out through fputs, not as a printf format, so a percent sign in a variable name is
// printed as it stands.
void put(FILE* f, const std::string& s) { std::fputs(s.c_str(), f); }

// A list of names wrapped at 65 characters per line.
class NameList {
public:
    // The indent is the column where the names start: 25 is the width of the labels in
    // printVarInfo such as "  Complete variables:    ", 11 the margin of the error messages. The
    // caller writes that first margin; the list adds it itself only on continuation lines.
    explicit NameList(bool report) : indent(report ? 25 : 11), report(report) {}
    void add(const std::string& name) {
        // text holds all lines so far, so its length is compared with 65 times the number of lines
        // begun. In a report the first break comes once text has 41 characters (41 + 25 = 66 >
        // 65), and the next limit is 130. The test runs before the name is added, so the last name
        // of a line may run past column 65.
        if (text.size() + indent > 65 * counter) {
            text += "\n" + std::string(indent, ' ');
            ++counter;
        }
        text += report ? " " + name : name + " ";
    }
    bool empty() const { return text.empty(); }
    std::string text;

private:
    std::size_t indent;
    bool report;
    // The number of lines begun; it must grow with every break, or each later name would start a
    // new line.
    std::size_t counter = 1;
};

// Category values that are whole print without decimals, 3.0 as "3", and others with six, 2.5 as
// "2.500000". The size limit keeps the cast inside the range of long long, beyond which it is
// undefined; infinities and NaN fail the test and go through "%f".
std::string valueText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 9.2e18) return std::to_string(static_cast<long long>(v));
    return format("%f", v);
}

const char* const adviceGibbs =
    "\n       Use the GIBBS keyword on the OPTIONS command"
    "\n           to avoid computational problems.";

}  // namespace

// The test compares the cluster count of the first identifier with the row count: 200 clusters for
// 200 rows leave one row in each. Without any cluster counts the answer is false.
bool MI::singleLevel() const {
    return !clusterCounts.empty() && static_cast<arma::uword>(clusterCounts[0]) == dataCopy.n_rows;
}

// Needs c of at least 1, because the constant in column 0 has no variable. For a nominal variable
// the kind itself carries the data column, offset by 3: kind 7 is named by names[4], and all its
// dummy columns share that name.
std::string MI::columnName(arma::uword c, const std::vector<std::string>& names) const {
    const std::int32_t kind = kinds(c);
    if (kind <= 1) return names[impCols(c - 1)];
    return names[static_cast<std::size_t>(kind - 3)];
}

// Looks up the nominal variable whose data column is kind - 3 and returns its category at place q.
// The callers here count dummy codes from 1, so the category at place 0 has no code of its own:
// with categories 1, 2 and 3, q = 1 gives "2". An unknown variable or a q out of range gives an
// empty text.
std::string MI::categoryText(int kind, int q) const {
    for (arma::uword i = 0; i < nominalColumns.n_elem; ++i)
        if (nominalColumns(i) == kind - 3 && static_cast<arma::uword>(q) < nominalCategories[i].n_elem)
            return valueText(nominalCategories[i](q));
    return "";
}

// index is read only for variables that are not nominal, so callers may pass 0 for a nominal one.
// With kind 7, category 1 and categories 10, 20 and 30 the result is names[4] followed by "#20"; a
// category of 0 or less gives the bare name.
std::string MI::getName(int index, int kind, int category, const std::vector<std::string>& names) const {
    if (kind <= 2) return names[index];
    const std::string base = names[static_cast<std::size_t>(kind - 3)];
    if (category <= 0) return base;
    return base + "#" + categoryText(kind, category);
}

// Runs the checks from the general to the particular and throws at the first group that fails:
// something to impute, linear dependency, the two data conditions of mice, then the counts the
// variance priors need. It changes nothing in the chain.
void MI::checkMiss(const std::vector<std::string>& names) const {
    std::int32_t models = 0;
    for (const Level& level : levels) models += level.modelCount();
    if (levels.empty() || models == 0) throw telvo::error("ERROR: No missing variables in MODEL command.");

    const arma::mat& X = levelStore.level1;
    // The rank cannot exceed the number of rows, so a store with fewer rows than columns is
    // refused here as well.
    if (static_cast<arma::uword>(arma::rank(X)) < X.n_cols) {
        // The singular values are those of X'X, the squares of those of X, so the number reported
        // is the square of the condition number of X: singular values 10 and 0.1 give 10000, not
        // 100.
        const arma::vec s = arma::svd(arma::mat(X.t() * X));
        throw telvo::error(
            "ERROR: Linear dependency detected among variables in MODEL statement.\n"
            "       Check the input data for multicollinearity.\n"
            "       Condition number: " +
            format("%f", s.max() / s.min()));
    }

    // These two checks apply to mice only. Each collects all the names it objects to before it
    // throws, so one message lists every such variable.
    if (mice) {
        NameList list(false);
        bool any = false;
        for (std::size_t i = 0; i < incomplete.n_elem; ++i) {
            const arma::uword c = incomplete(i);
            const std::int32_t v = columnLevels(c);
            // A variable at the top level has no clusters above it to check. For a lower one, v -
            // 1 picks the clusters one level up: a level-1 variable is checked within the clusters
            // of the first identifier.
            if (v >= L) continue;
            std::vector<char> missing(dataCopy.n_rows, 0);
            // missingRows runs parallel to incomplete, so it is indexed by the place i and not by
            // the working column c.
            for (const arma::uword r : missingRows[i]) missing[r] = 1;
            for (const arma::uvec& rows : clusterRows[v - 1]) {
                // Starts false, so a cluster without rows would also count as having nothing
                // observed.
                bool observed = false;
                for (const arma::uword r : rows) observed = observed || !missing[r];
                if (!observed) {
                    list.add(columnName(c, names));
                    any = true;
                    // One such cluster is enough to refuse the variable; stopping here keeps this
                    // column from being listed once per cluster.
                    break;
                }
            }
        }
        if (any)
            throw telvo::error("ERROR: One or more clusters have no complete observations\n"
                               "       on the following variables.\n\n" +
                               std::string(11, ' ') + list.text + "\n" + adviceGibbs);
        NameList few(false);
        bool anyFew = false;
        for (const Level& level : levels)
            for (const std::int32_t c : level.checkMICE()) {
                few.add(columnName(static_cast<arma::uword>(c), names));
                anyFew = true;
            }
        if (anyFew)
            throw telvo::error("ERROR: The following variables have less complete observations\n"
                               "       than predictors in the imputation model.\n\n" +
                               std::string(11, ' ') + few.text + "\n" + adviceGibbs);
    }

    // The gamma draws of the variances need a positive shape: refuse the
    // models whose prior and counts leave none.
    for (const Level& level : levels) {
        for (std::int32_t p = 0; p < level.modelCount(); ++p) {
            const Var& model = level.model(p);
            const std::string name = columnName(static_cast<arma::uword>(model.getY()(0)), names);
            // Entry l is the cluster count at level levelNumber + l + 1: for a level-1 model, J[0]
            // belongs to level 2 and J[1] to level 3.
            const std::vector<std::int32_t>& J = model.usedClusterCounts();
            for (std::size_t l = 0; l < J.size(); ++l) {
                // Only prior 2 sets a minimum here: 2 clusters are refused and 3 pass. The test
                // comes before the split by variable type below, so it covers the models of
                // categorical variables too.
                if (randomEffectPrior != 2 || J[l] > 2) continue;
                throw telvo::error("ERROR: The imputation model of " + name + " has " + std::to_string(J[l]) +
                                   " clusters at level " + std::to_string(level.levelNumber + l + 1) +
                                   ", too few for the prior of its random-intercept variance (PRIOR2)." +
                                   telvo::sem::gibbs::fewClustersRemedy(1, static_cast<unsigned>(J[l]), 2));
            }
            // The models in level.vars are numbered first; those after them leave the loop here,
            // before the residual-variance checks.
            const bool continuous = p < static_cast<std::int32_t>(level.vars.size());
            if (!continuous) continue;
            // Heterogeneous residual variances take effect only in a model with exactly one level
            // above it; with more levels, or none, the model is checked as one with a common
            // variance.
            const bool hevModel = hev && level.levelsAbove == 1;
            // Under mice only the observed rows of the variable count towards its residual
            // variance; otherwise all rows of the level do.
            const arma::uword n = mice ? model.observedRows().n_elem : static_cast<arma::uword>(level.nRows);
            if (!hevModel && level.levelsAbove >= 1 && residualPrior == 2 && n <= 2)
                throw telvo::error("ERROR: The imputation model of " + name + " has " + std::to_string(n) +
                                   " observations at level " + std::to_string(level.levelNumber) +
                                   ", too few for the prior of its residual variance (PRIOR2).\n"
                                   "       Choose another residual-variance prior with the OPTIONS command or use "
                                   "more observations.");
            // This minimum holds whatever the prior. With random-effect prior 2 the loop above has
            // already thrown for such counts, so this message appears under the other priors.
            if (hevModel && J[0] <= 2)
                throw telvo::error("ERROR: The imputation model of " + name + " has " + std::to_string(J[0]) +
                                   " clusters at level " + std::to_string(level.levelNumber + 1) +
                                   "; heterogeneous residual variances need at least 3 clusters.");
        }
    }
}

// A flag of 0 leaves a variable's cluster mean out of the imputation models
// of a level. Without cluster means (the nomean framework) none enters them,
// so there is nothing to tell.
void MI::printWarn(const std::vector<std::string>& names) const {
    if (framework == 0) return;
    std::string text;
    std::string lastName;
    std::int32_t lastLevel = -1;
    for (std::size_t i = 0; i < inclusionByLevel.size(); ++i) {
        // Entry 0 of inclusionByLevel describes level 2, since a cluster mean first exists there.
        const auto level = static_cast<std::int32_t>(i) + 2;
        for (arma::uword c = 0; c < inclusionByLevel[i].n_elem; ++c) {
            if (inclusionByLevel[i](c) != 0) continue;
            const std::string name = columnName(c, names);
            // The dummy columns of a nominal variable share one name and would repeat the line, so
            // a name equal to the last one at the same level is skipped. The level is compared
            // too, because the same variable may be excluded again one level higher.
            if (name == lastName && level == lastLevel) continue;
            if (text.empty())
                text = "WARNING: Excluding the following variables as predictors at the listed level.\n\n";
            text += std::string(11, ' ') + "Variable \"" + name + "\" excluded from level-" + std::to_string(level) +
                    " imputation.\n";
            lastName = name;
            lastLevel = level;
        }
    }
    if (text.empty()) return;
    text += "\n";
    text += "         These variables are either orthogonal to all variables at that level\n";
    text += "         (e.g., because they lack variation at that level) or their cluster\n";
    text += "         mean is linearly dependent with another variable at that level.\n";
    text += "         Their cluster means are left out of the imputation models there.";
    // The text is queued in the shared warning buffer and not printed here.
    telvo::warning::buffer.push_back(text);
}

void MI::printVarInfo(FILE* out, const std::vector<std::string>& names) const {
    NameList complete(true), continuous(true), ordinal(true), nominal(true);
    // Indexed by position in impCols, which is the working column less one.
    std::vector<char> incompletePosition(impCols.n_elem, 0);
    std::int32_t lastNominal = -1;
    for (const arma::uword c : incomplete) {
        incompletePosition[c - 1] = 1;
        const std::int32_t kind = kinds(c);
        if (kind == 0) {
            continuous.add(columnName(c, names));
        } else if (kind == 1) {
            ordinal.add(columnName(c, names));
        } else if (kind != lastNominal) {
            // The dummy columns of one variable have the same kind, so comparing with the last
            // nominal kind lists the variable once.
            nominal.add(columnName(c, names));
            lastNominal = kind;
        }
    }
    std::int32_t previousKind = -1;
    int category = 0;
    for (arma::uword p = 0; p < impCols.n_elem; ++p) {
        if (incompletePosition[p]) continue;
        const std::int32_t kind = kinds(p + 1);
        if (kind <= 1) {
            complete.add(columnName(p + 1, names));
        } else {
            // Numbers the dummy columns of a complete nominal variable by counting while the kind
            // stays the same. With categories 1, 2 and 3, its two columns are listed as name#2 and
            // name#3.
            category = kind == previousKind ? category + 1 : 1;
            complete.add(getName(0, kind, category, names));
        }
        previousKind = kind;
    }

    std::fputs("\nDATA INFORMATION:\n\n", out);
    put(out, format("  Sample Size:            %llu\n", static_cast<unsigned long long>(dataCopy.n_rows)));
    for (std::size_t i = 0; i < clusterCounts.size(); ++i) {
        // An identifier with as many clusters as rows groups nothing, so it and those after it are
        // not reported as levels; single-level data print no cluster line at all.
        if (static_cast<arma::uword>(clusterCounts[i]) == dataCopy.n_rows) break;
        put(out, format("  Level-%i Clusters:       %i\n", static_cast<int>(i) + 2, clusterCounts[i]));
    }
    std::fputs("  Missing Data Rates:\n\n", out);
    for (const Level& level : levels)
        for (std::int32_t p = 0; p < level.modelCount(); ++p) {
            const std::string name = columnName(static_cast<arma::uword>(level.model(p).getY()(0)), names);
            put(out, format("    %18s = %5.2f%%\n", name.c_str(), level.getMissingDataRate(p)));
        }
    std::fputs("\n", out);
    std::fputs("\nVARIABLES IN IMPUTATION MODEL:\n\n", out);
    for (std::size_t i = 0; i < idCols.n_elem; ++i) {
        // An identifier column beyond the last name has no name to print, and the list ends there.
        if (idCols(i) >= names.size()) break;
        put(out, format("  Level-%i identifier:     %s\n", static_cast<int>(i) + 2, names[idCols(i)].c_str()));
    }
    if (!complete.empty()) put(out, "  Complete variables:    " + complete.text + "\n");
    if (!continuous.empty()) put(out, "  Incomplete continuous: " + continuous.text + "\n");
    if (!ordinal.empty()) put(out, "  Incomplete ordinal:    " + ordinal.text + "\n");
    if (!nominal.empty()) put(out, "  Incomplete nominal:    " + nominal.text + "\n");
    std::fputs("\n", out);
    std::fflush(out);
}

// Builds one list per model, in the order of levels and their models: random-intercept variances,
// residual variance, coefficients, coefficients of cluster means, thresholds. The printing members
// find their sections by counting back from the end of the list, so this order must not change
// without them. A nominal model has a single list, which the callers repeat for each dummy code.
std::vector<std::vector<std::string>> MI::parameterNames(const std::vector<std::string>& names) const {
    // The level of every manifest-mean column, in the mean store's layout:
    // per working column, one column for each level above its own.
    std::vector<std::int32_t> meanLevels;
    // With L = 3, a level-1 column adds the entries 2 and 3, a level-2 column adds 3, and a
    // level-3 column adds none.
    for (arma::uword i = 0; i < kinds.n_elem; ++i)
        for (std::int32_t t = 0; t < L - columnLevels(i); ++t) meanLevels.push_back(columnLevels(i) + t + 1);
    // A dummy column is named by its category: its place among the columns
    // of its nominal variable.
    auto dummyNumber = [&](arma::uword c) {
        // Relies on the dummy columns of one variable standing side by side: if they are working
        // columns 4, 5 and 6, column 5 is number 2.
        const arma::uvec same = arma::find(kinds == kinds(c));
        return static_cast<int>(c - same(0)) + 1;
    };
    auto columnLabel = [&](arma::uword c) {
        const std::int32_t kind = kinds(c);
        // Takes a working column of at least 1; the constant must be handled by the caller. The
        // category given for variables that are not nominal is ignored by getName.
        return getName(static_cast<int>(impCols(c - 1)), kind, kind <= 1 ? 1 : dummyNumber(c), names);
    };

    std::vector<std::vector<std::string>> out;
    for (std::size_t li = 0; li < levels.size(); ++li) {
        const Level& level = levels[li];
        for (std::int32_t p = 0; p < level.modelCount(); ++p) {
            std::vector<std::string> list;
            const auto Z = level.getZ(p);
            // One variance row for each level above the model's own: a level-1 model with two
            // entries in Z gets "L2 Intercept (i)" and "L3 Intercept (i)".
            for (std::size_t r = 1; r <= Z.size(); ++r)
                list.push_back("L" + std::to_string(level.levelNumber + static_cast<std::int32_t>(r)) +
                               " Intercept (i)");
            list.push_back("Residual Var.");
            for (const arma::uword c : level.getX(p)) list.push_back(c == 0 ? "Intercept" : columnLabel(c));
            // m is a column of the mean store. meanSources turns it into an imputation column
            // counted from 0, so 1 is added to reach the working column; meanLevels gives the
            // prefix, as in "L2: x.mean".
            for (const arma::uword m : getM(static_cast<int>(li), p))
                list.push_back("L" + std::to_string(meanLevels[m]) + ": " + columnLabel(meanSources(m) + 1) + ".mean");
            for (std::int32_t t = 1; t <= level.getTCount(p); ++t) list.push_back("Tau " + std::to_string(t));
            out.push_back(list);
        }
    }
    return out;
}

namespace {

// The heading of a level in the parameter and estimate tables.
std::string levelHeading(const MI& mi, const Level& level) {
    // Callers print the heading only before a level's first model, so a level without models gets
    // none.
    if (mi.singleLevel()) return "\nSingle level\n------------\n";
    return format("\nLevel -%2i\n------------\n", level.levelNumber);
}

}  // namespace

void MI::printParameterLabels(FILE* out, const std::vector<std::string>& names) const {
    const std::vector<std::vector<std::string>> lists = parameterNames(names);
    const std::string title = std::string(32, ' ') + "----------\n";
    std::size_t modelIndex = 0;
    // The number runs on through all levels, models and dummy codes and is never reset. The
    // nesting of the loops is therefore the order of the parameter vector and must match
    // eachParameter.
    int number = 1;
    for (const Level& level : levels) {
        for (std::int32_t p = 0; p < level.modelCount(); ++p, ++modelIndex) {
            const std::vector<std::string>& list = lists[modelIndex];
            const auto n = static_cast<std::int32_t>(list.size());
            const std::int32_t nB = level.getBCount(p), nT = level.getTCount(p), nN = level.getNCount(p);
            const auto first = static_cast<arma::uword>(level.model(p).getY()(0));
            if (p == 0) put(out, levelHeading(*this, level));
            put(out, format("\nMissing variable: %-11s\n", columnName(first, names).c_str()));
            std::fputs("\n", out);
            put(out, format("%-32.32s %8s \n", "Parameters", "Param #"));
            put(out, title);
            for (std::int32_t q = 1; q <= nN; ++q) {
                // Only a model with several dummy codes gets these captions; each code then
                // repeats the whole list under its own numbers.
                if (nN != 1) {
                    put(out, format("%32s %8s \n", "", ""));
                    put(out, format("dummy code %-20s  %8s \n", categoryText(kinds(first), q).c_str(), ""));
                    put(out, format("%32s %8s \n", "", ""));
                }
                put(out, format("%-32.32s %8s \n", "Variances:", ""));
                for (std::int32_t e = 0; e < n; ++e) {
                    // The sections are found from the end of the list. With n = 6, nB = 3 and nT =
                    // 1, rows 0 and 1 are variances, the coefficients start at row 2 and the
                    // threshold is row 5. nB has to include the rows of the cluster means.
                    if (e == n - (nB + nT)) put(out, format("%-32.32s %8s \n", "Coefficients:", ""));
                    if (nT > 0 && e == n - nT) put(out, format("%-32.32s %8s \n", "Thresholds:", ""));
                    put(out, format("  %-30.30s  %6i  \n", list[e].c_str(), number++));
                }
            }
            put(out, format("%32s %8s \n", "", ""));
            put(out, title);
        }
    }
}

// Makes the same walk as printParameterLabels but hands each parameter to visit, so the label file
// and the descriptions share one numbering. Calls come in rising order from 1 without gaps, which
// lets a callback that only appends end up with parameter number k at index k - 1.
void MI::eachParameter(
    const std::vector<std::string>& names,
    const std::function<void(const std::string&, const char*, const std::string&, int)>& visit) const {
    const std::vector<std::vector<std::string>> lists = parameterNames(names);
    std::size_t modelIndex = 0;
    int number = 1;
    for (const Level& level : levels) {
        for (std::int32_t p = 0; p < level.modelCount(); ++p, ++modelIndex) {
            const std::vector<std::string>& list = lists[modelIndex];
            const auto n = static_cast<std::int32_t>(list.size());
            const std::int32_t nB = level.getBCount(p), nT = level.getTCount(p), nN = level.getNCount(p);
            const auto first = static_cast<arma::uword>(level.model(p).getY()(0));
            for (std::int32_t q = 1; q <= nN; ++q) {
                // Unlike the printed tables, which head a model with the plain variable name, this
                // names the dummy code, such as age#2.
                const std::string variable = getName(static_cast<int>(impCols(first - 1)), kinds(first), q, names);
                for (std::int32_t e = 0; e < n; ++e) {
                    const char* kind = "Variance";
                    if (e >= n - (nB + nT)) kind = "Beta";
                    // Must follow the Beta test: a threshold row meets that condition as well, and
                    // the later assignment wins.
                    if (nT > 0 && e >= n - nT) kind = "Threshold";
                    visit(variable, kind, list[e], number++);
                }
            }
        }
    }
}

void MI::printParameterLabelsFile(FILE* out, const std::vector<std::string>& names) const {
    // This first row carries the number 0, ahead of the parameters, which are numbered from 1.
    std::fputs("\"manifest\" \"manifest\" \"manifest\" 0\n", out);
    eachParameter(names, [out](const std::string& variable, const char* kind, const std::string& row, int number) {
        put(out, "\"" + variable + "\" \"" + kind + "\" \"" + row + "\" " + std::to_string(number) + "\n");
    });
}

std::vector<std::string> MI::parameterDescriptions(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    // The number is left unused because the order of the calls already puts each text at its
    // parameter number less one.
    eachParameter(names, [&out](const std::string& variable, const char*, const std::string& row, int) {
        out.push_back("imputation model of " + variable + ": " + row);
    });
    return out;
}

// Walks the models itself because it needs the kind of the variable, which eachParameter does not
// pass on. It has to push one entry per parameter, empty ones included, or the later entries would
// shift against the parameter numbers.
std::vector<std::string> MI::categoricalModelOwners(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    const std::vector<std::vector<std::string>> lists = parameterNames(names);
    std::size_t modelIndex = 0;
    for (const Level& level : levels) {
        for (std::int32_t p = 0; p < level.modelCount(); ++p, ++modelIndex) {
            const auto n = static_cast<std::int32_t>(lists[modelIndex].size());
            const std::int32_t nT = level.getTCount(p), nN = level.getNCount(p);
            const auto first = static_cast<arma::uword>(level.model(p).getY()(0));
            const std::int32_t kind = kinds(first);
            // Uses the plain variable name, so all dummy codes of a nominal variable have the same
            // owner text. Continuous variables get an empty one.
            const std::string owner = kind == 1   ? "ordinal variable " + columnName(first, names)
                                      : kind >= 3 ? "nominal variable " + columnName(first, names)
                                                  : std::string();
            // Per dummy code the same rows, the thresholds last.
            for (std::int32_t q = 1; q <= nN; ++q)
                for (std::int32_t e = 0; e < n; ++e) out.push_back(nT > 0 && e >= n - nT ? std::string() : owner);
        }
    }
    return out;
}

// Prints the summary matrix T as one table per model. T carries no row names that are checked
// here, so its rows must come in the order of the parameter vector, which the loops below follow.
void MI::printCovariates(FILE* out, const std::vector<std::string>& names, const telvo::Summary& summary) const {
    const std::vector<std::string> H = summary.colNames();
    const arma::mat T = summary.summary();
    std::vector<char> exponential(T.n_cols, 0);
    // The format is chosen per column: a single value above 10000000 switches the whole column to
    // scientific notation, so its entries stay alike. A NaN compares false and does not switch it.
    for (arma::uword j = 0; j < T.n_cols; ++j) exponential[j] = arma::any(T.col(j) > 10000000.0) ? 1 : 0;
    const std::vector<std::vector<std::string>> lists = parameterNames(names);

    // Called with false where rule follows, because rule starts with a line break of its own.
    auto emptyLine = [&](bool newline) {
        put(out, format("%-32.32s ", ""));
        for (std::size_t h = 0; h < H.size(); ++h) put(out, format("%10s ", ""));
        if (newline) std::fputs("\n", out);
    };
    auto rule = [&] {
        put(out, "\n" + std::string(32, ' ') + "-");
        for (std::size_t h = 0; h < H.size(); ++h) std::fputs("-----------", out);
        std::fputs("\n", out);
    };
    auto caption = [&](const char* text) {
        put(out, format("%-32.32s ", text));
        for (arma::uword j = 0; j < T.n_cols; ++j) put(out, format("%10s ", ""));
        std::fputs("\n", out);
    };

    // The row of T for the next parameter; it runs on across models and dummy codes like the
    // parameter number.
    arma::uword row = 0;
    std::size_t modelIndex = 0;
    for (const Level& level : levels) {
        for (std::int32_t p = 0; p < level.modelCount(); ++p, ++modelIndex) {
            const std::vector<std::string>& list = lists[modelIndex];
            const auto n = static_cast<std::int32_t>(list.size());
            const std::int32_t nB = level.getBCount(p), nT = level.getTCount(p), nN = level.getNCount(p);
            const auto first = static_cast<arma::uword>(level.model(p).getY()(0));
            if (p == 0) put(out, levelHeading(*this, level));
            put(out, format("\nMissing variable: %-11s\n", columnName(first, names).c_str()));
            put(out, format("\n%-32.32s ", "Parameters"));
            for (const auto& h : H) put(out, format("%10s ", h.c_str()));
            rule();
            for (std::int32_t q = 1; q <= nN; ++q) {
                if (nN != 1) {
                    emptyLine(true);
                    put(out, format("dummy code %-20s  ", categoryText(kinds(first), q).c_str()));
                    for (arma::uword j = 0; j < T.n_cols; ++j) put(out, format("%10s ", ""));
                    std::fputs("\n", out);
                    emptyLine(true);
                }
                caption("Variances:");
                for (std::int32_t e = 0; e < n; ++e) {
                    if (e == n - (nB + nT)) caption("Coefficients:");
                    if (nT > 0 && e == n - nT) caption("Thresholds:");
                    put(out, format("  %-30.30s ", list[e].c_str()));
                    for (arma::uword j = 0; j < T.n_cols; ++j) {
                        // If the summary has fewer rows than there are parameters, the rest print
                        // as 0 and nothing is read past the end of T.
                        const double x = row < T.n_rows ? T(row, j) : 0.0;
                        // A parameter that does not vary (a variance or a
                        // threshold fixed by the model) has no test or
                        // effective size.
                        if (j < H.size() && telvo::Summary::diagnostic(H[j]) && !std::isfinite(x))
                            put(out, format(" %9s ", "---"));
                        else
                            put(out, format(exponential[j] ? " %9.5e " : " %9.3f ", x));
                    }
                    std::fputs("\n", out);
                    ++row;
                }
            }
            emptyLine(false);
            rule();
            std::fputs("\n", out);
        }
    }
}

}  // namespace telvo::manifest
