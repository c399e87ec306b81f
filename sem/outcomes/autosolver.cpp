// Phase 12 of the outcome set: exact normal full conditionals for the values
// a model imputes. The missing values (or latent responses) of an outcome are
// scored by its own model and by every model that uses it as a predictor;
// where each of these means is linear in the outcome (A times the outcome
// plus B), the full conditional is a product of normal terms that a solver
// folds at draw time.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "sem/multi.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/solution.hpp"

namespace telvo::sem {

namespace {

constexpr std::uint32_t ownTerm = 4294967295u;

bool laggedOutcome(const telvo::Model& m) { return m.lagged(); }

// Whether a model's outcome values can have a normal full conditional: not
// under a Yeo-Johnson link, not a variance model, block, PARAMETER prior or
// computation, and with its outcome untransformed (or several outcomes).
bool solvableOutcomes(const telvo::Model& M) {
    const auto link = M.link;
    if (link == telvo::model::yjt || link == telvo::model::yjt_scale || link == telvo::model::variance_model)
        return false;
    const int kind = M.kind();
    if (kind == 9 || kind == 10 || kind == 11) return false;
    return M.pair().identity || M.outcomes.size() > 1;
}

// The pass a share is solved for. They differ in how strictly computed terms
// are checked and in what a share through a random term (a phantom loading)
// gives.
enum class solve_pass { single, block, lag };

// Whether model M reads the target of a plain predictor share through another
// column: the centred copy of a variable that CENTER names, which the
// variable's predictor model keeps at the target's value minus its centre.
bool readsCentredCopy(const telvo::model::autosolver_info& e, const estimator::Outcome& M,
                      const std::uint32_t& target) {
    return e.kind == 0 && M.fixedPredictors.at(e.positions.at(0)) != target;
}

// The kind of term through which a share enters: a share read through the
// centred copy is a product term of the target's own column.
distribution_type shareKind(const telvo::model::autosolver_info& e, const estimator::Outcome& M,
                            const std::uint32_t& target) {
    return readsCentredCopy(e, M, target) ? distribution_type::computed_term
                                          : static_cast<distribution_type>(e.kind);
}

// The solution of one model's share in the full conditional of data column
// `target`; empty when the share is not linear in it. `jointTargets` holds
// the other values drawn jointly with the target (the latent members of a
// block still in its joint draw): a coefficient of the target that depends on
// one of them would make the joint mean nonlinear, so the share fails.
autosolver::solution shareSolution(const telvo::model::autosolver_info& e, const estimator::Outcome& M,
                                   const std::uint32_t& target, const solve_pass& pass,
                                   const std::vector<telvo::evaluate::node>& jointTargets = {}) {
    if (e.kind == 0) {
        const std::uint32_t p = e.positions.at(0);
        // A model that reads the centred copy of the target sees the target
        // minus its centre (the grand mean, or the cluster mean, of the
        // predictor model): the share is then b (t - centre), whose part
        // besides b t is taken from the target's own column.
        if (readsCentredCopy(e, M, target) && pass == solve_pass::single)
            return autosolver::solution::product({p}, target);
        return autosolver::solution::constant(p, static_cast<std::uint32_t>(M.fixedPredictors.at(p)));
    }
    if (e.kind == 2) {
        if (pass == solve_pass::lag) throw telvo::error_debug("Cannot Be Phantom Model");
        if (pass == solve_pass::single && !M.randomPredictors.empty() &&
            e.positions.at(0) < M.randomPredictors[0].n_elem)
            return autosolver::solution::constant(
                e.positions[0], static_cast<std::uint32_t>(M.randomPredictors[0][e.positions[0]]));
        return autosolver::solution();
    }
    const telvo::evaluate::node D = telvo::evaluate::node::data(target);
    // A single target is checked in its first computed term only; a joint
    // target in every one.
    const std::size_t checked =
        pass == solve_pass::block ? e.computePositions.size() : std::min<std::size_t>(1, e.computePositions.size());
    for (std::size_t i = 0; i < checked; ++i)
        if (M.computes.at(e.computePositions[i]).node->count(&D) != 1) return autosolver::solution();
    autosolver::solution sol = autosolver::solution::product(e.positions, target);
    for (std::uint32_t k : e.computePositions) {
        std::unique_ptr<telvo::evaluate::node> term(M.computes.at(k).node->copy());
        term->convert_minus();
        term->expand_multi(&D);
        // A term in which the target occurs more than once is not linear in it.
        if (term->count(&D) != 1 || term->distribute_plus(&D) == nullptr) return autosolver::solution();
        std::shared_ptr<telvo::evaluate::node> factor(term->factor_out(&D));
        if (!factor) return autosolver::solution();
        for (const telvo::evaluate::node& other : jointTargets)
            if (factor->has(&other)) return autosolver::solution();
        telvo::evaluate::node* coefficient = factor->remove(D);
        std::shared_ptr<telvo::evaluate::node> kept =
            coefficient == factor.get() ? factor : std::shared_ptr<telvo::evaluate::node>(coefficient->copy());
        sol += autosolver::computation(kept, k + static_cast<std::uint32_t>(M.fixedPredictors.n_elem));
    }
    return sol;
}

// The shares of models that belong to a multivariate block, gathered per
// block (and per lag for a lagged outcome): a block scores its members
// jointly, so it contributes one term over all of them.
template <typename Key>
class BlockShares {
public:
    void add(const Key& key, const estimator::Outcome& user, const autosolver::solution& s) {
        if (user.outcomes.n_elem != 1) throw telvo::error_debug("Does not work for multivariate models");
        auto& parts = shares[key];
        parts.first.push_back(s);
        parts.second.push_back(static_cast<std::uint32_t>(user.outcomes[0]));
    }
    // Calls f(key, combined solution) for every key, in ascending order.
    template <typename F>
    void forEach(F f) const {
        for (const auto& [key, parts] : shares) f(key, autosolver::solution::multivariate(parts.first, parts.second));
    }

private:
    std::map<Key, std::pair<std::vector<autosolver::solution>, std::vector<std::uint32_t>>> shares;
};

}  // namespace

void Outcomes::solveSingleOutcomes(const telvo::ModelList& list) {
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        if (!solvableOutcomes(M) || laggedOutcome(M)) continue;
        estimator::Outcome& own = *models.at(m);
        for (std::size_t k = 0; k < M.outcomes.size(); ++k) {
            const telvo::model::anyVariable& t = M.outcomes[k];
            const std::vector<telvo::model::autosolver_info> shares = list.autosolverInfo(t);
            if (shares.empty()) {
                // The k-th solver of a model with several outcomes is that of
                // outcome k: one that no other model uses is drawn from the
                // model's own conditional alone.
                if (M.outcomes.size() > 1)
                    own.addDist(std::make_shared<autosolver::solver<autosolver::normal>>(stream.get()),
                                distribution_type::predictor_term);
                continue;
            }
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
            BlockShares<int> blocks;
            std::set<int> centredBlocks;
            bool failed = false;
            for (const auto& e : shares) {
                const estimator::Outcome& user = *models.at(static_cast<std::size_t>(e.modelIndex));
                const autosolver::solution sol = shareSolution(e, user, target, solve_pass::single);
                if (sol.empty()) {
                    failed = true;
                    break;
                }
                const int b = list.has_multi(static_cast<unsigned>(e.modelIndex));
                if (b == -1) {
                    s->terms.push_back(user.distributionFunc(shareKind(e, user, target), sol, level));
                } else {
                    blocks.add(b, user, sol);
                    if (readsCentredCopy(e, user, target)) centredBlocks.insert(b);
                }
            }
            blocks.forEach([&](const int& b, const autosolver::solution& combined) {
                s->terms.push_back(models.at(static_cast<std::size_t>(b))->distributionFunc(
                    centredBlocks.count(b) != 0 ? distribution_type::computed_term : distribution_type::predictor_term,
                    combined, level));
            });
            if (!failed) {
                own.addDist(s, distribution_type::predictor_term);
            } else if (M.outcomes.size() > 1) {
                own.addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), distribution_type::predictor_term);
            }
        }
    }
}

