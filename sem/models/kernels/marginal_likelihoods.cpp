#include "sem/models/kernels/marginal_likelihoods.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <type_traits>

#include "sem/models/kernels/centred_levels.hpp"

namespace telvo::sem::likelihoods {

double marginalBlock(const arma::vec& r, const arma::vec& d, const std::vector<EffectGroup>& groups,
                     const arma::vec* logD) {
    constexpr double logTwoPi = 1.8378770664093453;
    const double n = r.n_elem;
    const arma::vec dinv = 1.0 / d;
    double logDet = logD ? arma::accu(*logD) : arma::accu(arma::log(d));
    double quad = arma::dot(r % dinv, r);
    arma::uword K = 0;
    for (const EffectGroup& g : groups) K += g.Z.n_cols;
    if (K > 0) {
        // M = S~^-1 + W' D^-1 W and b = W' D^-1 r, W the stacked group designs.
        arma::mat M(K, K, arma::fill::zeros);
        arma::vec b(K, arma::fill::zeros);
        std::vector<arma::mat> weighted(groups.size());
        arma::uword offset = 0;
        std::vector<arma::uword> offsets;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            const EffectGroup& g = groups[k];
            const arma::uword q = g.Z.n_cols;
            offsets.push_back(offset);
            weighted[k] = g.Z.each_col() % dinv.elem(g.rows);
            if (g.Sinv) {
                M.submat(offset, offset, offset + q - 1, offset + q - 1) = *g.Sinv;
                logDet += g.SlogDet;
            } else {
                M.submat(offset, offset, offset + q - 1, offset + q - 1) = arma::inv_sympd(*g.S);
                logDet += arma::log_det_sympd(*g.S);
            }
            b.subvec(offset, offset + q - 1) = weighted[k].t() * r.elem(g.rows);
            offset += q;
        }
        // Cross products of the groups: rows shared by two groups (a unit's
        // effects of two levels) meet off the diagonal.
        for (std::size_t a = 0; a < groups.size(); ++a) {
            for (std::size_t c = a; c < groups.size(); ++c) {
                arma::mat block;
                if (a == c) {
                    block = weighted[a].t() * groups[a].Z;
                } else {
                    arma::uvec ia, ic;
                    std::vector<arma::uword> pa, pc;
                    for (arma::uword x = 0; x < groups[a].rows.n_elem; ++x)
                        for (arma::uword y = 0; y < groups[c].rows.n_elem; ++y)
                            if (groups[a].rows[x] == groups[c].rows[y]) {
                                pa.push_back(x);
                                pc.push_back(y);
                            }
                    if (pa.empty()) continue;
                    ia = arma::uvec(pa);
                    ic = arma::uvec(pc);
                    block = weighted[a].rows(ia).t() * groups[c].Z.rows(ic);
                }
                const arma::uword qa = groups[a].Z.n_cols, qc = groups[c].Z.n_cols;
                M.submat(offsets[a], offsets[c], offsets[a] + qa - 1, offsets[c] + qc - 1) += block;
                if (a != c) M.submat(offsets[c], offsets[a], offsets[c] + qc - 1, offsets[a] + qa - 1) += block.t();
            }
        }
        const double m = M(0, 0);
        if (K == 1 && m > 0.0 && m <= std::numeric_limits<double>::max()) {
            // One random effect: the Cholesky solve written out. The factor is
            // sqrt(m) and the triangular solves multiply by its reciprocal, so
            // the value is the one the linear algebra returns, bit for bit.
            logDet += std::log(m);
            const double inv = 1.0 / std::sqrt(m);
            quad -= b[0] * ((b[0] * inv) * inv);
        } else {
            logDet += arma::log_det_sympd(M);
            quad -= arma::dot(b, arma::solve(M, b, arma::solve_opts::likely_sympd));
        }
    }
    return -0.5 * n * logTwoPi - 0.5 * logDet - 0.5 * quad;
}

