/*
 * Satisfies the whole Estimator interface so that one model can be built and drawn without a real
 * estimator around it. The model gets its random numbers through rng(), and constantColumns() and
 * sharedDesigns() answer from public fields a test may set. Every other override ends in unused(),
 * so a model that asks its parent for anything else stops with an exception rather than working on
 * an invented value.
 */
#pragma once
// A stand-in outcome set for the estimator-core tests: it hands out one
// random stream and answers nothing else.

#include <stdexcept>

#include "chains/random.hpp"
#include "sem/estimator.hpp"

namespace telvo::test {

class MockEstimator : public telvo::sem::Estimator {
public:
    // Keeps only the pointer, so the stream must outlive the mock; a test that draws from the same
    // stream also moves the model's sequence on.
    explicit MockEstimator(telvo::Random* stream) : stream(stream) {}

    telvo::Random* rng() const override { return stream; }

    void draw(arma::mat&) override { unused(); }
    void tune() override { unused(); }
    void tune_check() override { unused(); }
    arma::vec params() override { unused(); }
    arma::vec params(const arma::mat&) override { unused(); }
    arma::vec params(unsigned) override { unused(); }
    arma::vec computations() override { unused(); }
    std::uint32_t n_params() override { unused(); }
    std::uint32_t n_estimated() override { unused(); }
    std::uint32_t n_params(const arma::mat&) override { unused(); }
    std::uint32_t n_params(unsigned) override { unused(); }
    std::uint32_t n_computations() override { unused(); }
    std::uint32_t n_correlations() override { unused(); }
    std::uint32_t n_defines() override { unused(); }
    void categorize_nominal(arma::mat&, const arma::mat&) override { unused(); }
    arma::vec logLikelihood(const arma::mat&, int) const override { unused(); }
    double logLikelihood(const arma::mat&) const override { unused(); }
    arma::vec computeLL(const arma::mat&, int) const override { unused(); }
    double computeLL(const arma::mat&) const override { unused(); }
    std::vector<telvo::sem::tune_results> acceptance() override { unused(); }
    std::uint32_t betas(unsigned) override { unused(); }
    std::vector<double> getMissingPercents() override { unused(); }
    arma::uvec indicators() override { unused(); }
    arma::mat lagged(const arma::mat&) override { unused(); }
    arma::mat latent(const arma::mat&) override { unused(); }
    arma::mat residual(const arma::mat&) override { unused(); }
    arma::mat predicted(const arma::mat&) override { unused(); }
    arma::mat defines(const arma::mat&) override { unused(); }
    arma::vec correlations(const arma::mat&) override { unused(); }
    arma::mat descriptives(const arma::mat&, const std::function<arma::mat(const arma::mat&)>&) override {
        unused();
    }
    const arma::cube& likelihood(const arma::mat&) override { unused(); }
    // The columns listed in `constant` are the ones no step writes.
    bool constantColumns(const arma::uvec& columns) const override {
        // With constant = {0, 1}, columns {0, 1} give true and {0, 2} give false. While constant
        // is empty, a non-empty list gives false and an empty list gives true.
        for (const arma::uword c : columns)
            if (!arma::any(constant == c)) return false;
        return true;
    }

    telvo::Random* stream;
    arma::uvec constant;
    // The store of shared constant designs it hands out (none by default).
    telvo::sem::normal_common::SharedDesigns* designs = nullptr;
    telvo::sem::normal_common::SharedDesigns* sharedDesigns() const override { return designs; }

private:
    // Being noreturn lets the overrides above have no return statement, even the one that returns
    // a reference to a cube.
    [[noreturn]] static void unused() { throw std::logic_error("not part of the mock outcome set"); }
};

}  // namespace telvo::test
