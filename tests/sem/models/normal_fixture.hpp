#pragma once
// Fixtures of the normal-model tests: cluster indexes built from cluster
// numbers, and models built directly with the factory's arguments.

#include <memory>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/weights.hpp"
#include "tests/sem/mock_estimator.hpp"

namespace telvo::test {

// The cluster index of the data rows: one step per vector of cluster numbers
// (0 .. n-1, one per data row), the first level above the rows first.
struct Hierarchy {
    Hierarchy(const arma::uword& N, const std::vector<arma::uvec>& clusterOfRow) {
        for (const arma::uvec& c : clusterOfRow) {
            rows.push_back(c);
            const arma::uword n = c.max() + 1;
            selectors.emplace_back(arma::conv_to<arma::vec>::from(c), arma::linspace(0, n - 1, n));
            counts.push_back(static_cast<std::uint32_t>(n));
        }
        for (const auto& sel : selectors) dense.emplace_back(sel);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            index.rowClusters.push_back(&rows[k]);
            index.selectors.push_back(&selectors[k]);
            index.clusterCounts.push_back(&counts[k]);
            index.iselectors.push_back(&dense[k]);
        }
        index.units = static_cast<std::int32_t>(N);
    }
    Hierarchy(const Hierarchy&) = delete;

    std::vector<arma::uvec> rows;
    std::vector<telvo::sem::estimator::cluster::selector> selectors;
    std::vector<std::uint32_t> counts;
    std::vector<telvo::sem::estimator::cluster::iselector> dense;
    telvo::sem::estimator::cluster index;
};

// The arguments of one normal model: data columns, levels and priors.
struct NormalArguments {
    arma::uvec missing;
    unsigned outcome = 0;
    arma::uvec fixed;
    std::vector<arma::uvec> random;
    unsigned nLevels = 0;
    int priors[2] = {2, 2};
    bool drawResid = true;
    bool hasIntercept = true;
    std::vector<unsigned> randomIntercept;
    std::vector<arma::uvec> phantom;
};

// One random level whose only random term is the intercept (column 1, the
// constant), beside the fixed columns `fixed`.
inline NormalArguments randomInterceptArguments(const arma::uvec& fixed) {
    NormalArguments s;
    s.fixed = fixed;
    s.random = {arma::uvec{1}};
    s.nLevels = 1;
    s.randomIntercept = {1};
    return s;
}

inline std::unique_ptr<telvo::sem::Normal> makeNormal(const MockEstimator& parent, const NormalArguments& s,
                                                      const Hierarchy& h) {
    std::vector<std::vector<telvo::sem::estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<telvo::sem::Normal>(&parent, s.missing, s.outcome, s.fixed,
                                                std::vector<telvo::sem::estimator::compute>{}, s.random,
                                                randomComputes, s.phantom, s.nLevels, 0u, h.index,
                                                s.priors, s.drawResid, s.hasIntercept, s.randomIntercept);
}

// The sampler's normalised weights of a data set and the record that a model
// or block at the lowest level takes from them (every level's columns).
struct Weights {
    Weights(const Hierarchy& h, const arma::mat& W) : normalised(h.index, W) {
        for (const arma::vec& w : normalised.perLevel) record.levelWeights.push_back(&w);
        record.rowWeight = &normalised.rowWeights;
    }
    telvo::sem::estimator::weights normalised;
    telvo::sem::estimator::weight record;
};

// n rows of 1, x and p outcomes 1 + 0.5 x + e with e ~ N(0, Sigma): the data
// of a block of p members.
inline arma::mat blockData(const arma::uword& n, const arma::mat& Sigma, telvo::Random& rng) {
    const arma::uword p = Sigma.n_rows;
    arma::mat data(n, 2 + p, arma::fill::ones);
    data.col(1) = rng.randn(static_cast<int>(n), 1);
    const arma::mat E = rng.randn(static_cast<int>(n), static_cast<int>(p)) * arma::chol(Sigma);
    for (arma::uword k = 0; k < p; ++k) data.col(2 + k) = 1.0 + 0.5 * data.col(1) + E.col(k);
    return data;
}

}  // namespace telvo::test
