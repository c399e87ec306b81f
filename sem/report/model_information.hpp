#pragma once
// The DATA INFORMATION section, then MODEL INFORMATION (with outcome models)
// or VARIABLES IN IMPUTATION MODEL (predictors only), the queued warning on
// predictors excluded from a level, and the imputed-data summaries table.
//
// Mcmc::printInfo calls printInfo with its own view; chain_group<Mcmc>::
// printInfo calls printGroupInfo. Mcmc::printDescriptives calls
// printDescriptives, and Mcmc::descr_names returns descr_names().

#include <cstdio>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
}  // namespace telvo

namespace telvo::sem::report {

void printInfo(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
               const telvo::ModelList& models);

// The first chain's sections; throws telvo::error_debug "Number of chains is
// set to zero!" for no chains.
void printGroupInfo(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
                    const telvo::ModelList& models);

// The headers of the imputed-data summary columns ("Mean", "StdDev", "25%",
// "50%", "75%", "Min", "Max").
std::vector<std::string> descr_names();

// The row names of the imputed-data summaries: the outcomes, then the
// non-fixed covariates, then the fixed ones.
std::vector<std::string> descriptiveNames(const telvo::VariableList& variables, const telvo::ModelList& models);

// The table titled "Variables" with the merged mean matrix, then "\n\n".
void printDescriptives(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                       const arma::mat& values);

}  // namespace telvo::sem::report
