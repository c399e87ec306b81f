// The scale move of the random effects: the exact draw of the scale against
// its density, and a two-level normal model whose random-intercept variance
// is near 0 against its exact posterior.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/effect_scale.hpp"
#include "tests/sem/models/exact_two_level.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::ExactPosterior;
using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::makeNormal;
using telvo::test::meanOf;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;
using telvo::test::quantileOf;
using telvo::test::randomInterceptArguments;

// The largest distance between the empirical distribution of the draws and
// the distribution of density alpha^k exp(-a alpha^2 / 2 + b alpha), whose
// CDF is integrated on a fine grid to far beyond its mode.
double ksDistance(arma::vec draws, const double& a, const double& b, const double& k) {
    const double m = (b + std::sqrt(b * b + 4.0 * a * k)) / (2.0 * a);
    const double spread = 1.0 / std::sqrt(a + k / (m * m));
    const double top = m + 60.0 * spread;
    const int G = 200000;
    const double h = top / G;
    auto logDensity = [&](const double& x) { return k * std::log(x) - 0.5 * a * x * x + b * x; };
    const double peak = logDensity(m);
    arma::vec cdf(G + 1);
    cdf[0] = 0.0;
    double previous = 0.0;
    for (int g = 1; g <= G; ++g) {
        const double f = std::exp(logDensity(g * h) - peak);
        cdf[g] = cdf[g - 1] + 0.5 * h * (previous + f);
        previous = f;
    }
    cdf /= cdf[G];
    draws = arma::sort(draws);
    const double n = draws.n_elem;
    double distance = 0.0;
    for (arma::uword i = 0; i < draws.n_elem; ++i) {
        const double position = draws[i] / h;
        const arma::uword g = static_cast<arma::uword>(std::min(position, static_cast<double>(G - 1)));
        const double F = cdf[g] + (position - g) * (cdf[g + 1] - cdf[g]);
        distance = std::max({distance, std::fabs(F - i / n), std::fabs(F - (i + 1) / n)});
    }
    return distance;
}

TEST(EffectScale, DrawsFollowTheirDensity) {
    struct Case {
        double a, b, k;
        const char* what;
    };
    const std::vector<Case> cases = {
        {100.0, 100.0, 1.0, "the normal envelope, effects on their scale (one term)"},
        {1.0, 0.0, 11.0, "the normal envelope at its edge, a m^2 = k (three terms)"},
        {4.0, -6.0, 5.0, "the gamma envelope, effects against the residual (two terms)"},
        {0.01, -50.0, 1.0, "the gamma envelope far from a normal"},
    };
    telvo::Random rng(4701, 0);
    const int n = 20000;
    for (const Case& c : cases) {
        arma::vec draws(n);
        for (int i = 0; i < n; ++i) draws[i] = gibbs::drawEffectScale(c.a, c.b, c.k, rng);
        // The 0.1% point of the Kolmogorov distance.
        EXPECT_LT(ksDistance(draws, c.a, c.b, c.k), 1.95 / std::sqrt(static_cast<double>(n))) << c.what;
    }
    // No proper density: nothing moves.
    EXPECT_EQ(gibbs::drawEffectScale(0.0, 1.0, 1.0, rng), 1.0);
    EXPECT_EQ(gibbs::drawEffectScale(1.0, std::nan(""), 1.0, rng), 1.0);
    EXPECT_EQ(gibbs::drawEffectScale(1.0, 1.0, -1.0, rng), 1.0);
    // The move is taken under PRIOR2 only.
    EXPECT_EQ(gibbs::effectScalePower(1, 2), 1.0);
    EXPECT_EQ(gibbs::effectScalePower(2, 2), 5.0);
    EXPECT_LT(gibbs::effectScalePower(1, 1), 0.0);
    EXPECT_LT(gibbs::effectScalePower(1, 3), 0.0);
}

// y = 1 + 0.5 x + 0.5 w + u_j + e, u ~ N(0, 0.01), e ~ N(0, 1), 20 clusters of
// 5 rows: the posterior of the intercept variance piles up at 0, where the
// Gibbs pair alone leaves its chain a lag-1 autocorrelation of 0.72 and the
// move 0.33. The chain's mean and quantiles of the variance, and the residual
// variance's mean, match the exact posterior within their Monte Carlo
// errors; a wrong power of alpha (one Jacobian factor too many or too few)
// moves the variance's mean by more than thirty of them.
TEST(EffectScale, NormalVarianceNearZeroMatchesItsExactPosterior) {
    telvo::Random dataRng(4711, 0);
    const arma::uword J = 20, n = 5, N = J * n;
    arma::mat data(N, 4, arma::fill::ones);
    const arma::vec w = dataRng.randn(static_cast<int>(J), 1);
    const arma::vec u = 0.1 * dataRng.randn(static_cast<int>(J), 1);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    const arma::vec e = dataRng.randn(static_cast<int>(N), 1);
    for (arma::uword i = 0; i < N; ++i) {
        data(i, 3) = w[i / n];
        data(i, 0) = 1.0 + 0.5 * data(i, 2) + 0.5 * w[i / n] + u[i / n] + e[i];
    }
    Hierarchy h(N, {arma::regspace<arma::uvec>(0, N - 1) / n});
    const NormalArguments s = randomInterceptArguments({1, 2, 3});
    telvo::Random stream(4712, 1);
    MockEstimator parent(&stream);
    auto model = makeNormal(parent, s, h);
    const arma::uword burn = 1000, draws = 40000;
    arma::mat chain(draws, 2);
    for (arma::uword t = 0; t < burn + draws; ++t) {
        model->draw(data);
        if (t >= burn) chain.row(t - burn) = arma::rowvec{model->Sigma[0](0, 0), model->sigma2};
    }
    const ExactPosterior exact(data.cols(1, 3), data.col(0), n, {0.0, 1.0, false, 2000});
    expectWithinMc(chain.col(0), meanOf, exact.varianceMean(exact.tau), "tau mean");
    for (const double p : {0.25, 0.5, 0.9})
        expectWithinMc(
            chain.col(0), [p](const arma::vec& x) { return quantileOf(x, p); }, exact.tauQuantile(p),
            "tau " + std::to_string(p));
    expectWithinMc(chain.col(1), meanOf, exact.varianceMean(exact.s2), "s2 mean");
    const arma::vec x = chain.col(0) - arma::mean(chain.col(0));
    EXPECT_LT(arma::dot(x.head(x.n_elem - 1), x.tail(x.n_elem - 1)) / arma::dot(x, x), 0.5);
}

}  // namespace
}  // namespace telvo::sem
