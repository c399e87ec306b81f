// The latent factor model on small fixtures: its start state and parameter
// layout, the hooks it takes or refuses, its tuning, the lag hand-over of its
// values, and its variance decomposition.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/models/normal_fixture.hpp"
#include "tests/sem/recording_outcome.hpp"

namespace {

using telvo::sem::Factor;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;
namespace estimator = telvo::sem::estimator;

// A factor in column 0 with fixed columns `fixed` and, with clusters, a
// random intercept (column 1 holds ones).
std::unique_ptr<Factor> makeFactor(const MockEstimator& parent, const Hierarchy& h, const arma::uvec& fixed,
                                   const unsigned& nLevels, const bool& lagged = false) {
    const int priors[2] = {2, 2};
    std::vector<arma::uvec> random(nLevels, arma::uvec{1});
    std::vector<std::vector<estimator::compute>> randomComputes(nLevels);
    return std::make_unique<Factor>(&parent, 0u, fixed, std::vector<estimator::compute>{}, random, randomComputes,
                                    std::vector<arma::uvec>{}, nLevels, 0u, h.index, priors, true, true,
                                    std::vector<unsigned>(nLevels, 1u), lagged);
}

}  // namespace

TEST(Factor, StartStateLayoutAndHooks) {
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {arma::uvec{0, 0, 1, 1, 2, 2}});
    auto f = makeFactor(parent, h, arma::uvec{1, 2}, 1);
    EXPECT_EQ(f->type, telvo::data::type::latent);
    EXPECT_TRUE(f->missing);
    EXPECT_EQ(f->missingRows.n_elem, 6u) << "every unit is drawn";
    const std::vector<double> missing = f->getMissingPercents();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], 100.0);
    // One record, the values' random walk: multiplier sqrt(5), a latent imputation.
    const telvo::sem::tune_results t = f->tuneResults();
    ASSERT_EQ(t.results.size(), 1u);
    EXPECT_DOUBLE_EQ(t.results[0].multiplier, 2.23606797749979);
    EXPECT_EQ(t.results[0].kind, 4);
    EXPECT_EQ(t.results[0].reportText(), "latent imp");

    f->addStarts(arma::vec{0.4, 0.9, 7.0, 8.0});
    EXPECT_TRUE(arma::approx_equal(f->params(), arma::vec{0.4, 0.9, 7.0, 8.0}, "absdiff", 1e-15));
    EXPECT_EQ(f->n_estimated(), 2u + 1u + 1u);

    // The random-effect and indicator column lists do not apply to a factor.
    f->addIndicator(arma::uvec{3}, estimator::random_indicators);
    f->addIndicator(arma::uvec{3}, estimator::missing_indicators);
    EXPECT_TRUE(f->effectColumns.empty());
    f->addIndicator(arma::uvec{0}, estimator::indicator_coefficients);
    EXPECT_EQ(f->n_estimated(), 1u + 1u + 1u);

    // The latent output: the factor's values, then its random effects.
    arma::mat data(6, 3, arma::fill::ones);
    data.col(0) = arma::regspace(1.0, 6.0);
    const arma::mat latent = f->latent(data);
    ASSERT_EQ(latent.n_cols, 2u);
    EXPECT_TRUE(arma::approx_equal(latent.col(0), data.col(0), "absdiff", 0.0));
    EXPECT_EQ(latent(2, 1), f->Us[0](1, 0));

    // betaCovB divides the stored residual variance.
    EXPECT_DOUBLE_EQ(f->betaCovB(data, 0), 0.9 / 6.0);
}

