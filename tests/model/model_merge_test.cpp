// Merging of models: same outcomes, variance models, block members; the
// order of the model list; lookups by name and by parameter; sampling
// weights; repeated predictors; labeled parameters.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "expr/defines.hpp"
#include "model/model.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

// Parses one statement against the fixture's list. The defines object is static, so its address
// stays valid for models that outlive the call, and the tests in this file that parse through this
// helper share one instance.
telvo::Model model(Fixture& f, const std::string& text) {
    static telvo::evaluate::defines defs;
    return telvo::Model(text, f.list, &defs);
}

// Keeps the terms in stored order, so a comparison with an expected vector checks their order as
// well as their presence.
std::vector<std::string> names(const std::vector<telvo::model::anyVariable>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) out.push_back(t.name());
    return out;
}

// Runs the action and turns its result into text: the message of a thrown std::exception, or
// "accepted" when nothing is thrown. A missing refusal therefore shows up as a readable text
// mismatch. Exceptions not derived from std::exception pass through to the test runner.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

}  // namespace

TEST(ModelMerge, SameOutcomeStatementsFold) {
    // The expected values describe the first model after the second was added. An explicit 0 in
    // the second statement drops the fixed and the random intercept that "y ~ x" had brought, and
    // is the one case that leaves fixedInterceptSet true. With 1@b0 the term Intercept stays,
    // while with 1@s the term s takes the first place and the random intercept goes.
    struct Case {
        const char* first;
        const char* second;
        std::vector<std::string> fixed;
        std::vector<std::string> random;
        bool fixedIntercept;
        bool fixedInterceptSet;
        bool randomIntercept;
    };
    const std::vector<Case> cases = {
        {"y ~ x", "y ~ z", {"Intercept", "x", "z"}, {"Intercept"}, true, false, true},
        {"y ~ x", "y ~ 0 z", {"x", "z"}, {}, false, true, false},
        {"y ~ x", "y ~ 1@b0 z", {"Intercept", "x", "z"}, {"Intercept"}, true, false, true},
        {"y ~ x", "y ~ 1@s z", {"s", "x", "z"}, {}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "; " + c.second);
        // A new two-level fixture for each case; with two levels a plain "y ~ x" brings a random
        // intercept, which the cases rely on.
        auto f = makeFixture(true);
        auto a = model(f, c.first);
        auto b = model(f, c.second);
        a += b;
        EXPECT_EQ(names(a.fixed), c.fixed);
        EXPECT_EQ(names(a.random), c.random);
        EXPECT_EQ(a.fixedIntercept, c.fixedIntercept);
        EXPECT_EQ(a.fixedInterceptSet, c.fixedInterceptSet);
        EXPECT_EQ(a.randomIntercept, c.randomIntercept);
        // Folding empties the right-hand model's fixed terms, so b must not be read as a full
        // model afterwards. A variance model behaves differently and keeps its terms.
        EXPECT_TRUE(b.fixed.empty());
    }
    // Merged the other way round, the labeled intercept stays.
    auto f = makeFixture(false);
    // The left model's terms come first, hence z before x. The plain Intercept of the right model
    // neither adds a second intercept nor removes the label b0.
    auto labeled = model(f, "y ~ 1@b0 z");
    auto plain = model(f, "y ~ x");
    labeled += plain;
    EXPECT_EQ(labeled.command(), "y ~ Intercept@b0 z x");
}

// The merged model takes the block with the smaller id. With ids 2 and 4 that is b1; 4294967295,
// the largest 32-bit unsigned value and the id of a model not yet in a block, loses to 3 from
// either side. Comparing names would not do: both "" and "#_computation" sort before "b2", yet b2
// is expected.
TEST(ModelMerge, BlockOfTheMergedModelSortsFirst) {
    struct Case {
        std::string name;
        unsigned id;
        std::string otherName;
        unsigned otherId;
        std::string expectedName;
    };
    const std::vector<Case> cases = {
        {"b1", 2, "b3", 4, "b1"}, {"", 4294967295u, "b2", 3, "b2"}, {"b2", 3, "#_computation", 4294967295u, "b2"}};
    for (const auto& c : cases) {
        auto f = makeFixture(false);
        auto a = model(f, "y ~ x");
        auto b = model(f, "y ~ z");
        a.blockName = c.name;
        a.blockId = c.id;
        b.blockName = c.otherName;
        b.blockId = c.otherId;
        a += b;
        EXPECT_EQ(a.blockName, c.expectedName);
    }
}

