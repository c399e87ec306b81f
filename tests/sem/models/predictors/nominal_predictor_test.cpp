// The nominal level component, the multivariate level component and the
// nominal predictor model: the fixed utility covariance and its conditionals,
// utilities that reproduce the observed categories, the orthant
// probabilities, and the recovery of category shares.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <boost/math/quadrature/gauss_kronrod.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/predictors/multivar_component.hpp"
#include "sem/models/predictors/nom_component.hpp"
#include "sem/models/predictors/one_var_nominal.hpp"
#include "tests/sem/models/predictors/predictor_fixture.hpp"

namespace {

using telvo::sem::MultivarComponent;
using telvo::sem::NomComponent;
using telvo::sem::OneVarNominal;
using telvo::test::TwoLevel;

// Dummy codes of category indices 0 (reference) .. q.
arma::mat dummies(const arma::uvec& category, arma::uword q) {
    arma::mat d(category.n_elem, q, arma::fill::zeros);
    for (arma::uword i = 0; i < category.n_elem; ++i) {
        if (category(i) > 0) d(i, category(i) - 1) = 1.0;
    }
    return d;
}

TEST(NomComponent, FixedCovarianceAndConditionals) {
    struct Case {
        arma::uword q;
        double sd;
    };
    for (const Case& c : {Case{1, 1.0}, Case{3, std::sqrt(2.0 / 3.0)}}) {
        const arma::mat d = dummies(arma::uvec{0, 1, c.q, 1}, c.q);
        NomComponent n(d, telvo::test::stream(1), 0, arma::uvec{});
        EXPECT_EQ(n.SigmaE().n_rows, c.q);
        EXPECT_DOUBLE_EQ(n.SigmaE()(0, 0), 1.0);
        if (c.q > 1) EXPECT_DOUBLE_EQ(n.SigmaE()(0, 1), 0.5);
        for (double s : n.conditionalSd) EXPECT_NEAR(s, c.sd, 1e-12);
        EXPECT_EQ(n.conditionalWeights.n_elem, c.q - 1);
        for (double w : n.conditionalWeights) EXPECT_DOUBLE_EQ(w, 1.0 / c.q);
        EXPECT_EQ(n.n_estimated(), 0u);
    }
}

TEST(NomComponent, UtilitiesReproduceObservedCategoriesAfterEverySweep) {
    arma::arma_rng::set_seed(2);
    const arma::uvec cats = arma::randi<arma::uvec>(200, arma::distr_param(0, 3));
    arma::mat d = dummies(cats, 3);
    // An observed row without an exact 1.0 counts as the reference category.
    d.row(0) = arma::rowvec{0.999, 0.0, 0.0};
    const arma::uvec missing{5, 6, 7};
    NomComponent n(d, telvo::test::stream(2), 0, missing);
    EXPECT_EQ(n.observedRows.n_elem, 197u);
    EXPECT_EQ(n.observedCategory(0), -1);
    arma::arma_rng::set_seed(3);
    const arma::mat means = arma::randn(200, 3);
    for (int sweep = 0; sweep < 20; ++sweep) {
        n.drawLatent(means);
        const arma::mat codes = n.categorize(n.scores.rows(n.observedRows));
        arma::mat expected = d.rows(n.observedRows);
        expected.row(0).zeros();
        ASSERT_TRUE(arma::approx_equal(codes, expected, "absdiff", 0.0)) << sweep;
    }
    // Missing rows keep their utilities (0) until the imputation sets them.
    EXPECT_TRUE(arma::all(arma::vectorise(n.scores.rows(missing)) == 0.0));
    n.setScore(arma::mat{{-1, -2, -0.5}, {0.3, 0.3, 0.1}, {0.2, 0.9, -1}}, missing);
    EXPECT_TRUE(arma::approx_equal(n.data().rows(missing), arma::mat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, "absdiff", 0.0));
    EXPECT_THROW(n.setScore(arma::mat(200, 3)), telvo::error_debug);
    EXPECT_THROW(n.thresholds(), telvo::error_debug);
    EXPECT_THROW(n.pnorm(0.0, 1.0), telvo::error_debug);
}

TEST(MultivarComponent, InverseWishartPriorBySelector) {
    const arma::mat start(6, 2, arma::fill::randn);
    struct Case {
        int prior;
        double df;
        double scale;
    };
    for (const Case& c : {Case{1, 3.0, 1.0}, Case{2, -3.0, 0.0}, Case{3, 0.0, 0.0}}) {
        MultivarComponent m(start, telvo::test::stream(4), 1, c.prior, 2.0);
        EXPECT_DOUBLE_EQ(m.covPriorDf, c.df) << c.prior;
        EXPECT_DOUBLE_EQ(m.covPriorScale(0, 0), c.scale);
        EXPECT_DOUBLE_EQ(m.covPriorScale(0, 1), 0.0);
        EXPECT_DOUBLE_EQ(m.variance, 1.0);
        EXPECT_DOUBLE_EQ(m.sigmaE(0, 1), 0.5);
        EXPECT_EQ(m.n_estimated(), 3u + 2u);
    }
}

TEST(MultivarComponent, CovarianceDrawCentresOnTheResidualCovariance) {
    // Utilities with covariance [[1, .6], [.6, 2]] about a zero offset; the
    // posterior mean of the covariance is (E'E + I) / (n + 3 - 2 - 1).
    arma::arma_rng::set_seed(5);
    const arma::mat L = arma::chol(arma::mat{{1.0, 0.6}, {0.6, 2.0}}, "lower");
    const arma::mat U = arma::randn(400, 2) * L.t();
    MultivarComponent m(U, telvo::test::stream(5), 0, 1, 1.0);
    arma::mat sum(2, 2, arma::fill::zeros);
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        m.draw(arma::mat(400, 0), arma::zeros(400, 2));
        sum += m.SigmaE();
    }
    const arma::mat expected = (U.t() * U + arma::eye(2, 2)) / (400.0 + 3.0 - 3.0);
    EXPECT_TRUE(arma::approx_equal(sum / n, expected, "absdiff", 0.03)) << sum / n;
}

