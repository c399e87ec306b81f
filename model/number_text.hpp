#pragma once
// Reading the number a decoration text begins with ("@1.5", "%0.5", a
// correlation value). Only a text that starts, after blanks, with an optional
// sign and then a digit, or "." and a digit, counts: words such as "inflow",
// "info" or "nan" are labels, never values fixed at infinity or NaN.

#include <string>

namespace telvo {
namespace model {

// True when the text begins with such a number that fits a double; the
// number goes to value and whatever follows it is ignored.
bool leadingNumber(const std::string& text, double& value);

}  // namespace model
}  // namespace telvo
