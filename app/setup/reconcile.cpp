// Reconciliation of the data with the models: which cases stay (listwise
// deletion, cases with every model variable missing, clusters whose count
// outcome is entirely missing, time points outside the observed range of a
// series), and the checks that refuse an undefined covariance or a categorical
// variable with a single observed category. The derived columns follow
// (columns.cpp).

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/columns.hpp"
#include "app/setup/names.hpp"
#include "app/setup/outcome_notes.hpp"
#include "app/setup/predictor_scale.hpp"
#include "app/setup/prior_scale.hpp"
#include "app/warning.hpp"
#include "data/time_shift.hpp"
#include "data/variable_list.hpp"
#include "expr/domain.hpp"
#include "expr/error.hpp"
#include "expr/node.hpp"
#include "model/model_list.hpp"

namespace {

using variable_ptr = std::shared_ptr<telvo::data::variable>;
using telvo::data::type;

bool isFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }

// What the grid of a type that lays the series out adds to this data, for
// the offer of (monotone): " (2170 of the\n       3096 occasions that it adds
// to this data)"; empty where it was not counted.
std::string innerOccasionsText(const dropout_layout& layout) {
    if (layout.gridAdded < 0.0 || layout.gridInner < 0.0) return "";
    std::ostringstream text;
    text << std::fixed << std::setprecision(0) << " (";
    if (layout.gridInner == 0.0)
        text << "none";
    else
        text << layout.gridInner;
    text << " of the\n       " << layout.gridAdded << " occasions that it adds to this data)";
    return text.str();
}

// The end of the offer of (monotone): the statement, or where a time of the
// data is no whole step from the first occasion, the recoding that the grid
// of that type needs first (pasted as it is, it would stop on such a time).
std::string monotoneOffer(const dropout_name& item, const dropout_layout& layout, const std::string& timeId) {
    if (std::isnan(layout.offStep))
        return "It also lays out the occasions before a\n"
               "       series' first row and in its gaps, and imputes '" + item.variable + "' there" +
               innerOccasionsText(layout) + ":\n\n"
               "         DROPOUT: " + item.name + " = " + item.variable + " (monotone);\n";
    return "These types lay the occasions out in\n"
           "       steps of 1 from the first occasion of '" + timeId + "' (" +
           telvo::setup::occasionText(layout.firstOccasion) + "), and its time " +
           telvo::setup::occasionText(layout.offStep) + " is no\n"
           "       whole step from it: give '" + timeId +
           "' whole-numbered occasions (multiply or\n"
           "       shift its values) before using one of them.\n";
}

// The error for the indicator of a DROPOUT statement that is 0 in every row:
// either its series leave the data file without a row where the source goes
// missing, which a type that lays out the missing occasions would add, or no
// series drops out at all.
telvo::error indicatorWithoutDropout(const dropout_name& item, const dropout_layout& layout,
                                     const std::string& timeId) {
    const std::string head = "ERROR: The indicator '" + item.name + "' of the DROPOUT statement never marks ";
    const std::string command = "       Problem command: DROPOUT: " + item.text + ";\n";
    const std::string last = "'" + timeId + "' (" + telvo::setup::occasionText(layout.lastOccasion) + ")";
    if (item.type == 0 && !layout.grid && layout.shortSeries > 0) {
        const bool one = layout.shortSeries == 1;
        return telvo::error(
            head + "a dropout:\n" +
            (layout.sourceMissing ? "       no series of the data ends with '" + item.variable + "' missing"
                                  : "       no occasion of the data has '" + item.variable + "' missing") +
            ", so '" + item.name + "' is 0 in every row.\n" + command +
            "       A (dropout) indicator marks the occasion where '" + item.variable +
            "' goes missing,\n"
            "       and only on a row of the data file. " + std::to_string(layout.shortSeries) +
            (one ? " series ends" : " series end") + " before the last\n"
            "       occasion of " + last + ", and the file has no rows for " + (one ? "its" : "their") +
            "\n"
            "       later occasions. The types (monotone), (mixture), (monotone missing)\n"
            "       and (missing) lay out those occasions as rows with '" + item.variable +
            "' missing;\n"
            "       (monotone) then marks the first occasion after the last row of such\n"
            "       a series as its dropout. " + monotoneOffer(item, layout, timeId));
    }
    if (item.type == 4)
        return telvo::error(head + "a missing occasion:\n       '" + item.variable +
                            "' is observed on every occasion of every series, so '" + item.name +
                            "' is 0\n       in every row. A model of '" + item.name + "' has nothing to fit.\n" +
                            command);
    return telvo::error(
        head + "a dropout:\n" +
        (layout.toLastOccasion ? "       every series of the data has '" + item.variable +
                                     "' observed at the last occasion of\n       " + last + ", so"
                               : "       every series of the data ends with '" + item.variable + "' observed, so") +
        " no series drops out and '" + item.name + "' is 0 in every row.\n"
        "       A model of '" + item.name + "' has no dropout to fit.\n" + command);
}

