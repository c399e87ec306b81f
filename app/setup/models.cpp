// The model list of a run and its Wald tests: the MODEL grammar, then the
// decisions of the input file as a whole (automatic fixing of complete
// covariates, PARAMETERS, the FCS-only case, heterogeneous variances, sampling
// weights, duplicate predictors, parameter labels and MODEL definitions).

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/algorithm/string/trim.hpp>

#include "app/error.hpp"
#include "app/input_file.hpp"
#include "app/setup/columns.hpp"
#include "app/setup/names.hpp"
#include "app/token_expansion.hpp"
#include "app/warning.hpp"
#include "data/cluster_levels.hpp"
#include "data/parsing.hpp"
#include "data/variable_list.hpp"
#include "expr/defines.hpp"
#include "model/model_grammar.hpp"
#include "model/model_list.hpp"
#include "model/r_formula.hpp"
#include "model/waldtest.hpp"

namespace {

bool contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

// The text of one duplicate term in the warning: its name with its type
// suffix, and its modifier unless it is a PARAMETER term.
std::string duplicateText(const telvo::model::anyVariable& term) {
    if (term.termType == telvo::model::parameter_prior ||
        term.termType == telvo::model::parameter_computation)
        return term.nameNoModifier();
    return telvo::data::operator+(term.nameNoModifier(), term.modifier);
}

}  // namespace

namespace telvo {
namespace setup {

void refuseLargeFixedValues(const arma::mat& data, const telvo::ModelList& list) {
    // A fixed coefficient whose square overflows makes every prediction, and
    // with it every draw, infinite or NaN. A count model's mean is the exp of
    // its prediction, so there a coefficient whose product with an observed
    // value of its predictor passes the log of the largest double gives an
    // infinite mean, and the imputed counts and the likelihood NaN.
    const double largest = std::sqrt(std::numeric_limits<double>::max());
    const double largestLogMean = std::log(std::numeric_limits<double>::max());
    for (const telvo::Model& m : list.models) {
        // A PARAMETER prior's inputs are checked where its statement is read.
        if (m.kind() == 10) continue;
        for (const telvo::model::anyVariable& t : m.fixed) {
            if (t.param.isEmpty || t.param.isEstimated || t.param.isLabeled) continue;
            const double b = t.param.fixedValue;
            std::ostringstream shown;
            shown << b;
            const std::string text = "ERROR: The fixed value " + shown.str() + " of " + duplicateText(t) +
                                     " in the outcome model for '" + m.name() + "'\n       is too large to compute with: ";
            if (std::fabs(b) > largest) throw telvo::error(text + "its square overflows.");
            if (m.kind() != 3 || t.termType != telvo::model::plain || !t.variable ||
                t.variable->columnIndex >= data.n_cols)
                continue;
            const arma::vec x = data.col(t.variable->columnIndex);
            for (arma::uword r = 0; r < x.n_elem; ++r)
                if (std::isfinite(x[r]) && std::fabs(b * x[r]) > largestLogMean) {
                    std::ostringstream value;
                    value << x[r];
                    throw telvo::error(text + "at the value " + value.str() + " of " + t.variable->name +
                                       " (case " + std::to_string(r + 1) + ")\n       the mean of the count overflows.");
                }
        }
    }
}

}  // namespace setup
}  // namespace telvo

