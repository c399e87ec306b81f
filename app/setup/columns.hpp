#pragma once
// The derived columns of a run and the level-1 columns that the time-range
// steps examine.

#include <cstdint>
#include <vector>

#include <armadillo>

class InputFile;

namespace telvo {
class ModelList;
class VariableList;

namespace setup {

// The data columns of the level-1 variables that the models use (not latent,
// with a role in the models), each once, in list order; only columns below
// dataColumns (those that hold data already) count.
std::vector<std::uint32_t> levelOneColumns(const telvo::VariableList& variables,
                                           arma::uword dataColumns);

// Refuses a fixed coefficient too large to compute with: one whose square
// overflows, and in a count model one that gives an observed case a mean
// beyond the largest double.
void refuseLargeFixedValues(const arma::mat& data, const telvo::ModelList& models);

// Appends and registers the columns of latent, phantom, centred, cluster-mean,
// latent-score, random-effect, lag and missing-indicator quantities; ends by
// recording the column count and re-binding the MODEL definitions.
void appendDerivedColumns(InputFile& input, arma::mat& data, const telvo::VariableList& variables,
                          const telvo::ModelList& models);

}  // namespace setup
}  // namespace telvo
