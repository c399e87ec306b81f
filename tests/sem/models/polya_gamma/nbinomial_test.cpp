// telvo::sem::NBinomial built with the factory's arguments: its likelihood
// against the negative-binomial density, its parameter layout and refusals,
// and its draw against an independent maximum-likelihood fit and a two-level
// truth.

#include <cmath>
#include <string>

#include <boost/math/distributions/negative_binomial.hpp>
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

TEST(NBinomial, TableCountsHaveTheirExpectedNumber) {
    // E[tables | y, r] = sum_{k < y} r / (r + k): 0 for y = 0, exactly 1 for
    // y = 1, 1.7873 (r = 0.5) and 2.9 (r = 2) for y = 5, 2.4804 and 5.2912
    // for y = 20.
    telvo::Random rng(3, 1);
    for (const double y : {0.0, 1.0, 5.0, 20.0})
        for (const double r : {0.5, 2.0}) {
            double exact = 0.0, variance = 0.0;
            for (double k = 0.0; k < y; k += 1.0) {
                exact += r / (r + k);
                variance += r / (r + k) * (1.0 - r / (r + k));
            }
            const int n = 20000;
            const double mean = tableCount(arma::vec(n, arma::fill::value(y)), 1.0 / r, rng) / n;
            if (y <= 1.0)
                EXPECT_EQ(mean, y);
            else
                EXPECT_NEAR(mean, exact, 4.0 * std::sqrt(variance / n)) << "y " << y << ", r " << r;
        }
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

}  // namespace
}  // namespace telvo::sem
