/*
 * Sets the probit model's coefficient prior variance, 5 by default.
 */
#include "sem/models/rstar.hpp"

namespace telvo::sem {

double Rstar::priBeta = 5.0;

}  // namespace telvo::sem
