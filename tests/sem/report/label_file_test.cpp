#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "sem/report/label_file.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::printParameterLabelsFile;
using telvo::sem::report::sampler_view;
using telvo::sem::report::varianceLabel;

// The rule drops the colon and the function name around the arguments and marks an intercept with
// "(i)". A single argument keeps the word, giving "L2 Intercept (i)", but in a pair the mark
// replaces it, giving "L2 (i), x1". The sd flag selects SD and Cor as the names to unwrap instead
// of Var and Cov. Labels without such a wrapper, like "Residual Var.", pass unchanged.
TEST(LabelFile, VarianceLabelRule) {
    const struct {
        const char* label;
        bool sd;
        const char* written;
    } cases[] = {
        {"L2 : Var(Intercept)", false, "L2 Intercept (i)"},
        {"L2 : Var(x1)", false, "L2 x1"},
        {"L2 : Cov(Intercept,x1)", false, "L2 (i), x1"},
        {"L2 : Cov(x1,x2)", false, "L2 x1, x2"},
        {"Cov(y1,y2)", false, "y1, y2"},
        {"Residual Var.", false, "Residual Var."},
        {"L2 : SD(Intercept)", true, "L2 Intercept (i)"},
        {"L3 : Cor(Intercept,x1)", true, "L3 (i), x1"},
        {"Residual SD", true, "Residual SD"},
        // Without the sd keys a standard deviation label is left alone.
        {"L2 : SD(x1)", false, "L2 : SD(x1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(varianceLabel(c.label, c.sd), c.written) << c.label;
}

TEST(LabelFile, TwoLevelModelThenPredictorModels) {
    auto run = telvo_test::makeRun();
    const auto models = run.parse({"y ~ x w | 1"});
    sampler_view s;
    s.hasOutcomes = true;
    // x regresses on w at level 1 (position 0 of the predictor-column list
    // is the data column of w); w has no level-1 regressors.
    s.covariateColumns = {2};
    s.predictors = {telvo_test::continuousPredictor({0}), telvo_test::continuousPredictor()};
    const std::string text = telvo_test::capture([&](FILE* f) { printParameterLabelsFile(f, s, run.list, models); });
    // The outcome model takes 1 to 12: variances, coefficients, standard deviations, standardized
    // coefficients (none for the intercept) and R2. The predictor models continue the count: x has
    // four rows because of its regressor w, and w has three, which ends at 19.
    EXPECT_EQ(text,
              "\"latent\" \"latent\" \"latent\" 0 \"block\"\n"
              "\"y\" \"Variance\" \"L2 Intercept (i)\" 1 \"model\"\n"
              "\"y\" \"Variance\" \"Residual Var.\" 2 \"model\"\n"
              "\"y\" \"Beta\" \"Intercept\" 3 \"model\"\n"
              "\"y\" \"Beta\" \"x\" 4 \"model\"\n"
              "\"y\" \"Beta\" \"w\" 5 \"model\"\n"
              "\"y\" \"Standard Deviation\" \"L2 Intercept (i)\" 6 \"model\"\n"
              "\"y\" \"Standard Deviation\" \"Residual SD\" 7 \"model\"\n"
              "\"y\" \"Standardized Beta\" \"x\" 8 \"model\"\n"
              "\"y\" \"Standardized Beta\" \"w\" 9 \"model\"\n"
              "\"y\" \"R2\" \"Coefficients\" 10 \"model\"\n"
              "\"y\" \"R2\" \"Level-2 Random Intercepts\" 11 \"model\"\n"
              "\"y\" \"R2\" \"Level-1 Residual Variation\" 12 \"model\"\n"
              "\"x\" \"Grand Mean\" \"Grand Mean\" 13 \"#_predictor\"\n"
              "\"x\" \"Level-1\" \"w\" 14 \"#_predictor\"\n"
              "\"x\" \"Level-1\" \"Residual Var.\" 15 \"#_predictor\"\n"
              "\"x\" \"Level-2\" \"Residual Var.\" 16 \"#_predictor\"\n"
              "\"w\" \"Grand Mean\" \"Grand Mean\" 17 \"#_predictor\"\n"
              "\"w\" \"Level-1\" \"Residual Var.\" 18 \"#_predictor\"\n"
              "\"w\" \"Level-2\" \"Residual Var.\" 19 \"#_predictor\"\n");
}

// The convergence warnings describe a parameter by its model and its row of
// the estimate tables, with the user's label of a labelled coefficient.
TEST(LabelFile, DescriptionsNameTheModelTheRowAndTheLabel) {
    auto run = telvo_test::makeRun();
    const auto models = run.parse({"y ~ x@b1 w | 1"});
    sampler_view s;
    s.hasOutcomes = true;
    s.covariateColumns = {2};
    s.predictors = {telvo_test::continuousPredictor({0}), telvo_test::continuousPredictor()};
    const std::vector<std::string> described = telvo::sem::report::parameterLabels(s, run.list, models);
    ASSERT_EQ(described.size(), 19u);
    // Numbers here are those of the label file, hence described[number - 1] below. The wording
    // differs from the file: "L2 : Var(Intercept)" stays as in the tables and is not turned into
    // "L2 Intercept (i)". The user's label b1 goes with coefficient 4 but not with its
    // standardized form, number 8.
    const std::pair<std::size_t, const char*> expected[] = {
        {1, "outcome model of y: L2 : Var(Intercept)"},
        {2, "outcome model of y: Residual Var."},
        {4, "outcome model of y: x, labelled b1"},
        {5, "outcome model of y: w"},
        {6, "outcome model of y: L2 : SD(Intercept)"},
        {8, "outcome model of y: Standardized Beta x"},
        {10, "outcome model of y: R2 Coefficients"},
        {13, "predictor model of x: Grand Mean"},
        {14, "predictor model of x: Level-1 w"},
        {16, "predictor model of x: Level-2 Residual Var."},
    };
    for (const auto& [number, text] : expected) EXPECT_EQ(described[number - 1], text) << number;
}

TEST(LabelFile, ImputationOnlyNominalAndOrdinalPredictors) {
    auto run = telvo_test::makeRun();
    run["n"]->covariate();
    run["y"]->covariate();
    run["x"]->covariate();
    run["w"]->fixed(true);
    run["w"]->covariate();
    const telvo::ModelList models;
    sampler_view s;
    // Regressors are given as positions in this list, not as data columns: position 0 is y and
    // position 1 is x.
    s.covariateColumns = {0, 1};
    // Predictor models in covarAndOutMeans order without w: y, x, n.
    auto y = telvo_test::continuousPredictor();
    // A true entry leaves out the rows of that level, index 0 standing for level 1 and index 1 for
    // level 2.
    y.level = {false, true};  // no level-2 component
    // Two thresholds give the rows "Tau 1" and "Tau 2", placed after the variance.
    y.numThresh = 2;
    auto x = telvo_test::continuousPredictor();
    // With no level above the first, level and xInd hold a single entry each, and x gets no
    // Level-2 rows.
    x.nLvl = 0;
    x.level = {false};
    x.xInd = {{0}};
    auto n = telvo_test::continuousPredictor({1}, {1});
    n.nominal = true;
    s.predictors = {y, x, n};
    // The first category, 1.0, is the reference and gets no rows. The other two give 2 means and,
    // on each level, 2 coefficients and 3 entries of the lower triangle of their covariance
    // matrix: 2 + 5 + 5 = 12 rows, numbers 8 to 19. Values that are not integral are written with
    // six decimals.
    s.nominalCategories = {{1.0, 2.5, 3.5}};
    const std::string text = telvo_test::capture([&](FILE* f) { printParameterLabelsFile(f, s, run.list, models); });
    EXPECT_EQ(text,
              "\"latent\" \"latent\" \"latent\" 0 \"block\"\n"
              "\"y\" \"Grand Mean\" \"Grand Mean\" 1 \"#_predictor\"\n"
              "\"y\" \"Level-1\" \"Residual Var.\" 2 \"#_predictor\"\n"
              "\"y\" \"Threshold\" \"Tau 1\" 3 \"#_predictor\"\n"
              "\"y\" \"Threshold\" \"Tau 2\" 4 \"#_predictor\"\n"
              "\"x\" \"Grand Mean\" \"Grand Mean\" 5 \"#_predictor\"\n"
              "\"x\" \"Level-1\" \"y\" 6 \"#_predictor\"\n"
              "\"x\" \"Level-1\" \"Residual Var.\" 7 \"#_predictor\"\n"
              "\"n\" \"Grand Mean#2.500000\" \"Grand Mean#2.500000\" 8 \"#_predictor\"\n"
              "\"n\" \"Grand Mean#3.500000\" \"Grand Mean#3.500000\" 9 \"#_predictor\"\n"
              "\"n\" \"Level-1\" \"#2.500000 ~ x\" 10 \"#_predictor\"\n"
              "\"n\" \"Level-1\" \"#3.500000 ~ x\" 11 \"#_predictor\"\n"
              "\"n\" \"Level-1\" \"Var(#2.500000)\" 12 \"#_predictor\"\n"
              "\"n\" \"Level-1\" \"Cov(#3.500000,#2.500000)\" 13 \"#_predictor\"\n"
              "\"n\" \"Level-1\" \"Var(#3.500000)\" 14 \"#_predictor\"\n"
              "\"n\" \"Level-2\" \"#2.500000 ~ x\" 15 \"#_predictor\"\n"
              "\"n\" \"Level-2\" \"#3.500000 ~ x\" 16 \"#_predictor\"\n"
              "\"n\" \"Level-2\" \"Var(#2.500000)\" 17 \"#_predictor\"\n"
              "\"n\" \"Level-2\" \"Cov(#3.500000,#2.500000)\" 18 \"#_predictor\"\n"
              "\"n\" \"Level-2\" \"Var(#3.500000)\" 19 \"#_predictor\"\n");
}

// The convergence warnings point to separation for the parameters of an
// ordinal or nominal predictor's model: its means, coefficients and
// variances, not its thresholds, and nothing of a continuous predictor's or
// an outcome's model.
TEST(LabelFile, CategoricalModelOwnersMarkTheOrdinalAndNominalPredictorModels) {
    auto run = telvo_test::makeRun();
    run["n"]->covariate();
    run["y"]->covariate();
    run["x"]->covariate();
    const auto models = run.parse({"w ~ x"});
    sampler_view s;
    s.hasOutcomes = true;
    s.covariateColumns = {0, 1};
    auto y = telvo_test::continuousPredictor();
    // y and n both leave out level 2, which keeps the counts at the end of the test small.
    y.level = {false, true};
    y.numThresh = 2;
    y.type = 1;
    auto x = telvo_test::continuousPredictor();
    x.nLvl = 0;
    x.level = {false};
    x.xInd = {{0}};
    auto n = telvo_test::continuousPredictor({1});
    n.nominal = true;
    n.type = 5;
    n.level = {false, true};
    s.predictors = {y, x, n};
    s.nominalCategories = {{1.0, 2.0, 3.0}};
    const std::vector<std::string> labels = telvo::sem::report::parameterLabels(s, run.list, models);
    const std::vector<std::string> owners = telvo::sem::report::categoricalModelOwners(s, run.list, models);
    ASSERT_EQ(owners.size(), labels.size());
    // The expected owner is worked out from the label text, so the two lists check each other.
    // Whatever matches neither branch must have an empty owner: the rows of w's outcome model,
    // those of the continuous x, and y's thresholds.
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const std::string& label = labels[k];
        std::string expected;
        if (label.rfind("predictor model of y: ", 0) == 0 && label.find("Tau") == std::string::npos)
            expected = "ordinal variable y";
        else if (label.rfind("predictor model of n: ", 0) == 0)
            expected = "nominal variable n";
        EXPECT_EQ(owners[k], expected) << k + 1 << " " << label;
    }
    // Each kind is present: the outcome's rows, y's mean and thresholds, x's
    // rows and n's means, coefficients and covariances.
    const auto count = [&](const std::string& owner) { return std::count(owners.begin(), owners.end(), owner); };
    // The two rows are y's grand mean and its level-1 residual variance; it has no regressors, and
    // its two thresholds do not count.
    EXPECT_EQ(count("ordinal variable y"), 2);
    // Two means, two coefficients on x and three covariance entries, all on level 1.
    EXPECT_EQ(count("nominal variable n"), 2 + 2 + 3);
    // The loop would also pass if the rows without an owner were missing altogether, so their
    // presence is checked here.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "predictor model of y: Tau 2"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "predictor model of x: Level-1 y"), labels.end());
}

TEST(LabelFile, IntegralNominalCategories) {
    auto run = telvo_test::makeRun();
    run["y"]->covariate();
    run["x"]->covariate();
    run["n"]->covariate();
    const telvo::ModelList models;
    sampler_view s;
    s.covariateColumns = {1};
    // The first argument lists level-1 regressors and the second level-2 ones; position 0 is x,
    // the only entry of covariateColumns.
    auto n = telvo_test::continuousPredictor({}, {0});
    n.nominal = true;
    n.level = {true, false};  // only the level-2 component
    s.predictors = {telvo_test::continuousPredictor(), telvo_test::continuousPredictor(), n};
    s.nominalCategories = {{1.0, 2.0, 3.0}};
    const std::string text = telvo_test::capture([&](FILE* f) { printParameterLabelsFile(f, s, run.list, models); });
    // y and x take three rows each (mean and two residual variances), so n starts at 7. Its 2
    // means, 2 coefficients and 3 covariance entries end at 13. Integral categories are written
    // without decimals, as "#2".
    EXPECT_NE(text.find("\"n\" \"Grand Mean#2\" \"Grand Mean#2\" 7 \"#_predictor\"\n"
                        "\"n\" \"Grand Mean#3\" \"Grand Mean#3\" 8 \"#_predictor\"\n"
                        "\"n\" \"Level-2\" \"#2 ~ x\" 9 \"#_predictor\"\n"
                        "\"n\" \"Level-2\" \"#3 ~ x\" 10 \"#_predictor\"\n"
                        "\"n\" \"Level-2\" \"Var(#2)\" 11 \"#_predictor\"\n"
                        "\"n\" \"Level-2\" \"Cov(#3,#2)\" 12 \"#_predictor\"\n"
                        "\"n\" \"Level-2\" \"Var(#3)\" 13 \"#_predictor\"\n"),
              std::string::npos)
        << text;
}

TEST(LabelFile, UnwritablePathIsAUserErrorAndWritesNothing) {
    auto run = telvo_test::makeRun();
    const telvo::ModelList models;
    sampler_view s;
    // The folder must not exist, so that creating the file fails whatever the labels would be.
    const std::string path = "/nonexistent-folder-telvo/labels.dat";
    try {
        telvo::sem::report::saveLabelFile(path, s, run.list, models);
        // FAIL records the failure and returns from the test, so a call that does not throw cannot
        // pass unnoticed.
        FAIL() << "no error";
    } catch (const telvo::error_debug&) {
        FAIL() << "internal error";
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()), "ERROR: File \"" + path +
                                             "\" cannot be created.\n       Please check that the file path is "
                                             "correct.");
    }
}

