// The continuous predictor model: construction and queries, the Gibbs chain
// recovering a two-level normal variable's mean and variances, and the
// Metropolis forms against an outcome set with known log-likelihoods.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/error.hpp"
#include "sem/models/predictors/level_components.hpp"
#include "sem/models/predictors/one_var.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"

namespace {

using telvo::lm;
using telvo::sem::LevelComponents;
using telvo::sem::OneVar;
using telvo::test::FakeEstimator;
using telvo::test::TwoLevel;

// x_ij = mu + b_j + e_ij with b_j ~ N(0, tau2), e_ij ~ N(0, sigma2).
arma::vec simulate(const TwoLevel& d, double mu, double tau2, double sigma2, int seed) {
    arma::arma_rng::set_seed(seed);
    const arma::vec b = std::sqrt(tau2) * arma::randn(d.J);
    return mu + b.elem(d.clusterOfRow) + std::sqrt(sigma2) * arma::randn(d.J * d.n);
}

std::unique_ptr<OneVar> twoLevelModel(const TwoLevel& d, const arma::vec& x, const arma::uvec& missing,
                                      int seed, std::vector<double> start = {}) {
    return std::make_unique<OneVar>(arma::mat(x), missing, arma::uvec{0}, std::vector<arma::uvec>{{}, {}},
                                    telvo::test::stream(seed), d.counts(), d.clusterOf(), d.selectors(), 2u, 0,
                                    arma::uvec{0}, d.expand(), std::vector<bool>{false, false}, 1, start);
}

struct Averages {
    double mu = 0, tau2 = 0, sigma2 = 0;
};

// The sampler's four passes for one predictor without an outcome set, or with
// the Metropolis forms scored by `est` when it is given.
Averages run(OneVar& m, const TwoLevel& d, int burn, int keep, const FakeEstimator* est) {
    const arma::mat X0(d.J * d.n, 0), X1(d.J, 0);
    arma::mat data(d.J * d.n, 2, arma::fill::zeros);
    const arma::uvec meanCols{1};
    Averages a;
    for (int it = 0; it < burn + keep; ++it) {
        if (est) {
            m.drawComponent(*est, data, meanCols, 1, X1, X0);
            m.drawGrandMean(*est, X1, data, meanCols);
        } else {
            m.drawComponent(1, X1, X0);
            m.drawGrandMean(X1);
        }
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        if (est) {
            m.drawImputation(*est, data, X0);
        } else {
            m.drawImputation(X0);
        }
        if (it >= burn) {
            const arma::vec p = m.params();
            a.mu += p(0) / keep;
            a.sigma2 += p(1) / keep;
            a.tau2 += p(2) / keep;
        }
    }
    return a;
}

TEST(OneVar, GibbsChainRecoversTwoLevelMeanAndVariances) {
    const TwoLevel d(100, 20);
    arma::vec x = simulate(d, 2.0, 0.5, 1.0, 11);
    // Every tenth row missing completely at random, started at the mean.
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 10, d.J * d.n - 1);
    x.elem(missing).fill(arma::mean(x));
    auto m = twoLevelModel(d, x, missing, 3);
    const Averages a = run(*m, d, 300, 2000, nullptr);
    // Sampling standard errors of the estimates for J = 100, N = 2000:
    // mu ~0.074, tau2 ~0.08, sigma2 ~0.035; bounds at about four of them.
    EXPECT_NEAR(a.mu, 2.0, 0.3);
    EXPECT_NEAR(a.tau2, 0.5, 0.3);
    EXPECT_NEAR(a.sigma2, 1.0, 0.14);
}

TEST(OneVar, MetropolisFormsWithFlatLikelihoodTargetTheSamePosterior) {
    const TwoLevel d(100, 20);
    arma::vec x = simulate(d, -1.0, 0.8, 0.6, 12);
    const arma::uvec missing = arma::regspace<arma::uvec>(3, 7, d.J * d.n - 1);
    x.elem(missing).fill(arma::mean(x));
    auto m = twoLevelModel(d, x, missing, 4);
    m->clmCentered = lm::noc;
    FakeEstimator est(nullptr);
    est.units = d.J;
    const Averages a = run(*m, d, 300, 3000, &est);
    EXPECT_NEAR(a.mu, -1.0, 0.4);
    EXPECT_NEAR(a.tau2, 0.8, 0.4);
    EXPECT_NEAR(a.sigma2, 0.6, 0.1);
    // Every record was tried; none of the rates is degenerate.
    for (const auto& t : m->tuneResults().results) {
        ASSERT_GT(t.tried, 0u);
        EXPECT_GT(t.rate(), 0.05);
        EXPECT_LT(t.rate(), 0.99);
    }
}

