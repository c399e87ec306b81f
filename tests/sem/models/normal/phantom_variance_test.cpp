// The residual-variance step of a normal model whose residual correlation is
// carried by a phantom variable. The loadings sign(rho) sqrt(|rho| v) and the
// remaining variance v (1 - |rho|) both scale with the variance v, so its
// step must score the phantom part. The kernel is checked against its
// one-dimensional conditional, and whole runs against the exact posterior of
// the bivariate normal (flat priors on the means, the variances and rho),
// integrated on a grid, with and without missing values.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/normal/phantom.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

using telvo::sem::gibbs::drawPhantomResidualVariance;
using telvo::sem::gibbs::InverseGammaPrior;

// The mean of v under the kernel's conditional, by the midpoint rule on a
// fine grid of v: prior IG(shape, rate) times the n rows' likelihood.
double conditionalMean(const InverseGammaPrior& prior, double n, double ss, double cross, double share) {
    const double net = 1.0 - share;
    auto logDensity = [&](double v) {
        const double s = std::sqrt(v);
        return -(prior.shape + 1.0) * std::log(v) - prior.rate / v - 0.5 * n * std::log(v) -
               (ss - 2.0 * s * cross) / (2.0 * v * net);
    };
    // The scale of the conditional: the total residual's variance.
    const double centre = ss / n;
    double peak = -INFINITY;
    const int K = 400000;
    std::vector<double> v(K), l(K);
    for (int k = 0; k < K; ++k) {
        v[k] = centre * 30.0 * (k + 0.5) / K;
        l[k] = logDensity(v[k]);
        peak = std::max(peak, l[k]);
    }
    double mass = 0.0, first = 0.0;
    for (int k = 0; k < K; ++k) {
        const double w = std::exp(l[k] - peak);
        mass += w;
        first += w * v[k];
    }
    return first / mass;
}

}  // namespace

TEST(PhantomResidualVariance, TheStepLeavesItsConditionalInvariant) {
    struct Case {
        const char* what;
        InverseGammaPrior prior;
        double n, ss, cross, share;
    };
    const std::vector<Case> cases = {
        {"flat prior, strong positive phantom part", {-1.0, 0.0}, 100.0, 95.0, 70.0, 0.8},
        {"flat prior, phantom part against the residual", {-1.0, 0.0}, 40.0, 50.0, -20.0, 0.5},
        {"IG(1, 1/2) prior, few rows", {1.0, 0.5}, 8.0, 9.0, 4.0, 0.6},
        {"cluster prior, no phantom part: the inverse gamma", {2.5, 1.5}, 12.0, 10.0, 0.0, 0.0},
    };
    telvo::Random rng(31, 0);
    for (const Case& c : cases) {
        arma::vec chain(20000);
        double v = c.ss / c.n;
        for (arma::uword t = 0; t < chain.n_elem; ++t) {
            v = drawPhantomResidualVariance(c.prior, c.n, c.ss, c.cross, c.share, v, rng);
            chain[t] = v;
        }
        telvo::test::expectWithinMc(chain, telvo::test::meanOf, conditionalMean(c.prior, c.n, c.ss, c.cross, c.share),
                                    c.what);
    }
    // Without a phantom part the conditional is IG(n/2 + shape, ss/2 + rate).
    EXPECT_NEAR(conditionalMean({2.5, 1.5}, 12.0, 10.0, 0.0, 0.0), (5.0 + 1.5) / (6.0 + 2.5 - 1.0), 1e-4);
    EXPECT_THROW(drawPhantomResidualVariance({-1.0, 0.0}, 2.0, 1.0, 0.5, 0.5, 1.0, rng), telvo::error);
}

