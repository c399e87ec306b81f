// telvo::sem::NormalWeighted built directly with the factory's arguments:
// with unit weights it draws what Normal draws; its single-level posterior is
// the weighted least-squares one; it corrects informative sampling at two
// levels; its likelihoods, constraint callbacks and autosolver terms weight
// the rows and clusters they should; its refusals carry their messages.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/normal/normal_weighted.hpp"
#include "sem/solution.hpp"
#include "sem/weights.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::makeNormal;
using telvo::test::medianOf;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;
using telvo::test::quantileOf;
using telvo::test::Weights;

std::unique_ptr<NormalWeighted> makeWeighted(const MockEstimator& parent, const NormalArguments& s, const Hierarchy& h,
                                             const estimator::weight& w) {
    std::vector<std::vector<estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<NormalWeighted>(&parent, s.missing, s.outcome, s.fixed, std::vector<estimator::compute>{},
                                            s.random, randomComputes, s.phantom, s.nLevels, 0u, h.index, s.priors,
                                            s.drawResid, s.hasIntercept, s.randomIntercept, w);
}

// Columns: 0 y, 1 the constant, 2 x, 3 z; clusters of five rows.
arma::mat twoLevelData(const arma::uword& n, const arma::uvec& cl, telvo::Random& rng) {
    arma::mat data(n, 4, arma::fill::ones);
    data.cols(2, 3) = rng.randn(static_cast<int>(n), 2);
    const arma::vec u = 0.7 * rng.randn(static_cast<int>(cl.max() + 1), 1);
    data.col(0) =
        1.0 + 0.5 * data.col(2) + u.elem(cl) + 0.3 * data.col(3) % u.elem(cl) + 0.8 * rng.randn(static_cast<int>(n), 1);
    return data;
}

// With every weight 1 the weighted model runs Normal's arithmetic in Normal's
// stream order: the same seed gives the same draws, number for number.
TEST(NormalWeighted, UnitWeightsDrawWhatNormalDraws) {
    struct Case {
        const char* name;
        std::vector<arma::uvec> random;
        std::vector<unsigned> randomIntercept;
        arma::uvec missing;
        arma::vec starts;  // covariance triangle, residual variance, coefficients
        bool clustered;    // two-level data
        std::vector<arma::uvec> phantom;
    };
    const Case cases[] = {
        {"single level", {}, {}, {}, {1.0, 0.0, 0.0}, false, {}},
        {"no random effects in two-level data", {}, {}, {}, {1.0, 0.0, 0.0}, true, {}},
        {"random intercept", {arma::uvec{1}}, {1}, {}, {0.5, 1.0, 0.0, 0.0}, true, {}},
        {"random slope", {arma::uvec{1, 3}}, {1}, {}, {0.5, 0.1, 0.3, 1.0, 0.0, 0.0}, true, {}},
        {"missing outcome, direct draw", {arma::uvec{1}}, {1}, {3, 11, 28}, {0.5, 1.0, 0.0, 0.0}, true, {}},
        {"outcome-level phantom", {arma::uvec{1}}, {1}, {5}, {0.5, 1.0, 0.0, 0.0}, true, {arma::uvec{3}, arma::uvec{}}},
    };
    const arma::uword N = 40;
    const arma::uvec cl = arma::regspace<arma::uvec>(0, N - 1) / 5;
    for (const Case& c : cases) {
        const bool clustered = c.clustered;
        NormalArguments s;
        s.fixed = {1, 2};
        s.random = c.random;
        s.nLevels = c.random.empty() ? 0 : 1;
        s.phantom = c.phantom;
        Hierarchy h(N, clustered ? std::vector<arma::uvec>{cl} : std::vector<arma::uvec>{});
        s.randomIntercept = c.randomIntercept;
        s.missing = c.missing;
        const Weights w(h, arma::ones(N, clustered ? 2 : 1));
        arma::mat result[2];
        for (int weighted = 0; weighted < 2; ++weighted) {
            telvo::Random dataRng(301, 0);
            arma::mat data = twoLevelData(N, cl, dataRng);
            telvo::Random stream(302, 1);
            MockEstimator parent(&stream);
            std::unique_ptr<Normal> m;
            if (weighted)
                m = makeWeighted(parent, s, h, w.record);
            else
                m = makeNormal(parent, s, h);
            m->addStarts(c.starts);
            if (!c.phantom.empty()) {
                m->phantomRho1[0] = 0.3;
                m->compute_LL_correlation(0.0, data);  // rebuilds the loadings only
            }
            arma::mat trace;
            for (int t = 0; t < 30; ++t) {
                m->draw(data);
                trace = arma::join_rows(trace, arma::join_cols(m->params(), arma::vec(data.col(0))));
            }
            result[weighted] = trace;
        }
        EXPECT_TRUE(arma::approx_equal(result[0], result[1], "absdiff", 0.0)) << c.name;
    }
}