TEST(OneVar, MetropolisImputationFollowsTheOutcomeLikelihood) {
    // One-level variable x ~ N(mu, v0) times an outcome term N(y; x, 1): the
    // imputed values of the missing rows then average (mu + v0 y) / (1 + v0)
    // in the predictor model's current state.
    const arma::uword N = 400;
    arma::vec x(N, arma::fill::zeros);
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 1, 99);
    OneVar m(arma::mat(x), missing, arma::uvec{0}, std::vector<arma::uvec>{{}}, telvo::test::stream(5), {}, {},
             {}, 1u, 0, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    m.grandMean = 0.0;
    m.components[0]->variance = 1.0;
    const double y = 3.0;
    FakeEstimator est(nullptr);
    est.perUnit = [&](const arma::mat& data, int) { return arma::vec(-0.5 * arma::square(data.col(0) - y)); };
    arma::mat data(N, 1, arma::fill::zeros);
    const arma::mat X0(N, 0);
    double sum = 0;
    const int keep = 400;
    for (int it = 0; it < 100 + keep; ++it) {
        m.drawImputation(est, data, X0);
        data.col(0) = m.data();
        if (it >= 100) sum += arma::mean(arma::vec(m.uncenteredLevelData().col(0)).elem(missing));
    }
    // Posterior N(1.5, 0.5) per row; the average of 100 rows over 400 draws.
    EXPECT_NEAR(sum / keep, 1.5, 0.05);
    EXPECT_EQ(m.tuneResults().results[0].tried, 100u * 500u);
}

TEST(OneVar, ZeroMultiplierAcceptsEveryProposal) {
    const TwoLevel d(10, 5);
    const arma::vec x = simulate(d, 0.0, 1.0, 1.0, 13);
    auto m = twoLevelModel(d, x, arma::uvec{1, 2, 3}, 6, {1.0, 1.0});
    m->clmCentered = lm::noc;
    for (auto& t : m->tuneObjs) t.multiplier = 0.0;
    FakeEstimator est(nullptr);
    est.units = d.J;
    arma::mat data(d.J * d.n, 2, arma::fill::zeros);
    const arma::mat X0(d.J * d.n, 0), X1(d.J, 0);
    const arma::mat before = m->components[1]->scores;
    m->drawComponent(est, data, arma::uvec{1}, 1, X1, X0);
    m->drawGrandMean(est, X1, data, arma::uvec{1});
    m->drawImputation(est, data, X0);
    const auto r = m->tuneResults().results;
    EXPECT_EQ(r[0].accepted, 3u);
    EXPECT_EQ(r[1].accepted, 10u);
    EXPECT_EQ(r[2].accepted, 1u);
    EXPECT_TRUE(arma::approx_equal(before, m->components[1]->scores, "absdiff", 1e-12));
}

TEST(OneVar, MetropolisRewritesTheLatentMeanColumnByCentring) {
    // The outcome set records the latent-mean column it is shown for each
    // proposal; with a zero multiplier the proposal is the current state.
    const TwoLevel d(4, 3);
    const arma::vec x = arma::regspace(1, 12);
    auto m = twoLevelModel(d, x, arma::uvec{}, 7, {1.0, 1.0});
    for (auto& t : m->tuneObjs) t.multiplier = 0.0;
    m->grandMean = 10.0;
    FakeEstimator est(nullptr);
    est.units = d.J;
    arma::vec seen;
    est.perUnit = [&](const arma::mat& data, int) {
        seen = data.col(1);
        return arma::vec(d.J, arma::fill::zeros);
    };
    arma::mat data(12, 2, arma::fill::zeros);
    const arma::mat X0(12, 0), X1(4, 0);
    const arma::vec means = m->components[1]->scores.col(0);
    const arma::vec expanded = means.elem(d.clusterOfRow);
    struct Case {
        lm mode;
        arma::vec expected;
    };
    for (const Case& c : {Case{lm::noc, expanded}, Case{lm::cgm, expanded - 10.0}, Case{lm::cwc, expanded - 10.0}}) {
        m->clmCentered = c.mode;
        m->drawComponent(est, data, arma::uvec{1}, 1, X1, X0);
        EXPECT_TRUE(arma::approx_equal(seen, c.expected, "absdiff", 1e-12)) << telvo::convert::to_string(c.mode);
    }
}

