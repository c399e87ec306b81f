// telvo::sem::Normal built directly with the factory's arguments: its start
// state and parameter layout, its draw against closed-form posteriors with
// missing outcomes under each imputation method, its likelihoods against
// textbook densities, and its refusals.

#include <cmath>
#include <limits>
#include <string>

#include <boost/math/distributions/gamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "expr/parser.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/multi.hpp"
#include "sem/parameter.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::makeNormal;
using telvo::test::medianOf;
using telvo::test::meanOf;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;
using telvo::test::sdOf;

// Columns: 0 y, 1 the constant, 2 x, 3 a second predictor (or z).
arma::mat singleLevelData(const arma::uword& n, telvo::Random& rng) {
    arma::mat data(n, 4, arma::fill::ones);
    data.cols(2, 3) = rng.randn(static_cast<int>(n), 2);
    data.col(0) = 1.0 + 0.5 * data.col(2) - 0.3 * data.col(3) + 0.8 * rng.randn(static_cast<int>(n), 1);
    return data;
}

TEST(Normal, StartStateAndParameterLayout) {
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    const arma::uvec cl = {0, 0, 1, 1, 2, 2};
    Hierarchy h(6, {cl});
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1, 3}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    telvo::Random copy = stream;
    auto m = makeNormal(parent, s, h);
    // The random effects start as a 3 x 2 block of standard normals, column-major.
    EXPECT_TRUE(arma::approx_equal(m->Us[0], copy.randn(3, 2), "absdiff", 0.0));
    EXPECT_EQ(stream.runif(), copy.runif());
    m->Sigma[0] = arma::mat{{2.0, 0.5}, {0.5, 3.0}};
    m->sigma2 = 4.0;
    m->beta = {7.0, 8.0};
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{2.0, 0.5, 3.0, 4.0, 7.0, 8.0}, "absdiff", 0.0));
    EXPECT_EQ(m->n_estimated(), 2u + 3u + 1u);
    EXPECT_EQ(m->tuneResults().results.size(), 2u);
    EXPECT_EQ(m->imputeTuner.multiplier, 3.0);
    EXPECT_EQ(m->effectTuners[0].multiplier, 1.5);
    EXPECT_EQ(m->effectTuners[0].kind, 6);

    // Every coefficient but position 1 drawn here: position 1 is shared.
    m->addIndicator(arma::uvec{0}, estimator::indicator_coefficients);
    EXPECT_TRUE(arma::all(m->sharedIdx == arma::uvec{1}));
    EXPECT_EQ(m->n_estimated(), 1u + 3u + 1u);
    // Listing every position changes nothing.
    auto all = makeNormal(parent, s, h);
    all->addIndicator(arma::uvec{0, 1}, estimator::indicator_coefficients);
    EXPECT_TRUE(all->sharedIdx.is_empty());
    EXPECT_EQ(all->getMissingPercent(), 0.0);
}

// A single-level regression whose outcome is 20% missing, imputed by the
// direct draw: the observed-data posterior of beta and sigma2 is the closed
// form of the complete cases (the imputations integrate out), and the direct
// draw makes no tuning counts.
TEST(Normal, DrawWithMissingOutcomeMatchesClosedFormOfObservedRows) {
    telvo::Random dataRng(61, 0);
    arma::mat data = singleLevelData(60, dataRng);
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 5, 59);
    const arma::uvec observed = arma::find(arma::regspace<arma::uvec>(0, 59) - arma::regspace<arma::uvec>(0, 59) / 5 * 5);
    const arma::mat Xo = data.submat(observed, arma::uvec{1, 2, 3});
    const arma::vec yo = data.col(0).eval().elem(observed);
    for (const arma::uword i : missing) data(i, 0) = 0.0;

    telvo::Random stream(62, 1);
    MockEstimator parent(&stream);
    Hierarchy h(60, {});
    NormalArguments s;
    s.missing = missing;
    s.fixed = {1, 2, 3};
    auto m = makeNormal(parent, s, h);
    const arma::uword draws = 20000;
    arma::mat betaDraws(draws, 3);
    arma::vec sigma2Draws(draws), imputed(draws);
    for (arma::uword t = 0; t < draws; ++t) {
        m->draw(data);
        betaDraws.row(t) = m->beta.t();
        sigma2Draws[t] = m->sigma2;
        imputed[t] = data(missing[0], 0);
    }
    const double n = yo.n_elem;
    const arma::vec bhat = arma::solve(Xo.t() * Xo, Xo.t() * yo);
    const double sse = arma::accu(arma::square(yo - Xo * bhat));
    const double a = (n - 3 - 2) / 2, b = sse / 2;
    const arma::mat inv = arma::inv_sympd(Xo.t() * Xo);
    for (arma::uword k = 0; k < 3; ++k) {
        expectWithinMc(betaDraws.col(k), medianOf, bhat[k], "beta median");
        expectWithinMc(betaDraws.col(k), sdOf, std::sqrt(b / (a - 1) * inv(k, k)), "beta sd");
    }
    expectWithinMc(sigma2Draws, meanOf, b / (a - 1), "sigma2 mean");
    // The imputed value follows the posterior predictive: mean x'bhat.
    const arma::rowvec x0 = data.submat(missing[0], 1, missing[0], 3);
    expectWithinMc(imputed, meanOf, arma::dot(x0, bhat), "imputation mean");
    EXPECT_EQ(m->imputeTuner.tried, 0u);
    EXPECT_NEAR(m->getMissingPercent(), 20.0, 1e-12);
    // The shares of the variance decomposition add up to one.
    const arma::vec post = m->postDraw(data);
    EXPECT_NEAR(post[post.n_elem - 1] + post[post.n_elem - 2], 1.0, 1e-12);
}

