#pragma once
// The body of the outcome-model section of the report: for every model of
// the run, in list order, the table of the posterior summaries of its
// parameters with its conditional effects under it, then the tables of the
// phantom-variable correlations, the additional parameters (PARAMETER
// priors) and the generated parameters (PARAMETER computations).

#include <cstdio>
#include <string>
#include <vector>

#include "sem/report/simple_tables.hpp"

namespace telvo {
class ModelList;
class Summary;
class VariableList;
}  // namespace telvo

namespace telvo::sem {

// "  Summaries based on ..." with the draw count of all chains, the NOTE on
// the Estimate column when the summary has it (and no explicit column
// names), the NOTE on the starting values' derived rows when startValues,
// and a blank line; the residual-correlation and predictor-model sections
// print the same lines.
void printSummaryHeader(FILE* out, const telvo::Summary& summary, bool startValues = false);

// The names of a centring line ("Grand Mean Centered:" and so on), each
// after a blank, broken before a name whenever the text plus 25 would pass
// 65 characters per line so far; continuation lines start with 20 blanks.
std::string centred_names_text(const std::vector<std::string>& names);

// The member names of a multivariate block's heading, joined by blanks; a
// new "Covariance Matrix:" line starts once the text has reached 70, 159,
// 248 ... characters.
std::string block_heading_text(const std::vector<std::string>& names);

// Prints the section body from the parameter summary `params` (one row per
// parameter of the sampler, in its numbering) and the conditional-effect
// summary `effects` (read only when it holds draws), and returns the number
// of rows of params consumed by the outcome models and the generated
// parameters; the predictor-model estimates start there. `sampler` gives the
// first chain's conditional-effect requests. startValues: params holds the
// chains' starting values, which have no standardized coefficients or
// proportions of variance explained (a draw computes them): a note says so
// and those rows show "---".
int printOutcomes(FILE* out, const telvo::VariableList& variables, const telvo::ModelList& models,
                  const telvo::Summary& params, const telvo::Summary& effects, const simple_context& sampler,
                  bool startValues = false);

}  // namespace telvo::sem
