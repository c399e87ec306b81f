// Residual correlations of phantom models and multivariate blocks, and the
// term searches and parameter lists of models.

#include <gtest/gtest.h>

#include <functional>

#include "expr/defines.hpp"
#include "model/model.hpp"
#include "tests/model/fixtures.hpp"

using telvo::Model;
using telvo::model::anyVariable;
using telvo::model::parameter;
using telvo_test::Fixture;
using telvo_test::makeFixture;

namespace {

// Builds a parameter known only by its label. The text keeps its case here, and the searches below
// ignore case.
parameter labelled(const std::string& label) {
    parameter p;
    p.labelText = label;
    p.isLabeled = true;
    p.isEmpty = false;
    return p;
}

// A block of the given members whose phantom terms carry the given parameters.
Model block(Fixture& f, const std::vector<std::string>& members,
            const std::vector<std::pair<std::string, parameter>>& correlations) {
    // The members go into the fixed terms and the correlations into the random terms, each as a
    // phantom. Members must already be in the fixture, while a phantom that is not there yet is
    // added.
    Model m(anyVariable(telvo::data::variable::_multi, telvo::model::multi));
    for (const auto& name : members) m.fixed.emplace_back(f[name], telvo::model::plain);
    for (const auto& c : correlations) {
        auto phantom = f[c.first] ? f[c.first] : f.add(c.first, 0, 8);
        m.random.emplace_back(phantom, telvo::model::phantom);
        m.random.back().param = c.second;
    }
    return m;
}

// Returns the message of the exception, or an empty string if none was thrown, so comparing with
// an expected message also fails when the call succeeds.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Correlation, DecodingNames) {
    using telvo::sem::correlationParse;
    // The separator is #cor#. Elsewhere three hashes read as [, four as ], two as * and one as $.
    // The five hashes after the first ID are therefore a closing bracket followed by the first
    // hash of the separator.
    EXPECT_EQ(correlationParse("y1###ID#####cor#y2###ID####"), "y1[ID] <-> y2[ID]");
    EXPECT_EQ(correlationParse("a##b#cor#c#d"), "a*b <-> c$d");
    EXPECT_EQ(correlationParse("plain"), "plain");
    EXPECT_EQ(Model::correlationParse(std::string("y1#cor#y2")), "y1 <-> y2");

    Fixture f = makeFixture(true);
    // Given the variable list, names come back in the list's spelling, so Y1 becomes y1.
    auto pair = telvo::sem::correlationParsePair("Y1###ID#####cor#y2###ID####", f.list);
    EXPECT_EQ(pair.first, "y1[ID]");
    EXPECT_EQ(pair.second, "y2[ID]");
    EXPECT_EQ(telvo::sem::correlationParse("x.mean#cor#y", f.list), "x.mean <-> y");
    // Without a separator the second name is empty. The joined text then keeps its arrow, unlike
    // the version without a list, which returns such a name unchanged.
    auto single = telvo::sem::correlationParsePair("y1", f.list);
    EXPECT_EQ(single.first, "y1");
    EXPECT_EQ(single.second, "");
    EXPECT_EQ(telvo::sem::correlationParse("y1", f.list), "y1 <-> ");
}

TEST(Correlation, PhantomModelText) {
    Fixture f = makeFixture(false);
    // The phantom has to be in the list before the statement that uses it as outcome is parsed.
    f.add("y1#cor#y2", 0, 8);
    Model phantom("y1#cor#y2 ~ 0", f.list, nullptr);
    EXPECT_EQ(phantom.kind(), 8);
    EXPECT_EQ(phantom.command(), "y1#cor#y2");
    EXPECT_EQ(phantom.parameters(), std::vector<std::string>{"y1#cor#y2"});
    EXPECT_EQ(Model::correlationParse(phantom), "y1 <-> y2");
    phantom.residualVariance = labelled("R12");
    // The label is written in lower case even though it was given as R12.
    EXPECT_EQ(Model::correlationParse(phantom), "y1 <-> y2@r12");
    EXPECT_EQ(telvo::sem::correlationParse(phantom, f.list), "y1 <-> y2@r12");
}

