#pragma once
// Starting values of one outcome model, computed from the data before the
// chain's first iteration.

#include <armadillo>

#include "model/model.hpp"
#include "sem/cluster.hpp"

namespace telvo::sem::sem {

// The starting values of every parameter of `model`, in the order the model's
// addStarts reads them: per random level (the order of Model::zind) the lower
// triangle of its covariance matrix row by row; the residual variance when the
// model has one; one value per fixed-part parameter; for an ordinal outcome
// its thresholds. Variance components come from a nested analysis of variance
// of a continuous outcome and from defaults for the other kinds; variance
// starts are multiplied by startScale and the intercept and the given
// fixed-part starts are shifted by startOffset standard errors. `units` is the
// cluster structure of the model's level. O(rows) plus the level sizes.
arma::vec generateStarts(const telvo::Model& model, const arma::mat& data, const estimator::cluster& units,
                         const double& startOffset, const double& startScale);

}  // namespace telvo::sem::sem
