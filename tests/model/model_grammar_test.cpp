// Whole MODEL commands to sorted model lists: the statement forms, the
// generated statements of factor and covariance statements, the settings,
// the blocks, the refusals and the debug print.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

// Parses whole commands, each against a fresh variable list, and compares the resulting models,
// their order or the refusal's text with what is expected. Many tests go through parseCommand;
// those that need their own blocks, the WALDTEST mode or the statements afterwards build the
// statements first and call the parser directly. State outlives a single parse in three places:
// the sem::defaults settings, Model::allow_multivariate and the warning buffer. Tests that change
// the defaults first create a DefaultsGuard, the multivariate switch is reset by hand, and the
// table loops drain the warnings after each case.
struct CommandCase {
    const char* title;
    std::vector<std::string> statements;
    bool twoLevels;
    bool latentF;
    // Command text, block name and a kind number, compared in list order. F shows 7, the kind
    // makeFixture gives it; the y1 <-> y2 block shows 9 and var(y) shows 12.
    std::vector<Row> rows;
};

}  // namespace

TEST(ModelGrammar, CommandsGiveSortedModels) {
    // One statement can give several models. F -> y1 y2@2 y3 gives F ~ Intercept@0 and a
    // regression for each item: y1 is first and undecorated, so its loading becomes F@1, y2 keeps
    // its own 2 and y3 stays free. y1 y2 y3 ~ x regresses each outcome on those to its right and
    // on x, so y3 is left with x alone; braces around the outcomes give each of them just x.
    const std::vector<CommandCase> cases = {
        {"regression", {"y ~ x"}, false, false, {{"y ~ Intercept x", "model", 0}}},
        {"reversed regression", {"y <- x"}, false, false, {{"y ~ Intercept x", "model", 0}}},
        {"factor statement, first loading fixed, latent first",
         {"F -> y1 y2@2 y3"},
         false,
         true,
         {{"F ~ Intercept@0", "model", 7},
          {"y1 ~ Intercept F@1", "model", 0},
          {"y2 ~ Intercept F@2", "model", 0},
          {"y3 ~ Intercept F", "model", 0}}},
        {"=~ reads like ->",
         {"F =~ y1 y2@2 y3"},
         false,
         true,
         {{"F ~ Intercept@0", "model", 7},
          {"y1 ~ Intercept F@1", "model", 0},
          {"y2 ~ Intercept F@2", "model", 0},
          {"y3 ~ Intercept F", "model", 0}}},
        {"no blank after the operator",
         {"F ->y1 y2"},
         false,
         true,
         {{"F ~ Intercept@0", "model", 7}, {"y1 ~ Intercept F@1", "model", 0}, {"y2 ~ Intercept F", "model", 0}}},
        {"first item's own decoration wins",
         {"F -> y1@2 y2"},
         false,
         true,
         {{"F ~ Intercept@0", "model", 7}, {"y1 ~ Intercept F@2", "model", 0}, {"y2 ~ Intercept F", "model", 0}}},
        {"observed factor gets its own model", {"x -> y"}, false, false,
         {{"x ~ Intercept", "model", 0}, {"y ~ Intercept x", "model", 0}}},
        {"bar part copied to every generated statement",
         {"x -> y1 y2 | x"},
         true,
         false,
         {{"x ~ Intercept", "model", 0},
          {"y1 ~ Intercept x | Intercept x", "model", 0},
          {"y2 ~ Intercept x | Intercept x", "model", 0}}},
        {"constant factor regresses on the intercept only", {"1 -> y1 y2"}, false, false,
         {{"y1 ~ Intercept", "model", 0}, {"y2 ~ Intercept", "model", 0}}},
        {"sequential outcomes",
         {"y1 y2 y3 ~ x"},
         false,
         false,
         {{"y1 ~ Intercept y2 y3 x", "model", 0}, {"y2 ~ Intercept y3 x", "model", 0}, {"y3 ~ Intercept x", "model", 0}}},
        {"braced outcomes",
         {"{y1 y2 y3} ~ x"},
         false,
         false,
         {{"y1 ~ Intercept x", "model", 0}, {"y2 ~ Intercept x", "model", 0}, {"y3 ~ Intercept x", "model", 0}}},
        {"no blank before the tilde", {"y1 y2~x"}, false, false,
         {{"y1 ~ Intercept y2 x", "model", 0}, {"y2 ~ Intercept x", "model", 0}}},
        {"correlation of two outcomes becomes a block",
         {"y1 ~ x", "y2 ~ x", "y1 <-> y2@r12"},
         false,
         false,
         {{"y1 ~ Intercept x", "model", 0}, {"y2 ~ Intercept x", "model", 0}, {"y1 <-> y2", "model", 9}}},
        {"models of one outcome fold at the place of the first",
         {"y ~ x", "w ~ x", "y ~ z"},
         false,
         false,
         {{"w ~ Intercept x", "model", 0}, {"y ~ Intercept x z", "model", 0}}},
        {"variance model attaches and stays",
         {"y ~ x", "var(y) ~ x"},
         false,
         false,
         {{"y ~ Intercept x", "model", 0}, {"var(y) ~ Intercept x", "model", 12}}},
        {"a bare variance list names a model", {"y"}, false, false, {{"y ~ Intercept", "model", 0}}},
        {"definitions declare names and add no model", {"m = x + w", "y ~ x"}, false, false,
         {{"y ~ Intercept x", "model", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Parsing can add variables to the list, such as the one for a correlation, and can mark
        // others, so no case may reuse a list.
        auto f = makeFixture(c.twoLevels, c.latentF);
        const auto list = parseCommand(f, c.statements);
        EXPECT_EQ(rowsOf(list), c.rows);
        // Some cases warn while parsing. The warnings are not checked here, but a later test that
        // expects an empty or exact buffer would see them.
        takeWarnings();
    }
}

// Statements that no sampler can estimate are refused with the statement
// named: a repeated indicator, outcome or predictor, a correlation fixed at 1, fixed
// correlations that no free ones can complete to a positive definite matrix,
// and a multivariate regression's outcome in a block or with a variance model.
// A pattern whose fully fixed parts are positive definite passes.
TEST(ModelGrammar, RefusesRepeatedMembersAndImpossibleFixedCorrelations) {
    struct Case {
        std::vector<std::string> statements;
        std::string message;  // empty: accepted
    };
    const std::string invalid =
        " produce an invalid\n       correlation matrix: it must be positive definite, and no value of\n"
        "       the free correlations can make it so. The fixed values (0 for a pair\n"
        "       that no correlation names) are:";
    // For three outcomes the matrix needs 1 + 2abc - aa - bb - cc above 0. With 0.9, 0.9 and -0.9
    // that is 1 - 1.458 - 2.43 = -2.888, refused; with 0.9, 0.9 and the unnamed pair at 0 it is 1
    // - 1.62 = -0.62, refused; with 0.5, 0.5 and 0 it is 0.5, accepted. Repeated names are matched
    // without regard to case or factor order, so x X and x*w W*x are refused, while (x+1)*w and
    // (x+1*w) are different terms.
    const std::vector<Case> cases = {
        {{"F -> y1 y2 Y1"},
         "ERROR: The indicator 'Y1' is named twice in one factor statement.\n       Each indicator loads on a "
         "factor once.\n       Problem statement: F -> y1 y2 Y1"},
        {{"(y1 y1) ~ x"},
         "ERROR: The outcome 'y1' is named twice in one regression.\n       Each outcome may appear once on the "
         "left of '~'.\n       Problem statement: (y1 y1) ~ x"},
        {{"y1 ~ x X"},
         "ERROR: The predictor 'x' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ x X"},
        {{"y1 ~ x@b w@b"}, ""},
        {{"y1 ~ x w x*w x*w"},
         "ERROR: The predictor 'x*w' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ x w x*w x*w"},
        {{"y1 ~ x w x*w x*z"}, ""},
        // A repeat is found however it is written: a product in another
        // order, an expression spaced otherwise, a predictor in parentheses.
        {{"y1 ~ x w x*w W*x"},
         "ERROR: The predictor 'W*x' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ x w x*w W*x"},
        {{"y1 ~ x (x + 1) (x+1)"},
         "ERROR: The predictor '(x+1)' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ x (x + 1) (x+1)"},
        {{"y1 ~ x (x)"},
         "ERROR: The predictor 'x' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ x (x)"},
        {{"y1 ~ ((x)) x"},
         "ERROR: The predictor 'x' is named twice in one regression.\n       Each predictor may appear once on the "
         "right of '~'.\n       Problem statement: y1 ~ ((x)) x"},
        {{"y1 ~ x w (x+1)*w (x+1*w)"}, ""},
        // Statements of one outcome merge; a repeat across them is warned of.
        {{"y1 ~ x", "y1 ~ x"}, ""},
        {{"F -> y1 y2", "y1 ~ F x"}, ""},
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2@-1"},
         "ERROR: Cannot fix a correlation at \xC2\xB1 1: the residual covariance matrix\n       would be singular. "
         "Fix it between -1 and 1, or leave it free.\n       Problem specification: y1 <-> y2@-1"},
        {{"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@0.9", "y2 <-> y3@0.9", "y1 <-> y3@-0.9"},
         "ERROR: The fixed residual correlations of y1 y2 y3" + invalid +
             "\n           y1 <-> y2@0.9\n           y1 <-> y3@-0.9\n           y2 <-> y3@0.9\n"
             "       Change the fixed values or leave one of them free."},
        // The unnamed pair y1, y3 is fixed at 0.
        {{"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@0.9", "y2 <-> y3@0.9"},
         "ERROR: The fixed residual correlations of y1 y2 y3" + invalid +
             "\n           y1 <-> y2@0.9\n           y1 <-> y3@0\n           y2 <-> y3@0.9\n"
             "       Change the fixed values or leave one of them free."},
        {{"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@0.5", "y2 <-> y3@0.5"}, ""},
        // A free pair between two fixed ones completes (y1, y3 in (0.62, 1)).
        {{"y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@0.9", "y2 <-> y3@0.9", "y1 <-> y3"}, ""},
        // A cycle of fixed pairs without a chord: every fixed pair is a valid
        // 2 x 2 matrix, but no values of the two free pairs complete them.
        {{"y ~ x", "y1 ~ x", "y2 ~ x", "y3 ~ x", "y1 <-> y2@0.99", "y2 <-> y3@0.99", "y3 <-> y@0.99",
          "y <-> y1@-0.99", "y1 <-> y3", "y2 <-> y"},
         "ERROR: The fixed residual correlations of y y1 y2 y3" + invalid +
             "\n           y <-> y1@-0.99\n           y <-> y3@0.99\n           y1 <-> y2@0.99\n"
             "           y2 <-> y3@0.99\n       Change the fixed values or leave one of them free."},
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2@0.99"}, ""},
        {{"(y1 y2) ~ x", "y3 ~ x", "y1 <-> y3"},
         "ERROR: An outcome of a multivariate regression cannot also be in a\n       residual correlation: the "
         "regression estimates the residual\n       covariances of its own outcomes only.\n       Problem "
         "statement: (y1 y2) ~ Intercept x\n       Problem correlation: y1 <-> y3"},
        {{"(y1 y2) ~ x", "var(y1) ~ w"},
         "ERROR: An outcome of a multivariate regression cannot take a variance model.\n       Problem statement: "
         "(y1 y2) ~ Intercept x\n       Problem variance model: var(y1) ~ Intercept w"},
    };
    // A static switch on Model, needed for the rows with (y1 y2) to be read as one multivariate
    // regression. It stays on for every later parse until it is reset below the loop.
    telvo::Model::allow_multivariate = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements.back());
        auto f = makeFixture(false, true);
        // Stays empty when the command is accepted, which is what an empty message in the table
        // stands for, so one comparison covers both outcomes.
        std::string text;
        try {
            parseCommand(f, c.statements);
        } catch (const telvo::error& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.message);
        takeWarnings();
    }
    // The loop catches telvo::error and uses only EXPECT checks, so refusals and mismatches still
    // reach this reset.
    telvo::Model::allow_multivariate = false;
}

