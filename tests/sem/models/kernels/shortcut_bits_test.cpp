// The shortcuts of the models' hot paths in the shared kernels give the very
// bits of the expressions they stand for, so that a seed keeps giving the same
// draws.

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"
#include "sem/models/kernels/proposal_columns.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/predictors/variable.hpp"
#include "../../mock_estimator.hpp"

namespace telvo::sem {
namespace {

bool sameBits(const arma::mat& a, const arma::mat& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

// Clusters visited out of order and revisited, as rows need not come grouped.
const arma::uvec interleaved = {2, 0, 0, 1, 2, 2, 0, 3, 1, 1, 3, 0};

TEST(KernelShortcuts, RowEffectsAddTheBitsOfTheGatheredExpression) {
    telvo::Random rng(3, 0);
    for (const arma::uword q : {1u, 2u, 3u}) {
        const arma::mat Z = rng.randn(static_cast<int>(interleaved.n_elem), static_cast<int>(q));
        const arma::mat U = rng.randn(4, static_cast<int>(q));
        const arma::vec start = rng.randn(static_cast<int>(interleaved.n_elem), 1);
        arma::vec fast = start;
        normal_common::addRowEffects(fast, Z, U, interleaved);
        const arma::vec expected = start + arma::sum(Z % U.rows(interleaved), 1);
        EXPECT_TRUE(sameBits(fast, expected)) << "q = " << q;
    }
    // No terms still add zeros: -0 becomes +0 as in the expression.
    arma::vec zero(3, arma::fill::value(-0.0));
    normal_common::addRowEffects(zero, arma::mat(3, 0), arma::mat(2, 0), arma::uvec{0, 1, 1});
    EXPECT_FALSE(std::signbit(zero[0]));
    // A cluster number beyond the effects raises the bounds error.
    arma::vec mu(2, arma::fill::zeros);
    EXPECT_THROW(normal_common::addRowEffects(mu, arma::mat(2, 1, arma::fill::ones), arma::mat(2, 1), arma::uvec{0, 2}),
                 std::logic_error);
}

TEST(KernelShortcuts, CountsComeFromTheClusterIndexAndAStepItLacksHasNone) {
    std::uint32_t count = 4;
    estimator::cluster c;
    c.units = 7;
    c.clusterCounts = {&count};
    EXPECT_EQ(normal_common::clusterCount(c, 0), 4u);
    EXPECT_EQ(normal_common::clusterCount(c, 1), 0u);
    EXPECT_EQ(normal_common::rowCount(c, {}), 7u);
    EXPECT_EQ(normal_common::rowCount(c, {arma::uvec{0, 0, 1}}), 3u);
}

TEST(KernelShortcuts, DesignAliasesOneRunOfColumnsAndCopiesOtherwise) {
    const arma::mat D = arma::reshape(arma::regspace<arma::vec>(1, 20), 4, 5);
    const arma::mat run = normal_common::designView(D, arma::uvec{1, 2, 3}, {});
    EXPECT_EQ(run.memptr(), D.colptr(1));
    EXPECT_TRUE(sameBits(run, D.cols(1, 3)));
    const arma::mat other = normal_common::designView(D, arma::uvec{3, 1}, {});
    EXPECT_NE(other.memptr(), D.colptr(3));
    EXPECT_TRUE(sameBits(other, normal_common::evaluateTerms(D, arma::uvec{3, 1}, {})));
    EXPECT_TRUE(sameBits(other, arma::join_rows(D.col(3), D.col(1))));
    EXPECT_THROW(normal_common::designView(D, arma::uvec{4, 5}, {}), std::logic_error);
}

// A design with a column the chain writes and a computed term is kept: each
// use rewrites those and reads the constant columns gathered at the first,
// and its cross product renews their entries; both equal the copy formed
// from scratch, bit for bit, however the changing columns move.
TEST(KernelShortcuts, KeptDesignRewritesOnlyItsChangingColumns) {
    telvo::Random rng(5, 0);
    telvo::test::MockEstimator parent(&rng);
    parent.constant = {0, 1, 4};
    arma::mat D = rng.randn(30, 5);
    const arma::uvec columns = {0, 3, 1, 4};
    const std::vector<estimator::compute> computes = {
        estimator::compute(std::make_shared<telvo::evaluate::node>(telvo::evaluate::node::data(2)))};
    normal_common::HeldDesign held;
    EXPECT_FALSE(normal_common::holdDesign(held, &parent, 0, D, columns, computes));
    ASSERT_TRUE(held.kept);
    EXPECT_EQ(held.changes, (std::vector<bool>{false, true, false, false, true}));
    for (int step = 0; step < 3; ++step) {
        D.col(3) = rng.randn(30, 1);
        D.col(2) = rng.randn(30, 1) * 1e3;
        const arma::mat X = normal_common::heldOrView(held, D, columns, computes);
        EXPECT_EQ(X.memptr(), held.X.memptr());
        const arma::mat expected = normal_common::evaluateTerms(D, columns, computes);
        EXPECT_TRUE(sameBits(X, expected)) << "step " << step;
        EXPECT_TRUE(sameBits(normal_common::designCrossProduct(held, false, X), gibbs::plainCrossProduct(expected)))
            << "step " << step;
    }
    // Other rows, and a copy of the design, are formed whole.
    const arma::mat fewer = D.rows(0, 9);
    EXPECT_TRUE(sameBits(normal_common::heldOrView(held, fewer, columns, computes),
                         normal_common::evaluateTerms(fewer, columns, computes)));
    const arma::mat copy = normal_common::evaluateTerms(D, columns, computes);
    EXPECT_TRUE(sameBits(normal_common::designCrossProduct(held, false, copy), gibbs::plainCrossProduct(copy)));
    // A design of constant columns only is held, not kept.
    normal_common::HeldDesign constant;
    EXPECT_TRUE(normal_common::holdDesign(constant, &parent, 0, D, arma::uvec{4, 0}, {}));
    EXPECT_FALSE(constant.kept);
}

// Constant designs held through the run's store: the chains that ask for the
// same columns at the same level read one copy, whose values are those of
// the copy formed from scratch; other columns, levels or rows get their own.
TEST(KernelShortcuts, ChainsReadOneCopyOfAConstantDesign) {
    telvo::Random rng(7, 0);
    normal_common::SharedDesigns store;
    telvo::test::MockEstimator first(&rng), second(&rng);
    first.constant = second.constant = {0, 1, 2};
    first.designs = second.designs = &store;
    const arma::mat D = rng.randn(12, 3);
    const arma::mat secondData = D;  // the other chain's own data matrix, alike
    const arma::uvec columns = {2, 0};
    normal_common::HeldDesign a, b, otherColumns, otherLevel, fewerRows;
    EXPECT_TRUE(normal_common::holdDesign(a, &first, 0, D, columns, {}));
    EXPECT_TRUE(normal_common::holdDesign(b, &second, 0, secondData, columns, {}));
    ASSERT_TRUE(a.held);
    EXPECT_EQ(a.held, b.held);
    const arma::mat X = normal_common::heldOrView(b, secondData, columns, {});
    EXPECT_EQ(X.memptr(), a.held->memptr());
    EXPECT_TRUE(sameBits(X, normal_common::evaluateTerms(D, columns, {})));
    normal_common::holdDesign(otherColumns, &second, 0, D, arma::uvec{2, 1}, {});
    normal_common::holdDesign(otherLevel, &second, 1, D, columns, {});
    const arma::mat fewer = D.rows(0, 3);
    normal_common::holdDesign(fewerRows, &second, 0, fewer, columns, {});
    for (const auto* held : {&otherColumns, &otherLevel, &fewerRows}) EXPECT_NE(held->held, a.held);
    EXPECT_TRUE(sameBits(*fewerRows.held, normal_common::evaluateTerms(fewer, columns, {})));
    // A run of constant columns is read in place and needs no copy.
    normal_common::HeldDesign run;
    EXPECT_TRUE(normal_common::holdDesign(run, &first, 0, D, arma::uvec{0, 1}, {}));
    EXPECT_FALSE(run.held);
    EXPECT_EQ(normal_common::heldOrView(run, D, arma::uvec{0, 1}, {}).memptr(), D.memptr());
}

// The running sums of a random intercept follow each cluster's rows in
// order however the clusters interleave: the draw equals the hand formula.
TEST(KernelShortcuts, RandomInterceptSumsFollowInterleavedClusters) {
    const arma::vec r = {1.0, 2.0, -1.0, 0.5, 3.0, -2.0, 0.25, 1.5, -0.5, 2.5, 0.75, -1.25};
    const arma::mat Z(r.n_elem, 1, arma::fill::ones);
    const arma::vec s2(4, arma::fill::value(0.5));
    arma::mat U(4, 1, arma::fill::zeros);
    telvo::Random a(11, 0);
    gibbs::drawRandomEffects(Z, r, interleaved, arma::mat(1, 1, arma::fill::value(2.0)), s2, nullptr, U, a);
    telvo::Random b(11, 0);
    const arma::mat z = b.randn(4, 1);
    for (arma::uword j = 0; j < 4; ++j) {
        const arma::uvec rows = arma::find(interleaved == j);
        const double precision = rows.n_elem / 0.5 + 2.0;
        const double mean = (arma::accu(r(rows)) / 0.5) / precision;
        EXPECT_NEAR(U(j, 0), mean + z(j, 0) / std::sqrt(precision), 1e-12) << "cluster " << j;
    }
}

// A block with one random effect takes the written-out Cholesky solve; it
// agrees with the dense normal density of the block.
TEST(KernelShortcuts, OneEffectMarginalBlockMatchesTheDenseDensity) {
    const arma::vec r = {0.3, -1.2, 0.8, 2.0};
    const arma::vec d = {0.5, 0.7, 0.5, 1.1};
    const arma::mat Z = arma::vec{1.0, 1.0, 0.5, -1.0};
    const arma::mat S(1, 1, arma::fill::value(0.4));
    const arma::mat V = arma::diagmat(d) + Z * S * Z.t();
    const double dense = std::log(arma::as_scalar(arma::exp(-0.5 * r.t() * arma::solve(V, r)))) -
                         0.5 * r.n_elem * std::log(2.0 * arma::datum::pi) - 0.5 * arma::log_det_sympd(V);
    const std::vector<likelihoods::EffectGroup> groups = {{arma::regspace<arma::uvec>(0, 3), Z, &S}};
    EXPECT_NEAR(likelihoods::marginalBlock(r, d, groups), dense, 1e-12);
    // The same with the level's inverse and log determinant handed in.
    const arma::mat Sinv = arma::inv_sympd(S);
    const std::vector<likelihoods::EffectGroup> given = {
        {arma::regspace<arma::uvec>(0, 3), Z, &S, &Sinv, arma::log_det_sympd(S)}};
    const arma::vec logD = arma::log(d);
    EXPECT_EQ(likelihoods::marginalBlock(r, d, given, &logD), likelihoods::marginalBlock(r, d, groups));
}

// A proposal written into the data in place leaves the data bit for bit as
// it was, NaN cells and columns written twice included.
TEST(KernelShortcuts, ProposalColumnsRestoreTheData) {
    telvo::Random rng(5, 0);
    arma::mat data = rng.randn(6, 4);
    data(2, 1) = arma::datum::nan;
    const arma::mat before = data;
    {
        ProposalColumns proposal(data);
        proposal.set(arma::uvec{1, 3}, arma::mat(6, 2, arma::fill::value(9.0)));
        proposal.set(1, arma::mat(6, 1, arma::fill::value(7.0)));
        EXPECT_EQ(proposal.data()(2, 1), 7.0);
        EXPECT_EQ(proposal.data()(0, 3), 9.0);
        proposal.restore();
        EXPECT_TRUE(sameBits(data, before));
        proposal.set(0, arma::mat(6, 1, arma::fill::zeros));
    }  // the destructor restores what was set after restore()
    EXPECT_TRUE(sameBits(data, before));
}

// Cells written into one column touch only those rows, and restore gives each
// cell back its value, where a later write covers an earlier one too.
TEST(KernelShortcuts, ProposalCellsRestoreTheData) {
    telvo::Random rng(6, 0);
    arma::mat data = rng.randn(8, 3);
    data(5, 2) = arma::datum::nan;
    const arma::mat before = data;
    const arma::uvec first{5, 1, 6}, second{6, 0};
    {
        ProposalColumns proposal(data);
        proposal.setRows(2, first, arma::vec{1.0, 2.0, 3.0});
        proposal.setRows(2, second, arma::vec{4.0, 5.0});
        arma::mat expected = before;
        expected(5, 2) = 1.0;
        expected(1, 2) = 2.0;
        expected(6, 2) = 4.0;
        expected(0, 2) = 5.0;
        EXPECT_TRUE(sameBits(proposal.data(), expected));
        proposal.restore();
        EXPECT_TRUE(sameBits(data, before));
        proposal.setRows(0, second, arma::vec{7.0, 8.0});
    }
    EXPECT_TRUE(sameBits(data, before));
}

}  // namespace
}  // namespace telvo::sem
