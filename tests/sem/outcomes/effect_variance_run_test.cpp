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
#include "sem/models/normal/yjt.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 13);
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

namespace {

// J clusters of m rows of x and outcomes y1, y2, each with a random intercept
// (variance 0.3) and a random slope of x (variance `slope`); the cluster
// column g first.
std::string slopeData(const int& J, const int& m, const double& slope, const unsigned& seed, arma::mat& rows) {
    telvo::Random r(seed, 0);
    rows.set_size(J * m, 4);
    for (int j = 0; j < J; ++j) {
        double u[2][2];
        for (auto& k : u) k[0] = std::sqrt(0.3) * r.normal(r.engine), k[1] = std::sqrt(slope) * r.normal(r.engine);
        for (int i = 0; i < m; ++i) {
            const double x = r.normal(r.engine);
            rows.row(j * m + i) = arma::rowvec{double(j), x, 0.5 + u[0][0] + (0.3 + u[0][1]) * x + r.normal(r.engine),
                                               -0.2 + u[1][0] + (0.4 + u[1][1]) * x + r.normal(r.engine)};
        }
    }
    std::ostringstream csv;
    csv << std::setprecision(17) << "g,x,y1,y2\n";
    for (arma::uword i = 0; i < rows.n_rows; ++i)
        csv << rows(i, 0) + 1 << "," << rows(i, 1) << "," << rows(i, 2) << "," << rows(i, 3) << "\n";
    return csv.str();
}

// The reference posterior of the shared slope variance t of y_k = X b_k +
// X u_k + e_k (X = [1, x], u_k ~ N(0, Sigma_k), Sigma_k(1, 1) = t), with the
// random effects integrated out: per cluster y ~ N(X b, X Sigma X' + s2 I),
// written with the cluster's X'X, X'y and y'y. Priors: flat on b_k, s2_k and
// the free elements (t, Sigma_k(0, 0), Sigma_k(0, 1)); the chain moves
// theta = (b0, b1, log s2, log Sigma(0, 0), atanh of the correlation) per
// outcome and log t, whose Jacobians enter the density.
struct MarginalReference {
    struct Cluster {
        double xx[3] = {0, 0, 0};  // X'X: (0,0), (0,1), (1,1)
        double xy[2][2] = {{0, 0}, {0, 0}};
        double yy[2] = {0, 0};
        double m = 0;
    };
    std::vector<Cluster> clusters;

    explicit MarginalReference(const arma::mat& rows) {
        for (arma::uword i = 0; i < rows.n_rows; ++i) {
            const auto g = static_cast<std::size_t>(rows(i, 0));
            if (g >= clusters.size()) clusters.resize(g + 1);
            Cluster& c = clusters[g];
            const double x = rows(i, 1);
            c.xx[0] += 1, c.xx[1] += x, c.xx[2] += x * x, c.m += 1;
            for (int k = 0; k < 2; ++k) {
                const double y = rows(i, 2 + k);
                c.xy[k][0] += y, c.xy[k][1] += x * y, c.yy[k] += y * y;
            }
        }
    }

    double logPosterior(const arma::vec& th) const {
        const double lt = th[10], t = std::exp(lt);
        double lp = lt;
        for (int k = 0; k < 2; ++k) {
            const double b0 = th[5 * k], b1 = th[5 * k + 1], s2 = std::exp(th[5 * k + 2]);
            const double s00 = std::exp(th[5 * k + 3]), rho = std::tanh(th[5 * k + 4]);
            const double c = rho * std::sqrt(s00 * t);
            lp += th[5 * k + 2] + th[5 * k + 3] + 0.5 * (th[5 * k + 3] + lt) + std::log1p(-rho * rho);
            for (const Cluster& cl : clusters) {
                const double a = cl.xx[0], bx = cl.xx[1], d = cl.xx[2];
                const double rr = cl.yy[k] - 2.0 * (b0 * cl.xy[k][0] + b1 * cl.xy[k][1]) +
                                  b0 * b0 * a + 2.0 * b0 * b1 * bx + b1 * b1 * d;
                const double z0 = cl.xy[k][0] - a * b0 - bx * b1, z1 = cl.xy[k][1] - bx * b0 - d * b1;
                // M = I + Sigma X'X / s2; the quadratic form uses M^-1 Sigma.
                const double m00 = 1 + (s00 * a + c * bx) / s2, m01 = (s00 * bx + c * d) / s2;
                const double m10 = (c * a + t * bx) / s2, m11 = 1 + (c * bx + t * d) / s2;
                const double det = m00 * m11 - m01 * m10;
                const double w0 = s00 * z0 + c * z1, w1 = c * z0 + t * z1;  // Sigma z
                const double v0 = (m11 * w0 - m01 * w1) / det, v1 = (-m10 * w0 + m00 * w1) / det;
                const double q = (rr - (z0 * v0 + z1 * v1) / s2) / s2;
                lp -= 0.5 * (cl.m * std::log(s2) + std::log(det) + q);
            }
        }
        return lp;
    }

