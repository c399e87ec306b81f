// The columns that the samplers fill beside the data: latent and phantom
// variables, centred copies, latent cluster means, latent scores, random
// effects, lagged values and the latent propensities of missing-data
// indicators. Each block is appended at the right end of the data matrix and
// registered with its variable; the blocks that the samplers start from random
// values draw them from the input file's stream 0, in the order of the blocks.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/columns.hpp"
#include "app/setup/names.hpp"
#include "app/warning.hpp"
#include "chains/random.hpp"
#include "data/parsing.hpp"
#include "data/time_shift.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"

namespace {

using variable_ptr = std::shared_ptr<telvo::data::variable>;
using telvo::data::type;
using telvo::setup::sameName;

// Marks a named random effect that step 6 never pointed into an outcome's block; step 8 turns a
// columnIndex still at this value into an error.
constexpr std::uint32_t noColumn = 0xFFFFFFFFu;

// rows x k standard normal start values from the input file's stream.
arma::mat startValues(InputFile& input, arma::uword rows, arma::uword k) {
    // Returning before the seed test lets a run with nothing to draw pass without a SEED command,
    // and it leaves the stream untouched. The rows x 0 result is skipped by append.
    if (k == 0) return arma::mat(rows, 0);
    if (!input.random) throw telvo::error("ERROR: Missing SEED command.");
    return input.random->randn(static_cast<int>(rows), static_cast<int>(k));
}

// Inserting at n_cols puts the block to the right of everything present, so column indices
// registered earlier stay valid. The memory of the matrix may move, so no view or pointer into
// data may be kept across a call. The block must have as many rows as data.
void append(arma::mat& data, const arma::mat& block) {
    if (block.n_cols > 0) data.insert_cols(data.n_cols, block);
}

// The index that the first column of the next appended block will get, so it has to be read before
// append. With 12 columns it gives 12; once a block of 3 is appended (12 to 14) it gives 15.
std::uint32_t next(const arma::mat& data) { return static_cast<std::uint32_t>(data.n_cols); }

bool endsWithMean(const std::string& name) {
    // A name of five characters or fewer, the bare ".mean" included, would leave no base name once
    // the suffix is cut off. "x.mean" has six characters and leaves "x".
    if (name.size() <= 5) return false;
    return sameName(name.substr(name.size() - 5), ".mean");
}

// Each name ends its own line, so text added after the list, such as the result of
// fixedByDefaultLine, starts on a fresh line.
std::string nameLines(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += "           " + n + "\n";
    return text;
}

// Under the FIXED warnings: a variable that no FIXED command named was fixed
// because it is complete, which a reader of the input file does not see.
std::string fixedByDefaultLine(const InputFile& input, const std::vector<std::string>& names) {
    // The first name that no FIXED command lists settles the answer, so the line appears once
    // however many names qualify. If all were listed, or names is empty, the result is empty and
    // the warning ends with the list.
    for (const std::string& n : names) {
        const bool named = std::any_of(input.fixedNames.begin(), input.fixedNames.end(),
                                       [&](const std::string& f) { return sameName(f, n); });
        if (!named) return "         Complete predictors are fixed by default, without a FIXED command.\n";
    }
    return "";
}

// Handles the entries of one CENTERING list in their order, each either a variable or a variable
// with the ".mean" suffix. Only a variable without dummy codes gains a column here; the other two
// cases just record the kind of centring on the variable.
void centre(const InputFile& input, arma::mat& data, const telvo::VariableList& variables,
            const std::vector<std::string>& names, telvo::data::center how) {
    const bool grand = how == telvo::data::center::grand;
    for (const std::string& entry : names) {
        const bool means = endsWithMean(entry);
        const std::string base = means ? entry.substr(0, entry.size() - 5) : entry;
        const variable_ptr v = variables.find(base);
        if (!v) {
            // The nearest name of the data, and the line that listed the name.
            std::vector<std::string> known;
            // The intercept is left out so that it is never offered as the suggested spelling.
            for (const auto& candidate : variables.variables)
                if (candidate && candidate->kind != type::intercept) known.push_back(candidate->name);
            const telvo::nearest_word nearest = telvo::nearestWord(base, known);
            throw telvo::error("ERROR: Variable '" + base + "' in CENTERING command is not a variable in the data." +
                               (nearest.close ? "\n       Did you mean \"" + nearest.word + "\"?" : std::string()) +
                               input.listedLineText("CENTER", entry));
        }
        // Both refusals concern grand mean centring only; group mean centring goes on to the
        // registration below.
        if (grand && v->kind == type::dummy)
            throw telvo::error("ERROR: To center dummy code '" + base +
                               "' make reference to full variable.");
        if (grand && v->kind == type::weight)
            throw telvo::error("ERROR: Cannot center sampling weights. See '" + base + "'");
        // The suffix is tested before the dummy codes, so "x.mean" on a nominal variable centres
        // its cluster means and not its codes. Only the kind of centring is passed on, with no
        // column index.
        if (means) {
            v->setCenteredMeans(how);
        } else if (!v->dummies.empty()) {
            v->setCentered(how);
        } else {
            // The index is taken before the column exists, and append must follow at once:
            // anything appended in between would shift the column away from its registered index.
            v->setCentered(next(data), how);
            append(data, arma::mat(data.n_rows, 1, arma::fill::zeros));
        }
    }
}

// Identifier values written as integers when integral, ten to a line.
std::string clusterList(const std::vector<double>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ", ";
            // The break comes before the 11th, 21st and later values, so twelve values give a line
            // of ten and a line of two. The seven blanks match the indent that the caller prints
            // before the first value.
            if (i % 10 == 0) text += "\n       ";
        }
        text += telvo::setup::numberText(values[i]);
    }
    return text;
}

}  // namespace

