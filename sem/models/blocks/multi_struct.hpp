#pragma once
// The multivariate residual block with some residual correlations fixed
// (explicitly, or the zeros of member pairs that were not correlated). The
// covariance matrix is not drawn whole: every free element (each variance that
// is not fixed, each covariance whose correlation is not fixed) takes a
// random-walk Metropolis step of its own under a flat prior restricted to
// positive-definite matrices, with its own tuning record. Everything else is
// the unstructured block's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/models/blocks/multi_unstruct.hpp"

namespace telvo::sem {

class MultiStruct : public MultiUnstruct {
public:
    // fixedCorrIndex: pair numbers (0, 1) -> 0, (0, 2) -> 1, ..., of the fixed
    // correlations; fixedCorrValue: their values (the first listing counts).
    MultiStruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                const unsigned& level, const estimator::cluster& clusters, const int* priors,
                const arma::uvec& fixedIndex, const arma::vec& fixedValue, const arma::uvec& fixedCorrIndex,
                const arma::vec& fixedCorrValue);

    // One sweep over the free elements of the upper triangle, row by row;
    // each tested step costs two block log densities, O(n p^2), of which
    // the current one is carried from the previous step.
    void draw(arma::mat& data) override;
    void tune() override;
    tune_results tuneResults() const override;
    // The covariances less the distinct fixed pairs.
    std::uint32_t n_estimated() const override;
    // The element steps use no prior, so no degrees of freedom to check.
    void checkPriors(const std::string& blockName) const override;

    arma::uvec fixed_corr_index;
    arma::vec fixed_corr_value;
    // One record per element (i, j), i <= j, in sweep order.
    std::vector<tune_obj> tune_objs;

protected:
    // For a derived block: its class name in the refusal texts and the word
    // its variance queries name.
    MultiStruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                const unsigned& level, const estimator::cluster& clusters, const int* priors,
                const arma::uvec& fixedIndex, const arma::vec& fixedValue, const arma::uvec& fixedCorrIndex,
                const arma::vec& fixedCorrValue, std::string className, std::string varianceWord);

private:
    // Writes the fixed correlations into S from its variances.
    void imposeFixed(arma::mat& S) const;
    // Per pair number, the position of its first listing (-1: free).
    std::vector<long> pairFixed;
};

}  // namespace telvo::sem
