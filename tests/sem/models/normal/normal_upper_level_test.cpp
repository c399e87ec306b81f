// Normal outcome models whose outcome lives above the data rows (a school
// variable w ~ z beside a student model y ~ x w), assembled as a run
// assembles them: their marginal and conditional likelihoods against dense
// textbook densities, the exact full conditional of a missing school value
// against its closed form and against the Metropolis path, the Metropolis
// random effects of a district level against the Gibbs path, and the reach
// of the heterogeneous-variance model.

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
#include "sem/models/normal/normal_hev.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/app/setup/run_test_support.hpp"
#include "tests/sem/simulated_data.hpp"
#include "tests/sem/test_sampler.hpp"

namespace {

using telvo_test::Csv;
using telvo_test::mcse;

using telvo::sem::Normal;

// log N(e; 0, V) by the textbook formula.
double denseLogDensity(const arma::vec& e, const arma::mat& V) {
    double logDet = 0.0, sign = 0.0;
    arma::log_det(logDet, sign, V);
    return -0.5 * (e.n_elem * std::log(2.0 * M_PI) + logDet + arma::dot(e, arma::solve(V, e)));
}

double logNormal(const double& e, const double& v) { return -0.5 * (std::log(2.0 * M_PI * v) + e * e / v); }

// One school-level and one student-level variable per row: the school value
// w_j = 1 + 0.7 z_j + v_d + e_j (v a district effect when there are
// districts), y = 0.5 + 0.5 x + 0.4 w + u_j + e, and a spare column s of
// zeros that no model uses.
struct Design {
    std::vector<arma::uword> districtOf, schoolOf;  // per row
    std::vector<bool> wMissing;                     // per row
    std::string csv;
};

Design simulate(const std::vector<std::vector<int>>& studentsPerSchool, const double& missingShare,
                const unsigned& seed, const bool& districts) {
    telvo::Random r(seed, 0);
    Design out;
    Csv csv(districts ? "d,g,y,x,w,z,s" : "g,y,x,w,z,s");
    arma::uword school = 0;
    for (arma::uword d = 0; d < studentsPerSchool.size(); ++d) {
        const double v = districts ? std::sqrt(0.3) * r.normal(r.engine) : 0.0;
        for (const int n : studentsPerSchool[d]) {
            const double z = r.normal(r.engine);
            const double w = 1.0 + 0.7 * z + v + std::sqrt(0.5) * r.normal(r.engine);
            const bool miss = r.runif() < missingShare;
            const double u = std::sqrt(0.3) * r.normal(r.engine);
            for (int i = 0; i < n; ++i) {
                const double x = r.normal(r.engine);
                if (districts) csv.text << d + 1 << ",";
                csv.text << d * 100 + school + 1 << ",";
                csv.cell(0.5 + 0.5 * x + 0.4 * w + u + r.normal(r.engine), false, false);
                csv.cell(x, false, false);
                csv.cell(w, miss, false);
                csv.cell(z, false, false);
                csv.cell(0.0, false, true);
                out.districtOf.push_back(d);
                out.schoolOf.push_back(school);
                out.wMissing.push_back(miss);
            }
            ++school;
        }
    }
    out.csv = csv.text.str();
    return out;
}

class NormalUpperLevel : public RunSetupTest {
protected:
    void SetUp() override {
        RunSetupTest::SetUp();
        savedAutosolver = telvo::sem::Estimator::use_autosolver;
        savedEss = telvo::sem::estimator::Outcome::ess_sampler;
    }
    void TearDown() override {
        telvo::sem::Estimator::use_autosolver = savedAutosolver;
        telvo::sem::estimator::Outcome::ess_sampler = savedEss;
            RunSetupTest::TearDown();
    }

    // One chain's sampler, built in the run driver's order.
    std::unique_ptr<telvo::sem::Mcmc> sampler(const int& chain = 1) {
        return telvo_test::testSampler(variables, matrix, models, 5, chain);
    }

