// Residual correlations carried by phantom variables, run as a run sets them
// up: simulated data with known parameters go through the input-file set-up
// (OPTIONS use_phantom and a residual-correlation statement), the sampler
// builds its outcome set with the phantom model, and the draws of rho, the
// coefficients and the variances are checked against the truth and against
// the statistics of the simulated residuals, within tolerances derived from
// the Monte Carlo error of the chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/phantom.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/settings_snapshot.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

using telvo::sem::Normal;
using telvo::sem::Phantom;

// The chain's sampler, built in the run driver's order.
std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 5);
}

// The outcome models of the run by kind: the normal models in the order of
// their outcome columns, the phantoms in model order.
struct Parts {
    explicit Parts(telvo::sem::Mcmc& s) {
        auto* set = dynamic_cast<telvo::sem::Outcomes*>(s.estimator.get());
        for (const auto& m : set->models) {
            if (auto* n = dynamic_cast<Normal*>(m.get())) normals.push_back(n);
            if (auto* p = dynamic_cast<Phantom*>(m.get())) phantoms.push_back(p);
        }
        std::sort(normals.begin(), normals.end(),
                  [](const Normal* a, const Normal* b) { return a->outcomes[0] < b->outcomes[0]; });
    }
    std::vector<Normal*> normals;
    std::vector<Phantom*> phantoms;
};

// Burn-in with the chain's tuning (every 100 iterations in its first half),
// then `keep` iterations, each recorded by `record`.
void run(telvo::sem::Mcmc& s, int burn, int keep, const std::function<void(int)>& record) {
    for (int i = 1; i <= burn; ++i) {
        s.oneRep();
        if (i < burn / 2 && i % 100 == 0) s.tune();
    }
    for (int i = 0; i < keep; ++i) {
        s.oneRep();
        record(i);
    }
}

double correlationOf(const arma::vec& a, const arma::vec& b) { return arma::as_scalar(arma::cor(a, b)); }

// The residuals of the least-squares fit of y on an intercept and x.
arma::vec olsResiduals(const arma::vec& y, const arma::vec& x) {
    const arma::mat X = arma::join_rows(arma::ones(x.n_elem), x);
    return y - X * arma::solve(X, y);
}

class PhantomRun : public RunSetupTest {
protected:
    settings_snapshot settings;
};

}  // namespace

