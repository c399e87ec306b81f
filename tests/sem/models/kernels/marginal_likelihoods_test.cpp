// The marginal likelihood of models with nested random levels, scored level
// by level, against the general Woodbury form and the dense normal density;
// and, for a random slope far from 0 whose covariance the design's frame
// cannot decompose, scored in the centred frame against the dense density
// formed in extended precision.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "sem/models/kernels/centred_levels.hpp"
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

// log N(r; 0, diag(d) + sum_l [same cluster of l] Z_l S_l Z_l') of one block
// with its covariance formed in long double: z_i' S z_j sums terms of the
// size m^2 S11 for a slope at m, which long double keeps to about 1e-5 of
// 1 at m = 1e7, where doubles keep none of it.
double extendedDenseLogDensity(const arma::vec& r, const arma::vec& d, const std::vector<arma::mat>& Z,
                               const std::vector<arma::mat>& S, const std::vector<arma::uvec>& own) {
    const arma::uword n = r.n_elem;
    arma::mat V(n, n);
    for (arma::uword i = 0; i < n; ++i)
        for (arma::uword j = i; j < n; ++j) {
            long double v = i == j ? d[i] : 0.0;
            for (std::size_t l = 0; l < Z.size(); ++l) {
                if (Z[l].n_cols == 0 || own[l][i] != own[l][j]) continue;
                for (arma::uword a = 0; a < Z[l].n_cols; ++a)
                    for (arma::uword b = 0; b < Z[l].n_cols; ++b)
                        v += static_cast<long double>(Z[l](i, a)) * S[l](a, b) * Z[l](j, b);
            }
            V(i, j) = V(j, i) = static_cast<double>(v);
        }
    return denseLogDensity(r, V);
}

// Whether the 2 x 2 covariance S of effects on (1, x) is positive definite
// read exactly on (1, x - m): S00 + 2 m S01 + m^2 S11 etc. in long double.
bool centredPositiveDefinite(const arma::mat& S, const double& m) {
    const long double M = m;
    const long double c00 = S(0, 0) + 2.0L * M * S(0, 1) + M * M * S(1, 1);
    const long double c01 = S(0, 1) + M * S(1, 1);
    return c00 > 0.0L && c00 * S(1, 1) - c01 * c01 > 0.0L;
}

// A covariance of effects on (1, x) that the design's frame cannot decompose
// (neither its inverse nor its log determinant) and whose exact reading on
// (1, x - m) is positive definite (`definite`) or not: drawn from nearly
// singular centred covariances until one of the kind comes out.
arma::mat farCovariance(telvo::Random& rng, const double& m, const bool& definite) {
    for (int k = 0; k < 1000; ++k) {
        const double c = 0.5 + rng.runif(), rho = 0.999 + 0.001 * rng.runif();
        const arma::mat centred = {{0.8 * 0.8 * c / (rho * rho) * (1.0 + 1e-3 * rng.runif()), 0.8 * c},
                                   {0.8 * c, c}};
        const arma::mat T = {{1.0, -m}, {0.0, 1.0}};
        arma::mat S = T * centred * T.t();
        S = 0.5 * (S + S.t());
        arma::mat inverse;
        double logDet = 0.0;
        const bool plain = arma::inv_sympd(inverse, S) && arma::log_det_sympd(logDet, S);
        if (!plain && centredPositiveDefinite(S, m) == definite) return S;
    }
    return arma::mat();
}

