// Statistical checks of the manifest models: simulated data with a fixed
// seed, the sampler's posterior against a closed form, an independent
// sampler written here, or the generating values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "sampler_fixture.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/ordinal_grid_posterior.hpp"

namespace {

const double missing = arma::datum::nan;

}  // namespace

// Without identifiers every case is its own cluster: the model of y is a
// single-level regression whose variance prior (selector 0) is
// exponential on the precision. Integrating the missing rows out, the
// posterior means are the least-squares coefficients of the observed rows and
// E[sigma^2] = (SSE + 1) / (n_obs - p).
TEST(ManifestContinuous, SingleLevelPosteriorMatchesClosedForm) {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u;
    const arma::uword n = 300;
    arma::mat d(n, 3);
    for (arma::uword i = 0; i < n; ++i) {
        const double x = z(gen);
        d(i, 0) = static_cast<double>(i);
        d(i, 2) = x;
        d(i, 1) = u(gen) < 0.3 ? missing : 1.0 + 0.5 * x + z(gen);
    }
    auto mi = manifest_test::sampler(d, {0}, {1, 2}, {0, 0}, 0, 0, 2, false);
    const arma::mat draws = manifest_test::run(*mi, 200, 8000);
    ASSERT_EQ(draws.n_rows, 3u);  // residual variance, intercept, x

    const arma::uvec obs = arma::find_finite(d.col(1));
    arma::mat X = arma::join_rows(arma::ones(obs.n_elem), d.submat(obs, arma::uvec{2}));
    const arma::vec y = d.submat(obs, arma::uvec{1});
    const arma::mat XtXi = arma::inv_sympd(X.t() * X);
    const arma::vec b = XtXi * X.t() * y;
    const double sse = arma::accu(arma::square(y - X * b));
    const double s2 = (sse + 1.0) / (static_cast<double>(obs.n_elem) - 2.0);
    const arma::vec expected = {s2, b(0), b(1)};
    const arma::vec mean = arma::mean(draws, 1);
    const arma::vec mcse = manifest_test::batchError(draws);
    for (arma::uword k = 0; k < 3; ++k) EXPECT_NEAR(mean(k), expected(k), 4.0 * mcse(k) + 1e-3) << k;
    // The spread of the coefficients is the t posterior's.
    EXPECT_NEAR(arma::stddev(draws.row(2)), std::sqrt(s2 * XtXi(1, 1)), 0.1 * std::sqrt(s2 * XtXi(1, 1)));
}

namespace {

// Random-intercept regression y = b0 + b1 x + u_j + e on the observed rows,
// priors exponential(1/2) on both precisions: a plain Gibbs sampler of its
// own, for comparison with the manifest model. Rows: [tau2, sigma2, b0, b1].
arma::mat referenceGibbs(const arma::vec& y, const arma::vec& x, const arma::uvec& cluster, arma::uword J,
                         arma::uword n) {
    std::mt19937_64 gen(99);
    std::normal_distribution<double> z;
    const arma::mat X = arma::join_rows(arma::ones(y.n_elem), x);
    const arma::mat XtXi = arma::inv_sympd(X.t() * X);
    const arma::mat R = arma::chol(XtXi);
    arma::vec u(J, arma::fill::zeros), b(2, arma::fill::zeros);
    double s2 = 1.0, t2 = 1.0;
    arma::mat out(4, n);
    for (arma::uword it = 0; it < n + 500; ++it) {
        const arma::vec r = y - u.elem(cluster);
        const arma::vec m = XtXi * X.t() * r;
        b = m + std::sqrt(s2) * R.t() * arma::vec({z(gen), z(gen)});
        const arma::vec e = y - X * b;
        arma::vec sum(J, arma::fill::zeros), cnt(J, arma::fill::zeros);
        for (arma::uword i = 0; i < y.n_elem; ++i) {
            sum(cluster(i)) += e(i);
            cnt(cluster(i)) += 1.0;
        }
        for (arma::uword j = 0; j < J; ++j) {
            const double V = 1.0 / (cnt(j) / s2 + 1.0 / t2);
            u(j) = V * sum(j) / s2 + std::sqrt(V) * z(gen);
        }
        const arma::vec res = e - u.elem(cluster);
        const double ss = arma::dot(res, res);
        s2 = 1.0 / std::gamma_distribution<double>((y.n_elem + 2.0) / 2.0, 2.0 / (ss + 1.0))(gen);
        t2 = 1.0 / std::gamma_distribution<double>((J + 2.0) / 2.0, 2.0 / (arma::dot(u, u) + 1.0))(gen);
        if (it >= 500) out.col(it - 500) = arma::vec({t2, s2, b(0), b(1)});
    }
    return out;
}

}  // namespace