TEST(Factor, RefusalsNameTheFactor) {
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    auto f = makeFactor(parent, h, arma::uvec{1}, 0);
    const telvo::sem::autosolver::solution none;
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { f->addLL(new estimator::likelihood(), estimator::random_effects); },
         "Unable to set randomEffect optimization for Factor."},
        {[&] { f->addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(), telvo::sem::computed_term); }, "Unable to set autosolver for Factor."},
        {[&] { f->likelihoodFunc(1u, estimator::random_effects); },
         "ERROR: Cannot obtain likelihood for Factor variables."},
        {[&] { f->distributionFunc(telvo::sem::variance_term, none, 0); },
         "Unable to get autosolver function for Factor."},
        {[&] { f->constraint(telvo::sem::parameter_type::residual_correlation, 0, 0); },
         "Unrecognized constraint for Factor model."},
        {[&] { f->compute_Us_LL(arma::mat(6, 2), 0); }, "ERROR level not correct."},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << "no refusal: " << message;
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), message.c_str());
        }
    }
    // Two likelihoods of the values: the second one is kept.
    auto* second = new estimator::likelihood();
    f->addLL(new estimator::likelihood(), estimator::observations);
    f->addLL(second, estimator::observations);
    EXPECT_EQ(f->valueLL.get(), second);
}

TEST(Factor, TuningFollowsTheTriesOfTheRandomWalk) {
    // The standard rule whenever the walk was tried, also under the
    // elliptical slice setting (a factor in a block walks even then); a
    // record without tries is left alone.
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    struct Case {
        unsigned accepted, tried;
        bool ess;
        double factor;
    };
    for (const Case c : {Case{10, 10, false, 2.0}, Case{0, 10, false, 0.5}, Case{5, 10, false, 1.0},
                         Case{0, 0, false, 1.0}, Case{10, 10, true, 2.0}, Case{0, 0, true, 1.0}}) {
        telvo_test::scoped_setting<bool> slice(estimator::Outcome::ess_sampler, c.ess);
        auto f = makeFactor(parent, h, arma::uvec{1}, 0);
        f->imputeTuner.accepted = c.accepted;
        f->imputeTuner.tried = c.tried;
        f->tune();
        EXPECT_DOUBLE_EQ(f->imputeTuner.multiplier, std::sqrt(5.0) * c.factor)
            << c.accepted << "/" << c.tried << (c.ess ? " ess" : "");
    }
}

TEST(Factor, LaggedFactorLeavesItsValuesToTheLagController) {
    // Coefficients and variances are drawn; the factor's column is not.
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(8, {});
    auto f = makeFactor(parent, h, arma::uvec{1}, 0, true);
    arma::mat data(8, 2, arma::fill::ones);
    data.col(0) = arma::regspace(-1.0, 0.25, 0.75);
    const arma::vec before = data.col(0);
    const double sigma2 = f->sigma2;
    f->draw(data);
    EXPECT_TRUE(arma::approx_equal(data.col(0), before, "absdiff", 0.0));
    EXPECT_NE(f->sigma2, sigma2);
    auto free = makeFactor(parent, h, arma::uvec{1}, 0, false);
    free->draw(data);
    EXPECT_FALSE(arma::approx_equal(data.col(0), before, "absdiff", 0.0));
}

TEST(Factor, VarianceDecompositionCountsTheSlopeMeansTowardsTheIntercept) {
    // Sigma = [[1, .3], [.3, 2]], slope column mean 0.5 and variance 4: the
    // factor's intercept entry is 1 + 2 (0.5)(0.3) + 0.25 (2) = 1.8 and its
    // slope entry 2 (4) = 8; the normal model puts 0.8 on the slope side.
    const double N = 101;
    arma::mat Z(101, 2, arma::fill::ones);
    for (arma::uword i = 0; i < 101; ++i) Z(i, 1) = 0.5 + (i % 2 == 0 ? 2.0 : -2.0) * (i < 100 ? 1.0 : 0.0);
    const arma::rowvec m = arma::mean(Z, 0);
    const arma::mat ZtZ = Z.t() * Z;
    const arma::mat S = {{1.0, 0.3}, {0.3, 2.0}};
    const double c = arma::as_scalar((ZtZ(1, 1) - N * m[1] * m[1]) / (N - 1.0));
    const double cross = 2.0 * m[1] * 0.3, square = m[1] * m[1] * 2.0;
    for (const bool factor : {true, false}) {
        const telvo::sem::gibbs::VarianceDecomposition v = telvo::sem::gibbs::decomposeVariance(
            arma::mat(1, 1, arma::fill::value(N)), arma::rowvec{1.0}, {ZtZ}, {m}, N, arma::vec{0.0}, {S}, {1u},
            true, 1.0, factor);
        EXPECT_NEAR(v.interceptVar[0], factor ? 1.0 + cross + square : 1.0, 1e-12);
        EXPECT_NEAR(v.slopeVar[0], factor ? 2.0 * c : 2.0 * c + cross + square, 1e-12);
        EXPECT_NEAR(v.totalVar, 1.0 + cross + square + 2.0 * c + 1.0, 1e-12);
    }
}