// With another model depending on the outcome, a missing value is imputed by
// random-walk Metropolis (valueLL holds the model's own likelihood and the
// dependent one) or, under the DEBUG switch, by elliptical slice sampling
// (which takes the model's own conditional as its prior). The dependent
// "model" is a Gaussian measurement w ~ N(y, tau2) of the outcome, so with
// the parameters held fixed the imputation's conditional is the product
// N(mu, sigma2) N(w; y, tau2).
TEST(Normal, MetropolisAndEllipticalSliceImputationsFollowTheConditional) {
    for (const bool ess : {false, true}) {
        telvo::Random dataRng(71, 0);
        arma::mat data = singleLevelData(20, dataRng);
        data(3, 0) = 0.0;
        telvo::Random stream(72, ess ? 2 : 1);
        MockEstimator parent(&stream);
        Hierarchy h(20, {});
        NormalArguments s;
        s.missing = {3};
        s.fixed = {1, 2, 3};
        s.drawResid = false;
        auto m = makeNormal(parent, s, h);
        const double w = 2.0, tau2 = 0.5;
        Normal* model = m.get();
        auto* ll = new estimator::likelihood();
        ll->functions.push_back([model](const arma::mat& d, const int& lvl) { return model->logLikelihood(d, lvl); });
        ll->functions.push_back([w, tau2](const arma::mat& d, const int&) {
            arma::vec out(d.n_rows, arma::fill::zeros);
            out[3] = -0.5 * (w - d(3, 0)) * (w - d(3, 0)) / tau2;
            return out;
        });
        m->addLL(ll, estimator::observations);
        estimator::Outcome::ess_sampler = ess;
        // Every coefficient held by constraints and the variance not drawn:
        // the test is of the imputation step alone.
        m->addIndicator(arma::uvec(), estimator::indicator_coefficients);
        const arma::vec beta = {0.5, 1.0, -1.0};
        const double sigma2 = 1.5;
        m->beta = beta;
        m->sigma2 = sigma2;
        const arma::uword draws = 20000;
        arma::vec imputed(draws);
        for (arma::uword t = 0; t < draws; ++t) {
            m->draw(data);
            imputed[t] = data(3, 0);
            if (!ess && t % 100 == 99 && t < 5000) m->tune();
        }
        estimator::Outcome::ess_sampler = false;
        const double mu = arma::dot(data.row(3).cols(1, 3), beta);
        const double precision = 1.0 / sigma2 + 1.0 / tau2;
        const double mean = (mu / sigma2 + w / tau2) / precision;
        const std::string tag = ess ? "elliptical slice" : "random walk";
        const arma::vec kept = imputed.tail(15000);
        expectWithinMc(kept, meanOf, mean, tag + " mean");
        expectWithinMc(kept, sdOf, std::sqrt(1.0 / precision), tag + " sd");
        if (!ess) EXPECT_GT(m->imputeTuner.tried, 0u);
    }
}

TEST(Normal, LikelihoodsMatchTextbookDensities) {
    telvo::Random dataRng(81, 0);
    const arma::uword N = 12;
    arma::mat data = singleLevelData(N, dataRng);
    const arma::uvec cl = {0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3};
    Hierarchy h(N, {cl});
    telvo::Random stream(82, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1, 3}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.3, 0.6};
    m->sigma2 = 0.7;
    m->Sigma[0] = arma::mat{{0.5, 0.1}, {0.1, 0.4}};
    m->iSigma[0] = arma::inv_sympd(m->Sigma[0]);
    const arma::mat X = data.cols(arma::uvec{1, 2});
    const arma::mat Z = data.cols(arma::uvec{1, 3});
    const arma::vec mu = X * m->beta + arma::sum(Z % m->Us[0].rows(cl), 1);
    const arma::vec rows = m->logLikelihood(data, 0);
    for (arma::uword i = 0; i < N; ++i) {
        const double e = data(i, 0) - mu[i];
        EXPECT_NEAR(rows[i], -0.5 * e * e / 0.7 - 0.5 * std::log(2 * M_PI * 0.7), 1e-12);
    }
    // Scored at a few rows only (one of them twice), as a proposal that
    // changes those rows is.
    const arma::uvec some = {1, 4, 11, 4};
    EXPECT_TRUE(arma::approx_equal(m->logLikelihoodRows(data, 0, some), arma::vec(rows.elem(some)), "absdiff", 1e-12));
    const arma::vec perCluster = m->logLikelihood(data, 1);
    ASSERT_EQ(perCluster.n_elem, 4u);
    EXPECT_NEAR(perCluster[1], arma::accu(rows.subvec(3, 6)), 1e-12);
    EXPECT_NEAR(m->logLikelihood(data), arma::accu(rows), 1e-12);

    // Marginal: N(y_c - X_c beta; 0, v I + Z_c Sigma Z_c') per cluster.
    const arma::vec marginal = m->marginal_logLikelihood(data);
    for (arma::uword c = 0; c < 4; ++c) {
        const arma::uvec r = arma::find(cl == c);
        const arma::mat V = 0.7 * arma::eye(r.n_elem, r.n_elem) + Z.rows(r) * m->Sigma[0] * Z.rows(r).t();
        const arma::rowvec e = (data.col(0).eval().elem(r) - X.rows(r) * m->beta).t();
        EXPECT_NEAR(marginal[c], telvo::dmvnorm(e, V), 1e-10);
    }
    // Both at once, from one pass's cluster sums: the separate calls' values
    // to rounding.
    arma::vec pairMarginal, pairConditional;
    m->likelihoodPair(data, 1, pairMarginal, pairConditional);
    EXPECT_TRUE(arma::approx_equal(pairMarginal, marginal, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(pairConditional, perCluster, "absdiff", 1e-12));
    // Random-effect log densities.
    const arma::vec us = m->compute_Us_LL(data, 1);
    EXPECT_TRUE(arma::approx_equal(us, telvo::logMvnrmPDF(m->Us[0], m->Sigma[0]), "absdiff", 1e-12));
    // Predictions, residuals and latent values.
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->predicted(data)), mu, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(arma::vec(m->residual(data)), data.col(0) - mu, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(m->latent(data), arma::mat(m->Us[0].rows(cl)), "absdiff", 0.0));
    EXPECT_NEAR(m->betaCovB(data, 0), m->residVar() / N, 1e-12);
    // After a draw on designs no step writes, the pair reads the X beta of the
    // coefficient step; once the coefficients move it forms X beta again.
    parent.constant = {1, 2, 3};
    m->priorRaneff = 1;
    m->draw(data);
    for (const double shift : {0.0, 0.5}) {
        m->beta[0] += shift;
        m->likelihoodPair(data, 1, pairMarginal, pairConditional);
        EXPECT_TRUE(arma::approx_equal(pairMarginal, m->marginal_logLikelihood(data), "absdiff", 1e-10)) << shift;
        EXPECT_TRUE(arma::approx_equal(pairConditional, m->logLikelihood(data, 1), "absdiff", 1e-10)) << shift;
    }
}

