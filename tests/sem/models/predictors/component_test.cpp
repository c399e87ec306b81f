// The normal level component: its Gibbs regression step against the closed
// form posterior under each prior selector, its start values and the
// operations that belong to the derived components.

#include <gtest/gtest.h>

#include <cmath>

#include "app/error.hpp"
#include "sem/models/predictors/component.hpp"
#include "sem/models/predictors/ord_component.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"

namespace {

using telvo::sem::Component;

TEST(Component, VarianceDrawFollowsTheInverseGammaOfEachSelector) {
    // Without predictors the step draws the variance alone: 1 / variance is
    // Gamma((n + df) / 2, rate (scale + SSR) / 2), mean (n + df) / (scale + SSR).
    arma::arma_rng::set_seed(1);
    const arma::mat y = arma::randn(30, 1);
    const arma::mat offset(30, 1, arma::fill::zeros);
    const double ssr = arma::accu(arma::square(y));
    struct Case {
        int prior;
        double df, scale;
    };
    for (const Case& c : {Case{1, 2.0, 1.0}, Case{2, -2.0, 0.0}, Case{3, 0.0, 0.0}}) {
        Component comp(y, telvo::test::stream(2), 0, c.prior);
        EXPECT_DOUBLE_EQ(comp.priorDf, c.df);
        EXPECT_DOUBLE_EQ(comp.priorScale, c.scale);
        const int n = 20000;
        double precision = 0.0;
        for (int i = 0; i < n; ++i) {
            comp.draw(arma::mat(30, 0), offset);
            precision += 1.0 / comp.variance;
        }
        const double shape = (30.0 + c.df) / 2.0, rate = (c.scale + ssr) / 2.0;
        // Monte Carlo error of the mean of a Gamma(shape, rate): sqrt(shape) / rate / sqrt(n).
        EXPECT_NEAR(precision / n, shape / rate, 4.0 * std::sqrt(shape) / rate / std::sqrt(n)) << c.prior;
    }
}

TEST(Component, CoefficientDrawCentresOnLeastSquares) {
    arma::arma_rng::set_seed(3);
    const arma::mat X = arma::join_rows(arma::ones(200, 1), arma::randn(200, 2));
    const arma::vec beta{0.5, -1.0, 2.0};
    const arma::mat offset(200, 1, arma::fill::value(1.0));
    const arma::mat y = X * beta + offset + 0.7 * arma::randn(200, 1);
    Component comp(y, telvo::test::stream(4), 3, 1, 1.0);
    EXPECT_EQ(comp.n_estimated(), 4u);
    arma::vec sum(3, arma::fill::zeros);
    double variance = 0.0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
        comp.draw(X, offset);
        sum += comp.gammas.col(0);
        variance += comp.variance;
    }
    const arma::vec ls = arma::solve(X, arma::vec(y - offset));
    // Posterior sd of each coefficient ~0.05: the average of 4000 draws lies
    // well within 0.01 of the least-squares fit.
    EXPECT_TRUE(arma::approx_equal(sum / n, ls, "absdiff", 0.01)) << sum / n;
    EXPECT_NEAR(variance / n, 0.49, 0.08);
}

// Held predictors form their cross products once: the draws keep the bits of
// those formed at every step, the fit follows coefficients set from outside,
// and a design of another size is formed afresh.
TEST(Component, HeldPredictorsDrawTheSameBits) {
    arma::arma_rng::set_seed(7);
    const arma::mat X = arma::randn(50, 3);
    const arma::mat y = X * arma::vec{1.0, -0.5, 0.25} + arma::randn(50, 1);
    const arma::mat offset(50, 1, arma::fill::value(0.3));
    Component formed(y, telvo::test::stream(8), 3, 1, 1.0);
    Component held(y, telvo::test::stream(8), 3, 1, 1.0);
    held.holdPredictors();
    for (int i = 0; i < 5; ++i) {
        formed.draw(X, offset);
        held.draw(X, offset);
        ASSERT_TRUE(arma::approx_equal(formed.gammas, held.gammas, "absdiff", 0.0)) << i;
        ASSERT_EQ(formed.variance, held.variance) << i;
        ASSERT_TRUE(arma::approx_equal(formed.crossMean(X), held.crossMean(X), "absdiff", 0.0));
    }
    EXPECT_TRUE(arma::approx_equal(held.fitted(X), X * held.gammas, "absdiff", 0.0));
    held.gammas.fill(0.5);
    EXPECT_TRUE(arma::approx_equal(held.fitted(X), X * held.gammas, "absdiff", 0.0));
    const arma::mat fewer = X.rows(0, 19);
    EXPECT_TRUE(arma::approx_equal(held.crossProduct(fewer), fewer.t() * fewer, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(held.crossMean(fewer), fewer.t() * fewer / 20.0, "absdiff", 0.0));
}

TEST(Component, StartValuesAndRefusals) {
    Component one(arma::mat{3.0}, telvo::test::stream(5), 0, 1);
    EXPECT_DOUBLE_EQ(one.variance, 0.0);
    auto jittered = std::make_shared<telvo::Random>(5, 2, 1.0);
    Component started(arma::mat(4, 1, arma::fill::ones), jittered, 2, 1, 0.5);
    EXPECT_DOUBLE_EQ(started.variance, 0.5 * jittered->start_scale);
    EXPECT_EQ(started.gammas.n_rows, 2u);
    EXPECT_TRUE(arma::all(arma::vectorise(started.gammas) == 0.0));
    EXPECT_THROW(one.SigmaE(), telvo::error_debug);
    EXPECT_THROW(one.categorize(arma::mat{1.0}), telvo::error_debug);
    EXPECT_THROW(one.thresholds(), telvo::error_debug);
    EXPECT_THROW(one.tuneResults(), telvo::error_debug);
    EXPECT_THROW(one.tune(), telvo::error_debug);
    EXPECT_THROW(one.pnorm(0.0, 1.0), telvo::error_debug);
    EXPECT_THROW(one.pnorm(arma::vec{0.0}, 1.0), telvo::error_debug);
    // The flat prior with two units has no proper variance posterior.
    Component two(arma::mat(arma::vec{1.0, 2.0}), telvo::test::stream(6), 0, 2);
    EXPECT_THROW(two.draw(arma::mat(2, 0), arma::mat(2, 1, arma::fill::zeros)), telvo::error_debug);
}

TEST(Component, ScoreFunctionDispatchesToTheDerivedSetter) {
    telvo::sem::OrdComponent ord(arma::mat(arma::vec{0.0, 1.0, 1.0, 0.0}), telvo::test::stream(7), 0, arma::uvec{});
    Component& base = ord;
    auto setter = base.setScoreFunction();
    setter(arma::mat(arma::vec{-1.0, -1.0, 2.0, 2.0}));
    EXPECT_TRUE(arma::approx_equal(ord.data(), arma::mat(arma::vec{0.0, 0.0, 1.0, 1.0}), "absdiff", 0.0));
}

}  // namespace
