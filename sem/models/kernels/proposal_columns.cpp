/*
 * Keeps an undo record of the working data while a proposal is written into it. Whole columns and
 * single cells have separate records, and restoring empties both, so a second restore changes
 * nothing.
 */
#include "sem/models/kernels/proposal_columns.hpp"

namespace telvo::sem {

void ProposalColumns::save(const arma::uword& column) {
    // A column set twice keeps its first saved copy, the value from before the proposal.
    for (const arma::uword c : savedColumns)
        if (c == column) return;
    savedColumns.push_back(column);
    savedValues.push_back(target.col(column));
}

void ProposalColumns::set(const arma::uword& column, const arma::mat& values) {
    save(column);
    target.col(column) = values;
}

void ProposalColumns::set(const arma::uvec& columns, const arma::mat& values) {
    for (const arma::uword c : columns) save(c);
    target.cols(columns) = values;
}

void ProposalColumns::setRows(const arma::uword& column, const arma::uvec& rows, const arma::vec& values) {
    double* to = target.colptr(column);
    arma::vec old(rows.n_elem, arma::fill::none);
    for (arma::uword i = 0; i < rows.n_elem; ++i) {
        old[i] = to[rows[i]];
        to[rows[i]] = values[i];
    }
    cellColumns.push_back(column);
    // Only the address of rows is kept, while the old values are moved in. The rows of one call
    // have to be distinct, because restore writes them back in forward order.
    cellRows.push_back(&rows);
    cellValues.push_back(std::move(old));
}

void ProposalColumns::restore() {
    // Cells latest first, so that each cell gets back the value it had.
    for (std::size_t k = cellColumns.size(); k-- > 0;) {
        double* to = target.colptr(cellColumns[k]);
        const arma::uvec& rows = *cellRows[k];
        for (arma::uword i = 0; i < rows.n_elem; ++i) to[rows[i]] = cellValues[k][i];
    }
    cellColumns.clear();
    cellRows.clear();
    cellValues.clear();
    for (std::size_t k = 0; k < savedColumns.size(); ++k) target.col(savedColumns[k]) = savedValues[k];
    savedColumns.clear();
    savedValues.clear();
}

}  // namespace telvo::sem
