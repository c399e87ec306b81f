// Data-matrix columns of models for two and three levels, and the row labels
// and statement texts of models.

#include <gtest/gtest.h>

#include "expr/node.hpp"
#include "model/model.hpp"
#include "tests/model/fixtures.hpp"

using telvo::Model;
using telvo::model::anyVariable;
using telvo_test::Fixture;
using telvo_test::makeFixture;
using columns = std::vector<unsigned>;
using strings = std::vector<std::string>;

namespace {

// Three levels: ID3 the top identifier, ID2 the middle one; y, x at level 1,
// m2 at level 2; x has latent means at ID2 and ID3.
Fixture threeLevels() {
    // Columns are numbered in the order of these calls: "1" is 0, y is 1, x is 2, m2 is 3. The
    // tests below spell out those numbers, so a variable inserted earlier would shift their
    // expected columns. The second argument runs opposite to the level: 2 for level 1, 1 for level
    // 2 and 0 for the top.
    Fixture f;
    f.add("1", 0, 5);
    f.add("y", 2, 0);
    f.add("x", 2, 0);
    f.add("m2", 1, 0);
    f.add("ID3", 0, 18);
    f.add("ID2", 1, 18);
    f.add("PH", 0, 8);
    // The identifiers have to be in the list before this call.
    f.list.update_id();
    // The two cluster means get columns 20 and 21, well away from the columns numbered by the add
    // calls, so they are easy to recognise in an expected xind.
    f["x"]->setMean(20);
    f["x"]->setMean(21);
    return f;
}

}  // namespace

TEST(ModelIndex, TwoLevelColumns) {
    Fixture f = makeFixture(true);
    f.add("P", 1, 8);
    Model m("y ~ x n | x", f.list, nullptr);
    EXPECT_EQ(m.yind(), columns{1});
    // Column 0 is the intercept and 2 is x, while the nominal n is replaced by its two indicator
    // columns, 11 and 12.
    EXPECT_EQ(m.xind(), (columns{0, 2, 11, 12}));
    EXPECT_EQ(m.zind(), (std::vector<columns>{{0, 2}}));
    // The result is a list of flags, one for each identifier, not of columns: 1 means that this
    // level has a random intercept.
    EXPECT_EQ(m.hasRandomIntercept(), columns{1});
    // The two random effects are the intercept and x. Without an argument n_re gives the total
    // over the levels, which is the same number with a single identifier.
    EXPECT_EQ(m.n_re(0), 2);
    EXPECT_EQ(m.n_re(), 2);
    EXPECT_TRUE(m.dind().empty());
    EXPECT_TRUE(m.xindInter().empty());
    EXPECT_EQ(m.kind(), 0);

    Model withPhantom("y ~ x P", f.list, nullptr);
    // The column of P is read from the variable, because it depends on how many variables
    // makeFixture added before it. The phantom term is reported by dind in the first of two lists,
    // and the second stays empty.
    const unsigned p = f["P"]->columnIndex;
    EXPECT_EQ(withPhantom.dind(), (std::vector<columns>{{p}, {}}));

    Model single("y ~ x", makeFixture(false).list, nullptr);
    EXPECT_TRUE(single.zind().empty());
    EXPECT_TRUE(single.hasRandomIntercept().empty());
    EXPECT_EQ(single.n_re(), 0);

    // The switch is static and shared by all models, so it is on just for this one parse and put
    // back at once for the tests that follow.
    Model::allow_multivariate = true;
    Model two("(y1 y2) ~ x | x", f.list, nullptr);
    Model::allow_multivariate = false;
    // Two outcomes with a random intercept and a random slope each give 2 * 2 = 4 random effects.
    EXPECT_EQ(two.n_re(0), 4);
    EXPECT_EQ(two.yind(), (columns{5, 6}));
}

