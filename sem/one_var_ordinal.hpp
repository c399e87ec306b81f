#pragma once
// The predictor model of an ordinal variable.

namespace telvo::sem {

class OneVarOrdinal {
public:
    // Normal-prior variance of the latent grand mean (DEBUG categorical_prior).
    static double muPrior;
};

}  // namespace telvo::sem
