#pragma once
// The SIMULATE generator: reads and checks the statements of the command in
// five phases (identifier lines, level structure, definitions, lag requests,
// normal and correlation specifications), then generates the variables level
// by level, or occasion by occasion when a statement names a lagged variable,
// and assembles one matrix with a row per unit of the lowest level.

#include <cstdint>
#include <string>
#include <vector>

#include <armadillo>

#include "model/block.hpp"

namespace telvo::simulate {

// The generated data set of the statements. The stream is the seed's stream 0
// moved on by 2^64 draws, so that no draw repeats one of the input file's own
// stream 0 (TRANSFORM, FILTER, start values, jitter). When `variableNames` is
// empty on entry it is filled with the returned column names; otherwise it
// selects and orders the columns. Every failure is a telvo::error with the
// complete message, and `variableNames` is then left as it was.
arma::mat generate(const std::vector<telvo::block::one_model>& statements, std::int32_t seed,
                   std::int32_t lagBurnin, std::vector<std::string>& variableNames);

}  // namespace telvo::simulate
