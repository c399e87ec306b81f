/*
 * Defines the one writable prior variance shared by the class, initially 5.0.
 */
#include "sem/one_var_ordinal.hpp"

namespace telvo::sem {

double OneVarOrdinal::muPrior = 5.0;

}  // namespace telvo::sem
