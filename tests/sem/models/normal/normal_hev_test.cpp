// telvo::sem::NormalHev: its parameter layout, the quartile summary of the
// cluster variances, its refusals, and its draw on simulated heteroscedastic
// two-level data.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::meanOf;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;

std::unique_ptr<NormalHev> makeHev(const MockEstimator& parent, const NormalArguments& s, const Hierarchy& h) {
    std::vector<std::vector<estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<NormalHev>(&parent, s.missing, s.outcome, s.fixed, std::vector<estimator::compute>{},
                                       s.random, randomComputes, s.phantom, s.nLevels, 0u, h.index,
                                       s.priors, s.drawResid, s.hasIntercept, s.randomIntercept);
}

// J clusters of m rows; columns 0 y, 1 the constant, 2 x. Cluster j has the
// residual variance truth[j].
struct HevData {
    arma::mat data;
    arma::uvec cluster;
    arma::vec truth;
};

HevData simulate(const arma::uword& J, const arma::uword& m, telvo::Random& rng) {
    HevData d;
    const arma::uword N = J * m;
    d.cluster = arma::regspace<arma::uvec>(0, N - 1) / m;
    d.truth = arma::exp(0.6 * rng.randn(static_cast<int>(J), 1));
    d.data.ones(N, 3);
    d.data.col(2) = rng.randn(static_cast<int>(N), 1);
    const arma::vec u = 0.7 * rng.randn(static_cast<int>(J), 1);
    d.data.col(0) = 1.0 + 0.5 * d.data.col(2) + u.elem(d.cluster) +
                    arma::sqrt(d.truth.elem(d.cluster)) % rng.randn(static_cast<int>(N), 1);
    return d;
}

NormalArguments randomIntercept() {
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    return s;
}

TEST(NormalHev, ParameterLayoutAndSummary) {
    telvo::Random dataRng(131, 0);
    const HevData d = simulate(50, 4, dataRng);
    Hierarchy h(200, {d.cluster});
    telvo::Random stream(132, 1);
    MockEstimator parent(&stream);
    auto m = makeHev(parent, randomIntercept(), h);
    EXPECT_EQ(m->params().n_elem, 2u + 6u);
    EXPECT_EQ(m->n_estimated(), 2u + 1u + 50u);
    EXPECT_TRUE(arma::approx_equal(m->variance_summary(), arma::vec{1, 1, 1, 1}, "absdiff", 0.0));
    m->clusterSigma2 = {1, 2, 3, 4};
    EXPECT_TRUE(arma::approx_equal(m->variance_summary(), arma::vec{1.5, 2.5, 2.5, 3.5}, "absdiff", 1e-12));
    m->heterogeneity = 0.25;
    m->Sigma[0](0, 0) = 0.6;
    m->beta = {3.0, 4.0};
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{0.6, 0.25, 1.5, 2.5, 2.5, 3.5, 3.0, 4.0}, "absdiff", 1e-12));
    // A start residual value of 2 sets every cluster variance and the scale.
    auto s = makeHev(parent, randomIntercept(), h);
    s->addStarts(arma::vec{0.5, 2.0, 1.0, 0.0});
    EXPECT_TRUE(arma::all(s->clusterSigma2 == 2.0));
    EXPECT_EQ(s->sigma2Scale, 2.0);
    EXPECT_EQ(s->beta[0], 1.0);
}

