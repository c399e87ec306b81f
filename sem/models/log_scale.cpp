/*
 * Defines the log-linear variance model's bound; exp(-6) is about 0.0025.
 */
#include "sem/models/log_scale.hpp"

namespace telvo::sem {

double LogScale::trunc_point = -6.0;
const arma::vec LogScale::proportions = {0.25, 0.5, 0.75};

}  // namespace telvo::sem
