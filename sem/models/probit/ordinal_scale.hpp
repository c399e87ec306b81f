#pragma once
// The ordinal probit outcome model whose latent residual variance is one value
// per unit of its level:
//     y*_i = x_i beta + sum_l z_il u_l + e_i,   e_i ~ N(0, v_i),
// with v_i the variance that a linked log-variance model (LogScale) gives the
// unit, or, inside a multivariate residual block, the block's conditional
// variance; the thresholds 0 = tau_0 < tau_1 < ... fix the categories as in
// telvo::sem::Ordinal. The variance model carries no free intercept (the
// set-up refuses one), so a unit whose variance predictors are all 0 has
// variance 1, which identifies the latent scale.
//
// One iteration draws what Ordinal draws, every step on the units' own
// scales: the thresholds (category probabilities at (tau - eta_i) / sqrt(v_i)),
// the latent responses, the coefficients under a flat prior and the random
// effects weighted by 1 / v_i, the covariance matrices, then the variance
// model's coefficients on the latent residuals. Phantom variables and labelled
// random effects are refused. The latent mechanics and the regression steps
// are Ordinal's (probit_latent) and the shared kernels with a variance per
// row (kernels/: coefficients, random_effects, autosolver_forms,
// conjugate_draws, marginal_likelihoods).

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/probit/ordinal.hpp"

namespace telvo::sem {

class LogScale;

class OrdinalScale : public Ordinal {
public:
    // The arguments of Ordinal, with the same meaning; the residual-variance
    // selector and flag are kept and not used.
    OrdinalScale(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
                 const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
                 const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                 const std::vector<std::vector<estimator::compute>>& randomComputes,
                 const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                 const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                 const bool& hasIntercept, const std::vector<unsigned>& randomIntercept);

    // Links the variance model: inside a block the block takes it, otherwise
    // the model keeps it and installs its own log-likelihood as the variance
    // model's likelihood callback.
    void addLogScale(LogScale* model);
    // One variance per row of D (the rows given: the model's units).
    arma::vec residVar(const arma::mat& D) const;
    // One variance per unit of the model's level, from the whole data matrix.
    arma::vec residVar_convert(const arma::mat& data) const;

    // Thresholds, latent responses and missing categories, coefficients and
    // random effects weighted by the case variances, covariance matrices,
    // the variance model's sweep on the latent residuals, then the
    // summaries. O(N (p^2 + sum q_l^2 + p_v^2) + p^3 + sum n_l q_l^3).
    void draw(arma::mat& data) override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    // The covariance elements, the quartiles and mean of the case variances
    // (Q25, Q50, mean, Q75), the coefficients and the thresholds.
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    using Ordinal::logLikelihood;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    // Covariances, coefficients and thresholds; the latent responses start
    // around the intercept with variance 1.
    void addStarts(const arma::vec& starts) override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    using Ordinal::likelihoodFunc;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    arma::mat predicted(const arma::mat& data) const override;

    // Per-unit (or per-cluster above the model's level) log densities of the
    // latent responses on data reduced to the model's units.
    arma::vec compute_logLikelihood(const arma::mat& D, const int& level) const;
    arma::vec compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const;
    // Random effects integrated out, one value per cluster of the highest
    // random level (block-diagonal in the lower levels), the case variances
    // on the diagonal.
    arma::vec compute_marginal_logLikelihood(const arma::mat& D) const;
    // The category probabilities at each unit's own scale sqrt(v_i), then eta.
    arma::mat compute_predicted_prob(const arma::mat& D) const;

    LogScale* logScale = nullptr;
    // The mean and the quartiles of the case variances of the last draw.
    double meanResidVar = 1.0;
    arma::vec quantileResidVar;

private:
    // The mean and quartiles of the case variances of D.
    void summariseVariances(const arma::mat& D);
};

}  // namespace telvo::sem
