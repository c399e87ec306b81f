#pragma once
// The grammar of the MODEL command as a whole: definitions, regressions and
// reversed regressions, factor statements, residual covariances and variances,
// and variance lists, turned into a completed, checked and sorted model list.

#include <functional>
#include <vector>

#include "model/block.hpp"
#include "model/model_list.hpp"
#include "sem/defaults.hpp"

#include <set>
#include <string>

namespace telvo {

class VariableList;

namespace sem {

// The model list of the MODEL command.
telvo::ModelList parse(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                       const telvo::block::map& blocks);
// The restricted models of one WALDTEST command.
telvo::ModelList parse_waldtest(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                                const telvo::block::map& blocks);
// Both of the above; waldtest refuses covariances and skips the factor-model check.
telvo::ModelList _parse(std::vector<telvo::block::one_model>& statements, telvo::VariableList& variables,
                        const telvo::block::map& blocks, bool waldtest);

// The variables of the data as an offered statement's commands set them: the
// identifiers of its CLUSTERID command (lowest level first), and the names
// it adds to the ORDINAL and NOMINAL commands.
using offer_variables = std::function<telvo::VariableList(
    const std::vector<std::string>& clusters, const std::vector<std::string>& ordinal,
    const std::vector<std::string>& nominal)>;

// Refuses a regression written as an R mixed-model formula, with the same model
// in the MODEL command's form where there is one and what cannot be written
// where there is none. isVariable tells whether a name is a variable of the
// data and within(inner, outer) whether every cluster of inner lies inside one
// cluster of outer in the data; the offered statement is read with the
// variables that under gives for the commands it comes with.
void refuseRFormulas(const std::vector<telvo::block::one_model>& statements, const telvo::VariableList& variables,
                     const std::function<bool(const std::string&)>& isVariable,
                     const std::function<bool(const std::string&, const std::string&)>& within,
                     const offer_variables& under);

// Runs work on one statement; a telvo::error that it throws (not one of the
// subclasses, which carry their own texts, nor an internal fault) gains the
// line "The statement begins on line N of the input file." when the statement
// has a line.
void onStatement(const telvo::block::one_model& statement, const std::function<void()>& work);
// That line ("\n       The statement begins on line N of the input file."),
// or nothing for line 0.
std::string statementLine(std::size_t line);

// What the MODEL statements say of the residual variances, read from their
// text alone (before the data and the variables exist). Names are in lower
// case.
struct statement_outline {
    // Outcomes of regressions (a variance model's and a missing-data
    // indicator's excepted), factors and their indicators, and block members.
    std::set<std::string> outcomes;
    // Outcomes whose residual variance is a variance model ("var(y) ~ w").
    std::set<std::string> varianceModels;
    // Outcomes of logistic regressions ("logit(y) ~ x").
    std::set<std::string> logistic;
    // The members of each residual block ("y1 <-> y2").
    std::vector<std::set<std::string>> blocks;
};
statement_outline outline(const std::vector<telvo::block::one_model>& statements);

}  // namespace sem
}  // namespace telvo
