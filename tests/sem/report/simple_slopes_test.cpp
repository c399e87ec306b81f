// Conditional effects: the intercept and slope of a focal predictor drawn from
// the live coefficients (checked by hand on y ~ x w x*w and on a computed
// term without the focal), binding to a sampler, the grouping of requests,
// the labels, the printed table and the saved names.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "expr/defines.hpp"
#include "model/model.hpp"
#include "model/model_list.hpp"
#include "sem/report/simple_list.hpp"
#include "sem/report/simple_slopes.hpp"
#include "sem/report/simple_tables.hpp"
#include "tests/model/fixtures.hpp"
#include "tests/sem/capture.hpp"

using telvo::sem::SimpleGroup;
using telvo::sem::SimpleList;
using telvo::sem::SimpleSlopes;
using telvo::sem::sstype;
using telvo_test::capture;

namespace {

struct Requests {
    telvo_test::Fixture f = telvo_test::makeFixture(false);
    telvo::evaluate::defines defs;
    unsigned width = 0;
    Requests() { width = f.next; }
    telvo::Model model(const std::string& text) { return telvo::Model(text, f.list, &defs); }
    unsigned col(const std::string& name) { return f[name]->columnIndex; }
    // One request: focal column and a list of (moderator, kind, value).
    SimpleSlopes request(const telvo::Model& m, const std::string& focal,
                         const std::vector<std::tuple<std::string, sstype, double>>& moderators) {
        arma::vec values(width, arma::fill::zeros);
        std::vector<sstype> kinds(width, telvo::sem::sstype_none);
        for (const auto& [name, kind, value] : moderators) {
            kinds[col(name)] = kind;
            values(col(name)) = value;
        }
        return SimpleSlopes(col(focal), m, values, kinds);
    }
};

}  // namespace