// The weighted regression of the hand-computed fixture y = (1, 2, 3, 5, 4, 6),
// x = 0..5, w = (1, 1, 2, 4, 1, 3): the weights normalise to
// (0.5, 0.5, 1, 2, 0.5, 1.5), the weighted least-squares line is
// 1.357143 + 0.964286 x with weighted SSE 2.107143 and [(X'WX)^-1]_11 = 1/14.
// Under the flat prior on beta and the IG(0, 0) prior on sigma2 (PRIOR3) the
// slope's posterior is t_4(0.964286, sqrt(SSE/4/14)) and sigma2's is
// IG(2, SSE/2): medians and 95% intervals are the model-based weighted ones.
TEST(NormalWeighted, SingleLevelPosteriorIsTheWeightedLeastSquaresOne) {
    const arma::uword N = 6;
    arma::mat data(N, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 5, 4, 6};
    data.col(2) = arma::regspace(0, 5);
    const arma::vec raw = {1, 1, 2, 4, 1, 3};
    Hierarchy h(N, {});
    const Weights w(h, arma::mat(raw));
    EXPECT_TRUE(arma::approx_equal(*w.record.rowWeight, arma::vec{0.5, 0.5, 1, 2, 0.5, 1.5}, "absdiff", 1e-12));

    // The reference numbers, from the weighted normal equations.
    const arma::mat X = data.cols(1, 2);
    const arma::vec& c = *w.record.rowWeight;
    const arma::mat XtWX = X.t() * arma::diagmat(c) * X;
    const arma::vec bhat = arma::solve(XtWX, X.t() * (c % data.col(0)));
    const double sse = arma::accu(c % arma::square(data.col(0) - X * bhat));
    EXPECT_NEAR(bhat[0], 1.357143, 1e-6);
    EXPECT_NEAR(bhat[1], 0.964286, 1e-6);
    EXPECT_NEAR(sse, 2.107143, 1e-6);
    const double nu = N - 2.0;
    const double scale = std::sqrt(sse / nu * arma::mat(arma::inv_sympd(XtWX))(1, 1));
    const double t975 = boost::math::quantile(boost::math::students_t(nu), 0.975);
    EXPECT_NEAR(bhat[1] - t975 * scale, 0.42572, 1e-5);
    EXPECT_NEAR(bhat[1] + t975 * scale, 1.50286, 1e-5);
    const double s2Median = (sse / 2.0) / boost::math::quantile(boost::math::gamma_distribution<>(nu / 2.0), 0.5);
    EXPECT_NEAR(s2Median, 0.62774, 1e-5);

    telvo::Random stream(311, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    s.priors[0] = 3;
    auto m = makeWeighted(parent, s, h, w.record);
    m->addStarts(arma::vec{1.0, 0.0, 0.0});
    const arma::uword draws = 40000;
    arma::vec slope(draws), s2(draws);
    for (arma::uword t = 0; t < draws; ++t) {
        m->draw(data);
        slope[t] = m->beta[1];
        s2[t] = m->sigma2;
    }
    expectWithinMc(slope, medianOf, bhat[1], "slope median");
    expectWithinMc(
        slope, [](const arma::vec& x) { return quantileOf(x, 0.025); }, bhat[1] - t975 * scale, "slope 2.5%");
    expectWithinMc(
        slope, [](const arma::vec& x) { return quantileOf(x, 0.975); }, bhat[1] + t975 * scale, "slope 97.5%");
    expectWithinMc(s2, medianOf, s2Median, "sigma2 median");
}

// Informative sampling at both levels: clusters with large random intercepts
// and, within clusters, cases with large residuals are sampled more often, so
// the unweighted intercept is biased upwards. With the inverse selection
// probabilities as weights the estimate is back near the population value,
// while the unweighted fit of the same sample is far off.
TEST(NormalWeighted, TwoLevelInformativeSamplingIsCorrected) {
    telvo::Random pop(321, 0);
    const arma::uword Jpop = 500, npop = 40;
    std::vector<arma::uword> cluster;
    std::vector<double> y, x, w1, w2;
    arma::uword J = 0;
    for (arma::uword j = 0; j < Jpop; ++j) {
        const double u = std::sqrt(0.5) * pop.randn(1, 1)(0, 0);
        const double p2 = 1.0 / (1.0 + std::exp(-(-0.5 + 1.5 * u)));
        if (pop.runif() >= p2) continue;
        bool any = false;
        for (arma::uword i = 0; i < npop; ++i) {
            const double xi = pop.randn(1, 1)(0, 0);
            const double e = pop.randn(1, 1)(0, 0);
            const double p1 = 1.0 / (1.0 + std::exp(-(-0.5 + 1.0 * e)));
            if (pop.runif() >= p1) continue;
            cluster.push_back(J);
            y.push_back(1.0 + 0.5 * xi + u + e);
            x.push_back(xi);
            w1.push_back(1.0 / p1);
            w2.push_back(1.0 / p2);
            any = true;
        }
        if (any) ++J;
    }
    const arma::uword N = y.size();
    arma::mat data(N, 3, arma::fill::ones);
    data.col(0) = arma::vec(y);
    data.col(2) = arma::vec(x);
    const arma::uvec cl(cluster);
    Hierarchy h(N, {cl});
    const Weights w(h, arma::join_rows(arma::vec(w1), arma::vec(w2)));
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};

    auto run = [&](const bool weighted) {
        telvo::Random stream(322, 1);
        MockEstimator parent(&stream);
        std::unique_ptr<Normal> m;
        if (weighted)
            m = makeWeighted(parent, s, h, w.record);
        else
            m = makeNormal(parent, s, h);
        m->addStarts(arma::vec{0.5, 1.0, 0.0, 0.0});
        arma::mat draws(1000, 2);
        for (arma::uword t = 0; t < 1200; ++t) {
            m->draw(data);
            if (t >= 200) draws.row(t - 200) = m->beta.t();
        }
        return draws;
    };
    const arma::mat weighted = run(true);
    const arma::mat unweighted = run(false);
    const double bW = medianOf(weighted.col(0)), sdW = arma::stddev(weighted.col(0));
    const double bU = medianOf(unweighted.col(0)), sdU = arma::stddev(unweighted.col(0));
    EXPECT_LT(std::abs(bW - 1.0), 3.0 * sdW) << "weighted intercept " << bW << " sd " << sdW;
    EXPECT_GT(std::abs(bU - 1.0), 8.0 * sdU) << "unweighted intercept " << bU << " sd " << sdU;
    // The slope is not selected on: both fits find it.
    EXPECT_LT(std::abs(medianOf(weighted.col(1)) - 0.5), 3.0 * arma::stddev(weighted.col(1)));
}

