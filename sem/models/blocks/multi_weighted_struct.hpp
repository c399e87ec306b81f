#pragma once
// The structured residual block under sampling weights: the element-wise
// random-walk Metropolis draw of the structured block, each proposal scored
// by the pseudo-log-likelihood in which every row's joint log density counts
// with its weight. As in the weighted unstructured block, the block
// log-likelihood is that weighted sum, the coefficient terms of the
// autosolver weight every row and per-cluster sums count each row with its
// case weight. With every weight 1 the block draws what MultiStruct draws.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/blocks/multi_struct.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

class MultiWeightedStruct : public MultiStruct {
public:
    // The arguments of MultiStruct, then the sampler's weight record for the
    // block's level (Mcmc::weights); the block keeps references into it.
    MultiWeightedStruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                        const unsigned& level, const estimator::cluster& clusters, const int* priors,
                        const arma::uvec& fixedIndex, const arma::vec& fixedValue, const arma::uvec& fixedCorrIndex,
                        const arma::vec& fixedCorrValue, const estimator::weight& weights);
};

}  // namespace telvo::sem
