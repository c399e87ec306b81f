// Residual correlations in the parameter walk: phantom correlations deferred
// to a block change or the end, and a multivariate residual block.

#include <gtest/gtest.h>

#include <sstream>

#include "chains/summary.hpp"
#include "sem/report/acceptance_table.hpp"
#include "sem/defaults.hpp"
#include "sem/report/label_file.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/report/parameter_info_table.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::sampler_view;

// The flag decides how "y <-> w" is modelled: false gives a separate correlation model (kind 8),
// true a joint residual block (kind 9). The setting object lives until the parse is done, so the
// flag holds while the statements become models.
telvo::ModelList correlated(telvo_test::ReportRun& run, bool blocks) {
    run["x"]->covariate();
    telvo_test::scoped_setting<bool> optimize(telvo::sem::defaults::optimize_models, blocks);
    return run.parse({"y ~ x", "w ~ x", "y <-> w"});
}

TEST(ReportBlocks, PhantomLinesUseOneBlockRuleInBothPlaces) {
    auto run = telvo_test::makeRun();
    auto models = correlated(run, false);
    ASSERT_EQ(models.models.size(), 3u);
    ASSERT_EQ(models.models[2].kind(), 8);
    // A model of a second block after the correlation flushes it there.
    telvo::Model second = models.models[0];
    // Only the block name differs from the copied model, so a change of name is what triggers the
    // flush. The copy prints as w: the parsed list starts with the model of w although the
    // statement for y came first.
    second.blockName = "second";
    models.models.push_back(second);
    sampler_view s;
    s.hasOutcomes = true;
    const std::string text =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printParameterLabelsFile(f, s, run.list, models); });
    // The correlation takes its number where it is printed, not where its model stands: 21 follows
    // the last parameter of the first block, and the second block goes on at 22. Its last field is
    // "#_correlations" instead of the block name.
    EXPECT_NE(text.find("\"y\" \"R2\" \"Level-1 Residual Variation\" 20 \"model\"\n"
                        "\"w <-> y\" \"w <-> y\" \"w <-> y\" 21 \"#_correlations\"\n"
                        "\"w\" \"Variance\" \"L2 Intercept (i)\" 22 \"second\"\n"),
              std::string::npos)
        << text;

    // Without the second block the correlation comes after the last model.
    models.models.pop_back();
    const std::string atEnd =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printParameterLabelsFile(f, s, run.list, models); });
    const std::string last = "\"w <-> y\" \"w <-> y\" \"w <-> y\" 21 \"#_correlations\"\n";
    EXPECT_EQ(atEnd.substr(atEnd.size() - last.size()), last);

    // The parameter information numbers it the same way.
    const std::string info = telvo_test::capture(
        [&](FILE* f) { telvo::sem::report::printParameterLabels(f, s, run.list, models, telvo::Summary()); });
    // The summary passed here holds no draws; number, name and prior are still printed.
    EXPECT_NE(info.find("\nPhantom Variable Correlations:\n\n21  w <-> y                          U(-1.0, 1.0)        \n"),
              std::string::npos)
        << info;
}

TEST(ReportBlocks, ResidualBlockRows) {
    auto run = telvo_test::makeRun();
    const auto models = correlated(run, true);
    ASSERT_EQ(models.models.back().kind(), 9);
    sampler_view s;
    s.hasOutcomes = true;
    const std::string labels =
        telvo_test::capture([&](FILE* f) { telvo::sem::report::printParameterLabelsFile(f, s, run.list, models); });
    // The pair uses two numbers here, 21 for the covariance entry and 22 for the correlation,
    // where the phantom form uses just one. Both rows carry the block name "model".
    EXPECT_NE(labels.find("\"w y\" \"Variance\" \"w, y\" 21 \"model\"\n\"w y\" \"Correlations\" \"Cor(w,y)\" 22 \"model\"\n"),
              std::string::npos)
        << labels;
    const std::string info = telvo_test::capture(
        [&](FILE* f) { telvo::sem::report::printParameterLabels(f, s, run.list, models, telvo::Summary()); });
    // The correlation shows --- in the prior column because it follows from the covariance matrix,
    // which has the prior.
    EXPECT_NE(info.find("\nCovariance Matrix: w y        \n\n"
                        "   Covariances:                    \n"
                        "21  Cov(w,y)                         IW(0.0, -3.0)       \n"
                        "\n"
                        "   Correlations:                   \n"
                        "22  Cor(w,y)                         ---\n"),
              std::string::npos)
        << info;
}

TEST(ReportBlocks, BlockLabelOfTheAcceptanceTable) {
    EXPECT_EQ(telvo::sem::report::blockLabel("w y"), "CovMat(w y)");
    const std::string name = "alpha beta gamma del";  // label of 28 characters
    // The wrapper "CovMat()" adds eight characters. A name of 17 gives a label of 25 and stays
    // whole; this one of 20 would give 28, so it keeps 14 characters plus three dots and ends at
    // 25 again.
    EXPECT_EQ(telvo::sem::report::blockLabel(name), "CovMat(alpha beta gam...)");
    EXPECT_EQ(telvo::sem::report::blockLabel("alpha beta gammad"), "CovMat(alpha beta gammad)");
}

// A stand-in with the predictor-model fields and read-outs.
struct FakePredictor {
    bool isMissing = true;
    bool nominal = false;
    int type = 1;
    arma::uvec dataInd = {4, 5};
    unsigned mLvl = 0;
    unsigned nLvl = 1;
    // The flags are inverted: true marks a level without a component, so hasComponent is expected
    // to be true for level 0 and false for level 1.
    std::vector<bool> level = {false, true};
    std::vector<arma::uvec> xInd = {arma::uvec{0, 2}, arma::uvec{}};
    // The two centering codes differ so that a mix-up of the fields would show: 3 must become
    // lm_cwc and 2 lm_cgm.
    int varCentered = 3;
    int clmCentered = 2;
    unsigned n_estimated() const { return 7; }
    double getMissingPercent() const { return 12.5; }
    unsigned numThresh() const { return 2; }
    telvo::sem::tune_results tuneResults() const { return telvo::sem::tune_results("t", {}); }
    void print_debug(std::ostream& out) const { out << "YIND: 4\n"; }
};

// The predictor-model interface itself has the fields the view reads.
[[maybe_unused]] telvo::sem::report::predictor_view viewOfInterface(const telvo::sem::Variable& v) {
    return telvo::sem::report::predictorView(v);
}

TEST(ReportBlocks, PredictorViewOfAModel) {
    const FakePredictor v;
    const auto p = telvo::sem::report::predictorView(v);
    EXPECT_TRUE(p.isMissing);
    EXPECT_EQ(p.nColumns, 2u);
    // The list keeps one entry per level, so the empty second one must survive the conversion to
    // keep positions aligned with levels.
    EXPECT_EQ(p.xInd, (std::vector<std::vector<std::uint32_t>>{{0, 2}, {}}));
    EXPECT_TRUE(p.hasComponent(0));
    EXPECT_FALSE(p.hasComponent(1));
    EXPECT_EQ(p.varCentered, telvo::sem::report::lm_cwc);
    EXPECT_EQ(p.clmCentered, telvo::sem::report::lm_cgm);
    EXPECT_EQ(p.nEstimated, 7u);
    EXPECT_EQ(p.numThresh, 2u);
    EXPECT_EQ(p.tuning.label, "t");
    std::ostringstream out;
    p.printDebug(out);
    EXPECT_EQ(out.str(), "YIND: 4\n");
}

}  // namespace
