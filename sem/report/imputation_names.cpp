/*
 * Builds the flat list of column names for the imputed data, as one vector whose order is the
 * column order. Variable names come first, then lag columns, then the optional latent, residual
 * and predicted blocks, and last the defined variables. The helpers classify a model by its
 * outcomes and turn its terms into base names, to which the blocks add suffixes such as .latent or
 * .residual. Nothing but position ties a name to its column, so reordering a loop or a push
 * relabels data without an error.
 */
#include "sem/report/imputation_names.hpp"

#include <algorithm>

#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/report/predictor_names.hpp"
#include "sem/report/text.hpp"

namespace telvo::sem::report {

namespace {

using telvo::data::type;

// 0 when any outcome variable is continuous, else the first one's kind.
int outcomeClass(const telvo::Model& m) {
    for (const auto& o : m.outcomes)
        if (o.variable && o.variable->kind == type::continuous) return 0;
    // With no outcome, or a first outcome without a variable, the result is -1. It matches none of
    // the class tests below, so such a model gets names only through its deciding term.
    if (m.outcomes.empty() || !m.outcomes.front().variable) return -1;
    return static_cast<int>(m.outcomes.front().variable->kind);
}

// Each name, with its ".yjt" column under the Yeo-Johnson link, with or
// without a variance model (unless left out), then one column per random
// effect of the model.
void randomEffectNames(std::vector<std::string>& out, const telvo::Model& m, const std::vector<std::string>& names,
                       bool withYjt) {
    const int effects = m.n_re();
    for (const auto& D : names) {
        if (withYjt && (m.link == telvo::model::yjt || m.link == telvo::model::yjt_scale)) out.push_back(D + ".yjt");
        for (int r = 0; r < effects; ++r) {
            const std::string e = m.reName(r);
            // A bracketed effect name is attached directly and others after a dollar sign: y with
            // [id] gives y[id], y with x gives y$x. The empty test must come first, because
            // front() on an empty string is undefined.
            out.push_back(!e.empty() && e.front() == '[' ? D + e : D + "$" + e);
        }
    }
}

// The first outcome term that is a variance model or a missing-data
// indicator decides a candidate's name; 0 when there is none.
int decidingTerm(const telvo::Model& m) {
    for (const auto& o : m.outcomes)
        if (o.termType == telvo::model::variance || o.termType == telvo::model::missing) return o.termType;
    return 0;
}

// The base names of a model's residual and predicted columns, one per outcome term. A multivariate
// outcome with no fixed part and no deciding term yields none, which drops the model from both
// blocks.
std::vector<std::string> candidates(const telvo::Model& m) {
    std::vector<std::string> out;
    if (outcomeClass(m) == static_cast<int>(type::multivariate) && m.fixed.empty() && decidingTerm(m) == 0)
        return out;
    for (const auto& o : m.outcomes) out.push_back(o.nameNoModifier());
    return out;
}

std::vector<std::string> firstOutcomeNames(const telvo::Model& m) {
    if (m.outcomes.empty() || !m.outcomes.front().variable) return {};
    return m.outcomes.front().variable->names();
}

}  // namespace

// The flags arrive as latent, predicted, residual, but the residual block is written before the
// predicted one. All three have the same type, so swapped arguments would still compile.
std::vector<std::string> dataNames(const sampler_view& sampler, const telvo::VariableList& variables,
                                   const telvo::ModelList& models, const bool& latent, const bool& predicted,
                                   const bool& residual) {
    std::vector<std::string> out;
    for (const auto& v : variables.variables) {
        // The intercept ends the named variables: whatever follows it in the list gets no column
        // here.
        if (v->kind == type::intercept) break;
        out.push_back(v->name);
    }

    if (sampler.hasOutcomes) {
        // The saved lag columns are those of each lagged outcome variable,
        // once: its missing-data indicator model (y.missing) has the same
        // outcome variable and adds no columns of its own.
        std::vector<const telvo::data::variable*> named;
        for (const auto& m : models.models) {
            if (m.link == telvo::model::variance_model) continue;
            bool lagged = false;
            for (const auto& o : m.outcomes)
                if (o.variable && !o.variable->lags.empty()) lagged = true;
            // A lagged model has at least one outcome, so front() is valid only because the lagged
            // test is evaluated first.
            if (!lagged || !m.outcomes.front().variable) continue;
            const auto& V = *m.outcomes.front().variable;
            if (std::find(named.begin(), named.end(), &V) != named.end()) continue;
            named.push_back(&V);
            // Lags vary slowest: names a and b with lags 1 and 2 give a.lag1, b.lag1, a.lag2,
            // b.lag2.
            for (const auto& k : V.getLagNames())
                for (const auto& N : V.names()) out.push_back(N + ".lag" + k.string());
        }
    }

    if (latent) {
        if (sampler.hasOutcomes) {
            for (const auto& m : models.models) {
                const int kind = m.kind();
                // The narrower cases must stay ahead of the general one below, which would give a
                // logit model .latent columns as well.
                if (kind == 1 && m.link == telvo::model::logit) {
                    randomEffectNames(out, m, m.data_names(), true);
                } else if (kind == 7 && (m.link == telvo::model::yjt || m.link == telvo::model::yjt_scale)) {
                    // A transformed factor's latent columns start with its
                    // transformed values, then its own values: the names
                    // follow that order.
                    for (const auto& D : m.data_names()) out.push_back(D + ".yjt");
                    for (const auto& D : m.data_names()) out.push_back(D + ".latent");
                    // The .yjt names are already written as a group above, so the helper is told
                    // to leave them out; otherwise each would appear twice.
                    randomEffectNames(out, m, m.data_names(), false);
                } else if (kind == 1 || kind == 6 || kind == 7) {
                    for (const auto& D : m.data_names()) out.push_back(D + ".latent");
                    randomEffectNames(out, m, m.data_names(), true);
                } else if (kind == 0 || kind == 3) {
                    randomEffectNames(out, m, m.data_names(), true);
                } else if (kind == 4) {
                    randomEffectNames(out, m, firstOutcomeNames(m), false);
                }
            }
        }
        const auto V = predictorVariables(variables);
        const auto ids = variables.id();
        for (std::size_t v = 0; v < sampler.predictors.size() && v < V.size(); ++v) {
            const predictor_view& p = sampler.predictors[v];
            const auto names = V[v]->names();
            if (p.type > 0)
                for (const auto& N : names) out.push_back(N + ".latent");
            for (std::uint32_t l = 0; l < p.nLvl; ++l) {
                if (!p.hasComponent(l + 1)) continue;
                // Levels count from 0 here, while hasComponent counts from 1, and mLvl shifts the
                // index into the identifiers. With nLvl 2 and mLvl 1, l = 0 asks for component 1
                // and takes ids[1], and l = 1 asks for component 2 and takes ids[2].
                const std::size_t idIndex = l + p.mLvl;
                const std::string id = idIndex < ids.size() ? ids[idIndex]->name : std::string();
                for (const auto& N : names) out.push_back(N + ".mean[" + id + "]");
            }
        }
    }

    if (residual && sampler.hasOutcomes) {
        for (const auto& m : models.models) {
            const int c = outcomeClass(m);
            for (const auto& N : candidates(m)) {
                // The decision belongs to the whole model, so one variance or missing term sets
                // the naming of all its candidates. Variance models have no residual column.
                const int decides = decidingTerm(m);
                if (decides == telvo::model::variance) continue;
                if (decides == telvo::model::missing) {
                    out.push_back(N + ".residual");
                } else if (c == 4) {
                    for (const auto& d : firstOutcomeNames(m)) out.push_back(d + ".residual");
                } else if (c == 0 || c == 1 || c == 3 || c == 6 || c == 7) {
                    out.push_back(N + ".residual");
                }
            }
        }
    }

    if (predicted && sampler.hasOutcomes) {
        for (const auto& m : models.models) {
            const int c = outcomeClass(m);
            for (const auto& N : candidates(m)) {
                const int decides = decidingTerm(m);
                if (decides == telvo::model::variance) {
                    out.push_back("var." + N + ".predicted");
                } else if (decides == telvo::model::missing) {
                    out.push_back(N + ".probability");
                } else if (c == 0 || c == 3 || c == 7) {
                    // Class 6 has a residual column but no predicted one.
                    out.push_back(N + ".predicted");
                } else if (c == 1) {
                    if (m.link == telvo::model::logit) {
                        out.push_back(N + ".1.probability");
                    } else if (m.link == telvo::model::weighted || m.link == telvo::model::probit ||
                               m.link == telvo::model::scale) {
                        // Class 1 is returned only when the first outcome has a variable, so the
                        // dereference holds. Three categories give three probability columns
                        // followed by one predicted column.
                        for (const double x : m.outcomes.front().variable->categories)
                            out.push_back(N + "." + categoryText(x) + ".probability");
                        out.push_back(N + ".predicted");
                    } else {
                        out.push_back(N + ".predicted");
                    }
                } else if (c == 4) {
                    for (const auto& d : firstOutcomeNames(m)) out.push_back(d + ".probability");
                }
            }
        }
    }

    // Defined variables depend on the outcome models alone, not on the three flags, and always
    // close the list.
    if (sampler.hasOutcomes)
        for (const auto& d : models.definedVariables) out.push_back(d.first);
    return out;
}

}  // namespace telvo::sem::report
