// The sampler of one chain assembled as a run assembles it: simulated data
// with known parameters go through the run's set-up (data, variables, models,
// derived columns), then the sampler builds its predictor models and its
// outcome set. The draws are checked against closed-form posteriors where the
// model has one and against the generating values otherwise; the chain group
// must give the same stores whatever the number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "chains/chain_group.hpp"
#include "chains/random.hpp"
#include "sem/mcmc.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/simulated_data.hpp"
#include "tests/sem/test_sampler.hpp"

namespace {

using telvo_test::Csv;
using telvo_test::mcse;

// A parameter's posterior mean, standard deviation and Monte Carlo error.
struct Posterior {
    double mean, sd, error;
};

Posterior posterior(const arma::mat& draws, arma::uword row) {
    const arma::rowvec x = draws.row(row);
    return {arma::mean(x), arma::stddev(x), mcse(x)};
}

// One chain's sampler, built in the run driver's order.
std::unique_ptr<telvo::sem::Mcmc> sampler(const telvo::VariableList& vars, const arma::mat& data,
                                          const telvo::ModelList& models, int chain, int chains) {
    return telvo_test::testSampler(vars, data, models, 5, chain, chains);
}

// The kept parameter vectors, one column per iteration.
arma::mat run(telvo::sem::Mcmc& s, int burn, int keep) {
    for (int i = 0; i < burn; ++i) s.oneRep();
    arma::mat draws(s.getParams().n_elem, keep);
    for (int i = 0; i < keep; ++i) {
        s.oneRep();
        draws.col(i) = s.getParams();
    }
    return draws;
}

class McmcSampler : public RunSetupTest {
protected:
    void SetUp() override {
        RunSetupTest::SetUp();
        for (bool* flag : {&chain_info::compute_corrs, &chain_info::compute_descr, &chain_info::compute_DIC})
            saved.push_back(*flag);
    }
    void TearDown() override {
        chain_info::compute_corrs = saved[0];
        chain_info::compute_descr = saved[1];
        chain_info::compute_DIC = saved[2];
        RunSetupTest::TearDown();
    }
    std::vector<bool> saved;
};

// Layout of a normal model's parameters: the random-effect covariance of
// every level (lower triangle), the residual variance, the coefficients.
enum SingleLevel { residual = 0, intercept = 1, slope = 2 };

}  // namespace

