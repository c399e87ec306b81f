#pragma once
// Categories and 0/1 indicator columns of a nominal variable.

#include <vector>

#include <armadillo>

namespace telvo {

// The distinct values of x, ascending, without the missing value (without the
// non-finite values when missing is not finite).
arma::vec dummyvalues(const arma::vec& x, const double& missing);

// The categories of x with the reference category first and the others
// ascending; a NaN reference makes the smallest value the reference. A finite
// reference that x does not hold is an internal fault.
std::vector<double> dummyvalues(const arma::vec& x, const double& reference,
                                const double& missing);

// One column per category after the first (the reference): 1 in the rows of that
// category, else 0; missing rows hold the missing value in every column.
arma::mat dummycode(const arma::vec& x, const std::vector<double>& categories,
                    const double& missing);

}  // namespace telvo
