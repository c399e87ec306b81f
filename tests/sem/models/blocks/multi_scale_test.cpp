// telvo::sem::MultiScale, the residual block whose members may have variance
// models: with constant variances it is the unstructured block with
// Sigma = S R S (every worker compared directly); with row-varying variances
// its workers are the textbook per-row conditionals (an oracle that builds
// Sigma_r and inverts it); its member services, refusals, draw mechanics and
// fixed correlations; and a simulated location-scale block whose variance
// coefficients and correlation the sampler recovers.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/blocks/multi_scale.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/normal_scale.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

using Members = std::vector<std::shared_ptr<estimator::Outcome>>;

const int prior2[2] = {2, 2};

// Data columns: 0 the constant, 1 x, 2 w, 3.. the outcomes.
std::shared_ptr<Normal> normalMember(const MockEstimator& parent, const Hierarchy& h, const unsigned& column) {
    return std::make_shared<Normal>(&parent, arma::uvec(), column, arma::uvec{0, 1}, std::vector<estimator::compute>{},
                                    std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                    std::vector<arma::uvec>{}, 0u, 0u, h.index, prior2, true, true,
                                    std::vector<unsigned>{});
}

std::shared_ptr<NormalScale> scaleMember(const MockEstimator& parent, const Hierarchy& h, const unsigned& column) {
    return std::make_shared<NormalScale>(&parent, arma::uvec(), column, arma::uvec{0, 1},
                                         std::vector<estimator::compute>{}, std::vector<arma::uvec>{},
                                         std::vector<std::vector<estimator::compute>>{}, std::vector<arma::uvec>{},
                                         0u, 0u, h.index, prior2, true, true, std::vector<unsigned>{});
}

std::shared_ptr<LogScale> varianceModel(const MockEstimator& parent, const Hierarchy& h, const arma::uvec& columns,
                                        const arma::vec& gamma) {
    auto v = std::make_shared<LogScale>(&parent, columns, std::vector<estimator::compute>{}, 0u, 0u, h.index);
    v->gamma = gamma;
    return v;
}

// n rows of 1, x, w and p outcome columns filled with normal noise around
// 1 + 0.5 x (the tests set the members' coefficients to other values).
arma::mat noiseData(const arma::uword& n, const arma::uword& p, telvo::Random& rng) {
    arma::mat data(n, 3 + p, arma::fill::ones);
    data.cols(1, 2) = rng.randn(static_cast<int>(n), 2);
    for (arma::uword k = 0; k < p; ++k) data.col(3 + k) = 1.0 + 0.5 * data.col(1) + rng.randn(static_cast<int>(n), 1);
    return data;
}

// A three-member block: members 0 and 2 have variance models on (1, w) with
// the given coefficients, member 1 is homogeneous with variance 1.7. The
// rows form clusters of five (the occasions of the lagged forms).
struct ScaleBlock {
    ScaleBlock(const arma::uword& n, const arma::vec& gamma0, const arma::vec& gamma2, const arma::mat& R)
        : stream(17, 1), parent(&stream), h(n, {arma::regspace<arma::uvec>(0, n - 1) / 5}),
          data(noiseData(n, 3, stream)) {
        a = scaleMember(parent, h, 3);
        b = normalMember(parent, h, 4);
        c = scaleMember(parent, h, 5);
        a->beta = {0.9, 0.4};
        b->beta = {1.1, 0.6};
        c->beta = {1.0, 0.3};
        va = varianceModel(parent, h, arma::uvec{0, 2}, gamma0);
        vc = varianceModel(parent, h, arma::uvec{0, 2}, gamma2);
        block = std::make_shared<MultiScale>(&parent, Members{a, b, c}, 0u, h.index, arma::uvec(), arma::vec(),
                                             arma::uvec{0, 2});
        block->register_ptrs();
        a->addLogScale(va.get());
        c->addLogScale(vc.get());
        block->variance_params[1].write(1.7);
        block->corr = R;
        block->corr_inv = arma::inv_sympd(R);
    }
    telvo::Random stream;
    MockEstimator parent;
    Hierarchy h;
    arma::mat data;
    std::shared_ptr<NormalScale> a, c;
    std::shared_ptr<Normal> b;
    std::shared_ptr<LogScale> va, vc;
    std::shared_ptr<MultiScale> block;
};

const arma::mat R3{{1.0, 0.45, -0.2}, {0.45, 1.0, 0.3}, {-0.2, 0.3, 1.0}};

// A target x entering member j through coefficient 1 (its slope on column 1).
autosolver::solution slopeTarget(const std::vector<std::uint32_t>& columns) {
    std::vector<autosolver::solution> parts(columns.size(), autosolver::solution::constant(1, 1));
    return autosolver::solution::multivariate(parts, columns);
}

// A vector target with two components: the slope (column 1, coefficient 1)
// and the intercept (column 0, coefficient 0) of each listed member.
autosolver::solution vectorTarget(const std::vector<std::uint32_t>& columns) {
    const autosolver::solution both = autosolver::solution::multivariate(
        {autosolver::solution::constant(1, 1), autosolver::solution::constant(0, 0)}, {1, 0});
    return autosolver::solution::multivariate(std::vector<autosolver::solution>(columns.size(), both), columns);
}

