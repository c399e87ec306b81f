// Expression trees of terms: computed-term names and trees, the transformation
// pair of an outcome and PARAMETER computations entered into the label map.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "expr/defines.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "model/model.hpp"
#include "model/parameter_info.hpp"
#include "model/term.hpp"
#include "tests/model/fixtures.hpp"

using telvo::model::anyVariable;
using telvo::model::combinationOfAnyVariable;
using telvo::model::parameter;
using telvo_test::makeFixture;

namespace {

// Checks how texts such as "n*z", "log(y) ~ x" or "d = b1 + 2*b2" become expression trees.
// Variable names turn into column references, #DATA(k), and labels are bound to value nodes held
// in a shared map. Trees are compared with trees parsed from an expected text, and failures by
// their whole message where possible. The label map test runs in sequence: later computations
// build on entries and values left by earlier ones.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // An action that does not throw gives an empty text, so a comparison with an expected error
    // fails as it should.
    return "";
}

// Parses the expected text and compares node by node, so spacing or the way a tree prints does not
// matter. The parsed tree is freed here; the one passed in stays with the caller.
bool sameTree(const telvo::evaluate::node* tree, const std::string& text) {
    std::unique_ptr<telvo::evaluate::node> expected(telvo::evaluate::opt_ast(text));
    return *tree == *expected;
}

}  // namespace

TEST(TermTree, ComputedNamesAndTrees) {
    auto f = makeFixture(false);
    combinationOfAnyVariable nz({anyVariable(f["n"], telvo::model::plain), anyVariable(f["z"], telvo::model::plain)},
                                parameter(), nullptr, "n*z");
    EXPECT_EQ(nz.names(), (std::vector<std::string>{"n.2*z", "n.3*z"}));
    auto trees = nz.nodes();
    // Stops the test before trees[0] and trees[1] are read from a shorter vector.
    ASSERT_EQ(trees.size(), 2u);
    // One tree per dummy code of n: columns 11 and 12, each multiplied by z in column 4.
    EXPECT_TRUE(sameTree(trees[0], "#DATA(11)*#DATA(4)")) << trees[0]->name();
    EXPECT_TRUE(sameTree(trees[1], "#DATA(12)*#DATA(4)")) << trees[1]->name();
    // nodes() hands out raw pointers, and the caller has to delete them.
    for (auto* t : trees) delete t;

    // Two members on one variable: the first x is the first member's column.
    f["x"]->setLagged(1, 30);
    combinationOfAnyVariable xx({anyVariable(f["x"], telvo::model::plain),
                                 anyVariable(f["x"], telvo::model::lag, telvo::data::modifier(std::string("1")), 0.0)},
                                parameter(), nullptr, "x*x.lag1");
    auto lagged = xx.nodes();
    ASSERT_EQ(lagged.size(), 1u);
    // The "x" inside "x.lag1" must not be taken for the first member: plain x is column 2, its lag
    // column 30.
    EXPECT_TRUE(sameTree(lagged[0], "#DATA(2)*#DATA(30)")) << lagged[0]->name();
    delete lagged[0];

    combinationOfAnyVariable same = nz;
    EXPECT_TRUE(same == nz);
    // Products are compared without regard to the order of their factors.
    combinationOfAnyVariable swapped({anyVariable(f["z"], telvo::model::plain), anyVariable(f["n"], telvo::model::plain)},
                                     parameter(), nullptr, "z*n");
    EXPECT_TRUE(swapped == nz);
    combinationOfAnyVariable other({anyVariable(f["n"], telvo::model::plain), anyVariable(f["w"], telvo::model::plain)},
                                   parameter(), nullptr, "n*w");
    EXPECT_FALSE(other == nz);
}

TEST(TermTree, ComputedTermErrors) {
    auto f = makeFixture(false);
    combinationOfAnyVariable constants({}, parameter(), nullptr, "2*3");
    EXPECT_EQ(message([&] { constants.nodes(); }),
              "ERROR: Computation does not contain any variables: \"2*3\"");
    // The draw sits inside exp(), so looking only at the outermost function would miss it.
    combinationOfAnyVariable draw({anyVariable(f["x"], telvo::model::plain)}, parameter(), nullptr,
                                  "x*exp(normal(0,1))");
    EXPECT_EQ(message([&] { draw.nodes(); }),
              "ERROR: Computation contains a random draw.\n       Random draws are only allowed in defined\n"
              "       statements that don't appear in a model.\n       Problem Defind Variable: \"x*exp(normal(0,1))\"");
    combinationOfAnyVariable broken({anyVariable(f["x"], telvo::model::plain)}, parameter(), nullptr, "x*(");
    const std::string text = message([&] { broken.nodes(); });
    // The middle of the message comes from the parser, so only the prefix and the closing
    // reference to the term are pinned.
    EXPECT_EQ(text.substr(0, 7), "ERROR: ");
    EXPECT_NE(text.find("\n       See \"x*(\""), std::string::npos) << text;
}

TEST(TermTree, ComputedTermUses) {
    auto f = makeFixture(false);
    telvo::evaluate::defines defs;
    defs.define_data("x.lag2", 40);
    defs.define_data("w", 3);
    defs.define("m", "w*2");
    // Only z is a member. The rest is reached through the definitions: m stands for w*2 and so
    // leads to w, and x.lag2 is defined directly as column 40.
    combinationOfAnyVariable c({anyVariable(f["z"], telvo::model::plain)}, parameter(), &defs, "z*m + x.lag2");
    EXPECT_TRUE(c.has(anyVariable(f["z"], telvo::model::plain)));
    EXPECT_TRUE(c.has(anyVariable(f["w"], telvo::model::plain)));
    EXPECT_FALSE(c.has(anyVariable(f["y"], telvo::model::plain)));
    EXPECT_TRUE(c.has(f["x"], telvo::model::lag));
    EXPECT_TRUE(c.has(f["w"], telvo::model::plain));
    // Using the lag of x does not count as using x itself.
    EXPECT_FALSE(c.has(f["x"], telvo::model::plain));
    EXPECT_TRUE(c.has(f["z"], telvo::model::plain));
}

