#pragma once
// An outcome transformation and its inverse, as expression trees over a
// one-column matrix. The trees are borrowed from the model list.

#include <armadillo>

#include "expr/node.hpp"

namespace telvo::sem::estimator {

class transform {
public:
    transform() = default;
    transform(telvo::evaluate::node* forward, telvo::evaluate::node* inverse, bool identity)
        : forwardTree(forward), inverseTree(inverse), identity(identity) {}

    // The transformed values of x (x itself under the identity).
    arma::vec fun(const arma::vec& x) const;
    // The back-transformed values of y.
    arma::vec inv(const arma::vec& y) const;

    telvo::evaluate::node* forwardTree = nullptr;
    telvo::evaluate::node* inverseTree = nullptr;
    bool identity = true;
};

}  // namespace telvo::sem::estimator
