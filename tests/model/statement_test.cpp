// MODEL regression statements to models: the fields the parser sets, the row
// labels and statement text of the result, and every reachable message.

#include <gtest/gtest.h>

#include <sstream>

#include "expr/defines.hpp"
#include "app/warning.hpp"
#include "model/model.hpp"
#include "tests/model/fixtures.hpp"

using telvo::Model;
using telvo::model::anyVariable;
using telvo_test::Fixture;
using telvo_test::makeFixture;

namespace {

// Names the four data sets by the two flags that fixtureFor() passes to makeFixture(): M2 and M2F
// turn the first on, S1F and M2F the second. The case tables use these names to pick the data that
// a statement is parsed against.
enum Data { S1, M2, S1F, M2F };

// Both fixtures with extra variables the message rows need: phantoms P (at the
// level of the data) and Q (at the top level), a three-category ordinal o3
// and a named random effect re.
Fixture fixtureFor(Data d) {
    Fixture f = makeFixture(d == M2 || d == M2F, d == S1F || d == M2F);
    // Levels are counted down from the top, so 0 is the highest level and L is the lowest of the
    // fixture. With S1 and S1F both are 0, and P and Q then sit at the same level; only with M2
    // and M2F do they differ.
    const unsigned L = (d == M2 || d == M2F) ? 1 : 0;
    f.add("P", L, 8);
    // The rows "s ~ P" and "y ~ 0 x Q" rely on this difference in M2: P at level 1 lies below the
    // outcome s, while Q at level 0 lies above y.
    f.add("Q", 0, 8);
    auto o3 = f.add("o3", L, 1);
    // The message for "logit(o3) ~ x" quotes the number of categories, so the size of this list is
    // part of an expected text.
    o3->categories = {1.0, 2.0, 3.0};
    f.add("re", 0, 13);
    return f;
}

// Gives a term as name, parameter and start value, for example "x" with start 0.5 becomes "x%0.5",
// and an intercept labelled b0 becomes "Intercept@b0". The start value has to be added here
// because Model::command() leaves it out, so the summary is where the tables check it.
std::string termText(const anyVariable& t) {
    std::string text = t.name() + t.param.name();
    if (t.param.hasStart) {
        // A stream prints 0.5 as "0.5" and 1 as "1", the form used in the expected strings;
        // std::to_string would print "0.500000".
        std::ostringstream os;
        os << "%" << t.param.startValue;
        text += os.str();
    }
    return text;
}

// For a computed term the text is its expression and parameter, so x*w fixed at 1 gives "x*w@1". A
// start value on a computation is not shown, unlike in the overload above.
std::string termText(const telvo::model::combinationOfAnyVariable& c) { return c.expression + c.param.name(); }

// Works for every element type that one of the termText() overloads accepts, which lets one
// function print outcomes, predictors, phantoms and computations. An empty list gives "[]", so a
// summary can state that no random effects were built.
template <typename T>
std::string listText(const std::vector<T>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? " " : "") + termText(items[i]);
    return text + "]";
}

// One line that describes what the parser built.
std::string summary(const Model& m) {
    std::string flags;
    // Adds a comma only when flags already holds a name, so two set flags read "fI,rI" and none
    // leaves the text empty. The order of the calls below fixes the order in the expected strings:
    // swapping two of them breaks every row where both flags are set.
    auto flag = [&](bool on, const char* name) {
        if (on) flags += (flags.empty() ? "" : ",") + std::string(name);
    };
    flag(m.fixedIntercept, "fI");
    flag(m.fixedInterceptSet, "fIS");
    flag(m.randomIntercept, "rI");
    flag(m.randomInterceptSet, "rIS");
    flag(m.interceptVariable, "iV");
    std::string text = "out=" + listText(m.outcomes) + " fixed=" + listText(m.fixed) +
                       " random=" + listText(m.random);
    // Phantoms and the two lists of computations are printed only when they hold something. A row
    // without "phantom=", "fc=" or "rc=" therefore still asserts that the list is empty, because
    // the whole string is compared.
    if (!m.phantom.empty()) text += " phantom=" + listText(m.phantom);
    if (!m.fixedCompute.empty()) text += " fc=" + listText(m.fixedCompute);
    if (!m.randomCompute.empty()) text += " rc=" + listText(m.randomCompute);
    // The "!" tells a link that the statement asked for from one that follows from the outcome:
    // "probit(u) ~ x" gives "link=2!", and plain "u ~ x" gives "link=2". The last pair is levels
    // and outcomeLevel, so in M2 the outcome y reads "1/0" and s, which is observed at the top
    // level, reads "0/1".
    text += " flags=" + flags + " link=" + std::to_string(m.link) + (m.explicitLink ? "!" : "") +
            " levels=" + std::to_string(m.levels) + "/" + std::to_string(m.outcomeLevel);
    return text;
}

