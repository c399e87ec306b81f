#include "data/patterns.hpp"

namespace telvo {

std::uint32_t patterns::max_row_print = 10;
bool patterns::print_all = false;

}  // namespace telvo
