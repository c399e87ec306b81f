#pragma once
// The steps of the data-matrix construction that work on one statement or one
// list of names, and the token predicate shared with the SIMULATE generator.

#include <cstdio>
#include <functional>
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

// For a name of the list, the lines that tell where it was written ("The
// statement begins on line 4 of the input file."); empty when unknown.
using name_source = std::function<std::string(const std::string&)>;

// The rules for variable names, then the duplicate check. A name that the
// expression language reserves is refused with where source says it was
// written and a name that runs in its place.
void checkVariableNames(const std::vector<std::string>& names, const name_source& source = nullptr);

}  // namespace setup
}  // namespace telvo
