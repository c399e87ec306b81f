#pragma once
// Settings shared by every estimator of the latent framework.

namespace telvo::sem {

class Estimator {
public:
    // Build analytic full conditionals wherever the model terms allow them
    // (DEBUG use_autosolver).
    static bool use_autosolver;
    // Draw latent and phantom models first in each iteration, so that the
    // other models condition on their new values (DEBUG no_optimize clears it).
    static bool optimize_draws;
};

}  // namespace telvo::sem
