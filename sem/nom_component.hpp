#pragma once
// One level of the predictor model of a nominal variable.

namespace telvo::sem {

class NomComponent {
public:
    // Normal-prior variance of the latent-scale coefficients of the lowest level
    // (DEBUG categorical_prior).
    static double gammaPrior;
};

}  // namespace telvo::sem
