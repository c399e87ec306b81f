// Phase 10 of the outcome set: derived variance names bound to the models'
// storage, one sampler per label shared by several places, and the
// correlation samplers of phantom variables.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "expr/node.hpp"
#include "expr/operations.hpp"
#include "sem/computation.hpp"
#include "sem/parameter.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/effect_variances.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/phantom.hpp"
#include "sem/models/normal/yjt.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "sem/outcomes/outcomes.hpp"

namespace telvo::sem {

namespace {

arma::uvec columnsOf(const std::vector<std::uint32_t>& v) {
    arma::uvec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
}

// The place of the residual variance that block b holds for its member
// `model`.
double* blockVariancePlace(const std::vector<std::shared_ptr<estimator::Outcome>>& models, const std::size_t& b,
                           const std::size_t& model) {
    const auto* block = dynamic_cast<const MultiUnstruct*>(models.at(b).get());
    if (block == nullptr) throw telvo::error_debug("Multivariate block without its block model.");
    for (std::size_t i = 0; i < block->members.size(); ++i)
        if (block->members[i] == models.at(model)) return block->variance_params[i].places.at(0);
    throw telvo::error_debug("Unable to find model in multi.");
}

// The exact sampler of a shared variance: the inverse-gamma prior that the
// prior selector gives a single variance (1: IG(1, 1/2), 2: IG(-1, 0), any
// other: IG(0, 0)) followed by the places' terms. The prior restarts the fold
// and must stay the first term.
std::shared_ptr<estimator::constraint> inverseGammaSampler(telvo::Random* stream, const int& prior,
                                                           const estimator::constraint& base,
                                                           const std::vector<estimator::constraint::variance_term>& terms) {
    auto solver = std::make_shared<autosolver::solver<autosolver::inv_gamma>>(stream);
    const gibbs::InverseGammaPrior p = gibbs::residualVariancePrior(prior, 0);
    solver->terms.reserve(terms.size() + 1);
    solver->terms.push_back([p](const arma::mat& d, const autosolver::inv_gamma& current) {
        return autosolver::inv_gamma::_prior(d, current, p.shape, p.rate);
    });
    solver->terms.insert(solver->terms.end(), terms.begin(), terms.end());
    return std::make_shared<estimator::auto_constraint<autosolver::inv_gamma>>(solver, base);
}

// The sampler of a variance that several random-effect levels share: the
// prior of a single variance under the random-effect prior selector, then the
// levels' terms (each with the power that the prior of its matrix's other
// elements adds).
std::shared_ptr<estimator::constraint> sharedEffectVarianceSampler(telvo::Random* stream, const int& prior,
                                                                   const estimator::constraint& base) {
    auto solver = std::make_shared<autosolver::solver<autosolver::inv_gamma>>(stream);
    const gibbs::InverseGammaPrior p = gibbs::residualVariancePrior(prior, 0);
    solver->terms.reserve(base.varianceTerms.size() + 1);
    solver->terms.push_back([p](const arma::mat& d, const autosolver::inv_gamma& current) {
        return autosolver::inv_gamma::_prior(d, current, p.shape, p.rate);
    });
    solver->terms.insert(solver->terms.end(), base.varianceTerms.begin(), base.varianceTerms.end());
    return std::make_shared<normal_common::SharedEffectVariance>(solver, base, p.shape, p.rate);
}

// Makes the matrix of place e hold the variance that `label` shares;
// `held` records the label each matrix holds. Two shared labels in one matrix
// and a level whose effects are net of phantom variables are refused.
void holdSharedVariance(const std::vector<std::shared_ptr<estimator::Outcome>>& models,
                        const telvo::ModelList& list, const telvo::model::constraint_info& e,
                        const std::string& label, std::map<std::pair<std::size_t, unsigned>, std::string>& heldEffectLabels) {
    // The display level of random level l of a model at level L is L + l + 2.
    estimator::Outcome& M = *models.at(e.model);
    const std::string where = "the level-" + std::to_string(M.level + e.secondary + 2) + " random effects of " +
                              list.models.at(e.model).name();
    const auto held = heldEffectLabels.find({e.model, e.secondary});
    if (held != heldEffectLabels.end() && held->second != label)
        throw telvo::error("ERROR: The labels '" + held->second + "' and '" + label +
                           "' are each shared by several random-effect variances\n"
                           "       and both name a variance of one covariance matrix (" + where +
                           ").\n       A matrix can hold one shared variance: give the other variance a label of "
                           "its own\n       or none.");
    if (!M.holdEffectVariance(e.secondary, e.position)) {
        // The correlations of the model's random effects with other
        // variables, as written.
        std::string statements;
        for (const auto& p : list.models.at(e.model).phantom) {
            std::string text = correlationParse(p.name());
            const std::size_t close = text.rfind(']');
            if (close == std::string::npos) continue;
            // The phantom's name ends with the number of its random term.
            text.erase(close + 1);
            statements += (statements.empty() ? "" : ", ") + text;
        }
        throw telvo::error("ERROR: The label '" + label + "' is shared by several random-effect variances, and\n       " +
                           where + " are correlated with another variable's\n       (" +
                           (statements.empty() ? std::string("<->") : statements) +
                           "). A shared variance cannot be drawn at a level whose random effects\n       are "
                           "correlated across variables: give that variance a label of its own or none,\n       or "
                           "leave out the correlation.");
    }
    heldEffectLabels[{e.model, e.secondary}] = label;
}

// A start value that a statement writes for a place of a label (%value
// after the label in a MODEL statement, after the prior in its PARAMETERS
// statement): the number as written, and where it is written.
struct WrittenStart {
    double value = 0.0;
    std::string where;
};

bool writtenStart(const telvo::ModelList& list, const telvo::model::constraint_info& e, WrittenStart& start) {
    const telvo::Model& m = list.models.at(e.model);
    telvo::model::parameter p;
    switch (e.type) {
        case parameter_type::parameter_prior:
            if (m.outcomes.empty()) return false;
            p = m.outcomes.front().param;
            break;
        case parameter_type::fixed_coefficient: {
            const std::vector<telvo::model::parameter> fixed = m.fixedParameters();
            if (e.position >= fixed.size()) return false;
            p = fixed[e.position];
            break;
        }
        case parameter_type::residual_variance:
            p = m.residualVariance;
            break;
        default:
            return false;
    }
    if (!p.hasStart || !p.isEstimated) return false;
    start.value = p.startValue;
    start.where = e.type == parameter_type::parameter_prior
                      ? "the start value of its PARAMETERS statement"
                      : "the start value that the model of " + m.name() + " gives it";
    return true;
}

// The values that the places of a label can take in their models, where they
// bound them: a residual variance lies above 0 (its likelihood has no value at
// 0 or below), a Yeo-Johnson parameter in [0, 2]; a coefficient takes any
// value. `what` names the bounding places for messages ("the residual
// variance of y"), empty where none bounds. A PARAMETERS prior on a label of
// random-effect variances or of a correlation is refused with the model list,
// so neither comes here.
Interval placesRange(const telvo::ModelList& list, const std::vector<telvo::model::constraint_info>& places,
                     std::string& what) {
    Interval range;
    // The outcomes of the bounding places, kind by kind.
    std::vector<std::string> variances;
    std::vector<std::string> lambdas;
    const auto add = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const auto& e : places) {
        const telvo::Model& m = list.models.at(e.model);
        if (e.type == parameter_type::residual_variance) {
            range = range.meet(Interval{0.0, std::numeric_limits<double>::infinity(), false, false});
            add(variances, m.name());
        } else if (e.type == parameter_type::yeo_johnson) {
            range = range.meet(Interval{yeoJohnsonLower, yeoJohnsonUpper, true, true});
            add(lambdas, m.outcomes.front().variable->name);
        }
    }
    const auto joined = [](const std::string& one, const std::string& several, const std::vector<std::string>& names) {
        std::string text = names.size() == 1 ? one : several;
        for (std::size_t k = 0; k < names.size(); ++k)
            text += (k == 0 ? " of " : (k + 1 == names.size() ? " and " : ", ")) + names[k];
        return text;
    };
    what.clear();
    if (!variances.empty()) what = joined("the residual variance", "the residual variances", variances);
    if (!lambdas.empty())
        what += (what.empty() ? "" : " and ") + joined("the Yeo-Johnson parameter", "the Yeo-Johnson parameters", lambdas);
    return range;
}

// A label that its random walk draws starts inside the support of every
// PARAMETER prior it carries, and inside the range of the places it names:
// from a value where a prior has no density, or a variance of 0, no proposal
// is ever accepted. The merged start stays where both allow it; otherwise the
// start written in the PARAMETERS statement, where it lies inside both, or
// the point the prior offers (its mode, mean or a point of its interval)
// where that lies in the range, else a point of the values both hold. A prior
// whose support leaves no value in the range, and a prior that offers no
// point, stop the run; the latter quotes the start that a statement wrote
// (`written`) or asks for one. True where the label takes a new start.
bool startInsidePriors(const std::vector<std::shared_ptr<estimator::Outcome>>& models, const telvo::ModelList& list,
                       const std::vector<telvo::model::constraint_info>& places, estimator::constraint& c,
                       const std::string& label, const arma::mat& data, const WrittenStart* written) {
    std::string bounded;
    const Interval range = placesRange(list, places, bounded);
    bool moved = false;
    for (const auto& e : places) {
        if (e.type != parameter_type::parameter_prior) continue;
        const auto* prior = dynamic_cast<const Parameter*>(models.at(e.model).get());
        if (prior == nullptr) continue;
        const auto inside = [&](const double& x) { return std::isfinite(prior->prior(x, data)) && range.holds(x); };
        if (inside(c.parameter.value)) continue;
        const telvo::Model& statement = list.models.at(e.model);
        const telvo::model::parameter& own = statement.outcomes.front().param;
        std::ostringstream distribution;
        distribution << statement.outcomes.front().modifier.string() << "(" << prior->priorA << ", "
                     << prior->priorB << ")";
        const Interval both = prior->support().meet(range);
        if (both.empty())
            throw telvo::error("ERROR: The label '" + label + "' names " + bounded + ",\n       whose values lie in " +
                               range.text() + ", but its prior " + distribution.str() + " has the\n       support " +
                               prior->supportText() +
                               ": no value lies in both, so no start value or draw can.\n"
                               "       Give the label a prior whose support reaches into " + range.text() +
                               ", or remove\n       its PARAMETERS statement.");
        double start = 0.0;
        bool ownStart = false;
        bool ranged = false;
        if (own.hasStart && inside(own.startValue)) {
            start = own.startValue;
            ownStart = true;
        } else if (!prior->supportStart(start)) {
            // Only an improper inverse gamma offers no start; its support is
            // the positive numbers.
            if (written != nullptr) {
                std::ostringstream value;
                value << written->value;
                throw telvo::error("ERROR: The label '" + label + "' would start at " + value.str() + ", " +
                                   written->where + ", which\n       lies outside the support (0, inf) of its prior " +
                                   distribution.str() +
                                   ", and that prior has no mode\n       or mean to start from. "
                                   "Please give the label a positive start value.");
            }
            std::ostringstream value;
            value << c.parameter.value;
            throw telvo::error("ERROR: The label '" + label + "' would start at " + value.str() +
                               ", which lies outside the support (0, inf) of its\n       prior " +
                               distribution.str() +
                               ", and that prior has no mode or mean to start from.\n"
                               "       Give the label a start value inside the prior's support with %value in its\n"
                               "       PARAMETERS statement: " +
                               statement.outcomes.front().variable->name + " ~ " + distribution.str() + " %value;");
        } else if (!inside(start)) {
            // The prior's own point lies outside the range of the places
            // (the middle 0 of uniform(-1, 1) for a variance).
            start = both.point();
            ranged = true;
        }
        const bool writtenInSupport = written != nullptr && std::isfinite(prior->prior(written->value, data));
        if (written != nullptr && !(writtenInSupport && range.holds(written->value))) {
            // The start written for the label cannot be kept: say which start
            // the run takes in its place.
            std::ostringstream value;
            value << written->value;
            std::ostringstream taken;
            taken << start;
            const std::string where =
                ownStart ? ", the start value of its PARAMETERS\n         statement, inside the support " +
                               prior->supportText() + " of its prior " + distribution.str() + ".\n         "
                : ranged ? ", a point inside both the support " + prior->supportText() + "\n         of its prior " +
                               distribution.str() + " and the range " + range.text() + " of\n         " + bounded +
                               ".\n         "
                         : ", a point inside the support " + prior->supportText() + "\n         of its prior " +
                               distribution.str() + ". ";
            const std::string outside = writtenInSupport ? ",\n         outside the range " + range.text() + " of " +
                                                               bounded + "."
                                                         : ", outside that support.";
            telvo::warning::buffer.push_once("WARNING: The label '" + label + "' starts at " + taken.str() + where +
                                             "The start written for it is " + value.str() + ",\n         " +
                                             written->where + outside);
        }
        c.set(start);
        moved = true;
    }
    return moved;
}

}  // namespace

