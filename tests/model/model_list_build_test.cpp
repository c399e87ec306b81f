// Filling a model list: MODEL define statements and their late binding,
// PARAMETER priors and computations.

#include <gtest/gtest.h>

#include <functional>

#include "app/error.hpp"
#include "expr/defines.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

// Turns the outcome of an action into text, the what() of a std::exception or "accepted" when
// nothing is thrown, so a statement that is wrongly let through shows up as a readable mismatch.
// Exceptions of other types pass through.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// Changes the list in place and resolves names against the fixture's variables. A refused
// statement throws, so those cases go through messageOf.
void define(telvo::ModelList& list, Fixture& f, const std::string& text) {
    list.add_define(telvo::block::one_model(text, "model"), f.list);
}

}  // namespace

TEST(ModelListBuild, DefineStatementsBindDataColumns) {
    auto f = makeFixture(false);
    // Parsing must leave m unregistered although the statement is in the command: the next call
    // adds it, and a second definition of one name throws, as "M = z" shows below.
    auto list = parseCommand(f, {"w ~ m", "m = x + y"});
    define(list, f, "m = x + y");
    const auto* m = list.defines->find("m");
    ASSERT_NE(m, nullptr);
    // m keeps its right-hand side as text under kind 4, while the column x it reads gets an entry
    // of its own under kind 2.
    EXPECT_EQ(m->kind, 4);
    EXPECT_EQ(m->expression, "x + y");
    EXPECT_EQ(list.defines->find("x")->kind, 2);
    // x and y enter the command only through m, yet both must count as covariates. The usage is
    // held by the fixture's variables, not by the list.
    EXPECT_EQ(f["x"]->usage(), telvo::data::usage::covariate);
    EXPECT_EQ(f["y"]->usage(), telvo::data::usage::covariate);
    ASSERT_EQ(list.definedVariables.size(), 1u);
    EXPECT_EQ(list.definedVariables[0].first, "m");
    EXPECT_EQ(list.definedVariables[0].second.terms.size(), 2u);

    // Names are compared without regard to case, so M collides with m and the message gives the
    // lower-case form. The list must stay usable after the refusal, because the next define has to
    // succeed.
    EXPECT_EQ(messageOf([&] { define(list, f, "M = z"); }),
              "ERROR: The defined variable 'm' already exists.\n       Use a different name or do not redefine the "
              "variable in\n       MODEL command.");
    define(list, f, "r = uniform(0, 1) + x");
    EXPECT_EQ(list.defines->find("r")->kind, 4);
}

TEST(ModelListBuild, RefusedDefineStatements) {
    // An empty message marks a row whose full text is not compared.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x = y + 1", "ERROR: defined variable name already exists in the dataset.\n       Problem command: x = y + 1"},
        {"a b = y", "ERROR: defined variable names cannot include spaces.\n       Problem command: a b = y"},
        {"a = y@2", "ERROR: Cannot include @ or % when defining a variable.\n       Problem command: a = y@2"},
        {"a = ", "ERROR: No command specified on the right hand side of the MODEL define statement.\n       "
                 "Problem command: a = "},
        {"a = ismissing(x)", "ERROR: 'ismissing' function can only be used in TRANSFORM command."},
        {"a = n * 2",
         "ERROR: The variable (n) in the MODEL define statement refers to\n       more than one column (i.e., nominal "
         "variable or latent means).\n       Model defines must only generate one new variable.\n       Problem "
         "command: a = n * 2"},
        {"a = (x", ""},
    };
    // A define can change both the list and the column usage, so each row gets a fresh fixture and
    // no row depends on the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto f = makeFixture(false);
        auto list = parseCommand(f, {"y ~ x"});
        const std::string message = messageOf([&] { define(list, f, c.first); });
        if (c.second.empty()) {
            EXPECT_NE(message.find("\n       See \"a = (x\""), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, c.second);
        }
    }
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x"});
    // Without an equals sign the statement is refused with a plain message that has neither the
    // ERROR prefix nor the quoted command.
    EXPECT_EQ(messageOf([&] { define(list, f, "no define here"); }), "No define in statement");
}

