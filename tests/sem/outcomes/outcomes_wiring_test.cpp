// The wiring phases of the outcome set run on recording models laid out as a
// parsed model list: likelihood terms of dependent models, the samplers of
// shared labels, and the analytic solvers of single outcomes, of the latent
// members of multivariate blocks and of lagged outcomes.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/computation.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/model/model_list_fixture.hpp"
#include "tests/sem/recording_outcome.hpp"

using namespace telvo_test;

namespace {

struct Exposed : telvo::sem::Outcomes {
    using Outcomes::Outcomes;
    using Outcomes::buildSharedLabels;
    using Outcomes::wireDependentLikelihoods;
    using Outcomes::wireLagLikelihoods;
    using Outcomes::solveSingleOutcomes;
    using Outcomes::solveBlocks;
    using Outcomes::solveLags;
    using Outcomes::bindDerivedNames;
};

struct Settings {
    bool autosolver = telvo::sem::Estimator::use_autosolver;
    ~Settings() { telvo::sem::Estimator::use_autosolver = autosolver; }
};

arma::uvec columnsOf(const std::vector<unsigned>& v) {
    return arma::conv_to<arma::uvec>::from(std::vector<arma::uword>(v.begin(), v.end()));
}

// One recording model per model of the list, named after its outcome, with
// the outcome columns, fixed predictor columns and computed terms of the
// model; a multivariate block is a recording block named by its statement,
// whose outcome columns are its members' columns.
struct Wired {
    explicit Wired(telvo::ModelList l)
        : list(std::move(l)), stream(std::make_shared<telvo::Random>(1, 1)), host(4, 0, nullptr),
          set(&host, stream, priors) {
        set.labelMap = list.generate_map();
        for (const telvo::Model& m : list.models) {
            if (m.kind() == 9) {
                set.models.push_back(std::make_shared<RecordingBlock>(&set, m.command(), &journal, columnsOf(m.xind())));
                continue;
            }
            auto rec = std::make_shared<RecordingOutcome>(&set, m.outcomes.at(0).variable->name, &journal);
            rec->fixedPredictors = columnsOf(m.xind());
            if (m.kind() != 10 && m.kind() != 11) {
                rec->outcomes = columnsOf(m.yind());
                rec->computes = telvo::sem::estimator::convert(m.xindCompute(set.labelMap));
            }
            set.models.push_back(rec);
        }
    }
    RecordingOutcome& model(const std::string& outcome) {
        for (std::size_t i = 0; i < list.models.size(); ++i)
            if (list.models[i] == outcome) return static_cast<RecordingOutcome&>(*set.models[i]);
        throw std::runtime_error("no model " + outcome);
    }
    RecordingBlock& block(const std::string& statement) {
        for (std::size_t i = 0; i < list.models.size(); ++i)
            if (list.models[i].kind() == 9 && list.models[i].command() == statement)
                return dynamic_cast<RecordingBlock&>(*set.models[i]);
        throw std::runtime_error("no block " + statement);
    }
    telvo::ModelList list;
    int priors[2] = {2, 2};
    std::shared_ptr<telvo::Random> stream;
    FakeHost host;
    Exposed set;
    Journal journal;
};

}  // namespace

TEST(OutcomeWiring, DependentModelsScoreAnImputedPredictor) {
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x", "w ~ x", "x ~ z"}));
    // w lies above x's level: its likelihood does not score x.
    w.model("w").level = 1;
    w.set.wireDependentLikelihoods(w.list);
    RecordingOutcome& x = w.model("x");
    ASSERT_TRUE(x.received);
    x.received->logLikelihood(arma::mat(4, 1), 0);
    // Own function and y's, in model-list order.
    Journal expected;
    for (const telvo::Model& m : w.list.models)
        if (m == std::string("x") || m == std::string("y")) expected.push_back("ll " + m.outcomes[0].variable->name);
    EXPECT_EQ(w.journal, expected);
    // An outcome that is no other model's predictor gets no list.
    EXPECT_FALSE(w.model("y").received);
    EXPECT_FALSE(w.model("w").received);
}

