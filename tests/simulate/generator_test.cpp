// The SIMULATE generator: the order in which its checks report, the layout of
// the returned data set with and without VARIABLES, lag mode over occasions
// and the reproducibility of the draws.

#include "simulate/generator.hpp"
#include "simulate_test_support.hpp"

namespace {

using Generator = SimulateTest;

// The message ends where the offending statement begins, so a case appends its own statement text.
// Both a division by zero and a read of a variable that is still missing end in this same message.
const std::string allMissing =
    "ERROR: SIMULATE command produced a variable with all\n"
    "       observations missing. This generally happens when\n"
    "       using commands like 'center', 'mean', and 'scale'.\n"
    "       Problem command: ";

// Each input breaks one rule and is compared with the whole message, so a case also fails when
// some other check reports first. Names are compared without regard to case, which is why N
// clashes with n, yet the message quotes the statement as it was typed, without its semicolon.
TEST_F(Generator, EveryCheckReportsItsMessage) {
    // The identifier, definition and variable checks share this ending and differ only in the
    // words before it. It stops just before the quoted statement, which each case adds.
    const std::string illegal = "contains illegal characters.\n       Problem command: ";
    const std::string notSpecified = "ERROR: SIMULATE command not correctly specified.\n";
    // A few inputs fail for reasons that are easy to miss. 1000 rows cannot be split evenly over
    // 300 groups. Definitions are evaluated in order, so b = c finds no c although c = 1 follows.
    // N.TIME is taken because a second level gives the level-1 identifier n a time column, n.time.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Identifier lines.
        {"n = 10; N = 20;",
         "ERROR: Already generated the identifier variable with name 'N'\n       Problem command: N = 20"},
        {"n$ = 10;", "ERROR: Variable name in SIMULATE command " + illegal + "n$ = 10"},
        {"n = 10; id(1) = 5;",
         "ERROR: Already generated the identifier variable for level-1\n       Problem command: id(1) = 5"},
        {"define: a = 1;",
         "ERROR: No identifier variables specified for SIMULATE command.\n"
         "       You must specify the sample size for each level\n"
         "       of observations. For single level data, specify only level-1."},
        {"n = 1000; id(2) = 300;",
         "ERROR: The level structure is not evenly nested.\n"
         "       SIMULATE command requires equal group sizes.\n"
         "       Level-1 has 1000 observations.\n       Level-2 has 300 observations."},
        // Definitions.
        {"n = 10; define: a;", notSpecified + "       Command must be new parameter name = statement.\n"
                                              "       Problem command: a"},
        {"n = 10; define: = 3;",
         "ERROR: No command specified on the left hand side of simulate equation.\n       Problem command: = 3"},
        {"n = 10; define: N = 3;",
         "ERROR: Defined value specified in SIMULATE command already exists.\n       Problem command: N = 3"},
        {"n = 10; define: a$ = 3;", "ERROR: Defined value in SIMULATE command " + illegal + "a$ = 3"},
        {"n = 10; define: a = 3 & 2;",
         "ERROR: SIMULATE command cannot contain parameters references '&'.\n       Problem command: a = 3 & 2"},
        {"n = 10; define: b = n;",
         notSpecified + "       Defined value not specified \"n\".\n"
                        "       Only defind values are allowed in the define block.\n"
                        "       Problem command: b = n"},
        {"n = 10; define: b = c; c = 1;",
         notSpecified + "       Defined value not specified \"c\".\n"
                        "       Only defind values are allowed in the define block.\n"
                        "       Problem command: b = c"},
        {"n = 10; define: a = ;",
         "ERROR: No command specified on the right hand side of simulate equation.\n       Problem command: a ="},
        {"n = 10; define: c = normal(0, 1);",
         "ERROR: Random functions cannot be used in a SIMULATE definition.\n"
         "       Problem command: c = normal(0, 1)"},
        // Lag requests.
        {"n = 10; n: y = x.lag0;", "ERROR: Lag number must be positive (got .lag0).\n       Problem in: y = x.lag0"},
        {"n = 10; n: y = x.lagb;", "Not a positive integer = b"},
        {"n = 10; n: y = 0.5 * y.lag + normal(0, 1);",
         "ERROR: Lagged variables require a time structure.\n"
         "       Please specify at least two levels in your SIMULATE command."},
        // Generating statements.
        {"n = 10; school: w = 1;",
         "ERROR: No identifier variable has been specified for 'school'.\n       Problem command: w = 1"},
        {"n = 10; n: y;", notSpecified + "       Command must be new variable name = statement.\n"
                                         "       Problem command: y"},
        {"n = 10; n: = 3;",
         "ERROR: No variable specified on the left hand side of simulate equation.\n       Problem command: = 3"},
        {"n = 10; n: y = n & 2;",
         "ERROR: SIMULATE command cannot contain parameters.\n       Problem command: y = n & 2"},
        {"n = 10; n: y = q + 1;", "ERROR: Unable to find variable or definition \"q\"."},
        {"n = 10; n: y = ;",
         "ERROR: No command specified on the right hand side of simulate equation.\n       Problem command: y ="},
        {"n = 10; id(2) = 5; n: N.TIME = 1;",
         "ERROR: Variable specified in SIMULATE command already exists.\n       Problem command: N.TIME = 1"},
        {"n = 10; n: y = 1; Y = 2;",
         "ERROR: Variable specified in SIMULATE command already exists.\n       Problem command: Y = 2"},
        {"n = 10; define: c = 1; n: C = 2;",
         "ERROR: Variable specified in SIMULATE is the name of a defined constant.\n       Problem command: C = 2"},
        {"n = 10; n: y$ = 2;", "ERROR: Variable in SIMULATE command " + illegal + "y$ = 2"},
        {"n = 10; n: y = 1 / 0;", allMissing + "y = 1 / 0"},
        // Lag mode: the time level's columns are checked before anything is drawn.
        {"n = 10; id(2) = 5; n: y = y.lag + 1; z;", notSpecified + "       Problem command: z"},
        {"n = 10; id(2) = 5; n: y = y.lag + 1; y$ = 1;", "ERROR: Variable in SIMULATE command " + illegal + "y$ = 1"},
        {"n = 10; id(2) = 5; n: y = y.lag + 1; y.lag1 = 1;",
         "ERROR: Variable specified in SIMULATE command already exists.\n       Problem command: y.lag1 = 1"},
        // A correlation outside the DEFINE block.
        {"n = 10; n: a ~ normal(0, 1); b ~ normal(0, 1); a ~~ b = 0.5;",
         "ERROR: Correlation specifications must be in the DEFINE block.\n"
         "       Use define: or add := to correlation specification.\n       Problem command: a ~~ b = 0.5"},
        // A variable of a higher level that a lower one names must come first,
        // and a higher level never sees a lower one.
        {"n = 10; id(2) = 5; n: y = w; id: w = 1;", "ERROR: Unable to find variable or definition \"w\"."},
        {"n = 10; id(2) = 5; n: y = 1; id: w = y;", "ERROR: Unable to find variable or definition \"y\"."},
        // A time-level statement that reads a later variable of its level
        // sees it missing at every occasion.
        {"n = 10; id(2) = 5; n: y = x + 0.5 * y.lag; x = normal(0, 1);", allMissing + "y = x + 0.5 * y.lag"},
    };
    // The command word is added here, so the table holds only the statements. The input is printed
    // on a mismatch because many expected messages look alike.
    for (const auto& c : cases) {
        EXPECT_EQ(failure("SIMULATE: " + c.first), c.second) << c.first;
    }
}

