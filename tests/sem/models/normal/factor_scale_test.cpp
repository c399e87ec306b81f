// telvo::sem::FactorScale: with one variance for every unit it is Factor
// (draws of coefficients, random effects, covariances and values on equal
// streams, likelihoods and autosolver terms compared directly), its layout,
// hooks and refusals, the hand-over of its values to a lag controller and of
// its variance model to a block, and the recovery of the log-linear
// variance of a factor measured by four indicators.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/normal/factor_scale.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/normal/normal.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"
#include "tests/sem/models/term_agreement.hpp"
#include "tests/sem/recording_outcome.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

// A factor in column 0 on the fixed columns `fixed`, with the random columns
// `random` at its one cluster level when given.
struct FactorArguments {
    arma::uvec fixed;
    std::vector<arma::uvec> random;
    bool hasIntercept = false;
    bool lagged = false;
    std::vector<arma::uvec> phantom;
};

unsigned levelsOf(const FactorArguments& a) { return static_cast<unsigned>(a.random.size()); }

std::unique_ptr<FactorScale> makeFactorScale(const MockEstimator& parent, const FactorArguments& a,
                                             const Hierarchy& h) {
    const int priors[2] = {2, 2};
    std::vector<std::vector<estimator::compute>> randomComputes(a.random.size());
    return std::make_unique<FactorScale>(&parent, 0u, a.fixed, std::vector<estimator::compute>{}, a.random,
                                         randomComputes, a.phantom, levelsOf(a), 0u, h.index, priors, true,
                                         a.hasIntercept, std::vector<unsigned>(levelsOf(a), 1u), a.lagged);
}

std::unique_ptr<Factor> makeFactor(const MockEstimator& parent, const FactorArguments& a, const Hierarchy& h) {
    const int priors[2] = {2, 2};
    std::vector<std::vector<estimator::compute>> randomComputes(a.random.size());
    return std::make_unique<Factor>(&parent, 0u, a.fixed, std::vector<estimator::compute>{}, a.random,
                                    randomComputes, a.phantom, levelsOf(a), 0u, h.index, priors, false,
                                    a.hasIntercept, std::vector<unsigned>(levelsOf(a), 1u), a.lagged);
}

std::unique_ptr<LogScale> makeVariance(const MockEstimator& parent, const arma::uvec& columns, const Hierarchy& h) {
    return std::make_unique<LogScale>(&parent, columns, std::vector<estimator::compute>{}, 0u, 0u, h.index);
}

// The likelihood of a factor's values that an indicator y = F + e,
// e ~ N(0, 0.5), in column `indicator` adds to the factor's own.
template <class Model>
void addIndicatorLikelihood(Model& m, const arma::uword& indicator) {
    Model* self = &m;
    auto* ll = new estimator::likelihood();
    ll->functions.push_back([self](const arma::mat& d, const int& lvl) { return self->logLikelihood(d, lvl); });
    ll->functions.push_back([indicator](const arma::mat& d, const int&) {
        return arma::vec(-0.5 * arma::square(d.col(indicator) - d.col(0)) / 0.5 - 0.5 * std::log(2.0 * M_PI * 0.5));
    });
    m.addLL(ll, estimator::observations);
}

// J clusters of m rows: columns 0 the factor (start values), 1 the
// constant, 2 x, 3 w, 4 an indicator of the factor.
arma::mat factorData(const arma::uword& J, const arma::uword& m, telvo::Random& rng, arma::uvec& cluster) {
    const arma::uword N = J * m;
    cluster = arma::regspace<arma::uvec>(0, N - 1) / m;
    arma::mat D(N, 5, arma::fill::ones);
    D.col(2) = rng.randn(static_cast<int>(N), 1);
    D.col(3) = rng.randn(static_cast<int>(N), 1);
    const arma::vec u = 0.6 * rng.randn(static_cast<int>(J), 1);
    const arma::vec F = 0.5 * D.col(2) + u.elem(cluster) + rng.randn(static_cast<int>(N), 1);
    D.col(4) = F + std::sqrt(0.5) * rng.randn(static_cast<int>(N), 1);
    D.col(0) = rng.randn(static_cast<int>(N), 1);
    return D;
}

