/*
 * Evaluates the borrowed forward or inverse tree on a one-column matrix; under identity neither
 * pointer is touched.
 */
#include "sem/transform.hpp"

namespace telvo::sem::estimator {

arma::vec transform::fun(const arma::vec& x) const {
    if (identity) return x;
    return forwardTree->eval(arma::mat(x));
}

arma::vec transform::inv(const arma::vec& y) const {
    if (identity) return y;
    return inverseTree->eval(arma::mat(y));
}

}  // namespace telvo::sem::estimator
