/*
 * Builds the unstructured block under its own class name and variance word, then gives it the
 * sampling weights that its inherited members read.
 */
#include "sem/models/blocks/multi_weighted_unstruct.hpp"

namespace telvo::sem {

MultiWeightedUnstruct::MultiWeightedUnstruct(const Estimator* parent,
                                             const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                                             const unsigned& lvl, const estimator::cluster& c, const int* priors,
                                             const arma::uvec& fixedIndex, const arma::vec& fixedValue,
                                             const estimator::weight& weights)
    : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns(m), arma::uvec(),
                         std::vector<arma::uvec>(), 0u, lvl, false),
      MultiUnstruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, "MultiWeightedUnstruct", "Unstructured") {
    // The record must outlive the block, which goes on reading the weights through pointers into
    // it.
    setWeights(weights);
}

}  // namespace telvo::sem