// With an intercept-only variance model held at log sigma2 every unit has
// the variance sigma2, and the model is a Factor whose residual variance is
// sigma2 and not drawn: built on equal streams the two draw the same
// coefficients, random effects, covariance matrices and values, by the
// random walk and by the slice sampler (the draws agree exactly when the
// conditional means, Cholesky factors and acceptance ratios do), and give
// the same likelihoods and autosolver terms.
TEST(FactorScale, WithOneVarianceItIsFactor) {
    telvo::Random dataRng(19, 0);
    arma::uvec cluster;
    const arma::mat data = factorData(6, 5, dataRng, cluster);
    Hierarchy h(30, {cluster});
    const double sigma2 = 0.8;
    FactorArguments a;
    a.fixed = {2, 3};
    a.random = {arma::uvec{1, 2}};

    for (const bool slice : {false, true}) {
        telvo_test::scoped_setting<bool> ess(estimator::Outcome::ess_sampler, slice);
        telvo::Random streamA(41, 1), streamB(41, 1);
        MockEstimator parentA(&streamA), parentB(&streamB);
        auto factor = makeFactor(parentA, a, h);
        factor->sigma2 = sigma2;
        auto scale = makeFactorScale(parentB, a, h);
        auto variance = makeVariance(parentB, arma::uvec{1}, h);
        variance->gamma = {std::log(sigma2)};
        variance->addIndicator(arma::uvec(), estimator::indicator_coefficients);
        scale->addLogScale(variance.get());
        addIndicatorLikelihood(*factor, 4);
        addIndicatorLikelihood(*scale, 4);

        arma::mat dA = data, dB = data;
        for (int it = 0; it < 3; ++it) {
            factor->draw(dA);
            scale->draw(dB);
            ASSERT_TRUE(arma::approx_equal(factor->beta, scale->beta, "absdiff", 1e-9)) << slice << it;
            ASSERT_TRUE(arma::approx_equal(factor->Us[0], scale->Us[0], "absdiff", 1e-9)) << slice << it;
            ASSERT_TRUE(arma::approx_equal(factor->Sigma[0], scale->Sigma[0], "reldiff", 1e-9)) << slice << it;
            ASSERT_TRUE(arma::approx_equal(dA.col(0), dB.col(0), "absdiff", 1e-9)) << slice << it;
            ASSERT_FALSE(arma::approx_equal(dB.col(0), data.col(0), "absdiff", 0.0)) << "the values are drawn";
        }
        EXPECT_EQ(factor->imputeTuner.tried, scale->imputeTuner.tried);
        EXPECT_EQ(factor->imputeTuner.accepted, scale->imputeTuner.accepted);
        EXPECT_NEAR(scale->meanResidVar, sigma2, 1e-12);
        EXPECT_NEAR(scale->totalVar, factor->totalVar, 1e-9);
    }

    telvo::Random streamA(42, 1), streamB(42, 1);
    MockEstimator parentA(&streamA), parentB(&streamB);
    auto factor = makeFactor(parentA, a, h);
    factor->sigma2 = sigma2;
    auto scale = makeFactorScale(parentB, a, h);
    auto variance = makeVariance(parentB, arma::uvec{1}, h);
    variance->gamma = {std::log(sigma2)};
    scale->addLogScale(variance.get());
    factor->beta = scale->beta = {0.4, -0.2};
    scale->Us[0] = factor->Us[0];
    factor->Sigma[0] = scale->Sigma[0] = {{0.5, 0.1}, {0.1, 0.3}};
    factor->iSigma[0] = scale->iSigma[0] = arma::inv_sympd(factor->Sigma[0]);

    const auto same = telvo::test::expectSameMatrix;
    same(factor->logLikelihood(data, 0), scale->logLikelihood(data, 0), "rows");
    same(factor->logLikelihood(data, 1), scale->logLikelihood(data, 1), "clusters");
    EXPECT_NEAR(factor->compute_LL_node(0.0, data), scale->compute_LL_node(3.0, data), 1e-9);
    EXPECT_NEAR(variance->likelihood_callback(0.0, data), factor->logLikelihood(data), 1e-9);
    same(factor->marginal_logLikelihood(data), scale->marginal_logLikelihood(data), "marginal");
    same(factor->compute_Us_LL(data, 1), scale->compute_Us_LL(data, 1), "random effects");
    same(factor->_logLikelihood_lag(data, 0, 0), scale->_logLikelihood_lag(data, 0, 0), "lagged");
    same(factor->predicted(data), scale->predicted(data), "predicted");
    same(factor->residual(data), scale->residual(data), "residual");
    same(factor->latent(data), scale->latent(data), "latent");
    EXPECT_NEAR(factor->betaCovB(data, 0), scale->betaCovB(data, 0), 1e-12);

    // The factor's column enters an indicator's term by its coefficient: the
    // full conditionals of x's coefficient's target per row and per cluster,
    // of a scalar quantity under a proper and a flat prior, and the
    // multivariate term of two targets.
    const autosolver::solution x = autosolver::solution::constant(0, 2);
    const autosolver::solution two = autosolver::solution::multivariate(
        {autosolver::solution::constant(0, 2), autosolver::solution::constant(1, 3)}, {0, 1});
    telvo::test::expectSameTerms(*factor, *scale, data, x, two, 30, 6, sigma2);
    // The lagged term of the values with a null prior: the mean and the
    // case variance of every subject's first row.
    const autosolver::normal lagA = factor->distributionLag(predictor_term, 0, x)(data, {}, 0);
    const autosolver::normal lagB = scale->distributionLag(predictor_term, 0, x)(data, {}, 0);
    same(lagA.mean, lagB.mean, "lag mean");
    same(lagA.variance, lagB.variance, "lag variance");
}

