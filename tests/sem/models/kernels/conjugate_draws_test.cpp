// The Gibbs kernels of the normal models checked against closed-form
// posteriors, an independent quadrature of a random-intercept posterior and
// simulated truth, with tolerances from batch-means Monte Carlo errors.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace telvo::sem::gibbs {
namespace {

using telvo::test::expectWithinMc;
using telvo::test::medianOf;
using telvo::test::meanOf;
using telvo::test::quantileOf;
using telvo::test::sdOf;

arma::mat one(const double& v) { return arma::mat(1, 1, arma::fill::value(v)); }

// y = X beta + e with an intercept and two standard-normal predictors.
struct Regression {
    arma::mat X;
    arma::vec y;
};

Regression simulateRegression(const arma::uword& n, telvo::Random& rng) {
    Regression d;
    d.X.ones(n, 3);
    d.X.cols(1, 2) = rng.randn(static_cast<int>(n), 2);
    const arma::vec beta = {1.0, 0.5, -0.3};
    d.y = d.X * beta + 0.8 * rng.randn(static_cast<int>(n), 1);
    return d;
}

// Single level, complete data: the sampler alternates beta | sigma2 and
// sigma2 | beta. Marginally sigma2 ~ IG(a, b) and beta is multivariate t with
// 2a degrees of freedom, location the least-squares fit and scale
// (b / a) inv(X'X), where (a, b) depend on the prior selector.
TEST(NormalDraws, SingleLevelPosteriorMatchesClosedFormUnderEachPrior) {
    telvo::Random dataRng(11, 0);
    const Regression d = simulateRegression(40, dataRng);
    const double n = d.X.n_rows;
    const double p = d.X.n_cols;
    const arma::mat XtX = d.X.t() * d.X;
    const arma::vec Xty = d.X.t() * d.y;
    const arma::vec bhat = arma::solve(XtX, Xty);
    const double sse = arma::accu(arma::square(d.y - d.X * bhat));
    const arma::mat XtXinv = arma::inv_sympd(XtX);

    struct Case {
        int prior;
        double a;
        double b;
    };
    const std::vector<Case> cases = {{1, (n - p) / 2 + 1, (sse + 1) / 2},
                                     {2, (n - p - 2) / 2, sse / 2},
                                     {3, (n - p) / 2, sse / 2}};
    const arma::uword draws = 20000;
    for (const Case& c : cases) {
        telvo::Random rng(5, c.prior);
        arma::mat betaDraws(draws, 3);
        arma::vec sigma2Draws(draws);
        double sigma2 = 1.0;
        for (arma::uword s = 0; s < draws; ++s) {
            const arma::vec beta = drawCoefficients(XtX, Xty, sigma2, rng);
            const arma::vec r = d.y - d.X * beta;
            sigma2 = drawResidualVariance(c.prior, n, arma::dot(r, r), 0, rng);
            betaDraws.row(s) = beta.t();
            sigma2Draws[s] = sigma2;
        }
        const std::string tag = "prior " + std::to_string(c.prior);
        const boost::math::students_t t(2 * c.a);
        for (arma::uword k = 0; k < 3; ++k) {
            const double scale = std::sqrt(c.b / c.a * XtXinv(k, k));
            const double q975 = boost::math::quantile(t, 0.975);
            const arma::vec chain = betaDraws.col(k);
            expectWithinMc(chain, medianOf, bhat[k], tag + " median beta" + std::to_string(k));
            expectWithinMc(chain, sdOf, std::sqrt(c.b / (c.a - 1) * XtXinv(k, k)), tag + " sd beta");
            expectWithinMc(
                chain, [](const arma::vec& x) { return quantileOf(x, 0.025); }, bhat[k] - q975 * scale,
                tag + " 2.5% beta");
            expectWithinMc(
                chain, [](const arma::vec& x) { return quantileOf(x, 0.975); }, bhat[k] + q975 * scale,
                tag + " 97.5% beta");
        }
        const boost::math::gamma_distribution<> precision(c.a, 1.0 / c.b);
        expectWithinMc(sigma2Draws, medianOf, 1.0 / boost::math::quantile(precision, 0.5), tag + " median sigma2");
        expectWithinMc(sigma2Draws, meanOf, c.b / (c.a - 1), tag + " mean sigma2");
    }
}

// Under the 1/sigma2 prior (selector 3) the 95% intervals are the classical
// least-squares confidence intervals, bhat +- t(n - p) se.
TEST(NormalDraws, Prior3IntervalsReproduceLeastSquares) {
    telvo::Random dataRng(12, 0);
    const Regression d = simulateRegression(30, dataRng);
    const double n = d.X.n_rows;
    const double p = d.X.n_cols;
    const arma::mat XtX = d.X.t() * d.X;
    const arma::vec Xty = d.X.t() * d.y;
    const arma::vec bhat = arma::solve(XtX, Xty);
    const double s2 = arma::accu(arma::square(d.y - d.X * bhat)) / (n - p);
    const double tq = boost::math::quantile(boost::math::students_t(n - p), 0.975);
    telvo::Random rng(6, 0);
    const arma::uword draws = 20000;
    arma::mat betaDraws(draws, 3);
    double sigma2 = 1.0;
    for (arma::uword s = 0; s < draws; ++s) {
        const arma::vec beta = drawCoefficients(XtX, Xty, sigma2, rng);
        const arma::vec r = d.y - d.X * beta;
        sigma2 = drawResidualVariance(3, n, arma::dot(r, r), 0, rng);
        betaDraws.row(s) = beta.t();
    }
    const arma::mat XtXinv = arma::inv_sympd(XtX);
    for (arma::uword k = 0; k < 3; ++k) {
        const double se = std::sqrt(s2 * XtXinv(k, k));
        const arma::vec chain = betaDraws.col(k);
        expectWithinMc(
            chain, [](const arma::vec& x) { return quantileOf(x, 0.025); }, bhat[k] - tq * se, "lower OLS limit");
        expectWithinMc(
            chain, [](const arma::vec& x) { return quantileOf(x, 0.975); }, bhat[k] + tq * se, "upper OLS limit");
    }
}

// Singular systems are refused naming the columns of the dependence: two
// identical columns, a column that is the sum of two others up to noise far
// below working precision (in units that alone would not refuse it), and a
// column of zeros. A system that is not finite keeps the linear algebra's
// error, for the chain to name the draw that is not finite.
TEST(NormalDraws, SingularSystemsNameTheirDependentColumns) {
    telvo::Random rng(1, 0);
    telvo::Random dataRng(3, 0);
    const arma::uword n = 50;
    const arma::vec x = dataRng.randn(static_cast<int>(n), 1);
    const arma::vec w = dataRng.randn(static_cast<int>(n), 1);
    struct Case {
        std::string what;
        arma::mat X;
        arma::uvec dependent;
    };
    const arma::vec ones(n, arma::fill::ones);
    const std::vector<Case> cases = {
        {"identical columns", arma::join_rows(ones, x, x), {1, 2}},
        {"a combination up to noise, in large units",
         1e8 * arma::join_rows(arma::join_rows(ones, x, w), x + w + 1e-10 * dataRng.randn(static_cast<int>(n), 1)),
         {1, 2, 3}},
        {"a column of zeros", arma::join_rows(ones, x, arma::vec(n, arma::fill::zeros)), {2}},
    };
    for (const Case& c : cases) {
        try {
            drawCoefficients(c.X.t() * c.X, c.X.t() * ones, 1.0, rng);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const SingularDesign& e) {
            EXPECT_TRUE(arma::all(e.columns == c.dependent)) << c.what << ": " << e.columns.t();
        }
    }
    arma::mat XtX = arma::join_rows(ones, x).t() * arma::join_rows(ones, x);
    XtX(1, 1) = arma::datum::nan;
    try {
        drawCoefficients(XtX, arma::vec{1.0, 1.0}, 1.0, rng);
        ADD_FAILURE() << "a system that is not finite was accepted";
    } catch (const SingularDesign&) {
        ADD_FAILURE() << "a system that is not finite was taken for a singular one";
    } catch (const std::runtime_error&) {
    }
}

// A predictor of spread 1 around 1e8: the cross product of its raw column
// rounds away the slope's information, so only the centred system gives the
// posterior N(bhat, s2 inv(X'X)). Its draws, shifted back, match the exact
// posterior of the same data written around 0 (slope and its SD as they are,
// the intercept moved by -1e8 slope); the raw system's mean slope is off by
// many of its own SDs.
TEST(NormalDraws, LargeMeanColumnIsCentredForItsDraw) {
    telvo::Random dataRng(8, 0);
    const arma::uword n = 200;
    const arma::vec ones(n, arma::fill::ones);
    const arma::vec u = dataRng.randn(static_cast<int>(n), 1);
    const arma::vec y = 1.0 + 0.5 * u + dataRng.randn(static_cast<int>(n), 1);
    const double mid = 1e8;
    const arma::mat X = arma::join_rows(ones, u + mid);
    const arma::mat X0 = arma::join_rows(ones, u);
    const double s2 = 1.1;
    const arma::vec b0 = arma::solve(X0.t() * X0, X0.t() * y);
    const arma::mat V0 = s2 * arma::inv_sympd(X0.t() * X0);

    ColumnShift shift = largeMeanShift(X);
    ASSERT_TRUE(shift.active);
    EXPECT_EQ(shift.intercept, 0u);
    centre(shift, X);
    telvo::Random rng(4, 0);
    const arma::uword draws = 20000;
    arma::vec slope(draws);
    arma::vec level(draws);
    for (arma::uword s = 0; s < draws; ++s) {
        const arma::vec b = drawShiftedCoefficients(shift, y, s2, rng);
        slope[s] = b[1];
        // The intercept at x = 1e8, where the data are.
        level[s] = b[0] + mid * b[1];
    }
    expectWithinMc(slope, meanOf, b0[1], "slope mean");
    expectWithinMc(slope, sdOf, std::sqrt(V0(1, 1)), "slope sd");
    expectWithinMc(level, meanOf, b0[0], "intercept at the data's mean");

    telvo::Random raw(4, 0);
    double rawSlope = 0.0;
    for (int s = 0; s < 200; ++s) {
        try {
            rawSlope += drawCoefficients(X.t() * X, X.t() * y, s2, raw)[1] / 200.0;
        } catch (const SingularDesign&) {
            rawSlope = arma::datum::nan;
            break;
        }
    }
    EXPECT_FALSE(std::abs(rawSlope - b0[1]) < 3.0 * std::sqrt(V0(1, 1))) << "the raw system now holds the slope";
}

// A product of a large-mean column with another, x z beside x and z, is z
// times the mean up to a part of 1e-8: centring x alone leaves it dependent
// on z to working precision. Formed centred from its factors, the draws
// follow the exact posterior of the data written around 0, (1, u, z, u z),
// mapped to the design's own columns: the product's and x's coefficients as
// they are, z's moved by -m times the product's, the intercept by -m times
// x's. Squares (x*x) take the same map with both factors x.
TEST(NormalDraws, LargeMeanProductIsFormedCentred) {
    telvo::Random dataRng(11, 0);
    const arma::uword n = 150;
    const arma::vec ones(n, arma::fill::ones);
    const arma::vec u = 0.01 * dataRng.randn(static_cast<int>(n), 1);
    const arma::vec z = dataRng.randn(static_cast<int>(n), 1);
    const arma::vec y = 1.0 + 50.0 * u + 0.3 * z + 25.0 * (u % z) + dataRng.randn(static_cast<int>(n), 1);
    const double m = -1e6;
    const arma::vec x = u + m;
    const arma::mat X = arma::join_rows(ones, x, z, x % z);
    const arma::mat X0 = arma::join_rows(ones, u, z, u % z);
    // The exact posterior of the coefficients of X: b = T b0 with T the map
    // from the columns around 0 (x = u + m).
    arma::mat T = arma::eye(4, 4);
    T(0, 1) = -m;
    T(2, 3) = -m;
    const double s2 = 0.9;
    const arma::vec bhat = T * arma::solve(X0.t() * X0, X0.t() * y);
    const arma::mat V = T * (s2 * arma::inv_sympd(X0.t() * X0)) * T.t();

    ColumnShift shift = largeMeanShift(X);
    ASSERT_TRUE(shift.active);
    ASSERT_EQ(shift.products.size(), 1u);
    EXPECT_EQ(shift.products[0].column, 3u);
    centre(shift, X);
    telvo::Random rng(5, 0);
    const arma::uword draws = 20000;
    arma::mat b(4, draws);
    for (arma::uword s = 0; s < draws; ++s) b.col(s) = drawShiftedCoefficients(shift, y, s2, rng);
    for (arma::uword j = 1; j < 4; ++j) {
        expectWithinMc(b.row(j).t(), meanOf, bhat[j], "mean of coefficient " + std::to_string(j));
        expectWithinMc(b.row(j).t(), sdOf, std::sqrt(V(j, j)), "sd of coefficient " + std::to_string(j));
    }
    // The fit at the data, X b, is that of the exact posterior mean.
    const arma::vec fit = X * arma::mean(b, 1);
    EXPECT_LT(arma::abs(fit - X0 * arma::solve(X0.t() * X0, X0.t() * y)).max(), 0.05);

    // The raw system cannot be solved, or gives another slope.
    telvo::Random raw(5, 0);
    double rawProduct = 0.0;
    try {
        for (int s = 0; s < 200; ++s) rawProduct += drawCoefficients(X.t() * X, X.t() * y, s2, raw)[3] / 200.0;
    } catch (const SingularDesign&) {
        rawProduct = arma::datum::nan;
    }
    EXPECT_FALSE(std::abs(rawProduct - bhat[3]) < 3.0 * std::sqrt(V(3, 3))) << "the raw system now holds the product";

    // b = T b~ holds for every b~: X~ b~ = X b (checked on the square too).
    const arma::mat Xsq = arma::join_rows(ones, x, x % x);
    ColumnShift sq = largeMeanShift(Xsq);
    ASSERT_EQ(sq.products.size(), 1u);
    EXPECT_EQ(sq.products[0].a, 1u);
    EXPECT_EQ(sq.products[0].b, 1u);
    centre(sq, Xsq);
    const arma::vec bt = {0.7, -3.0, 2.0};
    arma::vec bb = bt;
    shiftBack(sq, bb);
    // Each side is near 1e-4 in size; the uncentred product rounds at about
    // 1e12 eps, so compare to that.
    EXPECT_LT(arma::abs(sq.X * bt - Xsq * bb).max(), 1e12 * 1e-15 * 10.0);
    // shiftForward undoes shiftBack, on the product design and the square.
    for (ColumnShift* s : {&shift, &sq}) {
        arma::vec b0 = arma::regspace<arma::vec>(1.0, static_cast<double>(s->X.n_cols)) * 0.3;
        arma::vec b1 = b0;
        shiftBack(*s, b1);
        shiftForward(*s, b1);
        EXPECT_LT(arma::abs(b1 - b0).max(), 1e-3);
    }
}

// Which designs are centred: only a column far from 0 against its spread, and
// only beside a column of ones; a spread the doubles cannot hold is refused.
TEST(NormalDraws, LargeMeanShiftDecision) {
    telvo::Random dataRng(9, 0);
    const arma::uword n = 40;
    const arma::vec ones(n, arma::fill::ones);
    const arma::vec u = dataRng.randn(static_cast<int>(n), 1);
    struct Case {
        std::string what;
        arma::mat X;
        bool active;
    };
    const std::vector<Case> cases = {
        {"mean 500 times the spread", arma::join_rows(ones, u + 500.0), false},
        {"mean 1e5 times the spread", arma::join_rows(ones, u + 1e5), true},
        {"no intercept", arma::join_rows(u + 1e8, u % u + 1e8), false},
        {"a constant column", arma::join_rows(ones, u, arma::vec(n, arma::fill::value(1e8))), false},
        {"a large negative mean", arma::join_rows(u, ones, u - 3e9), true},
    };
    for (const Case& c : cases) {
        const ColumnShift s = largeMeanShift(c.X);
        EXPECT_EQ(s.active, c.active) << c.what;
    }
    const ColumnShift s = largeMeanShift(arma::join_rows(u, ones, u - 3e9));
    EXPECT_EQ(s.intercept, 1u);
    EXPECT_EQ(s.shift[0], 0.0);
    EXPECT_NEAR(s.shift[2], -3e9, 1.0);
    try {
        largeMeanShift(arma::join_rows(ones, 0.05 * u + 1e15));
        ADD_FAILURE() << "a spread past double precision was accepted";
    } catch (const CoarseColumn& e) {
        EXPECT_EQ(e.column, 1u);
        EXPECT_NEAR(e.mean, 1e15, 1.0);
    }
}

// Predictors in very large and very small units make X'X span up to
// 32 orders of magnitude; the system is well posed, and its draws follow
// N(solve(X'X, X'r), s2 inv(X'X)) as those of the same data in ordinary
// units do. Means and standard deviations are checked on each coefficient's
// own scale, the correlation of the two slopes as it is.
TEST(NormalDraws, PoorlyScaledSystemDrawsItsExactPosterior) {
    telvo::Random dataRng(21, 0);
    const arma::uword n = 60;
    const arma::vec ones(n, arma::fill::ones);
    const arma::vec x = dataRng.randn(static_cast<int>(n), 1);
    const arma::vec z = 0.5 * x + dataRng.randn(static_cast<int>(n), 1);
    const arma::vec y = 1.0 + 0.5 * x - 0.3 * z + dataRng.randn(static_cast<int>(n), 1);
    // The same data in ordinary units give the exact posterior: with
    // X = X0 D, the mean is inv(D) solve(X0'X0, X0'y) and the covariance
    // s2 inv(D) inv(X0'X0) inv(D).
    const arma::mat X0 = arma::join_rows(ones, x + 3.0, z);
    const double s2 = 0.8;
    const arma::mat V0 = s2 * arma::inv_sympd(X0.t() * X0);
    const arma::vec mean0 = arma::solve(X0.t() * X0, X0.t() * y);
    for (const double scale : {1e8, 1e-8}) {
        const arma::vec units = {1.0, scale, 1.0 / scale};
        const arma::mat X = X0 * arma::diagmat(units);
        const arma::mat XtX = X.t() * X;
        const arma::vec Xty = X.t() * y;
        const arma::vec mean = mean0 / units;
        const arma::mat V = V0 / (units * units.t());
        const arma::uword draws = 20000;
        arma::mat B(draws, 3);
        telvo::Random rng(7, 0);
        for (arma::uword s = 0; s < draws; ++s) B.row(s) = drawCoefficients(XtX, Xty, s2, rng).t();
        const std::string tag = "scale " + std::to_string(scale);
        for (arma::uword k = 0; k < 3; ++k) {
            const double sd = std::sqrt(V(k, k));
            const arma::vec chain = B.col(k) / sd;
            expectWithinMc(chain, meanOf, mean[k] / sd, tag + " mean beta" + std::to_string(k));
            expectWithinMc(chain, sdOf, 1.0, tag + " sd beta" + std::to_string(k));
        }
        const arma::vec u = B.col(1) / std::sqrt(V(1, 1));
        const arma::vec v = B.col(2) / std::sqrt(V(2, 2));
        const arma::vec product = (u - arma::mean(u)) % (v - arma::mean(v));
        expectWithinMc(product, meanOf, V(1, 2) / std::sqrt(V(1, 1) * V(2, 2)), tag + " correlation");
    }
}

TEST(NormalDraws, ResidualVarianceTableByPriorAndLevel) {
    struct Case {
        int prior;
        unsigned level;
        double shape;
        double scale;
    };
    // 10 rows with a residual sum of squares of 8.
    const std::vector<Case> cases = {{1, 0, 6.0, 2.0 / 9.0}, {2, 0, 4.0, 0.25}, {3, 0, 5.0, 0.25},
                                     {1, 1, 5.0, 0.25},      {2, 1, 5.0, 0.25}, {3, 2, 5.0, 0.25}};
    for (const Case& c : cases) {
        const GammaParameters g = residualVariancePosterior(c.prior, 10.0, 8.0, c.level);
        EXPECT_DOUBLE_EQ(g.shape, c.shape) << c.prior << " " << c.level;
        EXPECT_DOUBLE_EQ(g.scale, c.scale) << c.prior << " " << c.level;
    }
}

// The precision draws of the random-effect covariance have the gamma mean
// shape * scale (q = 1) or the Wishart mean df * inv(S) (q = 2).
TEST(NormalDraws, RandomEffectPrecisionMeansUnderEachPrior) {
    telvo::Random dataRng(3, 0);
    const arma::mat U1 = 0.7 * dataRng.randn(30, 1);
    const arma::mat U2 = dataRng.randn(30, 2) * arma::mat{{1.0, 0.3}, {0.0, 0.6}};
    const arma::uword draws = 20000;
    for (int prior = 1; prior <= 3; ++prior) {
        telvo::Random rng(4, prior);
        arma::vec g(draws);
        arma::cube W(2, 2, draws);
        for (arma::uword s = 0; s < draws; ++s) {
            g[s] = drawRandomEffectPrecision(U1, prior, rng)(0, 0);
            W.slice(s) = drawRandomEffectPrecision(U2, prior, rng);
        }
        const double ss = arma::dot(U1, U1);
        const double shape = prior == 1 ? 16.0 : prior == 2 ? 14.0 : 15.0;
        const double scale = prior == 1 ? 2.0 / (ss + 1.0) : 2.0 / ss;
        expectWithinMc(g, meanOf, shape * scale, "gamma precision prior " + std::to_string(prior));
        arma::mat S = U2.t() * U2;
        if (prior == 1) S.diag() += 1.0;
        const double df = prior == 1 ? 33.0 : prior == 2 ? 27.0 : 30.0;
        const arma::mat expected = df * arma::inv_sympd(S);
        for (arma::uword a = 0; a < 2; ++a)
            for (arma::uword b = 0; b <= a; ++b) {
                const arma::vec chain = arma::vectorise(W.tube(a, b));
                expectWithinMc(chain, meanOf, expected(a, b), "Wishart mean prior " + std::to_string(prior));
            }
    }
}

TEST(NormalDraws, PriorCountsAreRefusedWithAUserError) {
    struct Case {
        std::vector<unsigned> q;
        std::vector<unsigned> n;
        int raneff;
        int resid;
        unsigned rows;
        unsigned hev;
        std::string message;  // empty: accepted
    };
    // The refusal offers the covariance priors under which the clusters can
    // be drawn: both others under PRIOR2, the identity alone where the zero
    // matrix with df = 0 has too few clusters too.
    const std::string see = "\n       See \"The covariance priors and few clusters\" in docs/reference.md.";
    const std::string raneffTail =
        ").\n       The other covariance priors run with them: 'OPTIONS: prior1;' (identity\n"
        "       matrix, df = p + 1) or 'OPTIONS: prior3;' (zero matrix, df = 0)." + see;
    const std::string identityTail =
        ").\n       The covariance prior 'OPTIONS: prior1;' (identity matrix, df = p + 1) runs with them." + see;
    const std::vector<Case> cases = {
        {{1}, {4}, 2, 2, 100, 0, ""},
        {{1}, {3}, 2, 2, 100, 0, "ERROR: The model of y has 3 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR2" + raneffTail},
        {{1}, {2}, 2, 2, 100, 0, "ERROR: The model of y has 2 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR2" + raneffTail},
        {{1}, {2}, 1, 2, 100, 0, ""},
        {{1}, {3}, 3, 2, 100, 0, ""},
        {{1}, {2}, 3, 2, 100, 0, ""},
        {{2}, {4}, 2, 2, 100, 0, "ERROR: The model of y has 4 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR2" + raneffTail},
        {{2}, {5}, 2, 2, 100, 0, "ERROR: The model of y has 5 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR2" + raneffTail},
        {{2}, {6}, 2, 2, 100, 0, ""},
        {{3}, {7}, 2, 2, 100, 0, "ERROR: The model of y has 7 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR2" + raneffTail},
        {{3}, {8}, 2, 2, 100, 0, ""},
        {{2}, {5}, 1, 2, 100, 0, ""},
        {{2}, {2}, 3, 2, 100, 0, ""},
        {{2}, {1}, 3, 2, 100, 0, "ERROR: The model of y has 1 clusters at level 2, too few for the prior of its "
                                 "random-effect covariance matrix (PRIOR3" + identityTail},
        {{1, 1}, {50, 2}, 2, 2, 100, 0, "ERROR: The model of y has 2 clusters at level 3, too few for the prior "
                                        "of its random-effect covariance matrix (PRIOR2" + raneffTail},
        {{}, {}, 2, 2, 2, 0, "ERROR: The model of y has 2 observations, too few for the prior of its residual "
                             "variance (PRIOR2).\n       Choose another residual-variance prior with the OPTIONS "
                             "command or use more observations."},
        {{}, {}, 3, 3, 2, 0, ""},
        {{1}, {2}, 1, 2, 100, 2, "ERROR: The model of y has 2 clusters at level 2; heterogeneous residual "
                                 "variances need at least 3 clusters."},
        {{1}, {3}, 1, 2, 100, 3, ""},
    };
    for (const Case& c : cases) {
        if (c.message.empty()) {
            EXPECT_NO_THROW(checkPriorCounts("y", c.q, c.n, c.raneff, c.resid, c.rows, 0, c.hev));
            continue;
        }
        try {
            checkPriorCounts("y", c.q, c.n, c.raneff, c.resid, c.rows, 0, c.hev);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Two-level random-intercept data: J clusters of m rows, y = b0 + b1 x + u_j + e.
struct TwoLevel {
    arma::mat X;
    arma::mat Z;
    arma::vec y;
    arma::uvec cluster;
    arma::uword J;
};

TwoLevel simulateTwoLevel(const arma::uword& J, const arma::uword& m, const arma::mat& Sigma,
                          const double& sigma2, const arma::uword& q, telvo::Random& rng) {
    TwoLevel d;
    d.J = J;
    const arma::uword N = J * m;
    d.cluster = arma::linspace<arma::uvec>(0, N - 1, N) / m;
    d.X.ones(N, 2);
    d.X.col(1) = rng.randn(static_cast<int>(N), 1);
    d.Z.ones(N, q);
    if (q > 1) d.Z.col(1) = d.X.col(1);
    const arma::mat U = rng.randn(static_cast<int>(J), static_cast<int>(q)) * arma::chol(Sigma);
    d.y = d.X * arma::vec{1.0, 0.5} + rowsum(d.Z, U, d.cluster) +
          std::sqrt(sigma2) * rng.randn(static_cast<int>(N), 1);
    return d;
}

// A Gibbs run of the two-level model from the kernels, in the model's order:
// coefficients, random effects, residual variance, covariance matrix.
struct TwoLevelChain {
    arma::mat beta;
    arma::vec sigma2;
    arma::cube Sigma;
};

TwoLevelChain runTwoLevel(const TwoLevel& d, const arma::uword& draws, const int& prior, telvo::Random& rng) {
    const arma::uword q = d.Z.n_cols;
    arma::mat U = rng.randn(static_cast<int>(d.J), static_cast<int>(q));
    arma::mat Lambda(q, q, arma::fill::eye);
    double sigma2 = 1.0;
    const arma::mat XtX = d.X.t() * d.X;
    TwoLevelChain out{arma::mat(draws, 2), arma::vec(draws), arma::cube(q, q, draws)};
    for (arma::uword s = 0; s < draws; ++s) {
        arma::vec r = d.y;
        addRowsum(r, d.Z, U, d.cluster, -1.0);
        const arma::vec beta = drawCoefficients(XtX, d.X.t() * r, sigma2, rng);
        r -= d.X * beta;
        addRowsum(r, d.Z, U, d.cluster, 1.0);
        drawRandomEffects(d.Z, r, d.cluster, Lambda, arma::vec(d.J, arma::fill::value(sigma2)), nullptr, U, rng);
        addRowsum(r, d.Z, U, d.cluster, -1.0);
        sigma2 = drawResidualVariance(prior, static_cast<double>(d.y.n_elem), arma::dot(r, r), 0, rng);
        Lambda = drawRandomEffectPrecision(U, prior, rng);
        out.beta.row(s) = beta.t();
        out.sigma2[s] = sigma2;
        out.Sigma.slice(s) = arma::inv_sympd(Lambda);
    }
    return out;
}

// Reference posterior of the random-intercept model under the flat priors of
// selector 2 (flat on beta, sigma2 and tau2), computed independently of the
// sampler: the posterior of (sigma2, tau2) is proportional to the restricted
// likelihood, integrated on a fine grid with the compound-symmetry inverse
// V_j^-1 = (I - g 11') / sigma2, g = tau2 / (sigma2 + m tau2); beta's
// posterior moments follow from its normal conditional (the GLS fit) mixed
// over the grid.
struct Reference {
    double sigma2Median;
    double tau2Median;
    arma::vec betaMean;
    arma::vec betaSd;
};

Reference quadrature(const TwoLevel& d) {
    const arma::uword J = d.J;
    const double m = static_cast<double>(d.y.n_elem) / J;
    std::vector<arma::mat> XtX(J, arma::zeros(2, 2));
    std::vector<arma::vec> Xt1(J, arma::zeros(2)), Xty(J, arma::zeros(2));
    arma::vec sy(J, arma::fill::zeros), yy(J, arma::fill::zeros);
    for (arma::uword i = 0; i < d.y.n_elem; ++i) {
        const arma::uword c = d.cluster[i];
        const arma::vec x = d.X.row(i).t();
        XtX[c] += x * x.t();
        Xt1[c] += x;
        Xty[c] += x * d.y[i];
        sy[c] += d.y[i];
        yy[c] += d.y[i] * d.y[i];
    }
    const int G = 240;
    const arma::vec s2Grid = arma::linspace(0.7, 1.45, G);
    const arma::vec t2Grid = arma::linspace(0.1, 1.4, G);
    arma::mat logPost(G, G);
    arma::cube betaHat(2, G * G, 1), betaVar(4, G * G, 1);
    for (int a = 0; a < G; ++a)
        for (int b = 0; b < G; ++b) {
            const double s2 = s2Grid[a];
            const double t2 = t2Grid[b];
            const double g = t2 / (s2 + m * t2);
            arma::mat A(2, 2, arma::fill::zeros);
            arma::vec w(2, arma::fill::zeros);
            double yVy = 0.0;
            for (arma::uword c = 0; c < J; ++c) {
                A += (XtX[c] - g * Xt1[c] * Xt1[c].t()) / s2;
                w += (Xty[c] - g * Xt1[c] * sy[c]) / s2;
                yVy += (yy[c] - g * sy[c] * sy[c]) / s2;
            }
            const double logDetV = J * ((m - 1.0) * std::log(s2) + std::log(s2 + m * t2));
            const arma::mat Ainv = arma::inv_sympd(A);
            const arma::vec bh = Ainv * w;
            logPost(a, b) = -0.5 * logDetV - 0.5 * arma::log_det_sympd(A) - 0.5 * (yVy - arma::dot(w, bh));
            betaHat.slice(0).col(a * G + b) = bh;
            betaVar.slice(0).col(a * G + b) = arma::vectorise(Ainv);
        }
    arma::mat w = arma::exp(logPost - logPost.max());
    w /= arma::accu(w);
    auto median = [](const arma::vec& grid, const arma::vec& mass) {
        const arma::vec cdf = arma::cumsum(mass);
        arma::uword k = 0;
        while (cdf[k] < 0.5) ++k;
        // Each mass sits on its cell [grid - h/2, grid + h/2]; interpolate inside the cell.
        const double h = grid[1] - grid[0];
        const double before = k ? cdf[k - 1] : 0.0;
        return grid[k] - h / 2 + h * (0.5 - before) / mass[k];
    };
    Reference ref;
    ref.sigma2Median = median(s2Grid, arma::sum(w, 1));
    ref.tau2Median = median(t2Grid, arma::sum(w, 0).t());
    EXPECT_LT(arma::accu(w.row(0)) + arma::accu(w.row(G - 1)) + arma::accu(w.col(0)) + arma::accu(w.col(G - 1)),
              1e-8);
    arma::vec mean(2, arma::fill::zeros), second(2, arma::fill::zeros);
    for (int a = 0; a < G; ++a)
        for (int b = 0; b < G; ++b) {
            const arma::vec bh = betaHat.slice(0).col(a * G + b);
            const arma::vec v = betaVar.slice(0).col(a * G + b);
            mean += w(a, b) * bh;
            second += w(a, b) * (arma::square(bh) + arma::vec{v[0], v[3]});
        }
    ref.betaMean = mean;
    ref.betaSd = arma::sqrt(second - arma::square(mean));
    return ref;
}

TEST(NormalDraws, RandomInterceptPosteriorAgreesWithQuadrature) {
    telvo::Random dataRng(21, 0);
    const TwoLevel d = simulateTwoLevel(100, 10, one(0.5), 1.0, 1, dataRng);
    const Reference ref = quadrature(d);
    telvo::Random rng(22, 0);
    const TwoLevelChain chain = runTwoLevel(d, 40000, 2, rng);
    const arma::vec tau2 = arma::vectorise(chain.Sigma.tube(0, 0));
    expectWithinMc(chain.sigma2, medianOf, ref.sigma2Median, "sigma2 median");
    expectWithinMc(tau2, medianOf, ref.tau2Median, "tau2 median");
    for (arma::uword k = 0; k < 2; ++k) {
        expectWithinMc(chain.beta.col(k), meanOf, ref.betaMean[k], "beta mean");
        expectWithinMc(chain.beta.col(k), sdOf, ref.betaSd[k], "beta sd");
    }
    // And the posterior covers the generating values.
    EXPECT_NEAR(medianOf(chain.sigma2), 1.0, 3 * sdOf(chain.sigma2));
    EXPECT_NEAR(medianOf(tau2), 0.5, 3 * sdOf(tau2));
}

TEST(NormalDraws, RandomSlopePosteriorRecoversGeneratingValues) {
    telvo::Random dataRng(31, 0);
    const arma::mat Sigma = {{0.5, 0.1}, {0.1, 0.3}};
    const TwoLevel d = simulateTwoLevel(150, 10, Sigma, 1.0, 2, dataRng);
    telvo::Random rng(32, 0);
    const TwoLevelChain chain = runTwoLevel(d, 6000, 2, rng);
    const arma::vec truthBeta = {1.0, 0.5};
    for (arma::uword k = 0; k < 2; ++k)
        EXPECT_NEAR(meanOf(chain.beta.col(k)), truthBeta[k], 3 * sdOf(chain.beta.col(k)));
    EXPECT_NEAR(meanOf(chain.sigma2), 1.0, 3 * sdOf(chain.sigma2));
    for (arma::uword a = 0; a < 2; ++a)
        for (arma::uword b = 0; b <= a; ++b) {
            const arma::vec s = arma::vectorise(chain.Sigma.tube(a, b));
            EXPECT_NEAR(meanOf(s), Sigma(a, b), 3 * sdOf(s)) << a << b;
        }
}

// The cluster-by-cluster update of one random term and of two random terms
// consumes one row of q normals per cluster in cluster order, so a random
// term set to zero leaves the other's draws as with q = 1 on the same stream.
TEST(NormalDraws, RandomEffectsDrawOneRowPerClusterInOrder) {
    const arma::uvec cluster = {0, 0, 1, 1, 2};
    const arma::vec r = {1.0, 2.0, -1.0, 0.5, 3.0};
    const arma::mat Z1(5, 1, arma::fill::ones);
    arma::mat U1(3, 1, arma::fill::zeros);
    telvo::Random a(7, 0);
    drawRandomEffects(Z1, r, cluster, one(2.0), arma::vec(3, arma::fill::value(0.5)), nullptr, U1, a);
    // Hand computation for cluster 0: precision 2/0.5 + 2 = 6, mean (3/0.5)/6 = 1.
    telvo::Random b(7, 0);
    const arma::mat z = b.randn(3, 1);
    EXPECT_NEAR(U1(0, 0), 1.0 + z(0, 0) / std::sqrt(6.0), 1e-12);
    EXPECT_NEAR(U1(2, 0), (3.0 / 0.5) / (2.0 + 2.0) + z(2, 0) / 2.0, 1e-12);

    arma::mat Z2(5, 2, arma::fill::ones);
    Z2.col(1).zeros();
    arma::mat U2(3, 2, arma::fill::zeros);
    telvo::Random c(7, 0);
    drawRandomEffects(Z2, r, cluster, arma::mat{{2.0, 0.0}, {0.0, 1.0}}, arma::vec(3, arma::fill::value(0.5)),
                      nullptr, U2, c);
    telvo::Random e(7, 0);
    const arma::mat z2 = e.randn(2, 3);  // column j holds the row of cluster j
    for (arma::uword j = 0; j < 3; ++j) {
        EXPECT_NEAR(U2(j, 1), z2(1, j), 1e-12);
    }
    EXPECT_NEAR(U2(0, 0), 1.0 + z2(0, 0) / std::sqrt(6.0), 1e-12);
}

// The update of two random terms on the working residual against the
// linear-algebra expressions it writes out, bit for bit, with and without
// prior means, with clusters of unequal sizes and variances and empty ones.
TEST(NormalDraws, TwoTermUpdateKeepsTheBitsOfTheMatrixExpressions) {
    telvo::Random data(31, 0);
    const arma::uword N = 60, n = 7;
    arma::uvec cluster(N);
    for (arma::uword i = 0; i < N; ++i) cluster[i] = (i * i) % n;
    arma::mat Z(N, 2, arma::fill::ones);
    Z.col(1) = data.randn(static_cast<int>(N), 1);
    const arma::mat U0 = data.randn(static_cast<int>(n), 2);
    const arma::mat Lambda = {{1.7, -0.4}, {-0.4, 0.9}};
    const arma::vec s2 = arma::linspace(0.5, 2.0, n);
    const arma::mat prior = data.randn(static_cast<int>(n), 2);
    // The working residual already carries the current effects removed.
    const arma::vec y = data.randn(static_cast<int>(N), 1) * 2.0;
    arma::vec r0 = y;
    addRowsum(r0, Z, U0, cluster, -1.0);
    for (const arma::mat* priorMean : {static_cast<const arma::mat*>(nullptr), &prior}) {
        arma::mat U = U0;
        arma::vec r = r0;
        telvo::Random a(8, 1);
        arma::mat ZtZ;
        updateRandomEffects(Z, r, cluster, Lambda, s2, priorMean, U, a, &ZtZ);

        telvo::Random b(8, 1);
        arma::mat expected(n, 2);
        arma::mat total(2, 2, arma::fill::zeros);
        for (arma::uword j = 0; j < n; ++j) {
            arma::mat block(2, 2, arma::fill::zeros);
            arma::vec Ztr(2, arma::fill::zeros);
            for (arma::uword i = 0; i < N; ++i) {
                if (cluster[i] != j) continue;
                for (arma::uword c = 0; c < 2; ++c) {
                    for (arma::uword d = 0; d < 2; ++d) block(d, c) += Z(i, d) * Z(i, c);
                    Ztr[c] += Z(i, c) * r0[i];
                }
            }
            total += block;
            const arma::mat V = arma::inv_sympd(block / s2[j] + Lambda);
            arma::vec bj = (Ztr + block * U0.row(j).t()) / s2[j];
            if (priorMean) bj += Lambda * priorMean->row(j).t();
            const arma::mat R = arma::chol(V);
            const arma::mat z = b.randn(1, 2);
            expected.row(j) = (V * bj).t() + z * R;
        }
        EXPECT_TRUE(arma::approx_equal(U, expected, "absdiff", 0.0)) << U << expected;
        EXPECT_TRUE(arma::approx_equal(ZtZ, total, "absdiff", 0.0));
        arma::vec rExpected = r0;
        addRowsum(rExpected, Z, arma::mat(U - U0), cluster, -1.0);
        EXPECT_TRUE(arma::approx_equal(r, rExpected, "absdiff", 0.0));
    }
}

// Elliptical slice draws of independent values with prior N(m, s2) and a
// Gaussian likelihood N(obs; value, tau2) follow the product of the two.
TEST(NormalDraws, EllipticalSliceFollowsTheGaussianPosterior) {
    const arma::vec m = {0.0, 1.0, -2.0};
    const double s2 = 2.0;
    const arma::vec obs = {1.0, -1.0, 0.5};
    const arma::vec tau2 = {1.0, 0.25, 4.0};
    auto otherLL = [&](const arma::vec& v) { return arma::vec(-0.5 * arma::square(obs - v) / tau2); };
    telvo::Random rng(41, 0);
    const arma::uword draws = 20000;
    arma::mat out(draws, 3);
    arma::vec current = m;
    for (arma::uword s = 0; s < draws; ++s) {
        current = ellipticalSlice(current, m, s2, otherLL(current), otherLL, 1000, rng);
        out.row(s) = current.t();
    }
    for (arma::uword k = 0; k < 3; ++k) {
        const double precision = 1.0 / s2 + 1.0 / tau2[k];
        const double mean = (m[k] / s2 + obs[k] / tau2[k]) / precision;
        expectWithinMc(out.col(k), meanOf, mean, "ESS mean");
        expectWithinMc(out.col(k), sdOf, std::sqrt(1.0 / precision), "ESS sd");
    }
}

TEST(NormalDraws, EllipticalSliceGivesUpAfterItsShrinkLimit) {
    telvo::Random rng(42, 0);
    const arma::vec v = {0.0, 0.0};
    // The first value is always accepted, the second never: it alone shrinks.
    unsigned calls = 0;
    auto otherLL = [&](const arma::vec& x) {
        ++calls;
        return arma::vec{0.0, -std::numeric_limits<double>::infinity() + 0.0 * x[1]};
    };
    EXPECT_THROW(ellipticalSlice(v, v, 1.0, arma::vec{0.0, 0.0}, otherLL, 5, rng), EllipticalSliceFailure);
    EXPECT_EQ(calls, 1u + 7u);  // the first evaluation, then passes until the counter passes 5
}

// A fixed state checked by hand: X = [1, x] with x = (0, 1, 2, 3), beta =
// (1, 2): covX(x) = 5/3, fixedVar = 4 * 5/3. One level with a random
// intercept and a slope on z = (1, 1, 3, 3) (mean 2, variance 4/3).
TEST(NormalDraws, VarianceDecompositionOnAFixedState) {
    arma::mat X(4, 2, arma::fill::ones);
    X.col(1) = arma::vec{0, 1, 2, 3};
    arma::mat Z(4, 2, arma::fill::ones);
    Z.col(1) = arma::vec{1, 1, 3, 3};
    const arma::vec beta = {1.0, 2.0};
    const arma::mat Sigma = {{0.5, 0.2}, {0.2, 0.3}};
    const double sigma2 = 1.5;
    const VarianceDecomposition v =
        decomposeVariance(X.t() * X, arma::mean(X, 0), {Z.t() * Z}, {arma::mean(Z, 0)}, 4.0, beta, {Sigma},
                          {1u}, true, sigma2);
    const double fixedVar = 4.0 * 5.0 / 3.0;
    const double slopeVar = 0.3 * 4.0 / 3.0 + 2.0 * 2.0 * 0.2 + 0.3 * 4.0;
    EXPECT_NEAR(v.fixedVar, fixedVar, 1e-12);
    EXPECT_NEAR(v.interceptVar[0], 0.5, 1e-12);
    EXPECT_NEAR(v.slopeVar[0], slopeVar, 1e-12);
    const double total = fixedVar + 0.5 + slopeVar + sigma2;
    EXPECT_NEAR(v.totalVar, total, 1e-12);
    EXPECT_NEAR((v.fixedVar + v.interceptVarSum + v.slopeVarSum + sigma2) / v.totalVar, 1.0, 1e-15);
    EXPECT_EQ(v.stdBeta[0], 0.0);
    EXPECT_NEAR(v.stdBeta[1], 2.0 * std::sqrt(5.0 / 3.0 / total), 1e-12);

    // Without a random intercept the slope's variance keeps its mean part:
    // trace(Sigma covZ) + m' Sigma m with Z = z alone.
    const VarianceDecomposition w = decomposeVariance(X.t() * X, arma::mean(X, 0), {Z.col(1).t() * Z.col(1)},
                                                      {arma::rowvec{2.0}}, 4.0, beta, {one(0.3)}, {0u},
                                                      true, sigma2);
    EXPECT_EQ(w.interceptVar[0], 0.0);
    EXPECT_NEAR(w.slopeVar[0], 0.3 * 4.0 / 3.0 + 0.3 * 4.0, 1e-12);

    // An intercept alone gives no coefficient share.
    const VarianceDecomposition i = decomposeVariance(X.cols(0, 0).t() * X.cols(0, 0), arma::rowvec{1.0}, {}, {},
                                                      4.0, arma::vec{3.0}, {}, {}, true, sigma2);
    EXPECT_EQ(i.fixedVar, 0.0);
    EXPECT_EQ(i.totalVar, sigma2);
}

// x about 1e8 of SD 1 beside z and x z: the coefficients of z and x z are
// about -2.5e7 and 0.25, so b'covX b on the design's own columns cancels
// from about 1e15 down to its rounding. Var(X b) is that of
// 0.5 (x - 1e8) + 0.3 z + 0.25 (x - 1e8) z, which keeps its digits.
TEST(NormalDraws, VarianceDecompositionBesideAProductOfALargeMeanColumn) {
    telvo::Random rng(3, 0);
    const arma::uword n = 2000;
    const arma::vec xc = rng.randn(static_cast<int>(n), 1);
    const arma::vec z = rng.randn(static_cast<int>(n), 1);
    arma::mat X(n, 4, arma::fill::ones);
    X.col(1) = 1e8 + xc;
    X.col(2) = z;
    X.col(3) = X.col(1) % z;
    ColumnShift s;
    decideShift(s, X);
    ASSERT_EQ(s.products.size(), 1u);
    const arma::vec beta = {1.0, 0.5, 0.3 - 1e8 * 0.25, 0.25};
    const double fixedVar = arma::var(arma::vec(0.5 * xc + 0.3 * z + 0.25 * xc % z));
    const arma::mat& XtX = covarianceCrossProduct(s, s.XtX);
    const VarianceDecomposition v = decomposeVariance(XtX, XtX.row(0) / double(n), {}, {}, double(n), beta, {}, {},
                                                      true, 2.0, false, &s);
    EXPECT_NEAR(v.fixedVar, fixedVar, 1e-9 * fixedVar);
    EXPECT_NEAR(v.totalVar, fixedVar + 2.0, 1e-9 * fixedVar);
    // The standardized coefficients stay those of the design's own columns.
    EXPECT_NEAR(v.stdBeta[3], 0.25 * arma::stddev(X.col(3)) / std::sqrt(v.totalVar), 1e-6 * std::abs(v.stdBeta[3]));
}

// A column 6e7 of its standard deviations from 0 keeps no digit of its
// variance in X'X - N m'm; given the design, the decomposition forms the
// covariances from its centred columns.
TEST(NormalDraws, VarianceDecompositionOfAColumnFarFromZeroGivenTheDesign) {
    telvo::Random rng(5, 0);
    const arma::uword n = 500;
    arma::mat X(n, 2, arma::fill::ones);
    X.col(1) = 1.7e9 + 28.7 * rng.randn(static_cast<int>(n), 1);
    const arma::mat XtX = X.t() * X;
    const arma::rowvec m = XtX.row(0) / double(n);
    const arma::vec beta = {-1e7, 0.01};
    const VarianceDecomposition v =
        decomposeVariance(XtX, m, {}, {}, double(n), beta, {}, {}, true, 1.0, false, nullptr, &X);
    const double fixedVar = 0.01 * 0.01 * arma::var(X.col(1));
    EXPECT_NEAR(v.fixedVar, fixedVar, 1e-6 * fixedVar);
    EXPECT_NEAR(v.stdBeta[1], 0.01 * arma::stddev(X.col(1)) / std::sqrt(fixedVar + 1.0), 1e-6);
}

// With a = b = 1 a cluster of 10 rows and ss = 8 draws its variance as
// 1 / Gamma(5.5, 2/9): the precision has mean 11/9. Equal clusters of unit
// variance keep the scale and heterogeneity draws finite and positive.
TEST(NormalDraws, ClusterVariancesFollowTheirConditional) {
    const arma::uword J = 40;
    const arma::vec ss(J, arma::fill::value(8.0));
    const arma::vec counts(J, arma::fill::value(10.0));
    telvo::Random rng(51, 0);
    const arma::uword draws = 20000;
    arma::vec precision(draws);
    for (arma::uword s = 0; s < draws; ++s) {
        arma::vec v(J, arma::fill::ones);
        double a = 1.0;
        double b = 1.0;
        drawClusterVariances(ss, counts, v, a, b, rng);
        precision[s] = 1.0 / v[0];
        ASSERT_TRUE(std::isfinite(a) && a > 0.0 && std::isfinite(b) && b > 0.0);
    }
    expectWithinMc(precision, meanOf, 11.0 / 9.0, "cluster precision mean");
}

}  // namespace
}  // namespace telvo::sem::gibbs

namespace telvo::sem::gibbs {
namespace {

// The draws themselves refuse the undefined cases, as a second line behind
// the check before sampling.
TEST(NormalDraws, UndefinedPriorDrawsAreRefused) {
    telvo::Random rng(61, 0);
    EXPECT_THROW(drawRandomEffectPrecision(arma::mat(2, 1, arma::fill::ones), 2, rng), telvo::error);
    EXPECT_THROW(drawRandomEffectPrecision(arma::mat(4, 2, arma::fill::randn), 2, rng), telvo::error);
    EXPECT_NO_THROW(drawRandomEffectPrecision(arma::mat(2, 1, arma::fill::ones), 1, rng));
    EXPECT_THROW(drawResidualVariance(2, 2.0, 1.0, 0, rng), telvo::error);
    arma::vec v(2, arma::fill::ones);
    double a = 1.0, b = 1.0;
    EXPECT_THROW(drawClusterVariances(arma::vec{1.0, 1.0}, arma::vec{3.0, 3.0}, v, a, b, rng), telvo::error);
}

}  // namespace
}  // namespace telvo::sem::gibbs
