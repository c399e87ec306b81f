#include "sem/tune_results.hpp"

namespace telvo::sem {

bool tune_results::print_debug = false;

}  // namespace telvo::sem