TEST(ModelGrammar, FreeLoadingsLeaveTheFirstLoadingEstimated) {
    // Created before freeloadings is changed: the setting is global, and the test body does not
    // set it back itself.
    DefaultsGuard guard;
    telvo::sem::defaults::freeloadings = true;
    auto f = makeFixture(false, true);
    const auto list = parseCommand(f, {"F -> y1 y2"});
    // Compared with the default reading of F -> y1 y2, only the @1 on the first loading is gone;
    // the factor's intercept remains fixed at 0.
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"F ~ Intercept@0", "model", 7},
                                              {"y1 ~ Intercept F", "model", 0},
                                              {"y2 ~ Intercept F", "model", 0}}));
}

// With sorting off, the order shows how statements are worked through: F -> y1 makes the model of
// y1 before the one of F. Sorted lists put F first, as in the factor cases of the table above.
TEST(ModelGrammar, WithoutSortingModelsKeepTheirCreationOrder) {
    DefaultsGuard guard;
    telvo::sem::defaults::sort_models = false;
    auto f = makeFixture(false, true);
    const auto list = parseCommand(f, {"y ~ x", "F -> y1", "y2"});
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"y ~ Intercept x", "model", 0},
                                              {"y1 ~ Intercept F@1", "model", 0},
                                              {"F ~ Intercept@0", "model", 7},
                                              {"y2 ~ Intercept", "model", 0}}));
}

