#pragma once
// The outcome model of a latent factor whose residual variance is one value
// per unit of its level:
//     F_i = x_i beta + sum_l z_il u_l + e_i,   e_i ~ N(0, s_i),
// with s_i the variance that a linked log-variance model (LogScale) gives the
// unit, or, inside a multivariate residual block, the block's conditional
// variance. It is to NormalScale what Factor is to Normal: the coefficient,
// random-effect and variance-model steps, the likelihoods and the autosolver
// terms are NormalScale's, with the factor's column as the outcome; what
// makes it a factor is Factor's: every value is drawn on every iteration
// (by the autosolver, by elliptical slice sampling or by a random walk whose
// scale is the root of the mean case variance), the values have one tuning
// record, a factor with lagged copies leaves its values to the lag
// controller, its latent output starts with its values, and labelled random
// effects do not apply. Phantom variables are refused.

#include <armadillo>

#include "sem/models/normal/normal_scale.hpp"

namespace telvo::sem {

class FactorScale : public NormalScale {
public:
    // The arguments of telvo::sem::Factor, with the same meaning; the
    // residual-variance selector and flag are kept and not used. Draws the
    // start values of the random effects (sum n_l q_l standard normals,
    // column-major) from the parent's stream.
    FactorScale(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
                const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                const std::vector<std::vector<estimator::compute>>& randomComputes,
                const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
                const estimator::cluster& clusters, const int* priors, const bool& drawResid,
                const bool& hasIntercept, const std::vector<unsigned>& randomIntercept, const bool& hasLag);

    // Only the coefficient positions apply; labelled random effects and
    // indicator columns are ignored.
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void tune() override;
    tune_results tuneResults() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    arma::mat latent(const arma::mat& data) const override;

    // The factor's current values, then its random effects of every row.
    arma::mat compute_latent(const arma::mat& data) const;

    const char* className() const override { return "FactorScale"; }

    // The factor has lagged copies in use: its values are drawn by the lag
    // controller unless a multivariate block's solver has taken them over.
    bool hasLag = false;

protected:
    bool drawsValues() const override { return !(hasLag && !mvSolved); }
};

}  // namespace telvo::sem
