// The probit outcome models run as a run assembles them: simulated data with
// known parameters go through the run's set-up and one chain's sampler. The
// single-level posteriors are checked against a maximum-likelihood ordinal
// probit fitted here by Newton-Raphson, the multilevel ones against the
// generating values, the autosolver and Metropolis paths against each other,
// and a selection model against its generating missingness mechanism.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/ordinal_grid_posterior.hpp"
#include "tests/sem/simulated_data.hpp"
#include "tests/sem/test_sampler.hpp"

namespace {

using telvo_test::Csv;
using telvo_test::mcse;

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models, int seed) {
    return telvo_test::testSampler(vars, data, models, seed);
}

template <class Model>
Model* find(telvo::sem::Mcmc& s, const unsigned& index = 0) {
    unsigned seen = 0;
    for (const auto& m : dynamic_cast<telvo::sem::Outcomes&>(*s.estimator).models)
        if (auto* p = dynamic_cast<Model*>(m.get()))
            if (seen++ == index) return p;
    return nullptr;
}

// Draws of a statistic of the sampler state, one column per kept iteration.
arma::mat trace(telvo::sem::Mcmc& s, const int& burn, const int& keep, const std::function<arma::vec()>& stat) {
    for (int i = 0; i < burn; ++i) {
        s.oneRep();
        if (i < burn / 2 && i % 100 == 99) s.tune();
    }
    arma::mat out;
    for (int i = 0; i < keep; ++i) {
        s.oneRep();
        const arma::vec v = stat();
        if (out.is_empty()) out.set_size(v.n_elem, keep);
        out.col(i) = v;
    }
    return out;
}

// Maximum-likelihood ordinal probit P(y <= k) = Phi(zeta_k - x'b), fitted by
// Newton-Raphson with the analytic score and a central-difference Hessian of
// it. theta = (zeta_1 .. zeta_{K-1}, b); categories coded 0 .. K-1.
struct ProbitFit {
    arma::vec theta;
    arma::vec se;
};

arma::vec probitScore(const arma::vec& theta, const arma::uvec& y, const arma::mat& X, const arma::uword& K) {
    const arma::uword T = K - 1;
    arma::vec g(theta.n_elem, arma::fill::zeros);
    const arma::vec eta = X * theta.subvec(T, theta.n_elem - 1);
    for (arma::uword i = 0; i < y.n_elem; ++i) {
        const arma::uword k = y[i];
        const double hi = k < T ? theta[k] - eta[i] : arma::datum::inf;
        const double lo = k > 0 ? theta[k - 1] - eta[i] : -arma::datum::inf;
        const double p = telvo::phi(hi) - telvo::phi(lo);
        const double dhi = k < T ? std::exp(-0.5 * hi * hi) / std::sqrt(2 * arma::datum::pi) : 0.0;
        const double dlo = k > 0 ? std::exp(-0.5 * lo * lo) / std::sqrt(2 * arma::datum::pi) : 0.0;
        if (k < T) g[k] += dhi / p;
        if (k > 0) g[k - 1] -= dlo / p;
        g.subvec(T, theta.n_elem - 1) -= X.row(i).t() * ((dhi - dlo) / p);
    }
    return g;
}

ProbitFit fitProbit(const arma::uvec& y, const arma::mat& X, const arma::uword& K) {
    arma::vec theta(K - 1 + X.n_cols, arma::fill::zeros);
    for (arma::uword k = 0; k + 1 < K; ++k) theta[k] = -1.0 + static_cast<double>(k);
    arma::mat H(theta.n_elem, theta.n_elem);
    for (int it = 0; it < 50; ++it) {
        const arma::vec g = probitScore(theta, y, X, K);
        for (arma::uword j = 0; j < theta.n_elem; ++j) {
            arma::vec a = theta, b = theta;
            a[j] += 1e-5;
            b[j] -= 1e-5;
            H.col(j) = (probitScore(a, y, X, K) - probitScore(b, y, X, K)) / 2e-5;
        }
        H = 0.5 * (H + H.t());
        const arma::vec step = arma::solve(H, g);
        theta -= step;
        if (arma::abs(step).max() < 1e-10) break;
    }
    return {theta, arma::sqrt(arma::diagvec(arma::inv_sympd(-H)))};
}

class ProbitRun : public RunSetupTest {};

struct Simulated {
    std::string csv;
    arma::uvec category;
    arma::vec x;
};