OneVarNominal singleLevel(const arma::mat& d, const arma::uvec& missing, int seed) {
    return OneVarNominal(d, missing, arma::regspace<arma::uvec>(0, d.n_cols - 1), std::vector<arma::uvec>{{}},
                         telvo::test::stream(seed), {}, {}, {}, 1u, 3, arma::regspace<arma::uvec>(0, d.n_cols - 1),
                         {}, std::vector<bool>{false}, 1, {});
}

TEST(OneVarNominal, OrthantProbabilities) {
    const arma::mat d = dummies(arma::uvec{0, 1, 2, 1}, 2);
    OneVarNominal m = singleLevel(d, arma::uvec{}, 6);
    double err = 0;
    int iters = 0;
    const double one = m.mvnphi(arma::vec{0.7}, arma::mat(1, 1, arma::fill::value(2.0)), &err, &iters);
    EXPECT_DOUBLE_EQ(one, telvo::phi(0.7 / std::sqrt(2.0)));
    EXPECT_EQ(iters, 2);
    // P(Y1 <= 0.3, Y2 <= -0.2) for unit variances and correlation 0.5, by a
    // fine quadrature over Y1 of Phi((b - rho y) / sqrt(1 - rho^2)).
    const double rho = 0.5, a = 0.3, b = -0.2;
    double exact = 0.0;
    const int steps = 200000;
    const double lo = -10.0, h = (a - lo) / steps;
    for (int i = 0; i < steps; ++i) {
        const double y = lo + (i + 0.5) * h;
        exact += h * std::exp(-0.5 * y * y) / std::sqrt(2 * M_PI) * telvo::phi((b - rho * y) / std::sqrt(1 - rho * rho));
    }
    // Two limits are integrated exactly and draw nothing from the stream.
    OneVarNominal fresh = singleLevel(d, arma::uvec{}, 6), untouched = singleLevel(d, arma::uvec{}, 6);
    const double two = fresh.mvnphi(arma::vec{a, b}, arma::mat{{1.0, rho}, {rho, 1.0}}, &err, &iters);
    EXPECT_NEAR(two, exact, 1e-9);
    EXPECT_EQ(iters, 0);
    EXPECT_EQ(fresh.rng->runif(), untouched.rng->runif());
    // Unequal variances: the limits are standardised and the correlation read off the covariance.
    EXPECT_NEAR(fresh.mvnphi(arma::vec{2 * a, 3 * b}, arma::mat{{4.0, 6 * rho}, {6 * rho, 9.0}}, nullptr, nullptr),
                exact, 1e-9);
    // Three limits are integrated too: the orthant of equicorrelated components
    // (r = 0.5) has 1/8 + 3 asin(r) / (4 pi) = 1/4, whatever the limits' order.
    const arma::mat equi = 0.5 * arma::eye(3, 3) + 0.5;
    EXPECT_NEAR(fresh.mvnphi(arma::vec(3, arma::fill::zeros), equi, &err, &iters), 0.25, 1e-10);
    EXPECT_EQ(iters, 0);
    EXPECT_NEAR(fresh.mvnphi(arma::vec{0.4, -0.3, 1.2}, equi, nullptr, nullptr),
                fresh.mvnphi(arma::vec{1.2, 0.4, -0.3}, equi, nullptr, nullptr), 1e-10);
    // Equicorrelated components (r = 0.5) have the orthant 1 / (m + 1): four
    // and five limits by the quadratures down to the trivariate function,
    // six on the lattice, none drawing from the stream.
    for (const arma::uword limits : {4u, 5u, 6u}) {
        const double orthant =
            fresh.mvnphi(arma::vec(limits, arma::fill::zeros), 0.5 * arma::eye(limits, limits) + 0.5, &err, &iters);
        EXPECT_NEAR(orthant, 1.0 / (limits + 1.0), limits < 6 ? 2e-6 : 5e-4) << limits;
        EXPECT_EQ(err, 0.0);
        EXPECT_EQ(iters, limits < 6 ? 0 : OneVarNominal::latticePoints);
    }
    EXPECT_EQ(fresh.rng->runif(), untouched.rng->runif());
    for (const arma::uword limits : {3u, 4u, 5u, 6u}) {
        arma::mat notDefinite = 0.5 * arma::eye(limits, limits) + 0.5;
        notDefinite(0, 1) = notDefinite(1, 0) = 2.0;
        EXPECT_THROW(m.mvnphi(arma::vec(limits, arma::fill::zeros), notDefinite, nullptr, nullptr), std::runtime_error);
    }
    EXPECT_THROW(m.mvnphi(arma::vec{0.0, 0.0}, arma::mat{{1.0, 2.0}, {2.0, 1.0}}, nullptr, nullptr),
                 std::runtime_error);
    // The contrasts of q = 2.
    EXPECT_TRUE(arma::approx_equal(m.contrasts[0], arma::mat{{1, 0}, {1, -1}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(m.contrasts[1], arma::mat{{0, 1}, {-1, 1}}, "absdiff", 0.0));
    const arma::rowvec shares = m.gmLink(arma::rowvec{0.2, -0.4});
    EXPECT_GE(shares.min(), 0.0);
    EXPECT_LE(arma::accu(shares), 1.0 + 0.003);
}

// Utilities u ~ N(m, S) fall in category c when u_c is positive and the
// largest: for two to eight categories the link's probabilities at a level
// whose utility covariance is S agree with the shares of 400,000 simulated
// utility vectors (standard error below 0.0008). S is the lowest level's
// 0.5 (I + 11') plus a between-cluster covariance, or (five and more
// categories) the lowest level's alone or a multiple of it, whose
// probabilities are one-dimensional sums, or the lowest level's plus the
// variation that one predictor explains.
TEST(OneVarNominal, LatentMeanLinkMatchesSimulatedCategoryShares) {
    enum class kind { between, lowest, scaled, explained };
    struct Case {
        arma::uword q;
        kind covariance;
    };
    for (const Case& k : {Case{1, kind::between}, Case{2, kind::between}, Case{3, kind::between}, Case{4, kind::between},
                          Case{5, kind::between}, Case{6, kind::between}, Case{4, kind::lowest}, Case{5, kind::lowest},
                          Case{4, kind::scaled}, Case{5, kind::explained}, Case{6, kind::explained},
                          Case{7, kind::explained}}) {
        const arma::uword q = k.q;
        SCOPED_TRACE(std::to_string(q) + " utilities, covariance kind " + std::to_string(static_cast<int>(k.covariance)));
        const arma::mat d = dummies(arma::regspace<arma::uvec>(0, q), q);
        OneVarNominal m = singleLevel(d, arma::uvec{}, 8);
        arma::arma_rng::set_seed(10 + q);
        const arma::mat B = arma::randn(q, q);
        arma::mat S = 0.5 * arma::eye(q, q) + 0.5;
        if (k.covariance == kind::between) S += 0.5 * B * B.t();
        if (k.covariance == kind::scaled) S *= 2.6;
        if (k.covariance == kind::explained) S += 0.2 * B.col(0) * B.col(0).t();
        m.levelCovariances[0] = S;
        const arma::mat M = 1.5 * arma::randn(3, q);
        const arma::mat P = m.latentMeanLink(M, 1);
        const arma::uword draws = 400000;
        const arma::mat L = arma::chol(S, "lower");
        for (arma::uword j = 0; j < M.n_rows; ++j) {
            const arma::mat U = arma::randn(draws, q) * L.t() + arma::repmat(M.row(j), draws, 1);
            arma::rowvec shares(q, arma::fill::zeros);
            for (arma::uword i = 0; i < draws; ++i) {
                const arma::uword c = U.row(i).index_max();
                if (U(i, c) > 0.0) shares(c) += 1.0 / draws;
            }
            for (arma::uword c = 0; c < q; ++c) {
                EXPECT_NEAR(P(j, c), shares(c), 0.004) << j << ", " << c;
                // Five categories: the one-dimensional sums against the
                // four-dimensional quadrature of the contrasts.
                if (q == 4 && k.covariance != kind::between) {
                    const arma::mat& A = m.contrasts[c];
                    EXPECT_NEAR(P(j, c), m.mvnphi(A * M.row(j).t(), A * S * A.t(), nullptr, nullptr), 1e-5);
                }
            }
            EXPECT_GE(1.0 - arma::accu(P.row(j)), -1e-9);
        }
    }
}

// With six categories, and from six on at the lowest level's covariance
// plus the variation that one predictor explains, the link's probabilities
// are as exact as those of five (errors of a few 1e-6: the sum over t alone,
// the five-category link at the lowest level's covariance, errs by up to
// 3e-6 with eight categories). At that covariance,
// 0.5 (I + 11') + b b', the utilities are those of
// independent normals v_0 ... v_q of variance 0.5 shifted by the means and
// by b z, z standard normal, so
//   P_c = E_z E_t[prod over j != c of Phi((m_c - m_j + (b_c - b_j) z) / sqrt(0.5) + t)],
// here by adaptive Gauss-Kronrod integration over t and z. At a covariance
// with a general between-cluster part (six categories: five limits per
// category), the reference is the adaptive integral over the first contrast
// of phi(x) times the four-variate distribution function of the others given
// it.
TEST(OneVarNominal, LatentMeanLinkFromSixCategoriesIsExact) {
    using kronrod = boost::math::quadrature::gauss_kronrod<double, 31>;
    const double root = std::sqrt(0.5);
    for (const arma::uword q : {5u, 6u, 7u}) {
        SCOPED_TRACE(std::to_string(q) + " utilities");
        const arma::mat d = dummies(arma::regspace<arma::uvec>(0, q), q);
        OneVarNominal m = singleLevel(d, arma::uvec{}, 8);
        arma::arma_rng::set_seed(30 + q);
        const arma::vec b = 0.25 * arma::randn(q);
        m.levelCovariances[0] = 0.5 * arma::eye(q, q) + 0.5 + b * b.t();
        const arma::mat M = 1.2 * arma::randn(2, q);
        const arma::mat P = m.latentMeanLink(M, 1);
        for (arma::uword j = 0; j < M.n_rows; ++j) {
            for (arma::uword c = 0; c < q; ++c) {
                const auto given = [&](double z) {
                    const auto inner = [&](double t) {
                        double f = std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI);
                        for (arma::uword other = 0; other <= q; ++other) {
                            if (other == c + 1) continue;
                            const double mean = other == 0 ? 0.0 : M(j, other - 1) + b(other - 1) * z;
                            f *= telvo::phi((M(j, c) + b(c) * z - mean) / root + t);
                        }
                        return f;
                    };
                    return std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI) * kronrod::integrate(inner, -9.0, 9.0, 8, 1e-10);
                };
                EXPECT_NEAR(P(j, c), kronrod::integrate(given, -9.0, 9.0, 8, 1e-9), 4e-6) << j << ", " << c;
            }
        }
    }
    // Six categories at a covariance with a general between-cluster part.
    const arma::uword q = 5;
    const arma::mat d = dummies(arma::regspace<arma::uvec>(0, q), q);
    OneVarNominal m = singleLevel(d, arma::uvec{}, 8);
    arma::arma_rng::set_seed(45);
    const arma::mat B = arma::randn(q, q);
    const arma::mat S = 0.5 * arma::eye(q, q) + 0.5 + 0.3 * B * B.t();
    m.levelCovariances[0] = S;
    const arma::mat M = 1.2 * arma::randn(2, q);
    const arma::mat P = m.latentMeanLink(M, 1);
    for (arma::uword j = 0; j < M.n_rows; ++j) {
        for (arma::uword c = 0; c < q; ++c) {
            const arma::mat& A = m.contrasts[c];
            const arma::vec a = A * M.row(j).t();
            const arma::mat Sc = A * S * A.t();
            const arma::uvec rest{1, 2, 3, 4};
            const double sd = std::sqrt(Sc(0, 0));
            const arma::vec slope = Sc.submat(rest, arma::uvec{0}) / sd;
            const telvo::quadrivariate_normal_cdf given(arma::mat(Sc.submat(rest, rest) - slope * slope.t()));
            const auto f = [&](double x) {
                const arma::vec shifted = a.tail(4) - slope * x;
                return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI) * given(shifted.memptr());
            };
            EXPECT_NEAR(P(j, c), kronrod::integrate(f, -12.0, a(0) / sd, 8, 1e-9), 4e-6) << j << ", " << c;
        }
    }
}

