#include "data/density.hpp"
#include "data/prior_density.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/laplace.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include "app/error.hpp"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(LogNormPDF, ClosedFormValues) {
    EXPECT_DOUBLE_EQ(telvo::logNormPDF(arma::vec{0.0}, 1.0)(0), -0.9189385332046728);
    EXPECT_DOUBLE_EQ(telvo::logNormPDF(arma::vec{1.0}, 4.0)(0),
                     -(0.125 + 0.9189385332046728 + std::log(2.0)));
    // Column of variances: each element its own variance, against Boost.
    const arma::vec x{-1.5, 0.2, 3.0};
    const arma::vec v{0.5, 2.0, 9.0};
    const arma::vec got = telvo::logNormPDF(x, v);
    ASSERT_EQ(got.n_elem, 3u);
    for (arma::uword i = 0; i < 3; ++i) {
        boost::math::normal_distribution<> n(0.0, std::sqrt(v(i)));
        EXPECT_NEAR(got(i), std::log(boost::math::pdf(n, x(i))), 1e-13);
    }
}

TEST(LogTrNormPDF, IsNormalizedTruncatedDensity) {
    const arma::vec x{-0.3, 0.4, 1.1};
    const arma::vec mu{0.1, -0.2, 0.5};
    const double v = 2.25;
    const double s = 1.5;
    const arma::vec base = telvo::logNormPDF(arma::vec(x - mu), v);
    const arma::vec vs(3, arma::fill::value(v));

    // No mass removed: the truncated density is the normal density.
    const arma::vec farAbove = telvo::logTrNormPDF(x, mu, v, 1e6, true);
    const arma::vec bothInfinite = telvo::logTrNormPDF(x, mu, v, -inf, inf);
    const arma::vec bothInfiniteCol = telvo::logTrNormPDF(x, mu, vs, -inf, inf);
    for (arma::uword i = 0; i < 3; ++i) {
        EXPECT_NEAR(farAbove(i), base(i), 1e-14);
        EXPECT_NEAR(bothInfinite(i), base(i), 1e-14);
        EXPECT_NEAR(bothInfiniteCol(i), base(i), 1e-14);
    }

    // Against the normal density divided by the kept mass.
    boost::math::normal_distribution<> z;
    const double bound = 0.7, lo = -1.0, hi = 2.0;
    const arma::vec below = telvo::logTrNormPDF(x, mu, v, bound, true);
    const arma::vec above = telvo::logTrNormPDF(x, mu, vs, bound, false);
    const arma::vec between = telvo::logTrNormPDF(x, mu, v, lo, hi);
    for (arma::uword i = 0; i < 3; ++i) {
        const double pBelow = boost::math::cdf(z, (bound - mu(i)) / s);
        const double pBetween =
            boost::math::cdf(z, (hi - mu(i)) / s) - boost::math::cdf(z, (lo - mu(i)) / s);
        EXPECT_NEAR(below(i), base(i) - std::log(pBelow), 1e-12);
        EXPECT_NEAR(above(i), base(i) - std::log(1.0 - pBelow), 1e-12);
        EXPECT_NEAR(between(i), base(i) - std::log(pBetween), 1e-12);
    }
}

TEST(LogTrNormPDF, IntegratesToOne) {
    // Trapezoid rule over [lo, hi] of the two-sided density, and over
    // (-inf, bound] of the one-sided one.
    const double mu = 0.3, v = 0.8, lo = -0.5, hi = 1.7;
    const arma::vec grid = arma::linspace(lo, hi, 20001);
    const arma::vec mus(grid.n_elem, arma::fill::value(mu));
    const arma::vec d = arma::exp(telvo::logTrNormPDF(grid, mus, v, lo, hi));
    EXPECT_NEAR(arma::as_scalar(arma::trapz(grid, d)), 1.0, 1e-7);

    const arma::vec grid2 = arma::linspace(mu - 12.0, lo, 40001);
    const arma::vec mus2(grid2.n_elem, arma::fill::value(mu));
    const arma::vec d2 = arma::exp(telvo::logTrNormPDF(grid2, mus2, v, lo, true));
    EXPECT_NEAR(arma::as_scalar(arma::trapz(grid2, d2)), 1.0, 1e-6);
}

