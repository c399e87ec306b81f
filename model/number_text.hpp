#pragma once
// Reading the number of a decoration text ("@1.5", "%0.5", a correlation
// value). A text that starts, after blanks, with a sign, a digit or a point is
// a number and must read whole as a finite one; so must a text spelt nan or
// inf (in any case, with or without a sign, or as nan(...)). Any other text
// ("b1", "inflow", "info") is a label.

#include <string>

namespace telvo {
namespace model {

// True when the text is meant as a number: after blanks it starts with a sign,
// a digit or a point (a name never does), or it is spelt nan, inf or infinity
// in any case, or nan(...). Whether it reads as one is not checked.
bool isNumberText(const std::string& text);

// True when the text is such a number; the number goes to value. False for a
// label, and for an empty text after '%' (the callers refuse it as a start
// value that is not a number). A text that is a number but does not read whole
// as a finite one ("1e309", "1.5.2", "--1", "inf", "nan(1)") is refused with a
// telvo::error naming the text, the mark before it ('@' or '%') and the term it
// decorates; so is an empty text after '@'.
bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value);

}  // namespace model
}  // namespace telvo
