#include "sem/models/predictors/one_var_nominal.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/predictors/multivar_component.hpp"
#include "sem/models/predictors/nom_component.hpp"

namespace telvo::sem {

double OneVarNominal::muPrior = 5.0;

namespace {

double Phi(double x) { return 0.5 * (1.0 + std::erf(x / std::sqrt(2.0))); }


// Each row of `rows` minus `r`.
arma::mat minusRow(const arma::mat& rows, const arma::rowvec& r) {
    arma::mat out = rows;
    out.each_row() -= r;
    return out;
}

}  // namespace

OneVarNominal::OneVarNominal(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
                             const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
                             const std::vector<const std::uint32_t*>& clusterCounts,
                             std::vector<const arma::uvec*> clusterOf, const std::vector<const selector*>& selectors,
                             const unsigned& levels, const int& type, const arma::uvec& dataInd,
                             const std::vector<const arma::uvec*>& expandRows, const std::vector<bool>& level,
                             const int& prior, const std::vector<double>& start)
    : Variable(!missingRows.is_empty(), level, xInd, yInd, dataInd,
               static_cast<unsigned>(xInd.size()) - 1, levels - static_cast<unsigned>(xInd.size()), true, type),
      rng(std::move(rng)),
      missingRows(missingRows),
      clusterOf(std::move(clusterOf)),
      clusterCounts(clusterCounts),
      selectors(selectors),
      expandRows(expandRows),
      meanLevel(levels - 1) {
    const arma::uword nq = q();
    gmPriorCov = muPrior * arma::eye(nq, nq);
    gmPriorPrecision = arma::inv_sympd(gmPriorCov);
    gmPriorMean.zeros(nq);
    if (type <= 1) throw telvo::error_debug("Only Nominal variables supported");
    grandMean.zeros(nq);
    codeMean = arma::mean(data, 0);

    // Per-level start scales; a level without an entry starts at 1, and a
    // kept level whose analysis-of-variance start is not positive starts
    // from a small positive scale so that the category links are defined.
    std::vector<double> scale(this->xInd.size(), 1.0);
    for (std::size_t k = 0; k < scale.size() && k < start.size(); ++k) scale[k] = start[k];
    const double within = scale.empty() || !(scale[0] > 0.0) ? 1.0 : scale[0];
    for (std::size_t k = 0; k < scale.size(); ++k) {
        const bool kept = k < this->level.size() && !this->level[k];
        if (kept && !(scale[k] > 0.0)) scale[k] = k == 0 ? within : 0.05 * within;
    }
    for (std::size_t k = 0; k < this->xInd.size(); ++k) {
        levelCovariances.push_back(arma::eye(nq, nq) * (k < start.size() ? scale[k] : 1.0));
    }
    for (bool flag : this->level) {
        if (flag) --meanLevel;
    }

    arma::mat X = data;
    if (!this->xInd.empty() && !this->level.empty() && !this->level[0]) {
        for (unsigned k = 0; k < this->xInd.size() && !this->level[k]; ++k) {
            const int p = static_cast<int>(this->xInd[k].n_rows);
            if (k == 0) {
                components.push_back(std::make_unique<NomComponent>(X, this->rng, p, missingRows));
                const arma::mat& Z0 = components[0]->scores;
                const double n = static_cast<double>(data.n_rows);
                const arma::rowvec v = Z0.n_rows > 1 ? arma::rowvec(arma::var(Z0, 0, 0)) : arma::rowvec(nq, arma::fill::zeros);
                grandMean = arma::mean(Z0, 0) + arma::sqrt(v / n) * this->rng->start_shift;
            } else {
                arma::mat M(*this->clusterCounts[k - 1], X.n_cols, arma::fill::zeros);
                const selector& sel = *this->selectors[k - 1];
                for (arma::uword j = 0; j < M.n_rows; ++j) M.row(j) = arma::mean(X.rows(arma::uvec(sel[j])), 0);
                components.push_back(std::make_unique<MultivarComponent>(M, this->rng, p, prior, scale[k]));
            }
            X = components[k]->scores;
        }
    }

    nParams = static_cast<std::uint32_t>(nq);
    for (const auto& c : components) nParams += c->gammas.n_elem + nq * (nq + 1) / 2;

    tuneObjs.push_back(tune_obj::step(1.5, 0));
    for (unsigned k = 1; k <= nLvl; ++k) tuneObjs.push_back(tune_obj::step(0.5, 4));
    tuneObjs.push_back(tune_obj::step(3.0, 7));

    // contrasts[c] u = (u_c, u_c - u_j for j != c ascending).
    for (arma::uword c = 0; c < nq; ++c) {
        arma::mat A(nq, nq, arma::fill::zeros);
        A(0, c) = 1.0;
        arma::uword row = 1;
        for (arma::uword j = 0; j < nq; ++j) {
            if (j == c) continue;
            A(row, c) = 1.0;
            A(row, j) = -1.0;
            ++row;
        }
        contrasts.push_back(A);
    }
}

OneVarNominal::~OneVarNominal() = default;

double OneVarNominal::mvnphi(const arma::vec& a, const arma::mat& Sigma, double* err, int* iters) const {
    const arma::uword m = a.n_elem;
    if (err) *err = 0.0;
    if (iters) *iters = m < 5 ? (m == 1 ? 2 : 0) : latticePoints;
    if (m == 1) return Phi(a(0) / std::sqrt(Sigma(0, 0)));
    // A covariance that is not positive definite fails at a Cholesky factor
    // in every rule.
    if (m == 3) {
        const arma::mat check = arma::chol(Sigma);
        return telvo::trivariate_normal_cdf(Sigma)(a(0), a(1), a(2));
    }
    if (m == 4) {
        const arma::mat check = arma::chol(Sigma);
        return telvo::quadrivariate_normal_cdf(Sigma)(a.memptr());
    }
    if (m == 5) {
        const arma::mat check = arma::chol(Sigma);
        const telvo::multivariate_normal_cdf cdf(Sigma);
        if (!cdf.steep()) {
            if (iters) *iters = 0;
            return cdf(a.memptr());
        }
    }
    const arma::uvec order = arma::sort_index(a);
    const arma::mat C = arma::chol(arma::mat(Sigma.submat(order, order)), "lower");
    if (m == 2) {
        const double sd1 = C(0, 0);
        const double sd2 = std::sqrt(C(1, 0) * C(1, 0) + C(1, 1) * C(1, 1));
        return telvo::bivariateNormalCDF(a(order(0)) / sd1, a(order(1)) / sd2, C(1, 0) / sd2);
    }
    return mvnphiSorted(a.elem(order), C);
}

namespace {

// The generators sqrt(p) of the rank-1 lattice, one per dimension, p the
// primes 2, 3, 5, ...
const std::vector<double>& latticeGenerators(arma::uword dimensions) {
    thread_local std::vector<double> generators;
    for (int p = generators.empty() ? 2 : static_cast<int>(std::lround(generators.back() * generators.back())) + 1;
         generators.size() < dimensions; ++p) {
        bool prime = true;
        for (int d = 2; d * d <= p && prime; ++d) prime = p % d != 0;
        if (prime) generators.push_back(std::sqrt(static_cast<double>(p)));
    }
    return generators;
}

}  // namespace

double OneVarNominal::mvnphiSorted(const arma::vec& as, const arma::mat& C) const {
    // Separation of variables: P = E[prod of pr(i)] over w uniform on the
    // unit cube of m - 1 dimensions, pr(i) the conditional probability of
    // limit i given the draws below it. The expectation is the mean over the
    // lattice points frac(t sqrt(p_i)), t = 1 ... N, folded by the tent map
    // w -> 1 - |2 w - 1| so that the integrand is periodic, which raises the
    // rule's order; the points are fixed, so the result is a function of the
    // limits and the covariance alone. O(N m^2) per call, no allocation.
    const arma::uword m = as.n_elem;
    const std::vector<double>& generators = latticeGenerators(m - 1);
    thread_local std::vector<double> y;
    y.resize(m);
    const double first = Phi(as(0) / C(0, 0));
    double sum = 0.0;
    for (int t = 1; t <= latticePoints; ++t) {
        double pr = first, cum = first;
        for (arma::uword i = 1; i < m; ++i) {
            const double frac = std::fmod(t * generators[i - 1], 1.0);
            const double w = 1.0 - std::fabs(2.0 * frac - 1.0);
            y[i - 1] = telvo::iPhi(w * pr, false);
            double s = 0.0;
            for (arma::uword j = 0; j < i; ++j) s += C(i, j) * y[j];
            pr = Phi((as(i) - s) / C(i, i));
            cum *= pr;
        }
        sum += cum;
    }
    return sum / latticePoints;
}

arma::rowvec OneVarNominal::gmLink(const arma::rowvec& mu) const {
    arma::mat S = arma::zeros(q(), q());
    for (const auto& L : levelCovariances) S += L;
    arma::rowvec out(q());
    for (arma::uword c = 0; c < q(); ++c) {
        const arma::mat& A = contrasts[c];
        out(c) = mvnphi(A * mu.t(), A * S * A.t(), nullptr, nullptr);
    }
    return out;
}

namespace {

// Nodes and weights of the n-point Gauss-Hermite rules for the standard
// normal weight (sum of weights 1), n = 1 ... 24, from the eigen
// decomposition of the Jacobi matrix of the Hermite polynomials, formed once.
struct hermite_rule {
    arma::vec x, w;
};

const hermite_rule& hermiteRule(int n = 20) {
    static const std::vector<hermite_rule> rules = [] {
        std::vector<hermite_rule> out(25);
        for (int points = 1; points <= 24; ++points) {
            arma::mat J(points, points, arma::fill::zeros);
            for (int k = 1; k < points; ++k) J(k, k - 1) = J(k - 1, k) = std::sqrt(static_cast<double>(k));
            arma::vec values;
            arma::mat vectors;
            arma::eig_sym(values, vectors, J);
            out[points] = hermite_rule{values, arma::square(vectors.row(0).t())};
        }
        return out;
    }();
    return rules[n];
}

// omega when S = omega (I + 11') (to 1e-12 relative) with omega > 0; 0 otherwise.
double commonCovariance(const arma::mat& S) {
    const double omega = S(1, 0);
    if (!(omega > 0.0)) return 0.0;
    for (arma::uword r = 0; r < S.n_rows; ++r) {
        if (std::fabs(S(r, r) - 2.0 * omega) > 1e-12 * omega) return 0.0;
        for (arma::uword c = 0; c < r; ++c) {
            if (std::fabs(S(r, c) - omega) > 1e-12 * omega) return 0.0;
        }
    }
    return omega;
}

// Gauss-Hermite points for E[f(z)], z standard normal, when f moves with z
// like a product of normal distribution functions of slopes up to b: the
// fewest points whose error stayed below 2e-7 for the category shares below
// at every slope up to b (six to eight categories, means up to 3 apart); 0
// where b is too steep for a rule of 24 points or fewer.
int pointsForSlope(double b) {
    if (b < 1e-3) return 1;
    const double limits[] = {0.05, 0.2, 0.35, 0.5, 0.6, 0.75, 0.9, 1.0, 1.2};
    const int points[] = {2, 3, 4, 6, 7, 10, 12, 16, 24};
    for (int i = 0; i < 9; ++i) {
        if (b < limits[i]) return points[i];
    }
    return 0;
}

// The category shares of the rows `rows` of M (the means of the q utilities
// relative to the reference category's) at the utility covariance
// omega (I + 11') + W W'. The utilities are then those of q + 1 independent
// normals v_0 ... v_q of variance omega, v_0 the reference's, shifted by
// the means and by W z, z standard normal of W's columns, so category c is
// the one whose v is the largest and
//   P_c = E_z E_t[prod over j != c of Phi(d_cj(z) + t)],
//   d_cj(z) = (m_c + (W z)_c - m_j - (W z)_j) / sqrt(omega), m_0 = (W z)_0 = 0,
// a Gauss-Hermite sum over t (20 points, error near 1e-6) and one over every
// column of W (`points` of them; a product rule). Within the sum over t the
// factor of j against c at the mirrored node -t is 1 - Phi(d_cj + t), so
// each pair of the q + 1 categories costs one normal distribution function
// per node. Without columns of W it is the one sum over t.
void equalUtilityShares(const arma::mat& M, const std::vector<arma::uword>& rows, const double& omega,
                        const arma::mat& W, const std::vector<int>& points, arma::mat& out) {
    const hermite_rule& rule = hermiteRule();
    const double rootHalf = 0.7071067811865475244;
    const double s0 = std::sqrt(omega);
    const arma::uword q = M.n_cols, K = q + 1, N = rule.x.n_elem, r = W.n_cols;
    thread_local std::vector<double> factor, mean, shares;
    thread_local std::vector<int> at;
    factor.resize(K * K * N);
    mean.resize(K);
    shares.resize(K);
    at.assign(r, 0);
    for (const arma::uword row : rows) {
        std::fill(shares.begin(), shares.end(), 0.0);
        // Every node of the product rule over the columns of W in turn.
        for (;;) {
            double weight = 1.0;
            // Category 0 is the reference, whose v has mean 0.
            mean[0] = 0.0;
            for (arma::uword c = 1; c < K; ++c) mean[c] = M(row, c - 1);
            for (arma::uword i = 0; i < r; ++i) {
                const hermite_rule& outer = hermiteRule(points[i]);
                weight *= outer.w(at[i]);
                for (arma::uword c = 1; c < K; ++c) mean[c] += W(c - 1, i) * outer.x(at[i]);
            }
            for (arma::uword a = 0; a < K; ++a) {
                for (arma::uword b = a + 1; b < K; ++b) {
                    const double d = (mean[b] - mean[a]) / s0;
                    for (arma::uword n = 0; n < N; ++n) {
                        const double p = 0.5 * std::erfc(-(d + rule.x(n)) * rootHalf);
                        factor[(b * K + a) * N + n] = p;
                        factor[(a * K + b) * N + (N - 1 - n)] = 1.0 - p;
                    }
                }
            }
            for (arma::uword c = 1; c < K; ++c) {
                double total = 0.0;
                for (arma::uword n = 0; n < N; ++n) {
                    double f = rule.w(n);
                    for (arma::uword j = 0; j < K; ++j) {
                        if (j != c) f *= factor[(c * K + j) * N + n];
                    }
                    total += f;
                }
                shares[c] += weight * total;
            }
            arma::uword i = 0;
            while (i < r && ++at[i] == points[i]) at[i++] = 0;
            if (i == r) break;
        }
        for (arma::uword c = 1; c < K; ++c) out(row, c - 1) = shares[c];
    }
}

// The utility covariance S as omega (I + 11') + W W' with omega as large as
// S allows (the smallest eigenvalue of S in the metric of I + 11'), W the
// columns of the rest that change the shares, and the Gauss-Hermite points
// of each; false when some column is too steep for the rule or the product
// rule would cost more than `budget` nodes.
bool splitEqualUtilities(const arma::mat& S, const double& budget, double& omega, arma::mat& W,
                         std::vector<int>& points) {
    const arma::uword q = S.n_rows;
    // (I + 11')^(-1/2) = I + c 11'.
    const double c = (1.0 / std::sqrt(q + 1.0) - 1.0) / static_cast<double>(q);
    arma::mat T(q, q, arma::fill::value(c));
    T.diag() += 1.0;
    omega = arma::eig_sym(arma::mat(T * S * T)).min();
    if (!(omega > 0.0)) return false;
    arma::mat rest = S - omega * (arma::eye(q, q) + 1.0);
    arma::vec values;
    arma::mat vectors;
    arma::eig_sym(values, vectors, rest);
    std::vector<arma::uword> kept;
    points.clear();
    double nodes = 1.0;
    for (arma::uword i = 0; i < q; ++i) {
        if (!(values(i) > 0.0)) continue;
        const arma::vec column = std::sqrt(values(i)) * vectors.col(i);
        // The steepest pair of categories along the column, the reference's
        // mean fixed at 0.
        const double slope = std::max(column.max(), 0.0) - std::min(column.min(), 0.0);
        const int n = pointsForSlope(slope / std::sqrt(omega));
        if (n == 0) return false;
        if (n == 1) continue;
        nodes *= n;
        if (nodes > budget) return false;
        kept.push_back(i);
        points.push_back(n);
    }
    W.set_size(q, kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) W.col(i) = std::sqrt(values(kept[i])) * vectors.col(kept[i]);
    return true;
}

}  // namespace

arma::mat OneVarNominal::latentMeanLink(const arma::mat& M, const int& k) const {
    arma::mat S = levelCovariances[0];
    for (int l = 1; l < k; ++l) S += levelCovariances[l];
    arma::mat out(M.n_rows, q());

    // Rows linked before at this covariance are read back; the others wait
    // in pendingRows.
    const std::size_t at = static_cast<std::size_t>(std::max(k, 1));
    if (linkMemos.size() <= at) linkMemos.resize(at + 1);
    link_memo& memo = linkMemos[at];
    if (!arma::approx_equal(memo.covariance, S, "absdiff", 0.0)) {
        memo.covariance = S;
        memo.means[0].reset();
        memo.means[1].reset();
    }
    pendingRows.clear();
    for (arma::uword j = 0; j < M.n_rows; ++j) {
        bool found = false;
        for (int slot = 0; slot < 2 && !found; ++slot) {
            const arma::mat& seen = memo.means[slot];
            if (seen.n_rows != M.n_rows || seen.n_cols != M.n_cols) continue;
            found = true;
            for (arma::uword c = 0; c < M.n_cols && found; ++c) found = seen(j, c) == M(j, c);
            if (found) out.row(j) = memo.values[slot].row(j);
        }
        if (!found) pendingRows.push_back(j);
    }

    // Five categories and more at a covariance omega (I + 11') (the lowest
    // level's, omega = 0.5): it is that of the differences v_j - v_0 of
    // independent normals of variance omega, whose shares are one
    // Gauss-Hermite sum (error near 1e-6) instead of a four- or
    // more-dimensional integral. From six categories on, a covariance that
    // adds little to such a part, or adds it along one or two directions (the
    // variation that the lowest level's predictors explain), gives its shares
    // as a product rule over those directions too, where that costs fewer
    // nodes than the distribution functions of the contrasts or their
    // lattice.
    double omega = q() >= 4 ? commonCovariance(S) : 0.0;
    bool shared = omega > 0.0;
    arma::mat W(q(), 0);
    std::vector<int> points;
    if (!shared && q() >= 5) {
        // Nodes of the product rule that cost about as much as the
        // distribution functions of the contrasts (five limits: about 10
        // four-variate calls per category) or their lattice.
        const double pairs = 0.5 * static_cast<double>((q() + 1) * q());
        const double contrastCost = q() == 5 ? 5.0 * 10.0 * 320.0 : q() * 3.0 * (q() - 1.0) * latticePoints;
        shared = splitEqualUtilities(S, contrastCost / (20.0 * pairs), omega, W, points);
    }
    if (shared) equalUtilityShares(M, pendingRows, omega, W, points, out);
    for (arma::uword c = 0; c < q() && !shared; ++c) {
        const arma::mat& A = contrasts[c];
        const arma::mat Sc = A * S * A.t();
        if (q() == 1) {
            // Two categories: the second is taken when its one utility is
            // positive, a normal distribution function of the mean.
            const double sd = std::sqrt(Sc(0, 0));
            for (const arma::uword j : pendingRows) out(j, 0) = Phi(M(j, 0) / sd);
        } else if (q() == 2) {
            // Three categories: per category one bivariate normal distribution
            // function of the two contrasts, whose correlation is the same for
            // every row. O(n) exponentials, nothing allocated per row.
            const double sd0 = std::sqrt(Sc(0, 0)), sd1 = std::sqrt(Sc(1, 1));
            const telvo::bivariate_normal_cdf cdf(Sc(0, 1) / (sd0 * sd1));
            const arma::uword other = 1 - c;
            for (const arma::uword j : pendingRows) {
                const double own = M(j, c);
                out(j, c) = cdf(own / sd0, (own - M(j, other)) / sd1);
            }
        } else if (q() <= 4) {
            // Four and five categories: the trivariate and four-variate
            // distribution functions with the terms of the covariance formed
            // once for all rows.
            const arma::mat check = arma::chol(Sc);
            double a[4];
            const auto limits = [&](arma::uword j) {
                for (arma::uword r = 0; r < q(); ++r) {
                    a[r] = 0.0;
                    for (arma::uword col = 0; col < q(); ++col) a[r] += A(r, col) * M(j, col);
                }
            };
            if (q() == 3) {
                const telvo::trivariate_normal_cdf cdf(Sc);
                for (const arma::uword j : pendingRows) {
                    limits(j);
                    out(j, c) = cdf(a[0], a[1], a[2]);
                }
            } else {
                const telvo::quadrivariate_normal_cdf cdf(Sc);
                for (const arma::uword j : pendingRows) {
                    limits(j);
                    out(j, c) = cdf(a);
                }
            }
        } else {
            // Six categories: the five-variate distribution function, whose
            // conditional functions are formed once for all rows. Where the
            // contrasts are nearly dependent (it would take several panels
            // per level), and from seven categories on, the lattice: the
            // six-variate function, a quadrature of the five-variate one,
            // costs two to four times the lattice's 1,021 points.
            std::unique_ptr<telvo::multivariate_normal_cdf> cdf;
            if (q() == 5) {
                const arma::mat check = arma::chol(Sc);
                cdf = std::make_unique<telvo::multivariate_normal_cdf>(Sc);
                if (cdf->steep()) cdf.reset();
            }
            if (cdf) {
                double a[5];
                for (const arma::uword j : pendingRows) {
                    for (arma::uword r = 0; r < q(); ++r) {
                        a[r] = 0.0;
                        for (arma::uword col = 0; col < q(); ++col) a[r] += A(r, col) * M(j, col);
                    }
                    out(j, c) = (*cdf)(a);
                }
                continue;
            }
            // One Cholesky factor per sort order of the limits instead of one
            // per row.
            std::map<std::vector<arma::uword>, arma::mat> factors;
            for (const arma::uword j : pendingRows) {
                const arma::vec a = A * M.row(j).t();
                const arma::uvec order = arma::sort_index(a);
                const std::vector<arma::uword> key(order.begin(), order.end());
                auto found = factors.find(key);
                if (found == factors.end()) {
                    found = factors.emplace(key, arma::chol(arma::mat(Sc.submat(order, order)), "lower")).first;
                }
                out(j, c) = mvnphiSorted(a.elem(order), found->second);
            }
        }
    }
    memo.means[memo.next] = M;
    memo.values[memo.next] = out;
    memo.next = 1 - memo.next;
    return out;
}

arma::mat OneVarNominal::upper(unsigned k) const {
    if (k + 1 < R()) return components[k + 1]->scores.rows(*clusterOf[k]);
    return arma::repmat(grandMean, components[k]->scores.n_rows, 1);
}

arma::mat OneVarNominal::expand(unsigned k, const arma::mat& values) const {
    if (k == 0 && mLvl == 0) return values;
    return values.rows(*expandRows[k]);
}

arma::uvec OneVarNominal::block(const arma::uvec& meanCols, unsigned k) const {
    return meanCols.subvec((k - 1) * q(), k * q() - 1);
}

// The category probabilities of a latent mean integrate over the utility
// variation of the levels below it, so the level covariances follow the draws
// whenever the probabilities reach the outcomes: under centring, and also for
// uncentred latent means (with start values there, a cluster's probability
// would not be its category share, and the means' coefficients would be on
// another scale).
void OneVarNominal::refresh(unsigned k, const arma::mat& X) {
    if (varCentered == telvo::lm::noc && clmCentered == telvo::lm::none) return;
    Component& c = *components[k];
    arma::mat explained = arma::zeros(q(), q());
    if (c.gammas.n_rows > 0 && X.n_rows > 0) {
        explained = c.gammas.t() * c.crossMean(X) * c.gammas;
    }
    levelCovariances[k] = explained + c.SigmaE();
}

void OneVarNominal::drawComponent(const arma::mat& X0) {
    components[0]->drawLatent(X0 * components[0]->gammas + upper(0));
}

arma::vec OneVarNominal::latentTarget(unsigned k, const arma::mat& Zk, const arma::mat& Xk,
                                      const arma::mat& Xkm1) const {
    const Component& below = *components[k - 1];
    const Component& here = *components[k];
    const arma::mat lowerMean = Xkm1 * below.gammas + Zk.rows(*clusterOf[k - 1]);
    const arma::vec lowerLL = telvo::logMvnrmPDF(below.scores - lowerMean, below.SigmaE());
    const arma::mat levelMean = Xk * here.gammas + upper(k);
    arma::vec target = telvo::logMvnrmPDF(Zk - levelMean, here.SigmaE());
    const selector& s = *selectors[k - 1];
    for (arma::uword j = 0; j < target.n_elem; ++j) target(j) += arma::accu(lowerLL.elem(arma::uvec(s[j])));
    return target;
}

void OneVarNominal::drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= R()) return;
    arma::mat Z = components[k]->scores;
    const double s = tuneObjs[k].multiplier;
    const arma::mat E = rng->randn(static_cast<int>(Z.n_rows), static_cast<int>(q()));
    const arma::mat proposal = Z + E * arma::chol(components[k]->SigmaE()) * s;
    const arma::vec diff = latentTarget(k, proposal, Xk, Xkm1) - latentTarget(k, Z, Xk, Xkm1);
    acceptRows(Z, proposal, diff, *rng, tuneObjs[k]);
    components[k]->setScore(Z);
    refresh(k, Xk);
}

