// The centred redraw of the coefficients that the random effects confound:
// which coefficients it takes and that it keeps the fit, a two-level normal
// model against its exact posterior, and chains with and without the step
// that agree on the normal models of two and three levels with random slopes,
// cluster-level predictors and a cross-level interaction.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sem/models/kernels/centred_coefficients.hpp"
#include "tests/sem/models/centred_check.hpp"
#include "tests/sem/models/exact_two_level.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::CentredStep;
using telvo::test::ExactPosterior;
using telvo::test::expectChainsAgree;
using telvo::test::Hierarchy;
using telvo::test::makeNormal;
using telvo::test::meanOf;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;
using telvo::test::quantileOf;
using telvo::test::randomInterceptArguments;
using telvo::test::sdOf;

// Two-level data: columns 0 y, 1 the constant, 2 x (rows), 3 w (clusters),
// 4 x w; y = 1 + 0.5 x + 0.8 w + u_j + slope_j x + e with u ~ N(0, 0.5),
// slope ~ N(0, slopeVar) and e ~ N(0, 1).
arma::mat twoLevelData(const arma::uword& J, const arma::uword& n, const double& slopeVar, const double& wMean,
                       telvo::Random& rng) {
    const arma::uword N = J * n;
    arma::mat data(N, 5, arma::fill::ones);
    const arma::vec w = wMean + rng.randn(static_cast<int>(J), 1);
    const arma::vec u = std::sqrt(0.5) * rng.randn(static_cast<int>(J), 1);
    const arma::vec s = std::sqrt(slopeVar) * rng.randn(static_cast<int>(J), 1);
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    const arma::vec e = rng.randn(static_cast<int>(N), 1);
    for (arma::uword i = 0; i < N; ++i) {
        const arma::uword j = i / n;
        data(i, 3) = w[j];
        data(i, 4) = data(i, 2) * w[j];
        data(i, 0) = 1.0 + 0.5 * data(i, 2) + 0.8 * w[j] + u[j] + s[j] * data(i, 2) + e[i];
    }
    return data;
}

