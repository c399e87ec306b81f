// Lookups of a finished model list: the label map, constraint records,
// positions of blocks, terms, lags and models, estimate spans; the computed-
// term lookups of a model; the conjugate-update and variance-model lookups.

#include <gtest/gtest.h>

#include <memory>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

// Builds a parameter that carries nothing but a label, enough to query the lookups by name. The
// two flags mark it as filled and labeled; the other fields keep their defaults.
telvo::model::parameter label(const std::string& text) {
    telvo::model::parameter p;
    p.labelText = text;
    p.isEmpty = false;
    p.isLabeled = true;
    return p;
}

// Flattens each record to (label, model, position, secondary, type) in the order returned, with
// the type as an int, so that whole results can be compared with a literal list.
std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>> records(
    const std::vector<telvo::model::constraint_info>& infos) {
    std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>> out;
    for (const auto& r : infos) out.emplace_back(r.label, r.model, r.position, r.secondary, static_cast<int>(r.type));
    return out;
}

// Lookups that return a value are called through this for their exception alone; "accepted" means
// that none was thrown.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

}  // namespace

TEST(ModelLookups, LabelMapSlotsCountsAndDerivedNames) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@b", "w ~ z@B", "logit(u) ~ x"});
    const auto map = list.generate_map();
    // Derived names first, model by model (list order: logit(u), w, y), then the labels.
    const std::vector<std::string> expected = {
        "u.coefvar", "u.totalvar", "u.slopevar", "u.iceptvar",  // no .residvar for a logit model
        "w.coefvar", "w.totalvar", "w.slopevar", "w.iceptvar", "w.residvar",
        "y.coefvar", "y.totalvar", "y.slopevar", "y.iceptvar", "y.residvar", "b"};
    // The logit model gives four derived names, the two continuous models five each, and the label
    // one more: 4 + 5 + 5 + 1 = 15 slots, numbered 0 to 14.
    ASSERT_EQ(map.size(), expected.size());
    for (unsigned k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(expected[k]);
        ASSERT_TRUE(map.count(expected[k]));
        EXPECT_EQ(map.at(expected[k]).slot, k);
        // Only the last name, the label b, is not computed: at k = 14 the test 15 < 15 is false.
        EXPECT_EQ(map.at(expected[k]).computed, k + 1 < expected.size());
    }
    // x@b and z@B are one label because case is ignored, so both uses are counted in a single
    // entry.
    EXPECT_EQ(map.at("b").count, 2u);

    // Both records have position 1 because the intercept takes position 0 in each model. The model
    // numbers follow the list order, w at 1 and y at 2, not the order of the command.
    EXPECT_EQ(records(list.constraintInfo(label("b"))),
              (std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>>{{"b", 1, 1, 0, 0},
                                                                                       {"b", 2, 1, 0, 0}}));
    // The derived records of a single-level continuous model.
    const auto variance = list.varianceInfo();
    std::vector<std::string> yNames;
    for (const auto& r : variance)
        if (r.model == 2) yNames.push_back(r.label);
    // The map also has slots for y.slopevar and y.iceptvar, but varianceInfo gives no records for
    // them here, so the two lookups cannot be matched entry by entry.
    EXPECT_EQ(yNames, (std::vector<std::string>{"y.coefvar", "y.totalvar", "y.residvar"}));
}

TEST(ModelLookups, PriorsAndComputationsEnterTheMap) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@b"});
    list.add_parameter("b ~ normal(0, 1)");
    list.add_computation("d = b * 2");
    const auto map = list.generate_map();
    ASSERT_TRUE(map.count("d"));
    // The computed parameter was added last and takes the last slot, after the derived names and
    // the label.
    EXPECT_EQ(map.at("d").slot, map.size() - 1);
    // The first record is the coefficient in y, the second the prior, which is entry 1 of the list
    // and has its own type. The computation reads b too but adds no record.
    EXPECT_EQ(records(list.constraintInfo(label("b"))),
              (std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>>{{"b", 0, 1, 0, 0},
                                                                                       {"b", 1, 0, 0, 11}}));
}

