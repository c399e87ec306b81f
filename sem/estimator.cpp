#include "sem/estimator.hpp"

namespace telvo::sem {

bool Estimator::use_autosolver = true;
bool Estimator::optimize_draws = true;

Estimator::~Estimator() = default;

}  // namespace telvo::sem
