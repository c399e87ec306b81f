#pragma once
// The rows where a function of an expression tree meets an input outside the
// values at which it is defined: logit outside [0, 1], log at or below 0,
// log1p at or below -1, sqrt below 0, asin and acos outside [-1, 1]. logit
// gives its bound there, the others no finite value. The set-up checks of
// TRANSFORM columns and computed model terms report them.

#include <vector>

#include <armadillo>

#include "expr/operations.hpp"

namespace telvo {
namespace evaluate {

class node;

struct domain_miss {
    operations function = op_undefined;
    // Rows (ascending) where the function's input is a number (not missing)
    // outside the function's domain, with the input's value there.
    arma::uvec rows;
    arma::vec inputs;
    // How many of them lie below the domain (the rest lie above it).
    arma::uword below = 0;
};

// One entry per function node of `tree` that meets such an input on `data`,
// in the order of the tree (outer functions first). A function whose input
// holds a parameter (#VAR) or a random draw is not examined: its input has no
// fixed value at set-up, and evaluating a draw again would move the stream.
// O(rows) per function node.
std::vector<domain_miss> outsideDomain(const node& tree, const arma::mat& data);

// True in the rows where every data column (#DATA) that `tree` reads holds a
// number.
arma::uvec readsObserved(const node& tree, const arma::mat& data);

}  // namespace evaluate
}  // namespace telvo