// y = b0 + bx x + bw w + bxw x w: at w = w0 the conditional intercept is
// b0 + bw w0 and the slope of x is bx + bxw w0, with w0 the value itself or
// that many live standard deviations.
TEST(SimpleSlopes, ProductTermByHand) {
    Requests s;
    const telvo::Model m = s.model("y ~ x w z x*w");
    const arma::vec beta = {0.7, 1.5, -0.4, 0.9, 2.0};  // 1, x, w, z, x*w
    double sdW = 1.7;
    std::vector<const double*> sd(s.width, nullptr);
    sd[s.col("w")] = &sdW;

    struct Case {
        sstype kind;
        double value;
        double w0;  // the moderator value the effect is evaluated at
    };
    const std::vector<Case> cases = {
        {telvo::sem::sstype_value, 2.5, 2.5}, {telvo::sem::sstype_value, 0.0, 0.0},
        {telvo::sem::sstype_sd, 1.0, 1.7},     {telvo::sem::sstype_sd, -1.0, -1.7},
        {telvo::sem::sstype_sd, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SimpleSlopes r = s.request(m, "x", {{"w", c.kind, c.value}});
        r.betas = &beta;
        r.sd_ptrs = sd;
        r.compute();
        EXPECT_NEAR(r.intercept, 0.7 - 0.4 * c.w0, 1e-12);
        EXPECT_NEAR(r.slope, 1.5 + 2.0 * c.w0, 1e-12);
        EXPECT_EQ(r.isSD(), c.kind == telvo::sem::sstype_sd);
    }

    // The live standard deviation is read at every compute.
    SimpleSlopes r = s.request(m, "x", {{"w", telvo::sem::sstype_sd, 2.0}});
    r.betas = &beta;
    r.sd_ptrs = sd;
    sdW = 0.5;
    r.compute();
    EXPECT_NEAR(r.intercept, 0.7 - 0.4 * 1.0, 1e-12);
    EXPECT_NEAR(r.slope, 1.5 + 2.0 * 1.0, 1e-12);
    // The coefficients are read in place: one compute per iteration turns
    // each new draw into one draw of the conditional effect.
    arma::vec live = beta;
    r.betas = &live;
    for (double b : {-1.0, 0.25, 3.0}) {
        live(4) = b;
        r.compute();
        EXPECT_NEAR(r.slope, 1.5 + b * 1.0, 1e-12);
    }
    r.betas = &beta;
    // Without a pointer the deviation counts as 0.
    r.sd_ptrs.assign(s.width, nullptr);
    r.compute();
    EXPECT_NEAR(r.intercept, 0.7, 1e-12);
    EXPECT_NEAR(r.slope, 1.5, 1e-12);
}

// A computed term without the focal (w*w) is part of the conditional
// intercept and adds nothing to the slope; a model without computed terms
// has the focal's coefficient as its slope.
TEST(SimpleSlopes, ComputedTermWithoutFocal) {
    Requests s;
    const telvo::Model squared = s.model("y ~ x w w*w x*w");
    const arma::vec beta = {0.3, 1.1, 0.6, -0.25, 0.5};  // 1, x, w, w^2, x*w
    SimpleSlopes r = s.request(squared, "x", {{"w", telvo::sem::sstype_value, 2.0}});
    r.betas = &beta;
    r.compute();
    EXPECT_NEAR(r.intercept, 0.3 + 0.6 * 2.0 - 0.25 * 4.0, 1e-12);
    EXPECT_NEAR(r.slope, 1.1 + 0.5 * 2.0, 1e-12);

    const telvo::Model plain = s.model("y ~ x w");
    const arma::vec b2 = {0.3, 1.1, 0.6};
    SimpleSlopes p = s.request(plain, "x", {{"w", telvo::sem::sstype_value, -3.0}});
    p.betas = &b2;
    p.compute();
    EXPECT_NEAR(p.intercept, 0.3 - 1.8, 1e-12);
    EXPECT_NEAR(p.slope, 1.1, 1e-12);

    // A coefficient vector of another length is an internal fault.
    const arma::vec wrong = {1.0, 2.0};
    p.betas = &wrong;
    EXPECT_THROW(p.compute(), telvo::error_debug);
    p.betas = nullptr;
    EXPECT_THROW(p.compute(), telvo::error_debug);
}

TEST(SimpleList, ReduceBindComputeAndEstimates) {
    Requests s;
    const telvo::Model m0 = s.model("y ~ x w x*w");
    const telvo::Model m1 = s.model("z ~ x w");
    auto group = [&](int model, double value) {
        SimpleGroup g;
        g.model = model;
        g.slopes.push_back(s.request(model == 1 ? m0 : m1, "x", {{"w", telvo::sem::sstype_value, value}}));
        return g;
    };
    SimpleList given;
    // Two entries for model 1 separated by one for model 0: one group in the
    // order of first appearance, groups ordered by model position.
    given.groups = {group(1, 1.0), group(0, 5.0), group(1, 2.0)};
    given.reduce();
    ASSERT_EQ(given.groups.size(), 2u);
    EXPECT_EQ(given.groups[0].model, 0);
    ASSERT_EQ(given.groups[1].slopes.size(), 2u);
    EXPECT_EQ(given.groups[1].slopes[0].values(s.col("w")), 1.0);
    EXPECT_EQ(given.groups[1].slopes[1].values(s.col("w")), 2.0);
    EXPECT_EQ(given.estimates().n_elem, 6u);

    const arma::vec beta0 = {0.5, 1.0, 2.0};       // z ~ 1 x w
    const arma::vec beta1 = {0.1, 0.2, 0.3, 0.4};  // y ~ 1 x w x*w
    double sdX = 1.0;
    std::vector<const double*> sd(s.width, nullptr);
    telvo::sem::setSdPointers(sd, {s.col("x")}, {&sdX});
    std::vector<SimpleGroup> own;
    telvo::sem::addSimpleSlopes(own, given, true, sd, [&](std::int32_t model) {
        return model == 0 ? &beta0 : &beta1;
    });
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[1].slopes[1].betas, &beta1);
    EXPECT_EQ(own[0].slopes[0].sd_ptrs[s.col("x")], &sdX);
    EXPECT_EQ(given.groups[0].slopes[0].betas, nullptr);  // the given list stays unbound
    telvo::sem::computeSimpleSlopes(own);
    const arma::vec expected = {0.5 + 2.0 * 5.0, 1.0, 0.1 + 0.3 * 1.0, 0.2 + 0.4 * 1.0,
                                0.1 + 0.3 * 2.0, 0.2 + 0.4 * 2.0};
    EXPECT_LT(arma::abs(telvo::sem::getSimpleSlopes(own) - expected).max(), 1e-12);

    // An empty list binds nothing even without an outcome set; a non-empty
    // one without an outcome set is refused.
    SimpleList empty;
    std::vector<SimpleGroup> target;
    EXPECT_NO_THROW(telvo::sem::addSimpleSlopes(target, empty, false, sd, nullptr));
    EXPECT_TRUE(target.empty());
    // Binding a list onto its own groups copies nothing.
    telvo::sem::addSimpleSlopes(given.groups, given, true, sd, [&](std::int32_t) { return &beta0; });
    EXPECT_EQ(given.groups[1].slopes[0].betas, &beta0);
    EXPECT_EQ(empty.estimates().n_elem, 0u);
    try {
        telvo::sem::addSimpleSlopes(target, given, false, sd, nullptr);
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "NO OUTCOME HAS BEEN SPECIFIED!");
    }
}

