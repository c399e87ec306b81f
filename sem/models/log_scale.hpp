#pragma once
// The log-linear model of a residual variance.

#include <armadillo>

namespace telvo::sem {

class LogScale {
public:
    // Lower bound of the linear predictor before it is exponentiated, so that
    // a variance never collapses to zero (DEBUG logvar_truncate).
    static double trunc_point;
    // Probabilities of the quartiles that summarise the variances.
    static const arma::vec proportions;
};

}  // namespace telvo::sem
