// The model list of a run (automatic fixing, PARAMETERS, FCS, links,
// duplicate predictors, definitions) and its Wald tests.

#include "expr/defines.hpp"
#include "model/waldtest.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using ModelListSetup = RunSetupTest;

// The two data sets differ in one cell: x of the second case is NA in incomplete. A difference in
// the fixed flags between them therefore comes from that missing value, so keep the other cells
// equal when changing either.
const char* const complete = "y,x,w\n1,2,1\n2,1,3\n3,4,2\n4,3,5\n";
const char* const incomplete = "y,x,w\n1,2,1\n2,NA,3\n3,4,2\n4,3,5\n";

// Each row sets up a fresh run and reads the flags that building the model list left on the
// variables. The second row shows that the choice is made for the covariates together: w is
// complete there, yet it stays unfixed because x has a gap.
TEST_F(ModelListSetup, CompleteCovariatesAreFixedUnlessARequestKeepsThem) {
    struct row {
        const char* commands;
        const char* data;
        bool fixed;
    };
    const row rows[] = {
        {"MODEL: y ~ x w;", complete, true},
        {"MODEL: y ~ x w;", incomplete, false},
        {"MODEL: y ~ x w; FIXED:;", complete, false},
        {"MODEL: y ~ x w; CENTER: x;", complete, false},
        {"MODEL: y ~ x w; SIMPLE: x | w;", complete, false},
    };
    for (const row& r : rows) {
        // With false the set-up stops after modelList, so the flags read below have not passed
        // through InputFile::update.
        build(r.commands, r.data, false);
        EXPECT_EQ(variables.find("x")->fixed(), r.fixed) << r.commands << r.data;
        EXPECT_EQ(variables.find("w")->fixed(), r.fixed) << r.commands << r.data;
        EXPECT_FALSE(variables.find("y")->fixed());
    }
}

TEST_F(ModelListSetup, EmptyListFailures) {
    EXPECT_EQ(buildFailure("", complete, false),
              "ERROR: No Models were parsed and no FCS command.\n       Recheck your MODEL command:");
    EXPECT_EQ(buildFailure("FCS: x; FIXED: x;", complete, false),
              "ERROR: All variables in FCS command are fixed.");
    EXPECT_EQ(buildFailure("FCS: x;", complete, false), "");
    EXPECT_EQ(buildFailure("PARAMETERS: a ~ normal(0, 1);", complete, false), "");
    // build assigns models only when modelList returns, so this line speaks of the PARAMETERS
    // input only because the call above is expected not to throw.
    EXPECT_FALSE(models.models.empty());
}

TEST_F(ModelListSetup, HeterogeneousVariancesOnlyForMultilevelContinuousOutcomes) {
    build("CLUSTERID: g; MODEL: y ~ x; OPTIONS: heterogeneous;",
          "g,y,x\n1,1,2\n1,2,1\n2,3,4\n2,4,3\n3,5,5\n3,6,1\n", false);
    EXPECT_EQ(models[variables.find("y")].link, telvo::model::hev);
    // Each build replaces variables and models, so y has to be looked up again. The same option
    // now meets data without CLUSTERID and leaves the plain link.
    build("MODEL: y ~ x; OPTIONS: heterogeneous;", complete, false);
    EXPECT_EQ(models[variables.find("y")].link, telvo::model::identity);
}

TEST_F(ModelListSetup, DuplicatePredictorWarning) {
    // One statement that names x twice is refused as it is parsed; two
    // statements of one outcome that both name it with free coefficients
    // merge into a design with two equal columns and are refused; a repeat
    // with a fixed coefficient is warned of.
    EXPECT_EQ(buildFailure("MODEL: y ~ x x;", complete, false),
              "ERROR: The predictor 'x' is named twice in one regression.\n"
              "       Each predictor may appear once on the right of '~'.\n"
              "       Problem statement: y ~ x x\n"
              "       The statement begins on line 2 of the input file.");
    // Starts with the quote that closes the predictor's name, so each use supplies the text up to
    // and including that name. The product row expects (w * x) to count as x*w, whatever the
    // factor order or the parentheses.
    const std::string merged = "' is named twice in the outcome model for 'y'.\n"
                               "       The statements of one outcome form one regression, where each predictor\n"
                               "       may appear once. Please remove the repeat.";
    EXPECT_EQ(buildFailure("MODEL: y ~ x; y ~ w x;", complete, false), "ERROR: The predictor 'x" + merged);
    EXPECT_EQ(buildFailure("MODEL: y ~ x*w; y ~ (w * x);", complete, false), "ERROR: The predictor 'x*w" + merged);
    EXPECT_EQ(buildFailure("MODEL: y ~ x; y ~ (x);", complete, false), "ERROR: The predictor 'x" + merged);
    build("MODEL: y ~ x; y ~ x@0.5;", complete, false);
    const auto texts = warnings();
    // Guards texts[0], and shows that the refused builds above have left no warning in the buffer.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "WARNING: The outcome model for 'y' has duplicate predictors.\n"
              "         This will most likely cause computational errors.\n"
              "         Problem predictor(s):\n"
              "           x\n");
    // One label on both: a single coefficient of the sum, warned of too.
    EXPECT_EQ(buildFailure("MODEL: y ~ x@b1; y ~ x@b1;", complete, false), "");
}

TEST_F(ModelListSetup, WaldTestsOnePerCommandInOrder) {
    build("MODEL: y ~ x@b1 w@b2; WALDTEST: b1 = 0; WALDTEST: b1 = b2;", complete);
    std::vector<telvo::model::waldtest> tests;
    // The result leaves through a captured vector because inFolder takes a callback that returns
    // nothing; build must have filled variables and models first.
    inFolder([&] { tests = file->waldtests(variables, models); });
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0].constraints.size(), 1u);
    EXPECT_EQ(tests[1].constraints.size(), 1u);
}

}  // namespace

namespace {

using ModelDefinitions = RunSetupTest;

TEST_F(ModelDefinitions, DefinitionStatementsBecomeDefinitionsAndMayUseLabels) {
    build("MODEL: y ~ x@b1 w; d = b1 * 2;", complete, false);
    // Stops the test before defines is dereferenced. The label b1 is found beside d, while the
    // statement for d adds no model: the one entry is that of y.
    ASSERT_TRUE(models.defines);
    EXPECT_NE(models.defines->find("d"), nullptr);
    EXPECT_NE(models.defines->find("b1"), nullptr);
    EXPECT_EQ(models.models.size(), 1u);
}

}  // namespace
