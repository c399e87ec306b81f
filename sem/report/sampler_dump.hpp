#pragma once
// The DEBUG dump of one sampler's predictor-model set-up: its covariate,
// level, covariate-mean, level-covariate and fixed-variable lists, then each
// predictor model's own debug print.
//
// telvo::sem::operator<<(std::ostream&, const Mcmc&) returns
// report::dump(out, view) with the sampler's view.

#include <ostream>

#include "sem/report/view.hpp"

namespace telvo::sem::report {

std::ostream& dump(std::ostream& out, const sampler_view& sampler);

}  // namespace telvo::sem::report
