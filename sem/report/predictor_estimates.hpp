#pragma once
// The PREDICTOR MODEL ESTIMATES body: one table per predictor model, in the
// sampler's order, over the summary rows that follow the outcome models'.
//
// Mcmc::printCovariates calls printCovariates with its own view; the report
// driver and the starting-values writer go through that member.

#include <cstdio>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class Summary;
}  // namespace telvo

namespace telvo::sem::report {

// Prints the head and every predictor model's table; the Summary's rows are
// exactly the predictor-model parameters, the first model's first row first.
// Throws telvo::error_debug when the Summary has fewer rows than the models
// store parameters.
void printCovariates(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::Summary& summary);

}  // namespace telvo::sem::report