// The input-file reader refuses unbalanced parentheses before the generator
// sees them; statements built in other ways meet the generator's own test.
TEST_F(Generator, UnbalancedParenthesesShowACaret) {
    using telvo::block::one_model;
    // Each one_model pairs a statement text with the block it belongs to, the form in which the
    // generator receives its input. Building the pairs by hand is what lets an unbalanced
    // statement get this far.
    const one_model n{"n = 10", ""}, id{"id(2) = 5", ""};
    // The caret's column counts seven blanks and the opening quote, so the text starts at column 8
    // counting from 0. A missing parenthesis is marked just past the text: "(3 + 1" fills columns
    // 8 to 13 and the caret stands at 14, under the closing quote. A surplus one is marked itself:
    // the last character of "n + 1)" is at column 13. The statement with a lag gets a differently
    // worded message that does not name the variable.
    const std::vector<std::pair<std::vector<one_model>, std::string>> cases = {
        {{n, {"a = (3 + 1", "define"}},
         "ERROR: There are mismatched parentheses in the 'a' SIMULATE command:\n"
         "       \"(3 + 1\"\n              ^"},
        {{n, {"y = (n + 1", "n"}},
         "ERROR: There are mismatched parentheses in the 'y' SIMULATE command:\n"
         "       \"(n + 1\"\n              ^"},
        {{n, {"y = n + 1)", "n"}},
         "ERROR: There are mismatched parentheses in the 'y' SIMULATE command:\n"
         "       \"n + 1)\"\n             ^"},
        {{n, id, {"y = y.lag + (1", "n"}},
         "ERROR: Mismatched parentheses in SIMULATE command:\n       \"y.lag + (1\"\n                  ^"},
        // A broken definition after a broken identifier line reports the line.
        {{{"a = (1", "define"}, {"n = 2.5", ""}},
         "ERROR: SIMULATE command not correctly specified.\n"
         "       Number of observations must be a positive integer:\n\n"
         "       Problem command: n = 2.5"},
        // A broken definition after a broken lag request reports the definition.
        {{n, {"y = x.lag0", "n"}, {"a = (1", "define"}},
         "ERROR: There are mismatched parentheses in the 'a' SIMULATE command:\n"
         "       \"(1\"\n          ^"},
    };
    for (const auto& c : cases) {
        // Receives the column names from generate. No case here gets far enough to use them, but
        // the call needs the argument.
        std::vector<std::string> names;
        // Stays empty when generate does not throw, so a statement accepted by mistake fails the
        // comparison below instead of passing unnoticed.
        std::string message;
        try {
            telvo::simulate::generate(c.first, 1, 5, names);
        } catch (const telvo::error& e) {
            message = e.what();
        }
        // The last statement identifies the case in the output; it is not always the faulty one,
        // as in the case where the identifier line n = 2.5 reports.
        EXPECT_EQ(message, c.second) << c.first.back().statement;
    }
}

