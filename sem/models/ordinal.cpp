/*
 * Sets the starting value of a class-wide, changeable prior variance.
 */
#include "sem/models/ordinal.hpp"

namespace telvo::sem {

double Ordinal::priBeta = 5.0;

}  // namespace telvo::sem