TEST(ModelLookups, RefusedMultipleUses) {
    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x | x@r", "w ~ z@r"});
    // The parse accepts this command; the conflict is raised only when the label is looked up.
    // Here r names the variance of the random slope of x in one model and the coefficient of z in
    // the other.
    EXPECT_EQ(messageOf([&] { list.constraintInfo(label("r")); }),
              "ERROR: Cannot share a label between a random-effect variance and a parameter of\n"
              "       another kind. The parameter labeled 'r' names both.");
    // Sharing is refused within one covariance matrix, here between the intercept and the slope of
    // y, while the case below shares a variance label across two models.
    auto same = parseCommand(f, {"y ~ x | 1@r x@r"});
    EXPECT_EQ(messageOf([&] { same.constraintInfo(label("r")); }),
              "ERROR: Cannot give one label to two variances of the same random-effect\n"
              "       covariance matrix. The parameter labeled 'r' names two random\n"
              "       effects of one level of one model.");
    // Random-effect variances of two models share a label: one record each,
    // at the position of the variance in its matrix.
    auto shared = parseCommand(f, {"y ~ x | 1@r", "w ~ z | 1 z@r"});
    const auto places = shared.constraintInfo(label("r"));
    ASSERT_EQ(places.size(), 2u);
    for (const auto& e : places) EXPECT_EQ(e.type, telvo::sem::parameter_type::random_covariance);
    // The random intercept is alone in its matrix, position 0, and z follows the intercept in the
    // other, position 1. Their sum is 1 whichever record comes first.
    EXPECT_EQ(places[0].position + places[1].position, 1u);

    // The guard copies the settings when it is constructed, so it must stand before the
    // assignment. Its destructor restores them even when a failed ASSERT leaves the test early.
    DefaultsGuard guard;
    telvo::sem::defaults::optimize_models = false;
    auto g = makeFixture(false);
    auto correlations = parseCommand(g, {"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@c", "y2 <-> y3@c"});
    // One label on a single correlation is allowed, as the tests of r12 show; using it for a
    // second correlation is what gets refused.
    EXPECT_EQ(messageOf([&] { correlations.constraintInfo(label("c")); }),
              "ERROR: Cannot specify correlation constraints.\n       the parameter labeled 'c' was used\n       "
              "more than once.");
}

TEST(ModelLookups, BlocksTermsAndModels) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "w ~ x", "y1 <-> y2@r12"});
    ASSERT_EQ(list.models.size(), 4u);  // w, y1, y2, block
    EXPECT_EQ(list.subset_multi(), std::vector<unsigned>{3});
    // Leads from a block to the positions of its member models. A model that is not a block gives
    // an empty list.
    EXPECT_EQ(list.find_multi(list.models[3]), (std::vector<unsigned>{1, 2}));
    EXPECT_TRUE(list.find_multi(list.models[0]).empty());
    // The opposite direction, from a member to the position of its block. The result is signed
    // because -1 stands for no block, which is also the answer for a block itself.
    EXPECT_EQ(list.has_multi(1u), 3);
    EXPECT_EQ(list.has_multi(0u), -1);
    EXPECT_EQ(list.has_multi(list.models[3]), -1);
    // The label was written r12 and is queried as R12; the record returns it in lower case. It
    // belongs to the block at position 3, not to either member.
    EXPECT_EQ(records(list.constraintInfo(label("R12"))),
              (std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>>{{"r12", 3, 2, 0, 3}}));

    // Indexing by an outcome variable gives a reference to the element in the list, hence the
    // comparison of addresses. A variable that is no model's outcome throws instead.
    EXPECT_EQ(&list[f["w"]], &list.models[0]);
    EXPECT_EQ(messageOf([&] { list[f["z"]]; }), "Variable not found: 'z'");
    // The three outcome models use x as a predictor; the block at position 3 does not appear.
    EXPECT_EQ(list.subset(f["x"], telvo::model::plain, false), (std::vector<unsigned>{0, 1, 2}));

    // Spans: each model's parameter, standardized and R-square rows in turn.
    unsigned first = 0;
    for (const auto& m : list.models) {
        const unsigned size = static_cast<unsigned>(m.parameters().size() + m.standardized().size() +
                                                    m.rsquare().size());
        // Spans include both ends and follow one another without gaps: a first model with four
        // rows would give (0, 3), and the next would start at 4.
        EXPECT_EQ(list.estimates_span(m), std::make_pair(first, first + size - 1));
        first += size;
    }
}