TEST(LogMvnrmPDF, AgreesWithUnivariateAndIndependentForms) {
    const arma::mat X{{0.0, 1.0, -2.0}, {0.5, -0.5, 0.25}, {3.0, 0.0, 1.0}};
    // 1 by 1 covariance: the univariate density of the first column.
    const arma::mat var(1, 1, arma::fill::value(2.5));
    const arma::vec one = telvo::logMvnrmPDF(arma::mat(X.col(0)), var);
    const arma::vec uni = telvo::logNormPDF(arma::vec(X.col(0)), 2.5);
    for (arma::uword i = 0; i < 3; ++i) EXPECT_NEAR(one(i), uni(i), 1e-13);
    // Identity: the sum of the univariate densities of each row.
    const arma::vec ident = telvo::logMvnrmPDF(X, arma::eye(3, 3));
    for (arma::uword i = 0; i < 3; ++i) {
        const double sum = arma::accu(telvo::logNormPDF(arma::vec(X.row(i).t()), 1.0));
        EXPECT_NEAR(ident(i), sum, 1e-13);
    }
}

TEST(LogMvnrmPDF, MatchesTextbookFormula) {
    const arma::mat S{{2.0, 0.6, -0.3}, {0.6, 1.5, 0.4}, {-0.3, 0.4, 1.0}};
    const arma::mat X{{0.3, -1.2, 0.8}, {1.0, 1.0, 1.0}, {-2.0, 0.5, 0.0}, {0.0, 0.0, 0.0}};
    const arma::vec got = telvo::logMvnrmPDF(X, S);
    const arma::mat Sinv = arma::inv(S);
    const double logDet = std::log(arma::det(S));
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        const arma::rowvec r = X.row(i);
        const double expected =
            -1.5 * std::log(2.0 * M_PI) - 0.5 * logDet - 0.5 * arma::as_scalar(r * Sinv * r.t());
        EXPECT_NEAR(got(i), expected, 1e-12);
        EXPECT_DOUBLE_EQ(telvo::dmvnorm(r, S), got(i));
    }
}

TEST(LogMvnrmPDF, NotPositiveDefiniteThrowsCholeskyError) {
    const arma::mat X(2, 2, arma::fill::ones);
    for (const arma::mat& S : {arma::mat{{1.0, 1.0}, {1.0, 1.0}}, arma::mat{{1.0, 2.0}, {2.0, 1.0}}}) {
        try {
            telvo::logMvnrmPDF(X, S);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "chol(): decomposition failed");
        }
        EXPECT_THROW(telvo::dmvnorm(arma::rowvec{1.0, 1.0}, S), std::runtime_error);
    }
}

