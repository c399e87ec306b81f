#pragma once
// The multivariate normal regression of one model statement with several
// continuous outcomes on common predictors: Y = X B + E, the rows of E
// independent N_q(0, Sigma). Every iteration draws B from its matrix-normal
// full conditional under a flat prior (with the previous Sigma), Sigma from
// its inverse-Wishart full conditional, then the missing values of each
// outcome, exactly through a solver or by a random-walk Metropolis step.
// Built only while multivariate regression is enabled (DEBUG
// allow_multivariate); it is not a residual block and cannot join one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class MultiNormal : public virtual estimator::Outcome {
public:
    // imputeRows: per outcome, the units (data rows at the lowest level) whose
    // value the model draws. priors: only the first entry is read.
    MultiNormal(const Estimator* parent, const std::vector<arma::uvec>& imputeRows,
                const std::vector<unsigned>& outcomeColumns, const arma::uvec& fixedColumns,
                const std::vector<estimator::compute>& computes, const unsigned& randomLevels,
                const unsigned& level, const estimator::cluster& clusters, const int* priors, bool drawSigma,
                const bool& fixedIntercept);
    ~MultiNormal() override;

    // O(n (p^2 + p q + q^2) + p^3 + nu q) plus the missing values.
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    std::uint32_t betas() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void setCentering(estimator::covariate_link* link) override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;
    std::uint32_t n_estimated() const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;

    // Refuses, before sampling, a prior whose inverse-Wishart degrees of
    // freedom fall below the number of outcomes for the model's units.
    void checkPriors(const std::string& modelName) const;

    arma::mat compute_latent(const arma::mat& data) const;
    arma::vec compute_logLikelihood(const arma::mat& D, const int& k) const;
    autosolver::normal dist_self(const arma::mat& data, const autosolver::normal& in, const int& k) const;
    autosolver::normal distribution(const arma::mat& data, const autosolver::normal& in, const unsigned& c,
                                    const int& level) const;
    autosolver::normal dist_compute(const arma::mat& data, const autosolver::normal& in,
                                    const autosolver::solution& s, const int& level) const;

    estimator::cluster clusters;
    std::vector<arma::uvec> impute_rows;
    arma::mat beta;
    arma::mat sigma;
    std::uint32_t n_parameters = 0;
    arma::mat prior_scale;
    std::unique_ptr<estimator::likelihood> likelihood_terms;
    std::vector<std::shared_ptr<autosolver::solver<autosolver::normal>>> solvers;
    std::uint32_t n_solvers = 0;
    bool draw_sigma = true;
    int prior = 2;
    std::vector<tune_obj> tuning;

protected:
    // For the factor variant: the base's data type, the class name and model
    // family that the refusal texts name, and the start of every tuning
    // record; no values to impute are listed.
    MultiNormal(const Estimator* parent, const telvo::data::type& type, const std::vector<unsigned>& outcomeColumns,
                const arma::uvec& fixedColumns, const std::vector<estimator::compute>& computes,
                const unsigned& randomLevels, const unsigned& level, const estimator::cluster& clusters,
                const int* priors, bool drawSigma, std::string className, std::string family,
                const tune_obj& start);
    // The values the model draws after its parameters: the missing values of
    // every outcome here, every value of every factor in MultiFactor.
    virtual void drawValues(arma::mat& data);
    // The log-likelihood that scores a drawn value: the installed terms, else
    // the whole outcome set's, one entry per unit of the model's level.
    arma::vec scoring(const arma::mat& data) const;

    std::string className = "MultiNormal";
    std::string family = "multivariate normal";

private:
    void setUp(const std::vector<arma::uvec>& imputeRows, const estimator::cluster& clusters, const int* priors,
               bool drawSigma, const tune_obj& start);
    autosolver::normal _dist_self(const arma::mat& D, const autosolver::normal& in, const unsigned& k) const;
    autosolver::normal _dist_fixed(const arma::mat& D, const autosolver::normal& in, const unsigned& c,
                                   const int& level) const;
    autosolver::normal _dist_compute(const arma::mat& D, const autosolver::normal& in, const autosolver::solution& s,
                                     const int& level) const;
    arma::mat design(const arma::mat& D) const;
    // Per-row values summed to the clusters of `level` above the model.
    arma::mat toLevel(const arma::mat& perRow, const int& level) const;
    // Writes one value per listed unit of outcome j into every data row of the unit.
    void writeUnits(arma::mat& data, const arma::uword& j, const arma::vec& values) const;

    std::vector<arma::uvec> unitClusters;
    std::vector<normal_common::UnitRows> unitRows;
};

}  // namespace telvo::sem