// The link remembers the probabilities it integrated: a row is read back
// only while both the row and the level's covariance are those it was
// integrated at, so every result equals that of a model integrating afresh.
TEST(OneVarNominal, LatentMeanLinkReadsBackOnlyUnchangedRowsAtTheSameCovariance) {
    for (const arma::uword q : {2u, 3u, 4u}) {
        SCOPED_TRACE(q);
        const arma::mat d = dummies(arma::regspace<arma::uvec>(0, q), q);
        OneVarNominal m = singleLevel(d, arma::uvec{}, 9);
        const auto afresh = [&](const arma::mat& M) {
            OneVarNominal other = singleLevel(d, arma::uvec{}, 9);
            other.levelCovariances = m.levelCovariances;
            return other.latentMeanLink(M, 1);
        };
        arma::arma_rng::set_seed(20 + q);
        const arma::mat current = arma::randn(6, q);
        arma::mat proposal = arma::randn(6, q);
        m.levelCovariances[0] = 0.5 * arma::eye(q, q) + 0.5;
        m.latentMeanLink(current, 1);
        m.latentMeanLink(proposal, 1);
        // Rows 0 and 3 accepted, row 5 neither the current nor the proposed one.
        arma::mat mixed = current;
        mixed.row(0) = proposal.row(0);
        mixed.row(3) = proposal.row(3);
        mixed(5, 0) += 0.25;
        EXPECT_TRUE(arma::approx_equal(m.latentMeanLink(mixed, 1), afresh(mixed), "absdiff", 0.0));
        // Another covariance: nothing is read back.
        m.levelCovariances[0] += 0.4 * arma::eye(q, q);
        const arma::mat moved = m.latentMeanLink(mixed, 1);
        EXPECT_TRUE(arma::approx_equal(moved, afresh(mixed), "absdiff", 0.0));
        EXPECT_GT(arma::abs(moved - afresh(current)).max(), 1e-3);
        // Another number of rows is another matrix.
        EXPECT_TRUE(arma::approx_equal(m.latentMeanLink(mixed.rows(0, 2), 1), afresh(mixed.rows(0, 2)), "absdiff", 0.0));
    }
}