TEST(OutcomeWiring, SharedCoefficientLabelWithoutTheSolver) {
    Settings keep;
    telvo::sem::Estimator::use_autosolver = false;
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x@b", "w ~ z@b"}));
    w.model("y").storage = 1.0;
    w.model("y").covB = 0.2;
    w.model("w").storage = 3.0;
    w.model("w").covB = 0.4;
    w.set.buildSharedLabels(w.list, arma::mat(4, f.next));
    ASSERT_EQ(w.set.constraints.size(), 1u);
    const auto& c = *w.set.constraints[0];
    EXPECT_EQ(c.label, "b");
    EXPECT_EQ(c.active, 2u);
    // The proposal variance and the start are the means of the two models'.
    EXPECT_NEAR(c.proposalVariance, 0.3, 1e-12);
    EXPECT_NEAR(c.parameter.value, 2.0, 1e-12);
    EXPECT_EQ(w.model("y").storage, 2.0);
    EXPECT_EQ(w.model("w").storage, 2.0);
    EXPECT_EQ(c.likelihoods.size(), 2u);
    // The label's node follows the shared value.
    EXPECT_EQ(*w.set.labelMap.at("b").node->get(), 2.0);
    EXPECT_EQ(c.parameter.places.size(), 3u);
}

TEST(OutcomeWiring, SharedCoefficientLabelUnderTheSolver) {
    Settings keep;
    telvo::sem::Estimator::use_autosolver = true;
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x@b", "w ~ z@b"}));
    w.set.buildSharedLabels(w.list, arma::mat(4, f.next));
    ASSERT_EQ(w.set.constraints.size(), 1u);
    EXPECT_NE(dynamic_cast<telvo::sem::estimator::auto_constraint<telvo::sem::autosolver::normal_1D>*>(
                  w.set.constraints[0].get()),
              nullptr);
    EXPECT_EQ(w.set.constraints[0]->label, "");
}

TEST(OutcomeWiring, LabelUsedOnceStaysWithItsModel) {
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x@b"}));
    w.set.buildSharedLabels(w.list, arma::mat(4, f.next));
    EXPECT_TRUE(w.set.constraints.empty());
    // The node reads the model's own storage.
    EXPECT_EQ(w.set.labelMap.at("b").node->get(), &w.model("y").storage);
}

TEST(OutcomeWiring, LagSlotsOfALaggedOutcome) {
    auto f = makeFixture(false);
    f["y"]->setLagged(1, f.next++);
    Wired w(parseCommand(f, {"y ~ x", "w ~ z y.lag"}));
    // The controller of y's model, over three clusters of two rows.
    telvo::sem::estimator::cluster::selector groups(arma::vec{1, 1, 2, 2, 3, 3}, arma::vec{1, 2, 3});
    telvo::sem::estimator::cluster units;
    units.selectors = {&groups};
    unsigned yIndex = 0;
    for (unsigned i = 0; i < w.list.models.size(); ++i)
        if (w.list.models[i] == std::string("y")) yIndex = i;
    auto lag = std::make_shared<telvo::sem::LagController>(
        f["y"]->columnIndex, std::vector<std::pair<unsigned, unsigned>>{{1, f["y"]->lags.at(1)}},
        arma::uvec(6, arma::fill::zeros), units, w.stream.get(), telvo::data::type::continuous);
    w.set.lagControllers.push_back(lag);
    w.set.lagModels.push_back(yIndex);
    w.set.wireLagLikelihoods(w.list);
    ASSERT_EQ(lag->likelihoods.size(), 2u);
    const arma::mat data(6, 1);
    lag->likelihoods[0]->logLikelihood(data, 0);
    // Slot 0: y's own lag-0 function and w's function for lag 1, in model order.
    Journal slot0;
    for (const telvo::Model& m : w.list.models) {
        if (m == std::string("y")) slot0.push_back("ll y lag 0");
        if (m == std::string("w")) slot0.push_back("ll w lag 1");
    }
    EXPECT_EQ(w.journal, slot0);
    w.journal.clear();
    // Slot 1: the pre-sample value enters w at lag 1 - 1 = 0.
    lag->likelihoods[1]->logLikelihood(data, 0);
    EXPECT_EQ(w.journal, Journal{"ll w lag 0"});
}

