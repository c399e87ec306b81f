// Reconciliation of data and models (case reduction, covariance and category
// checks) and the derived columns with their registrations and start values.

#include <cmath>
#include <string>

#include "chains/random.hpp"
#include "tests/app/setup/run_test_support.hpp"

namespace {

using Reconcile = RunSetupTest;
using DerivedColumns = RunSetupTest;

// The refusal of an outcome that its predictors reproduce exactly.
std::string copiedBy(const std::string& outcome, const std::string& model) {
    // The model must be given as the program prints it, with the intercept that the user did not
    // write: the command y ~ x z appears as y ~ Intercept x z.
    return "ERROR: The outcome '" + outcome +
           "' is a linear function of its predictors in every\n       case where all of them are observed, so its "
           "residual variance\n       would be 0, where its prior leaves the posterior improper.\n       Remove the "
           "predictor that repeats the outcome, fix the residual\n       variance or give it a proper prior "
           "(OPTIONS: prior1resvar;).\n       Problem model: " +
           model;
}
// Shared by the tests whose data make y equal to 2 z + 1, where the model is y ~ x z.
const std::string copied = copiedBy("y", "y ~ Intercept x z");

TEST_F(Reconcile, ListwiseDeletionCountsRows) {
    // Cases 1 and 3 have a missing model variable. Case 1 lacks both x and w but counts once, so 2
    // of the 5 cases go and 3 stay.
    build("MODEL: y ~ x w; OPTIONS: listwise;", "y,x,w\n1,NA,NA\n2,1,3\n3,4,NA\n4,3,5\n5,1,1\n");
    EXPECT_EQ(matrix.n_rows, 3u);
    // caseCount is kept apart from the matrix and has to follow the deletion, or later steps would
    // work with the old number of rows.
    EXPECT_EQ(file->caseCount, 3u);
    EXPECT_EQ(warnings().back(),
              "WARNING: Performing listwise deletion (listwise on OPTIONS).\n"
              "         2 observations have been dropped from data set.");
}

TEST_F(Reconcile, RowsWithEveryModelVariableMissingGoWhenThereAreTwoColumns) {
    // Only the second case lacks both y and x. A case with one of them observed would stay,
    // because the other can be imputed from it.
    build("MODEL: y ~ x;", "y,x\n1,2\nNA,NA\n3,1\n4,4\n");
    EXPECT_EQ(matrix.n_rows, 3u);
    EXPECT_EQ(warnings().back(),
              "WARNING: 1 observations have all variables in the imputation\n"
              "         model missing. They have been dropped from data set.");
    // The same data with the debug switch keep the empty case, which shows that the drop above
    // comes from this one rule.
    build("MODEL: y ~ x; DEBUG: no_drop;", "y,x\n1,2\nNA,NA\n3,1\n4,4\n");
    EXPECT_EQ(matrix.n_rows, 4u);
}

TEST_F(Reconcile, CountClustersWithoutObservedValuesAreDropped) {
    // Cluster 2 has no observed count, so both of its rows go although x is observed in them: 6
    // rows become 4. Cluster 3 stays; its count of 0 is an observed value and not a gap.
    build("CLUSTERID: g; COUNT: c; MODEL: c ~ x;",
          "g,c,x\n1,1,2\n1,2,1\n2,NA,4\n2,NA,3\n3,0,5\n3,2,1\n");
    EXPECT_EQ(matrix.n_rows, 4u);
    EXPECT_EQ(warnings().back(),
              "WARNING: Count Variable 'c' has clusters with all observations\n"
              "         missing. They have been dropped from data set.");
}

// The table starts with pairs that share too few cases. In the first row y and x are never
// observed together; in the second they share one case, (1, 5), which still gives no covariance.
// The undefinedcovariance switch lets the first pattern through, but it does not lift the check on
// categories: an ordinal variable with one observed category is refused with the switch on as
// well.
TEST_F(Reconcile, DataChecks) {
    // Series g (in schools s) with occasions t; series 1 has no row at t = 2,
    // series 2 drops out at t = 4.
    const char* const gappedPanel =
        "s,g,t,y,x\n1,1,1,1,2\n1,1,3,2,1\n1,1,4,3,4\n1,2,1,2,3\n1,2,2,1,5\n1,2,3,4,2\n1,2,4,NA,1\n"
        "2,3,1,3,1\n2,3,2,2,2\n2,3,3,1,3\n2,3,4,2,4\n2,4,1,1,3\n2,4,2,3,1\n2,4,3,2,2\n2,4,4,4,5\n";
    // The panel above with its gap written out: series 1 now has a row at t = 2 with y and x
    // missing, which makes 16 rows instead of 15. Same occasion, different origin, and the
    // expected results differ for that reason.
    const char* const gapAsRow =
        "s,g,t,y,x\n1,1,1,1,2\n1,1,2,NA,NA\n1,1,3,2,1\n1,1,4,3,4\n1,2,1,2,3\n1,2,2,1,5\n1,2,3,4,2\n"
        "1,2,4,NA,1\n2,3,1,3,1\n2,3,2,2,2\n2,3,3,1,3\n2,3,4,2,4\n2,4,1,1,3\n2,4,2,3,1\n2,4,3,2,2\n"
        "2,4,4,4,5\n";
    // Series 1 and 3 drop out at t = 4, which has no row in the data: the
    // grid adds it, so every 1 of the indicator lies where x is missing.
    const char* const endsAbsent =
        "s,g,t,y,x\n1,1,1,1,2\n1,1,2,3,1\n1,1,3,2,4\n1,2,1,2,3\n1,2,2,1,5\n1,2,3,4,2\n1,2,4,3,1\n"
        "2,3,1,3,1\n2,3,2,2,2\n2,3,3,1,3\n2,4,1,1,3\n2,4,2,3,1\n2,4,3,2,2\n2,4,4,4,5\n";
    // The message owns its text because one row uses the shared string copied; an empty message
    // stands for a set-up that succeeds.
    struct row {
        const char* commands;
        const char* data;
        std::string message;
    };
    const row rows[] = {
        {"MODEL: y ~ x;", "y,x\n1,NA\n2,NA\nNA,3\nNA,4\n",
         "ERROR: The covariance between 'y' and 'x' is undefined\n       due to the missing data "
         "patterns.\n       Remove one of the variables and rerun."},
        {"MODEL: y ~ x;", "y,x\n1,5\n2,NA\nNA,3\nNA,4\n",
         "ERROR: The covariance between 'y' and 'x' is undefined\n       due to the missing data "
         "patterns.\n       Remove one of the variables and rerun."},
        {"MODEL: y ~ x; DEBUG: undefinedcovariance;", "y,x\n1,NA\n2,NA\nNA,3\nNA,4\n", ""},
        {"NOMINAL: g; MODEL: y ~ g;", "y,g\n1,1\n2,1\n3,2\n4,3\n", ""},
        {"ORDINAL: o; MODEL: o ~ x; DEBUG: undefinedcovariance;", "o,x\n1,1\nNA,2\nNA,3\n1,4\n",
         "ERROR: Variable o has only one observed category.\n       Ordinal and nominal variables "
         "need\n       a minimum of two observed categories.\n"},
        {"ORDINAL: o; MODEL: o ~ x;", "o,x\n1,1\nNA,2\n2,3\n1,4\n", ""},
        // One category is named as such, not as a covariance fault.
        {"ORDINAL: o; MODEL: o ~ x;", "o,x\n2,1\n2,2\n2,3\n2,4\n",
         "ERROR: Variable o has only one observed category.\n       Ordinal and nominal variables "
         "need\n       a minimum of two observed categories.\n"},
        // A column constant over the cases where both are observed.
        {"MODEL: y ~ x o;", "y,x,o\n1,1,2\n2,3,2\n3,2,2\n4,4,2\n",
         "ERROR: The covariance between 'y' and 'o' is undefined\n       because 'o' has no variation "
         "in the cases where both\n       are observed (every value is 2).\n       Remove 'o' from "
         "the model or check its values."},
        // A dropout indicator is 0 wherever its source is observed: that pair
        // is not checked, while the indicator's other pairs are.
        {"TIMEID: t; DROPOUT: dr = y; MODEL: y ~ x; dr ~ y x;", "t,y,x,o\n1,1,2,5\n2,3,1,6\n3,2,4,7\n4,NA,3,NA\n", ""},
        {"TIMEID: t; DROPOUT: dr = y; MODEL: y ~ x; dr ~ y o;", "t,y,x,o\n1,1,2,5\n2,3,1,6\n3,2,4,7\n4,NA,3,NA\n",
         "ERROR: The covariance between 'dr' and 'o' is undefined\n       because 'dr' has no variation "
         "in the cases where both\n       are observed (every value is 0).\n       Remove 'dr' from "
         "the model or check its values."},
        // The TIMEID grid adds the occasion t = 2 of series 1, where every
        // variable is missing; the (mixture) indicator takes category 2
        // there, and its type 1 on the grid's dropout occasion. Those rows
        // are not held against the indicator, under one or two CLUSTERID
        // names and for every type that builds the grid; the same occasion
        // written as a row of the data with x missing still is.
        {"CLUSTERID: g; TIMEID: t; DROPOUT: dr = y (mixture); MODEL: y ~ x; dr ~ y x;", gappedPanel, ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: dr = y (mixture); MODEL: y ~ x; dr ~ y;", gappedPanel, ""},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: dr = y (mixture); MODEL: y ~ x; dr ~ y x;", gappedPanel, ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: dr = y (monotone); MODEL: y ~ x; dr ~ y x;", endsAbsent, ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: dr = y (missing); MODEL: y ~ x; dr ~ y x;", endsAbsent, ""},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: dr = y (monotone missing); MODEL: y ~ x; dr ~ y x;", endsAbsent, ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: dr = y (mixture); MODEL: y ~ x; dr ~ y x;", gapAsRow,
         "ERROR: The covariance between 'dr' and 'x' is undefined\n       because category 2 of the nominal "
         "variable 'dr' occurs only in cases\n       where 'x' is missing (1 case).\n       Recode or merge the "
         "category, or check the values of 'dr'."},
        {"MODEL: y ~ x;", "y,x\n1,5\n2,5\n3,NA\nNA,4\n",
         "ERROR: The covariance between 'y' and 'x' is undefined\n       because 'x' has no variation "
         "in the cases where both\n       are observed (every value is 5).\n       Remove 'x' from "
         "the model or check its values."},
        // An outcome that a predictor repeats (here 2 z + 1, missing cells
        // aside) is refused where its residual variance is free under an
        // improper prior; the same outcome with one case off the line is not.
        {"MODEL: y ~ x z;", "y,x,z\n3,1,1\n5,3,2\n7,2,3\nNA,1,4\n11,4,5\n13,2,6\n", copied},
        {"MODEL: y ~ x z;", "y,x,z\n3,1,1\n5,3,2\n7,2,3\n9.5,1,4\n11,4,5\n13,2,6\n", ""},
        {"MODEL: y ~ x;", "y,x\n1,1e-300\n2,2e-300\n3,3e-300\n",
         "ERROR: The covariance between 'y' and 'x' is undefined\n       because the variation of 'x' "
         "is too small to compute with.\n       Rescale 'x' and rerun."},
        // A nominal variable's category seen only where its partner is
        // missing, or the only one seen where the partner is observed, is
        // named as such: the variable itself varies.
        {"NOMINAL: o; MODEL: o ~ x;", "o,x\n1,1\n2,2\n1,3\n2,4\n3,NA\n3,NA\n",
         "ERROR: The covariance between 'o' and 'x' is undefined\n       because category 3 of the nominal "
         "variable 'o' occurs only in cases\n       where 'x' is missing (2 cases).\n       Recode or merge the "
         "category, or check the values of 'o'."},
        {"NOMINAL: o; MODEL: y ~ o;", "y,o\n1,1\nNA,2\n3,1\n4,1\n",
         "ERROR: The covariance between 'y' and 'o' is undefined\n       because category 2 of the nominal "
         "variable 'o' occurs only in cases\n       where 'y' is missing (1 case).\n       Recode or merge the "
         "category, or check the values of 'o'."},
        {"NOMINAL: o(2); MODEL: y ~ o;", "y,o\n1,1\nNA,2\n3,1\n4,1\n",
         "ERROR: The covariance between 'y' and 'o' is undefined\n       because every case where both are "
         "observed has category 1 of the\n       nominal variable 'o': its other categories occur only where\n"
         "       'y' is missing. Check the values of 'o'."},
    };
    // withUpdate stays at its default, so each row runs through InputFile::update. Every build
    // starts from its own input and data, and the rows do not depend on their order.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, r.data), r.message) << r.commands;
}

