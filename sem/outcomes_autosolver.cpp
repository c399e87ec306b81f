// Phase 12 of the outcome set: exact normal full conditionals for the values
// a model imputes. The missing values (or latent responses) of an outcome are
// scored by its own model and by every model that uses it as a predictor;
// where each of these means is linear in the outcome (A times the outcome
// plus B), the full conditional is a product of normal terms that a solver
// folds at draw time.

#include <map>
#include <string>
#include <utility>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "sem/outcomes.hpp"
#include "sem/solution.hpp"

namespace telvo::sem {

namespace {

constexpr std::uint32_t ownTerm = 4294967295u;

bool laggedOutcome(const telvo::Model& m) { return m.lagged(); }

// The solution of one model's share in the full conditional of data column
// `target`; empty when the share is not linear in it.
autosolver::solution shareSolution(const telvo::model::autosolver_info& e, const estimator::Outcome& M,
                                   const std::uint32_t& target) {
    if (e.kind == 0) {
        const std::uint32_t p = e.positions.at(0);
        return autosolver::solution::constant(p, static_cast<std::uint32_t>(M.fixedPredictors.at(p)));
    }
    if (e.kind == 2) {
        if (!M.randomPredictors.empty() && e.positions.at(0) < M.randomPredictors[0].n_elem)
            return autosolver::solution::constant(
                e.positions[0], static_cast<std::uint32_t>(M.randomPredictors[0][e.positions[0]]));
        return autosolver::solution();
    }
    const telvo::evaluate::node D = telvo::evaluate::node::data(target);
    if (!e.computePositions.empty() && M.computes.at(e.computePositions.front()).node->count(&D) != 1)
        return autosolver::solution();
    autosolver::solution sol = autosolver::solution::product(e.positions, target);
    for (std::uint32_t k : e.computePositions) {
        std::unique_ptr<telvo::evaluate::node> term(M.computes.at(k).node->copy());
        term->convert_minus();
        term->expand_multi(&D);
        // A term in which the target occurs more than once is not linear in it.
        if (term->count(&D) != 1 || term->distribute_plus(&D) == nullptr) return autosolver::solution();
        std::shared_ptr<telvo::evaluate::node> factor(term->factor_out(&D));
        if (!factor) return autosolver::solution();
        telvo::evaluate::node* coefficient = factor->remove(D);
        std::shared_ptr<telvo::evaluate::node> kept =
            coefficient == factor.get() ? factor : std::shared_ptr<telvo::evaluate::node>(coefficient->copy());
        sol += autosolver::computation(kept, k + static_cast<std::uint32_t>(M.fixedPredictors.n_elem));
    }
    return sol;
}

}  // namespace

void Outcomes::solveSingleOutcomes(const telvo::ModelList& list) {
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        const auto link = M.link;
        if (link == telvo::model::yjt || link == telvo::model::yjt_scale || link == telvo::model::variance_model)
            continue;
        const int kind = M.kind();
        if (kind == 9 || kind == 10 || kind == 11) continue;
        if (!(M.pair().identity || M.outcomes.size() > 1) || laggedOutcome(M)) continue;
        estimator::Outcome& own = *models.at(m);
        for (std::size_t k = 0; k < M.outcomes.size(); ++k) {
            const telvo::model::anyVariable& t = M.outcomes[k];
            const std::vector<telvo::model::autosolver_info> shares = list.autosolverInfo(t);
            if (shares.empty()) continue;
            if (t.termType == telvo::model::phantom && shares.size() != 2) continue;
            auto s = std::make_shared<autosolver::solver<autosolver::normal>>(stream.get());
            s->terms.reserve(shares.size() + 1);
            // Only values the model draws need a full conditional: imputed
            // outcomes and the latent responses of a probit model.
            if (!own.missing && own.type != telvo::data::type::ordinal) continue;
            const int level = static_cast<int>(own.level);
            if (M.outcomes.size() == 1) {
                const int b = list.has_multi(t);
                if (b == -1) {
                    s->terms.push_back(own.distributionFunc(distribution_type::predictor_term, autosolver::solution(), level));
                } else {
                    s->terms.push_back(models.at(static_cast<std::size_t>(b))->distributionFunc(
                        distribution_type::predictor_term,
                        autosolver::solution::constant(static_cast<std::uint32_t>(own.outcomes.at(k)), ownTerm), level));
                }
            }
            std::uint32_t target;
            if (own.type == telvo::data::type::ordinal) {
                target = M.latentIndicators().at(k);
            } else if (own.type == telvo::data::type::missing_indicator) {
                target = M.missingIndicators().at(k);
            } else {
                target = static_cast<std::uint32_t>(own.outcomes.at(k));
            }
            std::map<int, std::pair<std::vector<autosolver::solution>, std::vector<std::uint32_t>>> blocks;
            bool failed = false;
            for (const auto& e : shares) {
                const estimator::Outcome& user = *models.at(static_cast<std::size_t>(e.modelIndex));
                const autosolver::solution sol = shareSolution(e, user, target);
                if (sol.empty()) {
                    failed = true;
                    break;
                }
                const int b = list.has_multi(static_cast<unsigned>(e.modelIndex));
                if (b == -1) {
                    s->terms.push_back(user.distributionFunc(static_cast<distribution_type>(e.kind), sol, level));
                } else {
                    if (user.outcomes.n_elem != 1) throw telvo::error_debug("Does not work for multivariate models");
                    blocks[b].first.push_back(sol);
                    blocks[b].second.push_back(static_cast<std::uint32_t>(user.outcomes[0]));
                }
            }
            for (const auto& [b, parts] : blocks)
                s->terms.push_back(models.at(static_cast<std::size_t>(b))->distributionFunc(
                    distribution_type::predictor_term, autosolver::solution::multivariate(parts.first, parts.second),
                    level));
            if (!failed) {
                own.addDist(s, distribution_type::predictor_term);
            } else if (M.outcomes.size() > 1) {
                own.addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), distribution_type::predictor_term);
            }
        }
    }
}