TEST(Correlation, TwoMemberBlock) {
    Fixture f = makeFixture(false);
    Model m = block(f, {"y1", "y2"}, {{"y1#cor#y2", labelled("r12")}});
    EXPECT_EQ(m.kind(), 9);
    EXPECT_EQ(m.command(), "y1 <-> y2");
    EXPECT_EQ(m.name(), "y1 y2");
    EXPECT_EQ(m.parameters(), std::vector<std::string>{"Variance : Cov(y1,y2)"});
    EXPECT_EQ(m.standardized(), std::vector<std::string>{"Cor(y1,y2)"});
    EXPECT_TRUE(m.rsquare().empty());
    // The result is a column-major index into the 2 x 2 matrix of the members: row 0, column 1
    // gives 0 + 1 * 2 = 2.
    EXPECT_EQ(m.find_correlation(labelled("R12")), 2);
    EXPECT_EQ(m.fixedParameters().size(), 1u);
    EXPECT_EQ(m.fixedParameters().front().labelText, "r12");
}

TEST(Correlation, ThreeMemberBlock) {
    Fixture f = makeFixture(false);
    Model m = block(f, {"y1", "y2", "y3"}, {{"y1#cor#y3", labelled("r")}});
    EXPECT_EQ(m.command(), "y1 y2 y3 <-> y1 y2 y3 ");
    EXPECT_EQ(m.parameters(),
              (std::vector<std::string>{"Variance : Cov(y1,y2)", "Variance : Cov(y1,y3)", "Variance : Cov(y2,y3)"}));
    // The pair y1, y3 is row 0, column 2 of a 3 x 3 matrix, so the index is 0 + 2 * 3 = 6, not its
    // place in the list of pairs. A label that is not used gives -1.
    EXPECT_EQ(m.find_correlation(labelled("R")), 6);
    EXPECT_EQ(m.find_correlation(labelled("q")), -1);

    // r and R are the same label, so the search finds two correlations and refuses, because one
    // index cannot stand for both.
    Model twice = block(f, {"y1", "y2", "y3"}, {{"y1#cor#y3", labelled("r")}, {"y1#cor#y2", labelled("R")}});
    EXPECT_EQ(failure([&] { twice.find_correlation(labelled("r")); }),
              "ERROR: Cannot specify correlation constraints.\n       the parameter labeled 'r' was used\n"
              "       more than once.");

    Model fixedOnes = block(f, {"y1", "y2", "y3"},
                            {{"y2#cor#y3", parameter(0.0)}, {"y1#cor#y2", parameter(0.5)}, {"y1#cor#y3", parameter()}});
    auto fixedCorrelations = fixedOnes.fixed_correlations();
    // These indices count pairs in the order (y1,y2), (y1,y3), (y2,y3), unlike those of
    // find_correlation. They follow the order in which the correlations were given, so y2, y3
    // comes first with 2. The free y1, y3 is left out.
    EXPECT_EQ(fixedCorrelations.first, (std::vector<unsigned>{2, 0}));
    EXPECT_EQ(fixedCorrelations.second, (std::vector<double>{0.0, 0.5}));
    auto nonzero = fixedOnes.nonzero_correlations();
    // Only the pair fixed at 0 is dropped; a free correlation counts as nonzero.
    ASSERT_EQ(nonzero.size(), 2u);
    EXPECT_EQ(nonzero[0], std::make_pair(std::string("y1"), std::string("y2")));
    EXPECT_EQ(nonzero[1], std::make_pair(std::string("y1"), std::string("y3")));
    // A fixed value can be searched for like a label: y1, y2 is row 0, column 1, hence 0 + 1 * 3 =
    // 3.
    EXPECT_EQ(fixedOnes.find_correlation(parameter(0.5)), 3);

    Model four = block(f, {"y1", "y2", "y3", "y"}, {{"y1#cor#y3", labelled("r")}});
    auto params = four.multi_fixed_parameters();
    // Four members make 4 * 3 / 2 = 6 pairs, and each gets an entry. Pairs without a phantom term,
    // such as y1, y2 at index 0, are filled with an empty, estimated parameter.
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params[1].labelText, "r");
    EXPECT_TRUE(params[0].isEmpty && params[0].isEstimated);

    Model notBlock("y ~ x", f.list, nullptr);
    EXPECT_THROW(notBlock.fixed_correlations(), telvo::error_debug);
    EXPECT_THROW(notBlock.find_correlation(labelled("r")), telvo::error_debug);
    // The phantom names two variables that are not members of the block, so it matches no pair.
    Model stray = block(f, {"y1", "y2"}, {{"x#cor#w", parameter(0.2)}});
    EXPECT_EQ(failure([&] { stray.fixed_correlations(); }), "Unable to find correlation.");
}

