#include "sem/outcome.hpp"

namespace telvo::sem::estimator {

bool Outcome::ess_sampler = false;
std::uint32_t Outcome::ess_max_niter = 1000;

}  // namespace telvo::sem::estimator