TEST(SimpleSlopes, LabelsAndValueTexts) {
    Requests s;
    const telvo::Model m = s.model("y ~ x w z x*w");
    const std::vector<std::pair<std::tuple<sstype, double>, std::string>> cases = {
        {{telvo::sem::sstype_sd, 1.0}, "x | w @ +1 SD"},  {{telvo::sem::sstype_sd, -1.0}, "x | w @ -1 SD"},
        {{telvo::sem::sstype_sd, 0.0}, "x | w @ 0"},      {{telvo::sem::sstype_value, 2.5}, "x | w @ 2.5"},
        {{telvo::sem::sstype_value, 0.25}, "x | w @ 0.25"}, {{telvo::sem::sstype_value, 1.2345}, "x | w @ 1.23"},
        {{telvo::sem::sstype_value, -2.0}, "x | w @ -2"},  {{telvo::sem::sstype_sd, 0.5}, "x | w @ +0.5 SD"},
        {{telvo::sem::sstype_value, 3e9}, "x | w @ 3000000000"},
    };
    for (const auto& [kv, text] : cases) {
        SCOPED_TRACE(text);
        const auto& [kind, value] = kv;
        EXPECT_EQ(s.request(m, "x", {{"w", kind, value}}).effect_name(m), text);
    }
    EXPECT_EQ(telvo::sem::simple_value_text(-0.0), "0");
    EXPECT_EQ(telvo::sem::simple_value_text(1e300).substr(0, 4), "1000");

    // Two moderators whose pieces pass 29 characters are joined by a comma.
    const auto two = s.request(m, "x", {{"w", telvo::sem::sstype_value, 1.25}, {"z", telvo::sem::sstype_sd, -1.0}});
    EXPECT_EQ(two.effect_name(m), "x | w @ 1.25 z @ -1 SD");
    const telvo::Model longNames = s.model("y ~ x y1 y2 y3");
    const auto three = s.request(longNames, "x",
                                 {{"y1", telvo::sem::sstype_value, 12.75},
                                  {"y2", telvo::sem::sstype_value, 1.5},
                                  {"y3", telvo::sem::sstype_sd, 2.0}});
    EXPECT_EQ(three.effect_name(longNames), "x | y1 @ 12.75 y2 @ 1.5, y3 @ +2 SD");
}

