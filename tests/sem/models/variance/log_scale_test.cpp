// telvo::sem::LogScale: the truncated case variances and their summaries,
// its indicator, start and constraint rules, its refusals, and the
// coefficient sweep against an independent maximum-likelihood fit of a
// log-linear variance function.

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

// A variance model on columns 1 (the constant) and 2 (w) of N rows.
std::unique_ptr<LogScale> makeScale(const MockEstimator& parent, const Hierarchy& h) {
    return std::make_unique<LogScale>(&parent, arma::uvec{1, 2}, std::vector<estimator::compute>{}, 0u, 0u,
                                      h.index);
}

struct TruncationGuard {
    double saved = LogScale::trunc_point;
    ~TruncationGuard() { LogScale::trunc_point = saved; }
};

TEST(LogScale, VariancesAreTruncatedAndSummarisedByType5Quartiles) {
    TruncationGuard guard;
    telvo::Random stream(1, 1);
    MockEstimator parent(&stream);
    Hierarchy h(4, {});
    auto m = makeScale(parent, h);
    // log variances 0, log 2, log 3, log 4 through w with gamma = (0, 1).
    arma::mat D(4, 3, arma::fill::ones);
    D.col(2) = arma::log(arma::vec{1.0, 2.0, 3.0, 4.0});
    m->gamma = {0.0, 1.0};
    const arma::vec v = m->variances(D);
    EXPECT_TRUE(arma::approx_equal(v, arma::vec{1.0, 2.0, 3.0, 4.0}, "absdiff", 1e-12));
    EXPECT_DOUBLE_EQ(m->average_variance(D), 2.5);
    // Armadillo's rule (Hyndman and Fan's fifth): position n p + 1/2.
    EXPECT_TRUE(arma::approx_equal(m->quantile_variance(D), arma::vec{1.5, 2.5, 3.5}, "absdiff", 1e-12));
    EXPECT_NEAR(m->variances(arma::rowvec(D.row(3)), 0, 0), 4.0, 1e-12);
    EXPECT_TRUE(std::isnan(m->average_variance(arma::mat(0, 3))));

    // A linear predictor below the floor takes the floor, here and in the sweep.
    m->gamma = {-7.0, 0.0};
    EXPECT_DOUBLE_EQ(m->variances(D)[0], 0.0024787521766663585);
    LogScale::trunc_point = -3.0;
    m->gamma = {-4.0, 0.0};
    EXPECT_DOUBLE_EQ(m->variances(D)[2], std::exp(-3.0));
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->compute_predicted(D)), arma::vec(4, arma::fill::value(-4.0)),
                                   "absdiff", 0.0));
}

TEST(LogScale, IndicatorsStartsAndConstraints) {
    telvo::Random stream(2, 1);
    MockEstimator parent(&stream);
    Hierarchy h(12, {});
    auto m = makeScale(parent, h);
    EXPECT_EQ(m->n_estimated(), 2u);
    // A coefficient's conditional variance is 2 / sum w^2 (its information
    // is sum w^2 / 2): here w = 0.5 on all 12 rows.
    arma::mat W(12, 3, arma::fill::ones);
    W.col(2).fill(0.5);
    EXPECT_DOUBLE_EQ(m->betaCovB(W, 1), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(m->betaCovB(W, 0), 2.0 / 12.0);
    // Before the design is seen the first step's scale is the root of 1/(n - 2).
    EXPECT_DOUBLE_EQ(m->tuneResults().results.at(0).multiplier, 1.0 / std::sqrt(10.0));
    EXPECT_EQ(m->tuneResults().results.at(0).kind, 7);

    m->addStarts(arma::vec{0.3, -0.2});
    try {
        m->addStarts(arma::vec{1.0, 2.0, 3.0});
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Starting values does not match parameters");
    }
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{0.3, -0.2}, "absdiff", 0.0));

    // Only the listed coefficients are drawn; an empty list draws none and
    // consumes no random numbers.
    m->addIndicator(arma::uvec{1}, estimator::indicator_coefficients);
    EXPECT_EQ(m->n_estimated(), 1u);
    m->addIndicator(arma::uvec(), estimator::indicator_coefficients);
    EXPECT_EQ(m->n_estimated(), 0u);
    arma::mat D(12, 3, arma::fill::ones);
    telvo::Random copy = stream;
    m->_draw_log_scale(arma::vec(12, arma::fill::ones), D);
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{0.3, -0.2}, "absdiff", 0.0));
    EXPECT_EQ(stream.runif(), copy.runif());

    auto expectDebug = [](const std::function<void()>& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expectDebug([&] { m->constraint(parameter_type::fixed_coefficient, 0, 0); }, "Constraint function never set.");
    expectDebug([&] { m->constraint(parameter_type::residual_variance, 0, 0); },
                "Unrecognized constraint for LogScale model.");
    // Without a likelihood term (j != 0) no callback is needed.
    EXPECT_EQ(m->constraint(parameter_type::fixed_coefficient, 1, 1)->likelihoods.size(), 0u);
    m->likelihood_callback = [](const double&, const arma::mat&) { return 1.5; };
    const auto c = m->constraint(parameter_type::fixed_coefficient, 1, 0);
    EXPECT_EQ(c->likelihoods.size(), 1u);
    EXPECT_EQ(c->parameter.places.at(0), &m->gamma[1]);
    EXPECT_DOUBLE_EQ(c->proposalVariance, 0.1);
    const auto five = m->constraint(parameter_type::computed_label, 0, 0);
    EXPECT_EQ(five->active, 0u);
    EXPECT_EQ(five->likelihoods.size(), 1u);
}