void marginalBlocks(const estimator::cluster& clusters, const std::vector<arma::uword>& terms,
                    const std::vector<arma::uvec>& rowCluster, std::vector<arma::uvec>& blockRows,
                    std::vector<std::vector<MarginalGroup>>& groups) {
    const unsigned levels = static_cast<unsigned>(terms.size());
    if (levels == 0) return;
    const arma::uword t = levels - 1;
    const arma::uword C = (t < clusters.clusterCounts.size() && clusters.clusterCounts[t])
                              ? *clusters.clusterCounts[t]
                              : clusters.selectors[t]->count.size();
    blockRows.resize(C);
    groups.resize(C);
    for (arma::uword c = 0; c < C; ++c) {
        const arma::uvec rows = clusters.sel(static_cast<int>(t), static_cast<int>(c));
        std::vector<MarginalGroup>& block = groups[c];
        // Every random level adds its covariance only between rows that share
        // a cluster of that level; the groups go level by level, lowest
        // first, so that each comes before the groups that hold it.
        std::map<arma::uword, arma::uword> here;  // cluster of level l -> its group
        bool nested = true;
        for (unsigned l = 0; l < levels; ++l) {
            if (terms[l] == 0) continue;
            const arma::uvec own = rowCluster[l].elem(rows);
            // The positions sorted by cluster, in order within each: every run
            // of one cluster is a group, the clusters in ascending order.
            const arma::uvec order = arma::stable_sort_index(own);
            here.clear();
            for (arma::uword start = 0, end = 0; start < order.n_elem; start = end) {
                const arma::uword id = own[order[start]];
                while (end < order.n_elem && own[order[end]] == id) ++end;
                const arma::uvec pos = order.subvec(start, end - 1);
                here[id] = block.size();
                block.push_back({l, pos, arma::uvec(rows.elem(pos)), MarginalGroup::noParent, id});
            }
            // The groups of the level below with terms take this level's
            // group of their first row as parent, when all their rows are in it.
            for (MarginalGroup& g : block) {
                if (g.level == l || g.parent != MarginalGroup::noParent) continue;
                const arma::uvec parentOf = own.elem(g.positions);
                if (arma::any(parentOf != parentOf[0])) nested = false;
                g.parent = here[parentOf[0]];
            }
        }
        if (!nested)
            for (MarginalGroup& g : block) g.parent = MarginalGroup::noParent;
        blockRows[c] = rows;
    }
}

namespace {

// Calls f with n (1 to Most, at most 9) as a compile-time constant, so that
// the loops over the terms or columns unroll; false for other n.
template <arma::uword Most, class F>
bool byCount(const arma::uword n, F f) {
    static_assert(Most >= 4 && Most <= 9, "counts 1 to 4 at least, 9 at most");
    switch (n) {
        case 1: return f(std::integral_constant<arma::uword, 1>{});
        case 2: return f(std::integral_constant<arma::uword, 2>{});
        case 3: return f(std::integral_constant<arma::uword, 3>{});
        case 4: return f(std::integral_constant<arma::uword, 4>{});
        default: break;
    }
    if constexpr (Most > 4) {
        switch (n) {
            case 5: return f(std::integral_constant<arma::uword, 5>{});
            case 6: return f(std::integral_constant<arma::uword, 6>{});
            case 7: return f(std::integral_constant<arma::uword, 7>{});
            case 8: return f(std::integral_constant<arma::uword, 8>{});
            case 9: return f(std::integral_constant<arma::uword, 9>{});
            default: break;
        }
    }
    return false;
}

// The random terms of one level (1 to 4) and the columns of the nested form
// (1 to 9) as compile-time constants.
template <class F>
bool byTerms(const arma::uword q, F f) {
    return byCount<4>(q, f);
}
template <class F>
bool byColumns(const arma::uword m, F f) {
    return byCount<9>(m, f);
}

// The lower triangle of X' D^-1 X (into P, leading dimension ldP) and the sum
// of log d over the n rows rows[0, n), X holding m columns (x[0, m), the row
// of column a at x[a][row]). M = m unrolls the loops, and the sums stay in
// registers; M = 0 reads m. One residual variance (varStride 0) scales the
// sums once instead of each row.
template <arma::uword M, bool ByRow>
void crossProductsOf(const arma::uword* rows, const arma::uword n, const double* const* x, const arma::uword m,
                     const double* d, const double* logD, const arma::uword varStride, double* P,
                     const arma::uword ldP, double& logSum) {
    const arma::uword k = M ? M : m;
    double sums[M ? M * M : 1] = {};
    double* S = M ? sums : P;
    const arma::uword ldS = M ? M : ldP;
    const double* column[M ? M : 64];
    for (arma::uword a = 0; a < k; ++a) column[a] = x[a];
    double logs = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
        const arma::uword row = rows[i];
        double value[M ? M : 64];
#pragma GCC unroll 9
        for (arma::uword a = 0; a < k; ++a) value[a] = column[a][row];
        double dinv = 1.0;
        if constexpr (ByRow) {
            dinv = 1.0 / d[row * varStride];
            logs += logD[row * varStride];
        }
#pragma GCC unroll 9
        for (arma::uword a = 0; a < k; ++a) {
            const double wa = ByRow ? value[a] * dinv : value[a];
#pragma GCC unroll 9
            for (arma::uword b = 0; b <= a; ++b) S[a + b * ldS] += wa * value[b];
        }
    }
    const double dinv = ByRow ? 1.0 : 1.0 / d[0];
    logSum += ByRow ? logs : static_cast<double>(n) * logD[0];
    for (arma::uword a = 0; a < k; ++a)
        for (arma::uword b = 0; b <= a; ++b) {
            if (M) P[a + b * ldP] = S[a + b * ldS];
            if (!ByRow) P[a + b * ldP] *= dinv;
        }
}

