// telvo::sem::NBinomial built with the factory's arguments: its likelihood
// against the negative-binomial density, its parameter layout and refusals,
// and its draw against an independent maximum-likelihood fit and a two-level
// truth.

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/likelihood.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/polya_gamma/pg_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::Hierarchy;
using telvo::test::makeCount;
using telvo::test::MockEstimator;
using telvo::test::PgArguments;

const std::string computational =
    "ERROR: The negative binomial outcome model ran into a computational error.\n"
    "       This often happens due to small sample sizes or the dispersion\n"
    "       parameter is empirically underidentified.\n"
    "       Try fixing the dispersion to a small value (e.g., 0.1).";

// Columns: 0 y, 1 the constant, 2 x; log mean g0 + g1 x, dispersion s.
arma::mat countData(const arma::uword& n, const double& g0, const double& g1, const double& s, telvo::Random& rng) {
    arma::mat data(n, 3, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(n), 1);
    for (arma::uword i = 0; i < n; ++i)
        data(i, 0) = telvo::test::negativeBinomialDraw(rng, std::exp(g0 + g1 * data(i, 2)), 1.0 / s);
    return data;
}

TEST(NBinomial, LikelihoodIsTheNegativeBinomialDensity) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(5, {});
    auto m = makeCount(parent, PgArguments(), flat);
    arma::mat data = {{0, 1, 0.2}, {1, 1, -1.0}, {5, 1, 0.7}, {20, 1, 2.0}, {3, 1, -3.0}};
    for (const double s : {0.25, 1.0, 4.0}) {
        m->dispersion = s;
        m->beta = {0.3, 0.9};
        const arma::vec ll = m->logLikelihood(data, 0);
        const double r = 1.0 / s;
        for (arma::uword i = 0; i < data.n_rows; ++i) {
            const double p = 1.0 / (1.0 + std::exp(0.3 + 0.9 * data(i, 2)));
            const double exact = std::log(boost::math::pdf(boost::math::negative_binomial_distribution<double>(r, p),
                                                           data(i, 0)));
            EXPECT_NEAR(ll[i], exact, 1e-10 * std::fabs(exact) + 1e-12) << "row " << i << ", s " << s;
        }
        // Expected counts r exp(eta).
        EXPECT_NEAR(m->predicted(data)(2, 0), r * std::exp(0.3 + 0.9 * 0.7), 1e-12);
    }
    // A count outside the support is a domain error, as the density's own.
    data(0, 0) = -1.0;
    EXPECT_THROW(m->logLikelihood(data, 0), std::domain_error);
}

TEST(NBinomial, TableCountsHaveTheirExpectedNumberAndSpread) {
    // E[tables | y, r] = sum_i sum_{k < y_i} r / (r + k) with variance
    // sum_i sum_k p_k (1 - p_k): 0 for y = 0, exactly 1 per row for y = 1,
    // 1.7873 (r = 0.5) and 2.9 (r = 2) for y = 5, 2.4804 and 5.2912 for
    // y = 20. The mixed rows share some positions and not others.
    telvo::Random rng(3, 1);
    const std::vector<arma::vec> designs = {arma::vec(20, arma::fill::zeros), arma::vec(20, arma::fill::ones),
                                            arma::vec(20, arma::fill::value(5.0)),
                                            arma::vec(20, arma::fill::value(20.0)),
                                            arma::vec{0.0, 1.0, 3.0, 7.0, 7.0, 20.0, 2.5, 1024.0}};
    for (const arma::vec& y : designs)
        for (const double r : {0.5, 2.0}) {
            double exact = 0.0, variance = 0.0;
            for (const double v : y)
                for (double k = 0.0; k < v; k += 1.0) {
                    exact += r / (r + k);
                    variance += r / (r + k) * (1.0 - r / (r + k));
                }
            const int n = 4000;
            double sum = 0.0, sum2 = 0.0;
            for (int i = 0; i < n; ++i) {
                const double t = tableCount(y, 1.0 / r, rng);
                sum += t;
                sum2 += t * t;
            }
            const double mean = sum / n;
            if (variance == 0.0) {
                EXPECT_EQ(mean, exact) << "first rows " << y[0] << ", r " << r;
                continue;
            }
            EXPECT_NEAR(mean, exact, 4.0 * std::sqrt(variance / n)) << "first rows " << y[0] << ", r " << r;
            // The sample variance's standard error is about variance sqrt(2 / n).
            EXPECT_NEAR(sum2 / n - mean * mean, variance, 5.0 * variance * std::sqrt(2.0 / n))
                << "first rows " << y[0] << ", r " << r;
        }
}