TEST(ModelListBuild, LateBindingOfCountedColumns) {
    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x"});
    define(list, f, "m = w.mean");
    const auto* pending = list.defines->find("w.mean");
    ASSERT_NE(pending, nullptr);
    // A name whose column does not exist yet is no error at this point: it waits under kind 1
    // until update_def binds it.
    EXPECT_EQ(pending->kind, 1);
    // The set-up adds the latent-mean column of w, then binds the name.
    const unsigned column = f.next++;
    // The column has to be registered before update_def runs, since the binding writes its number
    // into the expression.
    f["w"]->setMean(column);
    list.update_def();
    // The entry is looked up again instead of read through the earlier pointer, so the check does
    // not rely on update_def leaving entries where they were.
    EXPECT_EQ(list.defines->find("w.mean")->kind, 2);
    EXPECT_EQ(list.defines->find("w.mean")->expression, "#DATA(" + std::to_string(column) + ")");

    // A lag binds to the lag-1 column of its variable.
    auto l = makeFixture(false);
    auto lagged = parseCommand(l, {"y ~ x"});
    define(lagged, l, "m = w.lag");
    ASSERT_NE(lagged.defines->find("w.lag"), nullptr);
    EXPECT_EQ(lagged.defines->find("w.lag")->kind, 1);
    const unsigned lagColumn = l.next++;
    l["w"]->setLagged(1, lagColumn);
    lagged.update_def();
    EXPECT_EQ(lagged.defines->find("w.lag")->expression, "#DATA(" + std::to_string(lagColumn) + ")");

    auto g = makeFixture(true);
    auto missing = parseCommand(g, {"y ~ x"});
    define(missing, g, "m = w.mean");
    // The define itself was accepted; the failure comes only when update_def finds no mean column
    // for w.
    EXPECT_EQ(messageOf([&] { missing.update_def(); }), "Could not find defined variable");
}

TEST(ModelListBuild, ParameterStatements) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@a"});
    list.add_parameter("a b ~ normal(0, 1)");
    list.add_parameter("b ~ normal(0, 2)");
    list.add_computation("d = a - b");
    // One model and three statements give five entries because "a b" expands to one prior for each
    // name: 1 + 2 + 1 + 1. The second prior for b is accepted.
    ASSERT_EQ(list.models.size(), 5u);
    EXPECT_EQ(list.models[1].blockName, "#_parameter");
    // Priors and computations carry the two highest 32-bit values as block ids, 2^32 - 2 and 2^32
    // - 1.
    EXPECT_EQ(list.models[1].blockId, 4294967294u);
    EXPECT_EQ(list.models[3].kind(), 10);
    EXPECT_EQ(list.models[4].blockName, "#_computation");
    EXPECT_EQ(list.models[4].blockId, 4294967295u);

    // Unlike b, which may take several priors, a computed name is closed once defined: neither
    // another computation nor a prior may name d.
    EXPECT_EQ(messageOf([&] { list.add_computation("d = a * 2"); }),
              "ERROR: The PARAMETER command \"d = a * 2\" is not correctly specified.\n       The defined parameter has "
              "already been specified.");
    EXPECT_EQ(messageOf([&] { list.add_parameter("d ~ normal(0, 1)"); }),
              "ERROR: The PARAMETER command \"d ~ normal(0, 1)\" is not correctly specified.\n       The defined "
              "parameter has already been specified.");
    // The statement starts with a blank, which the quoted command in the message no longer has.
    EXPECT_EQ(messageOf([&] { list.add_parameter(" a normal(0, 1)"); }),
              "ERROR: The PARAMETER command \"a normal(0, 1)\" is not correctly specified.\n       Each equation must "
              "be separated by semicolon and take one of the following forms:\n           parameter ~ "
              "distribution(input1, input2);");
    EXPECT_EQ(messageOf([&] { list.add_computation("e a * 2"); }),
              "ERROR: The PARAMETER command \"e a * 2\" is not correctly specified.\n       Each equation must be "
              "separated by semicolon and take one of the following forms:\n           parameter = computation;");
}