template <arma::uword M>
void crossProducts(const arma::uword* rows, const arma::uword n, const double* const* x, const arma::uword m,
                   const double* d, const double* logD, const arma::uword varStride, double* P,
                   const arma::uword ldP, double& logSum) {
    if (varStride)
        crossProductsOf<M, true>(rows, n, x, m, d, logD, varStride, P, ldP, logSum);
    else
        crossProductsOf<M, false>(rows, n, x, m, d, logD, varStride, P, ldP, logSum);
}

}  // namespace

bool nestedMarginalBlock(const double* d, const double* logD, const arma::uword& varStride,
                         const double* const* columns, const std::vector<MarginalGroup>& groups,
                         const NestedLevel* levels, const arma::uword& W, double* work, double& out,
                         double* conditional) {
    constexpr double logTwoPi = 1.8378770664093453;
    const arma::uword G = groups.size();
    if (G == 0 || W < 2 || W > 64) return false;
    // The groups of the lowest level read the rows; the others gather their
    // children's sums. Each group's lower triangle of cross products P
    // (column-major, W x W; a group of level l uses rows and columns from its
    // level's offset on) and, after it, its log determinant.
    const arma::uword stride = W * W + 1;
    unsigned lowest = groups[0].level;
    for (const MarginalGroup& g : groups) lowest = std::min(lowest, g.level);
    std::fill(work, work + G * stride, 0.0);
    double rows = 0.0, logDet = 0.0, quad = 0.0, rowLogDet = 0.0, conditionalQuad = 0.0;
    for (arma::uword k = 0; k < G; ++k) {
        const MarginalGroup& g = groups[k];
        const NestedLevel& level = levels[g.level];
        const arma::uword o = level.offset, q = level.q, rest = o + q;
        double* P = work + k * stride;
        if (g.parent == MarginalGroup::noParent ? rest != W - 1 : (g.parent <= k || g.parent >= G)) return false;
        if (g.level == lowest) {
            // P = X' D^-1 X over the group's rows, X = [Z of this level and
            // every level above, r]: the residual is the last column.
            const arma::uword m = W - o;
            const double* const* x = columns + o;
            const arma::uword* at = g.rows.memptr();
            const arma::uword n = g.rows.n_elem;
            double* Po = P + o * (W + 1);
            if (!byColumns(m, [&](auto M) {
                    crossProducts<M>(at, n, x, m, d, logD, varStride, Po, W, P[W * W]);
                    return true;
                }))
                crossProducts<0>(at, n, x, m, d, logD, varStride, Po, W, P[W * W]);
            rows += static_cast<double>(g.rows.n_elem);
            if (conditional) {
                // Given the effects u of the group's cluster and of the
                // clusters above it, the residual is r - X_Z u, whose sum of
                // squares over d is w'P w with w = [-u; 1].
                double w[64];
                arma::uword j = 0;
                for (arma::uword h = k; h != MarginalGroup::noParent; h = groups[h].parent) {
                    const NestedLevel& above = levels[groups[h].level];
                    if (!above.U || groups[h].cluster >= above.clusters || j + above.q >= m) return false;
                    for (arma::uword t = 0; t < above.q; ++t) w[j++] = -above.U[groups[h].cluster + t * above.clusters];
                }
                if (j + 1 != m) return false;
                w[j] = 1.0;
                for (arma::uword a = 0; a < m; ++a) {
                    conditionalQuad += w[a] * w[a] * Po[a * (W + 1)];
                    for (arma::uword b = 0; b < a; ++b) conditionalQuad += 2.0 * w[a] * w[b] * Po[a + b * W];
                }
                rowLogDet += P[W * W];
            }
        }
        // M = S^-1 + P[own, own] = L L', in place of the own block.
        const arma::mat& Sinv = *level.Sinv;
        for (arma::uword j = 0; j < q; ++j) {
            for (arma::uword i = j; i < q; ++i) {
                double s = Sinv(i, j) + P[(o + i) + (o + j) * W];
                for (arma::uword t = 0; t < j; ++t) s -= P[(o + i) + (o + t) * W] * P[(o + j) + (o + t) * W];
                if (i == j) {
                    if (!(s > 0.0) || !(s <= std::numeric_limits<double>::max())) return false;
                    P[(o + j) * (W + 1)] = std::sqrt(s);
                } else {
                    P[(o + i) + (o + j) * W] = s / P[(o + j) * (W + 1)];
                }
            }
            P[W * W] += 2.0 * std::log(P[(o + j) * (W + 1)]);
        }
        P[W * W] += level.SlogDet;
        // The rows of P below the own block become L^-1 P[own, rest]', so
        // that P[rest, rest] less their cross products is the rest's sums
        // with this group's effects integrated out.
        for (arma::uword a = rest; a < W; ++a)
            for (arma::uword j = 0; j < q; ++j) {
                double y = P[a + (o + j) * W];
                for (arma::uword t = 0; t < j; ++t) y -= P[(o + j) + (o + t) * W] * P[a + (o + t) * W];
                P[a + (o + j) * W] = y / P[(o + j) * (W + 1)];
            }
        for (arma::uword a = rest; a < W; ++a)
            for (arma::uword b = rest; b <= a; ++b) {
                double s = P[a + b * W];
                for (arma::uword j = 0; j < q; ++j) s -= P[a + (o + j) * W] * P[b + (o + j) * W];
                P[a + b * W] = s;
            }
        if (g.parent == MarginalGroup::noParent) {
            quad += P[(W - 1) * (W + 1)];
            logDet += P[W * W];
        } else {
            double* parent = work + g.parent * stride;
            for (arma::uword a = rest; a < W; ++a)
                for (arma::uword b = rest; b <= a; ++b) parent[a + b * W] += P[a + b * W];
            parent[W * W] += P[W * W];
        }
    }
    out = -0.5 * rows * logTwoPi - 0.5 * logDet - 0.5 * quad;
    if (conditional) *conditional = -0.5 * rows * logTwoPi - 0.5 * rowLogDet - 0.5 * conditionalQuad;
    return true;
}