TEST(ModelIndex, ThreeLevelColumns) {
    Fixture f = threeLevels();
    // The 0 turns off the default random intercept and 1[ID3] asks for one at the top level.
    // Position 0 of the per-level results therefore stands for ID2 and position 1 for ID3. The
    // value 2 in levels counts the identifiers, not the three data levels.
    Model top("y ~ x | 0 1[ID3]", f.list, nullptr);
    EXPECT_EQ(top.levels, 2);
    EXPECT_EQ(top.hasRandomIntercept(), (columns{0, 1}));
    EXPECT_EQ(top.zind(), (std::vector<columns>{{}, {0}}));

    // The product names no identifier, so it varies at both levels, and each level gets the same
    // column pair: 2 for x and 3 for m2.
    Model computed("y ~ x | 0 (x*m2)", f.list, nullptr);
    const columns xm{2, 3};
    EXPECT_EQ(computed.zindInter(), (std::vector<std::vector<columns>>{{xm}, {xm}}));
    EXPECT_EQ(computed.n_re(1), 1);
    EXPECT_EQ(computed.n_re(0), 1);

    // A ".mean" predictor without an identifier stands for both cluster means.
    Model means("y ~ x.mean", f.list, nullptr);
    EXPECT_EQ(means.xind(), (columns{0, 20, 21}));
}

TEST(ModelIndex, OutcomeColumnsAndKinds) {
    Fixture f = makeFixture(false);
    // Columns 50 and 51 are set by hand, so the checks can tell the missing-data indicator and the
    // lagged values of y from its own column 1.
    f["y"]->setRstar(50);
    f["y"]->setLagged(1, 51);
    Model nominal("n ~ x", f.list, nullptr);
    // A nominal outcome is analysed through its indicator columns 11 and 12, while rawIndicators
    // gives the column of n itself, 10.
    EXPECT_EQ(nominal.yind(), (columns{11, 12}));
    EXPECT_EQ(nominal.rawIndicators(), columns{10});
    EXPECT_EQ(nominal.kinds(), std::vector<telvo::data::type>{telvo::data::type::nominal});
    EXPECT_EQ(nominal.kind(), 4);

    Model indicator("y.missing ~ x", f.list, nullptr);
    EXPECT_EQ(indicator.kind(), 6);
    // For y.missing the roles differ: yind still gives the column of y, and the indicator column
    // 50 set above comes from rawIndicators and missingIndicators.
    EXPECT_EQ(indicator.yind(), columns{1});
    EXPECT_EQ(indicator.rawIndicators(), columns{50});
    EXPECT_EQ(indicator.missingIndicators(), columns{50});

    Model variance("var(y) ~ x", f.list, nullptr);
    EXPECT_EQ(variance.kind(), 12);
    // The variable y has a lagged column, yet its variance model does not count as lagged; the
    // ordinary model of y below does.
    EXPECT_FALSE(variance.lagged());
    EXPECT_EQ(variance.pair().forward, nullptr);
    EXPECT_TRUE(Model("y ~ x", f.list, nullptr).lagged());

    // Built from terms instead of text, to get two outcomes of different kinds without the
    // multivariate switch.
    Model mixed(anyVariable(f["u"], telvo::model::plain));
    mixed.outcomes.emplace_back(f["y"], telvo::model::plain);
    EXPECT_EQ(mixed.kind(), 0);

    // A lagged term can be put in as an outcome by hand, but column and kind queries refuse it
    // with error_debug.
    Model lagged(anyVariable(f["y"], telvo::model::lag, telvo::data::modifier(std::string("1")), 0.0));
    EXPECT_THROW(lagged.yind(), telvo::error_debug);
    EXPECT_THROW(lagged.kinds(), telvo::error_debug);

    Model product("y ~ n*z", f.list, nullptr);
    // One column list per indicator of n, with z (column 4) repeated in both, so a product with a
    // nominal variable takes as many columns as the variable has indicators.
    EXPECT_EQ(product.xindInter(), (std::vector<columns>{{11, 4}, {12, 4}}));
}

