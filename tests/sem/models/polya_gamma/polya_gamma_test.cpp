// The exact PG(1, c) sampler of the logistic models against the closed-form
// moments of the Polya-Gamma distribution, its try cap, and the stable log
// normal distribution function of its mixture weight.

#include <cmath>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"

namespace telvo::sem {
namespace {

// E[PG(1, c)] = tanh(c/2) / (2c) and Var = (sinh c - c) / (4 c^3 cosh^2(c/2)),
// with the limits 1/4 and 1/24 at c = 0.
double exactMean(const double& c) { return c == 0.0 ? 0.25 : std::tanh(c / 2.0) / (2.0 * c); }
double exactVariance(const double& c) {
    if (c == 0.0) return 1.0 / 24.0;
    const double ch = std::cosh(c / 2.0);
    return (std::sinh(c) - c) / (4.0 * c * c * c * ch * ch);
}

TEST(PolyaGamma, DrawsHaveTheExactMomentsAtEveryTilt) {
    telvo::Random rng(11, 1);
    const int n = 100000;
    for (const double c : {0.0, 0.5, -2.0, 8.0, 30.0}) {
        double sum = 0.0, sum2 = 0.0, sum4 = 0.0;
        const double m = exactMean(c);
        for (int i = 0; i < n; ++i) {
            const double w = polya_gamma::draw(rng, c);
            sum += w;
            sum2 += (w - m) * (w - m);
            sum4 += std::pow(w - m, 4);
        }
        const double v = exactVariance(c);
        // Four standard errors of the mean and of the variance estimate.
        EXPECT_NEAR(sum / n, m, 4.0 * std::sqrt(v / n)) << "mean at c = " << c;
        const double varSe = std::sqrt((sum4 / n - v * v) / n);
        EXPECT_NEAR(sum2 / n, v, 4.0 * varSe) << "variance at c = " << c;
    }
}

TEST(PolyaGamma, NoTriesGiveNaNAndLeaveTheStream) {
    const std::uint32_t keep = telvo::Random::pg_max_niter;
    telvo::Random::pg_max_niter = 0;
    telvo::Random a(3, 1), b(3, 1);
    EXPECT_TRUE(std::isnan(polya_gamma::draw(a, 0.7)));
    EXPECT_EQ(a.runif(), b.runif());
    telvo::Random::pg_max_niter = keep;
}

TEST(PolyaGamma, LogPhiStaysFiniteFarInTheTail) {
    for (const double v : {-5.0, -20.0, -29.0})
        EXPECT_NEAR(polya_gamma::logPhi(v), std::log(0.5 * std::erfc(-v / std::sqrt(2.0))), 1e-10 * std::fabs(v * v));
    // Beyond erfc's range the Mills-ratio series continues the same curve.
    EXPECT_NEAR(polya_gamma::logPhi(-30.0 - 1e-9), polya_gamma::logPhi(-29.999999), 1e-3);
    EXPECT_TRUE(std::isfinite(polya_gamma::logPhi(-200.0)));
    // The mixture weight is a probability at every tilt, also where the
    // error function alone would round Phi to 0 (there the left piece's
    // weight would be lost and the weight would jump).
    double previous = 1.0;
    for (const double z : {0.0, 1.0, 10.0, 20.0, 40.0, 200.0}) {
        const double p = polya_gamma::rightPieceProbability(z);
        EXPECT_TRUE(p >= 0.0 && p < 1.0) << z;
        EXPECT_LE(p, previous) << z;
        previous = p;
    }
}

}  // namespace
}  // namespace telvo::sem