TEST(OneVarNominal, CategorySharesAndImputationsConvergeToTheGeneratingOnes) {
    // Shares 0.5 (reference), 0.3 and 0.2 in the full data; 10 % of the rows missing.
    const arma::uword N = 1000;
    arma::uvec cats(N);
    for (arma::uword i = 0; i < N; ++i) cats(i) = i % 10 < 5 ? 0 : (i % 10 < 8 ? 1 : 2);
    arma::mat d = dummies(cats, 2);
    const arma::uvec missing = arma::regspace<arma::uvec>(3, 10, N - 1);
    d.rows(missing).zeros();
    OneVarNominal m = singleLevel(d, missing, 7);
    // The category link reads the utility covariance of the lowest level.
    m.levelCovariances[0] = m.components[0]->SigmaE();
    const arma::mat X0(N, 0);
    arma::rowvec mu(2, arma::fill::zeros), imputed(2, arma::fill::zeros);
    const int burn = 300, keep = 1500;
    for (int it = 0; it < burn + keep; ++it) {
        m.drawComponent(X0);
        m.drawGrandMean(X0);
        m.drawParam(0, X0);
        m.drawImputation(X0);
        if (it >= burn) {
            mu += m.grandMean / keep;
            imputed += arma::mean(m.uncenteredLevelData().rows(missing), 0) / keep;
        }
    }
    // Every missing row (i % 10 == 3) is of the reference category, so the
    // model, which takes them as missing at random, estimates the shares of
    // the 900 observed rows: 300 / 900 and 200 / 900.
    const arma::rowvec shares = m.gmLink(mu);
    EXPECT_NEAR(shares(0), 1.0 / 3.0, 0.03);
    EXPECT_NEAR(shares(1), 2.0 / 9.0, 0.03);
    // 100 imputed rows averaged over many draws: within a few percent.
    EXPECT_NEAR(imputed(0), 1.0 / 3.0, 0.04);
    EXPECT_NEAR(imputed(1), 2.0 / 9.0, 0.04);
}