// Outcomes then covariates, without latent variables, named random effects
// and dummy codes (a nominal variable stands for its dummy codes). Phantom
// variables get their columns only later and hold no data here.
std::vector<variable_ptr> modelVariables(const telvo::VariableList& variables,
                                         arma::uword dataColumns) {
    std::vector<variable_ptr> result;
    for (const auto u : {telvo::data::usage::outcome, telvo::data::usage::covariate})
        for (const auto& v : variables.subset(u)) {
            if (v->kind == type::latent || v->kind == type::random_effect || v->kind == type::dummy ||
                v->kind == type::phantom)
                continue;
            const auto columns = v->getIndex();
            if (std::all_of(columns.begin(), columns.end(),
                            [&](std::uint32_t c) { return c < dataColumns; }))
                result.push_back(v);
        }
    return result;
}

// logit(y) of a variable that is not declared categorical is a transformation
// of a continuous outcome, which a normal model then fits. Where every
// observed value is 0 or 1 that model would fit the two bounds -9.21 and 9.21
// of the log odds, not a logistic model: the user meant a binary outcome.
void refuseLogitOfBinary(const telvo::Model& m, const telvo::evaluate::pair& p, const arma::vec& observed) {
    const telvo::evaluate::node* forward = p.forward;
    if (forward->op != telvo::evaluate::op_logit || forward->left == nullptr ||
        forward->left->op != telvo::evaluate::op_data || observed.is_empty())
        return;
    for (double v : observed)
        if (v != 0.0 && v != 1.0) return;
    const telvo::model::anyVariable& outcome = m.outcomes.front();
    const std::string& name = outcome.variable->name;
    throw telvo::error("ERROR: The outcome '" + name + "' of " + outcome.modifier.string() +
                       " takes only the values 0 and 1, but it is\n"
                       "       not declared categorical, so " + outcome.modifier.string() +
                       " would be a normal model of the\n"
                       "       log odds bounds -9.21 and 9.21. A logistic model needs 'ORDINAL: " + name +
                       ";'\n       (or 'NOMINAL: " + name + ";').\n"
                       "       Problem model: " + m.command());
}

// The transformed counts that a count model can draw, 0, 1, 2, ...: every
// count up to 100000 and larger ones up to 2^53 (above which a draw no longer
// holds every whole number).
arma::vec drawableCounts() {
    std::vector<double> counts;
    for (int k = 0; k <= 100000; ++k) counts.push_back(k);
    for (double big = 1e6; big <= 1e15; big *= 10.0) {
        counts.push_back(big - 1.0);
        counts.push_back(big);
        counts.push_back(big + 1.0);
    }
    counts.push_back(9007199254740992.0);
    return arma::vec(counts);
}

// The imputed values of an incomplete count are the inverse of the
// transformed counts that its model draws: each must be a count again, a
// non-negative whole number. (c + 1) takes the drawn 0 to -1, (2*c) the drawn
// 1 to 0.5; (c - 1) takes every drawn count to one of 1 and up.
void refuseCountInverse(const telvo::Model& m, const telvo::evaluate::pair& p) {
    static const arma::vec counts = drawableCounts();
    const arma::vec inverse = p.inverse->eval(arma::mat(counts));
    for (arma::uword i = 0; i < counts.n_elem; ++i) {
        const double v = inverse[i];
        if (isFinite(v) && v >= 0.0 && v == std::floor(v)) continue;
        const telvo::model::anyVariable& outcome = m.outcomes.front();
        const std::string& name = outcome.variable->name;
        std::ostringstream drawn, back;
        drawn << std::setprecision(17) << counts[i];
        back << std::setprecision(17) << v;
        throw telvo::error("ERROR: The outcome transformation " + outcome.modifier.string() +
                           " of the count variable '" + name +
                           "'\n       cannot give back a count for every value that its model imputes:\n"
                           "       the model can draw " + outcome.modifier.string() + " = " + drawn.str() +
                           ", whose inverse gives " + name + " = " + back.str() +
                           ",\n       which is not a non-negative whole number.\n"
                           "       Please choose a transformation whose inverse takes every count\n"
                           "       0, 1, 2, ... to a count.");
    }
}

