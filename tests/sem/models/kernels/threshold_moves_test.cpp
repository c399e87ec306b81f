// The Newton move of the ordinal models' thresholds with their coefficients
// (and the effects' scale), checked against an exact posterior: an
// intercept-only ordinal probit of twenty rows whose posterior of the
// intercept and the two free thresholds is integrated on a grid. The outcome
// model and the ordinal predictor model (whose grand mean plays the
// intercept, here under a flat prior, since its plain draw is the exact
// conditional only then) must both match it in the mean and
// the SD of every parameter within their batch-means Monte Carlo errors; a
// wrong Jacobian or a missing proposal ratio in either move moves them by
// many errors. The effects' scale, which a model without random effects
// lacks, is checked on a small two-level model against chains without the
// joint move, whose Gibbs steps are exact on their own, and on a large one
// started far from its posterior against the random-walk step; the rules by
// which the random walk joins the move are checked on their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/error_tuning.hpp"
#include "sem/models/kernels/threshold_moves.hpp"
#include "sem/models/predictors/one_var_ordinal.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "tests/sem/mock_estimator.hpp"
#include "tests/sem/models/centred_check.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"

namespace {

using telvo::test::batchMeans;
using telvo::test::meanOf;
using telvo::test::sdOf;

// Category counts of the twenty rows, categories 1 .. 4.
const arma::uvec counts{6, 4, 5, 5};

arma::vec categoryValues() {
    arma::vec y(arma::accu(counts));
    arma::uword i = 0;
    for (arma::uword k = 0; k < counts.n_elem; ++k)
        for (arma::uword j = 0; j < counts[k]; ++j) y[i++] = static_cast<double>(k + 1);
    return y;
}

// Posterior mean and SD of (intercept, tau_1, tau_2) under the N(0, v) prior
// of the intercept (flat for v = inf) and flat thresholds 0 < tau_1 < tau_2,
// by the midpoint rule on a grid that holds all but a negligible part of the
// mass.
struct GridPosterior {
    arma::vec mean, sd;
};

GridPosterior gridPosterior(const double& v) {
    const double h = 0.02;
    const int nb = 400, nt = 300, nu = 550;  // intercept -3 .. 5, tau_1 0 .. 6, tau_2 0 .. 11
    arma::vec m1(3, arma::fill::zeros), m2(3, arma::fill::zeros);
    double total = 0.0;
    auto Phi = [](const double& x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
    for (int a = 0; a < nb; ++a) {
        const double b = -3.0 + (a + 0.5) * h;
        const double prior = std::isfinite(v) ? -b * b / (2.0 * v) : 0.0;
        const double p0 = Phi(-b);
        for (int c = 0; c < nt; ++c) {
            const double t1 = (c + 0.5) * h;
            const double p1 = Phi(t1 - b);
            for (int e = c + 1; e < nu; ++e) {
                const double t2 = (e + 0.5) * h;
                const double p2 = Phi(t2 - b);
                const double logL = counts[0] * std::log(p0) + counts[1] * std::log(p1 - p0) +
                                    counts[2] * std::log(p2 - p1) + counts[3] * std::log(1.0 - p2) + prior;
                const double w = std::exp(logL + 20.0);
                const arma::vec x{b, t1, t2};
                total += w;
                m1 += w * x;
                m2 += w * (x % x);
            }
        }
    }
    m1 /= total;
    m2 /= total;
    return {m1, arma::sqrt(m2 - m1 % m1)};
}

void expectMatchesGrid(const arma::mat& draws, const GridPosterior& exact, const char* model) {
    const char* names[] = {"intercept", "tau_1", "tau_2"};
    for (arma::uword j = 0; j < 3; ++j) {
        const telvo::test::McEstimate mean = batchMeans(draws.col(j), meanOf);
        const telvo::test::McEstimate sd = batchMeans(draws.col(j), sdOf);
        EXPECT_NEAR(mean.value, exact.mean[j], 4.5 * mean.se) << model << " " << names[j] << " mean";
        EXPECT_NEAR(sd.value, exact.sd[j], 4.5 * sd.se) << model << " " << names[j] << " SD";
    }
}

const arma::uword burn = 2000, draws = 60000;

}  // namespace

TEST(ThresholdMoves, OutcomeAndPredictorModelsMatchTheGridPosteriorOfAFewRows) {
    const arma::vec y = categoryValues();
    const arma::uword N = y.n_elem;

    // The outcome model under its N(0, 5) coefficient prior: column 0 the
    // categories, column 1 the intercept.
    {
        const GridPosterior exact = gridPosterior(telvo::sem::Ordinal::priBeta);
        telvo::Random rng(20261227, 1);
        telvo::test::MockEstimator parent(&rng);
        static int priors[2] = {2, 2};
        const telvo::test::Hierarchy h(N, {});
        telvo::sem::Ordinal m(&parent, arma::uvec{}, y, 0u, arma::uvec{1},
                              std::vector<telvo::sem::estimator::compute>{}, std::vector<arma::uvec>{},
                              std::vector<std::vector<telvo::sem::estimator::compute>>{}, std::vector<arma::uvec>{},
                              0u, 0u, h.index, priors, false, true, std::vector<unsigned>{});
        arma::mat data = arma::join_rows(y, arma::ones(N));
        arma::mat out(draws, 3);
        for (arma::uword t = 0; t < burn + draws; ++t) {
            m.draw(data);
            if (t < burn / 2 && t % 100 == 99) m.tune();
            if (t >= burn) out.row(t - burn) = arma::rowvec{m.beta[0], m.tau[1], m.tau[2]};
        }
        EXPECT_GT(m.newtonTuner.accepted, draws / 2) << "the Newton move ran";
        expectMatchesGrid(out, exact, "outcome model");
    }

    // The predictor model of the same variable without predictors, its grand
    // mean under a flat prior.
    {
        const double saved = telvo::sem::OneVarOrdinal::muPrior;
        telvo::sem::OneVarOrdinal::muPrior = arma::datum::inf;
        const GridPosterior exact = gridPosterior(arma::datum::inf);
        telvo::sem::OneVarOrdinal m(arma::mat(y), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}},
                                    telvo::test::stream(20261228), {}, {}, {}, 1u, 1, arma::uvec{0}, {},
                                    std::vector<bool>{false}, 1, {});
        const arma::mat X0(N, 0);
        arma::mat out(draws, 3);
        for (arma::uword t = 0; t < burn + draws; ++t) {
            m.drawComponent(X0);
            m.drawGrandMean(X0);
            m.drawParam(0, X0);
            m.drawImputation(X0);
            if (t < burn / 2 && t % 100 == 99) m.tune(false);
            const arma::vec tau = m.components[0]->thresholds();
            if (t >= burn) out.row(t - burn) = arma::rowvec{m.grandMean, tau[1], tau[2]};
        }
        telvo::sem::OneVarOrdinal::muPrior = saved;
        expectMatchesGrid(out, exact, "predictor model");
    }
}