// Three levels: students in classes in schools. The class-level covariance
// joins only rows of the same class, the school-level one all rows of a school.
TEST(Normal, MarginalLikelihoodOfThreeLevelsSharesEachLevelOnlyWithinItsClusters) {
    telvo::Random dataRng(91, 0);
    const arma::uword N = 10;
    arma::mat data = singleLevelData(N, dataRng);
    const arma::uvec classes = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    const arma::uvec schools = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    Hierarchy h(N, {classes, schools});
    telvo::Random stream(92, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1}, arma::uvec{1}};
    s.nLevels = 2;
    s.randomIntercept = {1, 1};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.2, 0.4};
    m->sigma2 = 0.9;
    m->Sigma[0] = arma::mat(1, 1, arma::fill::value(0.3));
    m->Sigma[1] = arma::mat(1, 1, arma::fill::value(0.6));
    const arma::vec marginal = m->marginal_logLikelihood(data);
    ASSERT_EQ(marginal.n_elem, 2u);
    for (arma::uword c = 0; c < 2; ++c) {
        const arma::uvec r = arma::find(schools == c);
        arma::mat V = 0.9 * arma::eye(r.n_elem, r.n_elem) + 0.6;
        for (arma::uword a = 0; a < r.n_elem; ++a)
            for (arma::uword b = 0; b < r.n_elem; ++b)
                if (classes[r[a]] == classes[r[b]]) V(a, b) += 0.3;
        const arma::rowvec e = (data.col(0).eval().elem(r) - data.submat(r, arma::uvec{1, 2}) * m->beta).t();
        EXPECT_NEAR(marginal[c], telvo::dmvnorm(e, V), 1e-10);
    }
}

