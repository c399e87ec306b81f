// The variance shares of a normal outcome under a labelled variance with a
// PARAMETERS prior. The label's constraint draws the variance after the
// model's own draw, so the shares of every collected draw must be formed
// from the variances as they stand then: they sum to 1, and any two of them
// stand in the ratio of the current variances behind them. Under one
// residual variance per cluster the same holds with their mean as the
// residual part.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/settings_snapshot.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"

namespace {

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 21);
}

// The model of y (the outcome in the data's third column).
template <class M = telvo::sem::Normal>
M* modelOfY(telvo::sem::Mcmc& s) {
    for (const auto& m : dynamic_cast<telvo::sem::Outcomes&>(*s.estimator).models)
        if (auto* p = dynamic_cast<M*>(m.get()); p && p->outcomes[0] == 2) return p;
    return nullptr;
}

// 40 schools g of 8 pupils in 8 districts d of 5 schools:
// y = 1 + u_d + v_g + (0.5 + w_g) x + e, and y2 = v_g + e2.
std::string nestedData() {
    telvo::Random r(9, 0);
    std::ostringstream csv;
    csv << std::setprecision(17) << "d,g,y,x,y2\n";
    std::vector<double> u(8);
    for (double& v : u) v = 0.5 * r.normal(r.engine);
    for (int g = 0; g < 40; ++g) {
        const double v = 0.6 * r.normal(r.engine), w = 0.3 * r.normal(r.engine);
        for (int i = 0; i < 8; ++i) {
            const double x = r.normal(r.engine);
            csv << g / 5 + 1 << "," << g + 1 << "," << 1.0 + u[g / 5] + v + (0.5 + w) * x + r.normal(r.engine) << ","
                << x << "," << v + r.normal(r.engine) << "\n";
        }
    }
    return csv.str();
}

class VarianceShareRun : public RunSetupTest {
protected:
    // OPTIONS such as use_phantom set process-wide defaults.
    settings_snapshot settings;
};

}  // namespace

TEST_F(VarianceShareRun, SharesOfEveryDrawAreOfTheCurrentVariances) {
    // Each case labels a variance that a prior then draws after the model:
    // the residual variance without clusters, with one and with two cluster
    // identifiers, and the schools' random-intercept variance that y shares
    // with y2 (beside the districts' random intercepts of y).
    struct Case {
        const char* statements;
        // Whether the label is on the residual variance (else on the
        // schools' intercept variance, y's first random level).
        bool residual;
    };
    const Case cases[] = {
        {"MODEL: y ~ x; y ~~ y@v; PARAMETERS: v ~ IG(1, 1);", true},
        {"CLUSTERID: g; MODEL: y ~ x | x; y ~~ y@v; PARAMETERS: v ~ IG(-1, 0);", true},
        {"CLUSTERID: g d; MODEL: y ~ x | x[g]; y ~~ y@v; PARAMETERS: v ~ IG(1, 1);", true},
        {"CLUSTERID: g d; MODEL: y ~ x | 1@tau; y2 ~ 1 | 1@tau;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        build(c.statements, nestedData());
        auto s = sampler(variables, matrix, models);
        telvo::sem::Normal* m = modelOfY(*s);
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < 300; ++i) s->oneRep();
        double previous = arma::datum::nan;
        int moved = 0;
        for (int i = 0; i < 200; ++i) {
            s->oneRep();
            const arma::vec post = m->postDraw(arma::mat());
            // The shares close the standardized draw: the coefficients',
            // one or two per random level, and the residual's.
            arma::uword n = 2;
            for (unsigned l = 0; l < m->levels; ++l)
                n += m->randomIntercept[l] == 1 ? (m->Sigma[l].n_rows >= 2 ? 2 : 1) : (m->Sigma[l].n_rows ? 1 : 0);
            ASSERT_GE(post.n_elem, n);
            const arma::vec shares = post.tail(n);
            ASSERT_NEAR(arma::accu(shares), 1.0, 1e-12);
            const double residualShare = shares[n - 1];
            ASSERT_NEAR(shares[0] / residualShare, m->fixedVar / m->sigma2, 1e-10 * m->fixedVar / m->sigma2);
            if (!c.residual) {
                // The schools' intercept share (the first level's first).
                const double tau = m->Sigma[0](0, 0);
                ASSERT_NEAR(shares[1] / residualShare, tau / m->sigma2, 1e-10 * tau / m->sigma2);
            }
            const double labelled = c.residual ? m->sigma2 : m->Sigma[0](0, 0);
            if (labelled != previous) ++moved;
            previous = labelled;
        }
        // The labelled variance is drawn at every iteration.
        EXPECT_GT(moved, 150);
    }
}

