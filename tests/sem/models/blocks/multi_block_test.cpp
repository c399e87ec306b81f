// The multivariate residual blocks (telvo::sem::MultiUnstruct and
// telvo::sem::MultiStruct) over real normal members: their start state and
// refusals, the conditional terms they hand the members, and their draws
// against closed-form posteriors, a grid posterior and an independent
// sampler written here.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/blocks/multi_struct.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::blockData;
using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::meanOf;
using telvo::test::MockEstimator;

using Members = std::vector<std::shared_ptr<estimator::Outcome>>;

// Column 0 is the constant, column 1 x, columns 2.. the outcomes.
std::shared_ptr<Normal> member(const MockEstimator& parent, const Hierarchy& h, const unsigned& column,
                               const arma::uvec& fixed, const int* priors) {
    return std::make_shared<Normal>(&parent, arma::uvec(), column, fixed, std::vector<estimator::compute>{},
                                    std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                    std::vector<arma::uvec>{}, 0u, 0u, h.index, priors, true, true,
                                    std::vector<unsigned>{});
}

const int prior2[2] = {2, 2};

TEST(MultiBlock, StartStateLayoutAndRefusals) {
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    auto a = member(parent, h, 2, {0}, prior2);
    auto b = member(parent, h, 3, {0}, prior2);
    a->sigma2 = 4.0;
    b->sigma2 = 9.0;
    auto block = std::make_shared<MultiUnstruct>(&parent, Members{a, b}, 0u, h.index, prior2, arma::uvec(), arma::vec());
    block->register_ptrs();
    EXPECT_TRUE(arma::approx_equal(block->sigma, arma::mat{{4, 0}, {0, 9}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(block->corr, arma::mat{{2, 0}, {0, 3}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(block->sigma_inv, arma::eye(2, 2), "absdiff", 0.0));
    EXPECT_EQ(block->cond_var, (std::vector<double>{4.0, 9.0}));
    EXPECT_EQ(block->params().n_elem, 1u);
    EXPECT_EQ(block->params(arma::mat(6, 4, arma::fill::ones)).n_elem, 2u);
    EXPECT_EQ(block->n_estimated(), 1u);
    // The members read their variance from the block and refuse their own.
    EXPECT_EQ(a->residVar(), 4.0);
    EXPECT_THROW(a->constraint(parameter_type::residual_variance, 0, 0), telvo::error_debug);
    // Linear index 1 of the correlation matrix is corr(1, 0).
    EXPECT_EQ(block->constraint(parameter_type::residual_correlation, 1, 7)->parameter.places.at(0),
              block->corr.memptr() + 1);

    const auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const telvo::error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    auto c = member(parent, h, 4, {0}, prior2);
    auto d = member(parent, h, 5, {0}, prior2);
    auto structured = std::make_shared<MultiStruct>(&parent, Members{c, d}, 0u, h.index, prior2, arma::uvec(),
                                                    arma::vec(), arma::uvec{0, 0}, arma::vec{0.5, 0.9});
    const arma::mat data(6, 6, arma::fill::ones);
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { block->variances(data, 2); }, "Cannot obtain variances for MultiUnstruct"},
        {[&] { structured->variances(data, 4); }, "Cannot obtain variances for Structure"},
        {[&] { structured->addStarts(arma::vec()); }, "Starts not allowed in MultiStruct."},
        {[&] { block->residVar(7); }, "Cannot find outcome in MultiUnstruct!"},
        {[&] { block->A_vec(data, 7); }, "Cannot find outcome in MultiUnstruct!"},
        {[&] { block->constraint(parameter_type::slopevar, 0, 0); }, "Unrecognized constraint for MultiUnstruct model."},
        {[&] { block->likelihoodFunc(estimator::random_effects); }, "MultiUnstruct Does not have random effects."},
        {[&] { block->distributionFunc(distribution_type::predictor_term, autosolver::solution::constant(0, 9), 0); },
         "Unable to obtain distribution for MultiUnstruct."},
        {[&] { MultiUnstruct(&parent, Members{a, b}, 0u, h.index, prior2, arma::uvec{0, 1}, arma::vec{1.0}); },
         "Fixed values not set properly."},
        {[&] { block->constraint(parameter_type::residual_variance, 0, 0); },
         "ERROR: Cannot specify priors or constraints for variances in multivariate models.\n"
         "       Phantom variable correlations are required.\n"
         "       Set 'OPTIONS: use_phantom;' and rerun the model."},
    };
    for (const auto& [call, message] : rows) EXPECT_EQ(messageOf(call), message);
    // A pair listed twice counts once, with its first value.
    EXPECT_EQ(structured->n_estimated(), 0u);
    EXPECT_NEAR(structured->corr(0, 1), 0.5, 1e-15);
    EXPECT_EQ(structured->tune_objs.size(), 3u);
    // The element steps start at twice their posterior spreads from
    // n - 2 = 4 units: 2 v sqrt(2/4) for a variance at its start v, and
    // 2 (1 - r^2) / sqrt(4) for a correlation at its start r (here the fixed
    // pair's 0.5, whose record is never tried).
    EXPECT_DOUBLE_EQ(structured->tune_objs[0].multiplier, std::sqrt(2.0) * structured->sigma(0, 0));
    EXPECT_DOUBLE_EQ(structured->tune_objs[1].multiplier, 0.75);
    EXPECT_DOUBLE_EQ(structured->tune_objs[2].multiplier, std::sqrt(2.0) * structured->sigma(1, 1));

    // A fixed variance holds its stated value from construction on, in the
    // block and in the member, whatever the member started with.
    auto e = member(parent, h, 2, {0}, prior2);
    auto f = member(parent, h, 3, {0}, prior2);
    e->sigma2 = 7.0;
    auto held = std::make_shared<MultiStruct>(&parent, Members{e, f}, 0u, h.index, prior2, arma::uvec{0},
                                              arma::vec{2.5}, arma::uvec{0}, arma::vec{0.0});
    EXPECT_EQ(held->sigma(0, 0), 2.5);
    EXPECT_EQ(e->sigma2, 2.5);
}

TEST(MultiBlock, ConditionalTermsOfAMemberAreTheTextbookConditionalNormal) {
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    const arma::mat Sigma{{1.0, 0.4, 0.2}, {0.4, 2.0, -0.3}, {0.2, -0.3, 1.5}};
    arma::mat data = blockData(30, Sigma, stream);
    Hierarchy h(30, {});
    Members ms;
    for (unsigned k = 0; k < 3; ++k) ms.push_back(member(parent, h, 2 + k, {0, 1}, prior2));
    for (unsigned k = 0; k < 3; ++k) dynamic_cast<Normal&>(*ms[k]).beta = {0.9 + 0.1 * k, 0.4};
    auto block = std::make_shared<MultiUnstruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(), arma::vec());
    block->register_ptrs();
    block->sigma = Sigma;
    block->sigma_inv = arma::inv_sympd(Sigma);
    const arma::mat E = block->compute_residual(data);
    for (arma::uword k = 0; k < 3; ++k) {
        const arma::uvec o = block->others[k];
        const arma::uvec self{k};
        const arma::vec w = arma::solve(arma::mat(Sigma(o, o)), arma::vec(Sigma(o, self)));
        const arma::vec shift = E.cols(o) * w;
        const double v = Sigma(k, k) - arma::dot(arma::vec(Sigma(o, self)), w);
        const autosolver::normal own = block->distributionFunc(
            distribution_type::predictor_term, autosolver::solution::constant(static_cast<std::uint32_t>(2 + k), 0u),
            -1)(data, autosolver::normal());
        EXPECT_TRUE(arma::approx_equal(own.mean, ms[k]->compute_predicted(data).col(0) + shift, "absdiff", 1e-12));
        EXPECT_NEAR(own.variance[0], v, 1e-12);
        EXPECT_TRUE(arma::approx_equal(block->A_vec(data, 2 + k), shift, "absdiff", 1e-12));
    }
    // The joint density counts every row once; the members answer zeros.
    EXPECT_NEAR(block->logLikelihood(data), arma::accu(telvo::logMvnrmPDF(E, Sigma)), 1e-9);
    EXPECT_EQ(arma::accu(arma::abs(ms[1]->logLikelihood(data, 0))), 0.0);
    EXPECT_EQ(block->compute_LL_node(123.0, data), block->logLikelihood(data));
}

// One covariance draw is riwish(nu, S) from the block's stream, with
// (nu, S) by the prior setting: n + p + 1 and E'E + I, n - (p + 1) and E'E,
// n and E'E for every other setting; a fixed variance is then held with the
// correlations of the draw.
TEST(MultiBlock, CovarianceDrawFollowsThePriorSetting) {
    const arma::mat Sigma{{1.0, 0.3, 0.1}, {0.3, 1.5, 0.2}, {0.1, 0.2, 0.8}};
    const std::vector<std::pair<int, int>> rows = {{1, 104}, {2, 96}, {3, 100}, {0, 100}};
    for (const auto& [setting, nu] : rows) {
        telvo::Random stream(41, 1);
        MockEstimator parent(&stream);
        arma::mat data = blockData(100, Sigma, stream);
        Hierarchy h(100, {});
        const int priors[2] = {setting, 2};
        Members ms;
        for (unsigned k = 0; k < 3; ++k) ms.push_back(member(parent, h, 2 + k, {0, 1}, priors));
        auto block = std::make_shared<MultiUnstruct>(&parent, ms, 0u, h.index, priors, arma::uvec{1}, arma::vec{4.0});
        block->register_ptrs();
        const arma::mat E = block->compute_residual(data);
        telvo::Random copy = stream;
        const arma::mat raw = copy.riwish(nu, E.t() * E + (setting == 1 ? arma::mat(arma::eye(3, 3)) : arma::mat(3, 3, arma::fill::zeros)));
        block->draw(data);
        const double s = std::sqrt(4.0 / raw(1, 1));
        EXPECT_EQ(block->sigma(1, 1), 4.0) << setting;
        EXPECT_NEAR(block->sigma(0, 0), raw(0, 0), 1e-12) << setting;
        EXPECT_NEAR(block->sigma(0, 1), raw(0, 1) * s, 1e-12) << setting;
        EXPECT_NEAR(block->corr(0, 1), raw(0, 1) / std::sqrt(raw(0, 0) * raw(1, 1)), 1e-12) << setting;
        EXPECT_EQ(dynamic_cast<Normal&>(*ms[1]).sigma2, 4.0);
        EXPECT_NEAR(block->cond_var[0], 1.0 / block->sigma_inv(0, 0), 1e-12);
    }
}

// Latent members are drawn jointly given the other members' residuals; a
// member taken out of the joint draw moves to the end of the other list.
TEST(MultiBlock, JointTermOfTheLatentMembersIsTheConditionalMultivariateNormal) {
    telvo::Random stream(7, 1);
    MockEstimator parent(&stream);
    const arma::mat Sigma{{1.0, 0.4, 0.2}, {0.4, 2.0, -0.3}, {0.2, -0.3, 1.5}};
    arma::mat data = blockData(20, Sigma, stream);
    Hierarchy h(20, {});
    Members ms;
    for (unsigned k = 0; k < 3; ++k) {
        auto m = member(parent, h, 2 + k, {0, 1}, prior2);
        m->beta = {1.0, 0.5};
        ms.push_back(m);
    }
    auto block = std::make_shared<MultiUnstruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(), arma::vec());
    block->register_ptrs();
    block->sigma = Sigma;
    // Normal members are not latent; the joint draw is given members 0 and 2.
    EXPECT_TRUE(block->mv_index.is_empty());
    block->mv_index = {0, 2};
    block->non_mv_index = {1};

    const arma::mat E = block->compute_residual(data), P = block->compute_predicted(data);
    const arma::uvec t{0, 2}, o{1};
    const arma::mat V = Sigma(t, t) - Sigma(t, o) * arma::inv(arma::mat(Sigma(o, o))) * Sigma(o, t);
    const arma::mat M = P.cols(t) + E.cols(o) * arma::inv(arma::mat(Sigma(o, o))) * Sigma(o, t);
    const autosolver::normal_mv joint = block->_dist_self_mv(data, autosolver::normal_mv());
    EXPECT_TRUE(arma::approx_equal(*joint.covariance, V, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(joint.parameters->P, M * arma::inv(V), "absdiff", 1e-10));
    EXPECT_THROW(block->_dist_self_mv(data, joint), telvo::error_debug);

    block->excludeFromMV(arma::uvec{4, 9});
    EXPECT_TRUE(arma::all(block->mv_index == arma::uvec{0}));
    EXPECT_TRUE(arma::all(block->non_mv_index == arma::uvec{1, 2}));
}

// With one design for every member and complete data the Gibbs sweep of the
// members and the block targets the seemingly-unrelated regression posterior
// whose covariance marginal is IW(n - k - p - 1, S) under the default prior,
// S the cross product of the least-squares residuals.
TEST(MultiBlock, UnstructuredBlockHasTheClosedFormPosteriorOfACommonDesign) {
    telvo::Random stream(11, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 200;
    arma::mat data = blockData(n, arma::mat{{1.0, 0.5}, {0.5, 2.0}}, stream);
    Hierarchy h(n, {});
    auto a = member(parent, h, 2, {0, 1}, prior2);
    auto b = member(parent, h, 3, {0, 1}, prior2);
    auto block = std::make_shared<MultiUnstruct>(&parent, Members{a, b}, 0u, h.index, prior2, arma::uvec(), arma::vec());
    block->register_ptrs();

    const arma::mat X = data.cols(0, 1);
    const arma::mat Y = data.cols(2, 3);
    const arma::mat Bhat = arma::solve(X, Y);
    const arma::mat S = (Y - X * Bhat).t() * (Y - X * Bhat);
    const arma::mat expected = S / static_cast<double>(n - 2 - 2 * 2 - 2);

    const arma::uword T = 6000;
    arma::mat draws(T, 4);
    for (arma::uword t = 0; t < 500 + T; ++t) {
        a->draw(data);
        b->draw(data);
        block->draw(data);
        if (t < 500) continue;
        draws.row(t - 500) = arma::rowvec{block->sigma(0, 0), block->sigma(0, 1), block->sigma(1, 1), a->beta[1]};
    }
    expectWithinMc(draws.col(0), meanOf, expected(0, 0), "sigma11");
    expectWithinMc(draws.col(1), meanOf, expected(0, 1), "sigma12");
    expectWithinMc(draws.col(2), meanOf, expected(1, 1), "sigma22");
    expectWithinMc(draws.col(3), meanOf, Bhat(1, 0), "slope of y1");
    // The members carry the drawn variances.
    EXPECT_EQ(a->sigma2, block->sigma(0, 0));
}

// Tunes a structured block's records during burn-in, then keeps its draws.
template <class Record>
void runStructured(MultiStruct& block, Normal* first, Normal* second, arma::mat& data, const arma::uword& T,
                   Record record) {
    for (arma::uword t = 0; t < 3000 + T; ++t) {
        if (first) first->draw(data);
        if (second) second->draw(data);
        block.draw(data);
        if (t < 2000 && t % 100 == 99) block.tune();
        if (t >= 3000) record(t - 3000);
    }
}

// A correlation fixed at 0 makes the block two separate regressions: under
// the flat prior sigma_k^2 | y ~ IG((n - k - 2) / 2, SSE_k / 2).
TEST(MultiBlock, StructuredBlockWithZeroCorrelationIsTwoSeparateRegressions) {
    telvo::Random stream(13, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 200;
    arma::mat data = blockData(n, arma::mat{{1.0, 0.0}, {0.0, 2.0}}, stream);
    Hierarchy h(n, {});
    auto a = member(parent, h, 2, {0, 1}, prior2);
    auto b = member(parent, h, 3, {0, 1}, prior2);
    auto block = std::make_shared<MultiStruct>(&parent, Members{a, b}, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                               arma::uvec{0}, arma::vec{0.0});
    block->register_ptrs();
    const arma::mat X = data.cols(0, 1);
    const arma::mat R = data.cols(2, 3) - X * arma::solve(X, data.cols(2, 3));
    const double sse1 = arma::dot(R.col(0), R.col(0)), sse2 = arma::dot(R.col(1), R.col(1));
    const arma::uword T = 8000;
    arma::mat draws(T, 2);
    double largestCovariance = 0.0;
    runStructured(*block, a.get(), b.get(), data, T, [&](const arma::uword& t) {
        draws.row(t) = arma::rowvec{block->sigma(0, 0), block->sigma(1, 1)};
        largestCovariance = std::max(largestCovariance, std::abs(block->sigma(0, 1)));
    });
    expectWithinMc(draws.col(0), meanOf, sse1 / (n - 2.0 - 4.0), "sigma11");
    expectWithinMc(draws.col(1), meanOf, sse2 / (n - 2.0 - 4.0), "sigma22");
    EXPECT_EQ(largestCovariance, 0.0);
    EXPECT_EQ(block->tune_objs[1].tried, 0u);
    EXPECT_GT(block->tune_objs[0].tried, 0u);
}

// The log posterior of a covariance matrix given fixed residuals with cross
// product S over n rows under a flat prior: -n/2 log|C| - tr(C^-1 S)/2.
double logPosterior(const arma::mat& C, const arma::mat& S, const double& n) {
    double logDet, sign;
    arma::log_det(logDet, sign, C);
    return -0.5 * n * logDet - 0.5 * arma::trace(arma::solve(C, S));
}

// With the members' means held fixed the block's draws target p(C | E).
// Variances with a fixed non-zero correlation are checked against a grid
// over the two variances.
TEST(MultiBlock, StructuredBlockWithFixedCorrelationMatchesItsGridPosterior) {
    telvo::Random stream(17, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 150;
    const double rho = 0.6;
    arma::mat data(n, 4, arma::fill::ones);
    data.cols(2, 3) = stream.randn(static_cast<int>(n), 2) * arma::chol(arma::mat{{1.0, 0.6 * 1.5}, {0.6 * 1.5, 2.25}});
    Hierarchy h(n, {});
    // Coefficients stay 0, so the residuals are the outcome columns.
    auto a = member(parent, h, 2, {0}, prior2);
    auto b = member(parent, h, 3, {0}, prior2);
    a->beta.zeros();
    b->beta.zeros();
    auto block = std::make_shared<MultiStruct>(&parent, Members{a, b}, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                               arma::uvec{0}, arma::vec{rho});
    block->register_ptrs();
    const arma::mat E = data.cols(2, 3);
    const arma::mat S = E.t() * E;

    double w = 0.0, ma = 0.0, mb = 0.0;
    const double a0 = S(0, 0) / n, b0 = S(1, 1) / n;
    for (int i = 0; i < 400; ++i)
        for (int j = 0; j < 400; ++j) {
            const double va = a0 * (0.5 + i / 400.0), vb = b0 * (0.5 + j / 400.0);
            const double c = rho * std::sqrt(va * vb);
            const double f = std::exp(logPosterior(arma::mat{{va, c}, {c, vb}}, S, n) -
                                      logPosterior(arma::mat{{a0, rho * std::sqrt(a0 * b0)}, {rho * std::sqrt(a0 * b0), b0}}, S, n));
            w += f;
            ma += f * va;
            mb += f * vb;
        }
    const arma::uword T = 10000;
    arma::mat draws(T, 3);
    runStructured(*block, nullptr, nullptr, data, T, [&](const arma::uword& t) {
        draws.row(t) = arma::rowvec{block->sigma(0, 0), block->sigma(1, 1), block->corr(0, 1)};
    });
    expectWithinMc(draws.col(0), meanOf, ma / w, "sigma11");
    expectWithinMc(draws.col(1), meanOf, mb / w, "sigma22");
    EXPECT_NEAR(arma::max(arma::abs(draws.col(2) - rho)), 0.0, 1e-12);
}

// A chain y1 <-> y2, y2 <-> y3 (rho13 fixed at 0) against a plain
// random-walk Metropolis sampler on the five free elements written here.
TEST(MultiBlock, ThreeMemberStructuredChainAgreesWithAnIndependentSampler) {
    telvo::Random stream(19, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 120;
    const arma::mat truth{{1.0, 0.5, 0.0}, {0.5, 1.5, 0.45}, {0.0, 0.45, 0.8}};
    arma::mat data(n, 5, arma::fill::ones);
    data.cols(2, 4) = stream.randn(static_cast<int>(n), 3) * arma::chol(truth);
    Hierarchy h(n, {});
    Members ms;
    for (unsigned k = 0; k < 3; ++k) {
        auto m = member(parent, h, 2 + k, {0}, prior2);
        m->beta.zeros();
        ms.push_back(m);
    }
    auto block = std::make_shared<MultiStruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                               arma::uvec{1}, arma::vec{0.0});
    block->register_ptrs();
    const arma::mat S = data.cols(2, 4).t() * data.cols(2, 4);

    const arma::uword T = 20000;
    arma::mat draws(T, 5);
    runStructured(*block, nullptr, nullptr, data, T, [&](const arma::uword& t) {
        const arma::mat& C = block->sigma;
        draws.row(t) = arma::rowvec{C(0, 0), C(1, 1), C(2, 2), C(0, 1), C(1, 2)};
    });

    // The reference: one element at a time, fixed step sizes, a proposal
    // outside the positive-definite matrices rejected.
    telvo::Random own(23, 2);
    arma::mat C = S / static_cast<double>(n);
    C(0, 2) = C(2, 0) = 0.0;
    const std::vector<std::pair<arma::uword, arma::uword>> free = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}};
    const arma::mat step = 0.12 * arma::sqrt(C.diag() * C.diag().t());
    double L = logPosterior(C, S, n);
    const arma::uword R = 60000;
    arma::mat reference(R, 5);
    for (arma::uword t = 0; t < 2000 + R; ++t) {
        for (std::size_t e = 0; e < free.size(); ++e) {
            const auto [i, j] = free[e];
            arma::mat P = C;
            P(i, j) += step(i, j) * own.normal(own.engine);
            P(j, i) = P(i, j);
            if (!P.is_sympd()) continue;
            const double Lp = logPosterior(P, S, n);
            if (Lp - L > std::log(own.runif())) {
                C = P;
                L = Lp;
            }
        }
        if (t >= 2000) reference.row(t - 2000) = arma::rowvec{C(0, 0), C(1, 1), C(2, 2), C(0, 1), C(1, 2)};
    }
    for (arma::uword k = 0; k < 5; ++k) {
        const auto mine = telvo::test::batchMeans(draws.col(k), meanOf);
        const auto theirs = telvo::test::batchMeans(reference.col(k), meanOf);
        EXPECT_NEAR(mine.value, theirs.value, 4.0 * std::hypot(mine.se, theirs.se)) << "element " << k;
    }
    EXPECT_EQ(block->tune_objs[2].tried, 0u);
}

}  // namespace
}  // namespace telvo::sem
