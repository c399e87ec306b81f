// The variable list of a run: kinds, levels, the appended columns and
// derived variables, the time grid, dropout indicators and their failures.

#include <cmath>
#include <cstdio>

#include "app/application.hpp"
#include "app/setup/variables.hpp"
#include "app/warning.hpp"
#include "data/variable_list.hpp"
#include "tests/app/setup/test_support.hpp"

namespace {

using telvo::data::type;

// Fixture that sends what the program prints through Application::fp to a temporary file. The
// build result is split: the variable list is returned, while the input file object and the data
// matrix stay in members, so a test can check counts, names and appended columns after build has
// returned.
class VariableListTest : public SetupTest {
protected:
    // The base set-up runs first and its tear-down last, so the redirection of the output is
    // nested inside whatever the base fixture provides.
    void SetUp() override {
        SetupTest::SetUp();
        report = std::tmpfile();
        Application::fp = report;
    }
    void TearDown() override {
        // Application::fp is a process-wide pointer. It goes back to stdout before the file is
        // closed, so that it does not point at a closed stream.
        Application::fp = stdout;
        std::fclose(report);
        SetupTest::TearDown();
    }

    // The data matrix and variable list of the input and data texts.
    telvo::VariableList build(const std::string& text, const std::string& dataText) {
        // Replaces the file of an earlier call, which lets one test build several inputs in a
        // loop.
        file = input(text, dataText);
        // Declared outside the lambda, which fills it by reference, so that the list is still
        // there once inFolder returns.
        telvo::VariableList list;
        // The matrix is read first because variableList works on it. Afterwards the member shows
        // the final state, with the rows and columns that the tests check, and not only the
        // columns of the data text.
        inFolder([&] {
            matrix = file->data();
            list = file->variableList(matrix);
        });
        return list;
    }

    // Runs build and turns a telvo::error into its text. An empty result means that the build went
    // through, so an expected message of "" in a table asserts success. An exception of a type not
    // derived from telvo::error is not caught here and fails the test.
    std::string buildFailure(const std::string& text, const std::string& dataText) {
        try {
            build(text, dataText);
        } catch (const telvo::error& e) {
            return e.what();
        }
        return std::string();
    }

    // Reads back all that was written to the report since SetUp. The flush and rewind are needed
    // because the same stream changes from writing to reading.
    std::string printed() {
        std::fflush(report);
        std::rewind(report);
        std::string text;
        // The bytes read are not null-terminated, so the loop appends exactly the count that fread
        // returned.
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, report)) > 0) text.append(buffer, n);
        return text;
    }

    // Opened in SetUp and closed in TearDown, which makes the fixture its owner.
    std::FILE* report = nullptr;
    std::unique_ptr<InputFile> file;
    // Holds the data of the latest build only.
    arma::mat matrix;
};

TEST_F(VariableListTest, KindsFollowTheCommandsInOrderOfPrecedence) {
    const auto list = build("ORDINAL: o n2; COUNT: c n2; NOMINAL: n2; WEIGHTS: w t; TIMEID: t;",
                            "y,o,c,n2,w,t\n1,1,0,1,1,1\n2,2,3,2,1,2\n");
    // The kinds stand in the order of the data columns y, o, c, n2, w, t. No command names y, so
    // it is continuous, and t, named by both WEIGHTS and TIMEID, has to come out as time.
    const type expected[] = {type::continuous, type::ordinal, type::count,
                             type::nominal,    type::weight,  type::time};
    // The limit is the six data columns and not the size of the list, because derived entries such
    // as the constant and the dummy variables follow them.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(list.variables[i]->kind, expected[i]) << list.variables[i]->name;
    EXPECT_TRUE(list.variables[5]->fixed());
    EXPECT_EQ(list.variables[1]->categories, (std::vector<double>{1, 2}));
}

