/*
 * Implements the Estimator interface with inert stubs, so a benchmark can satisfy code that needs
 * an estimator without adding outcome work. Counts are zero and returned vectors and matrices are
 * empty, which keeps the two consistent. Just the random stream and the constant-column query
 * depend on what the caller sets.
 */
#pragma once
// The outcome set of the model benchmarks: the chain's stream and nothing else.

#include <functional>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "sem/estimator.hpp"

namespace bench {

class BenchEstimator : public telvo::sem::Estimator {
public:
    // The pointer is kept but not owned: the Random must outlive this object, and draws made
    // through rng() advance the caller's own stream.
    explicit BenchEstimator(telvo::Random* s) : stream(s) {}
    telvo::Random* rng() const override { return stream; }
    void draw(arma::mat&) override {}
    void tune() override {}
    void tune_check() override {}
    arma::vec params() override { return {}; }
    arma::vec params(const arma::mat&) override { return {}; }
    arma::vec params(unsigned) override { return {}; }
    arma::vec computations() override { return {}; }
    std::uint32_t n_params() override { return 0; }
    std::uint32_t n_estimated() override { return 0; }
    std::uint32_t n_params(const arma::mat&) override { return 0; }
    std::uint32_t n_params(unsigned) override { return 0; }
    std::uint32_t n_computations() override { return 0; }
    std::uint32_t n_correlations() override { return 0; }
    std::uint32_t n_defines() override { return 0; }
    void categorize_nominal(arma::mat&, const arma::mat&) override {}
    arma::vec logLikelihood(const arma::mat&, int) const override { return {}; }
    double logLikelihood(const arma::mat&) const override { return 0.0; }
    arma::vec computeLL(const arma::mat&, int) const override { return {}; }
    double computeLL(const arma::mat&) const override { return 0.0; }
    std::vector<telvo::sem::tune_results> acceptance() override { return {}; }
    std::uint32_t betas(unsigned) override { return 0; }
    std::vector<double> getMissingPercents() override { return {}; }
    arma::uvec indicators() override { return {}; }
    arma::mat lagged(const arma::mat&) override { return {}; }
    arma::mat latent(const arma::mat&) override { return {}; }
    arma::mat residual(const arma::mat&) override { return {}; }
    arma::mat predicted(const arma::mat&) override { return {}; }
    arma::mat defines(const arma::mat&) override { return {}; }
    arma::vec correlations(const arma::mat&) override { return {}; }
    arma::mat descriptives(const arma::mat&, const std::function<arma::mat(const arma::mat&)>&) override {
        return {};
    }
    // The interface returns a reference, so the cube must outlive the call; a member serves where
    // a temporary would dangle.
    const arma::cube& likelihood(const arma::mat&) override { return none; }
    // The columns listed in `constant` are the ones no step writes (none by
    // default), as a run's estimator tells its models.
    bool constantColumns(const arma::uvec& columns) const override {
        // With constant = {2, 5}, the query {5, 2} passes and {2, 3} fails at 3. While constant is
        // empty, the first column asked about fails; an empty query skips the loop and yields
        // true.
        for (const arma::uword c : columns)
            if (!arma::any(constant == c)) return false;
        return true;
    }
    arma::uvec constant;
    arma::cube none;
    telvo::Random* stream;
};

}  // namespace bench
