#pragma once
// The outcome model of a latent factor: a continuous variable that is missing
// for every case, with its own regression on predictors, computed terms,
// random effects and phantom terms,
//     F = X beta + sum_l Z_l u_l + e,   e ~ N(0, psi),   u_l ~ N(0, Sigma_l),
// and a fresh value of F for every unit on every iteration. The indicators
// are ordinary outcome models that use F as a predictor; their likelihood
// reaches the draw of F through the likelihood the outcome set hands in.
//
// A factor is a normal regression whose outcome is wholly missing, so it
// takes the normal model's state, likelihoods, autosolver terms and start
// values as they are and changes only what differs for a latent variable:
// every value is drawn, the residual-variance prior is the same at every
// level, the random effects are always drawn by their conjugate step, the
// values have one tuning record, a factor with lagged copies leaves its
// values to the lag controller, and a residual-variance label is refused
// only when it is drawn inside a multivariate block.

#include <armadillo>

#include "sem/models/normal/normal.hpp"

namespace telvo::sem {

class Factor : public Normal {
public:
    // priors: the run's residual-variance selector, then its random-effect
    // selector. Draws the start values of the random effects (sum n_l q_l
    // standard normals, column-major) from the parent's stream.
    Factor(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
           const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
           const std::vector<std::vector<estimator::compute>>& randomComputes,
           const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& level,
           const estimator::cluster& clusters, const int* priors, bool drawResid, const bool& hasIntercept,
           const std::vector<unsigned>& randomIntercept, const bool& hasLag);

    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using Normal::addDist;
    void tune() override;
    tune_results tuneResults() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    using Normal::likelihoodFunc;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    arma::mat latent(const arma::mat& data) const override;

    // The factor's current values, then its random effects of every row.
    arma::mat compute_latent(const arma::mat& data) const;
    // The log inverse-gamma full-conditional density of the current psi;
    // refused inside a multivariate block, whose variance psi is not.
    double residVarAR(const double& value, const arma::mat& data) const;
    // Refuses, before sampling, priors that the model's cluster counts leave
    // undefined, naming the factor; the residual-variance prior is checked at
    // every level.
    void checkPriors(const std::string& modelName) const;

    const char* className() const override { return "Factor"; }

    // The factor has lagged copies in use: its values are drawn by the lag
    // controller unless a multivariate block's solver has taken them over.
    bool hasLag = false;

protected:
    bool drawsValues() const override { return !(hasLag && !mvSolved); }
};

}  // namespace telvo::sem