// Checks the layout that index-based code relies on: data columns first, then the constant "1",
// the dummy variables, the latent variables, the phantom and last the random effect.
TEST_F(VariableListTest, EntriesAndColumnsInTheirOrder) {
    const auto list = build(
        "CLUSTERID: g; NOMINAL: x; LATENT: f1 f2; PHANTOM: p; RANDOMEFFECT: u = y | x[g];",
        "g,y,x\n1,1,1\n1,2,2\n2,3,3\n2,4,1\n");
    std::vector<std::string> names;
    for (const auto& v : list.variables) names.push_back(v->name);
    EXPECT_EQ(names, (std::vector<std::string>{"g", "y", "x", "1", "x.2", "x.3", "f1", "f2", "p", "u"}));
    // Indices run on past the matrix. It has six columns, 0 to 5, while f1, f2 and p get 6, 7 and
    // 8 without a column of data behind them.
    for (std::uint32_t i = 0; i < 9; ++i) EXPECT_EQ(list.variables[i]->columnIndex, i);
    // The random effect does not get the next index, 9, but the largest 32-bit value, which cannot
    // be mistaken for a real column.
    EXPECT_EQ(list.variables[9]->columnIndex, 0xFFFFFFFFu);
    EXPECT_EQ(list.variables[9]->kind, type::random_effect);
    EXPECT_EQ(list.variables[0]->kind, type::cluster);
    // y differs within both clusters of g, which makes it a level-1 variable. The constant is at
    // level 0, and a latent variable declared without a cluster is at level 1.
    EXPECT_EQ(list.variables[1]->level, 1u);
    EXPECT_EQ(list.variables[3]->level, 0u);
    EXPECT_EQ(list.variables[3]->usage(), telvo::data::usage::constant);
    EXPECT_EQ(list.variables[6]->level, 1u);
    // Three data columns, the constant and two dummies. This is an ASSERT because the element
    // checks below would read outside a smaller matrix.
    ASSERT_EQ(matrix.n_cols, 6u);
    EXPECT_TRUE(arma::all(matrix.col(3) == 1.0));
    // x is 1, 2, 3, 1 over the rows. Column 4 (x.2) is therefore 1 in row 1, column 5 (x.3) is 1
    // in row 2, and row 3, which holds the reference value 1, has 0 in column 4.
    EXPECT_EQ(matrix(1, 4), 1.0);
    EXPECT_EQ(matrix(2, 5), 1.0);
    EXPECT_EQ(matrix(3, 4), 0.0);
    // Three categories give two dummies, since the reference category gets none. The reference
    // stands first among the categories.
    EXPECT_EQ(list.variables[2]->dummies.size(), 2u);
    EXPECT_EQ(list.variables[2]->categories, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(file->imputationColumns, 6u);
    // Random effects are filed under the entry of their outcome, here y, and not under their own
    // name u.
    EXPECT_EQ(file->randomEffects.at(list.variables[1]).size(), 1u);
    // No reference was given for x, so the lowest code, 1, was taken and the user is told about
    // it.
    EXPECT_EQ(printed(),
              "\n  NOTE: The following nominal variables have automatically\n"
              "        been assigned a reference group.\n"
              "\n          'x' with reference value '1'"
              "\n\n        To change reference group use the following command:\n"
              "          NOMINAL: variable_name(reference_value);\n");
}

// Naming 3 as the reference moves it to the front and leaves the others ascending, so 1 becomes a
// dummy. Its column follows y (0), x (1) and the constant (2), which gives index 3.
TEST_F(VariableListTest, GivenReferenceComesFirstAndPrintsNoNote) {
    const auto list = build("NOMINAL: x(3);", "y,x\n1,1\n2,2\n3,3\n");
    EXPECT_EQ(list.variables[1]->categories, (std::vector<double>{3, 1, 2}));
    EXPECT_EQ(list.find("x.1")->columnIndex, 3u);
    EXPECT_EQ(printed(), "");
}

// Pairs inputs with the exact text of their failure. The rows with an empty message are near
// misses that must build, and they mark where each check stops applying.
TEST_F(VariableListTest, Failures) {
    struct row {
        const char* commands;
        const char* data;
        const char* message;
    };
    // In the first row y is 1, NA, 3, 4: it differs within cluster 2, is therefore level-1 and may
    // be missing. In the second, z is 5, NA, 6, 6: it is constant wherever observed, so it counts
    // as a cluster variable and its single gap is an error. Weights work alike: x = 1, 2, 3, 1
    // varies within g and may stand beside the level-2 weight w = 5, 5, 6, 6, but with x equal to
    // 1 throughout both belong to level 2 and are refused.
    const row rows[] = {
        {"CLUSTERID: g;", "g,y\n1,1\n1,NA\n2,3\n2,4\n", ""},
        {"CLUSTERID: g; MODEL: y ~ z;", "g,y,z\n1,1,5\n1,2,NA\n2,3,6\n2,4,6\n",
         "ERROR: Telvo has detected the following level-2 or level-3\n       variables that are "
         "not constant within a cluster.\n       Some rows have missing values, and others do "
         "not.\n           z\n"
         "       The first such cluster of each:\n"
         "           z: g = 1, missing in 1 of its 2 rows\n"
         "       Give each variable its value in every row of its cluster, or leave it\n"
         "       missing in every row of that cluster.\n"},
        // With two identifiers the cluster named is one of the level the
        // variable belongs to: z is constant within the schools d, missing in
        // a row of school 2 (in its class 3), and v is a class variable.
        {"CLUSTERID: g d; MODEL: y ~ v z;",
         "d,g,y,z,v\n1,1,1,5,1\n1,1,2,5,1\n1,2,3,5,2\n1,2,4,5,2\n2,3,5,6,3\n2,3,6,NA,NA\n2,4,7,6,4\n2,4,8,6,4\n",
         "ERROR: Telvo has detected the following level-2 or level-3\n       variables that are "
         "not constant within a cluster.\n       Some rows have missing values, and others do "
         "not.\n           z\n           v\n"
         "       The first such cluster of each:\n"
         "           z: d = 2, missing in 1 of its 4 rows\n"
         "           v: g = 3, missing in 1 of its 2 rows\n"
         "       Give each variable its value in every row of its cluster, or leave it\n"
         "       missing in every row of that cluster.\n"},
        // A column with one value wherever it is observed is named for that.
        {"CLUSTERID: g; MODEL: y ~ z.mean;", "g,y,z\n1,1,0\n1,2,NA\n2,3,0\n2,4,0\n",
         "ERROR: The following variables have missing values and one value\n       wherever they are observed. "
         "They do not vary, so there is\n       nothing to model or impute them from. Please check their "
         "values.\n           z (every observed value is 0)\n"},
        // Neither is checked where no statement reads the column.
        {"CLUSTERID: g; MODEL: y ~ zz;", "g,y,z,zz\n1,1,5,1\n1,2,NA,2\n2,3,6,3\n2,4,0,4\n", ""},
        {"CLUSTERID: g; MODEL: y ~ zz;", "g,y,z,zz\n1,1,0,1\n1,2,NA,2\n2,3,0,3\n2,4,0,4\n", ""},
        {"TIMEID: q;", "y,t\n1,1\n2,2\n", "ERROR: Time identifier variable \"q\" is not in the data."},
        {"TIMEID: t;", "y,t\n1,1\n2,NA\n",
         "ERROR: Time variable identifier variable \"t\" has missing values.\n       Time "
         "variables must be completely observed."},
        {"CLUSTERID: g; TIMEID: t;", "g,y,t\n1,1,1\n1,2,1\n2,3,2\n2,4,2\n",
         "ERROR: Time variable identifier \"t\" is not\n       at the lowest level of measurement."},
        {"ORDINAL: x; NOMINAL: x;", "y,x\n1,1\n2,2\n", "ERROR: Variable 'x' is listed as ORDINAL and NOMINAL."},
        {"FIXED: x;", "y,x\n1,1\n2,NA\n",
         "ERROR: Variable 'x' cannot be fixed because it has missing values.\n       If you would "
         "like listwise deletion add 'listwise' to OPTIONS command."},
        {"FIXED: x; OPTIONS: listwise;", "y,x\n1,1\n2,NA\n", ""},
        {"COUNT: x;", "y,x\n1,1\n2,-1\n", "ERROR: The COUNT variable 'x' has negative values."},
        {"WEIGHTS: x;", "y,x\n1,1\n2,NA\n",
         "ERROR: Sampling weights must be completely observed.\n       Problem variable: x"},
        {"WEIGHTS: x y;", "y,x\n1,1\n2,3\n",
         "ERROR: Multiple sampling weights are given for the same level.\n       Only one weight "
         "per level is supported.\n       Problem variables: 'y' and 'x'"},
        {"CLUSTERID: g; WEIGHTS: x w;", "g,y,x,w\n1,1,1,5\n1,2,2,5\n2,3,3,6\n2,4,1,6\n", ""},
        // A level-1 weight that is the same for every case of a cluster reads
        // as a cluster weight; the refusal says so.
        {"CLUSTERID: g; WEIGHTS: x w;", "g,y,x,w\n1,1,1,5\n1,2,1,5\n2,3,1,6\n2,4,1,6\n",
         "ERROR: Multiple sampling weights are given for the same level.\n       Only one weight "
         "per level is supported.\n       Problem variables: 'x' and 'w'\n"
         "       Neither varies within the clusters of 'g', so both were read as\n"
         "       level-2 weights. A level-1 weight that is the same for every\n"
         "       case of a cluster has no effect: remove it from WEIGHTS."},
        {"NOMINAL: x(2.5);", "y,x\n1,1\n2,2\n",
         "ERROR: Could not find specified reference group '2.500000'\n       for nominal variable x."},
        {"NOMINAL: x; TRANSFORM: x.2 = y;", "y,x\n1,1\n2,2\n",
         "ERROR: Cannot create dummy variable 'x.2'.\n       The name is already in use."},
        // Codes closer than six decimals share a dummy name.
        {"NOMINAL: x;", "y,x\n1,0\n2,0.0000001\n3,0.0000002\n",
         "ERROR: The codes 1e-07 and 2e-07 of the nominal variable 'x' give the same\n       dummy variable name "
         "'x.0.000000'. Please recode the variable so that\n       its codes differ in the first six decimals.\n"
         "       The statement begins on line 2 of the input file."},
        {"NOMINAL: x;", "y,x\n1,0\n2,0.000001\n3,0.000002\n", ""},
        {"LATENT: g = f;", "y,x\n1,1\n2,2\n",
         "ERROR: Unable to find clustering variable 'g'\n       requested in FACTOR command. Make "
         "sure the variable\n       is listed on the CLUSTERID command."},
        {"PHANTOM: g = f;", "y,x\n1,1\n2,2\n",
         "ERROR: Unable to find clustering variable 'g'\n       requested in PHANTOM command. Make "
         "sure the variable\n       is listed on the CLUSTERID command."},
        {"RANDOMEFFECT: u = y | x[g];", "y,x\n1,1\n2,2\n",
         "ERROR: Could not find identifier 'g'.\n       Problem command: u = y | x[g]"},
        {"CLUSTERID: g; RANDOMEFFECT: u = q | x[g];", "g,y,x\n1,1,1\n1,2,2\n2,3,3\n2,4,4\n",
         "ERROR: Unable to find variable 'q' in VARIABLE command."},
        {"TIMEID: t; DROPOUT: y = x;", "y,x,t\n1,1,1\n2,2,2\n",
         "ERROR: New dropout indicator name already exists in data set.\n       Problem variable "
         "name: y"},
        {"TIMEID: t; DROPOUT: d = q;", "y,x,t\n1,1,1\n2,2,2\n",
         "ERROR: Cannot find the variable to generate dropout indicator.\n       Problem variable: q"},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = x;", "g,x,t\n1,5,1\n1,5,2\n2,6,1\n2,6,2\n",
         "ERROR: Dropout indicators are only available for\n       variables at level-1.\n       "
         "Problem variable: x"},
        // Without an observed value a nominal variable has no reference category.
        {"NOMINAL: x;", "y,x\n1,NA\n2,NA\n",
         "ERROR: Variable x has no observed values.\n       Ordinal and nominal variables need\n       a minimum "
         "of two observed categories.\n"},
    };
    // The commands are printed with a mismatch because all rows share this one check.
    for (const row& r : rows) EXPECT_EQ(buildFailure(r.commands, r.data), r.message) << r.commands;
}

