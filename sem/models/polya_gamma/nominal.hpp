#pragma once
// The outcome model of a nominal variable with K categories: a multinomial
// logistic regression with the first category as reference,
//     P(y = c_j) = exp(eta_j) / (1 + sum_i exp(eta_i)),   j = 1 .. K-1,
// held in the data as K - 1 dummy-code columns. It is made of one binary
// logistic model per non-reference category, drawn in turn on its dummy
// column with the other categories' linear predictors as an offset (the
// Polya-Gamma scheme for the multinomial logit); every member has its own
// coefficients and its own random effects. Missing categories are imputed in
// the dummy columns, and `categorize` turns them back into category values.

#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

class Nominal : public virtual estimator::Outcome {
public:
    // categoryColumns: the column of the category values; categoryValues:
    // the categories, reference first; indicatorColumns: the dummy-code
    // columns in category order; categoryProportions: the observed share of
    // every category, reference first. The other arguments are those of
    // Logistic and go to every member.
    Nominal(const Estimator* parent, const arma::uvec& missingRows, const arma::uvec& categoryColumns,
            const arma::vec& categoryValues, const arma::uvec& indicatorColumns, const arma::uvec& fixedColumns,
            const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
            const std::vector<std::vector<estimator::compute>>& randomComputes,
            const std::vector<arma::uvec>& phantomColumns, const unsigned& levels, const unsigned& level,
            const estimator::cluster& clusters, const int* priors, const bool& drawResidual,
            const bool& hasIntercept, const std::vector<unsigned>& randomIntercepts,
            const arma::rowvec& categoryProportions);
    Nominal(const Nominal&) = delete;
    Nominal& operator=(const Nominal&) = delete;
    ~Nominal() override;

    // The category sweep (each member with the offset -log(1 + sum of the
    // other categories' exp(eta)), the members drawn earlier in the sweep
    // with their new parameters), then the missing categories.
    // (K - 1) logistic sweeps plus O(K N p) for the offsets.
    void draw(arma::mat& data) override;
    // Writes the category value of every row, decoded from the dummy
    // columns of data, into the category column of out.
    void categorize(arma::mat& out, const arma::mat& data) const;
    // Throws the user-facing error of the model: a fixed notice, then message.
    [[noreturn]] static void error(const std::string& message);

    void tune() override;
    tune_results tuneResults() const override;
    arma::vec params() const override;
    arma::vec params(const arma::mat& data) const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    std::uint32_t n_estimated() const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    std::uint32_t betas() const override;
    // Conditional effects have no single coefficient vector here: refused.
    const arma::vec* coefficientVector() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    void setCentering(estimator::covariate_link* link) override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    // Multinomial log densities per row, or their sums per cluster of
    // `level` above the model's level, on the model's rows.
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& time, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const;

    void checkPriors(const std::string& modelName) const;

    estimator::cluster clusters;
    arma::uvec missingRows;
    normal_common::UnitRows missingUnitRows;
    arma::vec categoryValues;
    arma::uvec categoryColumns;
    std::vector<std::unique_ptr<Logistic>> members;
    arma::rowvec categoryProportions;
    tune_obj imputationTuning;
    std::unique_ptr<estimator::likelihood> outcomeLikelihood;
    estimator::transform transform;
    std::unique_ptr<estimator::covariate_link> centering;
    std::vector<arma::uvec> rowCluster;

private:
    // Every member's linear predictor on D, one column per member.
    arma::mat memberPredictors(const arma::mat& D) const;
    // sum_j y_j eta_j - log(1 + sum_j exp(eta_j)) per row, by log-sum-exp.
    arma::vec multinomialLL(const arma::mat& Y, const arma::mat& eta) const;
    void imputeMissing(arma::mat& data);
    // Writes dummy rows (one per missing unit) into the data and refreshes
    // the columns that depend on them.
    void writeMissing(arma::mat& data, const arma::mat& rows) const;
};

}  // namespace telvo::sem
