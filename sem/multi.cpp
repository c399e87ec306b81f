/*
 * Defines the out-of-line members of the block interface, whose default for excluded columns
 * ignores them.
 */
#include "sem/multi.hpp"

namespace telvo::sem {

std::uint32_t Multi::max_iter = 1000;

void Multi::excludeFromMV(const arma::uvec&) {}

Multi::~Multi() = default;

}  // namespace telvo::sem
