// Correlated normal variables: the rewrite of each correlated statement into
// its conditional normal, the hidden constants it names, and the checks of
// the correlation statements and of the rewritten statements.

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "simulate/sim_corr.hpp"

namespace {

using telvo::block::one_model;

// The rewrites are keyed by the complete original statement, character for character, so a lookup
// must repeat its spacing and capitals. The definitions hold the hidden constants that the
// rewritten texts refer to by name.
struct rewritten {
    std::map<std::string, std::string> rewrites;
    sim_corr::definitions defined;
};

// Parsing has to come first, as it yields the correlations and the normal variables that the
// transformation combines. The counter starts at 0 for each call and is shared by both kinds of
// hidden constant, so the numbers in the expected names depend only on the statements given.
rewritten rewrite(const std::vector<one_model>& statements) {
    rewritten result;
    std::uint32_t next = 0;
    const auto specs = sim_corr::parse_correlations(statements, result.defined);
    result.rewrites = sim_corr::transform_to_conditional(specs.first, specs.second, result.defined, next);
    return result;
}

// Runs both stages, so it catches faults in single statements as well as those that show only in
// the whole matrix. An empty result means that nothing was thrown.
std::string failure(const std::vector<one_model>& statements) {
    try {
        rewrite(statements);
    } catch (const telvo::error& e) {
        return e.what();
    }
    return "";
}

// The lookup throws on an unknown name, so a misnumbered constant fails the test instead of adding
// an empty entry.
double constant(const rewritten& r, const std::string& name) { return r.defined.at(name).second->eval(); }

// With correlation 0.5 and variances 1 and 4, the slope of b on a is 0.5 * sqrt(4 / 1) = 1 and the
// remaining variance is 4 * (1 - 0.25) = 3. Together they restore the variance 1 + 3 = 4. The
// first variable has nothing to depend on and gets no rewrite.
TEST(SimCorr, OnePairConditionsTheSecondVariableOnTheFirst) {
    const rewritten r = rewrite({{"a ~ normal(0, 1)", "n"}, {"b ~ normal(2, 4)", "n"}, {"a ~~ b = 0.5", "define"}});
    ASSERT_EQ(r.rewrites.size(), 1u);
    // Means and variances are pasted in as text, each in parentheses, so that an expression such
    // as 1 + x keeps its meaning inside the product and the quotient.
    EXPECT_EQ(r.rewrites.at("b ~ normal(2, 4)"),
              "b ~ normal((2) + (#corr_coeff_0) * sqrt((4) / (1)) * (a - (0)), (4) * #corr_var_mult_1)");
    EXPECT_DOUBLE_EQ(constant(r, "#corr_coeff_0"), 0.5);
    EXPECT_DOUBLE_EQ(constant(r, "#corr_var_mult_1"), 0.75);
}

TEST(SimCorr, ThreeVariablesUseTheInverseOfTheEarlierBlock) {
    // Only a-b and b-c are given: c still depends on a through b.
    const rewritten r = rewrite({{"A ~ normal(0, 1)", "n"},
                                 {"b ~ normal(0, 1)", "n"},
                                 {"c = normal(1, 2)", "n"},
                                 {"c ~~ b = 0.5", "def"},
                                 {"a ~~ b = 0.5", "def"}});
    // The variables are taken in the order of their statements, not of the correlations, so b uses
    // numbers 0 and 1 and c the next three. The rewrite also lowers A to a and turns the = of c
    // into ~.
    EXPECT_EQ(r.rewrites.at("c = normal(1, 2)"),
              "c ~ normal((1) + (#corr_coeff_2) * sqrt((2) / (1)) * (a - (0)) + (#corr_coeff_3) * "
              "sqrt((2) / (1)) * (b - (0)), (2) * #corr_var_mult_4)");
    EXPECT_NEAR(constant(r, "#corr_coeff_0"), 0.5, 1e-12);
    EXPECT_NEAR(constant(r, "#corr_var_mult_1"), 0.75, 1e-12);
    // The correlations of c with a and b are 0 and 0.5, and the inverse of the a-b block is 4/3 *
    // [1, -0.5; -0.5, 1]. That gives the coefficients -1/3 and 2/3, and the variance factor 1 -
    // 0.5 * 2/3 = 2/3.
    EXPECT_NEAR(constant(r, "#corr_coeff_2"), -1.0 / 3.0, 1e-12);
    EXPECT_NEAR(constant(r, "#corr_coeff_3"), 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(constant(r, "#corr_var_mult_4"), 2.0 / 3.0, 1e-12);
}

TEST(SimCorr, ZeroCoefficientsTakeNoTermAndNoNumber) {
    const rewritten r = rewrite({{"a ~ normal(0, 1)", "n"},
                                 {"b ~ normal(0, 1)", "n"},
                                 {"c ~ normal(0, 1)", "n"},
                                 {"d ~ normal(0, 1)", "n"},
                                 {"a ~~ b = 0.5", "define"},
                                 {"c ~~ d = 0.5", "define"}});
    // c is uncorrelated with a and b but still belongs to the matrix, so it is rewritten with its
    // mean unchanged and a factor of 1. The dropped terms use up no numbers: its factor is 2, and
    // d goes on with 3 and 4.
    EXPECT_EQ(r.rewrites.at("c ~ normal(0, 1)"), "c ~ normal((0), (1) * #corr_var_mult_2)");
    EXPECT_EQ(r.rewrites.at("d ~ normal(0, 1)"),
              "d ~ normal((0) + (#corr_coeff_3) * sqrt((1) / (1)) * (c - (0)), (1) * #corr_var_mult_4)");
    EXPECT_DOUBLE_EQ(constant(r, "#corr_var_mult_2"), 1.0);
}

TEST(SimCorr, CorrelationValuesMayUseDefinedConstants) {
    sim_corr::definitions defined;
    // The constant is stored in lower case and read as RHO, so 2 * 0.25 = 0.5 also shows that the
    // lookup ignores case.
    defined["rho"] = {7, std::make_shared<telvo::evaluate::node>(0.25)};
    const auto specs = sim_corr::parse_correlations(
        {{"a ~ normal(0, 1)", "n"}, {"b ~ normal(0, 1)", "n"}, {"b ~~ a = 2 * RHO", "define"}}, defined);
    ASSERT_EQ(specs.first.size(), 1u);
    // Written as b ~~ a but stored as a and b, so both ways of writing a pair come out alike.
    EXPECT_EQ(specs.first[0].first, "a");
    EXPECT_EQ(specs.first[0].second, "b");
    EXPECT_DOUBLE_EQ(specs.first[0].value->eval(), 0.5);
    // A variable specified again keeps its place and takes the later texts.
    const auto again = sim_corr::parse_correlations(
        {{"a ~ normal(0, 1)", "n"}, {"b ~ normal(0, 1)", "n"}, {"a ~ normal(5, 6)", "m"}}, defined);
    // The place decides which variable is conditioned on which, so a stays first although its mean
    // and level now come from the later statement.
    EXPECT_EQ(again.second.at("a").order, 0);
    EXPECT_EQ(again.second.at("a").mean, "5");
    EXPECT_EQ(again.second.at("a").level, "m");
    EXPECT_EQ(again.second.at("b").order, 1);
}

TEST(SimCorr, FaultyCorrelationsAreRefusedWithTheirMessage) {
    const one_model a{"a ~ normal(0, 1)", "n"};
    const one_model b{"b ~ normal(0, 1)", "n"};
    const one_model c{"c ~ normal(0, 1)", "n"};
    // A correlation of exactly 1 passes the range check and fails here, since the determinant 1 -
    // 1 is 0. The values 0.9, 0.9 and -0.9 are each in range, but the determinant 1 - 1.458 - 2.43
    // is negative. A value of 1.2 is stopped earlier by the range check.
    const std::string notPd =
        "ERROR: The specified correlations produce an invalid correlation matrix.\n"
        "       The correlation matrix must be positive definite.\n"
        "       This usually means the correlations are inconsistent.\n"
        "       Level: n";
    // The same text answers for a variable without any statement and for one whose normal call has
    // three arguments.
    const std::string notNormal =
        "' is not defined as a normal distribution.\n"
        "       Variables with correlations must use: var ~ normal(mean, variance)";
    const std::string syntax = "       Use syntax: var1 ~~ var2 = value\n       Problem command: ";
    const std::vector<std::pair<std::vector<one_model>, std::string>> cases = {
        {{a, b, {"a ~~ b = 1", "define"}}, notPd},
        {{a, b, c, {"a ~~ b = .9", "def"}, {"b ~~ c = .9", "def"}, {"a ~~ c = -.9", "def"}}, notPd},
        {{a, b, {"a ~~ b = 1.2", "define"}},
         "ERROR: Correlation value must be between -1 and 1.\n       Got value: 1.200000\n"
         "       Variables: 'a' ~~ 'b'\n       Level: n"},
        {{a, {"a ~~ b = 0.5", "define"}}, "ERROR: Variable 'b" + notNormal},
        {{a, {"b ~ normal(0, 1, 2)", "n"}, {"a ~~ b = 0.5", "define"}}, "ERROR: Variable 'b" + notNormal},
        {{a, {"b ~ normal(0, 1)", "m"}, {"a ~~ b = 0.5", "define"}},
         "ERROR: Variables 'a' and 'b' are in different levels.\n"
         "       Correlations can only be specified between variables at the same level.\n"
         "       'a' is at level 'n'\n       'b' is at level 'm'"},
        // A drawn mean would be drawn afresh in the conditional statement.
        {{a, {"b ~ normal(uniform(0, 1), 1)", "n"}, {"a ~~ b = 0.5", "define"}},
         "ERROR: The mean and variance of a variable with correlation specifications\n"
         "       cannot use random functions.\n       Problem command: b ~ normal(uniform(0, 1), 1)"},
        {{a, b, {"a ~~ b = 0.5", "n"}},
         "ERROR: Correlation specifications must be in the DEFINE block.\n"
         "       Use define: or add := to correlation specification.\n       Problem command: a ~~ b = 0.5"},
        {{a, b, {"a ~~ b 0.5", "def"}},
         "ERROR: Correlation specification must use '=' syntax.\n" + syntax + "a ~~ b 0.5"},
        {{a, b, {"a ~~ b ~ c = 0.5", "def"}},
         "ERROR: Correlation specification in SIMULATE command not correctly specified.\n" + syntax +
             "a ~~ b ~ c = 0.5"},
        {{a, b, {"a ~~ A = 0.5", "def"}},
         "ERROR: Cannot specify correlation of a variable with itself.\n"
         "       Use variance specification instead: a ~~ a\n       Problem command: a ~~ A = 0.5"},
        {{a, b, {"a ~~ b = 0.5", "def"}, {"b ~~ a = 0.2", "def"}},
         "ERROR: Correlation between 'a' and 'b' has already been specified.\n"
         "       Problem command: b ~~ a = 0.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.first), c.second) << c.first.back().statement;
    // A missing value is no correlation either.
    EXPECT_EQ(failure({a, b, {"a ~~ b = 0/0", "define"}}).rfind("ERROR: Correlation value must be between -1 and 1.\n", 0), 0u);
    // Three tildes read as two.
    EXPECT_EQ(failure({a, b, {"a ~~~ b = 0.5", "def"}}), "");
}

// The check works on the text alone. After the ~ or =, the statement must open with normal( in
// lower case, and the parenthesis that closes this call must be the last character apart from
// blanks.
TEST(SimCorr, RewrittenStatementsMustBeOnePureNormalCall) {
    const std::string hint = "       Variables with correlations must use: var ~ normal(mean, variance)\n";
    const std::string pure =
        "ERROR: Variable with correlation specifications must use pure normal() distribution.\n";
    // Used where the text opens with normal( but the call does not end it, be it through a
    // trailing + 2 or a parenthesis left open. Where something else comes first, as in 2 *
    // normal(0, 1), the message has only the pure text and the hint.
    const std::string transformations =
        pure + "       Cannot have transformations like: normal(...) + value or value + normal(...)\n" + hint;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"b ~ normal(0, 1)", ""},
        {"b = normal(0, (1))  ", ""},
        {"b ~ normal(0, 1) + 2", transformations},
        {"b ~ normal(0, (1)", transformations},
        {"b ~ 2 * normal(0, 1)", pure + hint},
        {"b ~ Normal(0, 1)", pure + hint},
        {"b", "ERROR: Cannot parse specification line.\n"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            sim_corr::validate_pure_normal(c.first);
        } catch (const telvo::error& e) {
            message = e.what();
        }
        // An empty expectation means the statement is accepted; otherwise the quoted statement is
        // added here, as it ends each of these messages.
        EXPECT_EQ(message, c.second.empty() ? "" : c.second + "       Problem command: " + c.first) << c.first;
    }
}

}  // namespace
