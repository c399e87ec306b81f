// telvo::sem::Logistic built with the factory's arguments: its parameter
// layout, likelihoods, residuals and refusals by table, and its draw against
// an independent maximum-likelihood fit, a two-level truth and the agreement
// of its two imputation paths.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/likelihood.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/polya_gamma/pg_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::Hierarchy;
using telvo::test::makeLogistic;
using telvo::test::MockEstimator;
using telvo::test::PgArguments;

// Columns: 0 y, 1 the constant, 2 x.
arma::mat logitData(const arma::uword& n, const double& b0, const double& b1, telvo::Random& rng) {
    arma::mat data(n, 3, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(n), 1);
    for (arma::uword i = 0; i < n; ++i)
        data(i, 0) = rng.runif() < telvo::test::logistic(b0 + b1 * data(i, 2)) ? 1.0 : 0.0;
    return data;
}

TEST(Logistic, ParametersCountsAndTuningRecords) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(6, {});
    PgArguments s;
    auto m = makeLogistic(parent, s, flat, 0.3);
    EXPECT_EQ(m->params().n_elem, 2u);
    EXPECT_EQ(m->n_estimated(), 2u);
    const tune_results t = m->tuneResults();
    ASSERT_EQ(t.results.size(), 1u);
    EXPECT_EQ(t.results[0].multiplier, 0.3);
    EXPECT_EQ(t.results[0].kind, 1);
    EXPECT_TRUE(std::isnan(t.results[0].hi) && std::isnan(t.results[0].lo) && std::isnan(t.results[0].target));

    // One level with a random intercept and slope: Sigma's lower triangle
    // (3 entries) and the coefficients; held coefficients leave the count.
    Hierarchy two(6, {arma::uvec{0, 0, 1, 1, 2, 2}});
    PgArguments r;
    r.random = {arma::uvec{1, 2}};
    r.nLevels = 1;
    r.randomIntercept = {1};
    auto re = makeLogistic(parent, r, two);
    EXPECT_EQ(re->params().n_elem, 5u);
    EXPECT_EQ(re->n_estimated(), 5u);
    EXPECT_EQ(re->tuneResults().results.size(), 2u);
    re->addIndicator(arma::uvec{1}, estimator::indicator_coefficients);
    EXPECT_EQ(re->n_estimated(), 4u);
    re->addIndicator(arma::uvec{}, estimator::indicator_coefficients);
    EXPECT_EQ(re->fixedPositions.n_elem, 2u);
    // The start vector's residual slot is skipped: the variance stays 1.
    re->addStarts(arma::vec{2.0, 0.5, 1.0, 7.0, -0.25, 0.75});
    EXPECT_EQ(re->residVar(), 1.0);
    EXPECT_TRUE(arma::approx_equal(re->params(), arma::vec{2.0, 0.5, 1.0, -0.25, 0.75}, "absdiff", 1e-15));
}

