// The ordinal level component and the ordinal predictor model: start
// thresholds, category intervals, the expected-category link, the binary
// case, and the recovery of a two-level probit variable's cut-points.

#include <gtest/gtest.h>

#include <cmath>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/predictors/one_var_ordinal.hpp"
#include "sem/models/predictors/ord_component.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"
#include "tests/sem/ordinal_grid_posterior.hpp"
#include "tests/sem/simulated_data.hpp"

namespace {

using telvo::lm;
using telvo::sem::OneVarOrdinal;
using telvo::sem::OrdComponent;
using telvo::test::TwoLevel;

TEST(OrdComponent, StartThresholdsAndMissingRowsInTheMedianCategory) {
    // 25 %, 25 % and 50 % of the observed rows; two rows missing.
    arma::vec x(22);
    x.subvec(0, 4).fill(1);
    x.subvec(5, 9).fill(2);
    x.subvec(10, 19).fill(3);
    x.subvec(20, 21).fill(0);
    OrdComponent c(arma::mat(x), telvo::test::stream(1), 0, arma::uvec{20, 21});
    ASSERT_EQ(c.categories.n_elem, 3u);
    // A rejected or accepted first move is possible; the start is read off the
    // thresholds only when the construction move was rejected.
    EXPECT_EQ(c.newtonTune.tried, 1u);
    if (c.newtonTune.accepted == 0) {
        EXPECT_DOUBLE_EQ(c.thresh(0), 0.0);
        EXPECT_NEAR(c.thresh(1), 0.6744897501960817, 1e-6);
    }
    EXPECT_DOUBLE_EQ(c.categoryData(20), 2.0);
    EXPECT_DOUBLE_EQ(c.categoryData(21), 2.0);
    EXPECT_DOUBLE_EQ(c.variance, 1.0);
    EXPECT_DOUBLE_EQ(c.threshTune.hi, 0.39999999999999997);
    // The random-walk step starts at the scale of the observed shares, as the
    // outcome's does: 10.4 n Var(tau_1), the free threshold between shares
    // 1/4 and 1/2 at the median, n Var = 2 pi / (1/(1/4) + 1/(1/2)).
    EXPECT_NEAR(c.threshTune.multiplier, 10.4 * 2.0 * M_PI / 6.0, 1e-12);
    EXPECT_EQ(c.n_estimated(), 1u);
    EXPECT_THROW(c.SigmaE(), telvo::error_debug);
    EXPECT_THROW(OrdComponent(arma::mat(arma::vec{2, 2, 2}), telvo::test::stream(1), 0, arma::uvec{}),
                 telvo::error_debug);
}

TEST(OrdComponent, CategoryIntervalsAndExpectedCategory) {
    arma::vec x{1, 3, 7, 1, 3, 7, 7};
    OrdComponent c(arma::mat(x), telvo::test::stream(2), 0, arma::uvec{});
    c.setThresholds(arma::vec{0.0, 1.0});
    struct Case {
        double latent, category;
    };
    for (const Case& k : {Case{-2.0, 1}, Case{0.0, 1}, Case{0.5, 3}, Case{1.0, 3}, Case{1.0000001, 7},
                          Case{5.0, 7}, Case{arma::datum::nan, 0}}) {
        EXPECT_DOUBLE_EQ(c.categorize(arma::mat{k.latent})(0, 0), k.category) << k.latent;
    }
    // E = 7 - 2 Phi(-mu) - 4 Phi(1 - mu) for v = 1.
    const double mu = 0.3;
    EXPECT_NEAR(c.pnorm(mu, 1.0), 7.0 - 2.0 * telvo::phi(-mu) - 4.0 * telvo::phi(1.0 - mu), 1e-12);
    EXPECT_NEAR(c.pnorm(-40.0, 1.0), 1.0, 1e-9);
    EXPECT_NEAR(c.pnorm(40.0, 1.0), 7.0, 1e-9);
    const arma::vec both = c.pnorm(arma::vec{-40.0, 40.0}, 1.0);
    EXPECT_NEAR(both(1), 7.0, 1e-9);
}

TEST(OrdComponent, RowGroupsFollowTheImputedCategoriesAndAWholeScore) {
    // Rows 1 and 4 missing; categories 1, 3 and 7 cut at 0 and 1.
    arma::vec x{1, 0, 3, 7, 0, 1, 3, 7};
    OrdComponent c(arma::mat(x), telvo::test::stream(4), 0, arma::uvec{1, 4});
    c.setThresholds(arma::vec{0.0, 1.0});
    const auto groups = [&c] {
        std::vector<arma::uvec> rows;
        c.groupRows(rows);
        std::vector<std::vector<arma::uword>> out;
        for (const arma::uvec& r : rows) out.emplace_back(r.begin(), r.end());
        return out;
    };
    using G = std::vector<std::vector<arma::uword>>;
    struct Step {
        arma::vec score;
        bool missingOnly;
        G expected;
    };
    // Imputed categories move the missing rows alone; a whole score set
    // afterwards moves the observed rows too, and a later imputation starts
    // from those.
    const Step steps[] = {
        {{-1.0, 2.0}, true, {{0, 1, 5}, {2, 6}, {3, 4, 7}}},
        {{0.5, -3.0}, true, {{0, 4, 5}, {1, 2, 6}, {3, 7}}},
        {{-1, -1, -1, -1, -1, 2, 2, 2}, false, {{0, 1, 2, 3, 4}, {}, {5, 6, 7}}},
        {{2.0, 0.5}, true, {{0, 2, 3}, {4}, {1, 5, 6, 7}}},
    };
    for (const Step& step : steps) {
        if (step.missingOnly) {
            c.setScore(arma::mat(step.score), arma::uvec{1, 4});
        } else {
            c.setScore(arma::mat(step.score));
        }
        EXPECT_EQ(groups(), step.expected);
    }
    // A score set at other rows than the missing ones regroups every row.
    c.setScore(arma::mat(arma::vec{0.5}), arma::uvec{0});
    EXPECT_EQ(groups(), (G{{2, 3}, {0, 4}, {1, 5, 6, 7}}));
}

TEST(OrdComponent, BinaryVariableRedrawsLatentScoresWithoutThresholdMoves) {
    arma::vec x{0, 1, 1, 0, 1, 0, 0, 1};
    OrdComponent c(arma::mat(x), telvo::test::stream(3), 2, arma::uvec{});
    for (int i = 0; i < 5; ++i) c.drawLatent(arma::mat(8, 1, arma::fill::zeros));
    for (arma::uword i = 0; i < 8; ++i) EXPECT_EQ(c.scores(i, 0) > 0.0, x(i) == 1.0) << i;
    c.tune();
    EXPECT_EQ(c.threshTune.tried, 0u);
    EXPECT_DOUBLE_EQ(c.threshTune.multiplier, 5.8);
    EXPECT_EQ(c.tuneResults().results.size(), 1u);
    EXPECT_EQ(c.n_estimated(), 2u);
}

TEST(OrdComponent, ObservedRowsStayInsideTheirCategoriesAfterAcceptedMoves) {
    arma::arma_rng::set_seed(4);
    const arma::vec z = arma::randn(300);
    arma::vec x(300);
    for (arma::uword i = 0; i < 300; ++i) x(i) = z(i) < -0.5 ? 0 : (z(i) < 0.4 ? 1 : (z(i) < 1.0 ? 2 : 3));
    OrdComponent c(arma::mat(x), telvo::test::stream(4), 0, arma::uvec{});
    const arma::mat means(300, 1, arma::fill::value(0.5));
    for (int it = 0; it < 200; ++it) {
        c.drawLatent(means);
        if (c.newtonTune.accepted == 0) continue;
        const arma::mat cats = c.categorize(c.scores);
        ASSERT_TRUE(arma::approx_equal(arma::vec(cats), x, "absdiff", 0.0)) << it;
    }
    EXPECT_GT(c.newtonTune.accepted, 0u);
    EXPECT_TRUE(arma::all(arma::diff(c.thresh) > 0));
}

TEST(OrdComponent, RandomWalkThresholdsOfThinCategoriesFollowTheirExactPosterior) {
    // 40 rows, a binary predictor and categories of 19, 1, 1 and 19 rows,
    // which the random-walk threshold move serves: its thresholds, drawn in
    // turn with the coefficients, follow the exact posterior by quadrature
    // (means and standard deviations within 4.5 Monte Carlo errors).
    const telvo_test::CellCounts counts{{{14, 1, 0, 5}, {5, 0, 1, 14}}};
    std::vector<double> y, x;
    for (int g = 0; g < 2; ++g)
        for (int k = 0; k < 4; ++k)
            for (int u = 0; u < counts[g][k]; ++u) {
                y.push_back(k + 1.0);
                x.push_back(g);
            }
    const arma::mat X = arma::join_rows(arma::ones(y.size()), arma::vec(x));
    OrdComponent c(arma::mat(arma::vec(y)), telvo::test::stream(43), 2, arma::uvec{});
    ASSERT_FALSE(c.newtonSuited);
    const arma::mat none(y.size(), 1, arma::fill::zeros);
    const int burn = 2000, keep = 100000;
    arma::mat draws(4, keep);
    for (int it = 0; it < burn + keep; ++it) {
        c.draw(X, none);
        c.drawLatent(X * c.gammas);
        if (it < burn / 2 && it % 100 == 99) c.tune();
        if (it >= burn) draws.col(it - burn) = arma::vec{c.gammas(0), c.gammas(1), c.thresh(1), c.thresh(2)};
    }
    const telvo_test::GridMoments exact = telvo_test::gridPosterior(counts);
    for (arma::uword q = 0; q < 4; ++q) {
        const arma::rowvec d = draws.row(q);
        EXPECT_NEAR(arma::mean(d), exact.mean[q], 4.5 * telvo_test::mcse(d)) << "parameter " << q;
        EXPECT_NEAR(arma::stddev(d), exact.sd[q], 4.5 * telvo_test::mcseOfSd(d)) << "parameter " << q;
    }
}

TEST(OneVarOrdinal, TwoLevelProbitCutPointsAreRecovered) {
    // Latent z_ij = b_j + e_ij, b_j ~ N(0, 0.4), cut at -0.3 and 0.6:
    // P(Y <= c) = Phi(zeta_c - b_j). The model's zeta_c = t_c - mu.
    const TwoLevel d(100, 20);
    arma::arma_rng::set_seed(21);
    const arma::vec b = std::sqrt(0.4) * arma::randn(d.J);
    const arma::vec z = b.elem(d.clusterOfRow) + arma::randn(d.J * d.n);
    arma::vec x(d.J * d.n);
    for (arma::uword i = 0; i < x.n_elem; ++i) x(i) = z(i) <= -0.3 ? 1 : (z(i) <= 0.6 ? 2 : 3);
    const arma::uvec missing = arma::regspace<arma::uvec>(5, 13, x.n_elem - 1);
    x.elem(missing).zeros();
    OneVarOrdinal m(arma::mat(x), missing, arma::uvec{0}, std::vector<arma::uvec>{{}, {}}, telvo::test::stream(22),
                    d.counts(), d.clusterOf(), d.selectors(), 2u, 1, arma::uvec{0}, d.expand(),
                    std::vector<bool>{false, false}, 1, {});
    const arma::mat X0(x.n_elem, 0), X1(d.J, 0);
    double zeta0 = 0, zeta1 = 0, between = 0;
    const int burn = 500, keep = 3000;
    for (int it = 0; it < burn + keep; ++it) {
        m.drawComponent(X0);
        m.drawComponent(1, X1, X0);
        m.drawGrandMean(X1);
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        m.drawImputation(X0);
        if (it >= burn) {
            const arma::vec t = m.components[0]->thresholds();
            zeta0 += (t(0) - m.grandMean) / keep;
            zeta1 += (t(1) - m.grandMean) / keep;
            between += m.components[1]->variance / keep;
        }
    }
    // Standard errors about 0.07 for the cut-points, 0.08 for the variance.
    EXPECT_NEAR(zeta0, -0.3, 0.25);
    EXPECT_NEAR(zeta1, 0.6, 0.25);
    EXPECT_NEAR(between, 0.4, 0.25);
    // Imputed rows only take observed categories.
    const arma::vec cats = m.uncenteredLevelData().col(0);
    for (arma::uword i : missing) EXPECT_TRUE(cats(i) == 1 || cats(i) == 2 || cats(i) == 3);
}

TEST(OneVarOrdinal, QueriesAndRecords) {
    const TwoLevel d(5, 4);
    arma::vec x{1, 2, 1, 2, 2, 1, 2, 1, 1, 1, 2, 2, 1, 2, 1, 2, 1, 1, 2, 2};
    OneVarOrdinal m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{0}, {}},
                    telvo::test::stream(23), d.counts(), d.clusterOf(), d.selectors(), 2u, 1, arma::uvec{0},
                    d.expand(), std::vector<bool>{false, false}, 1, {});
    EXPECT_EQ(m.components.size(), 2u);
    EXPECT_EQ(m.numParams(), 1u + 2u + 1u + 1u);  // mean, gamma + 1, variance, one threshold
    EXPECT_EQ(m.numThresh(), 1u);
    EXPECT_EQ(m.n_estimated(), 1u + 1u + 1u);
    EXPECT_DOUBLE_EQ(m.codeMean, arma::mean(x));
    EXPECT_DOUBLE_EQ(m.getMissingPercent(), 0.0);
    EXPECT_EQ(m.sd().size(), 1u);
    EXPECT_EQ(m.sd()[0], nullptr);
    EXPECT_EQ(m.sdLatentMeans().size(), 1u);
    const auto records = m.tuneResults().results;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].kind, 5);
    EXPECT_TRUE(arma::approx_equal(m.uncenteredData(), arma::mat(x), "absdiff", 0.0));
    m.varCentered = lm::cgm;
    EXPECT_TRUE(arma::approx_equal(m.data(), arma::mat(x - arma::mean(x)), "absdiff", 1e-12));
    // The latent means as expected categories with the level-0 variance.
    const arma::vec s1 = m.components[1]->scores.col(0);
    const arma::vec link = m.latentMeanLink(s1, 1);
    EXPECT_NEAR(link(0), 2.0 - telvo::phi(-s1(0) / std::sqrt(m.levelVariances[0])), 1e-12);
    EXPECT_EQ(m.latentMeans().n_cols, 1u);
    m.clmCentered = lm::none;
    EXPECT_THROW(m.latentMeans(), telvo::error_debug);
    EXPECT_THROW(m.deviation(2), telvo::error_debug);
    EXPECT_THROW(m.dev(2), telvo::error_debug);
    EXPECT_THROW(m.drawComponent(0, arma::mat(), arma::mat()), telvo::error_debug);
    // Bound to the outcome model: the level-0 draw no longer moves anything.
    auto setter = m.setScoreFunction();
    const arma::mat thresholds = m.components[0]->thresholds();
    const arma::mat scores = m.components[0]->scores;
    m.drawComponent(arma::mat(20, 1, arma::fill::zeros));
    EXPECT_TRUE(arma::approx_equal(scores, m.components[0]->scores, "absdiff", 0.0));
    setter(arma::mat(20, 1, arma::fill::value(2.0)));
    EXPECT_TRUE(arma::all(arma::vec(m.uncenteredLevelData()) == 2.0));
    EXPECT_THROW(OneVarOrdinal(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}},
                               telvo::test::stream(1), {}, {}, {}, 1u, 0, arma::uvec{0}, {},
                               std::vector<bool>{false}, 1, {}),
                 telvo::error_debug);
}