// The densities of marginalLogLikelihood (one residual variance and one per
// row) and of nestedLikelihoodPair where a level's random slope lies 1e7 SDs
// from 0 and its covariance has no Cholesky factor in the design's frame:
// without the redo the failure is raised, as the design's frame alone
// gives it; with it the densities are those of the held covariance, which
// the dense density in extended precision scores directly. A covariance
// whose exact centred reading is not positive definite still fails.
TEST(NestedMarginalLikelihood, FarRandomSlopeIsScoredInTheCentredFrameWhereTheDesignsFrameFails) {
    struct Case {
        const char* name;
        arma::uword rows;
        std::vector<arma::uword> sizes;  // clusters per level, lowest first
        std::vector<arma::uword> terms;  // random terms per level
    };
    const std::vector<Case> cases = {
        {"slope below, intercept above", 60, {12, 3}, {2, 1}},
        {"intercept below, slope above", 60, {12, 3}, {1, 2}},
        {"one level", 40, {8}, {2}},
    };
    telvo::Random rng(20261, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t levels = c.sizes.size();
        const NestedDesign design = nestedDesign(rng, c.rows, c.sizes, false);
        const arma::uword top = c.sizes.back();
        const estimator::cluster::selector topClusters(design.topIds, arma::regspace<arma::vec>(1, top));
        estimator::cluster clusters;
        clusters.selectors.assign(levels, nullptr);
        clusters.selectors.back() = &topClusters;
        const arma::vec x = 1e7 + rng.randn(static_cast<int>(c.rows), 1);
        const double m = arma::mean(x);
        std::vector<arma::mat> Z(levels), S(levels), U(levels);
        for (std::size_t l = 0; l < levels; ++l) {
            Z[l] = arma::ones(c.rows, c.terms[l]);
            if (c.terms[l] == 2) {
                Z[l].col(1) = x;
                S[l] = farCovariance(rng, m, true);
                ASSERT_FALSE(S[l].is_empty());
            } else {
                S[l] = randomCovariance(rng, c.terms[l]);
            }
            // Effects on the centred design, read on the design's own.
            U[l] = rng.randn(static_cast<int>(c.sizes[l]), static_cast<int>(c.terms[l]));
            if (c.terms[l] == 2) U[l].col(0) -= m * U[l].col(1);
        }
        const arma::vec r = 2.0 * rng.randn(static_cast<int>(c.rows), 1);
        const double v = 0.7;
        const arma::vec rowVar = 0.3 + rng.runif(static_cast<int>(c.rows));
        std::vector<arma::uvec> blockRows;
        std::vector<std::vector<likelihoods::MarginalGroup>> blocks;
        likelihoods::marginalBlocks(clusters, c.terms, design.rowCluster, blockRows, blocks);

        EXPECT_THROW(likelihoods::marginalLogLikelihood(r, v, Z, S, blockRows, blocks), std::runtime_error);
        const arma::vec one = likelihoods::marginalLogLikelihood(r, v, Z, S, blockRows, blocks, true);
        const arma::vec each = likelihoods::marginalLogLikelihood(r, rowVar, Z, S, blockRows, blocks, true);
        arma::vec pairMarginal, pairConditional;
        const bool paired = levels > 1 && likelihoods::nestedLikelihoodPair(r, v, Z, S, U, blocks, pairMarginal,
                                                                            pairConditional, true);
        EXPECT_EQ(paired, levels > 1);
        for (arma::uword b = 0; b < top; ++b) {
            const arma::uvec& rows = blockRows[b];
            std::vector<arma::mat> Zb(levels);
            std::vector<arma::uvec> own(levels);
            long double conditional = 0.0L;
            for (std::size_t l = 0; l < levels; ++l) {
                Zb[l] = Z[l].rows(rows);
                own[l] = design.rowCluster[l](rows);
            }
            for (arma::uword i = 0; i < rows.n_elem; ++i) {
                long double e = r[rows[i]];
                for (std::size_t l = 0; l < levels; ++l)
                    for (arma::uword t = 0; t < c.terms[l]; ++t)
                        e -= static_cast<long double>(Zb[l](i, t)) * U[l](own[l][i], t);
                conditional += -0.5L * e * e / v - 0.5L * std::log(2.0 * arma::datum::pi * v);
            }
            // A few 1e-5 of the covariances' entries, over the block's rows.
            const double tolerance = 1e-3;
            const double dense = extendedDenseLogDensity(r(rows), arma::vec(rows.n_elem, arma::fill::value(v)), Zb,
                                                         S, own);
            EXPECT_NEAR(one[b], dense, tolerance) << "block " << b;
            EXPECT_NEAR(each[b], extendedDenseLogDensity(r(rows), rowVar(rows), Zb, S, own), tolerance)
                << "block " << b;
            if (!paired) continue;
            EXPECT_NEAR(pairMarginal[b], dense, tolerance) << "block " << b;
            EXPECT_NEAR(pairConditional[b], static_cast<double>(conditional), tolerance) << "block " << b;
        }

        // A held covariance that is not positive definite in the centred
        // frame either: the redo fails, and the failure is raised.
        for (std::size_t l = 0; l < levels; ++l)
            if (c.terms[l] == 2) S[l] = farCovariance(rng, m, false);
        EXPECT_THROW(likelihoods::marginalLogLikelihood(r, v, Z, S, blockRows, blocks, true), std::runtime_error);
    }
}

}  // namespace
}  // namespace telvo::sem