// Writing the imputed cells alone leaves the level and data columns with the
// bits the whole-column writes give, under each centring; a variable whose
// scores come from outside, or a centred one whose data column the passes did
// not keep current, is left to the whole-column writes.
TEST(OneVar, ImputedCellsAloneMatchTheWholeColumns) {
    const TwoLevel d(4, 5);
    const arma::vec x = simulate(d, 1.0, 0.5, 1.0, 3);
    const arma::uvec missing{1, 7, 8, 19};
    for (const lm mode : {lm::noc, lm::cgm, lm::cwc}) {
        auto m = twoLevelModel(d, x, missing, 5, {1.0, 1.0});
        m->varCentered = mode;
        m->grandMean = 0.75;
        // Position 1 is a fixed covariate's, read from the shared copy.
        LevelComponents level(20, {false, true}, std::make_shared<const arma::mat>(20, 1, arma::fill::value(-1.0)));
        arma::mat data(20, 3, arma::fill::value(-2.0));
        level.set(arma::uvec{0}, m->deviation(0));
        data.col(0) = m->data();
        m->drawImputation(arma::mat(20, 0));
        ASSERT_TRUE(m->writeImputed(level, data, true)) << telvo::convert::to_string(mode);
        EXPECT_TRUE(arma::approx_equal(level.col(0), m->deviation(0), "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(data.col(0), m->data(), "absdiff", 0.0));
        EXPECT_TRUE(arma::all(level.col(1) == -1.0) && arma::all(arma::vectorise(data.cols(1, 2)) == -2.0));
        EXPECT_EQ(m->writeImputed(level, data, false), mode == lm::noc);
        m->setScoreFunction();
        EXPECT_FALSE(m->writeImputed(level, data, true));
    }
}

TEST(OneVar, QueriesOfATwoLevelModel) {
    const TwoLevel d(4, 50);
    arma::vec x = arma::linspace(0, 1, 200);
    arma::uvec missing = arma::regspace<arma::uvec>(0, 8, 199);
    ASSERT_EQ(missing.n_elem, 25u);
    auto m = twoLevelModel(d, x, missing, 8, {1.0, 0.5});
    EXPECT_DOUBLE_EQ(m->getMissingPercent(), 12.5);
    EXPECT_EQ(m->grandMeanLevel(), 1u);
    EXPECT_TRUE(m->isDeviation(1));
    EXPECT_FALSE(m->isDeviation(2));
    EXPECT_EQ(m->numParams(), 3u);  // grand mean and the two level variances
    EXPECT_EQ(m->n_estimated(), 3u);
    EXPECT_EQ(m->tuneObjs.size(), 3u);
    EXPECT_DOUBLE_EQ(m->tuneObjs[1].multiplier, 3.0);
    EXPECT_EQ(m->tuneObjs[2].kind, 7);
    // Level-1 scores start at the cluster means.
    for (arma::uword j = 0; j < 4; ++j) {
        EXPECT_NEAR(m->components[1]->scores(j, 0), arma::mean(x.subvec(50 * j, 50 * j + 49)), 1e-12);
    }
    m->grandMean = 0.25;
    const arma::vec means = m->components[1]->scores.col(0);
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->latentMeans()), arma::vec(means.elem(d.clusterOfRow)), "absdiff",
                                   1e-12));
    m->clmCentered = lm::cgm;
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->latentMeans()), arma::vec(means.elem(d.clusterOfRow) - 0.25),
                                   "absdiff", 1e-12));
    m->varCentered = lm::cgm;
    EXPECT_TRUE(arma::approx_equal(m->data(), m->uncenteredData() - 0.25, "absdiff", 1e-12));
    m->varCentered = lm::cwc;
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->data()), x - means.elem(d.clusterOfRow), "absdiff", 1e-12));
    m->clmCentered = lm::none;
    EXPECT_THROW(m->latentMeans(), telvo::error_debug);
    EXPECT_THROW(m->deviation(2), telvo::error_debug);
    EXPECT_THROW(m->drawComponent(0, arma::mat(4, 0), arma::mat(200, 0)), telvo::error_debug);
    auto sds = m->sdLatentMeans();
    ASSERT_EQ(sds.size(), 1u);
    EXPECT_EQ(sds[0], &m->latentMeanSds[0]);
}