// The joint draws of the latent members of multivariate blocks. The latent
// members of a block are drawn together from one multivariate normal when
// every model that uses them is linear in all of them at once: a member
// without such a share, or whose coefficient in some model depends on another
// member, leaves the joint draw (the block then draws it on its own), and a
// block left with fewer than two joint members gets no joint solver.
void Outcomes::solveBlocks(const telvo::ModelList& list) {
    for (std::size_t b = 0; b < list.models.size(); ++b) {
        const telvo::Model& B = list.models[b];
        if (B.kind() != 9) continue;
        // Member positions whose own model is a latent variable.
        const std::vector<unsigned> memberModels = list.find_multi(B);
        std::vector<std::size_t> joint;
        for (std::size_t p = 0; p < memberModels.size(); ++p)
            if (list.models.at(memberModels[p]).kind() == 7) joint.push_back(p);
        if (joint.size() < 2) continue;

        auto* block = dynamic_cast<Multi*>(models.at(b).get());
        if (block == nullptr) throw telvo::error_debug("Multivariate block without its block model.");
        const arma::uvec& columns = block->outcomes;
        auto leaveJointDraw = [&](const std::vector<std::uint32_t>& left) {
            block->excludeFromMV(arma::conv_to<arma::uvec>::from(std::vector<arma::uword>(left.begin(), left.end())));
            joint.erase(std::remove_if(joint.begin(), joint.end(),
                                       [&](const std::size_t& p) {
                                           return std::find(left.begin(), left.end(), columns.at(p)) != left.end();
                                       }),
                        joint.end());
        };
        auto hasRandomShare = [](const std::vector<telvo::model::autosolver_info>& shares) {
            return std::any_of(shares.begin(), shares.end(),
                               [](const telvo::model::autosolver_info& e) { return e.kind == 2; });
        };

        // Members that no model uses linearly, that load on a phantom, or
        // whose values are transformed are drawn one at a time.
        std::vector<std::uint32_t> excluded;
        for (const std::size_t p : joint) {
            const std::vector<telvo::model::autosolver_info> shares = list.autosolverInfo(B.fixed.at(p));
            const auto link = list.models.at(memberModels[p]).link;
            if (shares.empty() || hasRandomShare(shares) || link == telvo::model::yjt ||
                link == telvo::model::yjt_scale)
                excluded.push_back(static_cast<std::uint32_t>(columns.at(p)));
        }
        if (!excluded.empty()) leaveJointDraw(excluded);
        if (joint.size() < 2) continue;

        const int level = static_cast<int>(block->level);
        std::vector<std::uint32_t> memberColumns;
        for (const unsigned c : B.xind()) memberColumns.push_back(c);
        // A block whose solver cannot be assembled keeps its own draws.
        try {
            while (joint.size() >= 2) {
                // The shares of every model that uses a joint member, by model
                // index, each with the place of its member in the joint draw.
                std::map<std::int32_t, std::vector<std::pair<std::size_t, telvo::model::autosolver_info>>> users;
                bool random = false;
                for (std::size_t q = 0; q < joint.size() && !random; ++q) {
                    const std::vector<telvo::model::autosolver_info> shares =
                        list.autosolverInfo(B.fixed.at(joint[q]));
                    random = hasRandomShare(shares);
                    for (const auto& e : shares) users[e.modelIndex].emplace_back(q, e);
                }
                if (random) break;

                auto s = std::make_shared<autosolver::solver<autosolver::normal_mv>>(stream.get());
                s->terms.push_back(block->distributionFuncMV(distribution_type::predictor_term, autosolver::solution(),
                                                             level));
                BlockShares<int> blocks;
                std::size_t failedPlace = joint.size();
                for (const auto& [g, recorded] : users) {
                    const estimator::Outcome& user = *models.at(static_cast<std::size_t>(g));
                    std::vector<autosolver::solution> places(joint.size());
                    bool computed = false;
                    for (const auto& [q, e] : recorded) {
                        std::vector<telvo::evaluate::node> others;
                        for (std::size_t j = 0; j < joint.size(); ++j)
                            if (j != q)
                                others.push_back(telvo::evaluate::node::data(static_cast<unsigned>(columns.at(joint[j]))));
                        places[q] = shareSolution(e, user, static_cast<std::uint32_t>(columns.at(joint[q])),
                                                  solve_pass::block, others);
                        if (places[q].empty()) {
                            failedPlace = q;
                            break;
                        }
                        computed = computed || e.kind == 1;
                    }
                    if (failedPlace < joint.size()) break;
                    const autosolver::solution share = autosolver::solution::multivariate(places, memberColumns);
                    const int userBlock = list.has_multi(static_cast<unsigned>(g));
                    if (userBlock == -1) {
                        s->terms.push_back(user.distributionFuncMV(
                            computed ? distribution_type::computed_term : distribution_type::predictor_term, share,
                            level));
                    } else {
                        blocks.add(userBlock, user, share);
                    }
                }
                if (failedPlace == joint.size()) {
                    blocks.forEach([&](const int& other, const autosolver::solution& combined) {
                        s->terms.push_back(models.at(static_cast<std::size_t>(other))
                                               ->distributionFuncMV(distribution_type::predictor_term, combined, level));
                    });
                    block->addDist(s, distribution_type::predictor_term);
                    break;
                }
                // The member that cannot be solved jointly leaves the joint
                // draw, and the others are tried again without it.
                leaveJointDraw({static_cast<std::uint32_t>(columns.at(joint[failedPlace]))});
            }
        } catch (const telvo::error&) {
            // The block draws its latent members itself.
        }
    }
}

