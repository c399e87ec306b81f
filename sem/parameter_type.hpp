#pragma once
// The kinds of constraint request an outcome model accepts for one of its
// parameters. The model list writes them into its constraint records and the
// outcome-set factory hands them to the outcome models.

#include <cstdint>

namespace telvo {
namespace sem {

enum class parameter_type : std::int32_t {
    fixed_coefficient = 0,      // a coefficient fixed to a value
    random_covariance = 1,      // an element of a random-effect covariance matrix
    residual_variance = 2,      // a residual variance
    residual_correlation = 3,   // a block correlation, or the variance of a phantom model
    phantom_loading = 4,        // the loading on a phantom variable (the carrier of a correlation)
    computed_label = 5,         // a label used inside the expression of a computed term
    coefvar = 6,                // the derived quantity ".coefvar"
    totalvar = 7,               // the derived quantity ".totalvar"
    slopevar = 8,               // the derived quantity ".slopevar"
    iceptvar = 9,               // the derived quantity ".iceptvar"
    yeo_johnson = 10,           // the Yeo-Johnson transformation parameter of an outcome
    parameter_prior = 11        // a PARAMETER prior
};

}  // namespace sem
}  // namespace telvo
