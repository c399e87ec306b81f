#pragma once
// A block of rows, each a vector target with a multivariate normal full
// conditional N(V P_r', V) where V = (S^-1 + Z_r)^-1: S the prior covariance
// shared by every row, Z_r the accumulated likelihood precision and P_r the
// accumulated precision-weighted mean. While every term has a design shared
// by all rows one precision (and one inverse and Cholesky factor) serves
// every row; the first row-varying term switches to one precision per row.

#include <memory>

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo::sem::autosolver {

class _mv_params {
public:
    _mv_params() = default;
    _mv_params(arma::mat z, arma::mat p) : Z(std::move(z)), P(std::move(p)) {}
    virtual ~_mv_params() = default;

    // A term with design a shared by every row, residuals b, residual variance w.
    virtual std::shared_ptr<_mv_params> combine(const arma::vec& a, const arma::vec& b, double w) = 0;
    // A term whose design differs by row (row r of A).
    virtual std::shared_ptr<_mv_params> combine(const arma::mat& A, const arma::vec& b, double w) = 0;
    // Precision (q x p^2) and precision-weighted mean (q x p) given directly.
    virtual std::shared_ptr<_mv_params> combine(const arma::mat& L, const arma::mat& E) = 0;
    // One draw of every row; M is the prior precision S^-1.
    virtual arma::mat draw(const arma::mat& M, telvo::Random* rng) const = 0;
    // One draw of the listed rows.
    virtual arma::mat draw(const arma::mat& M, const arma::uvec& rows, telvo::Random* rng) const = 0;

    // Per row (or one shared row) the p x p precision stored column by column.
    arma::mat Z;
    // Per row the precision-weighted mean.
    arma::mat P;
};

// One precision shared by every row. The combine overloads that need one
// precision per row return a new varying object that takes P over.
class _mv_constant : public _mv_params {
public:
    using _mv_params::_mv_params;
    std::shared_ptr<_mv_params> combine(const arma::vec& a, const arma::vec& b, double w) override;
    std::shared_ptr<_mv_params> combine(const arma::mat& A, const arma::vec& b, double w) override;
    std::shared_ptr<_mv_params> combine(const arma::mat& L, const arma::mat& E) override;
    // One inverse and one Cholesky factor; the normals fill a q x p matrix
    // column by column. O(p^3 + q p^2).
    arma::mat draw(const arma::mat& M, telvo::Random* rng) const override;
    arma::mat draw(const arma::mat& M, const arma::uvec& rows, telvo::Random* rng) const override;
};

// One precision per row.
class _mv_varying : public _mv_params {
public:
    using _mv_params::_mv_params;
    std::shared_ptr<_mv_params> combine(const arma::vec& a, const arma::vec& b, double w) override;
    std::shared_ptr<_mv_params> combine(const arma::mat& A, const arma::vec& b, double w) override;
    std::shared_ptr<_mv_params> combine(const arma::mat& L, const arma::mat& E) override;
    // One inverse and one Cholesky factor per row, normals drawn row by row. O(q p^3).
    arma::mat draw(const arma::mat& M, telvo::Random* rng) const override;
    arma::mat draw(const arma::mat& M, const arma::uvec& rows, telvo::Random* rng) const override;

private:
    arma::rowvec drawRow(const arma::mat& M, const arma::uword& r, telvo::Random* rng) const;
};

class normal_mv {
public:
    normal_mv() = default;
    // S: the p x p prior covariance; C: the q x p prior means, one row per target row.
    normal_mv(const arma::mat& S, const arma::mat& C);

    // New distributions sharing S and S^-1, with the term folded in.
    normal_mv combine(const arma::vec& a, const arma::vec& b, double w) const;
    normal_mv combine(const arma::mat& A, const arma::vec& b, double w) const;
    normal_mv combine(const arma::mat& L, const arma::mat& E) const;

    std::shared_ptr<const arma::mat> covariance;
    std::shared_ptr<const arma::mat> inverse;
    std::shared_ptr<_mv_params> parameters;

private:
    normal_mv with(std::shared_ptr<_mv_params> updated) const;
};

}  // namespace telvo::sem::autosolver
