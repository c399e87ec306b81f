/*
 * Imputes missing outcome values by Metropolis steps on a data matrix that is edited in place.
 * Above level 0 a missing unit spans several data rows, so a row-to-slot map is built first and
 * each later write goes through it. A proposal is written, scored and undone, leaving the data as
 * they were; the accept step then returns a vector and touches only the tuner's counts, so the
 * accepted values reach the matrix only through a further write.
 */
#include "sem/models/kernels/missing_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem::normal_common {

double missingPercent(const arma::uword& nMissing, const double& N) {
    return N > 0 ? 100.0 * nMissing / N : 0.0;
}

// With missingUnits {4, 1} and row units {1, 4, 0, 4}, the result is rows {0, 1, 3} and slots {1,
// 0, 0}. Level 0 gives empty vectors, since its values are written by row directly.
UnitRows missingUnitRows(const unsigned& level, const estimator::cluster& clusters, const arma::uvec& missingUnits) {
    UnitRows out;
    if (level == 0 || missingUnits.is_empty()) return out;
    if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
    const arma::uvec& unitOf = *clusters.rowUnits;
    // One past the last valid slot, so it cannot collide with a real position.
    const arma::uword none = missingUnits.n_elem;
    arma::uvec slotOfUnit(static_cast<arma::uword>(std::max<std::int32_t>(clusters.units, 0)), arma::fill::value(none));
    for (arma::uword k = 0; k < missingUnits.n_elem; ++k) {
        if (missingUnits[k] >= slotOfUnit.n_elem) throw telvo::error_debug("Missing unit out of range.");
        slotOfUnit[missingUnits[k]] = k;
    }
    std::vector<arma::uword> rows, slots;
    for (arma::uword r = 0; r < unitOf.n_elem; ++r) {
        // A row whose unit lies outside the table counts as not missing, whereas a missing unit
        // outside it throws above.
        const arma::uword k = unitOf[r] < slotOfUnit.n_elem ? slotOfUnit[unitOf[r]] : none;
        if (k == none) continue;
        rows.push_back(r);
        slots.push_back(k);
    }
    out.rows = arma::uvec(rows);
    out.slots = arma::uvec(slots);
    return out;
}

void writeUnitValues(arma::mat& data, const arma::uword& column, const UnitRows& units, const arma::vec& values) {
    for (arma::uword j = 0; j < units.rows.n_elem; ++j) data(units.rows[j], column) = values[units.slots[j]];
}

void writeMissing(const MissingValues& m, arma::mat& data, const arma::vec& values) {
    arma::vec inverse;
    if (!m.yTransform.identity) inverse = m.yTransform.inv(values);
    // Binds to one of two named vectors, so the identity case copies nothing.
    const arma::vec& out = m.yTransform.identity ? values : inverse;
    const arma::uword c = m.model.outcomes[0];
    if (m.model.level == 0) {
        for (arma::uword k = 0; k < m.missingRows.n_elem; ++k) data(m.missingRows[k], c) = out[k];
    } else {
        writeUnitValues(data, c, m.missingUnitRows, out);
    }
    // Must follow the outcome write, because the link derives its column from the values now in
    // data.
    if (m.centering) {
        if (m.model.level == 0)
            m.centering->update(data);
        else
            m.centering->update(data, m.clusterIndex);
    }
}

arma::vec proposedLikelihoods(const MissingValues& m, arma::mat& data, const arma::vec& proposal) {
    // The likelihoods of the proposals are evaluated with the proposals
    // written into the data in place; the outcome column and the column that
    // the centring link derives from it are restored afterwards, which gives
    // the values of a copy without copying the matrix.
    const arma::uword c = m.model.outcomes[0];
    const arma::vec saved = data.col(c);
    arma::vec savedTarget;
    if (m.centering && m.centering->hasTarget) savedTarget = data.col(m.centering->target);
    writeMissing(m, data, proposal);
    // Stored as a vector of its own before the outcome column is put back, so the scores stay
    // those of the proposal.
    const arma::vec ll = m.valueLL->logLikelihood(data, m.model.level).elem(m.missingRows);
    data.col(c) = saved;
    if (m.centering) {
        // Above level 0 the link takes one value per unit, as in
        // writeMissing; the data rows would not fit its units.
        if (m.model.level == 0)
            m.centering->update(data);
        else
            m.centering->update(data, m.clusterIndex);
        // Comes after the update so that the saved column overrides whatever the update wrote
        // there.
        if (!savedTarget.is_empty()) data.col(m.centering->target) = savedTarget;
    }
    return ll;
}

arma::vec acceptMissing(const MissingValues& m, const arma::vec& yMissing, const arma::vec& proposal,
                        const arma::vec& d) {
    const arma::uword nMiss = m.missingRows.n_elem;
    // Drawn for every value up front, so the number of uniforms used does not depend on d.
    const arma::vec u = m.model.rng->runif(static_cast<int>(nMiss));
    arma::vec values = yMissing;
    for (arma::uword k = 0; k < nMiss; ++k)
        if (std::log(u[k]) <= d[k]) {
            values[k] = proposal[k];
            ++m.imputeTuner.accepted;
        }
    m.imputeTuner.tried += static_cast<std::uint32_t>(nMiss);
    return values;
}

}  // namespace telvo::sem::normal_common