// A dropout indicator that is 0 in every row names its DROPOUT statement:
// where series leave the file without a row, it offers the type that lays
// out their missing occasions; where every series is observed to the last
// occasion, there is no dropout to model.
TEST_F(Reconcile, DropoutIndicatorThatNeverMarksADropout) {
    // Series 1 and 3 leave after t = 2 and t = 3, without rows; schools s
    // hold 1, 2 and 3, 4. leftGap has y missing at t = 2 of series 2.
    const char* const left = "s,g,t,y,x\n1,1,1,1,2\n1,1,2,2,1\n1,2,1,3,4\n1,2,2,1,2\n1,2,3,2,3\n1,2,4,4,1\n"
                             "2,3,1,2,2\n2,3,2,3,1\n2,3,3,1,4\n2,4,1,2,1\n2,4,2,4,3\n2,4,3,3,2\n2,4,4,1,5\n";
    // Differs from left in one cell: y of series 2 is missing at t = 2. That series is observed
    // again up to t = 4, so the gap is no dropout and the indicator stays 0, but the reason
    // changes from no missing y at all to no series that ends with one.
    const char* const leftGap = "s,g,t,y,x\n1,1,1,1,2\n1,1,2,2,1\n1,2,1,3,4\n1,2,2,NA,2\n1,2,3,2,3\n1,2,4,4,1\n"
                                "2,3,1,2,2\n2,3,2,3,1\n2,3,3,1,4\n2,4,1,2,1\n2,4,2,4,3\n2,4,3,3,2\n2,4,4,1,5\n";
    // Two series with a row and an observed y at each of the three occasions, so neither the rows
    // nor a grid can hold a dropout.
    const char* const complete = "g,t,y,x\n1,1,1,2\n1,2,2,1\n1,3,4,3\n2,1,3,4\n2,2,1,2\n2,3,2,5\n";
    // As left, with series 2 starting at t = 2 and series 4 without a row at
    // t = 2: the grid adds 1 + 1 occasions there besides the 2 + 1 after the
    // last rows of series 1 and 3. Halved times are not whole steps, which no
    // grid lays out: the error says to recode them instead of offering a
    // statement that would stop on them.
    const char* const lateGap = "s,g,t,y,x\n1,1,1,1,2\n1,1,2,2,1\n1,2,2,1,2\n1,2,3,2,3\n1,2,4,4,1\n"
                                "2,3,1,2,2\n2,3,2,3,1\n2,3,3,1,4\n2,4,1,2,1\n2,4,3,3,2\n2,4,4,1,5\n";
    // Steps of 1 from the first time 0.5 reach 1.5 and 2.5 but not 1, so the time 1 in both series
    // cannot be placed on a grid. Series 1 ends at 1 while the last occasion is 2, so there would
    // otherwise be something to offer.
    const char* const halved = "g,t,y,x\n1,0.5,1,2\n1,1,2,1\n2,0.5,3,4\n2,1,1,2\n2,1.5,2,3\n2,2,4,1\n";
    // The default arguments describe left: its last occasion is 4, and a grid adds t = 3 and t = 4
    // to series 1 and t = 4 to series 3, which makes 3 occasions, none before a first row or in a
    // gap. Data with another layout must pass their own counts, as lateGap does with 2 of 5.
    const auto offered = [](const std::string& why, const std::string& command, const std::string& series,
                            const std::string& counts = " (none of the\n       3 occasions that it adds to this data)",
                            const std::string& last = "4") {
        // series carries both the number and the verb, such as "2 series end". The pronoun follows
        // from its start: rfind with position 0 looks for "1 " at the very front only, so "1
        // series ends" takes "its" and "2 series end" takes "their".
        return "ERROR: The indicator 'd' of the DROPOUT statement never marks a dropout:\n       " + why +
               ", so 'd' is 0 in every row.\n"
               "       Problem command: DROPOUT: " + command + ";\n"
               "       A (dropout) indicator marks the occasion where 'y' goes missing,\n"
               "       and only on a row of the data file. " + series + " before the last\n"
               "       occasion of 't' (" + last + "), and the file has no rows for " +
               (series.rfind("1 ", 0) == 0 ? "its" : "their") + "\n"
               "       later occasions. The types (monotone), (mixture), (monotone missing)\n"
               "       and (missing) lay out those occasions as rows with 'y' missing;\n"
               "       (monotone) then marks the first occasion after the last row of such\n"
               "       a series as its dropout. It also lays out the occasions before a\n"
               "       series' first row and in its gaps, and imputes 'y' there" + counts + ":\n\n"
               "         DROPOUT: d = y (monotone);\n";
    };
    // last is the final occasion as the message prints it: 3 for the data in complete, 4 for the
    // single series. This message offers no other type, because laying out more rows would not
    // create a dropout.
    const auto noDropout = [](const std::string& command, const std::string& last) {
        return "ERROR: The indicator 'd' of the DROPOUT statement never marks a dropout:\n"
               "       every series of the data has 'y' observed at the last occasion of\n"
               "       't' (" + last + "), so no series drops out and 'd' is 0 in every row.\n"
               "       A model of 'd' has no dropout to fit.\n"
               "       Problem command: DROPOUT: " + command + ";\n";
    };
    // message is a std::string because most rows build it through offered or noDropout.
    struct row {
        const char* commands;
        const char* data;
        std::string message;
    };
    // The statement is echoed as it was written, so (dropout) shows up in the second message
    // although it changes nothing else. The two rows on halved belong together: the first advises
    // recoding the times, the second shows the error that the (monotone) statement would meet. The
    // (missing) type has a refusal of its own, since it marks missing occasions and not only
    // dropouts.
    const row rows[] = {
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y | 0;", left,
         offered("no occasion of the data has 'y' missing", "d = y", "2 series end")},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: d = y (dropout); MODEL: y ~ x; d ~ y | 0;", left,
         offered("no occasion of the data has 'y' missing", "d = y (dropout)", "2 series end")},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y | 0;", leftGap,
         offered("no series of the data ends with 'y' missing", "d = y", "2 series end")},
        // The offer counts what (monotone) adds before first rows and in gaps.
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y | 0;", lateGap,
         offered("no occasion of the data has 'y' missing", "d = y", "2 series end",
                 " (2 of the\n       5 occasions that it adds to this data)")},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y | 0;", halved,
         "ERROR: The indicator 'd' of the DROPOUT statement never marks a dropout:\n"
         "       no occasion of the data has 'y' missing, so 'd' is 0 in every row.\n"
         "       Problem command: DROPOUT: d = y;\n"
         "       A (dropout) indicator marks the occasion where 'y' goes missing,\n"
         "       and only on a row of the data file. 1 series ends before the last\n"
         "       occasion of 't' (2), and the file has no rows for its\n"
         "       later occasions. The types (monotone), (mixture), (monotone missing)\n"
         "       and (missing) lay out those occasions as rows with 'y' missing;\n"
         "       (monotone) then marks the first occasion after the last row of such\n"
         "       a series as its dropout. These types lay the occasions out in\n"
         "       steps of 1 from the first occasion of 't' (0.5), and its time 1 is no\n"
         "       whole step from it: give 't' whole-numbered occasions (multiply or\n"
         "       shift its values) before using one of them.\n"},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ x; d ~ y | 0;", halved,
         "ERROR: Only discrete time values are allowed."},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ x; d ~ y | 0;", lateGap, ""},
        // The offered statement, and a lag's grid, mark the two dropouts.
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ x; d ~ y | 0;", left, ""},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ x; d ~ y | 0;", left, ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x y.lag; d ~ y | 0;", left, ""},
        // No series drops out, on the rows or on the grid; one series
        // without CLUSTERID.
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y | 0;", complete, noDropout("d = y", "3")},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ x; d ~ y | 0;", complete,
         noDropout("d = y (monotone)", "3")},
        {"TIMEID: t; DROPOUT: d = y; MODEL: y ~ x; d ~ y;", "t,y,x\n1,2,1\n2,1,3\n3,3,2\n4,2,2\n",
         noDropout("d = y", "4")},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y (missing); MODEL: y ~ x; d ~ y | 0;", complete,
         "ERROR: The indicator 'd' of the DROPOUT statement never marks a missing occasion:\n"
         "       'y' is observed on every occasion of every series, so 'd' is 0\n"
         "       in every row. A model of 'd' has nothing to fit.\n"
         "       Problem command: DROPOUT: d = y (missing);\n"},
    };
    // Accepted rows return an empty string, so an offered statement is tested by running it on the
    // same data that led to the offer.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, r.data), r.message) << r.commands;
}

