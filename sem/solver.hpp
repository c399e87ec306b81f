#pragma once
// The terms of one target's full conditional, folded in registration order
// into a distribution and drawn from. Each term (a prior, or one model's
// likelihood part) takes the data matrix and the distribution folded so far
// and returns it with its own contribution included. Every fold starts anew
// from the empty distribution, so nothing carries over between iterations.

#include <functional>
#include <vector>

#include <armadillo>

#include "sem/distributions.hpp"
#include "sem/normal_mv.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::autosolver {

// What one draw of a distribution gives: a column for independent normals,
// a matrix of rows for the multivariate normal, a number for the scalars
// (whose draws the auto-constraints make).
template <typename D>
struct draw_result {
    using type = double;
};
template <>
struct draw_result<normal> {
    using type = arma::vec;
};
template <>
struct draw_result<normal_mv> {
    using type = arma::mat;
};

template <typename D>
class solver {
public:
    using term = std::function<D(const arma::mat&, const D&)>;

    solver() = default;
    explicit solver(telvo::Random* r) : rng(r) {}

    // The folded distribution; an empty term raises std::bad_function_call.
    D distribution(const arma::mat& data) const {
        D current;
        for (const term& t : terms) current = t(data, current);
        return current;
    }

    // solver<normal>: one draw of every element of the folded normals, in
    // element order. solver<normal_mv>: one draw of every row (q x p).
    typename draw_result<D>::type draw(const arma::mat& data) const;
    // solver<normal>: one draw of the listed elements (a repeated element is
    // drawn again, independently).
    arma::vec draw(const arma::mat& data, const arma::uvec& idx) const;

    std::vector<term> terms;
    telvo::Random* rng = nullptr;
};

// The full conditional of the values of one occasion of a lagged outcome
// (one value per cluster): terms folded in registration order, each taking
// the data, the normal folded so far and the occasion, so that one set of
// terms serves every occasion of the series.
class osolver {
public:
    using term = std::function<normal(const arma::mat&, const normal&, const unsigned&)>;

    osolver() = default;
    explicit osolver(telvo::Random* r) : rng(r) {}

    // The folded normal of `occasion`; an empty term raises std::bad_function_call.
    normal distribution(const arma::mat& data, const unsigned& occasion) const;

    std::vector<term> terms;
    telvo::Random* rng = nullptr;
};

template <>
arma::vec solver<normal>::draw(const arma::mat& data) const;
template <>
arma::vec solver<normal>::draw(const arma::mat& data, const arma::uvec& idx) const;
template <>
arma::mat solver<normal_mv>::draw(const arma::mat& data) const;

}  // namespace telvo::sem::autosolver