// The outcome transformations of the models against the values they meet. An
// observed value must survive the transformation and its inverse: one outside
// the transformation's domain gives no finite value (log of 0), and one that
// the transformation bounds (logit outside (0, 1)) does not come back, so the
// model would fit a constant in its place. An incomplete outcome's model
// imputes on the transformed scale, anywhere on the real line, so the inverse
// must be finite there too (log, the inverse of exp, is not below 0). A count
// model fits the transformed counts, so each of them must be a count, and it
// imputes whole numbers from 0 up, whose inverses must be counts again.
// Without imputation (imputes false: listwise deletion) only the observed
// values are checked.
// Yeo-Johnson transformations map the real line onto itself and take their
// parameter from the model; they are not checked here.
void checkTransformations(const arma::mat& data, const telvo::ModelList& models, const bool& imputes) {
    for (const telvo::Model& m : models.models) {
        if (m.link == telvo::model::yjt || m.link == telvo::model::yjt_scale) continue;
        const telvo::evaluate::pair p = m.pair();
        if (p.identity || p.forward == nullptr || p.inverse == nullptr) continue;
        const telvo::model::anyVariable& outcome = m.outcomes.front();
        if (!outcome.variable) continue;
        const type kind = outcome.variable->kind;
        if (kind != type::continuous && kind != type::count) continue;
        const arma::vec column = data.col(outcome.variable->columnIndex);
        const arma::uvec observed = arma::find_finite(column);
        const arma::vec values = column.elem(observed);
        if (kind == type::continuous) refuseLogitOfBinary(m, p, values);
        // Without an observed value there is nothing to transform here (and
        // the outcome is refused for that later).
        const arma::vec forward = values.is_empty() ? arma::vec() : arma::vec(p.forward->eval(arma::mat(values)));
        const arma::vec back = values.is_empty() ? arma::vec() : arma::vec(p.inverse->eval(arma::mat(forward)));
        // The count model draws its transformed counts: each must be a count.
        for (arma::uword i = 0; i < values.n_elem && kind == type::count; ++i) {
            if (forward[i] >= 0.0 && forward[i] == std::floor(forward[i])) continue;
            std::ostringstream shown, count;
            shown << forward[i];
            count << values[i];
            throw telvo::error("ERROR: The outcome transformation " + outcome.modifier.string() +
                               " of the count variable '" + outcome.variable->name + "'\n       gives " +
                               shown.str() + " for its value " + count.str() + " (case " +
                               std::to_string(observed[i] + 1) +
                               "), which is not a count: a count model\n       needs every transformed value "
                               "to be a non-negative whole number.\n       Please recode the variable or "
                               "choose another transformation.");
        }
        for (arma::uword i = 0; i < values.n_elem; ++i) {
            // The tolerance covers the logit's own rounding of values within
            // 2e-4 of 0 or 1 to 0 or 1 on the way back.
            if (std::isfinite(forward[i]) && std::fabs(back[i] - values[i]) <= 1e-3 * std::max(1.0, std::fabs(values[i])))
                continue;
            std::ostringstream shown;
            shown << values[i];
            throw telvo::error("ERROR: The value " + shown.str() + " of variable '" + outcome.variable->name +
                               "' (case " + std::to_string(observed[i] + 1) +
                               ") lies outside the values that\n       the outcome transformation " +
                               outcome.modifier.string() +
                               " can compute and invert.\n       Please recode the variable or choose another "
                               "transformation.");
        }
        if (observed.n_elem == column.n_elem || !imputes) continue;
        if (kind == type::count) {
            refuseCountInverse(m, p);
            continue;
        }
        const arma::vec imputed{-0.5, 0.5, -2.0, 2.0, -10.0, 10.0, -100.0, 100.0};
        const arma::vec inverse = p.inverse->eval(arma::mat(imputed));
        for (arma::uword i = 0; i < imputed.n_elem; ++i) {
            if (std::isfinite(inverse[i])) continue;
            std::ostringstream shown;
            shown << imputed[i];
            throw telvo::error("ERROR: The outcome transformation " + outcome.modifier.string() +
                               " cannot be inverted at every value\n       that its model imputes for the missing "
                               "values of '" +
                               outcome.variable->name + "':\n       its inverse is not finite at " + shown.str() +
                               ". Please choose a transformation\n       onto the whole real line.");
        }
    }
}

