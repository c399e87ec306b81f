// Wald tests: differences of restricted against full models, equalities in
// the full parameter vector, their linear restrictions and printouts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "model/waldtest.hpp"
#include "sem/report/wald_test.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;

namespace {

using ContrastRow = std::tuple<std::vector<std::pair<std::uint32_t, double>>, double, bool>;

struct WaldSetup {
    Fixture fixture;
    telvo::ModelList full;
    telvo::model::waldtest test;
};

// Builds the full list, then one WALDTEST command: model statements through
// the restricted grammar, equality statements one by one.
std::unique_ptr<WaldSetup> waldtest(const std::vector<std::string>& model, const std::vector<std::string>& wald,
                               bool twoLevels = false) {
    auto t = std::make_unique<WaldSetup>();
    t->fixture = makeFixture(twoLevels);
    t->full = parseCommand(t->fixture, model);
    std::vector<std::string> restricted, equalities;
    for (const auto& s : wald) (s.find('~') == std::string::npos ? equalities : restricted).push_back(s);
    auto statements = statementsOf(restricted, "");
    const auto restrictedList = telvo::sem::parse_waldtest(statements, t->fixture.list, telvo::block::map());
    t->test = t->full - restrictedList;
    for (const auto& e : equalities) t->test.add_constraints(e, t->full);
    return t;
}

std::vector<ContrastRow> rows(const telvo::model::waldtest& test) {
    std::vector<ContrastRow> out;
    for (const auto& c : test.contrasts()) out.emplace_back(c.terms, c.value, c.valueSet);
    return out;
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

std::string printed(const std::function<void(FILE*)>& print) {
    FILE* f = std::tmpfile();
    print(f);
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

}  // namespace

TEST(WaldTest, RestrictedModelsGiveRows) {
    struct Case {
        std::vector<std::string> model;
        std::vector<std::string> wald;
        bool twoLevels;
        std::vector<ContrastRow> rows;
    };
    // Rows of y ~ x z: residual variance 0, intercept 1, x 2, z 3.
    const std::vector<Case> cases = {
        {{"y ~ x z"}, {"y ~ x"}, false, {{{{3, 1.0}}, 0.0, true}}},
        {{"y ~ x z"}, {"y ~ x@0 z"}, false, {{{{2, 1.0}}, 0.0, true}}},
        {{"y ~ x z"}, {"y ~ x@0.5 z@0.5"}, false, {{{{2, 1.0}}, 0.5, true}, {{{3, 1.0}}, 0.5, true}}},
        {{"y ~ x z"}, {"y ~ x z"}, false, {}},
        // An intercept fixed at 0 that the full model lacks restricts nothing.
        {{"y ~ 0 x z"}, {"y ~ 1@0 x z"}, false, {}},
        // A dropped random slope restricts its variance and its covariance.
        {{"y ~ x | x"}, {"y ~ x"}, true, {{{{1, 1.0}}, 0.0, true}, {{{2, 1.0}}, 0.0, true}}},
        // An ordinary restricted statement matches an outcome with a variance model.
        {{"y ~ x z", "var(y) ~ w"}, {"y ~ x"}, false, {{{{6, 1.0}}, 0.0, true}}},
        // Rows of restricted models come before those of equalities.
        {{"y ~ x@b1 z"}, {"b1 = 0.5", "y ~ x@b1"}, false, {{{{3, 1.0}}, 0.0, true}, {{{2, 1.0}}, 0.5, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wald.front());
        const auto t = waldtest(c.model, c.wald, c.twoLevels);
        EXPECT_EQ(rows(t->test), c.rows);
    }
}

TEST(WaldTest, RefusedRestrictedModels) {
    const std::string models = "\n       Full Model:\n         y ~ Intercept x@b1\n       Restricted Model:\n         ";
    struct Case {
        std::vector<std::string> model;
        std::string wald;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"y ~ x@b1"},
         "y ~ x",
         "ERROR: The restricted and full models must have the same parameter labels." + models +
             "y ~ Intercept x"},
        {{"y ~ x@b1"},
         "y ~ x@0",
         "ERROR: The restricted model cannot fix label parameters.\n       To fix a parameter to a value use:\n     "
         "     parameter = value;" +
             models + "y ~ Intercept x@0"},
        {{"y ~ x@0.5"},
         "y ~ x",
         "ERROR: The fixed parameters must match between full and restricted model.\n       Full Model:\n         "
         "y ~ Intercept x@0.500000\n       Restricted Model:\n         y ~ Intercept x"},
        {{"y ~ x"},
         "y ~ x z",
         "ERROR: Non nested model in model test.\n       Full Model:\n         y ~ Intercept x\n       Restricted "
         "Model:\n         y ~ Intercept x z"},
        {{"y ~ x w"},
         "y ~ x z",
         "ERROR: Non nested model in model test. A predictor was not found.\n       Full Model:\n         y ~ "
         "Intercept x w\n       Restricted Model:\n         y ~ Intercept x z"},
        {{"y ~ 0 x z"},
         "y ~ 1@2 x",
         "ERROR: Non nested model in model test. A predictor was not found.\n       Full Model:\n         y ~ x "
         "z\n       Restricted Model:\n         y ~ Intercept@2 x"},
        {{"y ~ x"},
         "w ~ x",
         "ERROR: Could not find matching model in WALDTEST command.\n       Problem model: w ~ Intercept x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wald);
        EXPECT_EQ(messageOf([&] { waldtest(c.model, {c.wald}); }), c.message);
        takeWarnings();
    }
    EXPECT_EQ(messageOf([&] { waldtest({"y1 ~ x", "y2 ~ x", "y1 <-> y2"}, {"y1 ~ x"}); }), "accepted");
}

TEST(WaldTest, Equalities) {
    // Rows of y ~ x@b1 z@b2 w@b3: residual 0, intercept 1, b1 2, b2 3, b3 4.
    const std::vector<std::string> model = {"y ~ x@b1 z@b2 w@b3"};
    struct Case {
        std::string statement;
        std::vector<ContrastRow> rows;
    };
    const std::vector<Case> cases = {
        {"b1 = b2 b3", {{{{2, 1.0}, {3, -1.0}}, 0.0, false}, {{{2, 1.0}, {4, -1.0}}, 0.0, false}}},
        {"b1 b2 = 0", {{{{2, 1.0}}, 0.0, true}, {{{3, 1.0}}, 0.0, true}}},
        {"0 = b1", {{{{2, 1.0}}, 0.0, true}}},
        {"B1 = 0.5", {{{{2, 1.0}}, 0.5, true}}},
        {"b1 = 1e-3", {{{{2, 1.0}}, 0.001, true}}},
        {"b1 =", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const auto t = waldtest(model, {c.statement});
        EXPECT_EQ(rows(t->test), c.rows);
    }
    // A value that is not a finite number tests nothing: refused by its text.
    const std::vector<std::pair<std::string, std::string>> nonFinite = {
        {"b1 = INF", "INF"}, {"b1 = nan", "nan"}, {"-inf = b2", "-inf"}, {"b1 = 1e309", "1e309"}, {"b1 = b2 nan", "nan"}};
    for (const auto& [statement, value] : nonFinite)
        EXPECT_EQ(messageOf([&] { waldtest(model, {statement}); }),
                  "ERROR: The value \"" + value + "\" in \"" + statement +
                      "\" is not a finite number.\n"
                      "       A value in a WALDTEST constraint must read whole as a finite number,\n"
                      "       such as 0 or -2.5.")
            << statement;

    const std::string syntax =
        "\" is not correctly specified.\n       Each equation must be separated by semicolon and take one of the "
        "following forms:\n           outcome ~ predictor1 predictor2;\n           parameter1 = parameter2 "
        "parameter3;\n           parameter1 = value;";
    EXPECT_EQ(messageOf([&] { waldtest(model, {"b1 = b2 = b3"}); }),
              "ERROR: The WALDTEST command \"b1 = b2 = b3" + syntax);
    EXPECT_EQ(messageOf([&] { waldtest(model, {"= b1"}); }), "ERROR: The WALDTEST command \"= b1" + syntax);
    EXPECT_EQ(messageOf([&] { waldtest(model, {"1 = 2"}); }),
              "ERROR: The WALDTEST command \"1 = 2\" is not correctly specified.\n       Cannot set two values equal. "
              "Problem Specification:\n           '1 = 2'");
    // Both sides on one parameter (in any case) test nothing.
    for (const char* same : {"b1 = B1", "b2 = b1 b2"}) {
        const std::string text = same;
        const std::string pair = text == "b1 = B1" ? "b1 = B1" : "b2 = b2";
        EXPECT_EQ(messageOf([&] { waldtest(model, {same}); }),
                  "ERROR: The WALDTEST command \"" + text + "\" is not correctly specified.\n       Both sides of '" +
                      pair + "' are one parameter: the constraint always holds.\n"
                             "       Set the parameter equal to another parameter or to a value.");
    }
    EXPECT_EQ(messageOf([&] { waldtest(model, {"B9 = 0"}); }),
              "ERROR: The WALDTEST command \"B9 = 0\" is not correctly specified.\n       Cannot find a model with "
              "parameter name 'b9'");
}

TEST(WaldTest, SelfDifferencesLocateLabels) {
    // Equality statements only: the self-differences of the models that hold
    // the labels, in the order of the model list; a shared label points at
    // the later model.
    const auto t = waldtest({"y ~ x@b", "w ~ z@b", "y1 ~ x@g"}, {"g = b"});
    ASSERT_EQ(t->test.differences.size(), 3u);
    EXPECT_EQ(t->test.differences[0].fullModel.command(), "w ~ Intercept z@b");
    EXPECT_EQ(t->test.differences[1].fullModel.command(), "y ~ Intercept x@b");
    EXPECT_EQ(t->test.differences[2].fullModel.command(), "y1 ~ Intercept x@g");
    const auto span = t->full.estimates_span(t->full.models[1]);
    const auto& c = t->test.constraints.front();
    EXPECT_EQ(c.rightIndex, static_cast<int>(span.first) + 2);
    EXPECT_EQ(c.leftIndex, static_cast<int>(t->full.estimates_span(t->full.models[2]).first) + 2);
    EXPECT_TRUE(rows(t->test).size() == 1);

    // A PARAMETER computation is reached by its name.
    auto f = makeFixture(false);
    auto full = parseCommand(f, {"y ~ x@a"});
    full.add_computation("d = a * 2");
    auto empty = statementsOf({}, "");
    auto test = full - telvo::sem::parse_waldtest(empty, f.list, telvo::block::map());
    test.add_constraints("d = 0", full);
    ASSERT_EQ(test.differences.size(), 1u);
    EXPECT_EQ(test.differences[0].restrictions.size(), 1u);
    EXPECT_EQ(test.constraints[0].leftIndex, static_cast<int>(full.estimates_span(full.models[1]).first));
}

TEST(WaldTest, Printouts) {
    std::vector<std::string> model;
    for (int i = 1; i <= 10; ++i) model.push_back("y" + std::to_string(i) + " ~ x");
    WaldSetup t;
    t.fixture = makeFixture(false);
    for (int i = 4; i <= 10; ++i) t.fixture.add("y" + std::to_string(i), 0, 0);
    t.full = parseCommand(t.fixture, model);
    auto statements = statementsOf(model, "");
    t.test = t.full - telvo::sem::parse_waldtest(statements, t.fixture.list, telvo::block::map());
    const std::string out = printed([&](FILE* f) { t.test.print_full(f); });
    EXPECT_EQ(out.substr(0, 30), "      [1]  y1 ~ Intercept x\n  ");
    EXPECT_NE(out.find("\n      [8]  y8 ~ Intercept x\n     [9]  y9 ~ Intercept x\n     [10]  y10 ~ Intercept x\n\n"),
              std::string::npos);
    EXPECT_EQ(printed([&](FILE* f) { t.test.print_constraints(f); }), "\n");

    const auto eq = waldtest({"y ~ x@b1 z@b2"}, {"B1 = 0.5", "b2 = 2", "b1 = B2"});
    EXPECT_EQ(printed([&](FILE* f) { eq->test.print_constraints(f); }),
              "      [1]  b1 = 0.500000\n      [2]  b2 = 2\n      [3]  b1 = b2\n\n");
    // Equalities that no model satisfies (b1 = 0.5, b2 = 2, b1 = b2) leave the
    // labels as they are.
    EXPECT_EQ(printed([&](FILE* f) { eq->test.print_restricted(f); }), "      [1]  y ~ Intercept x@b1 z@b2\n\n");
    // Otherwise the restricted model shows what the equalities make of each
    // label: the value of its class, else the first label of the class, which
    // itself is left as written (the full model stays as it is).
    const auto shown = waldtest({"y ~ x@b1 z@b2 w@b3 y1@b4"}, {"b2 = B1", "b3 = 0.5", "b4 = b3"});
    EXPECT_EQ(printed([&](FILE* f) { shown->test.print_restricted(f); }),
              "      [1]  y ~ Intercept x@b2 z@b2 w@0.500000 y1@0.500000\n\n");
    EXPECT_EQ(printed([&](FILE* f) { shown->test.print_full(f); }), "      [1]  y ~ Intercept x@b1 z@b2 w@b3 y1@b4\n\n");

    // A labeled correlation of a block is reached through the block's
    // self-difference, which prints as the block's text.
    const auto block = waldtest({"y1 ~ x", "y2 ~ x", "y1 <-> y2@r"}, {"r = 0.2"});
    EXPECT_EQ(printed([&](FILE* f) { block->test.print_full(f); }), "      [1]  y1 <-> y2\n\n");
    const auto contrasts = block->test.contrasts();
    ASSERT_EQ(contrasts.size(), 1u);
    EXPECT_EQ(contrasts[0].value, 0.2);
}

TEST(WaldTest, EveryWritingOfAHypothesisTestsItAgainstTheDraws) {
    // Draws of y ~ x z w (rows: residual 0, intercept 1, the slopes of x, z
    // and w 2 to 4) with correlated slopes of x and z around 0.35 and 0.3.
    telvo::Random random(5, 1);
    const arma::mat sigma = {{0.04, 0.0, 0.0, 0.0, 0.0},   {0.0, 0.01, 0.0, 0.0, 0.0},
                             {0.0, 0.0, 0.002, 0.0008, 0.0}, {0.0, 0.0, 0.0008, 0.0015, 0.0},
                             {0.0, 0.0, 0.0, 0.0, 0.003}};
    arma::mat draws = arma::chol(sigma, "lower") * random.randn(5, 4000);
    draws.each_col() += arma::vec{1.0, 0.1, 0.35, 0.3, -0.2};

    // The statistic of C theta = c from the draws' mean and covariance.
    auto reference = [&](const arma::mat& C, const arma::vec& c) {
        const arma::vec r = C * arma::mean(draws, 1) - c;
        return arma::as_scalar(r.t() * arma::inv(C * arma::cov(draws.t()) * C.t()) * r);
    };
    const arma::mat slopesXZ = {{0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    const std::string labelled = "y ~ x@b1 z@b2 w@b3";
    struct Writing {
        std::string model;
        std::vector<std::string> statements;
    };
    struct Hypothesis {
        std::string name;
        std::int32_t df;
        double statistic;
        std::vector<Writing> writings;
    };
    const std::vector<Hypothesis> hypotheses = {
        {"b1 = b2 = 0.2",
         2,
         reference(slopesXZ, {0.2, 0.2}),
         {{labelled, {"b1 = b2", "b2 = 0.2"}},
          {labelled, {"b2 = 0.2", "b1 = b2"}},
          {labelled, {"b1 = 0.2", "b2 = 0.2"}},
          {labelled, {"b1 b2 = 0.2"}},
          {labelled, {"b1 = b2", "0.2 = b1"}},
          {labelled, {"b2 = b1", "b1 = 0.2"}},
          {"y ~ x z w@b3", {"y ~ x@0.2 z@0.2 w@b3"}},
          {"y ~ x z@b2 w@b3", {"y ~ x@0.2 z@b2 w@b3", "b2 = 0.2"}},
          // Rows that the others imply are tested once.
          {labelled, {"b1 = b2", "b2 = 0.2", "b1 = 0.2"}},
          {labelled, {"b1 b2 = 0.2", "b2 = b1"}},
          {"y ~ x z@b2 w@b3", {"y ~ x@0.2 z@b2 w@b3", "b2 = 0.2", "0.2 = b2"}}}},
        {"b1 = b2 = b3 = -0.1",
         3,
         reference({{0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}, {-0.1, -0.1, -0.1}),
         {{labelled, {"b1 = b2 b3", "b3 = -0.1"}},
          {labelled, {"b1 b2 b3 = -0.1"}},
          {labelled, {"b3 = b2", "b2 = b1", "b1 = -0.1"}},
          {labelled, {"b1 = b2 b3", "b3 = -0.1", "b2 = b3"}},
          {"y ~ x z@b2 w@b3", {"y ~ x@-0.1 z@b2 w@b3", "b3 = b2", "b2 = -0.1"}}}},
        {"b1 = b2",
         1,
         reference({{0, 0, 1, -1, 0}}, {0.0}),
         {{labelled, {"b1 = b2"}}, {labelled, {"b2 = b1"}}, {labelled, {"b1 = b2", "b2 = b1"}}}},
        {"b1 = 0",
         1,
         reference({{0, 0, 1, 0, 0}}, {0.0}),
         {{labelled, {"b1 = 0"}}, {labelled, {"b1 = 0", "b1 = 0"}}, {"y ~ x@b1", {"b1 = 0", "0 = b1"}}}},
    };
    for (const auto& h : hypotheses) {
        for (const auto& writing : h.writings) {
            std::string text;
            for (const auto& s : writing.statements) text += s + "; ";
            SCOPED_TRACE(h.name + " written as " + text + "on " + writing.model);
            const auto t = waldtest({writing.model}, writing.statements);
            const telvo::sem::WaldTest test(t->test, draws);
            EXPECT_EQ(test.df, h.df);
            EXPECT_NEAR(test.statistic, h.statistic, 1e-8 * h.statistic);
        }
    }
    // The hypothesis is far from the draws, and far from b1 = 0, b2 = 0.2,
    // what the equality row would test if the value of the second row were
    // carried into it.
    EXPECT_GT(hypotheses[0].statistic, 5.0);
    EXPECT_GT(std::fabs(reference(slopesXZ, {0.0, 0.2}) - hypotheses[0].statistic), 10.0);
}