namespace telvo {
namespace setup {

// Widens data in place and records the new column indices on the variables, which are changed
// through their shared pointers although the lists are const. The order of the steps matters: the
// random start values come from one stream, later steps test what earlier ones registered, and
// each recorded index presumes that its block is appended right after it.
void appendDerivedColumns(InputFile& input, arma::mat& data, const telvo::VariableList& variables,
                          const telvo::ModelList& models) {
    const arma::uword rows = data.n_rows;

    // 1 and 2. Latent and phantom variables start from standard normal values.
    append(data, startValues(input, rows, variables.subset(type::latent).size()));
    // The phantom block draws after the latent one, so swapping the two would change the start
    // values under the same seed. Neither call registers an index, unlike the later steps.
    append(data, startValues(input, rows, variables.subset(type::phantom).size()));

    // 3. Centring: a zero column for the centred copy of a variable.
    centre(input, data, variables, input.groupMeanNames, telvo::data::center::group);
    centre(input, data, variables, input.grandMeanNames, telvo::data::center::grand);

    // 4. Latent cluster means, one column per identifier above the variable
    // (and per dummy code of a nominal variable).
    const auto meanVariables = models.variables(telvo::model::mean, false);
    {
        std::vector<std::string> unfixed;
        for (const auto& v : meanVariables)
            if (v->fixed()) {
                // A variable released here is no longer fixed when steps 5 and 10 look, so it is
                // not reported again for its latent scores, nor listed among the fixed and centred
                // variables.
                v->fixed(false);
                unfixed.push_back(v->name);
            }
        if (!unfixed.empty())
            telvo::warning::buffer.push_back(
                "WARNING: Removing the following variables from FIXED \n"
                "         in order to estimate their latent means.\n" +
                nameLines(unfixed) + fixedByDefaultLine(input, unfixed));
    }
    for (const auto& v : meanVariables) {
        const std::uint32_t identifiers = static_cast<std::uint32_t>(variables.id(v->level).size());
        const std::uint32_t n = static_cast<std::uint32_t>(v->dummies.size());
        // With 2 identifiers, 3 dummy codes and first = 20 the block takes columns 20 to 25, and
        // code 2 of identifier 1 gets 20 + 1*3 + 2 = 25.
        const std::uint32_t first = next(data);
        if (n == 0) {
            // setMean is not told which identifier a column belongs to; only the order of the
            // calls carries that, so the loop must follow the order of the identifiers.
            for (std::uint32_t j = 0; j < identifiers; ++j) v->setMean(first + j);
            append(data, arma::mat(rows, identifiers, arma::fill::zeros));
        } else {
            // Identifier j, dummy code b: its own column first + j*n + b.
            for (std::uint32_t j = 0; j < identifiers; ++j)
                for (std::uint32_t b = 0; b < n; ++b) v->setMean(first + j * n + b);
            append(data, arma::mat(rows, static_cast<arma::uword>(n) * identifiers, arma::fill::zeros));
        }
    }

    // 5. Latent scores of probit-type outcomes.
    const auto latentVariables = models.variables(telvo::model::latent, false);
    {
        std::vector<std::string> unfixed;
        for (const auto& v : latentVariables) {
            if (v->fixed()) {
                v->fixed(false);
                unfixed.push_back(v->name);
            }
            // Tested before the link is read, because the link belongs to the outcome model that
            // this test asks for. An error here leaves before the warning about FIXED is queued.
            if (v->usage() != telvo::data::usage::outcome)
                throw telvo::error("ERROR: Cannot use the latent propensity for variable '" + v->name +
                                   "'\n       because the variable does not have an outcome model "
                                   "specified.");
            const auto link = models[v].link;
            if (link != telvo::model::weighted && link != telvo::model::probit &&
                link != telvo::model::scale)
                throw telvo::error(
                    "ERROR: A probit link is required to use the latent propensity\n"
                    "       for variable '" +
                    v->name + "'");
        }
        if (!unfixed.empty())
            telvo::warning::buffer.push_back(
                "WARNING: Removing the following variables from FIXED\n"
                "         in order to estimate their latent scores.\n\n" +
                nameLines(unfixed) + fixedByDefaultLine(input, unfixed));
    }
    for (const auto& v : latentVariables) {
        // A variable without dummy codes still needs one score column; a variable with 3 codes
        // gets three adjacent ones.
        const std::uint32_t n = static_cast<std::uint32_t>(std::max<std::size_t>(v->dummies.size(), 1));
        const std::uint32_t first = next(data);
        for (std::uint32_t z = 0; z < n; ++z) v->setLatent(first + z);
        append(data, arma::mat(rows, n, arma::fill::zeros));
    }

    // 6. Random effects of the outcomes with named random effects: one block
    // per outcome model, the named effects pointing into it.
    const auto named = telvo::data::random::convert(models.variables(telvo::model::random_effect, false));
    // Distinct outcomes in the order in which the named effects mention them. Two named effects of
    // one outcome share its block, which must be drawn and appended only once; this order also
    // decides which start values each block receives.
    std::vector<variable_ptr> outcomes;
    for (const auto& r : named) {
        const variable_ptr o = telvo::data::random::outcome(r);
        if (std::find(outcomes.begin(), outcomes.end(), o) == outcomes.end()) outcomes.push_back(o);
    }
    for (const auto& o : outcomes) {
        // The first model that holds the outcome as a plain or phantom term is taken; terms of
        // other types do not count as a match. The pointer refers to an element of models.models,
        // which this function does not resize.
        const telvo::Model* model = nullptr;
        for (const auto& m : models.models) {
            for (const auto& term : m.outcomes)
                if (term.variable == o &&
                    (term.termType == telvo::model::plain || term.termType == telvo::model::phantom)) {
                    model = &m;
                    break;
                }
            // The inner break leaves only the loop over the terms; this one ends the search over
            // the models.
            if (model) break;
        }
        if (!model)
            throw telvo::error("ERROR: Unable to find outcome model for variable '" + o->name +
                               "'.\n       This is required in order to estimate a random effect for it.");
        const int T = model->n_re();
        const std::uint32_t first = next(data);
        const auto statements = input.randomEffects.find(o);
        for (int i = 0; i < T; ++i) {
            const std::string reName = model->reName(i);
            // Every random effect of the model gets its column, named or not, because the block
            // covers all T of them. An outcome without statements is therefore registered in full
            // before the loop moves on.
            o->setRandef(first + static_cast<std::uint32_t>(i), reName);
            if (statements == input.randomEffects.end()) continue;
            for (const telvo::random_effect& s : statements->second) {
                // A random intercept is named by its identifier alone.
                const bool intercept =
                    s.predictor.empty() || s.predictor == "1" || sameName(s.predictor, "Intercept");
                // Rebuilds the form of the model's own effect name so that the two can be
                // compared: predictor "x" with identifier "id" gives "x[id]", a random intercept
                // gives "[id]".
                const std::string effect = (intercept ? std::string() : s.predictor) + "[" + s.identifier + "]";
                if (!sameName(effect, reName)) continue;
                // The named effect gets the same index as the outcome's own random effect, so both
                // refer to a single column. A name that matches no statement keeps noColumn, which
                // step 8 reports.
                for (const auto& r : named)
                    if (sameName(r->label, s.name)) r->columnIndex = first + static_cast<std::uint32_t>(i);
            }
        }
        append(data, startValues(input, rows, static_cast<arma::uword>(std::max(T, 0))));
    }

    // 7. Lagged values within clusters along the time variable.
    const auto lagged = models.variables(telvo::model::lag, false);
    // The number of cluster identifiers is also the level of a level-1 variable, as the level
    // tests below use it: with two identifiers, a lagged variable must have level 2.
    const std::uint32_t K = static_cast<std::uint32_t>(input.clusterIds.size());
    if (!lagged.empty()) {
        if (input.clusterIds.empty())
            throw telvo::error(
                "ERROR: Using Lagged effects requires a cluster identifier\n"
                "       to be specified.");
        // All lagged variables pass these tests before the first lag column is appended.
        for (const auto& v : lagged) {
            if (v->usage() != telvo::data::usage::outcome)
                throw telvo::error("ERROR: The variable '" + v->name +
                                   "' does not out have\n       an outcome model.\n       This is "
                                   "required to use lagged effects.");
            // The next test would refuse ordinal variables too; this one comes first to give them
            // their own message.
            if (v->kind == type::ordinal)
                throw telvo::error("ERROR: Unable to specify lagged effects for '" + v->name +
                                   "'.\n       Lagged effects for Ordinal variables\n       are "
                                   "currently not avaiable.\n");
            if (v->kind != type::continuous && v->kind != type::latent)
                throw telvo::error("ERROR: Unable to specify lagged effects for '" + v->name +
                                   "'.\n       This variable is not continuous normal.");
        }
        const auto levelOneMessage = [](const variable_ptr& v) {
            return telvo::error(
                "ERROR: Lagged effects currently not supported for\n"
                "       variable not at level-1.\n"
                "       Problem variable: " +
                v->name);
        };
        // An unset time variable and one that is not found both end as null and share the error
        // below.
        const variable_ptr time = input.timeId.empty() ? nullptr : variables.find(input.timeId);
        if (!time) throw telvo::error("ERROR: Using lagged variables but did not specify time variable.");
        // The first variable's level is tested here because its cluster identifier is used for the
        // whole check of the time ranges; the loop below tests the level of each variable again.
        if (lagged.front()->level != K) throw levelOneMessage(lagged.front());

        const auto ids = variables.id(lagged.front()->level);
        const arma::vec g = data.col(ids.front()->columnIndex);
        // A copy, not a view: t is read again for every lag column, after appends that may have
        // moved the matrix.
        const arma::vec t = data.col(time->columnIndex);
        const std::vector<std::uint32_t> levelOne = levelOneColumns(variables, data.n_cols);
        arma::mat X(rows, levelOne.size());
        for (std::size_t j = 0; j < levelOne.size(); ++j) X.col(j) = data.col(levelOne[j]);
        const auto ranges = telvo::find_timerange(X, t, g);
        const arma::vec clusters = arma::unique(g);
        std::vector<double> problems;
        // Range i is paired with the i-th cluster in ascending order, which is how arma::unique
        // returns the identifiers; this relies on find_timerange using the same order. A range
        // whose two ends coincide leaves no step from one occasion to the next, so that cluster is
        // reported.
        for (std::size_t i = 0; i < ranges.size() && i < clusters.n_elem; ++i)
            if (ranges[i].first == ranges[i].second) problems.push_back(clusters(i));
        if (!problems.empty())
            throw telvo::error(
                "ERROR: The following clusters do not have enough observations\n"
                "       on level-1 variables. When using the '.lag' suffix, there\n"
                "       must be two rows of complete level-1 data per cluster.\n\n"
                "       Problem clusters:\n       " +
                clusterList(problems));

        for (const auto& v : lagged) {
            if (v->level != K) throw levelOneMessage(v);
            // This test and the next rely on steps 3 and 4 having run: centring and cluster means
            // are registered there, and an earlier lag step would not see them.
            if (v->centered() != telvo::data::center::none)
                throw telvo::error(
                    "ERROR: CENTER command does not support variables\n"
                    "       with lagged effects ('.lag' suffix).\n"
                    "       Problem variable: " +
                    v->name);
            if (!v->getMeans(telvo::data::modifier()).empty())
                throw telvo::error(
                    "ERROR: Variables with lagged effects ('.lag' suffix)\n"
                    "       cannot use automatic cluster means (`.mean` suffix).\n"
                    "       You must manually estimate them with a latent variable.\n"
                    "       Problem variable: " +
                    v->name);
            const arma::vec identifier = data.col(variables.id(v->level).front()->columnIndex);
            // Copied before the loop, so the appends inside it do not disturb the values that
            // later orders are computed from.
            const arma::vec x = data.col(v->columnIndex);
            // Several terms may use the same lag of the variable, which needs one column only:
            // orders 1, 2, 1 give two columns, in the order of first use.
            std::vector<std::uint32_t> orders;
            for (const auto& term : models.lags(v)) {
                const std::uint32_t order = term.modifier.number();
                if (std::find(orders.begin(), orders.end(), order) != orders.end()) continue;
                orders.push_back(order);
                v->setLagged(order, next(data));
                append(data, arma::mat(telvo::aggregate_lag(order, x, t, identifier)));
            }
        }
        // Every series needs the outcome's value before its first occasion,
        // which no data row holds; the lag controller draws it around the
        // series' own mean. Say so once, so that a user of a trending outcome
        // knows where those values come from.
        std::string names;
        // Joins the names as a sentence would: 'a' alone, 'a' and 'b' for two, and 'a', 'b' and
        // 'c' for three. The test for i == 0 comes first so that a single name, which is also the
        // last, gets no "and".
        for (std::size_t i = 0; i < lagged.size(); ++i)
            names += (i == 0 ? "" : i + 1 == lagged.size() ? " and " : ", ") + ("'" + lagged[i]->name + "'");
        const bool one = lagged.size() == 1;
        telvo::warning::buffer.push_once(
            "NOTE: " + std::string(one ? "The lag of " : "The lags of ") + names +
            " at the first occasion of each series " +
            (one ? "holds" : "hold") + "\n"
            "      pre-sample values, which the data do not have. Each is drawn at every\n"
            "      iteration from the model of the first occasion under a normal prior\n"
            "      centred at its series' mean of the outcome over all occasions. An\n"
            "      outcome that trends over time lies away from that mean before its\n"
            "      first occasion, and the lag coefficient and the random intercept\n"
            "      variance can then be far from their values. See \"Lags and the values\n"
            "      before the first occasion\" in docs/reference.md for what to do.");
    }

    // 8. Every named random effect that a model uses needs its column.
    for (const auto& r : named)
        if (r->columnIndex == noColumn)
            throw telvo::error("ERROR: The named random effect '" + r->name +
                               "' was not\n       estimated in any model. \n");

    // 9. Latent propensities of missing-data indicators.
    for (const auto& v : models.variables(telvo::model::missing, false)) {
        // These are the last draws from the stream in this function, so adding an indicator leaves
        // the start values of the latent, phantom and random effect blocks unchanged.
        v->setRstar(next(data));
        append(data, startValues(input, rows, 1));
    }

    // 10. Fixed variables are centred with their observed means.
    std::vector<std::string> fixedCentred;
    // Has to follow steps 4 and 5, which release variables from FIXED; run earlier, the warning
    // would name variables that do not stay fixed.
    for (const auto& v : variables.variables)
        if (v->fixed() && v->centered() != telvo::data::center::none) fixedCentred.push_back(v->name);
    if (!fixedCentred.empty())
        telvo::warning::buffer.push_back(
            "WARNING: The following variables are fixed and centered.\n"
            "         The variables will be centered with observed means.\n\n" +
            nameLines(fixedCentred));

    // Counts the data and every block appended above, so it must come after the last append. The
    // merge of the BY-group stores uses it as the width of the observed set and as the limit to
    // which differing column names are cut.
    input.imputationColumns = static_cast<std::uint32_t>(data.n_cols);
    // Called last, when all the column indices set above are in place.
    models.update_def();
}

}  // namespace setup
}  // namespace telvo