TEST(NBinomial, LargeCountsHaveTheirExpectedTablesInBoundedTime) {
    // Past 1024 customers a row's tables come from one binomial draw with
    // the exact mean r (psi(r + y) - psi(r)) and variance.
    telvo::Random rng(9, 2);
    const auto start = std::chrono::steady_clock::now();
    for (const double y : {1025.0, 5000.0, 1e6, 7e10, 0x1p53})
        for (const double r : {0.5, 2.0, 300.0}) {
            const double mean = r * (boost::math::digamma(r + y) - boost::math::digamma(r));
            const double variance = mean - r * r * (boost::math::trigamma(r) - boost::math::trigamma(r + y));
            const int n = 400;
            double sum = 0.0, sum2 = 0.0;
            for (int i = 0; i < n; ++i) {
                const double t = tableCount(arma::vec{y}, 1.0 / r, rng);
                sum += t;
                sum2 += t * t;
            }
            EXPECT_NEAR(sum / n, mean, 4.0 * std::sqrt(variance / n)) << "y " << y << ", r " << r;
            EXPECT_NEAR(sum2 / n - (sum / n) * (sum / n), variance, 0.35 * variance) << "y " << y << ", r " << r;
        }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST(NBinomial, ParametersStartsAndRefusals) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(6, {});
    auto m = makeCount(parent, PgArguments(), flat);
    // [s, b0 - log s, b1]; the start vector holds b0 as stored.
    m->addStarts(arma::vec{0.5, 1.0, 0.25});
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{0.5, 1.0 - std::log(0.5), 0.25}, "absdiff", 1e-15));
    EXPECT_EQ(m->n_estimated(), 2u);
    EXPECT_DOUBLE_EQ(m->postDraw(arma::mat())[0], std::exp(1.0 - std::log(0.5)));

    PgArguments noIntercept;
    noIntercept.hasIntercept = false;
    try {
        makeCount(parent, noIntercept, flat);
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_NE(std::string(e.what()).find("Count Data requires having an interecpt."), std::string::npos);
    }

    PgArguments withMissing;
    withMissing.missing = {1};
    auto incomplete = makeCount(parent, withMissing, flat);
    const std::vector<std::pair<std::function<void()>, std::string>> userErrors = {
        {[&] { m->constraint(parameter_type::residual_variance, 0, 0); },
         "ERROR: Negative Binomial models have no residual variance."},
        {[&] { incomplete->addLL(new estimator::likelihood, estimator::observations); },
         "ERROR: Incomplete count variables cannot serve as a predictor."},
        {[&] { m->constraint(parameter_type::totalvar, 0, 0); }, "ERROR: The variance shares"},
        {[&] { m->constraint(parameter_type::iceptvar, 0, 0); }, "ERROR: The variance shares"},
    };
    for (const auto& [call, text] : userErrors) {
        try {
            call();
            FAIL() << text;
        } catch (const telvo::error_debug& e) {
            FAIL() << "an internal error: " << e.what();
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
        }
    }
    EXPECT_NO_THROW(incomplete->addLL(new estimator::likelihood, estimator::random_effects));
    EXPECT_THROW(m->constraint(parameter_type::residual_correlation, 0, 0), telvo::error_debug);
    EXPECT_THROW(m->addMulti(nullptr), telvo::error_debug);
    EXPECT_THROW(m->likelihoodFunc(1u, estimator::random_effects), telvo::error_debug);
}

TEST(NBinomial, TooFewTablesStopWithTheComputationalError) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(30, {});
    arma::mat data(30, 3, arma::fill::ones);
    data.col(2) = arma::linspace(-1, 1, 30);
    data.col(0).zeros();
    auto m = makeCount(parent, PgArguments(), flat);
    try {
        m->draw(data);
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()), computational);
    }
    // A fixed dispersion is never drawn, so the same data sample.
    auto fixed = makeCount(parent, PgArguments(), flat, false);
    fixed->addStarts(arma::vec{0.2, -1.0, 0.0});
    EXPECT_NO_THROW(telvo::test::runChain(*fixed, data, 5, 5));
    EXPECT_EQ(fixed->dispersion, 0.2);
}