TEST(NormalHev, Refusals) {
    const arma::uvec cl = {0, 0, 1, 1, 2, 2, 3, 3};
    Hierarchy h(8, {cl});
    telvo::Random stream(141, 1);
    MockEstimator parent(&stream);
    auto m = makeHev(parent, randomIntercept(), h);
    try {
        m->constraint(parameter_type::residual_variance, 0, 0);
        ADD_FAILURE();
    } catch (const telvo::error_debug&) {
        ADD_FAILURE() << "a user error was expected";
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()), "ERROR: Cannot Set Variance constraints with heterogenous variances.");
    }
    auto expectDebug = [](const std::function<void()>& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no error: " << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expectDebug([&] { m->addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in NormalHev variables.");
    expectDebug([&] { m->constraint(parameter_type::residual_correlation, 0, 0); }, "Unrecognized constraint for Normal Hev model.");
    expectDebug([&] { m->distributionFunc(variance_term); }, "ERROR: Cannot obtain distribution for NormalHev variables.");
    expectDebug([&] { m->distributionFunc(phantom_term, autosolver::solution(), 1); },
                "Unable to get autosolver function for NormalHev.");
    expectDebug([&] { m->likelihoodFunc(1, estimator::random_effects); },
                "ERROR: Cannot obtain likelihood for NormalHev variables.");
    EXPECT_NO_THROW(m->checkPriors("y"));
    // Two clusters leave the heterogeneity draw without a positive shape.
    Hierarchy two(4, {arma::uvec{0, 0, 1, 1}});
    NormalArguments s = randomIntercept();
    s.priors[1] = 1;
    try {
        makeHev(parent, s, two)->checkPriors("y");
        ADD_FAILURE();
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()), "ERROR: The model of y has 2 clusters at level 2; heterogeneous residual "
                                         "variances need at least 3 clusters.");
    }
}