TEST_F(VarianceShareRun, HeterogeneousVariancesSharesOfEveryDrawAreOfItsClusterVariances) {
    // One residual variance per school: the residual part of the total is
    // the mean of the schools' variances, and the last share is that part
    // over the total. Without random effects, with a random intercept and
    // with a random slope; under PRIOR1; with a residual correlation carried
    // by a phantom, where the variances are those that remain to y past the
    // phantom's part.
    struct Case {
        const char* statements;
        int prior;
    };
    const Case cases[] = {
        {"CLUSTERID: g; OPTIONS: hev; MODEL: y ~ x | 0;", 2},
        {"CLUSTERID: g; OPTIONS: hev; MODEL: y ~ x | 1;", 2},
        {"CLUSTERID: g; OPTIONS: hev; MODEL: y ~ x | x;", 2},
        {"CLUSTERID: g; OPTIONS: hev; MODEL: y ~ x | x;", 1},
        {"CLUSTERID: g; OPTIONS: hev use_phantom; MODEL: y ~ x | 1; y2 ~ 1 | 1; y <-> y2;", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statements) + " PRIOR" + std::to_string(c.prior));
        build(c.statements, nestedData());
        auto s = std::make_unique<telvo::sem::Mcmc>(variables, matrix, telvo::Random(21, 1), -1, 0.01);
        int priors[2] = {c.prior, c.prior};
        s->addOutcomes(variables, models, priors);
        s->secondRng = std::make_shared<telvo::Random>(21, 2, 1.0);
        telvo::sem::NormalHev* m = modelOfY<telvo::sem::NormalHev>(*s);
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < 300; ++i) s->oneRep();
        double lowest = arma::datum::inf;
        for (int i = 0; i < 200; ++i) {
            s->oneRep();
            const arma::vec post = m->postDraw(arma::mat());
            // The correlations of the random effects, the slope of x and
            // the shares: the coefficients', one or two of the schools'
            // effects and the residual's; no residual SD among them.
            const arma::uword q = m->levels ? m->Sigma[0].n_rows : 0;
            const arma::uword n = 2 + (q == 0 ? 0 : q == 1 ? 1 : 2);
            ASSERT_EQ(post.n_elem, q * (q + 1) / 2 + 1 + n);
            const arma::vec shares = post.tail(n);
            ASSERT_NEAR(arma::accu(shares), 1.0, 1e-12);
            const double residual = arma::mean(m->residVar());
            const double residualShare = shares[n - 1];
            ASSERT_NEAR(shares[0] / residualShare, m->fixedVar / residual, 1e-10 * m->fixedVar / residual);
            if (q >= 1) {
                const double tau = m->Sigma[0](0, 0);
                ASSERT_NEAR(shares[1] / residualShare, tau / residual, 1e-10 * tau / residual);
            }
            lowest = std::min(lowest, arma::min(m->clusterSigma2) / arma::max(m->clusterSigma2));
        }
        // The schools' variances differ within a draw, so that their mean
        // stands for none of them.
        EXPECT_LT(lowest, 0.5);
    }
}