void Outcomes::bindDerivedNames(const telvo::ModelList& list) {
    for (const auto& e : list.varianceInfo()) {
        // A block member's residual variance is written by its block, which
        // holds the place.
        const int b = list.has_multi(e.model);
        if (e.type == parameter_type::residual_variance && b != -1) {
            labelMap.at(e.label).node->set(blockVariancePlace(models, static_cast<std::size_t>(b), e.model));
            continue;
        }
        std::shared_ptr<estimator::constraint> piece = models.at(e.model)->constraint(e.type, e.position, e.secondary);
        labelMap.at(e.label).node->set(piece->ptr());
    }
}

void Outcomes::refuseImproperVariances(const telvo::ModelList& list) const {
    // A residual variance that its own model draws.
    for (const auto& m : models)
        if (m && typeid(*m) == typeid(Normal)) dynamic_cast<const Normal&>(*m).refuseImproperVariance();

    // A residual variance that a label shares between models, or with its
    // PARAMETERS prior: with flat coefficients its posterior under the prior
    // IG(a, b) is IG(a + sum of (observed - coefficients)/2, b + sum of SSE/2)
    // over the models, proper only where that shape is positive. The
    // conditional shape of a draw given the coefficients, a + sum of
    // observed/2, can be positive where this one is not, and the chain then
    // drifts to ever larger variances. Random effects only take further
    // degrees of freedom, so a shape of 0 or below has no proper posterior
    // with them either. Counted where every place is a plain normal model's
    // own variance and any prior is an inverse gamma.
    for (const telvo::model::parameter& p : list.constraints()) {
        const std::string name = p.label();
        const auto entry = labelMap.find(name);
        if (entry == labelMap.end() || entry->second.count < 2 || entry->second.computed) continue;
        const Parameter* prior = nullptr;
        std::vector<const Normal*> places;
        bool countable = true;
        for (const auto& e : list.constraintInfo(p)) {
            const estimator::Outcome* M = models.at(e.model).get();
            if (e.type == parameter_type::parameter_prior) {
                prior = dynamic_cast<const Parameter*>(M);
                countable = countable && prior != nullptr && prior->priorKind == invgamma_prior;
            } else if (e.type == parameter_type::residual_variance && M != nullptr && typeid(*M) == typeid(Normal) &&
                       list.has_multi(e.model) == -1) {
                places.push_back(dynamic_cast<const Normal*>(M));
            } else {
                countable = false;
            }
        }
        if (!countable || places.empty()) continue;
        const double a = prior != nullptr ? prior->priorA : gibbs::residualVariancePrior(residPrior, 0).shape;
        double shape = a;
        std::ostringstream parts;
        for (std::size_t k = 0; k < places.size(); ++k) {
            arma::uword n = 0;
            arma::uword q = 0;
            if (!places[k]->flatVarianceCounts(n, q)) countable = false;
            shape += (static_cast<double>(n) - static_cast<double>(q)) / 2.0;
            parts << (k + 1 == places.size() ? ",\n       and " : ",\n       ") << "#DATA("
                  << places[k]->outcomes[0] << ") adds (" << n << " - " << q << ")/2 for its " << n
                  << " observed values and " << q << " coefficients";
        }
        if (!countable || shape > 0.0) continue;
        std::ostringstream text;
        text << "ERROR: The variance labeled '" << name
             << "' has no proper posterior: its inverse-gamma prior and\n       the data give the shape " << shape
             << ", which must be positive.\n       ";
        if (prior != nullptr)
            text << "Its prior IG(" << prior->priorA << ", " << prior->priorB << ") adds " << prior->priorA;
        else
            text << "The prior IG(" << a << ", 0) of PRIOR" << residPrior << " adds " << a;
        text << parts.str() << ".\n       ";
        if (prior != nullptr)
            text << "Raise the shape of its prior.";
        else
            text << "Give the label a prior with a larger shape in PARAMETERS (" << name
                 << " ~ IG(shape, scale))\n       or choose PRIOR1.";
        throw telvo::error(text.str());
    }
}

