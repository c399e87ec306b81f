#pragma once
// The Metropolis tuning records of one chain.

namespace telvo::sem {

class tune_results {
public:
    // Tuning tables show the proposal multiplier column (DEBUG print_debug).
    static bool print_debug;
};

}  // namespace telvo::sem