TEST(SimpleTables, TableFootNotesAndRowCount) {
    Requests s;
    telvo::ModelList list;
    list.models = {s.model("z ~ x"), s.model("y ~ x w y1 y2 y3")};
    const telvo::Model& m = list.models[1];
    std::vector<SimpleGroup> own;
    SimpleGroup g;
    g.model = 1;
    g.slopes.push_back(s.request(m, "x", {{"w", telvo::sem::sstype_sd, 1.0}}));
    g.slopes.push_back(s.request(m, "x",
                                 {{"y1", telvo::sem::sstype_value, 12.75},
                                  {"y2", telvo::sem::sstype_value, 1.5},
                                  {"y3", telvo::sem::sstype_value, 2.0}}));
    own.push_back(g);
    const std::vector<std::string> headers = {"Estimate", "StdDev"};
    const arma::mat rows = {{1.0, 0.1}, {2.0, 0.2}, {-3.0, 0.3}, {12345678.0, 0.4}, {9.0, 9.0}};

    telvo::sem::simple_context single{&own, true, 1};
    unsigned used = 0;
    const std::string text = capture([&](FILE* f) { used = telvo::sem::printSimpleSlopes(f, single, 1, m, rows, headers); });
    EXPECT_EQ(used, 4u);
    const std::string rule = std::string(32, ' ') + "-" + std::string(22, '-');
    const std::string empty2 = std::string(22, ' ');
    const std::string expected =
        "\n\n\nConditional Effects                Estimate     StdDev \n" + rule + "\n" +
        "  x | w @ +1 SD                  " + empty2 + "\n" +
        "    Intercept                         1.000      0.100 \n" +
        "    Slope                             2.000      0.200 \n" + std::string(33, ' ') + empty2 + "\n" +
        "  x | y1 @ 12.75 y2 @ 1.5        " + empty2 + "\n" +
        "         y3 @ 2                  " + empty2 + "\n" +
        "    Intercept                     -3.00000e+00      0.300 \n" +
        "    Slope                         1.23457e+07      0.400 \n" + std::string(33, ' ') + empty2 + "\n" +
        rule + "\n\n" +
        "                                NOTE: Intercepts are computed by setting all predictors\n"
        "                                      not involved in the conditional effect to zero.\n";
    EXPECT_EQ(text, expected);

    // Multilevel data add the standard-deviation note; a null stream prints
    // nothing and still counts; a model without requests gives 0.
    telvo::sem::simple_context multi{&own, true, 2};
    const std::string withNote = capture([&](FILE* f) { telvo::sem::printSimpleSlopes(f, multi, 1, m, rows, headers); });
    EXPECT_EQ(withNote.substr(text.size()),
              "\n                                NOTE: Standard deviation units are determined by\n"
              "                                      centering. Group mean centering uses a within-\n"
              "                                      cluster standard deviation, and grand mean\n"
              "                                      centering uses a total standard deviation.\n");
    EXPECT_EQ(telvo::sem::printSimpleSlopes(nullptr, multi, 1, m, rows, headers), 4u);
    EXPECT_EQ(capture([&](FILE* f) { EXPECT_EQ(telvo::sem::printSimpleSlopes(f, multi, 0, list.models[0], rows, headers), 0u); }),
              "");
    telvo::sem::simple_context noOutcomes{&own, false, 2};
    EXPECT_EQ(telvo::sem::printSimpleSlopes(nullptr, noOutcomes, 1, m, rows, headers), 0u);

    EXPECT_EQ(telvo::sem::simpleNames(own, list),
              (std::vector<std::string>{"\"INTER: y ~ x | w @ +1 SD\"", "\"SLOPE: y ~ x | w @ +1 SD\"",
                                        "\"INTER: y ~ x | y1 @ 12.75 y2 @ 1.5, y3 @ 2\"",
                                        "\"SLOPE: y ~ x | y1 @ 12.75 y2 @ 1.5, y3 @ 2\""}));

    // The second form names the columns from a list.
    std::vector<std::string> columnNames(s.width, "?");
    columnNames[s.col("x")] = "X1";
    columnNames[s.col("w")] = "W1";
    const std::string named = capture([&](FILE* f) { own[0].slopes[0].print(f, columnNames, rows.rows(0, 1)); });
    EXPECT_EQ(named.substr(0, 33), "  X1 | W1 @ +1 SD                ");
}

// Summaries that hold inf or nan because the effects' squares overflow name
// the moderator value as a number; other summaries, nan from another cause
// included, give no warning.
TEST(SimpleSlopes, OverflowWarningNamesTheModeratorValue) {
    Requests s;
    const telvo::Model m = s.model("y ~ x w x*w");
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const std::string indent(41, ' ');
    const std::string large = "WARNING: The conditional effects at w @ 1e+300 are too large to\n" + indent +
                              "compute with: they reach about 3.5e+299, and their squares\n" + indent +
                              "overflow, so their summaries hold inf or nan.\n" + indent +
                              "Evaluate the moderator at a value nearer its data.\n";
    const struct {
        sstype kind;
        double value;
        arma::mat B;
        std::string warning;
    } cases[] = {
        {telvo::sem::sstype_value, 1e300, {{3.5e299, inf}, {-1e299, inf}}, large},
        {telvo::sem::sstype_value, 1e300, {{3.5e299, nan}, {-1e299, nan}}, large},
        {telvo::sem::sstype_sd, 1e308, {{inf, nan}, {1.0, 0.1}},
         "WARNING: The conditional effects at w @ 1e+308 SD are too large to\n" + indent +
             "compute with: the moderator value times a coefficient\n" + indent +
             "overflows, so their summaries hold inf or nan.\n" + indent +
             "Evaluate the moderator at a value nearer its data.\n"},
        {telvo::sem::sstype_value, 1e100, {{3.5e99, 1e98}, {-1e99, 1e98}}, ""},
        {telvo::sem::sstype_value, 1.0, {{nan, nan}, {1.0, 0.1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        EXPECT_EQ(s.request(m, "x", {{"w", c.kind, c.value}}).overflowWarning(m, c.B), c.warning);
    }
}
