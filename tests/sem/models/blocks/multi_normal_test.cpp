// telvo::sem::MultiNormal built with the factory's arguments: its parameter
// layout, wiring and refusals, its own conditional, its draw against the
// closed-form posterior of a complete-data multivariate regression, and its
// imputations against the residual block of the same model.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/models/blocks/multi_factor.hpp"
#include "sem/models/blocks/multi_normal.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::meanOf;
using telvo::test::MockEstimator;

// Setting 2 in both places is the prior under which the closed-form degrees of freedom used below
// hold. It sits at namespace scope because the models receive it as a bare pointer.
const int prior2[2] = {2, 2};
// An empty pointer still takes up an outcome's turn in addDist, which is how a test passes over an
// outcome that needs no solver.
const std::shared_ptr<autosolver::solver<autosolver::normal>> noSolver;

// Columns: 0 the constant, 1 x, 2 y1, 3 y2; y = 1 + 0.5 x + e, e ~ N(0, Sigma).
arma::mat regressionData(const arma::uword& n, telvo::Random& rng) {
    // The fill leaves column 0 as the constant; the other three columns are overwritten below.
    arma::mat data(n, 4, arma::fill::ones);
    data.col(1) = rng.randn(static_cast<int>(n), 1);
    // chol gives the upper factor R with R'R = Sigma, so independent normal rows multiplied by R
    // on the right have covariance Sigma.
    const arma::mat E = rng.randn(static_cast<int>(n), 2) * arma::chol(arma::mat{{1.0, 0.5}, {0.5, 2.0}});
    data.cols(2, 3) = 1.0 + 0.5 * arma::repmat(data.col(1), 1, 2) + E;
    return data;
}

// The list impute needs one entry per outcome, holding the rows to impute, and an empty entry
// marks a complete outcome. Outcomes are columns 2 and 3, and both are regressed on columns 0 and
// 1.
std::shared_ptr<MultiNormal> multiNormal(const MockEstimator& parent, const Hierarchy& h,
                                         const std::vector<arma::uvec>& impute, bool drawSigma = true) {
    return std::make_shared<MultiNormal>(&parent, impute, std::vector<unsigned>{2, 3}, arma::uvec{0, 1},
                                         std::vector<estimator::compute>{}, 0u, 0u, h.index, prior2, drawSigma, false);
}

