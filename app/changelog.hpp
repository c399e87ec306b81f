#pragma once
// The built-in release notes, printed by "telvo --changelog".

namespace changelog {

// The title line, a blank line, then one block per version, newest first.
extern const char* const log;

// Writes the release notes and a newline to standard output; returns 0.
int print();

}  // namespace changelog
