// The manifest checks and data information: the refusals before sampling,
// and the wrapped name lists of the data information.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "app/error.hpp"
#include "sampler_fixture.hpp"

namespace {

const double NA = arma::datum::nan;

// Returns the text of the refusal, or an empty string when checkMiss accepts the set-up. Only
// telvo::error is caught, so any other exception fails the test. The names are given for all data
// columns, the identifier included.
std::string refusal(const telvo::manifest::MI& mi, const std::vector<std::string>& names) {
    try {
        mi.checkMiss(names);
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "";
}

// printVarInfo writes to a FILE, so the report goes through a temporary file and is read back as a
// string. The rewind is needed between writing and reading the same stream.
std::string printed(const telvo::manifest::MI& mi, const std::vector<std::string>& names) {
    FILE* f = std::tmpfile();
    mi.printVarInfo(f, names);
    std::rewind(f);
    std::string out;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

// Clustered rows: id, y (incomplete), x, x again, z.
arma::mat fixture(arma::uword J, arma::uword m, std::uint64_t seed) {
    // The same seed gives the same matrix, so each case can be repeated exactly.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> z;
    arma::mat d(J * m, 5);
    for (arma::uword i = 0; i < J * m; ++i) {
        // Integer division numbers the clusters in row order: with m = 4, rows 0 to 3 form cluster
        // 0 and rows 4 to 7 cluster 1.
        d(i, 0) = static_cast<double>(i / m);
        // Both columns get the same draw, so a model that uses columns 2 and 3 together is exactly
        // collinear.
        d(i, 2) = d(i, 3) = z(gen);
        d(i, 4) = z(gen);
        // With clusters of four, the second row of each one misses y, which leaves three observed
        // values per cluster.
        d(i, 1) = i % 4 == 1 ? NA : z(gen);
    }
    return d;
}

}  // namespace

TEST(ManifestChecks, RefusalsBeforeSampling) {
    const std::vector<std::string> names = {"id", "y", "x", "x2", "z"};
    const std::string advice =
        "\n       Use the GIBBS keyword on the OPTIONS command\n           to avoid computational problems.";
    {
        // Only x and z are in the model. The missing values of y do not count, because y is left
        // out.
        const auto mi = manifest_test::sampler(fixture(10, 4, 1), {0}, {2, 4}, {0, 0}, 0, 2, 2, false);
        EXPECT_EQ(refusal(*mi, names), "ERROR: No missing variables in MODEL command.");
    }
    {
        const auto mi = manifest_test::sampler(fixture(10, 4, 1), {0}, {1, 2, 3}, {0, 0, 0}, 0, 2, 2, false);
        // rfind with position 0 tests for a prefix, so the digits of the condition number are not
        // pinned.
        EXPECT_EQ(refusal(*mi, names).rfind("ERROR: Linear dependency detected among variables in MODEL statement.\n"
                                            "       Check the input data for multicollinearity.\n"
                                            "       Condition number: ",
                                            0),
                  0u);
    }
    {
        // Every row of cluster 2 misses y: MICE refuses, GIBBS does not.
        arma::mat d = fixture(10, 4, 2);
        // With four rows per cluster, rows 8 to 11 are the whole of cluster 2.
        d.submat(8, 1, 11, 1).fill(NA);
        const auto mice = manifest_test::sampler(d, {0}, {1, 2, 4}, {0, 0, 0}, 0, 2, 2, true);
        EXPECT_EQ(refusal(*mice, names), "ERROR: One or more clusters have no complete observations\n"
                                         "       on the following variables.\n\n           y \n" + advice);
        const auto gibbs = manifest_test::sampler(d, {0}, {1, 2, 4}, {0, 0, 0}, 0, 2, 2, false);
        EXPECT_EQ(refusal(*gibbs, names), "");
    }
    {
        // Three coefficients (intercept, x, z) and three observed rows.
        arma::mat d = fixture(3, 2, 3);
        d.col(1).fill(NA);
        // One observed row in each of the three clusters gets past the refusal for clusters
        // without observations, so the count of rows against coefficients decides. Three against
        // three is already refused.
        d(0, 1) = 0.3, d(2, 1) = -0.2, d(4, 1) = 1.1;
        const auto mi = manifest_test::sampler(d, {0}, {1, 2, 4}, {0, 0, 0}, 0, 2, 3, true);
        EXPECT_EQ(refusal(*mi, names), "ERROR: The following variables have less complete observations\n"
                                       "       than predictors in the imputation model.\n\n           y \n" + advice);
    }
    {
        // Nine of the twelve rows observe y, spread over both clusters, so the refusal comes from
        // the number of clusters and not from a lack of data.
        const auto mi = manifest_test::sampler(fixture(2, 6, 4), {0}, {1, 2, 4}, {0, 0, 0}, 0, 2, 2, false);
        EXPECT_EQ(refusal(*mi, names),
                  "ERROR: The imputation model of y has 2 clusters at level 2, too few for the prior of its "
                  "random-intercept variance (PRIOR2).\n"
                  "       The other covariance priors run with them: 'OPTIONS: prior1;' (identity\n"
                  "       matrix, df = p + 1) or 'OPTIONS: prior3;' (zero matrix, df = 0).\n"
                  "       See \"The covariance priors and few clusters\" in docs/reference.md.");
    }
}

TEST(ManifestReport, DataInformationWrapsNameLists) {
    // Eight incomplete variables with names of twelve characters, beside an
    // identifier and a complete variable.
    std::mt19937_64 gen(5);
    std::normal_distribution<double> z;
    arma::mat d(60, 10);
    std::vector<std::string> names = {"school", "x"};
    for (int v = 0; v < 8; ++v) names.push_back("variable_" + std::to_string(100 + v));
    for (arma::uword i = 0; i < d.n_rows; ++i) {
        d(i, 0) = static_cast<double>(i / 6);
        // Missing cells follow a fixed pattern instead of the generator, which makes the
        // percentages exact: variable_100 is column 2 and misses rows 5, 12, ..., 54, that is 8 of
        // 60 or 13.33%.
        for (arma::uword c = 1; c < d.n_cols; ++c) d(i, c) = c > 1 && (i + c) % 7 == 0 ? NA : z(gen);
    }
    const auto mi = manifest_test::sampler(d, {0}, arma::regspace<arma::uvec>(1, 9),
                                           arma::Col<std::int32_t>(9, arma::fill::zeros), 0, 2, 2, false);
    const std::string text = printed(*mi, names);
    // Continuation lines are indented by 26 characters, the width of the label, so the names line
    // up. The exact breaks are part of the check: four names, then three, then one.
    const std::string list =
        "  Incomplete continuous:  variable_100 variable_101 variable_102 variable_103\n"
        "                          variable_104 variable_105 variable_106\n"
        "                          variable_107\n";
    EXPECT_NE(text.find(list), std::string::npos) << text;
    // 60 rows in blocks of six give the ten clusters.
    EXPECT_NE(text.find("  Sample Size:            60\n  Level-2 Clusters:       10\n"), std::string::npos);
    EXPECT_NE(text.find("  Level-2 identifier:     school\n  Complete variables:     x\n"), std::string::npos);
    EXPECT_NE(text.find("          variable_100 = 13.33%\n"), std::string::npos) << text;
}
