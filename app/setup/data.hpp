#pragma once
// The steps of the data-matrix construction that work on one statement or one
// list of names, and the token predicate shared with the SIMULATE generator.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {
class Random;
}

// True when the token of an expression names no variable: it is empty, an
// operator or function word, a named constant or a number.
bool isNotVariableToken(const std::string& token);

namespace telvo {
namespace setup {

// Appends the column of one TRANSFORM statement and its name; the draw
// functions of the statement take their numbers from stream.
void applyTransform(const std::string& statement, arma::mat& data,
                    std::vector<std::string>& names, const std::shared_ptr<telvo::Random>& stream);

// Keeps the rows for which the FILTER statement is true, queueing a warning
// with the number of dropped rows. Returns the dropped rows.
arma::mat applyFilter(const std::string& statement, arma::mat& data,
                      const std::vector<std::string>& names,
                      const std::shared_ptr<telvo::Random>& stream);

// The summary table of a generated data set (observed values only, with the
// share missing, when it has missing values).
void printSimulatedSummary(std::FILE* out, const arma::mat& generated,
                           const std::vector<std::string>& names);

// The rules for variable names, then the duplicate check.
void checkVariableNames(const std::vector<std::string>& names);

}  // namespace setup
}  // namespace telvo