TEST(Logistic, LikelihoodProbabilityAndResidualValues) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(4, {});
    PgArguments s;
    auto m = makeLogistic(parent, s, flat);
    // eta = b0 + b1 x at x = (0, 0, 800, -800).
    arma::mat data = {{1, 1, 0}, {0, 1, 0}, {1, 1, 800}, {0, 1, -800}};
    m->beta = {0.0, 1.0};
    const arma::vec ll = m->logLikelihood(data, 0);
    EXPECT_DOUBLE_EQ(ll[0], -std::log(2.0));
    EXPECT_DOUBLE_EQ(ll[1], -std::log(2.0));
    EXPECT_EQ(ll[2], 0.0);
    EXPECT_EQ(ll[3], 0.0);
    const arma::vec p = m->compute_predicted_prob(data);
    EXPECT_EQ(p[2], 1.0);
    EXPECT_EQ(p[3], 0.0);
    EXPECT_DOUBLE_EQ(m->logLikelihood(data), -2.0 * std::log(2.0));
    // With unit weights the working residual at eta = 0 is y - 1/2.
    m->omega.ones(4);
    const arma::mat r4 = m->residual(data);
    EXPECT_DOUBLE_EQ(r4(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(r4(1, 0), -0.5);
    EXPECT_DOUBLE_EQ(m->betaCovB(data, 0), 0.25);
    // Without random levels the marginal likelihood is the likelihood.
    EXPECT_TRUE(arma::approx_equal(m->marginal_logLikelihood(data), ll, "absdiff", 0.0));
    // Odds ratios, the fixed share and the logistic share.
    const arma::vec post = m->postDraw(data);
    EXPECT_EQ(post.n_elem, 4u);
    EXPECT_DOUBLE_EQ(post[1], std::exp(1.0));
}

TEST(Logistic, ClusterSumsAndOccasions) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    // Two clusters of three occasions; eta = b0 + b1 x with the random
    // intercepts held at 0.
    Hierarchy two(6, {arma::uvec{0, 0, 0, 1, 1, 1}});
    PgArguments s;
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    auto m = makeLogistic(parent, s, two);
    m->randomEffects[0].zeros();
    m->beta = {0.2, -0.7};
    arma::mat data = {{1, 1, 0.5}, {0, 1, -1.0}, {1, 1, 2.0}, {0, 1, 0.0}, {0, 1, 1.5}, {1, 1, -0.3}};
    const arma::vec rows = m->logLikelihood(data, 0);
    for (arma::uword i = 0; i < 6; ++i) {
        const double eta = 0.2 - 0.7 * data(i, 2);
        EXPECT_NEAR(rows[i], data(i, 0) * eta - std::log1p(std::exp(eta)), 1e-15);
    }
    const arma::vec clusters = m->logLikelihood(data, 1);
    ASSERT_EQ(clusters.n_elem, 2u);
    EXPECT_NEAR(clusters[0], arma::accu(rows.subvec(0, 2)), 1e-14);
    EXPECT_NEAR(clusters[1], arma::accu(rows.subvec(3, 5)), 1e-14);
    // Occasion t + lag of every cluster, and zeros past the last occasion.
    const arma::vec third = m->likelihoodFunc(1u, estimator::observations)(data, 1);
    EXPECT_NEAR(third[0], rows[2], 1e-15);
    EXPECT_NEAR(third[1], rows[5], 1e-15);
    EXPECT_TRUE(arma::all(m->likelihoodFunc(1u, estimator::observations)(data, 2) == 0.0));
}

TEST(Logistic, RefusalsAndConstraints) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(6, {});
    PgArguments s;
    auto m = makeLogistic(parent, s, flat);
    try {
        m->constraint(parameter_type::residual_variance, 0, 0);
        FAIL();
    } catch (const telvo::error_debug&) {
        FAIL() << "an internal error";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Logistic models have no residual variance.");
    }
    // A coefficient's proposal variance is 1/(N - 2); a share starts at 1.
    EXPECT_NO_THROW(m->constraint(parameter_type::fixed_coefficient, 1, 0));
    m->constraint(parameter_type::totalvar, 0, 0);
    EXPECT_EQ(m->totalVar, 1.0);
    const std::string distribution = "ERROR: Cannot obtain distribution for Logistic variables.";
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { m->addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in Logistic variables."},
        {[&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), predictor_term); },
         "ERROR: Cannot add distribution for Logistic variables."},
        {[&] { m->distributionFunc(variance_term); }, distribution},
        {[&] { m->compute_residual(arma::mat(), 0u); }, distribution},
        {[&] { m->likelihoodFunc(1u, estimator::random_effects); }, "ERROR: Cannot obtain likelihood for Logistic variables."},
        {[&] { m->constraint(parameter_type::residual_correlation, 0, 0); }, "Unrecognized constraint for Logistic model."},
    };
    for (const auto& [call, text] : cases) {
        try {
            call();
            FAIL() << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
}

TEST(Logistic, TooFewClustersForThePriorAreRefusedBeforeSampling) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy two(6, {arma::uvec{0, 0, 0, 1, 1, 1}});
    PgArguments s;
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    // Two clusters leave the default prior's gamma shape (n - 2) / 2 at 0;
    // the first prior is proper with any number.
    EXPECT_THROW(makeLogistic(parent, s, two)->checkPriors("y"), telvo::error);
    s.priors[1] = 1;
    EXPECT_NO_THROW(makeLogistic(parent, s, two)->checkPriors("y"));
}

