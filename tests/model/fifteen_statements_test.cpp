// The fifteen reference statements, one table: each row parses a statement
// and checks the built model's fields, rows and text, or the exact message.
// T14 and T15 are MODEL-command statements; here they appear as the
// regressions their grammar generates, and T15's block as the model list
// assembles it.

#include <gtest/gtest.h>

#include <optional>

#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "app/warning.hpp"
#include "model/model.hpp"
#include "tests/model/fixtures.hpp"

using telvo::Model;
using telvo::model::anyVariable;
using telvo_test::Fixture;
using telvo_test::makeFixture;
using strings = std::vector<std::string>;

namespace {

// Parses one statement at a time with the Model constructor and compares the result with a table
// row. The enum value in a row picks the variable list, which fixtureFor builds anew, and the row
// tells whether the constructor should throw or return. A refused row ends at its message; a
// parsed row goes on to the command text, the optional lists and the checks chosen by its id. The
// last part fills a block model by hand, without parsing. The warning buffer is shared with other
// tests, so it is emptied at the end.
enum Data { S1, M2, S1F, M2F };

// Each value maps to the two switches of makeFixture: S1 gives (false, false), M2 (true, false),
// S1F (false, true) and M2F (true, true). The list is new on every call because parsing leaves
// marks on its variables, such as latentAsPredictor on F, that the next row must not see.
Fixture fixtureFor(Data d) {
    Fixture f = makeFixture(d == M2 || d == M2F, d == S1F || d == M2F);
    // T15a and T15b name this variable as a term and T15c as the outcome, so it has to be in the
    // list before parsing. Added last, it leaves the other indices alone: it gets 13 in S1, and 17
    // in M2, where ID, s and the two means take 13 to 16.
    f.add("y1#cor#y2", 0, 8);
    return f;
}

// A row sets either command or message and leaves the other null. The loop looks at message alone
// to choose its branch, so a row without a message must have a command.
struct Row {
    const char* id;
    Data data;
    const char* statement;
    // Expected when the statement parses.
    const char* command;
    // An unset optional skips the check, while an empty list demands that the model reports no
    // rows, as T10c and T15c do for the R2 and standardized lists.
    std::optional<strings> parameters;
    std::optional<strings> rsquare;
    std::optional<strings> standardized;
    // Expected when it fails.
    const char* message;
};

}  // namespace

