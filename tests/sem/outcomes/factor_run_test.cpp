// Latent factors run as a run sets them up: simulated data with known
// parameters go through the input-file set-up (LATENT and a factor
// statement), the sampler builds its outcome set with the factor model, and
// the draws are checked against the truth, against a maximum-likelihood fit
// written here, and across the three ways of drawing the factor's values,
// within tolerances derived from the Monte Carlo error of the chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/phantom.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/settings_snapshot.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

using telvo::sem::Factor;
using telvo::sem::Normal;
using telvo::sem::Phantom;

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 7);
}

// The factor, the indicator models (by outcome column, the factor's own
// model excluded) and the phantoms of a run.
struct Parts {
    explicit Parts(telvo::sem::Mcmc& s) {
        auto* set = dynamic_cast<telvo::sem::Outcomes*>(s.estimator.get());
        for (const auto& m : set->models) {
            if (auto* f = dynamic_cast<Factor*>(m.get())) {
                factors.push_back(f);
                continue;
            }
            if (auto* n = dynamic_cast<Normal*>(m.get())) normals.push_back(n);
            if (auto* p = dynamic_cast<Phantom*>(m.get())) phantoms.push_back(p);
        }
        std::sort(normals.begin(), normals.end(),
                  [](const Normal* a, const Normal* b) { return a->outcomes[0] < b->outcomes[0]; });
    }
    std::vector<Factor*> factors;
    std::vector<Normal*> normals;
    std::vector<Phantom*> phantoms;
};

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

// Maximum likelihood of the one-factor model for the covariance S (divisor
// N) of J indicators by the EM algorithm of factor analysis, with the
// factor's variance fixed at one, then expressed with the first loading
// fixed at one: loadings lambda_j / lambda_1, factor variance lambda_1^2, the
// unique variances unchanged.
struct OneFactorFit {
    arma::vec loadings;
    double factorVariance;
    arma::vec uniques;
};

OneFactorFit maximumLikelihood(const arma::mat& S) {
    arma::vec lambda = arma::sqrt(S.diag() / 2.0), psi = S.diag() / 2.0;
    for (int it = 0; it < 20000; ++it) {
        const arma::mat Sigma = lambda * lambda.t() + arma::diagmat(psi);
        // E(F | y) = b'y with b = inv(Sigma) lambda; E(F^2 | y) averaged over the data.
        const arma::vec b = arma::solve(Sigma, lambda);
        const double Ezz = 1.0 - arma::dot(b, lambda) + arma::as_scalar(b.t() * S * b);
        const arma::vec Syz = S * b;
        const arma::vec next = Syz / Ezz;
        const arma::vec nextPsi = S.diag() - next % Syz;
        const double change = arma::abs(next - lambda).max() + arma::abs(nextPsi - psi).max();
        lambda = next;
        psi = nextPsi;
        if (change < 1e-12) break;
    }
    return {lambda / lambda[0], lambda[0] * lambda[0], psi};
}

class FactorRun : public RunSetupTest {
protected:
    settings_snapshot settings;
};

}  // namespace

