#pragma once
// The predictor model of one continuous or latent variable: a hierarchy of
// normal level components from the variable's own level up to the highest
// level at which it has a latent cluster mean, with a grand mean on top. A
// unit's value at relative level k is its cluster's value at level k + 1 plus
// a regression on the level's predictors plus a normal residual.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/predictors/component.hpp"
#include "sem/models/predictors/predictor_common.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class OneVar : public virtual Variable, public PredictorCommon<OneVar> {
public:
    using selector = telvo::sem::estimator::cluster::selector;

    OneVar(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
           const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
           const std::vector<const std::uint32_t*>& clusterCounts, const std::vector<const arma::uvec*>& clusterOf,
           const std::vector<const selector*>& selectors, const unsigned& levels, const int& type,
           const arma::uvec& dataInd, const std::vector<const arma::uvec*>& expandRows,
           const std::vector<bool>& level, const int& prior, const std::vector<double>& start);

    // Metropolis move of the level-k latent means, one decision per unit,
    // scored by the outcome set. O(2 likelihood passes).
    void drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols, unsigned k,
                       const arma::mat& Xk, const arma::mat& Xkm1) override;
    // Gibbs draw of the level-k latent means. O(n_{k-1} + n_k p).
    void drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) override;
    void drawComponent(const arma::mat& X0) override;
    void drawImputation(const arma::mat& X0) override;
    void drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) override;
    bool writeImputed(LevelComponents& levelMatrix, arma::mat& data, bool dataCurrent) const override;
    void drawGrandMean(const arma::mat& Xg) override;
    void drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                       const arma::uvec& meanCols) override;
    std::vector<const double*> sd() const override;
    std::vector<const double*> sdLatentMeans() const override;
    arma::mat deviation(unsigned k) const override;
    arma::mat data() const override;
    // The level-0 scores at the data rows, read in place.
    arma::mat uncenteredData() const override;
    arma::vec params() const override;
    void tune(bool all) override;
    arma::mat latentMeans() const override;
    // The latent means of the levels above alone: the variable's own values
    // are its data, not latent.
    arma::mat getLatent() const override;
    double getMissingPercent() const override;
    std::function<void(const arma::mat&)> setScoreFunction() override;
    ~OneVar() override;

    // Refreshes the total variance of level k (residual plus the part the
    // level's predictors explain) and the standard deviations that
    // conditional effects read.
    void variances(const unsigned& k, const arma::mat& Xk);

    std::shared_ptr<telvo::Random> rng;
    double grandMean;
    std::vector<double> levelVariances;
    std::vector<std::unique_ptr<Component>> components;
    arma::uvec missingRows;
    std::vector<const arma::uvec*> clusterOf;
    std::vector<const std::uint32_t*> clusterCounts;
    std::vector<const selector*> selectors;
    std::vector<const arma::uvec*> expandRows;
    std::vector<arma::vec> clusterSizes;
    std::uint32_t nParams;
    std::vector<tune_obj> tuneObjs;
    std::uint32_t meanLevel;
    double varSd;
    std::vector<double> latentMeanSds;
    arma::mat missingX;
    // The imputation step's vectors over the missing rows.
    struct ImputationWork {
        arma::vec above, mean, current, proposal, normals;
    } work;
    // Set once the level-0 scores may be replaced whole from outside (the
    // variable is an outcome too): its cells are then written whole.
    bool outsideScores = false;

private:
    friend class PredictorCommon<OneVar>;

    // Number of components.
    unsigned K() const { return static_cast<unsigned>(components.size()); }
    // The values above level k at the rows of level k: the next level's scores
    // of each unit's cluster, or the grand mean at the top.
    arma::mat upper(unsigned k) const;
    // The values above level 0 at the given level-0 rows, into out.
    void upperAt(const arma::uvec& rows, arma::vec& out) const;
    // X0 at the missing rows: gathered once where the level's predictors are
    // held, on each call otherwise.
    const arma::mat& missingPredictors(const arma::mat& X0);
    // Level-k rows taken to the data rows.
    arma::mat expand(unsigned k, const arma::mat& values) const;
    // Mean and variance of the full conditional of every level-k unit.
    void conditional(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1, arma::vec& M, arma::vec& V) const;
};

}  // namespace telvo::sem
