#pragma once
// Small helpers shared by the set-up steps of a run: name comparison without
// regard to case, the printed form of a category value, row selection and the
// refresh of the observed-data copy that the stacked0 file starts with.

#include <cstdint>
#include "data/parsing.hpp"
#include <string>
#include <vector>

#include <armadillo>

class InputFile;

namespace telvo {
namespace setup {

// Names match without regard to letter case.
using telvo::sameName;

// Position of the first entry of list equal to name without regard to case;
// -1 when there is none.
long findName(const std::vector<std::string>& list, const std::string& name);

// A value written as an integer when it is integral, otherwise with "%f".
std::string numberText(double value);

// A time value as a message names an occasion: up to 15 significant digits,
// without trailing zeros (6, 2.5, 20050101).
std::string occasionText(double value);

// The rows of data whose flag is set, in their order.
arma::mat keepRows(const arma::mat& data, const std::vector<bool>& keep);

// Keeps the cases of data whose flag is set. Under BYGROUP the group's list of
// its rows in the whole data set loses the same cases, so that the merge of the
// groups' imputations puts every kept case back at its own row.
void dropCases(InputFile& input, arma::mat& data, const std::vector<bool>& keep);

// When the imputation store is not empty and SAVE stacked0 has a path, slot 0
// becomes the first `columns` columns of data (all of them when columns is 0
// or exceeds the width).
void refreshObserved(InputFile& input, const arma::mat& data, arma::uword columns = 0);

// The distinct finite values of a column, ascending, without the missing code.
std::vector<double> observedCategories(const arma::vec& column, double missingCode);

// Refuses an ordinal or nominal variable with fewer than two observed
// categories (none at all when its column is entirely missing), naming it.
void requireTwoCategories(const std::string& name, std::size_t observedCategories);

}  // namespace setup
}  // namespace telvo