TEST(OneVarOrdinal, PlainGrandMeanIsCentredOnTheUnshrunkAverage) {
    // Ten top units of average 2.0 with v_top = 1: the draw has variance
    // 1 / (10 + 1/5) around 2.0.
    const arma::vec x{1, 2, 1, 2, 2, 1, 2, 1, 1, 2};
    OneVarOrdinal m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}},
                    telvo::test::stream(24), {}, {}, {}, 1u, 1, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    m.components[0]->scores.fill(2.0);
    double sum = 0, sq = 0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
        m.drawGrandMean(arma::mat(10, 0));
        sum += m.grandMean;
        sq += m.grandMean * m.grandMean;
    }
    const double mean = sum / n, var = sq / n - mean * mean;
    EXPECT_NEAR(mean, 2.0, 4 * std::sqrt(1.0 / 10.2 / n));
    EXPECT_NEAR(var, 1.0 / 10.2, 0.01);
}

TEST(OneVarOrdinal, RejectedGrandMeanMoveCountsATryAndKeepsTheCodeMean) {
    const arma::vec x{1, 2, 1, 2, 2, 1, 2, 1, 1, 2};
    OneVarOrdinal m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}},
                    telvo::test::stream(25), {}, {}, {}, 1u, 1, arma::uvec{0}, {}, std::vector<bool>{false}, 1, {});
    m.varCentered = lm::cgm;
    telvo::test::FakeEstimator est(nullptr);
    // Any change of the centred column is heavily penalised.
    arma::mat data = m.data();
    est.total = [&](const arma::mat& D) { return arma::approx_equal(D, data, "absdiff", 0.0) ? 0.0 : -1e6; };
    const double before = m.codeMean;
    m.drawGrandMean(est, arma::mat(10, 0), data, arma::uvec{});
    EXPECT_EQ(m.tuneObjs[1].tried, 1u);
    EXPECT_EQ(m.tuneObjs[1].accepted, 0u);
    EXPECT_DOUBLE_EQ(m.codeMean, before);
}

}  // namespace