TEST(MultiNormal, LayoutWiringAndRefusals) {
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    Hierarchy h(4, {});
    auto m = multiNormal(parent, h, {arma::uvec{1}, arma::uvec()});
    // Three distinct elements of a 2 x 2 covariance, plus two coefficients for each of two
    // outcomes.
    EXPECT_EQ(m->n_estimated(), 3u + 4u);
    m->addStarts(arma::vec{1.0, 0.2, 3.0, 10, 11, 20, 21});
    // Starts: the lower triangle row by row, then the coefficients column by column.
    EXPECT_TRUE(arma::approx_equal(m->sigma, arma::mat{{1.0, 0.2}, {0.2, 3.0}}, "absdiff", 0.0));
    // The order differs from that of the starts: params() puts both variances ahead of the
    // covariance, so 1.0, 0.2, 3.0 comes back as 1.0, 3.0, 0.2.
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{1.0, 3.0, 0.2, 10, 11, 20, 21}, "absdiff", 0.0));
    EXPECT_EQ(m->params(arma::mat()).n_elem, 7u + 3u);
    // One of the four units is listed for y1, which is 25 percent, and none for y2.
    EXPECT_EQ(m->getMissingPercents(), (std::vector<double>{25.0, 0.0}));
    EXPECT_TRUE(std::isnan(m->getMissingPercent()));
    EXPECT_EQ(m->tuning[0].multiplier, 3.0);

    // Own conditional of each outcome given the other.
    m->sigma = arma::mat{{1.0, 0.5}, {0.5, 2.0}};
    // With zero coefficients the residuals are the outcome columns themselves, so each conditional
    // mean below is just the weighted other outcome.
    m->beta.zeros();
    const arma::mat data{{1, 0.5, 2.0, 1.0}, {1, -1, -1.0, 3.0}, {1, 2, 0.0, 0.0}, {1, 0, 1.0, -2.0}};
    const autosolver::normal y1 = m->dist_self(data, autosolver::normal(), 0);
    const autosolver::normal y2 = m->dist_self(data, autosolver::normal(), 1);
    // The variance of y1 given y2 is 1 - 0.5^2 / 2 = 0.875, and that of y2 given y1 is 2 - 0.5^2 /
    // 1 = 1.75.
    EXPECT_NEAR(y1.variance[0], 0.875, 1e-12);
    EXPECT_NEAR(y2.variance[0], 1.75, 1e-12);
    // The weights are the covariance over the other outcome's variance: 0.5 / 2 = 0.25 here and
    // 0.5 / 1 = 0.5 below. In the first row y2 = 1 gives y1 a mean of 0.25.
    EXPECT_TRUE(arma::approx_equal(y1.mean, 0.25 * data.col(3), "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(y2.mean, 0.5 * data.col(2), "absdiff", 1e-12));

    // The k-th accepted solver is outcome k's, led by its own conditional.
    m->addDist(noSolver, distribution_type::predictor_term);
    m->addDist(std::make_shared<autosolver::solver<autosolver::normal>>(&stream), distribution_type::predictor_term);
    EXPECT_FALSE(m->solvers[0]);
    ASSERT_TRUE(m->solvers[1]);
    // The solver was handed over without terms, so the single one was put there by addDist.
    EXPECT_EQ(m->solvers[1]->terms.size(), 1u);
    // Both outcomes have had their turn, so a third call is refused even with an empty pointer.
    EXPECT_THROW(m->addDist(noSolver, distribution_type::predictor_term), telvo::error_debug);
    // One impute list for two outcomes is refused at construction.
    EXPECT_THROW(MultiNormal(&parent, {arma::uvec()}, {2, 3}, arma::uvec{0}, {}, 0u, 0u, h.index, prior2, true, false),
                 telvo::error_debug);
    // Construction accepts a fixed variance; the refusal comes only at the first draw.
    auto fixedVariance = multiNormal(parent, h, {arma::uvec(), arma::uvec()}, false);
    arma::mat d = data;
    try {
        fixedVariance->draw(d);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Currently cannot fix variance for multivariate factors.");
    }
    EXPECT_THROW(m->addMulti(nullptr), telvo::error_debug);
    EXPECT_THROW(m->constraint(parameter_type::fixed_coefficient, 0, 0), telvo::error_debug);
}

// Complete data: Sigma | Y ~ IW(n - k - q - 1, S) and the coefficients are
// centred on least squares.
TEST(MultiNormal, CompleteDataDrawsHaveTheClosedFormPosterior) {
    telvo::Random stream(29, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 150;
    arma::mat data = regressionData(n, stream);
    Hierarchy h(n, {});
    // Nothing is missing, so the model can draw without any call to addDist.
    auto m = multiNormal(parent, h, {arma::uvec(), arma::uvec()});
    const arma::mat X = data.cols(0, 1), Y = data.cols(2, 3);
    const arma::mat Bhat = arma::solve(X, Y);
    const arma::mat S = (Y - X * Bhat).t() * (Y - X * Bhat);
    // An IW(v, S) matrix of size q has mean S / (v - q - 1). With n = 150 and k = q = 2, v is 145
    // and the divisor is 142, as computed here.
    const arma::mat expected = S / static_cast<double>(n - 2 - 2 * 2 - 2);
    const arma::uword T = 8000;
    arma::mat draws(T, 4);
    for (arma::uword t = 0; t < 200 + T; ++t) {
        m->draw(data);
        // The first 200 sweeps are dropped as burn-in. Rows of beta are predictors and columns are
        // outcomes, so beta(1, 1) is the slope of y2 on x and matches Bhat(1, 1).
        if (t >= 200) draws.row(t - 200) = arma::rowvec{m->sigma(0, 0), m->sigma(0, 1), m->sigma(1, 1), m->beta(1, 1)};
    }
    expectWithinMc(draws.col(0), meanOf, expected(0, 0), "sigma11");
    expectWithinMc(draws.col(1), meanOf, expected(0, 1), "sigma12");
    expectWithinMc(draws.col(2), meanOf, expected(1, 1), "sigma22");
    expectWithinMc(draws.col(3), meanOf, Bhat(1, 1), "slope of y2");
}

// With a quarter of y1 missing the regression, imputing from its own
// conditional, and the residual block of two normal members target the same
// posterior.
TEST(MultiNormal, MissingOutcomesAgreeWithTheResidualBlock) {
    telvo::Random stream(31, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 160;
    arma::mat data = regressionData(n, stream);
    // Rows 0, 4, ..., 156, which is 40 of the 160 units.
    const arma::uvec missing = arma::regspace<arma::uvec>(0, 4, n - 1);
    Hierarchy h(n, {});

    arma::mat regressionRun = data;
    // Overwriting the true values keeps both samplers from seeing them; 1.0 is merely where the
    // imputations start.
    regressionRun(missing, arma::uvec{2}).fill(1.0);
    auto m = multiNormal(parent, h, {missing, arma::uvec()});
    // The order of these two calls matters: the first serves y1, which has missing values, and the
    // second passes over the complete y2.
    m->addDist(std::make_shared<autosolver::solver<autosolver::normal>>(&stream), distribution_type::predictor_term);
    m->addDist(noSolver, distribution_type::predictor_term);

    // Copied after the overwrite so that both runs start from the same data, and kept separate so
    // that neither sampler works on the other's imputations.
    arma::mat blockRun = regressionRun;
    auto y1 = std::make_shared<Normal>(&parent, missing, 2u, arma::uvec{0, 1}, std::vector<estimator::compute>{},
                                       std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                       std::vector<arma::uvec>{}, 0u, 0u, h.index, prior2, true, true,
                                       std::vector<unsigned>{});
    auto y2 = std::make_shared<Normal>(&parent, arma::uvec(), 3u, arma::uvec{0, 1}, std::vector<estimator::compute>{},
                                       std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                       std::vector<arma::uvec>{}, 0u, 0u, h.index, prior2, true, true,
                                       std::vector<unsigned>{});
    auto block = std::make_shared<MultiUnstruct>(&parent, std::vector<std::shared_ptr<estimator::Outcome>>{y1, y2}, 0u,
                                                 h.index, prior2, arma::uvec(), arma::vec());
    block->register_ptrs();

    const arma::uword T = 10000;
    arma::mat a(T, 3), b(T, 3);
    for (arma::uword t = 0; t < 500 + T; ++t) {
        // One call here does the work of the three below, where each member draws its own part
        // first and the block then draws the covariance given their residuals.
        m->draw(regressionRun);
        y1->draw(blockRun);
        y2->draw(blockRun);
        block->draw(blockRun);
        if (t < 500) continue;
        a.row(t - 500) = arma::rowvec{m->sigma(0, 0), m->sigma(0, 1), m->beta(1, 0)};
        // Same order as the row above: variance of y1, covariance, slope of y1 on x. The
        // regression keeps that slope in a matrix, the member in a vector.
        b.row(t - 500) = arma::rowvec{block->sigma(0, 0), block->sigma(0, 1), y1->beta[1]};
    }
    for (arma::uword k = 0; k < 3; ++k) {
        const auto x = telvo::test::batchMeans(a.col(k), meanOf);
        const auto y = telvo::test::batchMeans(b.col(k), meanOf);
        // Both sides are simulation estimates, so their standard errors combine as a root sum of
        // squares. Errors of 0.003 and 0.004 give 0.005 and allow a gap of 0.02.
        EXPECT_NEAR(x.value, y.value, 4.0 * std::hypot(x.se, y.se)) << "parameter " << k;
    }
}

TEST(MultiNormal, FactorVariantDrawsEveryUnitAndNamesItsClass) {
    telvo::Random stream(37, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 50;
    arma::mat data = regressionData(n, stream);
    Hierarchy h(n, {});
    MultiFactor f(&parent, {2, 3}, arma::uvec{0, 1}, {}, 0u, 0u, h.index, prior2, true, false);
    EXPECT_EQ(f.tuning[0].multiplier, std::sqrt(5.0));
    EXPECT_EQ(f.tuning[1].kind, 4);
    // The constructor takes no impute lists: every unit of a factor counts as missing. All
    // outcomes then share one percentage, so the single-value form answers 100 where the
    // regression above gave NaN.
    EXPECT_EQ(f.getMissingPercents(), (std::vector<double>{100.0, 100.0}));
    EXPECT_EQ(f.getMissingPercent(), 100.0);
    // Without solvers every unit of both factors takes a Metropolis step,
    // scored here by the model's own likelihood.
    auto own = new estimator::likelihood;
    // The scoring function has to be in place before draw, since the Metropolis steps accept or
    // reject by it.
    own->functions.push_back(f.likelihoodFunc(estimator::observations));
    f.addLL(own, estimator::observations);
    f.draw(data);
    // A single draw tries each of the 50 units once per factor, and each factor counts in its own
    // tuning record.
    EXPECT_EQ(f.tuning[0].tried, n);
    EXPECT_EQ(f.tuning[1].tried, n);
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { f.addTransform(estimator::transform()); }, "Cannot perform transformations on multivariate factor."},
        {[&] { f.addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in MultiFactor variables."},
        {[&] { f.likelihoodFunc(1u, estimator::observations); }, "ERROR: Cannot obtain likelihood for MultiFactor variables."},
        {[&] { f.addLL(new estimator::likelihood, estimator::random_effects); },
         "Unable to set randomEffect optimization for MultiFactor."},
    };
    // The message is compared as well as the type, because the refusals share one exception class
    // and only the text tells them apart.
    for (const auto& [call, message] : rows) {
        try {
            call();
            ADD_FAILURE() << "no error for " << message;
        } catch (const telvo::error_debug& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace telvo::sem
