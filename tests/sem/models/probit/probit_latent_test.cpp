// The latent-response component of the probit models: categories and start
// thresholds, the category of a latent value at the interval bounds, the
// stable interval probabilities, the truncated draws and the threshold
// proposal's correction.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace probit = telvo::sem::probit;

TEST(ProbitLatent, CategoriesAreTheDistinctObservedValuesWithStartThresholds) {
    // Codes 1, 2 and 4 with shares 0.2, 0.5 and 0.3; NaN is a missing unit.
    arma::vec y(11);
    y.subvec(0, 1).fill(1.0);
    y.subvec(2, 6).fill(2.0);
    y.subvec(7, 9).fill(4.0);
    y[10] = arma::datum::nan;
    const probit::Categories c(y);
    EXPECT_TRUE(arma::approx_equal(c.values, arma::vec{1.0, 2.0, 4.0}, "absdiff", 0.0));
    EXPECT_EQ(c.units[2].n_elem, 3u);
    const arma::vec tau = c.startThresholds();
    ASSERT_EQ(tau.n_elem, 2u);
    EXPECT_EQ(tau[0], 0.0);
    EXPECT_NEAR(tau[1], telvo::iPhi(0.7, true) - telvo::iPhi(0.2, true), 1e-12);
    EXPECT_NEAR(tau[1], 1.36602, 1e-5);
    // Two categories: the single threshold stays 0.
    EXPECT_TRUE(arma::approx_equal(probit::Categories(arma::vec{0, 1, 1}).startThresholds(), arma::vec{0.0}, "absdiff", 0.0));
}

TEST(ProbitLatent, CategoryOfALatentValueAtTheIntervalBounds) {
    const arma::vec tau{0.0, 0.8, 1.6};
    const arma::vec values{1, 2, 3, 4};
    const struct {
        double x;
        double category;
    } cases[] = {{-3.0, 1}, {0.0, 1}, {1e-12, 2}, {0.8, 2}, {0.81, 3}, {1.6, 3}, {1.6000001, 4}, {50.0, 4}};
    for (const auto& c : cases) EXPECT_EQ(probit::categorize(c.x, tau, values), c.category) << c.x;
    try {
        probit::categorize(arma::datum::nan, tau, values);
        FAIL() << "NaN has no category";
    } catch (const telvo::error_debug& e) {
        EXPECT_EQ(std::string(e.what()), "ERROR: Unable to categorize latent value.");
    }
}

TEST(ProbitLatent, IntervalProbabilitiesKeepTheirDigitsInBothTails) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double a, b, expected;
    } cases[] = {
        {-inf, inf, 0.0},
        {-inf, 0.0, std::log(0.5)},
        {0.0, 1.0, std::log(telvo::phi(1.0) - 0.5)},
        // Far in the tails, where Phi(b) - Phi(a) is 0 in doubles: the Mills
        // ratio expansion phi(a) / a (1 - 1/a^2 + 3/a^4).
        {30.0, inf, -450.0 - std::log(30.0) - 0.5 * std::log(2 * arma::datum::pi) + std::log1p(-1.0 / 900 + 3.0 / 810000)},
        {-inf, -30.0, -450.0 - std::log(30.0) - 0.5 * std::log(2 * arma::datum::pi) + std::log1p(-1.0 / 900 + 3.0 / 810000)},
    };
    for (const auto& c : cases) EXPECT_NEAR(probit::logPhiInterval(c.a, c.b), c.expected, 1e-6) << c.a << " " << c.b;
    EXPECT_EQ(probit::logPhiInterval(1.0, 1.0), -inf);
}

TEST(ProbitLatent, DrawsStayInTheirCategoryIntervalsAndFollowTheTruncatedNormal) {
    // One unit per category of four; the draws of the middle category have
    // the truncated normal's mean.
    const arma::vec tau{0.0, 0.5, 2.0};
    probit::Categories c(arma::vec{1, 2, 3, 4});
    telvo::Random rng(3, 1);
    const arma::vec mean{0.3, 0.3, 0.3, 0.3};
    arma::vec z(4, arma::fill::zeros);
    double sum = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        probit::drawInIntervals(z, mean, arma::vec{1.0}, tau, c, rng);
        ASSERT_LE(z[0], 0.0);
        ASSERT_TRUE(z[1] > 0.0 && z[1] <= 0.5);
        ASSERT_TRUE(z[2] > 0.5 && z[2] <= 2.0);
        ASSERT_GT(z[3], 2.0);
        sum += z[2];
    }
    const double a = 0.5 - 0.3, b = 2.0 - 0.3;
    auto density = [](const double& x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * arma::datum::pi); };
    const double pdf = density(a) - density(b);
    const double exact = 0.3 + pdf / (telvo::phi(b) - telvo::phi(a));
    // The truncated normal's sd is below 0.45 here; four standard errors.
    EXPECT_NEAR(sum / n, exact, 4.0 * 0.45 / std::sqrt(n));
}

