#pragma once
// The scale by which summaries divide draws before squaring them. A sum of
// squares of draws beyond about 1e154 overflows, and one of draws below
// about 1e-162 vanishes, although the standard deviation, the Wald ratio, the
// potential scale reduction and the effective size of such draws are finite
// numbers. Dividing the draws by a power of two near their largest magnitude
// is exact, so a summary of the divided draws, scaled back, is the summary of
// the draws themselves to the last bit wherever the latter is computable.
// Used by the summary table's moment columns and by the convergence
// diagnostics.

#include <cstddef>

#include <armadillo>

namespace telvo {

// The largest finite magnitude of the n values at x (0 when none is finite).
double largestFinite(const double* x, std::size_t n);

// The power of two by which to divide values of largest finite magnitude
// `largest` before squaring them: 1 while it lies within [2^-400, 2^400]
// (squares and sums of squares of such values are finite and normal), and
// for 0; otherwise 2^e with 2^e <= largest < 2^(e+1), a finite number even
// for draws near the largest double.
double squareScale(double largest);

// The scale of the values of x. O(n).
inline double squareScale(const arma::mat& x) { return squareScale(largestFinite(x.memptr(), x.n_elem)); }

}  // namespace telvo