// The lag solvers of y, whose value enters y1 at lag 0 and y and w at lag 1:
// slot 0 folds y's own term, then y1's, then the lag-1 users scoring the
// value one occasion later; slot 1 (the pre-sample value) starts from the
// controller's prior and takes the lag-1 users at lag 0. A nonlinear use of
// the lag copy (a logit model) leaves the controller without solvers.
TEST(OutcomeWiring, LagSolversOfALaggedOutcome) {
    auto solved = [](const std::vector<std::string>& statements, Journal* slots) {
        auto f = makeFixture(false);
        f["y"]->setLagged(1, f.next++);
        Wired w(parseCommand(f, statements));
        telvo::sem::estimator::cluster::selector groups(arma::vec{1, 1, 2, 2}, arma::vec{1, 2});
        telvo::sem::estimator::cluster units;
        units.selectors = {&groups};
        unsigned yIndex = 0;
        for (unsigned i = 0; i < w.list.models.size(); ++i)
            if (w.list.models[i] == std::string("y")) yIndex = i;
        auto lag = std::make_shared<telvo::sem::LagController>(
            f["y"]->columnIndex, std::vector<std::pair<unsigned, unsigned>>{{1, f["y"]->lags.at(1)}},
            arma::uvec(4, arma::fill::zeros), units, w.stream.get(), telvo::data::type::continuous);
        lag->set_priors({0.5, -0.5}, {2.0, 3.0});
        w.set.lagControllers.push_back(lag);
        w.set.lagModels.push_back(yIndex);
        w.set.solveLags(w.list);
        if (lag->solvers.empty()) return false;
        EXPECT_EQ(lag->solvers.size(), 2u);
        const arma::mat data(4, f.next);
        lag->solvers[0]->distribution(data, 1);
        slots[0] = w.journal;
        w.journal.clear();
        const telvo::sem::autosolver::normal pre = lag->solvers[1]->distribution(data, 0);
        slots[1] = w.journal;
        // The recording terms pass the prior on.
        EXPECT_TRUE(arma::all(pre.mean == arma::vec{0.5, -0.5}));
        EXPECT_TRUE(arma::all(pre.variance == arma::vec{2.0, 3.0}));
        return true;
    };
    const std::vector<std::string> statements = {"y ~ x y.lag", "w ~ z y.lag", "y1 ~ y"};
    Journal slots[2];
    ASSERT_TRUE(solved(statements, slots));
    auto f = makeFixture(false);
    f["y"]->setLagged(1, f.next++);
    const telvo::ModelList order = parseCommand(f, statements);
    Journal slot0{"lag term y kind 0 lag 0 at 1", "lag term y1 kind 0 lag 0 at 1"}, slot1;
    for (const telvo::Model& m : order.models) {
        const std::string name = m.outcomes.at(0).variable->name;
        if (name == "y1") continue;
        slot0.push_back("lag term " + name + " kind 0 lag 1 at 1");
        slot1.push_back("lag term " + name + " kind 0 lag 0 at 0");
    }
    EXPECT_EQ(slots[0], slot0);
    EXPECT_EQ(slots[1], slot1);

    EXPECT_FALSE(solved({"y ~ x y.lag", "logit(u) ~ y.lag", "y1 ~ y"}, slots));
    EXPECT_FALSE(solved({"y ~ x", "logit(u) ~ y.lag"}, slots));
}

TEST(OutcomeWiring, SolverOfAnImputedPredictor) {
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x", "w ~ x", "x ~ z"}));
    // Only an outcome with missing values gets a solver: its own term first,
    // then one term per model that uses it, in model-list order.
    w.set.solveSingleOutcomes(w.list);
    EXPECT_TRUE(w.journal.empty());
    w.model("x").missing = true;
    w.set.solveSingleOutcomes(w.list);
    EXPECT_EQ(w.journal, Journal{"solver x 3"});

    // A predictor of a logit model has no linear share: no solver.
    auto g = makeFixture(false);
    Wired logit(parseCommand(g, {"logit(u) ~ x", "x ~ z"}));
    logit.model("x").missing = true;
    logit.set.solveSingleOutcomes(logit.list);
    EXPECT_TRUE(logit.journal.empty());
}

TEST(OutcomeWiring, DerivedNamesReadTheModelsStorage) {
    auto f = makeFixture(false);
    Wired w(parseCommand(f, {"y ~ x"}));
    w.set.bindDerivedNames(w.list);
    for (const char* name : {"y.coefvar", "y.totalvar", "y.residvar"})
        EXPECT_EQ(w.set.labelMap.at(name).node->get(), &w.model("y").storage) << name;
}

