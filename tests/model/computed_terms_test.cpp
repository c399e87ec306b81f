// Computed terms of a model: their trees, which coefficients and whether the
// residual variance the model draws itself, and where a label is used.

#include <gtest/gtest.h>

#include <functional>

#include "app/error.hpp"
#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

telvo::model::parameter label(const std::string& text) {
    telvo::model::parameter p;
    p.labelText = text;
    p.isEmpty = false;
    p.isLabeled = true;
    return p;
}

// Registers b without an expression, so that a term such as x*b can be parsed with b as a
// parameter rather than a variable.
struct Parsed {
    Fixture fixture = makeFixture(true);
    telvo::evaluate::defines defs;
    Parsed() { defs.define("b"); }
    telvo::Model operator()(const std::string& text) { return telvo::Model(text, fixture.list, &defs); }
};

// The trees come back as raw pointers that the caller owns. Clearing the vector afterwards keeps a
// second call from deleting them again.
void release(std::vector<telvo::evaluate::node*>& trees) {
    for (auto* t : trees) delete t;
    trees.clear();
}

}  // namespace

TEST(ComputedTerms, WhereALabelIsUsed) {
    Parsed parse;
    const auto uses = parse("y ~ x*b z*B w");
    // Labels match whatever their case, so z*B counts too. The indices start at 0 with the first
    // computed term and leave out the intercept.
    EXPECT_EQ(uses.fixedComputeIndicators(label("b")), (std::vector<unsigned>{0, 1}));
    EXPECT_TRUE(uses.checkFixedCompute(label("b")));
    EXPECT_FALSE(uses.hasRandom(label("b")));
    EXPECT_TRUE(uses.fixedComputeIndicators(label("c")).empty());

    const auto coefficient = parse("y ~ x*w@b");
    // A label that is the coefficient of a computed term is found just like one inside the
    // computation.
    EXPECT_EQ(coefficient.fixedComputeIndicators(label("b")), std::vector<unsigned>{0});
    EXPECT_TRUE(coefficient.checkFixedCompute(label("b")));

    const auto both = parse("y ~ x*b@b");
    // Only the double role fails the check: b is both inside the computation and its coefficient.
    // Asking for the indices then throws instead of returning a list.
    EXPECT_FALSE(both.checkFixedCompute(label("b")));
    try {
        both.fixedComputeIndicators(label("b"));
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Parameter is in computation and is the coefficient.");
    }

    const auto random = parse("y ~ x | x*b");
    EXPECT_TRUE(random.hasRandom(label("B")));
    const auto none = parse("y ~ x");
    // With no computed term there is nothing to conflict, so the check holds and the lists are
    // empty.
    EXPECT_TRUE(none.checkFixedCompute(label("b")));
    EXPECT_TRUE(none.fixedComputeIndicators(label("b")).empty());
    auto noTrees = none.xindCompute();
    EXPECT_TRUE(noTrees.empty());
}

TEST(ComputedTerms, TreesPerColumnAndLevel) {
    Parsed parse;
    const auto nominal = parse("y ~ n*x");
    auto trees = nominal.xindCompute();
    // The nominal n enters as two columns, and each column times x needs a tree of its own.
    EXPECT_EQ(trees.size(), 2u);
    release(trees);

    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x | x*z"});
    auto map = list.generate_map();
    auto levels = list.models[0].zindCompute(map);
    // The outer vector has one entry for the single cluster level, and the inner one holds the
    // tree of x*z.
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].size(), 1u);
    for (auto& l : levels) release(l);

    auto g = makeFixture(false);
    auto single = parseCommand(g, {"y ~ x*z"});
    auto singleMap = single.generate_map();
    // Without a random part there are no levels to return, even though the fixed part has a
    // computed term.
    EXPECT_TRUE(single.models[0].zindCompute(singleMap).empty());
}

TEST(ComputedTerms, DrawnCoefficientsAndResidualVariance) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ 0 x z@0 w@b", "y1 ~ x@b"});
    auto map = list.generate_map();
    // The 0 removes the intercept, so x has index 0. z is fixed at 0, and w shares the label b
    // with the second model, which leaves x as the only coefficient drawn here.
    EXPECT_EQ(list.models[0].drawnBetas(map), std::vector<unsigned>{0});
    EXPECT_TRUE(list.models[0].isDrawResid(map));

    // A label that a PARAMETER computation defines is not drawn, even once.
    auto g = makeFixture(false);
    auto computed = parseCommand(g, {"y ~ x@b", "y@v"});
    computed.add_parameter("c ~ normal(0, 1)");
    computed.add_computation("b = c * 2");
    computed.add_computation("v = c * c");
    // The map is generated after both computations are added, so it covers b and v. Index 0 is now
    // the intercept, and x@b drops out.
    auto cmap = computed.generate_map();
    EXPECT_EQ(computed.models[0].drawnBetas(cmap), std::vector<unsigned>{0});
    EXPECT_FALSE(computed.models[0].isDrawResid(cmap));
}