TEST(OneVarNominal, TwoLevelLatentMeansAreTunedWithoutOutcomes) {
    const TwoLevel t(30, 10);
    arma::uvec cats(300);
    for (arma::uword i = 0; i < 300; ++i) cats(i) = (i * 7 + i / 10) % 3;
    const arma::mat d = dummies(cats, 2);
    OneVarNominal m(d, arma::uvec{}, arma::uvec{0, 1}, std::vector<arma::uvec>{{}, {}}, telvo::test::stream(8),
                    t.counts(), t.clusterOf(), t.selectors(), 2u, 5, arma::uvec{0, 1}, t.expand(),
                    std::vector<bool>{false, false}, 1, {1.0, 0.5});
    ASSERT_EQ(m.components.size(), 2u);
    EXPECT_EQ(m.numParams(), 2u + 3u + 3u);
    EXPECT_EQ(m.params().n_elem, m.numParams());
    EXPECT_EQ(m.n_estimated(), 2u + 0u + 3u);
    EXPECT_DOUBLE_EQ(m.tuneObjs[1].multiplier, 0.5);
    EXPECT_DOUBLE_EQ(m.tuneObjs[2].multiplier, 3.0);
    EXPECT_EQ(m.sd().size(), 2u);
    EXPECT_EQ(m.sdLatentMeans().size(), 2u);
    const arma::mat X0(300, 0), X1(30, 0);
    for (int it = 0; it < 400; ++it) {
        m.drawComponent(X0);
        m.drawComponent(1, X1, X0);
        m.drawGrandMean(X1);
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        if (it % 50 == 49 && it < 200) m.tune(false);
    }
    EXPECT_NE(m.tuneObjs[1].multiplier, 0.5);
    EXPECT_NO_THROW(m.tuneResults().check());
    EXPECT_EQ(m.latentMeans().n_cols, 2u);
    EXPECT_EQ(m.getLatent().n_cols, 4u);
    m.clmCentered = telvo::lm::none;
    EXPECT_THROW(m.latentMeans(), telvo::error_debug);
    EXPECT_THROW(m.deviation(2), telvo::error_debug);
    EXPECT_THROW(m.drawComponent(0, X1, X0), telvo::error_debug);
}