// y* = b0 + b1 x + e cut at the thresholds (0 first); categories coded 1 .. K.
Simulated simulateOrdinal(const int& N, const double& b0, const double& b1, const arma::vec& tau,
                          const unsigned& seed) {
    telvo::Random r(seed, 0);
    Csv csv("y,x");
    Simulated out;
    out.category.set_size(N);
    out.x.set_size(N);
    for (int i = 0; i < N; ++i) {
        const double x = r.normal(r.engine);
        const double z = b0 + b1 * x + r.normal(r.engine);
        arma::uword k = 0;
        while (k < tau.n_elem && z > tau[k]) ++k;
        out.category[i] = k;
        out.x[i] = x;
        csv.cell(static_cast<double>(k + 1), false, false);
        csv.cell(x, false, true);
    }
    out.csv = csv.text.str();
    return out;
}

}  // namespace

TEST_F(ProbitRun, SingleLevelPosteriorsAgreeWithTheMaximumLikelihoodProbit) {
    // A binary and a four-category outcome. At N = 2000 the N(0, 5) prior is
    // negligible: the posterior means lie within a fraction of the ML
    // standard error of the ML estimates, the cut-points compared through
    // zeta_k = tau_k - intercept.
    struct Case {
        const char* name;
        arma::vec tau;
        double b0, b1;
    };
    for (const Case& c : {Case{"binary", {0.0}, -0.3, 0.8}, Case{"four categories", {0.0, 0.8, 1.6}, 0.5, 0.7}}) {
        SCOPED_TRACE(c.name);
        const Simulated d = simulateOrdinal(2000, c.b0, c.b1, c.tau, 21);
        build("ORDINAL: y; FIXED: x; MODEL: y ~ x;", d.csv);
        auto s = sampler(variables, matrix, models, 3);
        telvo::sem::Ordinal* m = find<telvo::sem::Ordinal>(*s);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->tau.n_elem, c.tau.n_elem);
        const arma::mat draws = trace(*s, 500, 4000, [m] {
            arma::vec zeta = m->tau - m->beta[0];
            return arma::vec(arma::join_cols(zeta, m->beta.subvec(1, 1)));
        });
        const ProbitFit ml = fitProbit(d.category, arma::mat(d.x), c.tau.n_elem + 1);
        for (arma::uword j = 0; j < ml.theta.n_elem; ++j) {
            const double mean = arma::mean(draws.row(j));
            EXPECT_NEAR(mean, ml.theta[j], 0.2 * ml.se[j] + 4.0 * mcse(draws.row(j))) << "parameter " << j;
            EXPECT_NEAR(arma::stddev(draws.row(j)), ml.se[j], 0.15 * ml.se[j]) << "parameter " << j;
        }
    }
}

TEST_F(ProbitRun, TwoLevelRandomInterceptRecoversItsVarianceAndCoefficients) {
    // A three-category outcome with a random intercept of variance 0.5 over
    // 100 clusters of 20 units.
    telvo::Random r(31, 0);
    Csv csv("g,y,x");
    const double psi = 0.5, b0 = 0.2, b1 = 0.6, t1 = 1.0;
    for (int j = 0; j < 100; ++j) {
        const double u = std::sqrt(psi) * r.normal(r.engine);
        for (int i = 0; i < 20; ++i) {
            const double x = r.normal(r.engine);
            const double z = b0 + b1 * x + u + r.normal(r.engine);
            csv.cell(j + 1, false, false);
            csv.cell(z <= 0 ? 1.0 : (z <= t1 ? 2.0 : 3.0), false, false);
            csv.cell(x, false, true);
        }
    }
    build("ORDINAL: y; FIXED: x; CLUSTERID: g; MODEL: y ~ x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 4);
    telvo::sem::Ordinal* m = find<telvo::sem::Ordinal>(*s);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Sigma.size(), 1u);
    const arma::mat draws =
        trace(*s, 1000, 4000, [m] { return arma::vec{m->Sigma[0](0, 0), m->beta[0], m->beta[1], m->tau[1]}; });
    const double truth[] = {psi, b0, b1, t1};
    for (arma::uword j = 0; j < 4; ++j) {
        const double mean = arma::mean(draws.row(j)), sd = arma::stddev(draws.row(j));
        EXPECT_NEAR(mean, truth[j], 3.0 * sd + 4.0 * mcse(draws.row(j))) << "parameter " << j;
    }
}

