/*
 * Passes new values to the predictor model, then refreshes the derived column.
 */
#include "sem/covariate_link.hpp"

namespace telvo::sem::estimator {

void covariate_link::update(const arma::vec& values, arma::mat& data) {
    // Must precede derived(), which would otherwise give the column for the old values.
    setScore(arma::mat(values));
    if (hasTarget) data.col(target) = arma::mat(derived());
}

void covariate_link::update(arma::mat& data) {
    const arma::vec values = data.col(source);
    update(values, data);
}

void covariate_link::update(arma::mat& data, const cluster& units) {
    const arma::vec column = data.col(source);
    const arma::vec values = column(*units.firstRows);
    update(values, data);
}

}  // namespace telvo::sem::estimator
