// Where a predictor term or a label enters the models linearly (a normal full
// conditional) or as a residual variance (an inverse-gamma full conditional),
// so that the estimator can draw it in closed form; and which variance model
// belongs to which outcome model.

#include <string>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "app/error.hpp"
#include "model/model_grammar.hpp"
#include "model/model_list.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;
using telvo::model::autosolver_info;

bool hasOutcomeType(const telvo::Model& m, telvo::model::type t) {
    for (const auto& o : m.outcomes)
        if (o.termType == t) return true;
    return false;
}

// A lag is read only from a lag term with a numeric modifier. A missing modifier, or one given by
// a variable, yields 0, the same value that a term without a lag gets.
std::int32_t lagOf(const anyVariable& t) {
    if (t.termType != telvo::model::lag || t.modifier.empty() || t.modifier.var) return 0;
    return static_cast<std::int32_t>(t.modifier.number());
}

std::vector<std::uint32_t> computedUsing(const telvo::Model& m, const anyVariable& t) {
    std::vector<std::uint32_t> positions;
    for (std::uint32_t i = 0; i < m.fixedCompute.size(); ++i)
        if (m.fixedCompute[i].has(t)) positions.push_back(i);
    return positions;
}

// Packs one model's contribution. The kind tells how the quantity enters: 0 as a fixed term, 1
// when computed terms use it too, 2 as a phantom predictor, 3 for a label's coefficients or
// distribution. Variance records come from variance(p) instead.
autosolver_info linearRecord(unsigned p, std::int32_t lag, const std::vector<unsigned>& fixedPositions,
                             const std::vector<std::uint32_t>& computePositions, std::int32_t kind) {
    autosolver_info info;
    info.modelIndex = static_cast<std::int32_t>(p);
    info.lagNumber = lag;
    info.positions.assign(fixedPositions.begin(), fixedPositions.end());
    info.computePositions = computePositions;
    info.kind = kind;
    return info;
}

// Gives the level that autosolverInfo compares with a model's levels. For mean and random_effect
// terms a level above 0 becomes 0 and level 0 becomes -1, so a mean term of a level 2 variable
// fits only a model whose levels is 0.
int phantomTermLevel(const anyVariable& t) {
    const int lv = static_cast<int>(t.variable->level);
    if (t.termType == telvo::model::mean || t.termType == telvo::model::random_effect) return lv > 0 ? 0 : -1;
    return lv;
}

}  // namespace

// Collects one record per model that has T as a predictor. The result is all or nothing: one model
// where T enters in another form empties the list, because a closed-form draw has to combine the
// contributions of all its models. The list is also empty when no model uses T.
std::vector<telvo::model::autosolver_info> ModelList::autosolverInfo(const telvo::model::anyVariable& T) const {
    std::vector<autosolver_info> records;
    if (!T.variable) return {};
    const auto dataType = T.variable->kind;
    if (dataType == telvo::data::type::continuous || dataType == telvo::data::type::latent) {
        for (unsigned p = 0; p < models.size(); ++p) {
            const auto& m = models[p];
            if (!m.has(T, false)) continue;
            const int k = m.kind();
            // Kind 9 is the multivariate block, the number requireBlock tests for. It is passed
            // over without spoiling the records of the other models.
            if (k == 9) continue;
            if (k == 1 && m.link == telvo::model::logit) return {};
            if (k == 0 || k == 1 || k == 6 || k == 7) {
                if (!m.hasFixedOnly(T)) return {};
                const auto C = computedUsing(m, T);
                records.push_back(linearRecord(p, lagOf(T), m.fixedIndicators(T), C, C.empty() ? 0 : 1));
                continue;
            }
            return {};
        }
        return records;
    }
    if (dataType == telvo::data::type::ordinal) {
        // An ordinal variable qualifies only through its latent counterpart. If T itself is a
        // predictor anywhere, the search ends before the latent term is looked for.
        for (const auto& m : models)
            if (m.has(T, false)) return {};
        anyVariable latentTerm(T.variable, telvo::model::latent);
        for (unsigned p : subset(T.variable, telvo::model::latent, false)) {
            const auto& m = models[p];
            const int k = m.kind();
            if (k == 1 && m.link == telvo::model::logit) return {};
            if (k == 0 || k == 1 || k == 6 || k == 7) {
                if (!m.hasFixedOnly(latentTerm)) return {};
                const auto C = computedUsing(m, latentTerm);
                records.push_back(
                    linearRecord(p, lagOf(T), m.fixedIndicators(latentTerm), C, C.empty() ? 0 : 1));
                continue;
            }
            return {};
        }
        return records;
    }
    if (dataType == telvo::data::type::phantom) {
        for (unsigned p = 0; p < models.size(); ++p) {
            const auto& m = models[p];
            std::uint32_t position = 0;
            bool found = false;
            for (std::uint32_t i = 0; i < m.phantom.size(); ++i)
                if (m.phantom[i] == T) {
                    position = i;
                    found = true;
                    break;
                }
            if (!found) continue;
            const int k = m.kind();
            if (k == 1 && m.link == telvo::model::logit) return {};
            if (k == 0 || k == 1 || k == 7) {
                if (phantomTermLevel(T) != m.levels) return {};
                records.push_back(linearRecord(p, 0, {position}, {}, 2));
                continue;
            }
            return {};
        }
        return records;
    }
    return {};
}