void Outcomes::buildSharedLabels(const telvo::ModelList& list, const arma::mat& data) {
    const std::vector<telvo::model::parameter> labels = list.constraints();
    constraints.reserve(labels.size());
    std::map<std::pair<std::size_t, unsigned>, std::string> heldEffectLabels;
    for (const telvo::model::parameter& p : labels) {
        const std::string name = p.label();
        auto c = std::make_shared<estimator::constraint>(name);
        const std::vector<telvo::model::constraint_info> places = list.constraintInfo(p);
        bool mixed = false;
        for (const auto& e : places) mixed = mixed || e.type != parameter_type::residual_variance;
        const auto entry = labelMap.find(name);
        const unsigned uses = entry == labelMap.end() ? 0u : entry->second.count;

        // A label of one block member's residual variance alone names the
        // variance that the block draws.
        if (uses < 2 && places.size() == 1 && places[0].type == parameter_type::residual_variance &&
            list.has_multi(places[0].model) != -1) {
            if (entry != labelMap.end())
                entry->second.node->set(
                    blockVariancePlace(models, static_cast<std::size_t>(list.has_multi(places[0].model)),
                                       places[0].model));
            continue;
        }

        // Each multivariate block contributes its piece once per label.
        std::set<int> visited{-1};
        // The squared posterior spreads of the label's coefficients and
        // residual variances at the start values (see below).
        double informedSum = 0.0;
        unsigned informed = 0;
        // Of those, the residual variances' own: their sum, and the sum of
        // each divided by the square of the variance it was taken at.
        double varianceSpreadSum = 0.0;
        double relativeSpreadSum = 0.0;
        // The places whose statements write a start value: the label starts
        // at it (their mean, where several do), not at its mean with the
        // starts that the other places take from the data.
        double writtenSum = 0.0;
        unsigned writtenCount = 0;
        // The start the statements write for the label: the one written, or
        // the mean of several, whatever a chain's dispersion makes of it.
        WrittenStart written;
        for (const auto& e : places) {
            estimator::Outcome& M = *models.at(e.model);
            // The residual variance of a block member is the block's: the
            // block refuses a label on it with the user's error, where the
            // member would only report an internal one.
            if (e.type == parameter_type::residual_variance && list.has_multi(e.model) != -1)
                models.at(static_cast<std::size_t>(list.has_multi(e.model)))->constraint(e.type, 0, 0);
            // A Yeo-Johnson wrapper hands its lambda over only to a label that
            // several models share (third argument 1); under a label of its
            // own it keeps drawing lambda and the label reads it.
            const unsigned secondary =
                e.type == parameter_type::yeo_johnson ? (uses >= 2 ? 1u : 0u) : e.secondary;
            std::shared_ptr<estimator::constraint> t = M.constraint(e.type, e.position, secondary);
            // The place's start before the merge averages it with the others.
            WrittenStart start;
            if (writtenStart(list, e, start)) {
                writtenSum += t->parameter.value;
                ++writtenCount;
                written.value += (start.value - written.value) / writtenCount;
                written.where = writtenCount == 1 ? start.where : "the mean of the start values written for it";
            }
            if (e.type == parameter_type::fixed_coefficient) {
                t->active = 1;
                t->tuning.accepted = 0;
                t->tuning.tried = 0;
                // The step starts at the coefficient's conditional posterior
                // variance at the start values; where those give none (a
                // modelled variance that overflows), it keeps the model's
                // own start, so the merge never sees a variance that is not
                // a positive number.
                const double v = M.betaCovB(data, e.position);
                if (v > 0.0 && std::isfinite(v)) {
                    t->proposalVariance = v;
                    informedSum += v;
                    ++informed;
                }
            } else if (e.type == parameter_type::residual_variance && list.has_multi(e.model) == -1 &&
                       t->active > 0 && t->proposalVariance > 0.0 && std::isfinite(t->proposalVariance)) {
                // A residual variance's step starts at its posterior spread.
                informedSum += t->proposalVariance;
                ++informed;
                varianceSpreadSum += t->proposalVariance;
                relativeSpreadSum += t->proposalVariance / (t->parameter.value * t->parameter.value);
            }
            if (e.type == parameter_type::residual_variance && mixed) {
                // A residual variance that also names other parameters is
                // scored by the model's whole likelihood.
                t->likelihoods.clear();
                *t += *M.constraint(parameter_type::computed_label, e.position, e.secondary);
            }
            // A random-effect variance that the label's sampler draws is held
            // by its matrix, whose other elements the model draws given it.
            if (e.type == parameter_type::random_covariance && uses >= 2) holdSharedVariance(models, list, e, name, heldEffectLabels);
            // The random effects are the member's own, not its block's.
            const int b = list.has_multi(e.model);
            const bool singleVariance = e.type == parameter_type::residual_variance && uses <= 1;
            if (!visited.count(b) && !singleVariance && e.type != parameter_type::yeo_johnson &&
                e.type != parameter_type::random_covariance) {
                visited.insert(b);
                *t += *models.at(static_cast<std::size_t>(b))->constraint(e.type, 0, 0);
            }
            *c += *t;
        }
        // A label that names coefficients or residual variances steps at the
        // mean of their squared posterior spreads. The other pieces start at a
        // constant (a PARAMETER prior's 1/(n - 2)) that says nothing of the
        // spread; averaged in, it would swamp the step of a coefficient of a
        // predictor in large units, or of a variance in large units, beyond
        // what burn-in tuning can correct.
        if (informed > 0) c->proposalVariance = informedSum / static_cast<double>(informed);
        if (uses >= 2 && writtenCount > 0) c->parameter.write(writtenSum / static_cast<double>(writtenCount));
        const WrittenStart* stated = writtenCount > 0 ? &written : nullptr;
        // The start inside the priors and the places' ranges. The posterior
        // spread of a residual variance scales with the variance, so where
        // the label takes a new start its variances' steps are taken there:
        // at the start they were written with (5, say, for a variance that
        // starts at 0.5) the step would be so wide that tuning could not
        // narrow it within the burn-in.
        const auto startInside = [&] {
            if (!startInsidePriors(models, list, places, *c, name, data, stated) || relativeSpreadSum == 0.0) return;
            const double v = c->parameter.value;
            c->proposalVariance =
                (informedSum - varianceSpreadSum + relativeSpreadSum * v * v) / static_cast<double>(informed);
        };

        if (entry != labelMap.end() && entry->second.computed) {
            // A label that names a PARAMETER computation takes its value.
            std::size_t index = list.models.size();
            for (std::size_t i = 0; i < list.models.size(); ++i)
                if (list.models[i] == name) {
                    index = i;
                    break;
                }
            if (index == list.models.size()) throw telvo::error_debug("Could not find computation in models.");
            auto* computation = dynamic_cast<Computation*>(models.at(index).get());
            if (computation == nullptr) throw telvo::error_debug("Could not find computation in models.");
            computation->linkedParameter = std::make_shared<estimator::parameterT<double>>(c->parameter);
            continue;
        }
        if (uses < 2) {
            // One place: its model draws the value; expressions read it there.
            if (entry != labelMap.end()) entry->second.node->set(c->ptr());
            continue;
        }

        // The label's node follows every draw of the shared value.
        c->parameter += estimator::parameterT<double>(0.0, 0, {entry->second.node->get()});
        if (places.front().type == parameter_type::random_covariance) {
            // Random-effect variances only (the model list refuses a mix):
            // the exact inverse-gamma draw given every sharing level's
            // effects, and the step that moves it with them; the matrices
            // take the merged start value now.
            constraints.push_back(sharedEffectVarianceSampler(stream.get(), priors[1], *c));
            constraints.back()->refresh();
            continue;
        }
        const std::vector<telvo::model::autosolver_info> shares =
            Estimator::use_autosolver ? list.autosolverInfo(p) : std::vector<telvo::model::autosolver_info>();
        if (shares.empty()) {
            // The places hold the merged start value: what each model keeps
            // beside its place follows it.
            startInside();
            c->refresh();
            constraints.push_back(c);
            continue;
        }
        bool variances = true;
        for (const auto& s : shares) variances = variances && s.kind == 4;
        if (variances) {
            bool parameterPrior = false;
            std::vector<estimator::constraint::variance_term> terms;
            for (const auto& s : shares) {
                parameterPrior = parameterPrior || models.at(s.modelIndex)->type == telvo::data::type::parameter;
                terms.push_back(models.at(s.modelIndex)->distributionFunc(distribution_type::variance_term));
            }
            // An improper prior (a shape of 0 or below, a scale of 0) gives a
            // proper posterior once the data add their half counts and sums of
            // squares; a shape too negative for the data leaves none to draw.
            terms.push_back([name](const arma::mat&, const autosolver::inv_gamma& folded) {
                const bool shape = folded.shape > 0.0;
                if (!shape || !(folded.scale > 0.0)) {
                    std::ostringstream value;
                    value << (shape ? folded.scale : folded.shape);
                    throw telvo::error("ERROR: The variance labeled '" + name +
                                       "' has no proper posterior: its inverse-gamma prior and\n       the data give " +
                                       (shape ? "the scale " : "the shape ") + value.str() +
                                       ", which must be positive.\n       Raise the " + (shape ? "scale" : "shape") +
                                       " of its prior.");
                }
                return folded;
            });
            // A PARAMETER model's own prior enters through its term.
            constraints.push_back(
                inverseGammaSampler(stream.get(), parameterPrior ? 0 : residPrior, estimator::constraint(nullptr, c->parameter), terms));
            continue;
        }

        // Coefficient shares: a normal full conditional when every share is
        // linear in the label.
        auto solver = std::make_shared<autosolver::solver<autosolver::normal_1D>>(stream.get());
        solver->terms.reserve(shares.size());
        const telvo::evaluate::node var(telvo::evaluate::CMD::VAR, new telvo::evaluate::node(static_cast<double>(entry->second.slot)));
        std::map<int, std::pair<std::vector<autosolver::solution>, std::vector<std::uint32_t>>> blocks;
        bool failed = false;
        for (const auto& s : shares) {
            estimator::Outcome& M = *models.at(s.modelIndex);
            const arma::uvec positions = columnsOf(s.positions);
            const arma::uvec dataColumns = positions.n_elem ? arma::uvec(M.fixedPredictors(positions)) : arma::uvec();
            autosolver::solution sol(std::make_shared<autosolver::_parameter_solution>(var, dataColumns, positions));
            for (std::uint32_t k : s.computePositions) {
                std::unique_ptr<telvo::evaluate::node> term(M.computes.at(k).node->copy());
                term->convert_minus();
                term->expand_multi(&var);
                const std::uint32_t number = k + static_cast<std::uint32_t>(M.fixedPredictors.n_elem);
                if (term->count(&var) > 0) {
                    telvo::evaluate::node* factor = term->factor_out(&var);
                    if (factor == nullptr) {
                        failed = true;
                        break;
                    }
                    sol += autosolver::computation(std::shared_ptr<telvo::evaluate::node>(factor), number);
                } else {
                    sol += autosolver::computation(std::shared_ptr<telvo::evaluate::node>(term.release()), number);
                }
            }
            if (failed) break;
            const int b = list.has_multi(static_cast<unsigned>(s.modelIndex));
            if (b == -1) {
                solver->terms.push_back(M.distributionFunc(distribution_type::parameter_term, sol));
            } else {
                if (M.outcomes.n_elem != 1) throw telvo::error_debug("Does not work for multivariate models");
                blocks[b].first.push_back(sol);
                blocks[b].second.push_back(static_cast<std::uint32_t>(M.outcomes[0]));
            }
        }
        for (const auto& [b, parts] : blocks)
            solver->terms.push_back(models.at(static_cast<std::size_t>(b))->distributionFunc(
                distribution_type::parameter_term, autosolver::solution::multivariate(parts.first, parts.second)));
        if (failed) {
            startInside();
            constraints.push_back(c);
        } else {
            constraints.push_back(std::make_shared<estimator::auto_constraint<autosolver::normal_1D>>(
                solver, estimator::constraint(nullptr, c->parameter)));
        }
    }
}

