#pragma once
// A phantom variable: a latent column of the working data, standard normal a
// priori and observed nowhere, that carries the residual correlation rho of
// two outcome models. Both outcome models load on the column, each through
// its residual-correlation entry r for it, with the loading
// sign(r) * sqrt(|r| * sigma2) and the remaining variance sigma2 minus the
// squared loadings; the first model receives |rho| and the second rho, so the
// product of the loadings is rho * sigma1 * sigma2 and rho is the correlation
// of the two residuals (or of two random effects, for a phantom at a
// cluster level).
//
// Each draw first takes one Metropolis-Hastings step for rho (the nested
// correlation sampler), then redraws the phantom values: exactly from the
// normal full conditional when the autosolver supplied one, else by an
// elliptical slice step or a random-walk Metropolis step over all units at
// once, each unit accepted by its own log-likelihood entries.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/outcome.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class Phantom : public virtual estimator::Outcome {
public:
    // The sampler of rho: a constraint whose places are the two outcome
    // models' residual-correlation entries, drawn by a normal proposal
    // truncated to [-1, 1) with its Hastings correction, a Beta(a/2, a/2)
    // prior on (rho + 1) / 2 and the outcome models' log-likelihoods.
    class correlation : public virtual estimator::constraint {
    public:
        // Holds nothing: no places, no likelihood terms, no random stream.
        correlation();
        // The constraint part becomes a copy of c; the prior constant is 2.0.
        explicit correlation(const estimator::constraint& c);
        correlation& operator=(const estimator::constraint& c);

        // One Metropolis-Hastings step for rho; nothing (not even a random
        // number) while the sampler holds no member. Afterwards the value,
        // the places and the outcome models' loadings agree.
        void draw(const arma::mat& data) override;
        // A plain constraint on this sampler's stream that writes one value
        // into every place of this sampler and into this sampler's value,
        // with proposal variance 0.
        estimator::constraint make_constraint();

        // Writes |v| into places 0, 2, 4, ... and v into places 1, 3, 5, ...
        void writePlaces(const double& v);
        // Sum of the likelihood terms called with `mode` (1.0: score, 0.0:
        // rebuild the loadings only).
        double scoreTerms(const double& mode, const arma::mat& data) const;

        // a: the prior of rho is the Beta(a/2, a/2) density of (rho + 1) / 2.
        double prior_shape = 2.0;
    };

    // column: the phantom column of the data matrix; level: the phantom's
    // level (0 the cases); clusters: the cluster index of that level.
    Phantom(const Estimator* parent, const unsigned& column, const unsigned& level,
            const estimator::cluster& clusters);
    // The same with the correlation installed at once, as addRho does.
    Phantom(const Estimator* parent, const unsigned& column, const unsigned& level,
            const estimator::cluster& clusters, const estimator::constraint& rho);
    Phantom(const Phantom&) = delete;
    Phantom& operator=(const Phantom&) = delete;

    // rho first, then the phantom values. One evaluation of the scoring
    // log-likelihood per Metropolis step or elliptical pass over all n
    // units; proposals are written into the phantom column in place and the
    // column is restored before the final values are written.
    void draw(arma::mat& data) override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    void tune() override;
    tune_results tuneResults() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& part,
                                                   const estimator::likelihood_type& kind) const override;
    std::uint32_t betas() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    std::uint32_t n_estimated() const override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    using estimator::Outcome::addDist;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    void setCentering(estimator::covariate_link* link) override;
    // Takes sole charge of the list, whatever the type, deleting the one held.
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    ~Phantom() override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& part) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& part) const override;

    // Installs a copy of c as the correlation sampler (prior constant 2.0).
    void addRho(const estimator::constraint& c);
    // The standard normal log density of the phantom column of every row of
    // D (the model's rows), summed within the units of `level` above the
    // phantom's own level. O(rows).
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    // The standard normal prior of every phantom value, from which the
    // autosolver folds the values' full conditional.
    autosolver::normal distribution(const arma::mat& data, const autosolver::normal& prior,
                                    const int& indicator, const int& level) const;
    autosolver::normal _distribution(const arma::mat& data, const autosolver::normal& prior,
                                     const int& indicator, const int& level) const;

    // State, in declaration order; public so that the factory and the tests reach it.
    std::unique_ptr<estimator::likelihood> likelihood_terms;
    std::shared_ptr<autosolver::solver<autosolver::normal>> value_solver;
    estimator::cluster clusters;
    tune_obj value_tuner;
    correlation rho_sampler;

private:
    // The phantom values x, one per unit of the phantom's level.
    arma::vec readValues(const arma::mat& data) const;
    // The phantom column holding x: x itself at level 0, else every data row
    // takes the value of its unit.
    arma::vec columnValues(const arma::vec& x) const;
    void writeValues(arma::mat& data, const arma::vec& x) const;
    // The per-unit log-likelihood that scores the phantom values: the
    // likelihood list when one is set, else the outcome set's at the
    // phantom's level.
    arma::vec scoring(const arma::mat& data) const;
    void ellipticalSlice(arma::mat& data, arma::vec& x) const;
    void metropolis(arma::mat& data, arma::vec& x);
    arma::uword clusterCount(const arma::uword& k) const;

    // Per cluster level above the phantom's: the cluster of every unit.
    std::vector<arma::uvec> unitCluster;
};

}  // namespace telvo::sem