void OneVarNominal::drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols,
                                  unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= R()) return;
    arma::mat Z = components[k]->scores;
    const double s = tuneObjs[k].multiplier;
    const arma::mat E = rng->randn(static_cast<int>(Z.n_rows), static_cast<int>(q()));
    const arma::mat proposal = Z + E * arma::chol(components[k]->SigmaE()) * s;
    const arma::vec fresh = latentTarget(k, proposal, Xk, Xkm1);
    const arma::vec current = latentTarget(k, Z, Xk, Xkm1);

    const arma::mat P = latentMeanLink(proposal, static_cast<int>(k));
    arma::mat D = data;
    if (varCentered == telvo::lm::cwc && k == 1) D.cols(dataInd) = uncenteredData() - P.rows(*expandRows[1]);
    const unsigned top = R() - 1;
    switch (clmCentered) {
        case telvo::lm::noc: D.cols(block(meanCols, k)) = P.rows(*expandRows[k]); break;
        case telvo::lm::cgm: D.cols(block(meanCols, k)) = minusRow(P, codeMean).rows(*expandRows[k]); break;
        case telvo::lm::cwc:
            if (k < top) {
                D.cols(block(meanCols, k)) =
                    P.rows(*expandRows[k]) -
                    latentMeanLink(components[k + 1]->scores, static_cast<int>(k + 1)).rows(*expandRows[k + 1]);
            } else {
                D.cols(block(meanCols, k)) = minusRow(P, codeMean).rows(*expandRows[k]);
                if (k >= 2) {
                    D.cols(block(meanCols, k - 1)) =
                        latentMeanLink(components[k - 1]->scores, static_cast<int>(k - 1)).rows(*expandRows[k - 1]) -
                        P.rows(*expandRows[k]);
                }
            }
            break;
        case telvo::lm::none: break;
    }
    const arma::vec llNew = est.computeLL(D, static_cast<int>(k + mLvl));
    const arma::vec llOld = est.computeLL(data, static_cast<int>(k + mLvl));
    const arma::vec diff = (llNew + fresh) - (llOld + current);
    acceptRows(Z, proposal, diff, *rng, tuneObjs[k]);
    components[k]->setScore(Z);
    refresh(k, Xk);
}