TEST(Cov2cor, StandardDeviationsOnDiagonal) {
    const arma::mat got = telvo::cov2cor(arma::mat{{4.0, 3.0}, {3.0, 9.0}});
    EXPECT_DOUBLE_EQ(got(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(got(1, 1), 3.0);
    EXPECT_DOUBLE_EQ(got(0, 1), 0.5);
    EXPECT_DOUBLE_EQ(got(1, 0), 0.5);
}

// The completion keeps the fixed pairs and the unit diagonal, is positive
// definite, and has the largest determinant: its inverse is 0 at every free
// pair. Between two fixed pairs of a chain the free one is their product.
TEST(CompleteCorrelations, LargestDeterminantCompletion) {
    struct Case {
        const char* title;
        arma::mat R;
        arma::umat fixed;
    };
    const std::vector<Case> cases = {
        {"a chain", {{1.0, 0.9, 0.0}, {0.9, 1.0, 0.9}, {0.0, 0.9, 1.0}}, {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}},
        {"a cycle of four", {{1.0, 0.5, 0.0, 0.5}, {0.5, 1.0, 0.5, 0.0}, {0.0, 0.5, 1.0, 0.5}, {0.5, 0.0, 0.5, 1.0}},
         {{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}}},
        {"a member without fixed pairs", {{1.0, -0.8, 0.0}, {-0.8, 1.0, 0.0}, {0.0, 0.0, 1.0}},
         {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        arma::mat R = c.R;
        ASSERT_TRUE(telvo::completeCorrelations(R, c.fixed));
        EXPECT_TRUE(R.is_sympd());
        const arma::mat K = arma::inv_sympd(R);
        for (arma::uword i = 0; i < R.n_rows; ++i) {
            EXPECT_EQ(R(i, i), 1.0);
            for (arma::uword j = 0; j < R.n_cols; ++j) {
                if (i == j) continue;
                if (c.fixed(i, j))
                    EXPECT_EQ(R(i, j), c.R(i, j));
                else
                    EXPECT_NEAR(K(i, j), 0.0, 1e-9);
            }
        }
    }
    arma::mat chain = cases[0].R;
    ASSERT_TRUE(telvo::completeCorrelations(chain, cases[0].fixed));
    EXPECT_NEAR(chain(0, 2), 0.81, 1e-10);
}

// Fixed pairs that no positive-definite matrix holds leave R unchanged: a
// cycle whose pairs say 1 ~ 2 ~ 3 ~ 4 ~ -1, and a pair outside (-1, 1).
TEST(CompleteCorrelations, NoCompletionLeavesTheMatrix) {
    const arma::umat cycle{{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}};
    arma::mat R{{1.0, 0.99, 0.0, -0.99}, {0.99, 1.0, 0.99, 0.0}, {0.0, 0.99, 1.0, 0.99}, {-0.99, 0.0, 0.99, 1.0}};
    const arma::mat before = R;
    EXPECT_FALSE(telvo::completeCorrelations(R, cycle));
    EXPECT_TRUE(arma::approx_equal(R, before, "absdiff", 0.0));
    arma::mat one{{1.0, 1.0}, {1.0, 1.0}};
    EXPECT_FALSE(telvo::completeCorrelations(one, arma::umat{{0, 1}, {1, 0}}));
}

TEST(Phi, MatchesNormalCdf) {
    EXPECT_DOUBLE_EQ(telvo::phi(0.0), 0.5);
    boost::math::normal_distribution<> z;
    const arma::mat x{{-3.0, 99.0}, {-0.5, 99.0}, {1.96, 99.0}};
    const arma::vec got = telvo::phi(x);
    ASSERT_EQ(got.n_elem, 3u);  // first column only
    for (arma::uword i = 0; i < 3; ++i) EXPECT_NEAR(got(i), boost::math::cdf(z, x(i, 0)), 1e-15);
}

TEST(BivariateNormalCDF, AgreesWithAdaptiveQuadratureOverTheCorrelationRegimes) {
    // P(X <= h, Y <= k) = integral over x <= h of phi(x) Phi((k - r x) / sqrt(1 - r^2)),
    // by adaptive Gauss-Kronrod (phi is below 1e-300 past -40). The correlations cover the three rules
    // (|r| < 0.3, < 0.75, < 0.925) and the expansion near |r| = 1, both signs.
    boost::math::normal_distribution<> z;
    const auto reference = [&](double h, double k, double r) {
        const double s = std::sqrt(1.0 - r * r);
        const auto f = [&](double x) { return boost::math::pdf(z, x) * boost::math::cdf(z, (k - r * x) / s); };
        return boost::math::quadrature::gauss_kronrod<double, 61>::integrate(
            f, -40.0, h, 12, 1e-13);
    };
    for (double r : {-0.999, -0.95, -0.8, -0.5, -0.1, 0.0, 0.29, 0.5, 0.74, 0.9, 0.93, 0.99})
        for (const auto& hk : {std::pair<double, double>{-2.5, 1.1}, {0.0, 0.0}, {0.4, -0.7}, {1.5, 2.8}, {-3.0, -1.0}})
            EXPECT_NEAR(telvo::bivariateNormalCDF(hk.first, hk.second, r), reference(hk.first, hk.second, r), 1e-12)
                << "h = " << hk.first << ", k = " << hk.second << ", r = " << r;
    // The degenerate limits.
    EXPECT_NEAR(telvo::bivariateNormalCDF(0.3, -0.2, 1.0), boost::math::cdf(z, -0.2), 1e-15);
    EXPECT_NEAR(telvo::bivariateNormalCDF(0.3, 0.5, -1.0), boost::math::cdf(z, 0.3) - boost::math::cdf(z, -0.5), 1e-15);
    EXPECT_EQ(telvo::bivariateNormalCDF(-0.3, -0.5, -1.0), 0.0);
}

// P(Y <= a) for Y = L z, L the lower Cholesky factor of S, as the nested
// integral over z1 and z2 of phi(z1) phi(z2) Phi((a3 - L31 z1 - L32 z2) / L33),
// by adaptive Gauss-Kronrod.
double nestedTrivariate(const arma::vec& a, const arma::mat& S) {
    const arma::mat L = arma::chol(S, "lower");
    boost::math::normal_distribution<> z;
    using gk = boost::math::quadrature::gauss_kronrod<double, 31>;
    const auto inner = [&](double z1) {
        const auto f = [&](double z2) {
            return boost::math::pdf(z, z2) * boost::math::cdf(z, (a(2) - L(2, 0) * z1 - L(2, 1) * z2) / L(2, 2));
        };
        return boost::math::pdf(z, z1) * gk::integrate(f, -40.0, (a(1) - L(1, 0) * z1) / L(1, 1), 15, 1e-12);
    };
    return gk::integrate(inner, -40.0, a(0) / L(0, 0), 15, 1e-11);
}

TEST(TrivariateNormalCDF, AgreesWithNestedQuadratureOverTheCorrelationRegimes) {
    // Each covariance picks another rule (the determinant of the correlations
    // falls from 1 to 3e-8) or another order of the components (the pair of
    // largest |correlation| first, middle or last; signs mixed).
    struct Case {
        const char* title;
        arma::mat S;
    };
    const std::vector<Case> cases = {
        {"independent, unequal variances", arma::mat{{4.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 9.0}}},
        {"one correlation", arma::mat{{1.0, 0.0, 0.3}, {0.0, 1.0, 0.0}, {0.3, 0.0, 1.0}}},
        {"the contrasts of equal utilities", 0.5 * arma::eye(3, 3) + 0.5},
        {"mixed signs", arma::mat{{1.0, -0.6, -0.6}, {-0.6, 1.0, 0.3}, {-0.6, 0.3, 1.0}}},
        {"largest pair first", arma::mat{{1.0, -0.9, 0.2}, {-0.9, 1.0, 0.1}, {0.2, 0.1, 1.0}}},
        {"unequal variances", arma::mat{{1.0, -0.4, 0.3}, {-0.4, 2.0, 0.9}, {0.3, 0.9, 0.8}}},
        {"high correlations", arma::mat{{1.0, 0.95, 0.9}, {0.95, 1.0, 0.93}, {0.9, 0.93, 1.0}}},
        {"two large, one zero", arma::mat{{1.0, 0.705, 0.705}, {0.705, 1.0, 0.0}, {0.705, 0.0, 1.0}}},
        {"near singular, one negative", arma::mat{{1.0, -0.8, 0.599}, {-0.8, 1.0, 0.0}, {0.599, 0.0, 1.0}}},
        {"a pair near -1", arma::mat{{1.0, 0.02, 0.01}, {0.02, 1.0, -0.999}, {0.01, -0.999, 1.0}}},
        {"all 0.99", 0.01 * arma::eye(3, 3) + 0.99},
        {"determinant 1e-5", arma::mat{{1.0, 0.8, 0.59999}, {0.8, 1.0, 0.0}, {0.59999, 0.0, 1.0}}},
        {"all 0.999", 0.001 * arma::eye(3, 3) + 0.999},
    };
    const std::vector<arma::vec> limits = {{0.0, 0.0, 0.0},   {-1.5, 0.4, 2.0}, {2.5, -0.8, 0.1}, {-3.0, -2.0, -2.5},
                                           {1.0, 1.0, 1.0},   {4.0, 3.5, -0.2}, {-0.5, 0.3, -0.1}, {6.0, -6.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const telvo::trivariate_normal_cdf cdf(c.S);
        const telvo::trivariate_normal_cdf coarse(c.S, true);
        const arma::vec sd = arma::sqrt(c.S.diag());
        for (const arma::vec& h : limits) {
            const arma::vec a = h % sd;
            const double expected = nestedTrivariate(a, c.S);
            EXPECT_NEAR(cdf(a(0), a(1), a(2)), expected, 1e-10) << h.t();
            EXPECT_NEAR(coarse(a(0), a(1), a(2)), expected, 1e-7) << h.t();
        }
        // The orthant has the closed form 1/8 + (asin r12 + asin r13 + asin r23) / (4 pi)
        // at any determinant.
        const arma::mat R = c.S / (sd * sd.t());
        const double orthant = 0.125 + (std::asin(R(0, 1)) + std::asin(R(0, 2)) + std::asin(R(1, 2))) / (4 * M_PI);
        EXPECT_NEAR(cdf(0.0, 0.0, 0.0), orthant, 1e-10);
    }
    // Nearer singular than the nested quadrature can follow: the orthant alone.
    const arma::mat S = 1e-4 * arma::eye(3, 3) + 0.9999;
    EXPECT_NEAR(telvo::trivariate_normal_cdf(S)(0.0, 0.0, 0.0), 0.125 + 3 * std::asin(0.9999) / (4 * M_PI), 1e-10);
}

TEST(QuadrivariateNormalCDF, AgreesWithQuadratureOfTheConditionalTrivariate) {
    // P(Y <= a) as the adaptive Gauss-Kronrod integral over the first
    // component of phi(x) times the trivariate distribution function of the
    // other three given it; the function under test conditions on the
    // component of smallest limit and takes fixed panels.
    const auto reference = [](const arma::vec& a, const arma::mat& S) {
        const arma::uvec rest{1, 2, 3};
        const double sd = std::sqrt(S(0, 0));
        const arma::vec b = S.submat(rest, arma::uvec{0}) / sd;
        const telvo::trivariate_normal_cdf given(arma::mat(S.submat(rest, rest) - b * b.t()));
        const auto f = [&](double x) {
            return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI) * given(a(1) - b(0) * x, a(2) - b(1) * x, a(3) - b(2) * x);
        };
        return boost::math::quadrature::gauss_kronrod<double, 31>::integrate(f, -40.0, a(0) / sd, 15, 1e-13);
    };
    // The contrasts of equal utilities, of utilities with a between-cluster
    // covariance added (diagonal, and general as the sampler draws it),
    // random covariances down to determinants of 0.02, and one whose first
    // component nearly fixes the others (the conditional function moves
    // fast along the outer variable, so the rule takes several panels). The
    // limits reach above 2, where the outer range takes two panels.
    arma::mat A(4, 4, arma::fill::zeros);
    A.col(0).ones();
    A.submat(1, 1, 3, 3) = -arma::eye(3, 3);
    const arma::mat equal = 0.5 * arma::eye(4, 4) + 0.5;
    std::vector<arma::mat> covariances = {equal, A * (equal + 2.25 * arma::eye(4, 4)) * A.t()};
    arma::arma_rng::set_seed(3);
    for (int i = 0; i < 4; ++i) {
        const arma::mat B = arma::randn(4, 4);
        covariances.push_back(B * B.t() + 0.05 * arma::eye(4, 4));
    }
    for (const double spread : {0.5, 1.5}) {
        const arma::mat B = spread * arma::randn(4, 4);
        covariances.push_back(A * (equal + B * B.t()) * A.t());
    }
    const arma::vec v{1.0, 0.9, -0.8, 0.7};
    covariances.push_back(v * v.t() + arma::diagmat(arma::vec{0.01, 0.02, 0.02, 0.03}));
    arma::mat limits = 1.2 * arma::randn(4, 12);
    limits = arma::join_rows(limits, limits.cols(0, 3) + 2.5);
    for (const arma::mat& S : covariances) {
        const telvo::quadrivariate_normal_cdf cdf(S);
        for (arma::uword j = 0; j < limits.n_cols; ++j) {
            const arma::vec a = limits.col(j) % arma::sqrt(S.diag());
            EXPECT_NEAR(cdf(a.memptr()), reference(a, S), 2e-6) << S << a.t();
        }
    }
    // Independent components: the product of the four distribution functions.
    const arma::vec a{0.3, -1.0, 2.0, -0.2};
    const telvo::quadrivariate_normal_cdf independent(arma::diagmat(arma::vec{1.0, 4.0, 0.25, 2.0}));
    double product = 1.0;
    for (const double ratio : {0.3, -0.5, 4.0, -0.2 / std::sqrt(2.0)}) product *= telvo::phi(ratio);
    EXPECT_NEAR(independent(a.memptr()), product, 1e-6);
    // Far below: no mass.
    const arma::vec low{-7.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(independent(low.memptr()), 0.0);
}

TEST(MultivariateNormalCDF, FiveAndSixComponentsAgreeWithClosedFormsAndQuadrature) {
    // Components in independent blocks: the product of the blocks' functions,
    // whatever the component the reduction conditions on.
    arma::arma_rng::set_seed(12);
    const auto block = [](arma::uword n) {
        const arma::mat B = arma::randn(n, n);
        return arma::mat(B * B.t() + 0.3 * arma::eye(n, n));
    };
    const arma::mat S2 = block(2), S3 = block(3), T3 = block(3), S4 = block(4);
    const auto pair = [&](const double* a) {
        const double s0 = std::sqrt(S2(0, 0)), s1 = std::sqrt(S2(1, 1));
        return telvo::bivariateNormalCDF(a[0] / s0, a[1] / s1, S2(0, 1) / (s0 * s1));
    };
    for (int trial = 0; trial < 6; ++trial) {
        const arma::vec a = 1.3 * arma::randn(6);
        arma::mat five(5, 5, arma::fill::zeros), six(6, 6, arma::fill::zeros);
        five.submat(0, 0, 1, 1) = S2;
        five.submat(2, 2, 4, 4) = S3;
        const double expectedFive = pair(a.memptr()) * telvo::trivariate_normal_cdf(S3)(a(2), a(3), a(4));
        EXPECT_NEAR(telvo::multivariate_normal_cdf(five)(a.memptr()), expectedFive, 2e-6) << a.t();
        six.submat(0, 0, 2, 2) = S3;
        six.submat(3, 3, 5, 5) = T3;
        const double expectedSix = telvo::trivariate_normal_cdf(S3)(a(0), a(1), a(2)) *
                                   telvo::trivariate_normal_cdf(T3)(a(3), a(4), a(5));
        EXPECT_NEAR(telvo::multivariate_normal_cdf(six)(a.memptr()), expectedSix, 2e-6) << a.t();
        six.zeros();
        six.submat(0, 0, 1, 1) = S2;
        six.submat(2, 2, 5, 5) = S4;
        const double expectedTwoFour = pair(a.memptr()) * telvo::quadrivariate_normal_cdf(S4)(a.memptr() + 2);
        EXPECT_NEAR(telvo::multivariate_normal_cdf(six)(a.memptr()), expectedTwoFour, 2e-6) << a.t();
    }
    // Equicorrelated components (r = 0.5), the contrasts of equal
    // utilities: the orthant is 1 / (m + 1).
    for (const arma::uword m : {5u, 6u}) {
        const telvo::multivariate_normal_cdf equal(0.5 * arma::eye(m, m) + 0.5);
        EXPECT_NEAR(equal(arma::vec(m, arma::fill::zeros).memptr()), 1.0 / (m + 1.0), 2e-6) << m;
        EXPECT_FALSE(equal.steep());
    }
    // Five components in general position, the contrasts of utilities with a
    // between-cluster covariance added among them: the adaptive Gauss-Kronrod
    // integral over the first component of phi(x) times the four-variate
    // function of the others given it.
    arma::mat A(5, 5, arma::fill::zeros);
    A.col(0).ones();
    A.submat(1, 1, 4, 4) = -arma::eye(4, 4);
    const arma::mat equal = 0.5 * arma::eye(5, 5) + 0.5;
    std::vector<arma::mat> covariances = {block(5), block(5)};
    for (const double spread : {0.5, 1.5}) {
        const arma::mat B = spread * arma::randn(5, 5);
        covariances.push_back(A * (equal + B * B.t()) * A.t());
    }
    for (const arma::mat& S : covariances) {
        const arma::uvec rest{1, 2, 3, 4};
        const double sd = std::sqrt(S(0, 0));
        const arma::vec b = S.submat(rest, arma::uvec{0}) / sd;
        const telvo::quadrivariate_normal_cdf given(arma::mat(S.submat(rest, rest) - b * b.t()));
        const telvo::multivariate_normal_cdf cdf(S);
        for (int j = 0; j < 5; ++j) {
            const arma::vec a = (1.2 * arma::randn(5) + (j == 4 ? 2.0 : 0.0)) % arma::sqrt(S.diag());
            const auto f = [&](double x) {
                const arma::vec shifted = a.tail(4) - b * x;
                return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI) * given(shifted.memptr());
            };
            const double expected =
                boost::math::quadrature::gauss_kronrod<double, 31>::integrate(f, -40.0, a(0) / sd, 15, 1e-12);
            EXPECT_NEAR(cdf(a.memptr()), expected, 4e-6) << S << a.t();
        }
    }
    // A limit far below: the probability is small but not 0.
    const arma::vec far{-5.5, 0.0, 0.3, -0.2, 1.0, 0.5};
    double product = 1.0;
    for (arma::uword i = 0; i < 6; ++i) product *= telvo::phi(far(i));
    const double tiny = telvo::multivariate_normal_cdf(arma::eye(6, 6))(far.memptr());
    EXPECT_NEAR(tiny / product, 1.0, 1e-3) << tiny;
    // Contrasts so nearly dependent that the conditional functions move fast.
    const arma::vec v{1.0, 0.9, -0.8, 0.7, 0.6};
    EXPECT_TRUE(telvo::multivariate_normal_cdf(v * v.t() + 0.01 * arma::eye(5, 5)).steep());
}

TEST(IPhi, AgreesWithNormalQuantileInAllThreeRegions) {
    EXPECT_EQ(telvo::iPhi(0.5, true), 0.0);
    EXPECT_NEAR(telvo::iPhi(0.975, true), 1.959963984540054, 1e-12);
    EXPECT_NEAR(telvo::iPhi(0.025, true), -1.959963984540054, 1e-12);
    boost::math::normal_distribution<> z;
    // 0.3 and 0.8: central; 0.01, 1e-6: first tail (s <= 5); 1e-300, 1e-20: far tail.
    for (double p : {0.3, 0.8, 0.01, 0.99, 1e-6, 1e-20, 1e-300}) {
        const double expected = boost::math::quantile(z, p);
        EXPECT_NEAR(telvo::iPhi(p, true), expected, 1e-14 * std::max(1.0, std::fabs(expected)))
            << "p = " << p;
    }
    EXPECT_TRUE(std::isnan(telvo::iPhi(nan, true)));
}

TEST(IPhi, BoundaryProbabilities) {
    EXPECT_EQ(telvo::iPhi(0.0, false), -10.0);
    EXPECT_EQ(telvo::iPhi(-0.5, false), -10.0);
    EXPECT_EQ(telvo::iPhi(1.0, false), 10.0);
    EXPECT_EQ(telvo::iPhi(2.0, false), 10.0);
    for (double p : {0.0, 1.0}) {
        testing::internal::CaptureStderr();
        try {
            telvo::iPhi(p, true);
            ADD_FAILURE() << "no exception for p = " << p;
        } catch (const telvo::error& e) {
            EXPECT_STREQ(e.what(), "DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.\n");
    }
}

TEST(PriorDensities, ClosedFormsAndSupport) {
    const double mInf = -inf;
    EXPECT_DOUBLE_EQ(telvo::dunif(0.0, 0.0, 2.0, true), -std::log(2.0));
    EXPECT_DOUBLE_EQ(telvo::dunif(1.0, 0.0, 2.0, true), -std::log(2.0));
    EXPECT_DOUBLE_EQ(telvo::dunif(2.0, 0.0, 2.0, true), -std::log(2.0));
    EXPECT_EQ(telvo::dunif(2.0001, 0.0, 2.0, true), mInf);
    EXPECT_EQ(telvo::dunif(2.0001, 0.0, 2.0, false), 0.0);
    EXPECT_DOUBLE_EQ(telvo::dunif(1.0, 0.0, 2.0, false), 0.5);
    EXPECT_EQ(telvo::dtrunc(0.5, 0.0, 1.0, true), 0.0);
    EXPECT_EQ(telvo::dtrunc(1.5, 0.0, 1.0, true), mInf);
    EXPECT_EQ(telvo::dtrunc(0.5, 0.0, 1.0, false), 1.0);
    EXPECT_EQ(telvo::dtrunc(-0.5, 0.0, 1.0, false), 0.0);
    EXPECT_DOUBLE_EQ(telvo::dlaplace(1.5, 1.5, 2.0, false), 0.25);
    EXPECT_DOUBLE_EQ(telvo::dcauchy(1.5, 1.5, 2.0, false), 1.0 / (M_PI * 2.0));
    EXPECT_DOUBLE_EQ(telvo::dnorm(0.7, 0.7, 1.0, false), 0.3989422804014327);
    EXPECT_NEAR(telvo::dgamma(3.0, 2.0, 3.0, false), std::exp(-1.0) / 3.0, 1e-15);
    EXPECT_DOUBLE_EQ(telvo::dinvgamma(1.0, 1.0, 1.0, true), -1.0);
}

TEST(PriorDensities, AgreeWithBoostDistributions) {
    struct Case {
        double x, a, b;
    };
    for (const Case& c : {Case{0.3, 2.0, 5.0}, Case{0.9, 0.5, 0.5}, Case{2.5, 3.0, 1.5}}) {
        const double normal = boost::math::pdf(boost::math::normal_distribution<>(c.a, std::sqrt(c.b)), c.x);
        EXPECT_NEAR(telvo::dnorm(c.x, c.a, c.b, false), normal, 1e-14);
        EXPECT_NEAR(telvo::dnorm(c.x, c.a, c.b, true), std::log(normal), 1e-13);
        const double gamma = boost::math::pdf(boost::math::gamma_distribution<>(c.a, c.b), c.x);
        EXPECT_NEAR(telvo::dgamma(c.x, c.a, c.b, false), gamma, 1e-14);
        EXPECT_NEAR(telvo::dgamma(c.x, c.a, c.b, true), std::log(gamma), 1e-13);
        const double ig = boost::math::pdf(boost::math::inverse_gamma_distribution<>(c.a, c.b), c.x);
        EXPECT_NEAR(telvo::dinvgamma(c.x, c.a, c.b, false), ig, 1e-13);
        const double cauchy = boost::math::pdf(boost::math::cauchy_distribution<>(c.a, c.b), c.x);
        EXPECT_NEAR(telvo::dcauchy(c.x, c.a, c.b, false), cauchy, 1e-14);
        EXPECT_NEAR(telvo::dcauchy(c.x, c.a, c.b, true), std::log(cauchy), 1e-13);
        const double laplace = boost::math::pdf(boost::math::laplace_distribution<>(c.a, c.b), c.x);
        EXPECT_NEAR(telvo::dlaplace(c.x, c.a, c.b, false), laplace, 1e-14);
        EXPECT_NEAR(telvo::dlaplace(c.x, c.a, c.b, true), std::log(laplace), 1e-13);
        if (c.x <= 1.0) {
            const double beta = boost::math::pdf(boost::math::beta_distribution<>(c.a, c.b), c.x);
            EXPECT_NEAR(telvo::dbeta(c.x, c.a, c.b, false), beta, 1e-13);
            EXPECT_NEAR(telvo::dbeta(c.x, c.a, c.b, true), std::log(beta), 1e-13);
        }
    }
}

// An improper inverse gamma (shape <= 0 or scale 0) scores its kernel
// -(a + 1) log x - b / x; every inverse gamma is -inf off (0, inf), so that a
// random walk at or below 0 accepts the first proposal inside.
TEST(PriorDensities, InverseGammaKernelAndSupport) {
    const double mInf = -std::numeric_limits<double>::infinity();
    struct Case {
        double x, a, b, logDensity;
    };
    for (const Case& c : {Case{2.0, -1.0, 0.0, 0.0}, Case{2.0, 0.0, 0.0, -std::log(2.0)},
                          Case{0.5, -0.5, 1.0, -0.5 * std::log(0.5) - 2.0}, Case{4.0, 2.0, 0.0, -3.0 * std::log(4.0)},
                          Case{0.0, 1.0, 1.0, mInf}, Case{-1.0, -1.0, 0.0, mInf}, Case{-2.0, 3.0, 2.0, mInf}}) {
        SCOPED_TRACE(testing::Message() << "IG(" << c.a << ", " << c.b << ") at " << c.x);
        if (c.logDensity == mInf) {
            EXPECT_EQ(telvo::dinvgamma(c.x, c.a, c.b, true), mInf);
            EXPECT_EQ(telvo::dinvgamma(c.x, c.a, c.b, false), 0.0);
        } else {
            EXPECT_NEAR(telvo::dinvgamma(c.x, c.a, c.b, true), c.logDensity, 1e-14);
        }
    }
}

TEST(PriorDensities, DomainErrorsAndIdentifiers) {
    EXPECT_THROW(telvo::dbeta(1.5, 2.0, 2.0, false), std::domain_error);
    EXPECT_THROW(telvo::dbeta(0.5, -1.0, 2.0, false), std::domain_error);
    EXPECT_THROW(telvo::dgamma(-1.0, 2.0, 1.0, true), std::domain_error);
    EXPECT_THROW(telvo::dgamma(1.0, 0.0, 1.0, true), std::domain_error);

    EXPECT_EQ(telvo::prior_density(0), &telvo::dnorm);
    EXPECT_EQ(telvo::prior_density(1), nullptr);
    EXPECT_EQ(telvo::prior_density(2), &telvo::dgamma);
    EXPECT_EQ(telvo::prior_density(3), &telvo::dinvgamma);
    EXPECT_EQ(telvo::prior_density(4), &telvo::dbeta);
    EXPECT_EQ(telvo::prior_density(5), &telvo::dlaplace);
    EXPECT_EQ(telvo::prior_density(6), &telvo::dcauchy);
    EXPECT_EQ(telvo::prior_density(7), &telvo::dunif);
    EXPECT_EQ(telvo::prior_density(8), &telvo::dtrunc);
    EXPECT_EQ(telvo::prior_density(9), nullptr);
}

}  // namespace
