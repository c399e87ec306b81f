// Completing and regrouping the model list: intercept-only models with their
// warning, refused transformations, multivariate blocks and test_pair.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

const std::string warningHead =
    "WARNING: Automatically specifying intercept only model for\n         the following variables:\n";

std::vector<std::string> randomNames(const telvo::Model& m) {
    std::vector<std::string> out;
    for (const auto& t : m.random) out.push_back(t.name());
    return out;
}

}  // namespace

TEST(ModelChecks, IndicatorsWithoutModelGetInterceptOnlyModels) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y ~ x.missing", "w ~ x.missing z.missing"});
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"w ~ Intercept x.missing z.missing", "model", 0},
                                              {"y ~ Intercept x.missing", "model", 0},
                                              {"x.missing ~ Intercept", "model", 6},
                                              {"z.missing ~ Intercept", "model", 6}}));
    EXPECT_EQ(takeWarnings(),
              std::vector<std::string>{warningHead + "\n           'x.missing'\n           'z.missing'"});

    auto g = makeFixture(false);
    parseCommand(g, {"y ~ x.missing", "x.missing ~ z"});
    EXPECT_TRUE(takeWarnings().empty());
}

TEST(ModelChecks, LatentVariablesWithoutModelGetInterceptOnlyModels) {
    auto f = makeFixture(false, true);
    const auto list = parseCommand(f, {"y ~ F"});
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"F ~ Intercept", "model", 7}, {"y ~ Intercept F", "model", 0}}));
    EXPECT_EQ(takeWarnings(), std::vector<std::string>{warningHead + "\n           'F'\n"});

    // A latent variable with its own model, never written through "@", gets nothing.
    auto g = makeFixture(false, true);
    parseCommand(g, {"F ~ x", "y ~ F"});
    EXPECT_TRUE(takeWarnings().empty());
}

TEST(ModelChecks, LatentVariableEnteringThroughAnAtFormGetsItsIntercept) {
    auto f = makeFixture(false, true);
    const auto list = parseCommand(f, {"F ~ x", "y ~ 1@F"});
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"F ~ Intercept x", "model", 7}, {"y ~ F@1", "model", 0}}));
    EXPECT_EQ(takeWarnings(), std::vector<std::string>{warningHead + "\n           'F'\n"});

    // A model that settled the intercept itself keeps it that way.
    auto g = makeFixture(false, true);
    const auto settled = parseCommand(g, {"F ~ 0 x", "y ~ 1@F"});
    EXPECT_EQ(std::get<0>(rowsOf(settled)[0]), "F ~ x");
    EXPECT_TRUE(takeWarnings().empty());
}

TEST(ModelChecks, ImputationBlockIsNotFoldedWithModelBlock) {
    auto f = makeFixture(false);
    auto statements = statementsOf({"y ~ x"});
    statements.emplace_back("y ~ z", telvo::block::predef::imputation);
    const auto list = telvo::sem::parse(statements, f.list, telvo::block::map());
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"y ~ Intercept z", "#_imputation", 0},
                                              {"y ~ Intercept x", "model", 0}}));
}

TEST(ModelChecks, CorrelatedOutcomesFormBlocks) {
    // Three pairwise correlations: one block with three correlation terms,
    // and the phantom models are gone.
    auto f = makeFixture(false);
    const auto all = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2", "y2 <-> y3", "y1 <-> y3"});
    ASSERT_EQ(all.models.size(), 4u);
    const auto& block = all.models[3];
    EXPECT_EQ(block.kind(), 9);
    EXPECT_EQ(block.fixed.size(), 3u);
    auto terms = randomNames(block);
    std::sort(terms.begin(), terms.end());
    EXPECT_EQ(terms, (std::vector<std::string>{"y1#cor#y2", "y1#cor#y3", "y2#cor#y3"}));
    for (const auto& m : all.models) EXPECT_TRUE(m.phantom.empty());

    // Two correlations in a chain: the pair that no statement named gets a
    // correlation fixed at zero. The phantom variables are made in statement
    // order, so the name is the same on every run.
    for (int run = 0; run < 2; ++run) {
        auto g = makeFixture(false);
        const auto chain = parseCommand(g, {"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2", "y2 <-> y3"});
        ASSERT_EQ(chain.models.size(), 4u);
        const auto& b = chain.models[3];
        ASSERT_EQ(b.random.size(), 3u);
        EXPECT_EQ(randomNames(b), (std::vector<std::string>{"y2#cor#y3", "y1#cor#y2", "y1#cor#y3"}));
        EXPECT_FALSE(b.random[2].param.isEstimated);
        EXPECT_EQ(b.random[2].param.fixedValue, 0.0);
    }
}

TEST(ModelChecks, IneligibleCorrelationsKeepTheirPhantomModels) {
    struct Case {
        std::vector<std::string> statements;
        bool twoLevels;
    };
    const std::vector<Case> cases = {
        // A logit-linked partner excludes the model from every block.
        {{"y1 ~ x", "y2 ~ x", "logit(u) ~ x", "y1 <-> u", "y1 <-> y2"}, false},
        // Correlated random intercepts sit at a level below the models.
        {{"y1 ~ x", "y2 ~ x", "y1[ID] <-> y2[ID]"}, true},
    };
    for (const auto& c : cases) {
        auto f = makeFixture(c.twoLevels);
        const auto list = parseCommand(f, c.statements);
        bool block = false, phantom = false;
        for (const auto& m : list.models) {
            block = block || m.kind() == 9;
            phantom = phantom || m.kind() == 8;
        }
        EXPECT_FALSE(block);
        EXPECT_TRUE(phantom);
    }
}

TEST(ModelChecks, TestPair) {
    using P = std::pair<unsigned, unsigned>;
    std::vector<unsigned> empty;
    std::vector<P> none;
    EXPECT_TRUE(telvo::test_pair(empty, 3u, none));
    EXPECT_EQ(empty, std::vector<unsigned>{3});

    std::vector<unsigned> group{1, 2};
    std::vector<P> pairs{{1, 3}, {4, 5}};
    EXPECT_FALSE(telvo::test_pair(group, 2u, pairs));
    EXPECT_EQ(pairs.size(), 2u);

    // Linked to one member only: refused, and the link found is consumed.
    EXPECT_FALSE(telvo::test_pair(group, 3u, pairs));
    EXPECT_EQ(pairs, (std::vector<P>{{4, 5}}));
    EXPECT_EQ(group.size(), 2u);

    std::vector<P> both{{3, 1}, {2, 3}, {1, 3}};
    EXPECT_TRUE(telvo::test_pair(group, 3u, both));
    EXPECT_EQ(group, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(both, (std::vector<P>{{3, 1}}));  // the last matching pair is taken first
}