// With intercept-only variance models and homogeneous variances every row
// has Sigma = S R S, and the scale block answers every likelihood and
// autosolver query as the unstructured block with that Sigma.
TEST(MultiScale, WithConstantVariancesItIsTheUnstructuredBlock) {
    const arma::vec sd{1.3, std::sqrt(1.7), 0.8};
    ScaleBlock s(25, {2.0 * std::log(sd[0]), 0.0}, {2.0 * std::log(sd[2]), 0.0}, R3);
    const arma::mat Sigma = arma::diagmat(sd) * R3 * arma::diagmat(sd);

    Members normals;
    for (unsigned k = 0; k < 3; ++k) normals.push_back(normalMember(s.parent, s.h, 3 + k));
    dynamic_cast<Normal&>(*normals[0]).beta = s.a->beta;
    dynamic_cast<Normal&>(*normals[1]).beta = s.b->beta;
    dynamic_cast<Normal&>(*normals[2]).beta = s.c->beta;
    auto u = std::make_shared<MultiUnstruct>(&s.parent, normals, 0u, s.h.index, prior2, arma::uvec(), arma::vec());
    u->register_ptrs();
    u->sigma = Sigma;
    u->sigma_inv = arma::inv_sympd(Sigma);
    u->corr = telvo::cov2cor(Sigma);
    for (arma::uword k = 0; k < 3; ++k) {
        const arma::uvec o = u->others[k], self{k};
        const arma::vec g = arma::solve(arma::mat(Sigma(o, o)), arma::vec(Sigma(o, self)));
        u->cond_var[k] = Sigma(k, k) - arma::as_scalar(Sigma(self, o) * g);
    }

    const arma::mat& D = s.data;
    const double tol = 1e-10;
    auto same = [&](const arma::mat& x, const arma::mat& y, const std::string& what) {
        EXPECT_TRUE(arma::approx_equal(x, y, "absdiff", tol)) << what << "\n" << x << y;
    };
    same(s.block->sigma2(D), arma::repmat(arma::rowvec(arma::square(sd).t()), D.n_rows, 1), "sigma2");
    same(s.block->compute_logLikelihood(D, 0), u->compute_logLikelihood(D, 0), "log-likelihood");
    EXPECT_NEAR(s.block->logLikelihood(D), u->logLikelihood(D), 1e-9);
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned column = 3 + k;
        same(s.block->A_vec(D, column), u->A_vec(D, column), "A_vec " + std::to_string(k));
        same(s.block->variances(D, column), arma::vec(D.n_rows, arma::fill::value(u->residVar(column))),
             "conditional variance " + std::to_string(k));
        const autosolver::normal own = s.block->_dist_self(D, autosolver::normal(), k);
        const autosolver::normal ref = u->_dist_self(D, autosolver::normal(), k);
        same(own.mean, ref.mean, "own mean " + std::to_string(k));
        same(own.variance, arma::vec(D.n_rows, arma::fill::value(ref.variance[0])), "own variance");
    }
    EXPECT_NEAR(s.block->residVar(4), u->residVar(4), tol);

    const arma::uvec c{0, 2};
    const autosolver::solution x = slopeTarget({3, 5});
    const autosolver::normal_1D p = s.block->_dist_param(D, autosolver::normal_1D(0.2, 4.0), x, c);
    const autosolver::normal_1D q = u->_dist_param(D, autosolver::normal_1D(0.2, 4.0), x, c);
    EXPECT_NEAR(p.mean, q.mean, tol);
    EXPECT_NEAR(p.variance, q.variance, tol);
    const autosolver::normal in(arma::vec(D.n_rows, arma::fill::value(0.1)),
                                arma::vec(D.n_rows, arma::fill::value(2.0)));
    const autosolver::normal pc = s.block->_dist_compute(D, in, x, c, 0);
    const autosolver::normal qc = u->_dist_compute(D, in, x, c, 0);
    same(pc.mean, qc.mean, "compute mean");
    same(pc.variance, qc.variance, "compute variance");

    const autosolver::solution v = vectorTarget({3, 5});
    const autosolver::normal_mv prior(arma::eye(2, 2), arma::zeros(D.n_rows, 2));
    for (const bool constant : {false, true}) {
        const autosolver::normal_mv pm = constant ? s.block->_dist_compute_mv_const(D, prior, v, c, 0)
                                                  : s.block->_dist_compute_mv(D, prior, v, c, 0);
        const autosolver::normal_mv qm = constant ? u->_dist_compute_mv_const(D, prior, v, c, 0)
                                                  : u->_dist_compute_mv(D, prior, v, c, 0);
        same(pm.parameters->Z, qm.parameters->Z, "vector precision");
        same(pm.parameters->P, qm.parameters->P, "vector linear term");
    }

    // Per cluster and per occasion, and the lagged terms: inside the
    // clusters' five occasions, and past them (zeros, the incoming term).
    same(s.block->compute_logLikelihood(D, 1), u->compute_logLikelihood(D, 1), "cluster log-likelihood");
    same(s.block->compute_logLikelihood(D, 1u, 2u), u->compute_logLikelihood(D, 1u, 2u), "occasion log-likelihood");
    same(s.block->compute_logLikelihood(D, 3u, 2u), arma::zeros(5), "occasion past the clusters");
    const autosolver::normal in5(arma::vec(5, arma::fill::value(0.1)), arma::vec(5, arma::fill::value(2.0)));
    const autosolver::normal pl = s.block->_dist_lag(D, in5, 1, 1, x, c);
    const autosolver::normal ql = u->_dist_lag(D, in5, 1, 1, x, c);
    same(pl.mean, ql.mean, "lag mean");
    same(pl.variance, ql.variance, "lag variance");
    same(s.block->_dist_lag(D, in5, 4, 1, x, c).mean, in5.mean, "lag past the clusters");
    for (unsigned k = 0; k < 3; ++k) {
        const autosolver::normal ps = s.block->_dist_lag_self(D, autosolver::normal(), 2, 0, k);
        const autosolver::normal qs = u->_dist_lag_self(D, autosolver::normal(), 2, 0, k);
        same(ps.mean, qs.mean, "lag own mean");
        same(ps.variance, arma::vec(5, arma::fill::value(qs.variance[0])), "lag own variance");
    }

    // The joint term of members 0 and 2 given member 1, and of all three:
    // precision and linear term of every row agree.
    for (const bool all : {false, true}) {
        for (MultiUnstruct* blk : {static_cast<MultiUnstruct*>(s.block.get()), static_cast<MultiUnstruct*>(u.get())}) {
            blk->mv_index = all ? arma::uvec{0, 1, 2} : arma::uvec{0, 2};
            blk->non_mv_index = all ? arma::uvec() : arma::uvec{1};
        }
        const autosolver::normal_mv pj = s.block->_dist_self_mv(D, autosolver::normal_mv());
        const autosolver::normal_mv qj = u->_dist_self_mv(D, autosolver::normal_mv());
        const arma::uword m = all ? 3 : 2;
        for (arma::uword r = 0; r < D.n_rows; ++r) {
            const arma::uword rq = qj.parameters->Z.n_rows == 1 ? 0 : r;
            const arma::mat precP = *pj.inverse + arma::reshape(pj.parameters->Z.row(r), m, m);
            const arma::mat precQ = *qj.inverse + arma::reshape(qj.parameters->Z.row(rq), m, m);
            EXPECT_TRUE(arma::approx_equal(precP, precQ, "absdiff", 1e-9)) << r;
            EXPECT_TRUE(arma::approx_equal(pj.parameters->P.row(r), qj.parameters->P.row(r), "absdiff", 1e-9)) << r;
        }
    }
}