namespace {

// What nestedMarginalBlock reads of every level, formed once for all blocks:
// S^-1 and log|S| of each level with terms, the columns of X (the levels'
// designs, lowest first, then r) and the work space of the largest block.
// U, when given, holds every level's effects (a row per cluster).
struct NestedForm {
    std::vector<arma::mat> Sinv;
    std::vector<double> SlogDet;
    std::vector<NestedLevel> levels;
    std::vector<const double*> columns;
    std::vector<double> work;
    arma::uword W = 0;

    NestedForm(const arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
               const std::vector<std::vector<MarginalGroup>>& blocks, const std::vector<arma::mat>* U)
        : Sinv(Z.size()), SlogDet(Z.size(), 0.0), levels(Z.size()) {
        for (std::size_t l = 0; l < Z.size(); ++l) {
            // The level's inverse and log determinant serve every block.
            if (!blocks.empty() && Z[l].n_cols > 0) {
                Sinv[l] = arma::inv_sympd(S[l]);
                SlogDet[l] = arma::log_det_sympd(S[l]);
                levels[l] = {Z[l].n_cols, &Sinv[l], SlogDet[l], columns.size()};
                if (U && (*U)[l].n_cols == Z[l].n_cols) {
                    levels[l].U = (*U)[l].memptr();
                    levels[l].clusters = (*U)[l].n_rows;
                }
                for (arma::uword k = 0; k < Z[l].n_cols; ++k) columns.push_back(Z[l].colptr(k));
            }
        }
        columns.push_back(r.memptr());
        W = columns.size();
        arma::uword mostGroups = 0;
        for (const std::vector<MarginalGroup>& block : blocks)
            mostGroups = std::max<arma::uword>(mostGroups, block.size());
        work.resize(mostGroups * (W * W + 1));
    }

