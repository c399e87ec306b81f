// The model and formula commands: statements stored with their block names,
// WALDTEST grouping, the single FILTER and the splitting of SIMULATE equations.

#include <utility>

#include "settings_test_support.hpp"

namespace {

using Formula = SettingsTest;

using statements_t = std::vector<std::pair<std::string, std::string>>;

// Reduces the stored records to statement and block name, in list order, so one EXPECT_EQ checks
// texts, labels and order together. The model and SIMULATE tests both compare through it.
statements_t pairs(const std::vector<telvo::block::one_model>& list) {
    statements_t out;
    for (const auto& m : list) out.emplace_back(m.statement, m.block);
    return out;
}

// A label holds until another label or the next MODEL keyword. "m ~ x" has no label of its own and
// stays in "focal", while "w ~ 1" after a new MODEL: is back in "model". Labels are stored in
// lower case, so FOCAL and focal are one block.
TEST_F(Formula, ModelStatementsCarryTheirBlockLabel) {
    auto file = read(
        "MODEL: y ~ x;\n"
        "MODEL: focal: y ~   x m; m ~ x;\n"
        "MODEL: OTHER : z ~ y;\n"
        "MODEL: w ~ 1; FOCAL: v ~ 1;");
    EXPECT_EQ(pairs(file->modelStatements), (statements_t{{"y ~ x", "model"},
                                                           {"y ~ x m", "focal"},
                                                           {"m ~ x", "focal"},
                                                           {"z ~ y", "other"},
                                                           {"w ~ 1", "model"},
                                                           {"v ~ 1", "focal"}}));
    // New labels take the next numbers; a known label keeps its number.
    EXPECT_EQ(file->blocks.at("focal"), 2);
    EXPECT_EQ(file->blocks.at("other"), 3);
    // Two of the seven entries are "focal" and "other". The repeated FOCAL must not add an eighth.
    EXPECT_EQ(file->blocks.size(), 7u);
}

TEST_F(Formula, LabelAloneOpensItsBlockForTheNextStatements) {
    // The empty statement between "focal:" and the semicolon is not stored, but its label still
    // applies to what follows.
    auto file = read("MODEL: focal:; y ~ x;");
    EXPECT_EQ(pairs(file->modelStatements), (statements_t{{"y ~ x", "focal"}}));
}

TEST_F(Formula, ListsOfTheOtherFormulaCommands) {
    // PARAMETERS and parameter, like FCS and fcs, are spellings of one command, and a repeated
    // command adds to its list instead of replacing it.
    auto file = read(
        "PARAMETERS: a =  b * c; parameter: d ~ normal(0, 1);\n"
        "FCS: y x1:x3; fcs: z;\n"
        "TRANSFORM: lx  = log(x);\n"
        "RANDOMEFFECT: re1 = id;\n"
        "SIMPLE: x | m; simpleeffects: w | z; a: b | c; no colon here;");
    EXPECT_EQ(file->parameterStatements, (std::vector<std::string>{"a = b * c", "d ~ normal(0, 1)"}));
    // The range x1:x3 is expanded to x1, x2, x3 before the names are stored.
    EXPECT_EQ(file->fcsNames, (std::vector<std::string>{"y", "x1", "x2", "x3", "z"}));
    // TRANSFORM keeps the blank that joining puts in front.
    EXPECT_EQ(file->transformStatements, (std::vector<std::string>{" lx = log(x)"}));
    EXPECT_EQ(file->randomEffectStatements, (std::vector<std::string>{"re1 = id"}));
    // SIMPLE drops the text up to the first colon and keeps the rest as it is.
    EXPECT_EQ(file->simpleStatements,
              (std::vector<std::string>{" x | m", " w | z", " b | c", " no colon here"}));
}

TEST_F(Formula, EveryWaldtestKeywordOpensOneTest) {
    // Statements under one keyword form one joint test, so b1 and b2 share a group. TEST is
    // another spelling of WALDTEST, and the BURN command in between does not join the groups
    // around it.
    auto file = read("WALDTEST: b1 = 0; b2 = 0; TEST: b3 = b4; BURN: 5; WALDTEST: b5 = 0;");
    EXPECT_EQ(file->waldTests, (std::vector<std::vector<std::string>>{
                                   {"b1 = 0", "b2 = 0"}, {"b3 = b4"}, {"b5 = 0"}}));
    // A keyword alone opens a test with the statements that follow it.
    auto alone = read("WALDTEST:; b1 = 0; b2 = 0;");
    EXPECT_EQ(alone->waldTests, (std::vector<std::vector<std::string>>{{"b1 = 0", "b2 = 0"}}));
}

TEST_F(Formula, FilterIsOneStatement) {
    // Runs of blanks shrink to one, and the blank after the colon stays in front, as with
    // TRANSFORM.
    EXPECT_EQ(read("FILTER: x  > 1;")->filterText, " x > 1");
    const char* message =
        "ERROR: FILTER command has already been specified.\n"
        "       A FILTER command must be a single statemnt that\n"
        "       evaluates as TRUE or FALSE.\n"
        "       The statement begins on line 1 of the input file.";
    // A second statement under the same keyword and a second FILTER keyword must be refused alike,
    // since both would leave two conditions.
    EXPECT_EQ(errorOf("FILTER: x > 1; x < 5;"), message);
    EXPECT_EQ(errorOf("FILTER: x > 1; FILTER: x < 5;"), message);
}

TEST_F(Formula, SimulateEquationsAreSplitPerOutcome) {
    // Names on the left of "=" or "~" each get a copy of the right side, so "a b = x + 1" gives
    // two statements. The inputs with "<=", "==" and "!=" on the right check that a comparison is
    // not taken for the splitting operator; "p q ~~ r" and "h i <= 3" stay whole. ":=" is stored
    // as "=" under the block "def", and a new SIMULATE keyword drops the label "lvl2".
    auto file = read(
        "SIMULATE: a b = x + 1;\n"
        "c := 2 * x;\n"
        "d = x <= 1;\n"
        "e f ~ x == 1;\n"
        "g = x;\n"
        "p q ~~ r;\n"
        "h i <= 3;\n"
        "lvl2: k m = x != 2;\n"
        "SIMULATE: n = 1;");
    EXPECT_EQ(pairs(file->simulateStatements), (statements_t{{"a = x + 1", ""},
                                                              {"b = x + 1", ""},
                                                              {"c = 2 * x", "def"},
                                                              {"d = x <= 1", ""},
                                                              {"e ~ x == 1", ""},
                                                              {"f ~ x == 1", ""},
                                                              {"g = x", ""},
                                                              {"p q ~~ r", ""},
                                                              {"h i <= 3", ""},
                                                              {"k = x != 2", "lvl2"},
                                                              {"m = x != 2", "lvl2"},
                                                              {"n = 1", ""}}));
    // SIMULATE labels are no blocks of the model list.
    EXPECT_FALSE(file->blocks.contains("lvl2"));
}

}  // namespace
