#pragma once
// The per-chain payload of the manifest framework: refuses a model list,
// turns the run's variable list and data into the column lists the sampler
// needs (identifiers lowest level first, imputation columns with their kind
// codes, the output columns of saved data sets) and owns the chain's sampler.

#include <cstdint>
#include <cstdio>
#include <memory>

#include <armadillo>

#include "chains/random.hpp"
#include "manifest/mi.hpp"

namespace telvo {
class VariableList;
class ModelList;
class Summary;
}  // namespace telvo

namespace telvo::manifest {

class wrapper {
public:
    wrapper(const telvo::VariableList& variables, const telvo::ModelList& models, const arma::mat& data,
            const telvo::Random& rng, std::uint32_t framework, const bool& mice, const bool& hev,
            std::int32_t* priors, const double& iccCutoff);
    wrapper(const wrapper&) = delete;
    wrapper& operator=(const wrapper&) = delete;

    // The heading lines of the predictor-model tables, then the tables.
    void printCovariates(FILE* out, const telvo::VariableList& variables, const telvo::Summary& summary) const;

    std::unique_ptr<MI> mi;
    arma::uvec outputCols;
    std::int32_t constantCol = 0;
};

}  // namespace telvo::manifest
