#pragma once
// A PARAMETER prior: one scalar value with a prior distribution of its own,
// a member of the outcome set so that it is drawn, reported and saved like
// the parameters of the outcome models. It draws nothing itself: the
// outcome-set factory asks it for a constraint on its value, to which the
// prior and the log-likelihoods of every model using the parameter's label
// are added, or builds an exact conjugate draw from its autosolver terms.

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem {

// An interval of the real line whose finite ends are open or closed (an
// infinite end is open): the support of a prior, the values that a labelled
// parameter can take in its model.
struct Interval {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    bool lowerClosed = false;
    bool upperClosed = false;

    bool holds(const double& x) const;
    bool empty() const;
    // The values that both intervals hold.
    Interval meet(const Interval& other) const;
    // A point inside a non-empty interval: the midpoint of a bounded one,
    // 1 inside its one finite end ((0, inf) offers 1), or 0.
    double point() const;
    // "(0, inf)", "[-1, 1]", "(-inf, 2]".
    std::string text() const;
};

// The kind of a PARAMETER prior.
enum distribution : std::int32_t {
    normal_prior = 0,
    tnormal_prior = 1,
    gamma_prior = 2,
    invgamma_prior = 3,
    beta_prior = 4,
    laplace_prior = 5,
    cauchy_prior = 6,
    uniform_prior = 7,
    truncate_prior = 8,
    unknown_prior = 9
};

class Parameter : public virtual estimator::Outcome {
public:
    // `units`: the cluster structure of the statement's level, whose unit
    // count n sets the proposal variance 1 / (n - 2).
    Parameter(const Estimator* parent, const estimator::cluster& units, const distribution& kind,
              const double& p1, const double& p2);

    // The prior log density at x; -inf when the density routine fails.
    double prior(const double& x, const arma::mat& data) const;
    // A value inside the prior's support to start from: its mode where it
    // has one, else its mean, else a point of its interval. False for a prior
    // that offers none (an improper inverse gamma without a mode).
    bool supportStart(double& value) const;
    // The prior's support: (0, inf) for the gamma and inverse gamma, (0, 1)
    // for the beta, [a, b] with its finite ends for an interval prior, the
    // whole line for the others.
    Interval support() const;
    // The support as text, for messages: "(0, inf)", "(0, 1)", "[a, b]",
    // "(-inf, inf)".
    std::string supportText() const;
    // A normal prior folded into a normal term (the term unchanged for a flat prior).
    autosolver::normal_1D dist_param(const arma::mat& data, const autosolver::normal_1D& term) const;
    // The term restricted to [p1, p2].
    autosolver::normal_1D dist_trunc(const arma::mat& data, const autosolver::normal_1D& term) const;
    // An inverse-gamma prior folded into an inverse-gamma term.
    autosolver::inv_gamma dist_variance(const arma::mat& data, const autosolver::inv_gamma& term) const;

    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver, const distribution_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    std::uint32_t betas() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i, const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& part, const estimator::likelihood_type& kind) const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s, const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag, const autosolver::solution& s) const override;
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
    arma::mat compute_predicted(const arma::mat& data, const unsigned& part) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& part) const override;
    std::uint32_t n_estimated() const override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    using estimator::Outcome::addDist;

    estimator::cluster paramCluster;
    arma::vec current;
    std::function<double(const double&, const double&, const double&)> priorDensity;
    distribution priorKind;
    double priorA;
    double priorB;
};

}  // namespace telvo::sem