// logit gives its bound for a value outside [0, 1], so a computed model term
// logit(x) over such observed values would regress on a constant in their
// place. The observed values are checked here; an imputed x may leave
// [0, 1] during the chains and takes the bound then. A term whose input reads
// a column that the set-up appends later (a centred copy) holds no data yet.
void refuseComputedLogitOutsideDomain(const arma::mat& data, const telvo::ModelList& models) {
    for (const telvo::Model& m : models.models)
        for (const auto* terms : {&m.fixedCompute, &m.randomCompute})
            for (const telvo::model::combinationOfAnyVariable& c : *terms) {
                if (c.expression.find("logit") == std::string::npos) continue;
                const std::vector<telvo::evaluate::node*> trees = c.nodes();
                telvo::evaluate::domain_miss miss;
                try {
                    for (const telvo::evaluate::node* tree : trees)
                        for (const auto& found : telvo::evaluate::outsideDomain(*tree, data))
                            if (found.function == telvo::evaluate::op_logit && miss.rows.is_empty()) miss = found;
                } catch (const telvo::evaluate::error_debug&) {
                    miss = {};
                }
                for (telvo::evaluate::node* tree : trees) delete tree;
                if (miss.rows.is_empty()) continue;
                std::ostringstream input;
                input << miss.inputs[0];
                throw telvo::error("ERROR: The computed model term " + c.expression +
                                   " takes logit of a value outside [0, 1]\n       in " +
                                   std::to_string(miss.rows.n_elem) + " of " + std::to_string(data.n_rows) +
                                   " cases; the first is case " + std::to_string(miss.rows[0] + 1) +
                                   ", where the input of logit is " + input.str() +
                                   ".\n       logit is defined on [0, 1] only: please change the term's "
                                   "definition\n       or recode its variables.");
            }
}

// Refuses a continuous outcome that is an exact linear function of the data
// columns among its predictors over the cases where all of them are
// observed, where its residual variance is free under a prior that leaves
// its posterior improper: with a zero residual sum of squares the default
// priors (IG(-1, 0), IG(0, 0)) give a density that cannot be normalised at
// 0, and every solve with the variance drawn there is singular. A fixed
// residual variance, the run's IG(1, 1/2) prior (prior1resvar), a variance
// computed from other parameters or one shared by label with an outcome
// that its predictors do not reproduce (whose residuals keep it proper)
// leave the posterior proper, and the run goes ahead. O(n p^2) per model at
// set-up; n cases, p predictors.
void refuseOutcomeCopiedByPredictors(const arma::mat& data, const telvo::ModelList& models,
                                     const int& residualPrior) {
    if (residualPrior == 1) return;
    // The outcome that each model's predictors reproduce exactly, if any.
    auto copiedOutcome = [&](const telvo::Model& m) -> const telvo::model::anyVariable* {
        if (m.kind() != 0 || m.link != telvo::model::identity) return nullptr;
        std::vector<arma::uword> predictors;
        for (const auto& t : m.fixed) {
            if (t.termType != telvo::model::plain || !t.variable) continue;
            const type kind = t.variable->kind;
            if ((kind == type::continuous || kind == type::ordinal || kind == type::count ||
                 kind == type::intercept || kind == type::dummy) &&
                t.variable->columnIndex < data.n_cols)
                predictors.push_back(t.variable->columnIndex);
        }
        if (predictors.empty()) return nullptr;
        for (const auto& o : m.outcomes) {
            if (o.termType != telvo::model::plain || !o.variable || o.variable->kind != type::continuous ||
                o.variable->columnIndex >= data.n_cols)
                continue;
            std::vector<arma::uword> rows;
            for (arma::uword r = 0; r < data.n_rows; ++r) {
                bool complete = isFinite(data(r, o.variable->columnIndex));
                for (arma::uword c : predictors) complete = complete && isFinite(data(r, c));
                if (complete) rows.push_back(r);
            }
            // With as many cases as predictors any outcome fits exactly.
            if (rows.size() < predictors.size() + 2) continue;
            const arma::uvec R(rows);
            const arma::mat X = data.submat(R, arma::uvec(predictors));
            const arma::vec y = data.submat(R, arma::uvec{o.variable->columnIndex});
            const double total = arma::accu(arma::square(y - arma::mean(y)));
            if (!(total > 0.0)) continue;
            // The pseudo-inverse fits whatever the rank of X.
            const arma::vec residual = y - X * (arma::pinv(X) * y);
            if (arma::accu(arma::square(residual)) <= 1e-12 * total) return &o;
        }
        return nullptr;
    };
    std::vector<const telvo::model::anyVariable*> copied;
    for (const telvo::Model& m : models.models) copied.push_back(copiedOutcome(m));

    telvo::model::label_map labels = models.generate_map();
    for (std::size_t k = 0; k < models.models.size(); ++k) {
        if (!copied[k]) continue;
        const telvo::Model& m = models.models[k];
        // A regression of several outcomes draws their covariance matrix.
        if (m.outcomes.size() == 1) {
            const telvo::model::parameter& variance = m.residualVariance;
            if (!variance.isEstimated) continue;
            if (!m.isDrawResid(labels)) {
                // Computed from other parameters, or shared by label: the
                // other places' residuals (or a PARAMETER prior) decide.
                const auto found = labels.find(variance.label());
                if (found == labels.end() || found->second.computed) continue;
                bool proper = false;
                for (std::size_t j = 0; j < models.models.size(); ++j) {
                    const telvo::Model& other = models.models[j];
                    if (other.kind() == 10 || other.kind() == 11) {
                        for (const auto& o : other.outcomes) proper = proper || o.fullname_lower() == found->first;
                    } else if (j != k && !copied[j] && other.residualVariance.isLabeled &&
                               other.residualVariance.label() == found->first) {
                        proper = true;
                    }
                }
                if (proper) continue;
            }
        }
        throw telvo::error("ERROR: The outcome '" + copied[k]->variable->name +
                           "' is a linear function of its predictors in every\n"
                           "       case where all of them are observed, so its residual variance\n"
                           "       would be 0, where its prior leaves the posterior improper.\n" +
                           (m.outcomes.size() == 1
                                ? "       Remove the predictor that repeats the outcome, fix the residual\n"
                                  "       variance or give it a proper prior (OPTIONS: prior1resvar;).\n"
                                : "       Remove the predictor that repeats the outcome or give the residual\n"
                                  "       covariance matrix a proper prior (OPTIONS: prior1resvar;).\n") +
                           "       Problem model: " +
                           m.command());
    }
}

