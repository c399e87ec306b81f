/*
 * Hands out chosen columns of a matrix without copying where they are consecutive, and as a copy
 * otherwise.
 */
#include "data/column_view.hpp"

namespace telvo {

bool oneColumnRun(const arma::mat& M, const arma::uvec& columns) {
    // Testing the last index suffices, since it is the largest of a run.
    if (columns.is_empty() || columns[columns.n_elem - 1] >= M.n_cols) return false;
    for (arma::uword k = 1; k < columns.n_elem; ++k)
        if (columns[k] != columns[0] + k) return false;
    return true;
}

arma::mat columnView(const arma::mat& M, const arma::uvec& columns) {
    if (!oneColumnRun(M, columns)) return M.cols(columns);
    return arma::mat(const_cast<double*>(M.colptr(columns[0])), M.n_rows, columns.n_elem, false, true);
}

}  // namespace telvo