TEST(ProbitLatent, ThresholdProposalCorrectionOfThreeCategories) {
    // T = 2: only tau_1 moves, truncated below at 0, and the correction is
    // [1 - Phi((0 - tau_1) / s)] / [1 - Phi((0 - tau_1*) / s)].
    telvo::Random rng(5, 1);
    const arma::vec tau{0.0, 0.4};
    const double s = 0.3;
    for (int i = 0; i < 20; ++i) {
        const probit::ThresholdProposal p = probit::proposeThresholds(tau, s, rng);
        ASSERT_EQ(p.tau[0], 0.0);
        ASSERT_GE(p.tau[1], 0.0);
        const double R = (1.0 - telvo::phi(-tau[1] / s)) / (1.0 - telvo::phi(-p.tau[1] / s));
        EXPECT_NEAR(p.logHastings, std::log(R), 1e-10);
    }
    // T = 3: the middle threshold lies between the proposed one below and
    // the current one above.
    const arma::vec four{0.0, 0.7, 1.5};
    for (int i = 0; i < 20; ++i) {
        const probit::ThresholdProposal p = probit::proposeThresholds(four, s, rng);
        ASSERT_TRUE(p.tau[1] >= 0.0 && p.tau[1] <= 1.5);
        ASSERT_GE(p.tau[2], p.tau[1]);
        const double R1 = (telvo::phi((1.5 - 0.7) / s) - telvo::phi((0.0 - 0.7) / s)) /
                          (telvo::phi((p.tau[2] - p.tau[1]) / s) - telvo::phi((0.0 - p.tau[1]) / s));
        const double R2 = (1.0 - telvo::phi((p.tau[1] - 1.5) / s)) / (1.0 - telvo::phi((0.7 - p.tau[2]) / s));
        EXPECT_NEAR(p.logHastings, std::log(R1 * R2), 1e-9);
    }
    // Thresholds closer together than the step: a proposed tau*_2 at or
    // below the current tau_1 leaves the reverse proposal (tau_1 drawn below
    // tau*_2) no way back, so the proposal carries a zero correction.
    const arma::vec close{0.0, 0.7, 0.72};
    int unreachable = 0;
    for (int i = 0; i < 200; ++i) {
        const probit::ThresholdProposal p = probit::proposeThresholds(close, s, rng);
        if (p.tau[2] <= close[1]) {
            ++unreachable;
            EXPECT_EQ(p.logHastings, -arma::datum::inf);
            continue;
        }
        const double R1 = (telvo::phi((0.72 - 0.7) / s) - telvo::phi((0.0 - 0.7) / s)) /
                          (telvo::phi((p.tau[2] - p.tau[1]) / s) - telvo::phi((0.0 - p.tau[1]) / s));
        const double R2 = (1.0 - telvo::phi((p.tau[1] - 0.72) / s)) / (1.0 - telvo::phi((0.7 - p.tau[2]) / s));
        EXPECT_NEAR(p.logHastings, std::log(R1 * R2), 1e-9);
    }
    EXPECT_GT(unreachable, 20);
}

TEST(ProbitLatent, CarriedLatentValuesKeepTheirCategories) {
    // Four categories, one unit each and one missing unit in category 2;
    // the Jacobian is the product of the middle intervals' scale factors.
    const arma::vec tau{0.0, 0.5, 2.0}, tauStar{0.0, 0.6, 1.8};
    const probit::Categories c(arma::vec{1, 2, 3, 4, arma::datum::nan});
    const arma::vec z{-0.4, 0.25, 1.0, 2.5, 0.1};
    arma::vec zStar = z;
    const double logJ = probit::carryLatent(z, tau, tauStar, c, arma::uvec{4}, true, zStar);
    EXPECT_TRUE(arma::approx_equal(zStar, arma::vec{-0.4, 0.3, 1.0, 2.3, 0.12}, "absdiff", 1e-12));
    EXPECT_NEAR(logJ, 2.0 * std::log(1.2) + std::log(1.2 / 1.5), 1e-12);
    for (arma::uword i = 0; i < 5; ++i)
        EXPECT_EQ(probit::categoryIndex(zStar[i], tauStar), probit::categoryIndex(z[i], tau)) << i;
    // Without `observed` only the missing unit moves.
    arma::vec onlyMissing = z;
    EXPECT_NEAR(probit::carryLatent(z, tau, tauStar, c, arma::uvec{4}, false, onlyMissing), std::log(1.2), 1e-12);
    EXPECT_TRUE(arma::approx_equal(onlyMissing.head(4), z.head(4), "absdiff", 0.0));
}
