#pragma once
// A deterministic sampler for the chain machinery: every iteration draws its
// parameters from the chain's own random stream, so two runs with the same
// seed and chain numbers give identical stores however the chains are
// scheduled. It records which operations ran and can be told to fail.

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "sem/error_tuning.hpp"

namespace telvo {
class VariableList;
}

// Stands in for a model list: only its list of models is read.
struct FakeModels {
    std::vector<int> models;
};

struct FakeSampler {
    FakeSampler(int seed, int stream, arma::uword nParams = 3, arma::uword rows = 6)
        : rng(seed, stream), params(arma::linspace<arma::vec>(1, nParams, nParams)),
          dataset(arma::zeros<arma::mat>(rows, 3)) {}

    void oneRep() {
        ++iteration;
        if (iteration == throwAt) throw telvo::error("ERROR: fake failure in chain sampler.");
        if (iteration == throwStdAt) throw std::runtime_error("not positive definite");
        for (auto& p : params) p = 0.5 * p + rng.normal(rng.engine);
        // Column 0 continuous, column 1 a nominal code in {1, 2, 3}, column 2
        // an ordinal value in {0, 1, 2}.
        for (arma::uword r = 0; r < dataset.n_rows; ++r) {
            dataset(r, 0) = rng.normal(rng.engine);
            dataset(r, 1) = 1.0 + static_cast<double>(rng.engine() % 3);
            dataset(r, 2) = static_cast<double>(rng.engine() % 3);
        }
    }
    // The drawn parameters, then the derived ones (for the report only).
    arma::vec getParams() const { return arma::join_cols(params, derived); }
    bool drawnParametersFinite() const { return params.is_finite(); }
    arma::mat getData(bool, bool, bool) {
        ++dataRequests;
        return dataset;
    }
    void tune() { tunedAt.push_back(iteration); }
    void tune_check() {
        ++checks;
        if (failTuning) {
            telvo::sem::error_tuning e;
            e.message = "  [1] = parameter, 0.020000, 0.250000\n";
            throw e;
        }
    }
    void computeSimple() { ++simpleComputations; }
    arma::vec simpleEstimates() const { return arma::vec{params(0), 2.0 * params(0)}; }
    arma::cube getLikelihoods() const {
        ++likelihoodRequests;
        arma::cube L(2, 2, 1);
        L.fill(-1.0 - std::abs(params(0)));
        return L;
    }
    arma::mat getCorrelations() const {
        if (failCorrelations) throw std::runtime_error("Wishart failed");
        return arma::mat(1, 1, arma::fill::value(std::tanh(params(0))));
    }
    std::uint32_t getNumberCorrelations() const { return 1; }
    arma::mat getDescriptives() const { return arma::mean(dataset, 0); }

    std::vector<std::string> simpleNames(const FakeModels&) const { return {"b0 | x", "b1 | x"}; }
    // The first `outcomeRows` rows belong to the outcome models.
    unsigned printOutcomes(FILE* f, const telvo::VariableList&, const FakeModels&, const telvo::Summary& S,
                           const telvo::Summary&, bool = false) const {
        printTable(f, S, 0, outcomeRows);
        return outcomeRows;
    }
    void printCovariates(FILE* f, const telvo::VariableList&, const telvo::Summary& S) const {
        printTable(f, S, 0, S.draws.empty() ? 0 : static_cast<unsigned>(S.draws.front().n_rows));
    }
    static void printTable(FILE* f, const telvo::Summary& S, unsigned from, unsigned to) {
        for (const auto& name : S.names) std::fprintf(f, " %s", name.c_str());
        std::fputs("\n", f);
        for (unsigned r = from; r < to; ++r) {
            for (const auto& d : S.draws) std::fprintf(f, " %.3f", d(r, 0));
            std::fputs("\n", f);
        }
    }

    telvo::Random rng;
    arma::vec params;
    arma::vec derived;
    arma::mat dataset;
    int iteration = 0;
    int throwAt = -1;
    int throwStdAt = -1;
    bool failTuning = false;
    bool failCorrelations = false;
    unsigned outcomeRows = 2;
    std::vector<int> tunedAt;
    int checks = 0;
    int simpleComputations = 0;
    int dataRequests = 0;
    mutable int likelihoodRequests = 0;
};
