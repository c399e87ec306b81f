/*
 * Defines a writable class-wide value that starts at 5.0.
 */
#include "sem/ord_component.hpp"

namespace telvo::sem {

double OrdComponent::gammaPrior = 5.0;

}  // namespace telvo::sem