TEST(TermSearch, SubsetsAndSearches) {
    Fixture f = makeFixture(true);
    telvo::evaluate::defines defs;
    defs.define_data("w", 3);
    defs.define("m", "w*2");
    Model m("y ~ x z x*m | x", f.list, &defs);
    // The computed x*m is not a plain term, and x appears once although it is also in the random
    // part. Passing true adds the outcome, which makes four.
    auto plain = m.subset(telvo::model::plain, false);
    std::vector<std::string> names;
    for (const auto& t : plain) names.push_back(t.name());
    EXPECT_EQ(names, (std::vector<std::string>{"Intercept", "x", "z"}));
    EXPECT_EQ(m.subset(telvo::model::plain, true).size(), 4u);

    const anyVariable x(f["x"], telvo::model::plain);
    const anyVariable z(f["z"], telvo::model::plain);
    const anyVariable w(f["w"], telvo::model::plain);
    const anyVariable y(f["y"], telvo::model::plain);
    EXPECT_TRUE(m.has(x, false));
    EXPECT_FALSE(m.has(y, false));
    EXPECT_TRUE(m.has(y, true));
    EXPECT_TRUE(m.has(w, false));  // through the definition m in x*m
    EXPECT_TRUE(m.has(f["w"], false));
    EXPECT_TRUE(m.has(f["z"], telvo::model::plain, false));
    // The kind of term has to match as well as the variable: z is here as a plain term, not as a
    // cluster mean.
    EXPECT_FALSE(m.has(f["z"], telvo::model::mean, false));
    // x also has a random slope, so it is not fixed only, and y does not count because it is the
    // outcome.
    EXPECT_FALSE(m.hasFixedOnly(x));
    EXPECT_TRUE(m.hasFixedOnly(z));
    EXPECT_FALSE(m.hasFixedOnly(y));
    // Position 0 is the intercept. The x inside x*m is not reported.
    EXPECT_EQ(m.fixedIndicators(x), std::vector<unsigned>{1});

    Model b = block(f, {"y1", "y2"}, {{"y1#cor#y2", parameter()}});
    // Although the members are stored among the fixed terms, they are not predictors; they are
    // found only when outcomes are included.
    EXPECT_FALSE(b.has(anyVariable(f["y1"], telvo::model::plain), false));
    EXPECT_TRUE(b.has(b.outcomes.front(), true));
    EXPECT_EQ(b.subset(telvo::model::plain, true).size(), 2u);
}

