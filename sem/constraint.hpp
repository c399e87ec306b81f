#pragma once
// A constraint that ties parameters of several models together.

namespace telvo::sem::estimator {

class constraint {
public:
    // Print every tuning step of the constrained draws (DEBUG print_debug).
    static bool print_debug;
};

}  // namespace telvo::sem::estimator