TEST(ModelLookups, LabeledCorrelationOfABlock) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@r12"});
    ASSERT_EQ(list.models.size(), 3u);
    const auto& block = list.models[2];
    // The command text drops the label, which is kept in the parameter of the block's random
    // entry.
    EXPECT_EQ(block.command(), "y1 <-> y2");
    EXPECT_EQ(block.parameters(), std::vector<std::string>{"Variance : Cov(y1,y2)"});
    ASSERT_EQ(block.random.size(), 1u);
    EXPECT_EQ(block.random[0].param.labelText, "r12");
    EXPECT_EQ(records(list.constraintInfo(label("R12"))),
              (std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>>{{"r12", 2, 2, 0, 3}}));
    // The members' coefficients are recorded as block members.
    auto g = makeFixture(false);
    const auto shared = parseCommand(g, {"y1 ~ x@b", "y2 ~ x@b", "y1 <-> y2"});
    // The fourth field is 1 here, while coefficients of models outside a block have 0 there.
    EXPECT_EQ(records(shared.constraintInfo(label("b"))),
              (std::vector<std::tuple<std::string, unsigned, unsigned, unsigned, int>>{{"b", 0, 1, 1, 0},
                                                                                       {"b", 1, 1, 1, 0}}));
}

TEST(ModelLookups, VariablesInCreationOrderAndLags) {
    auto f = makeFixture(false);
    f["y"]->setLagged(1, f.next++);
    const auto list = parseCommand(f, {"w ~ z y", "y1 ~ x w y.lag"});
    const auto vars = list.variables(telvo::model::plain, false);
    std::vector<std::string> names;
    for (const auto& v : vars) names.push_back(v->name);
    // The "1" is the intercept. Each variable is listed once however many models use it, and y1 is
    // absent because it is only an outcome.
    EXPECT_EQ(names, (std::vector<std::string>{"1", "y", "x", "w", "z"}));
    const auto lags = list.lags(f["y"]);
    // y is also a plain predictor of w, but that use is left out: only the lagged term in y1
    // counts.
    ASSERT_EQ(lags.size(), 1u);
    EXPECT_EQ(lags[0].termType, telvo::model::lag);
}

TEST(ModelLookups, ComputedTermLookups) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x z@0 w@b", "y1 ~ x@b"});
    const auto& y = list.models[0];
    ASSERT_EQ(y.command().substr(0, 3), "y ~");
    // The map is built over the whole list, so a model asked about its own terms can learn from it
    // that b is used by y1 as well.
    auto map = list.generate_map();
    EXPECT_EQ(y.drawnBetas(map), (std::vector<unsigned>{0u, 1u}));  // intercept and x; z fixed, w shared
    EXPECT_TRUE(y.isDrawResid(map));
    EXPECT_TRUE(y.xindCompute().empty());
    EXPECT_TRUE(y.checkFixedCompute(label("b")));
    EXPECT_TRUE(y.fixedComputeIndicators(label("b")).empty());

    auto g = makeFixture(false);
    auto shared = parseCommand(g, {"y ~ x", "w ~ z", "y@v", "w@v"});
    auto sharedMap = shared.generate_map();
    // The shared label v ties the residual variances of both models together, so neither counts as
    // drawn on its own, unlike the unlabeled residual of y above.
    EXPECT_FALSE(shared.models[0].isDrawResid(sharedMap));

    auto h = makeFixture(false);
    auto computed = parseCommand(h, {"y ~ x*z"});
    auto cmap = computed.generate_map();
    const auto trees = computed.models[0].xindCompute(cmap);
    // An EXPECT and not an ASSERT, so that the loop below still runs on a wrong count. The caller
    // owns the returned trees and must delete them.
    EXPECT_EQ(trees.size(), 1u);
    for (auto* t : trees) delete t;
}

