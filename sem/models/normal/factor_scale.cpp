/*
 * Turns the NormalScale regression into a model whose outcome column is latent. Construction
 * passes every unit as missing and sets up the random-walk step; tuning and its report then work
 * on that one step. Output goes from latent through compute_latent, which puts the factor's values
 * ahead of the inherited random effects.
 */
#include "sem/models/normal/factor_scale.hpp"

#include <cmath>

#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/tuning.hpp"

namespace telvo::sem {

// Outcome is a virtual base, so this class initialises it directly, and the arguments given here,
// latent type and missing true, are the ones that count.
FactorScale::FactorScale(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
                         const std::vector<estimator::compute>& fixedComputes,
                         const std::vector<arma::uvec>& randomColumns,
                         const std::vector<std::vector<estimator::compute>>& randomComputes,
                         const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                         const estimator::cluster& clusters, const int* priors, const bool& resid,
                         const bool& intercept, const std::vector<unsigned>& randIntercept, const bool& lagged)
    : estimator::Outcome(parent, telvo::data::type::latent, arma::uvec{column}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, true),
      NormalScale(parent, normal_common::everyUnit(lvl, clusters), column, fixedColumns, fixedComputes,
                  randomColumns, randomComputes, phantomColumns, nLevels, lvl, clusters, priors, resid, intercept,
                  randIntercept),
      hasLag(lagged) {
    // Assigned in the body, after NormalScale's constructor has finished, so these settings hold
    // whatever that constructor assigned.
    type = telvo::data::type::latent;
    missing = true;
    // The random-walk step of the values: multiplier sqrt(5), reported as a
    // latent imputation.
    imputeTuner = tune_obj::step(std::sqrt(5.0), 4);
}

void FactorScale::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (kind == estimator::indicator_coefficients) NormalScale::addIndicator(index, kind);
}

void FactorScale::tune() { normal_common::tuneLatentValues(imputeTuner); }

tune_results FactorScale::tuneResults() const { return tune_results("", {imputeTuner}); }

// Constant rather than counted, since the constructor lists every unit as missing.
double FactorScale::getMissingPercent() const { return 100.0; }

std::vector<double> FactorScale::getMissingPercents() const { return {getMissingPercent()}; }

// The qualified call avoids recursing into this method; with two effect columns the result has
// three, values first.
arma::mat FactorScale::compute_latent(const arma::mat& D) const {
    return arma::join_rows(D.col(outcomes[0]), NormalScale::compute_latent(D));
}

arma::mat FactorScale::latent(const arma::mat& data) const {
    // The lambda resolves to this class's compute_latent, which keeps the values column in the
    // output.
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_latent(D); });
}

}  // namespace telvo::sem
