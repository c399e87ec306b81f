#pragma once
// The PARAMETER INFORMATION section: every stored parameter numbered in the
// order of the sampler's parameter vector, with its label, its convergence
// values at the last comparison points of burn-in and its prior.
//
// Mcmc::printParameterLabels calls printParameterLabels;
// chain_group<Mcmc>::printLabels prints the heading, calls it with its first
// chain's view and the burn-in summary of all chains, and ends with "\n".

#include <cstdio>
#include <string>
#include <vector>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
class Summary;
}  // namespace telvo

namespace telvo::sem::report {

// A label as the rows print it: the part that fits on the row (at most 29
// characters) and the continuation lines of what is left.
struct wrapped_label {
    std::string first;
    std::vector<std::string> continuation;
};
wrapped_label wrapLabel(const std::string& label);

void printParameterLabels(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                          const telvo::ModelList& models, const telvo::Summary& burn);

// The whole section for a chain group: heading, body, closing line end.
// Throws telvo::error_debug "Number of chains is set to zero!" for no chains.
void printLabels(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
                 const telvo::ModelList& models, const telvo::Summary& burn);

}  // namespace telvo::sem::report
