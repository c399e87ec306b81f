#pragma once
// Notes on outcomes whose data suggest another model than the one written.

#include <armadillo>

namespace telvo {
class ModelList;
namespace setup {

// Queues a note for every continuous outcome of a MODEL statement whose
// observed values are only 0 and 1: it is fitted as a normal (linear
// probability) model, which a user who left the family to another program's
// argument may not intend. The note names the ORDINAL and logit() forms.
void noteBinaryContinuousOutcomes(const arma::mat& data, const telvo::ModelList& models);

}  // namespace setup
}  // namespace telvo