TEST_F(PhantomRun, ResidualCorrelationOfTwoRegressionsIsRecovered) {
    // y1 = 1 + 0.5 x + e1, y2 = -1 + 0.3 x + e2 with Var(e) = (1, 2) and
    // Corr(e1, e2) = rho, N = 500, x complete and fixed. With the same
    // regressors in both equations and flat priors, the posterior means of
    // the coefficients are the least-squares fits, that of rho lies at the
    // correlation of the least-squares residuals, and that of each residual
    // variance at SSE / (N - p - 4), the mean of its inverse-gamma marginal
    // under the default prior (p = 2 coefficients). The Monte Carlo error of
    // a chain mean comes from batch means (4 errors allowed); the gap between
    // rho's posterior mean and the point estimate is O(1/N), allowed as 0.1
    // posterior SD. Against the generating values, the sampling error of one
    // data set: 4 posterior SDs, as 14 quantities are checked per data set.
    struct Row {
        double rho;
        int seed;
    };
    for (const Row row : {Row{0.5, 21}, Row{-0.4, 22}}) {
        telvo::Random r(row.seed, 0);
        const int N = 500;
        arma::vec x(N), y1(N), y2(N), e1(N), e2(N);
        std::ostringstream csv;
        csv << std::setprecision(17) << "y1,y2,x\n";
        for (int i = 0; i < N; ++i) {
            x[i] = r.normal(r.engine);
            const double z1 = r.normal(r.engine), z2 = r.normal(r.engine);
            e1[i] = z1;
            e2[i] = std::sqrt(2.0) * (row.rho * z1 + std::sqrt(1.0 - row.rho * row.rho) * z2);
            y1[i] = 1.0 + 0.5 * x[i] + e1[i];
            y2[i] = -1.0 + 0.3 * x[i] + e2[i];
            csv << y1[i] << "," << y2[i] << "," << x[i] << "\n";
        }
        build("FIXED: x; OPTIONS: use_phantom; MODEL: y1 ~ x; y2 ~ x; y1 ~~ y2;", csv.str());
        auto s = sampler(variables, matrix, models);
        Parts parts(*s);
        ASSERT_EQ(parts.normals.size(), 2u);
        ASSERT_EQ(parts.phantoms.size(), 1u);
        const Phantom& phantom = *parts.phantoms[0];
        EXPECT_EQ(phantom.rho_sampler.parameter.places.size(), 2u);
        EXPECT_EQ(phantom.likelihood_terms->functions.size(), 3u) << "two outcome models and the phantom itself";

        const int keep = 6000;
        arma::vec rho(keep), s1(keep), s2(keep);
        arma::mat b1(keep, 2), b2(keep, 2);
        run(*s, 1000, keep, [&](int i) {
            rho[i] = phantom.params()[0];
            s1[i] = parts.normals[0]->sigma2;
            s2[i] = parts.normals[1]->sigma2;
            b1.row(i) = parts.normals[0]->beta.t();
            b2.row(i) = parts.normals[1]->beta.t();
        });

        const std::string what = "rho " + std::to_string(row.rho);
        auto check = [&](const arma::vec& chain, double point, double truth, const std::string& name) {
            const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::meanOf);
            const double sd = arma::stddev(chain);
            EXPECT_NEAR(e.value, point, 4.0 * e.se + 0.1 * sd) << what << ": " << name << " against its estimate";
            EXPECT_NEAR(e.value, truth, 4.0 * std::hypot(sd, e.se)) << what << ": " << name << " against the truth";
        };
        const arma::vec r1 = olsResiduals(y1, x), r2 = olsResiduals(y2, x);
        check(rho, correlationOf(r1, r2), row.rho, "rho");
        EXPECT_NEAR(correlationOf(r1, r2), correlationOf(e1, e2), 0.01) << "the fit barely moves the residuals";
        check(s1, arma::accu(arma::square(r1)) / (N - 6.0), 1.0, "variance 1");
        check(s2, arma::accu(arma::square(r2)) / (N - 6.0), 2.0, "variance 2");
        const arma::mat X = arma::join_rows(arma::ones(N), x);
        const arma::vec ols1 = arma::solve(X, y1), ols2 = arma::solve(X, y2);
        const double truth1[] = {1.0, 0.5}, truth2[] = {-1.0, 0.3};
        for (arma::uword k = 0; k < 2; ++k) {
            check(b1.col(k), ols1[k], truth1[k], "y1 coefficient " + std::to_string(k));
            check(b2.col(k), ols2[k], truth2[k], "y2 coefficient " + std::to_string(k));
        }
        // The first model holds |rho| and the second rho; the loadings
        // multiply to rho times the two residual SDs.
        const Normal& n1 = *parts.normals[0];
        const Normal& n2 = *parts.normals[1];
        EXPECT_EQ(n1.phantomRho1[0], std::fabs(phantom.params()[0]));
        EXPECT_EQ(n2.phantomRho1[0], phantom.params()[0]);
        EXPECT_NEAR(n1.phantomLambda1(0, 0) * n2.phantomLambda1(0, 0),
                    phantom.params()[0] * std::sqrt(n1.sigma2 * n2.sigma2), 0.05);
    }
}

TEST_F(PhantomRun, ACorrelationThatLeavesANegativeRemainingVarianceIsNeverAccepted) {
    // y1 correlates 0.6 with y2 and with y3 (y2 and y3 uncorrelated). Through
    // two phantoms y1 keeps the remaining variance sigma1^2 (1 - |rho12| -
    // |rho13|), so the pair cannot reach (0.6, 0.6): the samplers must keep
    // |rho12| + |rho13| <= 1 in every iteration while they press against it.
    telvo::Random r(31, 0);
    const int N = 400;
    std::ostringstream csv;
    csv << std::setprecision(17) << "y1,y2,y3\n";
    for (int i = 0; i < N; ++i) {
        const double z2 = r.normal(r.engine), z3 = r.normal(r.engine), z1 = r.normal(r.engine);
        const double y1 = 0.6 * z2 + 0.6 * z3 + std::sqrt(1.0 - 0.72) * z1;
        csv << y1 << "," << z2 << "," << z3 << "\n";
    }
    build("OPTIONS: use_phantom; MODEL: y1 ~ 1; y2 ~ 1; y3 ~ 1; y1 ~~ y2; y1 ~~ y3;", csv.str());
    auto s = sampler(variables, matrix, models);
    Parts parts(*s);
    ASSERT_EQ(parts.phantoms.size(), 2u);
    const Normal& n1 = *parts.normals[0];
    ASSERT_EQ(n1.phantomRho1.n_elem, 2u);
    double largest = 0.0;
    run(*s, 600, 3000, [&](int) {
        const double total = std::fabs(parts.phantoms[0]->params()[0]) + std::fabs(parts.phantoms[1]->params()[0]);
        ASSERT_LE(total, 1.0);
        ASSERT_GE(n1.sigma2Net, 0.0);
        largest = std::max(largest, total);
    });
    EXPECT_GT(largest, 0.97) << "the bound binds";
}