// One incomplete level-1 variable under prior1: GIBBS (data augmentation)
// and MICE (estimation on the observed rows) target the same posterior,
// which an independent sampler of the observed rows gives as well.
TEST(ManifestContinuous, TwoLevelGibbsAndMiceMatchAnIndependentSampler) {
    std::mt19937_64 gen(5);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    const arma::uword J = 40, m = 8, n = J * m;
    arma::mat d(n, 3);
    for (arma::uword j = 0; j < J; ++j) {
        const double uj = std::sqrt(0.5) * z(gen);
        for (arma::uword k = 0; k < m; ++k) {
            const arma::uword i = j * m + k;
            const double x = z(gen);
            d(i, 0) = static_cast<double>(j + 1);
            d(i, 2) = x;
            // The first row of every cluster stays observed.
            d(i, 1) = k > 0 && unif(gen) < 0.25 ? missing : 1.0 + 0.5 * x + uj + z(gen);
        }
    }
    const arma::uvec obs = arma::find_finite(d.col(1));
    const arma::vec yo = d.submat(obs, arma::uvec{1}), xo = d.submat(obs, arma::uvec{2});
    const arma::uvec cl = arma::conv_to<arma::uvec>::from(d.submat(obs, arma::uvec{0}) - 1.0);
    const arma::mat ref = referenceGibbs(yo, xo, cl, J, 20000);
    const arma::vec refMean = arma::mean(ref, 1), refError = manifest_test::batchError(ref);

    for (const bool mice : {false, true}) {
        auto mi = manifest_test::sampler(d, {0}, {1, 2}, {0, 0}, 0, 1, 1, mice);
        const arma::mat draws = manifest_test::run(*mi, 500, 20000);
        ASSERT_EQ(draws.n_rows, 4u);
        const arma::vec mean = arma::mean(draws, 1), error = manifest_test::batchError(draws);
        for (arma::uword k = 0; k < 4; ++k)
            EXPECT_NEAR(mean(k), refMean(k), 4.0 * std::sqrt(error(k) * error(k) + refError(k) * refError(k)))
                << (mice ? "MICE " : "GIBBS ") << k;
    }
}

// An ordinal probit with categories 1, 2 and 4 recovers its intercept,
// slope and second threshold, and imputes only observed categories.
TEST(ManifestOrdinal, RecoversGeneratingValues) {
    std::mt19937_64 gen(21);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    const arma::uword n = 2000;
    arma::mat d(n, 3);
    for (arma::uword i = 0; i < n; ++i) {
        const double x = z(gen), s = 0.4 + 0.8 * x + z(gen);
        d(i, 0) = static_cast<double>(i);
        d(i, 2) = x;
        d(i, 1) = unif(gen) < 0.2 ? missing : (s < 0.0 ? 1.0 : (s < 1.2 ? 2.0 : 4.0));
    }
    auto mi = manifest_test::sampler(d, {0}, {1, 2}, {1, 0}, 0, 0, 2, false);
    const arma::mat draws = manifest_test::run(*mi, 1000, 4000);
    // Rows: residual variance 1, intercept, slope, thresholds 0 and t1.
    ASSERT_EQ(draws.n_rows, 5u);
    const arma::vec mean = arma::mean(draws, 1), sd = arma::stddev(draws, 0, 1);
    const arma::vec error = manifest_test::batchError(draws);
    const arma::vec truth = {1.0, 0.4, 0.8, 0.0, 1.2};
    for (arma::uword k = 1; k < 5; ++k) EXPECT_NEAR(mean(k), truth(k), 3.0 * sd(k) + 4.0 * error(k) + 1e-12) << k;
    const arma::mat data = mi->getData({1, 2}, 3);
    const arma::vec y = data.col(1);
    EXPECT_TRUE(arma::all(y == 1.0 || y == 2.0 || y == 4.0));
}