// The checks where the models meet the values of the data: each refusal names
// the variable, the value or the statement; the rows with an empty message are
// the nearest inputs that pass.
// A residual variance of 0 leaves the posterior proper where the variance
// is fixed, under the IG(1, 1/2) prior, or shared by label with an outcome
// that keeps residuals (w); shared only with another copy (u = 3 z) it does
// not.
TEST_F(Reconcile, OutcomeCopiedByPredictorsIsRefusedOnlyUnderAnImproperPosterior) {
    // y is 2 z + 1 in each case where it is observed, and u is 3 z throughout. w follows neither,
    // so it is the one outcome here that keeps residuals. The missing y at z = 4 shows that gaps
    // do not hide the copy.
    const char* const data = "y,x,z,w,u\n3,1,1,0.5,3\n5,3,2,1.7,6\n7,2,3,0.2,9\nNA,1,4,2.2,12\n11,4,5,1.1,15\n"
                             "13,2,6,-0.4,18\n";
    // The data are the same for all rows; what varies is how the residual variance is fixed,
    // shared or given a prior.
    struct row {
        const char* commands;
        std::string message;
    };
    // y stays an exact copy in each row, so an empty message means that the variance is held in
    // place by something else: a fixed value, a prior or the residuals of w. When y and u share
    // the label v, neither brings residuals, and the refusal names u and its model. An explicit
    // prior on v is enough to let y pass.
    const row rows[] = {
        {"MODEL: y ~ x z;", copied},
        {"MODEL: y ~ x z; OPTIONS: prior3resvar;", copied},
        {"MODEL: y ~ x z; y ~~ y@1;", ""},
        {"MODEL: y ~ x z; OPTIONS: prior1resvar;", ""},
        {"MODEL: y ~ x z; OPTIONS: prior1;", ""},
        {"MODEL: y ~ x z; w ~ x; y ~~ y@v; w ~~ w@v;", ""},
        {"MODEL: y ~ x z; u ~ z; y ~~ y@v; u ~~ u@v;", copiedBy("u", "u ~ Intercept z")},
        {"MODEL: y ~ x z; y ~~ y@v; PARAMETERS: v ~ IG(1, 1);", ""},
    };
    // The label printed on a mismatch is the command, which is what tells the rows apart.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, data), r.message) << r.commands;
}

