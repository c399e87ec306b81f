// The marginal likelihood of models with nested random levels, scored level
// by level, against the general Woodbury form and the dense normal density.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"

namespace telvo::sem {
namespace {

// A random design of rows in clusters of nested levels: `sizes[l]` clusters
// of level l, each cluster of a lower level inside one cluster of the level
// above (drawn at random, so the clusters hold unequal numbers of rows), and
// the rows in a shuffled order, so that no cluster's rows are contiguous.
// `crossed` moves one row of a lowest-level cluster into another cluster of
// the level above it, so that the lowest level no longer nests.
struct NestedDesign {
    std::vector<arma::uvec> rowCluster;  // per level, every row's cluster
    arma::vec topIds;                    // every row's top cluster, from 1
};

NestedDesign nestedDesign(telvo::Random& rng, const arma::uword rows, const std::vector<arma::uword>& sizes,
                          const bool crossed) {
    const std::size_t levels = sizes.size();
    // parentOf[l][k]: the cluster of level l + 1 holding cluster k of level l;
    // every upper cluster gets one lower cluster first, so none is empty.
    std::vector<arma::uvec> parentOf(levels);
    for (std::size_t l = 0; l + 1 < levels; ++l) {
        parentOf[l].set_size(sizes[l]);
        for (arma::uword k = 0; k < sizes[l]; ++k)
            parentOf[l][k] = k < sizes[l + 1] ? k : static_cast<arma::uword>(rng.runif() * sizes[l + 1]);
    }
    arma::uvec lowest(rows);
    for (arma::uword i = 0; i < rows; ++i)
        lowest[i] = i < sizes[0] ? i : static_cast<arma::uword>(rng.runif() * sizes[0]);
    lowest = lowest(arma::sort_index(arma::vec(rng.runif(static_cast<int>(rows)))));
    NestedDesign design;
    design.rowCluster.assign(levels, lowest);
    for (std::size_t l = 1; l < levels; ++l)
        for (arma::uword i = 0; i < rows; ++i) design.rowCluster[l][i] = parentOf[l - 1][design.rowCluster[l - 1][i]];
    if (crossed) {
        // The first row of a lowest cluster with more than one row goes to
        // another cluster of level 1 with the same top cluster.
        const std::size_t top = levels - 1;
        for (arma::uword i = 0; i < rows; ++i) {
            const arma::uvec mates = arma::find(lowest == lowest[i]);
            if (mates.n_elem < 2) continue;
            arma::uword other = sizes[1];
            for (arma::uword k = 0; k < sizes[1]; ++k)
                if (k != design.rowCluster[1][i] && (levels == 2 ? false : parentOf[1][k] == design.rowCluster[top][i]))
                    other = k;
            if (other == sizes[1]) continue;
            design.rowCluster[1][i] = other;
            break;
        }
    }
    design.topIds = arma::conv_to<arma::vec>::from(design.rowCluster[levels - 1]) + 1.0;
    return design;
}

// A random covariance of q terms, well away from singular.
arma::mat randomCovariance(telvo::Random& rng, const arma::uword q) {
    const arma::mat A = rng.randn(static_cast<int>(q), static_cast<int>(q));
    return A * A.t() * 0.3 + 0.2 * arma::eye(q, q);
}

// log N(r; 0, V) with V formed in full.
double denseLogDensity(const arma::vec& r, const arma::mat& V) {
    return -0.5 * r.n_elem * std::log(2.0 * arma::datum::pi) - 0.5 * arma::log_det_sympd(V) -
           0.5 * arma::as_scalar(r.t() * arma::solve(V, r));
}

// Every block's density three ways: the level-by-level form (through
// marginalLogLikelihood, with one residual variance and with one per row,
// and through nestedLikelihoodPair), the general Woodbury form of one group
// per cluster of every level, and the dense density of the block's rows; and
// the pair's density given the effects against the rows' normal densities.
TEST(NestedMarginalLikelihood, MatchesTheGeneralFormAndTheDenseDensity) {
    struct Case {
        const char* name;
        arma::uword rows;
        std::vector<arma::uword> sizes;  // clusters per level, lowest first
        std::vector<arma::uword> terms;  // random terms per level
        bool crossed;
    };
    const std::vector<Case> cases = {
        {"intercepts at both levels", 60, {12, 3}, {1, 1}, false},
        {"slopes at both levels", 70, {14, 4}, {2, 2}, false},
        {"intercept below, slopes above", 50, {10, 3}, {1, 3}, false},
        {"slopes below, intercept above", 50, {11, 2}, {3, 1}, false},
        {"effects only below the top", 40, {9, 3}, {2, 0}, false},
        {"single-row clusters", 12, {10, 2}, {1, 2}, false},
        {"three random levels", 90, {16, 6, 2}, {2, 1, 2}, false},
        {"a middle level without effects", 60, {12, 5, 2}, {1, 0, 1}, false},
        {"lowest level not nested", 60, {12, 5, 2}, {1, 1, 1}, true},
    };
    telvo::Random rng(20260, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t levels = c.sizes.size();
        const NestedDesign design = nestedDesign(rng, c.rows, c.sizes, c.crossed);
        const arma::uword top = c.sizes.back();
        const estimator::cluster::selector topClusters(design.topIds, arma::regspace<arma::vec>(1, top));
        estimator::cluster clusters;
        clusters.selectors.assign(levels, nullptr);
        clusters.selectors.back() = &topClusters;
        std::vector<arma::mat> Z(levels), S(levels);
        for (std::size_t l = 0; l < levels; ++l) {
            Z[l] = rng.randn(static_cast<int>(c.rows), static_cast<int>(c.terms[l]));
            if (c.terms[l] > 0) Z[l].col(0).ones();  // an intercept and slopes
            S[l] = randomCovariance(rng, c.terms[l]);
        }
        const arma::vec r = 2.0 * rng.randn(static_cast<int>(c.rows), 1);
        const double v = 0.7;
        const arma::vec rowVar = 0.3 + rng.runif(static_cast<int>(c.rows));

        std::vector<arma::uvec> blockRows;
        std::vector<std::vector<likelihoods::MarginalGroup>> blocks;
        likelihoods::marginalBlocks(clusters, c.terms, design.rowCluster, blockRows, blocks);
        ASSERT_EQ(blocks.size(), top);
        // Nested clusters give every group below the highest level a parent
        // (and so the level-by-level form); a block that does not nest gives
        // none, and the general form.
        bool parents = true;
        for (const auto& block : blocks)
            for (const likelihoods::MarginalGroup& g : block)
                if (g.level != block.back().level) parents = parents && g.parent != likelihoods::MarginalGroup::noParent;
        EXPECT_EQ(parents, !c.crossed);
        const arma::vec one = likelihoods::marginalLogLikelihood(r, v, Z, S, blockRows, blocks);
        const arma::vec each = likelihoods::marginalLogLikelihood(r, rowVar, Z, S, blockRows, blocks);
        // The pair: the same marginal densities and, given effects U, the
        // densities of the rows' conditional residuals summed per block.
        std::vector<arma::mat> U(levels);
        arma::vec given = r;
        for (std::size_t l = 0; l < levels; ++l) {
            U[l] = rng.randn(static_cast<int>(c.sizes[l]), static_cast<int>(c.terms[l]));
            if (c.terms[l] > 0) given -= arma::sum(Z[l] % U[l].rows(design.rowCluster[l]), 1);
        }
        arma::vec pairMarginal, pairConditional;
        const bool paired = likelihoods::nestedLikelihoodPair(r, v, Z, S, U, blocks, pairMarginal, pairConditional);
        EXPECT_EQ(paired, !c.crossed);
        for (arma::uword b = 0; b < top; ++b) {
            const arma::uvec rows = arma::find(design.topIds == b + 1.0);
            ASSERT_TRUE(arma::all(rows == blockRows[b]));
            for (const bool byRow : {false, true}) {
                const arma::vec d = byRow ? arma::vec(rowVar(rows)) : arma::vec(rows.n_elem, arma::fill::value(v));
                arma::mat V = arma::diagmat(d);
                std::vector<likelihoods::EffectGroup> groups;
                for (std::size_t l = 0; l < levels; ++l) {
                    if (c.terms[l] == 0) continue;
                    const arma::uvec own = design.rowCluster[l](rows);
                    const arma::mat Zb = Z[l].rows(rows);
                    V += (Zb * S[l] * Zb.t()) % arma::conv_to<arma::mat>::from(
                                                    arma::repmat(own, 1, own.n_elem) ==
                                                    arma::repmat(own.t(), own.n_elem, 1));
                    for (const arma::uword id : arma::unique(own).eval()) {
                        const arma::uvec pos = arma::find(own == id);
                        groups.push_back({pos, arma::mat(Zb.rows(pos)), &S[l]});
                    }
                }
                const double general = likelihoods::marginalBlock(r(rows), d, groups);
                const double dense = denseLogDensity(r(rows), V);
                const double nested = byRow ? each[b] : one[b];
                const double tolerance = 1e-10 * std::max(1.0, std::abs(dense));
                EXPECT_NEAR(nested, general, tolerance) << "block " << b << (byRow ? ", a variance per row" : "");
                EXPECT_NEAR(nested, dense, tolerance) << "block " << b << (byRow ? ", a variance per row" : "");
                if (!paired || byRow) continue;
                EXPECT_NEAR(pairMarginal[b], dense, tolerance) << "block " << b;
                const arma::vec e = given(rows);
                const double conditional =
                    arma::accu(-0.5 * arma::square(e) / v - 0.5 * std::log(2.0 * arma::datum::pi * v));
                EXPECT_NEAR(pairConditional[b], conditional, 1e-10 * std::max(1.0, std::abs(conditional)))
                    << "block " << b;
            }
        }
    }
}

}  // namespace
}  // namespace telvo::sem
