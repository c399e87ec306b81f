// Labelled random-effect variances run as a run sets them up. A label on one
// variance reads the element of its model's covariance matrix draw by draw
// (an intraclass correlation computed from it is the ratio of the draws); a
// label shared by two outcomes' intercept variances is one value in both
// matrices, and its draws follow the exact marginal posterior of the shared
// variance, integrated numerically here for a balanced design.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    auto s = std::make_unique<telvo::sem::Mcmc>(vars, data, telvo::Random(13, 1), -1, 0.01);
    int priors[2] = {2, 2};
    s->addOutcomes(vars, models, priors);
    s->secondRng = std::make_shared<telvo::Random>(13, 2, 1.0);
    return s;
}

std::vector<telvo::sem::Normal*> normals(telvo::sem::Mcmc& s) {
    std::vector<telvo::sem::Normal*> out;
    for (const auto& m : dynamic_cast<telvo::sem::Outcomes&>(*s.estimator).models)
        if (auto* p = dynamic_cast<telvo::sem::Normal*>(m.get())) out.push_back(p);
    return out;
}

// A burn-in tuned as a run tunes it, then `keep` iterations, each followed
// by visit (i).
void run(telvo::sem::Mcmc& s, const int& burn, const int& keep, const std::function<void(int)>& visit) {
    for (int i = 0; i < burn; ++i) {
        s.oneRep();
        if (i < burn / 2 && i % 100 == 99) s.tune();
    }
    for (int i = 0; i < keep; ++i) {
        s.oneRep();
        visit(i);
    }
}

// J clusters of m cases of outcomes y1 and y2, y_k = mu_k + u_k + e_k with
// Var(u_k) = tau and Var(e_k) = s2[k]; the cluster column g first.
std::string balancedData(const int& J, const int& m, const double& tau, const arma::vec& s2, const unsigned& seed,
                         std::vector<arma::mat>& y) {
    telvo::Random r(seed, 0);
    y.assign(2, arma::mat(J, m));
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < J; ++j) {
            const double u = std::sqrt(tau) * r.normal(r.engine);
            for (int i = 0; i < m; ++i) y[k](j, i) = (k == 0 ? 1.0 : -0.5) + u + std::sqrt(s2[k]) * r.normal(r.engine);
        }
    std::ostringstream csv;
    csv << std::setprecision(17) << "g,y1,y2\n";
    for (int j = 0; j < J; ++j)
        for (int i = 0; i < m; ++i) csv << j + 1 << "," << y[0](j, i) << "," << y[1](j, i) << "\n";
    return csv.str();
}

class EffectVarianceRun : public RunSetupTest {};

}  // namespace

TEST_F(EffectVarianceRun, ALabelReadsItsVarianceDrawByDraw) {
    // An intercept variance and a slope variance, each under its own label:
    // the PARAMETERS values are the ratios and multiples of the models'
    // own draws at every iteration.
    telvo::Random r(5, 0);
    std::ostringstream csv;
    csv << std::setprecision(17) << "g,y,x\n";
    for (int j = 0; j < 40; ++j) {
        const double u = 0.7 * r.normal(r.engine), v = 0.3 * r.normal(r.engine);
        for (int i = 0; i < 8; ++i) {
            const double x = r.normal(r.engine);
            csv << j + 1 << "," << 1.0 + u + (0.5 + v) * x + r.normal(r.engine) << "," << x << "\n";
        }
    }
    build("CLUSTERID: g; FIXED: x; MODEL: y ~ x | 1@tau x@v; PARAMETERS: icc = tau / (tau + y.residvar); "
          "w = 2 * v;",
          csv.str());
    auto s = sampler(variables, matrix, models);
    const std::vector<telvo::sem::Normal*> m = normals(*s);
    ASSERT_EQ(m.size(), 1u);
    run(*s, 200, 500, [&](int) {
        const arma::mat& S = m[0]->Sigma[0];
        const arma::vec computed = s->estimator->computations();
        ASSERT_EQ(computed.n_elem, 2u);
        ASSERT_NEAR(computed[0], S(0, 0) / (S(0, 0) + m[0]->sigma2), 1e-14);
        ASSERT_EQ(computed[1], 2.0 * S(1, 1));
    });
}