// A variance statement sets residualVariance on the outcome's existing model instead of adding a
// second one, and y ~~ y@2 and y@2 do so alike.
TEST(ModelGrammar, ResidualVariancesFromCovarianceAndVarianceLists) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"y ~ x", "y ~~ y@2"}, std::vector<std::string>{"y ~ x", "y@2"}}) {
        auto f = makeFixture(false);
        const auto list = parseCommand(f, command);
        ASSERT_EQ(list.models.size(), 1u);
        EXPECT_FALSE(list.models[0].residualVariance.isEstimated);
        EXPECT_EQ(list.models[0].residualVariance.fixedValue, 2.0);
    }
    auto f = makeFixture(false);
    const auto labeled = parseCommand(f, {"y ~ x", "y@v1"});
    EXPECT_TRUE(labeled.models[0].residualVariance.isLabeled);
    EXPECT_EQ(labeled.models[0].residualVariance.labelText, "v1");
}

TEST(ModelGrammar, VarianceLists) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y1 y2@1 y3@c3", "y1 ~~ y1@0.5"});
    ASSERT_EQ(list.models.size(), 3u);
    EXPECT_EQ(list.models[0].residualVariance.fixedValue, 0.5);
    EXPECT_FALSE(list.models[1].residualVariance.isEstimated);
    EXPECT_EQ(list.models[1].residualVariance.fixedValue, 1.0);
    EXPECT_TRUE(list.models[2].residualVariance.isLabeled);
    EXPECT_EQ(list.models[2].residualVariance.labelText, "c3");
}