// Each input holds two faults, with the one that must report written second in most cases.
// Together they fix this order: identifier lines and their nesting come before definitions,
// definitions before lag requests, and correlations before the compiling of generating statements.
// Moving a check to another phase changes which message a user sees first.
TEST_F(Generator, EarlierPhasesReportFirstWhateverTheStatementOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A second SIMULATE command starts outside any block again.
        {"define: a = q; SIMULATE: n = 2.5;", "Number of observations must be a positive integer"},
        {"n = 10; n: y = x.lag0; define: a = q;", "Defined value not specified \"q\""},
        // An uneven nesting before a broken definition.
        {"define: b = q; SIMULATE: n = 10; id(2) = 3;", "not evenly nested"},
        // A faulty correlation before a generating statement that cannot compile.
        {"n = 10; n: y = q; a ~ normal(0, 1); define: a ~~ b = 0.5;", "'b' is not defined as a normal"},
    };
    for (const auto& c : cases) {
        const std::string message = failure("SIMULATE: " + c.first);
        // A fragment is enough here, because the question is which of the two faults was reported
        // and not how the message is worded.
        EXPECT_NE(message.find(c.second), std::string::npos) << c.first << "\n" << message;
    }
}

// 400 rows over 100 units give four rows per unit. The level-2 statement for w is written first,
// yet its column comes last, and y can still read it.
TEST_F(Generator, ColumnsFollowTheLevelsWithoutVariables) {
    const simulated s = run(
        "SIMULATE: n(1) = 400; id(2) = 100;\n"
        "  id: w = 10 * id;\n"
        "  n: x = n.time; y = x + w;\n"
        "  n: a b = 2 * x;\n"
        "  c := 0.3;\n");
    // Level 1 comes first with its identifier and then its variables in statement order, followed
    // by level 2 in the same way. The statement "a b = 2 * x" makes two columns, while n.time and
    // the constant c make none.
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "x", "y", "a", "b", "id", "w"}));
    ASSERT_EQ(s.data.n_rows, 400u);
    for (arma::uword r = 0; r < 400; ++r) {
        // Integer division numbers the units from 1 and the remainder gives the position within
        // the unit. Row 5 is the second row of unit 2, so x is 2, w is 20, y is 22 and b is 4.
        const double unit = static_cast<double>(r / 4 + 1);
        EXPECT_EQ(s.data(r, 0), static_cast<double>(r + 1));
        EXPECT_EQ(s.data(r, 1), static_cast<double>(r % 4 + 1));
        EXPECT_EQ(s.data(r, 5), unit);
        EXPECT_EQ(s.data(r, 6), 10.0 * unit);
        EXPECT_EQ(s.data(r, 2), s.data(r, 1) + s.data(r, 6));
        // Column 4 is b, the second name on the shared left-hand side, so this shows that the
        // expression reaches more than the first name.
        EXPECT_EQ(s.data(r, 4), 2.0 * s.data(r, 1));
    }
}