void InputFile::warnUnattachedPriors(const telvo::ModelList& list) const {
    // A PARAMETERS prior whose label no parameter carries stays as written
    // (listed and reported), but nothing draws it: it keeps its start value
    // and changes no estimate.
    for (const telvo::Model& m : list.models) {
        if (m.kind() != 10) continue;
        const std::string name = m.name();
        telvo::model::parameter own;
        own.labelText = name;
        own.isEmpty = false;
        own.isEstimated = true;
        own.isLabeled = true;
        bool attached = false;
        try {
            for (const auto& e : list.constraintInfo(own))
                attached = attached || e.type != telvo::sem::parameter_type::parameter_prior;
        } catch (const telvo::error&) {
            // A label that the list refuses is reported where the samplers are built.
            attached = true;
        }
        if (attached) continue;
        std::string written = name;
        // The statement as written, which may give several names the prior
        // ("b1 b2 ~ normal(0, 1)").
        for (const std::string& statement : parameterStatements) {
            const std::size_t tilde = statement.find('~');
            if (tilde == std::string::npos) continue;
            bool named = false;
            for (const std::string& n : telvo::splitWords(statement.substr(0, tilde)))
                named = named || telvo::sameName(n, name);
            if (named) {
                written = boost::algorithm::trim_copy(statement);
                break;
            }
        }
        std::string message = "WARNING: No parameter has the label '" + name + "', so the prior in the PARAMETERS\n"
                              "         statement \"" + written + "\" changes nothing: " + name +
                              " keeps its\n         start value, which the results report. Write \"@" + name +
                              "\" after a term of a\n         MODEL statement to give that parameter the prior.";
        // A label written with a sign keeps it: "@-b1" labels "-b1".
        for (const telvo::model::parameter& p : list.constraints()) {
            const std::string label = p.labelText;
            if (label.size() == name.size() + 1 && (label[0] == '-' || label[0] == '+') &&
                telvo::sameName(label.substr(1), name))
                message += "\n         The label written \"@" + label + "\" in a MODEL statement is \"" + label + "\", not \"" +
                           name + "\".";
        }
        telvo::warning::buffer.push_once(message);
    }
}

