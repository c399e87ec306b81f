#pragma once
// The grammar of the MODEL command as a whole: definitions, regressions and
// reversed regressions, factor statements, residual covariances and variances,
// and variance lists, turned into a completed, checked and sorted model list.

#include <vector>

#include "model/block.hpp"
#include "model/model_list.hpp"
#include "sem/defaults.hpp"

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

}  // namespace sem
}  // namespace telvo
