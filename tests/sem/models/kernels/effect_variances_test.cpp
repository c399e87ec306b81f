// The covariance step of a random level that holds a shared variance: its
// draws keep the held element and follow the conjugate conditional of the
// regressions b and the remaining covariance Omega (means against the closed
// forms, within four Monte Carlo errors of independent draws), under every
// prior selector; and recomposing around a new held value keeps b and Omega.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/effect_variances.hpp"

namespace telvo::sem::normal_common {
namespace {

TEST(EffectVariances, HeldCovarianceDrawFollowsTheConditionalOfTheOtherElements) {
    telvo::Random rng(61, 1);
    const arma::uword n = 40, q = 3, h = 1;
    const arma::mat C = {{1.0, 0.3, -0.2}, {0.3, 0.8, 0.25}, {-0.2, 0.25, 0.6}};
    const arma::mat U = rng.randn(static_cast<int>(n), static_cast<int>(q)) * arma::chol(C);
    const arma::uvec o = {0, 2};
    const arma::vec u = U.col(h);
    // Prior selector, its psi and nu (see the header).
    struct Case {
        int prior;
        double psi;
        int nu;
    };
    for (const Case& c : {Case{1, 1.0, 4}, Case{2, 0.0, -4}, Case{3, 0.0, 0}}) {
        SCOPED_TRACE("PRIOR" + std::to_string(c.prior));
        const double uu = arma::dot(u, u) + c.psi;
        const arma::vec bHat = U.cols(o).t() * u / uu;
        arma::mat S = U.cols(o).t() * U.cols(o) - uu * bHat * bHat.t();
        S.diag() += c.psi;
        const arma::mat omegaMean = S / (static_cast<double>(n) + c.nu - 2.0 - 1.0);
        arma::mat Sigma = C, iSigma = arma::inv_sympd(C);
        const int draws = 20000;
        arma::mat b(2, draws), omega(3, draws);
        for (int d = 0; d < draws; ++d) {
            drawHeldEffectCovariance(Sigma, iSigma, U, h, c.prior, rng);
            ASSERT_EQ(Sigma(h, h), 0.8);
            const arma::vec bd = Sigma(o, arma::uvec{h}) / 0.8;
            const arma::mat od = Sigma(o, o) - 0.8 * bd * bd.t();
            b.col(d) = bd;
            omega.col(d) = arma::vec{od(0, 0), od(1, 0), od(1, 1)};
        }
        EXPECT_TRUE(arma::approx_equal(iSigma * Sigma, arma::eye(q, q), "absdiff", 1e-10));
        const arma::vec targets[] = {bHat, arma::vec{omegaMean(0, 0), omegaMean(1, 0), omegaMean(1, 1)}};
        const arma::mat* samples[] = {&b, &omega};
        for (int t = 0; t < 2; ++t)
            for (arma::uword k = 0; k < targets[t].n_elem; ++k) {
                const arma::rowvec x = samples[t]->row(k);
                EXPECT_NEAR(arma::mean(x), targets[t][k], 4.0 * arma::stddev(x) / std::sqrt(double(draws)))
                    << (t == 0 ? "b " : "Omega ") << k;
            }
        // b given Omega spreads by Omega / (u'u + psi).
        EXPECT_NEAR(arma::var(b.row(0)), omegaMean(0, 0) / uu, 0.05 * omegaMean(0, 0) / uu);
    }
}

TEST(EffectVariances, RecomposingKeepsTheRegressionsAndTheRemainingCovariance) {
    const arma::mat C = {{1.0, 0.3, -0.2}, {0.3, 0.8, 0.25}, {-0.2, 0.25, 0.6}};
    const arma::uvec o = {0, 2};
    const arma::vec b = C(o, arma::uvec{1}) / 0.8;
    const arma::mat omega = C(o, o) - 0.8 * b * b.t();
    arma::mat Sigma = C, iSigma;
    Sigma(1, 1) = 2.0;
    recomposeHeldCovariance(Sigma, iSigma, 1, 0.8);
    EXPECT_TRUE(arma::approx_equal(arma::vec(Sigma(o, arma::uvec{1})), 2.0 * b, "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(arma::mat(Sigma(o, o)), omega + 2.0 * b * b.t(), "absdiff", 1e-14));
    EXPECT_TRUE(Sigma.is_symmetric());
    EXPECT_TRUE(arma::approx_equal(iSigma, arma::inv_sympd(Sigma), "absdiff", 1e-12));
    // One element: only the inverse follows.
    arma::mat one(1, 1, arma::fill::value(2.5)), iOne(1, 1, arma::fill::ones);
    recomposeHeldCovariance(one, iOne, 0, 1.0);
    EXPECT_EQ(iOne(0, 0), 0.4);
}

}  // namespace
}  // namespace telvo::sem::normal_common