TEST(Factor, PriorsWithoutAPosteriorAreRefused) {
    // Two clusters leave the gamma shape of a random-intercept variance at 0
    // under the flat prior, and a factor of two units has no
    // residual-variance posterior under it: both are refused before sampling.
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy two(6, {arma::uvec{0, 0, 0, 1, 1, 1}});
    auto f = makeFactor(parent, two, arma::uvec{1}, 1);
    try {
        f->checkPriors("F");
        ADD_FAILURE();
    } catch (const telvo::error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: The model of F has 2 clusters at level 2", 0), 0u) << e.what();
    }
    Hierarchy pair(2, {});
    EXPECT_THROW(makeFactor(parent, pair, arma::uvec{1}, 0)->checkPriors("F"), telvo::error);
    Hierarchy three(3, {});
    EXPECT_NO_THROW(makeFactor(parent, three, arma::uvec{1}, 0)->checkPriors("F"));
}

TEST(Factor, ALevelCorrelationWithoutRoomScoresMinusInfinity) {
    // Sigma = [[1, .9], [.9, 1]] and a phantom share 0.5 on the random
    // intercept leave [[0.5, 0.9], [0.9, 1]], positive on its diagonal but
    // not positive definite: the share is impossible, scored minus infinity
    // before anything is inverted, and the stored precision is kept.
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {arma::uvec{0, 0, 1, 1, 2, 2}});
    const int priors[2] = {2, 2};
    std::vector<std::vector<estimator::compute>> randomComputes(1);
    Factor f(&parent, 0u, arma::uvec{1}, {}, {arma::uvec{1, 2}}, randomComputes, {arma::uvec{}, arma::uvec{3}}, 1u,
             0u, h.index, priors, true, true, {1u}, false);
    f.addStarts(arma::vec{1.0, 0.9, 1.0, 1.0, 0.0});
    arma::mat data(6, 4, arma::fill::randn);
    data.col(1).ones();
    f.phantomRho[0] = arma::mat{{0.1, 0.0}};
    EXPECT_TRUE(std::isfinite(f.compute_LL_correlation_L(1.0, data, 1)));
    const arma::mat kept = f.iSigmaNet[0];
    f.phantomRho[0] = arma::mat{{0.5, 0.0}};
    EXPECT_EQ(f.compute_LL_correlation_L(1.0, data, 1), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(arma::approx_equal(f.iSigmaNet[0], kept, "absdiff", 0.0));
}

