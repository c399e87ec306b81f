// Autosolver distributions and solvers: the normal kernel product, folding
// terms in order, and draws of independent and multivariate normal full
// conditionals checked against their closed forms within Monte Carlo error.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/distributions.hpp"
#include "sem/normal_mv.hpp"
#include "sem/solver.hpp"

namespace {

using namespace telvo::sem::autosolver;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(Normal1D, ProductOfKernels) {
    struct row {
        normal_1D a, b;
        double mean, variance;
    };
    // Precisions add and means are weighted by them: N(0, 1) times N(6, 2) has precision 1 + 1/2,
    // so variance 2/3 and mean 2/3 * (0 + 6/2) = 2. A factor with a NaN mean and variance leaves
    // the other unchanged, and so does one with an infinite mean, even though its variance of 1 is
    // finite.
    const row rows[] = {
        {{nan, nan}, {2, 4}, 2, 4},     {{2, 4}, {nan, nan}, 2, 4}, {{1, 1}, {3, 1}, 2, 0.5},
        {{0, 1}, {6, 2}, 2, 2.0 / 3.0}, {{inf, 1}, {3, 2}, 3, 2},
    };
    for (const row& r : rows) {
        const normal_1D p = r.a * r.b;
        EXPECT_DOUBLE_EQ(p.mean, r.mean);
        EXPECT_DOUBLE_EQ(p.variance, r.variance);
    }
    // Two empty factors give an empty product. NaN equals nothing, itself included, so this case
    // needs isnan and can't be a row of the table.
    const normal_1D none = normal_1D(nan, nan) * normal_1D(nan, nan);
    EXPECT_TRUE(std::isnan(none.mean) && std::isnan(none.variance));

    // A truncation is carried, shared, from whichever factor has it.
    auto t = std::make_shared<_truncate<double>>(0.0, 1.0, 1);
    // Comparing shared pointers checks that the product holds the same truncation object, not an
    // equal copy.
    EXPECT_EQ((normal_1D(1, 1) * normal_1D(nan, nan, t)).truncation, t);
    EXPECT_EQ((normal_1D(1, 1, t) * normal_1D(2, 1)).truncation, t);
    try {
        // The refusal doesn't depend on the values: the left factor has NaN for mean and variance,
        // yet its truncation still collides with the right one's.
        normal_1D(nan, nan, t) * normal_1D(1, 1, std::make_shared<_truncate<double>>(0.0, inf, 2));
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Cannot truncate an already truncated distribution.");
    }
}

TEST(Distributions, RefusedShapes) {
    try {
        normal(arma::vec(3), arma::vec(2));
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Distribution Mean and Variance not same elements");
    }
    try {
        // The means have one column per component, so three columns can't go with a 2 by 2
        // covariance.
        normal_mv(arma::eye(2, 2), arma::mat(4, 3));
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "C cols does not match Sigma_r!");
    }
    // Here the column counts agree at three, so it is the covariance not being square that is
    // refused.
    EXPECT_THROW(normal_mv(arma::mat(2, 3), arma::mat(1, 3)), telvo::error_debug);
    // A covariance that is not positive definite reaches the top as the
    // linear algebra's run-time error.
    EXPECT_THROW(normal_mv(arma::mat{{1, 2}, {2, 1}}, arma::mat(1, 2)), std::runtime_error);
    // The incoming distribution is ignored: the shape is the argument 3, not the 9 passed in.
    EXPECT_EQ(inv_gamma::_prior(arma::mat(), inv_gamma(9, 9), 3, 2).shape, 3);
}