// Adding a var(y) model to the model of y does not fold terms. It changes the link of the left
// model, from identity to scale or from yjt to yjt_scale, and the changed link records that a
// variance model is attached.
TEST(ModelMerge, VarianceModelsAttach) {
    auto f = makeFixture(false);
    auto y = model(f, "y ~ x");
    auto v = model(f, "var(y) ~ x");
    y += v;
    EXPECT_EQ(y.link, telvo::model::scale);
    EXPECT_EQ(v.fixed.size(), 2u);  // the variance model keeps its terms

    auto g = makeFixture(false);
    auto yj = model(g, "yjt(y) ~ x");
    auto vj = model(g, "var(y) ~ x");
    yj += vj;
    EXPECT_EQ(yj.link, telvo::model::yjt_scale);

    // The first merge already set the link of y to scale, so the same variance model is refused
    // the second time. The text is compared in full, including the line break and its indent.
    EXPECT_EQ(messageOf([&] { y += v; }),
              "ERROR: The Model \"y ~ Intercept x\" already has\n       a variance model specified.");

    auto h = makeFixture(false);
    auto fixedVar = model(h, "y ~ x");
    // The flags are set by hand to describe a residual variance that is present but held at 1.0.
    // Such a variance cannot be combined with a scale model.
    fixedVar.residualVariance.isEmpty = false;
    fixedVar.residualVariance.isEstimated = false;
    fixedVar.residualVariance.fixedValue = 1.0;
    auto hv = model(h, "var(y) ~ x");
    EXPECT_EQ(messageOf([&] { fixedVar += hv; }),
              "ERROR: The Model \"y ~ Intercept x\" has a fixed variance\n       parameter and a scale model "
              "specified.");
    // A label on the residual variance is refused with a message of its own. The variance model hv
    // is used again here, which works because the refused merge before it left it usable.
    auto labeledVar = model(h, "y ~ x");
    labeledVar.residualVariance.isEmpty = false;
    labeledVar.residualVariance.isLabeled = true;
    labeledVar.residualVariance.labelText = "v";
    EXPECT_EQ(messageOf([&] { labeledVar += hv; }),
              "ERROR: The Model \"y ~ Intercept x\" has a labeled variance\n       parameter and a scale model "
              "specified.");

    auto k = makeFixture(false);
    auto count = model(k, "y ~ x");
    auto kv = model(k, "var(y) ~ x");
    // The kind is changed after both models were parsed, so the refusal depends on the variable's
    // kind at the time of the merge, not at the time of parsing.
    count.outcomes.front().variable->kind = telvo::data::type::count;
    EXPECT_EQ(messageOf([&] { count += kv; }),
              "ERROR: The Model \"y ~ Intercept x\" has a scale model specified \n       but is not a continuous "
              "variable or ordered probit.");

    // The left model has outcome w and the variance model belongs to y, so there is nothing to
    // attach it to.
    auto w = model(k, "w ~ x");
    EXPECT_EQ(messageOf([&] { w += kv; }), "Models do not have same Outcomes!");
}