// Drops the rows that keep leaves out. A data set left with no case cannot be
// estimated (and every later step would read columns of no rows), so that
// ends the run with an error that says why every observation was dropped.
void dropRows(InputFile& input, arma::mat& data, const std::vector<bool>& keep, const std::string& why) {
    if (std::find(keep.begin(), keep.end(), true) == keep.end())
        throw telvo::error("ERROR: No case is left in the data set: all " + std::to_string(data.n_rows) +
                           " observations\n       " + why);
    telvo::setup::dropCases(input, data, keep);
}

// Random effects at a cluster level are deviations of the clusters from one
// another: with a single cluster there is none to estimate them from, and the
// first draws of their variance are not finite. A model with random effects
// at the level of a CLUSTERID variable that has one cluster is refused,
// naming the variable.
void refuseSingleClusterEffects(const arma::mat& data, const telvo::ModelList& models) {
    for (const telvo::Model& m : models.models) {
        if (m.random.empty() && m.randomCompute.empty()) continue;
        for (int L = m.levels - 1; L >= 0; --L) {
            const std::size_t i = static_cast<std::size_t>(m.levels - 1 - L);
            if (m.n_re(static_cast<unsigned>(L)) == 0 || i >= m.identifiers.size() || !m.identifiers[i]) continue;
            const telvo::data::variable& id = *m.identifiers[i];
            if (id.columnIndex >= data.n_cols) continue;
            std::set<double> clusters;
            for (double value : data.col(id.columnIndex))
                if (isFinite(value)) clusters.insert(value);
            if (clusters.size() != 1) continue;
            std::ostringstream value;
            value << *clusters.begin();
            throw telvo::error("ERROR: The CLUSTERID variable '" + id.name + "' has one cluster (" + id.name + " = " +
                               value.str() + " in every case):\n       the random effects of the model of '" +
                               m.name() + "' at its level cannot be estimated.\n"
                               "       Please use data with more clusters, or leave out the random effects.");
        }
    }
}

}  // namespace

namespace telvo {
namespace setup {

std::vector<std::uint32_t> levelOneColumns(const telvo::VariableList& variables,
                                           arma::uword dataColumns) {
    const std::uint32_t K = static_cast<std::uint32_t>(variables.id().size());
    std::vector<std::uint32_t> columns;
    for (const auto& v : variables.variables) {
        // Only variables that hold data columns of their own count.
        if (v->level != K || v->kind == type::latent || v->kind == type::phantom ||
            v->kind == type::random_effect || v->kind == type::intercept ||
            v->usage() == telvo::data::usage::none)
            continue;
        // The observed columns: the dummy codes of a nominal variable, else
        // the variable's own column (not a centred copy, which holds no data).
        std::vector<std::uint32_t> own;
        for (const auto& d : v->dummies) own.push_back(d->columnIndex);
        if (own.empty()) own.push_back(v->columnIndex);
        for (std::uint32_t c : own)
            if (c < dataColumns && std::find(columns.begin(), columns.end(), c) == columns.end())
                columns.push_back(c);
    }
    return columns;
}

}  // namespace setup
}  // namespace telvo