TEST(NBinomial, SingleLevelPosteriorAgreesWithMaximumLikelihood) {
    telvo::Random rng(41, 1);
    MockEstimator parent(&rng);
    const arma::uword N = 600;
    arma::mat data = countData(N, 0.5, 0.4, 0.5, rng);
    const arma::vec y = data.col(0), x = data.col(2);
    // ML in the reported parameters: log-mean intercept g0, slope g1 and
    // log s, the dispersion.
    const telvo::test::MlFit ml = telvo::test::newtonFit(
        [&](const arma::vec& t) {
            const double s = std::exp(t[2]), r = 1.0 / s;
            double ll = 0.0;
            for (arma::uword i = 0; i < N; ++i) {
                const double eta = t[0] + t[1] * x[i] - std::log(r);
                ll += std::lgamma(y[i] + r) - std::lgamma(r) - std::lgamma(y[i] + 1.0) -
                      r * pg_common::softplus(eta) + y[i] * (eta - pg_common::softplus(eta));
            }
            return ll;
        },
        arma::vec{0.0, 0.0, 0.0});
    Hierarchy flat(N, {});
    auto m = makeCount(parent, PgArguments(), flat);
    m->addStarts(arma::vec{1.0, 0.0, 0.0});
    const arma::mat draws = telvo::test::runChain(*m, data, 100, 500);
    // params: s, g0, g1.
    for (arma::uword k = 1; k < 3; ++k) {
        const arma::vec chain = draws.row(k).t();
        const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::meanOf);
        EXPECT_NEAR(e.value, ml.estimate[k - 1], 0.25 * ml.se[k - 1] + 4.0 * e.se) << "coefficient " << k;
        EXPECT_NEAR(arma::stddev(chain), ml.se[k - 1], 0.15 * ml.se[k - 1]) << "coefficient " << k;
    }
    // The dispersion's prior, exp(-1/(2s)), pulls it upwards, so its median
    // is compared on the log scale within half an ML standard error.
    const arma::vec logS = arma::log(arma::vec(draws.row(0).t()));
    const telvo::test::McEstimate e = telvo::test::batchMeans(logS, telvo::test::medianOf);
    EXPECT_NEAR(e.value, ml.estimate[2], 0.5 * ml.se[2] + 4.0 * e.se);
}

// An intercept held at a constant is that of the log mean (the reported
// one): every draw keeps it, and the slope and the dispersion then agree with
// the maximum-likelihood fit at the held intercept and cover the truth, alone
// and beside a random intercept (whose centred redraw leaves a held
// coefficient alone).
TEST(NBinomial, HeldInterceptStaysAtItsValueAndTheRestAgreeWithTheTruth) {
    const double g0 = 0.5, g1 = 0.4, s = 0.5, psi = 0.3;
    for (const bool twoLevel : {false, true}) {
        SCOPED_TRACE(twoLevel ? "random intercept" : "single level");
        telvo::Random rng(twoLevel ? 47 : 45, 1);
        MockEstimator parent(&rng);
        const arma::uword J = 60, n = 10, N = J * n;
        arma::uvec cluster(N);
        for (arma::uword i = 0; i < N; ++i) cluster[i] = i / n;
        const arma::vec u = twoLevel ? arma::vec(std::sqrt(psi) * rng.randn(static_cast<int>(J), 1))
                                     : arma::vec(J, arma::fill::zeros);
        arma::mat data(N, 3, arma::fill::ones);
        data.col(2) = rng.randn(static_cast<int>(N), 1);
        for (arma::uword i = 0; i < N; ++i)
            data(i, 0) = telvo::test::negativeBinomialDraw(rng, std::exp(g0 + g1 * data(i, 2) + u[cluster[i]]),
                                                           1.0 / s);
        Hierarchy h(N, twoLevel ? std::vector<arma::uvec>{cluster} : std::vector<arma::uvec>{});
        PgArguments p;
        if (twoLevel) {
            p.random = {arma::uvec{1}};
            p.nLevels = 1;
            p.randomIntercept = {1};
        }
        auto m = makeCount(parent, p, h);
        m->heldIntercept = g0;
        // Starts far from the truth: dispersion 2, slope 0.
        m->addStarts(twoLevel ? arma::vec{0.5, 2.0, g0, 0.0} : arma::vec{2.0, g0, 0.0});
        m->addIndicator(arma::uvec{1}, estimator::indicator_coefficients);
        const arma::mat draws = telvo::test::runChain(*m, data, 200, 1000);
        const arma::uword at = twoLevel ? 1 : 0;  // params: [psi,] s, g0, g1
        EXPECT_LT(arma::abs(draws.row(at + 1) - g0).max(), 1e-12);
        EXPECT_GT(m->dispersionTuning.accepted, 0u);
        const arma::vec slope = draws.row(at + 2).t();
        const arma::vec logS = arma::log(arma::vec(draws.row(at).t()));
        const std::vector<std::pair<arma::vec, double>> drawn = {{slope, g1}, {logS, std::log(s)}};
        for (const auto& [chain, truth] : drawn) {
            EXPECT_LT(telvo::test::quantileOf(chain, 0.005), truth);
            EXPECT_GT(telvo::test::quantileOf(chain, 0.995), truth);
        }
        if (twoLevel) continue;
        // ML of the slope and log s with the intercept at g0.
        const arma::vec y = data.col(0), x = data.col(2);
        const telvo::test::MlFit ml = telvo::test::newtonFit(
            [&](const arma::vec& t) {
                const double r = std::exp(-t[1]);
                double ll = 0.0;
                for (arma::uword i = 0; i < N; ++i) {
                    const double eta = g0 + t[0] * x[i] - std::log(r);
                    ll += std::lgamma(y[i] + r) - std::lgamma(r) - std::lgamma(y[i] + 1.0) -
                          r * pg_common::softplus(eta) + y[i] * (eta - pg_common::softplus(eta));
                }
                return ll;
            },
            arma::vec{0.0, 0.0});
        const telvo::test::McEstimate e = telvo::test::batchMeans(slope, telvo::test::meanOf);
        EXPECT_NEAR(e.value, ml.estimate[0], 0.25 * ml.se[0] + 4.0 * e.se);
        EXPECT_NEAR(arma::stddev(slope), ml.se[0], 0.15 * ml.se[0]);
        // The dispersion's prior pulls it upwards (see the free fit above).
        const telvo::test::McEstimate d = telvo::test::batchMeans(logS, telvo::test::medianOf);
        EXPECT_NEAR(d.value, ml.estimate[1], 0.5 * ml.se[1] + 4.0 * d.se);
    }
}

