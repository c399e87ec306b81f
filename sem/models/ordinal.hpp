#pragma once
// The binary and ordinal probit outcome model.

namespace telvo::sem {

class Ordinal {
public:
    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;
};

}  // namespace telvo::sem
