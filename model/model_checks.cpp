// Completing, checking, folding and regrouping the model list: intercept-only
// models for indicators and latent variables without a model, the refusal of
// mixed inline transformations, the folding of models of one outcome, and the
// multivariate blocks formed from residually correlated outcomes.

#include <algorithm>
#include <climits>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "data/density.hpp"
#include "data/variable.hpp"
#include "data/variable_list.hpp"
#include "model/model_grammar.hpp"
#include "model/model_list.hpp"

namespace telvo {

namespace {

using telvo::model::anyVariable;

const char* interceptWarningHead =
    "WARNING: Automatically specifying intercept only model for\n"
    "         the following variables:\n";

bool inImputationBlock(const telvo::Model& m) { return m.blockName == telvo::block::predef::imputation; }

bool hasTransformedOutcome(const telvo::Model& m) {
    for (const auto& t : m.outcomes)
        if (t.transformed) return true;
    return false;
}

// Decides whether a model may join a multivariate block. Missingness indicators, variance models
// and logit links are kept out. optimize asks this for both ends of a correlation and again for
// each member it adds.
bool eligible(const telvo::Model& m) {
    for (const auto& t : m.outcomes)
        if (t.termType == telvo::model::missing || t.termType == telvo::model::variance) return false;
    const int k = m.kind();
    return k == 0 || k == 7 || (k == 1 && m.link != telvo::model::logit);
}

std::string problemModels(const std::string& head, std::size_t j, const telvo::Model& a, std::size_t i,
                          const telvo::Model& b) {
    return head + "           [" + std::to_string(j) + "] = " + a.command() + "\n" + "           [" +
           std::to_string(i) + "] = " + b.command();
}

// Insertion sort: bounded for an order that is not strict weak.
template <typename T, typename Less>
void boundedSort(std::vector<T>& items, Less less) {
    // Swaps happen only on a strict less, so equal items keep their order. n items cost at most n
    // * (n - 1) / 2 swaps even if the comparison contradicts itself, a case in which std::sort has
    // undefined behaviour.
    for (std::size_t i = 1; i < items.size(); ++i)
        for (std::size_t j = i; j > 0 && less(items[j], items[j - 1]); --j) std::swap(items[j], items[j - 1]);
}

bool contains(const std::vector<unsigned>& v, unsigned x) { return std::find(v.begin(), v.end(), x) != v.end(); }

}  // namespace

// Each missingness indicator used as a predictor needs a model of its own. The indicators are
// copied out, sorted and stripped of duplicates first, so the loop that adds models does not walk
// the list it extends, and an indicator used in three models gets one intercept-only model.
void ModelList::checkMissingModels(const telvo::VariableList& variables) {
    (void)variables;
    std::vector<anyVariable> indicators;
    for (const auto& m : models)
        for (const auto& t : m.subset(telvo::model::missing, false)) indicators.push_back(t);
    boundedSort(indicators, [](const anyVariable& a, const anyVariable& b) { return a < b; });
    std::vector<anyVariable> distinct;
    for (const auto& t : indicators)
        if (distinct.empty() || !(distinct.back() == t)) distinct.push_back(t);

    std::string warning = interceptWarningHead;
    bool added = false;
    for (const auto& t : distinct) {
        bool hasModel = false;
        for (const auto& m : models)
            for (const auto& o : m.outcomes)
                if (o == t) hasModel = true;
        if (hasModel) continue;
        add_model(telvo::block::one_model(t.name() + " ~ 1", telvo::block::predef::model), variables);
        warning += "\n           '" + t.name() + "'";
        added = true;
    }
    if (added) telvo::warning::buffer.push_back(telvo::warning::message(warning));
}

// A latent variable with no model gets "name ~ 1" in the model block. One that has models and
// serves as a predictor gets an extra "name ~ 1" unless one of those models has fixedInterceptSet.
// reduce folds such an extra model into an equivalent one with the same link.
void ModelList::checkFactorModels(const telvo::VariableList& variables) {
    std::string warning = interceptWarningHead;
    bool added = false;
    for (const auto& v : variables.subset(telvo::data::type::latent)) {
        // These pointers go into models, and add_model can move that storage, so they are rebuilt
        // for each variable and not used after a model is added.
        std::vector<const telvo::Model*> own;
        for (const auto& m : models)
            for (const auto& o : m.outcomes)
                if ((o.termType == telvo::model::plain || o.termType == telvo::model::phantom) && o.variable == v) {
                    own.push_back(&m);
                    break;
                }
        if (own.empty()) {
            add_model(telvo::block::one_model(v->name + " ~ 1", telvo::block::predef::model), variables);
            warning += "\n           '" + v->name + "'";
            added = true;
            continue;
        }
        if (!v->latentAsPredictor) continue;
        std::string chosenName;
        unsigned chosenId = UINT_MAX;
        bool settled = false;
        for (const auto* m : own) {
            // The block name comes from the model with the lowest block id: ids 3 and 1 choose the
            // name of 1. The empty-name test admits the first model even if its id is UINT_MAX.
            // Taking over the name keeps the added model on the same side of the imputation block,
            // which reduce does not cross.
            if (chosenName.empty() || m->blockId < chosenId) {
                chosenName = m->blockName;
                chosenId = m->blockId;
            }
            if (m->fixedInterceptSet) {
                settled = true;
                break;
            }
        }
        if (settled) continue;
        add_model(telvo::block::one_model(v->name + " ~ 1", chosenName), variables);
        warning += "\n           '" + v->name + "'";
        added = true;
    }
    if (added) telvo::warning::buffer.push_back(telvo::warning::message(warning + "\n"));
}

// Compares each pair of models once and refuses two regressions of one outcome that reduce could
// not fold. The first test catches a transformed and an untransformed outcome under the same link,
// the second the same outcome under different links, asked in both directions so that list order
// does not matter.
void ModelList::checkTransform() const {
    for (std::size_t i = models.size(); i-- > 1;) {
        for (std::size_t j = i; j-- > 0;) {
            const auto& A = models[j];
            const auto& B = models[i];
            if (A.link == B.link && A.isEquivalent(B) && hasTransformedOutcome(A) != hasTransformedOutcome(B))
                throw telvo::error(problemModels("ERROR: Two models have the same dependent variable but one\n"
                                                 "       has an inline transformation. Problem Models:\n",
                                                 j, A, i, B));
            // Two regressions of one outcome under different links would both
            // draw its missing values; a variance model sits beside its outcome's.
            const bool varianceModel =
                A.link == telvo::model::variance_model || B.link == telvo::model::variance_model;
            if (A.link != B.link && !varianceModel && (A.isEquivalent(B) || B.isEquivalent(A)))
                throw telvo::error(problemModels("ERROR: Two models have the same dependent variable under\n"
                                                 "       different links or transformations. Keep one of them.\n"
                                                 "       Problem Models:\n",
                                                 j, A, i, B));
        }
    }
}

// Folds the list in place. Walking from the back means that an erase shifts only models already
// handled. With regressions of y, x and y, the third folds into the first and the list becomes y,
// x. Variance models are attached afterwards, once the regressions have been folded.
void ModelList::reduce() {
    // Phase 1: every later model of the same outcomes and link folds into the
    // nearest earlier one on the same side of the imputation block.
    for (std::size_t i = models.size(); i-- > 1;) {
        if (i >= models.size()) continue;
        for (std::size_t j = i; j-- > 0;) {
            auto& A = models[j];
            auto& B = models[i];
            if (A.link == B.link && A.isEquivalent(B)) {
                if (inImputationBlock(A) != inImputationBlock(B)) continue;
                A += B;
                models.erase(models.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
            // Only a pair that could not be folded gets here. If both outcomes are transformed and
            // rest on the same variables and term types, the two models conflict and are refused.
            if (hasTransformedOutcome(A) && hasTransformedOutcome(B)) {
                bool same = true;
                for (const auto& ta : A.outcomes)
                    for (const auto& tb : B.outcomes)
                        if (ta.variable != tb.variable || ta.termType != tb.termType) same = false;
                if (same)
                    throw telvo::error(problemModels("ERROR: Two models have the same dependent variable but "
                                                     "different\n       inline transformations. Problem Models:\n",
                                                     j, A, i, B));
            }
        }
    }

    // Phase 2: variance models attach to their outcome's model and stay.
    for (std::size_t q = 0; q < models.size(); ++q) {
        auto& Q = models[q];
        if (inImputationBlock(Q) || Q.link != telvo::model::variance_model) continue;
        // The first matching regression in list order takes the variance model, under the same
        // matching rule as scale_pairs. Nothing is erased in this phase, so the pointer and the
        // positions stay valid.
        telvo::Model* P = nullptr;
        for (auto& candidate : models) {
            if (inImputationBlock(candidate) || candidate.link == telvo::model::variance_model) continue;
            bool same = true;
            for (const auto& tp : candidate.outcomes)
                for (const auto& tq : Q.outcomes)
                    if (tp.variable != tq.variable) same = false;
            if (same) {
                P = &candidate;
                break;
            }
        }
        if (P == nullptr) {
            // The match above fails for a regression of y1 and y2 with a variance model of y1,
            // since y2 differs. This second pass looks for a shared variable only to give that
            // case its own message before the general one.
            for (const auto& candidate : models) {
                if (inImputationBlock(candidate) || candidate.outcomes.size() < 2) continue;
                for (const auto& tp : candidate.outcomes)
                    for (const auto& tq : Q.outcomes)
                        if (tp.variable == tq.variable)
                            throw telvo::error(
                                "ERROR: An outcome of a multivariate regression cannot take a variance model.\n"
                                "       Problem statement: " +
                                candidate.command() + "\n       Problem variance model: " + Q.command() +
                                telvo::sem::statementLine(Q.line));
            }
            throw telvo::error("ERROR: Variance model specified without a matching outcome.\n       Problem Model:\n"
                               "           " +
                               Q.command() + telvo::sem::statementLine(Q.line));
        }
        *P += Q;
    }
}

// Turns residual correlations into multivariate blocks. A correlation arrives as a phantom
// variable that is a predictor in two models. Models linked this way are grouped, each group
// becomes one block with its members and correlations, and the phantoms' own models are erased.
// Groups and pairs hold positions in models, so models may only be appended until the last step.
// Models that are not eligible or differ in levels keep their phantom predictors.
void ModelList::optimize() {
    using position_pair = std::pair<unsigned, unsigned>;
    const auto phantoms = variables(telvo::model::phantom, false);

    // Returns the two positions that hold the phantom, in ascending order. The callers read [0]
    // and [1] without a test, so any other count has to throw. A name containing # comes from an
    // encoded correlation and raises an internal error; any other name raises a message for the
    // user.
    auto modelsOf = [this](const std::shared_ptr<telvo::data::variable>& v) {
        std::vector<unsigned> positions;
        for (unsigned p = 0; p < models.size(); ++p)
            if (models[p].has(v, false)) positions.push_back(p);
        if (positions.size() == 2) return positions;
        // The phantoms that carry a written correlation are made in pairs of
        // models; a PHANTOM variable is placed by the user.
        if (v->name.find('#') != std::string::npos) throw telvo::error_debug("Phantom variable not in two models.");
        std::string outcomes;
        for (const unsigned p : positions) outcomes += std::string(outcomes.empty() ? "" : ", ") + "'" + models[p].name() + "'";
        throw telvo::error("ERROR: The phantom variable '" + v->name + "' is a predictor in " +
                           std::to_string(positions.size()) + (positions.size() == 1 ? " model" : " models") +
                           (outcomes.empty() ? std::string() : " (of " + outcomes + ")") +
                           ",\n       but a phantom variable carries the correlation of two models: it must\n"
                           "       be a predictor in exactly two (as in y1 ~ " +
                           v->name + "; y2 ~ " + v->name + ";)." +
                           (positions.empty() ? std::string() : telvo::sem::statementLine(models[positions.front()].line)));
    };

    // Step 1: a correlation that cannot enter a block excludes both its models.
    std::vector<unsigned> excluded;
    for (const auto& v : phantoms) {
        const auto ab = modelsOf(v);
        const auto& a = models[ab[0]];
        const auto& b = models[ab[1]];
        // A multivariate regression carries its outcomes' residual covariance
        // matrix itself; a block member has exactly one outcome.
        for (const telvo::Model* m : {&a, &b})
            if (m->outcomes.size() > 1)
                throw telvo::error(
                    "ERROR: An outcome of a multivariate regression cannot also be in a\n"
                    "       residual correlation: the regression estimates the residual\n"
                    "       covariances of its own outcomes only.\n"
                    "       Problem statement: " +
                    m->command() + "\n       Problem correlation: " + telvo::Model::correlationParse(v->name));
        // The exclusion applies to the models, not just to this pair. If models 0 and 1 fail the
        // test, step 2 also drops a correlation of 0 with 2, even if those two would fit together.
        if (!(eligible(a) && eligible(b) && a.levels == b.levels)) {
            excluded.push_back(ab[0]);
            excluded.push_back(ab[1]);
        }
    }

    // Step 2: candidate pairs.
    std::vector<position_pair> candidates;
    for (const auto& v : phantoms) {
        const auto ab = modelsOf(v);
        if (contains(excluded, ab[0]) || contains(excluded, ab[1])) continue;
        const unsigned level = v->level;
        if (level >= static_cast<unsigned>(models[ab[0]].levels) && level >= static_cast<unsigned>(models[ab[1]].levels))
            candidates.emplace_back(ab[0], ab[1]);
    }

    // Steps 3 and 4: grow groups from the last candidate pair backwards.
    std::vector<position_pair> pool = candidates;
    std::vector<std::vector<unsigned>> groups;
    std::vector<position_pair> unspecified;
    for (std::size_t c = candidates.size(); c-- > 0;) {
        const unsigned x = candidates[c].first;
        const unsigned y = candidates[c].second;
        bool seen = false;
        for (auto& g : groups) {
            const bool hasX = contains(g, x);
            const bool hasY = contains(g, y);
            if (hasX && hasY) {
                seen = true;
                // This correlation is named after all, so the pair leaves the list of those to be
                // fixed at zero. It may have been noted in either order.
                unspecified.erase(std::remove_if(unspecified.begin(), unspecified.end(),
                                                 [x, y](const position_pair& p) {
                                                     return (p.first == x && p.second == y) ||
                                                            (p.first == y && p.second == x);
                                                 }),
                                  unspecified.end());
            } else if (hasY) {
                seen = true;
                // Before x joins, its pairs with the other members are noted as unnamed. With the
                // group {1, 2} and the candidate (0, 1), the pair (0, 2) is noted and the group
                // becomes {1, 2, 0}; a later candidate (0, 2) removes the note.
                for (unsigned m : g)
                    if (m != y) unspecified.emplace_back(x, m);
                g.push_back(x);
            } else if (hasX) {
                seen = true;
                for (unsigned m : g)
                    if (m != x) unspecified.emplace_back(y, m);
                g.push_back(y);
            }
        }
        if (seen) continue;
        std::vector<unsigned> group{x, y};
        // A new group is offered the models of the earlier candidates. The second model of a pair
        // is tried only if test_pair returns false for the first.
        for (std::size_t j = c; j-- > 0;) {
            if (!telvo::test_pair(group, candidates[j].first, pool)) telvo::test_pair(group, candidates[j].second, pool);
        }
        groups.push_back(group);
    }

    // Step 5: sort each group and the list of groups.
    for (auto& g : groups) std::sort(g.begin(), g.end());
    // The group with the lowest position comes first and so survives a merge. The sorted members
    // also fix the order in which step 7 adds them to the block.
    std::sort(groups.begin(), groups.end());

    // Step 6: overlapping groups merge into the earlier one.
    for (std::size_t gi = groups.size(); gi-- > 1;) {
        for (std::size_t ei = gi; ei-- > 0;) {
            auto& E = groups[ei];
            auto& G = groups[gi];
            bool overlap = false;
            for (unsigned e : E)
                if (contains(G, e)) {
                    overlap = true;
                    break;
                }
            if (!overlap) continue;
            // The pairs must be noted before E grows, since the tests ask what each side lacked. E
            // = {0, 1} and G = {1, 2} note the pair (0, 2) and merge to {0, 1, 2}.
            for (unsigned e : E) {
                if (contains(G, e)) continue;
                for (unsigned g : G)
                    if (!contains(E, g)) unspecified.emplace_back(e, g);
            }
            for (unsigned g : G)
                if (!contains(E, g)) E.push_back(g);
            std::sort(E.begin(), E.end());
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(gi));
            break;
        }
    }

    // Step 7: one block model per group, appended after the members.
    std::vector<anyVariable> keptShared;
    for (const auto& group : groups) {
        if (group.empty()) continue;
        telvo::Model block(anyVariable(telvo::data::variable::_multi, telvo::model::multi));
        // Each member is compared only with those of lower position, so a pair is treated once: in
        // {0, 1, 2}, model 2 meets 1 and 0, then 1 meets 0.
        for (std::size_t ti = group.size(); ti-- > 0;) {
            const unsigned t = group[ti];
            if (!eligible(models[t])) continue;
            std::vector<anyVariable> shared;
            for (std::size_t ui = ti; ui-- > 0;) {
                const auto found = models[t].optimize(models[group[ui]]);
                shared.insert(shared.end(), found.begin(), found.end());
            }
            // The label or fixed value of a correlation sits in the residual variance of the
            // phantom's own model. It is copied to the shared term now because step 9 erases that
            // model.
            for (auto& s : shared) {
                for (const auto& m : models) {
                    bool own = false;
                    for (const auto& o : m.outcomes)
                        if (o == s) own = true;
                    if (!own) continue;
                    if (!m.residualVariance.isEmpty) s.param = m.residualVariance;
                    break;
                }
            }
            block += shared;
            block += models[t];
            keptShared.insert(keptShared.end(), shared.begin(), shared.end());
        }
        // A block needs at least two members to hold a correlation. Appending it at the end keeps
        // the positions in the remaining groups and in unspecified valid.
        if (block.fixed.size() >= 2) models.push_back(std::move(block));
    }

    // Step 8: pairs inside a block that no correlation named are fixed at zero.
    for (const auto& pr : unspecified) {
        const int b = has_multi(pr.first);
        if (b < 0) throw telvo::error_debug("Could not find Multi Model");
        // The name uses the member text and separator that correlationParse decodes, so
        // fixed_correlations can find the pair: "y1#cor#y3" reads back as "y1 <-> y3".
        const std::string name = models[pr.first].outcomes.front().fullname_noModifer() + "#cor#" +
                                 models[pr.second].outcomes.front().fullname_noModifer();
        auto v = std::make_shared<telvo::data::variable>(UINT_MAX, name, UINT_MAX, telvo::data::type::phantom);
        anyVariable term(v, telvo::model::phantom);
        // A parameter that is neither empty nor estimated counts as fixed, so fixed_correlations
        // reports this pair with 0 and nonzero_correlations leaves it out.
        term.param = telvo::model::parameter();
        term.param.fixedValue = 0.0;
        term.param.startValue = 0.0;
        term.param.hasStart = false;
        term.param.isEmpty = false;
        term.param.isEstimated = false;
        term.param.isLabeled = false;
        term.transformed = false;
        models[static_cast<std::size_t>(b)] += std::vector<anyVariable>{term};
    }

    // Step 9: the phantom variables' own models go.
    for (const auto& s : keptShared) {
        const auto holders = subset(s, true);
        // Going from the last holder down keeps the lower positions valid after an erase. The
        // block, kind 9, keeps the term, and a model of kind 8 is erased. A holder of another kind
        // means that a correlation was not taken over.
        for (std::size_t k = holders.size(); k-- > 0;) {
            const auto& m = models[holders[k]];
            for (const auto& o : m.outcomes)
                if (o.termType == telvo::model::missing || o.termType == telvo::model::variance)
                    throw telvo::error_debug("Optimization failed and did not delete all correlations.");
            const int kind = m.kind();
            if (kind == 9) continue;
            if (kind == 8) {
                models.erase(models.begin() + static_cast<std::ptrdiff_t>(holders[k]));
                continue;
            }
            throw telvo::error_debug("Optimization failed and did not delete all correlations.");
        }
    }
}

// Refuses a block whose fixed correlations cannot be part of a positive definite matrix. It reads
// the blocks that optimize builds, where unnamed pairs are fixed at 0. There are two stages: the
// eigenvalues of each fully fixed set of members, then an attempt to complete the whole matrix.
void ModelList::checkFixedCorrelations() const {
    for (const auto& m : models) {
        if (m.kind() != 9) continue;
        const std::size_t n = m.fixed.size();
        // The known part of the correlation matrix: ones on the diagonal and
        // the fixed values, indexed as fixed_correlations counts the pairs.
        arma::mat R(n, n, arma::fill::eye);
        std::vector<std::vector<bool>> known(n, std::vector<bool>(n, false));
        const auto fixedOnes = m.fixed_correlations();
        for (std::size_t k = 0; k < fixedOnes.first.size(); ++k) {
            // Turns the pair number back into row and column by counting in the same order: with
            // three members, number 1 is (0, 2).
            unsigned index = 0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j, ++index)
                    if (index == fixedOnes.first[k]) {
                        R(i, j) = R(j, i) = fixedOnes.second[k];
                        known[i][j] = known[j][i] = true;
                    }
        }
        // Every set of members whose pairs are all fixed is a principal
        // submatrix that no free correlation can change, so each must be
        // positive definite (for a chordal pattern of fixed pairs this is
        // also enough). The largest such sets: the maximal cliques of the
        // graph of fixed pairs, by Bron-Kerbosch.
        std::vector<std::vector<std::size_t>> cliques;
        // Here chosen is the clique so far, open holds the members that can still extend it, and
        // done those already tried. std::function gives the lambda a name by which it can call
        // itself.
        std::function<void(std::vector<std::size_t>, std::vector<std::size_t>, std::vector<std::size_t>)> grow =
            [&](std::vector<std::size_t> chosen, std::vector<std::size_t> open, std::vector<std::size_t> done) {
                // A clique is maximal when nothing can extend it; a member left in done means that
                // a larger one was already covered. With (0, 1) and (1, 2) fixed, the result is
                // {2, 1} and {1, 0}, while 0 alone is dropped because 1 is in done.
                if (open.empty() && done.empty()) {
                    if (chosen.size() >= 2) cliques.push_back(chosen);
                    return;
                }
                while (!open.empty()) {
                    const std::size_t v = open.back();
                    open.pop_back();
                    auto neighbours = [&](const std::vector<std::size_t>& set) {
                        std::vector<std::size_t> kept;
                        for (std::size_t u : set)
                            if (known[v][u]) kept.push_back(u);
                        return kept;
                    };
                    std::vector<std::size_t> next = chosen;
                    next.push_back(v);
                    grow(next, neighbours(open), neighbours(done));
                    done.push_back(v);
                }
            };
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        grow({}, all, {});

        // The refusal names the members and lists their fixed pairs.
        auto refuse = [&](const std::vector<std::size_t>& members) {
            std::string block, values;
            for (std::size_t i : members) block += (block.empty() ? "" : " ") + m.fixed[i].name();
            for (std::size_t a = 0; a < members.size(); ++a)
                for (std::size_t b = a + 1; b < members.size(); ++b) {
                    if (!known[members[a]][members[b]]) continue;
                    // A stream prints 0.5 as 0.5, where std::to_string would give 0.500000.
                    std::ostringstream value;
                    value << R(members[a], members[b]);
                    values += "\n           " + m.fixed[members[a]].name() + " <-> " + m.fixed[members[b]].name() +
                              "@" + value.str();
                }
            throw telvo::error(
                "ERROR: The fixed residual correlations of " + block +
                " produce an invalid\n"
                "       correlation matrix: it must be positive definite, and no value of\n"
                "       the free correlations can make it so. The fixed values (0 for a pair\n"
                "       that no correlation names) are:" +
                values + "\n       Change the fixed values or leave one of them free.");
        };
        for (auto clique : cliques) {
            std::sort(clique.begin(), clique.end());
            const arma::uvec members = arma::conv_to<arma::uvec>::from(clique);
            arma::vec eigenvalues;
            if (!arma::eig_sym(eigenvalues, arma::mat(R.submat(members, members))))
                throw std::runtime_error("eig_sym(): decomposition failed");
            // A singular matrix computes to an eigenvalue of rounding size, of
            // either sign; it is as unusable as a negative one.
            if (eigenvalues.min() > 1e-12 * static_cast<double>(clique.size())) continue;
            // Reached when the smallest eigenvalue is not clearly above zero. Correlations 0.9,
            // 0.9 and -0.9 among three members give -0.8 against a bound of 3e-12; a pair fixed at
            // 1 gives 0 and is refused too.
            refuse(clique);
        }
        // Where the fixed pairs form a cycle without a chord, positive-definite
        // cliques may still leave no completion of the whole matrix.
        arma::umat fixedMask(n, n, arma::fill::zeros);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) fixedMask(i, j) = known[i][j] ? 1u : 0u;
        // The completion works on a copy, because refuse still prints the fixed values from R.
        arma::mat completed = R;
        // Four members with 0.9 for (0, 1), (1, 2) and (2, 3) and -0.9 for (0, 3) show the case:
        // each pair alone has the smallest eigenvalue 0.1 and passes above, yet no choice of the
        // two free correlations makes the whole matrix positive definite. The completed matrix is
        // not kept.
        if (!telvo::completeCorrelations(completed, fixedMask)) refuse(all);
    }
}

}  // namespace telvo