// The lagged term through the outcome interface: subject c is updated with
// its cluster's variance, and a subject without the later time point passes
// through unchanged (its lagged likelihood there is 0).
TEST(NormalHev, LaggedTermUsesTheClusterVariances) {
    const arma::uvec subject = {0, 0, 0, 1, 1};
    Hierarchy h(5, {subject});
    arma::mat data(5, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 0, 1};
    data.col(2) = arma::vec{0, 1, 2, 0, 0};
    telvo::Random stream(9, 1);
    MockEstimator parent(&stream);
    NormalArguments s = randomIntercept();
    auto m = makeHev(parent, s, h);
    m->beta = {0.5, 1.0};
    m->Us[0].zeros();
    m->clusterSigma2 = {2.0, 5.0};
    ASSERT_TRUE(arma::all(m->residVar() == m->clusterSigma2));
    const autosolver::normal in(arma::vec{0.1, 0.2}, arma::vec{1.0, 4.0});
    const auto term = m->distributionLag(predictor_term, 1, autosolver::solution::constant(1, 2));
    const autosolver::normal up = term(data, in, 0);
    for (arma::uword c = 0; c < 2; ++c) {
        const double s2 = m->clusterSigma2[c], pv = in.variance[c];
        const arma::uword r = c == 0 ? 1 : 4;
        EXPECT_NEAR(up.variance[c], pv * s2 / (pv + s2), 1e-12) << c;
        EXPECT_NEAR(up.mean[c], (pv * (data(r, 0) - 0.5) + in.mean[c] * s2) / (pv + s2), 1e-12) << c;
    }
    const autosolver::normal later = term(data, in, 1);
    EXPECT_NEAR(later.variance[0], 2.0 / 3.0, 1e-12);
    EXPECT_EQ(later.mean[1], 0.2);
    EXPECT_EQ(later.variance[1], 4.0);
    EXPECT_THROW(m->distributionLag(phantom_term, 1, autosolver::solution()), telvo::error_debug);
    // The outcome's own term (an empty solution) opens a fold with the
    // predictive normal and the row's cluster variance.
    const autosolver::normal own = m->distributionFunc(predictor_term, autosolver::solution(), 0)(data, autosolver::normal());
    EXPECT_TRUE(arma::approx_equal(own.mean, 0.5 + data.col(2), "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(own.variance, arma::vec{2, 2, 2, 5, 5}, "absdiff", 0.0));
    // The lagged likelihood at time 1 + lag 1 scores subject 0's third row only.
    const arma::vec ll = m->likelihoodFunc(1, estimator::observations)(data, 1);
    const double e = data(2, 0) - 0.5 - data(2, 2);
    EXPECT_NEAR(ll[0], -0.25 * e * e - 0.5 * std::log(2 * M_PI * 2.0), 1e-12);
    EXPECT_EQ(ll[1], 0.0);
}

// Simulated cluster variances spread over a factor of about six: the
// posterior means of the cluster variances track the truth, and each
// log variance is covered by its posterior.
TEST(NormalHev, DrawRecoversHeterogeneousClusterVariances) {
    telvo::Random dataRng(151, 0);
    const arma::uword J = 40, m = 40;
    HevData d = simulate(J, m, dataRng);
    Hierarchy h(J * m, {d.cluster});
    telvo::Random stream(152, 1);
    MockEstimator parent(&stream);
    auto model = makeHev(parent, randomIntercept(), h);
    const arma::uword draws = 3000;
    arma::mat v(draws, J);
    arma::mat beta(draws, 2);
    for (arma::uword t = 0; t < draws + 500; ++t) {
        model->draw(d.data);
        if (t < 500) continue;
        v.row(t - 500) = model->clusterSigma2.t();
        beta.row(t - 500) = model->beta.t();
    }
    const arma::vec posteriorMean = arma::mean(v, 0).t();
    EXPECT_GT(arma::as_scalar(arma::cor(arma::log(posteriorMean), arma::log(d.truth))), 0.85);
    arma::uword covered = 0;
    for (arma::uword j = 0; j < J; ++j) {
        const arma::vec lv = arma::log(v.col(j));
        if (std::abs(arma::mean(lv) - std::log(d.truth[j])) < 2.5 * arma::stddev(lv)) ++covered;
    }
    EXPECT_GE(covered, J - 2);
    EXPECT_NEAR(arma::mean(beta.col(1)), 0.5, 3 * arma::stddev(beta.col(1)));
}

// The report's Heterogeneity Index is 1/nu, the reciprocal of the degrees of
// freedom of the cluster variances' prior (a scaled inverse chi-square with
// nu degrees of freedom): on 200 clusters whose variances were drawn from
// that distribution with nu = 8 its posterior holds 1/8, and with equal
// variances (nu infinite) it sits near 0.
TEST(NormalHev, HeterogeneityIndexIsTheReciprocalOfThePriorDegreesOfFreedom) {
    const arma::uword J = 200, m = 30;
    struct Case {
        const char* name;
        double nu;
    };
    for (const Case& c : {Case{"nu = 8", 8.0}, Case{"equal variances", 0.0}}) {
        SCOPED_TRACE(c.name);
        telvo::Random dataRng(171, 0);
        HevData d = simulate(J, m, dataRng);
        // sigma2_j = nu s2 / chi-square(nu) with s2 = 1, or 1 in every cluster.
        for (arma::uword j = 0; j < J; ++j)
            d.truth[j] = c.nu > 0.0 ? c.nu / (2.0 * dataRng.rgamma(c.nu / 2.0, 1.0)) : 1.0;
        const arma::vec e = dataRng.randn(static_cast<int>(J * m), 1);
        d.data.col(0) = 1.0 + 0.5 * d.data.col(2) + arma::sqrt(d.truth.elem(d.cluster)) % e;
        Hierarchy h(J * m, {d.cluster});
        telvo::Random stream(172, 1);
        MockEstimator parent(&stream);
        auto model = makeHev(parent, randomIntercept(), h);
        const arma::uword burn = 300, draws = 2000;
        arma::vec index(draws);
        for (arma::uword t = 0; t < burn + draws; ++t) {
            model->draw(d.data);
            if (t >= burn) index[t - burn] = model->heterogeneity;
        }
        const double sd = arma::stddev(index);
        if (c.nu > 0.0) {
            EXPECT_NEAR(arma::mean(index), 1.0 / c.nu, 3.0 * sd) << "posterior SD " << sd;
            EXPECT_LT(sd, 0.5 / c.nu);
        } else {
            EXPECT_LT(telvo::test::quantileOf(index, 0.975), 0.02);
        }
    }
}

// With every cluster holding the same fixed variance the coefficient and
// random-effect posterior is that of the homogeneous model with that
// variance: the two samplers agree within their Monte Carlo errors.
TEST(NormalHev, EqualClusterVariancesReproduceTheHomogeneousPosterior) {
    telvo::Random dataRng(161, 0);
    HevData d = simulate(30, 10, dataRng);
    Hierarchy h(300, {d.cluster});
    NormalArguments s = randomIntercept();
    s.drawResid = false;
    telvo::Random a(162, 1), b(163, 1);
    MockEstimator pa(&a), pb(&b);
    auto hev = makeHev(pa, s, h);
    auto normal = telvo::test::makeNormal(pb, s, h);
    hev->clusterSigma2.fill(0.8);
    normal->sigma2 = 0.8;
    const arma::uword draws = 20000;
    arma::mat bh(draws, 2), bn(draws, 2);
    for (arma::uword t = 0; t < draws; ++t) {
        hev->draw(d.data);
        normal->draw(d.data);
        bh.row(t) = hev->beta.t();
        bn.row(t) = normal->beta.t();
    }
    EXPECT_TRUE(arma::all(hev->clusterSigma2 == 0.8));
    for (arma::uword k = 0; k < 2; ++k) {
        const auto eh = batchMeans(bh.col(k), meanOf);
        const auto en = batchMeans(bn.col(k), meanOf);
        EXPECT_NEAR(eh.value, en.value, 4 * std::sqrt(eh.se * eh.se + en.se * en.se)) << k;
        EXPECT_NEAR(arma::stddev(bh.col(k)), arma::stddev(bn.col(k)), 0.05 * arma::stddev(bn.col(k))) << k;
    }
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// Random effects that another model uses are drawn by Metropolis steps on
// data columns; with each cluster's own variance in the proposal, and the
// phantom part of the level as their prior mean, they target the same
// posterior as the Gibbs step.
TEST(NormalHev, MetropolisRandomEffectsTargetTheGibbsPosterior) {
    for (const bool phantom : {false, true}) {
        telvo::Random dataRng(181, 0);
        HevData d = simulate(40, 8, dataRng);
        const arma::uword N = d.data.n_rows;
        d.data.insert_cols(3, arma::mat(N, 1, arma::fill::zeros));
        // A phantom value per cluster, loading on the random intercept.
        const arma::vec phantomValues = dataRng.randn(40, 1);
        d.data.insert_cols(4, arma::vec(phantomValues.elem(d.cluster)));
        Hierarchy h(N, {d.cluster});
        NormalArguments s = randomIntercept();
        if (phantom) s.phantom = {arma::uvec{}, arma::uvec{4}};
        const arma::uword draws = 30000;
        arma::mat out[2];
        for (int path = 0; path < 2; ++path) {
            telvo::Random stream(182 + path, 1);
            MockEstimator parent(&stream);
            auto model = makeHev(parent, s, h);
            if (phantom) {
                model->phantomRho[0](0, 0) = 0.6;
                model->compute_LL_correlation_L(0.0, d.data, 1);
            }
            if (path == 1) {
                model->addIndicator(arma::uvec{3}, estimator::random_indicators);
                NormalHev* self = model.get();
                auto* ll = new estimator::likelihood();
                ll->functions.push_back([self](const arma::mat& x, const int& lvl) { return self->logLikelihood(x, lvl); });
                model->addLL(ll, estimator::random_effects);
                d.data.col(3) = model->Us[0].rows(d.cluster);
            }
            out[path].set_size(draws, 3);
            for (arma::uword t = 0; t < draws; ++t) {
                model->draw(d.data);
                if (phantom) model->compute_LL_correlation_L(0.0, d.data, 1);
                if (path == 1 && t < 3000 && t % 100 == 99) model->tune();
                out[path](t, 0) = model->beta[0];
                out[path](t, 1) = model->Sigma[0](0, 0);
                out[path](t, 2) = model->clusterSigma2[0];
            }
            if (path == 1) {
                EXPECT_TRUE(arma::approx_equal(d.data.col(3).eval(), arma::vec(model->Us[0].rows(d.cluster)), "absdiff",
                                               0.0));
                const double rate = double(model->effectTuners[0].accepted) / model->effectTuners[0].tried;
                EXPECT_GT(rate, 0.3) << phantom;
                EXPECT_LT(rate, 0.7) << phantom;
            }
        }
        for (arma::uword k = 0; k < 3; ++k) {
            const arma::vec a = out[0].col(k).tail(27000), b = out[1].col(k).tail(27000);
            const auto ea = batchMeans(a, meanOf), eb = batchMeans(b, meanOf);
            EXPECT_NEAR(ea.value, eb.value, 4 * std::sqrt(ea.se * ea.se + eb.se * eb.se))
                << (phantom ? "with a phantom, " : "") << "parameter " << k;
        }
    }
}

// Each row's density uses its cluster's variance; the marginal block of a
// cluster is N(0, diag(v_j) + tau2 11'); the lagged likelihood gives unit i
// the variance of cluster i.
TEST(NormalHev, LikelihoodsUseTheClusterVariances) {
    const arma::uvec cl = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    Hierarchy h(9, {cl});
    telvo::Random dataRng(211, 0);
    arma::mat data(9, 3, arma::fill::ones);
    data.col(0) = dataRng.randn(9, 1);
    data.col(2) = dataRng.randn(9, 1);
    telvo::Random stream(212, 1);
    MockEstimator parent(&stream);
    auto m = makeHev(parent, randomIntercept(), h);
    m->beta = {0.2, 0.7};
    m->clusterSigma2 = {0.5, 1.0, 2.0};
    m->Sigma[0](0, 0) = 0.4;
    const arma::vec mu = 0.2 + 0.7 * data.col(2) + m->Us[0].rows(cl);
    const arma::vec v = m->clusterSigma2.elem(cl);
    const arma::vec rows = m->logLikelihood(data, 0);
    EXPECT_TRUE(arma::approx_equal(rows, telvo::logNormPDF(data.col(0) - mu, v), "absdiff", 1e-12));
    const arma::vec marginal = m->marginal_logLikelihood(data);
    for (arma::uword c = 0; c < 3; ++c) {
        const arma::uvec r = arma::find(cl == c);
        const arma::mat V = arma::diagmat(v.elem(r)) + 0.4 * arma::ones(3, 3);
        const arma::rowvec e = (data.col(0).eval().elem(r) - 0.2 - 0.7 * data.col(2).eval().elem(r)).t();
        EXPECT_NEAR(marginal[c], telvo::dmvnorm(e, V), 1e-10);
    }
    const arma::vec lag = m->likelihoodFunc(1, estimator::observations)(data, 0);
    const arma::uvec second = {1, 4, 7};
    const arma::vec muLag = 0.2 + 0.7 * data.col(2).eval().elem(second) + m->Us[0].col(0);
    EXPECT_TRUE(arma::approx_equal(lag, telvo::logNormPDF(data.col(0).eval().elem(second) - muLag, m->clusterSigma2),
                                   "absdiff", 1e-12));
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// Outcome-level phantom loadings are per cluster: column b scales with
// clusterSigma2[b], the net variances follow, and the first cluster left
// with a negative net variance stops the refresh with -infinity.
TEST(NormalHev, PhantomLoadingsPerCluster) {
    const arma::uvec cl = {0, 0, 1, 1, 2, 2};
    Hierarchy h(6, {cl});
    telvo::Random dataRng(251, 0);
    arma::mat data(6, 4, arma::fill::ones);
    data.col(0) = dataRng.randn(6, 1);
    data.col(3) = dataRng.randn(6, 1);
    telvo::Random stream(252, 1);
    MockEstimator parent(&stream);
    NormalArguments s = randomIntercept();
    s.fixed = {1};
    s.phantom = {arma::uvec{3}, arma::uvec{}};
    auto m = makeHev(parent, s, h);
    EXPECT_TRUE(arma::all(m->residVar() == 1.0));
    m->clusterSigma2 = {1.0, 2.0, 4.0};
    m->phantomRho1[0] = 0.5;
    EXPECT_EQ(m->compute_LL_correlation(0.0, data), 0.0);
    EXPECT_TRUE(arma::approx_equal(m->phantomLambda1.row(0).t(), arma::sqrt(arma::vec{0.5, 1.0, 2.0}), "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(m->residVar(), arma::vec{0.5, 1.0, 2.0}, "absdiff", 1e-12));
    const arma::vec lambda = arma::sqrt(arma::vec{0.5, 1.0, 2.0});
    const arma::vec mu = m->beta[0] + m->Us[0].rows(cl) + lambda.elem(cl) % data.col(3);
    EXPECT_NEAR(m->compute_LL_correlation(1.0, data),
                arma::accu(telvo::logNormPDF(data.col(0) - mu, arma::vec(m->residVar().elem(cl)))), 1e-12);
    m->clusterSigma2 = {1.0, 2.0, 4.0};
    m->phantomRho1[0] = 1.5;
    const arma::vec before = m->clusterSigma2Net;
    EXPECT_EQ(m->compute_LL_correlation(1.0, data), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(m->clusterSigma2Net[1], before[1]);  // untouched after the first negative cluster
}

}  // namespace
}  // namespace telvo::sem
