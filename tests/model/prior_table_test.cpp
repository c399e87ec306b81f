// The prior column of every parameter row, residual-correlation row names
// and the wrapped texts of MODEL definitions.

#include <gtest/gtest.h>

#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

using Texts = std::vector<std::string>;

}  // namespace

// Every row builds its own fixture, parses the statements and compares the complete list of prior
// texts, so a missing, extra or misplaced row fails as well as a wrong text.
TEST(PriorTable, PriorColumns) {
    struct Case {
        std::vector<std::string> statements;
        bool twoLevels;
        // Selects the residual variance prior: for "y ~ x" the settings 0, 1 and 2 give IG(0.0,
        // 0.0), IG(1.0, 0.5) and IG(-1.0, 0.0).
        unsigned residualSetting;
        unsigned randomSetting;
        Texts priors;  // of the first model of the sorted list
    };
    // Expected for the coefficients of the categorical outcome u, with or without logit. Its 10.0
    // is the text handed to priors() as the last argument; coefficients of y keep an infinite
    // variance despite that argument.
    const std::string cat = "N(0.0, 10.0)";
    const std::vector<Case> cases = {
        {{"y ~ x"}, false, 1, 1, {"IG(1.0, 0.5)", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"y ~ x"}, false, 2, 1, {"IG(-1.0, 0.0)", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"y ~ x"}, false, 0, 1, {"IG(0.0, 0.0)", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"y ~ x | x"},
         true,
         1,
         1,
         {"IW(1.0, 3.0)", "IW(1.0, 3.0)", "IW(1.0, 3.0)", "IG(1.0, 0.5)", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"y ~ x"}, true, 1, 2, {"IW(0.0, -2.0)", "IG(1.0, 0.5)", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"u ~ x"}, false, 1, 1, {"---", cat, cat, "---"}},
        {{"logit(u) ~ x"}, false, 1, 1, {cat, cat}},
        {{"y ~ x@0.5"}, false, 1, 1, {"IG(1.0, 0.5)", "N(0.0, Inf)", "---"}},
        {{"y ~ x@b", "w ~ z@b"}, false, 1, 1, {"IG(1.0, 0.5)", "N(0.0, Inf)", "See 'b' below"}},
        {{"yjt(y) ~ x"}, false, 1, 1, {"IG(1.0, 0.5)", "N(0.0, Inf)", "N(0.0, Inf)", "U(0.0, 2.0)"}},
        {{"y ~ x", "var(y) ~ z"}, false, 1, 1, {"---", "---", "---", "---", "N(0.0, Inf)", "N(0.0, Inf)"}},
        {{"var(y) ~ z", "y ~ x"}, false, 1, 1, {"---", "---", "---", "---", "N(0.0, Inf)", "N(0.0, Inf)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements.front());
        auto f = makeFixture(c.twoLevels);
        const auto list = parseCommand(f, c.statements);
        // For the statements that share the label b, the expected texts belong to the second model
        // of the list; every other row reads the first.
        const telvo::Model& m = c.statements.front() == "y ~ x@b" ? list.models[1] : list.models[0];
        EXPECT_EQ(list.priors(m, c.residualSetting, c.randomSetting, "10.0"), c.priors);
    }

    auto three = makeFixture(false);
    three["c"]->categories = {1.0, 2.0, 3.0};
    const auto ordinal = parseCommand(three, {"c ~ x"});
    // With three categories the list has five rows, one more than for "u ~ x" above, and the added
    // row is flat over the whole line.
    EXPECT_EQ(ordinal.priors(ordinal.models[0], 1, 1, "10.0"), (Texts{"---", cat, cat, "---", "U(-Inf, Inf)"}));
}

TEST(PriorTable, BlocksPhantomsAndParameters) {
    auto f = makeFixture(false);
    // Three outcomes have 3 * 2 / 2 = 3 pairs and all are named, so the correlations form one full
    // block, found after the three regressions at index 3.
    const auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2", "y2 <-> y3", "y1 <-> y3"});
    const auto& block = list.models[3];
    ASSERT_EQ(block.kind(), 9);
    // The second number follows the size of the block: three outcomes give 3 + 1 = 4, and setting
    // 2 gives its negative.
    EXPECT_EQ(list.priors(block, 1, 1, "10.0"), Texts(3, "IW(1.0, 4.0)"));
    EXPECT_EQ(list.priors(block, 2, 1, "10.0"), Texts(3, "IW(0.0, -4.0)"));
    // A member's residual row is the block's Wishart text.
    EXPECT_EQ(list.priors(list.models[0], 1, 1, "10.0").front(), "IW(1.0, 4.0)");

    // A correlation fixed to a value makes the block structured.
    auto g = makeFixture(false);
    // The pair y1 and y3 is not named here, yet the block still has three rows; that pair is the
    // unspecified zero counted below.
    const auto structured = parseCommand(g, {"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2", "y2 <-> y3@0.3"});
    const auto rows = structured.priors(structured.models[3], 1, 1, "10.0");
    ASSERT_EQ(rows.size(), 3u);
    // Counting the texts instead of comparing the list leaves the order of the rows open.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "---"), 2);  // the fixed one and the unspecified zero
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "U(-1.0, 1.0)"), 1);
    // In a structured block the residual variance has its own inverse gamma again, not the Wishart
    // text of the full block.
    EXPECT_EQ(structured.priors(structured.models[0], 1, 1, "10.0").front(), "IG(1.0, 0.5)");

    // Declared before the global default is changed and alive until the test ends, so the models
    // parsed after this point are read under the changed value.
    DefaultsGuard guard;
    telvo::sem::defaults::optimize_models = false;
    auto h = makeFixture(false);
    auto phantoms = parseCommand(h, {"y1 ~ x", "y2 ~ x", "y1 <-> y2"});
    EXPECT_EQ(phantoms.priors(phantoms.models[2], 1, 1, "10.0"), Texts{"U(-1.0, 1.0)"});
    // The prior and the computation are appended after the three parsed models, at indices 3 and
    // 4.
    phantoms.add_parameter("a ~ normal(0, 2.5)");
    phantoms.add_computation("d = a * 2");
    EXPECT_EQ(phantoms.priors(phantoms.models[3], 1, 1, "10.0"), Texts{"normal(0, 2.500000)"});
    // A computation has no prior row at all, which differs from a row holding "---".
    EXPECT_TRUE(phantoms.priors(phantoms.models[4], 1, 1, "10.0").empty());
}

