#pragma once
// Text rules shared by the SIMULATE statements: cutting a statement into its
// left and right side, the name tokens of a right side, the illegal-name test,
// the parenthesis test and the parse of a right side into an expression tree.

#include <memory>
#include <string>
#include <vector>

namespace telvo {
namespace evaluate {
class node;
}
}  // namespace telvo

namespace telvo::simulate {

struct cut_statement {
    // Number of pieces between the runs of "=" and "~"; below 2 the statement
    // has no operator.
    std::size_t pieces = 0;
    std::string left;
    std::string right;
};

// Writes "==" as "= =" and "!=" as "! =", then cuts at every run of adjacent
// "=" and "~" characters. The left side is the first piece, the right side the
// other pieces joined with "=", both trimmed; the comparisons thus reach the
// expression language in their spaced forms.
cut_statement cut(const std::string& statement);
// The pieces of that cut, untrimmed.
std::vector<std::string> cutPieces(const std::string& statement);

// Pieces of the text cut at every byte of the expression separators, trimmed,
// empty ones kept.
std::vector<std::string> separatorPieces(const std::string& text);

// The names of a right side in order, repeats included: the separator pieces
// that are neither empty, nor operators or functions, nor numbers.
std::vector<std::string> nameTokens(const std::string& right);

// True when the name holds one of the texts no variable name may contain.
bool isIllegalName(const std::string& name);

// The caret position of an unbalanced parenthesis in the right side, or -1.
int parenthesisCaret(const std::string& right);

// The message line pair that shows the right side and a caret under `caret`.
std::string caretLines(const std::string& right, int caret);

// Parses an expression; a failure is rethrown as telvo::error with the
// expression error's own message and a "See" line quoting `shown`.
std::unique_ptr<telvo::evaluate::node> parseRight(const std::string& expression,
                                                  const std::string& shown);

bool isDefineBlock(const std::string& block);

}  // namespace telvo::simulate
