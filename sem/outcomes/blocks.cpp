// Phases 7 to 9 of the outcome set: multivariate residual blocks, PARAMETER
// priors and computations, and the pairing of variance models with the
// outcome models whose residual variance they model.

#include "app/error.hpp"
#include "expr/node.hpp"
#include "sem/computation.hpp"
#include "sem/models/blocks/multi_scale.hpp"
#include "sem/models/blocks/multi_struct.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "sem/models/blocks/multi_weighted_struct.hpp"
#include "sem/models/blocks/multi_weighted_unstruct.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/normal/factor_scale.hpp"
#include "sem/models/normal/normal_scale.hpp"
#include "sem/models/probit/ordinal_scale.hpp"
#include "sem/models/normal/yjt.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/parameter.hpp"

namespace telvo::sem {

namespace {

// Two terms match on variable identity, term type and modifier; the parameter is not compared, so
// a block's term finds its outcome even where the two carry different fixed or starting values.
bool sameTerm(const telvo::model::anyVariable& a, const telvo::model::anyVariable& b) {
    return a.variable == b.variable && a.termType == b.termType && a.modifier.string() == b.modifier.string() &&
           a.modifier.var == b.modifier.var;
}

}  // namespace

// Replaces the entry of each residual block in models with a block object built over its members'
// models. The members must already stand in models at their list indices: the block receives
// shared pointers to those same objects, not copies. A labelled variance that is computed, a
// weighted scale block or a member with cluster-specific variances stops the set-up with an error.
void Outcomes::buildBlocks(const telvo::ModelList& list) {
    for (const unsigned b : list.subset_multi()) {
        const telvo::Model& B = list.models.at(b);
        if (B.kind() != 9) continue;
        // Positions in this list and positions in B.fixed are used side by side below (modelled
        // variances come from the first, fixed variances from the second), so both must list the
        // members in the same order.
        const std::vector<unsigned> memberIndices = list.find_multi(B);
        if (memberIndices.empty()) throw telvo::error_debug("Could not find models for multi");
        std::vector<std::shared_ptr<estimator::Outcome>> members;
        for (unsigned i : memberIndices) members.push_back(models.at(i));

        // The two vectors run in parallel: entry i of the values belongs to the member position at
        // entry i of the index. With members whose variances are free, fixed at 0.5 and ordinal,
        // they end as {1, 2} and {0.5, 1.0}.
        std::vector<unsigned> fixedVarianceIndex;
        std::vector<double> fixedVarianceValues;
        for (std::size_t j = 0; j < B.fixed.size(); ++j) {
            const telvo::model::anyVariable& t = B.fixed[j];
            // The label of a residual variance is read from the model that has the term as an
            // outcome, so that model is looked up first; the search stops at the first model that
            // matches.
            const telvo::Model* own = nullptr;
            for (const telvo::Model& m : list.models) {
                for (const auto& o : m.outcomes)
                    if (sameTerm(o, t)) own = &m;
                if (own != nullptr) break;
            }
            if (own == nullptr) throw telvo::error_debug("Unable to find model in multi.");
            // The lookup runs for unlabelled variances too, but its result counts only when the
            // variance is labelled. A label that merely names an estimated parameter passes.
            const auto entry = labelMap.find(own->residualVariance.label());
            if (own->residualVariance.isLabeled && entry != labelMap.end() && entry->second.computed)
                throw telvo::error(
                    "ERROR: Cannot set variances to a computed parameter with multivariate models.\n"
                    "       Phantom variable correlations are required.\n"
                    "       Set 'OPTIONS: use_phantom;' and rerun the model.");
            // This test comes before the ordinal one, so a variance with a given value keeps that
            // value; the 1 is used only for an ordinal member whose variance is still marked as
            // estimated.
            if (!t.param.isEstimated) {
                fixedVarianceIndex.push_back(static_cast<unsigned>(j));
                fixedVarianceValues.push_back(t.param.value());
            } else if (t.variable && t.variable->kind == telvo::data::type::ordinal) {
                // A probit member's residual variance is fixed at 1.
                fixedVarianceIndex.push_back(static_cast<unsigned>(j));
                fixedVarianceValues.push_back(1.0);
            }
        }
        bool hasVarianceModel = false;
        std::vector<arma::uword> modelledPositions;
        for (std::size_t j = 0; j < memberIndices.size(); ++j) {
            const auto l = list.models.at(memberIndices[j]).link;
            if (l == telvo::model::yjt_scale || l == telvo::model::scale) modelledPositions.push_back(j);
        }
        // One modelled variance is enough to make the whole block a scale block; the positions
        // tell it which members are concerned.
        hasVarianceModel = !modelledPositions.empty();
        const bool fixedCorrelations = !B.fixed_correlations().first.empty();

        // A scale block under sampling weights is refused by the set-up.
        const bool weighted = B.link == telvo::model::weighted;
        // The choice of class below tests for variance models before weights, and the scale block
        // is passed no weights. Without this stop a weighted block with a variance model would
        // lose its weights silently.
        if (weighted && hasVarianceModel) throw telvo::error_debug("MultiScale models do not support weights.");

        // Collects the member names as one string such as "y1, y2" for the prior check at the end
        // of the loop.
        std::string names;
        for (unsigned i : memberIndices) {
            const telvo::Model& member = list.models.at(i);
            const std::string name = member.outcomes.front().variable ? member.outcomes.front().variable->name : "";
            names += (names.empty() ? "" : ", ") + name;
            // Cluster-specific residual variances have no place in a common
            // residual covariance matrix.
            if (dynamic_cast<const NormalHev*>(models.at(i).get()))
                throw telvo::error("ERROR: The residual of '" + name +
                                   "' cannot be correlated with other outcomes while its residual variances\n"
                                   "       differ by cluster (OPTIONS: hev). Remove hev or the residual correlation,\n"
                                   "       or set 'OPTIONS: use_phantom;' to carry the correlation by a phantom variable.");
        }
        const int L = B.levels > 0 ? B.levels : 0;
        // Levels are counted from the other end here: with levels = 2, L = 0 gives 1 and L = 1
        // gives 0. L must stay below levels, since a negative result would wrap in the unsigned
        // cast. The clusters and weights are still fetched by L itself.
        const unsigned blockLevel = static_cast<unsigned>(levels - L - 1);
        const estimator::cluster units = mcmc->clusters(L);
        const arma::uvec fixedIndex = arma::conv_to<arma::uvec>::from(fixedVarianceIndex);
        const arma::vec fixedValues(fixedVarianceValues);
        // The classes chosen below all convert to this base type. Variance models decide first,
        // then fixed correlations, then weights, so a weighted block with fixed correlations
        // becomes a MultiWeightedStruct.
        std::shared_ptr<MultiUnstruct> block;
        if (hasVarianceModel) {
            // The scale block keeps the fixed correlations (the implicit
            // zeros included) and draws the free ones.
            const auto fixed = B.fixed_correlations();
            // Unlike the other block classes, this one is not handed the priors, but it does
            // receive the positions of the modelled variances.
            block = std::make_shared<MultiScale>(
                this, members, blockLevel, units, fixedIndex, fixedValues, arma::uvec(modelledPositions),
                arma::conv_to<arma::uvec>::from(std::vector<arma::uword>(fixed.first.begin(), fixed.first.end())),
                arma::vec(std::vector<double>(fixed.second.begin(), fixed.second.end())));
        } else if (fixedCorrelations) {
            // The first part lists the fixed correlations and the second their values, matched
            // entry by entry, so the two must be converted without reordering.
            const auto fixed = B.fixed_correlations();
            const arma::uvec pairs =
                arma::conv_to<arma::uvec>::from(std::vector<arma::uword>(fixed.first.begin(), fixed.first.end()));
            const arma::vec values(std::vector<double>(fixed.second.begin(), fixed.second.end()));
            if (weighted)
                block = std::make_shared<MultiWeightedStruct>(this, members, blockLevel, units, priors, fixedIndex,
                                                              fixedValues, pairs, values, mcmc->weights(L));
            else
                block = std::make_shared<MultiStruct>(this, members, blockLevel, units, priors, fixedIndex,
                                                      fixedValues, pairs, values);
        } else if (weighted) {
            block = std::make_shared<MultiWeightedUnstruct>(this, members, blockLevel, units, priors, fixedIndex,
                                                            fixedValues, mcmc->weights(L));
        } else {
            block = std::make_shared<MultiUnstruct>(this, members, blockLevel, units, priors, fixedIndex, fixedValues);
        }
        // The priors are checked before the block is stored, so an error here leaves the old entry
        // of models in place. Registration comes last, when models already shares ownership of the
        // block.
        block->checkPriors(names);
        models.at(b) = block;
        block->register_ptrs();
    }
}

// Appends one object per PARAMETER prior or computation, in list order. Other phases find a model
// by its list index, so these entries must come after all others in the list, and models must
// already hold one entry for each of those.
void Outcomes::buildParameters(const telvo::ModelList& list) {
    for (const telvo::Model& m : list.models) {
        const int kind = m.kind();
        if (kind == 10) {
            const int L = m.levels > 0 ? m.levels : 0;
            const estimator::cluster units = mcmc->clusters(L);
            const telvo::model::anyVariable& outcome = m.outcomes.at(0);
            // The outcome's modifier names the prior's distribution, and the first two fixed
            // parameters are its arguments, in that order. With fewer than two, the at() calls
            // throw.
            const auto kindOfPrior = static_cast<distribution>(telvo::sem::parse_distribution(outcome.modifier.string()));
            const std::vector<telvo::model::parameter> inputs = m.fixedParameters();
            const double a = inputs.at(0).value();
            const double b = inputs.at(1).value();
            auto parameter = std::make_shared<Parameter>(this, units, kindOfPrior, a, b);
            models.push_back(parameter);
            if (outcome.param.hasStart) parameter->addStarts(arma::vec{outcome.param.startValue});
        } else if (kind == 11) {
            // The lookup uses the lower-case full name, so the keys of labelMap must be in lower
            // case as well.
            const std::string name = m.outcomes.at(0).fullname_lower();
            const auto entry = labelMap.find(name);
            if (entry == labelMap.end()) throw telvo::error_debug("Could not find parameter name in map.");
            // A stand-alone parameter carrying only the label serves as the search key for every
            // place in the models that the computed value constrains.
            telvo::model::parameter p;
            p.labelText = name;
            p.isEmpty = false;
            p.isLabeled = true;
            p.isEstimated = true;
            for (const auto& place : list.constraintInfo(p))
                if (place.type == parameter_type::residual_correlation)
                    throw telvo::error("ERORR: Cannot fix a correlation to a computed value.\n"
                                       "       Problem specification: '" +
                                       name + "'");
            // The computation is given its own copy of the expression, so the tree held in
            // labelMap stays separate from it.
            models.push_back(std::make_shared<Computation>(this, entry->second.node->copy()));
        }
    }
}

// Hands each variance model to the outcome model it belongs to. Both must already be in models.
// The link is a raw pointer and ownership remains with models, so replacing the variance model's
// entry afterwards would leave the outcome model with a stale pointer.
void Outcomes::pairVarianceModels(const telvo::ModelList& list) {
    for (const auto& pair : list.scale_pairs()) {
        switch (pair.outcomeKind) {
            case 1: {
                // The latent scale of an ordinal outcome is fixed by a unit
                // variance where the variance predictors are 0; a free
                // intercept of the variance model would leave it unidentified.
                const telvo::Model& V = list.models.at(pair.varianceModel);
                // Only an estimated intercept is refused; a variance model without an intercept
                // term, or with a fixed one, goes on to the link.
                for (const auto& t : V.fixed)
                    if (t.variable && t.variable->kind == telvo::data::type::intercept && t.param.isEstimated) {
                        const std::string name = V.outcomes.empty() || !V.outcomes.front().variable
                                                     ? std::string()
                                                     : V.outcomes.front().variable->name;
                        throw telvo::error("ERROR: The variance model of the ordinal outcome '" + name +
                                           "' has a free intercept,\n"
                                           "       which leaves the latent scale unidentified. Fix the intercept at 0:\n"
                                           "       var(" + name + ") ~ 1@0 followed by the predictors.");
                    }
                // A cast yields null when an entry has another type, so a mismatched pair ends in
                // the error below instead of a wrong link.
                auto* outcome = dynamic_cast<OrdinalScale*>(models.at(pair.outcomeModel).get());
                auto* variance = dynamic_cast<LogScale*>(models.at(pair.varianceModel).get());
                if (!outcome || !variance) throw telvo::error_debug("Cannot form variance link.");
                outcome->addLogScale(variance);
                break;
            }
            case 0:
            case 7: {
                // Under the Yeo-Johnson link the variance model belongs to
                // the model inside the wrapper. A FactorScale is a
                // NormalScale with its factor's column as the outcome.
                estimator::Outcome* held = models.at(pair.outcomeModel).get();
                // At most one of these casts is expected to apply. An unwrapped model is left as
                // it is, and a null entry passes through both casts to the error below.
                if (auto* wrapped = dynamic_cast<yjt<NormalScale>*>(held)) held = wrapped->model.get();
                if (auto* wrapped = dynamic_cast<yjt<FactorScale>*>(held)) held = wrapped->model.get();
                auto* outcome = dynamic_cast<NormalScale*>(held);
                auto* variance = dynamic_cast<LogScale*>(models.at(pair.varianceModel).get());
                if (!outcome || !variance) throw telvo::error_debug("Cannot form variance link.");
                outcome->addLogScale(variance);
                break;
            }
            default: throw telvo::error_debug("Cannot form variance link.");
        }
    }
}

}  // namespace telvo::sem