// A nominal variable with shares .5, .3 and .2 missing completely at
// random: the imputed categories, averaged over the sweeps, take the
// observed shares.
TEST(ManifestNominal, ImputedSharesRecoverTheCategoryShares) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> unif;
    std::normal_distribution<double> z;
    const arma::uword n = 800;
    arma::mat d(n, 5);
    for (arma::uword i = 0; i < n; ++i) {
        const double p = unif(gen);
        const double c = p < 0.5 ? 1.0 : (p < 0.8 ? 2.0 : 3.0);
        d(i, 0) = static_cast<double>(i);
        d(i, 4) = z(gen);
        if (unif(gen) < 0.25) {
            d(i, 1) = d(i, 2) = d(i, 3) = missing;
        } else {
            d(i, 1) = c;
            d(i, 2) = c == 2.0;
            d(i, 3) = c == 3.0;
        }
    }
    auto mi = manifest_test::sampler(d, {0}, {2, 3, 4}, {4, 4, 0}, 0, 0, 2, false);
    const arma::uvec mis = arma::find_nonfinite(d.col(1));
    for (int i = 0; i < 300; ++i) mi->impute();
    arma::vec shares(3, arma::fill::zeros);
    const int sweeps = 1500;
    for (int i = 0; i < sweeps; ++i) {
        mi->impute();
        const arma::vec y = mi->getData({4}, 5).col(1);
        const arma::vec imputed = y.elem(mis);
        for (arma::uword c = 0; c < 3; ++c) shares(c) += arma::mean(arma::conv_to<arma::vec>::from(imputed == c + 1.0));
    }
    shares /= sweeps;
    const arma::vec y = d.col(1);
    const arma::vec observed = y.elem(arma::find_finite(y));
    for (arma::uword c = 0; c < 3; ++c) {
        const double p = arma::mean(arma::conv_to<arma::vec>::from(observed == c + 1.0));
        // The posterior spread of a share is about sqrt(p (1 - p) / n_obs).
        EXPECT_NEAR(shares(c), p, 3.0 * std::sqrt(p * (1 - p) / static_cast<double>(observed.n_elem))) << c;
    }
}

// The threshold step adapts every 50 sweeps for the whole run from the
// acceptance count of the last 50 proposals (the first sweep always
// accepts); a binary variable has no step to tune.
TEST(ManifestOrdinal, ThresholdStepTuningFollowsTheAcceptanceRate) {
    std::mt19937_64 gen(8);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    const arma::uword n = 300;
    arma::mat d(n, 4);
    for (arma::uword i = 0; i < n; ++i) {
        const double x = z(gen), s = x + z(gen);
        d(i, 0) = static_cast<double>(i);
        d(i, 3) = x;
        d(i, 1) = unif(gen) < 0.1 ? missing : (s < -0.5 ? 1.0 : (s < 0.5 ? 2.0 : 3.0));
        d(i, 2) = unif(gen) < 0.1 ? missing : (s < 0.0 ? 0.0 : 1.0);
    }
    auto mi = manifest_test::sampler(d, {0}, {1, 2, 3}, {1, 1, 0}, 0, 0, 2, false);
    auto& three = mi->levels[0].ordVars[0];
    auto& binary = mi->levels[0].ordVars[1];
    auto rule = [](double step, double rate) {
        if (rate > 0.45) return step < 2.0 ? step * 1.3333333333333333 : step + 0.5;
        if (rate < 0.25) return step < 2.0 ? step * 0.75 : step - 0.5;
        return step;
    };
    double expected = 5.8;
    for (int block = 1; block <= 6; ++block) {
        for (int s = 0; s < 50; ++s) mi->impute();
        const arma::vec history = three.getAcpts();
        ASSERT_EQ(history.n_elem, static_cast<arma::uword>(block));
        if (block == 1) EXPECT_GE(history(0), 1.0);
        expected = rule(expected, history(block - 1) / 50.0);
        EXPECT_DOUBLE_EQ(three.step(), expected) << block;
    }
    EXPECT_DOUBLE_EQ(binary.step(), 5.8);
    EXPECT_TRUE(binary.getAcpts().is_empty());
}