TEST(ModelLookups, ConjugateRecords) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@b", "w ~ x z@b"});
    // Positions: w 0, y 1.
    const auto byLabel = list.autosolverInfo(label("b"));
    ASSERT_EQ(byLabel.size(), 2u);
    EXPECT_EQ(byLabel[0].modelIndex, 0);
    EXPECT_EQ(byLabel[0].kind, 3);
    // The position is counted within each model: in w the intercept is 0, x is 1 and z is 2, while
    // in y the labeled x is at 1.
    EXPECT_EQ(byLabel[0].positions, std::vector<std::uint32_t>{2});
    EXPECT_EQ(byLabel[1].modelIndex, 1);
    EXPECT_EQ(byLabel[1].positions, std::vector<std::uint32_t>{1});

    // Index 1 is x, since the intercept comes first. The lookup by term finds x in both models
    // although only y gives it a label, and its records have another kind than those found by
    // label.
    const auto x = list.models[1].fixed[1];
    const auto byTerm = list.autosolverInfo(x);
    ASSERT_EQ(byTerm.size(), 2u);
    EXPECT_EQ(byTerm[0].kind, 0);
    // A predictor of a logistic model has no conjugate update, and a logistic
    // model in the list rules out the conjugate update of every label.
    auto g0 = makeFixture(false);
    auto logistic = parseCommand(g0, {"y ~ x@b", "logit(u) ~ z"});
    EXPECT_TRUE(logistic.autosolverInfo(logistic.models[0].fixed[1]).empty());
    EXPECT_TRUE(logistic.autosolverInfo(label("b")).empty());

    // Residual variances labeled alike and an inverse-gamma prior: three variance records.
    auto g = makeFixture(false);
    auto variances = parseCommand(g, {"y ~ x", "w ~ x", "y@v", "w@v"});
    variances.add_parameter("v ~ IG(1, 1)");
    const auto ig = variances.autosolverInfo(label("v"));
    // Two residual variances and the prior itself make the three records.
    ASSERT_EQ(ig.size(), 3u);
    for (const auto& r : ig) EXPECT_EQ(r.kind, 4);
    auto h = makeFixture(false);
    auto normal = parseCommand(h, {"y ~ x", "w ~ x", "y@v", "w@v"});
    normal.add_parameter("v ~ normal(0, 1)");
    // An inverse-gamma prior is conjugate to the variance of a normal outcome, a normal prior is
    // not. The prior alone therefore decides here whether any records come back.
    EXPECT_TRUE(normal.autosolverInfo(label("v")).empty());
    // A label that is a residual variance in one model and a coefficient in another: mixed, none.
    auto k = makeFixture(false);
    auto mixed = parseCommand(k, {"y ~ x@v", "w ~ x", "w@v"});
    EXPECT_TRUE(mixed.autosolverInfo(label("v")).empty());
}

TEST(ModelLookups, ConjugateRecordsOfOrdinalAndPhantomTerms) {
    auto f = makeFixture(false);
    const auto latent = parseCommand(f, {"y ~ u.latent x"});
    // The query names plain u, while the model holds u.latent; the two match as long as u enters
    // in its latent form only.
    const auto records = latent.autosolverInfo(telvo::model::anyVariable(f["u"], telvo::model::plain));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].positions, std::vector<std::uint32_t>{1});
    auto g = makeFixture(false);
    const auto direct = parseCommand(g, {"y ~ u.latent", "w ~ u"});
    // Here w uses u itself beside the latent form in y, and the lookup gives no records at all,
    // not even for one of the models.
    EXPECT_TRUE(direct.autosolverInfo(telvo::model::anyVariable(g["u"], telvo::model::plain)).empty());

    DefaultsGuard guard;
    telvo::sem::defaults::optimize_models = false;
    auto h = makeFixture(false);
    const auto phantom = parseCommand(h, {"y1 ~ x", "y2 ~ x", "y1 <-> y2"});
    // With optimize_models off, the correlated pair is expressed through a phantom term in the
    // outcome models. The term is copied out, and front() needs the phantom list to be non-empty.
    const auto term = phantom.models[0].phantom.front();
    const auto loadings = phantom.autosolverInfo(term);
    // The phantom term loads on both outcomes, so there is one record for each of y1 and y2.
    ASSERT_EQ(loadings.size(), 2u);
    EXPECT_EQ(loadings[0].kind, 2);
    EXPECT_EQ(loadings[0].positions, std::vector<std::uint32_t>{0});
    // This overload takes the phantom variable itself and labels its records with outcome names.
    // An ordinary predictor such as x gives none.
    const auto phantomRecords = phantom.constraintInfo(term.variable);
    ASSERT_EQ(phantomRecords.size(), 2u);
    EXPECT_EQ(phantomRecords[0].label, "y1");
    EXPECT_EQ(static_cast<int>(phantomRecords[0].type), 4);
    EXPECT_TRUE(phantom.constraintInfo(h["x"]).empty());
}

TEST(ModelLookups, ScalePairs) {
    // The folded variance model stays in the list beside its outcome model,
    // which now carries the scale link.
    auto f = makeFixture(false);
    // The parsed list is a temporary that ends with this statement, so the checks below use only
    // what the returned pairs hold.
    const auto folded = parseCommand(f, {"y ~ x", "var(y) ~ z"}).scale_pairs();
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].outcomeLink, telvo::model::scale);
    DefaultsGuard guard;
    telvo::sem::defaults::reduce_models = false;
    auto g = makeFixture(false);
    const auto list = parseCommand(g, {"y ~ x", "var(y) ~ z"});
    const auto pairs = list.scale_pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].varianceModel, 1u);
    EXPECT_EQ(pairs[0].outcomeModel, 0u);
    // Without the folding the pair is still found, but the outcome model keeps its identity link.
    // The link is thus what tells a folded pair from one whose variance model stands on its own.
    EXPECT_EQ(pairs[0].outcomeLink, telvo::model::identity);
}