void InputFile::update(arma::mat& data, const telvo::VariableList& variables,
                       const telvo::ModelList& models) {
    telvo::setup::refuseLargeFixedValues(data, models);
    refuseSingleClusterEffects(data, models);
    // Listwise deletion drops every case with a missing model variable, so
    // then no outcome value is imputed.
    checkTransformations(data, models, !listwise);
    refuseComputedLogitOutsideDomain(data, models);
    const std::vector<variable_ptr> modelVars = modelVariables(variables, data.n_cols);
    // The owner of every model-matrix column, for the messages.
    std::vector<std::uint32_t> columns;
    std::vector<variable_ptr> owners;
    std::vector<std::size_t> ownerPosition;  // the column's place among its owner's columns
    for (const auto& v : modelVars) {
        std::size_t k = 0;
        for (std::uint32_t c : v->getIndex()) {
            columns.push_back(c);
            owners.push_back(v);
            ownerPosition.push_back(k++);
        }
    }
    arma::mat modelMatrix(data.n_rows, columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) modelMatrix.col(j) = data.col(columns[j]);
    // The rows of modelMatrix that the TIMEID grid added.
    const std::vector<bool> addedRows = gridRows.size() == data.n_rows ? gridRows : std::vector<bool>();
    std::vector<arma::uword> missingCount(data.n_rows, 0);
    for (arma::uword r = 0; r < modelMatrix.n_rows; ++r)
        for (arma::uword c = 0; c < modelMatrix.n_cols; ++c)
            if (!isFinite(modelMatrix(r, c))) ++missingCount[r];

    if (listwise) {
        std::vector<bool> keep(data.n_rows);
        std::size_t n = 0;
        for (arma::uword r = 0; r < data.n_rows; ++r) {
            keep[r] = missingCount[r] == 0;
            if (!keep[r]) ++n;
        }
        if (n > 0) {
            dropRows(*this, data, keep,
                     "have a model variable missing and are dropped by listwise deletion\n"
                     "       (listwise on OPTIONS).");
            telvo::warning::buffer.push_back(
                "WARNING: Performing listwise deletion (listwise on OPTIONS).\n         " +
                std::to_string(n) + " observations have been dropped from data set.");
        }
    } else if (dropAllMissing) {
        std::vector<bool> keep(data.n_rows);
        std::size_t n = 0;
        for (arma::uword r = 0; r < data.n_rows; ++r) {
            keep[r] = missingCount[r] != modelMatrix.n_cols;
            if (!keep[r]) ++n;
        }
        if (n > 0 && modelMatrix.n_cols >= 2) {
            dropRows(*this, data, keep, "have all variables in the imputation model missing.");
            telvo::warning::buffer.push_back(
                "WARNING: " + std::to_string(n) +
                " observations have all variables in the imputation\n"
                "         model missing. They have been dropped from data set.");
        }
        // A cluster without any observed count carries nothing for its
        // cluster-level count parameters.
        for (const auto& v : variables.subset(type::count)) {
            if (!data.col(v->columnIndex).has_nan()) continue;
            std::vector<bool> keepRows(data.n_rows, true);
            bool anyDropped = false;
            for (const auto& id : variables.id(v->level)) {
                const arma::vec ids = data.col(id->columnIndex);
                for (double value : arma::vec(arma::unique(ids))) {
                    const arma::uvec rows = arma::find(ids == value);
                    bool allMissing = true;
                    for (arma::uword r : rows)
                        if (isFinite(data(r, v->columnIndex))) allMissing = false;
                    if (!allMissing) continue;
                    for (arma::uword r : rows) keepRows[r] = false;
                    anyDropped = true;
                }
            }
            if (anyDropped) {
                dropRows(*this, data, keepRows,
                         "are in clusters where the count variable '" + v->label +
                             "' has all observations missing.");
                telvo::warning::buffer.push_back(
                    "WARNING: Count Variable '" + v->label +
                    "' has clusters with all observations\n"
                    "         missing. They have been dropped from data set.");
            }
        }
    }
    if (listwise || dropAllMissing) {
        telvo::setup::refreshObserved(*this, data,
                                      imputations.empty() ? 0 : imputations[0].n_cols);
        caseCount = static_cast<std::uint32_t>(data.n_rows);
    }

    // Time points before the first and after the last observed occasion of a
    // series carry no information.
    if (!timeId.empty() && drop_missing_time) {
        const std::vector<std::uint32_t> levelOne = telvo::setup::levelOneColumns(variables, data.n_cols);
        const auto time = variables.find(timeId);
        if (!levelOne.empty() && time) {
            arma::mat X(data.n_rows, levelOne.size());
            for (std::size_t j = 0; j < levelOne.size(); ++j) X.col(j) = data.col(levelOne[j]);
            const arma::vec t = data.col(time->columnIndex);
            std::vector<bool> keep(data.n_rows, false);
            if (!clusterIds.empty()) {
                const arma::vec g = data.col(variables.id().front()->columnIndex);
                const auto ranges = telvo::find_timerange(X, t, g);
                const arma::vec clusters = arma::unique(g);
                std::map<double, std::pair<std::uint32_t, std::uint32_t>> rangeOf;
                for (std::size_t i = 0; i < ranges.size() && i < clusters.n_elem; ++i)
                    rangeOf[clusters(i)] = ranges[i];
                for (arma::uword r = 0; r < data.n_rows; ++r) {
                    const auto found = rangeOf.find(g(r));
                    keep[r] = found != rangeOf.end() && r >= found->second.first &&
                              r <= found->second.second;
                }
            } else {
                const auto range = telvo::find_timerange(X, t);
                for (arma::uword r = range.first; r <= range.second && r < data.n_rows; ++r)
                    keep[r] = true;
            }
            dropRows(*this, data, keep,
                     "hold no observed information at level-1 before the first or after\n"
                     "       the last observed time point.");
        }
        if (caseCount != data.n_rows)
            telvo::warning::buffer.push_back(
                "WARNING: " + std::to_string(caseCount - data.n_rows) +
                " observations are being dropped.\n"
                "         These observations no observed information at level-1\n"
                "         and are at the end of the time sequence.");
        // Slot 0 keeps the width of the imputed data sets.
        telvo::setup::refreshObserved(*this, data,
                                      imputations.empty() ? 0 : imputations[0].n_cols);
        caseCount = static_cast<std::uint32_t>(data.n_rows);
    }

    // A categorical variable with one category is named as such before the
    // covariance check, which would otherwise see only a constant column.
    for (const auto& v : modelVars) {
        if (v->kind != type::ordinal && v->kind != type::nominal) continue;
        std::set<double> observed;
        for (double x : data.col(v->columnIndex))
            if (isFinite(x)) observed.insert(x);
        if (observed.size() == 1 && *observed.begin() == 0.0)
            for (std::size_t i = 0; i < dropoutNames.size() && i < dropoutLayouts.size(); ++i)
                if (telvo::setup::sameName(dropoutNames[i].name, v->name))
                    throw indicatorWithoutDropout(dropoutNames[i], dropoutLayouts[i], timeId);
        telvo::setup::requireTwoCategories(v->name, observed.size());
    }

    // A count model starts from the observed counts (the mean of its log
    // link and its dispersion); without one there is nothing to start from.
    for (const auto& v : modelVars) {
        if (v->kind != type::count) continue;
        const arma::vec column = data.col(v->columnIndex);
        if (!arma::find_finite(column).is_empty()) continue;
        throw telvo::error("ERROR: Variable " + v->name +
                           " has no observed values.\n"
                           "       Count variables need at least one observed count.\n");
    }

    // A count has no predictor model: its missing values are drawn by its own
    // outcome model alone, which no other model may score, and without an
    // outcome model nothing imputes them at all.
    for (const auto& v : variables.subset(type::count)) {
        if (!data.col(v->columnIndex).has_nan()) continue;
        for (const telvo::Model& m : models.models)
            if (m.has(v, telvo::model::plain, false))
                throw telvo::error("ERROR: Incomplete count variables cannot serve as a predictor.\n"
                                   "       Problem variable: " +
                                   v->name);
    }

    if (checkUndefinedCovariance) {
        // A dropout indicator is constant wherever its source is observed,
        // by construction: the selection and pattern-mixture models that
        // relate the two are what it is built for, so that pair is not
        // checked.
        std::vector<std::pair<const telvo::data::variable*, const telvo::data::variable*>> dropoutPairs;
        for (const dropout_name& d : dropoutNames) {
            const auto indicator = variables.find(d.name);
            const auto source = variables.find(d.variable);
            if (indicator && source) dropoutPairs.emplace_back(indicator.get(), source.get());
        }
        const auto createdByDropout = [&](const telvo::data::variable* u, const telvo::data::variable* w) {
            for (const auto& pair : dropoutPairs)
                if ((pair.first == u && pair.second == w) || (pair.first == w && pair.second == u)) return true;
            return false;
        };
        const auto isIndicator = [&](const telvo::data::variable* u) {
            for (const auto& pair : dropoutPairs)
                if (pair.first == u) return true;
            return false;
        };
        for (arma::uword a = 0; a < modelMatrix.n_cols; ++a)
            for (arma::uword b = a + 1; b < modelMatrix.n_cols; ++b) {
                if (createdByDropout(owners[a].get(), owners[b].get())) continue;
                std::vector<arma::uword> rows;
                for (arma::uword r = 0; r < modelMatrix.n_rows; ++r)
                    if (isFinite(modelMatrix(r, a)) && isFinite(modelMatrix(r, b))) rows.push_back(r);
                // An occasion that the TIMEID grid adds has no row in the
                // data, so every variable of the data is missing there, and
                // the dropout indicator there marks the missing occasion it
                // is made for (intermittent, or the dropout). Those rows are
                // the program's, not the user's: the indicator's column is
                // checked over its rows where the other variable is observed
                // or that the grid added.
                const auto indicatorRows = [&](arma::uword c) {
                    if (addedRows.empty() || !isIndicator(owners[c].get())) return arma::uvec(rows);
                    const arma::uword o = c == a ? b : a;
                    std::vector<arma::uword> held;
                    for (arma::uword r = 0; r < modelMatrix.n_rows; ++r)
                        if (isFinite(modelMatrix(r, c)) && (isFinite(modelMatrix(r, o)) || addedRows[r]))
                            held.push_back(r);
                    return arma::uvec(held);
                };
                const std::string pair = "ERROR: The covariance between '" + owners[a]->name +
                                         "' and '" + owners[b]->name + "' is undefined\n";
                // Fewer than two cases observed on both: the missing-data
                // patterns leave nothing to estimate it from.
                if (rows.size() < 2)
                    throw telvo::error(pair +
                                       "       due to the missing data patterns.\n"
                                       "       Remove one of the variables and rerun.");
                const arma::uvec common(rows);
                for (const arma::uword c : {a, b}) {
                    const arma::vec values = arma::vec(modelMatrix.col(c)).elem(indicatorRows(c));
                    // A spread whose square is below the smallest normal
                    // double leaves the cross products of the column with
                    // too few digits to solve for its coefficient.
                    if (arma::stddev(values) >= std::sqrt(std::numeric_limits<double>::min())) continue;
                    const std::string& name = owners[c]->name;
                    // Values that differ by amounts whose squares underflow
                    // are not constant, but no variance can be computed.
                    if (values.min() != values.max())
                        throw telvo::error(pair + "       because the variation of '" + name +
                                           "' is too small to compute with.\n"
                                           "       Rescale '" +
                                           name + "' and rerun.");
                    // A nominal variable's column is the dummy of one of its
                    // categories: a category seen only where the other
                    // variable is missing (or the only one seen where it is
                    // observed) is what leaves no variation.
                    const auto& owner = owners[c];
                    const std::size_t category = ownerPosition[c] + 1;
                    if (owner->kind == type::nominal && category < owner->categories.size()) {
                        const std::string code = telvo::setup::numberText(owner->categories[category]);
                        const std::string& other = owners[c == a ? b : a]->name;
                        if (values(0) == 0.0) {
                            const arma::uword cases = arma::accu(modelMatrix.col(c) == 1.0);
                            throw telvo::error(pair + "       because category " + code +
                                               " of the nominal variable '" + name +
                                               "' occurs only in cases\n       where '" + other +
                                               "' is missing (" + std::to_string(cases) +
                                               (cases == 1 ? " case" : " cases") +
                                               ").\n       Recode or merge the category, or check the values of '" +
                                               name + "'.");
                        }
                        throw telvo::error(pair + "       because every case where both are observed has category " +
                                           code + " of the\n       nominal variable '" + name +
                                           "': its other categories occur only where\n       '" + other +
                                           "' is missing. Check the values of '" + name + "'.");
                    }
                    throw telvo::error(pair + "       because '" + name +
                                       "' has no variation in the cases where both\n"
                                       "       are observed (every value is " +
                                       telvo::setup::numberText(values(0)) +
                                       ").\n"
                                       "       Remove '" +
                                       name + "' from the model or check its values.");
                }
            }
    }

    refuseOutcomeCopiedByPredictors(data, models, residualPrior);

    telvo::setup::appendDerivedColumns(*this, data, variables, models);
    // After the centred columns are known.
    telvo::setup::refuseUncentrablePredictors(data, models);
    telvo::setup::warnUncentredCategoricalPredictors(data, models);
    telvo::setup::noteBinaryContinuousOutcomes(data, models);
    if (framework == 2) telvo::setup::warnSmallPredictorVariances(data, variables, predictorPrior);
}
