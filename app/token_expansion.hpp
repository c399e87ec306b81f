#pragma once
// Name ranges inside formula statements. In a list of variables x1:x3 is
// expanded item by item; inside a formula the range may stand next to
// operators or inside a function call, so a statement is cut into pieces at
// blanks (a parenthesised group being one piece), and every piece that holds
// the separator is split into expression tokens, expanded, and written back:
//   y ~ x1:+:x3        ->  y ~ x1+x2+x3
//   y ~ mean(x1:x3)    ->  y ~ mean(x1) mean(x2) mean(x3)

#include <string>

// Checks the parentheses of `statement` and expands its ranges in place;
// throws telvo::error (the statement may then be partly rewritten).
void eval_expand(std::string& statement, char separator);

// Expands the ranges of one piece of a statement in place; throws telvo::error.
void token_expand(std::string& piece, char separator);
