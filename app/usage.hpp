#pragma once
// The usage text, printed by "telvo --help" and "telvo -h", and the version;
// README.md shows the same paragraph (with "build/" before the program and
// code marks).

namespace usage {

extern const char* const text;

// The program's version, printed by "telvo --version" and in the banner.
extern const char* const version;

// Writes the usage text to standard output; returns 0.
int print();

}  // namespace usage