TEST_F(ProbitRun, LatentResponseAsPredictorAgreesWithAndWithoutTheAutosolver) {
    // w = 1 + 0.5 x + 0.8 y* + e with y* the latent response of a
    // three-category probit outcome y. With the autosolver the latent
    // responses are drawn from their full conditional and the thresholds
    // move against it; without it the latent responses take Metropolis steps
    // and the thresholds a joint move with them. Both chains target the same
    // posterior, at level 1 and for an outcome of the cluster level.
    for (const bool clusterLevel : {false, true}) {
        SCOPED_TRACE(clusterLevel ? "cluster level" : "level 1");
        telvo::Random r(41, 0);
        Csv csv("g,y,x,w");
        const int J = clusterLevel ? 300 : 600, n = clusterLevel ? 3 : 1;
        for (int j = 0; j < J; ++j) {
            const double x = r.normal(r.engine);
            const double z = 0.3 + 0.7 * x + r.normal(r.engine);
            const double y = z <= 0 ? 1.0 : (z <= 0.9 ? 2.0 : 3.0);
            for (int i = 0; i < n; ++i) {
                csv.cell(j + 1, false, false);
                csv.cell(y, false, false);
                csv.cell(x, false, false);
                csv.cell(1.0 + 0.5 * x + 0.8 * z + r.normal(r.engine), false, true);
            }
        }
        const std::string input = clusterLevel ? "ORDINAL: y; FIXED: x; CLUSTERID: g; MODEL: y ~ x; w ~ x y.latent;"
                                               : "ORDINAL: y; FIXED: x; MODEL: y ~ x; w ~ x y.latent;";
        arma::mat result[2], error[2];
        const bool saved = telvo::sem::Estimator::use_autosolver;
        for (int pass = 0; pass < 2; ++pass) {
            telvo::sem::Estimator::use_autosolver = pass == 0;
            build(input, csv.text.str());
            auto s = sampler(variables, matrix, models, 6);
            telvo::sem::Ordinal* y = find<telvo::sem::Ordinal>(*s);
            ASSERT_NE(y, nullptr);
            ASSERT_FALSE(y->latentColumn.is_empty());
            EXPECT_EQ(y->solver != nullptr, pass == 0);
            const arma::vec* w = nullptr;
            for (const auto& model : dynamic_cast<telvo::sem::Outcomes&>(*s->estimator).models)
                if (model && model.get() != y && model->coefficientVector()) w = model->coefficientVector();
            ASSERT_NE(w, nullptr);
            const arma::mat draws = trace(*s, 1500, 6000, [y, w] {
                return arma::vec{y->beta[0], y->beta[1], y->tau[1], (*w)[1], (*w)[2]};
            });
            telvo::sem::Estimator::use_autosolver = saved;
            result[pass] = arma::mean(draws, 1);
            error[pass].set_size(draws.n_rows, 1);
            for (arma::uword k = 0; k < draws.n_rows; ++k) error[pass](k, 0) = mcse(draws.row(k));
        }
        for (arma::uword k = 0; k < result[0].n_rows; ++k) {
            const double tolerance = 4.0 * std::sqrt(error[0](k, 0) * error[0](k, 0) + error[1](k, 0) * error[1](k, 0));
            EXPECT_NEAR(result[0](k, 0), result[1](k, 0), tolerance) << "parameter " << k;
        }
        const double truth[] = {0.3, 0.7, 0.9, 0.5, 0.8};
        for (arma::uword k = 0; k < 5; ++k) EXPECT_NEAR(result[0](k, 0), truth[k], 0.25) << "parameter " << k;
    }
}