TEST(ModelMerge, SharedPhantomTermsAndBlockMembers) {
    DefaultsGuard guard;
    // Both switches are off so that the test can call optimize itself and can index the parsed
    // models in statement order.
    telvo::sem::defaults::optimize_models = false;
    telvo::sem::defaults::sort_models = false;
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y1 <-> y2"});
    // These are references into the model vector. Nothing may be appended to list.models while
    // they are in use, since a reallocation would leave them dangling.
    auto& y1 = list.models[0];
    auto& y2 = list.models[1];
    // The covariance statement gives y1 and y2 a common phantom term. optimize takes it out of
    // both models and returns it once, so the caller has to put it into the block or the
    // covariance is lost.
    const auto shared = y2.optimize(y1);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].name(), "y1#cor#y2");
    EXPECT_TRUE(y1.phantom.empty());
    EXPECT_TRUE(y2.phantom.empty());

    telvo::Model block(telvo::model::anyVariable(telvo::data::variable::_multi, telvo::model::multi));
    // The shared term and the members are added in the order y2, y1, but the block lists y1 before
    // y2, so the member order does not follow the order of adding. Members appear as fixed terms
    // under their outcome names, and the shared phantom term becomes a random term.
    block += shared;
    block += y2;
    block += y1;
    EXPECT_EQ(names(block.fixed), (std::vector<std::string>{"y1", "y2"}));
    EXPECT_EQ(names(block.random), (std::vector<std::string>{"y1#cor#y2"}));
    EXPECT_EQ(block.levels, 0);

    // An ordinary model takes no loose terms, even phantom ones; those can go into a block model.
    EXPECT_EQ(messageOf([&] { y1 += shared; }), "Models cannot add variables!");
    // A block in turn accepts loose terms if they are phantom, and x or an intercept is not. The
    // call to front() needs y1 to have kept its fixed terms when it was added to the block.
    EXPECT_EQ(messageOf([&] { block += std::vector<telvo::model::anyVariable>{y1.fixed.front()}; }),
              "Cannot add non phantom variable!");

    // A logit-linked ordinal never shares its phantom terms.
    auto g = makeFixture(false);
    auto withLogit = parseCommand(g, {"y1 ~ x", "logit(u) ~ x", "y1 <-> u"});
    // The empty result and the phantom term still held by the first model belong together: a term
    // that is not handed back must also not be removed.
    EXPECT_TRUE(withLogit.models[1].optimize(withLogit.models[0]).empty());
    EXPECT_EQ(withLogit.models[0].phantom.size(), 1u);
}

TEST(ModelMerge, FindByNameAndByParameter) {
    auto f = makeFixture(false);
    const auto y = model(f, "y ~ x@b1");
    const auto v = model(f, "var(y) ~ x");
    // Comparison with a string ignores case and looks at the outcome, so "Y" matches while the
    // predictor x does not.
    EXPECT_TRUE(y == std::string("Y"));
    EXPECT_FALSE(y == std::string("x"));
    // A variance model is found by its outcome's name with the modifier, so
    // the name alone finds the outcome's own model.
    EXPECT_FALSE(v == std::string("y"));
    // The searched text is the outcome's name y followed directly by the modifier text var(y).
    EXPECT_TRUE(v == std::string("yvar(y)"));
    telvo::model::parameter b1;
    b1.labelText = "B1";
    b1.isLabeled = true;
    b1.isEmpty = false;
    // Comparison with a parameter asks whether the model carries that label, again ignoring case:
    // "B1" finds x@b1, while b2 occurs nowhere in the statement.
    EXPECT_TRUE(y == b1);
    b1.labelText = "b2";
    EXPECT_FALSE(y == b1);

    const telvo::Model computation("d = a - b");
    telvo::model::parameter d;
    d.labelText = "D";
    // A computation is found by the name it defines, here d, and not by the flags of the
    // parameter, which are left at their defaults. A prior on the same name does not match, so a
    // lookup of d is not led to the prior instead of the computation.
    EXPECT_TRUE(computation == d);
    const telvo::Model prior("d ~ normal(0, 1)");
    EXPECT_FALSE(prior == d);
}

