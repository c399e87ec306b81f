// The Polya-Gamma samplers against the closed-form moments of the
// distribution: the exact PG(1, c) draw of the logistic models, its try cap,
// its extreme tilts and the stable log normal distribution function of its
// mixture weight; the PG(b, c) draw of the count model against the closed
// forms and, over quantile bins, against the long gamma series.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"
#include "tests/chains/gof.hpp"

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
TEST(PolyaGamma, ExtremeTiltsDecideAtOnce) {
    // Far out the series terms underflow; relative to its first term the
    // series still decides, so each draw takes about one proposal and stays
    // near its mean 1 / (2 |eta|) (0 at an infinite eta). A NaN tilt has no draw.
    telvo::Random rng(5, 1);
    const auto start = std::chrono::steady_clock::now();
    for (const double eta : {1e3, -1e6, 1e100, 1e300}) {
        double sum = 0.0;
        for (int i = 0; i < 1000; ++i) sum += polya_gamma::draw(rng, eta);
        EXPECT_NEAR(sum / 1000.0 * 2.0 * std::fabs(eta), 1.0, 0.1) << eta;
    }
    EXPECT_EQ(polya_gamma::draw(rng, HUGE_VAL), 0.0);
    EXPECT_TRUE(std::isnan(polya_gamma::draw(rng, std::nan(""))));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

// The mean and variance of PG(b, c) as the sums of the gamma series over a
// million terms, with the mean's remainder as its integral.
polya_gamma::Moments seriesMoments(const double& b, const double& c) {
    long double mean = 0.0L, variance = 0.0L;
    const long double pi = 3.141592653589793238462643383279502884L;
    const int terms = 1000000;
    for (int k = terms; k >= 1; --k) {
        const long double w = 2.0L / (4.0L * pi * pi * (k - 0.5L) * (k - 0.5L) + (long double)c * c);
        mean += w;
        variance += w * w;
    }
    // sum over k > M of 2 / (4 pi^2 (k - 1/2)^2 + c^2), about its integral from M.
    const long double tail = c == 0.0 ? 1.0L / (2.0L * pi * pi * terms)
                                      : (pi / 2.0L - std::atan(2.0L * pi * terms / std::fabs(c))) /
                                            (pi * std::fabs(c));
    return {static_cast<double>(b * (mean + tail)), static_cast<double>(b * variance)};
}

TEST(PolyaGamma, MomentsAreTheSeriesSums) {
    for (const double c : {0.0, 1e-7, -0.004, 0.0099, 0.0101, -0.0999, 0.1, 0.1001, 0.3, 1.0, -5.0, 40.0, 700.0}) {
        const polya_gamma::Moments m = polya_gamma::moments(2.5, c);
        const polya_gamma::Moments s = seriesMoments(2.5, c);
        EXPECT_NEAR(m.mean, s.mean, 1e-12 * s.mean) << c;
        EXPECT_NEAR(m.variance, s.variance, 1e-12 * s.variance) << c;
    }
    // Far out, where sinh and cosh overflow: b / (2|c|) and b / (2|c|^3).
    const polya_gamma::Moments far = polya_gamma::moments(3.0, -1e6);
    EXPECT_NEAR(far.mean, 1.5e-6, 1e-18);
    EXPECT_NEAR(far.variance, 1.5e-18, 1e-30);
}

// Sample mean and variance of n PG(b, c) draws.
polya_gamma::Moments sampleMoments(telvo::Random& rng, const double& b, const double& c, const int& n) {
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < n; ++i) {
        const double w = polya_gamma::draw(rng, b, c);
        sum += w;
        sum2 += w * w;
    }
    const double mean = sum / n;
    return {mean, sum2 / n - mean * mean};
}

TEST(PolyaGamma, DrawsOfAnyShapeHaveTheExactMoments) {
    telvo::Random rng(12, 1);
    const int n = 40000;
    for (const double b : {1.0, 2.0, 0.3, 2.5, 10.0, 37.3, 100.0, 1000.0})
        for (const double c : {0.0, 1.5, -4.0, 12.0}) {
            const polya_gamma::Moments m = polya_gamma::moments(b, c);
            const polya_gamma::Moments s = sampleMoments(rng, b, c, n);
            EXPECT_NEAR(s.mean, m.mean, 4.0 * std::sqrt(m.variance / n)) << b << " " << c;
            // The sample variance's error is about sqrt((2 + excess kurtosis) / n)
            // of it; the kurtosis of PG(b, c) is at most that of b = 0.3.
            EXPECT_NEAR(s.variance, m.variance, 4.0 * m.variance * std::sqrt(20.0 / n)) << b << " " << c;
        }
}