// The expected numbers in the messages come from single cells of counts. c is missing in case 2
// and 0 in case 4, y is missing in case 4, and x is complete but negative in cases 2 and 5.
// Changing a cell can move the case number, the value or the count of cases in several messages at
// once.
TEST_F(Reconcile, ModelsAgainstTheData) {
    const char* const counts = "y,x,c,b\n0.2,1,3,0\n0.5,-1,NA,1\n0.7,2,1,1\nNA,0.5,0,NA\n0.4,-2,2,0\n";
    // drawn is a value that the model of the transformed count can produce, and back is its
    // inverse. For c + 1 a drawn 0 gives c = -1. For 2*c the value 0 is harmless, and a drawn 1
    // gives 0.5. These refusals need a missing c: with listwise deletion nothing is imputed and c
    // + 1 passes.
    auto noCount = [](const std::string& transformation, const std::string& drawn, const std::string& back) {
        return "ERROR: The outcome transformation " + transformation +
               " of the count variable 'c'\n       cannot give back a count for every value that its model "
               "imputes:\n       the model can draw " +
               transformation + " = " + drawn + ", whose inverse gives c = " + back +
               ",\n       which is not a non-negative whole number.\n       Please choose a transformation whose "
               "inverse takes every count\n       0, 1, 2, ... to a count.";
    };
    const std::string noIntercept =
        "ERROR: The model of the count outcome 'c' has no intercept ('0' or '1@0').\n"
        "       A count model needs an intercept: please leave it in the model.";
    // Rows with an empty message matter as much as the refusals: they keep a check from growing
    // stricter than its reason.
    struct row {
        const char* commands;
        std::string message;
    };
    // The limits can be checked by hand. A coefficient of 1000 at x = 1 gives exp(1000), past the
    // largest double; 300 at the largest x, 2, gives exp(600), which is finite. A variance of
    // 5e-309 lies below 1/DBL_MAX, about 5.6e-309, and 2.3e-308 above it. 1e154 lies above
    // sqrt(DBL_MAX / 2), about 9.5e153, and 9e153 below it. logit(x) leaves [0, 1] for x = -1, 2
    // and -2, hence 3 of 5 cases. log(c+1) gives log 4 = 1.38629 for the 3 in case 1.
    const row rows[] = {
        {"COUNT: c; MODEL: y ~ x; var(y) ~ c;",
         "ERROR: Incomplete count variables cannot serve as a predictor.\n       Problem variable: c"},
        {"COUNT: c; MODEL: y ~ c x;",
         "ERROR: Incomplete count variables cannot serve as a predictor.\n       Problem variable: c"},
        {"COUNT: c; MODEL: y ~ x; c ~ x;", ""},
        {"COUNT: c; MODEL: y ~ c x; OPTIONS: listwise;", ""},
        {"COUNT: c; MODEL: c ~ x@1000;",
         "ERROR: The fixed value 1000 of x in the outcome model for 'c'\n       is too large to compute with: "
         "at the value 1 of x (case 1)\n       the mean of the count overflows."},
        {"COUNT: c; MODEL: c ~ x@300;", ""},
        {"MODEL: y ~ x@1000;", ""},
        {"COUNT: c; MODEL: c ~ x; c ~~ c@0;",
         "ERROR: The fixed dispersion 0 of the count outcome 'c' must be positive\n       and finite. Please fix "
         "it to a small positive value (e.g., 0.1)."},
        {"COUNT: c; MODEL: c ~ x; c ~~ c@-1;",
         "ERROR: The fixed dispersion -1 of the count outcome 'c' must be positive\n       and finite. Please fix "
         "it to a small positive value (e.g., 0.1)."},
        {"COUNT: c; MODEL: c ~ x; c ~~ c@0.1;", ""},
        {"MODEL: y ~ x; y ~~ y@0;",
         "ERROR: The fixed residual variance 0 of the outcome 'y' must be positive\n       and finite. Please fix "
         "it to a positive value or leave it free."},
        {"MODEL: y ~ x; y ~~ y@-0.5;",
         "ERROR: The fixed residual variance -0.5 of the outcome 'y' must be positive\n       and finite. Please "
         "fix it to a positive value or leave it free."},
        {"MODEL: y ~ x; y ~~ y@0.01;", ""},
        // Past 1/DBL_MAX the inverse overflows; past sqrt(DBL_MAX / 2) twice the square does.
        {"MODEL: y ~ x; y ~~ y@5e-309;",
         "ERROR: The fixed residual variance 5e-309 of the outcome 'y'\n       is too small to compute with: its "
         "inverse overflows.\n       Please fix it to a value on the scale of the outcome or leave it free."},
        {"MODEL: y ~ x; y ~~ y@2.3e-308;", ""},
        {"MODEL: y ~ x; y ~~ y@1e154;",
         "ERROR: The fixed residual variance 1e+154 of the outcome 'y'\n       is too large to compute with: its "
         "square overflows.\n       Please fix it to a value on the scale of the outcome or leave it free."},
        {"MODEL: y ~ x; y ~~ y@9e153;", ""},
        {"COUNT: c; MODEL: c ~ x; c ~~ c@1e200;",
         "ERROR: The fixed dispersion 1e+200 of the count outcome 'c'\n       is too large to compute with: its "
         "square overflows.\n       Please fix it to a small positive value (e.g., 0.1)."},
        {"MODEL: logit(y) ~ x;", ""},
        // The bounded logit gives 0 and 1 back (x is 1 in case 1); -1 is beyond it.
        {"MODEL: logit(x) ~ y;",
         "ERROR: The value -1 of variable 'x' (case 2) lies outside the values that\n       the outcome "
         "transformation logit(x) can compute and invert.\n       Please recode the variable or choose "
         "another transformation."},
        {"MODEL: log(x) ~ y;",
         "ERROR: The value -1 of variable 'x' (case 2) lies outside the values that\n       the outcome "
         "transformation log(x) can compute and invert.\n       Please recode the variable or choose "
         "another transformation."},
        {"MODEL: log(x + 3) ~ y;", ""},
        // logit gives its bound outside [0, 1]: a computed term over such
        // observed values is refused; over values inside it runs, whatever
        // the imputed ones.
        {"MODEL: y ~ logit(x);",
         "ERROR: The computed model term logit(x) takes logit of a value outside [0, 1]\n       in 3 of 5 cases; "
         "the first is case 2, where the input of logit is -1.\n       logit is defined on [0, 1] only: please "
         "change the term's definition\n       or recode its variables."},
        {"MODEL: x ~ logit(y);", ""},
        {"MODEL: x ~ logit(y / 10);", ""},
        // logit of a 0/1 variable not declared categorical is no logistic model.
        {"MODEL: logit(b) ~ x;",
         "ERROR: The outcome 'b' of logit(b) takes only the values 0 and 1, but it is\n       not declared "
         "categorical, so logit(b) would be a normal model of the\n       log odds bounds -9.21 and 9.21. A "
         "logistic model needs 'ORDINAL: b;'\n       (or 'NOMINAL: b;').\n       Problem model: logit(b) ~ "
         "Intercept x"},
        {"ORDINAL: b; MODEL: logit(b) ~ x;", ""},
        // A count model fits the transformed counts: each must be a count,
        // and so must the inverse of each count that it imputes.
        {"COUNT: c; MODEL: (c + 1) ~ x;", noCount("c+1", "0", "-1")},
        {"COUNT: c; MODEL: (2*c) ~ x;", noCount("2*c", "1", "0.5")},
        {"COUNT: c; MODEL: (c + 1) ~ x; OPTIONS: listwise;", ""},
        {"COUNT: c; MODEL: yjt(c, 1) ~ x;", ""},
        {"COUNT: c; MODEL: yjt(c) ~ x;",
         "ERROR: The outcome transformation yjt(c) of the count variable 'c'\n       leaves its Yeo-Johnson "
         "parameter to the model, which a count model\n       cannot estimate: the transformed values are not "
         "counts.\n       Model 'c' as a count without the transformation, or remove it\n       from COUNT to fit "
         "yjt(c) as a continuous outcome.\n       Problem Specificaiton: 'yjt(c) ~ x'\n       The statement "
         "begins on line 2 of the input file."},
        // An intercept fixed at 0 is none, however it is written.
        {"COUNT: c; MODEL: c ~ 1@0.0 x;", noIntercept},
        {"COUNT: c; MODEL: c ~ Intercept@0e0 x;", noIntercept},
        {"COUNT: c; MODEL: c ~ 1@0 x;", noIntercept},
        {"COUNT: c; MODEL: (c - 1) ~ x;",
         "ERROR: The outcome transformation c-1 of the count variable 'c'\n       gives -1 for its value 0 (case "
         "4), which is not a count: a count model\n       needs every transformed value to be a non-negative "
         "whole number.\n       Please recode the variable or choose another transformation."},
        {"COUNT: c; MODEL: log(c + 1) ~ x;",
         "ERROR: The outcome transformation log(c+1) of the count variable 'c'\n       gives 1.38629 for its value "
         "3 (case 1), which is not a count: a count model\n       needs every transformed value to be a "
         "non-negative whole number.\n       Please recode the variable or choose another transformation."},
        {"MODEL: log(y) ~ x;", ""},
        {"MODEL: exp(y) ~ x;",
         "ERROR: The outcome transformation exp(y) cannot be inverted at every value\n       that its model "
         "imputes for the missing values of 'y':\n       its inverse is not finite at -0.5. Please choose a "
         "transformation\n       onto the whole real line."},
        {"MODEL: exp(x) ~ y;", ""},
    };
    // The same transformation can pass for one variable and fail for another: exp(x) runs because
    // x has no missing value, while exp(y) is refused because an imputed y would need the log of a
    // negative draw.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, counts), r.message) << r.commands;
}