void OneVarNominal::drawGrandMean(const arma::mat& Xg) {
    const Component& top = *components[R() - 1];
    const double n = static_cast<double>(Xg.n_rows);
    const arma::mat Sinv = arma::inv_sympd(top.SigmaE());
    const arma::mat V = arma::inv_sympd(gmPriorPrecision + n * Sinv);
    const arma::rowvec rbar = arma::mean(arma::mat(top.scores - Xg * top.gammas), 0);
    const arma::vec b = gmPriorPrecision * gmPriorMean + n * Sinv * rbar.t();
    const arma::rowvec e = rng->randn(1, static_cast<int>(q()));
    grandMean = (V * b).t() + e * arma::chol(V);
}

void OneVarNominal::drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                                  const arma::uvec& meanCols) {
    const Component& top = *components[R() - 1];
    const double n = static_cast<double>(Xg.n_rows);
    const arma::mat S = top.SigmaE();
    const arma::mat V = arma::inv_sympd(gmPriorPrecision + n * arma::inv_sympd(S));
    tune_obj& rec = tuneObjs.back();
    const arma::rowvec e = rng->randn(1, static_cast<int>(q()));
    const arma::rowvec proposal = grandMean + e * arma::chol(V) * rec.multiplier;
    const arma::mat R0 = top.scores - Xg * top.gammas;
    const arma::rowvec P = gmLink(proposal);
    arma::mat D = data;
    if (varCentered == telvo::lm::cgm) D.cols(dataInd) = minusRow(expand(0, components[0]->data()), P);
    if (clmCentered == telvo::lm::cgm || clmCentered == telvo::lm::cwc) {
        for (unsigned v = 1; v <= nLvl && v < R(); ++v) {
            if (clmCentered == telvo::lm::cgm || v == nLvl) {
                D.cols(block(meanCols, v)) =
                    minusRow(latentMeanLink(components[v]->scores, static_cast<int>(v)), P).rows(*expandRows[v]);
            }
        }
    }
    const double fresh = est.computeLL(D) + arma::accu(telvo::logMvnrmPDF(minusRow(R0, proposal), S)) +
                         telvo::dmvnorm(proposal - gmPriorMean.t(), gmPriorCov);
    const double current = est.computeLL(data) + arma::accu(telvo::logMvnrmPDF(minusRow(R0, grandMean), S)) +
                           telvo::dmvnorm(grandMean - gmPriorMean.t(), gmPriorCov);
    const double u = rng->runif();
    if (fresh - current >= std::log(u)) {
        grandMean = proposal;
        codeMean = P;
        ++rec.accepted;
    }
    ++rec.tried;
}

