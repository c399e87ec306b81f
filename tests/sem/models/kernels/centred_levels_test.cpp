// The random-effect covariance step redone in the centred frame of a random
// slope far from 0: from the same normals it is the same draw as the step in
// the design's own frame, where the intercept comes first; where it comes
// last it is the same conditional distribution; and on a model it takes over
// a step that fails in the design's frame only while that frame has held
// the level's covariance states.

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using normal_common::centredCovariance;
using normal_common::centredPrecision;
using normal_common::drawCentredCovariance;
using normal_common::LevelFrame;

// A random design of J clusters of 5 rows: the constant, x = mean + N(0, 1)
// and, for q = 3, w = N(0, 1); the constant last where `interceptLast`.
arma::mat slopeDesign(telvo::Random& rng, const arma::uword& J, const arma::uword& q, const double& mean,
                      const bool& interceptLast) {
    const int N = static_cast<int>(5 * J);
    arma::mat Z(N, q);
    Z.col(0).ones();
    Z.col(1) = mean + rng.randn(N, 1);
    if (q == 3) Z.col(2) = rng.randn(N, 1);
    if (interceptLast) Z.swap_cols(0, 1);
    return Z;
}

TEST(CentredCovarianceStep, TakesTheSameNormalsToTheSameMatricesAsTheDesignsFrame) {
    // x 2000 SDs from 0 keeps the design frame's step to about 1e-9 in the
    // centred reading, so both steps must agree to far better than 1e-6.
    for (const int prior : {1, 2, 3})
        for (const arma::uword q : {2u, 3u}) {
            SCOPED_TRACE("PRIOR" + std::to_string(prior) + ", " + std::to_string(q) + " effects");
            telvo::Random dataRng(11 + prior, static_cast<int>(q));
            const arma::uword J = 30;
            const LevelFrame f = normal_common::levelFrame(slopeDesign(dataRng, J, q, 2000.0, false));
            ASSERT_TRUE(f.active);
            const arma::mat scales = arma::diagmat(arma::vec{1.0, 0.5, 0.8}.head(q));
            const arma::mat U = dataRng.randn(static_cast<int>(J), static_cast<int>(q)) * scales * f.T.t();

            arma::mat S1, P1, S2, P2;
            telvo::Random designFrame(5, 3), centredFrame(5, 3);
            normal_common::drawEffectCovariance(S1, P1, U, prior, designFrame, nullptr);
            const int df = gibbs::randomEffectWishart(U, prior).df;
            const arma::mat normals = centredFrame.randn(df, static_cast<int>(q));
            ASSERT_TRUE(drawCentredCovariance(f.T, f.Tinverse, U, prior, normals, S2, P2));
            EXPECT_TRUE(arma::approx_equal(centredCovariance(f.Tinverse, S2), centredCovariance(f.Tinverse, S1),
                                           "reldiff", 1e-6));
            EXPECT_TRUE(arma::approx_equal(centredPrecision(f.T, P2), centredPrecision(f.T, P1), "reldiff", 1e-6));
            // Both streams have taken the same numbers.
            EXPECT_EQ(designFrame.randn(1, 1)(0, 0), centredFrame.randn(1, 1)(0, 0));
        }
}

TEST(CentredCovarianceStep, DrawsTheSameConditionalWhereTheInterceptComesLast) {
    // With the constant after x, T is lower triangular and the same normals
    // give another draw; its distribution must still be the Wishart
    // conditional of the precision, read in the centred frame:
    // P~ ~ W(df, V~) with V~ = inv(U~'U~), so E P~ = df V~ and
    // Var P~_ij = df (V~_ij^2 + V~_ii V~_jj), and E Sigma~ = U~'U~ / (df - 3).
    const arma::uword J = 30, K = 20000;
    for (const int prior : {2, 3}) {
        SCOPED_TRACE("PRIOR" + std::to_string(prior));
        telvo::Random dataRng(17, prior);
        const LevelFrame f = normal_common::levelFrame(slopeDesign(dataRng, J, 2, -5000.0, true));
        ASSERT_TRUE(f.active);
        ASSERT_NE(f.T(1, 0), 0.0);  // lower triangular
        const arma::mat Uc = dataRng.randn(static_cast<int>(J), 2) * arma::diagmat(arma::vec{0.6, 1.2});
        const arma::mat U = Uc * f.T.t();
        const int df = gibbs::randomEffectWishart(U, prior).df;
        const arma::mat V = arma::inv_sympd(Uc.t() * Uc);
        telvo::Random rng(23, prior);
        arma::mat sumP(2, 2, arma::fill::zeros), sumP2(2, 2, arma::fill::zeros), sumS(2, 2, arma::fill::zeros),
            sumS2(2, 2, arma::fill::zeros);
        for (arma::uword k = 0; k < K; ++k) {
            arma::mat S, P;
            ASSERT_TRUE(drawCentredCovariance(f.T, f.Tinverse, U, prior, rng.randn(df, 2), S, P));
            const arma::mat Pc = centredPrecision(f.T, P), Sc = centredCovariance(f.Tinverse, S);
            sumP += Pc;
            sumP2 += Pc % Pc;
            sumS += Sc;
            sumS2 += Sc % Sc;
        }
        const arma::mat meanP = sumP / K, meanS = sumS / K;
        const arma::mat varP = sumP2 / K - meanP % meanP, varS = sumS2 / K - meanS % meanS;
        const arma::mat expectedS = Uc.t() * Uc / (df - 3.0);
        for (arma::uword i = 0; i < 2; ++i)
            for (arma::uword j = 0; j < 2; ++j) {
                const double v = df * (V(i, j) * V(i, j) + V(i, i) * V(j, j));
                EXPECT_NEAR(meanP(i, j), df * V(i, j), 4.0 * std::sqrt(v / K)) << i << j;
                EXPECT_NEAR(varP(i, j), v, 0.1 * v) << i << j;
                EXPECT_NEAR(meanS(i, j), expectedS(i, j), 4.0 * std::sqrt(varS(i, j) / K)) << i << j;
            }
    }
}