    arma::uword column(const std::string& name) const {
        const auto v = variables.find(name);
        EXPECT_TRUE(v) << name;
        return telvo::data::variable::index(v);
    }

    // The outcome model of a column and the position of its first parameter.
    struct Found {
        std::shared_ptr<telvo::sem::estimator::Outcome> model;
        arma::uword offset = 0;
    };
    static Found modelOf(telvo::sem::Mcmc& s, const arma::uword& outcomeColumn) {
        auto& set = dynamic_cast<telvo::sem::Outcomes&>(*s.estimator);
        Found f;
        arma::uword offset = 0;
        for (const auto& m : set.models) {
            if (m->outcomes.n_elem == 1 && m->outcomes[0] == outcomeColumn) {
                f.model = m;
                f.offset = offset;
            }
            offset += m->params(s.data).n_elem;
        }
        EXPECT_TRUE(f.model) << "column " << outcomeColumn << " has a model";
        return f;
    }

    bool savedAutosolver = true;
    bool savedEss = false;
};

// The kept parameter vectors, one column per iteration; the tuning of the
// Metropolis steps runs every 100 iterations in the first half of burn-in.
arma::mat run(telvo::sem::Mcmc& s, int burn, int keep, const std::function<void(arma::uword)>& after = {}) {
    for (int i = 0; i < burn; ++i) {
        s.oneRep();
        if (i < burn / 2 && (i + 1) % 100 == 0) s.tune();
    }
    arma::mat draws(s.getParams().n_elem, keep);
    for (int i = 0; i < keep; ++i) {
        s.oneRep();
        draws.col(i) = s.getParams();
        if (after) after(static_cast<arma::uword>(i));
    }
    return draws;
}

}  // namespace