    bool block(const std::vector<MarginalGroup>& groups, const double* d, const double* logD,
               const arma::uword varStride, double& out, double* conditional = nullptr) {
        return nestedMarginalBlock(d, logD, varStride, columns.data(), groups, levels.data(), W, work.data(), out,
                                   conditional);
    }
};

// One log density per block of the residuals r with the random effects of
// every level (design Z[l], covariance S[l]) integrated out; variances (rows,
// d, logD) gives the residual variances d of a block's rows and their logs.
// A block of nested groups (more than one) is scored level by level in
// place, with the residual variances read through d, logD and varStride;
// a block of one group, or whose groups do not nest, by marginalBlock.
template <class BlockVariances>
arma::vec blockLogLikelihoods(const arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
                              const std::vector<arma::uvec>& blockRows,
                              const std::vector<std::vector<MarginalGroup>>& blocks, const BlockVariances& variances,
                              const double* rowVar, const double* rowLogVar, const arma::uword varStride) {
    const arma::uword C = blocks.size();
    NestedForm nested(r, Z, S, blocks, nullptr);
    const std::vector<arma::mat>& Sinv = nested.Sinv;
    const std::vector<double>& SlogDet = nested.SlogDet;
    arma::vec out(C);
    std::vector<EffectGroup> groups;
    arma::vec d, logD;
    for (arma::uword c = 0; c < C; ++c) {
        const arma::uvec& rows = blockRows[c];
        if (blocks[c].size() > 1 && nested.block(blocks[c], rowVar, rowLogVar, varStride, out[c])) continue;
        groups.clear();
        for (const MarginalGroup& g : blocks[c])
            groups.push_back({g.positions, arma::mat(Z[g.level].rows(g.rows)), &S[g.level], &Sinv[g.level],
                              SlogDet[g.level]});
        variances(rows, d, logD);
        out[c] = marginalBlock(r.elem(rows), d, groups, &logD);
    }
    return out;
}

}  // namespace

namespace {

arma::vec plainMarginal(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z,
                        const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                        const std::vector<std::vector<MarginalGroup>>& blocks) {
    const double logV = std::log(v);
    return blockLogLikelihoods(
        r, Z, S, blockRows, blocks,
        [&](const arma::uvec& rows, arma::vec& d, arma::vec& logD) {
            d.set_size(rows.n_elem);
            d.fill(v);
            logD.set_size(rows.n_elem);
            logD.fill(logV);
        },
        &v, &logV, 0);
}

arma::vec plainMarginal(const arma::vec& r, const arma::vec& v, const std::vector<arma::mat>& Z,
                        const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                        const std::vector<std::vector<MarginalGroup>>& blocks) {
    const arma::vec logV = arma::log(v);
    return blockLogLikelihoods(
        r, Z, S, blockRows, blocks,
        [&](const arma::uvec& rows, arma::vec& d, arma::vec& logD) {
            d = v.elem(rows);
            logD = logV.elem(rows);
        },
        v.memptr(), logV.memptr(), 1);
}

bool plainPair(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& S,
               const std::vector<arma::mat>& U, const std::vector<std::vector<MarginalGroup>>& blocks,
               arma::vec& marginal, arma::vec& conditional) {
    const double logV = std::log(v);
    NestedForm nested(r, Z, S, blocks, &U);
    marginal.set_size(blocks.size());
    conditional.set_size(blocks.size());
    for (arma::uword c = 0; c < blocks.size(); ++c)
        if (!nested.block(blocks[c], &v, &logV, 0, marginal[c], &conditional[c])) return false;
    return true;
}

// The marginal density of the residual variances V (one, or one per row) in
// the design's frame and, where a decomposition fails there and centredRedo
// allows it, in the centred frames of the levels whose designs have a
// random slope far from 0: the same density in other coordinates of the
// effects. The failure is raised where the centred frames fail too or
// there are none.
template <class V>
arma::vec framedMarginal(const arma::vec& r, const V& v, const std::vector<arma::mat>& Z,
                         const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                         const std::vector<std::vector<MarginalGroup>>& blocks, const bool& centredRedo) {
    try {
        return plainMarginal(r, v, Z, S, blockRows, blocks);
    } catch (const std::runtime_error&) {
        const std::exception_ptr failure = std::current_exception();
        std::vector<arma::mat> Zc, Sc, Uc;
        if (!centredRedo || !normal_common::centredLevels(Z, S, nullptr, Zc, Sc, Uc)) throw;
        try {
            return plainMarginal(r, v, Zc, Sc, blockRows, blocks);
        } catch (const std::runtime_error&) {
        }
        std::rethrow_exception(failure);
    }
}

}  // namespace