TEST(ModelMerge, OrderOfTheList) {
    DefaultsGuard guard;
    // Sorting on parse is off because the test appends models and then sorts the complete list
    // itself.
    telvo::sem::defaults::sort_models = false;
    telvo::sem::defaults::optimize_models = false;
    auto f = makeFixture(false, true);
    auto list = parseCommand(f, {"y1 ~ x.missing", "y2 ~ F", "F ~ x", "y1 <-> y2"});
    list.add_parameter("a ~ normal(0, 1)");
    list.add_computation("d = a * 2");
    // This is a copy, so the push_back below cannot invalidate it, and renaming its block leaves
    // the first model where it was.
    auto b = list.models[0];
    b.blockName = "b1";
    b.blockId = 2;
    list.models.push_back(b);
    // A stable sort keeps models that compare equal in their earlier order, which makes the
    // expected sequence reproducible.
    std::stable_sort(list.models.begin(), list.models.end(),
                     [](const telvo::Model& l, const telvo::Model& r) { return l < r; });
    std::vector<std::pair<int, std::string>> order;
    for (const auto& m : list.models) order.emplace_back(m.kind(), m.blockName);
    // The block decides first: the kind 0 model of b1 comes after the kind 8 model of the block
    // "model". Within a block the kind numbers are not the order, since 7 stands before 0. Block
    // names are not compared as text either, or the names starting with "#" would lead.
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{7, "model"},
                                                               {0, "model"},
                                                               {0, "model"},
                                                               {6, "model"},
                                                               {8, "model"},
                                                               {0, "b1"},
                                                               {10, "#_parameter"},
                                                               {11, "#_computation"}}));
    takeWarnings();
}

TEST(ModelMerge, SamplingWeights) {
    auto f = makeFixture(false);
    auto y = model(f, "y ~ x");
    // The outcomes y and u both get the weighted link. A prior has no data rows to weight, so the
    // call leaves its link at identity without raising an error.
    y.setWeights();
    EXPECT_EQ(y.link, telvo::model::weighted);
    auto u = model(f, "u ~ x");
    u.setWeights();
    EXPECT_EQ(u.link, telvo::model::weighted);
    telvo::Model prior("a ~ normal(0, 1)");
    prior.setWeights();
    EXPECT_EQ(prior.link, telvo::model::identity);

    const std::string head = "ERROR: Sampling weights are not supported for the following model:\n       ";
    auto yj = model(f, "yjt(y) ~ x");
    EXPECT_EQ(messageOf([&] { yj.setWeights(); }),
              head + "yjt(y) ~ Intercept x\n\n       For additional information contact Telvo Support.");
    auto three = makeFixture(false);
    // The categories are set before the statement is parsed, on a separate fixture. With three of
    // them the outcome is not binary, and the refusal ends in a text specific to categorical
    // variables.
    three["c"]->categories = {1.0, 2.0, 3.0};
    auto c = model(three, "c ~ x");
    EXPECT_EQ(messageOf([&] { c.setWeights(); }),
              head + "c ~ Intercept x\n\n       Sampling weights for categorical variables are supported\n       "
                     "for probit models with binary outcomes.");
}

TEST(ModelMerge, RepeatedPredictorsAndLabels) {
    auto f = makeFixture(true);
    // One statement cannot repeat a term (the parser refuses it); two
    // statements of one outcome can, once merged.
    auto merged = [&f](const char* first, const char* second) {
        auto a = model(f, first);
        auto b = model(f, second);
        a += b;
        return a;
    };
    // The two statements share x and w, which gives 2. Both also bring an intercept, but merging
    // folds those into one, so it is not counted.
    EXPECT_EQ(merged("y ~ x w", "y ~ x w").duplicateFixed().size(), 2u);
    // A variable and its ".mean" form are different terms, although they share the name x.
    EXPECT_TRUE(model(f, "y ~ x x.mean").duplicateFixed().empty());
    EXPECT_EQ(messageOf([&] { model(f, "y ~ x | x w x"); }),
              "ERROR: The random effect 'x' is named twice in one regression.\n       Each random effect may appear "
              "once after '|'.\n       Problem statement: y ~ x | x w x");
    // The repeated x counts once; the random intercepts of the two statements were folded and do
    // not add to it.
    EXPECT_EQ(merged("y ~ x | x", "y ~ w | x").duplicateRandom().size(), 1u);

    // The result holds the labeled terms in statement order, with the intercept first, and leaves
    // out z, which has no label. For a prior, the name on its left side is itself the label.
    const auto labels = model(f, "y ~ 1@b0 x@b1 z").constraints();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].labelText, "b0");
    EXPECT_EQ(labels[1].labelText, "b1");
    const auto own = telvo::Model("a ~ normal(0, 1)").constraints();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].labelText, "a");
    EXPECT_TRUE(own[0].isLabeled);
}