TEST_F(PhantomRun, CorrelatedRandomInterceptsThroughALevelTwoPhantom) {
    // y_k,ij = b_k + 0.5 x_ij + u_k,j + e_k,ij with Var(u) = (0.5, 1.0),
    // Corr(u1, u2) = 0.6 and unit residual variances, 200 clusters of 10.
    // The phantom sits at the cluster level and is scored by the two models'
    // random-effect densities; the Metropolis and the elliptical slice steps
    // must both recover rho: within 3 posterior SDs of the truth, and the
    // posterior mean within 4 Monte Carlo errors plus 0.5 SD of the sample
    // correlation of the simulated intercepts (the intercepts are estimated
    // from 10 cases each, which widens the gap); and the two steps must agree.
    telvo::Random r(41, 0);
    const int J = 200, n = 10;
    arma::vec u1(J), u2(J);
    std::ostringstream csv;
    csv << std::setprecision(17) << "g,y1,y2,x\n";
    for (int j = 0; j < J; ++j) {
        const double z1 = r.normal(r.engine), z2 = r.normal(r.engine);
        u1[j] = std::sqrt(0.5) * z1;
        u2[j] = 0.6 * z1 + 0.8 * z2;
        for (int i = 0; i < n; ++i) {
            const double x = r.normal(r.engine);
            csv << j + 1 << "," << 1.0 + 0.5 * x + u1[j] + r.normal(r.engine) << ","
                << -1.0 + 0.5 * x + u2[j] + r.normal(r.engine) << "," << x << "\n";
        }
    }
    std::vector<telvo::test::McEstimate> paths;
    for (const bool ess : {false, true}) {
        telvo_test::scoped_setting<bool> slice(telvo::sem::estimator::Outcome::ess_sampler, ess);
        build("CLUSTERID: g; FIXED: x; OPTIONS: use_phantom; MODEL: y1 ~ x | 1; y2 ~ x | 1; y1[g] <-> y2[g];",
              csv.str());
        auto s = sampler(variables, matrix, models);
        Parts parts(*s);
        ASSERT_EQ(parts.phantoms.size(), 1u);
        const Phantom& phantom = *parts.phantoms[0];
        EXPECT_EQ(phantom.level, 1u);
        EXPECT_EQ(phantom.likelihood_terms->functions.size(), ess ? 2u : 3u);
        const int keep = 5000;
        arma::vec rho(keep);
        run(*s, 1000, keep, [&](int i) { rho[i] = phantom.params()[0]; });
        const telvo::test::McEstimate e = telvo::test::batchMeans(rho, telvo::test::meanOf);
        const double sd = arma::stddev(rho);
        const std::string what = ess ? "elliptical slice" : "Metropolis";
        EXPECT_NEAR(e.value, 0.6, 3.0 * std::hypot(sd, e.se)) << what;
        EXPECT_NEAR(e.value, correlationOf(u1, u2), 4.0 * e.se + 0.5 * sd) << what;
        paths.push_back(e);
        // Every case of a cluster holds its cluster's phantom value.
        const arma::vec column = s->data.col(phantom.outcomes[0]);
        for (int j = 0; j < J; ++j)
            ASSERT_EQ(arma::max(column.subvec(j * n, j * n + n - 1)), arma::min(column.subvec(j * n, j * n + n - 1)));
    }
    // Both steps sample the same posterior: their means differ by Monte Carlo error only.
    EXPECT_NEAR(paths[0].value, paths[1].value, 4.0 * std::hypot(paths[0].se, paths[1].se));
}

