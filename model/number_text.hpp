#pragma once
// Reading the number of a decoration text ("@1.5", "%0.5", a correlation
// value). A text that starts, after blanks, with an optional sign and then a
// digit, or "." and a digit, is a number and must read whole as a finite one;
// so must a text spelt nan or inf (in any case, with or without a sign). Any
// other text ("b1", "inflow", "info") is a label.

#include <string>

namespace telvo {
namespace model {

// True when the text is such a number; the number goes to value. False for a
// label. A text that is a number but does not read whole as a finite one
// ("1e309", "1.5.2", "inf", "nan") is refused with a telvo::error naming the
// text, the mark before it ('@' or '%') and the term it decorates.
bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value);

}  // namespace model
}  // namespace telvo
