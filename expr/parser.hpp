#pragma once
// Formula text to expression tree: a tokenizer that sets every operator
// symbol apart, and an operator-precedence (shunting-yard) pass over the
// keyword table. Names resolve against a set of named definitions; every
// parse error quotes the text it was given.

#include <cstddef>
#include <string>
#include <vector>

namespace telvo {
namespace evaluate {

class node;
class defines;

// The deepest tree that a formula may give; a deeper one is a parse error.
constexpr int max_tree_depth = 500;

// The tokens of a formula, cut at blanks after the operator symbols are padded.
// The sign of a number's exponent (1e-4, 2.5E+3) stays inside the number.
std::vector<std::string> parse(std::string text);

// True when the '+' or '-' at position i of the text is the sign of a decimal
// exponent: it follows a mantissa and its "e" or "E" ("1e", "2.5E", ".5e") that
// stands at the start of the text or after a separator, and a digit follows.
// A name never starts with a digit, so such a sign is never an operator.
bool is_exponent_sign(const std::string& text, std::size_t i);

// The pieces of a text cut at every byte of split_string, the empty pieces
// between two separators kept; the sign of a number's exponent does not cut.
std::vector<std::string> split_separators(const std::string& text);

// A run of operands that only blanks separate in a formula ("1 5", "b1 2",
// "1 e 3"), one of them a number: the tokenizer drops the blanks, so the run is
// read as one number or name ("15", "b12", "1e3").
struct blank_joined {
    std::string written;  // the run's tokens with one blank between them
    std::string joined;   // the token the run is read as
};

// The runs of the formula's text in order; a run that ends in a mantissa's "e"
// takes the signed exponent after it ("1 e-3" is read as 1e-3).
std::vector<blank_joined> blank_joined_numbers(const std::string& text);

// The start of a long formula for quoting in a message: the whole text when
// it is short, else its first characters followed by "..." and its length.
std::string quoted_start(const std::string& text);

// Refuses, with the parse error of a too deep tree quoting the text, a formula
// whose operators and functions nest deeper than max_tree_depth. Names are not
// resolved (the depth a definition adds is counted where the formula is parsed
// with ast), and any other fault of the text is left to ast. It costs one pass
// over the tokens and stops at the first level past the limit, so a caller can
// check a long formula before it does anything that grows with its length.
void require_depth(const std::string& text);

// A new tree owned by the caller.
node* ast(const std::string& text, const defines& definitions);
node* ast(const std::string& text);

// ast followed by node::optimize.
node* opt_ast(const std::string& text, const defines& definitions);
node* opt_ast(const std::string& text);

}  // namespace evaluate
}  // namespace telvo
