#include "sem/estimator.hpp"

namespace telvo::sem {

bool Estimator::use_autosolver = true;
bool Estimator::optimize_draws = true;

Estimator::~Estimator() = default;

bool Estimator::constantColumns(const arma::uvec&) const { return false; }

}  // namespace telvo::sem