// The joint draws of the latent members of multivariate blocks. Blocks are
// refused when the outcome set is built (their classes come with a later
// subsystem), so no block reaches this pass yet.
void Outcomes::solveBlocks(const telvo::ModelList&) {}

// The lag controllers' full conditionals: per lag slot one term set folded
// once per occasion. Slot 0 holds the terms of the outcome's own values (its
// own predictive term, then every model that reads the outcome or a lag copy
// of it, lag n scoring the value n occasions later); slot d holds those of the
// value d occasions before a cluster's first (the controller's prior, then
// every model that reads lag n >= d, at occasion n - d).
void Outcomes::solveLags(const telvo::ModelList& list) {
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        const auto link = M.link;
        if (link == telvo::model::yjt || link == telvo::model::yjt_scale || link == telvo::model::variance_model)
            continue;
        const int kind = M.kind();
        if (kind == 8 || kind == 9 || kind == 10 || kind == 11) continue;
        if (!(M.pair().identity || M.outcomes.size() > 1) || !laggedOutcome(M)) continue;
        std::shared_ptr<LagController> C;
        for (std::size_t i = 0; i < lagModels.size() && i < lagControllers.size(); ++i)
            if (lagModels[i] == m) C = lagControllers[i];
        if (!C) throw telvo::error_debug("Lagged model without its lag controller.");
        if (M.outcomes.size() != 1) continue;

        const telvo::model::anyVariable& t = M.outcomes.front();
        // An empty share list of a term that some model uses as a predictor
        // means that this use is not linear in the value (a logit user, a
        // random slope): without its term the full conditional would be
        // wrong, so the controller keeps its Metropolis steps.
        bool nonlinear = false;
        auto sharesOf = [&](const telvo::model::anyVariable& term) {
            std::vector<telvo::model::autosolver_info> found = list.autosolverInfo(term);
            if (found.empty() && !list.subset(term, false).empty()) nonlinear = true;
            return found;
        };
        std::vector<telvo::model::autosolver_info> shares = sharesOf(t);
        for (const auto& lagTerm : list.lags(t.variable)) {
            const std::vector<telvo::model::autosolver_info> more = sharesOf(lagTerm);
            shares.insert(shares.end(), more.begin(), more.end());
        }
        if (shares.empty() || nonlinear) continue;

        std::vector<std::shared_ptr<autosolver::osolver>> slots(C->max_lag() + 1);
        slots[0] = std::make_shared<autosolver::osolver>(stream.get());
        for (unsigned k : C->lags()) slots.at(k) = std::make_shared<autosolver::osolver>(stream.get());
        for (auto& slot : slots)
            if (slot) slot->terms.reserve(shares.size() + 1);

        const estimator::Outcome& own = *models.at(m);
        const int ownBlock = list.has_multi(t);
        if (ownBlock == -1) {
            slots[0]->terms.push_back(own.distributionLag(distribution_type::predictor_term, 0, autosolver::solution()));
        } else {
            slots[0]->terms.push_back(models.at(static_cast<std::size_t>(ownBlock))->distributionLag(
                distribution_type::predictor_term, 0,
                autosolver::solution::constant(static_cast<std::uint32_t>(own.outcomes.at(0)), ownTerm)));
        }
        const LagController* controller = C.get();
        for (unsigned k : C->lags())
            slots[k]->terms.push_back([controller](const arma::mat& data, const autosolver::normal& current,
                                                   const unsigned& occasion) {
                return controller->_prior(data, current, occasion);
            });

        // The value entering a model at lag n is read from the lag-n copy.
        auto targetOf = [&](const telvo::model::autosolver_info& e) -> std::uint32_t {
            if (own.type == telvo::data::type::ordinal) return M.latentIndicators().at(0);
            if (own.type == telvo::data::type::missing_indicator) return M.missingIndicators().at(0);
            if (e.lagNumber != 0)
                return t.variable->getLag(telvo::data::modifier(std::to_string(e.lagNumber))).at(0);
            return static_cast<std::uint32_t>(own.outcomes.at(0));
        };
        std::map<std::pair<int, unsigned>, std::pair<std::vector<autosolver::solution>, std::vector<std::uint32_t>>>
            blocks;
        bool failed = false;
        for (const auto& e : shares) {
            if (e.kind == 2) throw telvo::error_debug("Cannot Be Phantom Model");
            const estimator::Outcome& user = *models.at(static_cast<std::size_t>(e.modelIndex));
            const autosolver::solution sol = shareSolution(e, user, targetOf(e));
            if (sol.empty()) {
                failed = true;
                break;
            }
            const unsigned n = static_cast<unsigned>(e.lagNumber);
            const int b = list.has_multi(static_cast<unsigned>(e.modelIndex));
            if (b == -1) {
                const auto kindOf = static_cast<distribution_type>(e.kind);
                slots[0]->terms.push_back(user.distributionLag(kindOf, n, sol));
                for (unsigned d = 1; d <= n; ++d) slots.at(d)->terms.push_back(user.distributionLag(kindOf, n - d, sol));
            } else {
                if (n > 1) throw telvo::error_debug("Only lag 1 supported");
                if (user.outcomes.n_elem != 1) throw telvo::error_debug("Does not work for multivariate models");
                auto& parts = blocks[{b, n}];
                parts.first.push_back(sol);
                parts.second.push_back(static_cast<std::uint32_t>(user.outcomes[0]));
            }
        }
        for (const auto& [key, parts] : blocks) {
            const auto& [b, n] = key;
            if (n > 1) throw telvo::error_debug("Only lag 1 supported");
            const estimator::Outcome& block = *models.at(static_cast<std::size_t>(b));
            const autosolver::solution combined = autosolver::solution::multivariate(parts.first, parts.second);
            slots[0]->terms.push_back(block.distributionLag(distribution_type::predictor_term, n, combined));
            for (unsigned d = 1; d <= n; ++d)
                slots.at(d)->terms.push_back(block.distributionLag(distribution_type::predictor_term, n - d, combined));
        }
        // Without an exact term for every share the controller keeps its
        // Metropolis steps.
        if (!failed) C->add_solver(slots);
    }
}

}  // namespace telvo::sem