TEST(LogScale, RefusalsNameTheClass) {
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    Hierarchy h(5, {});
    auto m = makeScale(parent, h);
    const arma::mat D(5, 3, arma::fill::ones);
    const std::vector<std::pair<std::function<void()>, std::string>> table = {
        {[&] { m->logLikelihood(D, 0); }, "LogScale does not have logLikelihood for data."},
        {[&] { m->marginal_logLikelihood(D); }, "LogScale does not have a marginal logLikelihood for data."},
        {[&] { m->likelihoodFunc(estimator::observations); }, "Does Not Have a Likelihood Function."},
        {[&] { m->likelihoodFunc(1u, estimator::observations); },
         "ERROR: Cannot obtain likelihood for LogScale variables."},
        {[&] { m->distributionFunc(predictor_term, autosolver::solution(), 0); },
         "ERROR: Cannot obtain distribution for LogScale variables."},
        {[&] { m->distributionLag(predictor_term, 1u, autosolver::solution()); },
         "ERROR: Cannot obtain distribution for LogScale variables."},
        {[&] { m->compute_predicted(D, 1u); }, "ERROR: Cannot obtain distribution for LogScale variables."},
        {[&] { m->distributionFunc(parameter_term, autosolver::solution()); },
         "Unable to get autosolver function for LogScale."},
        {[&] { m->distributionFunc(variance_term); }, "Unable to get autosolver function for LogScale."},
        {[&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), predictor_term); },
         "ERROR: Cannot add distribution for LogScale variables."},
        {[&] { m->addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in LogScale variables."},
        {[&] { m->setCentering(nullptr); }, "ERROR: Cannot center or use latent means for LogScale variables."},
    };
    for (const auto& [call, text] : table) {
        try {
            call();
            ADD_FAILURE() << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
    EXPECT_EQ(m->logLikelihood(D), 0.0);
    EXPECT_EQ(m->getMissingPercent(), 100.0);
    EXPECT_TRUE(m->getTransform().identity);
}

// The sweep of a block member scores through the block's likelihood: a
// block whose likelihood is the member's normal density of its residual
// column moves the coefficients exactly as the sweep on those residuals.
TEST(LogScale, BlockSweepScoresThroughTheBlockLikelihood) {
    const arma::uword N = 50;
    telvo::Random dataRng(5, 0);
    arma::mat D(N, 3, arma::fill::ones);
    D.col(2) = dataRng.randn(static_cast<int>(N), 1);
    const arma::vec r = arma::exp(0.5 * (0.3 + 0.6 * D.col(2))) % dataRng.randn(static_cast<int>(N), 1);
    Hierarchy h(N, {});
    telvo::Random s1(6, 1), s2(6, 1);
    MockEstimator p1(&s1), p2(&s2);
    auto direct = makeScale(p1, h);
    auto block = makeScale(p2, h);
    block->block_likelihood = [](const arma::mat& A, arma::mat B, const arma::vec& v) {
        if (!v.is_empty()) B.col(0) = v;
        return arma::accu(telvo::logNormPDF(arma::vec(A.col(0)), arma::vec(B.col(0))));
    };
    const arma::mat A = r;
    for (int it = 0; it < 20; ++it) {
        direct->_draw_log_scale(r, D);
        block->_draw_log_scale(A, arma::mat(N, 1, arma::fill::ones), arma::mat(), D);
        ASSERT_TRUE(arma::approx_equal(direct->gamma, block->gamma, "absdiff", 1e-12)) << it;
    }
    EXPECT_GT(direct->tuneResults().results.at(0).accepted, 0u);
}

// The maximum-likelihood fit of log v = W gamma to zero-mean residuals r by
// Newton's method: score W'(r^2/v - 1)/2, information W' diag(r^2/v) W / 2.
arma::vec logLinearVarianceML(const arma::mat& W, const arma::vec& r) {
    arma::vec g(W.n_cols, arma::fill::zeros);
    g[0] = std::log(arma::mean(arma::square(r)));
    for (int it = 0; it < 50; ++it) {
        const arma::vec ratio = arma::square(r) / arma::exp(W * g);
        const arma::vec score = 0.5 * W.t() * (ratio - 1.0);
        const arma::mat info = 0.5 * W.t() * (W.each_col() % ratio);
        const arma::vec step = arma::solve(info, score);
        g += step;
        if (arma::norm(step) < 1e-12) break;
    }
    return g;
}

// The first sweep starts each step at twice its coefficient's spread on the
// design, 2 sqrt(2 / sum w^2), so that untuned steps already accept inside
// the band the acceptance check allows, whatever the units of the predictor.
TEST(LogScale, UntunedStepsAcceptInTheBandForAPredictorInAnyUnits) {
    const arma::uword N = 400;
    for (const double units : {1e-3, 1.0, 1e3}) {
        telvo::Random stream(45, 1);
        MockEstimator parent(&stream);
        Hierarchy h(N, {});
        auto m = makeScale(parent, h);
        arma::mat D(N, 3, arma::fill::ones);
        D.col(2) = units * stream.randn(static_cast<int>(N), 1);
        const arma::mat W = D.cols(1, 2);
        const arma::vec truth = {-0.5, 0.8 / units};
        const arma::vec r = arma::sqrt(arma::exp(W * truth)) % stream.randn(static_cast<int>(N), 1);
        m->gamma = logLinearVarianceML(W, r);
        for (int it = 0; it < 2000; ++it) m->_draw_log_scale(r, D);
        const tune_results t = m->tuneResults();
        for (arma::uword k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(t.results.at(k).multiplier, 2.0 * std::sqrt(2.0 / arma::dot(W.col(k), W.col(k))))
                << units << " " << k;
            EXPECT_FALSE(t.results.at(k).fails()) << units << " " << k << " rate " << t.results.at(k).rate();
        }
    }
}

TEST(LogScale, SweepPosteriorAgreesWithTheMaximumLikelihoodFit) {
    const arma::uword N = 1000;
    telvo::Random stream(44, 1);
    MockEstimator parent(&stream);
    Hierarchy h(N, {});
    auto m = makeScale(parent, h);
    arma::mat D(N, 3, arma::fill::ones);
    D.col(2) = stream.randn(static_cast<int>(N), 1);
    const arma::vec truth = {-0.5, 0.8};
    const arma::mat W = D.cols(1, 2);
    const arma::vec r = arma::sqrt(arma::exp(W * truth)) % stream.randn(static_cast<int>(N), 1);
    const arma::vec ml = logLinearVarianceML(W, r);

    const int burn = 1000, keep = 8000;
    arma::mat draws(keep, 2);
    for (int it = 0; it < burn + keep; ++it) {
        m->_draw_log_scale(r, D);
        if (it < burn / 2 && (it + 1) % 100 == 0) m->tune();
        if (it >= burn) draws.row(it - burn) = m->gamma.t();
    }
    // Under the flat prior the posterior is close to N(ml, inverse
    // information at ml), the information being W'W/2 at the fit.
    const arma::mat info = 0.5 * W.t() * (W.each_col() % (arma::square(r) / arma::exp(W * ml)));
    const arma::vec sd = arma::sqrt(arma::diagvec(arma::inv_sympd(info)));
    for (arma::uword k = 0; k < 2; ++k) {
        const auto mean = batchMeans(draws.col(k), [](const arma::vec& x) { return arma::mean(x); });
        EXPECT_NEAR(mean.value, ml[k], 4.0 * mean.se + 0.05 * sd[k]) << k;
        EXPECT_NEAR(arma::stddev(draws.col(k)) / sd[k], 1.0, 0.12) << k;
        EXPECT_NEAR(ml[k], truth[k], 4.0 * sd[k]) << k;
    }
    // The tuned steps accept in the band the acceptance check allows.
    for (const tune_obj& t : m->tuneResults().results) EXPECT_FALSE(t.fails()) << t.rate();
}

}  // namespace
}  // namespace telvo::sem