TEST(LabelFile, NoChainsFailsBeforeTheFileIsOpened) {
    auto run = telvo_test::makeRun();
    const telvo::ModelList models;
    const std::string path = "/tmp/telvo-labels-never-created.dat";
    // A file left by an earlier run would make the last check fail although nothing was written
    // now.
    std::remove(path.c_str());
    // The vector type is spelled out to pick the overload that takes chains; a bare {} could also
    // stand for an empty sampler_view.
    EXPECT_THROW(telvo::sem::report::saveLabelFile(path, std::vector<telvo::sem::report::chain_entry>(), run.list,
                                                   models),
                 telvo::error_debug);
    // Opening for reading does not create the file, so a null result shows that the exception came
    // before any file was made.
    EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
}

TEST(LabelFile, SavedFileHoldsTheLines) {
    auto run = telvo_test::makeRun();
    const telvo::ModelList models;
    run["x"]->covariate();
    sampler_view s;
    s.predictors = {telvo_test::continuousPredictor()};
    // mkstemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/telvo-labels-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed, as saveLabelFile opens the path itself; closing the
    // descriptor keeps it from leaking.
    close(fd);
    telvo::sem::report::saveLabelFile(name, s, run.list, models);
    std::ifstream in(name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // The contents are already in buffer, and removing the file before the comparison cleans up
    // when that comparison fails too.
    std::remove(name);
    EXPECT_EQ(buffer.str(),
              "\"latent\" \"latent\" \"latent\" 0 \"block\"\n"
              "\"x\" \"Grand Mean\" \"Grand Mean\" 1 \"#_predictor\"\n"
              "\"x\" \"Level-1\" \"Residual Var.\" 2 \"#_predictor\"\n"
              "\"x\" \"Level-2\" \"Residual Var.\" 3 \"#_predictor\"\n");
}

}  // namespace