arma::vec marginalLogLikelihood(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z,
                                const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                                const std::vector<std::vector<MarginalGroup>>& blocks, const bool& centredRedo) {
    return framedMarginal(r, v, Z, S, blockRows, blocks, centredRedo);
}

arma::vec marginalLogLikelihood(const arma::vec& r, const arma::vec& v, const std::vector<arma::mat>& Z,
                                const std::vector<arma::mat>& S, const std::vector<arma::uvec>& blockRows,
                                const std::vector<std::vector<MarginalGroup>>& blocks, const bool& centredRedo) {
    return framedMarginal(r, v, Z, S, blockRows, blocks, centredRedo);
}

bool nestedLikelihoodPair(const arma::vec& r, const double& v, const std::vector<arma::mat>& Z,
                          const std::vector<arma::mat>& S, const std::vector<arma::mat>& U,
                          const std::vector<std::vector<MarginalGroup>>& blocks, arma::vec& marginal,
                          arma::vec& conditional, const bool& centredRedo) {
    // As framedMarginal: a decomposition that fails in the design's frame
    // is redone in the centred frames, the effects mapped with the designs.
    try {
        return plainPair(r, v, Z, S, U, blocks, marginal, conditional);
    } catch (const std::runtime_error&) {
        const std::exception_ptr failure = std::current_exception();
        std::vector<arma::mat> Zc, Sc, Uc;
        if (!centredRedo || !normal_common::centredLevels(Z, S, &U, Zc, Sc, Uc)) throw;
        try {
            return plainPair(r, v, Zc, Sc, Uc, blocks, marginal, conditional);
        } catch (const std::runtime_error&) {
        }
        std::rethrow_exception(failure);
    }
}


