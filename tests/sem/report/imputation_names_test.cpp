/*
 * Checks the names, and above all the order, of the columns that dataNames lists for the imputed
 * data. Each test takes the fixture's variables, marks or changes some, parses the models and
 * fills a sampler_view by hand. The data columns come first and take seven names here, so several
 * tests cut the list at offset 7 and compare only the rest. What follows depends on the three
 * flags (latent, predicted, residual), on the models and on the predictor settings.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sem/report/imputation_names.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::dataNames;
using telvo::sem::report::sampler_view;
using Names = std::vector<std::string>;

TEST(ImputationNames, FlagAndModelCases) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    // The lags are named in each case below, also with all flags off, directly after the data
    // columns.
    run["y"]->setLagged(1, 20);
    run["y"]->setLagged(2, 21);
    const auto models = run.parse({"y ~ x | 1"});

    sampler_view s;
    s.hasOutcomes = true;
    auto x = telvo_test::continuousPredictor();
    s.predictors = {x};

    // Five variables give seven names, because the nominal n adds one column for each category
    // after its first.
    const Names data = {"y", "x", "w", "n", "n.2", "n.3", "school"};
    auto with = [&](Names tail) {
        Names all = data;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The flags are passed as latent, predicted, residual, but the names come out as latent,
    // residual, predicted, as the last case shows.
    const struct {
        bool latent, predicted, residual;
        Names expected;
    } cases[] = {
        {false, false, false, with({"y.lag1", "y.lag2"})},
        {true, false, false, with({"y.lag1", "y.lag2", "y[school]", "x.mean[school]"})},
        {false, true, false, with({"y.lag1", "y.lag2", "y.predicted"})},
        {false, false, true, with({"y.lag1", "y.lag2", "y.residual"})},
        {true, true, true, with({"y.lag1", "y.lag2", "y[school]", "x.mean[school]", "y.residual", "y.predicted"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataNames(s, run.list, models, c.latent, c.predicted, c.residual), c.expected)
            << c.latent << c.predicted << c.residual;

    // A level flag set for the first level above removes the latent mean.
    s.predictors[0].level = {false, true};
    EXPECT_EQ(dataNames(s, run.list, models, true, false, false),
              with({"y.lag1", "y.lag2", "y[school]"}));
}

TEST(ImputationNames, OrdinalAndNominalOutcomes) {
    auto run = telvo_test::makeRun();
    run["w"]->kind = telvo::data::type::ordinal;
    // The values are deliberately unsorted and one is not integral: names follow the stored order,
    // and 0.5 is written with six decimals while 1.0 becomes "1".
    run["w"]->categories = {1.0, 2.0, 0.5};
    run["x"]->covariate();
    const auto models = run.parse({"w ~ x", "n ~ x"});
    sampler_view s;
    s.hasOutcomes = true;
    const Names names = dataNames(s, run.list, models, false, true, true);
    const Names tail(names.begin() + 7, names.end());
    // The model list puts n before w.
    ASSERT_EQ(models.models.front().name(), "n");
    // Residuals of all models come before the probabilities. The nominal n has no name for its
    // first category and no predicted column, while the ordinal w names all three categories and
    // ends with w.predicted.
    EXPECT_EQ(tail, (Names{"n.2.residual", "n.3.residual", "w.residual", "n.2.probability", "n.3.probability",
                           "w.1.probability", "w.2.probability", "w.0.500000.probability", "w.predicted"}));
}

TEST(ImputationNames, WithoutOutcomeSetOnlyDataAndPredictorMeans) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    const telvo::ModelList models;
    sampler_view s;
    s.predictors = {telvo_test::continuousPredictor()};
    s.predictors[0].type = 1;  // categorical predictor with latent columns
    // All three flags are on, yet no residual, probability or predicted name appears, since those
    // come from outcome models.
    EXPECT_EQ(dataNames(s, run.list, models, true, true, true),
              (Names{"y", "x", "w", "n", "n.2", "n.3", "school", "x.latent", "x.mean[school]"}));
}

}  // namespace

TEST(ImputationNames, TheYeoJohnsonColumnWithAndWithoutAVarianceModel) {
    // The wrapper's latent output starts with the transformed outcome, also
    // when the outcome has a variance model.
    for (const std::vector<std::string>& statements :
         {std::vector<std::string>{"yjt(y) ~ x"}, std::vector<std::string>{"yjt(y) ~ x", "var(y) ~ w"}}) {
        auto run = telvo_test::makeRun();
        run["x"]->covariate();
        run["w"]->covariate();
        const auto models = run.parse(statements);
        sampler_view s;
        s.hasOutcomes = true;
        const Names names = dataNames(s, run.list, models, true, false, false);
        // Both variants must give the same list, so the variance model adds no name of its own.
        EXPECT_EQ(Names(names.begin() + 7, names.end()), (Names{"y.yjt", "y[school]"})) << statements.size();
    }
}

TEST(ImputationNames, ATransformedFactorNamesItsTransformedColumnFirst) {
    // The wrapper's latent output is the transformed factor, then the
    // factor's own values: F.yjt, then F.latent, also under a variance model.
    for (const std::vector<std::string>& statements :
         {std::vector<std::string>{"F -> y", "yjt(F) ~ x"}, std::vector<std::string>{"F -> y", "yjt(F) ~ x", "var(F) ~ w"}}) {
        auto run = telvo_test::makeRun();
        run["x"]->covariate();
        run["w"]->covariate();
        // F is not among the fixture's variables, so it is added, and the ids are updated, before
        // parse meets its name.
        run.add("F", 1, 7);
        run.list.update_id();
        const auto models = run.parse(statements);
        sampler_view s;
        s.hasOutcomes = true;
        const Names names = dataNames(s, run.list, models, true, false, false);
        const auto yjt = std::find(names.begin(), names.end(), "F.yjt");
        // These two are ASSERTs because the check after them dereferences yjt + 1.
        ASSERT_NE(yjt, names.end()) << statements.size();
        ASSERT_NE(yjt + 1, names.end());
        EXPECT_EQ(*(yjt + 1), "F.latent") << statements.size();
        // The factor's own values must not be listed a second time as an ordinary latent variable.
        EXPECT_EQ(std::count(names.begin(), names.end(), "F.latent"), 1) << statements.size();
    }
}
