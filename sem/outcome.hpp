#pragma once
// The base of every outcome model of the latent framework.

#include <cstdint>

namespace telvo::sem::estimator {

class Outcome {
public:
    // Normal, factor and phantom models draw their missing and latent values
    // with the elliptical slice sampler instead of Metropolis-Hastings steps
    // (DEBUG ess_sampler and metropolis_sampler).
    static bool ess_sampler;
    // Bracket-shrinking rounds of one elliptical slice draw before it fails
    // (DEBUG ess_max_niter).
    static std::uint32_t ess_max_niter;
};

}  // namespace telvo::sem::estimator
