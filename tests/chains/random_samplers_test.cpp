// The rejection samplers: truncated normals, Polya-Gamma and the truncated
// inverse Gaussian, against their distribution functions or closed-form
// moments at fixed seeds, and their give-up values under the try caps.

#include <cmath>
#include <limits>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "tests/chains/gof.hpp"

namespace {

using telvo::Random;
using telvo::test::kKsCritical;
using telvo::test::ksStatistic;

// Upper tail of the standard normal, accurate far out.
double Q(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

// Restores a process-wide cap when a test ends.
struct CapGuard {
    ~CapGuard() {
        Random::trunc_norm_max_niter = 10000;
        Random::pg_max_niter = 10000;
        Random::pg_vec = Random::pg_terms(200);
    }
};

TEST(TruncatedNormal, OneSidedFitsItsDistribution) {
    struct Case {
        double mean, bound, sd;
        bool upper;
    };
    const Case cases[] = {
        {0.0, 0.5, 2.0, false}, {1.0, -1.0, 1.0, true}, {0.0, -3.0, 1.0, false},
        {0.0, 30.0, 1.0, false}, {2.0, 2.0, 0.5, true},
    };
    for (const auto& c : cases) {
        Random r(21, 1);
        std::vector<double> x(20000);
        for (auto& v : x) {
            v = r.trNorm(c.mean, c.bound, c.sd, c.upper);
            ASSERT_TRUE(c.upper ? v <= c.bound : v >= c.bound) << v;
        }
        const double h = (c.bound - c.mean) / c.sd;
        auto cdf = [&](double v) {
            const double s = (v - c.mean) / c.sd;
            // Lower bound: 1 - Q(s)/Q(h). Upper bound: Q(-s)/Q(-h).
            return c.upper ? Q(-s) / Q(-h) : 1.0 - Q(s) / Q(h);
        };
        EXPECT_LT(ksStatistic(x, cdf), kKsCritical) << c.mean << " " << c.bound;
    }
}

TEST(TruncatedNormal, ZeroBoundKeepsItsSide) {
    Random r(22, 1);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_GE(r.trNorm(0.0, 0.0, 1.0, false), 0.0);
        ASSERT_LE(r.trNorm(0.0, 0.0, 1.0, true), 0.0);
    }
}

TEST(TruncatedNormal, FarTailNeverReachesTheCap) {
    CapGuard guard;
    Random::trunc_norm_max_niter = 20;
    Random r(23, 1);
    for (int i = 0; i < 5000; ++i) {
        const double v = r.trNorm(0.0, 30.0, 1.0, false);
        ASSERT_GE(v, 30.0);
        ASSERT_NE(v, 30.01);
    }
}

TEST(TruncatedNormal, TwoSidedFitsItsDistribution) {
    struct Case {
        double mean, lo, hi, sd;
    };
    const Case cases[] = {
        {0.0, -1.0, 2.0, 1.0},  // interval holds the mean
        {0.0, -3.0, -2.0, 1.0}, // interval below the mean
        {1.0, 2.0, 3.5, 1.0},   // interval above the mean
        {5.0, 4.0, 4.5, 0.2},
    };
    for (const auto& c : cases) {
        Random r(24, 1);
        std::vector<double> x(20000);
        for (auto& v : x) {
            v = r.trNorm(c.mean, c.lo, c.hi, c.sd);
            ASSERT_GE(v, c.lo);
            ASSERT_LE(v, c.hi);
        }
        boost::math::normal_distribution<> N(c.mean, c.sd);
        const double flo = boost::math::cdf(N, c.lo), fhi = boost::math::cdf(N, c.hi);
        auto cdf = [&](double v) { return (boost::math::cdf(N, v) - flo) / (fhi - flo); };
        EXPECT_LT(ksStatistic(x, cdf), kKsCritical) << c.mean << " " << c.lo;
    }
}

TEST(TruncatedNormal, WritingFormsGiveTheSameDraws) {
    Random a(25, 1), b(25, 1);
    for (int i = 0; i < 100; ++i) {
        double x = 0.3;
        a.trNormM(x, -0.5, 1.0, 1.2);
        EXPECT_EQ(x, b.trNorm(0.3, -0.5, 1.0, 1.2));
        double y = 0.3;
        a.trNormT(y, 1.0, 0.7, i % 2 == 0);
        EXPECT_EQ(y, b.trNorm(0.3, 1.0, 0.7, i % 2 == 0));
    }
}

TEST(TruncatedNormal, GiveUpsStayInsideAndTakeFixedDraws) {
    CapGuard guard;
    Random::trunc_norm_max_niter = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Every give-up takes the two uniforms of its one try.
    auto twoUniforms = [](Random r) {
        r.raw_uniform();
        r.uniform(r.engine);
        return r;
    };
    struct OneSided {
        double mean, bound;
        bool upper;
        double expected;
    };
    for (const auto& c : {OneSided{0.0, 2.0, false, 2.01}, OneSided{0.0, -2.0, true, -2.01},
                          OneSided{3.0, 2.0, true, 1.99}}) {
        Random r(26, 1);
        const Random after = twoUniforms(r);
        EXPECT_DOUBLE_EQ(r.trNorm(c.mean, c.bound, 1.0, c.upper), c.expected);
        EXPECT_TRUE(r.engine == after.engine);

        // The writing form also takes one normal draw, as it always has.
        Random t(26, 1);
        Random tAfter = twoUniforms(t);
        tAfter.normal(tAfter.engine);
        double x = c.mean;
        t.trNormT(x, c.bound, 1.0, c.upper);
        EXPECT_DOUBLE_EQ(x, c.expected);
        EXPECT_TRUE(t.engine == tAfter.engine);
        EXPECT_EQ(t.normal(t.engine), tAfter.normal(tAfter.engine));
    }

    struct TwoSided {
        double mean, expected;
    };
    for (const auto& c : {TwoSided{0.0, 1.0}, TwoSided{5.0, 2.0}, TwoSided{1.2, 1.0},
                          TwoSided{1.8, 2.0}, TwoSided{nan, 1.0}}) {
        Random r(27, 1);
        const Random after = twoUniforms(r);
        EXPECT_EQ(r.trNorm(c.mean, 1.0, 2.0, 1.0), c.expected) << c.mean;
        EXPECT_TRUE(r.engine == after.engine);
        double x = c.mean;
        Random m(27, 1);
        m.trNormM(x, 1.0, 2.0, 1.0);
        EXPECT_EQ(x, c.expected);
    }
}

// Mean and variance of the series 2 sum g_k / (t_k + c^2) with g_k ~ Gamma(b, 1)
// over the terms t_k of pg_vec.
void seriesMoments(double b, double c, double& mean, double& var) {
    mean = var = 0.0;
    for (double t : Random::pg_vec) {
        mean += 2.0 * b / (t + c * c);
        var += 4.0 * b / ((t + c * c) * (t + c * c));
    }
}

// The exact PG(b, c) moments.
double pgMean(double b, double c) { return c == 0.0 ? b / 4.0 : b * std::tanh(c / 2.0) / (2.0 * c); }
double pgVar(double b, double c) {
    if (c == 0.0) return b / 24.0;
    return b * (std::sinh(c) - c) / (4.0 * c * c * c) / std::pow(std::cosh(c / 2.0), 2);
}

TEST(PolyaGamma, SeriesMomentsMatchClosedForms) {
    EXPECT_EQ(Random::pg_vec.n_elem, 200u);
    EXPECT_DOUBLE_EQ(Random::pg_vec[0], arma::datum::pi * arma::datum::pi);
    EXPECT_DOUBLE_EQ(Random::pg_vec[199], 4.0 * arma::datum::pi * arma::datum::pi * 199.5 * 199.5);

    struct Case {
        double b, c;
    };
    for (const auto& k : {Case{1.0, 0.0}, Case{1.0, 2.5}, Case{0.4, -1.0}, Case{7.0, 6.0}, Case{170.0, 1.0}}) {
        double m, v;
        seriesMoments(k.b, k.c, m, v);
        // The terms after the 200th hold at most b / (2 pi^2 (K - 1)) of the mean.
        const double K = static_cast<double>(Random::pg_vec.n_elem);
        const double tail = k.b / (2.0 * arma::datum::pi * arma::datum::pi * (K - 1.0));
        EXPECT_LT(m, pgMean(k.b, std::fabs(k.c)));
        EXPECT_GT(m, pgMean(k.b, std::fabs(k.c)) - tail);
        EXPECT_NEAR(v, pgVar(k.b, std::fabs(k.c)), 1e-3 * v);

        Random r(31, 1);
        const int n = 20000;
        double sum = 0.0, sumSq = 0.0;
        for (int i = 0; i < n; ++i) {
            const double x = r.pg(k.b, k.c);
            ASSERT_GT(x, 0.0);
            sum += x;
            sumSq += x * x;
        }
        const double mean = sum / n;
        const double var = sumSq / n - mean * mean;
        EXPECT_NEAR(mean, m, 4.0 * std::sqrt(v / n)) << k.b << " " << k.c;
        // The variance of a sample variance is about 2 v^2 / n for these
        // light-tailed draws; allow for the excess kurtosis with a wide band.
        EXPECT_NEAR(var, v, 6.0 * v * std::sqrt(2.0 / n)) << k.b << " " << k.c;
    }
}

TEST(PolyaGamma, NormalApproximationAboveOneHundredSeventy) {
    for (const double c : {0.0, 3.0, 1000.0, -2000.0}) {
        const double b = 171.0;
        // One normal draw per call.
        Random r(32, 1), twin(32, 1);
        const double x = r.pg(b, c);
        const double z = twin.normal(twin.engine);
        EXPECT_TRUE(r.engine == twin.engine);
        EXPECT_TRUE(std::isfinite(x)) << c;
        const double ac = std::fabs(c);
        const double m = ac == 0.0 ? b / 4.0 : b * std::tanh(ac / 2.0) / (2.0 * ac);
        const double v = ac == 0.0 ? b / 24.0
                         : ac < 50 ? pgVar(b, ac)
                                   : b * (2.0 * std::tanh(ac / 2.0)) / (4.0 * ac * ac * ac);
        EXPECT_NEAR(x, m + std::sqrt(v) * z, 1e-12 * (1.0 + std::fabs(m)));
    }
}

TEST(PolyaGamma, DegenerateArguments) {
    CapGuard guard;
    Random r(33, 1);
    const auto before = r.engine;
    EXPECT_EQ(r.pg(0.0, 1.0), 0.0);
    EXPECT_EQ(r.pg(-2.0, 1.0), 0.0);
    EXPECT_TRUE(r.engine == before);

    Random::pg_vec = Random::pg_terms(0);
    EXPECT_EQ(r.pg(1.0, 0.5), 0.0);
    EXPECT_EQ(r.pg(170.0, 0.5), 0.0);
    Random::pg_vec = Random::pg_terms(3);
    EXPECT_EQ(Random::pg_vec.n_elem, 3u);
    EXPECT_DOUBLE_EQ(Random::pg_vec[2], 4.0 * arma::datum::pi * arma::datum::pi * 6.25);
}

// Distribution function of the inverse Gaussian IG(mu, 1).
double igCdf(double x, double mu) {
    const double s = std::sqrt(1.0 / x);
    boost::math::normal_distribution<> N;
    return boost::math::cdf(N, s * (x / mu - 1.0)) +
           std::exp(2.0 / mu) * boost::math::cdf(N, -s * (x / mu + 1.0));
}

TEST(TruncatedInverseGaussian, FitsInBothBranches) {
    struct Case {
        double mu, t;
    };
    for (const auto& c : {Case{2.0, 0.64}, Case{10.0, 0.64}, Case{0.5, 1.0}, Case{0.3, 0.2}}) {
        Random r(34, 1);
        std::vector<double> x(20000);
        for (auto& v : x) {
            v = r.rtignorm(c.mu, c.t);
            ASSERT_TRUE(v > 0.0 && v <= c.t) << v;
        }
        const double ft = igCdf(c.t, c.mu);
        EXPECT_LT(ksStatistic(x, [&](double v) { return igCdf(v, c.mu) / ft; }), kKsCritical)
            << c.mu << " " << c.t;
    }
}

TEST(TruncatedInverseGaussian, TryCap) {
    CapGuard guard;
    Random::pg_max_niter = 1;
    Random r(35, 1);
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::isnan(r.rtignorm(3.0, 0.64)));
    int nans = 0;
    for (int i = 0; i < 2000; ++i) {
        const double v = r.rtignorm(0.3, 0.4);
        if (std::isnan(v)) {
            ++nans;
        } else {
            ASSERT_LE(v, 0.4);
        }
    }
    EXPECT_GT(nans, 0);
    EXPECT_LT(nans, 2000);
    Random::pg_max_niter = 0;
    EXPECT_TRUE(std::isnan(r.rtignorm(3.0, 0.64)));
    EXPECT_TRUE(std::isnan(r.rtignorm(0.5, 0.64)));
}

}  // namespace