TEST(TermSearch, ParameterLists) {
    Fixture f = makeFixture(true);
    Model m("y ~ x@b w@b z@2 n@2 x*z@g | x n", f.list, nullptr);
    EXPECT_EQ(m.fixedIndicators(labelled("B")), (std::vector<unsigned>{1, 2}));
    // Positions count terms, so n appears once, at 4, although it has two columns. The parameter
    // lists below count columns and hold it twice.
    EXPECT_EQ(m.fixedIndicators(parameter(2.0)), (std::vector<unsigned>{3, 4}));
    auto fixedParams = m.fixedParameters();
    ASSERT_EQ(fixedParams.size(), 7u);  // intercept, x, w, z, n twice, x*z
    EXPECT_EQ(fixedParams.back().labelText, "g");
    EXPECT_EQ(m.randomParameters(0).size(), 4u);  // intercept, x, n twice

    f["x"]->setCentered(telvo::data::center::group);
    f["z"]->setCenteredMeans(telvo::data::center::group);
    Model means("y ~ x z.mean x*w | x", f.list, nullptr);
    // The product x*w is not listed, and the random x does not repeat the fixed one.
    EXPECT_EQ(means.centeredVariables(telvo::data::center::group), (std::vector<std::string>{"x", "z.mean[ID]"}));
    // The centering of a variable and that of its cluster means are separate settings, so x.mean
    // needs its own call although x is already centered.
    f["x"]->setCenteredMeans(telvo::data::center::group);
    Model xMeans("y ~ x.mean w", f.list, nullptr);
    EXPECT_EQ(xMeans.centeredVariables(telvo::data::center::group), std::vector<std::string>{"x.mean[ID]"});
    EXPECT_EQ(xMeans.centeredVariables(telvo::data::center::none), (std::vector<std::string>{"Intercept", "w"}));
}

TEST(TermSearch, PositionOfACorrelatedRandomEffect) {
    Fixture f = makeFixture(true);
    f.add("P", 1, 8);
    Model sameLevel("y ~ x P | x", f.list, nullptr);
    EXPECT_EQ(sameLevel.lambdaInd(f["P"]), 0);

    // Three levels: a phantom at the top level carrying the random intercept.
    Fixture g;
    g.add("1", 0, 5);
    g.add("y", 2, 0);
    g.add("x", 2, 0);
    g.add("ID3", 0, 18);
    g.add("ID2", 1, 18);
    g.add("PH", 0, 8);
    g.add("Q", 0, 8);
    g.list.update_id();
    Model top("y ~ x Q$1 PH$1 | x[ID2]", g.list, nullptr);
    // The level of ID2 has a random intercept and the slope of x; the top level has an intercept
    // only.
    EXPECT_EQ(top.n_re(1), 2);
    EXPECT_EQ(top.n_re(0), 1);
    // Q comes first in the statement and gets 0, PH gets 1, although PH was added to the list
    // first.
    EXPECT_EQ(top.lambdaInd(g["PH"]), 1);
    EXPECT_EQ(top.lambdaInd(g["Q"]), 0);

    // PH belongs to the top level, but x has a random slope only at ID2, so there is no effect for
    // PH to carry.
    Model slope("y ~ x PH$x | x[ID2]", g.list, nullptr);
    EXPECT_EQ(failure([&] { slope.lambdaInd(g["PH"]); }),
              "ERROR: Cannot specify correlation. The random effect does not exist\n         correlation:  PH");

    // The second outcome goes into a copy, and the lookup that worked for PH above is now refused.
    Model two = top;
    two.outcomes.push_back(two.outcomes.front());
    EXPECT_EQ(failure([&] { two.lambdaInd(g["PH"]); }), "ERROR: Does not support multivairate models.");
}

TEST(TermSearch, SubsetOfMixedCaseNamesIsWellDefined) {
    // item1 < Item2 < Q < item1 is a cycle of the natural order; the subset
    // still lists every term once.
    Fixture f = makeFixture(false);
    std::string statement = "y ~";
    int created = 0;
    for (int i = 0; i < 8; ++i)
        for (const std::string& stem : {"item", "Item", "Q"}) {
            // Odd numbers for item and even ones for Item keep the names distinct even when case
            // is ignored. Eight rounds of three stems create 24 terms, and the intercept makes 25.
            const int number = stem == "item" ? 2 * i + 1 : stem == "Item" ? 2 * i + 2 : i;
            const std::string name = stem + std::to_string(number);
            f.add(name, 0, 0);
            statement += " " + name;
            ++created;
        }
    Model m(statement, f.list, nullptr);
    EXPECT_EQ(static_cast<int>(m.subset(telvo::model::plain, false).size()), created + 1);
}
