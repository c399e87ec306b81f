#pragma once

#include <vector>

#include <armadillo>

namespace telvo::sem {

// Columns of the working data replaced in place for one proposal, so that the
// outcome models can score it without a copy of the whole matrix: each column
// is saved the first time it is replaced, and restore() (at the latest the
// destructor) writes the saved values back bit for bit.
class ProposalColumns {
public:
    explicit ProposalColumns(arma::mat& data) : target(data) {}
    ProposalColumns(const ProposalColumns&) = delete;
    ProposalColumns& operator=(const ProposalColumns&) = delete;
    ~ProposalColumns() { restore(); }

    void set(const arma::uword& column, const arma::mat& values);
    void set(const arma::uvec& columns, const arma::mat& values);
    // Replaces the cells of one column at `rows` alone (values in the order
    // of `rows`), saving only those cells; `rows` must outlive the restore. A
    // column is replaced either whole or by cells within one proposal.
    void setRows(const arma::uword& column, const arma::uvec& rows, const arma::vec& values);
    const arma::mat& data() const { return target; }
    void restore();

private:
    void save(const arma::uword& column);

    arma::mat& target;
    std::vector<arma::uword> savedColumns;
    std::vector<arma::vec> savedValues;
    std::vector<arma::uword> cellColumns;
    std::vector<const arma::uvec*> cellRows;
    std::vector<arma::vec> cellValues;
};

}  // namespace telvo::sem
