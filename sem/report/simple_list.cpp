/*
 * Binds conditional-effect requests to live sampler values, computes them and stacks the results
 * into one vector. The per-column deviations must be filled by setSdPointers before
 * addSimpleSlopes, which copies that vector into each request. After that, each draw needs
 * computeSimpleSlopes before getSimpleSlopes, which only reads the stored results.
 */
#include "sem/report/simple_list.hpp"

#include "app/error.hpp"

namespace telvo::sem {

void addSimpleSlopes(std::vector<SimpleGroup>& own, const SimpleList& given, bool hasOutcomeSet,
                     const std::vector<const double*>& sdByColumn, const coefficient_lookup& coefficients) {
    if (given.empty()) return;
    if (!hasOutcomeSet) throw telvo::error_debug("NO OUTCOME HAS BEEN SPECIFIED!");
    if (&own != &given.groups) own = given.groups;
    for (auto& group : own) {
        const arma::vec* beta = coefficients ? coefficients(group.model) : nullptr;
        for (auto& request : group.slopes) {
            // Only the address is kept, so later draws are seen without binding again, but the
            // coefficient vector must stay where it is.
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

void computeSimpleSlopes(std::vector<SimpleGroup>& groups) {
    for (auto& group : groups)
        for (auto& request : group.slopes) request.compute();
}

arma::vec getSimpleSlopes(const std::vector<SimpleGroup>& groups) {
    arma::uword n = 0;
    // Two numbers per request: groups with 2 and 1 requests give a draw of 6 elements.
    for (const auto& group : groups) n += 2 * group.slopes.size();
    arma::vec draw(n);
    arma::uword k = 0;
    for (const auto& group : groups)
        for (const auto& request : group.slopes) {
            draw(k++) = request.intercept;
            draw(k++) = request.slope;
        }
    return draw;
}

}  // namespace telvo::sem
