// Yeo-Johnson transformed outcomes run as a run sets them up: data simulated
// on the transformed scale with known lambda go through the input-file set-up
// (a yjt outcome), and the draws of lambda are checked against the truth and
// against the profile maximum-likelihood lambda computed here, within
// tolerances derived from the Monte Carlo error of the chain.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>

#include "chains/random.hpp"
#include "expr/functions.hpp"
#include "sem/mcmc.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/yjt.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/settings_snapshot.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/test_sampler.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace {

using Wrapper = telvo::sem::yjt<telvo::sem::Normal>;

std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models) {
    return telvo_test::testSampler(vars, data, models, 9);
}

// The profile log-likelihood of lambda for y on an intercept and x:
// -(n/2) log sigma2(lambda) + (lambda - 1) J, with sigma2(lambda) the
// least-squares residual variance of yjt(y, lambda) on the design, maximised
// over [0, 2] by golden-section search.
double profileLambda(const arma::vec& y, const arma::vec& x) {
    const arma::mat X = arma::join_rows(arma::ones(y.n_elem), x);
    const double J = arma::accu(arma::sign(y) % arma::log1p(arma::abs(y)));
    const double n = y.n_elem;
    auto profile = [&](double lambda) {
        const arma::vec z = telvo::evaluate::yjt(y, lambda);
        const arma::vec e = z - X * arma::solve(X, z);
        return -0.5 * n * std::log(arma::dot(e, e) / n) + (lambda - 1.0) * J;
    };
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = 0.0, b = 2.0;
    while (b - a > 1e-9) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (profile(c) > profile(d))
            b = d;
        else
            a = c;
    }
    return 0.5 * (a + b);
}

class YjtRun : public RunSetupTest {
protected:
    settings_snapshot settings;
};

}  // namespace

TEST_F(YjtRun, LambdaIsRecoveredAgainstTheProfileMaximumLikelihood) {
    // z = 1 + 0.5 x + N(0, 1) and y = iyjt(z, lambda0), N = 1000. With flat
    // priors the posterior median of lambda lies at the profile ML value up
    // to O(1/N): within 4 Monte Carlo errors plus 0.3 posterior SD; against
    // the generating value, the sampling error of one data set (3.5 SDs).
    // The last row leaves 20% of y missing: the imputations stay finite on
    // both scales, and the fit terms of the run carry the log-Jacobian.
    struct Row {
        double lambda;
        int seed;
        bool missing;
    };
    for (const Row row : {Row{0.2, 31, false}, Row{0.5, 32, false}, Row{1.5, 33, false}, Row{0.5, 34, true}}) {
        telvo::Random r(row.seed, 0);
        const int N = 1000;
        arma::vec x(N), y(N);
        arma::uvec hidden(N, arma::fill::zeros);
        std::ostringstream csv;
        csv << std::setprecision(17) << "y,x\n";
        for (int i = 0; i < N; ++i) {
            x[i] = r.normal(r.engine);
            y[i] = telvo::evaluate::iyjt(1.0 + 0.5 * x[i] + r.normal(r.engine), row.lambda);
            hidden[i] = row.missing && r.runif() < 0.2;
            if (hidden[i])
                csv << "NA," << x[i] << "\n";
            else
                csv << y[i] << "," << x[i] << "\n";
        }
        build("FIXED: x; MISSING: NA; MODEL: yjt(y) ~ x;", csv.str());
        auto s = sampler(variables, matrix, models);
        auto* set = dynamic_cast<telvo::sem::Outcomes*>(s->estimator.get());
        const Wrapper* w = nullptr;
        for (const auto& m : set->models)
            if (auto* candidate = dynamic_cast<const Wrapper*>(m.get())) w = candidate;
        ASSERT_NE(w, nullptr);

        const int keep = 4000;
        arma::vec lambda(keep);
        bool finite = true;
        for (int i = 1; i <= 1000; ++i) {
            s->oneRep();
            if (i < 500 && i % 100 == 0) s->tune();
        }
        for (int i = 0; i < keep; ++i) {
            s->oneRep();
            lambda[i] = w->lambda();
            finite = finite && s->data.col(w->outcomes[0]).is_finite() && w->model->transformed(s->data).is_finite();
        }
        const std::string what = "lambda " + std::to_string(row.lambda) + (row.missing ? " with missing y" : "");
        EXPECT_TRUE(finite) << what;
        const telvo::test::McEstimate e = telvo::test::batchMeans(lambda, telvo::test::medianOf);
        const double sd = arma::stddev(lambda);
        EXPECT_NEAR(e.value, row.lambda, 3.5 * std::hypot(sd, e.se)) << what << " against the truth";
        if (!row.missing) {
            EXPECT_NEAR(e.value, profileLambda(y, x), 4.0 * e.se + 0.3 * sd) << what << " against profile ML";
            continue;
        }
        // The fit cube: the model's conditional terms plus the log-Jacobian.
        const arma::cube cube = set->likelihood(s->data);
        const arma::vec expected = w->logLikelihood(s->data, 0) + w->fitJacobian(s->data, 0);
        EXPECT_TRUE(arma::approx_equal(arma::vec(cube.slice(0).col(1)), expected, "absdiff", 1e-12));
    }
}