TEST(ModelGrammar, CorrelationNamesAndGeneratedStatements) {
    DefaultsGuard guard;
    // With this on, an eligible correlation is folded into a block and its own model disappears.
    // Off, that model stays in the list and its name can be checked.
    telvo::sem::defaults::optimize_models = false;
    // Keeps creation order, so the correlation's model comes last, after those of its outcomes;
    // the checks on back() and models[2] count on it.
    telvo::sem::defaults::sort_models = false;
    struct Case {
        std::vector<std::string> statements;
        bool twoLevels;
        std::vector<std::string> commands;  // of the models in creation order
    };
    // The name joins both outcomes in natural order whichever is written first, so y2 ~~ y1 gives
    // y1#cor#y2 and y10 <-> y2 gives y2#cor#y10. Brackets turn into hash signs: y1[ID] becomes
    // y1###ID####, and with #cor# after it the run behind ID has five.
    const std::vector<Case> cases = {
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2"}, false, {"y1 ~ Intercept x", "y2 ~ Intercept x", "y1#cor#y2"}},
        {{"y1 ~ x", "y2 ~ x", "y2 ~~ y1@0"}, false, {"y1 ~ Intercept x", "y2 ~ Intercept x", "y1#cor#y2"}},
        // Natural order puts x2 before x10; the models are made on demand.
        {{"y10 <-> y2"}, false, {"y10 ~ Intercept", "y2 ~ Intercept", "y2#cor#y10"}},
        {{"y1 ~ x", "y2 ~ x", "y1[ID] <-> y2[ID]"},
         true,
         {"y1 ~ Intercept x", "y2 ~ Intercept x", "y1###ID#####cor#y2###ID####"}},
    };
    for (const auto& c : cases) {
        auto f = makeFixture(c.twoLevels);
        // makeFixture has no y10. The case is recognised by its first statement, so the text here
        // and in the table must change together.
        if (c.statements.front() == "y10 <-> y2") f.add("y10", 0, 0);
        const auto list = parseCommand(f, c.statements);
        std::vector<std::string> commands;
        for (const auto& m : list.models) commands.push_back(m.command());
        EXPECT_EQ(commands, c.commands);
        // The correlation model's command is just its variable's name, so the last command doubles
        // as the key for checking that parsing added that variable to the list.
        EXPECT_TRUE(f.list.find(c.commands.back()) != nullptr) << c.commands.back();
    }

    // Both outcomes load on the phantom; the phantom's variance carries the decoration.
    auto f = makeFixture(false);
    // The last statement names the same pair in reverse and without a label: it must find the
    // existing variable, add no fourth model and leave r12 in place.
    const auto list = parseCommand(f, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@r12", "y2 <-> y1"});
    ASSERT_EQ(list.models.size(), 3u);
    EXPECT_EQ(list.models[0].phantom.size(), 1u);
    EXPECT_EQ(list.models[1].phantom.size(), 1u);
    EXPECT_EQ(list.models[2].residualVariance.labelText, "r12");

    auto g = makeFixture(false);
    const auto fixedAtZero = parseCommand(g, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@0"});
    EXPECT_FALSE(fixedAtZero.models[2].residualVariance.isEstimated);
    EXPECT_EQ(fixedAtZero.models[2].residualVariance.fixedValue, 0.0);

    // A decoration spelt nan, or past the largest number, is neither a value
    // nor a label: it is refused, and the correlation is not freed.
    for (const char* decoration : {"nan", "1e309"}) {
        auto n = makeFixture(false);
        try {
            parseCommand(n, {"y1 ~ x", "y2 ~ x", std::string("y1 <-> y2@") + decoration});
            ADD_FAILURE() << decoration;
        } catch (const telvo::error& e) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the text and leaves open what follows. The quoted item is y2@nan, not
            // the whole statement.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("ERROR: The value \"") + decoration +
                                                      "\" after \"@\" in \"y2@" + decoration + "\"",
                                                  0),
                      0u)
                << e.what();
        }
    }

    // A decoration that begins with a number and goes on labels the
    // correlation, with a warning naming the text; one that reads whole as a
    // number beyond 1 is refused.
    auto d = makeFixture(false);
    telvo::warning::buffer.messages.clear();
    const auto labelled = parseCommand(d, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@0.5abc"});
    EXPECT_TRUE(labelled.models[2].residualVariance.isEstimated);
    EXPECT_TRUE(labelled.models[2].residualVariance.isLabeled);
    EXPECT_EQ(labelled.models[2].residualVariance.labelText, "0.5abc");
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text.rfind(
                  "WARNING: The text \"0.5abc\" after \"@\" in \"y2@0.5abc\" is not wholly a number:", 0),
              0u);
    telvo::warning::buffer.messages.clear();
    auto e = makeFixture(false);
    EXPECT_THROW(parseCommand(e, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@2"}), telvo::error);
    telvo::warning::buffer.messages.clear();

    // A later mention fills a still-empty variance once.
    auto h = makeFixture(false);
    // The first mention leaves the variance empty and the second fixes it at 0.5. Once it holds
    // something it cannot be given again: the r and s pair below throws.
    const auto filled = parseCommand(h, {"y1 ~ x", "y2 ~ x", "y1 <-> y2", "y1 <-> y2@0.5"});
    EXPECT_EQ(filled.models[2].residualVariance.fixedValue, 0.5);
    auto k = makeFixture(false);
    EXPECT_THROW(parseCommand(k, {"y1 ~ x", "y2 ~ x", "y1 <-> y2@r", "y1 <-> y2@s"}), telvo::error);
}

TEST(ModelGrammar, BlocksOfStatements) {
    auto f = makeFixture(false);
    // The block given first in the input comes last in the result: w and z get block id 1 and b1
    // gets 2. Models are ordered by block before name; by name alone, y would stand between w and
    // z.
    auto statements = statementsOf({"y ~ x"}, "b1");
    statements.emplace_back("w ~ x", "model");
    // This statement ends up with an empty block name but shares id 1 with "model".
    statements.emplace_back("z ~ x", telvo::block::predef::none);
    telvo::block::map blocks;
    // b1 must be in the map before parsing. The second half of the test shows that a name the map
    // lacks ends in error_debug, whose text has no "ERROR:" head.
    blocks.insert("b1");
    const auto list = telvo::sem::parse(statements, f.list, blocks);
    ASSERT_EQ(list.models.size(), 3u);
    EXPECT_EQ(list.models[0].command(), "w ~ Intercept x");
    EXPECT_EQ(list.models[0].blockId, 1u);
    EXPECT_EQ(list.models[1].command(), "z ~ Intercept x");
    EXPECT_EQ(list.models[1].blockName, "");
    EXPECT_EQ(list.models[1].blockId, 1u);
    EXPECT_EQ(list.models[2].blockName, "b1");
    EXPECT_EQ(list.models[2].blockId, 2u);

    auto g = makeFixture(false);
    auto unknown = statementsOf({"y ~ x"}, "nowhere");
    try {
        telvo::sem::parse(unknown, g.list, telvo::block::map());
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Block doesn't exist!");
    }
}

TEST(ModelGrammar, RefusedCommands) {
    struct Case {
        std::vector<std::string> statements;
        bool twoLevels;
        std::string message;
    };
    const std::string notSpecified =
        "\" is not correctly specified.\n       Each equation must be separated by semicolon and take on the "
        "following form:\n           outcome ~ predictors";
    // Some refusals depend on the statements before them: x.missing <-> y gets one text when x has
    // no model and another once x ~ 1 is there. For y1 y2 ~ nothere the message quotes both the
    // statement and the regression generated from it, y1 ~ y2 nothere.
    const std::vector<Case> cases = {
        {{"y > x"}, false, "ERROR: The MODEL command \"y > x" + notSpecified},
        {{"a < b"}, false, "ERROR: The MODEL command \"a < b" + notSpecified},
        {{"y | z ~ x"}, false, "ERROR: The MODEL command \"y | z ~ x" + notSpecified},
        {{"y ~ x", "F ->"}, false, "ERROR: The MODEL command \"F ->\" is not correctly specified.\n"},
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2@2"},
         false,
         "ERROR: Cannot fix correlations values to be outside of \xC2\xB1 1.\n       Problem specification: y1 <-> "
         "y2@2"},
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2%0.5"},
         false,
         "ERROR: Cannot set start values for correlations.\n       Problem specification: y1 <-> y2%0.5"},
        {{"y ~ x", "y ~~ y@2", "y ~~ y@3"}, false, "ERROR: The variance for \"y\" already has a parameter label."},
        {{"y ~ x", "y@2", "y@3"}, false, "ERROR: The variance for \"y\" already has a parameter label."},
        {{"y1 ~ x", "y2 ~ x", "y1 <-> y2@r", "y2 <-> y1@s"},
         false,
         "ERROR: The correlation for 'y2' and 'y1' already has a parameter label."},
        {{"(y1 y2 ~ x"}, false, "ERROR: There are mismatched parentheses in the '(y1 y2 ~ x' model:\n       \"(y1 y2\"\n        "},
        {{"2 y ~ x"}, false, "ERROR: Misspecified outcome transformation."},
        {{"y1 y2 ~ nothere"}, false,
         "ERROR: The following sequential model statement caused an error:\n\n          'y1 y2 ~ nothere'\n\n       "
         "The auto-generated model:\n\n          'y1 ~ y2 nothere'\n\n       produced the following error:\n\n"},
        {{"x ~ 1", "x.missing ~~ x.missing@1"},
         false,
         "ERROR: Cannot specify variances for missingness models.\n       Invalid Syntax : 'x.missing ~~ "
         "x.missing@1'"},
        {{"y ~ x", "x.missing <-> y"},
         false,
         "ERROR: Correlations not allowed with missing models.\n       Use an ordinal model and a missing data "
         "indicator instead."},
        {{"x ~ 1", "y ~ x", "x.missing <-> y"},
         false,
         "ERROR: Cannot correlate missing data indicators with other variables.\n       Invalid Syntax : "
         "'x.missing <-> y'"},
        {{"y ~ x", "x.missing@1"},
         false,
         "ERROR: Cannot specify variances for missingness models.\n       Invalid Syntax : 'x.missing@1'"},
        {{"y ~ x", "var(w) ~ x"}, false,
         "ERROR: Variance model specified without a matching outcome.\n       Problem Model:\n           var(w) ~ "
         "Intercept x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements.back());
        auto f = makeFixture(c.twoLevels);
        try {
            parseCommand(f, c.statements);
            ADD_FAILURE() << "accepted";
        } catch (const telvo::error& e) {
            const std::string text = e.what();
            // Compares just as many characters as the expected text has, so a row may hold only
            // the beginning of a long message. An empty message would match anything, so each row
            // needs one.
            EXPECT_EQ(text.substr(0, c.message.size()), c.message);
        }
        // Also needed after a refusal: statements read before the failing one may already have
        // left warnings.
        takeWarnings();
    }
}

