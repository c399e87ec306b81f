#pragma once
// The level components of the covariates at one level of the hierarchy, one
// column per covariate position: what the predictor models regress on and
// draw. A modelled covariate's column changes with every draw and belongs to
// the chain; a FIXED covariate's column never changes and is the same in
// every chain, so the chains of a run read one shared, read-only copy of
// those columns.

#include <memory>
#include <vector>

#include <armadillo>

namespace telvo::sem {

class LevelComponents {
public:
    LevelComponents() = default;
    // `rows` units and one column per position, zero at the start; positions
    // flagged in `fixedPosition` read from `fixed` (rows x their number, in
    // position order), the others are the chain's own. With `whole` the chain
    // holds a copy of every column in position order instead: for a level
    // where a model reads fixed and modelled components together, which
    // would otherwise be gathered at every read.
    LevelComponents(const arma::uword& rows, const std::vector<bool>& fixedPosition,
                    std::shared_ptr<const arma::mat> fixed, const bool& whole = false);

    arma::uword n_rows = 0;
    arma::uword n_cols = 0;

    // The columns at these positions: an alias of the storage when they are
    // one run of the chain's own columns or of the shared ones (of all
    // columns, when whole), else a gathered copy. An alias must not outlive this object. O(rows k) for a
    // copy of k columns, nothing otherwise.
    arma::mat columns(const arma::uvec& positions) const;
    // The column at one position (a copy).
    arma::vec col(const arma::uword& position) const;
    // Writes the chain's own columns at these positions; a fixed position is
    // an internal fault.
    void set(const arma::uvec& positions, const arma::mat& values);
    // The chain's own storage of the column at a position, to write cells of
    // it in place; a fixed position is an internal fault.
    double* ownColumn(const arma::uword& position);
    // Every column, in position order (a copy).
    arma::mat all() const;

    // The shared columns of the fixed positions.
    const std::shared_ptr<const arma::mat>& fixedColumns() const { return fixed; }

private:
    std::vector<bool> isFixed;
    bool whole = false;
    // Per position, its column in `own` or in `fixed`.
    arma::uvec slot;
    arma::mat own;
    std::shared_ptr<const arma::mat> fixed;
};

}  // namespace telvo::sem
