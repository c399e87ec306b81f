// The data matrix of a run: reading, missing codes, shape and identifier
// checks, TRANSFORM, FILTER, the stacked0 copy, SAVE dataset and the name rules.

#include <cmath>

#include <cstdio>
#include <functional>

#include "app/application.hpp"
#include "app/setup/data.hpp"
#include "chains/random.hpp"
#include "tests/app/setup/test_support.hpp"

namespace {

using DataMatrix = SetupTest;

// Without a VARIABLES statement the first line of the data supplies the names, NA becomes the
// missing text, and output files will carry names too.
TEST_F(DataMatrix, HeaderRowGivesNamesAndSwitchesOnSavedNames) {
    auto in = input("", "y,x\n1,2\n3,4\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    EXPECT_EQ(in->variableNames, (std::vector<std::string>{"y", "x"}));
    EXPECT_TRUE(in->saveVariableNames);
    EXPECT_EQ(in->missingText, "NA");
    EXPECT_EQ(d.n_rows, 2u);
    EXPECT_EQ(in->caseCount, 2u);
    EXPECT_EQ(in->imputationColumns, 2u);
}

// The same code has two readings, by role of the column. In y it is a missing value, whereas in
// the identifier it stays the number -99, so those rows form a cluster of their own instead of
// stopping the run.
TEST_F(DataMatrix, NumericMissingCodeBecomesNaNButFormsAClusterInIdentifiers) {
    auto in = input("VARIABLES: id y; MISSING: -99; CLUSTERID: id;",
                    "1 -99\n-99 2\n2 3\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    EXPECT_TRUE(std::isnan(d(0, 1)));
    EXPECT_EQ(d(1, 0), -99.0);
    // Names that come from VARIABLES do not switch on saved names, unlike names from a header
    // line.
    EXPECT_FALSE(in->saveVariableNames);
}

TEST_F(DataMatrix, ShapeAndIdentifierFailures) {
    struct row {
        const char* commands;
        const char* data;
        const char* message;
    };
    // The last two rows mark the limit of the numeric rule above: NA and a text code such as '.'
    // have no number to serve as a cluster, so an identifier with one is refused. A single data
    // row is refused before anything else is asked of it.
    const row rows[] = {
        {"VARIABLES: y x z;", "1 2 3\n", "ERROR: The data set was read in with only one row. This "
                                         "indicates the data\n       set has not been read in "
                                         "properly and potentially has\n       blank rows between "
                                         "data records."},
        {"CLUSTERID: g;", "y,x\n1,2\n3,4\n",
         "ERROR: Identifier variable \"g\" is not in the data.\n       The statement begins on line 2 of the input file."},
        {"CLUSTERID: x;", "y,x\n1,2\n3,NA\n",
         "ERROR: The clustering identifier variable 'x' has missing data."},
        {"VARIABLES: y x; MISSING: .; CLUSTERID: x;", "1 2\n3 .\n",
         "ERROR: The clustering identifier variable 'x' has missing data."},
    };
    for (const row& r : rows) {
        // A fresh input for each row, since data() changes the input it is called on, for example
        // its names and case count.
        auto in = input(r.commands, r.data);
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.commands;
    }
}

// The lower bound of the one-row check: two rows are enough.
TEST_F(DataMatrix, TwoRowsPass) {
    auto in = input("VARIABLES: y x;", "1 2\n3 4\n");
    EXPECT_EQ(failure([&] { in->data(); }), "");
}

TEST_F(DataMatrix, TransformAppendsColumnsInOrderAndComparesWithDoubleEquals) {
    // Statements run in order and see the columns made before them: z is 3 and 4, so w is 0 and 1.
    // Only the first equals sign separates name from expression, which leaves the double one
    // intact. The constant c is repeated for both rows.
    auto in = input("TRANSFORM: z = y + x; w = (z == 4); c = 7;", "y,x\n1,2\n3,1\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    ASSERT_EQ(d.n_cols, 5u);
    EXPECT_EQ(in->variableNames, (std::vector<std::string>{"y", "x", "z", "w", "c"}));
    EXPECT_EQ(d(0, 2), 3.0);
    EXPECT_EQ(d(1, 3), 1.0);
    EXPECT_EQ(d(0, 3), 0.0);
    EXPECT_EQ(d(1, 4), 7.0);
}

TEST_F(DataMatrix, TransformFailures) {
    struct row {
        const char* statement;
        const char* message;
    };
    // With y = 1, 3 and x = 2, 1 the numeric rows work out as follows. log(y - 5) takes -4 and -2,
    // giving NaN in both cases, so the column is all missing. 1 / (y - 1) divides by zero in case
    // 1 only. log(x - 1) gives 0 and then minus infinity in case 2, and the message names lx
    // although z came first. Assigning to y again counts as a duplicate name, not as an overwrite.
    const row rows[] = {
        {"TRANSFORM: z;",
         "ERROR: TRANSFORM command not correctly specified.\n       Command must be new variable "
         "name = statement.\n       Problem command:  z"},
        {"TRANSFORM: z = y & 2;",
         "ERROR: TRANSFORM command cannot contain parameters.\n       Problem command:  z = y & 2"},
        {"TRANSFORM: z = q == 1;",
         "ERROR: The TRANSFORM command had an error.\n       Unable to find variable \"q\" in data "
         "set.\n       Problem command:  z = q == 1"},
        {"LATENT: f; TRANSFORM: z = f * 2;",
         "ERROR: The TRANSFORM command had an error.\n       Unable to find variable \"f\" in data "
         "set.\n       Problem command:  z = f * 2"},
        {"TRANSFORM: z = log(y - 5);",
         "ERROR: TRANSFORM command produced a variable with all\n       observations missing. This "
         "generally happens when\n       using commands like 'center', 'mean', and 'scale'.\n     "
         "  Problem command:  z = log(y - 5)"},
        {"TRANSFORM: z = 1 / (y - 1);",
         "ERROR: The TRANSFORM variable 'z' is infinite in 1 of 2 cases (the first is case 1):\n       there its "
         "expression has no finite value.\n       Please recode the data or change the expression.\n       "
         "Problem command: z = 1 / (y - 1)"},
        {"TRANSFORM: z = y; lx = log(x - 1);",
         "ERROR: The TRANSFORM variable 'lx' is infinite in 1 of 2 cases (the first is case 2):\n       there log "
         "is given values outside its domain.\n       Please recode the data or change the expression.\n       "
         "Problem command: lx = log(x - 1)"},
        {"TRANSFORM: y = y * 2;", "ERROR: Variable name 'y' is used more than once."},
    };
    for (const row& r : rows) {
        auto in = input(r.statement, "y,x\n1,2\n3,1\n");
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.statement;
    }
}

TEST_F(DataMatrix, ParseErrorQuotesTheSpacedComparison) {
    auto in = input("TRANSFORM: z = y == == 1;", "y,x\n1,2\n3,1\n");
    const std::string message = failure([&] { in->data(); });
    // The quoted text shows each double equals sign as two signs set apart, which is how the
    // parser receives it. Just the tail is compared, so the parser's own wording may vary.
    const std::string tail = "\n       See \"y = = = = 1\"";
    // Without this check a shorter message would make the unsigned subtraction below wrap, and
    // substr would throw instead of failing the test.
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
}

// Operands that only blanks separate are read as one token, as the reader's
// warning says: a point or an exponent letter between blanks makes a number
// ("1 . 5" is 1.5, "1 e 1" is 10, also beside a variable named e), digits
// after a name make that name.
TEST_F(DataMatrix, TransformAndFilterReadBlankSeparatedPartsAsOneToken) {
    // The column e holds 100 and 200, so reading '1 e 1' as anything but the number 10 would show
    // in the sums. The column x2 exists so that 'x 2' has a name to join into, while x3 does not.
    const char* const data = "y,x,x2,e\n1,2,5,100\n3,1,7,200\n";
    const std::pair<const char*, std::vector<double>> transforms[] = {
        {"TRANSFORM: z = y * 1 . 5;", {1.5, 4.5}},  {"TRANSFORM: z = y * 1 e-1;", {0.1, 0.3}},
        {"TRANSFORM: z = e + 1 e 1;", {110.0, 210.0}}, {"TRANSFORM: z = 1 e 1 + e;", {110.0, 210.0}},
        {"TRANSFORM: z = x 2 + 1;", {6.0, 8.0}},
    };
    for (const auto& [statement, column] : transforms) {
        auto in = input(statement, data);
        arma::mat d;
        inFolder([&] { d = in->data(); });
        // Four columns come from the file, so the new one is at index 4.
        ASSERT_EQ(d.n_cols, 5u) << statement;
        // A tolerance is needed because products such as 3 * 0.1 are not exactly 0.3 in a double.
        EXPECT_NEAR(d(0, 4), column[0], 1e-12) << statement;
        EXPECT_NEAR(d(1, 4), column[1], 1e-12) << statement;
    }
    // Read as 1.5, the bound keeps x = 1 and drops x = 2, leaving the second row with y = 3.
    auto in = input("FILTER: x < 1 . 5;", data);
    arma::mat d;
    inFolder([&] { d = in->data(); });
    ASSERT_EQ(d.n_rows, 1u);
    EXPECT_EQ(d(0, 0), 3.0);

    // A joined name that is no variable is refused with a line that names
    // the parts as written.
    const std::string joined =
        "\n       It is \"x 3\" read without its blanks: an expression drops the\n"
        "       blanks between its parts. Write an operator between them if something\n"
        "       else was meant.";
    // The message looks up the joined name x3 but quotes the command with its blanks, so that the
    // user can find it in the input file. Both commands append the same explanation.
    const std::pair<const char*, std::string> refused[] = {
        {"TRANSFORM: z = x 3 * 2;", "ERROR: The TRANSFORM command had an error.\n       Unable to find variable "
                                    "\"x3\" in data set.\n       Problem command:  z = x 3 * 2" + joined},
        {"FILTER: x 3 > 1;", "ERROR: The FILTER command had an error.\n       Unable to find variable "
                             "\"x3\" in data set.\n       Problem command:  x 3 > 1" + joined},
    };
    for (const auto& [statement, message] : refused) {
        auto bad = input(statement, data);
        EXPECT_EQ(failure([&] { bad->data(); }), message) << statement;
    }
}

TEST_F(DataMatrix, FilterKeepsTrueRowsDropsMissingAndWarns) {
    auto in = input("FILTER: x > 1;", "y,x\n1,2\n2,NA\n3,1\n4,5\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    // Row 2 goes because a comparison with a missing x is itself missing, and row 3 because 1 > 1
    // is false. The two kinds are counted together in the warning, and caseCount is the number
    // left after filtering.
    ASSERT_EQ(d.n_rows, 2u);
    EXPECT_EQ(d(0, 0), 1.0);
    EXPECT_EQ(d(1, 0), 4.0);
    EXPECT_EQ(in->caseCount, 2u);
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text, "WARNING: Filtering 2 observations from the data set.");
}

// The warning depends on rows being dropped, not on FILTER being used.
TEST_F(DataMatrix, FilterKeepingEveryRowQueuesNoWarning) {
    auto in = input("FILTER: x > 0;", "y,x\n1,2\n3,1\n");
    inFolder([&] { in->data(); });
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

TEST_F(DataMatrix, FilterFailures) {
    struct row {
        const char* statement;
        const char* message;
    };
    // x + 1 gives 3 and 2, which is no truth value, so the statement is refused rather than
    // treating nonzero as true. A filter that is logical but keeps nothing is a separate error.
    const row rows[] = {
        {"FILTER: x + 1;",
         "ERROR: FILTER command did not return a logical result.\n       The statement in the "
         "FILTER command must\n       conclude with a boolean logic expression.\n       Problem "
         "command:  x + 1"},
        {"FILTER: x > 9;", "ERROR: FILTER command returned no observations.\n       Problem "
                           "command:  x > 9"},
        {"FILTER: q > 1;", "ERROR: The FILTER command had an error.\n       Unable to find "
                           "variable \"q\" in data set.\n       Problem command:  q > 1"},
        {"FILTER: x > &a;", "ERROR: FILTER command cannot contain parameters.\n       Problem "
                            "command:  x > &a"},
    };
    for (const row& r : rows) {
        auto in = input(r.statement, "y,x\n1,2\n3,1\n");
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.statement;
    }
}

// The reader refuses unbalanced parentheses already; statements stored
// another way get the set-up's own message.
TEST_F(DataMatrix, UnbalancedParenthesesOfStoredStatements) {
    // Writing to the fields after reading gets past the reader's own check. For the unclosed
    // bracket the caret stands just after the text, where a closing one could go; for the surplus
    // bracket it stands under that bracket. The leading blank of the filter text does not appear
    // in the message.
    auto transform = input("", "y,x\n1,2\n3,1\n");
    transform->transformStatements = {"z = (y + 1"};
    EXPECT_EQ(failure([&] { transform->data(); }),
              "ERROR: There are mismatched parentheses in the 'z' TRANSFORM command:\n       \"(y + "
              "1\"\n              ^");
    auto filter = input("", "y,x\n1,2\n3,1\n");
    filter->filterText = " x > 1)";
    EXPECT_EQ(failure([&] { filter->data(); }),
              "ERROR: There are mismatched parentheses in the FILTER command:\n       \"x > 1)\"\n"
              "             ^");
}

TEST_F(DataMatrix, NameRules) {
    struct row {
        const char* name;
        const char* message;
    };
    // Two different case rules meet here. The word intercept and duplicate names are compared
    // without regard to case, so 'inTERcept' and 'Y' next to 'y' are refused, while function names
    // are compared exactly, so 'Mean' and 'MIN' pass. The suffix rows match only at the end of a
    // name. The dash literal is split before the letter b because b is a hexadecimal digit and
    // would otherwise be read as part of the escape.
    const row rows[] = {
        {"a-b", "ERROR: Variables cannot contain the character '-'.\n       See variable 'a-b'"},
        {"a\xE2\x80\x93" "b", "ERROR: Variables cannot contain the character '\xE2\x80\x93'.\n       "
                              "See variable 'a\xE2\x80\x93" "b'"},
        {"1", "ERROR: Cannot have variable name '1'. This is reserved for intercept."},
        {"inTERcept", "ERROR: Cannot have variable name 'inTERcept'. This is reserved for intercept."},
        {"0", "ERROR: Cannot have variable name '0'. This is reserved for specifying no intercept."},
        {"x.mean", "ERROR: Variable name 'x.mean' cannot end with '.mean'"},
        {"x.latent", "ERROR: Variable name 'x.latent' cannot end with '.latent'"},
        {"x.missing", "ERROR: Variable name 'x.missing' cannot end with '.missing'"},
        {"mean", "ERROR: Cannot have variable name 'mean' This is a telvo syntax function.\n"
                 "       Rename it wherever the input file uses it, e.g. to 'mean_'."},
        {"_pi", "ERROR: Cannot have variable name '_pi' This is a telvo syntax defined constant.\n"
                "       Rename it wherever the input file uses it, e.g. to '_pi_'."},
        {"Y", "ERROR: Variable name 'y' is used more than once."},
        // The reserved names are matched with their case.
        {"Mean", ""},
        {"MIN", ""},
    };
    for (const row& r : rows) {
        // The leading 'y' is there for the last refused row, which needs an earlier name to
        // collide with.
        EXPECT_EQ(failure([&] { telvo::setup::checkVariableNames({"y", r.name}); }), r.message)
            << r.name;
    }
}

TEST_F(DataMatrix, ReservedNameGetsWhereItWasWrittenAndAFreeName) {
    // An optional callback that supplies the line saying where a name was written. With that line
    // the advice reads 'there and wherever', without it just 'wherever'. In the first case below
    // both min_ and MIN_2 are taken, the second regardless of case, so the offer moves on to
    // min_3.
    const telvo::setup::name_source source = [](const std::string& name) {
        return "\n       (" + name + " was written here.)";
    };
    // The offered name is one that no variable has, numbered where need be.
    EXPECT_EQ(failure([&] { telvo::setup::checkVariableNames({"min", "min_", "MIN_2"}, source); }),
              "ERROR: Cannot have variable name 'min' This is a telvo syntax function.\n"
              "       (min was written here.)\n"
              "       Rename it there and wherever the input file uses it, e.g. to 'min_3'.");
    // Without VARIABLES the names are the data file's header line.
    auto header = input("", "y,sd,x\n1,2,3\n2,3,4\n");
    // Here the position comes from data() itself: sd is the second name on the header line.
    EXPECT_EQ(failure([&] { header->data(); }),
              "ERROR: Cannot have variable name 'sd' This is a telvo syntax function.\n"
              "       Line 1 of the data file d.csv names it (column 2).\n"
              "       Rename it there and wherever the input file uses it, e.g. to 'sd_'.");
    // A TRANSFORM name is no column of the file's header.
    auto transform = input("TRANSFORM: sd = y + 1;", "y,x\n1,2\n2,3\n");
    // The file does have a header line, but sd is not on it, so the message must not point there.
    EXPECT_EQ(failure([&] { transform->data(); }),
              "ERROR: Cannot have variable name 'sd' This is a telvo syntax function.\n"
              "       Rename it wherever the input file uses it, e.g. to 'sd_'.");
    // A LATENT name is the input file's, at the line of its statement.
    auto latent = input("LATENT: ln;", "y,x\n1,2\n2,3\n");
    EXPECT_EQ(failure([&] { latent->data(); }),
              "ERROR: Cannot have variable name 'ln' This is a telvo syntax function.\n"
              "       The statement begins on line 2 of the input file.\n"
              "       Rename it there and wherever the input file uses it, e.g. to 'ln_'.");
}

// The warning on values from 2^53 that a double holds, for variable and
// things of its command, such as on line 3.
std::string heldWarning(const std::string& command, const std::string& name, const std::string& things,
                        const std::string& value, const std::string& tenDecimals, int line,
                        const std::string& renumber) {
    return "WARNING: The " + command + " variable '" + name +
           "' has values of 2^53\n         (9,007,199,254,740,992) or more, such as " + value + " on line " +
           std::to_string(line) + "\n         of the data file. The run tells its " + things +
           " apart, but the saved\n         files write such values with ten decimals (" + tenDecimals +
           "), which\n         no longer tell them apart.\n         Renumber the " + things +
           " before writing the file, e.g. in R, after reading\n         it with read.table or read.csv and "
           "colClasses = c(" + name + " = \"character\"):\n           " + renumber;
}

// Stopping is needed because two clusters would merge without a trace. Between 2^53 and 2^54 a
// double holds only even whole numbers, so 12345678901234001 reads as 12345678901234000.
TEST_F(DataMatrix, IdentifiersThatADoubleDoesNotHoldStopTheRun) {
    struct row {
        const char* commands;
        const char* data;
        std::string message;
    };
    // The part of the message that the four failing rows have in common, up to the noun that
    // depends on the command.
    const std::string doubles =
        ": from 2^53\n       (9,007,199,254,740,992) on, a double (the type of every number of the\n"
        "       data) does not hold every whole number, so ";
    const row rows[] = {
        {"CLUSTERID: g;", "g,y\n12345678901234002,1\n12345678901234001,2\n",
         "ERROR: The CLUSTERID variable 'g' has the value 12345678901234001 on\n"
         "       line 3 of the data file, which reads as 12345678901234000" + doubles +
             "clusters whose values\n       differ in their last digits become one.\n"
             "       Renumber the clusters before writing the file, e.g. in R, after reading\n"
             "       it with read.table or read.csv and colClasses = c(g = \"character\"):\n"
             "         d$g <- as.integer(factor(d$g))"},
        // Under two names the upper one is checked too; a missing code in the
        // identifier is no value of it.
        {"VARIABLES: c s y; MISSING: -99; CLUSTERID: c s;",
         "1 -99 1\n2 1 2\n3 -1.2345678901234001e16 3\n",
         "ERROR: The CLUSTERID variable 's' has the value -1.2345678901234001e16 on\n"
         "       line 3 of the data file, which reads as -12345678901234000" + doubles +
             "clusters whose values\n       differ in their last digits become one.\n"
             "       Renumber the clusters before writing the file, e.g. in R, after reading\n"
             "       it with read.table or read.csv and colClasses = c(s = \"character\"):\n"
             "         d$s <- as.integer(factor(d$s))"},
        {"TIMEID: t;", "t,y\n1,1\n9007199254740993,2\n",
         "ERROR: The TIMEID variable 't' has the value 9007199254740993 on\n"
         "       line 3 of the data file, which reads as 9007199254740992" + doubles +
             "occasions whose values\n       differ in their last digits become one.\n"
             "       Renumber the occasions before writing the file, e.g. in R, after reading\n"
             "       it with read.table or read.csv and colClasses = c(t = \"character\"):\n"
             "         t <- bit64::as.integer64(d$t); d$t <- as.integer(t - min(t)) + 1L"},
        {"BYGROUP: b;", "b,y\n12345678901234001.5,1\n1,2\n",
         "ERROR: The BYGROUP variable 'b' has the value 12345678901234001.5 on\n"
         "       line 2 of the data file, which reads as 12345678901234002" + doubles +
             "groups whose values\n       differ in their last digits become one.\n"
             "       Renumber the groups before writing the file, e.g. in R, after reading\n"
             "       it with read.table or read.csv and colClasses = c(b = \"character\"):\n"
             "         d$b <- as.integer(factor(d$b))"},
        // Another variable holds any number, as before.
        {"CLUSTERID: g;", "g,y\n1,12345678901234001\n1,2\n", ""},
        {"CLUSTERID: g;", "g,y\n9007199254740991,1\n9007199254740991,2\n-9007199254740991,3\n-9007199254740991,4\n",
         ""},
    };
    for (const row& r : rows) {
        auto in = input(r.commands, r.data);
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.commands << " " << r.data;
        // A value must lead to the error or to the warning, not both.
        EXPECT_TRUE(telvo::warning::buffer.messages.empty()) << r.commands << " " << r.data;
        // The buffer outlives each input, so a leftover message would count against the following
        // rows.
        telvo::warning::buffer.messages.clear();
    }
}

TEST_F(DataMatrix, IdentifiersFromTwoToThe53ThatADoubleHoldsRunWithAWarning) {
    // All large values here are held by a double: the two with seventeen digits and
    // 10000000000000002 are even, and 1e20 is exact as well. The run can tell them apart, and the
    // trouble starts only with ten decimals in the saved files.
    auto in = input("CLUSTERID: c g; BYGROUP: b; TIMEID: t;",
                    "c,g,b,t,y\n1,12345678901234002,-12345678901234002,10000000000000000,1\n"
                    "1,12345678901234002,-12345678901234002,10000000000000002,2\n"
                    "2,1e20,-12345678901234002,10000000000000000,3\n"
                    "2,1e20,-12345678901234002,10000000000000002,4\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    EXPECT_EQ(d(0, 1), 12345678901234002.0);
    // The TIMEID warning waits for the time grid, which refuses such times.
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 2u);
    // One warning for each variable, quoting its first large value. The other cluster variable c
    // has small values and gets none.
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              heldWarning("CLUSTERID", "g", "clusters", "12345678901234002", "1.2345678901e+16", 2,
                          "d$g <- as.integer(factor(d$g))"));
    EXPECT_EQ(telvo::warning::buffer.messages[1].text,
              heldWarning("BYGROUP", "b", "groups", "-12345678901234002", "-1.2345678901e+16", 2,
                          "d$b <- as.integer(factor(d$b))"));
    // Kept on the input instead of in the queue, so the later step can decide whether it is still
    // needed.
    EXPECT_EQ(in->wideTimeWarning,
              heldWarning("TIMEID", "t", "occasions", "10000000000000000", "1.0000000000e+16", 2,
                          "t <- bit64::as.integer64(d$t); d$t <- as.integer(t - min(t)) + 1L"));
}

TEST_F(DataMatrix, CommandListsMustNameKnownVariables) {
    struct row {
        const char* commands;
        const char* message;
    };
    // The name is looked up among data columns and latent variables alike and without regard to
    // case, which is why FIXED: F passes when f is latent. 'yy' is close enough to y for a
    // suggestion, 'q' is not. A reference category such as x(2) is accepted by itself and refused
    // only together with manifest.
    const row rows[] = {
        // A missing name is reported at the line that listed it, with the
        // nearest variable when one is close.
        {"FIXED: q;", "ERROR: Variable 'q' in the FIXED command is not in the data.\n       The statement begins on line 2 of the input file."},
        {"ORDINAL: q;", "ERROR: Variable 'q' in the ORDINAL command is not in the data.\n       The statement begins on line 2 of the input file."},
        {"WEIGHTS: q;", "ERROR: Variable 'q' in the WEIGHT command is not in the data.\n       The statement begins on line 2 of the input file."},
        {"COUNT: q;", "ERROR: Variable 'q' in the COUNT command is not in the data.\n       The statement begins on line 2 of the input file."},
        {"NOMINAL: q;", "ERROR: Variable 'q' in the NOMINAL command is not in the data.\n       The statement begins on line 2 of the input file."},
        {"ORDINAL: yy;",
         "ERROR: Variable 'yy' in the ORDINAL command is not in the data.\n       Did you mean \"y\"?\n       The statement begins on line 2 of the input file."},
        {"NOMINAL: x(2); OPTIONS: manifest;",
         "ERROR: Cannot change nominal reference category with manifest.\n       Problem variable: "
         "'x'"},
        {"LATENT: f; FIXED: F;", ""},
        {"NOMINAL: x(2);", ""},
    };
    for (const row& r : rows) {
        auto in = input(r.commands, "y,x\n1,2\n3,1\n");
        EXPECT_EQ(failure([&] { in->data(); }), r.message) << r.commands;
    }
}

// The extension decides: .csv gets the names and commas. The same data saved as .txt must not
// contain the letter y anywhere, which rules out a header line.
TEST_F(DataMatrix, DatasetFileHasAHeaderRowOnlyAsCsv) {
    auto csv = input("SAVE: dataset = out.csv;", "y,x\n1,2\n3,NA\n");
    inFolder([&] { csv->data(); });
    EXPECT_EQ(readText("out.csv"), "y,x\n1,2\n3,NA\n");
    auto dat = input("SAVE: dataset = out.txt;", "y,x\n1,2\n3,NA\n");
    inFolder([&] { dat->data(); });
    EXPECT_EQ(readText("out.txt").find('y'), std::string::npos);
}

TEST_F(DataMatrix, DatasetFileKeepsLongIdentifiers) {
    // 13- and 12-digit school identifiers stay distinct; y keeps its form.
    auto in = input("SAVE: dataset = out.csv;",
                    "id,y\n1234567890121,1\n1234567890123,2.5\n123456789012,3\n");
    inFolder([&] { in->data(); });
    // The long column switches to exponent form with twelve decimals, enough for thirteen digits,
    // so the first two identifiers still differ in the last one. The form belongs to the column:
    // the twelve-digit value gets a padding zero. In y whole numbers stay short and 2.5 gets four
    // decimals.
    EXPECT_EQ(readText("out.csv"),
              "id,y\n1.234567890121e+12,1\n1.234567890123e+12,2.5000\n1.234567890120e+11,3\n");
}

TEST_F(DataMatrix, Stacked0SlotHoldsTheFilteredData) {
    auto in = input("NIMPS: 2; SAVE: stacked0 = s.dat; FILTER: x > 1;", "y,x\n1,2\n3,1\n4,4\n");
    inFolder([&] { in->data(); });
    // NIMPS of 2 gives three slots. Slot 0 takes the data after FILTER, here the rows with x = 2
    // and x = 4, and the slots for the imputations stay empty until the chains fill them.
    ASSERT_EQ(in->imputations.size(), 3u);
    EXPECT_EQ(in->imputations[0].n_rows, 2u);
    EXPECT_EQ(in->imputations[1].n_rows, 0u);
}

TEST_F(DataMatrix, TransformAndFilterDrawFromStreamZeroInOrder) {
    // Since x > 0 holds in all three rows, the filter keeps them whatever the Bernoulli draws
    // give, and rows of d still line up with the reference. Those draws come from the same stream,
    // so the normals match the first three only if TRANSFORM runs before FILTER. Swapping the two
    // steps would change results for a given seed.
    auto in = input("TRANSFORM: e = normal(0, 1); FILTER: bernoulli(0.5) == 1 or x > 0;",
                    "y,x\n1,2\n3,1\n4,4\n");
    arma::mat d;
    inFolder([&] { d = in->data(); });
    telvo::Random reference(5, 0, 0.0);
    const arma::mat expected = reference.randn(3, 1);
    EXPECT_DOUBLE_EQ(d(0, 2), expected(0));
    EXPECT_DOUBLE_EQ(d(2, 2), expected(2));
}

TEST_F(DataMatrix, TokenPredicate) {
    // An empty token, function names, numbers and constants are not variables. '1e999' looks like
    // a number but exceeds the range of a double, so it is not recognised as one and is left to be
    // looked up as a name.
    EXPECT_TRUE(isNotVariableToken(""));
    EXPECT_TRUE(isNotVariableToken("log"));
    EXPECT_TRUE(isNotVariableToken("2.5e3"));
    EXPECT_TRUE(isNotVariableToken("_pi"));
    EXPECT_FALSE(isNotVariableToken("x1"));
    EXPECT_FALSE(isNotVariableToken("1e999"));
}

}  // namespace

namespace {

// Returns what body writes to a temporary file, which the system removes once it is closed. The
// body must leave the stream open, since it is read and closed here.
std::string printedBy(const std::function<void(std::FILE*)>& body) {
    std::FILE* f = std::tmpfile();
    body(f);
    std::fflush(f);
    // A stream opened for update needs a reposition between writing and reading, and the text has
    // to be read from its start.
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST_F(DataMatrix, SimulatedSummaryNotesMissingValuesAndAddsTheirShare) {
    // The NaN is one of four values of a, hence the 25.000 per cent looked for below.
    const arma::mat generated = {{1.0, 2.0}, {arma::datum::nan, 4.0}, {3.0, 6.0}, {5.0, 8.0}};
    const std::string text = printedBy(
        [&](std::FILE* f) { telvo::setup::printSimulatedSummary(f, generated, {"a", "b"}); });
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the title and the note.
    EXPECT_EQ(text.rfind("\nSIMULATED DATA SUMMARIES:\n\n"
                         "  NOTE: The summaries are based on complete data only.\n\n",
                         0),
              0u);
    EXPECT_NE(text.find("% Missing"), std::string::npos);
    EXPECT_NE(text.find("25.000"), std::string::npos);
    // Rows 2 and 3 leave out the NaN, so both the note and the extra column have to disappear
    // while the ordinary statistics stay.
    const std::string complete = printedBy(
        [&](std::FILE* f) { telvo::setup::printSimulatedSummary(f, generated.rows(2, 3), {"a", "b"}); });
    EXPECT_EQ(complete.find("NOTE"), std::string::npos);
    EXPECT_EQ(complete.find("% Missing"), std::string::npos);
    EXPECT_NE(complete.find("StdDev"), std::string::npos);
}

TEST_F(DataMatrix, SimulatedVariableOrderWrapsLongLists) {
    auto in = read("SAVE: dataset = sim.dat;");
    // Filling the names by hand avoids having to simulate a data set first.
    for (int i = 0; i < 12; ++i) in->variableNames.push_back("variable" + std::to_string(i));
    std::FILE* f = std::tmpfile();
    // simulateSaveInfo() prints to the application's output stream and takes no argument for it,
    // so the stream is swapped for the call.
    Application::fp = f;
    in->simulateSaveInfo();
    // Has to come before the file is closed, or later output would go to a closed stream.
    Application::fp = stdout;
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    // Names are not broken across lines. With the indent of five, eight names of nine letters
    // reach column 84; one more would make 94, so it starts the second line.
    EXPECT_EQ(text,
              "\nVARIABLE ORDER IN SIMULATED DATA:\n\n  dataset = 'sim.dat'\n\n"
              "     variable0 variable1 variable2 variable3 variable4 variable5 variable6 variable7\n"
              "     variable8 variable9 variable10 variable11\n\n");
}

}  // namespace