namespace {

TEST(OneVarOrdinal, MetropolisFormsWithFlatLikelihoodRecoverTheCutPoints) {
    const TwoLevel d(60, 20);
    arma::arma_rng::set_seed(31);
    const arma::vec b = std::sqrt(0.5) * arma::randn(d.J);
    const arma::vec z = 0.4 + b.elem(d.clusterOfRow) + arma::randn(d.J * d.n);
    arma::vec x(d.J * d.n);
    for (arma::uword i = 0; i < x.n_elem; ++i) x(i) = z(i) <= 0.0 ? 0 : (z(i) <= 1.0 ? 1 : 2);
    const arma::uvec missing = arma::regspace<arma::uvec>(2, 9, x.n_elem - 1);
    x.elem(missing).zeros();
    OneVarOrdinal m(arma::mat(x), missing, arma::uvec{0}, std::vector<arma::uvec>{{}, {}}, telvo::test::stream(32),
                    d.counts(), d.clusterOf(), d.selectors(), 2u, 1, arma::uvec{0}, d.expand(),
                    std::vector<bool>{false, false}, 1, {});
    m.clmCentered = lm::noc;
    telvo::test::FakeEstimator est(nullptr);
    est.units = d.J;
    arma::mat data(x.n_elem, 2, arma::fill::zeros);
    const arma::uvec meanCols{1};
    const arma::mat X0(x.n_elem, 0), X1(d.J, 0);
    double zeta0 = 0, zeta1 = 0;
    const int burn = 500, keep = 2500;
    for (int it = 0; it < burn + keep; ++it) {
        m.drawComponent(X0);
        m.drawComponent(est, data, meanCols, 1, X1, X0);
        m.drawGrandMean(est, X1, data, meanCols);
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        m.drawImputation(est, data, X0);
        data.col(0) = m.data();
        data.col(1) = m.latentMeans();
        if (it >= burn) {
            const arma::vec t = m.components[0]->thresholds();
            zeta0 += (t(0) - m.grandMean) / keep;
            zeta1 += (t(1) - m.grandMean) / keep;
        }
    }
    // Generating cut-points 0 - 0.4 and 1 - 0.4.
    EXPECT_NEAR(zeta0, -0.4, 0.3);
    EXPECT_NEAR(zeta1, 0.6, 0.3);
    for (const auto& r : m.tuneResults().results) EXPECT_GT(r.tried, 0u);
    // The latent means reach the data on the category scale (0 to 2).
    EXPECT_TRUE(arma::all(data.col(1) > 0.0) && arma::all(data.col(1) < 2.0));
}

}  // namespace