TEST(FifteenStatements, Table) {
    const auto none = std::nullopt;
    // Rows are filled by position, so they depend on the field order of Row. What follows "@"
    // decides the reading: x@w becomes the product x*w fixed at 1 because w is a variable, x*w@b
    // keeps b as a label because no variable has that name, and x*w@0 drops the product. A start
    // value such as x%0.5 in T4 does not show in the command text.
    const std::vector<Row> rows = {
        {"T1", M2, "y ~ x", "y ~ Intercept x",
         strings{"Variance : L2 : Var(Intercept)", "Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x"},
         strings{"R2: Coefficients", "R2: Level-2 Random Intercepts", "R2: Level-1 Residual Variation"},
         strings{"Variance : L2 : SD(Intercept)", "Variance : Residual SD", "x"}, nullptr},
        {"T2", M2, "y ~ x | x", "y ~ Intercept x | Intercept x",
         strings{"Variance : L2 : Var(Intercept)", "Variance : L2 : Cov(x,Intercept)", "Variance : L2 : Var(x)",
                 "Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x"},
         strings{"R2: Coefficients", "R2: Level-2 Random Intercepts", "R2: Level-2 Random Slopes",
                 "R2: Level-1 Residual Variation"},
         strings{"Variance : L2 : SD(Intercept)", "Variance : L2 : Cor(x,Intercept)", "Variance : L2 : SD(x)",
                 "Variance : Residual SD", "x"},
         nullptr},
        {"T3", M2, "y ~ 0 x | x", "y ~ x | Intercept x", none, none,
         strings{"Variance : L2 : SD(Intercept)", "Variance : L2 : Cor(x,Intercept)", "Variance : L2 : SD(x)",
                 "Variance : Residual SD", "x"},
         nullptr},
        {"T4", S1, "y ~ 1@b0 x%0.5", "y ~ Intercept@b0 x", none, none, none, nullptr},
        {"T5", M2F, "y ~ 1@F x", "y ~ F@1 x", none, none, none, nullptr},
        {"T6", S1, "y ~ x@w", "y ~ Intercept x*w@1",
         strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x*w"}, none, none, nullptr},
        {"T6b", S1, "y ~ x*w@0 z", "y ~ Intercept z", none, none, none, nullptr},
        {"T6c", S1, "y ~ x*w@b", "y ~ Intercept x*w@b", none, none, none, nullptr},
        {"T7", S1, "probit(u) ~ x", "probit(u) ~ Intercept x",
         strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x", "Threshold: Tau 1"}, none, none,
         nullptr},
        {"T7b", S1, "u ~ x", "u ~ Intercept x", none, none, none, nullptr},
        {"T8", S1, "logit(c) ~ x", nullptr, none, none, none,
         "ERROR: Ordinal Logit link is only avaiable for 0/1 data.\n       Use NOMINAL command for other types of "
         "binary variables."},
        {"T8b", S1, "probit(n) ~ x", nullptr, none, none, none,
         "ERROR: Probit link is currently not avaiable for nominal variables.\n       Variable 'n' is defined as "
         "nominal."},
        {"T9", S1, "yjt(y, lam) ~ x", "yjt(y,lam) ~ Intercept x",
         strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x", "Transform: Yeo-Johnson (lambda)"},
         none, none, nullptr},
        {"T9b", S1, "yjt(y) ~ x", "yjt(y) ~ Intercept x", none, none, none, nullptr},
        {"T9c", S1, "yjt(y, x) ~ 1", nullptr, none, none, none,
         "ERROR: Lambda parameter in Yeo-Johnson outcome transformation cannot\n       share a variable's name. "
         "Problem model:\n       'yjt(y, x) ~ 1'"},
        {"T10", M2, "var(y) ~ x | x", nullptr, none, none, none,
         "ERROR: Cannot specify Random effects for variance models directly.\n       Specify random effects using "
         "the LATENT command.\n       Misspecified Model statement:\n         \"var(y) ~ x | x\""},
        {"T10b", S1, "var(y) ~ x | x", nullptr, none, none, none,
         "ERROR: Cannot specify Random effects for single-level model.\n"
         "       The random effects after \"|\" vary over clusters, and no CLUSTERID\n"
         "       command names the cluster identifier: add one to the input file\n"
         "       (for example CLUSTERID: school;).\n       Misspecified Model statement:\n"
         "         \"var(y) ~ x | x\""},
        {"T10c", S1, "var(y) ~ 0", "var(y) ~ Intercept@0", strings{"   Fixed : Intercept"}, strings{}, strings{},
         nullptr},
        {"T11", S1, "y ~ (x", nullptr, none, none, none,
         "ERROR: There are mismatched parentheses in the 'y' model:\n       \"~ (x\"\n            ^"},
        {"T12", M2, "s ~ x", nullptr, none, none, none,
         "ERROR: The predictor \"x\" is observed at a lower\n       level than the outcome (s) it predicts."},
        {"T13", S1, "y ~ x.lag2", nullptr, none, none, none,
         "ERROR: Only lag 1 variables are currently supported. See: \"x.lag2\""},
        {"T13b", S1, "y ~ x.LAG1", nullptr, none, none, none, "ERROR: Misspecification with \"lag\" suffix: \"x.LAG1\""},
        {"T14a", S1F, "F ~", "F ~ Intercept@0", strings{"Variance : Residual Var."}, none, none, nullptr},
        {"T14b", S1F, "y1 ~ F@1", "y1 ~ Intercept F@1", none, none, none, nullptr},
        {"T14c", S1F, "y2 ~ F@2", "y2 ~ Intercept F@2", none, none, none, nullptr},
        {"T14d", S1F, "y3 ~ F", "y3 ~ Intercept F", none, none, none, nullptr},
        {"T15a", S1, "y1 ~ x y1#cor#y2", "y1 ~ Intercept x", none, none, none, nullptr},
        {"T15b", S1, "y2 ~ x y1#cor#y2", "y2 ~ Intercept x", none, none, none, nullptr},
        {"T15c", S1, "y1#cor#y2 ~ 0", "y1#cor#y2", strings{"y1#cor#y2"}, strings{}, strings{}, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        Fixture f = fixtureFor(r.data);
        if (r.message) {
            try {
                Model m(r.statement, f.list, nullptr);
                ADD_FAILURE() << "no error for " << r.statement;
            } catch (const telvo::error& e) {
                EXPECT_EQ(std::string(e.what()), r.message);
            }
            // No model exists for a refused row and its command is null, so none of the checks
            // below apply.
            continue;
        }
        Model m(r.statement, f.list, nullptr);
        // The command is a rewritten form, not the input: 1@F comes back as F@1, and the blank in
        // yjt(y, lam) is gone.
        EXPECT_EQ(m.command(), r.command);
        if (r.parameters) EXPECT_EQ(m.parameters(), *r.parameters);
        if (r.rsquare) EXPECT_EQ(m.rsquare(), *r.rsquare);
        if (r.standardized) EXPECT_EQ(m.standardized(), *r.standardized);

        // Copied to a string so that == compares characters; on the const char* it would compare
        // addresses.
        const std::string id = r.id;
        if (id == "T1" || id == "T2") {
            EXPECT_EQ(m.levels, 1);
            EXPECT_EQ(m.outcomeLevel, 0);
            ASSERT_EQ(m.identifiers.size(), 1u);
            EXPECT_EQ(m.identifiers[0], f["ID"]);
            EXPECT_TRUE(m.fixedIntercept && m.randomIntercept);
            // The Set flags tell whether the statement itself settled an intercept. Here neither
            // is written, so both intercepts are present but unset; the 0 in T3 and the 1@b0 in T4
            // each set the fixed one.
            EXPECT_FALSE(m.fixedInterceptSet || m.randomInterceptSet);
            EXPECT_EQ(m.hasRandomIntercept(), std::vector<unsigned>{1});
        }
        if (id == "T2") {
            EXPECT_EQ(m.reName(0), "[ID]");
            EXPECT_EQ(m.reName(1), "x[ID]");
        }
        if (id == "T3") {
            EXPECT_FALSE(m.fixedIntercept);
            EXPECT_TRUE(m.fixedInterceptSet && m.randomIntercept);
        }
        if (id == "T4") {
            ASSERT_EQ(m.fixed.size(), 2u);
            EXPECT_EQ(m.fixed[0].param.labelText, "b0");
            EXPECT_TRUE(m.fixed[1].param.hasStart && !m.fixed[1].param.isEmpty && !m.fixed[1].param.isLabeled);
            EXPECT_DOUBLE_EQ(m.fixed[1].param.startValue, 0.5);
            EXPECT_TRUE(m.fixedInterceptSet);
        }
        if (id == "T5") {
            // F takes the place of the constant, so the intercept counts as present and settled,
            // its loading is fixed at 1, and the two-level data brings no random intercept.
            EXPECT_TRUE(m.fixedIntercept && m.fixedInterceptSet && m.interceptVariable);
            EXPECT_TRUE(m.random.empty());
            EXPECT_TRUE(f["F"]->latentAsPredictor);
            EXPECT_DOUBLE_EQ(m.fixed[0].param.value(), 1.0);
        }
        if (id == "T6") {
            EXPECT_EQ(f["w"]->usage(), telvo::data::usage::covariate);
            ASSERT_EQ(m.fixedCompute.size(), 1u);
            EXPECT_DOUBLE_EQ(m.fixedCompute[0].param.value(), 1.0);
        }
        if (id == "T6b") EXPECT_TRUE(m.fixedCompute.empty());
        if (id == "T6c") EXPECT_EQ(m.fixedCompute.at(0).param.labelText, "b");
        if (id == "T7") {
            EXPECT_EQ(m.link, telvo::model::probit);
            EXPECT_TRUE(m.explicitLink);
            EXPECT_EQ(m.name(), "probit(u)");
        }
        if (id == "T7b") {
            // No link is written; u being ordinal leads to probit. Only explicitLink and the plain
            // name set this apart from T7.
            EXPECT_EQ(m.link, telvo::model::probit);
            EXPECT_FALSE(m.explicitLink);
            EXPECT_EQ(m.name(), "u");
        }
        if (id == "T9") {
            EXPECT_EQ(m.link, telvo::model::yjt);
            EXPECT_TRUE(m.explicitLink && m.outcomes[0].transformed);
            EXPECT_EQ(m.outcomes[0].modifier.string(), "yjt(y,lam)");
            EXPECT_EQ(m.outcomes[0].param.labelText, "lam");
            EXPECT_EQ(m.name(), "yjt(y,lam)");
        }
        if (id == "T9b") {
            // Without a second argument lambda is still a free parameter and starts at 1.
            EXPECT_TRUE(m.outcomes[0].param.isEstimated && m.outcomes[0].param.hasStart);
            EXPECT_DOUBLE_EQ(m.outcomes[0].param.startValue, 1.0);
            telvo::evaluate::pair p = m.pair();
            ASSERT_NE(p.forward, nullptr);
            std::unique_ptr<telvo::evaluate::node> expected(telvo::evaluate::opt_ast("yjt(#DATA(0),#VAR(0))"));
            EXPECT_TRUE(*p.forward == *expected) << p.forward->name();
        }
        if (id == "T10c") {
            EXPECT_EQ(m.link, telvo::model::variance_model);
            EXPECT_DOUBLE_EQ(m.fixed.at(0).param.value(), 0.0);
        }
        if (id == "T14d") {
            // A bare loading is free and only starts at 1, whereas F@1 in T14b is fixed there; the
            // command tells them apart by leaving the value out.
            EXPECT_TRUE(m.fixed.at(1).param.hasStart);
            EXPECT_DOUBLE_EQ(m.fixed.at(1).param.startValue, 1.0);
        }
        if (id == "T14a") EXPECT_FALSE(f["F"]->latentAsPredictor);
        if (id == "T15a" || id == "T15b") {
            // The correlation variable goes to phantom instead of fixed, which is why the right
            // side of both commands reads just Intercept x.
            ASSERT_EQ(m.phantom.size(), 1u);
            EXPECT_EQ(m.phantom[0].variable, f["y1#cor#y2"]);
        }
    }

    // T15: the block the model list makes of y1 and y2, carrying the phantom
    // term labelled r12.
    Fixture f = fixtureFor(S1);
    Model block(anyVariable(telvo::data::variable::_multi, telvo::model::multi));
    // For a block the fixed list holds the outcomes and the random list the correlations between
    // them, so the command prints y1 <-> y2 without a predictor part.
    block.fixed = {anyVariable(f["y1"], telvo::model::plain), anyVariable(f["y2"], telvo::model::plain)};
    block.random = {anyVariable(f["y1#cor#y2"], telvo::model::phantom, telvo::data::modifier(), std::string("r12"))};
    EXPECT_EQ(block.command(), "y1 <-> y2");
    EXPECT_EQ(block.parameters(), strings{"Variance : Cov(y1,y2)"});
    EXPECT_EQ(block.standardized(), strings{"Cor(y1,y2)"});
    telvo::model::parameter r12;
    // The block's label is r12 in lower case, so finding it by R12 shows that the search ignores
    // case. The flags are set by hand because no parsing fills this parameter.
    r12.labelText = "R12";
    r12.isLabeled = true;
    r12.isEmpty = false;
    EXPECT_EQ(block.find_correlation(r12), 2);
    // Terms such as x@w warn as they are read; the warnings are not this
    // table's subject and must not reach the next test.
    telvo::warning::buffer.messages.clear();
}
