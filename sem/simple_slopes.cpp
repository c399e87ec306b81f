/*
 * Lays out one conditional-effect request along the fixed predictors of its model, and keeps
 * requests grouped by model. The multipliers, values and focal position follow the order of the
 * fixed terms' columns, not that of the data. The order of the groups decides where estimates puts
 * each intercept and slope.
 */
#include "sem/simple_slopes.hpp"

#include <algorithm>

#include "app/error.hpp"
#include "model/model.hpp"

namespace telvo {
namespace sem {

SimpleSlopes::SimpleSlopes(const std::uint32_t& focalColumn, const telvo::Model& model,
                           const arma::vec& valueList, const std::vector<sstype>& kindList)
    : focal(focalColumn), values(valueList), kinds(kindList) {
    for (const auto& term : model.fixed)
        for (std::uint32_t c : term.indicator()) columns.push_back(c);
    sdMultipliers.zeros(columns.size());
    atValues.zeros(columns.size());
    // The column count stands for "not found", and the loop tests against it so that the first
    // match wins: with columns 4, 2, 4 a focal column 4 gives 0, while 7 leaves 3.
    focalPosition = static_cast<std::uint32_t>(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::uint32_t c = columns[i];
        // A column beyond either list keeps its zeros.
        if (c < kinds.size() && c < values.n_elem) {
            if (kinds[c] == sstype_sd) sdMultipliers(i) = values(c);
            if (kinds[c] == sstype_value) atValues(i) = values(c);
        }
        if (c == focal && focalPosition == columns.size())
            focalPosition = static_cast<std::uint32_t>(i);
    }
}

void SimpleSlopes::compute() {
    throw telvo::error("ERROR: Computing conditional effects during sampling is not available yet.");
}

void SimpleList::reduce() {
    // Going backwards keeps the effects in input order and leaves the indices still to visit valid
    // after the erase. Models 2, 1, 2 become 2, 1 here and 1, 2 after the sort.
    for (std::size_t i = groups.size(); i-- > 1;) {
        for (std::size_t j = i; j-- > 0;) {
            if (groups[j].model != groups[i].model) continue;
            auto& target = groups[j].slopes;
            target.insert(target.end(), groups[i].slopes.begin(), groups[i].slopes.end());
            groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SimpleGroup& a, const SimpleGroup& b) { return a.model < b.model; });
}

arma::vec SimpleList::estimates() const {
    std::vector<double> result;
    for (const auto& g : groups)
        for (const auto& s : g.slopes) {
            result.push_back(s.intercept);
            result.push_back(s.slope);
        }
    return arma::vec(result);
}

}  // namespace sem
}  // namespace telvo