// The list decides the order, the spelling and even the repetition of the columns. W finds w
// without regard to case, y is returned twice under two spellings, and n is dropped because it is
// not listed.
TEST_F(Generator, VariablesSelectAndOrderTheColumns) {
    const std::string statements = "SIMULATE: n(1) = 40; id(2) = 10; id: w = id; n: y = n;\n";
    const simulated s = run("VARIABLES: W y id Y;\n" + statements);
    EXPECT_EQ(s.names, (std::vector<std::string>{"W", "y", "id", "Y"}));
    ASSERT_EQ(s.data.n_cols, 4u);
    EXPECT_TRUE(arma::approx_equal(s.data.col(1), s.data.col(3), "absdiff", 0));
    // Forty rows in ten units put four rows in each, so the last row, 39, belongs to unit 39 / 4 +
    // 1 = 10, and w copies that identifier.
    EXPECT_EQ(s.data(39, 0), 10.0);
    EXPECT_EQ(s.data(39, 2), 10.0);
    // Time columns are not returned.
    EXPECT_NE(failure("VARIABLES: n.time;\n" + statements).find("'n.time' is listed"), std::string::npos);
    // The valid y before z does not hide the fault: an unknown name stops the run and is quoted in
    // the message.
    EXPECT_EQ(failure("VARIABLES: y z;\n" + statements),
              "ERROR: The variable 'z' is listed on the VARIABLES command\n"
              "       but not created in the SIMULATE command.");
}

// A definition is evaluated where it stands. b is fixed at 1 + 1 = 2 and does not follow the later
// a = 10, while c, written after it, becomes 10 * 2 = 20. The := form defines a constant from
// within a variable block too, so t can be read by u but is no column itself.
TEST_F(Generator, DefinitionsKeepTheValueTheyWereGiven) {
    const simulated s = run(
        "SIMULATE: n = 5;\n"
        "  define: a = 1; b = a + 1; a = 10; c = a * b;\n"
        "  n: y = a; z = b; v = c; n: t := 7; u = t;\n");
    EXPECT_TRUE(arma::all(s.col("y") == 10.0));
    EXPECT_TRUE(arma::all(s.col("z") == 2.0));
    EXPECT_TRUE(arma::all(s.col("v") == 20.0));
    EXPECT_TRUE(arma::all(s.col("u") == 7.0));
}

