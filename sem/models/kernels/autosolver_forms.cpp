/*
 * Updates the normal distribution of a target (one value per row or cluster, a scalar parameter,
 * or a vector) with what a normal outcome model says about it. The model is rewritten as y = A t +
 * B + e, and A and y - B then enter a conjugate combination, row by row or after summing over
 * clusters. Callers can first classify a request with valueTargetOf or multivariateFormOf, whose
 * results select the branches of the value and vector forms. The lag forms apply the row-wise
 * update at a later occasion, using the caller's OccasionWork as scratch space; nothing else is
 * kept between calls.
 */
#include "sem/models/kernels/autosolver_forms.hpp"

#include <cmath>

#include "app/error.hpp"

namespace telvo::sem::normal_common {

// Splits the mean mu into A t + B for the target t and returns A and yB = y - B. For a fixed
// predictor, A is its coefficient: with beta[k] = 0.5, x = 2, mu = 3 and y = 4, B is 3 - 1 = 2 and
// yB is 2.
void targetForm(const arma::mat& D, const arma::vec& mu, const arma::vec& y, const bool& fixed,
                const std::uint32_t& k, const autosolver::solution& s, const arma::vec& beta,
                const arma::uvec& fixedPredictors, arma::vec& A, arma::vec& yB) {
    arma::vec B;
    if (fixed) {
        const double h = beta[k];
        A = arma::vec(D.n_rows, arma::fill::value(h));
        // The same k indexes beta and fixedPredictors, so the two must list the fixed predictors
        // in the same order.
        B = mu - h * D.col(fixedPredictors[k]);
    } else {
        A = s.A_vec(D, beta);
        // B_vec is added, not subtracted: it already carries the sign that takes the target's part
        // out of mu.
        B = mu + s.B_vec(D, beta);
    }
    yB = y - B;
}

// Sums the linear part A yB into u and the squared multipliers into w, per cluster. Neither is
// divided by the residual variance yet, which is left to the caller. Each entry of cluster must be
// below C; a cluster without rows keeps zeros, which leaves its incoming distribution unchanged
// later.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::uvec& cluster, const arma::uword& C,
                 arma::vec& u, arma::vec& w) {
    u.zeros(C);
    w.zeros(C);
    for (arma::uword i = 0; i < A.n_elem; ++i) {
        u[cluster[i]] += A[i] * yB[i];
        w[cluster[i]] += A[i] * A[i];
    }
}

// As above, but row i counts w[i] times in both sums; here w is the input weight and w2 the summed
// squares.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::vec& w, const arma::uvec& cluster,
                 const arma::uword& C, arma::vec& u, arma::vec& w2) {
    u.zeros(C);
    w2.zeros(C);
    for (arma::uword i = 0; i < A.n_elem; ++i) {
        u[cluster[i]] += w[i] * A[i] * yB[i];
        w2[cluster[i]] += w[i] * A[i] * A[i];
    }
}

// Updates one value per cluster with weighted rows. With an incoming N(0, 1), s2 = 2 and a single
// row with A = 1, yB = 3 and weight 2, u is 6 and ww is 2, so the result has mean 6 / 4 = 1.5 and
// variance 2 / 4 = 0.5.
autosolver::normal weightedValueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu,
                                     const arma::vec& y, const double& s2, const bool& fixed, const std::uint32_t& k,
                                     const autosolver::solution& s, const arma::vec& beta,
                                     const arma::uvec& fixedPredictors, const arma::vec& w, const arma::uvec& cluster,
                                     const arma::uword& C) {
    // An empty incoming term means there is nothing to combine with yet, so the outcome's own
    // distribution starts the product.
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    arma::vec u, ww;
    clusterForm(A, yB, w, cluster, C, u, ww);
    // Numerator and denominator are both multiplied by in.variance and s2, so neither is ever a
    // divisor by itself.
    ww %= in.variance;
    return autosolver::normal((in.variance % u + in.mean * s2) / (ww + s2), in.variance * s2 / (ww + s2));
}

// The case weights c must not be negative, because their square roots are taken.
autosolver::normal_1D weightedParameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                            const arma::vec& c, const double& s2) {
    // Rows scaled by sqrt(c) turn the plain sums into the weighted ones.
    const arma::vec root = arma::sqrt(c);
    return parameterForm(in, A % root, yB % root, s2);
}

// Passes a term through unchanged, or throws when a mean or variance is not finite or a variance
// is not positive. The model name only goes into the message.
autosolver::normal checkedTerm(const autosolver::normal& term, const std::string& model) {
    if (!term.mean.is_finite() || !term.variance.is_finite() || arma::any(term.variance <= 0.0))
        throw telvo::error_debug("The autosolver conditional of " + model + " is not finite.");
    return term;
}

