/*
 * Holds cautious defaults that a derived estimator may override.
 */
#include "sem/estimator.hpp"

namespace telvo::sem {

bool Estimator::use_autosolver = true;
bool Estimator::optimize_draws = true;

Estimator::~Estimator() = default;

bool Estimator::constantColumns(const arma::uvec&) const { return false; }

normal_common::SharedDesigns* Estimator::sharedDesigns() const { return nullptr; }

arma::vec Estimator::computeLLRows(const arma::mat& data, int level, const arma::uvec& units) const {
    // The result follows the order of units, whose indices must lie below the length of
    // computeLL's vector.
    return arma::vec(computeLL(data, level)).elem(units);
}

}  // namespace telvo::sem
