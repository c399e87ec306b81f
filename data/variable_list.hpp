#pragma once
// The variables of one run.

#include <cstdint>

namespace telvo {

class VariableList {
public:
    // Longest printed variable name.
    static std::uint64_t truncate;
};

}  // namespace telvo
