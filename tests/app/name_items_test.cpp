// The NOMINAL and DROPOUT items.

#include <cmath>

#include <gtest/gtest.h>

#include "app/dropout_name.hpp"
#include "app/nominal_name.hpp"
#include "input_file_test_support.hpp"

namespace {

// Builds the complete expected text, so a comparison with it fixes the wording, the line breaks
// and the echoed item. The item comes last with nothing after it, so for an empty item the message
// ends right after "Problem command: ".
std::string nominalMessage(const std::string& item) {
    return "ERROR: NOMINAL command not correctly specified.\n"
           "       Names must take on the following form:\n\n"
           "       NOMINAL: variable_name(reference_value);\n\n"
           "       Problem command: " +
           item;
}

// Takes the whole statement rather than one item, since a DROPOUT error echoes everything after
// the keyword, spaces and stray parentheses included.
std::string dropoutMessage(const std::string& statement) {
    return "ERROR: DROPOUT command not correctly specified.\n"
           "       Names must take on the following form:\n\n"
           "       DROPOUT: indicator_name = variable (type);\n\n"
           "       Problem command: " +
           statement;
}

TEST(NominalName, NamesAndReferences) {
    struct row {
        const char* item;
        const char* name;
        double reference;  // NaN: none
    };
    const double none = std::nan("");
    // The last parenthesised group is the reference, so "a(b)(3)" gives the name "a(b)" and the
    // reference 3. A missing closing parenthesis is tolerated, blanks around the number are
    // dropped, and exponents are read, 1e1 giving 10.
    const row rows[] = {
        {"x", "x", none},     {"x(2)", "x", 2},     {"x( 2.5 )", "x", 2.5},
        {"x(-1)", "x", -1},   {"x(2", "x", 2},      {"a(b)(3)", "a(b)", 3},
        {"y.1(1e1)", "y.1", 10},
    };
    for (const row& r : rows) {
        nominal_name item(r.item);
        EXPECT_EQ(item.name, r.name) << r.item;
        // NaN is unequal to itself, so an EXPECT_EQ would fail on the very rows where no reference
        // is the right result.
        if (std::isnan(r.reference))
            EXPECT_TRUE(std::isnan(item.reference)) << r.item;
        else
            EXPECT_EQ(item.reference, r.reference) << r.item;
    }
}

TEST(NominalName, MalformedItemsShowTheForm) {
    // An opening parenthesis may stay unclosed, as in "x(2" above, but a closing one needs an
    // opening one before it. An empty name, an empty reference and a reference that is no number
    // are refused too.
    for (const char* item : {"x(a)", "(2)", "x)2(", "x2)", "x()", ""}) {
        try {
            // The constructor has to throw. If it returns, the failure is recorded and the loop
            // goes on, so one accepted item does not hide the others.
            nominal_name n(item);
            ADD_FAILURE() << "accepted " << item;
        } catch (const telvo::error& e) {
            EXPECT_EQ(e.what(), nominalMessage(item));
        }
    }
}

TEST(DropoutName, IndicatorVariableAndType) {
    struct row {
        const char* text;
        const char* name;
        const char* variable;
        int type;
    };
    // Case is ignored and both orders of monotone and missing give 3. Having no type, ordinal and
    // binary all give 0, while nominal shares 1 with mixture. Text after the closing parenthesis
    // is dropped, and "d = (binary)" is accepted with an empty variable.
    const row rows[] = {
        {"d = y", "d", "y", 0},
        {"d = y (mixture)", "d", "y", 1},
        {"d=y(Monotone Missing)", "d", "y", 3},
        {"d = y (missing monotone)", "d", "y", 3},
        {"d = y (NOMINAL)", "d", "y", 1},
        {"d = y (monotone)", "d", "y", 2},
        {"d = y (missing)", "d", "y", 4},
        {"  d = y ( ordinal )  ", "d", "y", 0},
        {"d = y (binary) extra", "d", "y", 0},
        {"d = (binary)", "d", "", 0},
    };
    for (const row& r : rows) {
        dropout_name item(r.text);
        EXPECT_EQ(item.name, r.name) << r.text;
        EXPECT_EQ(item.variable, r.variable) << r.text;
        EXPECT_EQ(item.type, r.type) << r.text;
    }
}

TEST(DropoutName, MalformedStatementsShowTheForm) {
    // Unlike a NOMINAL reference, a type left unclosed is an error. Each side of the single equals
    // sign holds one word, and a parenthesis on the indicator's side is refused.
    for (const char* text : {"d y = z", "d = y z", "d = = y", "d == y", "d = y (binary",
                             "d = y binary", "", "d = y )binary(", "d(x) = y"}) {
        try {
            dropout_name d(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const telvo::error& e) {
            EXPECT_EQ(e.what(), dropoutMessage(text)) << text;
        }
    }
}

TEST(DropoutName, UnknownTypesNameTheWord) {
    // The first word has two blanks. With one blank it would be type 3, so the blanks inside a
    // type are significant. The empty word is an error here, although a statement without
    // parentheses gets type 0.
    for (const char* word : {"missing  monotone", "x", ""}) {
        try {
            dropout_name::parseType(word);
            ADD_FAILURE() << "accepted " << word;
        } catch (const telvo::error& e) {
            EXPECT_EQ(e.what(),
                      std::string("ERROR: DROPOUT command did not have the correct type.\n"
                                  "       The types are (dropout), (mixture), (monotone), "
                                  "(missing), or (monotone missing).\n"
                                  "       Specified Type: ") +
                          word);
        }
    }
}

using NameCommands = InputFileTest;

TEST_F(NameCommands, NominalAndDropoutStatements) {
    // The range c1:c2 expands to two names and the second NOMINAL statement appends, giving a, b,
    // c1, c2, d. The line break inside the last statement counts as a blank.
    auto file = read("NOMINAL: a b(2) c1:c2; NOMINAL: d(0); DROPOUT: r1 = y1; DROPOUT: r2 =\ny2 "
                     "(mixture);");
    ASSERT_EQ(file->nominalNames.size(), 5u);
    EXPECT_EQ(file->nominalNames[1].name, "b");
    EXPECT_EQ(file->nominalNames[1].reference, 2.0);
    EXPECT_EQ(file->nominalNames[3].name, "c2");
    // A reference of 0 is a real value and must stay distinct from the NaN that marks a missing
    // one.
    EXPECT_EQ(file->nominalNames[4].reference, 0.0);
    ASSERT_EQ(file->dropoutNames.size(), 2u);
    EXPECT_EQ(file->dropoutNames[1].name, "r2");
    EXPECT_EQ(file->dropoutNames[1].variable, "y2");
    EXPECT_EQ(file->dropoutNames[1].type, 1);
    EXPECT_TRUE(InputFile::equal_time);
}

TEST_F(NameCommands, CenterItems) {
    // A prefix holds for the names up to the next comma, and a trailing comma adds nothing. CGM
    // feeds the grand-mean list and CWC the group-mean list, and the second statement appends to
    // what the first one stored.
    auto file = read("CENTER: groupmean = x1 x2, grandmean = x3; CENTERING: CGM x4:x5 , CWC=x6 ,;");
    EXPECT_EQ(file->groupMeanNames, (std::vector<std::string>{"x1", "x2", "x6"}));
    EXPECT_EQ(file->grandMeanNames, (std::vector<std::string>{"x3", "x4", "x5"}));

    // Plain names are grand-mean centring before any CLUSTERID statement.
    auto single = read("CENTER: x y; CLUSTERID: id;");
    EXPECT_EQ(single->grandMeanNames, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(single->groupMeanNames.empty());
}

TEST_F(NameCommands, LatentAndPhantomLevels) {
    // The level prefix ends at the comma, so F3 falls under the empty key, which stands for names
    // without a level. The prefix "ID" of the second statement joins the existing "id" key, and
    // the size check below would catch a separate one.
    auto file = read("LATENT: id = F1 F2, F3; factors: ID = G1:G2 ; PHANTOM: p1 ,; phantoms: "
                     "school=p2,;");
    EXPECT_EQ(file->latentNames.at("id"), (std::vector<std::string>{"F1", "F2", "G1", "G2"}));
    EXPECT_EQ(file->latentNames.at(""), (std::vector<std::string>{"F3"}));
    EXPECT_EQ(file->latentNames.size(), 2u);
    EXPECT_EQ(file->phantomNames.at(""), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(file->phantomNames.at("school"), (std::vector<std::string>{"p2"}));
    EXPECT_EQ(file->phantomNames.size(), 2u);
}

}  // namespace
