#include "data/variable_list.hpp"

namespace telvo {

std::uint64_t VariableList::truncate = 9;

}  // namespace telvo