// The lag controllers' full conditionals: per lag slot one term set folded
// once per occasion. Slot 0 holds the terms of the outcome's own values (its
// own predictive term, then every model that reads the outcome or a lag copy
// of it, lag n scoring the value n occasions later); slot d holds those of the
// value d occasions before a cluster's first (the controller's prior, then
// every model that reads lag n >= d, at occasion n - d).
void Outcomes::solveLags(const telvo::ModelList& list) {
    for (std::size_t m = 0; m < list.models.size(); ++m) {
        const telvo::Model& M = list.models[m];
        if (M.kind() == 8 || !solvableOutcomes(M) || !laggedOutcome(M)) continue;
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
        BlockShares<std::pair<int, unsigned>> blocks;
        bool failed = false;
        for (const auto& e : shares) {
            const estimator::Outcome& user = *models.at(static_cast<std::size_t>(e.modelIndex));
            const autosolver::solution sol = shareSolution(e, user, targetOf(e), solve_pass::lag);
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
                blocks.add({b, n}, user, sol);
            }
        }
        blocks.forEach([&](const std::pair<int, unsigned>& key, const autosolver::solution& combined) {
            const auto& [b, n] = key;
            if (n > 1) throw telvo::error_debug("Only lag 1 supported");
            const estimator::Outcome& block = *models.at(static_cast<std::size_t>(b));
            slots[0]->terms.push_back(block.distributionLag(distribution_type::predictor_term, n, combined));
            for (unsigned d = 1; d <= n; ++d)
                slots.at(d)->terms.push_back(block.distributionLag(distribution_type::predictor_term, n - d, combined));
        });
        // Without an exact term for every share the controller keeps its
        // Metropolis steps.
        if (failed) continue;
        C->add_solver(slots);
        // The terms read the rows of each occasion from blocks that the
        // controller keeps while it draws, one set for the controllers of
        // outcomes with the same series.
        for (const auto& other : lagControllers)
            if (other != C && other->occasionRows && other->cluster.iselectors == C->cluster.iselectors)
                C->occasionRows = other->occasionRows;
        if (!C->occasionRows) {
            C->occasionRows = std::make_shared<normal_common::OccasionBlocks>(C->cluster);
            for (const auto& model : models) model->followOccasionRows(C->occasionRows);
        }
    }
}

}  // namespace telvo::sem