TEST_F(Reconcile, ModelStatementsThatNoRunCanEstimate) {
    // Start values of variances, labels spelt as derived names, one outcome
    // under two links: each is refused at set-up with what to change.
    const char* const clustered = "g,y,x,c,b\n1,0.2,1,3,0\n1,0.5,-1,NA,1\n2,0.7,2,1,1\n2,NA,0.5,0,0\n3,0.4,-2,2,1\n"
                                  "3,0.1,1,1,0\n";
    // value must be spelt as the program prints it, not as the command has it: 1e300 becomes
    // 1e+300. what includes the label in parentheses when the variance has one, as in the random
    // intercept variance ('tau').
    auto startError = [&](const std::string& value, const std::string& what, const std::string& outcome) {
        return "ERROR: The start value " + value + " of " + what + "\n       in the outcome model for '" + outcome +
               "' must be positive and its square finite.\n"
               "       Please give a positive start value on the scale of the data, or leave it out.";
    };
    // Only the heading is shared. Each use appends the two models with their positions [0] and [1]
    // in the order in which they were written, with the intercept added.
    const std::string links = "ERROR: Two models have the same dependent variable under\n"
                              "       different links or transformations. Keep one of them.\n       Problem Models:\n";
    // Both members are strings here; an empty message again marks input that must pass.
    struct row {
        std::string commands;
        std::string message;
    };
    // The bounds on a start value follow from its square and its inverse. 1e300 squared would be
    // 1e600 and overflows, while 1e150 gives 1e300 and passes. The inverse of 1e-310 would be
    // 1e310 and overflows, while 1e-300 gives 1e300 and passes. 4.9e-324 reads as the smallest
    // positive double, which prints as 4.94066e-324. For labels, y.residvar is taken by the
    // outcome y, whereas a bare residvar is free to use.
    const row rows[] = {
        {"CLUSTERID: g; MODEL: y ~ x | 1@tau%-1;", startError("-1", "the random intercept variance ('tau')", "y")},
        {"CLUSTERID: g; MODEL: y ~ x | 1%0;", startError("0", "the random intercept variance", "y")},
        {"CLUSTERID: g; MODEL: y ~ x | x%1e300;", startError("1e+300", "the random slope variance of x", "y")},
        {"MODEL: y ~ x; y ~~ y%-1;", startError("-1", "the residual variance", "y")},
        {"COUNT: c; MODEL: c ~ x; c ~~ c%-0.5;", startError("-0.5", "the dispersion", "c")},
        // A start value whose inverse overflows, as a fixed variance of that size.
        {"MODEL: y ~ x; y ~~ y%4.9e-324;",
         "ERROR: The start value 4.94066e-324 of the residual variance\n       in the outcome model for 'y' is too "
         "small to compute with:\n       its inverse overflows.\n"
         "       Please give a positive start value on the scale of the data, or leave it out."},
        {"CLUSTERID: g; MODEL: y ~ x | 1@tau%1e-310;",
         "ERROR: The start value 1e-310 of the random intercept variance ('tau')\n       in the outcome model for 'y' "
         "is too small to compute with:\n       its inverse overflows.\n"
         "       Please give a positive start value on the scale of the data, or leave it out."},
        {"MODEL: y ~ x; y ~~ y%1e-300;", ""},
        {"CLUSTERID: g; MODEL: y ~ x | 1@tau%0.3 x%1e150; y ~~ y%0.5;", ""},
        {"MODEL: y ~ x@y.residvar;",
         "ERROR: The label 'y.residvar' is the name of a derived parameter of outcome y.\n"
         "       Please choose another label."},
        {"CLUSTERID: g; MODEL: y ~ x | 1@x.iceptvar; x ~ 1;",
         "ERROR: The label 'x.iceptvar' is the name of a derived parameter of outcome x.\n"
         "       Please choose another label."},
        {"MODEL: y ~ x@residvar;", ""},
        {"MODEL: yjt(y) ~ x; y ~ x;", links + "           [0] = yjt(y) ~ Intercept x\n           [1] = y ~ Intercept x"},
        {"ORDINAL: b; MODEL: logit(b) ~ x; b ~ x;",
         links + "           [0] = logit(b) ~ Intercept x\n           [1] = b ~ Intercept x"},
        // A variance model sits beside its outcome's regression.
        {"CLUSTERID: g; MODEL: y ~ x; var(y) ~ x;", ""},
    };
    // All rows share one data set of three clusters with two cases each, so commands without
    // CLUSTERID read the same values as a single level.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, clustered), r.message) << r.commands;
}

