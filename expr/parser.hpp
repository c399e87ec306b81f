#pragma once
// Formula text to expression tree: a tokenizer that sets every operator
// symbol apart, and an operator-precedence (shunting-yard) pass over the
// keyword table. Names resolve against a set of named definitions; every
// parse error quotes the text it was given.

#include <string>
#include <vector>

namespace telvo {
namespace evaluate {

class node;
class defines;

// The deepest tree that a formula may give; a deeper one is a parse error.
constexpr int max_tree_depth = 500;

// The tokens of a formula, cut at blanks after the operator symbols are padded.
std::vector<std::string> parse(std::string text);

// A new tree owned by the caller.
node* ast(const std::string& text, const defines& definitions);
node* ast(const std::string& text);

// ast followed by node::optimize.
node* opt_ast(const std::string& text, const defines& definitions);
node* opt_ast(const std::string& text);

}  // namespace evaluate
}  // namespace telvo
