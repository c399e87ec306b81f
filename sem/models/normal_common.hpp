#pragma once
// Pieces that the two normal outcome models (telvo::sem::Normal and
// telvo::sem::NormalHev) share word for word: building design matrices from
// columns and computed terms, listing covariance elements, splitting the
// coefficient and random-effect indicators, and filing likelihoods. Each
// model keeps its own state and passes in what a piece reads or writes.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The lower triangle of a symmetric matrix read row by row, appended to out.
void appendLowerTriangle(std::vector<double>& out, const arma::mat& S);

// The columns of D, then the computed terms evaluated on D. O(N (c + t)).
arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes);

// The same terms as evaluateTerms, but when they are one ascending run of
// plain columns the result aliases D's storage instead of copying it: D must
// then outlive the result and keep those columns unchanged while it is read.
arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes);

// mu += sum(Z % U.rows(cluster), 1) without the gathered effects: every row's
// sum over the q terms is formed first, term by term, and added once, the
// order in which the expression evaluates. O(N q).
void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster);

// The percent of the model's N rows that are missing (0 without rows).
double missingPercent(const arma::uword& nMissing, const double& N);

// addIndicator of an outcome model: coefficient indicators split the nBeta
// coefficients into the drawn ones (index) and the shared ones (the rest,
// when any remain); random indicators are cut into one set of columns per
// random level, of the sizes of Sigma.
void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns);

// addLL of an outcome model: the random-effect likelihood or the value one
// takes ownership of ll.
void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL);

// The model's rows of the data: the data itself at level 0 (or without a
// first-row index), else one row per unit of the model's level, copied into
// buffer.
const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer);

// The outcome column of D on the working scale (through t unless it is the
// identity).
arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column);

// Whether phantom terms sit at the outcome's level, or at random level l.
bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns);
bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l);

// Draws the covariance matrix of one random level and its inverse from the
// level's effects. With phantom correlations at the level (`phantomRho`, one
// row per phantom) a draw that leaves the remaining covariance, Sigma minus
// the squared loadings, without a Cholesky factor has no density under the
// current correlations: the previous matrices are kept, which is the exact
// Metropolis step for the restricted conditional.
void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho);

// Whether Sigma less the loadings of correlations `rho` keeps a Cholesky factor.
bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho);

// The data rows that carry a missing unit of a model above level 1: `rows`,
// and for each of them `slots`, the position of its unit in missingUnits.
struct UnitRows {
    arma::uvec rows;
    arma::uvec slots;
};
UnitRows missingUnitRows(const unsigned& level, const estimator::cluster& clusters, const arma::uvec& missingUnits);

// Writes values[k] (one per missing unit) into `column` of every data row of
// the k-th missing unit.
void writeUnitValues(arma::mat& data, const arma::uword& column, const UnitRows& units, const arma::vec& values);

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

// tune of an outcome model: the imputation tuner (when values are missing and
// a likelihood drives their Metropolis step) and the random-effect tuners
// (when random effects are drawn by Metropolis), each unless fixed (kind 1).
void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners);

// tuneResults of an outcome model: the imputation tuner, then the
// random-effect tuners.
tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners);

// compute_Us_LL of an outcome model on D, the model's rows: the log density
// of the random effects of level lvl (lvl >= 1), one value per cluster, net
// of the phantom part when the level has phantom terms (then with the net
// covariance SigmaNet). Random effects held in data columns (effectColumns)
// are read from D.
arma::vec effectsLogLikelihood(const arma::mat& D, const int& lvl, const unsigned& level,
                               const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                               const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                               const std::vector<arma::uvec>& levelColumns,
                               const std::vector<arma::mat>& phantomLambda,
                               const std::vector<arma::uvec>& effectColumns);

}  // namespace telvo::sem::normal_common