TEST(NBinomial, TwoLevelRandomInterceptRecoversTheTruth) {
    telvo::Random rng(43, 1);
    MockEstimator parent(&rng);
    const arma::uword J = 80, n = 15, N = J * n;
    const double psi = 0.3, s = 0.5;
    arma::uvec cluster(N);
    arma::mat data(N, 3, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    const arma::vec u = std::sqrt(psi) * rng.randn(static_cast<int>(J), 1);
    for (arma::uword i = 0; i < N; ++i) {
        cluster[i] = i / n;
        data(i, 0) = telvo::test::negativeBinomialDraw(rng, std::exp(0.5 + 0.4 * data(i, 2) + u[cluster[i]]), 1.0 / s);
    }
    Hierarchy two(N, {cluster});
    PgArguments p;
    p.random = {arma::uvec{1}};
    p.nLevels = 1;
    p.randomIntercept = {1};
    auto m = makeCount(parent, p, two);
    m->addStarts(arma::vec{0.5, 1.0, 0.0, 0.0});
    const arma::mat draws = telvo::test::runChain(*m, data, 100, 250);
    // params: psi, s, g0, g1; the truth inside the central 99 % interval.
    const std::vector<double> truth = {psi, s, 0.5, 0.4};
    for (arma::uword k = 0; k < 4; ++k) {
        const arma::vec chain = draws.row(k).t();
        EXPECT_LT(telvo::test::quantileOf(chain, 0.005), truth[k]) << k;
        EXPECT_GT(telvo::test::quantileOf(chain, 0.995), truth[k]) << k;
    }
    EXPECT_TRUE(m->marginal_logLikelihood(data).has_nan());
}

TEST(NBinomial, ImputedCountsFollowTheModel) {
    telvo::Random rng(47, 1);
    MockEstimator parent(&rng);
    const arma::uword N = 200;
    arma::mat data(N, 3, arma::fill::ones);
    data.col(2).zeros();
    const arma::uvec missingRows = arma::regspace<arma::uvec>(0, 2, N - 1);
    data.col(0).fill(2.0);
    Hierarchy flat(N, {});
    PgArguments p;
    p.missing = missingRows;
    auto m = makeCount(parent, p, flat, false);
    // Held coefficients and dispersion: the imputations are NB with mean
    // r exp(b0) = 2 and variance mu + s mu^2 = 4.
    m->addStarts(arma::vec{0.5, std::log(2.0 * 0.5), 0.0});
    m->addIndicator(arma::uvec{}, estimator::indicator_coefficients);
    arma::vec values(800 * missingRows.n_elem);
    for (unsigned i = 0; i < 800; ++i) {
        m->draw(data);
        values.subvec(i * missingRows.n_elem, (i + 1) * missingRows.n_elem - 1) = data(missingRows, arma::uvec{0});
    }
    EXPECT_NEAR(arma::mean(values), 2.0, 4.0 * std::sqrt(4.0 / values.n_elem));
    EXPECT_NEAR(arma::var(values), 4.0, 0.2);
}

TEST(NBinomial, SmallSampleWithLargeCountsAgreesWithAnExactPosterior) {
    // 146 rows shaped like a survey of days absent from school: five binary
    // predictors (one a three-dummy age class), counts averaging about 18 and
    // reaching about 100, dispersion 0.8. The reference is a long random-walk
    // Metropolis chain on the exact negative-binomial posterior (flat
    // coefficients, p(s) ~ exp(-1/(2s))), with the posterior's Laplace
    // covariance as its proposal shape.
    telvo::Random rng(159, 1);
    MockEstimator parent(&rng);
    const arma::uword N = 146, p = 7;
    const arma::vec g = {2.9, -0.57, 0.08, -0.45, 0.09, 0.36, 0.29};
    arma::mat data(N, 1 + p, arma::fill::zeros);
    data.col(1).ones();
    for (arma::uword i = 0; i < N; ++i) {
        const double age = std::floor(4.0 * rng.runif());
        data(i, 2) = rng.runif() < 0.47;
        data(i, 3) = rng.runif() < 0.55;
        for (int a = 1; a <= 3; ++a) data(i, 3 + a) = age == a;
        data(i, 7) = rng.runif() < 0.4;
        data(i, 0) = telvo::test::negativeBinomialDraw(rng, std::exp(arma::dot(data(i, arma::span(1, p)), g)), 1.25);
    }
    ASSERT_GT(data.col(0).max(), 60.0);
    const arma::mat X = data.cols(1, p);
    const arma::vec y = data.col(0);
    // theta: the log-mean coefficients, then log s.
    auto logPosterior = [&](const arma::vec& t) {
        const double s = std::exp(t[p]), r = 1.0 / s;
        const arma::vec logMu = X * t.head(p);
        double lp = -1.0 / (2.0 * s) + t[p];
        for (arma::uword i = 0; i < N; ++i)
            lp += std::lgamma(y[i] + r) - std::lgamma(r) + r * std::log(r / (r + std::exp(logMu[i]))) +
                  y[i] * (logMu[i] - std::log(r + std::exp(logMu[i])));
        return lp;
    };
    arma::vec start = arma::zeros(p + 1);
    start[0] = std::log(arma::mean(y));
    const telvo::test::MlFit mode = telvo::test::newtonFit(logPosterior, start);
    const arma::mat step = 2.38 / std::sqrt(p + 1.0) * arma::chol(mode.covariance, "lower");
    const unsigned length = 200000;
    arma::mat reference(p + 1, length);
    arma::vec current = mode.estimate;
    double lp = logPosterior(current);
    telvo::Random walk(160, 1);
    for (unsigned t = 0; t < length; ++t) {
        const arma::vec proposal = current + step * walk.randn(static_cast<int>(p + 1), 1);
        const double lq = logPosterior(proposal);
        if (std::log(walk.runif()) < lq - lp) {
            current = proposal;
            lp = lq;
        }
        reference.col(t) = current;
    }
    reference.row(p) = arma::exp(reference.row(p));

    PgArguments a;
    a.fixed = arma::regspace<arma::uvec>(1, p);
    Hierarchy flat(N, {});
    auto m = makeCount(parent, a, flat);
    m->addStarts(arma::join_cols(arma::vec{1.0}, arma::zeros(p)));
    for (unsigned i = 0; i < 2000; ++i) {
        m->draw(data);
        if ((i + 1) % 100 == 0) m->tune();
    }
    const arma::mat draws = telvo::test::runChain(*m, data, 0, 30000);
    // params: s, then the log-mean coefficients.
    const tune_obj move = m->tuneResults().results.back();
    // The Newton proposal of the fixed-mean move is close to the log r
    // target's own normal approximation: most proposals are accepted.
    EXPECT_GT(move.rate(), 0.7);
    for (arma::uword k = 0; k <= p; ++k) {
        const arma::vec chain = draws.row(k == p ? 0 : k + 1).t();
        const arma::vec exact = reference.row(k).t();
        const auto stat = k == p ? telvo::test::medianOf : telvo::test::meanOf;
        const telvo::test::McEstimate e = telvo::test::batchMeans(chain, stat);
        const telvo::test::McEstimate x = telvo::test::batchMeans(exact, stat);
        EXPECT_NEAR(e.value, x.value, 4.0 * std::sqrt(e.se * e.se + x.se * x.se)) << "parameter " << k;
        EXPECT_NEAR(arma::stddev(chain), arma::stddev(exact), 0.1 * arma::stddev(exact)) << "parameter " << k;
    }
}

}  // namespace
}  // namespace telvo::sem