TEST(OneVarNominal, RefusalsAndQueries) {
    const arma::mat d = dummies(arma::uvec{0, 1, 2, 1}, 2);
    OneVarNominal m = singleLevel(d, arma::uvec{2}, 9);
    EXPECT_DOUBLE_EQ(m.getMissingPercent(), 25.0);
    EXPECT_TRUE(m.latentMeans().is_empty());
    EXPECT_EQ(m.getLatent().n_cols, 2u);
    try {
        m.setScoreFunction();
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Cannot center Nominal outcomes or use latent cluster means at this time.");
    }
    try {
        m.dataFunction();
        FAIL();
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Cannot center Nominal outcomes or use latent cluster means at this time. ");
    }
    telvo::test::FakeEstimator est(nullptr);
    m.varCentered = telvo::lm::cwc;
    arma::mat data(4, 2);
    EXPECT_THROW(m.drawImputation(est, data, arma::mat(4, 0)), telvo::error_debug);
    EXPECT_THROW(OneVarNominal(d, arma::uvec{}, arma::uvec{0, 1}, std::vector<arma::uvec>{{}}, telvo::test::stream(1),
                               {}, {}, {}, 1u, 1, arma::uvec{0, 1}, {}, std::vector<bool>{false}, 1, {}),
                 telvo::error_debug);
}

}  // namespace