namespace {

// Sets the joint move on or off for the life of the object.
struct JointMove {
    explicit JointMove(const bool& on) { telvo::sem::probit::jointThresholdMove = on; }
    ~JointMove() { telvo::sem::probit::jointThresholdMove = true; }
    JointMove(const JointMove&) = delete;
};

}  // namespace

TEST(ThresholdMoves, TwoLevelChainsWithAndWithoutTheJointMoveAgree) {
    // Twelve clusters of six rows, four categories of 0.3 + 0.6 x + u_j + e
    // cut at 0, 0.8 and 1.6, Var(u) = 0.5; covariance prior 1, whose scale
    // term the move carries.
    telvo::Random dataRng(5301, 0);
    const arma::uword J = 12, n = 6, N = J * n;
    const arma::uvec cluster = arma::regspace<arma::uvec>(0, N - 1) / n;
    arma::mat data(N, 3, arma::fill::ones);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    const arma::vec u = std::sqrt(0.5) * dataRng.randn(static_cast<int>(J), 1);
    const arma::vec z = 0.3 + 0.6 * data.col(2) + u.elem(cluster) + dataRng.randn(static_cast<int>(N), 1);
    for (arma::uword i = 0; i < N; ++i) data(i, 0) = z[i] <= 0 ? 1 : (z[i] <= 0.8 ? 2 : (z[i] <= 1.6 ? 3 : 4));
    const telvo::test::Hierarchy h(N, {cluster});
    static int priors[2] = {2, 1};
    const auto chains = telvo::test::chainsWithAndWithoutTheStep<JointMove>(
        [&](const telvo::test::MockEstimator& parent) {
            return std::make_unique<telvo::sem::Ordinal>(
                &parent, arma::uvec{}, data.col(0), 0u, arma::uvec{1, 2}, std::vector<telvo::sem::estimator::compute>{},
                std::vector<arma::uvec>{arma::uvec{1}}, std::vector<std::vector<telvo::sem::estimator::compute>>(1),
                std::vector<arma::uvec>{}, 1u, 0u, h.index, priors, false, true, std::vector<unsigned>{1u});
        },
        [](telvo::sem::Ordinal& m, arma::mat& d) { m.draw(d); },
        [](const telvo::sem::Ordinal& m) {
            return arma::rowvec{m.beta[0], m.beta[1], m.tau[1], m.tau[2], m.Sigma[0](0, 0)};
        },
        data, 1000, 20000, 4, 5302);
    telvo::test::expectChainsAgree(chains.first, chains.second, {"intercept", "x", "tau_1", "tau_2", "variance"});
}

