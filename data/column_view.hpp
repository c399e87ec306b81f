#pragma once
// Reading a set of columns of a matrix without copying them when they lie
// next to each other in storage.

#include <armadillo>

namespace telvo {

// True when `columns` is one ascending run of consecutive columns of M.
bool oneColumnRun(const arma::mat& M, const arma::uvec& columns);

// M.cols(columns): an alias of M's storage when the columns are one run, else
// a copy. An alias must not outlive M, and M's columns must stay unchanged
// while it is read.
arma::mat columnView(const arma::mat& M, const arma::uvec& columns);

}  // namespace telvo