// Forty observed rows, a binary x and four categories whose middle ones hold
// one or two rows, so that the free thresholds lie within a step of each
// other and of 0; one more row misses its category. The posterior means and
// standard deviations of the coefficients and thresholds, in either mode,
// agree with the exact posterior by quadrature under the model's flat priors
// within 4.5 Monte Carlo errors. A proposal whose reverse move cannot return
// must be rejected; accepting it pulls the thresholds together.
TEST(ManifestOrdinal, ThresholdsOfThinCategoriesFollowTheirExactPosterior) {
    struct Case {
        const char* name;
        telvo_test::CellCounts counts;
        bool mice;
    };
    const telvo_test::CellCounts thin = {{{14, 1, 0, 5}, {5, 0, 1, 14}}};
    const telvo_test::CellCounts thinTwo = {{{13, 1, 1, 5}, {5, 0, 1, 14}}};
    for (const Case& c : {Case{"categories of 19, 1, 1 and 19 rows, GIBBS", thin, false},
                          Case{"categories of 18, 1, 2 and 19 rows, MICE", thinTwo, true}}) {
        SCOPED_TRACE(c.name);
        arma::mat d(0, 3);
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (int u = 0; u < c.counts[g][k]; ++u) d.insert_rows(d.n_rows, arma::rowvec{0.0, k + 1.0, 1.0 * g});
        d.insert_rows(d.n_rows, arma::rowvec{0.0, missing, 0.0});
        d.col(0) = arma::regspace(0, d.n_rows - 1);
        auto mi = manifest_test::sampler(d, {0}, {1, 2}, {1, 0}, 0, 0, 2, c.mice, 12);
        // Rows: residual variance 1, intercept, slope, thresholds 0, t1, t2.
        const arma::mat draws = manifest_test::run(*mi, 2000, 100000);
        ASSERT_EQ(draws.n_rows, 6u);
        const telvo_test::GridMoments exact = telvo_test::gridPosterior(c.counts, arma::datum::inf);
        const arma::uword row[4] = {1, 2, 4, 5};
        for (arma::uword q = 0; q < 4; ++q) {
            const arma::vec x = draws.row(row[q]).t();
            const std::string what = "parameter " + std::to_string(q);
            telvo::test::expectWithinMc(x, telvo::test::meanOf, exact.mean[q], what + " mean", 4.5);
            telvo::test::expectWithinMc(x, telvo::test::sdOf, exact.sd[q], what + " sd", 4.5);
        }
    }
}

namespace {

// Slope of y on x by least squares, and the one-way ANOVA estimate of the
// between-cluster variance of y, over clusters of m consecutive rows.
arma::vec analysis(const arma::vec& y, const arma::vec& x, arma::uword m) {
    const arma::mat X = arma::join_rows(arma::ones(y.n_elem), x);
    const arma::vec b = arma::solve(X, y);
    const arma::uword J = y.n_elem / m;
    double within = 0.0, between = 0.0;
    const double grand = arma::mean(y);
    for (arma::uword j = 0; j < J; ++j) {
        const arma::vec c = y.subvec(j * m, j * m + m - 1);
        within += arma::accu(arma::square(c - arma::mean(c)));
        between += static_cast<double>(m) * std::pow(arma::mean(c) - grand, 2);
    }
    const double ms0 = within / static_cast<double>(J * (m - 1)), ms1 = between / static_cast<double>(J - 1);
    return {b(1), (ms1 - ms0) / static_cast<double>(m), ms1};
}

}  // namespace