TEST(Factor, InsideABlockTheValuesWalkAndAResidualVarianceLabelIsRefusedWhenDrawn) {
    // In a multivariate block the factor takes its variance from the block
    // and draws its values by the random walk even under the elliptical
    // slice setting, whose record is then tuned; a constraint on its
    // residual variance is built, and refused when it first draws.
    telvo_test::scoped_setting<bool> slice(estimator::Outcome::ess_sampler, true);
    telvo::Random stream(4, 1);
    MockEstimator parent(&stream);
    Hierarchy h(8, {});
    auto f = makeFactor(parent, h, arma::uvec{1}, 0);
    telvo_test::Journal journal;
    auto block = std::make_shared<telvo_test::RecordingBlock>(&parent, "block", &journal, arma::uvec{0});
    f->addMulti(block);
    EXPECT_EQ(f->residVar(), 1.0);
    auto* ll = new estimator::likelihood();
    ll->functions.push_back(f->likelihoodFunc(estimator::observations));
    f->addLL(ll, estimator::observations);
    arma::mat data(8, 2, arma::fill::ones);
    data.col(0) = arma::regspace(-1.0, 0.25, 0.75);
    const double sigma2 = f->sigma2;
    f->draw(data);
    EXPECT_EQ(f->sigma2, sigma2) << "the block holds the variance";
    EXPECT_EQ(f->imputeTuner.tried, 8u);
    f->tune();
    EXPECT_NE(f->imputeTuner.multiplier, std::sqrt(5.0));

    const std::shared_ptr<estimator::constraint> c = f->constraint(telvo::sem::parameter_type::residual_variance, 0, 0);
    try {
        c->draw(data);
        ADD_FAILURE();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Cannot constrain residual variance has multivariate link.");
    }
}
TEST(Factor, ResidualVarianceBesideAPhantomFollowsItsExactConditional) {
    // F_i = lambda p_i + e_i with lambda = sqrt(|rho| psi) and Var(e) =
    // psi (1 - |rho|), rho = 0.6 and the phantom values p held: given p,
    // psi's full conditional under the flat prior is not inverse gamma, as
    // both the loading and the remaining variance depend on psi. Its mean and
    // quartiles on a fine grid are the reference; the draws (independent, the
    // values being held) match them within 4 Monte Carlo errors.
    telvo::Random stream(11, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 40;
    Hierarchy h(n, {});
    const int priors[2] = {2, 2};
    Factor f(&parent, 0u, arma::uvec{}, {}, {}, {}, {arma::uvec{1}}, 0u, 0u, h.index, priors, true, false, {},
             true);
    telvo::Random sim(12, 0);
    arma::mat data(n, 2);
    data.col(1) = sim.randn(static_cast<int>(n), 1);
    data.col(0) = std::sqrt(0.6) * data.col(1) + std::sqrt(0.4) * sim.randn(static_cast<int>(n), 1);
    f.phantomRho1[0] = 0.6;
    f.compute_LL_correlation(0.0, data);
    const int draws = 20000;
    arma::vec psi(draws);
    for (int i = 0; i < draws; ++i) {
        f.draw(data);
        psi[i] = f.sigma2;
    }
    const arma::vec y = data.col(0), p = data.col(1);
    const arma::vec grid = arma::linspace(0.05, 6.0, 60000);
    arma::vec logDensity(grid.n_elem);
    for (arma::uword k = 0; k < grid.n_elem; ++k) {
        const double s = grid[k], u = s * 0.4;
        logDensity[k] = -0.5 * n * std::log(u) - arma::accu(arma::square(y - std::sqrt(0.6 * s) * p)) / (2.0 * u);
    }
    arma::vec w = arma::exp(logDensity - logDensity.max());
    w /= arma::accu(w);
    const double mean = arma::dot(w, grid);
    const double sd = std::sqrt(arma::dot(w, arma::square(grid - mean)));
    EXPECT_NEAR(arma::mean(psi), mean, 4.0 * sd / std::sqrt(static_cast<double>(draws)));
    const arma::vec cdf = arma::cumsum(w);
    for (const double q : {0.25, 0.5, 0.75}) {
        const double exact = grid[arma::as_scalar(arma::find(cdf >= q, 1))];
        const double share = arma::mean(arma::conv_to<arma::vec>::from(psi <= exact));
        EXPECT_NEAR(share, q, 4.0 * std::sqrt(q * (1.0 - q) / draws)) << "quantile " << q;
    }
}
