#pragma once
// The interface of the multivariate outcome blocks.

#include <cstdint>

namespace telvo::sem {

class Multi {
public:
    // Redraws of one element's Metropolis proposal that falls outside the
    // positive-definite region before the step counts as rejected
    // (DEBUG multi_mh_max_iter).
    static std::uint32_t max_iter;
};

}  // namespace telvo::sem
