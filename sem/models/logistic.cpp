/*
 * Defines the logistic coefficients' prior variance, changeable at run time.
 */
#include "sem/models/logistic.hpp"

namespace telvo::sem {

double Logistic::priBeta = 5.0;

}  // namespace telvo::sem