TEST(OneVar, SingleLevelModel) {
    const arma::vec x{1.0, 2.0, 4.0, 5.0};
    OneVar m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{0, 1}}, telvo::test::stream(9),
             {}, {}, {}, 1u, 0, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    EXPECT_DOUBLE_EQ(m.grandMean, 3.0);  // the first chain has no start offset
    EXPECT_DOUBLE_EQ(m.components[0]->variance, arma::var(x));
    EXPECT_EQ(m.params().n_elem, 4u);
    EXPECT_EQ(m.n_estimated(), 4u);
    EXPECT_TRUE(m.latentMeans().is_empty());
    EXPECT_TRUE(m.getLatent().is_empty());
    const auto sds = m.sdLatentMeans();
    ASSERT_EQ(sds.size(), 1u);
    EXPECT_EQ(sds[0], nullptr);
    EXPECT_EQ(m.grandMeanLevel(), 0u);
    FakeEstimator est(nullptr);
    m.drawComponent(1, arma::mat(), arma::mat());  // no upper component: nothing happens
    m.isMissing = true;
    m.missingRows = {0};
    m.varCentered = lm::cwc;
    arma::mat data(4, 1);
    EXPECT_THROW(m.drawImputation(est, data, arma::mat(4, 2)), telvo::error_debug);
    EXPECT_THROW(OneVar(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}},
                        telvo::test::stream(9), {}, {}, {}, 1u, 1, arma::uvec{0}, {}, std::vector<bool>{false}, 1,
                        {}),
                 telvo::error_debug);
}

TEST(OneVar, TopFlagStopsTheComponentChain) {
    // A level-1 variable of a three-level model without a latent mean at the top.
    const TwoLevel d(5, 4);
    OneVar m(arma::mat(arma::linspace(0, 1, 20)), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}, {}, {}},
             telvo::test::stream(10), d.counts(), d.clusterOf(), d.selectors(), 3u, 0, arma::uvec{0}, d.expand(),
             std::vector<bool>{false, false, true}, 1, {1.0, 1.0, 0.0});
    EXPECT_EQ(m.components.size(), 2u);
    EXPECT_EQ(m.nLvl, 2u);
    EXPECT_EQ(m.grandMeanLevel(), 1u);
}

TEST(OneVar, NegativeBetweenStartIsReplacedByAPositiveVariance) {
    // An analysis-of-variance start with a negative between share.
    const TwoLevel d(5, 4);
    const arma::vec x = arma::linspace(0, 1, 20);
    auto m = twoLevelModel(d, x, arma::uvec{}, 14, {1.0, -0.2});
    EXPECT_GT(m->components[1]->variance, 0.0);
    EXPECT_GT(m->levelVariances[1], 0.0);
    m->drawComponent(1, arma::mat(5, 0), arma::mat(20, 0));
    EXPECT_TRUE(m->components[1]->scores.is_finite());
}

TEST(OneVar, DebugDumpLabels) {
    const arma::vec x{1.0, 2.0, 4.0};
    OneVar m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}}, telvo::test::stream(9), {}, {},
             {}, 1u, 0, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    std::ostringstream out;
    m.print_debug(out);
    const std::string s = out.str();
    std::size_t at = 0;
    for (const char* label : {"YIND: \n", "ISMISSING  = 0\n", "NLVL       = 0\n", "MLVL       = 0\n",
                              "TYPE       = 0\n", "NOMINAL    = 0\n", "LEVEL: \n", "  [0] = 0\n", "XIND: \n",
                              "  [0] = [matrix size: 0x1]\n", "DATAIND: \n", "VARCENTERED = noc\n",
                              "CLMCENTERED = noc\n"}) {
        const std::size_t found = s.find(label, at);
        ASSERT_NE(found, std::string::npos) << label << " in\n" << s;
        at = found;
    }
    EXPECT_THROW(telvo::convert::to_string(static_cast<lm>(7)), telvo::error_debug);
}

}  // namespace

