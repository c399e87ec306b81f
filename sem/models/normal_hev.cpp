/*
 * Gives the static constant vector of three probabilities its single definition.
 */
#include "sem/models/normal_hev.hpp"

namespace telvo::sem {

const arma::vec NormalHev::proportions = {0.25, 0.5, 0.75};

}  // namespace telvo::sem
