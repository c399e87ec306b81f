/*
 * Prints predictor-model tables, a sampler dump and some number texts into strings and compares
 * them with fixed expectations. The table tests fill a sampler_view by hand and pass a summary
 * whose rows must follow the order in which the models print their parameters. No sampler runs, so
 * the expected numbers can be read straight off the input matrices.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "sem/categorical_priors.hpp"
#include "sem/report/predictor_estimates.hpp"
#include "sem/report/text.hpp"
#include "sem/report/sampler_dump.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::printCovariates;
using telvo::sem::report::sampler_view;

// A named summary (one column per name) prints its values unchanged.
telvo::Summary named(const arma::mat& values, const std::vector<std::string>& names) {
    // Each column becomes a chain with one draw, so the header counts as many iterations as there
    // are columns: two columns give "2 iterations using 2 chains".
    telvo::Summary s;
    s.iterations = 1;
    for (arma::uword j = 0; j < values.n_cols; ++j) s.push_back(values.col(j));
    s.names = names;
    return s;
}

const std::string rule = "                                -----------------------";

TEST(PredictorEstimates, ContinuousPredictorTable) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    run["w"]->covariate();
    sampler_view s;
    s.hasOutcomes = true;
    // Regressor positions index this list, not the data columns: position 0 in the model of x
    // leads to column 2, which is w in the order y, x, w.
    s.covariateColumns = {2};
    auto x = telvo_test::continuousPredictor({0});
    x.isMissing = true;
    s.predictors = {x};
    // The second column probes the number format: 12345.6 fits as 12345.600, nine characters,
    // while -12345.6 and 123456.0 would need ten and switch to -1.235e+04 and 1.235e+05. The 2.0
    // and 0.75 under ChiSq belong to residual variances, where that column shows --- instead of a
    // value.
    const arma::mat values = {{0.5, -12345.6}, {1.25, 12345.6}, {2.0, 3.0}, {0.75, 123456.0}};
    const auto summary = named(values, {"ChiSq", "Chain 2"});
    const std::string text = telvo_test::capture([&](FILE* f) { printCovariates(f, s, run.list, summary); });
    EXPECT_EQ(text,
              "  Summaries based on 2 iterations using 2 chains.\n"
              "\n"
              "\n"
              "\nMissing predictor:  x          \n"
              "\nParameters                            ChiSq    Chain 2 \n" +
                  rule +
                  "\n\n"
                  "Grand Mean                            0.500 -1.235e+04 \n"
                  "\nLevel 1:                                               \n"
                  "  w                                   1.250  12345.600 \n"
                  "  Residual Var.                         ---      3.000 \n"
                  "\nLevel 2:                                               \n"
                  "  Residual Var.                         ---  1.235e+05 \n"
                  "                                                       \n" +
                  rule + "\n\n");

    // Too few rows for the models is an internal fault.
    const auto shortSummary = named(values.rows(0, 2), {"ChiSq", "Chain 2"});
    // Three rows remain, but the model needs four: grand mean, slope and one residual variance for
    // each of two levels.
    EXPECT_THROW(telvo_test::capture([&](FILE* f) { printCovariates(f, s, run.list, shortSummary); }),
                 telvo::error_debug);
}

TEST(PredictorEstimates, NominalRowsFollowTheDummyCodesAndOrdinalThresholds) {
    auto run = telvo_test::makeRun();
    run["y"]->covariate();
    run["n"]->covariate();
    sampler_view s;
    s.covariateColumns = {0};
    auto y = telvo_test::continuousPredictor();
    y.nLvl = 0;
    y.level = {false};
    y.numThresh = 2;
    auto n = telvo_test::continuousPredictor({0});
    n.nominal = true;
    n.nLvl = 0;
    n.level = {false};
    s.predictors = {y, n};
    // y: grand mean, residual, 2 thresholds; n: 2 means, 2 slopes, 3 covariance rows.
    const arma::mat values(4 + 7, 1, arma::fill::zeros);
    // With a column name other than ChiSq the variance rows print 0.000 rather than ---, and the
    // filter below relies on that to find them.
    const auto summary = named(values, {"Start"});
    const std::string text = telvo_test::capture([&](FILE* f) { printCovariates(f, s, run.list, summary); });
    std::vector<std::string> labels;
    std::istringstream lines(text);
    // Keeps the lines that hold a value and cuts them to the label column; headings and rules
    // contain no 0.000.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 33 && line.find("0.000") != std::string::npos) labels.push_back(line.substr(0, 32));
    // Three categories give n two dummy codes. Each kind of parameter lists n.2 before n.3, and
    // the covariance matrix prints its lower triangle row by row, which makes three entries for
    // two codes.
    const std::vector<std::string> expected = {"Grand Mean", "  Residual Var.", "  Tau 1", "  Tau 2",
                                               "Grand Mean: n.2", "Grand Mean: n.3", "  n.2 ~ y", "  n.3 ~ y",
                                               "  Var(n.2)", "  Cov(n.3, n.2)", "  Var(n.3)"};
    ASSERT_EQ(labels.size(), expected.size()) << text;
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(labels[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_NE(text.find("\nComplete variable:  y          \n"), std::string::npos);
    EXPECT_NE(text.find("  Summaries based on 1 iterations using 1 chain.\n\n"), std::string::npos);
}

// Without models the output ends after the header, and the two unused rows of draws raise no
// error. The missing column names bring in the NOTE line.
TEST(PredictorEstimates, EstimateNoteForUnnamedSummaries) {
    auto run = telvo_test::makeRun();
    sampler_view s;
    telvo::Summary summary;
    summary.iterations = 3;
    summary.push_back(arma::mat(2, 3, arma::fill::zeros));
    const std::string text = telvo_test::capture([&](FILE* f) { printCovariates(f, s, run.list, summary); });
    EXPECT_EQ(text,
              "  Summaries based on 3 iterations using 1 chain.\n"
              "  NOTE: Estimate column based on posterior median.\n"
              "\n");
}

TEST(SamplerDump, ListsAndEmptyMatrices) {
    sampler_view s;
    s.covariates = {3};
    s.covariateMeans = {arma::umat()};
    std::ostringstream out;
    telvo::sem::report::dump(out, s);
    EXPECT_EQ(out.str(),
              "\n--- PREDICTOR MODELS ---\n\n"
              "COVARS: \n  [0] = 3\n\n"
              "LEVEL: \n\n"
              "COVARMEANS: \n  [0] = [matrix size: 0x0]\n"
              "LEVELCOVAR: \n"
              "FIXEDLIST: \n\n");
    s.predictors = {telvo_test::continuousPredictor()};
    s.predictors[0].printDebug = [](std::ostream& o) { o << "YIND: 1\n"; };
    std::ostringstream withModel;
    telvo::sem::report::dump(withModel, s);
    EXPECT_NE(withModel.str().find("\n--- PREDICTOR 0 ---\n\nYIND: 1\n\n"), std::string::npos) << withModel.str();
}

TEST(CategoricalPriors, DefaultAndDebugValue) {
    EXPECT_EQ(telvo::sem::getCategoricalPriors(), 5.0);
    EXPECT_EQ(telvo::sem::report::categoricalPriorText(), "5.0");
    telvo::sem::setCategoricalPriors(2.5);
    EXPECT_EQ(telvo::sem::getCategoricalPriors(), 2.5);
    EXPECT_EQ(telvo::sem::report::categoricalPriorText(), "2.500000");
    // The prior is shared by the whole process, so it has to return to 5.0 for code that expects
    // the default.
    telvo::sem::setCategoricalPriors(5.0);
    EXPECT_EQ(telvo::sem::report::categoryText(-2.0), "-2");
    EXPECT_EQ(telvo::sem::report::categoryText(0.5), "0.500000");
    // 1e300 is far beyond a 64-bit integer, yet it must come out in plain digits. Only the start
    // is compared, because the digits past double precision carry no information.
    EXPECT_EQ(telvo::sem::report::categoryText(1e300).substr(0, 4), "1000");
}

}  // namespace
