#pragma once
// Unit rows and levels: the rows of a model's level (the data itself at
// level 0, else one row per unit), the number of rows and of clusters at each
// step of the cluster index above the level, the cluster of every row at
// those steps, and results expanded from the units to the data rows. Used by
// every family: the normal, probit, Polya-Gamma and variance models, the
// factors and the multivariate blocks.

#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The number of clusters at step k above a model's level: the count the
// cluster index keeps for that step, else the size of its selector; 0 for a
// step the index does not have.
arma::uword clusterCount(const estimator::cluster& clusters, const arma::uword& k);

// N, the rows of a model's level: those of its first row-to-cluster map, or
// the units of the cluster index when the model has no random levels.
arma::uword rowCount(const estimator::cluster& clusters, const std::vector<arma::uvec>& rowCluster);

// The model's rows of the data: the data itself at level 0 (or without a
// first-row index), else one row per unit of the model's level, copied into
// buffer.
const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer);

// The steps of the cluster index above the model's level. For a model above
// level 1 the index's row-cluster list leads with the data rows' own units,
// which is no step: stepCount skips it, and stepRows (k) is the cluster of
// every data row at step k.
arma::uword stepCount(const unsigned& level, const estimator::cluster& clusters);
const arma::uvec& stepRows(const unsigned& level, const estimator::cluster& clusters, const arma::uword& k);

// A result with one row per row of the model's level expanded to one row per
// data row (each data row gets the row of its unit); unchanged at level 0.
arma::mat toDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& unitRows);

// compute (a read-out such as predicted values) evaluated on the model's rows
// and given to every data row of each unit; at level 0 on the data itself.
template <class Compute>
arma::mat atDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                     Compute compute) {
    if (level == 0) return compute(data);
    arma::mat buffer;
    return toDataRows(level, clusters, compute(modelRows(level, clusters, data, buffer)));
}

// The cluster of every row of the model's level at every step above it.
std::vector<arma::uvec> rowClusters(const unsigned& level, const estimator::cluster& clusters);

// The random effects U of step k (one row per cluster of that step) for the
// rows of one occasion of the lag series, which hold one row per cluster of
// step 0 in cluster order: U itself at step 0; at a step above it, for every
// step-0 cluster the row of the cluster that holds it (a person's region).
arma::mat occasionEffects(const arma::mat& U, const estimator::cluster& clusters, const arma::uword& k);
// The same without the copy: U itself at step 0, else its rows written into
// scratch, whose memory is reused when it has the size already.
const arma::mat& occasionEffects(const arma::mat& U, const estimator::cluster& clusters, const arma::uword& k,
                                 arma::mat& scratch);

// Every unit of the model's level (0 .. n - 1): the rows a latent factor
// draws, being missing for all of them.
arma::uvec everyUnit(const unsigned& level, const estimator::cluster& clusters);

}  // namespace telvo::sem::normal_common