TEST(ModelGrammar, WaldtestModeRefusesCovariances) {
    auto f = makeFixture(false);
    auto statements = statementsOf({"y1 ~ x", "y1 ~~ y2"}, "");
    try {
        telvo::sem::parse_waldtest(statements, f.list, telvo::block::map());
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(),
                     "ERROR: Cannot specify WALDTEST model differences with correlations.\n       Specify tests via "
                     "the 'parameter = value' specificaiton.");
    }
    // The factor-model check is skipped: a latent predictor gets no model of its own.
    auto g = makeFixture(false, true);
    auto regression = statementsOf({"y ~ F"}, "");
    // In a normal parse y ~ F would add F ~ Intercept and a warning. Here the single row and the
    // empty buffer show that neither happens.
    const auto list = telvo::sem::parse_waldtest(regression, g.list, telvo::block::map());
    EXPECT_EQ(rowsOf(list), (std::vector<Row>{{"y ~ Intercept F", "", 0}}));
    EXPECT_TRUE(takeWarnings().empty());
}

TEST(ModelGrammar, StatementsAreTrimmedInPlace) {
    auto f = makeFixture(false);
    auto statements = statementsOf({"  y ~ x  "});
    // The parser writes to the vector it is given, so the caller's statements hold the trimmed
    // text afterwards; code that needs the raw input has to copy it first.
    telvo::sem::parse(statements, f.list, telvo::block::map());
    EXPECT_EQ(statements[0].statement, "y ~ x");
}