// Level numbers only rank the levels, so 1 and 3 work without a 2. What must hold is that the
// counts divide evenly, and equal counts do so with groups of one row.
TEST_F(Generator, LevelsNeedNotBeConsecutiveAndEqualCountsNest) {
    const simulated s = run("SIMULATE: n = 12; s(3) = 3; n: y = s + n.time;");
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "y", "s"}));
    // Twelve rows over three groups give four rows each. Row 11 is the fourth row of group 3,
    // hence 3 + 4 = 7.
    EXPECT_EQ(s.data(11, 1), 3.0 + 4.0);
    // Three levels: each statement sees its own level and every level above.
    const simulated three = run(
        "SIMULATE: n(1) = 24; c(2) = 6; s(3) = 2;\n"
        "  s: a = 100 * s; c: b = a + 10 * c.time; n: y = b + n.time + 0 * c;");
    // The columns run from the lowest level to the highest although the statements are written the
    // other way round. The term 0 * c in y leaves the value alone but makes level 1 read the
    // middle identifier directly.
    EXPECT_EQ(three.names, (std::vector<std::string>{"n", "y", "c", "b", "s", "a"}));
    for (arma::uword r = 0; r < 24; ++r) {
        // There are 4 rows per c and 12 per s, so 3 c within each s. For row 17 the school is 2,
        // the class within it is 17 / 4 % 3 + 1 = 2 and the position is 2, which gives y = 200 +
        // 20 + 2 = 222. The identifier c keeps counting across schools and is 5 there, while
        // c.time starts again at 1.
        const double school = static_cast<double>(r / 12 + 1), classInSchool = static_cast<double>(r / 4 % 3 + 1);
        EXPECT_EQ(three.data(r, 1), 100 * school + 10 * classInSchool + static_cast<double>(r % 4 + 1)) << r;
        EXPECT_EQ(three.data(r, 2), static_cast<double>(r / 4 + 1));
    }
    // With as many groups as rows, n.time is 1 in each row and w runs from 1 to 6, so y runs from
    // 2 to 7.
    const simulated ones = run("SIMULATE: n = 6; id(2) = 6; id: w = id; n: y = w + n.time;");
    EXPECT_TRUE(arma::approx_equal(ones.col("y"), arma::regspace<arma::vec>(2, 7), "absdiff", 0));
}

// With y = y.lag + 1 every pass adds one, so the values count the passes.
TEST_F(Generator, LagModeWarmsUpOnTheFirstOccasionAndShiftsForward) {
    // 1000 rows over 100 units give ten occasions per unit, and the counting starts from a lagged
    // value of 0.
    const std::string statements = "SIMULATE: n(1) = 1000; id(2) = 100; n: y = y.lag + 1;\n";
    const simulated s = run(statements);
    // The lag column stands right after its variable. Its default name is y_lag1, with an
    // underscore, although the statement reads y.lag.
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "y", "y_lag1", "id"}));
    // Six warm-up passes (largest lag 1 plus 5), then ten occasions.
    for (arma::uword r = 0; r < 1000; ++r) {
        // Occasion 1 follows six warm-up passes, so y is 7 and its lag 6; at occasion 10 they are
        // 16 and 15. The count starts again in each unit.
        const double occasion = static_cast<double>(r % 10 + 1);
        EXPECT_EQ(s.data(r, 1), 6.0 + occasion) << r;
        EXPECT_EQ(s.data(r, 2), 5.0 + occasion) << r;
    }
    // In a VARIABLES list the lag goes by its dotted name, and the returned column keeps that
    // spelling. The underscore form belongs only to the layout without a list and is not found
    // here.
    EXPECT_EQ(run("VARIABLES: y y.lag1;\n" + statements).names, (std::vector<std::string>{"y", "y.lag1"}));
    EXPECT_NE(failure("VARIABLES: y_lag1;\n" + statements).find("'y_lag1' is listed"), std::string::npos);

    // The largest lag alone still asks for one warm-up pass, so the first occasion is the second
    // pass and y is 2.
    InputFile::lag_burnin = 0;
    EXPECT_EQ(run(statements).col("y")(0), 2.0);
}

