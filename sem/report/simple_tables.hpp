#pragma once
// The conditional-effect table under an outcome model's estimates, and the
// names under which the conditional-effect estimates are saved.

#include <cstdio>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/report/simple_slopes.hpp"

namespace telvo {
class Model;
class ModelList;
}  // namespace telvo

namespace telvo::sem {

// What the table reads of the sampler that prints it.
struct simple_context {
    const std::vector<SimpleGroup>* groups = nullptr;  // the sampler's own requests
    bool hasOutcomeSet = false;
    int levels = 1;                    // 1 plus the number of cluster identifiers
};

// Prints (when out is not null) the table of the requests filed under model
// position `position`, reading two rows of `rows` per request (intercept,
// slope; one column per summary column), and returns the number of rows that
// belong to the model: twice its number of requests, 0 when it has none.
unsigned printSimpleSlopes(FILE* out, const simple_context& sampler, unsigned position, const telvo::Model& model,
                           const arma::mat& rows, const std::vector<std::string>& headers);

// Two names per request, in the order of SimpleList::estimates, each in
// double quotes: "INTER: <outcome> ~ <label>" and "SLOPE: <outcome> ~ <label>".
std::vector<std::string> simpleNames(const std::vector<SimpleGroup>& groups, const telvo::ModelList& models);

}  // namespace telvo::sem