    // Adaptive random-walk Metropolis: the proposal is 2.38^2 / 11 times the
    // draws' covariance, renewed through the first half of the burn-in.
    arma::vec draws(const int& burn, const int& keep, const int& thin, const unsigned& seed) const {
        telvo::Random r(seed, 0);
        arma::vec th(11, arma::fill::zeros);
        th[3] = th[8] = std::log(0.3);
        th[10] = std::log(0.05);
        arma::mat L = 0.05 * arma::eye(11, 11), hist(11, burn / 2);
        double cur = logPosterior(th);
        arma::vec out(keep), z(11);
        for (int i = 0; i < burn + keep * thin; ++i) {
            for (auto& v : z) v = r.normal(r.engine);
            const arma::vec prop = th + L * z;
            const double lp = logPosterior(prop);
            if (std::log(r.runif()) < lp - cur) th = prop, cur = lp;
            if (i < burn / 2) hist.col(i) = th;
            if (i >= 2000 && i < burn / 2 && i % 1000 == 0)
                L = (2.38 / std::sqrt(11.0)) *
                    arma::chol(arma::cov(hist.cols(i / 2, i - 1).t()) + 1e-9 * arma::eye(11, 11), "lower");
            if (i >= burn && (i - burn) % thin == 0) out[(i - burn) / thin] = std::exp(th[10]);
        }
        return out;
    }
};

}  // namespace

TEST_F(EffectVarianceRun, ASharedSlopeVarianceOfTwoByTwoMatricesFollowsTheMarginalPosterior) {
    // 50 clusters of 8 rows, slope variances 0.04: the shared slope variance
    // of `y1 ~ x | x@v; y2 ~ x | x@v;` against an independent reference of
    // the same model and priors (flat on every free element of both
    // matrices, so t^2 for t after the change to t, the regressions on the
    // slope and the remaining variances). The means agree within 4 Monte
    // Carlo errors of the two chains together, the SDs within 15%; every
    // iteration both matrices hold the draw.
    arma::mat rows;
    const std::string csv = slopeData(50, 8, 0.04, 91, rows);
    build("CLUSTERID: g; FIXED: x; MODEL: y1 ~ x | x@v; y2 ~ x | x@v;", csv);
    auto s = sampler(variables, matrix, models);
    const std::vector<telvo::sem::Normal*> M = normals(*s);
    ASSERT_EQ(M.size(), 2u);
    const int keep = 8000;
    arma::vec v(keep);
    run(*s, 1000, keep, [&](int i) {
        v[i] = M[0]->Sigma[0](1, 1);
        ASSERT_EQ(M[1]->Sigma[0](1, 1), v[i]);
        ASSERT_TRUE(M[0]->Sigma[0].is_sympd() && M[1]->Sigma[0].is_sympd());
    });
    const arma::vec ref = MarginalReference(rows).draws(40000, 4000, 25, 7);
    const telvo::test::McEstimate e = telvo::test::batchMeans(v, telvo::test::meanOf);
    const telvo::test::McEstimate r = telvo::test::batchMeans(ref, telvo::test::meanOf);
    EXPECT_NEAR(e.value, r.value, 4.0 * std::sqrt(e.se * e.se + r.se * r.se)) << e.se << " " << r.se;
    EXPECT_NEAR(arma::stddev(v), arma::stddev(ref), 0.15 * arma::stddev(ref));
    // The chain mixes: its batch-means effective size per 2,000 draws
    // (about 760 at this seed).
    const double perTwoThousand = arma::var(v) / (e.se * e.se) * 2000.0 / keep;
    EXPECT_GT(perTwoThousand, 150.0) << perTwoThousand;
}

