/*
 * Checks the covariates with missing values and queues a warning for those whose observed spread
 * is small beside the default predictor prior. It only reads the data, and rescaling is left to
 * the user.
 */
#include "app/setup/predictor_scale.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/warning.hpp"
#include "data/variable_list.hpp"

namespace telvo {
namespace setup {

namespace {

std::string shortNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

}  // namespace

void warnSmallPredictorVariances(const arma::mat& data, const telvo::VariableList& variables,
                                 int predictorPrior) {
    // The warning text speaks of this prior setting alone, so other settings skip the check.
    if (predictorPrior != 1) return;
    for (const auto& x : variables.subset(telvo::data::usage::covariate)) {
        if (!x || x->kind != telvo::data::type::continuous || x->fixed() || x->columnIndex >= data.n_cols) continue;
        const arma::vec column = data.col(x->columnIndex);
        const arma::vec observed = column.elem(arma::find_finite(column));
        if (observed.n_elem == column.n_elem || observed.n_elem < 2) continue;  // complete, or nothing to scale
        const double variance = arma::var(observed);
        // arma::var divides by n - 1, so this restores the sum of squares about the mean. With 101
        // values, a variance of 0.01 gives 1 and warns, while 0.09 gives 9 and does not.
        const double sumOfSquares = variance * static_cast<double>(observed.n_elem - 1);
        // Written as negated tests so that a NaN is skipped too. A zero variance must not reach
        // the logarithm below.
        if (!(sumOfSquares < 4.0) || !(variance > 0.0)) continue;
        // The power of 10 that brings the spread nearest to 1.
        const double factor = std::pow(10.0, std::round(-std::log10(std::sqrt(variance))));
        // An SD of 0.02 has -log10 of about 1.7, which rounds to 2 and prints as "100". An SD of
        // 0.5 gives a factor of 1, and the message then leaves out the example.
        char factorText[32];
        std::snprintf(factorText, sizeof factorText, "%.0f", factor);
        telvo::warning::buffer.push_back(
            "WARNING: The incomplete predictor '" + x->name + "' has an observed variance of " +
            shortNumber(variance) + "\n         (SD " + shortNumber(std::sqrt(variance)) + ", " +
            std::to_string(observed.n_elem) +
            " observed values), small beside the unit sum of\n"
            "         squares of the default predictor prior (XPRIOR1): the prior inflates\n"
            "         the variance of its predictor model, spreads its imputed values and\n"
            "         draws its slopes towards 0. Use 'OPTIONS: xprior2;' or rescale '" + x->name + "'" +
            (factor > 1.0 ? std::string("\n         (for example, multiplied by ") + factorText + ")"
                          : std::string("\n        ")) +
            " in the data file or with TRANSFORM.");
    }
}

}  // namespace setup
}  // namespace telvo