TEST(OutcomeWiring, ComputedLabelWritesEveryPlace) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@b", "w ~ z@b"});
    list.add_computation("b = 2 * 3");
    Wired w(std::move(list));
    // The computation takes its place at the end of the list.
    const std::size_t last = w.list.models.size() - 1;
    ASSERT_EQ(w.list.models[last].kind(), 11);
    auto computation = std::make_shared<telvo::sem::Computation>(&w.set, w.set.labelMap.at("b").node->copy());
    w.set.models[last] = computation;
    w.set.buildSharedLabels(w.list, arma::mat(4, f.next));
    EXPECT_TRUE(w.set.constraints.empty());
    ASSERT_TRUE(computation->linkedParameter);
    const auto& places = computation->linkedParameter->places;
    EXPECT_NE(std::find(places.begin(), places.end(), &w.model("y").storage), places.end());
    EXPECT_NE(std::find(places.begin(), places.end(), &w.model("w").storage), places.end());
}

TEST(OutcomeWiring, SharedVarianceDrawsFromAnInverseGamma) {
    Settings keep;
    telvo::sem::Estimator::use_autosolver = true;
    using IG = telvo::sem::estimator::auto_constraint<telvo::sem::autosolver::inv_gamma>;
    // Half the prior degrees of freedom and sums of squares of 2 / 1, -2 / 0 and 0 / 0.
    const std::vector<std::tuple<int, double, double>> priorsTable = {{1, 1.0, 0.5}, {2, -1.0, 0.0}, {3, 0.0, 0.0}};
    for (const auto& [prior, shape, scale] : priorsTable) {
        auto f = makeFixture(false);
        Wired w(parseCommand(f, {"y ~ x", "w ~ z", "y@v", "w@v"}));
        w.set.residPrior = prior;
        w.set.buildSharedLabels(w.list, arma::mat(4, f.next));
        ASSERT_EQ(w.set.constraints.size(), 1u);
        auto* sampler = dynamic_cast<IG*>(w.set.constraints[0].get());
        ASSERT_NE(sampler, nullptr) << prior;
        // The prior, the two models' terms and the check of the folded result.
        ASSERT_EQ(sampler->solver->terms.size(), 4u);
        const auto first = sampler->solver->terms[0](arma::mat(), telvo::sem::autosolver::inv_gamma());
        EXPECT_EQ(first.shape, shape) << prior;
        EXPECT_EQ(first.scale, scale) << prior;
        // An improper prior too weak for the data leaves no posterior to draw.
        const auto& check = sampler->solver->terms.back();
        EXPECT_EQ(check(arma::mat(), telvo::sem::autosolver::inv_gamma(3, 2)).shape, 3.0);
        try {
            check(arma::mat(), telvo::sem::autosolver::inv_gamma(-1.5, 2));
            ADD_FAILURE() << "a folded shape below 0 was drawn from";
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ERROR: The variance labeled 'v' has no proper posterior: its inverse-gamma prior and\n"
                      "       the data give the shape -1.5, which must be positive.\n"
                      "       Raise the shape of its prior.");
        }
    }
}

TEST(OutcomeWiring, LatentPropensityUsersScoreAProbitOutcome) {
    // A probit outcome whose latent propensity is a predictor collects that
    // model's likelihood; a logit outcome does not.
    for (const auto& [statement, collected] :
         std::vector<std::pair<std::string, bool>>{{"probit(u) ~ x", true}, {"logit(u) ~ x", false}}) {
        auto f = makeFixture(false);
        Wired w(parseCommand(f, {statement, "y ~ u.latent"}));
        w.set.wireDependentLikelihoods(w.list);
        EXPECT_EQ(static_cast<bool>(w.model("u").received), collected) << statement;
    }
}

namespace {

// The fixture's variables with latent variables added after them (F1, F2, F3
// take columns 13, 14, 15).
telvo::ModelList latentList(const std::vector<std::string>& latents, const std::vector<std::string>& statements) {
    auto f = makeFixture(false);
    for (const auto& name : latents) f.add(name, 0, 7);
    return parseCommand(f, statements);
}

// The terms of a block's joint solver as they fold, in order.
Journal foldedTerms(Wired& w, RecordingBlock& block) {
    w.journal.clear();
    if (!block.jointSolver) return {"no solver"};
    block.jointSolver->distribution(arma::mat(4, 16));
    return w.journal;
}

}  // namespace

