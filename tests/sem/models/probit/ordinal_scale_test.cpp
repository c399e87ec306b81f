// telvo::sem::OrdinalScale: with unit case variances it is Ordinal (draws,
// likelihoods and autosolver terms compared directly), its parameter layout
// and refusals, its category probabilities and marginal likelihood on each
// unit's own scale, and the recovery of an ordinal location-scale model in
// agreement with an independent maximum-likelihood fit.

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/kernels/threshold_moves.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/probit/ordinal_scale.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"
#include "tests/sem/models/term_agreement.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

// Column 0 the outcome, 1 the constant, 2 x, 3 w. One random intercept when
// `random` is set.
template <class Model>
std::unique_ptr<Model> makeProbit(const MockEstimator& parent, const arma::vec& y, const Hierarchy& h,
                                  const bool& random,
                                  const std::vector<arma::uvec>& phantom = std::vector<arma::uvec>{}) {
    static int priors[2] = {2, 2};
    const std::vector<arma::uvec> randomColumns =
        random ? std::vector<arma::uvec>{arma::uvec{1}} : std::vector<arma::uvec>{};
    std::vector<std::vector<estimator::compute>> randomComputes(randomColumns.size());
    return std::make_unique<Model>(&parent, arma::find_nonfinite(y), y, 0u, arma::uvec{1, 2},
                                   std::vector<estimator::compute>{}, randomColumns, randomComputes, phantom,
                                   static_cast<unsigned>(randomColumns.size()), 0u, h.index, priors, false, true,
                                   std::vector<unsigned>(randomColumns.size(), 1u));
}

std::unique_ptr<LogScale> makeVariance(const MockEstimator& parent, const arma::uvec& columns, const Hierarchy& h) {
    return std::make_unique<LogScale>(&parent, columns, std::vector<estimator::compute>{}, 0u, 0u, h.index);
}

