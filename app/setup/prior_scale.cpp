#include "app/setup/prior_scale.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <limits>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "model/model_list.hpp"
#include "sem/categorical_priors.hpp"

namespace telvo {
namespace setup {

namespace {

using telvo::data::type;

struct farPredictor {
    std::string name;
    double mean = 0.0;
    double sd = 0.0;
    // Whether 0 lies between the smallest and the largest observed value.
    bool aroundZero = false;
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

// The observed mean and SD of the predictor term t, where it is a plain
// continuous or count variable that no CENTER statement centres and that
// has two observed values. False for every other term.
template <class Term>
bool uncentredMoments(const Term& t, const arma::mat& data, farPredictor& out) {
    const auto& x = t.variable;
    if (!x || t.termType != telvo::model::plain || t.transformed) return false;
    if (x->kind != type::continuous && x->kind != type::count) return false;
    if (x->centered() != telvo::data::center::none || x->columnIndex >= data.n_cols) return false;
    const arma::vec column = data.col(x->columnIndex);
    const arma::vec observed = column.elem(arma::find_finite(column));
    if (observed.n_elem < 2) return false;
    out = {x->name, arma::mean(observed), arma::stddev(observed), observed.min() <= 0.0 && observed.max() >= 0.0};
    return true;
}

}  // namespace

void refuseUncentrablePredictors(const arma::mat& data, const telvo::ModelList& models) {
    // A random slope's cluster cross product holds its information in the
    // digits below (mean/SD)^2 of its entries: with fewer than five bits of
    // it left (mean/SD above 1.2e7) the effects' draw fails on some seeds.
    const double slopeLimit = std::sqrt(1.0 / (32.0 * std::numeric_limits<double>::epsilon()));
    const double latentLimit = 1e3;
    for (const telvo::Model& m : models.models) {
        if (m.outcomes.empty() || !m.outcomes.front().variable) continue;
        const std::string& outcome = m.outcomes.front().variable->name;
        auto refuse = [&](const farPredictor& p, const std::string& why) {
            throw telvo::error("ERROR: The " + why + "\n       '" + p.name + "' has mean " + twoDecimals(p.mean) +
                               " and SD " + twoDecimals(p.sd) + ". Centre it with\n       'CENTER: grandmean = " +
                               p.name + ";'.");
        };
        // Continuous predictors only: a count predictor takes no CENTER
        // statement that the run can use yet.
        auto continuous = [](const auto& t) { return t.variable && t.variable->kind == type::continuous; };
        farPredictor p;
        for (const auto& t : m.random)
            if (continuous(t) && uncentredMoments(t, data, p) && std::fabs(p.mean) > slopeLimit * p.sd)
                refuse(p, "random slope of '" + p.name + "' in the model of '" + outcome +
                              "' cannot be estimated\n       on the scale of '" + p.name +
                              "': its values lie so far from 0 against their\n       spread that the clusters' "
                              "cross products lose the slope's digits,\n       and centring it in the draw would "
                              "change the model (a random slope\n       of the centred predictor feeds the random "
                              "intercept).");
        if (!telvo::data::isLatent(m.outcomes.front().variable->kind) || hasFreeIntercept(m)) continue;
        for (const auto& t : m.fixed)
            if (continuous(t) && uncentredMoments(t, data, p) && std::fabs(p.mean) > latentLimit * p.sd)
                refuse(p, "regression of the latent variable '" + outcome + "' on '" + p.name +
                              "' cannot be\n       estimated on the scale of '" + p.name + "': the model of '" +
                              outcome + "' has no intercept to\n       take the distance of '" + p.name +
                              "' from 0, so its slope and the intercepts of\n       the indicators of '" + outcome +
                              "' trade off along a ridge that the chain does\n       not cross.");
    }
}

void warnUncentredCategoricalPredictors(const arma::mat& data, const telvo::ModelList& models) {
    const double v = telvo::sem::getCategoricalPriors();
    if (!(v > 0.0)) return;
    const double reach = std::sqrt(v);
    for (const telvo::Model& m : models.models) {
        if (!takesCategoricalPrior(m, models) || !hasFreeIntercept(m)) continue;
        std::vector<farPredictor> far;
        double widest = 0.0;
        for (const auto& t : m.fixed) {
            farPredictor p;
            if (!uncentredMoments(t, data, p) || p.aroundZero) continue;
            if (!(std::fabs(p.mean) > reach * p.sd)) continue;
            far.push_back(p);
            if (p.sd > 0.0) widest = std::max(widest, std::fabs(p.mean) / p.sd);
        }
        if (far.empty()) continue;

        // A variance under which no listed predictor would be warned about:
        // 1000, or a power of 10 above the square of the farthest ratio. Past
        // 1e15 the prior's precision is lost beside the cross products of
        // such predictors (the coefficients' system is then singular), so a
        // predictor farther out than sqrt(1e15) SDs is offered the CENTER
        // statement alone.
        double wider = 1000.0;
        while (wider < widest * widest && wider < 1e15) wider *= 10.0;
        const bool widens = wider >= widest * widest;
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
            "         'CENTER: grandmean = " + names + ";'" +
            (widens ? " or widen the prior with\n         'DEBUG: categorical_prior = " + varianceText(wider) + ";'."
                    : ".\n         No wider prior serves at this distance from 0."));
    }
}

}  // namespace setup
}  // namespace telvo
