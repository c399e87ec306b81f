#pragma once
// Reading the number of a decoration text ("@1.5", "%0.5", a correlation
// value). A text that starts, after blanks, with a digit or a point is a
// number; so is a sign followed by a digit, a point, a blank or another sign,
// and a text spelt nan or inf (in any case, with or without a sign, or as
// nan(...)). The value of a term or a PARAMETERS start is the finite number
// the text begins with; a correlation's must read whole as one. Any other
// text ("b1", "inflow", "info", "-b1") is a label.

#include <string>

namespace telvo {
namespace model {

// True when the text is meant as a number: after blanks it starts with a digit
// or a point, or with a sign that a digit, a point, a blank, another sign or
// nothing follows (a name never does), or it is spelt nan, inf or infinity in
// any case, with or without a sign, or nan(...). Whether it reads as one is not
// checked.
bool isNumberText(const std::string& text);

// How much of a number text is its value: all of it, or the number it begins
// with (the rest ignored, with a warning naming it and the value taken). A
// correlation's decoration is its value only when it reads whole; one that
// begins with a number and goes on ("0.5abc") labels the correlation, with a
// warning (whole_or_label).
enum class number_reading { whole, leading, whole_or_label };

// True when the text is such a number; the number goes to value. False for a
// label and for an empty text (the callers refuse an empty start value after
// '%' as one that is not a number). A text that is a number but does not read
// whole as a finite one ("1e309", "1.5.2", "--1", "inf", "nan(1)") is refused
// with a telvo::error naming the text, the mark before it ('@' or '%') and the
// term it decorates; read leading, only a text that begins with no finite
// number ("--1", ".e5", "1e309", "inf", "nan(1)") is refused, and "2abc" is 2
// with a warning. After '@' a warning naming the term is queued for an
// empty text (which changes nothing), and for a label that begins with a sign
// (which an expression reads as an operator) or with a digit that is not
// ASCII (meant as a fixed value, but read as a label).
bool decorationNumber(const std::string& text, char mark, const std::string& term, double& value,
                      number_reading reading = number_reading::whole);

// Queues a warning, once, for every number that an expression of the command
// (FILTER, TRANSFORM, PARAMETERS, WALDTEST, MODEL) reads from parts that only
// blanks separate ("1 5" read as 15, "b1 2" as b12), naming the statement.
// The expression is the part of the statement that is read as one (a computed
// MODEL term); by default the whole statement.
void warnBlankJoinedNumbers(const std::string& command, const std::string& statement);
void warnBlankJoinedNumbers(const std::string& command, const std::string& statement, const std::string& expression);

}  // namespace model
}  // namespace telvo
