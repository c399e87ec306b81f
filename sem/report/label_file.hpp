#pragma once
// The parameter label file: one line per stored parameter, in the order of
// the sampler's parameter vector, naming its owner, kind, label, number and
// block; the key to the columns of every saved draw file.
//
// Mcmc::printParameterLabelsFile calls printParameterLabelsFile;
// chain_group<Mcmc>::saveLabelFile calls saveLabelFile with its first
// chain's view (after checking that it has chains).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
}  // namespace telvo

namespace telvo::sem::report {

// The variance-label rule of the file: "L2 : Var(x)" becomes "L2 x",
// "L2 : Cov(Intercept,x)" becomes "L2 (i), x"; with sd set the keys are
// "SD(" and "Cor(" instead. Other labels are returned unchanged.
std::string varianceLabel(const std::string& label, bool sd = false);

// Writes the header and every line; does not close the stream.
void printParameterLabelsFile(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                              const telvo::ModelList& models);

// The description of every parameter for a message, by parameter number less
// one: its model and its row as the estimate tables print it, with the user's
// label when it has one ("outcome model of y: x, labelled b1", "outcome model
// of y: L2 : Var(Intercept)", "predictor model of x: Level-1 Residual Var.");
// a phantom correlation or an additional parameter is its one text.
std::vector<std::string> parameterLabels(const sampler_view& sampler, const telvo::VariableList& variables,
                                         const telvo::ModelList& models);

// By parameter number less one, the variable whose ordinal or nominal
// predictor model holds the parameter, as "nominal variable age" or
// "ordinal variable hyp"; empty for every other parameter and for the
// thresholds. A convergence warning that names such a parameter points to
// separation, which no run length mends.
std::vector<std::string> categoricalModelOwners(const sampler_view& sampler, const telvo::VariableList& variables,
                                                const telvo::ModelList& models);

// Creates or truncates the file at path and has write fill it; a path that
// cannot be opened (or written) is a user error naming it, and nothing is
// written through a stream that failed to open.
void saveLabelFile(const std::string& path, const std::function<void(FILE*)>& write);

// The same with printParameterLabelsFile over the view.
void saveLabelFile(const std::string& path, const sampler_view& sampler, const telvo::VariableList& variables,
                   const telvo::ModelList& models);

// The group form: the first chain's file; no chains is the internal fault
// "Number of chains is set to zero!", raised before the file is opened.
void saveLabelFile(const std::string& path, const std::vector<chain_entry>& chains,
                   const telvo::VariableList& variables, const telvo::ModelList& models);

}  // namespace telvo::sem::report
