/*
 * Checks the parameter information table as literal text: how long labels break, which number and
 * prior each row gets, and how the Rhat columns are filled. Most tests build a run, mark or parse
 * its predictors, describe the sampler by hand in a sampler_view, and compare the captured output
 * of printParameterLabels with expected rows. The view and the run's variable list must agree,
 * since the names come from the list and the regressors, levels and thresholds from the view. Two
 * settings are shared by the whole process, the Rhat interval and the categorical prior, so tests
 * that change them set them back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "chains/summary.hpp"
#include "sem/categorical_priors.hpp"
#include "sem/report/parameter_info_table.hpp"
#include "sem/report/print_format.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::report::printParameterLabels;
using telvo::sem::report::sampler_view;
using telvo::sem::report::wrapLabel;

TEST(ParameterInfo, LabelWrapping) {
    const auto whole = wrapLabel(std::string(29, 'a'));
    EXPECT_EQ(whole.first, std::string(29, 'a'));
    EXPECT_TRUE(whole.continuation.empty());

    // 30 characters: re-joined from its tokens without blanks, the rest on
    // continuation lines.
    const auto fits = wrapLabel("alpha*beta + gamma*delta_zeta1");
    // Without its two blanks the 30-character label shrinks to 28 and stays on the first line.
    EXPECT_EQ(fits.first, "alpha*beta+gamma*delta_zeta1");
    EXPECT_TRUE(fits.continuation.empty());

    const auto split = wrapLabel("alpha_beta_gamma + delta_zeta_eta*x");
    // An operator stays at the end of the token before it. The first line holds 17 characters, and
    // the next token, "delta_zeta_eta*", would bring it to 32, so it moves down and is joined
    // there by "x".
    EXPECT_EQ(split.first, "alpha_beta_gamma+");
    EXPECT_EQ(split.continuation, (std::vector<std::string>{"delta_zeta_eta*x"}));

    // Continuation lines take tokens while they stay within 27 characters.
    const auto lines = wrapLabel(std::string(20, 'a') + "+" + std::string(20, 'b') + "*" + std::string(20, 'c'));
    // The tokens have 21, 21 and 20 characters. No two fit together on a line, so each gets its
    // own.
    EXPECT_EQ(lines.first, std::string(20, 'a') + "+");
    EXPECT_EQ(lines.continuation, (std::vector<std::string>{std::string(20, 'b') + "*", std::string(20, 'c')}));

    const auto longToken = wrapLabel(std::string(35, 'q'));
    // A token too long for the name column leaves the first line empty. It is not cut here: all 35
    // characters come back as one continuation entry.
    EXPECT_EQ(longToken.first, "");
    EXPECT_EQ(longToken.continuation, std::vector<std::string>{std::string(35, 'q')});
}

// One numbering runs through the whole table: the outcome model takes 1 to 12, including derived
// rows that have no prior, and the predictors go on from 13 without restarting.
TEST(ParameterInfo, RowsFollowTheParameterNumbers) {
    auto run = telvo_test::makeRun();
    const auto models = run.parse({"y ~ x w | 1"});
    sampler_view s;
    s.hasOutcomes = true;
    // Regressor indices count positions in this list, not variable columns: index 0 of the first
    // predictor leads to column 2, which is w, hence the row "w" under x.
    s.covariateColumns = {2};
    s.predictors = {telvo_test::continuousPredictor({0}), telvo_test::continuousPredictor()};
    s.predictors[0].isMissing = true;
    const telvo::Summary burn;  // no comparison rows
    const std::string text =
        telvo_test::capture([&](FILE* f) { printParameterLabels(f, s, run.list, models, burn); });
    // The Rhat header is captured from the summary itself, so this test pins only the layout of
    // the table below it.
    const std::string expected =
        "  Printing out Rhat for last 0 comparisons:\n\n" +
        telvo_test::capture([&](FILE* f) { burn.printRhatHeader(f, 0); }) +
        "\n"
        "                                     Prior               \n"
        "Outcome Variable:  y          \n"
        "\n"
        "   Variances:                      \n"
        " 1  L2 : Var(Intercept)              IW(0.0, -2.0)       \n"
        " 2  Residual Var.                    IG(-1.0, 0.0)       \n"
        "\n"
        "   Coefficients:                   \n"
        " 3  Intercept                        N(0.0, Inf)         \n"
        " 4  x                                N(0.0, Inf)         \n"
        " 5  w                                N(0.0, Inf)         \n"
        "\n"
        "   Standard Deviations:            \n"
        " 6  L2 : SD(Intercept)               ---\n"
        " 7  Residual SD                      ---\n"
        "\n"
        "   Standardized Coefficients:      \n"
        " 8  x                                ---\n"
        " 9  w                                ---\n"
        "\n"
        "   Proportion Variance Explained   \n"
        "10  by Coefficients                  ---\n"
        "11  by Level-2 Random Intercepts     ---\n"
        "12  by Level-1 Residual Variation    ---\n"
        "\n"
        "\n"
        "\n"
        "Missing predictor:  x          \n"
        "\n"
        "13  Grand Mean                       N(0.0, Inf)\n"
        "\n"
        "    Level 1:                       \n"
        "14   w                               N(0.0, Inf)         \n"
        "15   Residual Var.                   IG(-1.0, 0.0)       \n"
        "\n"
        "    Level 2:                       \n"
        "16   Residual Var.                   IG(-1.0, 0.0)       \n"
        "\n"
        "\n"
        "Complete predictor: w          \n"
        "\n"
        "17  Grand Mean                       N(0.0, Inf)\n"
        "\n"
        "    Level 1:                       \n"
        "18   Residual Var.                   IG(-1.0, 0.0)       \n"
        "\n"
        "    Level 2:                       \n"
        "19   Residual Var.                   IG(-1.0, 0.0)       \n";
    EXPECT_EQ(text, expected);
}

// The convergence columns show the last (at most five) comparison rows.
TEST(ParameterInfo, ComparisonColumns) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    const telvo::ModelList models;
    sampler_view s;
    s.predictors = {telvo_test::continuousPredictor()};
    // With one comparison every 10 iterations, rows * 10 iterations give exactly rows comparisons,
    // which the assertion on M confirms before its rows are used.
    telvo_test::scoped_setting<std::uint64_t> interval(telvo::Summary::interval, 10);
    for (const int rows : {3, 12}) {
        telvo::Summary burn;
        burn.iterations = rows * 10;
        for (int c = 0; c < 2; ++c) {
            arma::mat draws(3, rows * 10);
            // The shift by c makes the two chains differ, and the sine keeps the draws varying yet
            // identical in every run.
            for (arma::uword i = 0; i < draws.n_elem; ++i) draws(i) = std::sin(0.37 * i + c);
            burn.push_back(draws);
        }
        const arma::mat M = burn.rhatMatrix();
        ASSERT_EQ(M.n_rows, static_cast<arma::uword>(rows));
        const std::string text =
            telvo_test::capture([&](FILE* f) { printParameterLabels(f, s, run.list, models, burn); });
        const int C = std::min(rows, 5);
        std::string labels;
        // Labels count the columns shown, not the comparisons made: with 12 comparisons, [1]
        // stands over the eighth.
        for (int i = 1; i <= C; ++i) labels += telvo::sem::print_format(" %5s ", (" [" + std::to_string(i) + "] ").c_str());
        // The number column widens with the count of comparisons, not of parameters: there are
        // three parameters in both passes, but 12 comparisons give width 3.
        const int W = rows < 10 ? 2 : 3;
        EXPECT_NE(text.find("\n" + std::string(W + 2 + 30 + 1, ' ') + labels + "  Prior"), std::string::npos) << text;
        // Parameter 2 (level-1 residual variance) with the values of the last C rows.
        std::string row = telvo::sem::print_format("%*i   %-30.30s", W, 2, "Residual Var.");
        // For 12 comparisons this reads matrix rows 7 to 11, for 3 it reads rows 0 to 2. Matrix
        // column 1 belongs to parameter 2.
        for (int i = 0; i < C; ++i) row += telvo::sem::print_format(" %5.2f ", M(rows - C + i, 1));
        EXPECT_NE(text.find(row + "  IG(-1.0, 0.0)"), std::string::npos) << text;
    }
}

// A parameter that does not vary (here the residual variance, parameter 2)
// has no Rhat: each comparison column shows "---" in its width, as the
// estimates tables do.
TEST(ParameterInfo, ComparisonOfAConstantParameter) {
    auto run = telvo_test::makeRun();
    run["x"]->covariate();
    const telvo::ModelList models;
    sampler_view s;
    s.predictors = {telvo_test::continuousPredictor()};
    telvo_test::scoped_setting<std::uint64_t> interval(telvo::Summary::interval, 10);
    telvo::Summary burn;
    burn.iterations = 60;
    for (int c = 0; c < 2; ++c) {
        arma::mat draws(3, 60);
        for (arma::uword i = 0; i < draws.n_elem; ++i) draws(i) = std::sin(0.37 * i + c);
        // Equal draws in both chains leave no variance within or between them, so the ratio behind
        // Rhat is undefined.
        draws.row(1).fill(1.0);
        burn.push_back(draws);
    }
    // Guards the setup: if Rhat were finite here, the test would no longer reach the "---" case.
    ASSERT_FALSE(burn.rhatMatrix().col(1).is_finite());
    const std::string text = telvo_test::capture([&](FILE* f) { printParameterLabels(f, s, run.list, models, burn); });
    // Sixty iterations give six comparisons, of which five are shown. Each "---" fills the same
    // seven characters as a number would, which keeps the prior column aligned.
    const std::string row = telvo::sem::print_format(" %i   %-30.30s", 2, "Residual Var.");
    EXPECT_NE(text.find(row + "   ---    ---    ---    ---    ---   IG(-1.0, 0.0)"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

TEST(ParameterInfo, NominalAndOrdinalPredictorPriors) {
    auto run = telvo_test::makeRun();
    // The order of these two calls does not matter: x is printed first, and s.predictors below has
    // to follow that printed order, x before n.
    run["n"]->covariate();
    run["x"]->covariate();
    run["x"]->kind = telvo::data::type::ordinal;
    const telvo::ModelList models;
    sampler_view s;
    s.covariateColumns = {1};
    auto x = telvo_test::continuousPredictor();
    x.numThresh = 2;
    // The regressor x enters at both levels, which shows that the categorical prior reaches the
    // level-1 slopes (rows 8 and 9) while the level-2 slopes keep N(0.0, Inf).
    auto n = telvo_test::continuousPredictor({0}, {0});
    n.nominal = true;
    s.predictors = {x, n};
    const telvo::Summary burn;
    // Must come before printing, as the table reads the current setting. A value other than the
    // 5.0 set below proves that the printed prior follows it.
    telvo::sem::setCategoricalPriors(2.5);
    const std::string text =
        telvo_test::capture([&](FILE* f) { printParameterLabels(f, s, run.list, models, burn); });
    // Set back before the expectation, so that later tests in the same process do not inherit 2.5.
    telvo::sem::setCategoricalPriors(5.0);
    // Drops the Rhat header. If the heading were missing, find would return npos and substr would
    // throw, failing the test.
    const std::string predictors = text.substr(text.find("Complete variable:  x"));
    // Two dummy codes give n two grand means and a three-cell covariance per level. The second IW
    // argument is -3.0 for this 2 x 2 matrix, against -2.0 for the single random intercept in the
    // outcome table above.
    EXPECT_EQ(predictors,
        "Complete variable:  x          \n"
        "\n"
        " 1  Grand Mean                       N(0.0, 2.500000)\n"
        "\n"
        "    Level 1:                       \n"
        " 2   Residual Var.                   ---                 \n"
        "\n"
        "    Level 2:                       \n"
        " 3   Residual Var.                   IG(-1.0, 0.0)       \n"
        "\n"
        "    Thresholds:                    \n"
        " 4   Tau 1                           ---\n"
        " 5   Tau 2                           U(-Inf, Inf)\n"
        "\n"
        "\n"
        "Complete variable:  n          \n"
        "\n"
        " 6  Grand Mean: n.2                  N(0.0, 2.500000)\n"
        " 7  Grand Mean: n.3                  N(0.0, 2.500000)\n"
        "\n"
        "    Level 1:                       \n"
        " 8   n.2 ~ x                         N(0.0, 2.500000)    \n"
        " 9   n.3 ~ x                         N(0.0, 2.500000)    \n"
        "10   Var(n.2)                        ---                 \n"
        "11   Cov(n.3, n.2)                   ---                 \n"
        "12   Var(n.3)                        ---                 \n"
        "\n"
        "    Level 2:                       \n"
        "13   n.2 ~ x                         N(0.0, Inf)         \n"
        "14   n.3 ~ x                         N(0.0, Inf)         \n"
        "15   Var(n.2)                        IW(0.0, -3.0)       \n"
        "16   Cov(n.3, n.2)                   IW(0.0, -3.0)       \n"
        "17   Var(n.3)                        IW(0.0, -3.0)       \n");
}

}  // namespace
