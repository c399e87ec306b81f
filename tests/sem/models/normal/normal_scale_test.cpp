// telvo::sem::NormalScale: with one variance for every row it is Normal
// (draws, likelihoods and autosolver terms compared directly), its parameter
// layout and refusals, the recovery of a location-scale model, and the
// agreement of the three ways of imputing a missing outcome.

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/normal/normal_scale.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"
#include "tests/sem/models/term_agreement.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;

std::unique_ptr<NormalScale> makeScaleModel(const MockEstimator& parent, const NormalArguments& s,
                                            const Hierarchy& h) {
    std::vector<std::vector<estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<NormalScale>(&parent, s.missing, s.outcome, s.fixed, std::vector<estimator::compute>{},
                                         s.random, randomComputes, s.phantom, s.nLevels, 0u, h.index, s.priors,
                                         s.drawResid, s.hasIntercept, s.randomIntercept);
}

std::unique_ptr<LogScale> makeVariance(const MockEstimator& parent, const arma::uvec& columns, const Hierarchy& h) {
    return std::make_unique<LogScale>(&parent, columns, std::vector<estimator::compute>{}, 0u, 0u, h.index);
}

// J clusters of m rows: columns 0 y, 1 the constant, 2 x, 3 w.
arma::mat twoLevelData(const arma::uword& J, const arma::uword& m, telvo::Random& rng, arma::uvec& cluster) {
    const arma::uword N = J * m;
    cluster = arma::regspace<arma::uvec>(0, N - 1) / m;
    arma::mat D(N, 4, arma::fill::ones);
    D.col(2) = rng.randn(static_cast<int>(N), 1);
    D.col(3) = rng.randn(static_cast<int>(N), 1);
    const arma::vec u = 0.6 * rng.randn(static_cast<int>(J), 1);
    D.col(0) = 1.0 + 0.5 * D.col(2) + u.elem(cluster) + rng.randn(static_cast<int>(N), 1);
    return D;
}