namespace {

// One fixed sequence of calls on one stream: any change in the order or the
// number of draws a sampler takes changes these values.
TEST(RandomGolden, FixedSequenceOfSamplerCalls) {
    Random r(20261218, 3);
    EXPECT_DOUBLE_EQ(r.trNorm(0.5, 1.0, 2.0, false), 2.2138358764368755);
    EXPECT_DOUBLE_EQ(r.trNorm(0.5, 1.0, 2.0, true), -1.0736754704213176);
    EXPECT_DOUBLE_EQ(r.trNorm(0.0, -1.0, 0.5, 1.0), -0.69104453943474353);
    EXPECT_DOUBLE_EQ(r.pg(1.0, 2.0), 0.21389756559397655);
    EXPECT_DOUBLE_EQ(r.pg(200.0, 2.0), 39.952573123767259);
    EXPECT_DOUBLE_EQ(r.rtignorm(2.0, 0.64), 0.37576804525833157);
    EXPECT_DOUBLE_EQ(r.rtignorm(0.3, 0.64), 0.17129676628279569);
    EXPECT_DOUBLE_EQ(r.rgamma(2.5, 1.5), 1.2977232430507408);
    EXPECT_EQ(r.rmnom(arma::rowvec{0.2, 0.3, 0.5}), 2u);
    EXPECT_EQ(r.rnbin(2.0, arma::vec{0.3})[0], 5.0);
    EXPECT_DOUBLE_EQ(r.runif(), 0.953692481625665);
}

}  // namespace