// With variances that differ by row every worker is the per-row textbook
// conditional of N(0, Sigma_r), Sigma_r = S_r R S_r, built and inverted here.
TEST(MultiScale, RowVaryingWorkersAreTheTextbookPerRowConditionals) {
    ScaleBlock s(12, {0.2, 0.7}, {-0.3, -0.5}, R3);
    const arma::mat& D = s.data;
    const arma::mat V = s.block->sigma2(D);
    EXPECT_TRUE(arma::approx_equal(V.col(0), arma::exp(0.2 + 0.7 * D.col(2)), "absdiff", 1e-12));
    EXPECT_TRUE(arma::all(V.col(1) == 1.7));
    const arma::mat E = s.block->compute_residual(D), M = s.block->compute_predicted(D);
    auto sigmaOf = [&](const arma::uword& r) {
        const arma::vec sd = arma::sqrt(V.row(r).t());
        return arma::mat(arma::diagmat(sd) * R3 * arma::diagmat(sd));
    };

    const arma::vec ll = s.block->compute_logLikelihood(D, 0);
    s.block->mv_index = {0, 2};
    s.block->non_mv_index = {1};
    const autosolver::normal_mv joint = s.block->_dist_self_mv(D, autosolver::normal_mv());
    const arma::uvec m{0, 2}, o{1}, c{0, 2};
    const autosolver::solution x = slopeTarget({3, 5});
    double P = 0.0, d = 0.0;
    for (arma::uword r = 0; r < D.n_rows; ++r) {
        const arma::mat S = sigmaOf(r);
        EXPECT_NEAR(ll[r], telvo::dmvnorm(E.row(r), S), 1e-10) << r;
        for (arma::uword k = 0; k < 3; ++k) {
            const arma::uvec ok = s.block->others[k], self{k};
            const arma::vec beta = arma::solve(arma::mat(S(ok, ok)), arma::vec(S(ok, self)));
            const double shift = arma::as_scalar(E(arma::uvec{r}, ok) * beta);
            const double cv = S(k, k) - arma::dot(arma::vec(S(ok, self)), beta);
            const autosolver::normal own = s.block->_dist_self(D, autosolver::normal(), static_cast<unsigned>(k));
            EXPECT_NEAR(own.mean[r], M(r, k) + shift, 1e-10);
            EXPECT_NEAR(own.variance[r], cv, 1e-10);
            EXPECT_NEAR(s.block->A_vec(D, static_cast<unsigned>(3 + k))[r], shift, 1e-10);
            EXPECT_NEAR(s.block->variances(D, static_cast<unsigned>(3 + k))[r], cv, 1e-10);
            EXPECT_NEAR(s.block->variances(arma::rowvec(D.row(r)), static_cast<unsigned>(3 + k), 0, 0), cv, 1e-10);
        }
        // The jointly drawn members given the other: N(mean_r, C_r).
        const arma::mat G = arma::inv(arma::mat(S(o, o)));
        const arma::mat C = S(m, m) - arma::mat(S(o, m)).t() * G * S(o, m);
        const arma::rowvec mean = M(arma::uvec{r}, m) + E(arma::uvec{r}, o) * G * S(o, m);
        const arma::mat prec = *joint.inverse + arma::reshape(joint.parameters->Z.row(r), 2, 2);
        EXPECT_TRUE(arma::approx_equal(prec, arma::inv(C), "absdiff", 1e-9)) << r;
        EXPECT_TRUE(arma::approx_equal(joint.parameters->P.row(r), mean * arma::inv(C), "absdiff", 1e-9)) << r;
        // The scalar target: x_r = the slopes of members 0 and 2, e_r the
        // residuals without the target's part.
        const arma::mat iS = arma::inv(S);
        arma::vec xr(3, arma::fill::zeros);
        xr(0) = s.a->beta[1];
        xr(2) = s.c->beta[1];
        arma::rowvec er = E.row(r);
        er(0) += D(r, 1) * s.a->beta[1];
        er(2) += D(r, 1) * s.c->beta[1];
        P += arma::as_scalar(xr.t() * iS * xr);
        d += arma::as_scalar(er * iS * xr);
    }
    const autosolver::normal_1D flat = s.block->_dist_param(D, autosolver::normal_1D(0.0, arma::datum::inf), x, c);
    EXPECT_NEAR(flat.variance, 1.0 / P, 1e-10);
    EXPECT_NEAR(flat.mean, d / P, 1e-10);

    // All three jointly: precision Sigma_r^-1 and linear term M_r Sigma_r^-1.
    s.block->mv_index = {0, 1, 2};
    s.block->non_mv_index = arma::uvec();
    const autosolver::normal_mv all = s.block->_dist_self_mv(D, autosolver::normal_mv());
    for (arma::uword r = 0; r < D.n_rows; ++r) {
        const arma::mat iS = arma::inv(sigmaOf(r));
        const arma::mat precision = *all.inverse + arma::reshape(all.parameters->Z.row(r), 3, 3);
        EXPECT_TRUE(arma::approx_equal(precision, iS, "absdiff", 1e-9));
        EXPECT_TRUE(arma::approx_equal(all.parameters->P.row(r), M.row(r) * iS, "absdiff", 1e-9));
    }

    // Scaling member 0's variances by c scales its shift by sqrt(c) and the
    // part of member 1's shift that comes from member 0 by 1/sqrt(c).
    const arma::vec shift0 = s.block->A_vec(D, 3);
    const arma::vec shift1 = s.block->A_vec(D, 4);
    const double c4 = 4.0;
    s.va->gamma[0] += std::log(c4);
    EXPECT_TRUE(arma::approx_equal(s.block->A_vec(D, 3), 2.0 * shift0, "absdiff", 1e-10));
    const arma::vec g = arma::solve(arma::mat(R3(arma::uvec{0, 2}, arma::uvec{0, 2})), arma::vec{0.45, 0.3});
    const arma::vec fromZero = g[0] * E.col(0) % arma::sqrt(V.col(1) / V.col(0));
    EXPECT_TRUE(arma::approx_equal(s.block->A_vec(D, 4), shift1 - fromZero + 0.5 * fromZero, "absdiff", 1e-10));
}

