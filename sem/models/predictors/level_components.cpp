/*
 * Keeps one column per covariate position, split between a matrix of the chain's own and a shared
 * read-only one, or all copied into the own matrix when whole. The constructor builds the slot
 * table that maps a position to its storage column; writes go through it, as do reads unless
 * whole. Fixed positions are refused by both write paths.
 */
#include "sem/models/predictors/level_components.hpp"

#include <utility>

#include "app/error.hpp"
#include "data/column_view.hpp"

namespace telvo::sem {

LevelComponents::LevelComponents(const arma::uword& rows, const std::vector<bool>& fixedPosition,
                                 std::shared_ptr<const arma::mat> shared, const bool& wholeCopy)
    : n_rows(rows), n_cols(fixedPosition.size()), isFixed(fixedPosition), whole(wholeCopy),
      slot(fixedPosition.size()), fixed(std::move(shared)) {
    arma::uword ownCount = 0, fixedCount = 0;
    // Own and fixed columns are numbered separately: flags fixed, own, fixed give slots 0, 0, 1.
    for (arma::uword q = 0; q < n_cols; ++q) slot[q] = isFixed[q] ? fixedCount++ : ownCount++;
    if (!fixed || fixed->n_rows != rows || fixed->n_cols != fixedCount)
        throw telvo::error_debug("Shared level components of another size.");
    if (!whole) {
        own.zeros(rows, ownCount);
        return;
    }
    own.zeros(rows, n_cols);
    for (arma::uword q = 0; q < n_cols; ++q) {
        // slot still points into the shared matrix here; the next line turns it into the position
        // itself, so the copy must come first.
        if (isFixed[q]) own.col(q) = fixed->col(slot[q]);
        slot[q] = q;
    }
}

arma::mat LevelComponents::columns(const arma::uvec& positions) const {
    bool allOwn = true, allFixed = true;
    for (const arma::uword q : positions) {
        if (q >= n_cols) throw telvo::error_debug("A level component beyond the covariates.");
        (isFixed[q] ? allOwn : allFixed) = false;
    }
    // In a whole copy, positions and storage columns coincide, so no translation is needed.
    if (whole) return telvo::columnView(own, positions);
    if (allOwn) return telvo::columnView(own, slot.elem(positions));
    if (allFixed) return telvo::columnView(*fixed, slot.elem(positions));
    arma::mat out(n_rows, positions.n_elem);
    for (arma::uword k = 0; k < positions.n_elem; ++k) {
        const arma::uword q = positions[k];
        // Mixed positions lie in two matrices, so no single view can cover them and each column is
        // copied in the order asked for.
        arma::arrayops::copy(out.colptr(k), (isFixed[q] ? *fixed : own).colptr(slot[q]), n_rows);
    }
    return out;
}

arma::vec LevelComponents::col(const arma::uword& position) const {
    return columns(arma::uvec{position});
}

void LevelComponents::set(const arma::uvec& positions, const arma::mat& values) {
    // Every position is checked before anything is written. Fixed ones are refused even in a whole
    // copy, which keeps it equal to the shared columns.
    for (const arma::uword q : positions)
        if (q >= n_cols || isFixed[q]) throw telvo::error_debug("A fixed level component written.");
    own.cols(slot.elem(positions)) = values;
}

double* LevelComponents::ownColumn(const arma::uword& position) {
    if (position >= n_cols || isFixed[position]) throw telvo::error_debug("A fixed level component written.");
    return own.colptr(slot[position]);
}

arma::mat LevelComponents::all() const {
    arma::uvec every(n_cols);
    for (arma::uword q = 0; q < n_cols; ++q) every[q] = q;
    return columns(every);
}

}  // namespace telvo::sem
