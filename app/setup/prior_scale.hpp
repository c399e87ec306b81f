#pragma once
// The warning about predictors that the categorical coefficient prior meets
// on their own scale.

#include <armadillo>

namespace telvo {
class ModelList;
namespace setup {

// Queues a warning for every ordinal, nominal or missing-data indicator model
// with a free intercept whose continuous or count predictors, not centred,
// have all their observed values on one side of 0 and a mean more than sqrt(v)
// standard deviations from 0 (v the categorical prior variance). The normal(0,
// v) prior covers the intercept too, which such predictors move far from 0,
// and then draws the coefficients towards 0.
void warnUncentredCategoricalPredictors(const arma::mat& data, const telvo::ModelList& models);

}  // namespace setup
}  // namespace telvo
