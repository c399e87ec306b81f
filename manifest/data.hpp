#pragma once
// The level-wise data stores of the manifest imputation engine.
//
// Data keeps one matrix of level-1 rows and, for every cluster identifier, an
// aggregated matrix with one row per cluster holding the means of its level-1
// rows. The sweep raises the columns other levels have imputed to a level
// before that level's models run (cluster means) and lowers a level's own
// imputations to the level-1 rows afterwards; only listed columns move.
//
// DataU keeps the random effects of one level of one variable model: one row
// of values per cluster and their expansion to one row per unit.

#include <cstdint>
#include <vector>

#include <armadillo>

namespace telvo::manifest {

// The rows of every cluster of one identifier, in ascending identifier value.
using ClusterRows = std::vector<arma::uvec>;

// The clusters of an identifier column: its distinct values ascending, each
// with its rows ascending. O(N log N).
ClusterRows groupRows(const arma::vec& ids);

class Data {
public:
    Data() = default;
    // Copies the level-1 data and the cluster index and builds every
    // aggregated matrix in full.
    Data(const arma::mat& data, const std::vector<ClusterRows>& clusters);

    // A copy of column j at level k (1: the level-1 rows).
    arma::vec col(const int& j, const int& k) const;
    // Appends the columns to the raise list of identifier a; a < 0 does nothing.
    void misVarsUp(const arma::Col<std::int32_t>& cols, int a);
    // Replaces the lower list of identifier a; a < 0 does nothing.
    void misVarsDown(const arma::Col<std::int32_t>& cols, int a);
    // Rebuilds the aggregated matrix of identifier a from level1. O(N C).
    void convUPLvlAll(int a);
    // Sets the raise-list columns of identifier a's matrix to the current
    // cluster means of level1. O(N k), k listed columns; allocates nothing.
    void convUpLvlCol(int a);
    // Writes the lower-list columns of identifier a's matrix into the level-1
    // rows of every cluster. O(N k); allocates nothing.
    void convDownLvlCol(int a);

    // The matrix of level k: level1 for k = 1, else the aggregate of k - 2.
    arma::mat& levelMatrix(int k) { return k <= 1 ? level1 : levelData[k - 2]; }
    const arma::mat& levelMatrix(int k) const { return k <= 1 ? level1 : levelData[k - 2]; }

    arma::uvec clusterIndex{0};
    std::vector<ClusterRows> clusters;
    arma::mat level1;
    std::vector<arma::mat> levelData;
    std::vector<arma::uvec> downVars;
    std::vector<arma::uvec> upVars;
    std::int32_t nCols = 0;
};

class DataU {
public:
    DataU() = default;
    // values: one row per cluster; clusterRows: the unit rows of each cluster;
    // nRows: the units of the expansion.
    DataU(const arma::mat& values, const ClusterRows& clusterRows, int nRows);

    // Row i of the per-cluster values; the expansion is stale until update().
    void row(const int& i, const arma::rowvec& m);
    // Expands the per-cluster values to the unit rows. O(N q).
    void update();

    std::int32_t nRows = 0;
    ClusterRows clusterRows;
    std::int32_t nCols = 0;
    arma::mat byRow;
    arma::mat byCluster;
};

}  // namespace telvo::manifest