void Outcomes::buildPhantomCorrelations(const telvo::ModelList& list) {
    for (const auto& v : list.variables(telvo::model::phantom, false)) {
        const telvo::Model& own = list[v];
        // The correlation sampler always estimates the correlation; a value
        // written for it would be ignored without a word.
        if (!own.residualVariance.isEmpty && !own.residualVariance.isEstimated)
            throw telvo::error("ERROR: A correlation carried by a phantom variable cannot be fixed to a value.\n"
                               "       Problem specification: '" +
                               telvo::sem::correlationParse(v->name) + "'");
        const unsigned j = static_cast<unsigned>(levels - 1 - (own.levels > 0 ? own.levels : 0));
        estimator::constraint r(v->name);
        auto L = std::make_unique<estimator::likelihood>();
        for (const auto& e : list.constraintInfo(v)) {
            estimator::Outcome& M = *models.at(e.model);
            r += *M.constraint(parameter_type::phantom_loading, e.position, j);
            if (j == M.level) {
                const telvo::Model& entry = list.models.at(e.model);
                if (entry.kind() != 9)
                    for (const auto& t : entry.outcomes)
                        if (list.has_multi(t) != -1)
                            throw telvo::error_debug("Multi Models not allowed with Phantom Variables at level-1");
                L->functions.push_back(M.likelihoodFunc(estimator::observations));
            } else {
                L->functions.push_back(M.likelihoodFunc(estimator::random_effects));
            }
        }
        // The phantom's own model: the first whose outcomes name the variable.
        const std::size_t index = static_cast<std::size_t>(&own - list.models.data());
        auto* phantom = dynamic_cast<Phantom*>(models.at(index).get());
        if (phantom == nullptr) throw telvo::error_debug("Could not find phantom model.");
        // The elliptical slice step takes the standard normal prior as its
        // ellipse, so only the Metropolis step scores the phantom's own term.
        if (!estimator::Outcome::ess_sampler) L->functions.push_back(phantom->likelihoodFunc(estimator::observations));
        phantom->addRho(r);
        phantom->addLL(L.release(), estimator::observations);
    }
}

}  // namespace telvo::sem
