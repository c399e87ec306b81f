/*
 * Turns the structured block into its weighted form by constructing it as usual and then attaching
 * the sampling weights.
 */
#include "sem/models/blocks/multi_weighted_struct.hpp"

namespace telvo::sem {

// Outcome is a virtual base, so the most derived class has to initialise it here; initialisers for
// it in the classes between are skipped when this class is constructed.
MultiWeightedStruct::MultiWeightedStruct(const Estimator* parent,
                                         const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                                         const unsigned& lvl, const estimator::cluster& c, const int* priors,
                                         const arma::uvec& fixedIndex, const arma::vec& fixedValue,
                                         const arma::uvec& fixedCorrIndex, const arma::vec& fixedCorrValue,
                                         const estimator::weight& weights)
    : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns(m), arma::uvec(),
                         std::vector<arma::uvec>(), 0u, lvl, false),
      MultiStruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, fixedCorrIndex, fixedCorrValue,
                  "MultiWeightedStruct", "Structured") {
    setWeights(weights);
}

}  // namespace telvo::sem
