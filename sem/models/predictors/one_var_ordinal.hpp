#pragma once
// The predictor model of one ordinal or binary variable: a probit latent
// variable cut into categories by thresholds at its own level, normal
// components for its latent cluster means above, and a latent grand mean.
// Outcome models see its category values and its latent means mapped back to
// the category scale.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/predictors/component.hpp"
#include "sem/models/predictors/predictor_common.hpp"
#include "sem/models/predictors/ord_component.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class OneVarOrdinal : public virtual Variable, public PredictorCommon<OneVarOrdinal> {
public:
    using selector = telvo::sem::estimator::cluster::selector;

    OneVarOrdinal(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
                  const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
                  const std::vector<const std::uint32_t*>& clusterCounts,
                  const std::vector<const arma::uvec*>& clusterOf, const std::vector<const selector*>& selectors,
                  const unsigned& levels, const int& type, const arma::uvec& dataInd,
                  const std::vector<const arma::uvec*>& expandRows, const std::vector<bool>& level,
                  const int& prior, const std::vector<double>& start);

    void drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols, unsigned k,
                       const arma::mat& Xk, const arma::mat& Xkm1) override;
    void drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) override;
    void drawComponent(const arma::mat& X0) override;
    void drawImputation(const arma::mat& X0) override;
    void drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) override;
    void drawGrandMean(const arma::mat& Xg) override;
    void drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                       const arma::uvec& meanCols) override;
    std::vector<const double*> sd() const override;
    std::vector<const double*> sdLatentMeans() const override;
    arma::mat deviation(unsigned k) const override;
    arma::mat data() const override;
    arma::vec params() const override;
    unsigned numThresh() const override;
    void tune(bool all) override;
    // The model's records, then the thresholds' records.
    tune_results tuneResults() const override;
    arma::mat latentMeans() const override;
    double getMissingPercent() const override;
    std::function<void(const arma::mat&)> setScoreFunction() override;
    ~OneVarOrdinal() override;

    // Deviation of relative level k on the category scale.
    arma::mat dev(unsigned k) const;
    // Expected category values of latent means m of relative level k.
    arma::mat latentMeanLink(const arma::vec& m, int k) const;

    std::shared_ptr<telvo::Random> rng;
    double grandMean;
    double codeMean;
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
    bool externalScore;

    // Prior variance of the latent grand mean (DEBUG categorical_prior).
    static double muPrior;

private:
    friend class PredictorCommon<OneVarOrdinal>;

    unsigned R() const { return static_cast<unsigned>(components.size()); }
    OrdComponent& ordinal() const { return dynamic_cast<OrdComponent&>(*components[0]); }
    arma::mat upper(unsigned k) const;
    arma::mat expand(unsigned k, const arma::mat& values) const;
    void conditional(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1, arma::vec& M, arma::vec& V) const;
    // Total latent variance of level k, refreshed only under centring.
    void refresh(unsigned k, const arma::mat& X);
    // Whether the outcome models see nothing of the variable but its
    // categories (no centring, no latent cluster means), so that the
    // level-0 draw may move its latent location with the thresholds.
    bool categoriesOnly() const;

    // Work space of the level-0 move, kept across iterations: the design with
    // a column of ones for the location shift, its coefficients and the move's
    // priors (only the grand mean's entry changes between iterations).
    arma::mat newtonDesign;
    arma::vec newtonCoefficients;
    probit::NewtonMove newtonMove;
};

}  // namespace telvo::sem