namespace {

TEST(OneVarOrdinal, NegativeBetweenStartIsReplacedByAPositiveVariance) {
    const TwoLevel d(5, 4);
    const arma::vec x{1, 2, 1, 2, 2, 1, 2, 1, 1, 1, 2, 2, 1, 2, 1, 2, 1, 1, 2, 2};
    OneVarOrdinal m(arma::mat(x), arma::uvec{}, arma::uvec{0}, std::vector<arma::uvec>{{}, {}},
                    telvo::test::stream(33), d.counts(), d.clusterOf(), d.selectors(), 2u, 1, arma::uvec{0},
                    d.expand(), std::vector<bool>{false, false}, 1, {0.25, -0.1});
    EXPECT_GT(m.levelVariances[1], 0.0);
    EXPECT_GT(m.components[1]->variance, 0.0);
    m.drawComponent(1, arma::mat(5, 0), arma::mat(20, 0));
    EXPECT_TRUE(m.components[1]->scores.is_finite());
}

}  // namespace

namespace {

TEST(OrdComponent, ThresholdMoveIsNearlyAnIndependentDrawOnALargeSample) {
    // 2,000 rows of four categories cut from N(mu, 1) at 0, 0.7 and 1.5: the
    // Newton step's normal is close to the thresholds' conditional, so nearly
    // every proposal is accepted (a wrong score or curvature would make the
    // proposal miss and the rate fall), and the accepted thresholds lie within
    // a few of their standard errors of the cut points.
    telvo::Random data(36, 0);
    const arma::uword N = 2000;
    arma::vec mu(N), x(N);
    for (arma::uword i = 0; i < N; ++i) {
        mu[i] = 0.5 * data.normal(data.engine);
        const double z = mu[i] + data.normal(data.engine);
        x[i] = z <= 0.0 ? 0 : (z <= 0.7 ? 1 : (z <= 1.5 ? 2 : 3));
    }
    OrdComponent c(arma::mat(x), telvo::test::stream(37), 0, arma::uvec{});
    for (int t = 0; t < 200; ++t) c.drawLatent(arma::mat(mu));
    EXPECT_GT(static_cast<double>(c.newtonTune.accepted) / c.newtonTune.tried, 0.85);
    EXPECT_NEAR(c.thresh(1), 0.7, 0.15);
    EXPECT_NEAR(c.thresh(2), 1.5, 0.2);
    EXPECT_TRUE(std::isnan(c.newtonTune.target)) << "an untuned record";
}

}  // namespace