TEST(PolyaGamma, SmallIntegerShapesAreSumsOfExactDraws) {
    for (const double b : {1.0, 2.0, 4.0}) {
        telvo::Random a(7, 2), twin(7, 2);
        double sum = 0.0;
        for (int i = 0; i < static_cast<int>(b); ++i) sum += polya_gamma::draw(twin, 0.8);
        EXPECT_DOUBLE_EQ(polya_gamma::draw(a, b, 0.8), sum) << b;
        EXPECT_TRUE(a.engine == twin.engine);
    }
    // Degenerate arguments: no draw for b <= 0; NaN for NaN; 0 at an
    // infinite tilt; finite and near the mean where c^2 overflows.
    telvo::Random r(7, 2);
    const auto before = r.engine;
    EXPECT_EQ(polya_gamma::draw(r, 0.0, 1.0), 0.0);
    EXPECT_EQ(polya_gamma::draw(r, -1.5, 1.0), 0.0);
    EXPECT_TRUE(r.engine == before);
    EXPECT_TRUE(std::isnan(polya_gamma::draw(r, std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(polya_gamma::draw(r, 5.5, std::nan(""))));
    EXPECT_EQ(polya_gamma::draw(r, 5.5, -HUGE_VAL), 0.0);
    const double far = polya_gamma::draw(r, 5.5, 1e200);
    EXPECT_NEAR(far * 2e200 / 5.5, 1.0, 1e-6);
}

TEST(PolyaGamma, CountWeightsAreTheSingleDrawsInRowOrder) {
    // Whole counts (repeated, so the shared gamma constants are reused), a
    // count past the shared ones, a fraction, and rows with no series: a NaN
    // tilt, an infinite tilt and a NaN count.
    const arma::vec y{0.0, 3.0, 0.0, 17.0, 3.0, 250.0, 2.5, 1.0, 5.0, std::nan("")};
    const arma::vec eta{0.4, -1.2, 0.0, 3.5, -1.2, 0.9, 2.0, std::nan(""), HUGE_VAL, 0.1};
    for (const double r : {1.7, 3.0}) {
        telvo::Random a(31, 1), twin(31, 1);
        arma::vec omega;
        polya_gamma::drawShifted(a, y, r, eta, omega);
        ASSERT_EQ(omega.n_elem, y.n_elem);
        for (arma::uword i = 0; i < y.n_elem; ++i) {
            const double single = polya_gamma::draw(twin, y[i] + r, eta[i]);
            if (std::isnan(single))
                EXPECT_TRUE(std::isnan(omega[i])) << i;
            else
                EXPECT_EQ(omega[i], single) << "row " << i << ", r " << r;
        }
        EXPECT_TRUE(a.engine == twin.engine);
    }
}

TEST(PolyaGamma, WithoutSeriesTermsTheMomentsStayExact) {
    // DEBUG pg_n_gamma 0 leaves no exact terms: the whole draw is the
    // moment-matched gamma, whose mean and variance are still PG(b, c)'s.
    const arma::vec keep = telvo::Random::pg_vec;
    telvo::Random::pg_vec = telvo::Random::pg_terms(0);
    const polya_gamma::Moments m = polya_gamma::moments(6.5, 2.0);
    EXPECT_EQ(polya_gamma::exactTerms(6.5, 2.0, m), 0u);
    telvo::Random rng(13, 1);
    const int n = 40000;
    const polya_gamma::Moments s = sampleMoments(rng, 6.5, 2.0, n);
    telvo::Random::pg_vec = keep;
    EXPECT_NEAR(s.mean, m.mean, 4.0 * std::sqrt(m.variance / n));
    EXPECT_NEAR(s.variance, m.variance, 4.0 * m.variance * std::sqrt(20.0 / n));
}

// The third and fourth cumulants of the draw with K exact terms, 2 b sum w^3
// and 6 b sum w^4 for the head plus the matched gamma's for the rest, and
// PG(b, c)'s own from 10^6 series terms (the tail past them is below 1e-25).
struct Cumulants {
    double third, fourth;
};
Cumulants drawCumulants(const double& b, const double& c, const unsigned& K, const bool& whole) {
    double m = 0.0, v = 0.0, k3 = 0.0, k4 = 0.0;
    for (int k = 1; k <= 1000000; ++k) {
        const double x = k - 0.5;
        const double w = 2.0 / (4.0 * M_PI * M_PI * x * x + c * c);
        if (whole || static_cast<unsigned>(k) <= K) {
            k3 += 2.0 * b * w * w * w;
            k4 += 6.0 * b * w * w * w * w;
        } else {
            m += b * w;
            v += b * w * w;
        }
    }
    if (v > 0.0) {
        k3 += 2.0 * v * v / m;
        k4 += 6.0 * v * v * v / (m * m);
    }
    return {k3, k4};
}

TEST(PolyaGamma, ExactTermsKeepTheSkewnessAndKurtosisWithinTheBound) {
    // Over shapes and tilts: the chosen K meets the bound, and one term fewer
    // would not always (the bound is not loose by more than the steps of K).
    // K falls with b and rises with |c|.
    unsigned previous = 0;
    for (const double c : {0.0, 0.7, 2.0, -5.0, 12.0, 40.0}) {
        unsigned atSmallB = 0;
        for (const double b : {0.3, 2.5, 9.7, 100.5, 1e4 + 0.5, 2e5 + 0.5}) {
            const polya_gamma::Moments m = polya_gamma::moments(b, c);
            const unsigned K = polya_gamma::exactTerms(b, c, m);
            const Cumulants exact = drawCumulants(b, c, 0, true);
            const Cumulants approx = drawCumulants(b, c, K, false);
            EXPECT_LE(std::fabs(approx.third - exact.third) / std::pow(m.variance, 1.5), polya_gamma::cumulantBound)
                << b << " " << c;
            EXPECT_LE(std::fabs(approx.fourth - exact.fourth) / (m.variance * m.variance), polya_gamma::cumulantBound)
                << b << " " << c;
            if (b == 0.3) atSmallB = K;
            EXPECT_LE(K, atSmallB) << b << " " << c;
        }
        EXPECT_GE(atSmallB, previous) << c;
        previous = atSmallB;
    }
    EXPECT_EQ(polya_gamma::exactTerms(2.5, 0.0, polya_gamma::moments(2.5, 0.0)), 1u);
    EXPECT_EQ(polya_gamma::exactTerms(2e5 + 0.5, 0.0, polya_gamma::moments(2e5 + 0.5, 0.0)), 0u);
    EXPECT_EQ(polya_gamma::exactTerms(2.5, 1e300, polya_gamma::moments(2.5, 1e300)), 0u);
}

TEST(PolyaGamma, QuantileBinsAgreeWithTheLongSeries) {
    // Reference: the gamma series of 200 terms that the count model drew
    // before, with the mean of the terms it dropped put back (their variance
    // is below 1e-7 of the whole). Bins: the 20 quantile bins of a first
    // reference sample; then a second reference sample and n draws, a
    // two-sample chi-square with 19 degrees of freedom.
    const int n = 10000;
    const int bins = 20;
    const double critical = telvo::test::chiSquareCritical(bins - 1);
    for (const double b : {1.0, 2.0, 0.4, 2.5, 10.0, 100.0, 1000.0, 2e5 + 0.5})
        for (const double c : {0.0, 0.7, 2.0, -8.0}) {
            telvo::Random ref(21, 1), rng(22, 1);
            double dropped = polya_gamma::moments(b, c).mean;
            for (const double t : telvo::Random::pg_vec) dropped -= 2.0 * b / (t + c * c);
            auto series = [&]() {
                std::gamma_distribution<double> gamma(b, 1.0);
                double x = dropped;
                for (const double t : telvo::Random::pg_vec) x += 2.0 * gamma(ref.engine) / (t + c * c);
                return x;
            };
            std::vector<double> edges(n);
            for (double& x : edges) x = series();
            std::sort(edges.begin(), edges.end());
            std::vector<double> cut;
            for (int k = 1; k < bins; ++k) cut.push_back(edges[k * n / bins]);
            auto bin = [&](const double& x) { return std::upper_bound(cut.begin(), cut.end(), x) - cut.begin(); };
            std::vector<double> inRef(bins, 0.0), inDraws(bins, 0.0);
            for (int i = 0; i < n; ++i) {
                inRef[bin(series())] += 1.0;
                inDraws[bin(polya_gamma::draw(rng, b, c))] += 1.0;
            }
            double chi2 = 0.0;
            for (int k = 0; k < bins; ++k)
                chi2 += (inRef[k] - inDraws[k]) * (inRef[k] - inDraws[k]) / (inRef[k] + inDraws[k]);
            EXPECT_LT(chi2, critical) << b << " " << c;
        }
}

}  // namespace telvo::sem