TEST(SolverNormal, FoldsInOrderAndDrawsEveryElement) {
    telvo::Random rng(42, 1);
    solver<normal> s(&rng);
    // A prior N(0, 4) per element, then a likelihood part with precision-weighted update.
    s.terms.push_back([](const arma::mat&, const normal&) { return normal(arma::vec{0, 10}, 4.0); });
    // Each data value counts as one observation of variance 1. With prior variance 4, v = 1 / (1/4
    // + 1) = 0.8, and the means are 0.8 * (0/4 + 2) = 1.6 and 0.8 * (10/4 - 1) = 1.2. Folded in
    // the other order, the prior term would discard this update, because it ignores its argument.
    s.terms.push_back([](const arma::mat& data, const normal& n) {
        const arma::vec v = 1.0 / (1.0 / n.variance + 1.0);
        return normal(v % (n.mean / n.variance + data.col(0)), v);
    });
    const arma::mat data(arma::vec{2, -1});
    const normal folded = s.distribution(data);
    EXPECT_TRUE(arma::approx_equal(folded.mean, arma::vec{1.6, 1.2}, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(folded.variance, arma::vec{0.8, 0.8}, "absdiff", 1e-12));

    const int n = 20000;
    arma::mat draws(n, 2);
    arma::mat repeated(n, 2);
    for (int i = 0; i < n; ++i) {
        draws.row(i) = s.draw(data).t();
        repeated.row(i) = s.draw(data, arma::uvec{0, 0}).t();
    }
    // The standard error of a mean of n independent draws, about 0.0063 here, so the means may be
    // off by about 0.025.
    const double se = std::sqrt(0.8 / n);
    EXPECT_NEAR(arma::mean(draws.col(0)), 1.6, 4 * se);
    EXPECT_NEAR(arma::mean(draws.col(1)), 1.2, 4 * se);
    // The sample variance of normal draws has standard error variance * sqrt(2 / n), here 0.8 *
    // 0.01 = 0.008.
    EXPECT_NEAR(arma::var(draws.col(1)), 0.8, 4 * 0.8 * std::sqrt(2.0 / n));
    // Element 0 listed twice is drawn twice, independently.
    EXPECT_NEAR(arma::mean(repeated.col(1)), 1.6, 4 * se);
    // The correlation of independent columns has standard error near 1 / sqrt(n), which puts the
    // bound at about 0.028; one value copied into both places would give 1.
    EXPECT_LT(std::fabs(arma::as_scalar(arma::cor(repeated.col(0), repeated.col(1)))), 4.0 / std::sqrt(n));

    // An empty term throws when the fold calls it. This comes last because the solver can't draw
    // any more afterwards.
    s.terms.emplace_back();
    EXPECT_THROW(s.draw(data), std::bad_function_call);
}

// The closed form of one row: V = (S^-1 + Z)^-1, mean V (S^-1 c + e).
struct RowPosterior {
    arma::mat V;
    arma::vec mean;
};
RowPosterior posterior(const arma::mat& S, const arma::vec& c, const arma::mat& Z, const arma::vec& e) {
    // Z may be singular, as a single a a' / w is for two components; adding the positive definite
    // S^-1 keeps the sum invertible.
    const arma::mat V = arma::inv_sympd(arma::inv_sympd(S) + Z);
    return {V, V * (arma::inv_sympd(S) * c + e)};
}

// Draws of every row recover the closed-form mean and covariance.
void expectRowsMatch(const solver<normal_mv>& s, const std::vector<RowPosterior>& rows, int n) {
    // The rows must not be empty, and all means need the length of the first.
    const arma::uword p = rows[0].mean.n_elem;
    std::vector<arma::mat> draws(rows.size(), arma::mat(n, p));
    for (int i = 0; i < n; ++i) {
        const arma::mat d = s.draw(arma::mat());
        for (std::size_t r = 0; r < rows.size(); ++r) draws[r].row(i) = d.row(r);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const arma::vec m = arma::mean(draws[r], 0).t();
        const arma::mat C = arma::cov(draws[r]);
        for (arma::uword i = 0; i < p; ++i) {
            EXPECT_NEAR(m[i], rows[r].mean[i], 4 * std::sqrt(rows[r].V(i, i) / n)) << "row " << r;
            for (arma::uword j = 0; j < p; ++j) {
                const double scale = std::sqrt(rows[r].V(i, i) * rows[r].V(j, j));
                // The sampling variance of a covariance is (V_ii V_jj + V_ij^2) / n, at most 2
                // V_ii V_jj / n, so this scale bounds the standard error for the diagonal and the
                // off-diagonal entries alike.
                EXPECT_NEAR(C(i, j), rows[r].V(i, j), 5 * scale * std::sqrt(2.0 / n)) << "row " << r;
            }
        }
    }
}

TEST(NormalMv, ConstantDesignMatchesTheClosedForm) {
    const arma::mat S = {{2.0, 0.5}, {0.5, 1.0}};
    const arma::mat C = {{0, 0}, {1, -1}, {3, 2}};
    const arma::vec a = {1.0, -0.5};
    const arma::vec b = {0.4, -2.0, 1.0};
    const double w = 0.8;
    telvo::Random rng(7, 3);
    solver<normal_mv> s(&rng);
    // The prior is built anew in every fold. Combining a constant design changes the shared
    // parameters in place, so a prior kept between draws would gather the likelihood again each
    // time.
    s.terms.push_back([&](const arma::mat&, const normal_mv&) { return normal_mv(S, C); });
    s.terms.push_back([&](const arma::mat&, const normal_mv& d) { return d.combine(a, b, w); });

    std::vector<RowPosterior> rows;
    // The term adds a a' / w to the precision of every row, but a b_r / w only to row r, so the
    // rows share V and differ in their means.
    for (arma::uword r = 0; r < 3; ++r) rows.push_back(posterior(S, C.row(r).t(), a * a.t() / w, a * b[r] / w));
    expectRowsMatch(s, rows, 20000);

    // One shared factor: the draw is P V + E R with E filled column by column.
    const normal_mv folded = s.distribution(arma::mat());
    telvo::Random copy = rng;
    // The inverse holds S^-1 alone; the precision gathered from the terms is kept apart in Z and
    // must be added before inverting.
    const arma::mat V = arma::inv_sympd(*folded.inverse + arma::reshape(folded.parameters->Z, 2, 2));
    // P holds S^-1 c + e as rows, so V multiplies from the right. The upper factor R has R'R = V,
    // which gives each row of E R the covariance V.
    const arma::mat expected = folded.parameters->P * V + copy.randn(3, 2) * arma::chol(V);
    EXPECT_TRUE(arma::approx_equal(s.draw(arma::mat()), expected, "absdiff", 1e-12));
    // The subset form draws only the listed rows.
    telvo::Random copy2 = rng;
    // One listed row takes only two normals from the generator, not the six of a full draw.
    const arma::mat subset = folded.parameters->draw(*folded.inverse, arma::uvec{2}, &rng);
    const arma::mat expectedSubset = folded.parameters->P.row(2) * V + copy2.randn(1, 2) * arma::chol(V);
    EXPECT_TRUE(arma::approx_equal(subset, expectedSubset, "absdiff", 1e-12));
}

TEST(NormalMv, RowVaryingDesignGivesEveryRowItsOwnPrecision) {
    const arma::mat S = {{1.0, 0.3}, {0.3, 0.5}};
    const arma::mat C = {{1, 0}, {0, 1}, {-1, 2}};
    const arma::vec a = {0.5, 0.5};
    const arma::vec b1 = {1.0, 0.0, -1.0};
    const arma::mat A = {{1.0, 2.0}, {0.0, 0.0}, {-1.0, 0.5}};
    const arma::vec b2 = {0.5, 3.0, 2.0};
    telvo::Random rng(11, 2);
    solver<normal_mv> s(&rng);
    s.terms.push_back([&](const arma::mat&, const normal_mv&) { return normal_mv(S, C); });
    s.terms.push_back([&](const arma::mat&, const normal_mv& d) { return d.combine(a, b1, 2.0); });
    s.terms.push_back([&](const arma::mat&, const normal_mv& d) { return d.combine(A, b2, 0.5); });
    // A constant term after the switch updates every row.
    s.terms.push_back([&](const arma::mat&, const normal_mv& d) { return d.combine(a, b1, 4.0); });

    std::vector<RowPosterior> rows;
    for (arma::uword r = 0; r < 3; ++r) {
        const arma::vec ar = A.row(r).t();
        // The two constant terms add 0.25 / 2 + 0.25 / 4 = 0.1875 to every entry. Row 0 also gets
        // (1, 2)(1, 2)' / 0.5, with entries 2, 4, 4 and 8, while row 1 gets nothing more.
        const arma::mat Z = a * a.t() / 2.0 + ar * ar.t() / 0.5 + a * a.t() / 4.0;
        rows.push_back(posterior(S, C.row(r).t(), Z, a * b1[r] / 2.0 + ar * b2[r] / 0.5 + a * b1[r] / 4.0));
    }
    expectRowsMatch(s, rows, 20000);

    const normal_mv folded = s.distribution(arma::mat());
    // An assertion that stops the test, since the lines below index single rows of Z.
    ASSERT_EQ(folded.parameters->Z.n_rows, 3u);
    // The row whose design is zero keeps the prior plus the constant part.
    const arma::rowvec constantPart = arma::vectorise(a * a.t() / 2.0 + a * a.t() / 4.0).t();
    EXPECT_TRUE(arma::approx_equal(folded.parameters->Z.row(1), constantPart, "absdiff", 1e-14));

    // Row by row: p normals, then the lower Cholesky factor of that row's V.
    telvo::Random copy = rng;
    const arma::mat d = s.draw(arma::mat());
    // The rows must be visited in order, as the copied generator has to hand out its normals in
    // the same sequence as the draw.
    for (arma::uword r = 0; r < 3; ++r) {
        const arma::mat V = arma::inv_sympd(*folded.inverse + arma::reshape(folded.parameters->Z.row(r), 2, 2));
        arma::vec z(2);
        for (auto& x : z) x = copy.normal(copy.engine);
        const arma::vec expected = V * folded.parameters->P.row(r).t() + arma::chol(V, "lower") * z;
        EXPECT_TRUE(arma::approx_equal(d.row(r).t(), expected, "absdiff", 1e-12));
    }
}

TEST(NormalMv, DirectPrecisionTermsAndSharing) {
    const arma::mat S = arma::eye(2, 2);
    const normal_mv prior(S, arma::mat(2, 2, arma::fill::zeros));
    // A constant-design term updates the shared parameters in place.
    const normal_mv same = prior.combine(arma::vec{1, 0}, arma::vec{1, 1}, 1.0);
    // Both objects now see the updated sums, so the prior no longer describes the prior alone.
    EXPECT_EQ(same.parameters, prior.parameters);
    EXPECT_EQ(same.inverse, prior.inverse);
    // Direct (L, E) terms switch to one precision per row.
    const arma::mat L = {{1, 0, 0, 1}, {0, 0, 0, 0}};
    // Each row of L is a flattened 2 by 2 precision and each row of E its weighted mean part; the
    // zero second row adds nothing.
    const arma::mat E = {{1, 2}, {0, 0}};
    const normal_mv varying = same.combine(L, E);
    EXPECT_NE(varying.parameters, same.parameters);
    // Both rows start from the constant term's 1, 0, 0, 0, and only the first gains the identity.
    // Small whole numbers add exactly, hence the zero tolerance.
    EXPECT_TRUE(arma::approx_equal(varying.parameters->Z, arma::mat{{2, 0, 0, 1}, {1, 0, 0, 0}}, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(varying.parameters->P, arma::mat{{2, 2}, {1, 0}}, "absdiff", 0.0));
    const normal_mv again = varying.combine(L, E);
    EXPECT_EQ(again.parameters, varying.parameters);
    // 1 from the constant term and 1 from each of the two direct terms; once there is a precision
    // per row, further terms again update in place.
    EXPECT_EQ(again.parameters->Z(0, 0), 3.0);
}

TEST(NormalMv, OneComponentIsAScalarNormalPerRow) {
    // Prior N(1, 2) per row, likelihood a = 1, residuals b_r, variance 0.5:
    // V = 1 / (1/2 + 2) = 0.4, mean_r = 0.4 (1/2 + 2 b_r).
    const arma::vec b = {0.0, 1.0};
    telvo::Random rng(5, 9);
    solver<normal_mv> s(&rng);
    s.terms.push_back([](const arma::mat&, const normal_mv&) { return normal_mv(arma::mat(1, 1, arma::fill::value(2.0)), arma::mat(2, 1, arma::fill::ones)); });
    s.terms.push_back([&](const arma::mat&, const normal_mv& d) { return d.combine(arma::vec{1.0}, b, 0.5); });
    const arma::mat V(1, 1, arma::fill::value(0.4));
    // The residual 0 pulls the prior mean 1 down to 0.4 * 0.5 = 0.2; the residual 1 agrees with
    // it, so 0.4 * 2.5 = 1.
    expectRowsMatch(s, {RowPosterior{V, arma::vec{0.2}}, RowPosterior{V, arma::vec{1.0}}}, 20000);
}

}  // namespace