telvo::ModelList InputFile::modelList(const arma::mat& data, telvo::VariableList& variables) {
    std::vector<telvo::block::one_model> statements = modelStatements;

    // An R mixed-model formula is refused with the same model written here,
    // which needs the data: whether a name is a variable of them, and whether
    // the clusters of one identifier lie within those of another.
    auto dataColumn = [&](const std::string& name, arma::uword& column) {
        for (const std::string& n : variableNames)
            if (telvo::sameName(n, name)) {
                const auto v = variables.find(n);
                if (!v || v->columnIndex >= data.n_cols) return false;
                column = v->columnIndex;
                return true;
            }
        return false;
    };
    auto isVariable = [&](const std::string& name) {
        arma::uword column = 0;
        return dataColumn(name, column);
    };
    auto within = [&](const std::string& inner, const std::string& outer) {
        arma::uword innerColumn = 0;
        arma::uword outerColumn = 0;
        if (!dataColumn(inner, innerColumn) || !dataColumn(outer, outerColumn)) return false;
        std::map<double, double> outerOf;
        for (arma::uword r = 0; r < data.n_rows; ++r) {
            const double i = data(r, innerColumn);
            const double o = data(r, outerColumn);
            if (!std::isfinite(i) || !std::isfinite(o)) continue;
            const auto [at, added] = outerOf.emplace(i, o);
            if (!added && at->second != o) return false;
        }
        return true;
    };
    // The variables as an offered statement's own commands set them, for
    // reading the offer: the levels of every column under its identifiers,
    // and its ordinal and nominal variables with their observed categories.
    auto under = [&](const std::vector<std::string>& clusters, const std::vector<std::string>& ordinal,
                     const std::vector<std::string>& nominal) {
        arma::mat columns = data;
        std::vector<std::uint32_t> idColumns;
        for (const std::string& name : clusters) {
            arma::uword column = 0;
            if (!dataColumn(name, column)) continue;
            idColumns.push_back(static_cast<std::uint32_t>(column));
            if (!columns.col(column).has_nan()) continue;
            // As the run does: a finite missing code gathers the cases
            // without an identifier into one cluster.
            if (!std::isfinite(missingValue))
                throw telvo::error("ERROR: The clustering identifier variable '" + name + "' has missing data.");
            columns.col(column).replace(arma::datum::nan, missingValue);
        }
        const std::vector<std::int32_t> levels = telvo::determineNLevels(columns, idColumns);
        const auto top = static_cast<std::uint32_t>(idColumns.size());
        auto named = [](const std::vector<std::string>& list, const std::string& name) {
            for (const std::string& n : list)
                if (telvo::sameName(n, name)) return true;
            return false;
        };
        telvo::VariableList reading;
        reading.aliases = variables.aliases;
        for (const auto& v : variables.variables) {
            // Dummy codes, lags and the variables past the data keep their
            // own records.
            if (typeid(*v) != typeid(telvo::data::variable) || v->columnIndex >= data.n_cols ||
                v->kind == telvo::data::type::intercept) {
                reading.variables.push_back(v);
                continue;
            }
            auto copy = std::make_shared<telvo::data::variable>(*v);
            const arma::uword c = v->columnIndex;
            copy->level = levels[c] < 0 ? top : static_cast<std::uint32_t>(levels[c]);
            const bool identifier =
                std::find(idColumns.begin(), idColumns.end(), static_cast<std::uint32_t>(c)) != idColumns.end();
            if (identifier)
                copy->kind = telvo::data::type::cluster;
            else if (copy->kind == telvo::data::type::cluster)
                copy->kind = telvo::data::type::continuous;
            if (named(ordinal, v->name) || named(nominal, v->name)) {
                copy->kind = named(ordinal, v->name) ? telvo::data::type::ordinal : telvo::data::type::nominal;
                copy->categories = telvo::setup::observedCategories(data.col(c), missingValue);
            }
            reading.variables.push_back(copy);
        }
        reading.update_id();
        return reading;
    };
    // A ":" between two names is R's in a formula only where it is no range
    // of names and names two variables; elsewhere the range's own message
    // stands.
    auto refuseUnreadRange = [&](const std::vector<telvo::block::one_model>& list) {
        for (const auto& s : list) {
            const telvo::model::r_formula r = telvo::model::readRFormula(s.statement);
            if (!r.recognised || !r.rarerSigns) continue;
            for (const std::string& name : r.colonNames)
                if (!isVariable(name))
                    telvo::sem::onStatement(s, [&] {
                        std::string text = s.statement;
                        eval_expand(text, ':');
                    });
        }
    };
    refuseUnreadRange(statements);
    telvo::sem::refuseRFormulas(statements, variables, isVariable, within, under);

    telvo::ModelList list = telvo::sem::_parse(statements, variables, blocks, false);
    // A WALDTEST model is written in the MODEL command's form too.
    for (const std::vector<std::string>& test : waldTests) {
        std::vector<telvo::block::one_model> restricted;
        for (const std::string& statement : test)
            restricted.emplace_back(statement, telvo::block::predef::model);
        refuseUnreadRange(restricted);
        telvo::sem::refuseRFormulas(restricted, variables, isVariable, within, under);
    }

    // Covariates that are all complete need no predictor models; any request
    // that works with their distribution (FCS, FIXED, SIMPLE, CENTER) keeps them.
    if (fcsNames.empty() && !fixedGiven && simpleStatements.empty() && grandMeanNames.empty() &&
        groupMeanNames.empty()) {
        const auto covariates = variables.subset(telvo::data::usage::covariate);
        bool anyMissing = false;
        for (const auto& v : covariates) {
            std::uint32_t column = v->columnIndex;
            if (v->kind == telvo::data::type::dummy) {
                const auto code = std::dynamic_pointer_cast<telvo::data::dummy>(v);
                if (!code) throw telvo::error_debug("Not a dummy effect!");
                column = code->nominal()->columnIndex;
            }
            // A column beyond the flags (one derived after them) is taken as
            // possibly incomplete, so that it keeps its predictor model.
            if (column >= missingFlags.size() || missingFlags[column] == 1) {
                anyMissing = true;
                break;
            }
        }
        if (!anyMissing)
            for (const auto& v : covariates) v->fixed(true);
    }
    // A count predictor gets no predictor model of its own: a complete one is
    // conditioned on as a fixed predictor is, whatever else turned the
    // automatic choice off (centred where CENTER names it).
    for (const auto& v : variables.subset(telvo::data::usage::covariate))
        if (v->kind == telvo::data::type::count && v->columnIndex < missingFlags.size() &&
            missingFlags[v->columnIndex] == 0)
            v->fixed(true);

    // A refused PARAMETERS statement names the line it was written on.
    auto onParameterStatement = [&](const std::string& statement, void (telvo::ModelList::*add)(const std::string&)) {
        try {
            (list.*add)(statement);
        } catch (telvo::error& e) {
            if (typeid(e) == typeid(telvo::error)) e.msg += listedLineText("PARAMETERS", statement);
            throw;
        }
    };
    for (const std::string& statement : parameterStatements)
        if (contains(statement, "~")) onParameterStatement(statement, &telvo::ModelList::add_parameter);
    for (const std::string& statement : parameterStatements)
        if (contains(statement, "=")) onParameterStatement(statement, &telvo::ModelList::add_computation);
    warnUnattachedPriors(list);

    if (list.models.empty()) {
        if (fcsNames.empty()) {
            std::string message =
                "ERROR: No Models were parsed and no FCS command.\n"
                "       Recheck your MODEL command:";
            std::size_t k = 0;
            for (const auto& m : modelStatements)
                message += "\n       [" + std::to_string(++k) + "] = \"" + m.statement + "\"";
            throw telvo::error(message);
        }
        bool anyFree = false;
        for (const auto& v : variables.covarAndOutMeans())
            if (!v->fixed()) anyFree = true;
        if (!anyFree) throw telvo::error("ERROR: All variables in FCS command are fixed.");
    }

    if (hev)
        for (telvo::Model& m : list.models)
            if (m.link == telvo::model::identity && !m.explicitLink && m.levels > 0 && m.kind() == 0)
                m.link = telvo::model::hev;

    if (!weightNames.empty())
        for (telvo::Model& m : list.models) m.setWeights();

    // A fixed residual variance of a continuous outcome, and the dispersion
    // s of a count model (variance = mean + s mean^2), are positive and
    // finite: a continuous outcome's variance of 0 divides its likelihood by
    // zero, a count's size 1/s is infinite at 0, and below 0 neither model
    // has a distribution at all; nor has the latent response of an ordinal
    // outcome or a latent factor.
    for (const telvo::Model& m : list.models) {
        const telvo::model::parameter& s = m.residualVariance;
        const int kind = m.kind();
        const bool count = kind == 3;
        const bool hasResidual = kind == 0 || count || kind == 1 || kind == 7;
        if (!hasResidual || s.isEmpty || s.isEstimated || s.isLabeled) continue;
        const double v = s.fixedValue;
        // Past these bounds the samplers' arithmetic leaves double precision:
        // the likelihood divides by the variance, and the variance's step
        // starts from twice its square.
        const bool tooSmall = v > 0.0 && v < 1.0 / std::numeric_limits<double>::max();
        const bool tooLarge = v > std::sqrt(std::numeric_limits<double>::max() / 2.0) &&
                              v <= std::numeric_limits<double>::max();
        if (v > 0.0 && !tooSmall && !tooLarge) continue;
        std::ostringstream shown;
        shown << v;
        const std::string advice = count       ? "Please fix it to a small positive value (e.g., 0.1)."
                                   : kind == 1 ? "Please fix it to a positive value (its default is 1)."
                                   : tooSmall || tooLarge
                                       ? "Please fix it to a value on the scale of the outcome or leave it free."
                                       : "Please fix it to a positive value or leave it free.";
        const std::string head = "ERROR: The fixed " + std::string(count ? "dispersion " : "residual variance ") +
                                 shown.str() + " of the " + (count ? "count " : "") + "outcome '" + m.name() + "'";
        if (tooSmall || tooLarge)
            throw telvo::error(head + "\n       is too " + (tooSmall ? "small" : "large") +
                               " to compute with: its " + (tooSmall ? "inverse" : "square") +
                               " overflows.\n       " + advice);
        throw telvo::error(head + " must be positive\n       and finite. " + advice);
    }

    // The dispersion's fixed-mean move of a count model shifts its
    // intercept, so a count model without one ('0' or '1@0') has no sampler.
    // An intercept fixed at 0 in another spelling ('1@0.0', 'Intercept@0e0')
    // is none either.
    auto interceptFixedAtZero = [](const telvo::Model& m) {
        for (const auto& t : m.fixed)
            if (t.variable && t.variable->kind == telvo::data::type::intercept && !t.param.isEstimated &&
                !t.param.isLabeled && t.param.fixedValue == 0.0)
                return true;
        return false;
    };
    for (const telvo::Model& m : list.models)
        if (m.kind() == 3 && (!m.fixedIntercept || interceptFixedAtZero(m)))
            throw telvo::error("ERROR: The model of the count outcome '" + m.name() +
                               "' has no intercept ('0' or '1@0').\n"
                               "       A count model needs an intercept: please leave it in the model.");

    // A start value of a variance (a random effect's, the residual's, or a
    // count's dispersion) is positive, and, as a fixed coefficient, small
    // enough that its square does not overflow and large enough that its
    // inverse does not: the first draws divide by it and factor the matrices
    // that it enters.
    const double largestVariance = std::sqrt(std::numeric_limits<double>::max());
    const double smallestVariance = 1.0 / std::numeric_limits<double>::max();
    for (const telvo::Model& m : list.models) {
        auto check = [&](const telvo::model::parameter& p, const std::string& what) {
            if (!p.hasStart || !p.isEstimated) return;
            const bool tooSmall = p.startValue > 0.0 && p.startValue < smallestVariance;
            if (p.startValue > 0.0 && !tooSmall && p.startValue <= largestVariance) return;
            std::ostringstream shown;
            shown << p.startValue;
            const std::string label = p.isLabeled ? " ('" + p.labelText + "')" : "";
            const std::string head = "ERROR: The start value " + shown.str() + " of " + what + label +
                                     "\n       in the outcome model for '" + m.name() + "'";
            const std::string advice =
                "\n       Please give a positive start value on the scale of the data, or leave it out.";
            if (tooSmall)
                throw telvo::error(head + " is too small to compute with:\n       its inverse overflows." + advice);
            throw telvo::error(head + " must be positive and its square finite." + advice);
        };
        for (const auto& r : m.random) {
            const bool intercept = r.variable && r.variable->kind == telvo::data::type(5);
            check(r.param, intercept ? "the random intercept variance"
                                     : "the random slope variance of " + duplicateText(r));
        }
        for (const auto& c : m.randomCompute) check(c.param, "the random slope variance of " + c.expression);
        if (!m.residualVariance.isEmpty)
            check(m.residualVariance, m.kind() == 3 ? "the dispersion" : "the residual variance");
    }

    // A variance model's intercept is a log variance: the first draws take its
    // exp, so a start value beyond the log of the largest double (about 709.8)
    // makes the starting variance infinite, or zero when negative.
    const double largestLogVariance = std::log(std::numeric_limits<double>::max());
    for (const telvo::Model& m : list.models) {
        if (m.link != telvo::model::variance_model) continue;
        for (const auto& t : m.fixed) {
            const telvo::model::parameter& p = t.param;
            if (!t.variable || t.variable->kind != telvo::data::type::intercept || !p.hasStart || !p.isEstimated)
                continue;
            if (std::fabs(p.startValue) <= largestLogVariance) continue;
            std::ostringstream shown;
            shown << p.startValue;
            const std::string label = p.isLabeled ? " ('" + p.labelText + "')" : "";
            throw telvo::error("ERROR: The start value " + shown.str() + " of the intercept" + label +
                               " in the variance model for '" + m.name() + "'\n       is a log variance: its exp is " +
                               (p.startValue > 0.0 ? "infinite" : "zero") + " in double precision.\n"
                               "       Please give a start value on the log-variance scale (e.g., 0), or leave it out.");
        }
    }

    // An unbracketed x.mean stands for the means of x at every cluster level,
    // so a bracketed x.mean[d] beside it repeats one of them: the repeat
    // (without a label or value of its own) is taken out with a notice.
    for (telvo::Model& m : list.models) {
        auto& terms = m.fixed;
        for (std::size_t i = 0; i < terms.size();) {
            const telvo::model::anyVariable& t = terms[i];
            bool covered = false;
            if (t.termType == telvo::model::mean && !t.modifier.empty() && t.param.isEmpty)
                for (std::size_t j = 0; j < terms.size(); ++j)
                    covered = covered || (j != i && terms[j].termType == telvo::model::mean &&
                                          terms[j].modifier.empty() && terms[j].variable == t.variable);
            if (!covered) {
                ++i;
                continue;
            }
            telvo::warning::buffer.push_back("WARNING: The outcome model for '" + m.name() + "' names " +
                                             duplicateText(t) + " twice:\n         " + t.nameNoModifier() +
                                             " already stands for the means at every cluster level.\n"
                                             "         It is used once.");
            terms.erase(terms.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // Statements of one outcome merge into one regression. A predictor that
    // two of them name, with a free coefficient in each, gives two equal
    // columns of the design, whose coefficients the data cannot tell apart:
    // it is refused. A repeat whose coefficient is fixed, or labelled in both
    // places, is only warned of below.
    for (const telvo::Model& m : list.models) {
        if (m.kind() == 10 || m.kind() == 11) continue;
        auto bothFree = [](const telvo::model::parameter& a, const telvo::model::parameter& b) {
            return a.isEstimated && b.isEstimated && !(a.isLabeled && b.isLabeled);
        };
        auto refuse = [&](const std::string& predictor) {
            return telvo::error("ERROR: The predictor '" + predictor + "' is named twice in the outcome model for '" +
                                m.name() + "'.\n       The statements of one outcome form one regression, where each "
                                "predictor\n       may appear once. Please remove the repeat.");
        };
        for (std::size_t i = 0; i < m.fixed.size(); ++i)
            for (std::size_t j = i + 1; j < m.fixed.size(); ++j)
                if (m.fixed[i] == m.fixed[j] && bothFree(m.fixed[i].param, m.fixed[j].param))
                    throw refuse(duplicateText(m.fixed[i]));
        for (std::size_t i = 0; i < m.fixedCompute.size(); ++i)
            for (std::size_t j = i + 1; j < m.fixedCompute.size(); ++j)
                if (telvo::model::expressionKey(m.fixedCompute[i].expression) ==
                        telvo::model::expressionKey(m.fixedCompute[j].expression) &&
                    bothFree(m.fixedCompute[i].param, m.fixedCompute[j].param))
                    throw refuse(m.fixedCompute[i].expression);
        for (const auto& t : m.fixed)
            for (const auto& c : m.fixedCompute)
                if (telvo::model::expressionKey(t.name()) == telvo::model::expressionKey(c.expression) &&
                    bothFree(t.param, c.param))
                    throw refuse(duplicateText(t));
    }

    for (const telvo::Model& m : list.models) {
        const auto fixedTwice = m.duplicateFixed();
        const auto randomTwice = m.duplicateRandom();
        if (fixedTwice.empty() && randomTwice.empty()) continue;
        std::string text = "WARNING: The outcome model for '" + m.name() +
                           "' has duplicate predictors.\n"
                           "         This will most likely cause computational errors.\n"
                           "         Problem predictor(s):\n";
        for (const auto* terms : {&fixedTwice, &randomTwice})
            for (const auto& term : *terms) text += "           " + duplicateText(term) + "\n";
        telvo::warning::buffer.push_back(text);
    }

    // Labels become variables of the definitions, so that definitions and
    // computations can use them.
    for (const auto& entry : list.generate_map())
        if (!list.defines->define_var(entry.first, entry.second.slot))
            throw telvo::error_debug("Could not add parameter because it was already defined");

    for (const auto& m : modelStatements) {
        const std::string& s = m.statement;
        if (contains(s, "~") || contains(s, "<-") || contains(s, "->") || contains(s, "=~")) continue;
        if (contains(s, "=")) telvo::sem::onStatement(m, [&] { list.add_define(m, variables); });
    }
    return list;
}

std::vector<telvo::model::waldtest> InputFile::waldtests(telvo::VariableList& variables,
                                                         const telvo::ModelList& full) {
    std::vector<telvo::model::waldtest> tests;
    tests.reserve(waldTests.size());
    for (const std::vector<std::string>& command : waldTests) {
        std::vector<telvo::block::one_model> statements;
        for (const std::string& s : command)
            statements.emplace_back(s, telvo::block::predef::none);
        const telvo::ModelList restricted =
            telvo::sem::_parse(statements, variables, telvo::block::map(), true);
        tests.push_back(full - restricted);
        tests.back().constraints.clear();
        for (const std::string& s : command)
            if (!contains(s, "~") && contains(s, "=")) tests.back().add_constraints(s, full);
    }
    return tests;
}
