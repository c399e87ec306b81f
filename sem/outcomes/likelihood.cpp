// Phase 11 of the outcome set: a value that a model imputes by Metropolis is
// scored by every model in which it is a predictor, so each model and each
// lag controller receives the log-likelihood functions of those models.

#include <algorithm>

#include "app/error.hpp"
#include "sem/outcomes/outcomes.hpp"

namespace telvo::sem {

namespace {

// Replaces a variance model by the outcome model that owns it, then a model
// whose outcome belongs to a multivariate block by that block.
unsigned carrier(const telvo::ModelList& list, const std::vector<telvo::model::scale_info>& pairs, unsigned index) {
    for (const auto& p : pairs)
        if (p.varianceModel == index) index = p.outcomeModel;
    for (const auto& t : list.models.at(index).outcomes) {
        const int b = list.has_multi(t);
        if (b != -1) return static_cast<unsigned>(b);
    }
    return index;
}

}  // namespace

void Outcomes::wireDependentLikelihoods(const telvo::ModelList& list) {
    const std::vector<telvo::model::scale_info> pairs = list.scale_pairs();
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        const int kind = M.kind();
        if (kind == 8 || kind == 9 || kind == 10 || kind == 11) continue;
        if (M.lagged()) continue;

        std::vector<unsigned> indices;
        for (const auto& t : M.outcomes) {
            const std::vector<unsigned> users = list.subset(t, true);
            indices.insert(indices.end(), users.begin(), users.end());
            if (M.link != telvo::model::logit && t.variable && t.variable->kind == telvo::data::type::ordinal &&
                t.termType == telvo::model::plain) {
                const std::vector<unsigned> latentUsers = list.subset(t.variable, telvo::model::latent, false);
                indices.insert(indices.end(), latentUsers.begin(), latentUsers.end());
            }
        }
        for (unsigned& i : indices) i = carrier(list, pairs, i);
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

        const unsigned ownLevel = models.at(m)->level;
        auto ll = std::make_unique<estimator::likelihood>();
        for (unsigned k : indices)
            if (models.at(k)->level <= ownLevel) ll->functions.push_back(models[k]->likelihoodFunc(estimator::observations));
        if (ll->functions.size() >= 2) models[m]->addLL(ll.release(), estimator::observations);
    }
}

void Outcomes::wireLagLikelihoods(const telvo::ModelList& list) {
    const std::vector<telvo::model::scale_info> pairs = list.scale_pairs();
    std::size_t counter = 0;
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        if (!M.lagged()) continue;
        LagController& C = *lagControllers.at(counter++);
        if (M.outcomes.size() != 1) throw telvo::error_debug("Cannot Have lagged multiple outcomes");
        const telvo::model::anyVariable& t = M.outcomes.front();

        std::vector<std::pair<unsigned, unsigned>> uses;
        for (unsigned k : list.subset(t, true)) uses.emplace_back(k, 0u);
        for (const auto& lagTerm : list.lags(t.variable)) {
            const unsigned n = lagTerm.termType == telvo::model::lag ? lagTerm.modifier.number() : 0u;
            for (unsigned k : list.subset(lagTerm, false)) uses.emplace_back(k, n);
        }
        for (auto& u : uses) u.first = carrier(list, pairs, u.first);
        std::sort(uses.begin(), uses.end());
        uses.erase(std::unique(uses.begin(), uses.end()), uses.end());

        std::vector<std::shared_ptr<estimator::likelihood>> slots(C.max_lag() + 1);
        slots[0] = std::make_shared<estimator::likelihood>();
        for (unsigned k : C.lags()) slots[k] = std::make_shared<estimator::likelihood>();
        const unsigned ownLevel = models.at(m)->level;
        for (const auto& [k, n] : uses) {
            estimator::Outcome& user = *models.at(k);
            if (user.level > ownLevel) continue;
            slots[0]->functions.push_back(user.likelihoodFunc(n, estimator::observations));
            // The pre-sample value d occasions before the first enters a model
            // that reads lag n at occasion n - d.
            for (unsigned d = 1; d <= n; ++d)
                slots.at(d)->functions.push_back(user.likelihoodFunc(n - d, estimator::observations));
        }
        C.add_LL(slots);
    }
}

}  // namespace telvo::sem