// One row of the table: the statement is parsed against the given data, then summary is compared
// with the result of summary() and command with Model::command(). The two differ on purpose, as
// the first shows the parsed fields and the second the statement written back.
struct StatementCase {
    Data data;
    const char* statement;
    const char* summary;
    const char* command;
};

// Returns the text of whatever exception the constructor throws, or an empty string when the
// statement parses. A row that is wrongly accepted thus fails its comparison instead of passing
// unseen. Only the text is checked, not the exception type, since the handler takes
// std::exception.
std::string failure(Data d, const std::string& statement, telvo::evaluate::defines* defs = nullptr) {
    // Each call builds its own fixture because parsing marks the variables, and those marks
    // outlive a failed statement.
    Fixture f = fixtureFor(d);
    try {
        Model m(statement, f.list, defs);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Each side of a statement has its own intercept flags. In M2 "y ~ 0 x | x" drops the fixed
// intercept, giving "fixed=[x]" with fIS set and fI clear, while the random side still gets its
// default intercept and rI. Without a "|" part, the random intercept depends on the fixed one: "y
// ~ x" gets it, "y ~ 0 x" does not. rI and fI say that an intercept is in the model, rIS and fIS
// that the statement mentioned it.
TEST(ModelStatement, StatementsToModels) {
    // Rows worth knowing before a change: "1@0" acts like "0" and removes the intercept; "1@F"
    // puts F, fixed at 1, in its place and sets iV; "x@w" with w a variable turns into the
    // computation x*w fixed at 1; and "x*w@0" removes the term altogether. An outcome F gets no
    // default intercept, so "F ~ x" has no flags, and "F ~" is written back as "F ~ Intercept@0".
    const std::vector<StatementCase> cases = {
        {M2, "y ~ x",
         "out=[y] fixed=[Intercept x] random=[Intercept] flags=fI,rI link=0 levels=1/0", "y ~ Intercept x"},
        {M2, "y ~ x | x",
         "out=[y] fixed=[Intercept x] random=[Intercept x] flags=fI,rI link=0 levels=1/0",
         "y ~ Intercept x | Intercept x"},
        {M2, "y ~ 0 x | x", "out=[y] fixed=[x] random=[Intercept x] flags=fIS,rI link=0 levels=1/0",
         "y ~ x | Intercept x"},
        {M2, "y ~ 0 x", "out=[y] fixed=[x] random=[] flags=fIS link=0 levels=1/0", "y ~ x"},
        {M2, "y ~ x | 0 x", "out=[y] fixed=[Intercept x] random=[x] flags=fI,rIS link=0 levels=1/0",
         "y ~ Intercept x | x"},
        {M2, "y ~ x | 1[ID] x", "out=[y] fixed=[Intercept x] random=[Intercept[ID] x] flags=fI,rI,rIS link=0 levels=1/0",
         "y ~ Intercept x | Intercept[ID] x"},
        {M2, "y ~ x | x 1@v", "out=[y] fixed=[Intercept x] random=[Intercept@v x] flags=fI,rI,rIS link=0 levels=1/0",
         "y ~ Intercept x | Intercept@v x"},
        {S1, "y ~ 1@b0 x%0.5", "out=[y] fixed=[Intercept@b0 x%0.5] random=[] flags=fI,fIS link=0 levels=0/0",
         "y ~ Intercept@b0 x"},
        {S1, "y ~ 1@2", "out=[y] fixed=[Intercept@2] random=[] flags=fI,fIS link=0 levels=0/0", "y ~ Intercept@2"},
        {S1, "y ~ Intercept%0.5 x", "out=[y] fixed=[Intercept%0.5 x] random=[] flags=fI,fIS link=0 levels=0/0",
         "y ~ Intercept x"},
        {S1, "y ~ x 1@0", "out=[y] fixed=[x] random=[] flags=fIS link=0 levels=0/0", "y ~ x"},
        {M2F, "y ~ 1@F x", "out=[y] fixed=[F@1 x] random=[] flags=fI,fIS,iV link=0 levels=1/0", "y ~ F@1 x"},
        {S1, "y ~ x@w", "out=[y] fixed=[Intercept] random=[] fc=[x*w@1] flags=fI link=0 levels=0/0",
         "y ~ Intercept x*w@1"},
        {S1, "y ~ (x+w)@z", "out=[y] fixed=[Intercept] random=[] fc=[(x+w)*z@1] flags=fI link=0 levels=0/0",
         "y ~ Intercept (x+w)*z@1"},
        {S1, "y ~ x+w@z", "out=[y] fixed=[Intercept] random=[] fc=[(x+w)*z@1] flags=fI link=0 levels=0/0",
         "y ~ Intercept (x+w)*z@1"},
        {S1, "y ~ x*w@0 z", "out=[y] fixed=[Intercept z] random=[] flags=fI link=0 levels=0/0", "y ~ Intercept z"},
        {S1, "y ~ x*w@b", "out=[y] fixed=[Intercept] random=[] fc=[x*w@b] flags=fI link=0 levels=0/0",
         "y ~ Intercept x*w@b"},
        {S1, "y ~ x@w%0.5", "out=[y] fixed=[Intercept x@w%0.5] random=[] flags=fI link=0 levels=0/0",
         "y ~ Intercept x@w"},
        {S1, "y ~ x*z.lag", "out=[y] fixed=[Intercept] random=[] fc=[x*z.lag1] flags=fI link=0 levels=0/0",
         "y ~ Intercept x*z.lag1"},
        {S1, "y ~ x.lag z", "out=[y] fixed=[Intercept x.lag1 z] random=[] flags=fI link=0 levels=0/0",
         "y ~ Intercept x.lag1 z"},
        {S1, "y ~ x P", "out=[y] fixed=[Intercept x] random=[] phantom=[P] flags=fI link=0 levels=0/0",
         "y ~ Intercept x"},
        {S1, "probit(u) ~ x", "out=[u] fixed=[Intercept x] random=[] flags=fI link=2! levels=0/0",
         "probit(u) ~ Intercept x"},
        {S1, "u ~ x", "out=[u] fixed=[Intercept x] random=[] flags=fI link=2 levels=0/0", "u ~ Intercept x"},
        {S1, "logit(u) ~ x", "out=[u] fixed=[Intercept x] random=[] flags=fI link=3! levels=0/0",
         "logit(u) ~ Intercept x"},
        {S1, "n ~ x", "out=[n] fixed=[Intercept x] random=[] flags=fI link=3 levels=0/0", "n ~ Intercept x"},
        {S1, "n.missing ~ x", "out=[n.missing] fixed=[Intercept x] random=[] flags=fI link=2 levels=0/0",
         "n.missing ~ Intercept x"},
        {S1, "y.missing ~ x", "out=[y.missing] fixed=[Intercept x] random=[] flags=fI link=0 levels=0/0",
         "y.missing ~ Intercept x"},
        {S1, "yjt(y, lam) ~ x", "out=[yyjt(y,lam)@lam] fixed=[Intercept x] random=[] flags=fI link=4! levels=0/0",
         "yjt(y,lam) ~ Intercept x"},
        {S1, "yjt(y) ~ x", "out=[yyjt(y)%1] fixed=[Intercept x] random=[] flags=fI link=4! levels=0/0",
         "yjt(y) ~ Intercept x"},
        {S1, "log(Y + 1) ~ x", "out=[ylog(y+1)] fixed=[Intercept x] random=[] flags=fI link=0 levels=0/0",
         "log(y+1) ~ Intercept x"},
        {S1, "var(y) ~ 0", "out=[yvar(y)] fixed=[Intercept@0] random=[] flags=fIS link=7 levels=0/0",
         "var(y) ~ Intercept@0"},
        {S1, "var(u) ~ x", "out=[uvar(u)] fixed=[Intercept x] random=[] flags=fI link=7 levels=0/0",
         "var(u) ~ Intercept x"},
        {M2F, "F ~ x", "out=[F] fixed=[x] random=[] flags= link=0 levels=1/0", "F ~ x"},
        {M2F, "F ~ 1 x", "out=[F] fixed=[Intercept x] random=[] flags=fI,fIS link=0 levels=1/0", "F ~ Intercept x"},
        {M2F, "F ~", "out=[F] fixed=[] random=[] flags= link=0 levels=1/0", "F ~ Intercept@0"},
        {M2, "y ~ s x.mean", "out=[y] fixed=[Intercept s x.mean] random=[Intercept] flags=fI,rI link=0 levels=1/0",
         "y ~ Intercept s x.mean[ID]"},
        {M2, "s ~ x.mean", "out=[s] fixed=[Intercept x.mean] random=[] flags=fI link=0 levels=0/1",
         "s ~ Intercept x.mean[ID]"},
        {S1F, "y1 ~ F@1", "out=[y1] fixed=[Intercept F@1%1] random=[] flags=fI link=0 levels=0/0",
         "y1 ~ Intercept F@1"},
        {S1F, "y2 ~ F@2", "out=[y2] fixed=[Intercept F@2%1] random=[] flags=fI link=0 levels=0/0",
         "y2 ~ Intercept F@2"},
        {S1F, "y3 ~ F", "out=[y3] fixed=[Intercept F%1] random=[] flags=fI link=0 levels=0/0", "y3 ~ Intercept F"},
    };
    for (const auto& c : cases) {
        // Adds the statement to the report of either failed check below, since the rows share the
        // same two lines.
        SCOPED_TRACE(c.statement);
        Fixture f = fixtureFor(c.data);
        Model m(c.statement, f.list, nullptr);
        EXPECT_EQ(summary(m), c.summary);
        // The written form is normalised rather than echoed: the intercept is spelled out and
        // comes first, start values disappear, and x.mean gains its identifier. So "y ~ x | x 1@v"
        // comes back as "y ~ Intercept x | Intercept@v x".
        EXPECT_EQ(m.command(), c.command);
    }
    // Terms such as x@w warn as they are read; the warnings are not this
    // table's subject and must not reach the next test.
    telvo::warning::buffer.messages.clear();
}

// Parsing writes to the variables in the list as well as to the Model, and this test reads those
// side effects. The outcome is marked with usage 0 and a predictor with usage 1.
TEST(ModelStatement, VariableMarks) {
    Fixture f = fixtureFor(M2F);
    Model m("y ~ 1@F x", f.list, nullptr);
    // Here F stands in for the intercept through "1@F", which sets the flag just as a product with
    // F does further down.
    EXPECT_TRUE(f["F"]->latentAsPredictor);
    EXPECT_EQ(f["y"]->usage(), telvo::data::usage(0));
    EXPECT_EQ(f["x"]->usage(), telvo::data::usage(1));
    // A plain latent predictor does not set the factor-model flag.
    Fixture g = fixtureFor(S1F);
    Model y3("y3 ~ F", g.list, nullptr);
    // Has to run before the next Model is built, because that one uses the same list and sets the
    // flag on the same variable.
    EXPECT_FALSE(g["F"]->latentAsPredictor);
    // Since F is a variable, "x@F" is read as the product x*F, and F as part of a product sets the
    // flag.
    Model product("y ~ x@F", g.list, nullptr);
    EXPECT_TRUE(g["F"]->latentAsPredictor);
    // Marks stay when the statement fails later.
    Fixture h = fixtureFor(S1);
    // S1 has a single level, so the random part after "|" is refused. By then the outcome and the
    // fixed side have been read, which is why w and x carry their marks. Code that catches the
    // error and goes on with the same list will see them.
    EXPECT_THROW(Model("w ~ x | z", h.list, nullptr), telvo::error);
    EXPECT_EQ(h["w"]->usage(), telvo::data::usage(0));
    EXPECT_EQ(h["x"]->usage(), telvo::data::usage(1));
}

TEST(ModelStatement, MultivariateOutcomes) {
    Fixture f = fixtureFor(S1);
    // The first 44 characters are exactly the first line of the message with its line break.
    // Taking substr from position 0 is valid even for the empty string that failure() returns when
    // nothing is thrown.
    EXPECT_EQ(failure(S1, "(y1 y2) ~ x").substr(0, 44), "ERROR: Misspecified outcome transformation.\n");
    // This is a static switch shared by all models in the process. The four statements that depend
    // on it are parsed before it is turned off again, and the results are compared afterwards. The
    // three expected errors are caught inside failure(), so they do not skip the reset.
    Model::allow_multivariate = true;
    Model m("(y1 y2) ~ x", f.list, nullptr);
    std::string message = failure(S1, "(y1 u) ~ x");
    std::string indicator = failure(S1, "(y1 y.missing) ~ x");
    // In M2 y1 and s are observed at different levels, which gives a different message from the
    // two mixed pairs above.
    std::string levels = failure(M2, "(y1 s) ~ x");
    Model::allow_multivariate = false;
    EXPECT_EQ(summary(m), "out=[y1 y2] fixed=[Intercept x] random=[] flags=fI link=0 levels=0/0");
    EXPECT_EQ(m.name(), "(y1 y2)");
    EXPECT_EQ(m.var_param_name(), "y1.y2");
    // The order is variances, then the covariance, then the fixed effects outcome by outcome. For
    // two outcomes with an intercept and x each, that is 2 + 1 + 2 * 2 = 7 names.
    EXPECT_EQ(m.parameters(), (std::vector<std::string>{"Variance : Var(y1)", "Variance : Var(y2)",
                                                         "Variance : Cov(y1,y2)", "   Fixed : y1 ~ Intercept",
                                                         "   Fixed : y1 ~ x", "   Fixed : y2 ~ Intercept",
                                                         "   Fixed : y2 ~ x"}));
    // Runs parallel to the first three parameters: each variance becomes a standard deviation, and
    // the covariance becomes a correlation.
    EXPECT_EQ(m.standardized(), (std::vector<std::string>{" SD(y1)", " SD(y2)", "Cor(y1,y2)"}));
    EXPECT_TRUE(m.rsquare().empty());
    EXPECT_EQ(message,
              "ERROR: Currently multivariate outcomes are not supported for all variables.\n"
              "       Correlate the dependent variables instead using <->\n"
              "       Problem Specificaiton: '(y1 u) ~ x'");
    EXPECT_EQ(indicator,
              "ERROR: Currently multivariate outcomes are not supported with this model.\n"
              "       Correlate the dependent variables instead using <->\n"
              "       Problem Specificaiton: '(y1 y.missing) ~ x'");
    EXPECT_EQ(levels, "ERROR: Outcome Variables must be observed at the same level of measurement.");
}

TEST(ModelStatement, Messages) {
    telvo::evaluate::defines defs;
    // Needed only by the last check of this test; the rows of the table are parsed without
    // definitions.
    defs.define("m");
    struct Case {
        Data data;
        const char* statement;
        // A std::string rather than a pointer, because several rows join their text from pieces,
        // such as the shared prefix below or a run of spaces before a caret.
        std::string message;
    };
    // Ends with the indent of the next line, so that each row only has to append its statement
    // exactly as typed, spaces included.
    const std::string misspecified =
        "ERROR: Misspecified outcome transformation.\n       - There must be only one variable.\n"
        "       - Cannot contain 'vec' function.\n       - Cannot contain 'abs' function.\n"
        "       - Cannot contain 'ismissing' function.\n       - Cannot contain 'median' function.\n"
        "       - Cannot contain parameters.\n       Problem Specificaiton:\n         ";
    // The caret in the parenthesis messages is placed by column. Seven spaces and a quote come
    // first, so the text starts at column 8, counted from 0. In "~ x)" the stray parenthesis is at
    // column 11, hence 11 spaces; in "~ (x" the closing one is absent, and the caret stands at
    // column 12, just past the text. The order of checks shows too: "var(y) ~ x | x" reports the
    // absent cluster level with S1, and the variance model only with M2.
    const std::vector<Case> cases = {
        {S1, "  y x  ",
         "ERROR: The MODEL command \"y x\" is not correctly specified.\n       Each equation must be separated by "
         "semicolon and take on the following form:\n           outcome ~ predictors"},
        {S1, "(y ~ x",
         "ERROR: There are mismatched parentheses in the '(y ~ x' model:\n       \"(y\"\n          ^"},
        {S1, "log(1) ~ x", "ERROR: Unable to parse outcome transformation for:\n       \"log(1) ~ x\""},
        {S1, "log(y.missing) ~ x",
         "ERROR: Cannot perform transformations on missing data indicators.\n       Problem Specificaiton: "
         "'log(y.missing) ~ x'"},
        {S1, "log(P) ~ x",
         "ERROR: Cannot perform transformations on phantom variable.\n       Problem Specificaiton: 'log(P) ~ x'"},
        {M2, "log(x.mean) ~ z",
         "ERROR: Cannot perform transformations on dependent variable.\n       Problem Specificaiton: "
         "'log(x.mean) ~ z'"},
        {S1, "probit(u + c) ~ x", misspecified + "probit(u + c) ~ x"},
        {S1, "var(u, 2) ~ x", misspecified + "var(u, 2) ~ x"},
        {S1, "yjt(y, a, b) ~ x", misspecified + "yjt(y, a, b) ~ x"},
        {S1, "log(y + x) ~ z", misspecified + "log(y + x) ~ z"},
        {S1, "logit(c) ~ x",
         "ERROR: Ordinal Logit link is only avaiable for 0/1 data.\n       Use NOMINAL command for other types of "
         "binary variables."},
        {S1, "logit(o3) ~ x",
         "ERROR: Logit link is currently only avaiable for binary and nominal variables.\n       Variable 'o3' has "
         "3 categories."},
        {S1, "probit(n) ~ x",
         "ERROR: Probit link is currently not avaiable for nominal variables.\n       Variable 'n' is defined as "
         "nominal."},
        {S1, "exp(u) ~ x",
         "ERROR: Cannot recognize link function for normal distribution models.\n       Problem Specificaiton: "
         "'exp(u) ~ x'"},
        {S1, "yjt(y, x) ~ 1",
         "ERROR: Lambda parameter in Yeo-Johnson outcome transformation cannot\n       share a variable's name. "
         "Problem model:\n       'yjt(y, x) ~ 1'"},
        {M2, "ID ~ x", "ERROR: The identifier variable cannot be a dependent variable."},
        {S1, "Intercept ~ x", "ERROR: The intercept cannot be a dependent variable."},
        {S1, "n.2 ~ x", "ERROR: Dummy code dependent variables are not currently supported."},
        {S1, "x.lag ~ z",
         "ERROR: The dependent variable is invalid. It must be a normal variable or a missing data indicator."},
        {S1, "re ~ z",
         "ERROR: The dependent variable is invalid. It must be a normal variable or a missing data indicator."},
        {S1, "y ~ (x", "ERROR: There are mismatched parentheses in the 'y' model:\n       \"~ (x\"\n" +
                           std::string(12, ' ') + "^"},
        {S1, "y ~ x)", "ERROR: There are mismatched parentheses in the 'y' model:\n       \"~ x)\"\n" +
                           std::string(11, ' ') + "^"},
        {S1, "y ~ 1%abc", "ERROR: Non-numeric given as starting value. Specificaiton : '1%abc'"},
        {S1, "y ~ x*w%abc", "ERROR: Non-numeric given as starting value. Specificaiton : 'x*w%abc'"},
        {S1, "y ~ 1@(a+b)",
         "ERROR: Unable to parse fixing of the intercept. This cannot be\n       a computation or a defined "
         "statement.\n       Problem Specificaiton: 'y ~ 1@(a+b)'"},
        {S1, "y ~ 1 Intercept",
         "ERROR: Multiple intercepts are specified.\n       There can only be one inercept per model.\n"
         "       Problem Specificaiton: 'y ~ 1 Intercept'"},
        {S1, "y ~ y", "ERROR: Cannot include outcome as a predictor."},
        {S1, "y ~ x*y", "ERROR: Cannot include outcome as a predictor."},
        // Nor as its own random slope, in any form of the random side.
        {M2, "y ~ x | y", "ERROR: Cannot include the outcome 'y' as a random effect.\n       Problem statement: y ~ x | y"},
        {M2, "y ~ x | 1 y@tau",
         "ERROR: Cannot include the outcome 'y' as a random effect.\n       Problem statement: y ~ x | 1 y@tau"},
        {M2, "y ~ x | y[ID]",
         "ERROR: Cannot include the outcome 'y' as a random effect.\n       Problem statement: y ~ x | y[ID]"},
        {S1, "y ~ x*normal(0,1)", "ERROR: 'normal' function can only be used in TRANSFORM command."},
        {S1, "y ~ x | x",
         "ERROR: Cannot specify Random effects for single-level model.\n"
         "       The random effects after \"|\" vary over clusters, and no CLUSTERID\n"
         "       command names the cluster identifier: add one to the input file\n"
         "       (for example CLUSTERID: school;).\n       Misspecified Model statement:\n"
         "         \"y ~ x | x\""},
        {S1, "var(y) ~ x | x",
         "ERROR: Cannot specify Random effects for single-level model.\n"
         "       The random effects after \"|\" vary over clusters, and no CLUSTERID\n"
         "       command names the cluster identifier: add one to the input file\n"
         "       (for example CLUSTERID: school;).\n       Misspecified Model statement:\n"
         "         \"var(y) ~ x | x\""},
        {M2, "var(y) ~ x | x",
         "ERROR: Cannot specify Random effects for variance models directly.\n       Specify random effects using "
         "the LATENT command.\n       Misspecified Model statement:\n         \"var(y) ~ x | x\""},
        {M2, "y ~ x | (x", "ERROR: There are mismatched parentheses in the 'y' model:\n       \"| (x\"\n" +
                               std::string(12, ' ') + "^"},
        {M2, "y ~ x | 1 Intercept",
         "ERROR: Multiple random intercepts are specified.\n       There can only be one inercept per model.\n"
         "       Problem Specificaiton: 'y ~ x | 1 Intercept'"},
        {M2, "y ~ x | x*z[ID]",
         "ERROR: Cannot select specific for random effects with computations.\n       You must manually specify "
         "random effects via the LATENT command.\n       See 'x*z[ID]'"},
        {M2, "y ~ x | (x*z@b)",
         "ERROR: Computation misspecified: \"(x*z@b)\n       fixing or start values must be outside of "
         "parentheses."},
        {M2, "s ~ x",
         "ERROR: The predictor \"x\" is observed at a lower\n       level than the outcome (s) it predicts."},
        {M2, "s ~ x*z",
         "ERROR: The predictor \"x*z\" is observed at a lower\n       level than the outcome (s) it predicts."},
        {M2, "y ~ x | log(s)",
         "ERROR: The random predictor \"log(s)\" is single-level.\n       Random predictors must at least have "
         "two-levels."},
        {M2, "y ~ x | x@2",
         "ERROR: The random effect variance for 'x' cannot\n       be fixed to a value.\n       Problem model: y"},
        {M2, "y ~ x | (x*z)@2",
         "ERROR: The random effect variance for 'x*z' cannot\n       be fixed to a value.\n       Problem model: y"},
        {M2, "y ~ x | n@v",
         "ERROR: The random effect variance label 'v' cannot\n       be assigned to more than one parameter. \n"
         "       Problem model: y"},
        {M2, "s ~ P",
         "ERROR: The phantom variable for \"P\" is observed at a lower\n       level than the outcome (s) it "
         "predicts."},
        {M2, "y ~ 0 x Q",
         "ERROR: The phantom variable for \"Q\" predicts a level\n       that doesn't exist for the outcome (y)."},
        {S1, "n ~ x P", "ERROR: Nominal outcomes (n) cannot contain correlated residuals."},
        {S1, "k ~ x", "ERROR: Cannot find variable \"k\" in VARIABLE command."},
        // Outcome words outside parentheses are joined into one name.
        {S1, "y1 y2 ~ x", "ERROR: Cannot find variable \"y1y2\" in VARIABLE command."},
    };
    // Compares whole messages, so a change of wording, indent or line break in the parser has to
    // be made here as well. The streamed statement tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(failure(c.data, c.statement), c.message) << c.statement;

    // With m in the definitions, the outcome gets its own message instead of the "Cannot find
    // variable" one that the unknown name k gets in the table.
    EXPECT_EQ(failure(S1, "m ~ x", &defs),
              "ERROR: Cannot have variables defined in the MODEL command as outcomes.\n       Use the TRANSFORM "
              "command instead. See:\n       \"m ~ x\"");
}

// The fixture is built by hand without the variable "1" that the three-level fixtures below add
// first. A model with an intercept needs that column, and its absence is reported as error_debug
// with a bare text, not as a message about the user's statement.
TEST(ModelStatement, NoConstantColumnIsAnInternalFault) {
    Fixture f;
    f.add("y", 0, 0);
    f.add("x", 0, 0);
    try {
        Model m("y ~ x", f.list, nullptr);
        // Reached only if nothing was thrown; FAIL() then ends the test at once. An exception of
        // another type is not caught here and fails the test too.
        FAIL();
    } catch (const telvo::error_debug& e) {
        // Both sides are character pointers, so EXPECT_STREQ is needed to compare the text and not
        // the addresses.
        EXPECT_STREQ(e.what(), "No intercept!");
    }
    // The same list is enough once "0" removes the intercept, which shows that the column is asked
    // for only when it is used.
    Model noIntercept("y ~ 0 x", f.list, nullptr);
    EXPECT_EQ(noIntercept.command(), "y ~ x");
}

TEST(ModelStatement, ThreeLevelRandomEffects) {
    // ID3 the top identifier, ID2 the middle one; y and x at level 1, m2 at level 2.
    Fixture f;
    f.add("1", 0, 5);
    auto y = f.add("y", 2, 0);
    auto x = f.add("x", 2, 0);
    f.add("m2", 1, 0);
    f.add("ID3", 0, 18);
    f.add("ID2", 1, 18);
    // Called after the last variable is added and before the first Model is built, so both
    // identifiers are already in the list.
    f.list.update_id();
    Model m("y ~ x | x", f.list, nullptr);
    // Counts the cluster levels above the observations, here ID2 and ID3; the two-level data of
    // the table above give 1.
    EXPECT_EQ(m.levels, 2);
    EXPECT_EQ(m.identifiers.size(), 2u);
    // Identifiers run from the innermost level outwards: ID2 comes first although ID3 was added
    // before it.
    EXPECT_EQ(m.identifiers[0]->name, "ID2");
    // Each cluster level lists the lower triangle of its covariance matrix row by row:
    // Var(Intercept), Cov(x,Intercept), Var(x). With L2 before L3, the residual variance and two
    // fixed effects, that makes 3 + 3 + 1 + 2 = 9 names.
    EXPECT_EQ(m.parameters(),
              (std::vector<std::string>{"Variance : L2 : Var(Intercept)", "Variance : L2 : Cov(x,Intercept)",
                                        "Variance : L2 : Var(x)", "Variance : L3 : Var(Intercept)",
                                        "Variance : L3 : Cov(x,Intercept)", "Variance : L3 : Var(x)",
                                        "Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(m.reName(0), "[ID2]");
    // The index runs through the random terms level by level. With two terms per level, 3 is 1 * 2
    // + 1, the second term of the second identifier. The intercept at index 0 has no name before
    // its bracket.
    EXPECT_EQ(m.reName(3), "x[ID3]");

    try {
        // The outcome m2 is at level 1 and x at level 2, one step lower, so x cannot have a random
        // slope for it.
        Model bad("m2 ~ 1 | x", f.list, nullptr);
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(),
                     "ERROR: The random predictor \"x\" is observed at a lower\n       level than the outcome (m2) it "
                     "predicts.");
    }
    // A label on a term random at both levels names its variance at each:
    // one value the levels share.
    EXPECT_NO_THROW(Model("y ~ x | x@v", f.list, nullptr));
    // A label on a random effect of one level only is accepted.
    Model one("y ~ x | x[ID3]@v", f.list, nullptr);
    // The default random intercept and x: restricting x to ID3 does not add an entry or remove the
    // intercept.
    EXPECT_EQ(one.random.size(), 2u);
}

TEST(ModelStatement, LagRandomSlopeDropsItsIdentifierWithAWarning) {
    Fixture f;
    f.add("1", 0, 5);
    f.add("y", 2, 0);
    f.add("x", 2, 0);
    f.add("ID3", 0, 18);
    f.add("ID2", 1, 18);
    f.list.update_id();
    // The same statement without brackets serves as the reference: every bracketed form in the
    // loop must give its parameter list, which proves that the identifier had no effect beyond the
    // warning.
    const Model plain("y ~ y.lag x | y.lag", f.list, nullptr);
    // The first line quotes the term as typed, label included, while the later line uses the
    // normalised name y.lag1 even when the lag was written without its number.
    const auto warning = [](const std::string& term, const std::string& id) {
        return "WARNING: The random slope \"" + term + "\" is a lag, which takes no identifier:\n"
               "         the identifier " + id + " is dropped, and the random slope of y.lag1\n"
               "         is taken at every cluster level.";
    };
    // Covers both identifiers, a bracket before and after the lag, an explicit lag number and a
    // label. The temporary vector lives as long as the loop, so the references in each pair stay
    // valid.
    for (const auto& [term, id] : std::vector<std::pair<std::string, std::string>>{
             {"y.lag[ID2]", "[ID2]"}, {"y.lag[ID3]", "[ID3]"}, {"y[ID2].lag", "[ID2]"}, {"y.lag1[ID2]@v", "[ID2]"}}) {
        // The buffer is global and keeps growing, so it must be emptied before each parse for the
        // count of one to refer to this term alone.
        telvo::warning::buffer.messages.clear();
        const Model m("y ~ y.lag x | " + term, f.list, nullptr);
        // The slope of the lag at both levels, as without the brackets.
        EXPECT_EQ(m.parameters(), plain.parameters()) << term;
        // An assertion and not an expectation, because the next line reads element 0 and must not
        // run on an empty buffer.
        ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u) << term;
        EXPECT_EQ(telvo::warning::buffer.messages[0].text, warning(term, id));
    }
    // With one cluster level the slope is at that level whatever the
    // brackets say: nothing to warn of.
    const Fixture two = makeFixture(true);
    // Removes the warning left by the last round of the loop, which would otherwise fail the final
    // check.
    telvo::warning::buffer.messages.clear();
    const Model m("y ~ y.lag x | y.lag[ID]", two.list, nullptr);
    // Builds the reference model before the buffer is checked, so the check covers the forms with
    // and without the bracket.
    EXPECT_EQ(m.parameters(), Model("y ~ y.lag x | y.lag", two.list, nullptr).parameters());
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

TEST(ModelStatement, VariableAfterTheAtMarkNamesTheReadingTaken) {
    // Without a start value the name of a data variable after "@" makes the
    // product fixed at 1; with one it labels the slope. Each warning names
    // the reading taken.
    const auto product = [](const std::string& token, const std::string& productText, const std::string& head) {
        return "WARNING: In \"" + token + "\" the name after \"@\" is the variable 'w'. The term is\n"
               "         the product " + productText + ", with its coefficient fixed at 1; it is not a slope of " +
               head + "\n         labelled w. To label the slope, choose a name that is no variable.";
    };
    // The message also quotes the token without its start value, cut at the "%": "x@w%0.5" gives
    // "x@w". Every token passed here contains a "%". The product is passed separately because it
    // cannot be formed by joining head and label: for the head "x+z" it is "(x+z)*w".
    const auto label = [](const std::string& token, const std::string& head, const std::string& productText) {
        return "WARNING: In \"" + token + "\" the name after \"@\" is the variable 'w'. With the\n"
               "         start value after it, the term is the slope of " + head + " labelled w, and\n"
               "         w is no part of it; \"" + token.substr(0, token.find('%')) +
               "\" without a start value is the\n         product " + productText + ", with its coefficient fixed at 1.";
    };
    // In the last row "@" applies to the whole sum, not to z alone. The command keeps the sum as
    // typed, "x+z@w", and only the product named in the warning needs parentheses.
    const struct {
        const char* statement;
        const char* command;
        std::string warning;
    } cases[] = {
        {"y ~ x@w", "y ~ Intercept x*w@1", product("x@w", "x*w", "x")},
        {"y ~ x@w%0.5", "y ~ Intercept x@w", label("x@w%0.5", "x", "x*w")},
        {"y ~ x.mean@w%0.5", "y ~ Intercept x.mean[ID]@w", label("x.mean@w%0.5", "x.mean", "x.mean*w")},
        {"y ~ (x+z)@w%0.5", "y ~ Intercept (x+z)@w", label("(x+z)@w%0.5", "(x+z)", "(x+z)*w")},
        {"y ~ x+z@w%0.5", "y ~ Intercept x+z@w", label("x+z@w%0.5", "x+z", "(x+z)*w")},
    };
    for (const auto& c : cases) {
        telvo::warning::buffer.messages.clear();
        // Two-level data are used because the x.mean row needs a cluster identifier. The default
        // random intercept that comes with them is not written by command(), so the expected
        // commands have no "|" part.
        Fixture f = fixtureFor(M2);
        const Model m(c.statement, f.list, nullptr);
        EXPECT_EQ(m.command(), c.command);
        ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u) << c.statement;
        EXPECT_EQ(telvo::warning::buffer.messages[0].text, c.warning);
    }
    // A name that is no variable, and the constant, are labels without a word.
    telvo::warning::buffer.messages.clear();
    Fixture f = fixtureFor(S1);
    // The model is a temporary and is gone after this line, but any warning it raised would still
    // be in the global buffer for the check below.
    Model("y ~ x@b%0.5 z@1%0.5", f.list, nullptr);
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}
