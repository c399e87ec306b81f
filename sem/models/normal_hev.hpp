#pragma once
// The normal outcome model with cluster-specific residual variances.

#include <armadillo>

namespace telvo::sem {

class NormalHev {
public:
    // Probabilities of the quartiles that summarise the cluster variances.
    static const arma::vec proportions;
};

}  // namespace telvo::sem