namespace {

TEST(OneVarNominal, MetropolisFormsKeepCategoriesAndShowProbabilities) {
    const TwoLevel t(8, 10);
    arma::uvec cats(80);
    for (arma::uword i = 0; i < 80; ++i) cats(i) = (i * 7 + i / 10) % 3;
    arma::mat d = dummies(cats, 2);
    const arma::uvec missing{4, 17, 33};
    d.rows(missing).zeros();
    OneVarNominal m(d, missing, arma::uvec{0, 1}, std::vector<arma::uvec>{{}, {}}, telvo::test::stream(10),
                    t.counts(), t.clusterOf(), t.selectors(), 2u, 5, arma::uvec{0, 1}, t.expand(),
                    std::vector<bool>{false, false}, 1, {1.0, 0.5});
    m.clmCentered = telvo::lm::cgm;
    telvo::test::FakeEstimator est(nullptr);
    est.units = t.J;
    arma::mat seen;
    est.perUnit = [&](const arma::mat& D, int level) {
        if (level == 1) seen = D.cols(2, 3);
        return arma::vec(level == 0 ? D.n_rows : t.J, arma::fill::zeros);
    };
    arma::mat data(80, 4, arma::fill::zeros);
    const arma::uvec meanCols{2, 3};
    const arma::mat X0(80, 0), X1(t.J, 0);
    for (int it = 0; it < 15; ++it) {
        m.drawComponent(X0);
        m.drawComponent(est, data, meanCols, 1, X1, X0);
        m.drawGrandMean(est, X1, data, meanCols);
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        m.drawImputation(est, data, X0);
    }
    // The outcome set saw centred category probabilities: within (-1, 1).
    ASSERT_EQ(seen.n_rows, 80u);
    EXPECT_TRUE(arma::all(arma::vectorise(arma::abs(seen)) < 1.0));
    const arma::mat codes = m.uncenteredLevelData();
    for (arma::uword i = 0; i < 80; ++i) EXPECT_LE(arma::accu(codes.row(i)), 1.0);
    const arma::uvec observed = dynamic_cast<telvo::sem::NomComponent&>(*m.components[0]).observedRows;
    EXPECT_TRUE(arma::approx_equal(codes.rows(observed), d.rows(observed), "absdiff", 0.0));
    for (const auto& r : m.tuneResults().results) EXPECT_GT(r.tried, 0u);
    // With centring the lowest level's covariance follows the draws.
    EXPECT_TRUE(arma::approx_equal(m.levelCovariances[0], m.components[0]->SigmaE(), "absdiff", 1e-12));
}

}  // namespace