namespace {

TEST(OneVar, MetropolisImputationDecisionsReplayFromACopyOfTheStream) {
    // A copy of the stream replays the proposal normals and the acceptance
    // uniforms; with a flat outcome likelihood a proposal closer to the
    // conditional mean than the current value is always accepted.
    const arma::uword N = 50;
    arma::arma_rng::set_seed(15);
    const arma::vec x = 1.0 + arma::randn(N);
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 2, N - 1);
    OneVar m(arma::mat(x), missing, arma::uvec{0}, std::vector<arma::uvec>{{}}, telvo::test::stream(16), {}, {}, {},
             1u, 0, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    m.tuneObjs[0].multiplier = 2.0;
    FakeEstimator est(nullptr);
    arma::mat data(N, 1, arma::fill::zeros);
    const arma::mat X0(N, 0);
    telvo::Random replay = *m.rng;
    const arma::vec C = m.components[0]->scores.rows(missing);
    const double a = m.grandMean, v0 = m.components[0]->variance;
    m.drawImputation(est, data, X0);
    const arma::vec z = replay.randn(static_cast<int>(missing.n_elem), 1);
    const arma::vec u = replay.runif(static_cast<int>(missing.n_elem));
    const arma::vec P = C + 2.0 * std::sqrt(v0) * z;
    const arma::vec after = m.components[0]->scores.rows(missing);
    unsigned accepted = 0;
    for (arma::uword i = 0; i < missing.n_elem; ++i) {
        const double ratio = -0.5 * ((P(i) - a) * (P(i) - a) - (C(i) - a) * (C(i) - a)) / v0;
        const bool accept = std::log(u(i)) <= ratio;
        accepted += accept;
        EXPECT_DOUBLE_EQ(after(i), accept ? P(i) : C(i)) << i;
        if (std::fabs(P(i) - a) < std::fabs(C(i) - a)) EXPECT_TRUE(accept) << i;
    }
    EXPECT_EQ(m.tuneObjs[0].accepted, accepted);
    EXPECT_EQ(m.tuneObjs[0].tried, missing.n_elem);
}

}  // namespace

namespace {

TEST(OneVar, ScoredCopiesAtTheCurrentStateEqualTheSampledColumns) {
    // With zero multipliers every proposal is the current state, so the copy
    // the outcome set scores must hold exactly the columns the sampler writes
    // (data and latentMeans) in every centring mode and at every level.
    const telvo::test::ThreeLevel d(4, 3, 5);
    const arma::uword N = 60;
    arma::arma_rng::set_seed(17);
    const arma::vec x = arma::randn(N);
    OneVar m(arma::mat(x), arma::uvec{0, 7}, arma::uvec{0}, std::vector<arma::uvec>{{}, {}, {}},
             telvo::test::stream(18), d.counts(), d.clusterOf(), d.selectors(), 3u, 0, arma::uvec{0}, d.expand(),
             std::vector<bool>{false, false, false}, 1, {1.0, 0.5, 0.3});
    ASSERT_EQ(m.components.size(), 3u);
    for (auto& t : m.tuneObjs) t.multiplier = 0.0;
    FakeEstimator est(nullptr);
    arma::mat seen;
    est.perUnit = [&](const arma::mat& D, int level) {
        seen = D;
        const arma::uword units[] = {N, d.J1, d.J2};
        return arma::vec(units[level], arma::fill::zeros);
    };
    est.total = [&](const arma::mat& D) {
        seen = D;
        return 0.0;
    };
    const arma::uvec meanCols{1, 2};
    const arma::mat X[] = {arma::mat(N, 0), arma::mat(d.J1, 0), arma::mat(d.J2, 0)};
    for (lm var : {lm::noc, lm::cgm, lm::cwc}) {
        for (lm clm : {lm::noc, lm::cgm, lm::cwc}) {
            m.varCentered = var;
            m.clmCentered = clm;
            arma::mat data(N, 3, arma::fill::zeros);
            data.col(0) = m.data();
            data.cols(1, 2) = m.latentMeans();
            const std::string label = telvo::convert::to_string(var) + "/" + telvo::convert::to_string(clm);
            for (unsigned k = 1; k <= 2; ++k) {
                m.drawComponent(est, data, meanCols, k, X[k], X[k - 1]);
                EXPECT_TRUE(arma::approx_equal(seen, data, "absdiff", 1e-12)) << label << " level " << k;
            }
            m.drawGrandMean(est, X[2], data, meanCols);
            EXPECT_TRUE(arma::approx_equal(seen, data, "absdiff", 1e-12)) << label << " grand mean";
            m.drawImputation(est, data, X[0]);
            EXPECT_TRUE(arma::approx_equal(seen, data, "absdiff", 1e-12)) << label << " imputation";
        }
    }
}

}  // namespace