namespace {

// Chains of a two-level ordinal probit on 500 clusters of 20 rows, four
// categories of 0.3 + 0.5 x1 - 0.4 x2 + 0.3 x3 + u_j + e cut at 0, 0.8 and
// 1.6, Var(u) = 0.5. Its start thresholds, from the categories' shares, lie
// about fifteen posterior SDs below the posterior. Columns of the data: the
// categories, the intercept, x1, x2, x3.
struct LargeTwoLevel {
    static constexpr arma::uword J = 500, n = 20, N = J * n;
    arma::uvec cluster = arma::regspace<arma::uvec>(0, N - 1) / n;
    arma::mat data;
    telvo::test::Hierarchy h;

    LargeTwoLevel() : data(N, 5, arma::fill::ones), h(N, {cluster}) {
        telvo::Random dataRng(7702, 0);
        data.cols(2, 4) = arma::reshape(dataRng.randn(static_cast<int>(3 * N), 1), N, 3);
        const arma::vec u = std::sqrt(0.5) * dataRng.randn(static_cast<int>(J), 1);
        const arma::vec z = 0.3 + data.cols(2, 4) * arma::vec{0.5, -0.4, 0.3} + u.elem(cluster) +
                            dataRng.randn(static_cast<int>(N), 1);
        for (arma::uword i = 0; i < N; ++i) data(i, 0) = z[i] <= 0 ? 1 : (z[i] <= 0.8 ? 2 : (z[i] <= 1.6 ? 3 : 4));
    }

