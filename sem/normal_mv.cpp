/*
 * Builds the normal full conditional of each target row by summing likelihood terms, then draws
 * from it. The constructor turns the prior means into precision-weighted form, and each combine
 * adds a term to Z and P, which must happen before a draw reads them. The prior precision is never
 * part of Z: draw receives it as M and adds it there. A combine on the parameters returns null
 * when it worked in place and a replacement object when the storage had to change from one shared
 * precision to one per row.
 */
#include "sem/normal_mv.hpp"

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem::autosolver {

namespace {

// The outer product a a' stacked column by column into one row of p^2 entries.
arma::rowvec outerRow(const arma::vec& a) {
    // For a = (1, 2) the row is 1, 2, 2, 4; the constructor copies the entries, so the row
    // outlives the local matrix.
    const arma::mat outer = a * a.t();
    return arma::rowvec(outer.memptr(), outer.n_elem);
}

// Adds the row-varying design A (q x p) with residuals b and variance w to
// the per-row precisions Z and precision-weighted means P.
void addVarying(arma::mat& Z, arma::mat& P, const arma::mat& A, const arma::vec& b, double w) {
    // Each row r adds A_r' A_r / w to its precision and b_r A_r / w to its mean. With A_r = (1,
    // 2), b_r = 3 and w = 2, Z gains 0.5, 1, 1, 2 and P gains 1.5, 3. A and b need one row per row
    // of Z and P.
    const arma::uword p = A.n_cols;
    for (arma::uword i = 0; i < p; ++i)
        for (arma::uword j = 0; j < p; ++j) Z.col(i * p + j) += (A.col(i) % A.col(j)) / w;
    for (arma::uword i = 0; i < p; ++i) P.col(i) += (b % A.col(i)) / w;
}

}  // namespace

// ---- constant ----

std::shared_ptr<_mv_params> _mv_constant::combine(const arma::vec& a, const arma::vec& b, double w) {
    Z += outerRow(a) / w;
    P += (b / w) * a.t();
    return nullptr;
}

// The shared precision is copied to every row before the term is added, because the rows differ
// from here on. P is moved out, so only the returned object may be used afterwards.
std::shared_ptr<_mv_params> _mv_constant::combine(const arma::mat& A, const arma::vec& b, double w) {
    auto varying = std::make_shared<_mv_varying>(arma::repmat(Z, A.n_rows, 1), std::move(P));
    addVarying(varying->Z, varying->P, A, b, w);
    return varying;
}

// Works on copies, so unlike the overload above it leaves this object's Z and P as they were.
std::shared_ptr<_mv_params> _mv_constant::combine(const arma::mat& L, const arma::mat& E) {
    arma::mat z = arma::repmat(Z, L.n_rows, 1) + L;
    arma::mat p = P + E;
    return std::make_shared<_mv_varying>(std::move(z), std::move(p));
}

arma::mat _mv_constant::draw(const arma::mat& M, telvo::Random* rng) const {
    const arma::uword p = M.n_rows;
    const arma::mat precision = M + arma::reshape(Z, p, p);
    const arma::mat V = arma::inv_sympd(precision);
    // chol gives the upper factor with R'R = V, so a row of standard normals times R has
    // covariance V. As V is symmetric, row r of P * V is the transposed mean V P_r'.
    const arma::mat R = arma::chol(V);
    const arma::mat E = rng->randn(static_cast<int>(P.n_rows), static_cast<int>(p));
    return P * V + E * R;
}

arma::mat _mv_constant::draw(const arma::mat& M, const arma::uvec& rows, telvo::Random* rng) const {
    const arma::uword p = M.n_rows;
    const arma::mat precision = M + arma::reshape(Z, p, p);
    const arma::mat V = arma::inv_sympd(precision);
    const arma::mat R = arma::chol(V);
    // Normals are drawn for the listed rows only, and result row i belongs to target rows[i]; a
    // row listed twice gets two independent draws.
    const arma::mat E = rng->randn(static_cast<int>(rows.n_elem), static_cast<int>(p));
    return P.rows(rows) * V + E * R;
}

// ---- varying ----

std::shared_ptr<_mv_params> _mv_varying::combine(const arma::vec& a, const arma::vec& b, double w) {
    // The design is common to all rows, so one outer product is added to every precision, while P
    // still changes by row through b.
    Z.each_row() += outerRow(a) / w;
    P += (b / w) * a.t();
    return nullptr;
}

std::shared_ptr<_mv_params> _mv_varying::combine(const arma::mat& A, const arma::vec& b, double w) {
    addVarying(Z, P, A, b, w);
    return nullptr;
}

std::shared_ptr<_mv_params> _mv_varying::combine(const arma::mat& L, const arma::mat& E) {
    Z += L;
    P += E;
    return nullptr;
}

arma::rowvec _mv_varying::drawRow(const arma::mat& M, const arma::uword& r, telvo::Random* rng) const {
    const arma::uword p = M.n_rows;
    const arma::mat precision = M + arma::reshape(Z.row(r), p, p);
    const arma::mat V = arma::inv_sympd(precision);
    const arma::vec m = V * P.row(r).t();
    arma::vec z(p);
    for (arma::uword i = 0; i < p; ++i) z[i] = rng->normal(rng->engine);
    // The mean is a column here, so the lower factor with LL' = V multiplies the normals from the
    // left.
    const arma::mat L = arma::chol(V, "lower");
    return (m + L * z).t();
}

arma::mat _mv_varying::draw(const arma::mat& M, telvo::Random* rng) const {
    arma::mat result(P.n_rows, M.n_rows);
    for (arma::uword r = 0; r < P.n_rows; ++r) result.row(r) = drawRow(M, r, rng);
    return result;
}

arma::mat _mv_varying::draw(const arma::mat& M, const arma::uvec& rows, telvo::Random* rng) const {
    arma::mat result(rows.n_elem, M.n_rows);
    // The result follows the order of the list: for rows (4, 1), target 4 fills row 0 and uses its
    // normals first.
    for (arma::uword i = 0; i < rows.n_elem; ++i) result.row(i) = drawRow(M, rows[i], rng);
    return result;
}

// ---- normal_mv ----

normal_mv::normal_mv(const arma::mat& S, const arma::mat& C) {
    if (S.n_rows != S.n_cols || C.n_cols != S.n_cols) throw telvo::error_debug("C cols does not match Sigma_r!");
    covariance = std::make_shared<const arma::mat>(S);
    auto inv = std::make_shared<arma::mat>(arma::inv_sympd(S));
    inverse = inv;
    // With Z at zero and P = C S^-1, a draw before any term has mean C and covariance S. For S = 4
    // and C = 2, P is 0.5; a term with a = 1, b = 3, w = 1 makes Z = 1 and P = 3.5, so V = 1 /
    // 1.25 = 0.8 and the mean is 2.8.
    parameters = std::make_shared<_mv_constant>(arma::mat(1, S.n_elem, arma::fill::zeros), C * *inv);
}

normal_mv normal_mv::with(std::shared_ptr<_mv_params> updated) const {
    normal_mv result = *this;
    // Null means the term is already in the parameters object, which the copy shares by pointer.
    if (updated) result.parameters = std::move(updated);
    return result;
}

normal_mv normal_mv::combine(const arma::vec& a, const arma::vec& b, double w) const {
    return with(parameters->combine(a, b, w));
}

normal_mv normal_mv::combine(const arma::mat& A, const arma::vec& b, double w) const {
    return with(parameters->combine(A, b, w));
}

normal_mv normal_mv::combine(const arma::mat& L, const arma::mat& E) const {
    return with(parameters->combine(L, E));
}

}  // namespace telvo::sem::autosolver
