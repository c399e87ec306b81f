#pragma once
// The rows of one occasion of a lag series, as the lag terms read them. Every
// iteration a lag controller folds the terms of each occasion in turn, several
// per occasion, each on the P rows of one occasion (P the series, one row per
// series); in data sorted by series those rows lie one in every T (T the
// occasions), so that gathering them reads all of the data every time.
//
// OccasionBlocks holds the rows of every occasion of one set of series,
// filled in the data's own order when a controller of those series starts
// its draw and kept in step with the values it writes until it ends; while it
// draws, a term reads its occasion's rows from there. OccasionWork is one
// model's work space for its lag terms: the rows it gathers where no blocks
// serve, and the matrices and vectors the terms form, which keep their memory
// from one call to the next, so that once they have their sizes the terms
// allocate nothing of that size but their results. Used by the normal and
// probit models (through lagForm and their own terms), the multivariate
// blocks and the lag controllers; each model holds its own work space and
// every chain its own blocks, so one thread uses them at a time.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

class OccasionBlocks {
public:
    // For the series of step 0 of `clusters` (whose members are data rows).
    // Where the series are so unequal that the blocks would take more than
    // twice the room of the data (T P > 2 N), none are held and every term
    // gathers its rows.
    explicit OccasionBlocks(const estimator::cluster& clusters);

    // Whether these are the rows of the series of step 0 of `clusters` in
    // `data`, followed by a draw now.
    bool serves(const estimator::cluster& clusters, const arma::mat& data) const;
    // Fills every block from data, O(T P c) in the order of the data, and
    // follows its cells until release.
    void follow(const arma::mat& data);
    void release() { source = nullptr; }
    // Whether a draw follows the data now.
    bool following() const { return source != nullptr; }
    // The data cell of series l at `occasion` in `column` now holds v: every
    // block that holds that row takes it too (those of later occasions for a
    // series' last row). O(1) but for a last row.
    void set(const arma::uword& occasion, const arma::uword& l, const arma::uword& column, const double& v);
    // The rows of `occasion`: row l is the row of series l at that occasion
    // (its last row for a series that ends before it).
    const arma::mat& rows(const unsigned& occasion) const { return blocks[occasion]; }

private:
    const estimator::cluster::selector* series = nullptr;
    const estimator::cluster::iselector* table = nullptr;
    bool held = false;
    std::vector<arma::mat> blocks;
    // The rows of the data the series hold.
    arma::uword dataRows = 0;
    const arma::mat* source = nullptr;
};

struct OccasionWork {
    // The data row of every series at the occasion (its last row for a
    // series that ends before it), and those rows of the data where no
    // blocks serve.
    arma::uvec index;
    arma::mat rows;
    // The blocks of the series of the controllers whose terms the model gives.
    std::vector<std::shared_ptr<const OccasionBlocks>> blocks;
    // A fixed or random design on the rows that is not one run of data
    // columns, and the effects of a random level for the rows.
    arma::mat fixedDesign;
    arma::mat randomDesign;
    arma::mat effects;
    // One random level's part of the mean.
    arma::vec part;
    // The mean of the rows and their responses less the mean.
    arma::vec mean;
    arma::vec residual;
};

// The rows of `occasion` of the series of step 0 of `clusters`: the blocks'
// that serve them, else gathered into work.rows (O(P c), c the columns of
// the data); work.index holds their row numbers.
const arma::mat& occasionRows(OccasionWork& work, const arma::mat& data, const estimator::cluster& clusters,
                              const unsigned& occasion);

// The mean of the rows D of one occasion of the series of the model m,
// written into mu: X beta and, for each random level l, the row sums of
// Z_l % U_l, where U_l holds the effects of the rows' clusters at level l:
// the data columns effectColumns[l] where the model keeps them in the data,
// else the rows of Us[l] of the clusters that hold each series
// (occasionEffects). The designs are the held ones where the model has them
// (heldFixed, heldRandom; null without), else views of D or the work space's
// copies. The numbers of forming each product on its own. O(P (p + q)), p
// and q the fixed and random terms.
void occasionMean(OccasionWork& work, const estimator::Outcome& m, const arma::mat& D, const arma::vec& beta,
                  const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& effectColumns,
                  const estimator::cluster& clusters, HeldDesign* heldFixed, std::vector<HeldDesign>* heldRandom,
                  arma::vec& mu);

}  // namespace telvo::sem::normal_common
