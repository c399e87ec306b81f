// The rejection samplers: truncated normals, Polya-Gamma and the truncated
// inverse Gaussian, against their distribution functions or closed-form
// moments at fixed seeds, and their give-up values under the try caps.

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"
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

// The samplers' acceptance tests decide most tries without evaluating the
// exp, on uniforms taken straight from the engine; the decisions, and so the
// draws and the stream, must be those of the plain tests u < exp(...) on the
// uniforms of the standard distribution object, here over means near, inside
// and far from narrow and wide intervals (10,000 draws in all).
TEST(TruncatedNormal, DrawsAreThoseOfThePlainRejectionTests) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double mean, lo, hi, sd;
    };
    const std::vector<Case> cases = {{0.0, -1.0, 0.5, 1.0},  {0.3, -0.01, 0.02, 1.0}, {-2.0, 0.5, 4.0, 0.7},
                                     {3.0, -4.0, -0.5, 1.3}, {0.0, -6.0, 6.0, 1.0},   {1.0, 0.9, 1.1, 0.05},
                                     {0.2, 0.0, inf, 1.0},   {-1.5, 0.0, inf, 0.8},   {4.0, -inf, 0.0, 1.0},
                                     {0.0, 2.5, inf, 1.0}};
    for (const Case& c : cases) {
        Random sampler(77, 3), plain(77, 3);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (int i = 0; i < 1000; ++i) {
            double expected;
            if (std::isinf(c.lo) || std::isinf(c.hi)) {
                // Exponential rejection above h on the side away from the infinite bound.
                const bool upper = std::isinf(c.lo);
                const double m = upper ? -c.mean : c.mean, bound = upper ? -c.hi : c.lo;
                const double h = (bound - m) / c.sd, alpha = (h + std::sqrt(h * h + 4.0)) / 2.0;
                for (;;) {
                    const double z = h - std::log(1.0 - plain.raw_uniform()) / alpha;
                    const double d = alpha - z;
                    if (uniform(plain.engine) < std::exp(-d * d / 2.0)) {
                        expected = upper ? -(m + z * c.sd) : m + z * c.sd;
                        break;
                    }
                }
                EXPECT_EQ(sampler.trNorm(c.mean, upper ? c.hi : c.lo, c.sd, upper), expected) << c.mean;
            } else {
                const double a = (c.lo - c.mean) / c.sd, b = (c.hi - c.mean) / c.sd;
                for (;;) {
                    const double z = a + (b - a) * uniform(plain.engine);
                    const double rho = b < 0.0   ? std::exp((b * b - z * z) / 2.0)
                                       : a > 0.0 ? std::exp((a * a - z * z) / 2.0)
                                                 : std::exp(-z * z / 2.0);
                    if (uniform(plain.engine) < rho) {
                        expected = c.mean + c.sd * z;
                        break;
                    }
                }
                EXPECT_EQ(sampler.trNorm(c.mean, c.lo, c.hi, c.sd), expected) << c.mean << " " << c.lo;
            }
        }
    }
}

TEST(TruncatedNormal, GiveUpsStayInsideAndTakeFixedDraws) {
    CapGuard guard;
    Random::trunc_norm_max_niter = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Every give-up takes the two uniforms of its one try.
    auto twoUniforms = [](Random r) {
        r.raw_uniform();
        r.raw_uniform();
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

TEST(PolyaGamma, TheStreamsDrawIsTheModelsSampler) {
    // Random::pg is the Polya-Gamma sampler of sem::polya_gamma (tested
    // there): the same draws from twin streams, 0 for b <= 0 without a draw.
    for (const double b : {1.0, 3.0, 2.5, 200.0}) {
        Random r(33, 1), twin(33, 1);
        EXPECT_EQ(r.pg(b, 1.5), telvo::sem::polya_gamma::draw(twin, b, 1.5)) << b;
        EXPECT_TRUE(r.engine == twin.engine);
    }
    Random r(33, 1);
    const auto before = r.engine;
    EXPECT_EQ(r.pg(0.0, 1.0), 0.0);
    EXPECT_EQ(r.pg(-2.0, 1.0), 0.0);
    EXPECT_TRUE(r.engine == before);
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

// runif is the standard uniform distribution on the engine, bit for bit,
// over a million draws and at the outputs that round up to 1.
TEST(RandomUniform, RunifIsTheStandardDistributionBitForBit) {
    Random fast(5, 9), twin(5, 9);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 0; i < 1000000; ++i) ASSERT_EQ(fast.runif(), uniform(twin.engine)) << i;
    struct Top {
        using result_type = std::uint64_t;
        static constexpr result_type min() { return 0; }
        static constexpr result_type max() { return ~result_type(0); }
        result_type operator()() { return max() - 5; }
    } top;
    EXPECT_EQ(uniform(top), 0x1.fffffffffffffp-1);
}

// One fixed sequence of calls on one stream: any change in the order or the
// number of draws a sampler takes changes these values. (The approximate
// PG(200, 2) draw takes its own draws, and every value after it follows.)
TEST(RandomGolden, FixedSequenceOfSamplerCalls) {
    Random r(20261218, 3);
    EXPECT_DOUBLE_EQ(r.trNorm(0.5, 1.0, 2.0, false), 2.2138358764368755);
    EXPECT_DOUBLE_EQ(r.trNorm(0.5, 1.0, 2.0, true), -1.0736754704213176);
    EXPECT_DOUBLE_EQ(r.trNorm(0.0, -1.0, 0.5, 1.0), -0.69104453943474353);
    EXPECT_DOUBLE_EQ(r.pg(1.0, 2.0), 0.43426185985271049);
    EXPECT_DOUBLE_EQ(r.pg(200.0, 2.0), 40.420888672233154);
    EXPECT_DOUBLE_EQ(r.rtignorm(2.0, 0.64), 0.25186898525919438);
    EXPECT_DOUBLE_EQ(r.rtignorm(0.3, 0.64), 0.58127715792778656);
    EXPECT_DOUBLE_EQ(r.rgamma(2.5, 1.5), 5.0884947082289251);
    EXPECT_EQ(r.rmnom(arma::rowvec{0.2, 0.3, 0.5}), 2u);
    EXPECT_EQ(r.rnbin(2.0, arma::vec{0.3})[0], 3.0);
    EXPECT_DOUBLE_EQ(r.runif(), 0.51879042231799577);
}

}  // namespace
