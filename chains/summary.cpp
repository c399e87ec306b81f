#include "chains/summary.hpp"

#include "app/error.hpp"

namespace telvo {

void Summary::add_column(const std::string&) {
    throw error("ERROR: Summary columns are not available yet.");
}

}  // namespace telvo
