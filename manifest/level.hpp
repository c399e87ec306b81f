#pragma once
// One level of the manifest sweep: the variable models of that level
// (continuous, then ordinal, then nominal, each in working-column order), the
// level's cluster structure above it, the layout of its manifest-mean columns
// and the tuning of the ordinal threshold steps every 50 sweeps.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "manifest/data.hpp"
#include "manifest/nom_var.hpp"
#include "manifest/ord_var.hpp"
#include "manifest/var.hpp"

namespace telvo::manifest {

class MI;

class Level {
public:
    // Builds level index + 1 from the sampler's current state; identifiers
    // holds one row per unit of this level and one column per level above.
    Level(MI& mi, int index, const arma::mat& identifiers);

    // Runs every model once, refreshing the manifest cluster means of each
    // model's variable right after it, then tunes at every 50th sweep.
    void oneRep();
    // The cluster means of the columns cols of levelMatrix at every level
    // above, one row per unit; own column i at level t is column i * D + t.
    arma::mat updateMeans(const arma::mat& levelMatrix, const arma::uvec& cols) const;
    void setMnVec(const arma::uvec& cols);
    // The working columns this level imputes, model by model.
    arma::Col<std::int32_t> getY() const;
    arma::Col<std::int32_t> getYmns() const;

    arma::vec getParam() const;
    std::int32_t modelCount() const;
    // The model at a position of the concatenation vars, ordVars, nomVars.
    const Var& model(int position) const;
    std::int32_t getBCount(int position) const;
    std::int32_t getTCount(int position) const;
    std::int32_t getNCount(int position) const;
    arma::uvec getX(int position) const;
    std::vector<arma::uvec> getZ(int position) const;
    double getMissingDataRate(int position) const;
    // Under MICE the first own column of every model with no more observed
    // rows than coefficients.
    std::vector<std::int32_t> checkMICE() const;

    MI* mi = nullptr;
    std::vector<Var> vars;
    std::vector<OrdVar> ordVars;
    std::vector<NomVar> nomVars;
    std::vector<arma::uvec> ownMeanCols;
    std::vector<arma::uvec> meanPredictorCols;
    std::int32_t tuneCount = 0;
    std::int32_t meanCursor = 0;
    std::vector<ClusterRows> clusterRows;
    std::vector<std::int32_t> clusterCounts;
    std::int32_t levelsAbove = 0;
    std::int32_t levelNumber = 1;
    // Units of this level (rows of its level matrix).
    std::int32_t nRows = 0;

private:
    // Writes the cluster means of cols of M into the columns target of R.
    void refreshMeans(const arma::mat& M, const arma::uvec& cols, arma::mat& R, const arma::uvec& target) const;
    void tune();
};

}  // namespace telvo::manifest