void OneVarNominal::drawImputation(const arma::mat& X0) {
    if (!isMissing) return;
    const Component& c0 = *components[0];
    const arma::mat E = rng->randn(static_cast<int>(missingRows.n_elem), static_cast<int>(q()));
    const arma::mat U = X0.rows(missingRows) * c0.gammas + E * arma::chol(c0.SigmaE()) +
                        arma::mat(upper(0).rows(missingRows));
    components[0]->setScore(U, missingRows);
}

void OneVarNominal::drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) {
    if (isMissing) {
        if (varCentered == telvo::lm::cwc && (nLvl == 0 || R() < 2)) {
            throw telvo::error_debug("Cannot CWC a single-level variable!");
        }
        if (varCentered != telvo::lm::cwc && varCentered != telvo::lm::cgm && varCentered != telvo::lm::noc) {
            throw telvo::error_debug("Centering option not recognized!");
        }
        const Component& c0 = *components[0];
        const arma::mat S0 = c0.SigmaE();
        const arma::mat mu = X0.rows(missingRows) * c0.gammas + arma::mat(upper(0).rows(missingRows));
        arma::mat cur = c0.scores.rows(missingRows);
        const double s = tuneObjs[0].multiplier;
        const arma::mat E = rng->randn(static_cast<int>(missingRows.n_elem), static_cast<int>(q()));
        const arma::mat proposal = cur + E * arma::chol(S0) * s;
        arma::mat C = c0.data();
        C.rows(missingRows) = c0.categorize(proposal);
        const arma::vec llOld = arma::vec(est.computeLL(data, static_cast<int>(mLvl))).elem(missingRows);
        arma::mat D = data;
        switch (varCentered) {
            case telvo::lm::cgm: D.cols(dataInd) = minusRow(expand(0, C), codeMean); break;
            case telvo::lm::cwc:
                D.cols(dataInd) = expand(0, C - latentMeanLink(components[1]->scores, 1).rows(*clusterOf[0]));
                break;
            default: D.cols(dataInd) = expand(0, C); break;
        }
        const arma::vec llNew = arma::vec(est.computeLL(D, static_cast<int>(mLvl))).elem(missingRows);
        const arma::vec diff = (llNew + telvo::logMvnrmPDF(proposal - mu, S0)) -
                               (llOld + telvo::logMvnrmPDF(cur - mu, S0));
        acceptRows(cur, proposal, diff, *rng, tuneObjs[0]);
        components[0]->setScore(cur, missingRows);
    }
    refresh(0, X0);
}