autosolver::normal_1D checkedTerm(const autosolver::normal_1D& term, const std::string& model) {
    // Written as !(variance > 0) so that a NaN would fail this test as well.
    if (!std::isfinite(term.mean) || !std::isfinite(term.variance) || !(term.variance > 0.0))
        throw telvo::error_debug("The autosolver conditional of a " + model + " parameter is not finite.");
    return term;
}

// Updates a scalar parameter that every row shares. With an incoming N(0, 1), A = (1, 1), yB = (2,
// 4) and s2 = 2, Ay is 6 and AA is 2, giving variance 2 / 4 = 0.5 and mean 6 / 4 = 1.5.
autosolver::normal_1D parameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                    const double& s2) {
    const double Ay = arma::dot(A, yB);
    const double AA = arma::dot(A, A);
    autosolver::normal_1D out = in;
    if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
        out.variance = in.variance * s2 / (in.variance * AA + s2);
        out.mean = (in.variance * Ay + in.mean * s2) / (in.variance * AA + s2);
    } else {
        // A non-finite incoming mean or variance is treated as a flat prior, leaving the
        // least-squares estimate. It needs some nonzero A: with AA = 0 the divisions give
        // non-finite values, which checkedTerm refuses.
        out.variance = s2 / AA;
        out.mean = Ay / AA;
    }
    return out;
}

// The counterpart of parameterForm for a residual variance per row: each row is divided by its own
// s2 before summing, so S2 is the precision of the data and S1 the linear part. With equal
// variances both functions give the same result.
autosolver::normal_1D rowVarianceParameterForm(const autosolver::normal_1D& in, const arma::vec& A,
                                               const arma::vec& yB, const arma::vec& s2) {
    const double S1 = arma::accu(A % yB / s2);
    const double S2 = arma::accu(arma::square(A) / s2);
    autosolver::normal_1D out = in;
    if (autosolver::is_finite(in.mean) && autosolver::is_finite(in.variance)) {
        out.variance = in.variance / (S2 * in.variance + 1.0);
        // This form divides by in.variance, so a proper prior must have a variance above zero.
        out.mean = (in.mean / in.variance + S1) * out.variance;
    } else {
        out.mean = S1 / S2;
        out.variance = 1.0 / S2;
    }
    return out;
}

namespace {

// These overloads let one template serve a common variance and a variance per row. For a common
// variance the count simply returns n, so the length check in rowTerm cannot fail on it.
double varianceAt(const double& s2, const arma::uword&) { return s2; }
double varianceAt(const arma::vec& s2, const arma::uword& i) { return s2[i]; }
arma::uword varianceCount(const double&, const arma::uword& n) { return n; }
arma::uword varianceCount(const arma::vec& s2, const arma::uword&) { return s2.n_elem; }

// The conjugate combination, row by row, of the incoming N(m0, V0) with
// y = A t + B + e, e ~ N(0, s2), yB = y - B: N((A V0 yB + s2 m0) / (A^2 V0 +
// s2), V0 s2 / (A^2 V0 + s2)), s2 one value or one per row. One pass that
// forms nothing but the result. O(N).
template <class Variance>
autosolver::normal rowTerm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const Variance& s2) {
    const arma::uword n = in.variance.n_elem;
    // The loop reads with unchecked indexing, so a length mismatch has to be caught before it.
    if (in.mean.n_elem != n || A.n_elem != n || yB.n_elem != n || varianceCount(s2, n) != n)
        throw telvo::error_debug("The terms of a row-wise autosolver update differ in length.");
    autosolver::normal out;
    out.mean.set_size(n);
    out.variance.set_size(n);
    for (arma::uword i = 0; i < n; ++i) {
        const double v = in.variance[i], a = A[i], s2i = varianceAt(s2, i);
        const double denominator = v * (a * a) + s2i;
        out.mean[i] = (v * a * yB[i] + in.mean[i] * s2i) / denominator;
        out.variance[i] = v * s2i / denominator;
    }
    return out;
}

