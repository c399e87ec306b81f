/*
 * Defines the one writable prior variance shared by the whole class, initially 5.0.
 */
#include "sem/nom_component.hpp"

namespace telvo::sem {

double NomComponent::gammaPrior = 5.0;

}  // namespace telvo::sem
