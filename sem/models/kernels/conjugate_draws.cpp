#include "sem/models/kernels/conjugate_draws.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"

namespace telvo::sem::gibbs {

namespace {

constexpr double twoPi = 6.283185307179586;

// The gamma parameters of the residual-variance table for n units with sum of
// squares ss under the selector (the same table serves a single random term).
GammaParameters varianceTable(const int& prior, const double& n, const double& ss) {
    switch (prior) {
    case 1:
        return {(n + 2.0) / 2.0, 2.0 / (ss + 1.0)};
    case 2:
        return {(n - 2.0) / 2.0, 2.0 / ss};
    default:
        return {n / 2.0, 2.0 / ss};
    }
}

// Cross products Z_j'Z_j (q x q x n) and Z_j'r_j (q x n) of every cluster in
// one pass over the rows.
// Two terms with a residual: the cluster's six sums are held in registers
// while consecutive rows share it and stored when it changes, so each sum
// takes the same terms in the same order without a store and reload per row.
void clusterCrossProducts2(const arma::mat& Z, const arma::vec& r, const arma::uvec& cluster, arma::cube& ZtZ,
                           arma::mat& Ztr) {
    const arma::uword N = Z.n_rows;
    if (N == 0) return;
    const double* z0 = Z.colptr(0);
    const double* z1 = Z.colptr(1);
    const double* rr = r.memptr();
    const arma::uword* c = cluster.memptr();
    arma::uword current = c[0];
    double* block = ZtZ.slice_memptr(current);
    double* zr = Ztr.colptr(current);
    double a00 = block[0], a10 = block[1], a01 = block[2], a11 = block[3], b0 = zr[0], b1 = zr[1];
    for (arma::uword i = 0; i < N; ++i) {
        if (c[i] != current) {
            block[0] = a00, block[1] = a10, block[2] = a01, block[3] = a11, zr[0] = b0, zr[1] = b1;
            current = c[i];
            block = ZtZ.slice_memptr(current);
            zr = Ztr.colptr(current);
            a00 = block[0], a10 = block[1], a01 = block[2], a11 = block[3], b0 = zr[0], b1 = zr[1];
        }
        const double x0 = z0[i], x1 = z1[i], ri = rr[i];
        a00 += x0 * x0;
        a10 += x1 * x0;
        b0 += x0 * ri;
        a01 += x0 * x1;
        a11 += x1 * x1;
        b1 += x1 * ri;
    }
    block[0] = a00, block[1] = a10, block[2] = a01, block[3] = a11, zr[0] = b0, zr[1] = b1;
}

void clusterCrossProducts(const arma::mat& Z, const arma::vec* r, const arma::uvec& cluster,
                          const arma::uword& n, arma::cube& ZtZ, arma::mat& Ztr) {
    const arma::uword q = Z.n_cols;
    ZtZ.zeros(q, q, n);
    if (r) Ztr.zeros(q, n);
    if (q == 2 && r && r->n_elem == Z.n_rows && cluster.n_elem == Z.n_rows) {
        clusterCrossProducts2(Z, *r, cluster, ZtZ, Ztr);
        return;
    }
    for (arma::uword i = 0; i < Z.n_rows; ++i) {
        const arma::uword c = cluster[i];
        double* block = ZtZ.slice_memptr(c);
        for (arma::uword b = 0; b < q; ++b) {
            const double zb = Z.at(i, b);
            for (arma::uword a = 0; a < q; ++a) block[b * q + a] += Z.at(i, a) * zb;
            if (r) Ztr.at(b, c) += zb * (*r)[i];
        }
    }
}

// The upper Cholesky factor R (column-major) of a symmetric 2 x 2 matrix a
// in the arithmetic of the unblocked LAPACK factorisation that chol() calls at
// this size: the first pivot sqrt(a00), the row beyond it scaled by the
// pivot's reciprocal, the second pivot sqrt(a11 - r01 r01). False where that
// factorisation reports a pivot that is not positive.
bool cholesky2(const double* a, double* R) {
    const double p0 = a[0];
    if (p0 <= 0.0) return false;
    const double r00 = std::sqrt(p0);
    const double r01 = a[2] * (1.0 / r00);
    const double p1 = a[3] - r01 * r01;
    if (p1 <= 0.0) return false;
    R[0] = r00;
    R[1] = 0.0;
    R[2] = r01;
    R[3] = std::sqrt(p1);
    return true;
}

// The inverse of a symmetric 2 x 2 matrix a by the closed form that
// inv_sympd() takes at this size; false where it would hand the matrix to
// LAPACK instead (a non-positive leading element, or a determinant outside
// [eps, 1/eps]).
bool inverse2(const double* a, double* V) {
    constexpr double detMin = std::numeric_limits<double>::epsilon();
    constexpr double detMax = 1.0 / std::numeric_limits<double>::epsilon();
    double a00 = a[0];
    double c = a[1];
    double d = a[3];
    const double det = a00 * d - c * c;
    if (a00 <= 0.0) return false;
    if (det < detMin || det > detMax) return false;
    d /= det;
    c /= det;
    a00 /= det;
    V[0] = d;
    V[1] = -c;
    V[2] = -c;
    V[3] = a00;
    return true;
}

// z'z and z'r of every cluster for a single random term, added in row order
// as zz[c] += z z, zr[c] += z r would add them. The running sums stay in
// registers while consecutive rows share a cluster (rows come grouped by
// cluster), so the additions do not wait on a store and a reload of the
// same memory cell; each cluster's sum still takes its terms in row order.
void clusterSums1(const double* z, const double* r, const arma::uword* cluster, const arma::uword& N, double* zz,
                  double* zr) {
    if (N == 0) return;
    arma::uword current = cluster[0];
    double a = zz[current];
    double b = zr[current];
    for (arma::uword i = 0; i < N; ++i) {
        if (cluster[i] != current) {
            zz[current] = a;
            zr[current] = b;
            current = cluster[i];
            a = zz[current];
            b = zr[current];
        }
        a += z[i] * z[i];
        b += z[i] * r[i];
    }
    zz[current] = a;
    zr[current] = b;
}

}  // namespace

arma::vec drawCoefficients(const arma::mat& XtX, const arma::vec& Xtr, const double& residVar,
                           telvo::Random& rng) {
    const arma::uword p = XtX.n_rows;
    if (p == 0) return arma::vec();
    arma::mat inverse;
    arma::vec m;
    if (arma::inv_sympd(inverse, XtX)) {
        // The mean solves the system by the LU factors. Its reciprocal
        // condition number comes from the inverse already formed (the exact
        // 1-norm value, never above LAPACK's estimate of it), which spares the
        // estimator's dozen triangular solves per draw.
        const double rcond = 1.0 / (arma::norm(XtX, 1) * arma::norm(inverse, 1));
        if (rcond >= std::numeric_limits<double>::epsilon() &&
            arma::solve(m, XtX, Xtr, arma::solve_opts::fast + arma::solve_opts::no_approx)) {
            const arma::mat C = inverse * residVar;
            const arma::mat R = arma::chol(C);
            const arma::mat z = rng.randn(1, static_cast<int>(p));
            return m + (z * R).t();
        }
    }
    // A system refused above may only be poorly scaled: a predictor in units
    // of 1e8 makes X'X span sixteen orders of magnitude although its
    // solution is exact to working precision. It is judged and solved again
    // in equilibrated columns, S = D X'X D with D = diag(1 / sqrt(X'X_jj)),
    // whose unit diagonal leaves only the dependence among the columns:
    // beta = D solve(S, D X'r) and Cov(beta) = residVar D inv(S) D, so the
    // upper factor of the covariance is chol(residVar inv(S)) D. Only such
    // systems take this path, so every system accepted above draws the same
    // bits as before; the stream takes the same p normals either way.
    if (!XtX.is_finite() || !Xtr.is_finite()) throw std::runtime_error("solve(): solution not found");
    const arma::vec d = 1.0 / arma::sqrt(XtX.diag());
    const arma::uvec empty = arma::find(XtX.diag() <= 0.0);
    if (!empty.is_empty()) throw SingularDesign(empty);
    const arma::mat S = XtX % (d * d.t());
    arma::mat Sinverse;
    if (!arma::inv_sympd(Sinverse, S) ||
        !(1.0 / (arma::norm(S, 1) * arma::norm(Sinverse, 1)) >= std::numeric_limits<double>::epsilon()) ||
        !arma::solve(m, S, d % Xtr, arma::solve_opts::fast + arma::solve_opts::no_approx))
        throw SingularDesign(dependentColumns(S));
    m %= d;
    arma::mat R = arma::chol(Sinverse * residVar);
    R.each_row() %= d.t();
    const arma::mat z = rng.randn(1, static_cast<int>(p));
    return m + (z * R).t();
}

SingularDesign::SingularDesign(arma::uvec columns)
    : std::runtime_error("solve(): solution not found"), columns(std::move(columns)) {}

arma::uvec dependentColumns(const arma::mat& S) {
    // The eigenvector of the smallest eigenvalue is the combination of the
    // columns that comes nearest to zero; the columns with a weight of at
    // least a tenth of the largest take part in it.
    arma::vec values;
    arma::mat vectors;
    if (!arma::eig_sym(values, vectors, S)) return arma::regspace<arma::uvec>(0, S.n_cols - 1);
    const arma::vec weights = arma::abs(vectors.col(0));
    return arma::find(weights >= 0.1 * weights.max());
}

arma::vec drawCoefficientsWeighted(const arma::mat& A, const arma::vec& w, telvo::Random& rng) {
    const arma::uword p = A.n_rows;
    if (p == 0) return arma::vec();
    const arma::mat C = arma::inv_sympd(A);
    const arma::vec m = C * w;
    const arma::mat R = arma::chol(C);
    const arma::mat z = rng.randn(1, static_cast<int>(p));
    return m + (z * R).t();
}

GammaParameters residualVariancePosterior(const int& prior, const double& n, const double& ss,
                                          const unsigned& level) {
    // Above the lowest level the outcome's residual variance has the IG(0, 0)
    // prior whatever the selector; the report prints it that way.
    if (level > 0) return {n / 2.0, 2.0 / ss};
    return varianceTable(prior, n, ss);
}

double drawResidualVariance(const int& prior, const double& n, const double& ss, const unsigned& level,
                            telvo::Random& rng) {
    const GammaParameters g = residualVariancePosterior(prior, n, ss, level);
    if (!(g.shape > 0.0))
        throw telvo::error("ERROR: " + std::to_string(static_cast<long long>(n)) +
                           " observations are too few for the prior of a residual variance (PRIOR" +
                           std::to_string(prior) + ").");
    return 1.0 / rng.rgamma(g.shape, g.scale);
}

InverseGammaPrior residualVariancePrior(const int& prior, const unsigned& level) {
    // The posterior table with no data: shape n/2 + shape0, scale 2/(ss + 2 rate0).
    const GammaParameters g = residualVariancePosterior(prior, 0.0, 0.0, level);
    return {g.shape, std::isfinite(g.scale) ? 1.0 / g.scale : 0.0};
}

double drawPhantomResidualVariance(const InverseGammaPrior& prior, const double& n, const double& ss,
                                   const double& cross, const double& share, const double& current,
                                   telvo::Random& rng) {
    const double power = n + 2.0 * prior.shape - 1.0;  // the exponent of u
    if (!(power + 1.0 > 0.0))
        throw telvo::error("ERROR: " + std::to_string(static_cast<long long>(n)) +
                           " observations are too few for the prior of a residual variance.");
    const double net = 1.0 - share;
    const double a = ss / (2.0 * net) + prior.rate;  // coefficient of -u^2
    const double b = cross / net;                    // coefficient of u
    // The log density of t = log u (the Jacobian du = u dt adds one power).
    auto logDensity = [&](const double& t) {
        const double u = std::exp(t);
        return (power + 1.0) * t - a * u * u + b * u;
    };
    // Its mode solves 2a u^2 - b u - (power + 1) = 0; the curvature there is
    // -(2a u^2 + power + 1).
    const double mode = (b + std::sqrt(b * b + 8.0 * a * (power + 1.0))) / (4.0 * a);
    const double centre = std::log(mode);
    const double scale = 1.0 / std::sqrt(2.0 * a * mode * mode + power + 1.0);
    constexpr double df = 5.0;
    auto logProposal = [&](const double& t) {
        const double z = (t - centre) / scale;
        return -0.5 * (df + 1.0) * std::log1p(z * z / df);
    };
    const double z = rng.normal(rng.engine);
    const double chi2 = rng.rgamma(df / 2.0, 2.0);
    const double proposed = centre + scale * z / std::sqrt(chi2 / df);
    const double now = -0.5 * std::log(current);
    const double logRatio = logDensity(proposed) - logProposal(proposed) - logDensity(now) + logProposal(now);
    const double u = rng.runif();
    // A current value that is not a variance (a start of 0) is always left.
    if (!(current > 0.0) || !std::isfinite(current) || std::log(u) <= logRatio) return std::exp(-2.0 * proposed);
    return current;
}

double randomEffectPriorDegrees(const unsigned& q, const unsigned& n, const int& prior) {
    const double nn = n;
    const double qq = q;
    if (q == 1) return varianceTable(prior, nn, 1.0).shape;
    switch (prior) {
    case 1:
        return nn + qq + 1.0;
    case 2:
        return nn - qq - 1.0;
    default:
        return nn;
    }
}

bool randomEffectPriorDefined(const unsigned& q, const unsigned& n, const int& prior) {
    if (q == 0) return true;
    const double d = randomEffectPriorDegrees(q, n, prior);
    // Under PRIOR2 a single variance has a flat prior, and with fewer than 4
    // clusters (a gamma shape below 1) its chains stray to variances they
    // cannot draw from; as for q > 1 below, 2q + 2 clusters hold.
    if (q == 1) return prior == 2 ? d >= 1.0 : d > 0.0;
    // Under the zero-matrix prior with df = -(q + 1) the conditional Wishart
    // is proper from q degrees of freedom, but at exactly q (n = 2q + 1
    // clusters) the joint posterior of the matrix and the effects puts so
    // much weight on near-singular precisions that every chain soon draws
    // one it cannot invert; one more degree of freedom (n >= 2q + 2) holds.
    const double needed = prior == 2 ? static_cast<double>(q) + 1.0 : static_cast<double>(q);
    return d >= needed;
}

std::string fewClustersRemedy(const unsigned& q, const unsigned& n, const int& prior) {
    // The identity prior adds q + 1 degrees of freedom, so it holds at any
    // count; the zero matrix with df = 0 needs q clusters (one for a
    // single variance).
    const bool identity = prior != 1 && randomEffectPriorDefined(q, n, 1);
    const bool zero = prior != 3 && randomEffectPriorDefined(q, n, 3);
    const std::string see = "See \"The covariance priors and few clusters\" in docs/reference.md.";
    if (identity && zero)
        return "\n       The other covariance priors run with them: 'OPTIONS: prior1;' (identity\n"
               "       matrix, df = p + 1) or 'OPTIONS: prior3;' (zero matrix, df = 0).\n       " + see;
    if (identity || zero)
        return std::string("\n       The covariance prior ") +
               (identity ? "'OPTIONS: prior1;' (identity matrix, df = p + 1)"
                         : "'OPTIONS: prior3;' (zero matrix, df = 0)") +
               " runs with them.\n       " + see;
    return "\n       " + see;
}

void checkPriorCounts(const std::string& modelName, const std::vector<unsigned>& q,
                      const std::vector<unsigned>& n, const int& priorRaneff, const int& priorResid,
                      const unsigned& rows, const unsigned& level, const unsigned& hevClusters,
                      const bool& residAtEveryLevel) {
    for (std::size_t l = 0; l < q.size() && l < n.size(); ++l) {
        if (randomEffectPriorDefined(q[l], n[l], priorRaneff)) continue;
        throw telvo::error("ERROR: The model of " + modelName + " has " + std::to_string(n[l]) +
                           " clusters at level " + std::to_string(level + l + 2) +
                           ", too few for the prior of its random-effect covariance matrix (PRIOR" +
                           std::to_string(priorRaneff) + ")." + fewClustersRemedy(q[l], n[l], priorRaneff));
    }
    if (!hevClusters && (level == 0 || residAtEveryLevel) && priorResid == 2 && rows <= 2)
        throw telvo::error("ERROR: The model of " + modelName + " has " + std::to_string(rows) +
                           " observations, too few for the prior of its residual variance (PRIOR2).\n" +
                           "       Choose another residual-variance prior with the OPTIONS command or use "
                           "more observations.");
    if (hevClusters && hevClusters <= 2)
        throw telvo::error("ERROR: The model of " + modelName + " has " + std::to_string(hevClusters) +
                           " clusters at level 2; heterogeneous residual variances need at least 3 "
                           "clusters.");
}

arma::vec rowsum(const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster) {
    arma::vec out(Z.n_rows, arma::fill::zeros);
    addRowsum(out, Z, U, cluster, 1.0);
    return out;
}

void addRowsum(arma::vec& r, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster,
               const double& sign) {
    const arma::uword q = Z.n_cols;
    const arma::uword N = Z.n_rows;
    const arma::uword* c = cluster.memptr();
    double* out = r.memptr();
    for (arma::uword k = 0; k < q; ++k) {
        const double* z = Z.colptr(k);
        const double* u = U.colptr(k);
        // With a sign of one the product sign z u is exactly +-(z u), so the
        // multiplication by the sign is left out.
        if (sign == 1.0)
            for (arma::uword i = 0; i < N; ++i) out[i] += z[i] * u[c[i]];
        else if (sign == -1.0)
            for (arma::uword i = 0; i < N; ++i) out[i] -= z[i] * u[c[i]];
        else
            for (arma::uword i = 0; i < N; ++i) out[i] += sign * z[i] * u[c[i]];
    }
}

void drawRandomEffects(const arma::mat& Z, const arma::vec& r, const arma::uvec& cluster,
                       const arma::mat& Lambda, const arma::vec& clusterVar, const arma::mat* priorMean,
                       arma::mat& U, telvo::Random& rng) {
    const arma::uword q = Z.n_cols;
    const arma::uword n = U.n_rows;
    if (q == 0 || n == 0) return;
    if (q == 1) {
        // A single random term: every cluster's full conditional is a scalar
        // normal, so the clusters are updated together; the n normals are
        // taken in cluster order, as the cluster-by-cluster update takes them.
        arma::vec ztz(n, arma::fill::zeros);
        arma::vec ztr(n, arma::fill::zeros);
        clusterSums1(Z.colptr(0), r.memptr(), cluster.memptr(), Z.n_rows, ztz.memptr(), ztr.memptr());
        const double lambda = Lambda(0, 0);
        const arma::vec draws = rng.randn(static_cast<int>(n), 1);
        for (arma::uword j = 0; j < n; ++j) {
            const double precision = ztz[j] / clusterVar[j] + lambda;
            if (!(precision > 0.0)) throw std::runtime_error("inv_sympd(): matrix is singular or not positive definite");
            const double V = 1.0 / precision;
            double b = ztr[j] / clusterVar[j];
            if (priorMean) b += lambda * (*priorMean)(j, 0);
            U(j, 0) = V * b + draws[j] * std::sqrt(V);
        }
        return;
    }
    arma::cube ZtZ;
    arma::mat Ztr;
    clusterCrossProducts(Z, &r, cluster, n, ZtZ, Ztr);
    for (arma::uword j = 0; j < n; ++j) {
        const double s2 = clusterVar[j];
        const arma::mat V = arma::inv_sympd(ZtZ.slice(j) / s2 + Lambda);
        arma::vec b = Ztr.col(j) / s2;
        if (priorMean) b += Lambda * priorMean->row(j).t();
        const arma::mat R = arma::chol(V);
        const arma::mat z = rng.randn(1, static_cast<int>(q));
        U.row(j) = (V * b).t() + z * R;
    }
}

void updateRandomEffects(const arma::mat& Z, arma::vec& r, const arma::uvec& cluster, const arma::mat& Lambda,
                         const arma::vec& clusterVar, const arma::mat* priorMean, arma::mat& U,
                         telvo::Random& rng, arma::mat* ZtZ, EffectScale* scale) {
    const arma::uword q = Z.n_cols;
    const arma::uword n = U.n_rows;
    const arma::uword N = Z.n_rows;
    if (q == 0 || n == 0) return;
    // Effects with prior means are not scaled: their prior is not N(0, Sigma).
    if (priorMean) scale = nullptr;
    const arma::mat old = U;
    if (q == 1) {
        arma::vec ztz(n, arma::fill::zeros);
        arma::vec ztr(n, arma::fill::zeros);
        const double* z = Z.colptr(0);
        const double* rr = r.memptr();
        const arma::uword* c = cluster.memptr();
        clusterSums1(z, rr, c, N, ztz.memptr(), ztr.memptr());
        const double lambda = Lambda(0, 0);
        const arma::vec draws = rng.randn(static_cast<int>(n), 1);
        for (arma::uword j = 0; j < n; ++j) {
            const double precision = ztz[j] / clusterVar[j] + lambda;
            if (!(precision > 0.0)) throw std::runtime_error("inv_sympd(): matrix is singular or not positive definite");
            const double V = 1.0 / precision;
            double b = (ztr[j] + ztz[j] * old(j, 0)) / clusterVar[j];
            if (priorMean) b += lambda * (*priorMean)(j, 0);
            U(j, 0) = V * b + draws[j] * std::sqrt(V);
            if (scale) {
                // The move is taken without prior means, so b is Z_j'r_j / s2.
                scale->a += U(j, 0) * U(j, 0) * ztz[j] / clusterVar[j];
                scale->b += U(j, 0) * b;
            }
        }
        if (ZtZ) *ZtZ = arma::mat(1, 1, arma::fill::value(arma::accu(ztz)));
    } else if (q == 2) {
        // Two random terms: the per-cluster algebra of the general branch
        // below written out in its own arithmetic (the closed-form inverse,
        // the small products as the linear algebra forms them, the unblocked
        // Cholesky factorisation), so every bit is the same, but without the
        // factorisation's library call, which takes OpenBLAS's memory lock
        // once per cluster and makes chains on other threads wait.
        arma::cube blocks;
        arma::mat Ztr;
        clusterCrossProducts(Z, &r, cluster, n, blocks, Ztr);
        const double* Lm = Lambda.memptr();
        for (arma::uword j = 0; j < n; ++j) {
            const double s2 = clusterVar[j];
            const double* B = blocks.slice_memptr(j);
            double A[4], V[4], R[4];
            for (int k = 0; k < 4; ++k) A[k] = B[k] / s2 + Lm[k];
            if (!inverse2(A, V)) {
                const arma::mat Vm = arma::inv_sympd(arma::mat(A, 2, 2));
                for (int k = 0; k < 4; ++k) V[k] = Vm[k];
            }
            const double o0 = old(j, 0), o1 = old(j, 1);
            double b0 = (Ztr(0, j) + (B[0] * o0 + B[2] * o1)) / s2;
            double b1 = (Ztr(1, j) + (B[1] * o0 + B[3] * o1)) / s2;
            if (priorMean) {
                const double m0 = (*priorMean)(j, 0), m1 = (*priorMean)(j, 1);
                b0 += Lm[0] * m0 + Lm[2] * m1;
                b1 += Lm[1] * m0 + Lm[3] * m1;
            }
            if (!cholesky2(V, R)) {
                const arma::mat Rm = arma::chol(arma::mat(V, 2, 2));
                for (int k = 0; k < 4; ++k) R[k] = Rm[k];
            }
            const arma::mat zz = rng.randn(1, 2);
            U(j, 0) = (V[0] * b0 + V[2] * b1) + (R[0] * zz[0] + R[1] * zz[1]);
            U(j, 1) = (V[1] * b0 + V[3] * b1) + (R[2] * zz[0] + R[3] * zz[1]);
            if (scale) {
                // The move is taken without prior means, so b is Z_j'r_j / s2.
                const double u0 = U(j, 0), u1 = U(j, 1);
                scale->a += (u0 * (B[0] * u0 + B[2] * u1) + u1 * (B[1] * u0 + B[3] * u1)) / s2;
                scale->b += u0 * b0 + u1 * b1;
            }
        }
        if (ZtZ) *ZtZ = arma::sum(blocks, 2);
    } else {
        arma::cube blocks;
        arma::mat Ztr;
        clusterCrossProducts(Z, &r, cluster, n, blocks, Ztr);
        for (arma::uword j = 0; j < n; ++j) {
            const double s2 = clusterVar[j];
            const arma::mat V = arma::inv_sympd(blocks.slice(j) / s2 + Lambda);
            arma::vec b = (Ztr.col(j) + blocks.slice(j) * old.row(j).t()) / s2;
            if (priorMean) b += Lambda * priorMean->row(j).t();
            const arma::mat R = arma::chol(V);
            const arma::mat zz = rng.randn(1, static_cast<int>(q));
            U.row(j) = (V * b).t() + zz * R;
            if (scale) {
                const double* B = blocks.slice_memptr(j);
                double quadratic = 0.0, cross = 0.0;
                for (arma::uword c = 0; c < q; ++c) {
                    double Bu = 0.0;
                    for (arma::uword k = 0; k < q; ++k) Bu += B[c * q + k] * U(j, k);
                    quadratic += U(j, c) * Bu;
                    cross += U(j, c) * b[c];
                }
                scale->a += quadratic / s2;
                scale->b += cross;
            }
        }
        if (ZtZ) *ZtZ = arma::sum(blocks, 2);
    }
    // The scale move of the new effects, before the residual takes them.
    if (scale) {
        scale->alpha = drawEffectScale(scale->a, scale->b, scale->power, rng);
        if (scale->alpha != 1.0) U *= scale->alpha;
    }
    addRowsum(r, Z, U - old, cluster, -1.0);
}

void updateRandomEffectsByRow(const arma::mat& Z, arma::vec& r, const arma::uvec& cluster, const arma::mat& Lambda,
                              const arma::vec& rowVar, arma::mat& U, telvo::Random& rng, EffectScale* scale) {
    const arma::vec sd = arma::sqrt(rowVar);
    const arma::mat Zw = Z.each_col() / sd;
    arma::vec rw = r / sd;
    updateRandomEffects(Zw, rw, cluster, Lambda, arma::vec(U.n_rows, arma::fill::ones), nullptr, U, rng, nullptr,
                        scale);
    r = rw % sd;
}

arma::cube randomEffectProposalFactors(const arma::mat& Z, const arma::uvec& cluster, const arma::uword& n,
                                       const arma::mat& Lambda, const arma::vec& clusterVar) {
    arma::cube ZtZ;
    arma::mat unused;
    clusterCrossProducts(Z, nullptr, cluster, n, ZtZ, unused);
    arma::cube factors(Z.n_cols, Z.n_cols, n);
    for (arma::uword j = 0; j < n; ++j)
        factors.slice(j) = arma::chol(arma::inv_sympd(ZtZ.slice(j) / clusterVar[j] + Lambda));
    return factors;
}

arma::mat drawRandomEffectPrecision(const arma::mat& U, const int& prior, telvo::Random& rng) {
    const arma::uword q = U.n_cols;
    const double n = U.n_rows;
    // The models refuse such priors before sampling (checkPriorCounts); this
    // keeps an undefined gamma or Wishart draw from ever being taken.
    if (!randomEffectPriorDefined(static_cast<unsigned>(q), static_cast<unsigned>(U.n_rows), prior))
        throw telvo::error("ERROR: " + std::to_string(U.n_rows) +
                           " clusters are too few for the prior of a random-effect covariance matrix (PRIOR" +
                           std::to_string(prior) + ")." +
                           fewClustersRemedy(static_cast<unsigned>(q), static_cast<unsigned>(U.n_rows), prior));
    if (q == 1) {
        const double ss = arma::dot(U.col(0), U.col(0));
        const GammaParameters g = varianceTable(prior, n, ss);
        return arma::mat(1, 1, arma::fill::value(rng.rgamma(g.shape, g.scale)));
    }
    const WishartConditional w = randomEffectWishart(U, prior);
    return rng.rwish(w.df, arma::inv_sympd(w.inverseScale));
}

WishartConditional randomEffectWishart(const arma::mat& U, const int& prior, const arma::mat* priorPart) {
    const arma::uword q = U.n_cols;
    const int n = static_cast<int>(U.n_rows);
    if (!randomEffectPriorDefined(static_cast<unsigned>(q), static_cast<unsigned>(U.n_rows), prior))
        throw telvo::error("ERROR: " + std::to_string(U.n_rows) +
                           " clusters are too few for the prior of a random-effect covariance matrix (PRIOR" +
                           std::to_string(prior) + ").");
    WishartConditional w;
    w.inverseScale = U.t() * U;
    w.df = n;
    switch (prior) {
    case 1:
        w.df = n + static_cast<int>(q) + 1;
        if (priorPart)
            w.inverseScale += *priorPart;
        else
            w.inverseScale.diag() += 1.0;
        break;
    case 2:
        w.df = n - static_cast<int>(q) - 1;
        break;
    default:
        break;
    }
    return w;
}

arma::mat wishartFromNormals(const arma::mat& normals, const arma::mat& scale) {
    const arma::mat R = arma::chol(scale);  // upper: scale = R'R
    const arma::mat X = normals * R;
    return X.t() * X;
}

void drawClusterVariances(const arma::vec& ss, const arma::vec& counts, arma::vec& clusterSigma2,
                          double& heterogeneity, double& sigma2Scale, telvo::Random& rng, const arma::vec* cross,
                          const double& share) {
    const double a = heterogeneity;
    const double b = sigma2Scale;
    const arma::uword J = clusterSigma2.n_elem;
    if (J <= 2)
        throw telvo::error("ERROR: Heterogeneous residual variances need at least 3 clusters; the data have " +
                           std::to_string(J) + ".");
    if (cross) {
        const InverseGammaPrior prior{1.0 / (a + a), b / (a + a)};
        for (arma::uword j = 0; j < J; ++j)
            clusterSigma2[j] =
                drawPhantomResidualVariance(prior, counts[j], ss[j], (*cross)[j], share, clusterSigma2[j], rng);
    } else {
        for (arma::uword j = 0; j < J; ++j)
            clusterSigma2[j] = 1.0 / rng.rgamma(counts[j] * 0.5 + 1.0 / (a + a), (a + a) / (a * ss[j] + b));
    }
    const double cbar = arma::mean(1.0 / clusterSigma2);
    const double Jd = static_cast<double>(J);
    sigma2Scale = rng.rgamma(Jd / (a + a) + 1.0, (a + a) * (1.0 / cbar) / Jd);
    const double lbar = arma::mean(arma::log(clusterSigma2));
    const double g = std::exp(lbar);
    const double bNew = sigma2Scale;
    heterogeneity =
        1.0 / rng.rgamma(Jd * 0.5 - 1.0, 2.0 / ((std::log(g) + (bNew / (1.0 / cbar) - std::log(bNew)) - 1.0) * Jd));
}

arma::vec clusterSums(const arma::vec& x, const arma::uvec& cluster, const arma::uword& J) {
    arma::vec out(J, arma::fill::zeros);
    for (arma::uword i = 0; i < x.n_elem; ++i) out[cluster[i]] += x[i] * x[i];
    return out;
}

arma::vec drawMissingDirect(const arma::vec& mean, const arma::vec& sd, telvo::Random& rng) {
    return mean + sd % rng.randn(static_cast<int>(mean.n_elem), 1);
}

arma::vec ellipticalSlice(const arma::vec& current, const arma::vec& mean, const double& s2,
                          const arma::vec& currentLL,
                          const std::function<arma::vec(const arma::vec&)>& otherLL,
                          const unsigned& maxIter, telvo::Random& rng) {
    return ellipticalSlice(current, mean, arma::vec(current.n_elem, arma::fill::value(s2)), currentLL, otherLL,
                           maxIter, rng);
}

arma::vec ellipticalSlice(const arma::vec& current, const arma::vec& mean, const arma::vec& s2,
                          const arma::vec& currentLL,
                          const std::function<arma::vec(const arma::vec&)>& otherLL,
                          const unsigned& maxIter, telvo::Random& rng) {
    const int n = static_cast<int>(current.n_elem);
    const arma::vec e = current - mean;
    const arma::vec nu = arma::sqrt(s2) % rng.randn(n, 1);
    const arma::vec threshold = currentLL + arma::log(rng.runif(n));
    arma::vec theta = twoPi * rng.runif(n);
    arma::vec lower = theta - twoPi;
    arma::vec upper = theta;
    arma::vec proposal = mean + e % arma::cos(theta) + nu % arma::sin(theta);
    arma::uvec rejected = arma::find(otherLL(proposal) < threshold);
    unsigned counter = 0;
    while (!rejected.is_empty()) {
        for (const arma::uword k : rejected) {
            if (theta[k] < 0.0)
                lower[k] = theta[k];
            else
                upper[k] = theta[k];
        }
        const arma::vec w = rng.runif(static_cast<int>(rejected.n_elem));
        for (arma::uword m = 0; m < rejected.n_elem; ++m) {
            const arma::uword k = rejected[m];
            theta[k] = lower[k] + (upper[k] - lower[k]) * w[m];
            proposal[k] = mean[k] + e[k] * std::cos(theta[k]) + nu[k] * std::sin(theta[k]);
        }
        const arma::vec ll = otherLL(proposal);
        if (counter > maxIter) throw EllipticalSliceFailure();
        ++counter;
        rejected = arma::find(ll < threshold);
    }
    return proposal;
}

void levelVarianceParts(const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& covZs,
                        const std::vector<arma::rowvec>& zMeans, const std::vector<unsigned>& randomIntercept,
                        const bool& meansWithIntercept, std::vector<double>& interceptVar,
                        std::vector<double>& slopeVar) {
    interceptVar.clear();
    slopeVar.clear();
    for (std::size_t l = 0; l < Sigma.size(); ++l) {
        const arma::mat& S = Sigma[l];
        const arma::uword q = S.n_rows;
        const arma::rowvec& m = zMeans[l];
        const arma::mat& covZ = covZs[l];
        if (randomIntercept[l] == 1) {
            interceptVar.push_back(S(0, 0));
            if (q < 2) {
                slopeVar.push_back(0.0);
            } else {
                const arma::vec ms = m.subvec(1, q - 1).t();
                const arma::mat Sss = S.submat(1, 1, q - 1, q - 1);
                const double spread = arma::trace(Sss * covZ.submat(1, 1, q - 1, q - 1));
                const double cross = 2.0 * arma::dot(ms, S.submat(1, 0, q - 1, 0));
                const double square = arma::as_scalar(ms.t() * Sss * ms);
                if (meansWithIntercept) {
                    interceptVar.back() += cross + square;
                    slopeVar.push_back(spread);
                } else {
                    slopeVar.push_back(spread + cross + square);
                }
            }
        } else {
            interceptVar.push_back(0.0);
            if (q == 0) {
                slopeVar.push_back(0.0);
            } else {
                // The slopes' variance includes their mean part m'Sigma m, as
                // it does beside a random intercept.
                const arma::vec mv = m.t();
                slopeVar.push_back(arma::trace(S * covZ) + arma::as_scalar(mv.t() * S * mv));
            }
        }
    }
}

VarianceDecomposition decomposeVariance(const arma::mat& XtX, const arma::rowvec& xMeans,
                                        const std::vector<arma::mat>& ZtZ,
                                        const std::vector<arma::rowvec>& zMeans, const double& N,
                                        const arma::vec& beta, const std::vector<arma::mat>& Sigma,
                                        const std::vector<unsigned>& randomIntercept, const bool& hasIntercept,
                                        const double& residualVar, const bool& meansWithIntercept,
                                        const ColumnShift* shift, const arma::mat* X) {
    VarianceDecomposition out;
    const arma::uword p = beta.n_elem;
    arma::mat covX = (XtX - N * xMeans.t() * xMeans) / (N - 1.0);
    if (X != nullptr && X->n_cols == covX.n_cols) {
        bool far = false;
        for (arma::uword j = hasIntercept ? 1 : 0; j < covX.n_cols && !far; ++j)
            far = xMeans[j] != 0.0 && !(xMeans[j] * xMeans[j] < 1e6 * covX(j, j));
        if (far) {
            const arma::mat centred = X->each_row() - xMeans;
            covX = centred.t() * centred / (N - 1.0);
        }
    }
    if (shift && shift->active && !shift->products.empty()) {
        // Var(X b) = Var(X~ b~), whose columns and coefficients keep their digits.
        arma::vec b = beta;
        shiftForward(*shift, b);
        const arma::rowvec m = shift->XtX.row(shift->intercept) / N;
        const arma::mat covC = (shift->XtX - N * m.t() * m) / (N - 1.0);
        b[shift->intercept] = 0.0;
        out.fixedVar = arma::as_scalar(b.t() * covC * b);
    } else if (hasIntercept) {
        if (p >= 2) {
            const arma::vec b = beta.subvec(1, p - 1);
            out.fixedVar = arma::as_scalar(b.t() * covX.submat(1, 1, p - 1, p - 1) * b);
        }
    } else if (p > 0) {
        out.fixedVar = arma::as_scalar(beta.t() * covX * beta);
    }
    out.moments.covZ.reserve(Sigma.size());
    for (std::size_t l = 0; l < Sigma.size(); ++l) {
        const arma::uword q = Sigma[l].n_rows;
        const arma::rowvec& m = zMeans[l];
        out.moments.covZ.push_back(q ? arma::mat((ZtZ[l] - N * m.t() * m) / (N - 1.0)) : arma::mat());
    }
    out.moments.zMeans = zMeans;
    out.moments.columnVar = covX.diag();
    out.moments.beta = beta;
    out.moments.residualVar = residualVar;
    out.moments.meansWithIntercept = meansWithIntercept;
    levelVarianceParts(Sigma, out.moments.covZ, zMeans, randomIntercept, meansWithIntercept, out.interceptVar,
                       out.slopeVar);
    for (double v : out.interceptVar) out.interceptVarSum += v;
    for (double v : out.slopeVar) out.slopeVarSum += v;
    out.totalVar = out.interceptVarSum + out.fixedVar + out.slopeVarSum + residualVar;
    out.stdBeta.zeros(p);
    for (arma::uword i = hasIntercept ? 1 : 0; i < p; ++i)
        out.stdBeta[i] = beta[i] * std::sqrt(covX(i, i) / out.totalVar);
    return out;
}

arma::mat weightedCrossProduct(const arma::mat& X, const arma::vec& w) {
    const arma::uword p = X.n_cols;
    const arma::mat Xw = X.each_col() % w;
    if (p > 16) return Xw.t() * X;
    arma::mat out(p, p);
    for (arma::uword a = 0; a < p; ++a)
        for (arma::uword b = a; b < p; ++b) out(a, b) = out(b, a) = arma::dot(Xw.col(a), X.col(b));
    return out;
}

arma::mat plainCrossProduct(const arma::mat& X) {
    const arma::uword p = X.n_cols;
    if (p > 16) return X.t() * X;
    arma::mat out(p, p);
    for (arma::uword a = 0; a < p; ++a)
        for (arma::uword b = a; b < p; ++b) out(a, b) = out(b, a) = arma::dot(X.col(a), X.col(b));
    return out;
}

arma::mat weightedRows(const arma::mat& U, const arma::vec& rootW) {
    if (rootW.n_elem != U.n_rows) throw telvo::error_debug("Improper weights.");
    return U.each_col() % rootW;
}

void updateRandomEffectsWeighted(const arma::mat& Z, const arma::vec& rootW, arma::vec& r, const arma::uvec& cluster,
                                 const arma::mat& Lambda, const arma::vec& clusterVar, const arma::mat* priorMean,
                                 arma::mat& U, telvo::Random& rng, EffectScale* scale) {
    if (Z.n_cols == 0 || U.n_rows == 0) return;
    // With rows scaled by sqrt(w) the plain cross products are the weighted
    // ones; the working residual itself is updated unweighted.
    const arma::mat Zw = weightedRows(Z, rootW);
    arma::vec rw = r % rootW;
    const arma::mat old = U;
    updateRandomEffects(Zw, rw, cluster, Lambda, clusterVar, priorMean, U, rng, nullptr, scale);
    addRowsum(r, Z, U - old, cluster, -1.0);
}

}  // namespace telvo::sem::gibbs