TEST_F(ProbitRun, MissingnessModelAgreesWithTheMaximumLikelihoodProbit) {
    // x is missing with probability Phi(-0.5 + 0.8 a), a complete: the
    // indicator model x.missing ~ a is the probit regression of the
    // indicator, whose posterior agrees with the ML fit.
    telvo::Random r(61, 0);
    Csv csv("x,a");
    const int N = 2000;
    arma::uvec missing(N);
    arma::vec a(N);
    for (int i = 0; i < N; ++i) {
        a[i] = r.normal(r.engine);
        missing[i] = (-0.5 + 0.8 * a[i] + r.normal(r.engine)) > 0.0;
        csv.cell(1.0 + r.normal(r.engine), missing[i] != 0, false);
        csv.cell(a[i], false, true);
    }
    build("FIXED: a; MODEL: x ~ 1; x.missing ~ a;", csv.text.str());
    auto s = sampler(variables, matrix, models, 8);
    telvo::sem::Rstar* rs = find<telvo::sem::Rstar>(*s);
    ASSERT_NE(rs, nullptr);
    const arma::mat draws = trace(*s, 500, 4000, [rs] { return arma::vec{-rs->beta[0], rs->beta[1]}; });
    const ProbitFit ml = fitProbit(missing, arma::mat(a), 2);
    for (arma::uword j = 0; j < 2; ++j) {
        EXPECT_NEAR(arma::mean(draws.row(j)), ml.theta[j], 0.2 * ml.se[j] + 4.0 * mcse(draws.row(j))) << j;
        EXPECT_NEAR(arma::stddev(draws.row(j)), ml.se[j], 0.15 * ml.se[j]) << j;
    }
    for (arma::uword i = 0; i < rs->yStar.n_elem; ++i)
        ASSERT_EQ(rs->yStar[i] >= 0.0, missing[i] != 0) << "unit " << i;
}

