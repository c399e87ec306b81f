#include "sem/constraint.hpp"

namespace telvo::sem::estimator {

bool constraint::print_debug = false;

}  // namespace telvo::sem::estimator
