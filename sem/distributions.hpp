#pragma once
// The full-conditional distributions that the autosolver folds its terms
// into: independent normals (one per element of a target vector), one scalar
// normal with an optional truncation, and one scalar inverse gamma. A mean or
// variance that is not finite marks a factor that carries no information yet.

#include <memory>

#include <armadillo>

namespace telvo {
class Random;
}

namespace telvo::sem::autosolver {

// True when |x| is at most the largest finite double (NaN is not finite).
bool is_finite(const double& x);

// Independent normals, element by element.
class normal {
public:
    normal() = default;
    // Every element gets the one variance.
    normal(const arma::vec& m, const double& v);
    // Mean and variance of equal length.
    normal(const arma::vec& m, const arma::vec& v);

    // mean(idx) + z % sqrt(variance(idx)), z standard normals in element order.
    arma::vec draw(const arma::uvec& idx, telvo::Random* rng) const;

    arma::vec mean;
    arma::vec variance;
};

// A support restriction: kind 0 only the upper bound applies, 1 both,
// 2 only the lower bound, 3 none.
template <typename T>
class _truncate {
public:
    _truncate() = default;
    _truncate(T lo, T hi, int k) : lower(lo), upper(hi), kind(k) {}

    T lower = T();
    T upper = T();
    int kind = 3;
};

class normal_1D {
public:
    normal_1D() = default;
    normal_1D(double m, double v, std::shared_ptr<_truncate<double>> t = nullptr)
        : mean(m), variance(v), truncation(std::move(t)) {}

    // The product of two normal kernels: the precision-weighted combination
    // when both are informative, the informative one otherwise. At most one
    // factor may carry a truncation, which the product keeps.
    normal_1D operator*(const normal_1D& other) const;

    double mean = arma::datum::nan;
    double variance = arma::datum::nan;
    std::shared_ptr<_truncate<double>> truncation;
};

// Density proportional to x^(-shape-1) exp(-scale/x).
class inv_gamma {
public:
    inv_gamma() = default;
    inv_gamma(double a, double b) : shape(a), scale(b) {}

    // A prior term: restarts the fold at {shape, scale}, ignoring the data
    // and the distribution folded so far.
    static inv_gamma _prior(const arma::mat& data, const inv_gamma& current, double shape, double scale);

    double shape = arma::datum::nan;
    double scale = arma::datum::nan;
};

}  // namespace telvo::sem::autosolver
