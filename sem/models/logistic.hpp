#pragma once
// The binary logistic outcome model.

namespace telvo::sem {

class Logistic {
public:
    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;
};

}  // namespace telvo::sem
