#pragma once
// Rejoining of the parenthesised groups of a statement split at blanks.

#include <string>
#include <vector>

namespace telvo::model {

// Regroups words so that every parenthesised group is one word, its parts
// joined by single blanks. Returns -1 and replaces the words on success. On an
// unbalanced parenthesis the words stay as they are and the result is the
// position, in the words joined by single blanks, of a ")" that closes nothing,
// or the length of that text when a "(" is left open.
int tokenize(std::vector<std::string>& words);

}  // namespace telvo::model