TEST(TermTree, OutcomeTransformationPair) {
    auto f = makeFixture(false);
    telvo::evaluate::defines defs;
    telvo::Model logModel("log(y) ~ x", f.list, nullptr);
    telvo::evaluate::pair logPair = logModel.pair();
    ASSERT_NE(logPair.forward, nullptr);
    ASSERT_NE(logPair.inverse, nullptr);
    EXPECT_FALSE(logPair.identity);
    EXPECT_TRUE(sameTree(logPair.forward, "log(#DATA(0))")) << logPair.forward->name();
    // The inverse of log is exp, so an input of 0 must give 1.
    EXPECT_NEAR(logPair.inverse->eval(arma::mat(1, 1, arma::fill::zeros))(0), 1.0, 1e-12);

    telvo::Model yjtModel("yjt(y) ~ x", f.list, nullptr);
    telvo::evaluate::pair yjtPair = yjtModel.pair();
    ASSERT_NE(yjtPair.forward, nullptr);
    // Besides the outcome's column 0, yjt takes a second argument, #VAR(0), so the tree cannot be
    // evaluated from the data alone.
    EXPECT_TRUE(sameTree(yjtPair.forward, "yjt(#DATA(0),#VAR(0))")) << yjtPair.forward->name();

    telvo::Model plain("y ~ x", f.list, nullptr);
    telvo::evaluate::pair none = plain.pair();
    // Without a transformation there is no tree: code that uses the pair has to look at identity
    // or the pointer before evaluating.
    EXPECT_EQ(none.forward, nullptr);
    EXPECT_TRUE(none.identity);
    telvo::Model variance("var(y) ~ x", f.list, nullptr);
    // var(y) is written like a function of the outcome but is no transformation of it.
    EXPECT_EQ(variance.pair().forward, nullptr);
}

TEST(TermTree, ParameterComputationsInTheLabelMap) {
    telvo::model::label_map map;
    std::vector<std::shared_ptr<telvo::evaluate::value>> values;
    for (const char* label : {"b1", "b2"}) {
        auto v = std::make_shared<telvo::evaluate::value>();
        v->stored = label[1] == '1' ? 1.5 : 2.0;
        values.push_back(v);
        telvo::model::parameter_info info;
        info.node = v;
        // Read before the entry is added, so b1 gets slot 0 and b2 slot 1, and the computation d
        // continues with 2.
        info.slot = static_cast<unsigned>(map.size());
        info.count = 1;
        map.emplace(label, info);
    }
    telvo::evaluate::defines defs;
    telvo::Model d("d = b1 + 2*b2");
    d.outcomes.front().addNode(map, defs);
    ASSERT_EQ(map.count("d"), 1u);
    EXPECT_EQ(map.at("d").slot, 2u);
    EXPECT_EQ(map.at("d").count, 1u);
    EXPECT_FALSE(map.at("d").computed);
    // 1.5 + 2*2.0 = 5.5.
    EXPECT_DOUBLE_EQ(map.at("d").node->eval(), 5.5);
    values[1]->stored = 3.0;
    // The tree holds the value nodes and not copies of their numbers: with b2 at 3.0 the same tree
    // gives 1.5 + 2*3.0 = 7.5.
    EXPECT_DOUBLE_EQ(map.at("d").node->eval(), 7.5);

    EXPECT_EQ(message([&] { telvo::Model("e = b1*c").outcomes.front().addNode(map, defs); }),
              "ERROR: Parameter \"c\" does not exist. To specify it:\n       - Use \"@c\" to label the parameter.\n"
              "       - Define \"c\" using the PARAMETER command before using it.");
    // A refused computation must leave no entry behind, or later statements would find a half-made
    // parameter.
    EXPECT_EQ(map.count("e"), 0u);
    EXPECT_EQ(message([&] { telvo::Model("v = vec(b1)").outcomes.front().addNode(map, defs); }),
              "ERROR: Generated parameter in PARAMETER command produces a vector: \"v = vec(b1)\"");
    EXPECT_EQ(map.count("v"), 0u);

    // A computation named like a label defines that label; the label's earlier
    // value node stays alive for the trees already bound to it.
    telvo::Model b1("B1 = b2 * 10");
    // Drops the test's own reference, so the old b1 node lives on only if something else holds it.
    values[0].reset();
    b1.outcomes.front().addNode(map, defs);
    EXPECT_TRUE(map.at("b1").computed);
    // B1 finds the key b1 despite its case, and b2 is 3.0 by now, so the result is 30.
    EXPECT_DOUBLE_EQ(map.at("b1").node->eval(), 30.0);
    // Still 1.5 + 2*3.0. Had d been rebound to the new b1, it would give 36.
    EXPECT_DOUBLE_EQ(map.at("d").node->eval(), 7.5);
    // A label may be taken over by a computation once; the second attempt is refused.
    EXPECT_EQ(message([&] { b1.outcomes.front().addNode(map, defs); }),
              "ERROR: Generated Parameter \"B1\" is already been specified.");
}
