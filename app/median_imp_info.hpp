#pragma once
// The columns of the data matrix that the averaged imputed data set
// summarises by their running median (ordinal and count variables).

#include <cstdint>
#include <vector>

namespace telvo {

struct MedianImpInfo {
    std::vector<std::uint64_t> columns;
};

}  // namespace telvo
