#pragma once
// The table of missing-data patterns of the data set.

#include <cstdint>

namespace telvo {

class patterns {
public:
    // Patterns printed per row block of the table (DEBUG max_pat).
    static std::uint32_t max_row_print;
    // Print every pattern instead of the most frequent ones (OPTIONS allpatterns).
    static bool print_all;
};

}  // namespace telvo