TEST(Normal, ResidualVarianceConstraintDensityAndStartValues) {
    arma::mat data(10, 2, arma::fill::ones);
    data.col(0) = arma::vec{1, -1, 1, -1, 1, -1, 1, -1, 1, 1};  // residual SS with beta = 0.2: 8.4
    telvo::Random stream(101, 1);
    MockEstimator parent(&stream);
    Hierarchy h(10, {});
    NormalArguments s;
    s.fixed = {1};
    s.priors[0] = 1;
    auto m = makeNormal(parent, s, h);
    m->beta = {0.0};
    data.col(0) = arma::vec{1, -1, 1, -1, 1, -1, 1, -1, 0, 0};  // SS = 8
    EXPECT_NEAR(m->residVarAR(0.0, data), 6 * std::log(4.5) - boost::math::lgamma(6.0) - 4.5, 1e-12);
    m->sigma2 = -1.0;
    EXPECT_EQ(m->residVarAR(0.0, data), -std::numeric_limits<double>::infinity());

    // Coefficient constraint: the place, 1/(N-2) and the model's likelihood.
    auto c = m->constraint(parameter_type::fixed_coefficient, 0, 0);
    EXPECT_EQ(c->parameter.places.front(), &m->beta[0]);
    EXPECT_DOUBLE_EQ(c->proposalVariance, 1.0 / 8.0);
    EXPECT_EQ(c->likelihoods.size(), 1u);
    EXPECT_TRUE(m->constraint(parameter_type::fixed_coefficient, 0, 1)->likelihoods.empty());
    auto t = m->constraint(parameter_type::totalvar, 0, 0);
    EXPECT_EQ(m->totalVar, 1.0);
    EXPECT_EQ(t->parameter.places.front(), &m->totalVar);

    // Start values of a random intercept and slope rescale the random effects.
    const arma::uvec cl = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4};
    Hierarchy h2(10, {cl});
    NormalArguments s2;
    s2.fixed = {1};
    s2.random = {arma::uvec{1, 1}};
    s2.nLevels = 1;
    s2.randomIntercept = {1};
    auto r = makeNormal(parent, s2, h2);
    const arma::mat U0 = r->Us[0];
    r->addStarts(arma::vec{2.0, 0.5, 1.0, 3.0, 0.25});
    const arma::mat S = {{2.0, 0.5}, {0.5, 1.0}};
    EXPECT_TRUE(arma::approx_equal(r->Sigma[0], S, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(r->iSigma[0], arma::inv_sympd(S), "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(r->Us[0], U0 * arma::chol(S), "absdiff", 1e-12));
    EXPECT_EQ(r->sigma2, 3.0);
    EXPECT_EQ(r->beta[0], 0.25);

    // A random-effect variance: the place is the matrix's element, with no
    // proposal of its own; a shared value written there recomposes the
    // matrix around it (the slope's regression on the intercept, 0.25, and
    // its remaining variance, 0.875, stay) and its inverse.
    auto v = r->constraint(parameter_type::random_covariance, 0, 0);
    EXPECT_EQ(v->parameter.places.front(), &r->Sigma[0](0, 0));
    EXPECT_EQ(v->active, 0u);
    v->set(4.0);
    const arma::mat T = {{4.0, 1.0}, {1.0, 0.875 + 4.0 * 0.0625}};
    EXPECT_TRUE(arma::approx_equal(r->Sigma[0], T, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(r->iSigma[0], arma::inv_sympd(T), "absdiff", 1e-12));
    // Its inverse-gamma term counts the five clusters' effects, less the
    // power t^1 that the flat prior of the matrix's other elements gives
    // the held variance (PRIOR2).
    ASSERT_EQ(v->varianceTerms.size(), 1u);
    const autosolver::inv_gamma g = v->varianceTerms[0](arma::mat(), autosolver::inv_gamma(1.0, 0.5));
    EXPECT_DOUBLE_EQ(g.shape, 1.0 + 2.5 - 1.0);
    EXPECT_NEAR(g.scale, 0.5 + 0.5 * arma::dot(r->Us[0].col(0), r->Us[0].col(0)), 1e-12);
}

TEST(Normal, RefusalsCarryTheirMessages) {
    arma::mat data(6, 2, arma::fill::ones);
    data.col(1).zeros();
    telvo::Random stream(111, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    NormalArguments s;
    s.fixed = {1};
    auto m = makeNormal(parent, s, h);
    auto expectDebug = [](const std::function<void()>& f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no error: " << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    const autosolver::solution none;
    expectDebug([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), computed_term); }, "Unable to set autosolver for Normal.");
    expectDebug([&] { m->distributionFunc(parameter_term, none, 0); }, "Unable to get autosolver function for Normal.");
    expectDebug([&] { m->distributionFunc(predictor_term, none); }, "Unable to get autosolver function for Normal.");
    expectDebug([&] { m->distributionFunc(predictor_term); }, "Unable to get autosolver function for Normal.");
    expectDebug([&] { m->compute_Us_LL(data, 0); }, "ERROR level not correct.");
    expectDebug([&] { m->transformed(data); }, "No transformation present.");
    expectDebug([&] { m->constraint(parameter_type::residual_correlation, 0, 0); }, "Unrecognized constraint for Normal model.");
    expectDebug([&] { m->likelihoodFunc(2, estimator::random_effects); },
                "ERROR: Cannot obtain likelihood for Normal variables.");
    // The model list names only variances that exist.
    expectDebug([&] { m->constraint(parameter_type::random_covariance, 0, 0); },
                "Random-effect variance out of range.");
    // The coefficient variance of an all-zero column raises the linear algebra's error.
    s.fixed = {1, 1};
    auto z = makeNormal(parent, s, h);
    EXPECT_THROW(z->betaCovB(data, 0) + m->betaCovB(arma::mat(6, 2, arma::fill::zeros), 0), std::runtime_error);
    // A singular design stops the draw with the same error.
    EXPECT_THROW(z->draw(data), std::runtime_error);
}

// The autosolver's predictive term and its row form on a hand example.
TEST(Normal, PredictorTermOfTheAutosolver) {
    arma::mat data = {{2.0, 1.0, 0.5}, {1.0, 1.0, -1.0}, {0.0, 1.0, 2.0}};
    telvo::Random stream(121, 1);
    MockEstimator parent(&stream);
    Hierarchy h(3, {});
    NormalArguments s;
    s.fixed = {1, 2};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.5, 2.0};
    m->sigma2 = 0.5;
    const auto term = m->distributionFunc(predictor_term, autosolver::solution::constant(1, 2), 0);
    const autosolver::normal own = term(data, autosolver::normal());
    EXPECT_TRUE(arma::approx_equal(own.mean, arma::vec{1.5, -1.5, 4.5}, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(own.variance, arma::vec(3, arma::fill::value(0.5)), "absdiff", 0.0));
    // Incoming N(0, 1) for the value of x: the posterior of x given y = 0.5 + 2 x + e.
    const autosolver::normal post = term(data, autosolver::normal(arma::zeros(3), 1.0));
    for (arma::uword i = 0; i < 3; ++i) {
        const double precision = 1.0 + 4.0 / 0.5;
        EXPECT_NEAR(post.variance[i], 1.0 / precision, 1e-12);
        EXPECT_NEAR(post.mean[i], (2.0 * (data(i, 0) - 0.5) / 0.5) / precision, 1e-12);
    }
    // The outcome's own term comes with an empty solution and opens the fold
    // with the same predictive normal.
    const auto opening = m->distributionFunc(predictor_term, autosolver::solution(), 0);
    const autosolver::normal first = opening(data, autosolver::normal());
    EXPECT_TRUE(arma::approx_equal(first.mean, own.mean, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(first.variance, own.variance, "absdiff", 0.0));
    EXPECT_THROW(m->distributionFunc(computed_term, autosolver::solution(), 0), telvo::error_debug);
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// Random effects that other models use are drawn by a random-walk step per
// cluster and written into their data column. With the model's own
// likelihood as the only dependent term the step targets the same
// conditional as the Gibbs step, so both paths give the same posterior.
TEST(Normal, MetropolisRandomEffectsTargetTheGibbsPosterior) {
    telvo::Random dataRng(171, 0);
    const arma::uword J = 40, m = 8, N = J * m;
    const arma::uvec cl = arma::regspace<arma::uvec>(0, N - 1) / m;
    arma::mat data(N, 5, arma::fill::ones);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    data.col(0) = 1.0 + 0.5 * data.col(2) + 0.8 * dataRng.randn(static_cast<int>(J), 1).eval().elem(cl) +
                  dataRng.randn(static_cast<int>(N), 1);
    data.col(4).zeros();
    Hierarchy h(N, {cl});
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    const arma::uword draws = 30000;
    arma::mat out[2];
    for (int path = 0; path < 2; ++path) {
        telvo::Random stream(172 + path, 1);
        MockEstimator parent(&stream);
        auto model = makeNormal(parent, s, h);
        if (path == 1) {
            model->addIndicator(arma::uvec{4}, estimator::random_indicators);
            Normal* self = model.get();
            auto* ll = new estimator::likelihood();
            ll->functions.push_back([self](const arma::mat& d, const int& lvl) { return self->logLikelihood(d, lvl); });
            model->addLL(ll, estimator::random_effects);
            data.col(4) = model->Us[0].rows(cl);
        }
        out[path].set_size(draws, 3);
        for (arma::uword t = 0; t < draws; ++t) {
            model->draw(data);
            if (path == 1 && t < 3000 && t % 100 == 99) model->tune();
            out[path](t, 0) = model->beta[0];
            out[path](t, 1) = model->Sigma[0](0, 0);
            out[path](t, 2) = model->sigma2;
        }
        if (path == 1) {
            EXPECT_TRUE(arma::approx_equal(data.col(4).eval(), arma::vec(model->Us[0].rows(cl)), "absdiff", 0.0));
            const double rate = double(model->effectTuners[0].accepted) / model->effectTuners[0].tried;
            EXPECT_GT(rate, 0.3);
            EXPECT_LT(rate, 0.7);
        }
    }
    for (arma::uword k = 0; k < 3; ++k) {
        const arma::vec a = out[0].col(k).tail(27000), b = out[1].col(k).tail(27000);
        const auto ea = telvo::test::batchMeans(a, meanOf), eb = telvo::test::batchMeans(b, meanOf);
        EXPECT_NEAR(ea.value, eb.value, 4 * std::sqrt(ea.se * ea.se + eb.se * eb.se)) << k;
    }
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// Three subjects observed at three time points (rows in time order within a
// subject): the lagged likelihood at time t + lag reads the rows of that
// position of the dense member table, and a position past the last gives zeros.
TEST(Normal, LaggedLikelihoodAndLagTerm) {
    const arma::uvec subject = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    Hierarchy h(9, {subject});
    arma::mat data(9, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 0, 1, 0, 2, 2, 4};
    data.col(2) = arma::vec{0, 1, 2, 0, 0, 1, 1, 2, 2};  // the lagged outcome, say
    telvo::Random stream(181, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.5, 1.0};
    m->sigma2 = 2.0;
    const auto f = m->likelihoodFunc(1, estimator::observations);
    const arma::vec ll = f(data, 1);  // time 1 + lag 1: the third row of every subject
    const arma::uvec rows = {2, 5, 8};
    for (arma::uword c = 0; c < 3; ++c) {
        const double e = data(rows[c], 0) - 0.5 - data(rows[c], 2);
        EXPECT_NEAR(ll[c], -0.25 * e * e - 0.5 * std::log(2 * M_PI * 2.0), 1e-12);
    }
    EXPECT_TRUE(arma::all(f(data, 2) == 0.0));

    // The value at time 0 enters the mean at time 1 through beta[1]: the
    // incoming N(0, 1) is updated by y_1 = 0.5 + 1 * x + e.
    const autosolver::solution sol = autosolver::solution::constant(1, 2);
    const autosolver::normal own = m->dist_lag(data, autosolver::normal(), 0, 0, sol);
    EXPECT_NEAR(own.mean[1], 0.5 + data(3, 2), 1e-12);
    EXPECT_THROW(m->dist_lag(data, autosolver::normal(), 0, 1, sol), telvo::error_debug);
    const autosolver::normal in(arma::zeros(3), 1.0);
    const autosolver::normal past = m->dist_lag(data, in, 2, 1, sol);
    EXPECT_TRUE(arma::approx_equal(past.mean, in.mean, "absdiff", 0.0));
    const autosolver::normal up = m->dist_lag(data, in, 0, 1, sol);
    for (arma::uword c = 0; c < 3; ++c) {
        const arma::uword r = 3 * c + 1;
        // B = mu - the target's current part; y - B = y - 0.5.
        EXPECT_NEAR(up.variance[c], 2.0 / 3.0, 1e-12);
        EXPECT_NEAR(up.mean[c], (data(r, 0) - 0.5) / 3.0, 1e-12);
    }
    // Read from blocks that follow the data, the rows give the same terms.
    auto blocks = std::make_shared<normal_common::OccasionBlocks>(h.index);
    m->followOccasionRows(blocks);
    blocks->follow(data);
    const autosolver::normal heldOwn = m->dist_lag(data, autosolver::normal(), 0, 0, sol);
    const autosolver::normal heldUp = m->dist_lag(data, in, 0, 1, sol);
    EXPECT_TRUE(arma::approx_equal(heldOwn.mean, own.mean, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(heldUp.mean, up.mean, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(heldUp.variance, up.variance, "absdiff", 0.0));
    blocks->release();
    // Through the outcome interface the term takes the occasion at call time;
    // a kind above 1 is refused.
    const auto term = m->distributionLag(predictor_term, 1, sol);
    for (const unsigned t : {0u, 2u}) {
        const autosolver::normal viaTerm = term(data, in, t), direct = m->dist_lag(data, in, t, 1, sol);
        EXPECT_TRUE(arma::approx_equal(viaTerm.mean, direct.mean, "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(viaTerm.variance, direct.variance, "absdiff", 0.0));
    }
    EXPECT_THROW(m->distributionLag(phantom_term, 1, sol), telvo::error_debug);
}

// A multivariate block that holds its members and hands each of them itself.
class HoldingBlock : public Multi, public Parameter, public std::enable_shared_from_this<HoldingBlock> {
public:
    explicit HoldingBlock(const Estimator* parent)
        : estimator::Outcome(parent, telvo::data::type::multivariate, arma::uvec{0}, arma::uvec(),
                             std::vector<arma::uvec>(), 1, 0, false),
          Parameter(parent, units(), normal_prior, 0, 1) {}
    void register_ptrs() override {
        for (const auto& m : members) m->addMulti(shared_from_this());
    }
    double residVar(const unsigned&) const override { return 3.0; }
    arma::vec variances(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows, arma::fill::ones); }
    double variances(const arma::rowvec&, const unsigned&, const unsigned&, const unsigned&) override { return 1.0; }
    double average_variance(const arma::mat&, const unsigned&) override { return 1.0; }
    arma::vec quantile_variance(const arma::mat&, const unsigned&) override { return arma::vec(3, arma::fill::ones); }
    arma::vec A_vec(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows, arma::fill::zeros); }
    void addLogScale(LogScale*, const unsigned&) override {}
    std::vector<std::shared_ptr<estimator::Outcome>> members;

private:
    static estimator::cluster units() {
        estimator::cluster c;
        c.units = 10;
        return c;
    }
};

// The member reads its residual variance from the block it does not own:
// once the last outside owner lets go, block and member are both freed.
TEST(Normal, BlockMemberDoesNotKeepItsBlockAlive) {
    Hierarchy h(4, {});
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1};
    std::shared_ptr<Normal> member = makeNormal(parent, s, h);
    auto block = std::make_shared<HoldingBlock>(&parent);
    block->members.push_back(member);
    block->register_ptrs();
    EXPECT_EQ(member->residVar(), 3.0);
    const std::weak_ptr<Normal> memberRef = member;
    const std::weak_ptr<HoldingBlock> blockRef = block;
    member.reset();
    EXPECT_FALSE(memberRef.expired());
    block.reset();
    EXPECT_TRUE(blockRef.expired());
    EXPECT_TRUE(memberRef.expired());
}

// Subjects of three and two time points: at position 2 the shorter subject
// has no row (its dense-table entry repeats its last row), so its lagged
// likelihood there is 0 and its lagged term passes through unchanged.
TEST(Normal, LaggedTermsOfAShorterSeries) {
    const arma::uvec subject = {0, 0, 0, 1, 1};
    Hierarchy h(5, {subject});
    arma::mat data(5, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 0, 1};
    data.col(2) = arma::vec{0, 1, 2, 0, 0};
    telvo::Random stream(7, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.5, 1.0};
    m->sigma2 = 2.0;
    const arma::vec ll = m->likelihoodFunc(1, estimator::observations)(data, 1);
    const double e = data(2, 0) - 0.5 - data(2, 2);
    EXPECT_NEAR(ll[0], -0.25 * e * e - 0.5 * std::log(2 * M_PI * 2.0), 1e-12);
    EXPECT_EQ(ll[1], 0.0);
    const autosolver::normal in(arma::vec{0.1, 0.2}, arma::vec{1.0, 4.0});
    const autosolver::normal up = m->distributionLag(predictor_term, 1, autosolver::solution::constant(1, 2))(data, in, 1);
    EXPECT_NEAR(up.variance[0], 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(up.mean[0], (data(2, 0) - 0.5 + 0.1 * 2.0) / 3.0, 1e-12);
    EXPECT_EQ(up.mean[1], 0.2);
    EXPECT_EQ(up.variance[1], 4.0);
}

// The autosolver's cluster form (a target one level above the model), the
// parameter term with an improper incoming term and the variance term.
TEST(Normal, ClusterParameterAndVarianceTerms) {
    const arma::uvec cl = {0, 0, 1, 1, 1};
    Hierarchy h(5, {cl});
    arma::mat data(5, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 3, 0, 2, 1};
    data.col(2) = arma::vec{0.5, 0.5, -1, -1, -1};  // a cluster-level predictor
    telvo::Random stream(191, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2};
    auto m = makeNormal(parent, s, h);
    m->beta = {1.0, 2.0};
    m->sigma2 = 0.5;
    const auto term = m->distributionFunc(predictor_term, autosolver::solution::constant(1, 2), 1);
    const autosolver::normal post = term(data, autosolver::normal(arma::vec{0.0, 0.0}, arma::vec{1.0, 4.0}));
    // Cluster 0: u = 2 * ((1 - 1) + (3 - 1)) = 4, w = 1 * 2 * 4 = 8.
    EXPECT_NEAR(post.variance[0], 0.5 / 8.5, 1e-12);
    EXPECT_NEAR(post.mean[0], 4.0 / 8.5, 1e-12);
    // Cluster 1: u = 2 * (-1 + 1 + 0) = 0, w = 4 * 3 * 4 = 48.
    EXPECT_NEAR(post.variance[1], 4.0 * 0.5 / 48.5, 1e-12);
    EXPECT_NEAR(post.mean[1], 0.0, 1e-12);
    // With h = 0 the incoming term comes back unchanged.
    m->beta[1] = 0.0;
    const autosolver::normal same = term(data, autosolver::normal(arma::vec{0.3, -0.2}, arma::vec{1.0, 4.0}));
    EXPECT_TRUE(arma::approx_equal(same.mean, arma::vec{0.3, -0.2}, "absdiff", 1e-15));
    EXPECT_TRUE(arma::approx_equal(same.variance, arma::vec{1.0, 4.0}, "absdiff", 1e-15));

    // A scalar target with multiplier A (here the constant solution's A = 2
    // on every row): with an improper incoming term, least squares.
    m->beta = {1.0, 2.0};
    const auto param = m->distributionFunc(parameter_term, autosolver::solution::constant(1, 2));
    const autosolver::normal_1D ls = param(data, autosolver::normal_1D(0.0, arma::datum::inf));
    const arma::vec x = data.col(2), yB = data.col(0) - 1.0;
    EXPECT_NEAR(ls.mean, 2.0 * arma::accu(yB) / 20.0, 1e-12);
    EXPECT_NEAR(ls.variance, 0.5 / 20.0, 1e-12);
    const autosolver::normal_1D proper = param(data, autosolver::normal_1D(1.0, 0.1));
    EXPECT_NEAR(proper.variance, 1.0 / (1.0 / 0.1 + 20.0 / 0.5), 1e-12);
    EXPECT_NEAR(proper.mean, proper.variance * (1.0 / 0.1 + 2.0 * arma::accu(yB) / 0.5), 1e-12);

    // A shared residual variance: shape + n/2 and scale + SS/2.
    const auto var = m->distributionFunc(variance_term);
    const autosolver::inv_gamma ig = var(data, autosolver::inv_gamma(1.0, 2.0));
    const arma::vec e = data.col(0) - 1.0 - 2.0 * x;
    EXPECT_NEAR(ig.shape, 3.5, 1e-12);
    EXPECT_NEAR(ig.scale, 2.0 + 0.5 * arma::dot(e, e), 1e-12);
    EXPECT_THROW(var(data, autosolver::inv_gamma()), telvo::error_debug);
}

// Residual correlations carried by a phantom column: the loadings and net
// variance follow the correlation, mode 0 only refreshes them, and a
// correlation that leaves a negative net variance is impossible.
TEST(Normal, PhantomCorrelationLikelihoods) {
    const arma::uvec cl = {0, 0, 1, 1, 2, 2, 3, 3};
    Hierarchy h(8, {cl});
    telvo::Random dataRng(201, 0);
    arma::mat data(8, 5, arma::fill::ones);
    data.col(0) = dataRng.randn(8, 1);
    data.col(3) = dataRng.randn(8, 1);  // outcome-level phantom
    data.col(4) = dataRng.randn(8, 1);  // level-2 phantom
    telvo::Random stream(202, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1};
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    s.phantom = {arma::uvec{3}, arma::uvec{4}};
    auto m = makeNormal(parent, s, h);
    m->sigma2 = 2.0;
    m->phantomRho1[0] = 0.5;
    EXPECT_EQ(m->compute_LL_correlation(0.0, data), 0.0);
    EXPECT_NEAR(m->phantomLambda1(0, 0), 1.0, 1e-12);
    EXPECT_NEAR(m->sigma2Net, 1.0, 1e-12);
    EXPECT_NEAR(m->residVar(), 1.0, 1e-12);
    // The likelihood then uses the net variance and the loading in the mean.
    const arma::vec mu = m->beta[0] + m->Us[0].rows(cl) + data.col(3);
    EXPECT_NEAR(m->compute_LL_correlation(1.0, data), arma::accu(telvo::logNormPDF(data.col(0) - mu, 1.0)), 1e-12);
    m->phantomRho1[0] = -1.5;
    EXPECT_EQ(m->compute_LL_correlation(1.0, data), -std::numeric_limits<double>::infinity());

    m->Sigma[0](0, 0) = 0.5;
    m->phantomRho[0](0, 0) = 0.5;
    EXPECT_EQ(m->compute_LL_correlation_L(0.0, data, 1), 0.0);
    EXPECT_NEAR(m->SigmaNet[0](0, 0), 0.25, 1e-12);
    EXPECT_NEAR(m->iSigmaNet[0](0, 0), 4.0, 1e-12);
    m->phantomRho[0](0, 0) = 1.5;
    EXPECT_EQ(m->compute_LL_correlation_L(1.0, data, 1), -std::numeric_limits<double>::infinity());
    EXPECT_NEAR(m->iSigmaNet[0](0, 0), 4.0, 1e-12);  // left as it was

    // Constraint kind 4 wraps the correlation places with their likelihoods.
    auto own = m->constraint(parameter_type::phantom_loading, 0, 0);
    EXPECT_EQ(own->parameter.places.front(), &m->phantomRho1[0]);
    EXPECT_DOUBLE_EQ(own->proposalVariance, 1.0 / 6.0);
    auto up = m->constraint(parameter_type::phantom_loading, 0, 1);
    EXPECT_EQ(up->parameter.places.front(), m->phantomRho[0].memptr());
    EXPECT_DOUBLE_EQ(up->proposalVariance, 1.0 / 2.0);
    EXPECT_EQ(up->likelihoods.size(), 1u);
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// After the imputation the centring link refreshes the column derived from
// the outcome (here its grand-mean-centred copy) and hands the new values on.
TEST(Normal, ImputedValuesRefreshTheCentredColumn) {
    telvo::Random dataRng(221, 0);
    arma::mat data = singleLevelData(15, dataRng);
    data(4, 0) = 0.0;
    data.insert_cols(4, 1);
    telvo::Random stream(222, 1);
    MockEstimator parent(&stream);
    Hierarchy h(15, {});
    NormalArguments s;
    s.missing = {4};
    s.fixed = {1, 2, 3};
    auto m = makeNormal(parent, s, h);
    auto* link = new estimator::covariate_link();
    arma::vec score;
    link->setScore = [&score](const arma::mat& v) { score = v.col(0); };
    link->derived = [&score]() { return arma::mat(score - arma::mean(score)); };
    link->source = 0;
    link->target = 4;
    link->hasTarget = true;
    m->setCentering(link);
    for (int t = 0; t < 5; ++t) {
        m->draw(data);
        EXPECT_TRUE(arma::approx_equal(data.col(4).eval(), data.col(0) - arma::mean(data.col(0)), "absdiff", 1e-12));
        EXPECT_TRUE(arma::approx_equal(score, data.col(0).eval(), "absdiff", 0.0));
    }
}

// An elliptical slice draw that never finds an acceptable proposal ends the
// draw with the sampler's failure and leaves the outcome column unchanged.
TEST(Normal, EllipticalSliceFailureLeavesTheDataUnchanged) {
    telvo::Random dataRng(231, 0);
    arma::mat data = singleLevelData(10, dataRng);
    data(2, 0) = 0.25;
    telvo::Random stream(232, 1);
    MockEstimator parent(&stream);
    Hierarchy h(10, {});
    NormalArguments s;
    s.missing = {2};
    s.fixed = {1, 2, 3};
    auto m = makeNormal(parent, s, h);
    const double current = data(2, 0);
    auto* ll = new estimator::likelihood();
    ll->functions.push_back([current](const arma::mat& d, const int&) {
        arma::vec out(d.n_rows, arma::fill::zeros);
        if (d(2, 0) != current) out[2] = -std::numeric_limits<double>::infinity();
        return out;
    });
    m->addLL(ll, estimator::observations);
    estimator::Outcome::ess_sampler = true;
    const std::uint32_t limit = estimator::Outcome::ess_max_niter;
    estimator::Outcome::ess_max_niter = 20;
    EXPECT_THROW(m->draw(data), telvo::error_ess);
    estimator::Outcome::ess_sampler = false;
    estimator::Outcome::ess_max_niter = limit;
    EXPECT_EQ(data(2, 0), current);
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// The derived values after a draw: without random terms the residual SD, the
// standardized slopes, the coefficient share and the residual share; a level
// whose only random term is a slope adds one slope share. The shares sum to 1.
TEST(Normal, DerivedValuesLayout) {
    telvo::Random dataRng(241, 0);
    arma::mat data = singleLevelData(24, dataRng);
    telvo::Random stream(242, 1);
    MockEstimator parent(&stream);
    Hierarchy flat(24, {});
    NormalArguments s;
    s.fixed = {1, 2, 3};
    auto m = makeNormal(parent, s, flat);
    m->draw(data);
    arma::vec post = m->postDraw(data);
    ASSERT_EQ(post.n_elem, 1u + 2u + 1u + 1u);
    EXPECT_NEAR(post[0], std::sqrt(m->sigma2), 1e-14);
    EXPECT_NEAR(post[3] + post[4], 1.0, 1e-12);
    EXPECT_EQ(m->params(data).n_elem, 1u + 3u + post.n_elem);

    const arma::uvec cl = arma::regspace<arma::uvec>(0, 23) / 4;
    Hierarchy two(24, {cl});
    s.random = {arma::uvec{2}};
    s.nLevels = 1;
    s.randomIntercept = {0};
    auto slope = makeNormal(parent, s, two);
    slope->draw(data);
    post = slope->postDraw(data);
    // SD of the slope, residual SD, two standardized slopes, coefficient,
    // slope and residual shares.
    ASSERT_EQ(post.n_elem, 1u + 1u + 2u + 3u);
    EXPECT_NEAR(post[4] + post[5] + post[6], 1.0, 1e-12);
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// A vector target of two values per cluster, entering through beta[1] and
// beta[2] (an absent third element contributes nothing): every cluster gets
// the precision n_c vec(a a') / s2 and the linear part a sum(r) / s2.
TEST(Normal, MultivariateTermOfAClusterTarget) {
    const arma::uvec cl = {0, 0, 1, 1, 1};
    Hierarchy h(5, {cl});
    telvo::Random dataRng(261, 0);
    arma::mat data(5, 4, arma::fill::ones);
    data.col(0) = dataRng.randn(5, 1);
    data.cols(2, 3) = dataRng.randn(5, 2);
    telvo::Random stream(262, 1);
    MockEstimator parent(&stream);
    NormalArguments s;
    s.fixed = {1, 2, 3};
    auto m = makeNormal(parent, s, h);
    m->beta = {0.5, 2.0, -1.0};
    m->sigma2 = 0.5;
    const autosolver::solution target = autosolver::solution::multivariate(
        {autosolver::solution::constant(1, 2), autosolver::solution::constant(2, 3), autosolver::solution()},
        {1, 2, 3});
    const auto term = m->distributionFuncMV(predictor_term, target, 1);
    const autosolver::normal_mv in(arma::eye(3, 3), arma::zeros(2, 3));
    const autosolver::normal_mv out = term(data, in);
    const arma::vec a = {2.0, -1.0, 0.0};
    const arma::vec r = data.col(0) - 0.5;  // y minus the mean without the target's terms
    arma::mat Lin(2, 3), Prec(2, 9);
    for (arma::uword c = 0; c < 2; ++c) {
        const arma::uvec rows = arma::find(cl == c);
        Lin.row(c) = a.t() * arma::accu(r.elem(rows)) / 0.5;
        Prec.row(c) = rows.n_elem * arma::vectorise(a * a.t()).t() / 0.5;
    }
    const autosolver::normal_mv expected = in.combine(Prec, Lin);
    EXPECT_TRUE(arma::approx_equal(out.parameters->Z, expected.parameters->Z, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(out.parameters->P, expected.parameters->P, "absdiff", 1e-12));
    EXPECT_THROW(term(data, autosolver::normal_mv()), telvo::error_debug);
    EXPECT_THROW(m->distributionFuncMV(phantom_term, target, 0), telvo::error_debug);
}

}  // namespace
}  // namespace telvo::sem

namespace telvo::sem {
namespace {

// Also when the designs' columns are constant, so that the model gathers them
// once (X a run of columns, Z = columns 1 and 3 a gathered copy) and forms
// X'X once: the draws and the likelihoods keep every bit.
TEST(Normal, SameSeedGivesIdenticalDraws) {
    const arma::uvec cl = arma::regspace<arma::uvec>(0, 29) / 5;
    Hierarchy h(30, {cl});
    NormalArguments s;
    s.fixed = {1, 2};
    s.random = {arma::uvec{1, 3}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    s.missing = {4, 17};
    arma::vec result[3];
    for (int run = 0; run < 3; ++run) {
        telvo::Random dataRng(271, 0);
        arma::mat data = singleLevelData(30, dataRng);
        telvo::Random stream(272, 1);
        MockEstimator parent(&stream);
        if (run == 2) parent.constant = {1, 2, 3};
        auto m = makeNormal(parent, s, h);
        for (int t = 0; t < 50; ++t) m->draw(data);
        result[run] = arma::join_cols(m->params(data), arma::vec(data.col(0)));
        result[run] = arma::join_cols(result[run], m->logLikelihood(data, 1));
    }
    EXPECT_TRUE(arma::approx_equal(result[0], result[1], "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(result[0], result[2], "absdiff", 0.0));
}

}  // namespace
}  // namespace telvo::sem


namespace telvo::sem {
namespace {

// A computed fixed term enters the mean as one more column of X; a
// transformed outcome is modelled on the transformed scale and its imputed
// values are written back through the inverse.
TEST(Normal, ComputedTermsAndTransformedOutcome) {
    telvo::Random dataRng(281, 0);
    arma::mat data = singleLevelData(20, dataRng);
    data.col(0) = arma::exp(0.2 * data.col(0));
    data(6, 0) = 1.0;
    telvo::Random stream(282, 1);
    MockEstimator parent(&stream);
    Hierarchy h(20, {});
    const std::vector<estimator::compute> product =
        estimator::convert(std::vector<telvo::evaluate::node*>{telvo::evaluate::ast("#DATA(2) * #DATA(3)")});
    const int priors[2] = {2, 2};
    Normal m(&parent, arma::uvec{6}, 0, arma::uvec{1, 2, 3}, product, {}, {}, {}, 0, 0, h.index, priors, true,
             true, {});
    std::unique_ptr<telvo::evaluate::node> forward(telvo::evaluate::ast("log(#DATA(0))"));
    std::unique_ptr<telvo::evaluate::node> inverse(telvo::evaluate::ast("exp(#DATA(0))"));
    EXPECT_THROW(m.transformed(data), telvo::error_debug);
    m.addTransform(estimator::transform(forward.get(), inverse.get(), false));
    for (int t = 0; t < 20; ++t) m.draw(data);
    ASSERT_EQ(m.beta.n_elem, 4u);
    const arma::vec mu = data.cols(1, 3) * m.beta.head(3) + m.beta[3] * data.col(2) % data.col(3);
    EXPECT_TRUE(arma::approx_equal(arma::vec(m.predicted(data)), mu, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(arma::vec(m.residual(data)), arma::log(data.col(0)) - mu, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(m.transformed(data), arma::vec(arma::log(data.col(0))), "absdiff", 1e-12));
    EXPECT_GT(data(6, 0), 0.0);  // written back on the original, positive scale
}

}  // namespace
}  // namespace telvo::sem

TEST(NormalPhantoms, ARedrawnCovarianceWithoutRoomForThePhantomCorrelationIsNotTaken) {
    // Intercept and slope correlate 0.9; a phantom correlation r on the
    // intercept leaves [[1 - r, 0.9], [0.9, 1]], which has a Cholesky factor
    // only for r < 0.19.
    const arma::mat Sigma{{1.0, 0.9}, {0.9, 1.0}};
    struct Row {
        double r;
        bool factors;
    };
    for (const Row& row : {Row{0.1, true}, Row{-0.1, true}, Row{0.3, false}, Row{-0.3, false}})
        EXPECT_EQ(telvo::sem::normal_common::remainingCovarianceFactors(Sigma, arma::mat{{row.r, 0.0}}), row.factors)
            << row.r;

    // Effects drawn around a strong intercept-slope correlation: with a large
    // phantom correlation no draw is taken and the matrices stay as they were.
    telvo::Random rng(3, 0);
    arma::mat U(200, 2);
    for (arma::uword j = 0; j < U.n_rows; ++j) {
        const double a = rng.normal(rng.engine);
        U.row(j) = arma::rowvec{a, 0.95 * a + 0.1 * rng.normal(rng.engine)};
    }
    arma::mat S = arma::eye(2, 2), iS = arma::eye(2, 2);
    const arma::mat rho{{0.8, 0.0}};
    telvo::sem::normal_common::drawEffectCovariance(S, iS, U, 2, rng, &rho);
    EXPECT_TRUE(arma::approx_equal(S, arma::mat(arma::eye(2, 2)), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(iS, arma::mat(arma::eye(2, 2)), "absdiff", 0.0));
    // Without phantoms the same effects give a new draw.
    telvo::sem::normal_common::drawEffectCovariance(S, iS, U, 2, rng, nullptr);
    EXPECT_GT(S(1, 0) / std::sqrt(S(0, 0) * S(1, 1)), 0.9);
    EXPECT_TRUE(arma::approx_equal(S * iS, arma::mat(arma::eye(2, 2)), "absdiff", 1e-9));
}