// Two latent members used by other models get one joint solver: the block's
// own term first, then one term per using model in model-list order, asked
// for a computed-term share when the model uses a member inside a computed
// term, every term at the block's level.
TEST(OutcomeWiring, JointSolverOfTheLatentMembersOfABlock) {
    Wired w(latentList({"F1", "F2"}, {"F1 ~ x", "F2 ~ x", "y ~ F1 F2", "w ~ F1*z F2", "F1 <-> F2"}));
    RecordingBlock& block = w.block("F1 <-> F2");
    block.level = 1;
    w.model("y").level = 2;
    w.set.solveBlocks(w.list);
    EXPECT_EQ(w.journal, Journal{"mv solver F1 <-> F2 kind 0 3"});
    // w: F2 at its coefficient 1, F1 through its computed term F1*z
    // (coefficient 2, after Intercept and F2); y: both at coefficients 1, 2.
    EXPECT_EQ(foldedTerms(w, block), (Journal{"mv F1 <-> F2 kind 0 - at 1",
                                              "mv w kind 1 [p(13;;+2) c(1,14)|13,14] at 1",
                                              "mv y kind 0 [c(1,13) c(2,14)|13,14] at 1"}));
}

// Members that cannot be solved jointly leave the joint draw before any try:
// one that no model uses, one used by a logit model (no linear share), one
// with a Yeo-Johnson link. The others are solved jointly when at least two
// remain.
TEST(OutcomeWiring, MembersWithoutJointSharesLeaveTheJointDraw) {
    const std::vector<std::string> three = {"F1 <-> F2", "F2 <-> F3", "F1 <-> F3"};
    auto with = [](std::vector<std::string> statements, const std::vector<std::string>& more) {
        statements.insert(statements.end(), more.begin(), more.end());
        return statements;
    };
    struct Case {
        std::vector<std::string> statements;
        Journal journal;
    };
    const std::vector<Case> cases = {
        {with({"F1 ~ x", "F2 ~ x", "F3 ~ x", "y ~ F2 F3"}, three),
         {"exclude F1 F2 F3 <-> F1 F2 F3  13", "mv solver F1 F2 F3 <-> F1 F2 F3  kind 0 2"}},
        {with({"yjt(F1) ~ x", "F2 ~ x", "F3 ~ x", "y ~ F1 F2 F3"}, three),
         {"exclude F1 F2 F3 <-> F1 F2 F3  13", "mv solver F1 F2 F3 <-> F1 F2 F3  kind 0 2"}},
        // All excluded members leave in one call.
        {with({"F1 ~ x", "yjt(F2) ~ x", "F3 ~ x", "y ~ F2 F3"}, three), {"exclude F1 F2 F3 <-> F1 F2 F3  13 14"}},
        {{"F1 ~ x", "F2 ~ x", "logit(u) ~ F1", "y ~ F1 F2", "F1 <-> F2"}, {"exclude F1 <-> F2 13"}},
    };
    for (const Case& c : cases) {
        Wired w(latentList({"F1", "F2", "F3"}, c.statements));
        w.set.solveBlocks(w.list);
        EXPECT_EQ(w.journal, c.journal) << c.statements[3];
    }
    // The two remaining members are solved over the block's three member columns.
    Wired w(latentList({"F1", "F2", "F3"}, with({"F1 ~ x", "F2 ~ x", "F3 ~ x", "y ~ F2 F3"}, three)));
    w.set.solveBlocks(w.list);
    EXPECT_EQ(foldedTerms(w, w.block("F1 F2 F3 <-> F1 F2 F3 ")),
              (Journal{"mv F1 F2 F3 <-> F1 F2 F3  kind 0 - at 0", "mv y kind 0 [c(1,14) c(2,15)|13,14,15] at 0"}));
}