// A lag is ".lag" in lower case, optionally followed by a number as in ".lag2" or ".lag_1", and
// then the name must end. A further letter, as in ".lagx", makes it an ordinary name. The last row
// shows that the search has to go on after such a name, since z.lag comes later in the text.
TEST_F(VariableListTest, LaggedReferences) {
    struct row {
        const char* text;
        bool lagged;
    };
    const row rows[] = {{"y ~ y.lag", true},     {"y ~ y.lag2 x", true}, {"y ~ y.lag_1", true},
                        {"y ~ y.lag3+x", true},  {"y ~ y.lagx", false},  {"y ~ y.lag2x", false},
                        {"y ~ y.LAG", false},    {"y ~ y.lagx + z.lag", true}};
    for (const row& r : rows) EXPECT_EQ(telvo::setup::hasLaggedReference(r.text), r.lagged) << r.text;
}

// Cluster 1 is observed at t = 1 and 3, so a row for t = 2 is inserted. Cluster 2 already has t =
// 1 and 2 and ends with these two rows, which gives 3 + 2 = 5 rows from the original four.
TEST_F(VariableListTest, LaggedModelExpandsEachClusterToItsTimeGrid) {
    const auto list = build("CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag; SAVE: stacked = s.dat; NIMPS: 1;",
                            "g,y,t,z\n1,1,1,7\n1,3,3,7\n2,4,1,8\n2,5,2,8\n");
    ASSERT_EQ(matrix.n_rows, 5u);
    const arma::vec g = matrix.col(0), y = matrix.col(1), t = matrix.col(2), z = matrix.col(3);
    EXPECT_TRUE(arma::approx_equal(g, arma::vec({1, 1, 1, 2, 2}), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(t, arma::vec({1, 2, 3, 1, 2}), "absdiff", 0));
    // The inserted row has no observation of y, whereas z is constant within the cluster and keeps
    // its value 7 there.
    EXPECT_TRUE(std::isnan(y(1)));
    EXPECT_EQ(y(2), 3.0);
    EXPECT_EQ(z(1), 7.0);
    EXPECT_EQ(z(4), 8.0);
    // The counts kept by the file must follow the expansion. The data text has no missing y, so
    // the flag for column 1 can only come from the inserted row.
    EXPECT_EQ(file->caseCount, 5u);
    EXPECT_EQ(file->missingFlags[1], 1u);
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    // Only the first 46 characters are compared, so the rest of the wording may change without
    // breaking the test.
    EXPECT_EQ(telvo::warning::buffer.messages[0].text.substr(0, 46),
              "WARNING: Using the TIMEID command with a '.lag");
}

// x is complete in the data text but varies within the clusters, so the row inserted for t = 2 of
// cluster 1 has no value for it. The failure shows that the check for fixed variables sees the
// expanded data.
TEST_F(VariableListTest, FixedVariableThatGainsMissingRowsFails) {
    EXPECT_EQ(buildFailure("CLUSTERID: g; TIMEID: t; MODEL: y ~ y.lag; FIXED: x;",
                           "g,y,t,x\n1,1,1,2\n1,3,3,4\n2,4,1,5\n2,5,2,6\n"),
              "ERROR: Variable 'x' cannot be fixed because it has missing values.\n       If you "
              "would like listwise deletion add 'listwise' to OPTIONS command.");
}

// Cluster 1 has y = 1, NA, NA and drops out at t = 2. Its row at t = 3 is removed, which leaves
// two rows for cluster 1 and three for cluster 2.
TEST_F(VariableListTest, DropoutIndicatorsAndPostDropoutRows) {
    const auto list =
        build("CLUSTERID: g; TIMEID: t; DROPOUT: d = y; m = y (missing);",
              "g,y,t\n1,1,1\n1,NA,2\n1,NA,3\n2,4,1\n2,5,2\n2,6,3\n");
    const auto d = list.find("d");
    const auto m = list.find("m");
    // Both lookups are dereferenced below, so a missing entry must end the test here.
    ASSERT_TRUE(d && m);
    EXPECT_EQ(d->kind, type::ordinal);
    // The indicators take the columns right after g, y and t, in the order of the command, and the
    // constant moves behind them to 5.
    EXPECT_EQ(d->columnIndex, 3u);
    EXPECT_EQ(m->columnIndex, 4u);
    EXPECT_EQ(d->categories, (std::vector<double>{0, 1}));
    EXPECT_EQ(list.find("1")->columnIndex, 5u);
    // The occasion after the dropout goes; the indicator of "missing" keeps rows.
    ASSERT_EQ(matrix.n_rows, 5u);
    // Both indicators are 1 only at t = 2 of cluster 1. In the rows that remain they agree,
    // although they were asked for in different forms.
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(3)), arma::vec({0, 1, 0, 0, 0}), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(arma::vec(matrix.col(4)), arma::vec({0, 1, 0, 0, 0}), "absdiff", 0));
    EXPECT_EQ(file->caseCount, 5u);
    // An indicator is entered among the ordinal names as if the user had listed it under ORDINAL;
    // m is last because it was declared last.
    EXPECT_EQ(file->ordinalNames.back(), "m");
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: 1 post-dropout observations have been dropped from data set.\n"
              "         Use OPTIONS: nodrop; to keep these observations.");
}