// The draw's running form of the block log density equals the plain sum of
// the per-row densities after every kind of change, and a matrix without a
// Cholesky factor scores minus infinity.
TEST(MultiScale, RunningScoreIsThePlainSumOfTheRowDensities) {
    telvo::Random rng(61, 0);
    const arma::mat E = rng.randn(40, 3);
    arma::mat V = arma::exp(0.5 * rng.randn(40, 3));
    arma::mat R = R3;
    MultiScale::RunningScore score(E, V, R);
    auto plain = [&](const arma::mat& Vm, const arma::mat& Rm) {
        return arma::accu(MultiScale::log_likelihood(E, Vm, Rm));
    };
    EXPECT_NEAR(score.current(), plain(V, R), 1e-9);
    const arma::vec v = arma::exp(0.3 * rng.randn(40, 1));
    arma::mat Vv = V;
    Vv.col(1) = v;
    EXPECT_NEAR(score.withColumn(1, v), plain(Vv, R), 1e-9);
    arma::mat Vx = V;
    Vx.col(2).fill(2.5);
    EXPECT_NEAR(score.withConstant(2, 2.5), plain(Vx, R), 1e-9);
    arma::mat Rp = R;
    Rp(0, 1) = Rp(1, 0) = -0.1;
    EXPECT_NEAR(score.withCorrelation(Rp), plain(V, Rp), 1e-9);
    // The tests leave the state alone; the changes then accumulate.
    EXPECT_NEAR(score.current(), plain(V, R), 1e-9);
    score.setColumn(1, v);
    score.setConstant(2, 2.5);
    V.col(1) = v;
    V.col(2).fill(2.5);
    EXPECT_NEAR(score.current(), plain(V, R), 1e-9);
    score.setCorrelation(Rp);
    EXPECT_NEAR(score.current(), plain(V, Rp), 1e-9);
    Rp(0, 2) = Rp(2, 0) = 0.99;
    Rp(1, 2) = Rp(2, 1) = 0.99;
    EXPECT_EQ(score.withCorrelation(Rp), -arma::datum::inf);
}