// lagForm with the residual variances of the rows at occasion t + k from
// variance (rows): one value for all of them, or one per row. The rows and
// the vectors formed on them are the work space's.
template <class Variance>
autosolver::normal lagTerm(OccasionWork& work, const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                           const unsigned& k, const autosolver::solution& s, const arma::vec& beta,
                           const Variance& variance, const estimator::cluster& clusters, const OccasionMeanFn& predicted,
                           const OccasionValuesFn& values) {
    const arma::uword T = clusters.iselectors.empty() ? 0 : clusters.iselectors[0]->maxSize;
    // Past the end of the longest series no row is left to inform the value at t. With T = 5, t =
    // 3 and k = 2, occasion 5 does not exist and the incoming term is returned.
    if (t + k >= T) return in;
    const int position = static_cast<int>(t + k);
    const arma::mat& rows = occasionRows(work, data, clusters, t + k);
    // The type is double or arma::vec depending on the callable, and it selects the matching
    // overloads in rowTerm.
    const auto s2 = variance(rows);
    // B, the mean of the rows less the part the value at t enters through s.
    predicted(rows, t + k, work.mean);
    work.mean += s.B_vec(rows, beta);
    const arma::vec A = s.A_vec(rows, beta);
    work.residual = values(rows, work.index) - work.mean;
    // Every entry of the incoming term is updated first, so the rows must match it in number;
    // entries of shorter series are overwritten below.
    autosolver::normal out = rowTerm(in, A, work.residual, s2);
    // A subject whose series ends before t + k has no outcome there that the
    // value at t enters: its term passes through unchanged.
    const arma::uvec shorter = clusters.lacking(0, position);
    out.mean(shorter) = in.mean(shorter);
    out.variance(shorter) = in.variance(shorter);
    return out;
}

}  // namespace


autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const double& s2) {
    return rowTerm(in, A, yB, s2);
}

autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB,
                           const arma::vec& s2) {
    return rowTerm(in, A, yB, s2);
}

autosolver::normal lagForm(OccasionWork& work, const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                           const unsigned& k, const autosolver::solution& s, const arma::vec& beta, const double& s2,
                           const estimator::cluster& clusters, const OccasionMeanFn& predicted,
                           const OccasionValuesFn& values) {
    // The common variance is wrapped as a callable that ignores the rows, so both lag forms share
    // lagTerm.
    return lagTerm(work, data, in, t, k, s, beta, [&](const arma::mat&) { return s2; }, clusters, predicted, values);
}

// Classifies a request for a single target. A predictor term with an empty solution means the
// outcome itself (own), one with a solution names a fixed predictor, and a computed term needs a
// solution. Anything else throws the refusal text.
ValueTarget valueTargetOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal) {
    if (kind != predictor_term && kind != computed_term) throw telvo::error_debug(refusal);
    ValueTarget out;
    out.fixed = kind == predictor_term;
    out.own = s.empty();
    if (out.own && !out.fixed) throw telvo::error_debug(refusal);
    // k is 0 as a placeholder unless a fixed predictor is named. Since 0 is also a valid position,
    // test own and fixed before using it.
    out.k = out.fixed && !out.own ? s.indicator() : 0;
    return out;
}

// Returns the form number that multivariateForm branches on: 0 for targets that are fixed
// predictors, 1 for computed terms whose multipliers are the same in all rows, 2 for multipliers
// that vary by row.
int multivariateFormOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal) {
    if (kind == predictor_term) return 0;
    if (kind == computed_term) return s.A_constant() ? 1 : 2;
    throw telvo::error_debug(refusal);
}

// Updates K targets jointly. B collects the mean without any of the targets' parts, and the
// multipliers go into the vector a (forms 0 and 1) or the matrix M (form 2), so constant
// multipliers are not stored per row.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const double& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C) {
    const arma::uword K = s.size();
    arma::vec B = mu;
    arma::vec a(K, arma::fill::zeros);
    arma::mat M;
    if (form == 2) M.zeros(D.n_rows, K);
    for (arma::uword j = 0; j < K; ++j) {
        const autosolver::_solution* e = s.elem(j);
        // A target without an element does not enter this mean; its multiplier stays zero.
        if (!e) continue;
        if (form == 0) {
            const std::uint32_t c = e->indicator();
            a[j] = beta[c];
            B -= a[j] * D.col(fixedPredictors[c]);
        } else {
            B += e->B_vec(D, beta);
            // The multiplier is constant in this form, so the first row suffices, but D must have
            // at least one row.
            if (form == 1)
                a[j] = e->A(D.row(0), beta);
            else
                M.col(j) = e->A_vec(D, beta);
        }
    }
    const arma::vec r = y - B;
    // Without clusters each row informs its own target vector, and combine takes the multipliers
    // directly.
    if (!cluster) return form == 2 ? in.combine(M, r, s2) : in.combine(a, r, s2);
    arma::mat Lin(C, K, arma::fill::zeros), Prec(C, K * K, arma::fill::zeros);
    const arma::uvec& c = *cluster;
    if (form == 2) {
        for (arma::uword i = 0; i < r.n_elem; ++i) {
            const arma::rowvec mi = M.row(i);
            Lin.row(c[i]) += mi * r[i] / s2;
            Prec.row(c[i]) += arma::vectorise(mi.t() * mi).t() / s2;
        }
    } else {
        // With constant multipliers a cluster needs only its residual sum and row count. For a =
        // (1, 2), s2 = 2, three rows and residual sum 4, Lin is (2, 4) and Prec is 3 (1, 2, 2, 4)
        // / 2 = (1.5, 3, 3, 6).
        const arma::rowvec outer = arma::vectorise(a * a.t()).t();
        arma::vec sums(C, arma::fill::zeros), counts(C, arma::fill::zeros);
        for (arma::uword i = 0; i < r.n_elem; ++i) {
            sums[c[i]] += r[i];
            counts[c[i]] += 1.0;
        }
        for (arma::uword k = 0; k < C; ++k) {
            Lin.row(k) = a.t() * sums[k] / s2;
            Prec.row(k) = counts[k] * outer / s2;
        }
    }
    // Precision goes first and the linear part second; each K x K precision is flattened into one
    // row.
    return in.combine(Prec, Lin);
}