// A model of y on the constant and x = 1e7 + N(0, 1) over 20 clusters of 5,
// with a random intercept and a random slope of x. Columns: 0 y, 1 the
// constant, 2 x.
struct FarSlopeModel {
    static constexpr arma::uword J = 20, n = 5, N = J * n;
    arma::mat data;
    telvo::test::Hierarchy h;
    telvo::Random stream;
    telvo::test::MockEstimator parent;
    std::unique_ptr<Normal> model;
    arma::mat Z;

    explicit FarSlopeModel(const int& seed)
        : data(N, 3, arma::fill::ones),
          h(N, {arma::regspace<arma::uvec>(0, N - 1) / n}),
          stream(seed, 1),
          parent(&stream) {
        telvo::Random dataRng(seed, 0);
        data.col(2) = 1e7 + dataRng.randn(static_cast<int>(N), 1);
        data.col(0) = dataRng.randn(static_cast<int>(N), 1);
        telvo::test::NormalArguments s;
        s.fixed = {1, 2};
        s.random = {arma::uvec{1, 2}};
        s.nLevels = 1;
        s.randomIntercept = {1};
        model = telvo::test::makeNormal(parent, s, h);
        Z = data.cols(1, 2);
    }
    normal_common::Effects effects() { return normal_common::effectsOf(*model, h.rows); }
    normal_common::LevelDesign design() const {
        return [this](const arma::uword&) { return Z; };
    }
};

// Effects whose slopes vary 100 times more than their centred intercepts:
// about m^2 1e4 eps = 2e2 times the digits that the design's frame keeps of
// U'U, so that its decompositions fail for most draws. The first of them
// (from `seed` on) whose step in the design's frame fails.
arma::mat farEffects(FarSlopeModel& f, const int& seed) {
    const LevelFrame frame = normal_common::levelFrame(f.Z);
    for (int k = 0; k < 100; ++k) {
        telvo::Random rng(seed + k, 7);
        const arma::mat U = rng.randn(static_cast<int>(FarSlopeModel::J), 2) * arma::diagmat(arma::vec{0.01, 1.0}) *
                            frame.T.t();
        arma::mat S, P;
        telvo::Random any(1, 1);
        try {
            normal_common::drawEffectCovariance(S, P, U, 2, any, nullptr);
        } catch (const std::runtime_error&) {
            return U;
        }
    }
    return arma::mat();
}

TEST(CentredCovarianceStep, TakesOverAFailedStepOnlyWhileTheDesignsFrameHoldsTheLevel) {
    FarSlopeModel f(31);
    const normal_common::Effects e = f.effects();
    const LevelFrame frame = normal_common::levelFrame(f.Z);
    ASSERT_TRUE(frame.active);
    // A chain whose states the design's frame holds: centred intercepts and
    // slopes of comparable spread.
    telvo::Random effects(32, 0);
    for (int k = 0; k < 20; ++k) {
        f.model->Us[0] = effects.randn(static_cast<int>(FarSlopeModel::J), 2) *
                         arma::diagmat(arma::vec{0.7, 0.3}) * frame.T.t();
        normal_common::drawEffectCovariances(e, f.design());
    }
    ASSERT_EQ(f.model->heldFrames.size(), 1u);
    ASSERT_TRUE(f.model->heldFrames[0].active);
    EXPECT_EQ(f.model->heldFrames[0].steps, 20u);
    EXPECT_EQ(f.model->heldFrames[0].rough, 0u);

    // A state far out in the tail: its step fails in the design's frame
    // (the step without the designs is that frame's alone) ...
    const arma::mat U = farEffects(f, 40);
    ASSERT_FALSE(U.is_empty());
    f.model->Us[0] = U;
    EXPECT_THROW(normal_common::drawEffectCovariances(e), std::runtime_error);
    // ... and with them it is the centred draw from the normals that the
    // step takes first, mapped to the design's frame.
    telvo::Random copy = f.stream;
    ASSERT_NO_THROW(normal_common::drawEffectCovariances(e, f.design()));
    const arma::mat Uc = normal_common::centredEffects(frame.Tinverse, U);
    const int df = gibbs::randomEffectWishart(U, 2).df;
    const arma::mat precision = gibbs::wishartFromNormals(copy.randn(df, 2), arma::inv_sympd(Uc.t() * Uc));
    EXPECT_TRUE(arma::approx_equal(f.model->iSigma[0], frame.Tinverse.t() * precision * frame.Tinverse, "reldiff",
                                   1e-6));
    EXPECT_TRUE(arma::approx_equal(f.model->Sigma[0], frame.T * arma::inv_sympd(precision) * frame.T.t(), "reldiff",
                                   1e-6));
    EXPECT_EQ(f.model->heldFrames[0].steps, 21u);
    EXPECT_EQ(f.model->heldFrames[0].rough, 1u);

    // A chain that starts far out has no held states behind it: the
    // failure is raised, and the matrices stay as they were.
    FarSlopeModel g(31);
    const normal_common::Effects eg = g.effects();
    g.model->Us[0] = U;
    const arma::mat before = g.model->Sigma[0];
    EXPECT_THROW(normal_common::drawEffectCovariances(eg, g.design()), std::runtime_error);
    EXPECT_TRUE(arma::approx_equal(g.model->Sigma[0], before, "absdiff", 0.0));
    EXPECT_EQ(g.model->heldFrames[0].rough, 1u);
}

}  // namespace
}  // namespace telvo::sem
