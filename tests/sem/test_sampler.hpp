#pragma once
// The sampler of a run's models, built as the run driver builds one chain's:
// its stream (seed, chain), the default covariance priors of both model sets
// (PRIOR2), and the second stream from which the residual correlations draw.

#include <memory>

#include <armadillo>

#include "chains/random.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/mcmc.hpp"

namespace telvo_test {

inline std::unique_ptr<telvo::sem::Mcmc> testSampler(const telvo::VariableList& vars, const arma::mat& data,
                                                     const telvo::ModelList& models, int seed, int chain = 1,
                                                     int chains = 1) {
    auto s = std::make_unique<telvo::sem::Mcmc>(vars, data, telvo::Random(seed, chain), -1, 0.01);
    int priors[2] = {2, 2};
    s->addOutcomes(vars, models, priors);
    s->secondRng = std::make_shared<telvo::Random>(seed, chains + chain, 1.0);
    return s;
}

}  // namespace telvo_test