namespace {

TEST(OneVarNominal, NegativeBetweenStartGivesAPositiveDefiniteLevelCovariance) {
    const TwoLevel t(4, 5);
    arma::uvec cats(20);
    for (arma::uword i = 0; i < 20; ++i) cats(i) = i % 3;
    OneVarNominal m(dummies(cats, 2), arma::uvec{}, arma::uvec{0, 1}, std::vector<arma::uvec>{{}, {}},
                    telvo::test::stream(11), t.counts(), t.clusterOf(), t.selectors(), 2u, 5, arma::uvec{0, 1},
                    t.expand(), std::vector<bool>{false, false}, 1, {1.0, -0.2});
    EXPECT_TRUE(m.levelCovariances[1].is_sympd());
    EXPECT_NO_THROW(m.gmLink(m.grandMean));
}

}  // namespace

namespace {

TEST(OneVarNominal, TwoLevelGrandMeansAndClusterMeansAreRecovered) {
    // Cluster utilities mu_j ~ N(m, 0.4 I), unit utilities mu_j + e with
    // e ~ N(0, SigmaE) (1 on the diagonal, 0.5 off), categorised by the
    // largest positive utility.
    const TwoLevel t(40, 30);
    arma::arma_rng::set_seed(41);
    const arma::rowvec m0{0.3, -0.4};
    const arma::mat mu = arma::repmat(m0, 40, 1) + std::sqrt(0.4) * arma::randn(40, 2);
    const arma::mat L = arma::chol(arma::mat{{1.0, 0.5}, {0.5, 1.0}}, "lower");
    const arma::mat u = mu.rows(t.clusterOfRow) + arma::randn(1200, 2) * L.t();
    arma::uvec cats(1200);
    for (arma::uword i = 0; i < 1200; ++i) cats(i) = u.row(i).max() > 0 ? u.row(i).index_max() + 1 : 0;
    OneVarNominal m(dummies(cats, 2), arma::uvec{}, arma::uvec{0, 1}, std::vector<arma::uvec>{{}, {}},
                    telvo::test::stream(42), t.counts(), t.clusterOf(), t.selectors(), 2u, 5, arma::uvec{0, 1},
                    t.expand(), std::vector<bool>{false, false}, 1, {1.0, 0.5});
    const arma::mat X0(1200, 0), X1(40, 0);
    arma::rowvec grand(2, arma::fill::zeros);
    arma::mat clusters(40, 2, arma::fill::zeros);
    const int burn = 600, keep = 1500;
    for (int it = 0; it < burn + keep; ++it) {
        m.drawComponent(X0);
        m.drawComponent(1, X1, X0);
        m.drawGrandMean(X1);
        m.drawParam(0, X0);
        m.drawParam(1, X1);
        if (it < burn / 2 && it % 50 == 49) m.tune(false);
        if (it >= burn) {
            grand += m.grandMean / keep;
            clusters += m.components[1]->scores / keep;
        }
    }
    // Against the generating clusters' own average (their sampling error
    // removed); the posterior sd of each grand mean is about 0.1.
    const arma::rowvec average = arma::mean(mu, 0);
    EXPECT_NEAR(grand(0), average(0), 0.15);
    EXPECT_NEAR(grand(1), average(1), 0.15);
    for (arma::uword c = 0; c < 2; ++c) {
        EXPECT_GT(arma::as_scalar(arma::cor(clusters.col(c), mu.col(c))), 0.8) << c;
    }
    EXPECT_NO_THROW(m.tuneResults().check());
}

}  // namespace
