// The model record: the one-term model, its debug print and its move.

#include <gtest/gtest.h>

#include <sstream>

#include "model/model.hpp"
#include "tests/model/fixtures.hpp"

using telvo::model::anyVariable;
using telvo_test::makeFixture;

TEST(ModelRecord, OneTermModelAndDebugPrint) {
    auto f = makeFixture(false);
    // Built from a term without parsing, so the fields keep their unset values: -1 for the levels
    // and the largest unsigned number for blockId.
    telvo::Model m(anyVariable(f["y"], telvo::model::plain));
    EXPECT_EQ(m.outcomes.size(), 1u);
    EXPECT_EQ(m.levels, -1);
    EXPECT_EQ(m.outcomeLevel, -1);
    EXPECT_EQ(m.blockId, 4294967295u);
    EXPECT_EQ(m.defs, nullptr);
    EXPECT_FALSE(m.fixedIntercept || m.randomIntercept || m.fixedInterceptSet || m.randomInterceptSet ||
                 m.interceptVariable || m.explicitLink);
    m.fixed.emplace_back(f["x"], telvo::model::plain, telvo::data::modifier(), std::string("b1"));
    std::ostringstream os;
    os << m;
    // The full text is compared, so a new section or a changed blank line breaks this test.
    // Sections without terms still print their heading, and the label given to x appears as "@b1".
    EXPECT_EQ(os.str(),
              "OUTCOMES: \n  [0] = y\n\n"
              "FIXED: \n  [0] = x@b1\n\n"
              "RANDOM: \n\n"
              "FIXEDCOMPUTE: \n\n"
              "RANDOMCOMPUTE: \n\n"
              "PHANTOM: \n\n"
              "RESIDUAL VARIANCE: \n  [0] Empty\n\n"
              "NUMBER OF LEVELS: \n  [0] = -1\n\n"
              "MODEL LINK: \n  [0] = identity\n\n"
              "BLOCK: \n  [0] = \n  [1] = 4294967295\n");
}

TEST(ModelRecord, MoveKeepsResidualVarianceAndBlockInTheSource) {
    auto f = makeFixture(true);
    telvo::Model source("y ~ x | x", f.list, nullptr);
    // A parameter built from a number is fixed at it, so isEstimated is false. That lets the check
    // below tell it from a reset one.
    source.residualVariance = telvo::model::parameter(2.0);
    source.blockName = "b1";
    source.blockId = 2;
    telvo::Model moved(std::move(source));
    // The source is read after the move on purpose: its term lists must be empty, while residual
    // variance and block are copied and stay readable.
    EXPECT_TRUE(source.outcomes.empty());
    EXPECT_TRUE(source.fixed.empty());
    EXPECT_TRUE(source.random.empty());
    EXPECT_TRUE(source.identifiers.empty());
    EXPECT_EQ(source.blockName, "b1");
    EXPECT_FALSE(source.residualVariance.isEstimated);
    EXPECT_EQ(moved.command(), "y ~ Intercept x | Intercept x");
    EXPECT_EQ(moved.blockName, "b1");
    EXPECT_EQ(moved.blockId, 2u);

    telvo::Model target(anyVariable(f["w"], telvo::model::plain));
    // Move assignment follows the same rule, here onto a target that already has an outcome. The
    // two random terms are the intercept and x.
    target = std::move(moved);
    EXPECT_TRUE(moved.fixed.empty());
    EXPECT_EQ(moved.blockName, "b1");
    EXPECT_EQ(target.random.size(), 2u);
    EXPECT_EQ(target.identifiers.size(), 1u);
}