template <class F>
void expectError(const F& call, const std::string& text, const bool& user) {
    try {
        call();
        ADD_FAILURE() << "no refusal: " << text;
    } catch (const telvo::error_debug& e) {
        EXPECT_FALSE(user) << text;
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const telvo::error& e) {
        EXPECT_TRUE(user) << text;
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(FactorScale, LayoutHooksAndRefusals) {
    telvo::Random dataRng(20, 0);
    arma::uvec cluster;
    const arma::mat data = factorData(3, 4, dataRng, cluster);
    Hierarchy h(12, {cluster});
    Hierarchy rows(12, {});
    telvo::Random stream(6, 1);
    MockEstimator parent(&stream);

    FactorArguments flat;
    flat.fixed = {1, 2};
    auto single = makeFactorScale(parent, flat, rows);
    EXPECT_EQ(single->type, telvo::data::type::latent);
    EXPECT_TRUE(single->missing);
    EXPECT_EQ(single->missingRows.n_elem, 12u) << "every unit is drawn";
    EXPECT_EQ(single->getMissingPercents(), std::vector<double>{100.0});
    // One record, the values' random walk: multiplier sqrt(5), a latent imputation.
    const tune_results t = single->tuneResults();
    ASSERT_EQ(t.results.size(), 1u);
    EXPECT_DOUBLE_EQ(t.results[0].multiplier, 2.23606797749979);
    EXPECT_EQ(t.results[0].reportText(), "latent imp");
    // Before the first draw the four summaries are zero; there is no
    // residual-variance parameter of the factor's own.
    EXPECT_TRUE(arma::approx_equal(single->params(), arma::vec(6, arma::fill::zeros), "absdiff", 0.0));
    EXPECT_EQ(single->n_estimated(), 2u);
    // Neither a variance model nor a block: the draw refuses and changes nothing.
    arma::mat d = data;
    expectError([&] { single->draw(d); }, "No LogScale link.", false);
    EXPECT_TRUE(arma::approx_equal(d, data, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(single->beta, arma::vec(2, arma::fill::zeros), "absdiff", 0.0));

    FactorArguments slopes;
    slopes.fixed = {2};
    slopes.random = {arma::uvec{1, 2}};
    auto m = makeFactorScale(parent, slopes, h);
    m->addStarts(arma::vec{2.0, 0.5, 1.0, 0.3});
    EXPECT_TRUE(arma::approx_equal(m->Sigma[0], arma::mat{{2.0, 0.5}, {0.5, 1.0}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(m->beta, arma::vec{0.3}, "absdiff", 0.0));
    EXPECT_EQ(m->n_estimated(), 1u + 3u);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    v->gamma = {0.0, 1.0};
    m->addLogScale(v.get());
    EXPECT_TRUE(arma::approx_equal(m->residVar(data), arma::exp(data.col(3)), "absdiff", 1e-12));
    EXPECT_NEAR(v->likelihood_callback(0.0, data), m->logLikelihood(data), 1e-12);
    // The latent output: the factor's values, then its random effects.
    const arma::mat latent = m->latent(data);
    ASSERT_EQ(latent.n_cols, 3u);
    EXPECT_TRUE(arma::approx_equal(latent.col(0), data.col(0), "absdiff", 0.0));
    EXPECT_EQ(latent(5, 2), m->Us[0](1, 1));
    // Labelled random effects do not apply to a factor: ignored, not refused.
    m->addIndicator(arma::uvec{4}, estimator::random_indicators);
    EXPECT_TRUE(m->effectColumns.empty());
    // A likelihood of the random effects is taken, and a second replaces it.
    auto* second = new estimator::likelihood();
    m->addLL(new estimator::likelihood(), estimator::random_effects);
    m->addLL(second, estimator::random_effects);
    EXPECT_EQ(m->effectLL.get(), second);
    EXPECT_FALSE(m->valueLL);

    expectError([&] { m->addLogScale(nullptr); }, "Cannot set null LogScale model.", false);
    expectError([&] { m->constraint(parameter_type::residual_variance, 0, 0); },
                "ERROR: The residual variance of an outcome with a variance model cannot carry a label:\n"
                "       its residual variances come from the variance model. Remove the label.",
                true);
    expectError([&] { m->constraint(static_cast<parameter_type>(3), 0, 0); },
                "Unrecognized constraint for FactorScale model.", false);
    expectError([&] { m->compute_LL_correlation(1.0, data); }, "ERROR: Scale models do not support phantom variables.",
                true);
    expectError([&] { m->distributionFunc(variance_term); },
                "ERROR: Cannot obtain distribution for FactorScale variables.", false);
    expectError([&] { m->distributionFunc(variance_term, autosolver::solution(), 0); },
                "Unable to get autosolver function for FactorScale.", false);
    expectError([&] { m->distributionFunc(phantom_term, autosolver::solution(), 0)(data, autosolver::normal()); },
                "Cannot be null distribution for FactorScale solving Phantom.", false);
    expectError(
        [&] { m->distributionFuncMV(predictor_term, autosolver::solution(), 0)(data, autosolver::normal_mv()); },
                "Cannot be null distribution for FactorScale solving Multivariate.", false);
    expectError([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), computed_term); },
                "Unable to set autosolver for FactorScale.", false);
    expectError([&] { m->likelihoodFunc(1u, estimator::random_effects); },
                "ERROR: Cannot obtain likelihood for FactorScale variables.", false);
    expectError([&] { m->compute_Us_LL(data, 0); }, "ERROR level not correct.", false);
    expectError([&] { m->transformed(data); }, "No transformation present.", false);
    FactorArguments withPhantom = slopes;
    withPhantom.phantom = {arma::uvec{3}};
    expectError([&] { makeFactorScale(parent, withPhantom, h); },
                "ERROR: Phantom variable are not allowed with variance models.", true);
}

TEST(FactorScale, LaggedFactorLeavesItsValuesToTheLagController) {
    // The coefficients, the variance model and the summaries move; the
    // factor's column does not.
    telvo::Random dataRng(21, 0);
    arma::uvec cluster;
    arma::mat data = factorData(4, 5, dataRng, cluster);
    Hierarchy h(20, {});
    telvo::Random stream(7, 1);
    MockEstimator parent(&stream);
    FactorArguments a;
    a.fixed = {2};
    a.lagged = true;
    auto f = makeFactorScale(parent, a, h);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    f->addLogScale(v.get());
    addIndicatorLikelihood(*f, 4);
    const arma::vec before = data.col(0);
    const arma::vec gamma = v->gamma;
    for (int it = 0; it < 5; ++it) f->draw(data);
    EXPECT_TRUE(arma::approx_equal(data.col(0), before, "absdiff", 0.0));
    EXPECT_NE(f->beta[0], 0.0);
    EXPECT_FALSE(arma::approx_equal(v->gamma, gamma, "absdiff", 0.0));
    EXPECT_GT(f->meanResidVar, 0.0);
    EXPECT_EQ(f->imputeTuner.tried, 0u);
    a.lagged = false;
    auto free = makeFactorScale(parent, a, h);
    free->addLogScale(v.get());
    addIndicatorLikelihood(*free, 4);
    free->draw(data);
    EXPECT_FALSE(arma::approx_equal(data.col(0), before, "absdiff", 0.0));
}

// A block that records the variance model it is handed.
class ScaleBlock : public telvo_test::RecordingBlock {
    using Journal = telvo_test::Journal;

public:
    ScaleBlock(const Estimator* parent, Journal* journal, const arma::uvec& memberColumns)
        : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns, arma::uvec(),
                             std::vector<estimator::compute>(), 0u, 0u, false),
          RecordingBlock(parent, "block", journal, memberColumns) {}
    void addLogScale(LogScale* model, const unsigned& column) override {
        handed = model;
        handedColumn = column;
    }
    arma::vec variances(const arma::mat& data, const unsigned&) override {
        return arma::linspace(0.5, 1.5, data.n_rows);
    }
    LogScale* handed = nullptr;
    unsigned handedColumn = 99;
};

TEST(FactorScale, InsideABlockTheBlockTakesTheVarianceModelAndTheValuesWalk) {
    // The block takes the variance model and supplies the case variances;
    // the summaries are the block's, and the values are drawn by the random
    // walk even under the slice setting, whose record is then tuned.
    telvo_test::scoped_setting<bool> slice(estimator::Outcome::ess_sampler, true);
    telvo::Random dataRng(22, 0);
    arma::uvec cluster;
    arma::mat data = factorData(2, 5, dataRng, cluster);
    Hierarchy h(10, {});
    telvo::Random stream(8, 1);
    MockEstimator parent(&stream);
    FactorArguments a;
    a.fixed = {2};
    auto f = makeFactorScale(parent, a, h);
    telvo_test::Journal journal;
    auto block = std::make_shared<ScaleBlock>(&parent, &journal, arma::uvec{0});
    f->addMulti(block);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    f->addLogScale(v.get());
    EXPECT_EQ(block->handed, v.get());
    EXPECT_EQ(block->handedColumn, 0u);
    EXPECT_EQ(f->logScale, nullptr);
    EXPECT_FALSE(v->likelihood_callback) << "the block installs its own callback";
    EXPECT_TRUE(arma::approx_equal(f->residVar(data), arma::linspace(0.5, 1.5, 10), "absdiff", 0.0));
    // The block's own likelihood covers its members.
    EXPECT_TRUE(arma::approx_equal(f->logLikelihood(data, 0), arma::vec(10, arma::fill::zeros), "absdiff", 0.0));
    addIndicatorLikelihood(*f, 4);
    f->draw(data);
    EXPECT_EQ(f->imputeTuner.tried, 10u);
    EXPECT_DOUBLE_EQ(f->meanResidVar, 1.0);
    EXPECT_DOUBLE_EQ(f->quantileResidVar[1], 1.0);
    f->tune();
    EXPECT_NE(f->imputeTuner.multiplier, std::sqrt(5.0));
}

// F_i = 0.5 x_i + e_i with log var(e_i) = -0.3 + 0.6 w_i, measured by four
// indicators y_j = nu_j + lambda_j F + u_j. Columns 0 F (start values), 1 the
// constant, 2 x, 3 w, 4..7 the indicators.
arma::mat heteroscedasticFactorData(const arma::uword& N, telvo::Random& rng) {
    arma::mat data(N, 8, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    data.col(3) = rng.randn(static_cast<int>(N), 1);
    const arma::vec sd = arma::exp(0.5 * (-0.3 + 0.6 * data.col(3)));
    const arma::vec F = 0.5 * data.col(2) + sd % rng.randn(static_cast<int>(N), 1);
    const arma::vec nu = {0.0, 0.5, -0.5, 1.0}, lambda = {1.0, 0.8, 1.2, 0.9}, psi = {0.3, 0.35, 0.25, 0.3};
    for (arma::uword j = 0; j < 4; ++j)
        data.col(4 + j) = nu[j] + lambda[j] * F + std::sqrt(psi[j]) * rng.randn(static_cast<int>(N), 1);
    data.col(0) = rng.randn(static_cast<int>(N), 1);
    return data;
}

// The chain of the factor, its indicators (Normal, the marker's loading held
// at 1) and its variance model, the values drawn by the random walk or by
// the slice sampler; returns the draws of (beta, gamma0, gamma1) after
// burn-in.
arma::mat runHeteroscedasticFactor(arma::mat data, const bool& slice, const arma::uword& seed) {
    telvo_test::scoped_setting<bool> ess(estimator::Outcome::ess_sampler, slice);
    const arma::uword N = data.n_rows;
    Hierarchy h(N, {});
    telvo::Random stream(seed, 1);
    MockEstimator parent(&stream);
    FactorArguments a;
    a.fixed = {2};
    auto f = makeFactorScale(parent, a, h);
    auto v = makeVariance(parent, arma::uvec{1, 3}, h);
    f->addLogScale(v.get());
    std::vector<std::unique_ptr<Normal>> indicators;
    for (unsigned j = 0; j < 4; ++j) {
        telvo::test::NormalArguments s;
        s.outcome = 4 + j;
        s.fixed = {1, 0};
        indicators.push_back(telvo::test::makeNormal(parent, s, h));
        indicators.back()->beta = {0.0, 1.0};
    }
    indicators[0]->addIndicator(arma::uvec{0}, estimator::indicator_coefficients);
    FactorScale* self = f.get();
    auto* ll = new estimator::likelihood();
    ll->functions.push_back([self](const arma::mat& d, const int& lvl) { return self->logLikelihood(d, lvl); });
    for (const auto& y : indicators) {
        const Normal* model = y.get();
        ll->functions.push_back([model](const arma::mat& d, const int& lvl) { return model->logLikelihood(d, lvl); });
    }
    f->addLL(ll, estimator::observations);

    const int burn = 800, keep = 2000;
    arma::mat draws(keep, 3);
    for (int it = 0; it < burn + keep; ++it) {
        f->draw(data);
        for (const auto& y : indicators) y->draw(data);
        if (it < burn && (it + 1) % 100 == 0) {
            f->tune();
            v->tune();
        }
        if (it >= burn) draws.row(it - burn) = arma::rowvec{f->beta[0], v->gamma[0], v->gamma[1]};
    }
    EXPECT_EQ(f->imputeTuner.tried > 0, !slice) << "the walk runs only without the slice sampler";
    return draws;
}

// Both ways of drawing the values recover the factor's coefficient and its
// variance coefficients, and their posteriors agree: the slice sampler's
// ellipse and density use each unit's own variance.
TEST(FactorScale, RecoversTheFactorsVarianceCoefficientsByBothValueSamplers) {
    telvo::Random rng(91, 0);
    const arma::mat data = heteroscedasticFactorData(800, rng);
    const arma::mat walk = runHeteroscedasticFactor(data, false, 92);
    const arma::mat slice = runHeteroscedasticFactor(data, true, 93);
    const arma::vec truth = {0.5, -0.3, 0.6};
    for (arma::uword k = 0; k < 3; ++k) {
        auto mean = [](const arma::vec& z) { return arma::mean(z); };
        const auto a = batchMeans(walk.col(k), mean);
        const auto b = batchMeans(slice.col(k), mean);
        const double sd = arma::stddev(walk.col(k));
        // The posterior mean lies within a few posterior SDs of the truth
        // (the sampling error of one data set), beside its Monte Carlo error.
        EXPECT_NEAR(a.value, truth[k], 3.5 * sd + 4.0 * a.se) << k;
        EXPECT_LT(sd, 0.15) << k;
        EXPECT_NEAR(b.value, a.value, 4.0 * std::hypot(a.se, b.se)) << k;
        EXPECT_NEAR(arma::stddev(slice.col(k)) / sd, 1.0, 0.2) << k;
    }
}

}  // namespace
}  // namespace telvo::sem
