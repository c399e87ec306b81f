#pragma once
// Conditional effects (simple intercepts and slopes) of a focal predictor at
// chosen values of a moderator, grouped by the model they belong to.

#include <cstdint>
#include <vector>

#include <armadillo>

namespace telvo {
class Model;

namespace sem {

// How a request sets one data column: not at all, in standard deviations, or
// at a value on the column's own scale.
enum sstype : std::uint32_t { sstype_none = 0, sstype_sd = 1, sstype_value = 2 };

// One conditional effect of one model.
class SimpleSlopes {
public:
    // focal: the data column of the focal predictor; values and kinds hold one
    // entry per data column. Prepares, for every column of the model's fixed
    // predictors, its multiplier of standard deviations (kind 1) or its value
    // (kind 2), and the position of the focal column among them.
    SimpleSlopes(const std::uint32_t& focal, const telvo::Model& model, const arma::vec& values,
                 const std::vector<sstype>& kinds);

    // Recomputes the conditional intercept and slope from the current
    // parameters of a chain's sampler.
    void compute();

    std::uint32_t focal = 0;
    arma::vec values;
    std::vector<sstype> kinds;
    // Per fixed-predictor column of the model, in order.
    std::vector<std::uint32_t> columns;
    arma::vec sdMultipliers;
    arma::vec atValues;
    // Position of the focal column among the fixed-predictor columns; the
    // number of columns when the focal column is not among them.
    std::uint32_t focalPosition = 0;
    double intercept = 0.0;
    double slope = 0.0;
};

// The conditional effects of one model and its position in the model list.
struct SimpleGroup {
    std::vector<SimpleSlopes> slopes;
    std::uint32_t model = 0;
};

class SimpleList {
public:
    // One group per model: every group is merged into the nearest earlier one
    // of the same model (its effects appended), then the groups are sorted by
    // model position.
    void reduce();
    // Two entries per effect (intercept, then slope), group by group.
    arma::vec estimates() const;

    bool empty() const { return groups.empty(); }

    std::vector<SimpleGroup> groups;
};

}  // namespace sem
}  // namespace telvo
