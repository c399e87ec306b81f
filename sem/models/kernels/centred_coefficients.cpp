#include "sem/models/kernels/centred_coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chains/random.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"

namespace telvo::sem::normal_common {

bool centredCoefficientRedraw = true;

namespace {

// Whether column k of X is column t of Z times one value per cluster, and if
// so those values in w (zero for a cluster whose rows all have Z(i, t) = 0,
// where any value serves). Rounding is allowed for: a computed product such
// as a cross-level interaction need not divide back exactly.
bool clusterValues(const arma::mat& X, const arma::uword& k, const arma::mat& Z, const arma::uword& t,
                   const arma::uvec& cluster, double* w, std::vector<char>& seen) {
    const arma::uword N = X.n_rows;
    const arma::uword J = seen.size();
    std::fill(seen.begin(), seen.end(), 0);
    std::fill(w, w + J, 0.0);
    const double* x = X.colptr(k);
    const double* z = Z.colptr(t);
    const arma::uword* c = cluster.memptr();
    for (arma::uword i = 0; i < N; ++i) {
        const arma::uword j = c[i];
        if (j >= J) return false;
        if (z[i] == 0.0) {
            if (x[i] != 0.0) return false;
            continue;
        }
        if (!seen[j]) {
            w[j] = x[i] / z[i];
            seen[j] = 1;
            continue;
        }
        const double fit = w[j] * z[i];
        if (std::fabs(x[i] - fit) > 1e-10 * (std::fabs(x[i]) + std::fabs(fit))) return false;
    }
    return true;
}

// G = W'W of the level's cluster values.
void crossValues(CentredLevel& s) {
    const arma::uword J = s.W.n_rows;
    const arma::uword p = s.W.n_cols;
    s.G.set_size(p, p);
    for (arma::uword a = 0; a < p; ++a)
        for (arma::uword c = 0; c <= a; ++c) {
            const double* wa = s.W.colptr(a);
            const double* wc = s.W.colptr(c);
            double sum = 0.0;
            for (arma::uword j = 0; j < J; ++j) sum += wa[j] * wc[j];
            s.G(a, c) = s.G(c, a) = sum;
        }
}

// Whether column c of a design of the data columns `columns` (then computed
// terms) may change from draw to draw.
bool mayChange(const Estimator* parent, const arma::uvec& columns, const arma::uword& c) {
    return parent == nullptr || c >= columns.n_elem || !parent->constantColumns(arma::uvec{columns[c]});
}

// Whether the cross products Gt of cluster values are far enough from
// singular for the draw's precision. Judged as they are and, failing that,
// in equilibrated columns (unit diagonal), so that a cluster-level predictor
// in large or small units is judged by its dependence on the others and not
// by its scale.
bool independentValues(const arma::mat& Gt) {
    if (arma::rcond(Gt) > 1e-13) return true;
    const arma::vec d = 1.0 / arma::sqrt(Gt.diag());
    if (!d.is_finite()) return false;
    return arma::rcond(arma::mat(Gt % (d * d.t()))) > 1e-13;
}

// The confounded coefficients of level l: each candidate takes the first
// random term whose column times cluster values gives its own, and is kept
// when the cluster values of the coefficients of that term stay linearly
// independent (so that the precision of the draw is positive definite).
void findLevel(CentredLevel& s, const Effects& e, const arma::mat& X, const arma::mat& Z, const arma::uword& l,
               const arma::uvec& candidates) {
    const arma::uword J = e.Us[l].n_rows;
    const arma::uword q = e.Us[l].n_cols;
    const arma::uvec& cluster = e.rowCluster[l];
    if (J == 0 || q == 0 || Z.n_cols != q || Z.n_rows != X.n_rows || cluster.n_elem != X.n_rows) return;
    s.seen.assign(J, 0);
    std::vector<arma::uword> coef, term;
    std::vector<arma::vec> values;
    arma::vec w(J);
    for (const arma::uword k : candidates) {
        for (arma::uword t = 0; t < q; ++t) {
            if (!clusterValues(X, k, Z, t, cluster, w.memptr(), s.seen)) continue;
            // The values of the coefficients already kept for term t, with w.
            arma::mat Wt(J, 0);
            for (std::size_t a = 0; a < coef.size(); ++a)
                if (term[a] == t) Wt.insert_cols(Wt.n_cols, values[a]);
            Wt.insert_cols(Wt.n_cols, w);
            const arma::mat Gt = Wt.t() * Wt;
            arma::mat R;
            if (arma::chol(R, Gt) && independentValues(Gt)) {
                coef.push_back(k);
                term.push_back(t);
                values.push_back(w);
            }
            break;
        }
    }
    if (coef.empty()) return;
    s.coef = arma::uvec(coef);
    s.term = arma::uvec(term);
    s.W.set_size(J, coef.size());
    for (std::size_t a = 0; a < coef.size(); ++a) s.W.col(a) = values[a];
    crossValues(s);
    s.H.set_size(coef.size(), q);
    s.A.set_size(coef.size(), coef.size());
    s.b.set_size(coef.size());
}

}  // namespace

bool redrawCentredCoefficients(CentredCoefficients& state, const Effects& e, const arma::mat& X,
                               const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P, arma::vec& beta,
                               const arma::uvec& drawnIdx, const arma::uvec& sharedIdx, const double& priorPrecision) {
    const unsigned levels = e.model.levels;
    if (!centredCoefficientRedraw || levels == 0 || X.n_cols == 0 || Z.size() < levels) return false;
    if (!state.decided) {
        state.decided = true;
        state.levels.assign(levels, CentredLevel());
        const arma::uvec candidates =
            sharedIdx.is_empty() ? arma::regspace<arma::uvec>(0, beta.n_elem - 1) : drawnIdx;
        for (unsigned l = 0; l < levels; ++l) {
            CentredLevel& s = state.levels[l];
            if (plainEffectsLevel(e, P, l)) findLevel(s, e, X, Z[l], l, candidates);
            const estimator::Outcome& m = e.model;
            for (arma::uword a = 0; a < s.coef.n_elem; ++a)
                s.changing.push_back(mayChange(m.parent, m.fixedPredictors, s.coef[a]) ||
                                     mayChange(m.parent, m.randomPredictors[l], s.term[a]));
        }
    }
    bool moved = false;
    for (unsigned l = 0; l < levels && l < state.levels.size(); ++l) {
        CentredLevel& s = state.levels[l];
        const arma::uword pC = s.coef.n_elem;
        if (pC == 0 || !plainEffectsLevel(e, P, l)) continue;
        arma::mat& U = e.Us[l];
        const arma::uword J = U.n_rows;
        const arma::uword q = U.n_cols;
        if (J != s.W.n_rows || q != s.H.n_cols) continue;
        const bool changes = std::find(s.changing.begin(), s.changing.end(), 1) != s.changing.end();
        if (changes) {
            bool holds = Z[l].n_rows == X.n_rows;
            for (arma::uword a = 0; a < pC && holds; ++a)
                if (s.changing[a])
                    holds = clusterValues(X, s.coef[a], Z[l], s.term[a], e.rowCluster[l], s.W.colptr(a), s.seen);
            if (!holds) continue;
            crossValues(s);
        }
        const arma::mat& Lambda = e.iSigma[l];
        // H = W'U, then A = Lambda(t, t) % W'W and the right-hand side
        // c = sum_j W_j' Lambda (u_j + W_j b_C) = W'U Lambda(:, t) + A b_C.
        for (arma::uword a = 0; a < pC; ++a)
            for (arma::uword t = 0; t < q; ++t) {
                const double* wa = s.W.colptr(a);
                const double* ut = U.colptr(t);
                double sum = 0.0;
                for (arma::uword j = 0; j < J; ++j) sum += wa[j] * ut[j];
                s.H(a, t) = sum;
            }
        for (arma::uword a = 0; a < pC; ++a)
            for (arma::uword c = 0; c < pC; ++c) s.A(a, c) = Lambda(s.term[a], s.term[c]) * s.G(a, c);
        for (arma::uword a = 0; a < pC; ++a) {
            double sum = 0.0;
            for (arma::uword t = 0; t < q; ++t) sum += Lambda(s.term[a], t) * s.H(a, t);
            for (arma::uword c = 0; c < pC; ++c) sum += s.A(a, c) * beta[s.coef[c]];
            s.b[a] = sum;
        }
        if (priorPrecision != 0.0) s.A.diag() += priorPrecision;
        if (changes) {
            arma::mat R;
            if (!arma::chol(R, s.A)) continue;
        }
        // A precision that has lost its digits (the inverse of a covariance
        // matrix of effects on the scale of a predictor far from 0, over few
        // clusters) skips the redraw: the move is exact where it is taken and
        // the skip depends only on the covariances, which it leaves alone.
        // The draw fails before it takes its normals.
        arma::vec drawn;
        try {
            drawn = gibbs::drawCoefficientsWeighted(s.A, s.b, *e.model.rng);
        } catch (const std::runtime_error&) {
            continue;
        }
        for (arma::uword a = 0; a < pC; ++a) {
            const arma::uword k = s.coef[a];
            const double delta = drawn[a] - beta[k];
            beta[k] = drawn[a];
            double* ut = U.colptr(s.term[a]);
            const double* wa = s.W.colptr(a);
            for (arma::uword j = 0; j < J; ++j) ut[j] -= wa[j] * delta;
        }
        moved = true;
    }
    return moved;
}

bool unitClusterWeights(const std::vector<arma::vec>& rootWeights) {
    for (std::size_t l = 1; l < rootWeights.size(); ++l) {
        const arma::vec& w = rootWeights[l];
        if (!std::all_of(w.begin(), w.end(), [](const double& x) { return x == 1.0; })) return false;
    }
    return true;
}

}  // namespace telvo::sem::normal_common
