// Goodness of fit of the basic distributions of a stream: each generator is
// checked at a fixed seed against its distribution function (Kolmogorov-
// Smirnov bound or chi-square over bins) or against its closed-form moments
// with a tolerance of several Monte Carlo standard errors.

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/distributions/normal.hpp>
#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "tests/chains/gof.hpp"

namespace {

using telvo::Random;
using telvo::test::chiSquareCritical;
using telvo::test::ksStatistic;
using telvo::test::kKsCritical;

// Draws large samples from telvo::Random at fixed seeds and compares them with the distribution
// each generator should follow. Continuous draws go through the Kolmogorov-Smirnov statistic,
// binned or discrete ones through chi-square, and Wishart means through standard errors. Because
// the seeds are fixed, a result changes only when the code or its use of the stream changes. Other
// checks run two generators with equal seed and stream side by side to show which calls advance
// the engine or use up the cached normal.
TEST(RandomDistributions, UniformFitsOnQuantileBins) {
    Random r(11, 1);
    const int n = 50000, bins = 50;
    std::vector<double> counts(bins, 0.0);
    // Each bin expects 1000 draws. The index stays at 49 or below because runif() stays below 1.
    for (int i = 0; i < n; ++i) counts[static_cast<int>(r.runif() * bins)] += 1.0;
    double chi2 = 0.0;
    for (double c : counts) chi2 += (c - n / double(bins)) * (c - n / double(bins)) / (n / double(bins));
    // The counts must add up to n, which leaves bins - 1 = 49 degrees of freedom.
    EXPECT_LT(chi2, chiSquareCritical(bins - 1));

    // A vector request must consume the stream exactly as five single calls do.
    const arma::vec col = Random(11, 1).runif(5);
    Random again(11, 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(col[i], again.runif());
    EXPECT_EQ(Random(1, 1).runif(0).n_elem, 0u);
}

TEST(RandomDistributions, NormalMatrixFitsAndIsColumnMajor) {
    Random r(12, 2);
    const arma::mat z = r.randn(200, 100);
    std::vector<double> x(z.begin(), z.end());
    boost::math::normal_distribution<> N;
    // The mean and variance are given, not estimated from the sample, which the critical value
    // requires.
    EXPECT_LT(ksStatistic(x, [&](double v) { return boost::math::cdf(N, v); }), kKsCritical);

    Random a(12, 2), b(12, 2);
    const arma::mat m = a.randn(2, 3);
    // The column loop is the outer one: the matrix is filled down each column, so swapping the
    // loops would pair entries with the wrong draws.
    for (arma::uword j = 0; j < 3; ++j) {
        for (arma::uword i = 0; i < 2; ++i) EXPECT_EQ(m(i, j), b.normal(b.engine));
    }
}

TEST(RandomDistributions, GammaFitsAndLeavesTheNormalCache) {
    // The shapes lie below, at and above 1, where gamma densities differ in form: unbounded at 0,
    // exponential, and with an interior peak.
    for (const double shape : {0.3, 1.0, 3.7}) {
        Random r(13, 3);
        const double scale = 2.0;
        std::vector<double> x(20000);
        for (auto& v : x) v = r.rgamma(shape, scale);
        boost::math::gamma_distribution<> G(shape, scale);
        EXPECT_LT(ksStatistic(x, [&](double v) { return boost::math::cdf(G, v); }), kKsCritical) << shape;
    }
    // A gamma draw between the two values of a normal pair does not consume
    // the cached second value.
    Random a(5, 5), b(5, 5);
    a.normal(a.engine);
    b.normal(b.engine);
    // Generator b takes its second normal directly, while a draws a gamma first. Equal values show
    // that a's cached normal survived.
    const double cached = b.normal(b.engine);
    a.rgamma(2.0, 1.0);
    EXPECT_EQ(a.normal(a.engine), cached);
}

TEST(RandomDistributions, WishartMeansAndInverse) {
    const arma::mat S = {{2.0, 0.6}, {0.6, 1.0}};
    const int draws = 20000;
    // 2 equals the dimension, the smallest whole df at which a draw has full rank; the rank check
    // covers that case.
    for (const int df : {2, 7}) {
        Random r(14, 4);
        arma::mat sum(2, 2, arma::fill::zeros);
        for (int i = 0; i < draws; ++i) {
            const arma::mat W = r.rwish(df, S);
            if (df == 2 && i < 100) EXPECT_EQ(arma::rank(W), 2u);
            sum += W;
        }
        const arma::mat mean = sum / draws;
        for (arma::uword i = 0; i < 2; ++i) {
            for (arma::uword j = 0; j < 2; ++j) {
                // The variance of entry (i, j) is df * (S_ij^2 + S_ii * S_jj). For df = 7 and
                // entry (0, 0) that is 7 * (4 + 4) = 56, so the mean of 20000 draws has a standard
                // error of about 0.053 around 14.
                const double se = std::sqrt(df * (S(i, j) * S(i, j) + S(i, i) * S(j, j)) / draws);
                EXPECT_NEAR(mean(i, j), df * S(i, j), 5 * se) << df << " " << i << j;
            }
        }
    }
    // An inverse-Wishart(df, S) draw has mean S / (df - p - 1).
    Random r(15, 4);
    const int df = 12;
    arma::mat sum(2, 2, arma::fill::zeros);
    arma::mat sumSq(2, 2, arma::fill::zeros);
    for (int i = 0; i < draws; ++i) {
        const arma::mat W = r.riwish(df, S);
        sum += W;
        sumSq += W % W;
    }
    const arma::mat mean = sum / draws;
    // Here the standard error comes from the draws themselves, as mean square minus squared mean;
    // % multiplies element by element.
    const arma::mat se = arma::sqrt((sumSq / draws - mean % mean) / draws);
    // With df = 12 and p = 2 the divisor is 9, so entry (0, 0) should be near 2 / 9 = 0.222.
    const arma::mat expected = S / (df - 2 - 1);
    for (arma::uword k = 0; k < 4; ++k) EXPECT_NEAR(mean[k], expected[k], 5 * se[k]);

    Random bad(1, 1);
    // Symmetric, but with eigenvalues 3 and -1, so it has no Cholesky factor.
    const arma::mat notPd = {{1.0, 2.0}, {2.0, 1.0}};
    EXPECT_THROW(bad.rwish(3, notPd), std::runtime_error);
}

TEST(RandomDistributions, MultinomialFrequencies) {
    struct Case {
        arma::rowvec p;
    };
    const Case cases[] = {
        {{1.0}}, {{0.5, 0.5}}, {{0.2, 0.5, 0.3}}, {{0.0, 0.25, 0.0, 0.75}}, {{0.1, 0.1, 0.1, 0.1, 0.6}},
    };
    for (const auto& c : cases) {
        Random r(16, 6);
        const int n = 40000;
        const arma::uword K = c.p.n_elem;
        std::vector<double> counts(K, 0.0);
        for (int i = 0; i < n; ++i) {
            const arma::uword k = r.rmnom(c.p);
            ASSERT_LT(k, K);
            counts[k] += 1.0;
        }
        double chi2 = 0.0;
        // Starts at -1 so that it ends as the number of possible categories minus one: {0, 0.25,
        // 0, 0.75} gives 1, and {1} gives 0.
        int df = -1;
        for (arma::uword k = 0; k < K; ++k) {
            // A category of probability 0 must never be drawn, and skipping it also avoids
            // dividing by an expected count of 0.
            if (c.p[k] == 0.0) {
                EXPECT_EQ(counts[k], 0.0) << "category of probability 0 drawn";
                continue;
            }
            const double e = n * c.p[k];
            chi2 += (counts[k] - e) * (counts[k] - e) / e;
            ++df;
        }
        if (df > 0) {
            EXPECT_LT(chi2, chiSquareCritical(df)) << K;
        } else {
            // With one possible category there is nothing to test by chi-square, so every draw
            // must land in it.
            EXPECT_EQ(counts[0], n);
        }
    }
}

TEST(RandomDistributions, NegativeBinomialFitsAndHandlesCertainSuccess) {
    const double r = 2.5;
    const arma::vec p = {0.4, 1.0, 0.7};
    Random rng(17, 7);
    const int n = 20000;
    std::vector<std::vector<double>> draws(3);
    for (int i = 0; i < n; ++i) {
        const arma::vec y = rng.rnbin(r, p);
        ASSERT_EQ(y.n_elem, 3u);
        for (int k = 0; k < 3; ++k) draws[k].push_back(y[k]);
    }
    for (double v : draws[1]) ASSERT_EQ(v, 0.0);
    // Probabilities outside (0, 1] have no count and take no draw.
    Random edge(17, 8), twin(17, 8);
    const arma::vec y = edge.rnbin(r, arma::vec{0.0, 1.5, arma::datum::nan, 1.0});
    EXPECT_TRUE(std::isnan(y[0]) && std::isnan(y[1]) && std::isnan(y[2]));
    EXPECT_EQ(y[3], 0.0);
    // The twin has drawn nothing, so equal engines show that the certain success took no engine
    // step either.
    EXPECT_TRUE(edge.engine == twin.engine);
    // A gamma rate past 2^53 (odds of 1e30 give rates near 1e30) has no
    // count that a double holds: NaN, without a Poisson draw that would never
    // return; a rate just inside still draws.
    Random far(17, 9);
    for (int i = 0; i < 20; ++i) {
        // The second probability has odds of 1e12, far below 2^53 (about 9e15), so its count must
        // come out finite.
        const arma::vec big = far.rnbin(1.0, arma::vec{1e-30, 1.0 / (1.0 + 1e12)});
        EXPECT_TRUE(std::isnan(big[0]));
        EXPECT_TRUE(std::isfinite(big[1]) && big[1] >= 0.0);
    }
    // Index 1 is left out: its probability of 1 was already checked to give only zeros.
    for (const int k : {0, 2}) {
        boost::math::negative_binomial_distribution<> NB(r, p[k]);
        // Chi-square over the counts 0 .. 9 and the pooled upper tail.
        const int top = 10;
        std::vector<double> counts(top + 1, 0.0);
        for (double v : draws[k]) {
            ASSERT_EQ(v, std::floor(v));
            counts[std::min<int>(static_cast<int>(v), top)] += 1.0;
        }
        double chi2 = 0.0;
        for (int c = 0; c <= top; ++c) {
            // The last cell holds P(Y >= 10) = 1 - P(Y <= 9), so the 11 cells cover the whole
            // distribution and leave 10 degrees of freedom.
            const double prob =
                c < top ? boost::math::pdf(NB, c) : 1.0 - boost::math::cdf(NB, top - 1);
            chi2 += (counts[c] - n * prob) * (counts[c] - n * prob) / (n * prob);
        }
        EXPECT_LT(chi2, chiSquareCritical(top)) << p[k];
    }
}

}  // namespace
