#pragma once
// The interface through which a chain's sampler drives the model of one
// predictor (continuous, ordinal or nominal): imputing its missing values,
// drawing its latent cluster means and its parameters, and answering for its
// (centred) data, deviations and parameter draws.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/proposal_columns.hpp"

#include "sem/tune_results.hpp"

namespace telvo {

// Centring of a predictor or of its latent cluster means.
enum class lm : int {
    none = 0,  // no latent cluster mean (latent means only)
    noc = 1,   // not centred
    cgm = 2,   // centred at the grand mean
    cwc = 3,   // centred within cluster (deviation from the next higher level)
};

namespace convert {
// "none", "noc", "cgm" or "cwc"; throws error_debug for any other value.
std::string to_string(const telvo::lm& mode);
}  // namespace convert

}  // namespace telvo

namespace telvo::sem {

class Estimator;
class LevelComponents;

class Variable {
public:
    Variable(const bool& isMissing, const std::vector<bool>& level, const std::vector<arma::uvec>& xInd,
             arma::uvec yInd, const arma::uvec& dataInd, const unsigned& nLvl, const unsigned& mLvl,
             const bool& nominal, const int& type);

    // Level-k values (k >= 1, the latent cluster means) scored against the
    // outcome models; Xk and Xkm1 are the predictors of levels k and k - 1.
    // The methods that score proposals against the outcome models write them
    // into `data` in place and restore it before they return.
    virtual void drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols,
                               unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) = 0;
    // The same from the predictor model alone.
    virtual void drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) = 0;
    // Latent data at the variable's own level (ordinal and nominal kinds).
    virtual void drawComponent(const arma::mat& X0) = 0;
    // Coefficients and variance of the level-k component.
    virtual void drawParam(unsigned k, const arma::mat& Xk) const = 0;
    // The predictors of the level-k component never change over the run
    // (fixed covariates alone), so their cross products are formed once.
    virtual void holdPredictors(unsigned k) = 0;
    virtual void drawImputation(const arma::mat& X0) = 0;
    virtual void drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) = 0;
    // After drawImputation: writes the deviations and the data values of the
    // imputed cells alone into the variable's column of its level matrix and
    // of `data`, where every other cell of both already holds its current
    // value (`dataCurrent`: the passes before kept the centred data column
    // current). Returns false, writing nothing, where it cannot; the caller
    // then writes the whole columns.
    virtual bool writeImputed(LevelComponents& levelMatrix, arma::mat& data, bool dataCurrent) const = 0;
    virtual void drawGrandMean(const arma::mat& Xg) = 0;
    virtual void drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                               const arma::uvec& meanCols) = 0;
    virtual ~Variable() = 0;
    virtual unsigned grandMeanLevel() const = 0;
    virtual arma::mat deviation(unsigned k) const = 0;
    virtual bool isDeviation(unsigned k) const = 0;
    virtual arma::mat data() const = 0;
    virtual arma::mat uncenteredData() const = 0;
    virtual arma::mat uncenteredLevelData() const = 0;
    virtual arma::vec params() const = 0;
    virtual unsigned numParams() const = 0;
    virtual unsigned n_estimated() const = 0;
    virtual unsigned numThresh() const = 0;
    virtual void tune(bool withOutcomes) = 0;
    virtual tune_results tuneResults() const = 0;
    virtual arma::mat latentMeans() const = 0;
    virtual arma::mat getLatent() const = 0;
    virtual std::vector<const double*> sd() const = 0;
    virtual std::vector<const double*> sdLatentMeans() const = 0;
    virtual double getMissingPercent() const = 0;
    virtual std::function<void(const arma::mat&)> setScoreFunction() = 0;
    virtual std::function<arma::mat()> dataFunction() const = 0;
    virtual void print_debug(std::ostream& out) const = 0;

    bool isMissing;
    // Per relative level 0 .. nLvl: set where the variable has no latent mean.
    std::vector<bool> level;
    // Per relative level: the level-matrix columns of the component's predictors.
    std::vector<arma::uvec> xInd;
    // The variable's own column(s) in every level matrix.
    arma::uvec yInd;
    // The variable's column(s) in the working data matrix.
    arma::uvec dataInd;
    std::uint32_t nLvl;
    std::uint32_t mLvl;
    bool nominal;
    std::int32_t type;
    telvo::lm varCentered;
    telvo::lm clmCentered;

protected:
    // The dump shared by every predictor model.
    void printCommon(std::ostream& out) const;
};

}  // namespace telvo::sem
