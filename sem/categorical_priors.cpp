/*
 * Keeps one prior variance spread over static members of seven model classes, with no central
 * copy: the setter overwrites each member and the getter averages them.
 */
#include "sem/categorical_priors.hpp"

#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/models/predictors/nom_component.hpp"
#include "sem/models/predictors/one_var_nominal.hpp"
#include "sem/models/predictors/one_var_ordinal.hpp"
#include "sem/models/predictors/ord_component.hpp"

namespace telvo::sem {

double getCategoricalPriors() {
    // Summed in a fixed order so that unequal settings always give the same mean.
    return (Logistic::priBeta + Ordinal::priBeta + Rstar::priBeta + OneVarNominal::muPrior +
            NomComponent::gammaPrior + OneVarOrdinal::muPrior + OrdComponent::gammaPrior) /
           7.0;
}

// After a call with 2.0 the members sum to 14.0 and getCategoricalPriors() returns 2.0. A setting
// added here must also join that sum and its divisor.
void setCategoricalPriors(double variance) {
    Logistic::priBeta = variance;
    Ordinal::priBeta = variance;
    Rstar::priBeta = variance;
    OneVarNominal::muPrior = variance;
    OneVarOrdinal::muPrior = variance;
    NomComponent::gammaPrior = variance;
    OrdComponent::gammaPrior = variance;
}

}  // namespace telvo::sem
