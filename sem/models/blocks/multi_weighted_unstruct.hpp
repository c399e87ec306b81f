#pragma once
// The unstructured residual block under sampling weights: the members (the
// weighted outcome models) share one residual covariance matrix drawn from
// the inverse Wishart whose scale is the weighted cross product of their
// residuals (the degrees of freedom still count rows), and the block
// log-likelihood is the pseudo-log-likelihood in which every row's joint log
// density counts with its weight. The coefficient terms of the autosolver
// weight every row, and per-cluster sums count each row with its case
// weight; everything else is the unstructured block's, unweighted. With every
// weight 1 the block draws what MultiUnstruct draws.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/blocks/multi_unstruct.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

class MultiWeightedUnstruct : public MultiUnstruct {
public:
    // The arguments of MultiUnstruct, then the sampler's weight record for
    // the block's level (Mcmc::weights); the block keeps references into it.
    MultiWeightedUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                          const unsigned& level, const estimator::cluster& clusters, const int* priors,
                          const arma::uvec& fixedIndex, const arma::vec& fixedValue,
                          const estimator::weight& weights);
};

}  // namespace telvo::sem
