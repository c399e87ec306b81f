#pragma once
// How a target quantity enters one outcome model's linear predictor. For
// every case i the predictor is linear in the target t:
//     eta_i(t) = A_i * t + (eta_i + B_i),
// A_i being the coefficient of the target and B_i minus its current
// contribution, so that eta_i + B_i is the predictor with every term holding
// the target removed. The models turn (A, outcome - predicted - B) into the
// likelihood part of the target's normal full conditional.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

#include "expr/node.hpp"

namespace telvo::sem::autosolver {

// One computed term of a linear predictor: beta[position] * expression, or
// the expression unscaled when position is `none`.
class computation {
public:
    static constexpr std::uint32_t none = 4294967295u;

    computation() = default;
    computation(std::shared_ptr<telvo::evaluate::node> e, std::uint32_t p) : expression(std::move(e)), position(p) {}

    std::shared_ptr<telvo::evaluate::node> expression;
    std::uint32_t position = none;
};

// The interface of every solution. Implementations are created with the
// shared owner that destroys them as their own type, and inherit it
// virtually so that a bundle can share members through this interface.
class _solution {
public:
    virtual double B(const arma::rowvec& row, const arma::vec& beta) const = 0;
    virtual double A(const arma::rowvec& row, const arma::vec& beta) const = 0;
    virtual arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const = 0;
    virtual arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const = 0;
    virtual arma::mat B_mat(const arma::mat& X, const arma::mat& P) const;
    virtual arma::mat A_mat(const arma::mat& X, const arma::mat& P) const;
    virtual _solution& operator+=(const computation& term) = 0;
    virtual std::uint32_t indicator() const = 0;
    virtual arma::uvec indicators() const = 0;
    virtual std::size_t size() const = 0;
    // Member j of a bundle (null for an absent member); any other solution is
    // its own only member.
    virtual const _solution* elem(const std::size_t& j) const = 0;
    virtual bool A_constant() const = 0;

protected:
    ~_solution() = default;
};

// The target is data column k entering through the single coefficient beta[c].
class _constant_solution : public virtual _solution {
public:
    _constant_solution(std::uint32_t c, std::uint32_t k) : coefficient(c), column(k) {}
    double B(const arma::rowvec& row, const arma::vec& beta) const override;
    double A(const arma::rowvec& row, const arma::vec& beta) const override;
    arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const override;
    arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const override;
    _solution& operator+=(const computation& term) override;
    std::uint32_t indicator() const override;
    arma::uvec indicators() const override;
    std::size_t size() const override;
    const _solution* elem(const std::size_t& j) const override;
    bool A_constant() const override;

    std::uint32_t coefficient;
    std::uint32_t column;
};

// The target is data column k entering through an optional main effect
// beta[p] and through product terms beta[position] * cofactor * target.
class _product_solution : public virtual _solution {
public:
    _product_solution(arma::uvec p, std::uint32_t k) : positions(std::move(p)), column(k) {}
    double B(const arma::rowvec& row, const arma::vec& beta) const override;
    double A(const arma::rowvec& row, const arma::vec& beta) const override;
    arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const override;
    arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const override;
    _solution& operator+=(const computation& term) override;
    std::uint32_t indicator() const override;
    arma::uvec indicators() const override;
    std::size_t size() const override;
    const _solution* elem(const std::size_t& j) const override;
    bool A_constant() const override;

    arma::uvec positions;
    std::uint32_t column;
    std::vector<computation> terms;
};

// The target is a parameter value theta: the coefficient of the data columns
// d (stored at beta[q]) and the coefficient of, or a factor inside, the
// computed terms.
class _parameter_solution : public virtual _solution {
public:
    // theta must be a variable slot; d and q must have the same length.
    _parameter_solution(const telvo::evaluate::node& theta, const arma::uvec& d, const arma::uvec& q);
    double B(const arma::rowvec& row, const arma::vec& beta) const override;
    double A(const arma::rowvec& row, const arma::vec& beta) const override;
    arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const override;
    arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const override;
    // Keeps the term for B_vec and adds its derivative in theta for A_vec.
    _solution& operator+=(const computation& term) override;
    std::uint32_t indicator() const override;
    arma::uvec indicators() const override;
    std::size_t size() const override;
    const _solution* elem(const std::size_t& j) const override;
    bool A_constant() const override;

    std::shared_ptr<telvo::evaluate::node> theta;
    arma::uvec columns;
    arma::uvec positions;
    std::vector<computation> terms;
    std::vector<computation> derivatives;
};

// One solution per component of a vector target, for one model.
class _multivariate_solution : public virtual _solution {
public:
    _multivariate_solution(std::vector<std::shared_ptr<_solution>> m, arma::uvec ind)
        : members(std::move(m)), memberIndicators(std::move(ind)) {}
    double B(const arma::rowvec& row, const arma::vec& beta) const override;
    double A(const arma::rowvec& row, const arma::vec& beta) const override;
    arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const override;
    arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const override;
    arma::mat B_mat(const arma::mat& X, const arma::mat& P) const override;
    arma::mat A_mat(const arma::mat& X, const arma::mat& P) const override;
    _solution& operator+=(const computation& term) override;
    std::uint32_t indicator() const override;
    arma::uvec indicators() const override;
    std::size_t size() const override;
    const _solution* elem(const std::size_t& j) const override;
    bool A_constant() const override;

    std::vector<std::shared_ptr<_solution>> members;
    arma::uvec memberIndicators;
};

// A value handle sharing one solution; copies share the implementation.
class solution {
public:
    solution() = default;
    explicit solution(std::shared_ptr<_solution> s) : impl(std::move(s)) {}

    static solution constant(const std::uint32_t& c, const std::uint32_t& k);
    // At most one position (the main effect); more are refused.
    static solution product(const std::vector<std::uint32_t>& positions, const std::uint32_t& k);
    static solution multivariate(const std::vector<solution>& members, const std::vector<std::uint32_t>& indicators);

    bool empty() const { return !impl; }

    double B(const arma::rowvec& row, const arma::vec& beta) const { return impl->B(row, beta); }
    double A(const arma::rowvec& row, const arma::vec& beta) const { return impl->A(row, beta); }
    arma::vec B_vec(const arma::mat& X, const arma::vec& beta) const { return impl->B_vec(X, beta); }
    arma::vec A_vec(const arma::mat& X, const arma::vec& beta) const { return impl->A_vec(X, beta); }
    arma::mat B_mat(const arma::mat& X, const arma::mat& P) const { return impl->B_mat(X, P); }
    arma::mat A_mat(const arma::mat& X, const arma::mat& P) const { return impl->A_mat(X, P); }
    solution& operator+=(const computation& term) {
        *impl += term;
        return *this;
    }
    std::uint32_t indicator() const { return impl->indicator(); }
    arma::uvec indicators() const { return impl->indicators(); }
    std::size_t size() const { return impl->size(); }
    const _solution* elem(const std::size_t& j) const { return impl->elem(j); }
    bool A_constant() const { return impl->A_constant(); }

    std::shared_ptr<_solution> impl;
};

}  // namespace telvo::sem::autosolver