TEST_F(Reconcile, TrailingTimePointsWithoutLevelOneDataAreDropped) {
    // Series 1 ends with a row whose y is missing, and y is the only level-1 variable of the
    // model. That row goes, 6 rows become 5, and the complete series 2 is untouched.
    build("CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag; NIMPS: 1; SAVE: stacked0 = s.dat;",
          "g,y,t\n1,1,1\n1,2,2\n1,NA,3\n2,4,1\n2,5,2\n2,6,3\n");
    // The matrix, the case count and the stored imputation must agree on the 5 rows; a step that
    // kept the old number would write or read past the reduced data.
    EXPECT_EQ(matrix.n_rows, 5u);
    EXPECT_EQ(file->caseCount, 5u);
    // The dropped rows are named before the lag columns are made, and the
    // note on the lag's values before the first occasion follows.
    const std::vector<std::string> queued = warnings();
    // Needed before the index below: size() is unsigned, and size() - 2 would wrap to a huge
    // number with fewer than two warnings.
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued[queued.size() - 2],
              "WARNING: 1 observations are being dropped.\n"
              "         These observations no observed information at level-1\n"
              "         and are at the end of the time sequence.");
    // rfind with position 0 tests only the start of the text, so the remaining lines of the note
    // are left open here.
    EXPECT_EQ(queued.back().rfind("NOTE: The lag of 'y' at the first occasion of each series holds\n", 0), 0u);
    // Imputation 0 of the stacked0 file keeps the width of the imputed data.
    EXPECT_EQ(file->imputations[0].n_rows, 5u);
    // The three columns are g, y and t. The lag column that set-up adds to the matrix is not part
    // of them.
    EXPECT_EQ(file->imputations[0].n_cols, 3u);
}

