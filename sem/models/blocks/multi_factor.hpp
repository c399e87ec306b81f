#pragma once
// The multivariate regression of several latent factors on common
// predictors: the multivariate normal regression whose outcomes have no
// observed values, so every value of every factor is drawn every iteration,
// from its exact full conditional through a solver or by a random-walk
// Metropolis step per unit.

#include <vector>

#include "sem/models/blocks/multi_normal.hpp"

namespace telvo::sem {

class MultiFactor : public MultiNormal {
public:
    MultiFactor(const Estimator* parent, const std::vector<unsigned>& outcomeColumns, const arma::uvec& fixedColumns,
                const std::vector<estimator::compute>& computes, const unsigned& randomLevels, const unsigned& level,
                const estimator::cluster& clusters, const int* priors, bool drawSigma, const bool& fixedIntercept);

    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;

protected:
    // Every unit of every factor, outcome by outcome. O(q n) draws plus, per
    // factor without a solver, two evaluations of the scoring likelihood.
    void drawValues(arma::mat& data) override;
};

}  // namespace telvo::sem