// The likelihoods weight what they should: rows at the model's level are
// unweighted, a cluster's sum counts its rows with their level-1 weights (not
// the cluster weight), the total counts rows with their combined weights;
// there is no marginal likelihood. The residual-variance and correlation
// callbacks score the weighted quantities.
TEST(NormalWeighted, LikelihoodsAndConstraintCallbacksWeightRowsAndClusters) {
    const arma::uvec cl = {0, 0, 0, 1, 1, 2, 2, 2, 2, 3};
    const arma::uword N = cl.n_elem;
    Hierarchy h(N, {cl});
    telvo::Random dataRng(331, 0);
    arma::mat data(N, 5, arma::fill::ones);
    data.col(0) = dataRng.randn(static_cast<int>(N), 1);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    data.col(3) = dataRng.randn(static_cast<int>(N), 1);
    data.col(4) = dataRng.randn(static_cast<int>(N), 1);  // level-2 phantom
    const arma::vec raw1 = {1, 2, 3, 1, 1, 2, 1, 1, 4, 2}, raw2 = {2, 2, 2, 1, 1, 3, 3, 3, 3, 1};
    const Weights w(h, arma::join_rows(raw1, raw2));
    const arma::vec& w1 = *w.record.levelWeights[0];
    const arma::vec& w2 = *w.record.levelWeights[1];
    const arma::vec& c = *w.record.rowWeight;
    EXPECT_NEAR(arma::accu(w1.subvec(0, 2)), 3.0, 1e-12);
    EXPECT_NEAR(arma::accu(c), double(N), 1e-12);

    telvo::Random stream(332, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1, 3}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    s.phantom = {arma::uvec{}, arma::uvec{4}};
    auto m = makeWeighted(parent, s, h, w.record);
    m->beta = {0.2, 0.7};
    m->sigma2 = 0.8;
    const arma::vec mu =
        0.2 + 0.7 * data.col(2) + m->Us[0].col(0).eval().elem(cl) + data.col(3) % m->Us[0].col(1).eval().elem(cl);
    const arma::vec ll = telvo::logNormPDF(data.col(0) - mu, 0.8);
    EXPECT_TRUE(arma::approx_equal(m->logLikelihood(data, 0), ll, "absdiff", 1e-12));
    const arma::vec perCluster = m->logLikelihood(data, 1);
    ASSERT_EQ(perCluster.n_elem, 4u);
    for (arma::uword j = 0; j < 4; ++j) {
        const arma::uvec rows = arma::find(cl == j);
        EXPECT_NEAR(perCluster[j], arma::dot(w1.elem(rows), ll.elem(rows)), 1e-12);
    }
    EXPECT_NEAR(m->logLikelihood(data), arma::dot(c, ll), 1e-12);
    EXPECT_NEAR(m->compute_LL_node(0.0, data), arma::dot(c, ll), 1e-12);
    const arma::vec marginal = m->marginal_logLikelihood(data);
    EXPECT_EQ(marginal.n_elem, 4u);
    EXPECT_EQ(arma::uvec(arma::find_nan(marginal)).n_elem, 4u);

    // The residual-variance density: IG(shape a, scale S/2) at sigma2 with the
    // weighted sum of squares S of the residuals without phantom parts.
    const double S = arma::dot(c, arma::square(data.col(0) - mu));
    for (const int prior : {1, 2, 3}) {
        m->priorResid = prior;
        const double a = prior == 1 ? (N + 2.0) / 2 : prior == 2 ? (N - 2.0) / 2 : N / 2.0;
        const double b = prior == 1 ? (S + 1.0) / 2 : S / 2;
        // log IG(x; a, b) = log Gamma(1/x; a, 1/b) - 2 log x.
        const double ref =
            std::log(boost::math::pdf(boost::math::gamma_distribution<>(a, 1.0 / b), 1.0 / 0.8)) - 2.0 * std::log(0.8);
        EXPECT_NEAR(m->weightedResidVarAR(0.8, data), ref, 1e-10) << "prior " << prior;
    }
    // With ten unit residuals the shape and scale of each prior give the
    // textbook values at sigma2 = 1.
    arma::mat unit = data;
    unit.col(0) = mu + 1.0;
    m->sigma2 = 1.0;
    const double expected[] = {-0.0590032, -0.3540078, -0.1308643};
    for (const int prior : {1, 2, 3}) {
        m->priorResid = prior;
        EXPECT_NEAR(m->weightedResidVarAR(1.0, unit), expected[prior - 1], 1e-6) << "prior " << prior;
    }
    m->sigma2 = 0.8;

    // The random level's correlation term: the cluster-weighted density of the
    // effects net of the phantom part; mode 0 only rebuilds.
    m->Sigma[0] = arma::mat{{1.0, 0.3}, {0.3, 1.0}};
    m->phantomRho[0](0, 0) = 0.2;
    EXPECT_EQ(m->weightedLevelCorrelationLL(0.0, data, 1), 0.0);
    const arma::mat net = m->SigmaNet[0];
    EXPECT_NEAR(net(0, 0), 0.8, 1e-12);
    arma::mat M(4, 2, arma::fill::zeros);
    for (arma::uword j = 0; j < 4; ++j) M.row(j) = data(h.index.sel(0, 0, j), 4) * m->phantomLambda[0].row(0);
    EXPECT_NEAR(m->weightedLevelCorrelationLL(1.0, data, 1), arma::dot(w2, telvo::logMvnrmPDF(m->Us[0] - M, net)),
                1e-10);
    // A legal correlation whose net covariance [[.5, .9], [.9, 1]] is not
    // positive definite although its diagonal is: minus infinity, no error.
    m->Sigma[0] = arma::mat{{1.0, 0.9}, {0.9, 1.0}};
    m->phantomRho[0](0, 0) = 0.5;
    EXPECT_EQ(m->weightedLevelCorrelationLL(1.0, data, 1), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(m->weightedLevelCorrelationLL(0.0, data, 1), 0.0);

    // The constraints bind these callbacks.
    auto resid = m->constraint(parameter_type::residual_variance, 0, 0);
    EXPECT_EQ(resid->parameter.places.front(), &m->sigma2);
    // Its step starts at the posterior spread of the variance at its value.
    EXPECT_DOUBLE_EQ(resid->proposalVariance, 2.0 * m->sigma2 * m->sigma2 / (N - 2.0));
    m->priorResid = 3;
    EXPECT_NEAR(resid->likelihoods.front()(0.8, data), m->weightedResidVarAR(0.8, data), 0.0);
    auto coefficient = m->constraint(parameter_type::fixed_coefficient, 1, 0);
    EXPECT_NEAR(coefficient->likelihoods.front()(0.7, data), arma::dot(c, ll), 1e-12);
}

// The autosolver terms: a target above the model's level sums its cluster's
// rows with their level-1 weights (with unit weights Normal's term), a
// parameter and the residual variance take the combined row weights, and a
// term that would be NaN is refused.
TEST(NormalWeighted, AutosolverTermsWeightTheirSums) {
    const arma::uvec cl = {0, 0, 1, 1, 1};
    Hierarchy h(5, {cl});
    arma::mat data(5, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 3, 0, 2, 1};
    data.col(2) = arma::vec{0.5, 0.5, -1, -1, -1};
    NormalArguments s;
    s.fixed = {1, 2};
    telvo::Random stream(341, 1);
    MockEstimator parent(&stream);
    const Weights unit(h, arma::ones(5, 2));
    const Weights w(h, arma::join_rows(arma::vec{1, 3, 1, 1, 2}, arma::vec{1, 1, 2, 2, 2}));
    auto normal = makeNormal(parent, s, h);
    auto plain = makeWeighted(parent, s, h, unit.record);
    auto m = makeWeighted(parent, s, h, w.record);
    for (Normal* model : {normal.get(), static_cast<Normal*>(plain.get()), static_cast<Normal*>(m.get())}) {
        model->beta = {1.0, 2.0};
        model->sigma2 = 0.5;
    }
    const autosolver::solution x = autosolver::solution::constant(1, 2);
    const autosolver::normal in(arma::vec{0.0, 0.3}, arma::vec{1.0, 4.0});
    const autosolver::normal a = normal->distributionFunc(predictor_term, x, 1)(data, in);
    const autosolver::normal b = plain->distributionFunc(predictor_term, x, 1)(data, in);
    EXPECT_TRUE(arma::approx_equal(a.mean, b.mean, "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(a.variance, b.variance, "absdiff", 1e-14));
    // Weighted: u_c = sum w1 h (y - 1), v_c = sum w1 h^2 = h^2 n_c.
    const arma::vec& w1 = *w.record.levelWeights[0];
    const arma::vec yB = data.col(0) - 1.0;
    const autosolver::normal post = m->distributionFunc(predictor_term, x, 1)(data, in);
    for (arma::uword j = 0; j < 2; ++j) {
        const arma::uvec rows = arma::find(cl == j);
        const double u = 2.0 * arma::dot(w1.elem(rows), yB.elem(rows));
        const double v = 4.0 * rows.n_elem * in.variance[j];
        EXPECT_NEAR(post.variance[j], in.variance[j] * 0.5 / (v + 0.5), 1e-12);
        EXPECT_NEAR(post.mean[j], (in.variance[j] * u + in.mean[j] * 0.5) / (v + 0.5), 1e-12);
    }
    // A target at the model's level ignores the weights.
    const autosolver::normal atLevel =
        m->distributionFunc(predictor_term, x, 0)(data, autosolver::normal(arma::zeros(5), 1.0));
    const autosolver::normal atLevelN =
        normal->distributionFunc(predictor_term, x, 0)(data, autosolver::normal(arma::zeros(5), 1.0));
    EXPECT_TRUE(arma::approx_equal(atLevel.mean, atLevelN.mean, "absdiff", 0.0));

    // A parameter with multiplier A = 2: weighted least squares G/H, s2/H.
    const arma::vec& c = *w.record.rowWeight;
    const auto param = m->distributionFunc(parameter_term, x);
    const autosolver::normal_1D flat = param(data, autosolver::normal_1D(0.0, arma::datum::inf));
    const arma::vec r = data.col(0) - 1.0;
    const double G = 2.0 * arma::dot(c, r), H = 4.0 * arma::accu(c);
    EXPECT_NEAR(flat.mean, G / H, 1e-12);
    EXPECT_NEAR(flat.variance, 0.5 / H, 1e-12);
    const autosolver::normal_1D proper = param(data, autosolver::normal_1D(1.0, 0.1));
    EXPECT_NEAR(proper.variance, 0.1 * 0.5 / (0.1 * H + 0.5), 1e-12);
    EXPECT_NEAR(proper.mean, (0.1 * G + 0.5) / (0.1 * H + 0.5), 1e-12);
    // The residual variance: the shape counts rows, the scale weights them.
    const arma::vec e = data.col(0) - 1.0 - 2.0 * data.col(2);
    const autosolver::inv_gamma ig = m->distributionFunc(variance_term)(data, autosolver::inv_gamma(1.0, 2.0));
    EXPECT_NEAR(ig.shape, 3.5, 1e-12);
    EXPECT_NEAR(ig.scale, 2.0 + 0.5 * arma::dot(c, arma::square(e)), 1e-12);
    // Every multiplier zero: H = 0 under a flat prior has no conditional.
    m->beta = {1.0, 0.0};
    const auto zero = m->distributionFunc(parameter_term, autosolver::solution::constant(1, 2));
    EXPECT_THROW(zero(data, autosolver::normal_1D(0.0, arma::datum::inf)), telvo::error_debug);
}

// Refusals and their messages: what weighted models cannot do, and the
// dispatcher's answers for terms that have no analytic form here.
TEST(NormalWeighted, RefusalsCarryTheirMessages) {
    const arma::uvec cl = {0, 0, 1, 1, 1};
    Hierarchy h(5, {cl});
    NormalArguments s;
    s.fixed = {1, 2};
    telvo::Random stream(351, 1);
    MockEstimator parent(&stream);
    const Weights w(h, arma::ones(5, 2));
    auto m = makeWeighted(parent, s, h, w.record);
    auto expectMessage = [](const std::function<void()>& f, const std::string& text, const bool user) {
        try {
            f();
            ADD_FAILURE() << "no error: " << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_FALSE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        } catch (const telvo::error& e) {
            EXPECT_TRUE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    const std::string named = "ERROR: Cannot use named random effects with probability weights.";
    expectMessage([&] { m->addIndicator(arma::uvec{3}, estimator::random_indicators); }, named, true);
    expectMessage([&] { m->addLL(new estimator::likelihood(), estimator::random_effects); }, named, true);
    expectMessage([&] { m->likelihoodFunc(1u, estimator::random_effects); },
                  "ERROR: Cannot obtain likelihood for NormalWeighted variables.", false);
    expectMessage([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), computed_term); },
                  "Unable to set autosolver for NormalWeighted.", false);
    const std::string function = "Unable to get autosolver function for NormalWeighted.";
    const autosolver::solution x = autosolver::solution::constant(1, 2);
    expectMessage([&] { m->distributionFunc(parameter_term); }, function, false);
    expectMessage([&] { m->distributionFunc(variance_term, x); }, function, false);
    expectMessage([&] { m->distributionFunc(phantom_term, x, 1); }, function, false);
    expectMessage([&] { m->distributionLag(phantom_term, 1u, x); }, function, false);
    expectMessage([&] { m->distributionFuncMV(phantom_term, x, 0); }, function, false);
    expectMessage([&] { m->distributionFuncMV(predictor_term, x, 0)(arma::mat(5, 3), autosolver::normal_mv()); },
                  "Cannot be null distribution for NormalWeighted solving Multivariate.", false);
    expectMessage([&] { m->constraint(parameter_type::residual_correlation, 0, 0); },
                  "Unrecognized constraint for Normal model.", false);
    // A record that does not fit the model is a programming error.
    estimator::weight wrong = w.record;
    wrong.rowWeight = w.record.levelWeights[1];
    EXPECT_THROW(makeWeighted(parent, s, h, wrong), telvo::error_debug);
    // A single tuning record; the named-effect tuners of Normal are not reported.
    EXPECT_EQ(m->tuneResults().results.size(), 1u);
    m->imputeTuner.accepted = 30;
    m->imputeTuner.tried = 100;
    m->tune();  // no missing values: no tuning
    EXPECT_EQ(m->imputeTuner.multiplier, 3.0);
}

// A latent factor under unit weights draws what Factor draws; its refusals
// and its single tuning record are a weighted model's.
TEST(FactorWeighted, UnitWeightsDrawWhatFactorDraws) {
    const arma::uword N = 40;
    const arma::uvec cl = arma::regspace<arma::uvec>(0, N - 1) / 5;
    for (const bool random : {false, true}) {
        Hierarchy h(N, random ? std::vector<arma::uvec>{cl} : std::vector<arma::uvec>{});
        const Weights w(h, arma::ones(N, random ? 2 : 1));
        const std::vector<arma::uvec> randomColumns =
            random ? std::vector<arma::uvec>{arma::uvec{1}} : std::vector<arma::uvec>{};
        const std::vector<std::vector<estimator::compute>> randomComputes(randomColumns.size());
        const std::vector<unsigned> intercepts(randomColumns.size(), 1u);
        int priors[2] = {2, 2};
        arma::mat result[2];
        for (int weighted = 0; weighted < 2; ++weighted) {
            telvo::Random dataRng(361, 0);
            arma::mat data = twoLevelData(N, cl, dataRng);
            telvo::Random stream(362, 1);
            MockEstimator parent(&stream);
            std::unique_ptr<Normal> m;
            if (weighted)
                m = std::make_unique<FactorWeighted>(&parent, 0u, arma::uvec{1, 2}, std::vector<estimator::compute>{},
                                                     randomColumns, randomComputes, std::vector<arma::uvec>{},
                                                     static_cast<unsigned>(randomColumns.size()), 0u, h.index, priors,
                                                     true, true, intercepts, w.record, false);
            else
                m = std::make_unique<Factor>(&parent, 0u, arma::uvec{1, 2}, std::vector<estimator::compute>{},
                                             randomColumns, randomComputes, std::vector<arma::uvec>{},
                                             static_cast<unsigned>(randomColumns.size()), 0u, h.index, priors, true,
                                             true, intercepts, false);
            m->addStarts(random ? arma::vec{0.5, 1.0, 0.0, 0.0} : arma::vec{1.0, 0.0, 0.0});
            arma::mat trace;
            for (int t = 0; t < 30; ++t) {
                m->draw(data);
                trace = arma::join_rows(trace, arma::join_cols(m->params(), arma::vec(data.col(0))));
            }
            result[weighted] = trace;
            if (weighted) {
                EXPECT_EQ(m->tuneResults().results.size(), 1u);
                EXPECT_EQ(m->getMissingPercent(), 100.0);
                EXPECT_THROW(m->addIndicator(arma::uvec{3}, estimator::random_indicators), telvo::error);
                try {
                    m->likelihoodFunc(1u, estimator::random_effects);
                    ADD_FAILURE() << "lagged random-effect likelihood";
                } catch (const telvo::error_debug& e) {
                    EXPECT_EQ(std::string(e.what()), "ERROR: Cannot obtain likelihood for FactorWeighted variables.");
                }
            }
        }
        EXPECT_TRUE(arma::approx_equal(result[0], result[1], "absdiff", 0.0))
            << (random ? "random intercept" : "single level");
    }
}

}  // namespace
}  // namespace telvo::sem