TEST_F(PhantomRun, TheExactDrawOfThePhantomValuesTargetsTheSamePosterior) {
    // The autosolver's normal full conditional of the phantom values: the
    // phantom's standard normal prior and one term per outcome model, built
    // here as its first pass builds them for a phantom with two shares. The
    // draws of rho must agree with the least-squares residual correlation as
    // the Metropolis path does (same tolerances as above, 3 SDs against the
    // one generating value).
    telvo::Random r(23, 0);
    const int N = 500;
    arma::vec x(N), y1(N), y2(N);
    std::ostringstream csv;
    csv << std::setprecision(17) << "y1,y2,x\n";
    for (int i = 0; i < N; ++i) {
        x[i] = r.normal(r.engine);
        const double z1 = r.normal(r.engine), z2 = r.normal(r.engine);
        y1[i] = 1.0 + 0.5 * x[i] + z1;
        y2[i] = -1.0 + 0.3 * x[i] + std::sqrt(2.0) * (0.5 * z1 + std::sqrt(0.75) * z2);
        csv << y1[i] << "," << y2[i] << "," << x[i] << "\n";
    }
    build("FIXED: x; OPTIONS: use_phantom; MODEL: y1 ~ x; y2 ~ x; y1 ~~ y2;", csv.str());
    auto s = sampler(variables, matrix, models);
    Parts parts(*s);
    Phantom& phantom = *parts.phantoms[0];
    const unsigned column = static_cast<unsigned>(phantom.outcomes[0]);
    auto solver = std::make_shared<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(
        s->estimator->rng());
    solver->terms.push_back(
        phantom.distributionFunc(telvo::sem::predictor_term, telvo::sem::autosolver::solution(), 0));
    for (const Normal* m : parts.normals)
        solver->terms.push_back(
            m->distributionFunc(telvo::sem::phantom_term, telvo::sem::autosolver::solution::constant(0, column), 0));
    phantom.addDist(solver, telvo::sem::predictor_term);

    const int keep = 4000;
    arma::vec rho(keep);
    run(*s, 1000, keep, [&](int i) { rho[i] = phantom.params()[0]; });
    EXPECT_EQ(phantom.value_tuner.tried, 0u);
    const telvo::test::McEstimate e = telvo::test::batchMeans(rho, telvo::test::meanOf);
    const double sd = arma::stddev(rho);
    EXPECT_NEAR(e.value, correlationOf(olsResiduals(y1, x), olsResiduals(y2, x)), 4.0 * e.se + 0.1 * sd);
    EXPECT_NEAR(e.value, 0.5, 3.0 * std::hypot(sd, e.se));
}

TEST_F(PhantomRun, ALabelOnTheCorrelationReadsRho) {
    // A label used once on a phantom-carried correlation names rho itself,
    // not the first model's |rho| or a loading: r2 = r*2 is twice every
    // draw, also while rho is negative.
    telvo::Random r(24, 0);
    const int N = 300;
    std::ostringstream csv;
    csv << std::setprecision(17) << "y1,y2\n";
    for (int i = 0; i < N; ++i) {
        const double z1 = r.normal(r.engine), z2 = r.normal(r.engine);
        csv << z1 << "," << -0.6 * z1 + 0.8 * z2 << "\n";
    }
    build("OPTIONS: use_phantom; MODEL: y1 ~ 1; y2 ~ 1; y1 ~~ y2@r; PARAMETERS: r2 = r*2;", csv.str());
    auto s = sampler(variables, matrix, models);
    Parts parts(*s);
    ASSERT_EQ(parts.phantoms.size(), 1u);
    const Phantom& phantom = *parts.phantoms[0];
    double largest = 0.0;
    run(*s, 200, 500, [&](int) {
        const double rho = phantom.params()[0];
        const arma::vec computed = s->estimator->computations();
        ASSERT_EQ(computed.n_elem, 1u);
        ASSERT_EQ(computed[0], 2.0 * rho);
        largest = std::max(largest, -rho);
    });
    EXPECT_GT(largest, 0.4) << "rho was negative";
}