TEST(PriorTable, CorrelationRowNames) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y3 ~ x"});
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Every pair is listed once, the earlier outcome first, though no statement asks for a
    // correlation.
    EXPECT_EQ(list.rcorr_names(0), (Pairs{{"y1", "y2"}, {"y1", "y3"}, {"y2", "y3"}}));
    EXPECT_TRUE(list.rcorr_names(1).empty());
    auto g = makeFixture(false);
    const auto nominal = parseCommand(g, {"n ~ x", "y ~ x"});
    // The nominal outcome enters as n.2 and n.3, so with y there are three names and again three
    // pairs.
    EXPECT_EQ(nominal.rcorr_names(0), (Pairs{{"n.2", "n.3"}, {"n.2", "y"}, {"n.3", "y"}}));
}

TEST(PriorTable, DefinitionTexts) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x"});
    list.add_define(telvo::block::one_model("m = x + w * z", "model"), f.list);
    EXPECT_EQ(list.definitions(65, "\n                 "), Texts{"m = x + w * z "});
    // Breaks fall only in front of an operator, so the first piece "m = x " may exceed the width
    // of 4. The last piece is followed by a break too, while at width 65 above none is inserted.
    EXPECT_EQ(list.definitions(4, "|"), Texts{"m = x |+ |w * |z |"});
}