namespace {

// The density of a block of n rows from its scaled sums: quad = r'r / v,
// b = Z'r / v and the lower triangle of G = Z'Z / v (b is overwritten).
template <arma::uword Q>
bool fromScaledSums(const arma::uword n, double quad, double (&b)[Q], const double (&G)[Q][Q], const double logV,
                    const arma::mat& Sinv, const double SlogDet, double& out, BlockFactor* reuse = nullptr) {
    constexpr double logTwoPi = 1.8378770664093453;
    // M = S^-1 + G = L L', then log|M| = 2 sum log L_jj and b'M^-1 b = |L^-1 b|^2.
    double L[Q][Q] = {};
    double logDetM = 0.0;
    // The factor of the block before, when its G had the same bits.
    const bool same = reuse && reuse->q == Q && std::memcmp(reuse->G, G, sizeof G) == 0;
    if (same) {
        std::memcpy(L, reuse->L, sizeof L);
        logDetM = reuse->logDetM;
    }
    for (arma::uword j = 0; j < Q && !same; ++j) {
        for (arma::uword i = j; i < Q; ++i) {
            double s = Sinv(i, j) + G[i][j];
            for (arma::uword k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            if (i == j) {
                if (!(s > 0.0) || !(s <= std::numeric_limits<double>::max())) return false;
                L[j][j] = std::sqrt(s);
            } else {
                L[i][j] = s / L[j][j];
            }
        }
        logDetM += std::log(L[j][j]);
    }
    if (reuse && !same) {
        reuse->q = Q;
        std::memcpy(reuse->G, G, sizeof G);
        std::memcpy(reuse->L, L, sizeof L);
        reuse->logDetM = logDetM;
    }
    for (arma::uword j = 0; j < Q; ++j) {
        double y = b[j];
        for (arma::uword k = 0; k < j; ++k) y -= L[j][k] * b[k];
        b[j] = y / L[j][j];
        quad -= b[j] * b[j];
    }
    const double dn = static_cast<double>(n);
    const double logDet = dn * logV + SlogDet + 2.0 * logDetM;
    out = -0.5 * dn * logTwoPi - 0.5 * logDet - 0.5 * quad;
    return true;
}

// marginalBlockOneLevel with the number of terms fixed, so that the loops over
// the terms unroll.
template <arma::uword Q>
bool oneLevelBlock(const double* r, const double* Z, const arma::uword ldZ, const arma::uword* rows,
                   const arma::uword n, const double v, const double logV, const arma::mat& Sinv,
                   const double SlogDet, double& out) {
    const double dinv = 1.0 / v;
    // b = Z'r / v and the lower triangle of G = Z'Z / v in one pass.
    double quad = 0.0;
    double b[Q] = {};
    double G[Q][Q] = {};
    for (arma::uword i = 0; i < n; ++i) {
        const arma::uword row = rows[i];
        const double ri = r[row];
        quad += (ri * dinv) * ri;
        for (arma::uword k = 0; k < Q; ++k) {
            const double wk = Z[row + k * ldZ] * dinv;
            b[k] += wk * ri;
            for (arma::uword l = 0; l <= k; ++l) G[k][l] += wk * Z[row + l * ldZ];
        }
    }
    return fromScaledSums<Q>(n, quad, b, G, logV, Sinv, SlogDet, out);
}

}  // namespace

bool marginalBlockOneLevel(const double* r, const double* Z, const arma::uword& ldZ, const arma::uword* rows,
                           const arma::uword& n, const arma::uword& q, const double& v, const double& logV,
                           const arma::mat& Sinv, const double& SlogDet, double& out) {
    if (Sinv.n_rows != q || Sinv.n_cols != q) return false;
    return byTerms(q, [&](auto Q) { return oneLevelBlock<Q>(r, Z, ldZ, rows, n, v, logV, Sinv, SlogDet, out); });
}

namespace {

template <arma::uword Q>
bool sumsBlock(const arma::uword n, const double rr, const double* Ztr, const double* ZtZ, const double v,
               const double logV, const arma::mat& Sinv, const double SlogDet, double& out, BlockFactor* reuse) {
    const double dinv = 1.0 / v;
    double b[Q];
    double G[Q][Q] = {};
    for (arma::uword k = 0; k < Q; ++k) {
        b[k] = Ztr[k] * dinv;
        for (arma::uword l = 0; l <= k; ++l) G[k][l] = ZtZ[k + l * Q] * dinv;
    }
    return fromScaledSums<Q>(n, rr * dinv, b, G, logV, Sinv, SlogDet, out, reuse);
}

template <arma::uword Q>
void residualSums(const double* y, const double* mu, const double* Z, const arma::uword ldZ, const arma::uword* rows,
                  const arma::uword n, double& ee, double* Ze, double* ZZ) {
    double sq = 0.0;
    double b[Q] = {};
    double G[Q][Q] = {};
    for (arma::uword i = 0; i < n; ++i) {
        const arma::uword row = rows[i];
        const double e = y[row] - mu[row];
        sq += e * e;
        for (arma::uword k = 0; k < Q; ++k) {
            const double zk = Z[row + k * ldZ];
            b[k] += zk * e;
            for (arma::uword l = 0; l <= k; ++l) G[k][l] += zk * Z[row + l * ldZ];
        }
    }
    ee = sq;
    for (arma::uword k = 0; k < Q; ++k) {
        Ze[k] = b[k];
        for (arma::uword l = 0; l <= k; ++l) ZZ[k + l * Q] = G[k][l];
    }
}

}  // namespace

bool blockResidualSums(const double* y, const double* mu, const double* Z, const arma::uword& ldZ,
                       const arma::uword* rows, const arma::uword& n, const arma::uword& q, double& ee, double* Ze,
                       double* ZZ) {
    return byTerms(q, [&](auto Q) {
        residualSums<Q>(y, mu, Z, ldZ, rows, n, ee, Ze, ZZ);
        return true;
    });
}

bool marginalBlockFromSums(const arma::uword& n, const double& rr, const double* Ztr, const double* ZtZ,
                           const arma::uword& q, const double& v, const double& logV, const arma::mat& Sinv,
                           const double& SlogDet, double& out, BlockFactor* reuse) {
    if (Sinv.n_rows != q || Sinv.n_cols != q) return false;
    return byTerms(q, [&](auto Q) { return sumsBlock<Q>(n, rr, Ztr, ZtZ, v, logV, Sinv, SlogDet, out, reuse); });
}

}  // namespace telvo::sem::likelihoods