TEST(MultiScale, MemberServicesLayoutAndRefusals) {
    // Two members, one with a variance model: the homogeneous one has
    // (1 - rho^2) times its variance given the other.
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    Hierarchy h(8, {});
    arma::mat data = noiseData(8, 2, stream);
    auto a = scaleMember(parent, h, 3);
    auto b = normalMember(parent, h, 4);
    auto v = varianceModel(parent, h, arma::uvec{0, 2}, arma::vec{0.1, 0.5});
    auto block = std::make_shared<MultiScale>(&parent, Members{a, b}, 0u, h.index, arma::uvec(), arma::vec(),
                                              arma::uvec{0});
    block->register_ptrs();
    EXPECT_TRUE(arma::approx_equal(block->corr, arma::eye(2, 2), "absdiff", 0.0));
    EXPECT_EQ(block->scale_models[0], nullptr);
    a->addLogScale(v.get());
    EXPECT_EQ(block->scale_models[0], v.get());
    EXPECT_EQ(a->logScale, nullptr);
    ASSERT_TRUE(v->likelihood_callback && v->block_likelihood);
    EXPECT_NEAR(v->likelihood_callback(0.0, data), block->logLikelihood(data), 1e-12);
    const arma::mat E = block->compute_residual(data);
    const arma::mat V = block->sigma2(data);
    EXPECT_NEAR(v->block_likelihood(E, V, arma::vec()), block->sum_ll_scale(E, V, arma::vec(), 0), 0.0);

    block->variance_params[1].write(2.0);
    block->corr = {{1.0, 0.6}, {0.6, 1.0}};
    EXPECT_NEAR(block->residVar(4), (1.0 - 0.36) * 2.0, 1e-12);
    EXPECT_NEAR(block->average_variance(data, 4), 2.0, 0.0);
    EXPECT_TRUE(arma::approx_equal(block->quantile_variance(data, 4), arma::vec{2.0, 2.0, 2.0}, "absdiff", 0.0));
    EXPECT_NEAR(block->average_variance(data, 3), arma::mean(arma::exp(0.1 + 0.5 * data.col(2))), 1e-12);
    EXPECT_TRUE(arma::approx_equal(block->quantile_variance(data, 3),
                                   arma::quantile(arma::exp(0.1 + 0.5 * data.col(2)), LogScale::proportions),
                                   "absdiff", 1e-12));
    EXPECT_TRUE(std::isnan(block->average_variance(arma::mat(0, 5), 3)));
    // The average covariance uses the mean variances; params(data) lists it
    // before the correlation.
    const arma::vec pd = block->params(data);
    ASSERT_EQ(pd.n_elem, 2u);
    EXPECT_NEAR(pd[0], 0.6 * std::sqrt(arma::mean(arma::exp(0.1 + 0.5 * data.col(2))) * 2.0), 1e-12);
    EXPECT_EQ(pd[1], 0.6);
    EXPECT_EQ(block->n_estimated(), 1u);
    // The member reports its own variances, not those given the other.
    b->draw(data);
    a->draw(data);
    EXPECT_NEAR(a->meanResidVar, arma::mean(arma::exp(0.1 + 0.5 * data.col(2))), 1e-12);

    const auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const telvo::error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { block->residVar(3); }, "Variable does not have homogenous residual vairance"},
        {[&] { block->addLogScale(nullptr, 3); }, "Cannot set null LogScale model."},
        {[&] { a->addLogScale(nullptr); }, "Cannot set null LogScale model."},
        {[&] { block->constraint(parameter_type::slopevar, 0, 0); }, "Unrecognized constraint for MultiScale model."},
        {[&] { block->addStarts(arma::vec()); }, "Starts not allowed in MultiScale."},
        {[&] { block->addMulti(nullptr); }, "Cannot Set multivariate link in MultiScale variables."},
        {[&] { block->betaCovB(data, 0); }, "MultiScale Constraints not allowed."},
        {[&] { block->likelihoodFunc(estimator::random_effects); }, "MultiScale Does not have random effects."},
        {[&] { block->distributionFunc(distribution_type::predictor_term); },
         "Cannot obtain distribution for MultiScale."},
        {[&] { block->A_vec(data, 9); }, "Cannot find outcome in MultiScale!"},
        {[&] { block->_dist_self(data, autosolver::normal(arma::ones(8), arma::ones(8)), 0); },
         "Distribution must be null to call function."},
        {[&] { block->_dist_lag_self(data, autosolver::normal(), 0, 1, 0); }, "Null distribuiton not allowed."},
        {[&] { block->_dist_compute(data, autosolver::normal(), slopeTarget({3}), arma::uvec{0}, 0); },
         "Cannot be called on NULL distribution."},
        {[&] { MultiScale(&parent, Members{a, b}, 0u, h.index, arma::uvec{0, 1}, arma::vec{1.0}); },
         "Fixed values not set properly."},
        // A shared label on a member's residual variance is refused as in
        // the other blocks.
        {[&] { block->constraint(parameter_type::residual_variance, 0, 0); },
         "ERROR: Cannot specify priors or constraints for variances in multivariate models.\n"
         "       Phantom variable correlations are required.\n"
         "       Set 'OPTIONS: use_phantom;' and rerun the model."},
    };
    for (const auto& [call, message] : rows) EXPECT_EQ(messageOf(call), message);
    // A correlation label binds to the element of R at its column-major index.
    EXPECT_EQ(block->constraint(parameter_type::residual_correlation, 1, 0)->parameter.places.at(0),
              block->corr.memptr() + 1);

    // Three members: six values, the average covariances first (0 under the
    // identity), p(p+1)/2 tuning records: twice the posterior spreads of
    // n - 2 = 6 units, v sqrt(2/6) for a variance at its value v (the fixed
    // one's 2.5 included) and 1/sqrt(6) for a correlation.
    auto m0 = normalMember(parent, h, 3), m1 = normalMember(parent, h, 4), m2 = normalMember(parent, h, 5);
    data = noiseData(8, 3, stream);
    auto three = std::make_shared<MultiScale>(&parent, Members{m0, m1, m2}, 0u, h.index, arma::uvec{2},
                                              arma::vec{2.5});
    three->register_ptrs();
    const arma::vec p6 = three->params(data);
    ASSERT_EQ(p6.n_elem, 6u);
    EXPECT_TRUE(arma::all(p6.head(3) == 0.0));
    const tune_results t = three->tuneResults();
    ASSERT_EQ(t.results.size(), 6u);
    for (arma::uword k = 0; k < 6; ++k) {
        const double v = k < 3 ? std::sqrt(2.0) * three->variance_params[k].value : 1.0;
        EXPECT_DOUBLE_EQ(t.results[k].multiplier, 2.0 / std::sqrt(6.0) * v) << k;
    }
    EXPECT_DOUBLE_EQ(t.results[2].multiplier, 2.0 / std::sqrt(6.0) * std::sqrt(2.0) * 2.5);
    // A fixed variance holds its value in the block and the member, with the
    // member's total variance the sum of its parts and that value.
    EXPECT_EQ(m2->sigma2, 2.5);
    EXPECT_NEAR(m2->totalVar,
                *three->coef_var_ptrs[2] + *three->slope_var_ptrs[2] + *three->intercept_var_ptrs[2] + 2.5, 1e-15);
    EXPECT_NEAR(three->residVar(5), 2.5, 1e-15);
}

