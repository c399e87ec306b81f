#pragma once
// The controller of one lagged outcome. Within every cluster of the first
// level above the outcome the outcome is a time series whose earlier values
// are stored again, shifted, in the columns of its lag copies. The controller
// owns every missing value of the series and the unobserved values before the
// first occasion of each cluster (the pre-sample values that the lag columns of
// the first occasions need), draws them once per iteration and writes each
// draw into every cell that holds a copy of it, so that the outcome column and
// all lag columns stay consistent.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <armadillo>

#include "data/variable.hpp"
#include "sem/cluster.hpp"
#include "sem/distributions.hpp"
#include "sem/likelihood.hpp"
#include "sem/models/kernels/occasion_work.hpp"
#include "sem/solver.hpp"
#include "sem/transform.hpp"
#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {

class LagController {
public:
    // One value the controller draws.
    struct elem {
        struct row_col {
            unsigned row = 0;
            unsigned col = 0;
            // The cell's position in its cluster.
            unsigned occasion = 0;
        };
        // Data row of the occasion (missing value) or of the cluster's first
        // occasion (pre-sample value).
        unsigned row = 0;
        // Position within the cluster; 0 for a pre-sample value.
        unsigned occasion = 0;
        unsigned clusterIndex = 0;
        // k for the value k occasions before the first; 0 for a missing value.
        unsigned lag = 0;
        // Every lag-column cell that holds a copy of the value.
        std::vector<row_col> cells;
    };

    // lagPairs: (lag number, data column of that lag copy) in increasing lag
    // order, every order from 1 up to the largest; missing: one flag per data
    // row, 1 where the outcome is missing (all 1 for a latent outcome);
    // units: the cluster structure of the outcome's level, with at least one
    // level above it.
    LagController(unsigned outcomeColumn, std::vector<std::pair<unsigned, unsigned>> lagPairs,
                  const arma::uvec& missing, const estimator::cluster& units, telvo::Random* stream,
                  telvo::data::type kind);

    // One prior mean and variance per cluster.
    void set_priors(const std::vector<double>& means, const std::vector<double>& variances);
    // Writes start values into every owned cell from the prior. O(cells).
    void start_imps(arma::mat& data) const;
    // Analytic full conditionals, indexed by lag (0: the outcome's own values).
    void add_solver(std::vector<std::shared_ptr<autosolver::osolver>> list);
    // Log-likelihood lists, indexed by lag as the solvers.
    void add_LL(std::vector<std::shared_ptr<estimator::likelihood>> list);
    // One iteration: the prior of the pre-sample values, then the pre-sample
    // and missing values by the solvers or by Metropolis steps.
    void draw(arma::mat& data);
    // One Gibbs sweep of the hierarchical normal prior of the clusters, given
    // the current outcome column.
    void draw_prior(arma::vec y);

    std::vector<unsigned> lags() const;
    unsigned max_lag() const;
    // The prior of the values of every cluster; its arguments are ignored.
    autosolver::normal _prior(const arma::mat& data, const autosolver::normal& current,
                              const unsigned& occasion) const;

    estimator::cluster cluster;
    // The rows of every occasion of the series, which the terms of the
    // solvers read while they draw (shared by the controllers of one chain
    // whose outcomes have the same series); null where none are kept.
    std::shared_ptr<normal_common::OccasionBlocks> occasionRows;
    estimator::transform transform;
    std::vector<std::shared_ptr<autosolver::osolver>> solvers;
    std::vector<std::shared_ptr<estimator::likelihood>> likelihoods;
    std::vector<std::vector<elem>> missingCells;
    std::vector<arma::uvec> missingClusters;
    std::vector<arma::uvec> missingRows;
    std::vector<std::vector<elem>> presampleCells;
    std::vector<std::pair<unsigned, unsigned>> lagPairs;
    arma::vec priorMeans;
    arma::vec priorVars;
    double grandMean = 0.0;
    double meanVariance = 1.0;
    double varianceDispersion = 1.0;
    double varianceCenter = 1.0;
    arma::uvec lagColumns;
    tune_obj tuning;
    telvo::Random* rng = nullptr;
    bool hasMissing = false;
    unsigned outcomeColumn = 0;
    double missingPercent = 0.0;
    telvo::data::type dataType = telvo::data::type::continuous;

private:
    // Writes v into the cells of e and, for a missing value, its outcome cell
    // (and so into the occasion rows while the solvers draw).
    void write(arma::mat& data, const elem& e, double v) const;
    void drawMetropolis(arma::mat& data);
    void drawSolvers(arma::mat& data);
    // The member rows of cluster i in occasion order.
    arma::uvec members(unsigned i) const;
    unsigned clusterCount() const;
};

// The prior of a lagged outcome's clusters from its observed values (one per
// unit of the first level above, `units` listing each cluster's rows): per
// cluster the mean of its finite values (the overall mean for a cluster
// without any), and for every cluster alike the average of the sample
// variances of the clusters with at least two finite values (1 without any).
// Refuses an outcome without any finite value.
std::pair<std::vector<double>, std::vector<double>> lag_priors(const arma::vec& values,
                                                               const estimator::cluster& units);

}  // namespace telvo::sem
