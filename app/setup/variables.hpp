#pragma once
// Helpers of the variable-list construction.

#include <string>

namespace telvo {
namespace setup {

// True when the statement holds a lagged reference: ".lag" (lower case)
// followed by the end, by a character that is no letter or digit, or by digits
// that are followed by the end or by such a character (y.lag, y.lag2, y.lag_1,
// but not y.lagx or y.lag2x).
bool hasLaggedReference(const std::string& statement);

}  // namespace setup
}  // namespace telvo
