#pragma once
// The level of every data column in a multilevel data set, from the nesting of
// its cluster identifiers.

#include <cstdint>
#include <ostream>
#include <vector>

#include <armadillo>

namespace telvo {

// With q identifier columns: q for a column that varies within the clusters of
// every identifier, q - 1 - j for a column constant within the clusters of
// identifier j (identifiers numbered from the most clusters, j the coarsest such),
// and -1 for a column constant within clusters wherever observed but missing in
// only part of the rows of a cluster. Identifiers with the same number of
// clusters, or not nested, are refused with telvo::error (cross-classified data).
// The identifier columns hold no missing values. O(rows * columns * q).
std::vector<std::int32_t> determineNLevels(const arma::mat& X,
                                           const std::vector<std::uint32_t>& identifiers);

// Debug print of a list of index columns.
std::ostream& operator<<(std::ostream& out, const std::vector<arma::Col<unsigned long long>>& list);

}  // namespace telvo
