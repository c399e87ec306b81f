#pragma once
// The sampler of one chain in the latent framework.

#include <cstddef>
#include <vector>

#include "chains/summary.hpp"

namespace telvo::sem {

class Mcmc {
public:
    // The descriptive columns of the imputed-data summaries (mean, standard
    // deviation, quartiles, minimum, maximum) and the number of their headers.
    static const std::vector<telvo::Summary::column> descr_cols;
    static const std::size_t descr_cols_size;
    // Narrower parameter tables (DEBUG compact_output).
    static bool compact_print;
    // Residual correlations printed sorted (DEBUG sort_rcorrs).
    static bool sort_rcorrs;
    // Every residual correlation printed (DEBUG print_all_rcorr).
    static bool print_all_rcorrs;
    // Fixed parameters printed in the results (DEBUG print_fixed_values).
    static bool print_fixed_values;
};

}  // namespace telvo::sem