    // How the thresholds move: by the random-walk step alone, by the Newton
    // move (with the random walk beside it as the hand-over decides), or by
    // both in every iteration.
    enum class Steps { walk, newton, both };
    struct Chain {
        arma::mat draws;      // tau_1, tau_2, Var(u), x1 after the burn-in
        double newtonRate;    // the Newton move's acceptance after the burn-in
        std::uint32_t walked; // the random walk's tries in the whole chain
    };
    // The chain tunes as a chain does, every 100 iterations of the first
    // half of the burn-in.
    Chain run(const Steps& steps, const arma::uword& burn, const arma::uword& kept, const int& seed) const {
        telvo::Random rng(seed, 1);
        telvo::test::MockEstimator parent(&rng);
        static int priors[2] = {2, 2};
        telvo::sem::Ordinal m(&parent, arma::uvec{}, data.col(0), 0u, arma::uvec{1, 2, 3, 4},
                              std::vector<telvo::sem::estimator::compute>{}, std::vector<arma::uvec>{arma::uvec{1}},
                              std::vector<std::vector<telvo::sem::estimator::compute>>(1), std::vector<arma::uvec>{},
                              1u, 0u, h.index, priors, false, true, std::vector<unsigned>{1u});
        m.newtonThresholds = steps != Steps::walk;
        m.thresholdHandOver.walking = steps == Steps::both;
        arma::mat d = data;
        Chain out{arma::mat(kept, 4), 0.0, 0};
        std::uint32_t acceptedAtBurn = 0, triedAtBurn = 0, walked = 0;
        for (arma::uword t = 0; t < burn + kept; ++t) {
            m.draw(d);
            walked = std::max(walked, m.thresholdTuner.tried);
            if (steps != Steps::both && t + 1 < burn / 2 && (t + 1) % 100 == 0) m.tune();
            if (t + 1 == burn) {
                acceptedAtBurn = m.newtonTuner.accepted;
                triedAtBurn = m.newtonTuner.tried;
            }
            if (t >= burn) out.draws.row(t - burn) = arma::rowvec{m.tau[1], m.tau[2], m.Sigma[0](0, 0), m.beta[1]};
        }
        out.newtonRate = static_cast<double>(m.newtonTuner.accepted - acceptedAtBurn) /
                         static_cast<double>(m.newtonTuner.tried - triedAtBurn);
        out.walked = walked;
        return out;
    }
};

}  // namespace

TEST(ThresholdMoves, TheJointMoveLeavesADistantStartOnLargeDataAndMatchesTheRandomWalk) {
    // Started fifteen SDs away, a move whose scale step overshoots rejects
    // every proposal and the thresholds keep their start values. The move
    // must reach the posterior by itself, without the random walk, in a
    // burn-in that tunes (600 iterations) and in one too short to tune
    // (100); the random walk beside it must keep the posterior too. The
    // random-walk step alone, which mixes slower, gives the reference.
    using Steps = LargeTwoLevel::Steps;
    const LargeTwoLevel model;
    const std::vector<std::string> names{"tau_1", "tau_2", "variance", "x1"};
    const LargeTwoLevel::Chain walk = model.run(Steps::walk, 600, 6000, 7703);
    struct Case {
        Steps steps;
        arma::uword burn;
        const char* what;
    };
    for (const Case& c : {Case{Steps::newton, 600, "the move, tuned burn-in"},
                          Case{Steps::newton, 100, "the move, untuned burn-in"},
                          Case{Steps::both, 100, "the move and the random walk"}}) {
        const LargeTwoLevel::Chain chain = model.run(c.steps, c.burn, 1500, 7704);
        EXPECT_GT(chain.newtonRate, 0.8) << c.what << ": the move accepts after the burn-in";
        if (c.steps == Steps::newton) EXPECT_EQ(chain.walked, 0u) << c.what << ": the random walk never ran";
        for (arma::uword k = 0; k < names.size(); ++k) {
            const telvo::test::McEstimate a = batchMeans(chain.draws.col(k), meanOf),
                                          b = batchMeans(walk.draws.col(k), meanOf);
            EXPECT_NEAR(a.value, b.value, 4.5 * std::sqrt(a.se * a.se + b.se * b.se)) << c.what << ": " << names[k];
        }
    }
}