// Two levels: columns 1-4 fixed (the constant, x, w and x w), a random
// intercept and a random slope of x.
NormalArguments randomSlopeArguments() {
    NormalArguments s;
    s.fixed = {1, 2, 3, 4};
    s.random = {arma::uvec{1, 2}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    return s;
}

// The draws of `columns` of a model: draws after burn, one column each.
template <class Read>
arma::mat runChain(Normal& model, arma::mat& data, const arma::uword& burn, const arma::uword& draws, Read read,
                   const arma::uword& columns) {
    arma::mat out(draws, columns);
    for (arma::uword t = 0; t < burn + draws; ++t) {
        model.draw(data);
        if (t >= burn) out.row(t - burn) = read(model);
    }
    return out;
}

// The chains of one model without the centred redraw (element 0, 40,000
// draws, stream `seed`) and with it (element 1, 10,000 draws, stream seed + 1),
// each after 1,000 burn-in iterations and in that order on the same data;
// `check` sees each model after its chain.
template <class Read, class Check>
std::array<arma::mat, 2> chainsWithoutAndWithTheStep(const NormalArguments& s, const Hierarchy& h, arma::mat& data,
                                                     const std::int32_t& seed, Read read, const arma::uword& columns,
                                                     Check check) {
    std::array<arma::mat, 2> chains;
    for (int on = 0; on < 2; ++on) {
        CentredStep step(on == 1);
        telvo::Random stream(seed + on, 1);
        MockEstimator parent(&stream);
        auto model = makeNormal(parent, s, h);
        chains[on] = runChain(*model, data, 1000, on ? 10000 : 40000, read, columns);
        check(*model, on == 1);
    }
    return chains;
}

TEST(CentredCoefficients, TakesTheConfoundedCoefficientsAndKeepsTheFit) {
    telvo::Random dataRng(4601, 0);
    const arma::uword J = 30, n = 6;
    arma::mat data = twoLevelData(J, n, 0.2, 0.0, dataRng);
    Hierarchy h(J * n, {arma::regspace<arma::uvec>(0, J * n - 1) / n});
    const NormalArguments s = randomSlopeArguments();
    telvo::Random stream(4602, 1);
    MockEstimator parent(&stream);
    auto model = makeNormal(parent, s, h);
    for (int t = 0; t < 5; ++t) model->draw(data);
    const arma::mat X = data.cols(1, 4);
    const arma::mat Z = data.cols(1, 2);
    const arma::uvec& cl = h.rows[0];
    const arma::vec fit = X * model->beta + arma::sum(Z % model->Us[0].rows(cl), 1);
    const arma::vec before = model->beta;
    const normal_common::Effects e = normal_common::effectsOf(*model, h.rows);
    const std::vector<arma::mat> P(1);
    ASSERT_TRUE(normal_common::redrawCentredCoefficients(model->centred, e, X, {Z}, P, model->beta, arma::uvec(),
                                                         arma::uvec(), 0.0));
    // The intercept and w on the random intercept, x on its slope and x w on
    // the slope times w: every coefficient here is confounded.
    const normal_common::CentredLevel& level = model->centred.levels[0];
    EXPECT_TRUE(arma::all(level.coef == arma::uvec({0, 1, 2, 3})));
    EXPECT_TRUE(arma::all(level.term == arma::uvec({0, 1, 0, 1})));
    EXPECT_TRUE(arma::all(before != model->beta));
    const arma::vec after = X * model->beta + arma::sum(Z % model->Us[0].rows(cl), 1);
    EXPECT_LT(arma::abs(after - fit).max(), 1e-10);

    // Without the random slope x and x w are level-1 terms and stay.
    NormalArguments r = s;
    r.random = {arma::uvec{1}};
    telvo::Random stream2(4603, 1);
    MockEstimator parent2(&stream2);
    auto intercepts = makeNormal(parent2, r, h);
    intercepts->draw(data);
    const arma::vec kept = intercepts->beta;
    const normal_common::Effects e2 = normal_common::effectsOf(*intercepts, h.rows);
    // A state of its own; the parent calls no column constant, so every
    // draw reads the cluster values again.
    normal_common::CentredCoefficients state;
    normal_common::redrawCentredCoefficients(state, e2, X, {arma::mat(data.col(1))}, P, intercepts->beta,
                                             arma::uvec(), arma::uvec(), 0.0);
    EXPECT_TRUE(arma::all(state.levels[0].coef == arma::uvec({0, 2})));
    EXPECT_TRUE(arma::all(intercepts->centred.levels[0].coef == arma::uvec({0, 2})));
    EXPECT_EQ(intercepts->beta[1], kept[1]);
    EXPECT_EQ(intercepts->beta[3], kept[3]);
    EXPECT_NE(intercepts->beta[0], kept[0]);
    // A design whose columns no longer have the form skips the level.
    arma::mat changed = X;
    changed(1, 2) += 1.0;
    const arma::vec now = intercepts->beta;
    EXPECT_FALSE(normal_common::redrawCentredCoefficients(state, e2, changed, {arma::mat(data.col(1))}, P,
                                                          intercepts->beta, arma::uvec(), arma::uvec(), 0.0));
    EXPECT_TRUE(arma::all(now == intercepts->beta));
}

TEST(CentredCoefficients, TwoLevelNormalModelMatchesItsExactPosterior) {
    telvo::Random dataRng(4611, 0);
    const arma::uword J = 40, n = 10;
    arma::mat data = twoLevelData(J, n, 0.0, 0.0, dataRng);
    Hierarchy h(J * n, {arma::regspace<arma::uvec>(0, J * n - 1) / n});
    const NormalArguments s = randomInterceptArguments({1, 2, 3});
    telvo::Random stream(4612, 1);
    MockEstimator parent(&stream);
    auto model = makeNormal(parent, s, h);
    const arma::mat chain = runChain(
        *model, data, 500, 20000,
        [](const Normal& m) { return arma::rowvec{m.beta[0], m.beta[1], m.beta[2], m.Sigma[0](0, 0), m.sigma2}; },
        5);
    const ExactPosterior exact(data.cols(1, 3), data.col(0), n);
    const char* names[] = {"intercept", "x", "w"};
    for (arma::uword k = 0; k < 3; ++k) {
        telvo::test::expectWithinMc(chain.col(k), meanOf, exact.coefficientMean(k), std::string(names[k]) + " mean");
        telvo::test::expectWithinMc(chain.col(k), sdOf, exact.coefficientSd(k), std::string(names[k]) + " sd");
        telvo::test::expectWithinMc(
            chain.col(k), [](const arma::vec& x) { return quantileOf(x, 0.025); }, exact.coefficientQuantile(k, 0.025),
            std::string(names[k]) + " 2.5%");
        telvo::test::expectWithinMc(
            chain.col(k), [](const arma::vec& x) { return quantileOf(x, 0.975); }, exact.coefficientQuantile(k, 0.975),
            std::string(names[k]) + " 97.5%");
    }
    telvo::test::expectWithinMc(chain.col(3), meanOf, exact.varianceMean(exact.tau), "tau mean");
    telvo::test::expectWithinMc(chain.col(4), meanOf, exact.varianceMean(exact.s2), "s2 mean");
    // The intercept and w mix: their lag-1 autocorrelation is far below the
    // uncentred chain's n tau / (s2 + n tau) = 0.83.
    for (arma::uword k : {0u, 2u}) {
        const arma::vec x = chain.col(k) - arma::mean(chain.col(k));
        const double rho = arma::dot(x.head(x.n_elem - 1), x.tail(x.n_elem - 1)) / arma::dot(x, x);
        EXPECT_LT(rho, 0.5) << names[k];
    }
}

// Random slope of x, the cluster-level w (uncentred, mean 3) and the
// cross-level x w: the chains with and without the step agree.
TEST(CentredCoefficients, RandomSlopeChainsWithAndWithoutTheStepAgree) {
    telvo::Random dataRng(4621, 0);
    const arma::uword J = 40, n = 10;
    arma::mat data = twoLevelData(J, n, 0.3, 3.0, dataRng);
    Hierarchy h(J * n, {arma::regspace<arma::uvec>(0, J * n - 1) / n});
    const NormalArguments s = randomSlopeArguments();
    const auto chains = chainsWithoutAndWithTheStep(
        s, h, data, 4622,
        [](const Normal& m) {
            return arma::rowvec{m.beta[0], m.beta[1], m.beta[2], m.beta[3], m.Sigma[0](0, 0), m.Sigma[0](1, 0),
                                m.Sigma[0](1, 1)};
        },
        7, [](const Normal&, bool) {});
    expectChainsAgree(chains[0], chains[1], {"intercept", "x", "w", "x w", "tau00", "tau10", "tau11"});
}

// Three levels, rows in classes in schools, with a class-level and a
// school-level predictor: each level's step takes the coefficients it
// confounds, and the chains agree.
TEST(CentredCoefficients, ThreeLevelChainsWithAndWithoutTheStepAgree) {
    telvo::Random dataRng(4631, 0);
    const arma::uword S = 20, C = 3, n = 6, N = S * C * n;
    const arma::uvec row = arma::regspace<arma::uvec>(0, N - 1);
    const arma::uvec cls = row / n, school = row / (n * C);
    arma::mat data(N, 5, arma::fill::ones);
    const arma::vec v = std::sqrt(0.4) * dataRng.randn(static_cast<int>(S), 1);
    const arma::vec u = std::sqrt(0.3) * dataRng.randn(static_cast<int>(S * C), 1);
    const arma::vec zc = dataRng.randn(static_cast<int>(S * C), 1);
    const arma::vec zs = 2.0 + dataRng.randn(static_cast<int>(S), 1);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    data.col(3) = zc.elem(cls);
    data.col(4) = zs.elem(school);
    data.col(0) = 1.0 + 0.5 * data.col(2) + 0.4 * data.col(3) - 0.3 * data.col(4) + v.elem(school) + u.elem(cls) +
                  dataRng.randn(static_cast<int>(N), 1);
    Hierarchy h(N, {cls, school});
    NormalArguments s;
    s.fixed = {1, 2, 3, 4};
    s.random = {arma::uvec{1}, arma::uvec{1}};
    s.nLevels = 2;
    s.randomIntercept = {1, 1};
    const auto chains = chainsWithoutAndWithTheStep(
        s, h, data, 4632,
        [](const Normal& m) {
            return arma::rowvec{m.beta[0], m.beta[2], m.beta[3], m.Sigma[0](0, 0), m.Sigma[1](0, 0)};
        },
        5,
        [](const Normal& m, bool centred) {
            if (!centred) return;
            EXPECT_TRUE(arma::all(m.centred.levels[0].coef == arma::uvec({0, 2, 3})));
            EXPECT_TRUE(arma::all(m.centred.levels[1].coef == arma::uvec({0, 3})));
        });
    expectChainsAgree(chains[0], chains[1], {"intercept", "class z", "school z", "class var", "school var"});
}

}  // namespace
}  // namespace telvo::sem
