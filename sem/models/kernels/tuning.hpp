#pragma once
// Tuning of the outcome models' Metropolis steps: the imputation and
// random-effect tuners, the tuner of a latent factor's values, and the
// results they report. Used by the normal and Polya-Gamma models and the
// factors.

#include <vector>

#include <armadillo>

#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// tune of an outcome model: the imputation tuner (when values are missing and
// a likelihood drives their Metropolis step) and the random-effect tuners
// (when random effects are drawn by Metropolis), each unless fixed (kind 1).
void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners);

// tune of a latent factor's values: the random walk's record is tuned
// whenever it was tried (also under the elliptical slice setting, which a
// multivariate block overrides), unless fixed (kind 1).
void tuneLatentValues(tune_obj& valueTuner);

// tuneResults of an outcome model: the imputation tuner, then the
// random-effect tuners.
tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners);

}  // namespace telvo::sem::normal_common
