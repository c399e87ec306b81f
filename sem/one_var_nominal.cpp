/*
 * Defines the one writable prior variance shared by the class, initially 5.0.
 */
#include "sem/one_var_nominal.hpp"

namespace telvo::sem {

double OneVarNominal::muPrior = 5.0;

}  // namespace telvo::sem