TEST(ThresholdMoves, TheRandomWalkJoinsAMoveThatStopsAcceptingAndLeavesOneThatServes) {
    using telvo::sem::probit::ThresholdHandOver;
    const std::uint32_t run = ThresholdHandOver::rejectionRun;
    telvo::sem::tune_obj newton, walk;
    ThresholdHandOver h;
    auto tries = [&](const std::uint32_t& count, const bool& moved) {
        for (std::uint32_t i = 0; i < count; ++i) {
            ++newton.tried;
            newton.accepted += moved;
            h.record(moved);
        }
    };
    // Before the first tuning point: a run of rejections hands over, one
    // short of it does not, and an acceptance starts the run anew.
    tries(run - 1, false);
    tries(1, true);
    tries(run - 1, false);
    EXPECT_FALSE(h.walking);
    tries(1, false);
    EXPECT_TRUE(h.walking);
    // At a tuning point the rate since the last one decides (here 1 / 100 of
    // the tries: the walk stays) ...
    tries(100 - 2 * run, false);
    walk.tried = 10;
    h.tune(newton, walk);
    EXPECT_TRUE(h.walking);
    // ... and a move that serves again goes on alone, its walk's counts
    // cleared so that the report shows no stale row.
    tries(90, true);
    tries(10, false);
    h.tune(newton, walk);
    EXPECT_FALSE(h.walking);
    EXPECT_EQ(walk.tried, 0u);
    // After a tuning point a run of rejections changes nothing: the steps
    // stay fixed for the saved draws. A tuning point without Newton tries
    // (a path where the move does not run) keeps the choice.
    tries(3 * run, false);
    EXPECT_FALSE(h.walking);
    h.tune(newton, walk);
    EXPECT_TRUE(h.walking);
    h.tune(newton, walk);
    EXPECT_TRUE(h.walking);
}

TEST(ThresholdMoves, AWalkBesideAServingMoveAssistsItAndDoesNotStopTheRun) {
    using telvo::sem::probit::ThresholdHandOver;
    telvo::sem::tune_obj newton = telvo::sem::tune_obj::step(1.0, 5), walk = newton;
    newton.target = arma::datum::nan;
    walk.target = 0.35;
    walk.lo = 0.30;
    walk.hi = 0.40;
    ThresholdHandOver h;
    auto tries = [&](const std::uint32_t& count, const std::uint32_t& accepted) {
        for (std::uint32_t i = 0; i < count; ++i) {
            ++newton.tried;
            newton.accepted += i < accepted;
            h.record(i < accepted);
        }
    };
    // A tuning point where the move accepted 5 of 100 keeps the walk beside it.
    tries(100, 5);
    walk.tried = 100;
    walk.accepted = 50;
    h.tune(newton, walk);
    ASSERT_TRUE(h.walking);
    // The walk then accepts 7 of 100, far below its band. Its record assists
    // the move, and does not stop the run, exactly when the move accepted at
    // least the serving rate since that tuning point.
    walk.tried = 100;
    walk.accepted = 7;
    ASSERT_TRUE(walk.fails());
    struct Case {
        std::uint32_t tried, accepted;
        bool assisting;
    };
    for (const Case& c : {Case{1000, 234, true}, Case{1000, 100, true}, Case{1000, 99, false}, Case{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.accepted) + " of " + std::to_string(c.tried));
        ThresholdHandOver at = h;
        telvo::sem::tune_obj move = newton;
        move.tried += c.tried;
        move.accepted += c.accepted;
        const telvo::sem::tune_obj record = at.walkRecord(move, walk);
        EXPECT_EQ(record.assisting, c.assisting);
        EXPECT_EQ(record.accepted, walk.accepted);
        const telvo::sem::tune_results list("", {move, record});
        if (c.assisting)
            EXPECT_NO_THROW(list.check());
        else
            EXPECT_THROW(list.check(), telvo::sem::error_tuning);
    }
    // A move that goes on alone has no walk to assist it.
    tries(100, 90);
    h.tune(newton, walk);
    EXPECT_FALSE(h.walkRecord(newton, walk).assisting);
}
