#pragma once
// Per nominal column, how often each case took each category over the
// completed data sets, for the modal category of the averaged imputed data set.

#include <vector>

#include <armadillo>

#include "data/random_effect.hpp"

namespace telvo {

class RunMode {
public:
    RunMode() = default;
    explicit RunMode(const NominalImpInfo& info);

    // Adds one completed data set; every data set must have the row count of
    // the first one. A value that matches no category (NaN included) counts
    // nowhere.
    RunMode& operator+=(const arma::mat& data);
    // Adds the counts of another accumulator; the other is left unchanged.
    RunMode& operator+=(const RunMode& other);
    // data with the nominal columns replaced by the most frequent category of
    // each row (the first in stored order on a tie); rows without counts stay.
    arma::mat applyTo(arma::mat data) const;

    NominalImpInfo info;
    // counts[i](row, k): how many data sets had category k of column i in row.
    std::vector<arma::mat> counts;
};

}  // namespace telvo
