#pragma once
// The probit model of a missing-data indicator.

namespace telvo::sem {

class Rstar {
public:
    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;
};

}  // namespace telvo::sem