namespace {

// The exact posterior means of rho and of y1's variance v1 for two normal
// outcomes with flat priors on (mu1, mu2, v1, v2, rho), from the observed
// rows only: complete pairs and rows with one outcome. The means are
// integrated out in closed form (the log-likelihood is quadratic in them);
// v1, v2 and rho are integrated on a grid.
struct ExactPosterior {
    double rho;
    double v1;
};

ExactPosterior exactPosterior(const std::vector<double>& y1, const std::vector<double>& y2) {
    // Sufficient statistics per pattern: both observed (c), only y1 (a), only y2 (b).
    double nc = 0, m1 = 0, m2 = 0, na = 0, ma = 0, nb = 0, mb = 0;
    for (std::size_t i = 0; i < y1.size(); ++i) {
        const bool o1 = !std::isnan(y1[i]), o2 = !std::isnan(y2[i]);
        if (o1 && o2) {
            ++nc;
            m1 += y1[i];
            m2 += y2[i];
        } else if (o1) {
            ++na;
            ma += y1[i];
        } else if (o2) {
            ++nb;
            mb += y2[i];
        }
    }
    m1 /= nc;
    m2 /= nc;
    if (na > 0) ma /= na;
    if (nb > 0) mb /= nb;
    double s11 = 0, s22 = 0, s12 = 0, ssa = 0, ssb = 0;
    for (std::size_t i = 0; i < y1.size(); ++i) {
        const bool o1 = !std::isnan(y1[i]), o2 = !std::isnan(y2[i]);
        if (o1 && o2) {
            s11 += (y1[i] - m1) * (y1[i] - m1);
            s22 += (y2[i] - m2) * (y2[i] - m2);
            s12 += (y1[i] - m1) * (y2[i] - m2);
        } else if (o1) {
            ssa += (y1[i] - ma) * (y1[i] - ma);
        } else if (o2) {
            ssb += (y2[i] - mb) * (y2[i] - mb);
        }
    }
    const double scale1 = s11 / nc, scale2 = s22 / nc;
    auto logPosterior = [&](double v1, double v2, double rho) {
        const double det = v1 * v2 * (1.0 - rho * rho);
        // The inverse of the covariance matrix.
        const double p11 = v2 / det, p22 = v1 / det, p12 = -rho * std::sqrt(v1 * v2) / det;
        const double q0 = p11 * s11 + p22 * s22 + 2.0 * p12 * s12 + ssa / v1 + ssb / v2 +
                          nc * (p11 * m1 * m1 + p22 * m2 * m2 + 2.0 * p12 * m1 * m2) + na * ma * ma / v1 +
                          nb * mb * mb / v2;
        const double g1 = nc * (p11 * m1 + p12 * m2) + na * ma / v1;
        const double g2 = nc * (p12 * m1 + p22 * m2) + nb * mb / v2;
        const double h11 = nc * p11 + na / v1, h22 = nc * p22 + nb / v2, h12 = nc * p12;
        const double hdet = h11 * h22 - h12 * h12;
        const double quad = (h22 * g1 * g1 - 2.0 * h12 * g1 * g2 + h11 * g2 * g2) / hdet;
        return -0.5 * nc * std::log(det) - 0.5 * na * std::log(v1) - 0.5 * nb * std::log(v2) -
               0.5 * (q0 - quad) - 0.5 * std::log(hdet);
    };
    const int nv = 120, nr = 800;
    double peak = -INFINITY;
    std::vector<double> lp(static_cast<std::size_t>(nv) * nv * nr);
    auto v1At = [&](int i) { return scale1 * (0.35 + 1.9 * (i + 0.5) / nv); };
    auto v2At = [&](int j) { return scale2 * (0.35 + 1.9 * (j + 0.5) / nv); };
    auto rhoAt = [&](int k) { return -0.995 + 1.99 * (k + 0.5) / nr; };
    std::size_t at = 0;
    for (int i = 0; i < nv; ++i)
        for (int j = 0; j < nv; ++j)
            for (int k = 0; k < nr; ++k) {
                lp[at] = logPosterior(v1At(i), v2At(j), rhoAt(k));
                peak = std::max(peak, lp[at]);
                ++at;
            }
    double mass = 0, rho = 0, v1 = 0;
    at = 0;
    for (int i = 0; i < nv; ++i)
        for (int j = 0; j < nv; ++j)
            for (int k = 0; k < nr; ++k) {
                const double w = std::exp(lp[at++] - peak);
                mass += w;
                rho += w * rhoAt(k);
                v1 += w * v1At(i);
            }
    return {rho / mass, v1 / mass};
}

class PhantomVarianceRun : public RunSetupTest {
protected:
    // Samples y1 ~ 1; y2 ~ 1; y1 ~~ y2 through a phantom with both residual
    // variances free and returns the draws of rho and of y1's variance.
    void run(const std::string& csv, arma::vec& rho, arma::vec& v1) {
        build("MODEL: y1 ~ 1; y2 ~ 1; y1 ~~ y2; OPTIONS: use_phantom;", csv);
        telvo::sem::Mcmc s(variables, matrix, telvo::Random(8, 1), -1, 0.01);
        int priors[2] = {2, 2};
        s.addOutcomes(variables, models, priors);
        s.secondRng = std::make_shared<telvo::Random>(8, 2, 1.0);
        const auto* outcomes = dynamic_cast<const telvo::sem::Outcomes*>(s.estimator.get());
        ASSERT_NE(outcomes, nullptr);
        const telvo::sem::estimator::Outcome* phantom = nullptr;
        const telvo::sem::estimator::Outcome* first = nullptr;
        for (const auto& m : outcomes->models) {
            if (dynamic_cast<const telvo::sem::Phantom*>(m.get())) phantom = m.get();
            else if (!first) first = m.get();
        }
        ASSERT_NE(phantom, nullptr);
        ASSERT_NE(first, nullptr);
        for (int t = 0; t < 2000; ++t) s.oneRep();
        rho.set_size(40000);
        v1.set_size(rho.n_elem);
        for (arma::uword t = 0; t < rho.n_elem; ++t) {
            s.oneRep();
            rho[t] = phantom->params()[0];
            v1[t] = first->params()[0];  // no random effects: the residual variance comes first
        }
    }
};

// N pairs of standard normals with correlation 0.8; the given shares of y1
// and of y2 missing, never both in one row.
std::string bivariate(int N, double missing1, double missing2, std::vector<double>& y1, std::vector<double>& y2) {
    telvo::Random r(41, 0);
    std::ostringstream csv;
    csv.precision(17);
    csv << "y1,y2\n";
    y1.clear();
    y2.clear();
    for (int i = 0; i < N; ++i) {
        const double z1 = r.normal(r.engine), z2 = r.normal(r.engine);
        double a = z1, b = 0.8 * z1 + 0.6 * z2;
        const double u = r.runif();
        if (u < missing1) a = NAN;
        else if (u < missing1 + missing2) b = NAN;
        y1.push_back(a);
        y2.push_back(b);
        if (std::isnan(a)) csv << "NA"; else csv << a;
        csv << ",";
        if (std::isnan(b)) csv << "NA"; else csv << b;
        csv << "\n";
    }
    return csv.str();
}

}  // namespace

TEST_F(PhantomVarianceRun, FreeVariancesGiveTheExactPosteriorOfTheCorrelation) {
    struct Case {
        const char* what;
        double missing1, missing2;
    };
    for (const Case& c : {Case{"complete data", 0.0, 0.0}, Case{"y1 20% and y2 25% missing", 0.2, 0.25}}) {
        std::vector<double> y1, y2;
        const std::string csv = bivariate(100, c.missing1, c.missing2, y1, y2);
        const ExactPosterior exact = exactPosterior(y1, y2);
        arma::vec rho, v1;
        run(csv, rho, v1);
        telvo::test::expectWithinMc(rho, telvo::test::meanOf, exact.rho, std::string("rho, ") + c.what);
        telvo::test::expectWithinMc(v1, telvo::test::meanOf, exact.v1, std::string("Var(y1), ") + c.what);
    }
}