arma::mat OneVarNominal::deviation(unsigned k) const {
    if (k >= R()) throw telvo::error_debug("Deviation does not exist");
    if (k == R() - 1) return minusRow(components[k]->scores, grandMean);
    return components[k]->scores - components[k + 1]->scores.rows(*clusterOf[k]);
}

arma::mat OneVarNominal::dev(const unsigned& k) const {
    if (k >= R()) throw telvo::error_debug("Deviation does not exist");
    if (k == R() - 1) return minusRow(latentMeanLink(components[k]->scores, static_cast<int>(k)), codeMean);
    if (k == 0) return components[0]->data() - latentMeanLink(components[1]->scores, 1).rows(*clusterOf[0]);
    const arma::mat here = latentMeanLink(components[k]->scores, static_cast<int>(k));
    return here - latentMeanLink(components[k + 1]->scores, static_cast<int>(k + 1)).rows(*clusterOf[k]);
}

arma::mat OneVarNominal::data() const {
    switch (varCentered) {
        case telvo::lm::cgm: return minusRow(uncenteredData(), codeMean);
        case telvo::lm::cwc: return expand(0, dev(0));
        default: return uncenteredData();
    }
}

arma::mat OneVarNominal::latentMeans() const {
    arma::mat out;
    for (unsigned k = 1; k < R(); ++k) {
        arma::mat b;
        switch (clmCentered) {
            case telvo::lm::noc:
                b = latentMeanLink(components[k]->scores, static_cast<int>(k)).rows(*expandRows[k]);
                break;
            case telvo::lm::cgm:
                b = minusRow(latentMeanLink(components[k]->scores, static_cast<int>(k)), codeMean)
                        .rows(*expandRows[k]);
                break;
            case telvo::lm::cwc: b = dev(k).rows(*expandRows[k]); break;
            default: throw telvo::error_debug("Centering option not recognized!");
        }
        out = arma::join_rows(out, b);
    }
    return out;
}

