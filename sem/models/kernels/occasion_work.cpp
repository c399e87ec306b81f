/*
 * Keeps a row-per-series copy of the data for every occasion, and forms the mean of one occasion's
 * rows from it. The constructor only decides whether blocks are held; follow() fills them and
 * marks one data matrix as their source, set() mirrors later cell writes, and release() ends that.
 * In between, occasionRows() hands out a block in place of gathering rows, and its result is the
 * kind of matrix occasionMean() takes as D.
 */
#include "sem/models/kernels/occasion_work.hpp"

#include <algorithm>

#include "sem/models/kernels/level_rows.hpp"

namespace telvo::sem::normal_common {

OccasionBlocks::OccasionBlocks(const estimator::cluster& clusters) {
    if (clusters.selectors.empty() || clusters.iselectors.empty()) return;
    series = clusters.selectors[0];
    table = clusters.iselectors[0];
    if (series == nullptr || table == nullptr) return;
    const arma::uword P = static_cast<arma::uword>(table->clusters), T = table->maxSize;
    const arma::uvec& members = *series->members;
    // Series of 1, 1 and 10 rows give T P = 30 against 2 N = 24, so nothing is held.
    if (P == 0 || series->count.size() != P || T * P > 2 * members.n_elem) return;
    held = true;
    // Highest data row used, plus one: follow() refuses a matrix with fewer rows, which the fill
    // would read past.
    dataRows = members.max() + 1;
    blocks.resize(T);
}

bool OccasionBlocks::serves(const estimator::cluster& clusters, const arma::mat& data) const {
    // Both tests compare addresses, not contents: an equal copy of the data is not served.
    return source == &data && !clusters.iselectors.empty() && clusters.iselectors[0] == table;
}

void OccasionBlocks::follow(const arma::mat& data) {
    // Cleared first and set again only after the fill, so an early return leaves blocks that serve
    // nobody.
    source = nullptr;
    if (!held || data.n_rows < dataRows) return;
    const arma::uword P = static_cast<arma::uword>(table->clusters), T = blocks.size();
    for (arma::mat& block : blocks) block.set_size(P, data.n_cols);
    const arma::uvec& members = *series->members;
    std::vector<double*> to(T);
    // Column by column in the order of the series' rows: one pass over each
    // column of the data, writing the T blocks side by side.
    for (arma::uword c = 0; c < data.n_cols; ++c) {
        const double* from = data.colptr(c);
        for (arma::uword j = 0; j < T; ++j) to[j] = blocks[j].colptr(c);
        for (arma::uword l = 0; l < P; ++l) {
            const arma::uword start = static_cast<arma::uword>(series->start[l]);
            const arma::uword end = start + static_cast<arma::uword>(series->count[l]) - 1;
            // With start 4 and count 2, end is 5, so occasion 3 reads members[5], the series' last
            // row.
            for (arma::uword j = 0; j < T; ++j) to[j][l] = from[members[std::min(start + j, end)]];
        }
    }
    source = &data;
}

void OccasionBlocks::set(const arma::uword& occasion, const arma::uword& l, const arma::uword& column,
                         const double& v) {
    // The data cell itself is the caller's to write; outside a draw the blocks may go stale, since
    // follow() refills them.
    if (source == nullptr) return;
    blocks[occasion](l, column) = v;
    // A series' last row stands in for it at every later occasion.
    if (occasion + 1 == static_cast<arma::uword>(series->count[l]))
        for (arma::uword j = occasion + 1; j < blocks.size(); ++j) blocks[j](l, column) = v;
}

const arma::mat& occasionRows(OccasionWork& work, const arma::mat& data, const estimator::cluster& clusters,
                              const unsigned& occasion) {
    // Filled even when a block serves, as callers may read work.index either way.
    work.index = clusters.sel_(0, static_cast<int>(occasion));
    for (const std::shared_ptr<const OccasionBlocks>& b : work.blocks)
        if (b->serves(clusters, data)) return b->rows(occasion);
    // Overwrites the rows an earlier call gathered, so a reference to them shows the new occasion.
    work.rows = data.rows(work.index);
    return work.rows;
}

void occasionMean(OccasionWork& work, const estimator::Outcome& m, const arma::mat& D, const arma::vec& beta,
                  const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& effectColumns,
                  const estimator::cluster& clusters, HeldDesign* heldFixed, std::vector<HeldDesign>* heldRandom,
                  arma::vec& mu) {
    const arma::mat X = heldFixed ? heldOrScratch(*heldFixed, work.fixedDesign, D, m.fixedPredictors, m.computes)
                                  : designView(D, m.fixedPredictors, m.computes, work.fixedDesign);
    mu = X * beta;
    for (unsigned l = 0; l < m.levels; ++l) {
        // A level beyond the end of effectColumns, or with an empty entry, takes its effects from
        // Us.
        const bool inData = l < effectColumns.size() && !effectColumns[l].is_empty();
        if (inData) work.effects = D.cols(effectColumns[l]);
        const arma::mat& U = inData ? work.effects : occasionEffects(Us[l], clusters, l, work.effects);
        const arma::uvec& columns = m.randomPredictors[l];
        const std::vector<estimator::compute>& computes = m.randomComputes[l];
        const arma::mat Z = heldRandom && l < heldRandom->size()
                                ? heldOrScratch((*heldRandom)[l], work.randomDesign, D, columns, computes)
                                : designView(D, columns, computes, work.randomDesign);
        // Row sums of the elementwise product: Z row (1, 2) with U row (0.5, 0.25) adds 1. It must
        // be taken before the next level reuses the effects and randomDesign scratch.
        work.part = arma::sum(Z % U, 1);
        mu += work.part;
    }
}

}  // namespace telvo::sem::normal_common