// Updates one value per row, or one per cluster when cluster is not null. A cluster without rows
// has u = w = 0 and keeps its incoming mean and variance.
autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const double& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C) {
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    if (!cluster) return rowTerm(in, A, yB, s2);
    arma::vec u, w;
    clusterForm(A, yB, *cluster, C, u, w);
    w %= in.variance;
    return autosolver::normal((in.variance % u + in.mean * s2) / (w + s2), in.variance * s2 / (w + s2));
}

autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const arma::vec& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C) {
    if (in.mean.is_empty() || in.variance.is_empty()) return autosolver::normal(mu, s2);
    arma::vec A, yB;
    targetForm(D, mu, y, fixed, k, s, beta, fixedPredictors, A, yB);
    if (!cluster) return rowTerm(in, A, yB, s2);
    // Each cluster's rows add their precision A_i^2 / s2_i and their linear
    // part A_i yB_i / s2_i.
    arma::vec S, Q;
    const arma::vec sd = arma::sqrt(s2);
    // Scaling both vectors by 1 / sd makes clusterForm return sums already divided by s2: S is the
    // linear part and Q the precision. For an incoming N(0, 1) and rows with A = 1, yB = 2, s2 = 1
    // and A = 1, yB = 4, s2 = 4, S is 3 and Q is 1.25, so the variance is 1 / 2.25 and the mean 3
    // / 2.25.
    clusterForm(A / sd, yB / sd, *cluster, C, S, Q);
    const arma::vec variance = in.variance / (in.variance % Q + 1.0);
    return autosolver::normal((in.mean / in.variance + S) % variance, variance);
}

// rowVar is called on the rows of occasion t + k, not on the whole data, and must return one
// variance for each of them.
autosolver::normal lagForm(OccasionWork& work, const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                           const unsigned& k, const autosolver::solution& s, const arma::vec& beta,
                           const std::function<arma::vec(const arma::mat&)>& rowVar,
                           const estimator::cluster& clusters, const OccasionMeanFn& predicted,
                           const OccasionValuesFn& values) {
    return lagTerm(work, data, in, t, k, s, beta, rowVar, clusters, predicted, values);
}

// With a variance per row, residual sums and counts no longer suffice, so all three forms fill M
// and add each row's own precision and linear part.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const arma::vec& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C) {
    const arma::uword K = s.size();
    arma::vec B = mu;
    // The multipliers of the K targets, one row per row of D.
    arma::mat M(D.n_rows, K, arma::fill::zeros);
    for (arma::uword j = 0; j < K; ++j) {
        const autosolver::_solution* e = s.elem(j);
        if (!e) continue;
        if (form == 0) {
            const std::uint32_t c = e->indicator();
            M.col(j).fill(beta[c]);
            B -= beta[c] * D.col(fixedPredictors[c]);
        } else {
            B += e->B_vec(D, beta);
            if (form == 1)
                M.col(j).fill(e->A(D.row(0), beta));
            else
                M.col(j) = e->A_vec(D, beta);
        }
    }
    const arma::vec r = y - B;
    const arma::uword units = cluster ? C : D.n_rows;
    arma::mat Lin(units, K, arma::fill::zeros), Prec(units, K * K, arma::fill::zeros);
    for (arma::uword i = 0; i < r.n_elem; ++i) {
        // Without clusters every row is its own unit, so the same loop serves both cases.
        const arma::uword u = cluster ? (*cluster)[i] : i;
        const double w = 1.0 / s2[i];
        const arma::rowvec a = M.row(i);
        Lin.row(u) += a * (w * r[i]);
        Prec.row(u) += arma::vectorise(a.t() * a).t() * w;
    }
    return in.combine(Prec, Lin);
}

}  // namespace telvo::sem::normal_common
