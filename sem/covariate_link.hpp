#pragma once
// The link through which an outcome model hands new values of a variable to
// that variable's predictor model and refreshes the variable's derived
// (centred) column in the data matrix.

#include <cstdint>
#include <functional>

#include <armadillo>

#include "sem/cluster.hpp"

namespace telvo::sem::estimator {

class covariate_link {
public:
    // Hands new values (a one-column matrix) to the predictor model; then,
    // with a target, writes the predictor model's derived column into it.
    void update(const arma::vec& values, arma::mat& data);
    // The same with the values read from column `source`.
    void update(arma::mat& data);
    // The same with one value per unit, read at the units' first rows.
    void update(arma::mat& data, const cluster& units);

    std::function<void(const arma::mat&)> setScore;
    std::function<arma::mat()> derived;
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    bool hasTarget = false;
    // New thresholds of an ordinal variable (set only for ordinal predictors).
    std::function<void(const arma::mat&)> setThresholds;
};

}  // namespace telvo::sem::estimator
