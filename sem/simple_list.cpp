/*
 * Manages a list of conditional-effect requests: ties each to the coefficients and standard
 * deviations of its model, runs them and gathers their estimates. The table of standard deviations
 * is indexed by data column, and addSimpleSlopes hands it to the requests as it stands, so
 * setSdPointers goes first.
 */
#include "sem/simple_list.hpp"

#include "app/error.hpp"

namespace telvo::sem {

void addSimpleSlopes(SimpleList& own, const SimpleList& given, bool hasOutcomeSet,
                     const std::vector<const double*>& sdByColumn, const coefficient_lookup& coefficients) {
    // Without requests own stays untouched and no outcome is demanded.
    if (given.empty()) return;
    if (!hasOutcomeSet) throw telvo::error_debug("NO OUTCOME HAS BEEN SPECIFIED!");
    // Earlier requests in own are replaced, not merged; passing own itself only renews the
    // pointers.
    if (&own != &given) own = given;
    for (auto& group : own.groups) {
        // An empty lookup gives null coefficients.
        const arma::vec* beta = coefficients ? coefficients(group.model) : nullptr;
        for (auto& request : group.slopes) {
            request.betas = beta;
            request.sd_ptrs = sdByColumn;
        }
    }
}

void setSdPointers(std::vector<const double*>& sdByColumn, const std::vector<unsigned>& columns,
                   const std::vector<const double*>& pointers) {
    for (std::size_t j = 0; j < columns.size() && j < pointers.size(); ++j) {
        if (columns[j] >= sdByColumn.size())
            throw telvo::error_debug("Standard deviation of a column outside the data matrix.");
        sdByColumn[columns[j]] = pointers[j];
    }
}

void computeSimpleSlopes(SimpleList& list) {
    for (auto& group : list.groups)
        for (auto& request : group.slopes) request.compute();
}

arma::vec getSimpleSlopes(const SimpleList& list) { return list.estimates(); }

}  // namespace telvo::sem
