#pragma once
// Conditional effects (simple intercepts and slopes) of a focal predictor at
// chosen values of one or more moderators, grouped by the model they belong
// to. A request reads the model's coefficients and the predictors' standard
// deviations through pointers to the values that the samplers overwrite in
// place, so one call of compute per iteration turns the current coefficient
// draw into one draw of the conditional intercept and slope.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include <armadillo>

namespace telvo {
class Model;

namespace evaluate {
class node;
}

namespace sem {

// How a request sets one data column: not at all, in standard deviations, or
// at a value on the column's own scale.
enum sstype : std::uint32_t { sstype_none = 0, sstype_sd = 1, sstype_value = 2 };

// One conditional effect of one model.
class SimpleSlopes {
public:
    // focal: the data column of the focal predictor; values and kinds hold one
    // entry per data column. Prepares the weight rows of the fixed terms once:
    // the focal's coefficients weigh 1 in the slope; a moderator's coefficient
    // weighs its number of standard deviations (kind 1, scaled by the live
    // standard deviation at each compute) or its value (kind 2) in the
    // intercept; the intercept coefficient weighs 1.
    SimpleSlopes(const std::uint32_t& focal, const telvo::Model& model, const arma::vec& values,
                 const std::vector<sstype>& kinds);
    SimpleSlopes(const SimpleSlopes&) = default;
    SimpleSlopes& operator=(const SimpleSlopes&) = default;
    ~SimpleSlopes() = default;

    // Renews intercept and slope from the current coefficients and standard
    // deviations: O(nc expression evaluations on one row + nx + nc).
    void compute();
    // Renews the computed-term weights. A computed term f enters the slope
    // with f(r | focal = 1) - f(r | focal = 0) and the intercept with
    // f(r | focal = 0), r being the evaluation row (moderators at their
    // values, every other column 0). For a product x*m this is m's value in
    // the slope and nothing in the intercept; a term without the focal (m^2,
    // m*z) adds to the intercept only.
    void updateSlopeConvert();
    // The standard-deviation part of the intercept weights (live standard
    // deviation times the number of standard deviations), one entry per
    // coefficient.
    arma::rowvec sdIcept() const;
    // True when a fixed term's column is evaluated in standard-deviation units.
    bool isSD() const;

    // The label of the request, such as "x | m @ +1 SD"; a comma marks where
    // print breaks a label too long for one line.
    std::string effect_name(const telvo::Model& model) const;
    // The warning, lines after the first indented to stand under a table
    // NOTE, for a request whose summaries B hold inf or nan because the
    // moderator value times the coefficients is so large that its square
    // overflows; empty otherwise.
    std::string overflowWarning(const telvo::Model& model, const arma::mat& B) const;
    // One request's block of the conditional-effect table: the label line(s)
    // and the intercept and slope rows of B (two rows, one column per
    // summary column), then a spacer line.
    void print(FILE* out, const telvo::Model& model, const arma::mat& B) const;
    // The same with the label built from one display name per data column.
    void print(FILE* out, const std::vector<std::string>& columnNames, const arma::mat& B) const;

    // Data columns of the model's fixed terms, one per fixed coefficient; the
    // intercept's constant column first when the model has one.
    arma::uvec x_cols;
    // Live standard deviation of every data column, null where no predictor
    // model supplies one (borrowed; set when a sampler binds the request).
    std::vector<const double*> sd_ptrs;
    // The model's live coefficient vector: the fixed coefficients in x_cols
    // order, then one per computed fixed term (borrowed; set when bound).
    const arma::vec* betas = nullptr;
    double intercept = 0.0;
    double slope = 0.0;
    // Role and moderator value of every data column.
    std::vector<sstype> types;
    arma::vec values;
    // Per coefficient: number of standard deviations (kind-1 columns).
    arma::rowvec sd_icept_w;
    // Per coefficient: 1 for the intercept, the value of kind-2 columns; the
    // computed-term entries are renewed at every compute.
    arma::rowvec icept_w;
    // Per coefficient: 1 for the focal's columns; the computed-term entries
    // are renewed at every compute.
    arma::rowvec slope_w;
    // One expression per computed fixed coefficient, shared between copies.
    std::vector<std::shared_ptr<telvo::evaluate::node>> computed;
    std::uint32_t focal = 0;
    bool has_intercept = false;
    // The roles again, under the name the SIMPLE set-up reads them by; set
    // once with types and never changed.
    std::vector<sstype> kinds;

private:
    // Per moderator coefficient (x_cols order), the names its column goes by.
    std::vector<std::vector<std::string>> moderatorNames(const telvo::Model& model) const;
    // Calls visit with each moderator coefficient's display names, its type
    // and its value, in the order of the design's columns.
    void forEachModerator(const std::vector<std::vector<std::string>>& moderatorNames,
                          const std::function<void(const std::vector<std::string>&, sstype, double)>& visit) const;
    // The label from the focal's name and, per moderator coefficient, the
    // names its column goes by.
    std::string label(const std::string& focalName,
                      const std::vector<std::vector<std::string>>& moderatorNames) const;
    void printBlock(FILE* out, const std::string& label, const arma::mat& B) const;
};

// The text of a moderator value in a label: a whole number without decimals,
// else "%f" without its trailing zeros when at most one decimal is left, else
// two decimals (0.5 stays 0.5, 0.25 stays 0.25, 1.2345 becomes 1.23).
std::string simple_value_text(double value);

// The conditional effects of one model and its position in the model list.
struct SimpleGroup {
    std::vector<SimpleSlopes> slopes;
    std::int32_t model = 0;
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