TEST_F(ProbitRun, SelectionModelRecoversTheMissingnessMechanismAndTheOutcomeMean) {
    // x = 1 + a + e (e sd 0.6) is missing with probability Phi(-0.5 + 0.8 x):
    // missing not at random. The model x ~ a with x.missing ~ x recovers the
    // probit coefficients and the intercept of x, which the complete cases
    // underestimate.
    telvo::Random r(51, 0);
    Csv csv("x,a");
    const int N = 2000;
    arma::vec x(N), a(N);
    arma::uvec missing(N);
    for (int i = 0; i < N; ++i) {
        a[i] = r.normal(r.engine);
        x[i] = 1.0 + a[i] + 0.6 * r.normal(r.engine);
        missing[i] = (-0.5 + 0.8 * x[i] + r.normal(r.engine)) > 0.0;
        csv.cell(x[i], missing[i] != 0, false);
        csv.cell(a[i], false, true);
    }
    build("FIXED: a; MODEL: x ~ a; x.missing ~ x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 7);
    telvo::sem::Rstar* rs = find<telvo::sem::Rstar>(*s);
    ASSERT_NE(rs, nullptr);
    const arma::vec* xb = nullptr;
    for (const auto& model : dynamic_cast<telvo::sem::Outcomes&>(*s->estimator).models)
        if (model && model.get() != rs && model->coefficientVector()) xb = model->coefficientVector();
    ASSERT_NE(xb, nullptr);
    const arma::mat draws = trace(*s, 1000, 5000, [rs, xb] { return arma::vec{rs->beta[0], rs->beta[1], (*xb)[0]}; });
    const double truth[] = {-0.5, 0.8, 1.0};
    for (arma::uword k = 0; k < 3; ++k) {
        const double mean = arma::mean(draws.row(k)), sd = arma::stddev(draws.row(k));
        EXPECT_NEAR(mean, truth[k], 3.0 * sd + 4.0 * mcse(draws.row(k))) << "parameter " << k;
        EXPECT_LT(sd, 0.15) << "parameter " << k;
    }
    const arma::uvec o = arma::find(missing == 0);
    const arma::mat X = arma::join_rows(arma::ones(o.n_elem), a(o));
    const arma::vec completeCase = arma::solve(X, x(o));
    EXPECT_LT(completeCase[0] + 0.1, arma::mean(draws.row(2))) << "the complete cases are biased down";
}

TEST_F(ProbitRun, MissingCategoriesAreImputedWithTheModelsProbabilities) {
    // 20% of a four-category outcome missing at random given x. Every
    // iteration imputes each missing unit's category with its probability
    // under the current parameters, so the share of each imputed category
    // and the mean predicted probability of that category agree on average;
    // observed categories are never written. The same holds for an outcome
    // of the cluster level, whose value every row of a cluster carries.
    for (const bool clusterLevel : {false, true}) {
        SCOPED_TRACE(clusterLevel ? "cluster level" : "level 1");
        telvo::Random r(71, 0);
        Csv csv("g,y,x");
        const int J = clusterLevel ? 400 : 800, n = clusterLevel ? 2 : 1;
        std::vector<double> original;
        for (int j = 0; j < J; ++j) {
            const double x = r.normal(r.engine);
            const double z = 0.2 + 0.8 * x + r.normal(r.engine);
            const double y = z <= 0 ? 1.0 : (z <= 0.7 ? 2.0 : (z <= 1.5 ? 3.0 : 4.0));
            const bool missing = r.runif() < (x > 0 ? 0.3 : 0.1);
            for (int i = 0; i < n; ++i) {
                csv.cell(j + 1, false, false);
                csv.cell(y, missing, false);
                csv.cell(x, false, true);
                original.push_back(missing ? arma::datum::nan : y);
            }
        }
        build(clusterLevel ? "ORDINAL: y; FIXED: x; CLUSTERID: g; MODEL: y ~ x;" : "ORDINAL: y; FIXED: x; MODEL: y ~ x;",
              csv.text.str());
        auto s = sampler(variables, matrix, models, 9);
        telvo::sem::Ordinal* m = find<telvo::sem::Ordinal>(*s);
        ASSERT_NE(m, nullptr);
        ASSERT_FALSE(m->missingRows.is_empty());
        const arma::vec y0(original);
        const arma::uvec observed = arma::find_finite(y0);
        arma::mat units;
        if (clusterLevel) units = matrix.rows(arma::regspace<arma::uvec>(0, 2, matrix.n_rows - 1));
        const arma::mat draws = trace(*s, 300, 3000, [&] {
            const arma::vec column = s->data.col(1);
            EXPECT_TRUE(arma::approx_equal(arma::vec(column.elem(observed)), arma::vec(y0.elem(observed)), "absdiff", 0.0));
            const arma::mat p = m->compute_predicted_prob(clusterLevel ? units : s->data);
            arma::vec difference(4, arma::fill::zeros);
            for (const arma::uword u : m->missingRows) {
                const arma::uword row = clusterLevel ? 2 * u : u;
                if (clusterLevel) EXPECT_EQ(column[row], column[row + 1]);
                for (arma::uword k = 0; k < 4; ++k)
                    difference[k] += (column[row] == m->categories.values[k] ? 1.0 : 0.0) - p(u, k);
            }
            return arma::vec(difference / static_cast<double>(m->missingRows.n_elem));
        });
        for (arma::uword k = 0; k < 4; ++k)
            EXPECT_NEAR(arma::mean(draws.row(k)), 0.0, 4.0 * mcse(draws.row(k)) + 1e-3) << "category " << k;
    }
}

TEST_F(ProbitRun, AnIncompleteOrdinalPredictorRecoversTheModelsThatUseIt) {
    // y (three categories, 25% missing at random given x) predicts w by its
    // category: w = 1 + 0.6 y + e. Its missing categories take Metropolis
    // steps scored by w's model, and its thresholds move with the missing
    // units' latent responses. The posteriors are centred on the fits to the
    // complete data (the ML probit of y and least squares of w) within the
    // information that the deletion loses.
    telvo::Random r(81, 0);
    Csv csv("y,x,w");
    const int N = 1500;
    arma::uvec category(N);
    arma::vec xs(N), ws(N);
    for (int i = 0; i < N; ++i) {
        const double x = r.normal(r.engine);
        const double z = 0.2 + 0.7 * x + r.normal(r.engine);
        category[i] = z <= 0 ? 0 : (z <= 1.0 ? 1 : 2);
        const double w = 1.0 + 0.6 * (category[i] + 1.0) + r.normal(r.engine);
        xs[i] = x;
        ws[i] = w;
        csv.cell(category[i] + 1.0, r.runif() < (x > 0 ? 0.35 : 0.15), false);
        csv.cell(x, false, false);
        csv.cell(w, false, true);
    }
    build("ORDINAL: y; FIXED: x; MODEL: y ~ x; w ~ y;", csv.text.str());
    auto s = sampler(variables, matrix, models, 10);
    telvo::sem::Ordinal* y = find<telvo::sem::Ordinal>(*s);
    ASSERT_NE(y, nullptr);
    ASSERT_NE(y->valueLL, nullptr);
    const arma::vec* w = nullptr;
    for (const auto& model : dynamic_cast<telvo::sem::Outcomes&>(*s->estimator).models)
        if (model && model.get() != y && model->coefficientVector()) w = model->coefficientVector();
    ASSERT_NE(w, nullptr);
    const arma::mat draws = trace(*s, 1000, 5000, [y, w] {
        return arma::vec{-y->beta[0], y->tau[1] - y->beta[0], y->beta[1], (*w)[0], (*w)[1]};
    });
    const ProbitFit ml = fitProbit(category, arma::mat(xs), 3);
    const arma::mat W = arma::join_rows(arma::ones(N), arma::conv_to<arma::vec>::from(category) + 1.0);
    const arma::vec ols = arma::solve(W, ws);
    const double complete[] = {ml.theta[0], ml.theta[1], ml.theta[2], ols[0], ols[1]};
    for (arma::uword k = 0; k < 5; ++k) {
        const double mean = arma::mean(draws.row(k)), sd = arma::stddev(draws.row(k));
        EXPECT_NEAR(mean, complete[k], 2.0 * sd + 4.0 * mcse(draws.row(k))) << "parameter " << k;
    }
    EXPECT_GT(y->tuneResults().results[2].tried, 0u) << "the imputation step ran";
}

TEST_F(ProbitRun, ThresholdStepTunesWithinAnOrdinaryBurnIn) {
    // Four categories of even shares and eight with narrow middle ones, at
    // three sizes: the threshold step starts at the scale the observed
    // shares give, so a burn-in of 500 or 1,000 (tuning every 100 iterations
    // of its first half) ends inside the acceptance band.
    struct Case {
        const char* name;
        arma::vec tau;
        double b1;
    };
    for (const Case& c : {Case{"four categories", {0.0, 0.8, 1.6}, 0.5},
                          Case{"eight categories", {0.0, 0.3, 0.6, 0.9, 1.2, 1.5, 1.8}, 1.0}})
        for (const int N : {100, 500, 2000})
            for (const int burn : {500, 1000}) {
                SCOPED_TRACE(std::string(c.name) + ", N = " + std::to_string(N) + ", burn-in " + std::to_string(burn));
                const Simulated d = simulateOrdinal(N, -0.8, c.b1, c.tau, 40 + N);
                build("ORDINAL: y; FIXED: x; MODEL: y ~ x;", d.csv);
                auto s = sampler(variables, matrix, models, 5);
                trace(*s, burn, 0, [] { return arma::vec(); });
                EXPECT_NO_THROW(s->tune_check());
            }
}

TEST_F(ProbitRun, ThresholdsOfThinCategoriesFollowTheirExactPosterior) {
    // 40 units, a binary x and four categories whose middle ones hold one or
    // two units, so that the free thresholds lie within a step of each other
    // and of 0. Two categories of one unit hand the thresholds to the
    // random-walk step; one of one and one of two units would go to the
    // Newton move, which is switched off to try the random walk on a
    // two-unit category. The posterior means and standard deviations of the
    // coefficients and thresholds agree with the exact posterior by
    // quadrature within 4.5 Monte Carlo errors.
    struct Case {
        const char* name;
        telvo_test::CellCounts counts;
        bool newtonOff;
    };
    for (const Case& c : {Case{"categories of 19, 1, 1 and 19 units", {{{14, 1, 0, 5}, {5, 0, 1, 14}}}, false},
                          Case{"categories of 18, 1, 2 and 19 units", {{{13, 1, 1, 5}, {5, 0, 1, 14}}}, true}}) {
        SCOPED_TRACE(c.name);
        Csv csv("y,x");
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int u = 0; u < c.counts[g][k]; ++u) {
                    csv.cell(k + 1.0, false, false);
                    csv.cell(g, false, true);
                }
        build("ORDINAL: y; FIXED: x; MODEL: y ~ x;", csv.text.str());
        auto s = sampler(variables, matrix, models, 12);
        telvo::sem::Ordinal* m = find<telvo::sem::Ordinal>(*s);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->tau.n_elem, 3u);
        if (c.newtonOff) m->newtonThresholds = false;
        const arma::mat draws =
            trace(*s, 2000, 100000, [m] { return arma::vec{m->beta[0], m->beta[1], m->tau[1], m->tau[2]}; });
        ASSERT_TRUE(std::isfinite(m->thresholdTuner.target)) << "the random-walk step ran";
        const telvo_test::GridMoments exact = telvo_test::gridPosterior(c.counts);
        for (arma::uword q = 0; q < 4; ++q) {
            const arma::rowvec x = draws.row(q);
            EXPECT_NEAR(arma::mean(x), exact.mean[q], 4.5 * mcse(x)) << "parameter " << q;
            EXPECT_NEAR(arma::stddev(x), exact.sd[q], 4.5 * telvo_test::mcseOfSd(x)) << "parameter " << q;
        }
    }
}