TEST_F(FactorRun, OneFactorModelAgreesWithMaximumLikelihoodOnEveryScorePath) {
    // y_j = nu_j + lambda_j F + e_j, F ~ N(0, 1), lambda = (1, 0.8, 1.2, 0.6),
    // nu = (0, 0.5, -0.5, 1), Var(e) = (0.5, 0.6, 0.4, 0.7), N = 500, the
    // first loading fixed at one. Under the flat default priors the
    // posterior median lies at the maximum-likelihood value up to O(1/N):
    // within 4 Monte Carlo errors plus 0.3 posterior SD; against the
    // generating values, the sampling error of one data set (3.5 posterior
    // SDs, 11 quantities per path). The factor's values are drawn by the
    // autosolver's exact conditional, by random-walk Metropolis and by
    // elliptical slice sampling: all three target one posterior, so their
    // posterior means agree within 4 combined Monte Carlo errors.
    telvo::Random r(2317, 0);
    const int N = 500;
    const double lambda[] = {1.0, 0.8, 1.2, 0.6}, nu[] = {0.0, 0.5, -0.5, 1.0}, theta[] = {0.5, 0.6, 0.4, 0.7};
    arma::mat Y(N, 4);
    std::ostringstream csv;
    csv << std::setprecision(17) << "y1,y2,y3,y4\n";
    for (int i = 0; i < N; ++i) {
        const double F = r.normal(r.engine);
        for (int j = 0; j < 4; ++j) Y(i, j) = nu[j] + lambda[j] * F + std::sqrt(theta[j]) * r.normal(r.engine);
        csv << Y(i, 0) << "," << Y(i, 1) << "," << Y(i, 2) << "," << Y(i, 3) << "\n";
    }
    const arma::mat centred = Y.each_row() - arma::mean(Y, 0);
    const OneFactorFit ml = maximumLikelihood(centred.t() * centred / N);

    struct Path {
        const char* name;
        bool autosolver;
        bool ess;
    };
    // Per path the chains of: factor variance, loadings 2-4, unique variances 1-4, intercepts 1-4.
    std::vector<std::vector<arma::vec>> chains;
    for (const Path path : {Path{"autosolver", true, false}, Path{"Metropolis", false, false},
                            Path{"elliptical slice", false, true}}) {
        telvo_test::scoped_setting<bool> solve(telvo::sem::Estimator::use_autosolver, path.autosolver);
        telvo_test::scoped_setting<bool> slice(telvo::sem::estimator::Outcome::ess_sampler, path.ess);
        build("LATENT: F; MODEL: F -> y1 y2 y3 y4;", csv.str());
        auto s = sampler(variables, matrix, models);
        Parts parts(*s);
        ASSERT_EQ(parts.factors.size(), 1u);
        ASSERT_EQ(parts.normals.size(), 4u);
        const Factor& f = *parts.factors[0];
        EXPECT_EQ(f.solver != nullptr, path.autosolver) << path.name;
        for (const Normal* n : parts.normals) ASSERT_EQ(n->fixedPredictors[1], f.outcomes[0]);

        const int keep = 4000;
        std::vector<arma::vec> c(12, arma::vec(keep));
        run(*s, 1000, keep, [&](int i) {
            c[0][i] = f.sigma2;
            for (int j = 1; j < 4; ++j) c[j][i] = parts.normals[j]->beta[1];
            for (int j = 0; j < 4; ++j) c[4 + j][i] = parts.normals[j]->sigma2;
            for (int j = 0; j < 4; ++j) c[8 + j][i] = parts.normals[j]->beta[0];
        });
        EXPECT_EQ(f.imputeTuner.tried > 0, !path.autosolver && !path.ess) << path.name << ": random-walk tries";
        for (const Normal* n : parts.normals) EXPECT_EQ(n->beta[1] == 1.0, n == parts.normals[0]);

        const arma::vec means = arma::mean(Y, 0).t();
        auto check = [&](const arma::vec& chain, double point, double truth, const std::string& name) {
            const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::medianOf);
            const double sd = arma::stddev(chain);
            EXPECT_NEAR(e.value, point, 4.0 * e.se + 0.3 * sd) << path.name << ": " << name << " against ML";
            EXPECT_NEAR(e.value, truth, 3.5 * std::hypot(sd, e.se)) << path.name << ": " << name << " against truth";
        };
        check(c[0], ml.factorVariance, 1.0, "factor variance");
        for (int j = 1; j < 4; ++j) check(c[j], ml.loadings[j], lambda[j], "loading " + std::to_string(j + 1));
        for (int j = 0; j < 4; ++j) check(c[4 + j], ml.uniques[j], theta[j], "unique variance " + std::to_string(j + 1));
        for (int j = 0; j < 4; ++j) check(c[8 + j], means[j], nu[j], "intercept " + std::to_string(j + 1));
        chains.push_back(c);
    }
    for (std::size_t p = 1; p < chains.size(); ++p)
        for (std::size_t k = 0; k < chains[0].size(); ++k) {
            const telvo::test::McEstimate a = telvo::test::batchMeans(chains[0][k], telvo::test::meanOf);
            const telvo::test::McEstimate b = telvo::test::batchMeans(chains[p][k], telvo::test::meanOf);
            EXPECT_NEAR(a.value, b.value, 4.0 * std::hypot(a.se, b.se)) << "path " << p << ", quantity " << k;
        }
}