// Four categories 1..4 of z = 0.3 + 0.8 x + u + e, e ~ N(0, exp(g w)), cut at
// 0, 0.7 and 1.5; u ~ N(0, 0.25) per cluster of `cluster` when there are
// several.
arma::mat ordinalData(const arma::uword& N, const arma::uvec& cluster, const double& g, telvo::Random& rng) {
    arma::mat data(N, 4, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    data.col(3) = rng.randn(static_cast<int>(N), 1);
    // A single cluster has no random intercept.
    const arma::uword J = cluster.max() + 1;
    const arma::vec u = J > 1 ? arma::vec(0.5 * rng.randn(static_cast<int>(J), 1)) : arma::vec(1, arma::fill::zeros);
    const arma::vec sd = arma::exp(0.5 * g * data.col(3));
    const arma::vec z = 0.3 + 0.8 * data.col(2) + u.elem(cluster) + sd % rng.randn(static_cast<int>(N), 1);
    for (arma::uword i = 0; i < N; ++i) data(i, 0) = z[i] <= 0.0 ? 1.0 : z[i] <= 0.7 ? 2.0 : z[i] <= 1.5 ? 3.0 : 4.0;
    return data;
}

struct FlatBetaPrior {
    FlatBetaPrior() : saved(Ordinal::priBeta) { Ordinal::priBeta = std::numeric_limits<double>::infinity(); }
    ~FlatBetaPrior() { Ordinal::priBeta = saved; }
    double saved;
};

// A variance model whose coefficient is held at 0 gives every unit the
// variance 1 and draws nothing, so OrdinalScale is Ordinal under Ordinal's
// flat coefficient prior: on equal streams the two draw the same thresholds,
// latent responses, imputed categories, coefficients and random effects, and
// give the same likelihoods, autosolver terms and probabilities.
TEST(OrdinalScale, WithUnitVariancesItIsOrdinal) {
    const FlatBetaPrior flat;
    // The plain model's thresholds alone, as the variance model moves them.
    struct ThresholdsAlone {
        ThresholdsAlone() { telvo::sem::probit::jointThresholdMove = false; }
        ~ThresholdsAlone() { telvo::sem::probit::jointThresholdMove = true; }
    } alone;
    const arma::uword N = 60;
    const arma::uvec cluster = arma::regspace<arma::uvec>(0, N - 1) / 6;
    telvo::Random dataRng(21, 0);
    arma::mat data = ordinalData(N, cluster, 0.0, dataRng);
    data(arma::uvec{3, 20, 41}, arma::uvec{0}).fill(arma::datum::nan);
    Hierarchy h(N, {cluster});

    telvo::Random streamA(22, 1), streamB(22, 1);
    MockEstimator parentA(&streamA), parentB(&streamB);
    auto plain = makeProbit<Ordinal>(parentA, data.col(0), h, true);
    auto scale = makeProbit<OrdinalScale>(parentB, data.col(0), h, true);
    auto variance = makeVariance(parentB, arma::uvec{3}, h);
    variance->addIndicator(arma::uvec(), estimator::indicator_coefficients);
    scale->addLogScale(variance.get());
    // Ordinal's start vector carries a residual variance, OrdinalScale's not.
    plain->addStarts({0.5, 1.0, 0.2, 0.0, 0.0, 0.6, 1.3});
    scale->addStarts({0.5, 0.2, 0.0, 0.0, 0.6, 1.3});

    arma::mat dA = data, dB = data;
    for (int it = 0; it < 30; ++it) {
        plain->draw(dA);
        scale->draw(dB);
        ASSERT_TRUE(arma::approx_equal(plain->tau, scale->tau, "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(plain->yStar, scale->yStar, "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(plain->beta, scale->beta, "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(plain->Us[0], scale->Us[0], "absdiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(plain->Sigma[0], scale->Sigma[0], "reldiff", 1e-9)) << it;
        ASSERT_TRUE(arma::approx_equal(dA, dB, "absdiff", 0.0)) << it;
    }
    EXPECT_GT(plain->newtonTuner.accepted, 0u);
    EXPECT_EQ(scale->meanResidVar, 1.0);
    EXPECT_NEAR(scale->totalVar, plain->totalVar, 1e-9);

    const auto same = telvo::test::expectSameMatrix;
    same(plain->logLikelihood(dA, 0), scale->logLikelihood(dB, 0), "rows");
    same(plain->logLikelihood(dA, 1), scale->logLikelihood(dB, 1), "clusters");
    EXPECT_NEAR(plain->compute_LL_node(0.0, dA), scale->compute_LL_node(3.0, dB), 1e-9);
    same(plain->marginal_logLikelihood(dA), scale->marginal_logLikelihood(dB), "marginal");
    same(plain->predicted(dA), scale->predicted(dB), "probabilities");
    EXPECT_NEAR(plain->betaCovB(dA, 1), scale->betaCovB(dB, 1), 1e-12);

    // Both models' coefficients are the intercept and x (columns 1 and 2): a
    // target must enter through one of them, or the terms read past the
    // coefficient vector.
    const autosolver::solution xw = autosolver::solution::multivariate(
        {autosolver::solution::constant(0, 1), autosolver::solution::constant(1, 2)}, {0, 1});
    telvo::test::expectSameTerms(*plain, *scale, dA, dB, autosolver::solution::constant(1, 2), xw, N, 10, 1.0, true);
}

void expectError(const std::function<void()>& f, const std::string& text, const bool& internal) {
    try {
        f();
        ADD_FAILURE() << "no error: " << text;
    } catch (const telvo::error_debug& e) {
        EXPECT_TRUE(internal) << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    } catch (const telvo::error& e) {
        EXPECT_FALSE(internal) << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(OrdinalScale, ParameterLayoutAndRefusals) {
    const arma::uword N = 30;
    const arma::uvec cluster = arma::regspace<arma::uvec>(0, N - 1) / 5;
    telvo::Random dataRng(31, 0);
    arma::mat data = ordinalData(N, cluster, 0.5, dataRng);
    Hierarchy h(N, {cluster});
    telvo::Random stream(32, 1);
    MockEstimator parent(&stream);
    auto m = makeProbit<OrdinalScale>(parent, data.col(0), h, true);

    expectError([&] { m->residVar(data); }, "No LogScale link.", true);
    expectError([&] { m->addLogScale(nullptr); }, "Cannot set null LogScale model.", true);
    auto v = makeVariance(parent, arma::uvec{3}, h);
    v->gamma = {0.4};
    v->addIndicator(arma::uvec(), estimator::indicator_coefficients);
    m->addLogScale(v.get());
    EXPECT_TRUE(static_cast<bool>(v->likelihood_callback));
    EXPECT_NEAR(v->likelihood_callback(0.0, data), m->logLikelihood(data), 1e-12);
    EXPECT_TRUE(arma::approx_equal(m->residVar(data), arma::vec(arma::exp(0.4 * data.col(3))), "reldiff", 1e-14));

    // Covariances, the quartiles and mean of the case variances, the
    // coefficients, the thresholds.
    m->addStarts({0.5, 0.2, 0.1, 0.0, 0.7, 1.4});
    m->draw(data);
    const arma::vec p = m->params();
    const arma::vec cases = arma::exp(0.4 * data.col(3));
    ASSERT_EQ(p.n_elem, 1u + 4u + 2u + 3u);
    EXPECT_NEAR(p[0], m->Sigma[0](0, 0), 0.0);
    const arma::vec q = arma::quantile(cases, LogScale::proportions);
    EXPECT_NEAR(p[1], q[0], 1e-12);
    EXPECT_NEAR(p[2], q[1], 1e-12);
    EXPECT_NEAR(p[3], arma::mean(cases), 1e-12);
    EXPECT_NEAR(p[4], q[2], 1e-12);
    EXPECT_TRUE(arma::approx_equal(p.subvec(5, 6), m->beta, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(p.subvec(7, 9), m->tau, "absdiff", 0.0));
    EXPECT_EQ(p[7], 0.0);
    // postDraw: the random-effect SD, the slope's standardized coefficient,
    // then the variance shares with the mean case variance as residual part.
    const arma::vec d = m->postDraw(data);
    ASSERT_EQ(d.n_elem, 1u + 1u + 3u);
    EXPECT_NEAR(d[4], arma::mean(cases) / m->totalVar, 1e-12);
    EXPECT_NEAR(m->totalVar, m->fixedVar + m->levelVarA[0] + m->levelVarB[0] + arma::mean(cases), 1e-12);
    EXPECT_EQ(m->tuneResults().results.size(), 4u);
    EXPECT_EQ(m->n_estimated(), 2u + 1u + 2u);
    EXPECT_NEAR(m->betaCovB(data, 1), arma::mean(cases) / arma::dot(data.col(2), data.col(2)), 1e-12);
    m->quantileResidVar = {1.0, 2.0};
    expectError([&] { m->params(); }, "Incorrect proportion size.", true);

    expectError([&] { m->constraint(parameter_type::residual_variance, 0, 0); },
                "ERROR Cannot constrain residual variance for scale models", false);
    expectError([&] { m->constraint(static_cast<parameter_type>(3), 0, 0); },
                "Unrecognized constraint for Ordinal model.", true);
    expectError([&] { m->addIndicator(arma::uvec{2}, estimator::random_indicators); },
                "ERROR: Labeled random effects not allowed in models with variance models.\n"
                "       Use LATENT command instead.",
                false);
    m->addIndicator(arma::uvec(), estimator::random_indicators);
    expectError([&] { m->addTransform(estimator::transform(nullptr, nullptr, false)); },
                "ERROR: Cannot perform transformations on Ordinal Variables.", false);
    expectError([&] { m->likelihoodFunc(1u, estimator::random_effects); },
                "ERROR: Cannot obtain likelihood for OrdinalScale variables.", true);
    expectError([&] { m->distributionFunc(variance_term); }, "Cannot obtain distribution for OrdinalScale variables.",
                true);
    expectError([&] { m->distributionFunc(phantom_term, autosolver::solution(), 0); },
                "Unable to get autosolver function for Ordinal.", true);
    expectError([&] { m->distributionLag(phantom_term, 1u, autosolver::solution()); },
                "Unable to get autosolver function for OrdinalScale.", true);
    expectError([&] { m->distributionLag(predictor_term, 1u, autosolver::solution())(data, {}, 0u); },
                "Null distribuiton not allowed.", true);
    expectError([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), parameter_term); }, "Unable to set autosolver for Ordinal.", true);
    // Phantom columns are refused even as an empty entry.
    expectError([&] { makeProbit<OrdinalScale>(parent, data.col(0), h, true, {arma::uvec()}); },
                "ERROR: Phantom variable are not allowed with variance models.", false);
}

// Each unit's category probabilities and latent density are taken on its own
// scale: with thresholds (0, 1), eta = 0 and case variance 4 the row is
// (Phi(0), Phi(0.5) - Phi(0), 1 - Phi(0.5), 0); the marginal likelihood has
// the case variances on its diagonal (dense oracle).
TEST(OrdinalScale, ProbabilitiesAndMarginalLikelihoodOnEachUnitsScale) {
    const arma::uword N = 8;
    const arma::uvec cluster = {0, 0, 0, 1, 1, 1, 1, 1};
    arma::mat data(N, 4, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 1, 2, 3, 3, 2};
    data.col(2) = arma::linspace(-1.0, 1.0, N);
    data.col(3) = arma::vec{1, 0, 1, 2, 1, 0, 1, 1};
    Hierarchy h(N, {cluster});
    telvo::Random stream(41, 1);
    MockEstimator parent(&stream);
    auto m = makeProbit<OrdinalScale>(parent, data.col(0), h, true);
    auto v = makeVariance(parent, arma::uvec{3}, h);
    v->gamma = {std::log(4.0)};
    m->addLogScale(v.get());
    m->tau = {0.0, 1.0};
    m->beta.zeros();
    m->Us[0].zeros();
    const arma::mat P = m->predicted(data);
    ASSERT_EQ(P.n_cols, 4u);
    EXPECT_NEAR(P(0, 0), 0.5, 1e-12);
    EXPECT_NEAR(P(0, 1), 0.19146246127401312, 1e-12);
    EXPECT_NEAR(P(0, 2), 0.30853753872598688, 1e-12);
    EXPECT_NEAR(P(0, 3), 0.0, 0.0);
    // A unit with w = 0 has variance 1.
    EXPECT_NEAR(P(1, 1), 0.34134474606854293, 1e-12);

    m->beta = {0.3, 0.5};
    m->Sigma[0] = arma::mat{0.6};
    m->yStar = arma::linspace(-0.8, 1.7, N);
    const arma::vec s = arma::exp(std::log(4.0) * data.col(3));
    const arma::vec r = m->yStar - data.cols(1, 2) * m->beta;
    const arma::vec got = m->marginal_logLikelihood(data);
    ASSERT_EQ(got.n_elem, 2u);
    for (arma::uword c = 0; c < 2; ++c) {
        const arma::uvec rows = arma::find(cluster == c);
        const arma::mat S = arma::diagmat(arma::vec(s.elem(rows))) + 0.6 * arma::ones(rows.n_elem, rows.n_elem);
        const arma::vec e = r.elem(rows);
        const double exact = -0.5 * (rows.n_elem * std::log(2.0 * M_PI) + arma::log_det_sympd(S) +
                                     arma::as_scalar(e.t() * arma::solve(S, e)));
        EXPECT_NEAR(got[c], exact, 1e-10) << c;
    }
    // The conditional likelihood: each latent response around its predictor
    // with its own variance.
    const arma::vec mu = data.cols(1, 2) * m->beta + m->Us[0](0, 0);
    const arma::vec e = m->yStar - mu;
    EXPECT_TRUE(arma::approx_equal(m->logLikelihood(data, 0),
                                   arma::vec(-0.5 * arma::square(e) / s - 0.5 * arma::log(s) - 0.9189385332046728),
                                   "absdiff", 1e-12));
}

// Three levels, units in classes in schools, with case variances: the
// class-level covariance joins only units of the same class, the school-level
// one all units of a school, and the case variances sit on the diagonal.
TEST(OrdinalScale, MarginalLikelihoodOfThreeLevelsIsBlockDiagonalInTheLowerLevel) {
    const arma::uword N = 10;
    arma::mat data(N, 4, arma::fill::ones);
    data.col(0) = arma::vec{1, 2, 3, 1, 2, 3, 3, 2, 1, 2};
    data.col(2) = arma::linspace(-1.0, 1.0, N);
    data.col(3) = arma::vec{1, 0, -1, 2, 1, 0, 1, 1, -0.5, 0.5};
    const arma::uvec classes = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    const arma::uvec schools = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    Hierarchy h(N, {classes, schools});
    telvo::Random stream(43, 1);
    MockEstimator parent(&stream);
    static int priors[2] = {2, 2};
    std::vector<std::vector<estimator::compute>> randomComputes(2);
    OrdinalScale m(&parent, arma::uvec(), data.col(0), 0u, arma::uvec{1, 2}, std::vector<estimator::compute>{},
                   {arma::uvec{1}, arma::uvec{1}}, randomComputes, {}, 2u, 0u, h.index, priors, false, true, {1u, 1u});
    auto v = makeVariance(parent, arma::uvec{3}, h);
    v->gamma = {0.5};
    m.addLogScale(v.get());
    m.beta = {0.2, 0.4};
    m.Sigma[0] = arma::mat(1, 1, arma::fill::value(0.3));
    m.Sigma[1] = arma::mat(1, 1, arma::fill::value(0.6));
    m.yStar = arma::linspace(-0.5, 1.4, N);
    const arma::vec s = arma::exp(0.5 * data.col(3));
    const arma::vec marginal = m.marginal_logLikelihood(data);
    ASSERT_EQ(marginal.n_elem, 2u);
    for (arma::uword c = 0; c < 2; ++c) {
        const arma::uvec r = arma::find(schools == c);
        arma::mat V = arma::diagmat(arma::vec(s.elem(r))) + 0.6;
        for (arma::uword a = 0; a < r.n_elem; ++a)
            for (arma::uword b = 0; b < r.n_elem; ++b)
                if (classes[r[a]] == classes[r[b]]) V(a, b) += 0.3;
        const arma::rowvec e = (m.yStar.elem(r) - data.submat(r, arma::uvec{1, 2}) * m.beta).t();
        EXPECT_NEAR(marginal[c], telvo::dmvnorm(e, V), 1e-10) << c;
    }
}

// The log-likelihood of the ordinal probit with a scale model,
//     P(y_i = k) = Phi((tau_k - eta_i) / s_i) - Phi((tau_{k-1} - eta_i) / s_i),
//     eta_i = b0 + b1 x_i,  s_i = exp(g w_i / 2),  tau_0 = 0,
// in the sampler's own parameters theta = (b0, b1, tau_1, tau_2, g). (In the
// form with free thresholds and no intercept, theta_k = tau_k - b0 and the
// log-SD coefficient is g / 2.)
double scaleProbitLL(const arma::vec& theta, const arma::vec& y, const arma::vec& x, const arma::vec& w) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cuts[5] = {-inf, 0.0, theta[2], theta[3], inf};
    double ll = 0.0;
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const int k = static_cast<int>(y[i]);  // 1..4
        const double eta = theta[0] + theta[1] * x[i], s = std::exp(0.5 * theta[4] * w[i]);
        const double a = (cuts[k - 1] - eta) / s, b = (cuts[k] - eta) / s;
        // Phi(b) - Phi(a) on the tail that keeps its digits.
        const double p = a > 0.0 ? 0.5 * (std::erfc(a / std::sqrt(2.0)) - std::erfc(b / std::sqrt(2.0)))
                                 : 0.5 * (std::erfc(-b / std::sqrt(2.0)) - std::erfc(-a / std::sqrt(2.0)));
        ll += std::log(p);
    }
    return ll;
}

// Newton's method with a finite-difference gradient and Hessian, each step
// halved until the log-likelihood rises.
arma::vec scaleProbitML(const arma::vec& y, const arma::vec& x, const arma::vec& w) {
    arma::vec theta = {0.0, 0.0, 0.5, 1.0, 0.0};
    auto f = [&](const arma::vec& t) { return scaleProbitLL(t, y, x, w); };
    const double h = 1e-4;
    for (int it = 0; it < 50; ++it) {
        const arma::uword n = theta.n_elem;
        arma::vec g(n);
        arma::mat H(n, n);
        const double f0 = f(theta);
        for (arma::uword a = 0; a < n; ++a) {
            arma::vec ea(n, arma::fill::zeros);
            ea[a] = h;
            g[a] = (f(theta + ea) - f(theta - ea)) / (2.0 * h);
            for (arma::uword b = 0; b <= a; ++b) {
                arma::vec eb(n, arma::fill::zeros);
                eb[b] = h;
                H(a, b) = H(b, a) =
                    (f(theta + ea + eb) - f(theta + ea - eb) - f(theta - ea + eb) + f(theta - ea - eb)) / (4.0 * h * h);
            }
        }
        arma::vec step = -arma::solve(H, g);
        double t = 1.0;
        while (t > 1e-6 && !(f(theta + t * step) >= f0)) t *= 0.5;
        theta += t * step;
        if (arma::norm(t * step) < 1e-8) break;
    }
    return theta;
}

// Runs an OrdinalScale of y (column 0) on (1, x) with the variance model w
// and returns the draws of (b0, b1, tau_1, tau_2, g) after burn-in. With
// `metropolis` the latent response is published in column 4 for another model
// (here a likelihood term that only repeats the model's own), so the latent
// responses take the Metropolis path, and the threshold moves carry them.
arma::mat runScaleProbit(arma::mat& data, const bool& metropolis, const arma::uword& seed, const int& keep) {
    const arma::uword N = data.n_rows;
    Hierarchy h(N, {});
    telvo::Random stream(seed, 1);
    MockEstimator parent(&stream);
    auto m = makeProbit<OrdinalScale>(parent, data.col(0), h, false);
    auto v = makeVariance(parent, arma::uvec{3}, h);
    m->addLogScale(v.get());
    if (metropolis) {
        OrdinalScale* self = m.get();
        auto* ll = new estimator::likelihood();
        ll->functions.push_back([self](const arma::mat& d, const int& lvl) { return self->logLikelihood(d, lvl); });
        m->addLL(ll, estimator::observations);
        m->addIndicator(arma::uvec{4}, estimator::missing_indicators);
    }
    m->addStarts({0.0, 0.0, 0.0, 0.5, 1.0});
    if (metropolis) data.col(4) = m->yStar;
    const int burn = 800;
    arma::mat draws(keep, 5);
    for (int it = 0; it < burn + keep; ++it) {
        m->draw(data);
        if (it < burn / 2 && (it + 1) % 100 == 0) {
            m->tune();
            v->tune();
        }
        if (it >= burn) draws.row(it - burn) = arma::rowvec{m->beta[0], m->beta[1], m->tau[1], m->tau[2], v->gamma[0]};
    }
    if (metropolis) {
        // Every observed latent response lies in its category's interval.
        for (arma::uword i = 0; i < N; ++i)
            EXPECT_EQ(m->categorize(m->yStar[i]), data(i, 0)) << i;
        EXPECT_TRUE(arma::approx_equal(data.col(4), m->yStar, "absdiff", 0.0));
        EXPECT_GT(m->latentTuner.accepted, 0u);
    }
    return draws;
}

// y in four categories from z = 0.3 + 0.8 x + e, log var(e) = 0.6 w, cuts
// 0, 0.7, 1.5; the variance model has w and no intercept. On the plain and
// on the Metropolis latent path the posterior means of (b0, b1, tau_1,
// tau_2, g) lie near the generating values and, the priors being flat,
// within a small part of a posterior SD of the maximum-likelihood fit beside
// their Monte Carlo error. The observed categories are never rewritten.
TEST(OrdinalScale, RecoversAnOrdinalLocationScaleModelAndAgreesWithMaximumLikelihood) {
    const arma::uword N = 2000;
    telvo::Random dataRng(51, 0);
    const arma::uvec none(N, arma::fill::zeros);
    const arma::mat data0 = arma::join_rows(ordinalData(N, none, 0.6, dataRng), arma::vec(N, arma::fill::zeros));
    const arma::vec truth = {0.3, 0.8, 0.7, 1.5, 0.6};
    const arma::vec ml = scaleProbitML(data0.col(0), data0.col(2), data0.col(3));
    for (const bool metropolis : {false, true}) {
        arma::mat data = data0;
        const arma::mat draws = runScaleProbit(data, metropolis, 52, metropolis ? 4000 : 3000);
        EXPECT_TRUE(arma::approx_equal(data.col(0), data0.col(0), "absdiff", 0.0));
        for (arma::uword k = 0; k < 5; ++k) {
            const double sd = arma::stddev(draws.col(k));
            const auto mean = batchMeans(draws.col(k), [](const arma::vec& x) { return arma::mean(x); });
            EXPECT_NEAR(mean.value, truth[k], 3.5 * sd) << k << (metropolis ? " Metropolis" : "");
            EXPECT_NEAR(mean.value, ml[k], 4.0 * mean.se + 0.15 * sd)
                << k << " ML " << ml[k] << (metropolis ? " Metropolis" : "");
            EXPECT_LT(sd, 0.1) << k;
        }
    }
}

}  // namespace
}  // namespace telvo::sem