TEST(ModelGrammar, DebugPrintHeadsEveryModel) {
    auto f = makeFixture(false);
    const auto list = parseCommand(f, {"y ~ x", "w ~ x"});
    std::ostringstream out;
    out << list;
    const std::string text = out.str();
    EXPECT_EQ(text.find("\n--- MODEL 0 ---\n"), 0u);
    const auto second = text.find("\n--- MODEL 1 ---\n");
    ASSERT_NE(second, std::string::npos);
    std::ostringstream first;
    first << list.models[0];
    // Checks the framing exactly: heading, blank line, the model's own print, one newline, and
    // then the next heading begins.
    EXPECT_EQ(text.substr(0, second), "\n--- MODEL 0 ---\n\n" + first.str() + "\n");
}

// The natural order of mixed-case names is not a strict weak order
// (Item2 < Q < item1 < Item2); sorting many such models must stay bounded.
TEST(ModelGrammar, MixedCaseNamesOverManyModelsSortWithoutFault) {
    // A fixed seed repeats the same names on every run of a build, so a failure can be reproduced.
    std::mt19937 engine(7);
    const std::vector<std::string> stems = {"item", "Item", "Q", "q", "ITEM", "b", "B"};
    for (int round = 0; round < 5; ++round) {
        // Starts from an empty list instead of makeFixture: the constant for the intercept and x
        // are all that the statements need besides their outcomes.
        Fixture f;
        f.add("1", 0, 5);
        f.add("x", 0, 0);
        std::vector<std::string> statements;
        for (int i = 0; i < 40; ++i) {
            // The trailing _i keeps the 40 names distinct even when stem and number repeat or
            // differ only in case. Equal outcomes would be folded into one model, and the count
            // below would drop.
            const std::string name = stems[engine() % stems.size()] + std::to_string(engine() % 30) + "_" +
                                     std::to_string(i);
            f.add(name, 0, 0);
            statements.push_back(name + " ~ x");
        }
        const auto list = parseCommand(f, statements);
        // No model may be lost or doubled by the sort, whatever order it settles on.
        EXPECT_EQ(list.models.size(), 40u);
    }
}
