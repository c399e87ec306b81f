#pragma once
// The names that every predictor-model printer shares: the variable behind
// each predictor model, the column-name list with the dummy-code labels of
// the nominal variables in place, and the regressor names of one level
// offset of a predictor model.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sem/report/view.hpp"

namespace telvo {
class VariableList;
namespace data {
class variable;
}
}  // namespace telvo

namespace telvo::sem::report {

// VariableList::covarAndOutMeans without the FIXED variables: entry i is the
// variable of the sampler's predictor model i.
std::vector<std::shared_ptr<telvo::data::variable>> predictorVariables(const telvo::VariableList& variables);

// VariableList::variableNames with the output names of every nominal variable
// in use written at its columns (name k at column k of its dummy codes).
std::vector<std::string> columnNames(const telvo::VariableList& variables);

// The names of the regressors of one offset of a predictor model.
std::vector<std::string> regressorNames(const sampler_view& sampler, const predictor_view& model,
                                        std::uint32_t offset, const std::vector<std::string>& columns);

// The (row, column) cells of a nominal predictor's q x q utility covariance,
// in the order its parameter vector stores them: the lower triangle with the
// diagonal, row by row ((0,0), (1,0), (1,1), (2,0), ...). A cell with
// row == column is a variance, any other a covariance with row > column.
std::vector<std::pair<std::size_t, std::size_t>> utilityCovarianceCells(std::size_t q);

}  // namespace telvo::sem::report