TEST(ModelNames, RowLabelsOfTwoLevelModels) {
    Fixture f = makeFixture(true);
    Model m("y ~ x | x", f.list, nullptr);
    // Random effects are listed as the lower triangle of their covariance matrix, row by row: two
    // effects give 2 * 3 / 2 = 3 rows. The residual variance and the fixed effects follow. Code
    // that matches values to labels by position depends on this order.
    EXPECT_EQ(m.parameters(),
              (strings{"Variance : L2 : Var(Intercept)", "Variance : L2 : Cov(x,Intercept)", "Variance : L2 : Var(x)",
                       "Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(m.rsquare(), (strings{"R2: Coefficients", "R2: Level-2 Random Intercepts", "R2: Level-2 Random Slopes",
                                    "R2: Level-1 Residual Variation"}));
    // The triangle keeps its shape, with SD and Cor in place of Var and Cov. The fixed intercept
    // has no row here, and the slopes lose their prefix.
    EXPECT_EQ(m.standardized(), (strings{"Variance : L2 : SD(Intercept)", "Variance : L2 : Cor(x,Intercept)",
                                         "Variance : L2 : SD(x)", "Variance : Residual SD", "x"}));
    // The label is changed after the model was built, and reName picks it up, so the name is put
    // together at the time of the call.
    f["ID"]->label = "school";
    EXPECT_EQ(m.reName(0), "[school]");
    EXPECT_EQ(m.reName(1), "x[school]");
    // There are two random effects, so 2 is one past the end. Indexes out of range, negative ones
    // included, give an empty string instead of an error.
    EXPECT_EQ(m.reName(2), "");
    EXPECT_EQ(m.reName(-1), "");

    Model slopes("y ~ x | 0 x", f.list, nullptr);
    // Without a random intercept its share has no row at all, rather than a row with an empty
    // share.
    EXPECT_EQ(slopes.rsquare(), (strings{"R2: Coefficients", "R2: Level-2 Random Slopes", "R2: Level-1 Residual Variation"}));

    Model single("y ~ x", makeFixture(false).list, nullptr);
    EXPECT_EQ(single.parameters(), (strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(single.rsquare(), (strings{"R2: Coefficients", "R2: Residual Variation"}));
    EXPECT_EQ(single.reName(0), "");
    EXPECT_EQ(single.var_param_name(), "y");
    EXPECT_EQ(single.data_names(), strings{"y"});
}

TEST(ModelNames, RowLabelsByKindAndLink) {
    Fixture f = makeFixture(false);
    auto counts = f.add("k", 0, 3);
    auto o5 = f.add("o5", 0, 1);
    // Five categories are separated by four thresholds, hence Tau 1 to Tau 4 below; the binary u
    // has just Tau 1.
    o5->categories = {1, 2, 3, 4, 5};

    Model binary("u ~ x", f.list, nullptr);
    EXPECT_EQ(binary.parameters().back(), "Threshold: Tau 1");
    Model five("o5 ~ x", f.list, nullptr);
    EXPECT_EQ(five.parameters(), (strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : x",
                                          "Threshold: Tau 1", "Threshold: Tau 2", "Threshold: Tau 3",
                                          "Threshold: Tau 4"}));
    Model logit("logit(u) ~ x", f.list, nullptr);
    // The logit link leaves out both the residual variance and the threshold, although u is the
    // same variable as in the model above.
    EXPECT_EQ(logit.parameters(), (strings{"   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(logit.standardized(), (strings{"Intercept", "x"}));
    Model nominal("n ~ x", f.list, nullptr);
    EXPECT_EQ(nominal.names(), strings{"n"});

    Model count("k ~ x", f.list, nullptr);
    // A count outcome shows a dispersion parameter in the place of the residual variance. It has
    // no R2 rows, and its standardized list keeps the intercept.
    EXPECT_EQ(count.parameters(), (strings{"Variance : Dispersion Parameter", "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_TRUE(count.rsquare().empty());
    EXPECT_EQ(count.standardized(), (strings{"Intercept", "x"}));

    Model scaled("y ~ x", f.list, nullptr);
    // Sets the link by hand to the value that attaching a var(y) model would give. The residual
    // variance then depends on predictors, so one row becomes four: three quartiles and the mean.
    scaled.link = telvo::model::scale;
    EXPECT_EQ(scaled.parameters(), (strings{"Variance : Q25% Residual Var.", "Variance : Q50% Residual Var.",
                                            "Variance : Mean Residual Var.", "Variance : Q75% Residual Var.",
                                            "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(scaled.standardized(), strings{"x"});
    scaled.link = telvo::model::hev;
    EXPECT_EQ(scaled.parameters().front(), "Variance : Heterogeneity Index");
    // The index row is added in front of the six rows of the scale link: 6 + 1 = 7.
    EXPECT_EQ(scaled.parameters().size(), 7u);

    Model varianceModel("var(y) ~ x", f.list, nullptr);
    EXPECT_EQ(varianceModel.parameters(), (strings{"   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_TRUE(varianceModel.rsquare().empty());
    EXPECT_TRUE(varianceModel.standardized().empty());

    Model yjt("yjt(y, lam) ~ x", f.list, nullptr);
    // The name is rebuilt from the parsed parts, so the blank after the comma in the statement is
    // gone.
    EXPECT_EQ(yjt.name(), "yjt(y,lam)");
    EXPECT_EQ(yjt.names(), strings{"yjt(y,lam)"});
    EXPECT_EQ(yjt.parameters().back(), "Transform: Yeo-Johnson (lambda)");

    Model product("y ~ n*z", f.list, nullptr);
    // A product with a nominal variable gives one row per indicator. The names start at n.2, as
    // the first category has no column of its own.
    EXPECT_EQ(product.parameters(),
              (strings{"Variance : Residual Var.", "   Fixed : Intercept", "   Fixed : n.2*z", "   Fixed : n.3*z"}));
    EXPECT_EQ(product.standardized(), (strings{"Variance : Residual SD", "n.2*z", "n.3*z"}));
}

TEST(ModelNames, ThreeLevelRowsListL2First) {
    Fixture f = threeLevels();
    Model m("y ~ x | 0 1[ID2] x[ID2] 1[ID3]", f.list, nullptr);
    // Each level has its own triangle, three rows for the two ID2 effects and one for ID3. There
    // is no covariance row between levels.
    EXPECT_EQ(m.parameters(),
              (strings{"Variance : L2 : Var(Intercept[ID2])", "Variance : L2 : Cov(x[ID2],Intercept[ID2])",
                       "Variance : L2 : Var(x[ID2])", "Variance : L3 : Var(Intercept[ID3])", "Variance : Residual Var.",
                       "   Fixed : Intercept", "   Fixed : x"}));
    EXPECT_EQ(m.rsquare(), (strings{"R2: Coefficients", "R2: Level-2 Random Intercepts", "R2: Level-2 Random Slopes",
                                    "R2: Level-3 Random Intercepts", "R2: Level-1 Residual Variation"}));
    EXPECT_EQ(m.reName(0), "Intercept[ID2]");
    // The index runs on across levels: 0 and 1 are the intercept and x at ID2, so 2 is the first
    // effect at ID3.
    EXPECT_EQ(m.reName(2), "Intercept[ID3]");
}

TEST(ModelNames, StatementTextWrapping) {
    Fixture f = makeFixture(false);
    Model m("y ~ x w z y1 y2 y3", f.list, nullptr);
    EXPECT_EQ(m.command(), "y ~ Intercept x w z y1 y2 y3");
    // "y ~ " is not wrapped; a break follows the first piece that takes the
    // text (breaks included) past 10, then past 20, 30 ...; only blanks are trimmed.
    EXPECT_EQ(m.command(10, "|"), "y ~ Intercept |x w z |y1 y2 y3 |");
    // After z the text has exactly 20 characters, which is not past the limit, so the break waits
    // until y1 brings it to 23.
    EXPECT_EQ(m.command(20, "\n  "), "y ~ Intercept x w z y1 \n  y2 y3");
}
