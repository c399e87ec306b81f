#pragma once
// The whole outcome set of one chain, as the per-chain sampler and the
// outcome models see it. The sampler drives drawing, tuning and the read-outs
// through it; a model reaches through it the chain's random stream and the
// log-likelihoods of the other models.

#include <cstdint>
#include <functional>
#include <vector>

#include <armadillo>

#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem::normal_common {
class SharedDesigns;
}

namespace telvo::sem {

class Estimator {
public:
    virtual ~Estimator();

    // One Gibbs step of every outcome model, then of every shared-parameter
    // constraint, then of every lag controller.
    virtual void draw(arma::mat& data) = 0;
    virtual void tune() = 0;
    virtual void tune_check() = 0;
    virtual arma::vec params() = 0;
    virtual arma::vec params(const arma::mat& data) = 0;
    virtual arma::vec params(unsigned i) = 0;
    virtual arma::vec computations() = 0;
    virtual std::uint32_t n_params() = 0;
    virtual std::uint32_t n_estimated() = 0;
    virtual std::uint32_t n_params(const arma::mat& data) = 0;
    virtual std::uint32_t n_params(unsigned i) = 0;
    virtual std::uint32_t n_computations() = 0;
    virtual std::uint32_t n_correlations() = 0;
    virtual std::uint32_t n_defines() = 0;
    virtual void categorize_nominal(arma::mat& out, const arma::mat& data) = 0;
    virtual arma::vec logLikelihood(const arma::mat& data, int level) const = 0;
    virtual double logLikelihood(const arma::mat& data) const = 0;
    virtual arma::vec computeLL(const arma::mat& data, int level) const = 0;
    // computeLL(data, level) at the given units only, for a proposal that
    // changes those units alone. By default the whole vector is formed.
    virtual arma::vec computeLLRows(const arma::mat& data, int level, const arma::uvec& units) const;
    virtual double computeLL(const arma::mat& data) const = 0;
    // The chain's random stream.
    virtual telvo::Random* rng() const = 0;
    virtual std::vector<tune_results> acceptance() = 0;
    virtual std::uint32_t betas(unsigned i) = 0;
    virtual std::vector<double> getMissingPercents() = 0;
    virtual arma::uvec indicators() = 0;
    virtual arma::mat lagged(const arma::mat& data) = 0;
    virtual arma::mat latent(const arma::mat& data) = 0;
    virtual arma::mat residual(const arma::mat& data) = 0;
    virtual arma::mat predicted(const arma::mat& data) = 0;
    virtual arma::mat defines(const arma::mat& data) = 0;
    virtual arma::vec correlations(const arma::mat& data) = 0;
    virtual arma::mat descriptives(const arma::mat& data,
                                   const std::function<arma::mat(const arma::mat&)>& summary) = 0;
    // The fit terms of the current draw; the cube is the estimator's own and
    // holds until the next call.
    virtual const arma::cube& likelihood(const arma::mat& data) = 0;
    // True when no step of the chain ever writes any of these data columns,
    // so that a model may gather them, and form their cross products, once.
    // An estimator that cannot tell says false.
    virtual bool constantColumns(const arma::uvec& columns) const;
    // The run's store of constant designs, which every chain reads (null: a
    // model keeps its own copy).
    virtual normal_common::SharedDesigns* sharedDesigns() const;

    // The number of levels of the run: 1 plus the number of cluster identifiers.
    std::int32_t levels = 0;

    // Build analytic full conditionals wherever the model terms allow them
    // (DEBUG use_autosolver).
    static bool use_autosolver;
    // Draw latent and phantom models first in each iteration, so that the
    // other models condition on their new values (DEBUG no_optimize clears it).
    static bool optimize_draws;
};

}  // namespace telvo::sem