TEST(Logistic, SingleLevelPosteriorAgreesWithMaximumLikelihood) {
    telvo::Random rng(21, 1);
    MockEstimator parent(&rng);
    arma::mat data = logitData(2000, -0.5, 1.0, rng);
    const arma::vec y = data.col(0), x = data.col(2);
    const telvo::test::MlFit ml = telvo::test::newtonFit(
        [&](const arma::vec& b) {
            double ll = 0.0;
            for (arma::uword i = 0; i < y.n_elem; ++i) {
                const double eta = b[0] + b[1] * x[i];
                ll += y[i] * eta - pg_common::softplus(eta);
            }
            return ll;
        },
        arma::vec{0.0, 0.0});
    Hierarchy flat(2000, {});
    auto m = makeLogistic(parent, PgArguments(), flat);
    const arma::mat draws = telvo::test::runChain(*m, data, 200, 1500);
    for (arma::uword k = 0; k < 2; ++k) {
        const arma::vec chain = draws.row(k).t();
        // The posterior mean within a quarter of the ML standard error of the
        // ML estimate, allowing for its Monte Carlo error; the posterior SD
        // within 10 % of the ML standard error.
        const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::meanOf);
        EXPECT_NEAR(e.value, ml.estimate[k], 0.25 * ml.se[k] + 4.0 * e.se) << "coefficient " << k;
        EXPECT_NEAR(arma::stddev(chain), ml.se[k], 0.1 * ml.se[k]) << "coefficient " << k;
    }
}

TEST(Logistic, TwoLevelRandomInterceptRecoversTheTruth) {
    telvo::Random rng(23, 1);
    MockEstimator parent(&rng);
    const arma::uword J = 80, n = 15, N = J * n;
    const double psi = 0.8;
    arma::uvec cluster(N);
    arma::mat data(N, 3, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    const arma::vec u = std::sqrt(psi) * rng.randn(static_cast<int>(J), 1);
    for (arma::uword i = 0; i < N; ++i) {
        cluster[i] = i / n;
        data(i, 0) = rng.runif() < telvo::test::logistic(-0.3 + 0.7 * data(i, 2) + u[cluster[i]]) ? 1.0 : 0.0;
    }
    Hierarchy two(N, {cluster});
    PgArguments s;
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    auto m = makeLogistic(parent, s, two);
    const arma::mat draws = telvo::test::runChain(*m, data, 300, 1500);
    // params: psi, b0, b1. The truth lies inside the central 99 % interval.
    const std::vector<double> truth = {psi, -0.3, 0.7};
    for (arma::uword k = 0; k < 3; ++k) {
        const arma::vec chain = draws.row(k).t();
        EXPECT_LT(telvo::test::quantileOf(chain, 0.005), truth[k]) << k;
        EXPECT_GT(telvo::test::quantileOf(chain, 0.995), truth[k]) << k;
    }
    // The variance shares that follow the odds ratios add up to 1.
    const arma::vec post = m->postDraw(data);
    EXPECT_NEAR(arma::accu(post.tail(3)), 1.0, 1e-12);
    // The random effects are not integrated out: no marginal likelihood.
    EXPECT_TRUE(m->marginal_logLikelihood(data).has_nan());
}

TEST(Logistic, DirectAndMetropolisImputationsAgree) {
    // A fixed coefficient vector makes the imputed outcome of a missing row
    // Bernoulli with the model's probability; the Metropolis path, scored by
    // the model's own likelihood, must reach the same share.
    const double eta0 = 0.8;
    double share[2];
    for (int path = 0; path < 2; ++path) {
        telvo::Random rng(31, 1);
        MockEstimator parent(&rng);
        telvo::Random gen(5, 2);
        arma::mat data = logitData(400, eta0, 0.0, gen);
        const arma::uvec missingRows = arma::regspace<arma::uvec>(0, 4, 399);
        data(missingRows, arma::uvec{0}).zeros();
        Hierarchy flat(400, {});
        PgArguments s;
        s.missing = missingRows;
        auto m = makeLogistic(parent, s, flat, 0.6);
        if (path == 1) {
            auto* own = new estimator::likelihood;
            own->functions.push_back(m->likelihoodFunc(estimator::observations));
            m->addLL(own, estimator::observations);
        }
        // Every coefficient held: only the imputations move.
        m->addIndicator(arma::uvec{}, estimator::indicator_coefficients);
        m->beta = {eta0, 0.0};
        double ones = 0.0;
        const unsigned iterations = 2000;
        for (unsigned i = 0; i < iterations; ++i) {
            m->draw(data);
            ones += arma::accu(data(missingRows, arma::uvec{0}));
        }
        share[path] = ones / (iterations * missingRows.n_elem);
        if (path == 1) EXPECT_GT(m->tuneResults().results[0].tried, 0u);
    }
    const double p = telvo::test::logistic(eta0);
    // Binomial standard error of 200000 draws, inflated for the Metropolis
    // path's autocorrelation.
    const double se = std::sqrt(p * (1.0 - p) / (2000.0 * 100.0));
    EXPECT_NEAR(share[0], p, 4.0 * se);
    EXPECT_NEAR(share[1], p, 8.0 * se);
}

}  // namespace
}  // namespace telvo::sem