TEST_F(EffectVarianceRun, ASharedInterceptVarianceFollowsItsExactPosterior) {
    // 30 clusters of 5 with tau = 0.4 and residual variances 1 and 1.5; flat
    // priors (PRIOR2) on the intercepts, the residual variances and tau.
    // Integrating each outcome's intercept and random effects out leaves
    //   L_k(tau, s) = s^(-J(m-1)/2) exp(-W_k / 2s) v^(-(J-1)/2) exp(-B_k / 2v),
    //   v = tau + s/m,
    // with W_k the within-cluster and B_k the between-cluster sums of
    // squares of the cluster means; the posterior of tau is proportional to
    // the product over k of the integral of L_k over s, computed on grids in
    // log s and log tau. The draws' mean lies within 4 Monte Carlo errors of
    // the exact mean, their SD within 10% of the exact SD; both matrices and
    // the label hold the same value at every iteration.
    const int J = 30, m = 5;
    std::vector<arma::mat> y;
    const std::string csv = balancedData(J, m, 0.4, arma::vec{1.0, 1.5}, 77, y);
    build("CLUSTERID: g; MODEL: y1 ~ 1 | 1@tau; y2 ~ 1 | 1@tau; PARAMETERS: t = tau;", csv);
    auto s = sampler(variables, matrix, models);
    const std::vector<telvo::sem::Normal*> M = normals(*s);
    ASSERT_EQ(M.size(), 2u);
    const int keep = 8000;
    arma::rowvec tau(keep);
    run(*s, 500, keep, [&](int i) {
        tau[i] = M[0]->Sigma[0](0, 0);
        ASSERT_EQ(M[1]->Sigma[0](0, 0), tau[i]);
        ASSERT_EQ(M[0]->iSigma[0](0, 0), 1.0 / tau[i]);
        ASSERT_EQ(s->estimator->computations()[0], tau[i]);
    });

    auto logL = [&](const int& k, const double& t, const double& v2) {
        const arma::vec means = arma::mean(y[k], 1);
        const double W = arma::accu(arma::square(y[k].each_col() - means));
        const double B = arma::accu(arma::square(means - arma::mean(means)));
        const double v = t + v2 / m;
        return -0.5 * J * (m - 1) * std::log(v2) - W / (2.0 * v2) - 0.5 * (J - 1) * std::log(v) - B / (2.0 * v);
    };
    const arma::vec ls = arma::linspace(std::log(0.3), std::log(4.0), 600);
    const arma::vec lt = arma::linspace(std::log(1e-4), std::log(5.0), 1200);
    arma::vec logPost(lt.n_elem, arma::fill::zeros);
    for (arma::uword a = 0; a < lt.n_elem; ++a)
        for (int k = 0; k < 2; ++k) {
            arma::vec terms(ls.n_elem);
            for (arma::uword b = 0; b < ls.n_elem; ++b) terms[b] = logL(k, std::exp(lt[a]), std::exp(ls[b])) + ls[b];
            const double top = terms.max();
            logPost[a] += top + std::log(arma::accu(arma::exp(terms - top)));
        }
    // The density of tau on the log-tau grid carries the Jacobian tau.
    const arma::vec t = arma::exp(lt);
    const arma::vec w = arma::exp(logPost - logPost.max()) % t;
    const double mean = arma::accu(w % t) / arma::accu(w);
    const double sd = std::sqrt(arma::accu(w % arma::square(t - mean)) / arma::accu(w));

    const telvo::test::McEstimate e = telvo::test::batchMeans(tau.t(), telvo::test::meanOf);
    EXPECT_NEAR(e.value, mean, 4.0 * e.se);
    EXPECT_NEAR(arma::stddev(tau), sd, 0.1 * sd);
}