// Series 1 and 4 end observed before the last occasion (4), series 2 ends
// with y missing and series 3 runs to the end; schools s hold 1, 2 and 3, 4.
// On the grid a (dropout) indicator marks the occasion after the last row of
// series 1 and 4 as their dropout, and the note counts those two.
TEST_F(VariableListTest, GridThatRunsSeriesPastTheirLastRowIsNoted) {
    const char* const panel = "s,g,t,y\n1,1,1,1\n1,1,2,2\n1,1,3,3\n1,2,1,2\n1,2,2,1\n1,2,3,NA\n"
                              "2,3,1,3\n2,3,2,2\n2,3,3,1\n2,3,4,2\n2,4,1,1\n2,4,2,3\n";
    // Builds the expected note around the one part that differs between the cases, the reason why
    // a grid is needed.
    const auto note = [](const std::string& cause) {
        return "NOTE: The time grid that " + cause +
               " needs lays every\n"
               "      series out to the last occasion of 't' (4). It extends 2 series past\n"
               "      their own last row, where 'y' is observed: their last observed\n"
               "      occasion is then followed by missing occasions, and the (dropout)\n"
               "      indicator 'd' marks the first of these as a dropout, which on\n"
               "      the rows of the data file as they are it would not. See \"Dropout\"\n"
               "      in docs/reference.md.";
    };
    const std::string lag = note("a lag ('.lag') in the MODEL command");
    struct row {
        const char* commands;
        std::string note;
    };
    // Whether the note appears depends on two things together: something must require the grid,
    // and an indicator of the (dropout) form must be affected by it. The second row adds the
    // school level s, which must not change the result.
    const row rows[] = {
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; MODEL: y ~ y.lag;", lag},
        {"CLUSTERID: g s; TIMEID: t; DROPOUT: d = y (dropout); MODEL: y ~ y.lag;", lag},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y; m = y (mixture);", note("the DROPOUT indicator 'm' (mixture)")},
        // The grid is what (monotone) is for; without one nothing is extended.
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y (monotone); MODEL: y ~ y.lag;", ""},
        {"CLUSTERID: g; TIMEID: t; DROPOUT: d = y;", ""},
    };
    for (const row& r : rows) {
        // The warning buffer is shared by the whole process, so a note left by the previous row
        // would otherwise be found again.
        telvo::warning::buffer.messages.clear();
        const auto list = build(r.commands, panel);
        // Stays empty if no note is found, which is what the last two rows expect.
        std::string found;
        for (const auto& m : telvo::warning::buffer.messages)
            if (m.text.rfind("NOTE: The time grid", 0) == 0) found = m.text;
        EXPECT_EQ(found, r.note) << r.commands;
        // The indicator values below apply to the cases that carry the note.
        if (r.note.empty()) continue;
        // Series 1 to 4 keep 4, 3, 4 and 3 occasions: the dropouts at t = 4
        // of series 1, t = 3 of series 2 (its row) and t = 3 of series 4.
        const arma::vec d = matrix.col(list.find("d")->columnIndex);
        // The 12 data rows become 14: series 1 gains t = 4 and series 4 gains t = 3. Rows after a
        // dropout are gone, so series 4 has no t = 4.
        EXPECT_TRUE(arma::approx_equal(d, arma::vec({0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}), "absdiff", 0))
            << r.commands;
    }
}