// A fixed state of both models of a three-level design (students in schools
// in districts) and of a two-level one. The likelihood cube has one row per
// top cluster: w's marginal is its schools' residuals under s2_w I plus the
// district variance between every pair of schools of the district; y's is
// its students' residuals under s2_y I plus the school variance between
// students of one school and the district variance between all students of
// the district (with random slopes, z_a' S z_b between rows a and b). The
// conditional values add up the row densities given the random effects.
TEST_F(NormalUpperLevel, LikelihoodCubeOfASchoolLevelOutcomeMatchesDenseDensities) {
    struct Case {
        const char* name;
        bool districts;
        bool slope;  // y has a random slope of x at every random level
        std::vector<std::vector<int>> students;
    };
    const std::vector<Case> cases = {
        {"three levels", true, false, {{2, 3}, {3, 1, 2}, {2}}},
        {"three levels, random slopes", true, true, {{2, 3}, {3, 1, 2}, {2}}},
        // Five schools: four would leave y's school variance, beside the
        // intercept and the school-level w, too few schools under PRIOR2.
        {"two levels", false, false, {{2, 3, 1, 4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Design design = simulate(c.students, 0.0, 31, c.districts);
        build(std::string(c.districts ? "CLUSTERID: g d;" : "CLUSTERID: g;") + " FIXED: x z; MODEL: w ~ z; y ~ x w" +
                  (c.slope ? " | x;" : ";"),
              design.csv);
        auto s = sampler();
        const arma::uword yc = column("y"), xc = column("x"), wc = column("w"), zc = column("z");
        auto& w = dynamic_cast<Normal&>(*modelOf(*s, wc).model);
        auto& y = dynamic_cast<Normal&>(*modelOf(*s, yc).model);
        ASSERT_EQ(w.level, 1u);
        ASSERT_EQ(w.levels, c.districts ? 1u : 0u);
        ASSERT_EQ(y.levels, c.districts ? 2u : 1u);

        const arma::uword J = design.schoolOf.back() + 1, C = c.districts ? c.students.size() : J;
        w.beta = {0.9, 0.6};
        w.sigma2 = 0.45;
        y.beta = {0.4, 0.55, 0.35};
        y.sigma2 = 0.8;
        const double tauW = 0.2;
        const arma::uword q = c.slope ? 2 : 1;
        const arma::mat school = arma::mat{{0.25, 0.05}, {0.05, 0.15}}.submat(0, 0, q - 1, q - 1);
        const arma::mat district = arma::mat{{0.35, -0.04}, {-0.04, 0.1}}.submat(0, 0, q - 1, q - 1);
        ASSERT_EQ(y.Sigma[0].n_rows, q);
        y.Sigma[0] = school;
        y.Us[0] = arma::reshape(arma::linspace(-0.5, 0.6, J * q), J, q);
        if (c.districts) {
            w.Sigma[0] = arma::mat(1, 1, arma::fill::value(tauW));
            w.Us[0] = arma::linspace(-0.3, 0.4, C);
            y.Sigma[1] = district;
            y.Us[1] = arma::reshape(arma::linspace(0.2, -0.2, C * q), C, q);
        }
        const arma::mat& data = s->data;
        auto& set = dynamic_cast<telvo::sem::Outcomes&>(*s->estimator);
        const arma::cube cube = set.likelihood(data);
        ASSERT_EQ(cube.n_rows, C);
        ASSERT_EQ(cube.n_slices, 3u) << "w, y and their sum";
        const arma::uword wSlice = set.models[0].get() == &w ? 0 : 1, ySlice = 1 - wSlice;

        // The top cluster of every row (its district, or its school).
        std::vector<arma::uword> top(data.n_rows);
        for (arma::uword i = 0; i < data.n_rows; ++i) top[i] = c.districts ? design.districtOf[i] : design.schoolOf[i];
        for (arma::uword k = 0; k < C; ++k) {
            std::vector<arma::uword> students, schools;
            for (arma::uword i = 0; i < data.n_rows; ++i)
                if (top[i] == k) {
                    students.push_back(i);
                    if (schools.empty() || design.schoolOf[schools.back()] != design.schoolOf[i]) schools.push_back(i);
                }
            // w: one row per school.
            const arma::uword m = schools.size();
            arma::vec ew(m);
            double wConditional = 0.0;
            for (arma::uword a = 0; a < m; ++a) {
                const arma::uword i = schools[a];
                ew[a] = data(i, wc) - 0.9 - 0.6 * data(i, zc);
                wConditional += logNormal(ew[a] - (c.districts ? w.Us[0](k, 0) : 0.0), 0.45);
            }
            arma::mat Vw = 0.45 * arma::eye(m, m);
            if (c.districts) Vw += tauW;
            // y: one row per student.
            const arma::uword n = students.size();
            arma::vec ey(n);
            arma::mat Vy = 0.8 * arma::eye(n, n);
            double yConditional = 0.0;
            // The random terms of a row: the intercept, and x with slopes.
            auto terms = [&](const arma::uword& i) {
                return c.slope ? arma::vec{1.0, data(i, xc)} : arma::vec{1.0};
            };
            for (arma::uword a = 0; a < n; ++a) {
                const arma::uword i = students[a];
                ey[a] = data(i, yc) - 0.4 - 0.55 * data(i, xc) - 0.35 * data(i, wc);
                double effects = arma::dot(y.Us[0].row(design.schoolOf[i]), terms(i));
                if (c.districts) effects += arma::dot(y.Us[1].row(k), terms(i));
                yConditional += logNormal(ey[a] - effects, 0.8);
                for (arma::uword b = 0; b < n; ++b) {
                    const arma::uword h = students[b];
                    if (design.schoolOf[i] == design.schoolOf[h]) Vy(a, b) += arma::dot(terms(i), school * terms(h));
                    if (c.districts) Vy(a, b) += arma::dot(terms(i), district * terms(h));
                }
            }
            const double wMarginal = denseLogDensity(ew, Vw), yMarginal = denseLogDensity(ey, Vy);
            EXPECT_NEAR(cube(k, 0, wSlice), wMarginal, 1e-9) << "w marginal, cluster " << k;
            EXPECT_NEAR(cube(k, 0, ySlice), yMarginal, 1e-9) << "y marginal, cluster " << k;
            EXPECT_NEAR(cube(k, 1, wSlice), wConditional, 1e-9) << "w conditional, cluster " << k;
            EXPECT_NEAR(cube(k, 1, ySlice), yConditional, 1e-9) << "y conditional, cluster " << k;
            EXPECT_NEAR(cube(k, 0, 2), wMarginal + yMarginal, 1e-9);
            EXPECT_NEAR(cube(k, 1, 2), wConditional + yConditional, 1e-9);
        }
    }
}

// w is missing at some schools and predicts y: with fixed parameters the
// full conditional of a missing w_j is the product of its own predictive
// normal N(b0 + b1 z_j, s2_w) and of the likelihood of its students' y, in
// which w_j enters with slope c:
//   precision = 1/s2_w + n_j c^2 / s2_y,
//   mean = (mu_j / s2_w + c sum_i (y_ij - a - bx x_ij - u_j) / s2_y) / precision.
TEST_F(NormalUpperLevel, ExactConditionalOfAMissingSchoolValueFoldsItsStudentsIntoOneNormal) {
    // Two levels, and three with district effects in both models' means.
    for (const bool districts : {false, true}) {
        SCOPED_TRACE(districts ? "three levels" : "two levels");
        const std::vector<std::vector<int>> students =
            districts ? std::vector<std::vector<int>>{{3, 1, 4}, {2, 5}, {2, 3, 1}}
                      : std::vector<std::vector<int>>{{3, 1, 4, 2, 5, 2, 3, 1}};
        const Design design = simulate(students, 0.4, 47, districts);
        ASSERT_TRUE(telvo::sem::Estimator::use_autosolver);
        build(std::string(districts ? "CLUSTERID: g d;" : "CLUSTERID: g;") + " FIXED: x z; MODEL: w ~ z; y ~ x w;",
              design.csv);
        auto s = sampler();
        const arma::uword yc = column("y"), xc = column("x"), wc = column("w"), zc = column("z");
        auto& w = dynamic_cast<Normal&>(*modelOf(*s, wc).model);
        auto& y = dynamic_cast<Normal&>(*modelOf(*s, yc).model);
        ASSERT_TRUE(w.solver) << "w's missing values have an exact conditional";
        ASSERT_FALSE(w.missingRows.is_empty());
        const arma::uword J = design.schoolOf.back() + 1, D = students.size();

        w.beta = {0.9, 0.6};
        w.sigma2 = 0.45;
        y.beta = {0.4, 0.55, 0.8};
        y.sigma2 = 0.7;
        y.Us[0] = arma::linspace(-0.4, 0.5, J);
        if (districts) {
            w.Us[0] = arma::linspace(0.3, -0.3, D);
            y.Us[1] = arma::linspace(-0.2, 0.25, D);
        }
        const arma::mat& data = s->data;
        const telvo::sem::autosolver::normal folded = w.solver->distribution(data);
        ASSERT_EQ(folded.mean.n_elem, J) << "one normal per school";
        arma::vec mean(J), variance(J);
        for (arma::uword j = 0; j < J; ++j) {
            double sum = 0.0, n = 0.0, own = 0.0;
            for (arma::uword i = 0; i < data.n_rows; ++i) {
                if (design.schoolOf[i] != j) continue;
                const arma::uword d = design.districtOf[i];
                sum += data(i, yc) - 0.4 - 0.55 * data(i, xc) - y.Us[0](j, 0) - (districts ? y.Us[1](d, 0) : 0.0);
                own = 0.9 + 0.6 * data(i, zc) + (districts ? w.Us[0](d, 0) : 0.0);
                ++n;
            }
            const double precision = 1.0 / 0.45 + n * 0.64 / 0.7;
            variance[j] = 1.0 / precision;
            mean[j] = (own / 0.45 + 0.8 * sum / 0.7) / precision;
        }
        EXPECT_TRUE(arma::approx_equal(folded.mean, mean, "absdiff", 1e-10));
        EXPECT_TRUE(arma::approx_equal(folded.variance, variance, "absdiff", 1e-10));

        // The draws of the missing schools follow it: 4000 draws, mean within
        // 4 standard errors, variance within 4 standard errors of the sample
        // variance (2 v^2 / (n - 1)).
        const arma::uword K = 4000;
        arma::mat draws(w.missingRows.n_elem, K);
        for (arma::uword k = 0; k < K; ++k) draws.col(k) = w.solver->draw(data, w.missingRows);
        for (arma::uword m = 0; m < w.missingRows.n_elem; ++m) {
            const arma::uword j = w.missingRows[m];
            const arma::rowvec x = draws.row(m);
            EXPECT_NEAR(arma::mean(x), mean[j], 4.0 * std::sqrt(variance[j] / K)) << "school " << j;
            EXPECT_NEAR(arma::var(x), variance[j], 4.0 * variance[j] * std::sqrt(2.0 / (K - 1))) << "school " << j;
        }
    }
}

// The same posterior with the exact solver and with the random-walk
// Metropolis or elliptical slice step that replaces it when the autosolver
// is switched off: the posterior means of w's parameters and of every
// imputed school value agree within their Monte Carlo errors.
TEST_F(NormalUpperLevel, SolverAndMetropolisImputationsOfASchoolValueAgree) {
    const std::vector<std::vector<int>> students = {std::vector<int>(40, 4)};
    const Design design = simulate(students, 0.25, 53, false);
    struct Result {
        arma::vec mean, error;
    };
    auto runWith = [&](const bool& solver, const bool& ess) {
        telvo::sem::Estimator::use_autosolver = solver;
        telvo::sem::estimator::Outcome::ess_sampler = ess;
        build("CLUSTERID: g; FIXED: x z; MODEL: w ~ z; y ~ x w;", design.csv);
        auto s = sampler();
        const arma::uword wc = column("w");
        const Found f = modelOf(*s, wc);
        auto& w = dynamic_cast<Normal&>(*f.model);
        EXPECT_EQ(static_cast<bool>(w.solver), solver);
        EXPECT_TRUE(w.valueLL) << "w's own and y's likelihoods drive the Metropolis step";
        const arma::uvec firstRows = *w.clusterIndex.firstRows;
        const arma::uvec rows = firstRows.elem(w.missingRows);
        const int keep = 6000;
        arma::mat values(rows.n_elem, keep);
        const arma::mat draws = run(*s, 1000, keep, [&](arma::uword i) { values.col(i) = s->data.col(wc).eval().elem(rows); });
        if (!solver && !ess) {
            const double rate = static_cast<double>(w.imputeTuner.accepted) / w.imputeTuner.tried;
            EXPECT_GT(rate, 0.2) << "the tuned random walk moves";
        }
        arma::mat all = arma::join_cols(draws.rows(f.offset, f.offset + 2), values);
        Result r;
        r.mean = arma::mean(all, 1);
        r.error.set_size(all.n_rows);
        for (arma::uword k = 0; k < all.n_rows; ++k) r.error[k] = mcse(all.row(k));
        return r;
    };
    const Result exact = runWith(true, false);
    ASSERT_GT(exact.mean.n_elem, 5u) << "some schools are missing";
    for (const bool ess : {false, true}) {
        SCOPED_TRACE(ess ? "elliptical slice" : "random walk");
        const Result other = runWith(false, ess);
        ASSERT_EQ(exact.mean.n_elem, other.mean.n_elem);
        for (arma::uword k = 0; k < exact.mean.n_elem; ++k)
            EXPECT_NEAR(exact.mean[k], other.mean[k], 4.0 * std::hypot(exact.error[k], other.error[k]))
                << (k < 3 ? "parameter " : "imputed school value ") << k;
    }
}

// District effects of w ~ z drawn by Metropolis steps, as when other models
// use them, written into a data column (here a spare column that no model
// reads, so the target is the Gibbs posterior): the posterior of w's
// parameters matches the Gibbs path within Monte Carlo error, and the column
// holds every row's district effect.
TEST_F(NormalUpperLevel, MetropolisDistrictEffectsOfASchoolLevelModelAgreeWithGibbs) {
    std::vector<std::vector<int>> students(30, std::vector<int>(4, 3));
    const Design design = simulate(students, 0.2, 59, true);
    struct Result {
        arma::vec mean, error;
    };
    auto runWith = [&](const bool& metropolis) {
        build("CLUSTERID: g d; FIXED: x z; MODEL: w ~ z; y ~ x w;", design.csv);
        auto s = sampler();
        const Found f = modelOf(*s, column("w"));
        auto& w = dynamic_cast<Normal&>(*f.model);
        EXPECT_EQ(w.levels, 1u);
        const arma::uword spare = column("s");
        if (metropolis) w.addIndicator(arma::uvec{spare}, telvo::sem::estimator::random_indicators);
        const arma::mat draws = run(*s, 1000, 6000);
        Result r;
        if (metropolis) {
            const double rate = static_cast<double>(w.effectTuners[0].accepted) / w.effectTuners[0].tried;
            EXPECT_GT(rate, 0.3);
            EXPECT_LT(rate, 0.7);
            arma::vec expected(s->data.n_rows);
            for (arma::uword i = 0; i < expected.n_elem; ++i) expected[i] = w.Us[0](design.districtOf[i], 0);
            EXPECT_TRUE(arma::approx_equal(arma::vec(s->data.col(spare)), expected, "absdiff", 0.0))
                << "every row holds its district's effect";
        }
        // District variance, residual variance, intercept, slope of w.
        const arma::mat mine = draws.rows(f.offset, f.offset + 3);
        r.mean = arma::mean(mine, 1);
        r.error.set_size(mine.n_rows);
        for (arma::uword k = 0; k < mine.n_rows; ++k) r.error[k] = mcse(mine.row(k));
        return r;
    };
    const Result gibbs = runWith(false);
    const Result metropolis = runWith(true);
    for (arma::uword k = 0; k < gibbs.mean.n_elem; ++k)
        EXPECT_NEAR(gibbs.mean[k], metropolis.mean[k], 4.0 * std::hypot(gibbs.error[k], metropolis.error[k]))
            << "parameter " << k;
}

// A named random effect of the district intercept, used by the student
// model, sends the run through the same path from the input file: the
// effects reach their data column and the step is tuned into its band.
TEST_F(NormalUpperLevel, ANamedDistrictEffectOfASchoolLevelOutcomeIsDrawnByMetropolis) {
    std::vector<std::vector<int>> students(20, std::vector<int>(3, 3));
    const Design design = simulate(students, 0.2, 60, true);
    build("CLUSTERID: g d; FIXED: x z; RANDOMEFFECT: v = w[d]; MODEL: w ~ z; y ~ x w v;", design.csv);
    auto s = sampler();
    auto& w = dynamic_cast<Normal&>(*modelOf(*s, column("w")).model);
    ASSERT_EQ(w.effectColumns.size(), 1u);
    const arma::uword v = column("v");
    EXPECT_EQ(w.effectColumns[0][0], v);
    const arma::mat draws = run(*s, 1000, 1000);
    EXPECT_TRUE(draws.is_finite());
    const double rate = static_cast<double>(w.effectTuners[0].accepted) / w.effectTuners[0].tried;
    EXPECT_GT(rate, 0.3);
    EXPECT_LT(rate, 0.7);
    for (arma::uword i = 0; i < s->data.n_rows; ++i)
        ASSERT_EQ(s->data(i, v), w.Us[0](design.districtOf[i], 0)) << "row " << i;
}

// The heterogeneous-variance model serves only a student-level outcome of a
// two-level design: OPTIONS hev gives it to y, while the school-level w
// keeps one residual variance; with three levels the option is dropped.
TEST_F(NormalUpperLevel, HeterogeneousVariancesNeverReachASchoolLevelOutcome) {
    // The input file's own validation drops the option for other designs.
    auto buildChecked = [&](const std::string& text, const std::string& data) {
        file = input(text, data);
        inFolder([&] {
            file->check();
            matrix = file->data();
            variables = file->variableList(matrix);
            variables.truncateNames();
            models = file->modelList(matrix, variables);
            file->update(matrix, variables, models);
        });
    };
    const Design two = simulate({{3, 2, 4, 3, 2, 3}}, 0.2, 61, false);
    buildChecked("CLUSTERID: g; FIXED: x z; ITERATIONS: 10; OPTIONS: hev; MODEL: w ~ z; y ~ x w;", two.csv);
    {
        auto s = sampler();
        EXPECT_TRUE(std::dynamic_pointer_cast<telvo::sem::NormalHev>(modelOf(*s, column("y")).model));
        const auto w = modelOf(*s, column("w")).model;
        EXPECT_FALSE(std::dynamic_pointer_cast<telvo::sem::NormalHev>(w));
        EXPECT_TRUE(std::dynamic_pointer_cast<Normal>(w));
    }
    const Design three = simulate({{2, 3}, {3, 2}, {2, 2}}, 0.2, 62, true);
    buildChecked("CLUSTERID: g d; FIXED: x z; ITERATIONS: 10; OPTIONS: hev; MODEL: w ~ z; y ~ x w;", three.csv);
    auto s = sampler();
    for (const char* name : {"y", "w"})
        EXPECT_FALSE(std::dynamic_pointer_cast<telvo::sem::NormalHev>(modelOf(*s, column(name)).model)) << name;
}

// A centred school value that predicts y: the predictor model of w takes
// one value per school from w's model and writes the centred copy that y's
// model reads, after every imputation step (exact, random-walk or
// elliptical slice).
TEST_F(NormalUpperLevel, ACentredSchoolValueKeepsItsCentredCopyOnEveryImputationPath) {
    const Design two = simulate({std::vector<int>(25, 3)}, 0.3, 67, false);
    const Design three = simulate(std::vector<std::vector<int>>(8, std::vector<int>(3, 3)), 0.3, 68, true);
    for (int path = 0; path < 6; ++path) {
        SCOPED_TRACE(path % 3 == 0 ? "exact" : path % 3 == 1 ? "random walk" : "elliptical slice");
        SCOPED_TRACE(path < 3 ? "grand mean, two levels" : "district mean, three levels");
        telvo::sem::Estimator::use_autosolver = path % 3 == 0;
        telvo::sem::estimator::Outcome::ess_sampler = path % 3 == 2;
        if (path < 3)
            build("CLUSTERID: g; FIXED: x z; CENTER: grandmean = w; MODEL: w ~ z; y ~ x w;", two.csv);
        else
            build("CLUSTERID: g d; FIXED: x z; CENTER: groupmean = w; MODEL: w ~ z; y ~ x w;", three.csv);
        auto s = sampler();
        ASSERT_EQ(s->predictors.size(), 1u);
        const auto& w = *s->predictors[0];
        const arma::uword wc = column("w");
        ASSERT_EQ(w.dataInd.n_elem, 1u);
        const arma::uvec firstRows = *dynamic_cast<Normal&>(*modelOf(*s, wc).model).clusterIndex.firstRows;
        for (int i = 0; i < 30; ++i) {
            s->oneRep();
            // The predictor model holds w's school values and the centred
            // copy is its derived column.
            ASSERT_TRUE(arma::approx_equal(arma::vec(w.uncenteredLevelData()),
                                           arma::vec(s->data.col(wc).eval().elem(firstRows)), "absdiff", 0.0))
                << "iteration " << i;
            ASSERT_TRUE(arma::approx_equal(s->data.col(w.dataInd[0]), arma::vec(w.data()), "absdiff", 1e-12))
                << "iteration " << i;
            if (path < 3) {
                const double grandMean = w.params()[0];
                ASSERT_TRUE(arma::approx_equal(s->data.col(w.dataInd[0]), s->data.col(wc) - grandMean, "absdiff", 1e-9))
                    << "iteration " << i;
            }
        }
    }
}