namespace {

TEST(OneVarOrdinal, ScoredCopiesAtTheCurrentStateEqualTheSampledColumns) {
    const telvo::test::ThreeLevel d(4, 3, 5);
    const arma::uword N = 60;
    arma::vec x(N);
    for (arma::uword i = 0; i < N; ++i) x(i) = (i * 7 + i / 5) % 3;
    OneVarOrdinal m(arma::mat(x), arma::uvec{0, 7}, arma::uvec{0}, std::vector<arma::uvec>{{}, {}, {}},
                    telvo::test::stream(36), d.counts(), d.clusterOf(), d.selectors(), 3u, 1, arma::uvec{0},
                    d.expand(), std::vector<bool>{false, false, false}, 1, {1.0, 0.5, 0.3});
    ASSERT_EQ(m.components.size(), 3u);
    for (auto& t : m.tuneObjs) t.multiplier = 0.0;
    telvo::test::FakeEstimator est(nullptr);
    arma::mat seen;
    est.perUnit = [&](const arma::mat& D, int level) {
        seen = D;
        const arma::uword units[] = {N, d.J1, d.J2};
        return arma::vec(units[level], arma::fill::zeros);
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
                // The level below the top under cwc is scored against the
                // proposal (here the current state), as the sampler writes it.
                EXPECT_TRUE(arma::approx_equal(seen, data, "absdiff", 1e-12)) << label << " level " << k;
            }
            m.drawImputation(est, data, X[0]);
            EXPECT_TRUE(arma::approx_equal(seen, data, "absdiff", 1e-12)) << label << " imputation";
        }
    }
}

}  // namespace