// The same data as in the previous dropout test, here with nodrop: the row at t = 3 of cluster 1
// stays, and without a removal there is no warning either.
TEST_F(VariableListTest, NodropKeepsEveryRow) {
    build("CLUSTERID: g; TIMEID: t; DROPOUT: d = y; OPTIONS: nodrop;",
          "g,y,t\n1,1,1\n1,NA,2\n1,NA,3\n2,4,1\n2,5,2\n2,6,3\n");
    EXPECT_EQ(matrix.n_rows, 6u);
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

// Without CLUSTERID the data form one series, and t = 1 and 3 still gain a row for t = 2. The
// first column is then an ordinary variable, so its new cell must be missing and not filled in as
// a cluster identifier would be.
TEST_F(VariableListTest, SingleSeriesExpansionLeavesTheFirstColumnAlone) {
    const auto list = build("TIMEID: t; DROPOUT: d = y (monotone);", "z,y,t\n9,1,1\n8,2,3\n");
    ASSERT_EQ(matrix.n_rows, 3u);
    EXPECT_EQ(matrix(0, 0), 9.0);
    EXPECT_TRUE(std::isnan(matrix(1, 0)));
    EXPECT_EQ(matrix(2, 0), 8.0);
    EXPECT_EQ(list.find("d")->kind, type::ordinal);
}

// Cluster 1 has y = 1, NA, 3, NA, so it contains both a gap followed by an observed value and a
// missing last occasion. The indicator then has three codes, which is why it is nominal and gets
// dummies such as d.2.
TEST_F(VariableListTest, MixtureDropoutIsNominalWithDummyCodes) {
    const auto list = build("CLUSTERID: g; TIMEID: t; DROPOUT: d = y (mixture);",
                            "g,y,t\n1,1,1\n1,NA,2\n1,3,3\n1,NA,4\n2,4,1\n2,5,2\n2,6,3\n2,7,4\n");
    const auto d = list.find("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, type::nominal);
    EXPECT_EQ(d->categories, (std::vector<double>{0, 1, 2}));
    EXPECT_TRUE(list.find("d.2"));
    // The indicator is registered among the nominal names, as if it had been listed under NOMINAL.
    EXPECT_EQ(file->nominalNames.back().name, "d");
}

}  // namespace