// Follows the label L through the list in one of two roles, coefficient label (kind 3) or residual
// variance (kind 4). List order matters, since a distribution statement is judged against the
// records gathered so far.
std::vector<telvo::model::autosolver_info> ModelList::autosolverInfo(const telvo::model::parameter& L) const {
    std::vector<autosolver_info> records;
    bool firstTruncated = true;
    bool inverseGammaSeen = false;
    for (unsigned p = 0; p < models.size(); ++p) {
        const auto& m = models[p];
        const int k = m.kind();
        const bool residualIsLabel = m.residualVariance == L;
        if (k == 11) continue;
        if (k == 10) {
            if (!boost::iequals(m.name(), L.label())) continue;
            const int d = telvo::sem::parse_distribution(
                m.outcomes.empty() ? std::string() : m.outcomes.front().modifier.string());
            if (d == 0) {
                records.push_back(linearRecord(p, 0, {}, {}, 3));
            } else if (d == 8 && firstTruncated) {
                records.push_back(linearRecord(p, 0, {}, {}, 3));
                firstTruncated = false;
            } else {
                // The flag turns true on the first statement with code 3 and false again on a
                // second one, so a duplicate is refused, as is a code not handled above. The tests
                // below also demand earlier records, all of kind 4.
                inverseGammaSeen = d == 3 && !inverseGammaSeen;
                if (!inverseGammaSeen) return {};
                if (records.empty()) return {};
                for (const auto& r : records)
                    if (r.kind != 4) return {};
                records.push_back(autosolver_info().variance(p));
            }
            continue;
        }
        const bool varianceOutcome = hasOutcomeType(m, telvo::model::variance);
        const bool linearKind = !varianceOutcome && (k == 0 || k == 1 || k == 6 || k == 7 ||
                                                      hasOutcomeType(m, telvo::model::missing));
        // A model outside the linear kinds is passed over only if L appears nowhere in it. Use as
        // residual variance, random parameter or coefficient ends the search.
        if (!linearKind) {
            if (residualIsLabel || m.hasRandom(L) || !m.checkFixedCompute(L) || !m.fixedIndicators(L).empty() ||
                !m.fixedComputeIndicators(L).empty())
                return {};
            continue;
        }
        if (k == 1 && m.link == telvo::model::logit) return {};
        if ((k == 1 || k == 6 || hasOutcomeType(m, telvo::model::missing)) && residualIsLabel) return {};
        if (m.link == telvo::model::hev && residualIsLabel) return {};
        if (m.link == telvo::model::yjt || m.link == telvo::model::yjt_scale)
            for (const auto& o : m.outcomes)
                for (const auto& op : o.parameter())
                    if (L == op) return {};
        if (!residualIsLabel && !m.hasRandom(L)) {
            if (!m.checkFixedCompute(L)) return {};
            const auto F = m.fixedIndicators(L);
            const auto G = m.fixedComputeIndicators(L);
            if (!F.empty() || !G.empty())
                records.push_back(linearRecord(p, 0, F, std::vector<std::uint32_t>(G.begin(), G.end()), 3));
            continue;
        }
        // Here L is the residual variance or a random term's parameter, because the branch above
        // took the other cases. Only a label used purely as the residual variance passes; the loop
        // below refuses one that also sits on a fixed term.
        if (!residualIsLabel || !m.checkFixedCompute(L) || m.hasRandom(L)) return {};
        for (const auto& t : m.fixed)
            for (const auto& q : t.parameter())
                if (q == L) return {};
        records.push_back(autosolver_info().variance(p));
    }
    if (records.empty()) return records;
    // The two roles cannot mix: kinds {3, 3} or {4, 4} are returned as they are, while {3, 4}
    // gives an empty list, since one value cannot have a normal and an inverse-gamma draw at once.
    bool allNormal = true, allVariance = true;
    for (const auto& r : records) {
        if (r.kind != 3) allNormal = false;
        if (r.kind != 4) allVariance = false;
    }
    if (allNormal || allVariance) return records;
    return {};
}

// Pairs each variance model outside the imputation block with the first regression of the same
// outcome variables. An entry holds the variance model's position, then the regression's position,
// kind and link. The positions go stale once models are erased or reordered.
std::vector<telvo::model::scale_info> ModelList::scale_pairs() const {
    std::vector<telvo::model::scale_info> pairs;
    for (unsigned v = 0; v < models.size(); ++v) {
        const auto& Q = models[v];
        if (Q.blockName == telvo::block::predef::imputation || Q.link != telvo::model::variance_model) continue;
        bool found = false;
        for (unsigned o = 0; o < models.size(); ++o) {
            const auto& P = models[o];
            if (P.blockName == telvo::block::predef::imputation || P.link == telvo::model::variance_model) continue;
            // Every outcome of P must equal every outcome of Q. A regression of y1 and y2
            // therefore does not match a variance model of y1, because y2 differs.
            bool same = true;
            for (const auto& tp : P.outcomes)
                for (const auto& tq : Q.outcomes)
                    if (tp.variable != tq.variable) same = false;
            if (!same) continue;
            pairs.push_back({v, o, P.kind(), P.link});
            found = true;
            break;
        }
        if (!found)
            throw telvo::error("ERROR: Variance model specified without a matching outcome.\n       Problem Model:\n"
                               "           " +
                               Q.command() + telvo::sem::statementLine(Q.line));
    }
    return pairs;
}

}  // namespace telvo