TEST_F(EffectVarianceRun, AYeoJohnsonOutcomesMatrixHoldsTheSharedSlopeVariance) {
    // The Yeo-Johnson wrapper hands the held variance to the model it wraps,
    // which draws the matrix given it: both matrices hold the draw and stay
    // positive definite.
    arma::mat rows;
    const std::string csv = slopeData(40, 8, 0.1, 23, rows);
    build("CLUSTERID: g; FIXED: x; MODEL: yjt(y1) ~ x | x@v; y2 ~ x | x@v;", csv);
    auto s = sampler(variables, matrix, models);
    std::vector<telvo::sem::Normal*> M;
    for (const auto& m : dynamic_cast<telvo::sem::Outcomes&>(*s->estimator).models)
        if (auto* w = dynamic_cast<telvo::sem::yjt<telvo::sem::Normal>*>(m.get())) M.push_back(w->model.get());
    const std::vector<telvo::sem::Normal*> plain = normals(*s);
    M.insert(M.end(), plain.begin(), plain.end());
    ASSERT_EQ(M.size(), 2u);
    run(*s, 300, 300, [&](int) {
        ASSERT_EQ(M[0]->Sigma[0](1, 1), M[1]->Sigma[0](1, 1));
        ASSERT_TRUE(M[0]->Sigma[0].is_sympd() && M[1]->Sigma[0].is_sympd());
    });
}

TEST_F(EffectVarianceRun, ALabelUsedOnceAtALevelWithPhantomVariablesReadsItsVariance) {
    // y[g] <-> y2[g] puts phantom variables at level 2; a label used once on
    // y's intercept variance reads the element of its matrix draw by draw.
    arma::mat rows;
    const std::string csv = slopeData(40, 6, 0.1, 29, rows);
    build("CLUSTERID: g; FIXED: x; MODEL: y1 ~ x | 1@tau; y2 ~ x | 1; y1[g] <-> y2[g]; "
          "PARAMETERS: t2 = 2 * tau;",
          csv);
    auto s = sampler(variables, matrix, models);
    const std::vector<telvo::sem::Normal*> M = normals(*s);
    ASSERT_GE(M.size(), 1u);
    run(*s, 200, 300, [&](int) { ASSERT_EQ(s->estimator->computations()[0], 2.0 * M[0]->Sigma[0](0, 0)); });
}

TEST_F(EffectVarianceRun, ALabelOnATermRandomAtTwoLevelsSharesItsVarianceThere) {
    // `| 1@tau` under two cluster levels names the intercept variance at
    // both, as `1[g]@tau 1[d]@tau` does: one value in both matrices.
    telvo::Random r(31, 0);
    std::ostringstream csv;
    csv << std::setprecision(17) << "d,g,x,y\n";
    for (int d = 0; d < 12; ++d) {
        const double w = 0.5 * r.normal(r.engine);
        for (int g = 0; g < 5; ++g) {
            const double u = 0.6 * r.normal(r.engine);
            for (int i = 0; i < 4; ++i) {
                const double x = r.normal(r.engine);
                csv << d + 1 << "," << 100 * (d + 1) + g << "," << x << "," << w + u + 0.5 * x + r.normal(r.engine)
                    << "\n";
            }
        }
    }
    build("CLUSTERID: g d; FIXED: x; MODEL: y ~ x | 1@tau;", csv.str());
    auto s = sampler(variables, matrix, models);
    const std::vector<telvo::sem::Normal*> M = normals(*s);
    ASSERT_EQ(M.size(), 1u);
    ASSERT_EQ(M[0]->Sigma.size(), 2u);
    run(*s, 100, 100, [&](int) { ASSERT_EQ(M[0]->Sigma[0](0, 0), M[0]->Sigma[1](0, 0)); });
}
