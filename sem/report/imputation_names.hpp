#pragma once
// The column names of the saved imputed data sets: the data part, then the
// lagged outcome columns, and under the three save flags the latent,
// residual and predicted columns, then the defined variables; in the order
// of the columns that Mcmc::getData returns for the same flags.
//
// Mcmc::dataNames calls dataNames with its own view.

#include <string>
#include <vector>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
}  // namespace telvo

namespace telvo::sem::report {

std::vector<std::string> dataNames(const sampler_view& sampler, const telvo::VariableList& variables,
                                   const telvo::ModelList& models, const bool& latent, const bool& predicted,
                                   const bool& residual);

}  // namespace telvo::sem::report
