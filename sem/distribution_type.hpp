#pragma once
// Which full-conditional term a model is asked to contribute for a target
// quantity of the autosolver.

#include <cstdint>

namespace telvo::sem {

enum distribution_type : std::int32_t {
    // The model's likelihood when the target enters its mean as a predictor term.
    predictor_term = 0,
    // The model's likelihood when the target enters its mean inside a computed term.
    computed_term = 1,
    // The model's likelihood for a phantom-variable target.
    phantom_term = 2,
    // The normal prior or full-conditional term of one of the model's own scalar parameters.
    parameter_term = 3,
    // The inverse-gamma term of the model's own variance parameter.
    variance_term = 4
};

}  // namespace telvo::sem
