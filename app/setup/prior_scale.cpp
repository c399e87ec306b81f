#include "app/setup/prior_scale.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/warning.hpp"
#include "model/model_list.hpp"
#include "sem/categorical_priors.hpp"

namespace telvo {
namespace setup {

namespace {

using telvo::data::type;

struct farPredictor {
    std::string name;
    double mean;
    double sd;
};

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The prior variance as a statement can give it: a whole number when it is one.
std::string varianceText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The models whose coefficients take the categorical prior: ordinal (probit
// or logistic) and nominal outcomes, and missing-data indicators. An ordinal
// outcome with a variance model draws its coefficients under a flat prior.
bool takesCategoricalPrior(const telvo::Model& m, const telvo::ModelList& models) {
    if (m.outcomes.empty() || !m.outcomes.front().variable) return false;
    const int kind = m.kind();
    if (kind == static_cast<int>(type::missing_indicator)) return true;
    if (kind != static_cast<int>(type::ordinal) && kind != static_cast<int>(type::nominal)) return false;
    for (const telvo::Model& other : models.models)
        if (other.kind() == static_cast<int>(type::variance_model) && !other.outcomes.empty() &&
            other.outcomes.front().variable == m.outcomes.front().variable)
            return false;
    return true;
}

bool hasFreeIntercept(const telvo::Model& m) {
    for (const auto& t : m.fixed)
        if (t.variable && t.variable->kind == type::intercept) return t.param.isEstimated;
    return false;
}

}  // namespace

void warnUncentredCategoricalPredictors(const arma::mat& data, const telvo::ModelList& models) {
    const double v = telvo::sem::getCategoricalPriors();
    if (!(v > 0.0)) return;
    const double reach = std::sqrt(v);
    for (const telvo::Model& m : models.models) {
        if (!takesCategoricalPrior(m, models) || !hasFreeIntercept(m)) continue;
        std::vector<farPredictor> far;
        double widest = 0.0;
        for (const auto& t : m.fixed) {
            const auto& x = t.variable;
            if (!x || t.termType != telvo::model::plain || t.transformed) continue;
            if (x->kind != type::continuous && x->kind != type::count) continue;
            if (x->centered() != telvo::data::center::none || x->columnIndex >= data.n_cols) continue;
            const arma::vec column = data.col(x->columnIndex);
            const arma::vec observed = column.elem(arma::find_finite(column));
            if (observed.n_elem < 2) continue;
            const double lowest = observed.min(), highest = observed.max();
            if (lowest <= 0.0 && highest >= 0.0) continue;  // 0 is among the data's values
            const double mean = arma::mean(observed), sd = arma::stddev(observed);
            if (!(std::fabs(mean) > reach * sd)) continue;
            far.push_back({x->name, mean, sd});
            if (sd > 0.0) widest = std::max(widest, std::fabs(mean) / sd);
        }
        if (far.empty()) continue;

        // A variance under which no listed predictor would be warned about:
        // 1000, or a power of 10 above the square of the farthest ratio.
        double wider = 1000.0;
        while (wider < widest * widest && wider < 1e15) wider *= 10.0;
        std::string names, lines;
        for (const farPredictor& p : far) {
            names += (names.empty() ? "" : " ") + p.name;
            lines += "\n           " + p.name + ": mean " + twoDecimals(p.mean) + ", SD " + twoDecimals(p.sd);
        }
        const std::string& name = m.outcomes.front().variable->name;
        const std::string outcome =
            m.kind() == static_cast<int>(type::missing_indicator) ? name + ".missing" : name;
        const bool one = far.size() == 1;
        telvo::warning::buffer.push_back(
            "WARNING: The categorical model of '" + outcome + "' has " + (one ? "a predictor" : "predictors") +
            " far from 0:\n         all " + (one ? "its" : "their") +
            " values lie on one side of 0, with the mean more than\n"
            "         " + twoDecimals(reach) + " standard deviations (the square root of the prior\n"
            "         variance " + varianceText(v) + ") from 0." + lines +
            "\n         The prior normal(0, " + varianceText(v) + ") covers the intercept, which " +
            (one ? "such a predictor\n         moves" : "such predictors\n         move") +
            " far from 0, and draws the estimates towards 0. Centre " +
            (one ? "it" : "them") + " with\n"
            "         'CENTER: grandmean = " + names + ";' or widen the prior with\n"
            "         'DEBUG: categorical_prior = " + varianceText(wider) + ";'.");
    }
}

}  // namespace setup
}  // namespace telvo