arma::vec OneVarNominal::params() const {
    std::vector<double> values(grandMean.begin(), grandMean.end());
    for (const auto& c : components) {
        for (double g : c->gammas) values.push_back(g);
        const arma::mat S = c->SigmaE();
        for (arma::uword r = 0; r < S.n_rows; ++r) {
            for (arma::uword col = 0; col <= r; ++col) values.push_back(S(r, col));
        }
    }
    return arma::vec(values);
}

unsigned OneVarNominal::n_estimated() const {
    unsigned n = static_cast<unsigned>(q());
    for (const auto& c : components) n += c->n_estimated();
    return n;
}

void OneVarNominal::tune(bool withOutcomes) {
    // The latent-mean step is a Metropolis step also without an outcome set,
    // and its records are checked after burn-in, so it is tuned either way.
    for (std::size_t i = 0; i < tuneObjs.size(); ++i) {
        const bool latentStep = i >= 1 && i <= nLvl;
        if (withOutcomes || latentStep) tuneObjs[i].tune();
    }
}

std::vector<const double*> OneVarNominal::sd() const { return std::vector<const double*>(dataInd.n_elem, nullptr); }

std::vector<const double*> OneVarNominal::sdLatentMeans() const {
    return std::vector<const double*>(nLvl * dataInd.n_elem, nullptr);
}

double OneVarNominal::getMissingPercent() const {
    return static_cast<double>(missingRows.n_rows) / static_cast<double>(components[0]->scores.n_rows) * 100.0;
}

std::function<void(const arma::mat&)> OneVarNominal::setScoreFunction() {
    throw telvo::error("ERROR: Cannot center Nominal outcomes or use latent cluster means at this time.");
}

std::function<arma::mat()> OneVarNominal::dataFunction() const {
    throw telvo::error("ERROR: Cannot center Nominal outcomes or use latent cluster means at this time. ");
}

}  // namespace telvo::sem
