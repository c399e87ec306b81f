#pragma once
// The usage text, printed by "telvo --help" and "telvo -h"; README.md shows
// the same paragraph (with "build/" before the program and code marks).

namespace usage {

extern const char* const text;

// Writes the usage text to standard output; returns 0.
int print();

}  // namespace usage