// A member whose coefficient depends on another joint member (a product of
// the two) fails its share: it leaves the joint draw and the others are
// tried again, now without it; a member that enters squared fails too. With
// one member left the block gets no joint solver.
TEST(OutcomeWiring, AFailedShareTakesItsMemberOutAndRetries) {
    const std::vector<std::string> three = {"F1 <-> F2", "F2 <-> F3", "F1 <-> F3"};
    Wired w(latentList({"F1", "F2", "F3"},
                       {"F1 ~ x", "F2 ~ x", "F3 ~ x", "y ~ F1 F2 F3 F1*F3", "F1 <-> F2", "F2 <-> F3", "F1 <-> F3"}));
    const std::string name = "F1 F2 F3 <-> F1 F2 F3 ";
    w.set.solveBlocks(w.list);
    EXPECT_EQ(w.journal, (Journal{"exclude " + name + " 13", "mv solver " + name + " kind 0 2"}));
    // F3's factor in F1*F3 is F1, no longer drawn jointly: coefficient 3 and
    // the computed term's coefficient 4.
    EXPECT_EQ(foldedTerms(w, w.block(name)),
              (Journal{"mv " + name + " kind 0 - at 0", "mv y kind 1 [c(2,14) p(15;3;+4)|13,14,15] at 0"}));

    for (const char* use : {"y ~ F1 F2 F1*F2", "y ~ F1 F2 F1*F1"}) {
        Wired two(latentList({"F1", "F2"}, {"F1 ~ x", "F2 ~ x", use, "F1 <-> F2"}));
        two.set.solveBlocks(two.list);
        EXPECT_EQ(two.journal, Journal{"exclude F1 <-> F2 13"}) << use;
    }
}

// Models inside another block contribute through that block: one combined
// term over their shares. When such a model has several outcome columns the
// block's solver cannot be assembled; the error is caught and the block keeps
// its own draws. Errors of another kind are not caught.
TEST(OutcomeWiring, UsersInsideAnotherBlock) {
    const std::vector<std::string> statements = {"F1 ~ x", "F2 ~ x", "y1 ~ F1", "y2 ~ F2", "y1 <-> y2", "F1 <-> F2"};
    Wired w(latentList({"F1", "F2"}, statements));
    w.set.solveBlocks(w.list);
    EXPECT_EQ(w.journal, Journal{"mv solver F1 <-> F2 kind 0 2"});
    EXPECT_EQ(foldedTerms(w, w.block("F1 <-> F2")),
              (Journal{"mv F1 <-> F2 kind 0 - at 0",
                       "mv y1 <-> y2 kind 0 [[c(1,13) -|13,14] [- c(1,14)|13,14]|5,6] at 0"}));

    Wired several(latentList({"F1", "F2"}, statements));
    several.model("y1").outcomes = arma::uvec{5, 7};
    EXPECT_NO_THROW(several.set.solveBlocks(several.list));
    EXPECT_TRUE(several.journal.empty());
    EXPECT_FALSE(several.block("F1 <-> F2").jointSolver);

    // A model without its computed terms: the container's range error passes.
    Wired broken(latentList({"F1", "F2"}, {"F1 ~ x", "F2 ~ x", "y ~ F1*z F2", "F1 <-> F2"}));
    broken.model("y").computes.clear();
    EXPECT_THROW(broken.set.solveBlocks(broken.list), std::out_of_range);
}

// Blocks with fewer than two latent members get nothing.
TEST(OutcomeWiring, BlocksWithoutTwoLatentMembers) {
    for (const auto& statements : std::vector<std::vector<std::string>>{
             {"F1 ~ x", "y1 ~ x", "y ~ F1 y1", "F1 <-> y1"}, {"y1 ~ x", "y2 ~ x", "y ~ y1 y2", "y1 <-> y2"}}) {
        Wired w(latentList({"F1"}, statements));
        w.set.solveBlocks(w.list);
        EXPECT_TRUE(w.journal.empty()) << statements.back();
    }
}

// A single outcome used by the members of a block gets one combined term from
// the block; there a member with several outcome columns is an error that
// ends the construction.
TEST(OutcomeWiring, SingleOutcomeUsedInsideABlock) {
    const std::vector<std::string> statements = {"F1 ~ x", "y1 ~ F1", "y2 ~ F1", "y1 <-> y2"};
    Wired w(latentList({"F1"}, statements));
    w.model("F1").missing = true;
    w.set.solveSingleOutcomes(w.list);
    ASSERT_EQ(w.journal, Journal{"solver F1 2"});
    w.journal.clear();
    ASSERT_TRUE(w.model("F1").singleSolver);
    w.model("F1").singleSolver->distribution(arma::mat(4, 16));
    EXPECT_EQ(w.journal, (Journal{"term F1 kind 0 - at 0", "term y1 <-> y2 kind 0 [c(1,13) c(1,13)|5,6] at 0"}));

    Wired several(latentList({"F1"}, statements));
    several.model("F1").missing = true;
    several.model("y1").outcomes = arma::uvec{5, 7};
    EXPECT_THROW(several.set.solveSingleOutcomes(several.list), telvo::error_debug);
}