TEST_F(DerivedColumns, LayoutRegistrationsAndStreamOrder) {
    // Each clause asks for one kind of derived column: a latent variable, a centred copy, a
    // cluster mean and a missing indicator. There is no TRANSFORM or FILTER, so the first draws of
    // the stream go to the latent column.
    build("CLUSTERID: g; LATENT: f; CENTER: groupmean = x; MODEL: y ~ x x.mean w.missing; f ~ 1;",
          "g,y,x,w\n1,1,2,1\n1,2,1,NA\n2,3,4,2\n2,4,3,5\n3,5,1,1\n3,6,2,3\n");
    const auto f = variables.find("f");
    const auto x = variables.find("x");
    const auto w = variables.find("w");
    // g y x w | 1 | f | x centred | x.mean | w.missing
    ASSERT_EQ(matrix.n_cols, 9u);
    // The data fill columns 0 to 3 and the constant takes 4, so f lands on 5 and the later columns
    // follow without gaps. The indices are registered on the variables, and code that needs a
    // column goes through them.
    EXPECT_EQ(f->columnIndex, 5u);
    EXPECT_EQ(x->centering, telvo::data::center::group);
    EXPECT_EQ(x->centeredIndex, 6u);
    // The centred column is only reserved at this point: it holds zeros and not yet x minus its
    // cluster mean.
    EXPECT_TRUE(arma::all(matrix.col(6) == 0.0));
    EXPECT_EQ(x->means, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(w->indicators, (std::vector<std::uint32_t>{8}));
    // Equal to the width of the matrix, so the derived columns are counted in.
    EXPECT_EQ(file->imputationColumns, 9u);
    // A second generator with the seed 5 from input() and stream 0, used to replay the draws.
    telvo::Random reference(5, 0, 0.0);
    const arma::mat latent = reference.randn(6, 1);
    // Drawn second, straight after the latent values. The centred column and the mean column lie
    // between f and w.missing in the matrix but take nothing from this stream.
    const arma::mat missing = reference.randn(6, 1);
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(5)), arma::vec(latent), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(8)), arma::vec(missing), "absdiff", 0));
}

TEST_F(DerivedColumns, NominalMeansGetOneColumnPerIdentifierAndDummyCode) {
    // Schools s hold two classes c each, and n has three categories. With one category as
    // reference there are 2 dummy codes, and 2 identifiers times 2 codes give 4 mean columns.
    build("CLUSTERID: s c; NOMINAL: n; MODEL: y ~ n n.mean;",
          "s,c,y,n\n1,1,1,1\n1,1,2,2\n1,2,3,3\n1,2,4,1\n2,3,5,2\n2,3,6,3\n2,4,7,1\n2,4,8,2\n"
          "3,5,1,3\n3,5,2,1\n3,6,3,2\n3,6,4,3\n");
    const auto n = variables.find("n");
    ASSERT_EQ(n->dummies.size(), 2u);
    // The position of the first mean column is read, not assumed; the test pins only that the four
    // are consecutive and close the matrix.
    const std::uint32_t first = n->means.front();
    EXPECT_EQ(n->means, (std::vector<std::uint32_t>{first, first + 1, first + 2, first + 3}));
    EXPECT_EQ(matrix.n_cols, first + 4u);
}

TEST_F(DerivedColumns, FixedVariableUsedWithMeanIsFreedAndListed) {
    // x is declared fixed but enters the model only through its cluster mean, which has to be
    // estimated. The request for the mean wins over FIXED.
    build("CLUSTERID: g; FIXED: x; MODEL: y ~ x.mean;",
          "g,y,x\n1,1,2\n1,2,1\n2,3,4\n2,4,3\n3,5,1\n3,6,2\n");
    EXPECT_FALSE(variables.find("x")->fixed());
    // front() and not back(): the notice is expected ahead of whatever later steps may queue.
    EXPECT_EQ(warnings().front(),
              "WARNING: Removing the following variables from FIXED \n"
              "         in order to estimate their latent means.\n"
              "           x\n");
}