// The draw: a fixed correlation keeps its value and its record is never
// tried; a fixed homogeneous variance stays, untried; a variance model
// listed as fixed (a probit member's) is still drawn; R stays symmetric with
// a unit diagonal; with max_iter 1 every step counts one try and changes
// nothing.
TEST(MultiScale, DrawHonoursFixedElementsAndTheRedrawLimit) {
    telvo::Random stream(23, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 60;
    Hierarchy h(n, {});
    arma::mat data = noiseData(n, 3, stream);
    auto a = scaleMember(parent, h, 3);
    auto b = normalMember(parent, h, 4);
    auto c = normalMember(parent, h, 5);
    for (auto* beta : {&a->beta, &b->beta, &c->beta}) *beta = {1.0, 0.5};
    auto v = varianceModel(parent, h, arma::uvec{0, 2}, arma::vec{0.0, 0.0});
    // Pair (0, 2) fixed at 0.25; member 0's variance listed as fixed, and
    // member 2's at 0.7; pair 1 listed twice, the first value counting.
    auto block = std::make_shared<MultiScale>(&parent, Members{a, b, c}, 0u, h.index, arma::uvec{0, 2},
                                              arma::vec{1.0, 0.7}, arma::uvec{0}, arma::uvec{1, 1},
                                              arma::vec{0.25, 0.9});
    block->register_ptrs();
    a->addLogScale(v.get());
    EXPECT_EQ(block->corr(0, 2), 0.25);
    EXPECT_EQ(block->n_estimated(), 2u);
    for (int i = 0; i < 60; ++i) {
        a->draw(data);
        b->draw(data);
        c->draw(data);
        block->draw(data);
        EXPECT_EQ(block->corr(0, 2), 0.25);
        EXPECT_EQ(block->corr(2, 0), 0.25);
        EXPECT_TRUE(arma::all(block->corr.diag() == 1.0));
        EXPECT_TRUE(arma::approx_equal(block->corr, block->corr.t(), "absdiff", 0.0));
        EXPECT_TRUE(arma::approx_equal(block->corr_inv, arma::inv_sympd(block->corr), "absdiff", 1e-12));
        EXPECT_EQ(c->sigma2, 0.7);
    }
    const std::vector<tune_obj>& t = block->tune_objs;
    // Records: variances 0, 1, 2, then pairs (0,1), (0,2), (1,2).
    EXPECT_EQ(t[0].tried, 0u);
    EXPECT_EQ(t[1].tried, 60u);
    EXPECT_EQ(t[2].tried, 0u);
    EXPECT_EQ(t[3].tried, 60u);
    EXPECT_EQ(t[4].tried, 0u);
    EXPECT_EQ(t[5].tried, 60u);
    // The variance model was swept every time, and its mean variance is the
    // member's variance place.
    EXPECT_EQ(v->tuneResults().results.at(0).tried, 60u);
    EXPECT_NEAR(block->variance_params[0].value, arma::mean(v->variances(data)), 1e-12);

    const std::uint32_t kept = Multi::max_iter;
    Multi::max_iter = 1;
    const arma::mat before = block->corr;
    const double h1 = block->variance_params[1].value;
    block->draw(data);
    Multi::max_iter = kept;
    EXPECT_TRUE(arma::approx_equal(block->corr, before, "absdiff", 0.0));
    EXPECT_EQ(block->variance_params[1].value, h1);
    EXPECT_EQ(t[1].tried, 61u);
    EXPECT_EQ(t[3].tried, 61u);
    EXPECT_EQ(t[4].tried, 0u);
    block->tune();
    // The fixed pair's record, never tried, keeps its start: twice the
    // spread 2 (1 - r^2) / sqrt(n - 2) of a correlation at its 0.25.
    EXPECT_DOUBLE_EQ(t[4].multiplier, 2.0 * (1.0 - 0.0625) / std::sqrt(58.0));
}

// With the members' coefficients held, the block's draw alone targets the
// posterior of (gamma, sigma2, rho) given the residuals under flat priors.
// An independent joint random-walk sampler written here, on (gamma,
// log sigma2, atanh rho) with the Jacobians of the two transforms and the
// density written through the factorisation e1 ~ N(0, v1),
// e2 | e1 ~ N(rho sqrt(sigma2 / v1) e1, sigma2 (1 - rho^2)), targets the same
// posterior: the two chains' means agree within their Monte Carlo errors and
// their spreads within 10%.
TEST(MultiScale, DrawAgreesWithAnIndependentSamplerOfTheBlockPosterior) {
    telvo::Random dataRng(303, 0);
    const arma::uword n = 300;
    arma::mat data(n, 5, arma::fill::ones);
    data.cols(1, 2) = dataRng.randn(static_cast<int>(n), 2);
    const arma::mat Z = dataRng.randn(static_cast<int>(n), 2);
    const arma::vec e1 = arma::sqrt(arma::exp(0.2 + 0.5 * data.col(2))) % Z.col(0);
    const arma::vec e2 = std::sqrt(0.8) * (-0.4 * Z.col(0) + std::sqrt(1.0 - 0.16) * Z.col(1));
    data.col(3) = 1.0 + 0.5 * data.col(1) + e1;
    data.col(4) = -0.5 + 0.2 * data.col(1) + e2;

    telvo::Random stream(404, 1);
    MockEstimator parent(&stream);
    Hierarchy h(n, {});
    auto a = scaleMember(parent, h, 3);
    auto b = normalMember(parent, h, 4);
    a->beta = {1.0, 0.5};
    b->beta = {-0.5, 0.2};
    auto v = varianceModel(parent, h, arma::uvec{0, 2}, arma::vec{0.0, 0.0});
    auto block = std::make_shared<MultiScale>(&parent, Members{a, b}, 0u, h.index, arma::uvec(), arma::vec(),
                                              arma::uvec{0});
    block->register_ptrs();
    a->addLogScale(v.get());
    const int burn = 2000, keep = 12000;
    arma::mat mine(keep, 4);
    for (int it = 0; it < burn + keep; ++it) {
        block->draw(data);
        if (it < 1500 && (it + 1) % 100 == 0) {
            block->tune();
            v->tune();
        }
        if (it >= burn)
            mine.row(it - burn) = arma::rowvec{v->gamma[0], v->gamma[1], block->variance_params[1].value,
                                               block->corr(0, 1)};
    }

    const arma::vec E1 = e1, E2 = e2, W = data.col(2);
    auto logPosterior = [&](const arma::vec& t) {
        const double s2 = std::exp(t[2]), rho = std::tanh(t[3]);
        const arma::vec v1 = arma::exp(arma::clamp(t[0] + t[1] * W, LogScale::trunc_point, arma::datum::inf));
        const arma::vec m2 = rho * arma::sqrt(s2 / v1) % E1;
        const double c2 = s2 * (1.0 - rho * rho);
        const double ll = arma::accu(-0.5 * arma::log(v1) - 0.5 * arma::square(E1) / v1) +
                          arma::accu(-0.5 * std::log(c2) - 0.5 * arma::square(E2 - m2) / c2);
        return ll + t[2] + std::log(1.0 - rho * rho);
    };
    telvo::Random refRng(505, 0);
    arma::vec t{0.0, 0.0, 0.0, 0.0};
    double lp = logPosterior(t);
    const arma::vec step{0.09, 0.08, 0.09, 0.07};
    const int refBurn = 3000, refKeep = 40000;
    arma::mat ref(refKeep, 4);
    for (int it = 0; it < refBurn + refKeep; ++it) {
        const arma::vec proposal = t + step % refRng.randn(4, 1);
        const double lq = logPosterior(proposal);
        if (std::log(refRng.runif()) < lq - lp) {
            t = proposal;
            lp = lq;
        }
        if (it >= refBurn) ref.row(it - refBurn) = arma::rowvec{t[0], t[1], std::exp(t[2]), std::tanh(t[3])};
    }
    const std::vector<std::string> names{"gamma0", "gamma1", "sigma2", "rho"};
    for (arma::uword j = 0; j < 4; ++j) {
        const telvo::test::McEstimate x = batchMeans(mine.col(j), telvo::test::meanOf);
        const telvo::test::McEstimate y = batchMeans(ref.col(j), telvo::test::meanOf);
        EXPECT_NEAR(x.value, y.value, 4.0 * std::sqrt(x.se * x.se + y.se * y.se)) << names[j];
        const double sx = arma::stddev(mine.col(j)), sy = arma::stddev(ref.col(j));
        EXPECT_NEAR(sx / sy, 1.0, 0.1) << names[j];
    }
}

// n rows of y1 = 1 + 0.5 x + e1, log var(e1) = -0.3 + 0.6 w, and
// y2 = 0.5 - 0.4 x + e2, var(e2) = 1.5, corr(e1, e2) = 0.5 (data seed
// `dataSeed`), and the block of the two members, y1 with its variance model,
// sampled with the stream seed `streamSeed`.
struct LocationScale {
    LocationScale(const arma::uword& n, const int& dataSeed, const int& streamSeed)
        : data(n, 5, arma::fill::ones), stream(streamSeed, 1), parent(&stream), h(n, {}) {
        telvo::Random dataRng(dataSeed, 0);
        data.cols(1, 2) = dataRng.randn(static_cast<int>(n), 2);
        const arma::vec v1 = arma::exp(-0.3 + 0.6 * data.col(2));
        const arma::mat Z = dataRng.randn(static_cast<int>(n), 2);
        const arma::vec e1 = arma::sqrt(v1) % Z.col(0);
        const arma::vec e2 = std::sqrt(s2) * (rho * Z.col(0) + std::sqrt(1.0 - rho * rho) * Z.col(1));
        data.col(3) = 1.0 + 0.5 * data.col(1) + e1;
        data.col(4) = 0.5 - 0.4 * data.col(1) + e2;
        a = scaleMember(parent, h, 3);
        b = normalMember(parent, h, 4);
        v = varianceModel(parent, h, arma::uvec{0, 2}, arma::vec{0.0, 0.0});
        block = std::make_shared<MultiScale>(&parent, Members{a, b}, 0u, h.index, arma::uvec(), arma::vec(),
                                             arma::uvec{0});
        block->register_ptrs();
        a->addLogScale(v.get());
    }
    // One iteration: both members, then the block.
    void sweep() {
        a->draw(data);
        b->draw(data);
        block->draw(data);
    }
    void tune() {
        block->tune();
        v->tune();
    }
    static constexpr double rho = 0.5, s2 = 1.5;
    arma::mat data;
    telvo::Random stream;
    MockEstimator parent;
    Hierarchy h;
    std::shared_ptr<NormalScale> a;
    std::shared_ptr<Normal> b;
    std::shared_ptr<LogScale> v;
    std::shared_ptr<MultiScale> block;
};

// Simulated location-scale block: y1 = 1 + 0.5 x + e1 with
// log var(e1) = -0.3 + 0.6 w, y2 = 0.5 - 0.4 x + e2 with var(e2) = 1.5 and
// corr(e1, e2) = 0.5. The Gibbs sweep of the members and the block recovers
// the variance coefficients, the homogeneous variance and the correlation:
// each posterior mean lies within four times the root of (posterior
// variance + squared Monte Carlo error) of the truth.
TEST(MultiScale, RecoversASimulatedLocationScaleBlock) {
    const arma::uword n = 1000;
    LocationScale f(n, 101, 202);
    const double rho = LocationScale::rho, s2 = LocationScale::s2;
    auto& a = f.a;
    auto& b = f.b;
    auto& v = f.v;
    auto& block = f.block;
    arma::mat& data = f.data;
    block->variance_params[1].write(1.0);

    // The steps start near twice the posterior spreads; the tuning rounds
    // keep them in the band.
    const int burn = 800, keep = 2000;
    arma::mat draws(keep, 6);
    for (int it = 0; it < burn + keep; ++it) {
        f.sweep();
        if (it < 600 && (it + 1) % 50 == 0) f.tune();
        if (it >= burn)
            draws.row(it - burn) = arma::rowvec{v->gamma[0], v->gamma[1], block->variance_params[1].value,
                                                block->corr(0, 1), a->beta[1], b->beta[1]};
    }
    const arma::vec truth{-0.3, 0.6, s2, rho, 0.5, -0.4};
    const std::vector<std::string> names{"gamma0", "gamma1", "sigma2", "rho", "slope1", "slope2"};
    for (arma::uword j = 0; j < truth.n_elem; ++j) {
        const arma::vec chain = draws.col(j);
        const telvo::test::McEstimate e = batchMeans(chain, telvo::test::meanOf);
        const double spread = std::sqrt(arma::var(chain) + e.se * e.se);
        EXPECT_NEAR(e.value, truth[j], 4.0 * spread) << names[j];
        // The chain moves: its spread is that of a posterior on n = 1000.
        EXPECT_GT(arma::stddev(chain), 0.005) << names[j];
        EXPECT_LT(arma::stddev(chain), 0.15) << names[j];
    }
    // The correlation's acceptance rate after tuning lies in a workable band.
    block->tune_objs[2].accepted = block->tune_objs[2].tried = 0;
    for (int it = 0; it < 200; ++it) block->draw(data);
    const double rate = static_cast<double>(block->tune_objs[2].accepted) / block->tune_objs[2].tried;
    EXPECT_GT(rate, 0.3);
    EXPECT_LT(rate, 0.7);
}

// The block's steps start near twice the posterior spreads, so at every
// size a burn-in of 500 or 1,000 (tuning every 100 iterations of its first
// half) ends with the variance and correlation steps inside the acceptance
// band; from 1/(n - 2) the correlation step was still far too narrow at
// n = 500 after a burn-in of 1,000.
TEST(MultiScale, StepsTuneWithinAnOrdinaryBurnIn) {
    for (const arma::uword n : {100u, 500u, 2000u})
        for (const int burn : {500, 1000}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", burn-in " + std::to_string(burn));
            LocationScale f(n, 303, 404);
            for (int it = 1; it <= burn; ++it) {
                f.sweep();
                if (it < burn / 2 && it % 100 == 0) f.tune();
            }
            EXPECT_NO_THROW(f.block->tuneResults().check());
            EXPECT_NO_THROW(f.v->tuneResults().check());
        }
}

}  // namespace
}  // namespace telvo::sem
