#pragma once
// The predictor model of a nominal variable.

namespace telvo::sem {

class OneVarNominal {
public:
    // Normal-prior variance of the latent grand means (DEBUG categorical_prior).
    static double muPrior;
};

}  // namespace telvo::sem
