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

// Refuses, naming the predictor with its mean and SD and offering the CENTER
// statement, an uncentred continuous predictor whose mean is far
// from 0 against its spread where centring it inside the draw would change
// the model: a random slope of it (mean over SD above about 1.2e7, where the
// cluster cross products keep fewer than five bits of the slope's information),
// and a predictor of a latent variable's regression, which has no intercept
// to take the shift (mean over SD above 1000: the slope and the indicators'
// intercepts then trade off along a ridge the chain does not cross).
void refuseUncentrablePredictors(const arma::mat& data, const telvo::ModelList& models);

}  // namespace setup
}  // namespace telvo