// Two-level data with y missing at random given x: the analysis of the
// imputed data sets (pooled by their mean) gives the slope and the
// between-cluster variance of the complete data within a few standard errors.
TEST(ManifestContinuous, TwoLevelImputationsReproduceCompleteDataEstimates) {
    std::mt19937_64 gen(41);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    const arma::uword J = 100, m = 10, n = J * m;
    arma::mat d(n, 3);
    arma::vec complete(n);
    for (arma::uword j = 0; j < J; ++j) {
        const double u = std::sqrt(0.4) * z(gen), a = 0.6 * z(gen);
        for (arma::uword k = 0; k < m; ++k) {
            const arma::uword i = j * m + k;
            const double x = a + z(gen);
            complete(i) = 1.0 + 0.5 * x + u + z(gen);
            d(i, 0) = static_cast<double>(j + 1);
            d(i, 2) = x;
            // Missing more often for large x.
            d(i, 1) = unif(gen) < 1.0 / (1.0 + std::exp(-(x - 0.5))) * 0.6 ? missing : complete(i);
        }
    }
    const arma::vec truth = analysis(complete, d.col(2), m);
    auto mi = manifest_test::sampler(d, {0}, {1, 2}, {0, 0}, 1, 2, 2, false);
    for (int i = 0; i < 300; ++i) mi->impute();
    arma::vec pooled(3, arma::fill::zeros);
    const int M = 20;
    for (int k = 0; k < M; ++k) {
        for (int i = 0; i < 50; ++i) mi->impute();
        pooled += analysis(mi->getData({1, 2}, 3).col(1), d.col(2), m);
    }
    pooled /= M;
    const arma::mat X = arma::join_rows(arma::ones(n), d.col(2));
    const arma::vec resid = complete - X * arma::solve(X, complete);
    const double slopeSE = std::sqrt(arma::dot(resid, resid) / (n - 2.0) * arma::mat(arma::inv_sympd(X.t() * X))(1, 1));
    const double betweenSE = std::sqrt(2.0 / (J - 1.0)) * truth(2) / static_cast<double>(m);
    EXPECT_NEAR(pooled(0), truth(0), 3.0 * slopeSE);
    EXPECT_NEAR(pooled(1), truth(1), 3.0 * betweenSE);
}

// A nominal variable with two categories is a binary probit with its
// threshold at 0: its coefficients have the posterior of the ordinal model
// of the same variable.
TEST(ManifestNominal, TwoCategoriesMatchTheBinaryProbit) {
    std::mt19937_64 gen(13);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> unif;
    const arma::uword n = 600;
    arma::mat d(n, 4);
    for (arma::uword i = 0; i < n; ++i) {
        const double x = z(gen), c = -0.3 + 0.7 * x + z(gen) > 0.0 ? 1.0 : 0.0;
        const bool mis = unif(gen) < 0.2;
        d(i, 0) = static_cast<double>(i);
        d(i, 1) = mis ? missing : c;  // the variable, and its dummy column
        d(i, 2) = mis ? missing : c;
        d(i, 3) = x;
    }
    auto nominal = manifest_test::sampler(d, {0}, {2, 3}, {4, 0}, 0, 0, 2, false);
    auto ordinal = manifest_test::sampler(d, {0}, {1, 3}, {1, 0}, 0, 0, 2, false);
    const arma::mat a = manifest_test::run(*nominal, 300, 6000), b = manifest_test::run(*ordinal, 300, 6000);
    // Nominal rows: 1.0, intercept, slope; ordinal rows: 1.0, intercept, slope, 0.
    const arma::vec ma = arma::mean(a, 1), mb = arma::mean(b, 1);
    const arma::vec ea = manifest_test::batchError(a), eb = manifest_test::batchError(b);
    for (arma::uword k = 1; k < 3; ++k) EXPECT_NEAR(ma(k), mb(k), 4.0 * std::sqrt(ea(k) * ea(k) + eb(k) * eb(k))) << k;
    EXPECT_NEAR(ma(2), 0.7, 3.0 * arma::stddev(a.row(2)));
}
