#pragma once
// The log-likelihood contributions of the models that depend on another
// model's values or parameters, summed whenever that model takes a
// Metropolis step.

#include <functional>
#include <vector>

#include <armadillo>

namespace telvo::sem::estimator {

class likelihood {
public:
    using function = std::function<arma::vec(const arma::mat&, const int&)>;

    // The element-wise sum of every callable's per-unit log-likelihoods at
    // `level`, in registration order; an empty column without callables.
    arma::vec logLikelihood(const arma::mat& data, const int& level) const;

    std::vector<function> functions;
};

}  // namespace telvo::sem::estimator
