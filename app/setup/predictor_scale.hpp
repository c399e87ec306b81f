#pragma once
// The warning about incomplete predictors whose variance the default prior of
// their predictor models meets on their own scale.

#include <armadillo>

namespace telvo {
class VariableList;
namespace setup {

// Queues a warning for every incomplete continuous predictor with a predictor
// model whose observed sum of squares about its mean is below 4: the default
// predictor prior (XPRIOR1) adds a unit sum of squares to it, which then
// inflates the drawn variance by more than a quarter, spreads the imputed
// values and dilutes the predictor's slopes. Nothing is queued under another
// predictor prior.
void warnSmallPredictorVariances(const arma::mat& data, const telvo::VariableList& variables,
                                 int predictorPrior);

}  // namespace setup
}  // namespace telvo