TEST_F(FactorRun, TwoLevelFactorRecoversItsInterceptVariance) {
    // F_ij = u_j + e_ij with Var(u) = 0.3 and Var(e) = 0.7, 150 clusters of
    // 10, three indicators with loadings (1, 0.8, 1.2). The factor's random
    // intercept variance and residual variance lie within 3 posterior SDs of
    // the truth; the factor values of a cluster share its intercept, so the
    // factor's level-2 share lies at 0.3 likewise.
    telvo::Random r(77, 0);
    const int J = 150, n = 10;
    const double lambda[] = {1.0, 0.8, 1.2}, nu[] = {0.0, 0.5, -0.5}, theta[] = {0.5, 0.6, 0.4};
    std::ostringstream csv;
    csv << std::setprecision(17) << "g,y1,y2,y3\n";
    for (int j = 0; j < J; ++j) {
        const double u = std::sqrt(0.3) * r.normal(r.engine);
        for (int i = 0; i < n; ++i) {
            const double F = u + std::sqrt(0.7) * r.normal(r.engine);
            csv << j + 1;
            for (int k = 0; k < 3; ++k) csv << "," << nu[k] + lambda[k] * F + std::sqrt(theta[k]) * r.normal(r.engine);
            csv << "\n";
        }
    }
    build("CLUSTERID: g; LATENT: F; MODEL: F -> y1 y2 y3; F ~ | 1;", csv.str());
    auto s = sampler(variables, matrix, models);
    Parts parts(*s);
    ASSERT_EQ(parts.factors.size(), 1u);
    const Factor& f = *parts.factors[0];
    ASSERT_EQ(f.levels, 1u);
    const int keep = 4000;
    arma::vec tau(keep), psi(keep), share(keep);
    run(*s, 1000, keep, [&](int i) {
        tau[i] = f.Sigma[0](0, 0);
        psi[i] = f.sigma2;
        share[i] = f.levelVarA[0] / f.totalVar;
    });
    for (const auto& [chain, truth, name] : {std::tuple<const arma::vec&, double, const char*>{tau, 0.3, "tau2"},
                                             {psi, 0.7, "psi"},
                                             {share, 0.3, "level-2 share"}}) {
        const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::medianOf);
        EXPECT_NEAR(e.value, truth, 3.0 * std::hypot(arma::stddev(chain), e.se)) << name;
    }
}

TEST_F(FactorRun, ResidualCorrelationOfAFactorWithAnOutcomeIsRecovered) {
    // F ~ N(0, 1) with three indicators and z = 0.3 x + d, Var(d) = 1,
    // Corr(F, d) = 0.5, N = 800, carried by a phantom under use_phantom.
    // rho lies within 3 posterior SDs of the truth. The label that names the
    // correlation reads rho itself, so r2 = r*2 is twice every draw.
    telvo::Random r(78, 0);
    const int N = 800;
    const double lambda[] = {1.0, 0.8, 1.2}, nu[] = {0.0, 0.5, -0.5}, theta[] = {0.5, 0.6, 0.4};
    std::ostringstream csv;
    csv << std::setprecision(17) << "y1,y2,y3,z,x\n";
    for (int i = 0; i < N; ++i) {
        const double x = r.normal(r.engine), z1 = r.normal(r.engine), z2 = r.normal(r.engine);
        const double F = z1, z = 0.3 * x + 0.5 * z1 + std::sqrt(0.75) * z2;
        for (int k = 0; k < 3; ++k) csv << nu[k] + lambda[k] * F + std::sqrt(theta[k]) * r.normal(r.engine) << ",";
        csv << z << "," << x << "\n";
    }
    build("FIXED: x; LATENT: F; OPTIONS: use_phantom; MODEL: F -> y1 y2 y3; z ~ x; F ~~ z@r;"
          "PARAMETERS: r2 = r*2;",
          csv.str());
    auto s = sampler(variables, matrix, models);
    Parts parts(*s);
    ASSERT_EQ(parts.factors.size(), 1u);
    ASSERT_EQ(parts.phantoms.size(), 1u);
    const Factor& f = *parts.factors[0];
    const Phantom& phantom = *parts.phantoms[0];
    const int keep = 4000;
    arma::vec rho(keep);
    run(*s, 1000, keep, [&](int i) {
        rho[i] = phantom.params()[0];
        const arma::vec computed = s->estimator->computations();
        ASSERT_EQ(computed.n_elem, 1u);
        ASSERT_EQ(computed[0], 2.0 * rho[i]);
        // The factor's loading on the phantom follows its current variance.
        ASSERT_EQ(f.phantomLambda1(0, 0), std::sqrt(std::fabs(f.phantomRho1[0]) * f.sigma2));
    });
    const telvo::test::McEstimate e = telvo::test::batchMeans(rho, telvo::test::medianOf);
    EXPECT_NEAR(e.value, 0.5, 3.0 * std::hypot(arma::stddev(rho), e.se));
}