TEST_F(McmcSampler, SingleLevelRegressionWithMissingOutcomesMatchesTheCompleteCasePosterior) {
    // y = 1 + 0.5 x + e with 15% of y missing at random and x complete and
    // fixed. With flat priors the missing outcomes carry no information: the
    // posterior mean of the coefficients is the least-squares fit of the
    // complete cases, and that of the residual variance is SSE / (n - p - 4).
    telvo::Random r(11, 0);
    const int N = 400;
    Csv csv("y,x");
    arma::vec y(N), x(N);
    std::vector<arma::uword> observed;
    for (int i = 0; i < N; ++i) {
        x[i] = r.normal(r.engine);
        y[i] = 1.0 + 0.5 * x[i] + r.normal(r.engine);
        const bool missing = r.runif() < 0.15;
        if (!missing) observed.push_back(i);
        csv.cell(y[i], missing, false);
        csv.cell(x[i], false, true);
    }
    build("FIXED: x; MODEL: y ~ x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    EXPECT_TRUE(s->predictors.empty()) << "a fixed complete covariate needs no predictor model";

    const arma::mat draws = run(*s, 500, 5000);
    const arma::uvec o(observed);
    const arma::mat X = arma::join_rows(arma::ones(o.n_elem), x(o));
    const arma::vec beta = arma::solve(X, y(o));
    const double sse = arma::accu(arma::square(y(o) - X * beta));
    const double expected[] = {sse / (static_cast<double>(o.n_elem) - 6.0), beta[0], beta[1]};
    for (int k : {residual, intercept, slope}) {
        const Posterior p = posterior(draws, k);
        EXPECT_NEAR(p.mean, expected[k], 4.0 * p.error) << "parameter " << k;
    }

    // The completed data keep the observed outcomes and fill the missing ones.
    const arma::mat completed = s->getData();
    EXPECT_TRUE(completed.is_finite());
    EXPECT_TRUE(arma::approx_equal(arma::vec(completed.col(0)).elem(o), y(o), "absdiff", 1e-9));
}

TEST_F(McmcSampler, AnIncompleteCovariateIsImputedFromItsPredictorModelAndTheOutcome) {
    // x ~ N(2, 1.5) with 30% missing, y = 1 + 0.5 x + e with 15% missing.
    // Imputing x from its own model alone would pull the slope towards 0 by
    // about the missing share (to 0.35); the outcome's likelihood keeps it at
    // the generating value. The predictor model recovers x's mean and variance.
    telvo::Random r(12, 0);
    const int N = 2000;
    Csv csv("y,x");
    for (int i = 0; i < N; ++i) {
        const double x = 2.0 + std::sqrt(1.5) * r.normal(r.engine);
        const double y = 1.0 + 0.5 * x + r.normal(r.engine);
        csv.cell(y, r.runif() < 0.15, false);
        csv.cell(x, r.runif() < 0.30, true);
    }
    build("MODEL: y ~ x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    ASSERT_EQ(s->predictors.size(), 1u);
    EXPECT_TRUE(s->predictors[0]->isMissing);

    const arma::mat draws = run(*s, 500, 3000);
    // Outcome model: residual variance, intercept, slope, then its derived
    // quantities; the predictor model's grand mean and variance come last.
    const arma::uword n = draws.n_rows;
    const std::vector<std::pair<arma::uword, double>> truth = {
        {residual, 1.0}, {intercept, 1.0}, {slope, 0.5}, {n - 2, 2.0}, {n - 1, 1.5}};
    for (const auto& [row, value] : truth) {
        const Posterior p = posterior(draws, row);
        EXPECT_NEAR(p.mean, value, 4.0 * std::hypot(p.sd, p.error)) << "parameter " << row;
    }
    EXPECT_TRUE(s->getData().is_finite());
}

TEST_F(McmcSampler, TwoLevelRandomInterceptModelRecoversItsVariancesAndTheCovariatesComponents) {
    // y_ij = 1 + 0.5 x_ij + u_j + e_ij, u ~ N(0, 0.5), e ~ N(0, 1); x_ij =
    // a_j + d_ij with a ~ N(0, 0.5) and d ~ N(0, 1). 15% of y and 20% of x
    // missing. x's predictor model draws its latent cluster component too.
    telvo::Random r(13, 0);
    const int J = 150, n = 8;
    Csv csv("g,y,x");
    for (int j = 0; j < J; ++j) {
        const double u = std::sqrt(0.5) * r.normal(r.engine);
        const double a = std::sqrt(0.5) * r.normal(r.engine);
        for (int i = 0; i < n; ++i) {
            const double x = a + r.normal(r.engine);
            const double y = 1.0 + 0.5 * x + u + r.normal(r.engine);
            csv.text << j + 1 << ",";
            csv.cell(y, r.runif() < 0.15, false);
            csv.cell(x, r.runif() < 0.20, true);
        }
    }
    build("CLUSTERID: g; MODEL: y ~ x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    ASSERT_EQ(s->predictors.size(), 1u);
    EXPECT_EQ(s->predictors[0]->nLvl, 1u);
    EXPECT_TRUE(s->predictors[0]->isDeviation(1)) << "x keeps its level-2 component";

    const arma::mat draws = run(*s, 500, 3000);
    // Outcome model: intercept variance, residual variance, intercept, slope;
    // predictor model last: grand mean, within variance, between variance.
    const arma::uword m = draws.n_rows;
    const std::vector<std::pair<arma::uword, double>> truth = {
        {0, 0.5}, {1, 1.0}, {2, 1.0}, {3, 0.5}, {m - 3, 0.0}, {m - 2, 1.0}, {m - 1, 0.5}};
    for (const auto& [row, value] : truth) {
        const Posterior p = posterior(draws, row);
        EXPECT_NEAR(p.mean, value, 4.0 * std::hypot(p.sd, p.error)) << "parameter " << row;
    }
}

namespace {

// The stores of a whole run of four chains on `threads` threads.
struct RunStores {
    std::vector<arma::mat> burn, iterations;
    arma::mat meanImputation;
};

bool identical(const arma::mat& a, const arma::mat& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

}  // namespace

TEST_F(McmcSampler, TheSameSeedGivesIdenticalStoresOnAnyNumberOfThreads) {
    // A two-level model with missing outcomes and an incomplete covariate:
    // outcome set, predictor model with a latent cluster component, tuning,
    // residual correlations and accumulated imputations all run per chain.
    telvo::Random r(14, 0);
    Csv csv("g,y,x,w");
    for (int j = 0; j < 30; ++j) {
        const double u = r.normal(r.engine), a = r.normal(r.engine), w = r.normal(r.engine);
        for (int i = 0; i < 5; ++i) {
            const double x = a + r.normal(r.engine);
            const double y = 0.5 * x + 0.3 * w + u + r.normal(r.engine);
            csv.text << j + 1 << ",";
            csv.cell(y, r.runif() < 0.2, false);
            csv.cell(x, r.runif() < 0.2, false);
            csv.cell(w, false, true);
        }
    }
    build("CLUSTERID: g; FIXED: w; MODEL: y ~ x w;", csv.text.str());
    chain_info::compute_corrs = true;
    chain_info::compute_descr = true;
    chain_info::compute_DIC = true;
    const int C = 4;
    const auto runOn = [&](std::uint32_t threads) {
        chain_group<telvo::sem::Mcmc> g;
        g.threads = threads;
        g.chains.reserve(C);
        for (int k = 1; k <= C; ++k) {
            std::shared_ptr<telvo::sem::Mcmc> s = sampler(variables, matrix, models, k, C);
            chain_info p;
            p.burn = 200;
            p.iterations = 50;
            p.chain_number = k;
            p.tune_interval = 25;
            p.accumulate_imputations = true;
            g.chains.emplace_back(s, p);
        }
        testing::internal::CaptureStdout();
        g.exec();
        testing::internal::GetCapturedStdout();
        RunStores out;
        for (const auto& c : g.chains) {
            out.burn.push_back(c.burn_store.values);
            out.iterations.push_back(c.iteration_store.values);
        }
        out.meanImputation = g.meanImp();
        return out;
    };
    const RunStores one = runOn(1);
    ASSERT_GT(one.iterations[0].n_rows, 10u);
    EXPECT_FALSE(identical(one.iterations[0], one.iterations[1])) << "the chains draw from streams of their own";
    for (std::uint32_t threads : {2u, 4u, 16u}) {
        const RunStores other = runOn(threads);
        for (int k = 0; k < C; ++k) {
            EXPECT_TRUE(identical(one.burn[k], other.burn[k])) << threads << " threads, chain " << k + 1;
            EXPECT_TRUE(identical(one.iterations[k], other.iterations[k])) << threads << " threads, chain " << k + 1;
        }
        EXPECT_TRUE(identical(one.meanImputation, other.meanImputation)) << threads << " threads";
    }
}

TEST_F(McmcSampler, EveryChainOwnsItsLabelValuesAndDefinedExpressions) {
    // A label shared by two models: each chain's outcome set holds its own
    // value node, so one chain's draws leave another's values alone.
    telvo::Random r(15, 0);
    Csv csv("y,z,x");
    for (int i = 0; i < 100; ++i) {
        const double x = r.normal(r.engine);
        csv.cell(0.5 * x + r.normal(r.engine), false, false);
        csv.cell(0.5 * x + r.normal(r.engine), false, false);
        csv.cell(x, false, true);
    }
    build("FIXED: x; MODEL: y ~ x@b; z ~ x@b;", csv.text.str());
    auto first = sampler(variables, matrix, models, 1, 2);
    auto second = sampler(variables, matrix, models, 2, 2);
    const auto& a = dynamic_cast<telvo::sem::Outcomes&>(*first->estimator);
    const auto& b = dynamic_cast<telvo::sem::Outcomes&>(*second->estimator);
    ASSERT_TRUE(a.labelMap.count("b"));
    ASSERT_TRUE(b.labelMap.count("b"));
    EXPECT_NE(a.labelMap.at("b").node.get(), b.labelMap.at("b").node.get());
    const arma::vec before = second->getParams();
    for (int i = 0; i < 20; ++i) first->oneRep();
    EXPECT_TRUE(identical(second->getParams(), before));
}

TEST_F(McmcSampler, OrdinalAndNominalPredictorsImputeObservedCategories) {
    // An ordinal covariate o (categories 1 to 3) and a nominal covariate n
    // (categories 2, 5, 7), both incomplete, predicting y.
    telvo::Random r(16, 0);
    Csv csv("y,o,n");
    const double nominal[] = {2.0, 5.0, 7.0};
    for (int i = 0; i < 150; ++i) {
        const double o = 1.0 + static_cast<double>(i % 3);
        const double n = nominal[(i / 3) % 3];
        csv.cell(0.5 * o + 0.2 * n + r.normal(r.engine), false, false);
        csv.cell(o, r.runif() < 0.2, false);
        csv.cell(n, r.runif() < 0.2, true);
    }
    build("ORDINAL: o; NOMINAL: n; MODEL: y ~ o n;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    ASSERT_EQ(s->predictors.size(), 2u);
    EXPECT_EQ(s->predictors[0]->type, 1);
    EXPECT_TRUE(s->predictors[1]->nominal);
    for (int i = 0; i < 50; ++i) s->oneRep();
    const arma::mat completed = s->getData();
    for (arma::uword i = 0; i < completed.n_rows; ++i) {
        const double o = completed(i, 1), n = completed(i, 2);
        EXPECT_TRUE(o == 1.0 || o == 2.0 || o == 3.0) << "row " << i << ": " << o;
        EXPECT_TRUE(n == 2.0 || n == 5.0 || n == 7.0) << "row " << i << ": " << n;
    }
    // The completed categories agree with the dummy codes the outcome model sees.
    const auto& codes = s->predictors[1]->dataInd;
    for (arma::uword i = 0; i < completed.n_rows; ++i) {
        const double n = completed(i, 2);
        EXPECT_DOUBLE_EQ(s->data(i, codes[0]), n == 5.0 ? 1.0 : 0.0) << "row " << i;
        EXPECT_DOUBLE_EQ(s->data(i, codes[1]), n == 7.0 ? 1.0 : 0.0) << "row " << i;
    }
}

TEST_F(McmcSampler, ACentredOutcomeThatPredictsAnotherOutcomeIsLinkedToItsPredictorModel) {
    // y is an outcome with missing values and, grand-mean centred, a
    // predictor of z. Its predictor model takes y's values from the outcome
    // model and writes the centred copy that z's model reads.
    telvo::Random r(17, 0);
    Csv csv("y,z,x");
    for (int i = 0; i < 200; ++i) {
        const double x = r.normal(r.engine);
        const double y = 2.0 + x + r.normal(r.engine);
        csv.cell(y, r.runif() < 0.2, false);
        csv.cell(0.5 * y + r.normal(r.engine), false, false);
        csv.cell(x, false, true);
    }
    build("FIXED: x; CENTER: grandmean = y; MODEL: y ~ x; z ~ y;", csv.text.str());
    // The analytic full conditionals stay off: this test is about the link
    // between the two models, which the Metropolis and Gibbs steps use alike.
    const bool solver = telvo::sem::Estimator::use_autosolver;
    telvo::sem::Estimator::use_autosolver = false;
    auto s = sampler(variables, matrix, models, 1, 1);
    telvo::sem::Estimator::use_autosolver = solver;
    ASSERT_EQ(s->predictors.size(), 1u);
    const auto& y = *s->predictors[0];
    EXPECT_EQ(y.varCentered, telvo::lm::cgm);
    const auto own = variables.find("y");
    ASSERT_TRUE(own);
    const arma::uword column = telvo::data::variable::index(own);
    ASSERT_EQ(y.dataInd.n_elem, 1u);
    EXPECT_NE(y.dataInd[0], column) << "the centred copy has a column of its own";
    for (int i = 0; i < 30; ++i) {
        s->oneRep();
        const double grandMean = y.params()[0];
        EXPECT_TRUE(arma::approx_equal(s->data.col(y.dataInd[0]), s->data.col(column) - grandMean, "absdiff", 1e-9))
            << "iteration " << i;
    }
}

TEST_F(McmcSampler, AnImputedOutcomeThatPredictsAnotherOutcomeIsSolvedExactly) {
    // y = 1 + 0.8 x + e with 25% of y missing, z = 0.5 + 0.6 y + e complete.
    // With the analytic solver on, y's missing values are drawn from the
    // product of its own predictive normal and z's likelihood of y; z's slope
    // on y recovers its generating value, with and without centring y.
    telvo::Random r(18, 0);
    const int N = 1000;
    Csv csv("y,z,x");
    for (int i = 0; i < N; ++i) {
        const double x = r.normal(r.engine);
        const double y = 1.0 + 0.8 * x + r.normal(r.engine);
        csv.cell(y, r.runif() < 0.25, false);
        csv.cell(0.5 + 0.6 * y + r.normal(r.engine), false, false);
        csv.cell(x, false, true);
    }
    ASSERT_TRUE(telvo::sem::Estimator::use_autosolver);
    for (const char* centring : {"", "CENTER: grandmean = y; "}) {
        SCOPED_TRACE(centring);
        build(std::string("FIXED: x; ") + centring + "MODEL: y ~ x; z ~ y;", csv.text.str());
        auto s = sampler(variables, matrix, models, 1, 1);
        const arma::mat draws = run(*s, 500, 3000);
        // z's parameters follow y's estimates and derived quantities.
        auto& set = dynamic_cast<telvo::sem::Outcomes&>(*s->estimator);
        const arma::uword zSlope = set.models.at(0)->params(s->data).n_elem + slope;
        const Posterior p = posterior(draws, zSlope);
        EXPECT_NEAR(p.mean, 0.6, 4.0 * std::hypot(p.sd, p.error));
        EXPECT_LT(p.sd, 0.1);
        const Posterior ySlope = posterior(draws, slope);
        EXPECT_NEAR(ySlope.mean, 0.8, 4.0 * std::hypot(ySlope.sd, ySlope.error));
        EXPECT_TRUE(s->getData().is_finite());
    }
}

TEST_F(McmcSampler, ASchoolLevelOutcomeIsImputedOncePerSchoolAndReadOutOnEveryStudentRow) {
    // w_j = 1 + 0.7 z_j + e_j, e ~ N(0, 0.5), one value per school repeated
    // on its students' rows, with 20% of the schools missing w; z complete.
    // y_ij = 0.5 + 0.5 x_ij + 0.4 w_j + u_j + e_ij uses w as a predictor.
    telvo::Random r(19, 0);
    const int J = 150, n = 8;
    Csv csv("g,y,x,w,z");
    std::vector<bool> schoolMissing(J);
    arma::vec wTrue(J), zTrue(J);
    arma::uvec school(J * n);
    for (int j = 0; j < J; ++j) {
        zTrue[j] = r.normal(r.engine);
        wTrue[j] = 1.0 + 0.7 * zTrue[j] + std::sqrt(0.5) * r.normal(r.engine);
        schoolMissing[j] = r.runif() < 0.2;
        const double u = std::sqrt(0.3) * r.normal(r.engine);
        for (int i = 0; i < n; ++i) {
            school[j * n + i] = j;
            const double x = r.normal(r.engine);
            csv.text << j + 1 << ",";
            csv.cell(0.5 + 0.5 * x + 0.4 * wTrue[j] + u + r.normal(r.engine), false, false);
            csv.cell(x, false, false);
            csv.cell(wTrue[j], schoolMissing[j], false);
            csv.cell(zTrue[j], false, true);
        }
    }
    build("CLUSTERID: g; FIXED: x z; MODEL: w ~ z; y ~ x w;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    auto& set = dynamic_cast<telvo::sem::Outcomes&>(*s->estimator);
    const auto wVar = variables.find("w");
    const auto zVar = variables.find("z");
    ASSERT_TRUE(wVar && zVar);
    const arma::uword wc = telvo::data::variable::index(wVar), zc = telvo::data::variable::index(zVar);
    std::shared_ptr<telvo::sem::estimator::Outcome> wModel;
    arma::uword wOffset = 0, offset = 0;
    for (const auto& m : set.models) {
        if (m->outcomes.n_elem == 1 && m->outcomes[0] == wc) {
            wModel = m;
            wOffset = offset;
        }
        offset += m->params(s->data).n_elem;
    }
    ASSERT_TRUE(wModel) << "w has a model of its own";
    EXPECT_EQ(wModel->level, 1u);

    const arma::mat draws = run(*s, 500, 3000);
    // w's model has no random level: residual variance, intercept, slope.
    const std::vector<std::pair<arma::uword, double>> truth = {
        {wOffset + residual, 0.5}, {wOffset + intercept, 1.0}, {wOffset + slope, 0.7}};
    for (const auto& [row, value] : truth) {
        const Posterior p = posterior(draws, row);
        EXPECT_NEAR(p.mean, value, 4.0 * std::hypot(p.sd, p.error)) << "parameter " << row;
    }

    const arma::mat& data = s->data;
    const arma::vec w = data.col(wc);
    ASSERT_TRUE(w.is_finite());
    bool anyMissing = false;
    for (arma::uword row = 0; row < data.n_rows; ++row) {
        const arma::uword j = school[row];
        const arma::uword first = j * n;
        EXPECT_EQ(w[row], w[first]) << "w is constant within school " << j;
        if (!schoolMissing[j]) EXPECT_NEAR(w[row], wTrue[j], 1e-9) << "observed w of school " << j;
        anyMissing = anyMissing || schoolMissing[j];
    }
    ASSERT_TRUE(anyMissing);

    // The read-outs have one row per student row, the value of its school.
    const arma::mat mu = wModel->predicted(data), e = wModel->residual(data), latent = wModel->latent(data);
    ASSERT_EQ(mu.n_rows, data.n_rows);
    ASSERT_EQ(e.n_rows, data.n_rows);
    EXPECT_TRUE(latent.is_empty()) << "w's model has no random level";
    const arma::vec beta = wModel->params(data).subvec(intercept, slope);
    EXPECT_TRUE(arma::approx_equal(mu.col(0), beta[0] + beta[1] * data.col(zc), "absdiff", 1e-9));
    EXPECT_TRUE(arma::approx_equal(e.col(0), w - mu.col(0), "absdiff", 1e-9));
}

TEST_F(McmcSampler, ASchoolLevelOutcomeWithADistrictInterceptKeepsItsDistrictsApart) {
    // Three levels: w_j = 1 + 0.7 z_j + v_d + e_j with v ~ N(0, 0.3) per
    // district and e ~ N(0, 0.5), 20% of the schools missing w; y uses w.
    // The school-level model's random level is the district, not the school.
    telvo::Random r(20, 0);
    const int D = 40, J = 5, n = 4;
    Csv csv("d,g,y,x,w,z");
    arma::uvec district(D * J * n), school(D * J * n);
    arma::vec wTrue(D * J * n);
    std::vector<bool> missing(D * J * n);
    arma::uword row = 0;
    for (int d = 0; d < D; ++d) {
        const double v = std::sqrt(0.3) * r.normal(r.engine);
        for (int j = 0; j < J; ++j) {
            const double z = r.normal(r.engine);
            const double w = 1.0 + 0.7 * z + v + std::sqrt(0.5) * r.normal(r.engine);
            const bool miss = r.runif() < 0.2;
            for (int i = 0; i < n; ++i, ++row) {
                district[row] = d;
                school[row] = d * J + j;
                wTrue[row] = w;
                missing[row] = miss;
                const double x = r.normal(r.engine);
                csv.text << d + 1 << "," << d * 10 + j + 1 << ",";
                csv.cell(0.5 + 0.5 * x + 0.4 * w + r.normal(r.engine), false, false);
                csv.cell(x, false, false);
                csv.cell(w, miss, false);
                csv.cell(z, false, true);
            }
        }
    }
    build("CLUSTERID: g d; FIXED: x z; MODEL: w ~ z; y ~ x w;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    ASSERT_EQ(s->nLevels, 3);
    auto& set = dynamic_cast<telvo::sem::Outcomes&>(*s->estimator);
    const auto wVar = variables.find("w");
    ASSERT_TRUE(wVar);
    const arma::uword wc = telvo::data::variable::index(wVar);
    std::shared_ptr<telvo::sem::estimator::Outcome> wModel;
    arma::uword wOffset = 0, offset = 0;
    for (const auto& m : set.models) {
        if (m->outcomes.n_elem == 1 && m->outcomes[0] == wc) {
            wModel = m;
            wOffset = offset;
        }
        offset += m->params(s->data).n_elem;
    }
    ASSERT_TRUE(wModel);
    EXPECT_EQ(wModel->level, 1u);
    EXPECT_EQ(wModel->levels, 1u);

    const arma::mat draws = run(*s, 500, 3000);
    // District intercept variance, residual variance, intercept, slope.
    const std::vector<std::pair<arma::uword, double>> truth = {
        {wOffset, 0.3}, {wOffset + 1, 0.5}, {wOffset + 2, 1.0}, {wOffset + 3, 0.7}};
    for (const auto& [k, value] : truth) {
        const Posterior p = posterior(draws, k);
        EXPECT_NEAR(p.mean, value, 4.0 * std::hypot(p.sd, p.error)) << "parameter " << k;
    }

    const arma::mat& data = s->data;
    const arma::vec w = data.col(wc);
    const arma::mat mu = wModel->predicted(data), e = wModel->residual(data), u = wModel->latent(data);
    ASSERT_EQ(u.n_rows, data.n_rows);
    ASSERT_EQ(u.n_cols, 1u);
    EXPECT_TRUE(arma::approx_equal(e.col(0), w - mu.col(0), "absdiff", 1e-9));
    for (arma::uword k = 1; k < data.n_rows; ++k) {
        if (school[k] == school[k - 1]) {
            EXPECT_EQ(w[k], w[k - 1]) << "w is constant within school " << school[k];
            EXPECT_EQ(mu(k, 0), mu(k - 1, 0)) << "school " << school[k];
        }
        if (district[k] == district[k - 1]) EXPECT_EQ(u(k, 0), u(k - 1, 0)) << "district " << district[k];
    }
    for (arma::uword k = 0; k < data.n_rows; ++k)
        if (!missing[k]) EXPECT_NEAR(w[k], wTrue[k], 1e-9) << "observed w of row " << k;
    EXPECT_GT(arma::stddev(u.col(0)), 0.0) << "the districts differ";
}

namespace {

// Maximum-likelihood fit of a random-intercept, random-slope regression
// y_j = X_j beta + Z_j u_j + e_j (Z_j = X_j = [1 x_j], u_j ~ N(0, Sigma),
// e ~ N(0, sigma2)) by expectation-maximisation, a method independent of the
// sampler: the E step takes each cluster's effects' conditional mean and
// covariance, the M step updates beta, Sigma and sigma2 in closed form.
struct MixedFit {
    arma::vec beta;
    arma::mat Sigma;
    double sigma2;
};

MixedFit fitMixed(const std::vector<arma::mat>& X, const std::vector<arma::vec>& y) {
    const arma::uword J = X.size();
    arma::mat XtX(2, 2, arma::fill::zeros);
    double N = 0.0;
    for (arma::uword j = 0; j < J; ++j) {
        XtX += X[j].t() * X[j];
        N += static_cast<double>(y[j].n_elem);
    }
    MixedFit f{arma::vec(2, arma::fill::zeros), arma::eye(2, 2), 1.0};
    for (int step = 0; step < 5000; ++step) {
        const arma::mat iSigma = arma::inv_sympd(f.Sigma);
        arma::vec Xtr(2, arma::fill::zeros);
        arma::mat S(2, 2, arma::fill::zeros);
        double sse = 0.0;
        std::vector<arma::vec> m(J);
        std::vector<arma::mat> V(J);
        for (arma::uword j = 0; j < J; ++j) {
            V[j] = arma::inv_sympd(X[j].t() * X[j] / f.sigma2 + iSigma);
            m[j] = V[j] * X[j].t() * (y[j] - X[j] * f.beta) / f.sigma2;
            Xtr += X[j].t() * (y[j] - X[j] * m[j]);
            S += m[j] * m[j].t() + V[j];
        }
        const arma::vec beta = arma::solve(XtX, Xtr);
        for (arma::uword j = 0; j < J; ++j) {
            const arma::vec r = y[j] - X[j] * (beta + m[j]);
            sse += arma::dot(r, r) + arma::trace(X[j] * V[j] * X[j].t());
        }
        const double change = arma::abs(beta - f.beta).max() + std::abs(sse / N - f.sigma2);
        f = {beta, S / static_cast<double>(J), sse / N};
        if (change < 1e-12) break;
    }
    return f;
}

}  // namespace

TEST_F(McmcSampler, RandomSlopeOfAFixedPredictorAgreesWithMaximumLikelihood) {
    // y = 1 + 0.5 x + u0 + u1 x + e over 100 clusters of 10, with x declared
    // FIXED and 10% of y missing at random. Missing outcomes carry no
    // information here, so the posterior must sit near the maximum-likelihood
    // fit of the observed rows: with 100 clusters the two differ by far less
    // than a posterior standard deviation, the variance components a little
    // more (the posterior mean of a variance lies above its mode).
    telvo::Random r(23, 0);
    const int J = 100, n = 10;
    const arma::mat L = arma::chol(arma::mat{{0.5, 0.1}, {0.1, 0.25}}, "lower");
    Csv csv("g,y,x");
    std::vector<arma::mat> X(J);
    std::vector<arma::vec> y(J);
    for (int j = 0; j < J; ++j) {
        const arma::vec u = L * arma::vec{r.normal(r.engine), r.normal(r.engine)};
        std::vector<double> xs, ys;
        for (int i = 0; i < n; ++i) {
            const double x = r.normal(r.engine);
            const double value = 1.0 + u[0] + (0.5 + u[1]) * x + r.normal(r.engine);
            const bool missing = r.runif() < 0.1;
            if (!missing) {
                xs.push_back(x);
                ys.push_back(value);
            }
            csv.text << j + 1 << ",";
            csv.cell(value, missing, false);
            csv.cell(x, false, true);
        }
        X[j] = arma::join_rows(arma::ones(xs.size()), arma::vec(xs));
        y[j] = arma::vec(ys);
    }
    const MixedFit ml = fitMixed(X, y);

    build("CLUSTERID: g; FIXED: x; MODEL: y ~ x | x;", csv.text.str());
    auto s = sampler(variables, matrix, models, 1, 1);
    const arma::mat draws = run(*s, 1000, 6000);
    // Random-effect covariance (lower triangle), residual variance, intercept,
    // slope; the derived quantities that follow are not compared.
    ASSERT_GE(draws.n_rows, 6u);
    struct Check {
        arma::uword row;
        double ml;
        double sds;
    };
    const std::vector<Check> checks = {{0, ml.Sigma(0, 0), 1.0},  {1, ml.Sigma(1, 0), 1.0},  {2, ml.Sigma(1, 1), 1.0},
                                       {3, ml.sigma2, 0.25},      {4, ml.beta[0], 0.25},     {5, ml.beta[1], 0.25}};
    for (const Check& c : checks) {
        const Posterior p = posterior(draws, c.row);
        EXPECT_NEAR(p.mean, c.ml, c.sds * p.sd + 4.0 * p.error) << "parameter " << c.row;
    }
}
