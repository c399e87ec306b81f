#pragma once
// The METROPOLIS-HASTINGS ACCEPTANCE RATES section: per chain the acceptance
// rate of every Metropolis step beside its target, in a full form (every row
// of every chain) and a short form (the first chain only, or, when a step of
// any chain is out of band, only the out-of-band rows of every chain and a
// queued warning).
//
// chain_group<Mcmc>::printTune calls printTune with one entry per chain;
// Mcmc::printTuningInfo calls printTuningInfo with its own view.

#include <cstdio>
#include <string>
#include <vector>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
class ModelList;
}  // namespace telvo

namespace telvo::sem::report {

// "CovMat(" + name + ")", cut to its first 21 characters and "...)" when
// longer than 25.
std::string blockLabel(const std::string& name);

// One chain's table: the column header, then the rows of the outcome set's
// lists (models in list order, then the named constraint and lag lists) and
// of the predictor models; every row with tries when all is set, else only
// the out-of-band rows.
void printTuningInfo(FILE* f, const sampler_view& sampler, const telvo::VariableList& variables,
                     const telvo::ModelList& models, const bool& all);

// For each record of a tuning failure, the chain and the row of the
// acceptance table that hold it ("chain 2, CovMat(y2 y4 y6 y8) (parameter),
// row 4 of its 8 rows"); empty where no chain holds the record.
std::vector<std::string> tuningFailureNames(const std::vector<chain_entry>& chains,
                                            const std::vector<telvo::sem::tune_obj>& failed,
                                            const telvo::VariableList& variables, const telvo::ModelList& models);

// For each record of a tuning failure, the name of the predictor whose
// latent cluster means its step draws (the steps between a predictor model's
// imputation and grand-mean steps); empty for every other step.
std::vector<std::string> latentMeanSteps(const std::vector<chain_entry>& chains,
                                         const std::vector<telvo::sem::tune_obj>& failed,
                                         const telvo::VariableList& variables);

// The whole section; nothing when the first chain has no record with tries.
// Throws telvo::error_debug "Number of chains is set to zero!" for no chains.
void printTune(FILE* f, const std::vector<chain_entry>& chains, const telvo::VariableList& variables,
               const telvo::ModelList& models, bool shortForm);

}  // namespace telvo::sem::report