TEST_F(DerivedColumns, Failures) {
    // Three clusters with two complete occasions each, so the refusals below come from the
    // commands and not from gaps in the data.
    const char* const twoLevel = "g,y,x,t\n1,1,2,1\n1,2,1,2\n2,3,4,1\n2,4,3,2\n3,5,1,1\n3,6,2,2\n";
    // Plain pointers are enough here, because each message is one literal that lives as long as
    // the program.
    struct row {
        const char* commands;
        const char* message;
    };
    const row rows[] = {
        {"CLUSTERID: g; CENTER: grandmean = q; MODEL: y ~ x;",
         "ERROR: Variable 'q' in CENTERING command is not a variable in the data.\n"
         "       The statement begins on line 2 of the input file."},
        {"CLUSTERID: g; CENTER: grandmean = q.mean; MODEL: y ~ x;",
         "ERROR: Variable 'q' in CENTERING command is not a variable in the data.\n"
         "       The statement begins on line 2 of the input file."},
        {"CLUSTERID: g; CENTER: groupmean = xx; MODEL: y ~ x;",
         "ERROR: Variable 'xx' in CENTERING command is not a variable in the data.\n"
         "       Did you mean \"x\"?\n       The statement begins on line 2 of the input file."},
        {"CLUSTERID: g; NOMINAL: x; CENTER: grandmean = x.2; MODEL: y ~ x;",
         "ERROR: To center dummy code 'x.2' make reference to full variable."},
        {"CLUSTERID: g; ORDINAL: x; MODEL: y ~ x.latent;",
         "ERROR: Cannot use the latent propensity for variable 'x'\n       because the variable "
         "does not have an outcome model specified."},
        {"CLUSTERID: g; MODEL: y ~ y.lag;",
         "ERROR: Using lagged variables but did not specify time variable."},
        {"CLUSTERID: g; TIMEID: t; MODEL: y ~ x.lag;",
         "ERROR: The variable 'x' does not out have\n       an outcome model.\n       This is "
         "required to use lagged effects."},
        {"CLUSTERID: g; TIMEID: t; ORDINAL: y; MODEL: y ~ y.lag;",
         "ERROR: Unable to specify lagged effects for 'y'.\n       Lagged effects for Ordinal "
         "variables\n       are currently not avaiable.\n"},
        {"CLUSTERID: g; TIMEID: t; COUNT: y; MODEL: y ~ y.lag;",
         "ERROR: Unable to specify lagged effects for 'y'.\n       This variable is not continuous "
         "normal."},
        {"CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag y.mean;",
         "ERROR: Variables with lagged effects ('.lag' suffix)\n       cannot use automatic cluster "
         "means (`.mean` suffix).\n       You must manually estimate them with a latent "
         "variable.\n       Problem variable: y"},
        {"CLUSTERID: g; WEIGHTS: t; CENTER: grandmean = t; MODEL: y ~ x;",
         "ERROR: Cannot center sampling weights. See 't'"},
        {"CLUSTERID: g; TIMEID: t; CENTER: groupmean = y; MODEL: y ~ y.lag;",
         "ERROR: CENTER command does not support variables\n       with lagged effects ('.lag' "
         "suffix).\n       Problem variable: y"},
    };
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, twoLevel), r.message) << r.commands;
}

TEST_F(DerivedColumns, LagWithoutClusterIdentifierFails) {
    // The time variable is declared this time, so what is left to complain about is the
    // identifier. A lag does not accept the whole file as one series.
    EXPECT_EQ(buildFailure("TIMEID: t; MODEL: y ~ y.lag;", "y,t\n1,1\n2,2\n3,3\n"),
              "ERROR: Using Lagged effects requires a cluster identifier\n       to be specified.");
}

TEST_F(DerivedColumns, ClustersWithASingleObservedRowAreListedTenToALine) {
    std::string data = "g,y,t\n";
    // Each of the clusters 1 to 11 gets an observed y at time 1 and a missing one at time 2, one
    // complete row where two are required.
    for (int c = 1; c <= 11; ++c) data += std::to_string(c) + ",1," + "1\n" + std::to_string(c) + ",NA,2\n";
    // Cluster 12 has two complete rows and must not appear in the list.
    data += "12,1,1\n12,2,2\n";
    // Eleven is the smallest number of clusters that makes the list wrap. The separator is written
    // before the line break, so the first line ends in a comma and a space after 10, and the
    // expected text has to keep that space.
    EXPECT_EQ(buildFailure("CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag;", data),
              "ERROR: The following clusters do not have enough observations\n"
              "       on level-1 variables. When using the '.lag' suffix, there\n"
              "       must be two rows of complete level-1 data per cluster.\n\n"
              "       Problem clusters:\n"
              "       1, 2, 3, 4, 5, 6, 7, 8, 9, 10, \n       11");
}

TEST_F(DerivedColumns, LagColumnsHoldTheLaggedValues) {
    // Times run from 1 to 3 in both series, and the rows are already in time order, so row numbers
    // and occasions correspond directly.
    build("CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag;",
          "g,y,t\n1,1,1\n1,2,2\n1,3,3\n2,4,1\n2,5,2\n2,6,3\n");
    const auto y = variables.find("y");
    ASSERT_EQ(y->lags.size(), 1u);
    // lags maps to column indices and holds a single entry here, which the assertion above makes
    // sure of before begin() is read.
    const arma::vec lag = matrix.col(y->lags.begin()->second);
    EXPECT_TRUE(std::isnan(lag(0)));
    EXPECT_EQ(lag(1), 1.0);
    EXPECT_EQ(lag(2), 2.0);
    // The first row of series 2 follows y = 3 of series 1 in the matrix. It must hold NaN all the
    // same, since a lag never reaches across clusters; row 5 takes the 5 of row 4.
    EXPECT_TRUE(std::isnan(lag(3)));
    EXPECT_EQ(lag(5), 5.0);
}

}  // namespace

namespace {

using NamedRandomEffects = RunSetupTest;

// Six complete cases in three clusters, so that nothing is dropped or imputed on the way to the
// random effects.
const char* const clustered = "g,y,x,z\n1,1,2,1\n1,2,1,2\n2,3,4,3\n2,4,3,1\n3,5,1,2\n3,6,2,3\n";

TEST_F(NamedRandomEffects, EffectsPointIntoTheirOutcomeModelsBlock) {
    // The statement names two effects of the model for y, and the model for z then uses both names
    // as predictors. The order in y->randoms is expected to match: u0 first, then u1 for the slope
    // of x.
    build("CLUSTERID: g; RANDOMEFFECT: u0 = y[g]; u1 = y | x[g]; MODEL: y ~ x | x; z ~ u0 u1;",
          clustered);
    const auto y = variables.find("y");
    ASSERT_EQ(y->randoms.size(), 2u);
    // The name is a second way to reach the column that the model for y owns. Pointing both at one
    // column keeps the predictor of z and the estimated effect from drifting apart.
    EXPECT_EQ(variables.find("u0")->columnIndex, y->randoms[0]);
    EXPECT_EQ(variables.find("u1")->columnIndex, y->randoms[1]);
    // The effects are the last columns of the matrix, so the names u0 and u1 have not added copies
    // behind them.
    EXPECT_EQ(matrix.n_cols, y->randoms[1] + 1u);
}

TEST_F(NamedRandomEffects, EffectThatNoModelEstimatesFails) {
    // The model for y gives x a random slope, but u1 asks for that of z. The name alone does not
    // create the effect; it has to be in the random part of the model.
    EXPECT_EQ(buildFailure("CLUSTERID: g; RANDOMEFFECT: u1 = y | z[g]; MODEL: y ~ x | x; z ~ u1;",
                           clustered),
              "ERROR: The named random effect 'u1' was not\n       estimated in any model. \n");
}

}  // namespace
