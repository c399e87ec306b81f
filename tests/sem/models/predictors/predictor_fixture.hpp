/*
 * Builds balanced nested cluster tables from integer division of consecutive indices, and supplies
 * an outcome set whose log-likelihoods come from callbacks. The design structs own their tables
 * and hand out vectors of raw pointers into themselves, ordered from the lowest level up. A design
 * must therefore stay in place for as long as a model built from it uses those pointers. With no
 * callback set, the outcome set returns zeros, so it adds nothing to a Metropolis ratio.
 */
#pragma once
// Cluster tables of small two-level designs for the predictor-model tests, and
// an outcome set whose log-likelihoods are set by the test.

#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "tests/sem/mock_estimator.hpp"

namespace telvo::test {

// J clusters of n rows each, rows of a cluster consecutive.
struct TwoLevel {
    TwoLevel(arma::uword J, arma::uword n) : J(J), n(n), count(static_cast<std::uint32_t>(J)) {
        clusterOfRow.set_size(J * n);
        // With n = 4, rows 4 to 7 give 1, so cluster ids run from 0 without gaps and match the
        // labels passed to the selector below.
        for (arma::uword i = 0; i < J * n; ++i) clusterOfRow(i) = i / n;
        rows = arma::regspace<arma::uvec>(0, J * n - 1);
        sel = telvo::sem::estimator::cluster::selector(arma::conv_to<arma::vec>::from(clusterOfRow),
                                                       arma::regspace<arma::vec>(0, J - 1));
    }
    std::vector<const std::uint32_t*> counts() const { return {&count}; }
    std::vector<const arma::uvec*> clusterOf() const { return {&clusterOfRow}; }
    std::vector<const telvo::sem::estimator::cluster::selector*> selectors() const { return {&sel}; }
    // Entry k maps a data row to its unit at level k; level 0 is the identity, which makes this
    // one entry longer than clusterOf().
    std::vector<const arma::uvec*> expand() const { return {&rows, &clusterOfRow}; }

    arma::uword J, n;
    std::uint32_t count;
    arma::uvec clusterOfRow;
    arma::uvec rows;
    telvo::sem::estimator::cluster::selector sel;
};

// Outcome set whose computeLL is supplied by the test (zero by default).
class FakeEstimator : public MockEstimator {
public:
    explicit FakeEstimator(telvo::Random* stream) : MockEstimator(stream) {}
    arma::vec computeLL(const arma::mat& data, int level) const override {
        ++unitCalls;
        if (perUnit) return perUnit(data, level);
        // Above level 0 the length cannot be read off the data, so it comes from units; left at 0,
        // the result is empty.
        return arma::zeros(level == 0 ? data.n_rows : units);
    }
    double computeLL(const arma::mat& data) const override {
        ++totalCalls;
        return total ? total(data) : 0.0;
    }
    std::function<arma::vec(const arma::mat&, int)> perUnit;
    std::function<double(const arma::mat&)> total;
    arma::uword units = 0;
    // Mutable because the const overrides count their calls.
    mutable int unitCalls = 0;
    mutable int totalCalls = 0;
};

inline std::shared_ptr<telvo::Random> stream(int seed) { return std::make_shared<telvo::Random>(seed, 1); }

}  // namespace telvo::test

namespace telvo::test {

// J2 top clusters of m level-2 units of n rows each, nested consecutively.
struct ThreeLevel {
    ThreeLevel(arma::uword J2, arma::uword m, arma::uword n)
        : J1(J2 * m), J2(J2), n(n), count1(static_cast<std::uint32_t>(J2 * m)), count2(static_cast<std::uint32_t>(J2)) {
        const arma::uword N = J1 * n;
        rows = arma::regspace<arma::uvec>(0, N - 1);
        rowToUnit = rows / n;
        unitToTop = arma::regspace<arma::uvec>(0, J1 - 1) / m;
        // Equals unitToTop looked up at rowToUnit: with m = 3 and n = 5, row 37 lies in unit 7 and
        // top cluster 2.
        rowToTop = rowToUnit / m;
        sel1 = telvo::sem::estimator::cluster::selector(arma::conv_to<arma::vec>::from(rowToUnit),
                                                        arma::regspace<arma::vec>(0, J1 - 1));
        sel2 = telvo::sem::estimator::cluster::selector(arma::conv_to<arma::vec>::from(unitToTop),
                                                        arma::regspace<arma::vec>(0, J2 - 1));
    }
    std::vector<const std::uint32_t*> counts() const { return {&count1, &count2}; }
    // The second table is indexed by level-2 unit and has J1 entries, unlike rowToTop, which has
    // one per row.
    std::vector<const arma::uvec*> clusterOf() const { return {&rowToUnit, &unitToTop}; }
    std::vector<const telvo::sem::estimator::cluster::selector*> selectors() const { return {&sel1, &sel2}; }
    std::vector<const arma::uvec*> expand() const { return {&rows, &rowToUnit, &rowToTop}; }

    arma::uword J1, J2, n;
    std::uint32_t count1, count2;
    arma::uvec rows, rowToUnit, unitToTop, rowToTop;
    telvo::sem::estimator::cluster::selector sel1, sel2;
};

}  // namespace telvo::test
