#pragma once
// printf-style formatting into a string of whatever length the text needs, so
// that no value (1e300 in a fixed format is over 300 characters) can overrun a
// buffer. The format is always a literal of the caller; names and labels are
// passed as arguments, never as the format.

#include <string>

namespace telvo::sem {

std::string print_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace telvo::sem