NormalArguments slopeArguments() {
    NormalArguments s;
    s.fixed = {1, 2, 3};
    s.random = {arma::uvec{1, 2}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    s.drawResid = false;
    return s;
}

// With an intercept-only variance model held at log sigma2 every row has the
// variance sigma2, and the model is Normal with sigma2 held: built on equal
// streams the two draw the same coefficients, random effects and covariance
// matrices (the draws agree exactly when the conditional means and Cholesky
// factors do), and give the same likelihoods and autosolver terms.
TEST(NormalScale, WithOneVarianceItIsNormal) {
    telvo::Random dataRng(9, 0);
    arma::uvec cluster;
    const arma::mat data = twoLevelData(6, 5, dataRng, cluster);
    Hierarchy h(30, {cluster});
    const double sigma2 = 1.7;
    const NormalArguments s = slopeArguments();

    telvo::Random streamA(31, 1), streamB(31, 1);
    MockEstimator parentA(&streamA), parentB(&streamB);
    auto normal = telvo::test::makeNormal(parentA, s, h);
    normal->sigma2 = sigma2;
    auto scale = makeScaleModel(parentB, s, h);
    auto variance = makeVariance(parentB, arma::uvec{1}, h);
    variance->gamma = {std::log(sigma2)};
    variance->addIndicator(arma::uvec(), estimator::indicator_coefficients);
    scale->addLogScale(variance.get());

    arma::mat dA = data, dB = data;
    for (int it = 0; it < 3; ++it) {
        normal->draw(dA);
        scale->draw(dB);
        ASSERT_TRUE(arma::approx_equal(normal->beta, scale->beta, "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(normal->Us[0], scale->Us[0], "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(normal->Sigma[0], scale->Sigma[0], "reldiff", 1e-9)) << it;
    }
    EXPECT_NEAR(scale->meanResidVar, sigma2, 1e-12);
    EXPECT_NEAR(scale->totalVar, normal->totalVar, 1e-9);

    const auto same = telvo::test::expectSameMatrix;
    same(normal->logLikelihood(data, 0), scale->logLikelihood(data, 0), "rows");
    same(normal->logLikelihood(data, 1), scale->logLikelihood(data, 1), "clusters");
    EXPECT_NEAR(normal->compute_LL_node(0.0, data), scale->compute_LL_node(7.0, data), 1e-9);
    same(normal->marginal_logLikelihood(data), scale->marginal_logLikelihood(data), "marginal");
    same(normal->compute_Us_LL(data, 1), scale->compute_Us_LL(data, 1), "random effects");
    EXPECT_NEAR(normal->betaCovB(data, 2), scale->betaCovB(data, 2), 1e-12);

    // The multivariate term of two coefficients' predictors: the same
    // precision and precision-weighted mean for every unit of the target
    // (Normal may keep one precision row for all units).
    const autosolver::solution xw = autosolver::solution::multivariate(
        {autosolver::solution::constant(1, 2), autosolver::solution::constant(2, 3)}, {1, 2});
    telvo::test::expectSameTerms(*normal, *scale, data, autosolver::solution::constant(1, 2), xw, 30, 6, sigma2);
}

TEST(NormalScale, ParameterLayoutStartsAndRefusals) {
    telvo::Random dataRng(10, 0);
    arma::uvec cluster;
    const arma::mat data = twoLevelData(4, 3, dataRng, cluster);
    Hierarchy h(12, {cluster});
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);

    NormalArguments flat;
    flat.fixed = {1, 2};
    Hierarchy none(12, {});
    auto single = makeScaleModel(parent, flat, none);
    // Before the first draw the summaries are zero.
    EXPECT_TRUE(arma::approx_equal(single->params(), arma::vec(6, arma::fill::zeros), "absdiff", 0.0));
    EXPECT_EQ(single->n_estimated(), 2u);
    try {
        single->residVar(data);
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "No LogScale link.");
    }

    auto m = makeScaleModel(parent, slopeArguments(), h);
    // Covariance triangle, then the coefficients: no residual-variance slot.
    m->addStarts(arma::vec{2.0, 0.5, 1.0, 0.1, 0.2, 0.3});
    EXPECT_TRUE(arma::approx_equal(m->Sigma[0], arma::mat{{2.0, 0.5}, {0.5, 1.0}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(m->beta, arma::vec{0.1, 0.2, 0.3}, "absdiff", 0.0));
    EXPECT_EQ(m->n_estimated(), 6u);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    v->gamma = {0.0, 1.0};
    m->addLogScale(v.get());
    m->meanResidVar = 1.25;
    m->quantileResidVar = {0.5, 1.0, 1.5};
    const arma::vec p = m->params();
    ASSERT_EQ(p.n_elem, 3u + 4u + 3u);
    EXPECT_TRUE(arma::approx_equal(p.subvec(3, 6), arma::vec{0.5, 1.0, 1.25, 1.5}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(m->residVar(data), arma::exp(data.col(3)), "absdiff", 1e-12));
    // The variance model's constraints score with the outcome's likelihood.
    EXPECT_NEAR(v->likelihood_callback(0.0, data), m->logLikelihood(data), 1e-12);
    m->addIndicator(arma::uvec{0, 2}, estimator::indicator_coefficients);
    EXPECT_EQ(m->n_estimated(), 2u + 3u);
    m->addIndicator(arma::uvec(), estimator::random_indicators);

    auto expectError = [](const std::function<void()>& f, const std::string& text, const bool& user) {
        try {
            f();
            ADD_FAILURE() << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_FALSE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        } catch (const telvo::error& e) {
            EXPECT_TRUE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expectError([&] { m->addIndicator(arma::uvec{4}, estimator::random_indicators); },
                "ERROR: Labeled random effects not allowed in models with variance models.\n"
                "       Use LATENT command instead.",
                true);
    expectError([&] { m->addLogScale(nullptr); }, "Cannot set null LogScale model.", false);
    expectError([&] { m->constraint(parameter_type::residual_variance, 0, 0); },
                "ERROR: The residual variance of an outcome with a variance model cannot carry a label:\n"
                "       its residual variances come from the variance model. Remove the label.",
                true);
    expectError([&] { m->constraint(parameter_type::residual_correlation, 0, 0); },
                "Unrecognized constraint for NormalScale model.", false);
    expectError([&] { m->compute_LL_correlation(1.0, data); }, "ERROR: Scale models do not support phantom variables.",
                true);
    expectError([&] { m->compute_LL_correlation_L(1.0, data, 1); },
                "ERROR: Scale models do not support phantom variables.", true);
    expectError([&] { m->distributionFunc(variance_term); },
                "ERROR: Cannot obtain distribution for NormalScale variables.", false);
    expectError([&] { m->distributionFunc(phantom_term, autosolver::solution(), 0)(data, autosolver::normal()); },
                "Cannot be null distribution for NormalScale solving Phantom.", false);
    expectError([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), computed_term); }, "Unable to set autosolver for NormalScale.", false);
    expectError([&] { m->likelihoodFunc(1u, estimator::random_effects); },
                "ERROR: Cannot obtain likelihood for NormalScale variables.", false);
    expectError([&] { m->transformed(data); }, "No transformation present.", false);
    NormalArguments withPhantom = slopeArguments();
    withPhantom.phantom = {arma::uvec{3}};
    expectError([&] { makeScaleModel(parent, withPhantom, h); },
                "ERROR: Phantom variable are not allowed with variance models.", true);
}

// With case variances that differ, the autosolver terms weight every row by
// 1/s_i: per row the conjugate update, per cluster the sums of a_i^2/s_i and
// a_i (y_i - r_i)/s_i, and for a scalar target their totals (hand formulas).
TEST(NormalScale, AutosolverTermsWeightEachRowByItsVariance) {
    const arma::uvec cl = {0, 0, 1, 1};
    Hierarchy h(4, {cl});
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    Hierarchy rows(4, {});
    auto m = makeScaleModel(parent, s, rows);
    auto v = makeVariance(parent, arma::uvec{3}, h);
    v->gamma = {1.0};
    m->addLogScale(v.get());
    m->beta = {1.0, 2.0};
    // Columns 0 y, 1 the constant, 2 x, 3 the log variance of the row.
    const arma::mat data = {{3.0, 1.0, 1.0, 0.0}, {1.0, 1.0, 0.0, std::log(2.0)},
                            {0.0, 1.0, -1.0, 0.0}, {5.0, 1.0, 1.0, std::log(4.0)}};
    const arma::vec sv = {1.0, 2.0, 1.0, 4.0};
    // The target is x (coefficient 1, column 2): a_i = 2, y_i - r_i = y_i - 1.
    const arma::vec yB = data.col(0) - 1.0;
    const autosolver::solution x = autosolver::solution::constant(1, 2);
    const autosolver::normal prior(arma::vec{0.5, -0.5, 0.0, 1.0}, arma::vec{1.0, 2.0, 0.5, 3.0});
    const autosolver::normal row = m->distributionFunc(predictor_term, x, 0)(data, prior);
    for (arma::uword i = 0; i < 4; ++i) {
        const double d = 4.0 * prior.variance[i] + sv[i];
        EXPECT_NEAR(row.variance[i], prior.variance[i] * sv[i] / d, 1e-12) << i;
        EXPECT_NEAR(row.mean[i], (2.0 * prior.variance[i] * yB[i] + sv[i] * prior.mean[i]) / d, 1e-12) << i;
    }
    // The same target held per cluster: the model's rows must then name
    // their clusters, so this model sits in the two-cluster index.
    auto mc = makeScaleModel(parent, s, h);
    mc->addLogScale(v.get());
    mc->beta = {1.0, 2.0};
    const autosolver::normal in(arma::vec{0.2, -0.1}, arma::vec{1.0, 0.5});
    const autosolver::normal up = mc->distributionFunc(predictor_term, x, 1)(data, in);
    for (arma::uword j = 0; j < 2; ++j) {
        double P = 0.0, S = 0.0;
        for (arma::uword i = 2 * j; i < 2 * j + 2; ++i) {
            P += 4.0 / sv[i];
            S += 2.0 * yB[i] / sv[i];
        }
        const double u = in.variance[j] / (in.variance[j] * P + 1.0);
        EXPECT_NEAR(up.variance[j], u, 1e-12) << j;
        EXPECT_NEAR(up.mean[j], (in.mean[j] / in.variance[j] + S) * u, 1e-12) << j;
    }
    // A scalar target with multiplier 2 on every row.
    const double P = arma::accu(4.0 / sv), S = arma::accu(2.0 * yB / sv);
    const autosolver::normal_1D flat = m->distributionFunc(parameter_term, x)(data, autosolver::normal_1D(0.0, arma::datum::inf));
    EXPECT_NEAR(flat.mean, S / P, 1e-12);
    EXPECT_NEAR(flat.variance, 1.0 / P, 1e-12);
    const autosolver::normal_1D proper = m->distributionFunc(parameter_term, x)(data, autosolver::normal_1D(1.0, 0.25));
    EXPECT_NEAR(proper.variance, 0.25 / (0.25 * P + 1.0), 1e-12);
    EXPECT_NEAR(proper.mean, (1.0 / 0.25 + S) * proper.variance, 1e-12);
    // The per-case log densities use the row's own variance.
    const arma::vec e = data.col(0) - 1.0 - 2.0 * data.col(2);
    EXPECT_TRUE(arma::approx_equal(m->logLikelihood(data, 0), arma::vec(-0.5 * arma::square(e) / sv - 0.5 * arma::log(sv) - 0.9189385332046728), "absdiff", 1e-12));
}

// The marginal likelihood integrates the random effects out: per cluster
// the dense normal density with covariance diag(s) + Z Sigma Z' (oracle).
TEST(NormalScale, MarginalLikelihoodHasTheCaseVariancesOnItsDiagonal) {
    telvo::Random dataRng(12, 0);
    arma::uvec cluster;
    const arma::mat data = twoLevelData(2, 4, dataRng, cluster);
    Hierarchy h(8, {cluster});
    telvo::Random stream(13, 1);
    MockEstimator parent(&stream);
    auto m = makeScaleModel(parent, slopeArguments(), h);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    v->gamma = {0.2, 0.7};
    m->addLogScale(v.get());
    m->beta = {0.9, 0.4, -0.2};
    m->Sigma[0] = {{0.6, 0.1}, {0.1, 0.3}};
    const arma::vec sv = arma::exp(0.2 + 0.7 * data.col(3));
    const arma::vec r = data.col(0) - data.cols(1, 3) * m->beta;
    const arma::vec got = m->marginal_logLikelihood(data);
    ASSERT_EQ(got.n_elem, 2u);
    for (arma::uword c = 0; c < 2; ++c) {
        const arma::uvec rows = arma::find(cluster == c);
        const arma::mat Z = data.submat(rows, arma::uvec{1, 2});
        const arma::mat S = arma::diagmat(arma::vec(sv.elem(rows))) + Z * m->Sigma[0] * Z.t();
        const arma::vec e = r.elem(rows);
        const double exact = -0.5 * (rows.n_elem * std::log(2.0 * M_PI) + arma::log_det_sympd(S) +
                                     arma::as_scalar(e.t() * arma::solve(S, e)));
        EXPECT_NEAR(got[c], exact, 1e-10) << c;
    }
}

// y = 1 + 0.5 x + e, log var(e) = -0.5 + 0.8 w: the chain recovers the
// coefficients of both equations.
struct LocationScale {
    arma::mat data;
    arma::vec beta = {1.0, 0.5};
    arma::vec gamma = {-0.5, 0.8};
};

LocationScale locationScale(const arma::uword& N, telvo::Random& rng) {
    LocationScale d;
    d.data.ones(N, 5);
    d.data.col(2) = rng.randn(static_cast<int>(N), 1);
    d.data.col(3) = rng.randn(static_cast<int>(N), 1);
    const arma::vec sd = arma::exp(0.5 * (d.gamma[0] + d.gamma[1] * d.data.col(3)));
    d.data.col(0) = d.beta[0] + d.beta[1] * d.data.col(2) + sd % rng.randn(static_cast<int>(N), 1);
    return d;
}

// Runs a NormalScale of y on (1, x) with variance model (1, w); returns the
// draws of (beta, gamma, the first missing value) after burn-in.
arma::mat runLocationScale(arma::mat data, const arma::uvec& missing, const int& path, const arma::uword& seed) {
    const arma::uword N = data.n_rows;
    Hierarchy h(N, {});
    telvo::Random stream(seed, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    s.missing = missing;
    auto m = makeScaleModel(parent, s, h);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    m->addLogScale(v.get());
    if (path > 0) {
        // Another model that reads y with a flat likelihood: the imputation
        // then runs by Metropolis (path 1) or by slice sampling (path 2), and
        // both target the model's own conditional.
        NormalScale* self = m.get();
        auto* ll = new estimator::likelihood();
        ll->functions.push_back([self](const arma::mat& d, const int& lvl) { return self->logLikelihood(d, lvl); });
        m->addLL(ll, estimator::observations);
    }
    const bool saved = estimator::Outcome::ess_sampler;
    estimator::Outcome::ess_sampler = path == 2;
    data.submat(missing, arma::uvec{0}).fill(0.0);
    const int burn = 600, keep = 4000;
    arma::mat draws(keep, 5);
    for (int it = 0; it < burn + keep; ++it) {
        m->draw(data);
        if (it < burn / 2 && (it + 1) % 100 == 0) {
            m->tune();
            v->tune();
        }
        if (it >= burn) {
            draws(it - burn, 0) = m->beta[0];
            draws(it - burn, 1) = m->beta[1];
            draws(it - burn, 2) = v->gamma[0];
            draws(it - burn, 3) = v->gamma[1];
            draws(it - burn, 4) = missing.is_empty() ? 0.0 : data(missing[0], 0);
        }
    }
    estimator::Outcome::ess_sampler = saved;
    return draws;
}

// The joint maximum-likelihood fit of y = X beta + e, log var(e) = W gamma:
// weighted least squares for beta given gamma and Newton steps for gamma
// given the residuals, alternated to convergence.
arma::vec locationScaleML(const arma::mat& X, const arma::mat& W, const arma::vec& y) {
    arma::vec beta = arma::solve(X, y);
    arma::vec gamma(W.n_cols, arma::fill::zeros);
    for (int outer = 0; outer < 200; ++outer) {
        const arma::vec r = y - X * beta;
        for (int it = 0; it < 20; ++it) {
            const arma::vec ratio = arma::square(r) / arma::exp(W * gamma);
            gamma += arma::solve(0.5 * W.t() * (W.each_col() % ratio), 0.5 * W.t() * (ratio - 1.0));
        }
        const arma::vec w = arma::exp(-W * gamma);
        const arma::vec next = arma::solve(X.t() * (X.each_col() % w), X.t() * (w % y));
        const double change = arma::norm(next - beta);
        beta = next;
        if (change < 1e-12) break;
    }
    return arma::join_cols(beta, gamma);
}

TEST(NormalScale, RecoversALocationScaleModelAndAgreesWithMaximumLikelihood) {
    telvo::Random rng(77, 0);
    const LocationScale d = locationScale(1500, rng);
    const arma::mat draws = runLocationScale(d.data, arma::uvec(), 0, 12);
    const arma::vec truth = arma::join_cols(d.beta, d.gamma);
    const arma::vec ml = locationScaleML(d.data.cols(1, 2), d.data.cols(arma::uvec{1, 3}), d.data.col(0));
    for (arma::uword k = 0; k < 4; ++k) {
        const double sd = arma::stddev(draws.col(k));
        const auto mean = batchMeans(draws.col(k), [](const arma::vec& x) { return arma::mean(x); });
        EXPECT_NEAR(mean.value, truth[k], 3.5 * sd) << k;
        // Under flat priors the posterior mean lies within a small part of a
        // posterior SD of the fit, beside the Monte Carlo error.
        EXPECT_NEAR(mean.value, ml[k], 4.0 * mean.se + 0.1 * sd) << k;
        EXPECT_LT(sd, 0.06) << k;
    }
}

// 20% of y missing at random: the direct draw, the Metropolis step and the
// slice sampler impute from one conditional, so the posteriors agree.
TEST(NormalScale, ThreeImputationPathsAgree) {
    telvo::Random rng(78, 0);
    const LocationScale d = locationScale(400, rng);
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 5, 399);
    std::vector<arma::mat> runs;
    for (int path = 0; path < 3; ++path) runs.push_back(runLocationScale(d.data, missing, path, 20 + path));
    for (arma::uword k = 0; k < 5; ++k) {
        const auto ref = batchMeans(runs[0].col(k), [](const arma::vec& x) { return arma::mean(x); });
        for (int path = 1; path < 3; ++path) {
            const auto other = batchMeans(runs[path].col(k), [](const arma::vec& x) { return arma::mean(x); });
            EXPECT_NEAR(other.value, ref.value, 4.0 * std::hypot(ref.se, other.se)) << "path " << path << " k " << k;
            EXPECT_NEAR(arma::stddev(runs[path].col(k)) / arma::stddev(runs[0].col(k)), 1.0, 0.15)
                << "path " << path << " k " << k;
        }
    }
    // The imputed value's spread is its case variance plus the parameters'.
    const double caseVar = std::exp(d.gamma[0] + d.gamma[1] * d.data(0, 3));
    EXPECT_NEAR(arma::var(runs[0].col(4)) / caseVar, 1.0, 0.3);
}

}  // namespace
}  // namespace telvo::sem
