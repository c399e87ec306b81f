#pragma once
// The outcome model of a binary (0/1) variable with the logit link:
//     P(y = 1) = exp(eta) / (1 + exp(eta)),
//     eta = X beta + sum_l Z_l u_l (+ phantom terms) (+ an offset),
// u_l ~ N(0, Sigma_l), sampled by Polya-Gamma augmentation: given one weight
// omega_i ~ PG(1, eta_i) per row the model is a Gaussian regression of
// kappa_i / omega_i = (y_i - 1/2) / omega_i on eta with variance 1 / omega_i,
// so coefficients and random effects have normal full conditionals. Missing
// outcomes are imputed in the same sweep. The nominal model draws one of these
// per non-reference category with an offset that holds the other categories.

#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/draw_summaries.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_readouts.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "sem/models/polya_gamma/pg_outcome.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class Logistic : public virtual estimator::Outcome, public pg_common::PolyaGammaOutcome<Logistic> {
public:
    // priors: the run's residual-variance selector, then its random-effect
    // selector. proposalProbability is the share of ones among the observed
    // outcomes, the Bernoulli proposal of the Metropolis imputation. Draws the
    // start values of the random effects (sum n_l q_l standard normals,
    // column-major) from the parent's stream.
    Logistic(const Estimator* parent, const arma::uvec& missingRows, const unsigned& outcomeColumn,
             const arma::uvec& fixedColumns, const std::vector<estimator::compute>& fixedComputes,
             const std::vector<arma::uvec>& randomColumns,
             const std::vector<std::vector<estimator::compute>>& randomComputes,
             const std::vector<arma::uvec>& phantomColumns, const unsigned& levels, const unsigned& level,
             const estimator::cluster& clusters, const int* priors, const bool& drawResidual,
             const bool& hasIntercept, const std::vector<unsigned>& randomIntercepts,
             const double& proposalProbability);
    Logistic(const Logistic&) = delete;
    Logistic& operator=(const Logistic&) = delete;
    ~Logistic() override;

    void draw(arma::mat& data) override;
    // One sweep: Polya-Gamma weights, coefficients, random effects,
    // covariance matrices, missing outcomes, variance decomposition. offset
    // (one entry per row of the model's level, or null) is added to the
    // linear predictor and comes back multiplied by sqrt(omega).
    // O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3) plus one PG draw per row.
    void draw(arma::mat& data, arma::vec* offset);
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    using pg_common::PolyaGammaOutcome<Logistic>::params;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    void addStarts(const arma::vec& starts) override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    using pg_common::PolyaGammaOutcome<Logistic>::compute_residual;

    // P(y = 1) per row of data (already the model's rows).
    arma::vec compute_predicted_prob(const arma::mat& data) const;
    // Bernoulli log densities per row, or their sums per cluster of `level`
    // above the model's level, on the model's rows. O(N p + N sum q_l).
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    // The log density of every unit's row at position time + lag of its series.
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;

    // Prior variance of the coefficients (DEBUG categorical_prior).
    static double priBeta;

    // The factory's residual flag, kept as given: the augmented model's
    // residual variance is 1 and never drawn.
    bool drawResidual = false;

private:
    void imputeMissing(arma::mat& data);
};

}  // namespace telvo::sem
