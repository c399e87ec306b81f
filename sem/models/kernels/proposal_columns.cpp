#include "sem/models/kernels/proposal_columns.hpp"

namespace telvo::sem {

void ProposalColumns::save(const arma::uword& column) {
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

void ProposalColumns::restore() {
    for (std::size_t k = 0; k < savedColumns.size(); ++k) target.col(savedColumns[k]) = savedValues[k];
    savedColumns.clear();
    savedValues.clear();
}

}  // namespace telvo::sem
