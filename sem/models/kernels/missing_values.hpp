#pragma once
// Missing values and their write-back: the outcome model state that writes
// missing values into the data (MissingValues), the data rows that carry a
// missing unit of a model above level 1, the writing of drawn values and the
// scoring and accepting of proposals for them, and the percent missing. Used
// by the normal, probit and Polya-Gamma models and the multivariate blocks.

#include <memory>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The percent of the model's N rows that are missing (0 without rows).
double missingPercent(const arma::uword& nMissing, const double& N);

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

// What writes a model's missing outcome values into the data and scores
// proposals for them, gathered by missingOf from the state the models hold
// under the same names (references only, for one call).
struct MissingValues {
    estimator::Outcome& model;
    const estimator::cluster& clusterIndex;
    const arma::uvec& missingRows;
    const UnitRows& missingUnitRows;
    const estimator::transform& yTransform;
    const std::unique_ptr<estimator::covariate_link>& centering;
    const std::unique_ptr<estimator::likelihood>& valueLL;
    tune_obj& imputeTuner;
};

template <class Model>
MissingValues missingOf(Model& m) {
    return {m, m.clusterIndex, m.missingRows, m.missingUnitRows, m.yTransform, m.centering, m.valueLL, m.imputeTuner};
}

// Writes the values of the missing rows (on the working scale) into the
// outcome column and refreshes the columns that depend on it.
void writeMissing(const MissingValues& m, arma::mat& data, const arma::vec& values);

// valueLL at the missing rows with `proposal` written into the data; the
// outcome column and the centring link's target are restored afterwards.
arma::vec proposedLikelihoods(const MissingValues& m, arma::mat& data, const arma::vec& proposal);

// The accept step of the random-walk imputation: one uniform per missing
// value, proposal k taken where log u <= d[k]; counted in imputeTuner.
arma::vec acceptMissing(const MissingValues& m, const arma::vec& yMissing, const arma::vec& proposal,
                        const arma::vec& d);

}  // namespace telvo::sem::normal_common