// Each lag column must reach back by its own number of occasions, also when the lags between are
// not requested: only x_lag2 and x_lag4 appear, not x_lag1 or x_lag3.
TEST_F(Generator, LagsWithGapsShiftByTheirOwnDistance) {
    const simulated s = run("SIMULATE: n(1) = 60; id(2) = 6; n: x = normal(0, 1); y = x.lag2 + x.lag4;\n");
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "x", "x_lag2", "x_lag4", "y", "id"}));
    const arma::vec x = s.col("x"), lag2 = s.col("x_lag2"), lag4 = s.col("x_lag4");
    for (arma::uword r = 0; r < 60; ++r) {
        // The occasion within the unit, counted from 0, with ten per unit. Earlier occasions take
        // their lags from the warm-up, which has no row to compare with, and the guards also keep
        // r - 2 and r - 4 inside the unit and the unsigned index from wrapping. At row 13, t is 3,
        // so lag2 is compared with x(11) and lag4 is skipped.
        const arma::uword t = r % 10;
        if (t >= 2) EXPECT_EQ(lag2(r), x(r - 2)) << r;
        if (t >= 4) EXPECT_EQ(lag4(r), x(r - 4)) << r;
    }
    // This covers the first occasions as well, where the lagged values come from the warm-up: y
    // must have been computed from the very values that are returned.
    EXPECT_TRUE(arma::approx_equal(s.col("y"), lag2 + lag4, "absdiff", 0));
}

// A level above the time level has to be complete before the first warm-up pass, since each pass
// reads its values.
TEST_F(Generator, LagModeMakesHigherLevelsFirstAndKeepsAClashingLagName) {
    // w is written after the statement that reads it; y_lag1 is taken, so
    // the lag column is left out of the returned data.
    const simulated s = run("SIMULATE: n(1) = 20; id(2) = 4; n: y = y.lag + w; y_lag1 = 0; id: w = id;\n");
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "y", "y_lag1", "id", "w"}));
    EXPECT_TRUE(arma::all(s.col("y_lag1") == 0.0));
    // Twenty rows over four units give five occasions, so row 5 opens unit 2, where w is 2. Six
    // warm-up passes and the first occasion add w seven times, which makes 14.
    EXPECT_EQ(s.col("y")(5), 7.0 * 2.0);
}

// B is rewritten as a conditional normal given A, and the rewritten statement spells its variable
// in lower case, so the column is called b. A comes first, is not rewritten and keeps its capital.
TEST_F(Generator, CorrelatedVariablesAreNamedByTheirRewrite) {
    const simulated s = run("SIMULATE: n = 50; define: A ~~ B = 0.5; n: A ~ normal(0, 1); B ~ normal(2, 4);");
    EXPECT_EQ(s.names, (std::vector<std::string>{"n", "A", "b"}));
}

TEST_F(Generator, TheSameInputGivesTheSameDrawsAndTheOrderOfDrawsCounts) {
    // The term x.lag brings the run into lag mode, so this covers the draws over occasions and not
    // only those made a whole column at a time.
    const std::string two = "SIMULATE: n(1) = 100; id(2) = 10; id: u = normal(0, 1); n: x = uniform(0, 1); e = normal(0, 1); y = x.lag + e;";
    const simulated first = run(two);
    const simulated again = run(two);
    EXPECT_TRUE(arma::approx_equal(first.data, again.data, "absdiff", 0));
    const simulated swapped =
        run("SIMULATE: n(1) = 100; id(2) = 10; id: u = normal(0, 1); n: e = normal(0, 1); x = uniform(0, 1); y = x.lag + e;");
    // Swapping x and e changes which draws each of them takes, so both columns differ. u is drawn
    // at the higher level before either and stays the same, until another seed changes it as well.
    EXPECT_FALSE(arma::approx_equal(first.col("x"), swapped.col("x"), "absdiff", 0));
    EXPECT_FALSE(arma::approx_equal(first.col("e"), swapped.col("e"), "absdiff", 0));
    EXPECT_TRUE(arma::approx_equal(first.col("u"), swapped.col("u"), "absdiff", 0));
    EXPECT_FALSE(arma::approx_equal(first.col("u"), run(two + " SEED: 4322;").col("u"), "absdiff", 0));
}

TEST_F(Generator, ARunWithoutSeedIsRefused) {
    std::unique_ptr<InputFile> file = read("SIMULATE: n = 10; SEED: 1;");
    // The input carries a seed so that reading it succeeds; -1 then puts the file in the state of
    // having none, which parseSimulate must refuse.
    file->seed = -1;
    try {
        file->parseSimulate();
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Missing SEED command.");
    }
}

}  // namespace
