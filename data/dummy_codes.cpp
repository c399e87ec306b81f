#include "data/dummy_codes.hpp"

#include <cmath>

#include "app/error.hpp"

namespace telvo {

arma::vec dummyvalues(const arma::vec& x, const double& missing) {
    // A finite missing code marks the missing rows, and only that value is left
    // out (NaN values too: their order is undefined); otherwise every value that
    // is not finite is missing.
    const bool codeGiven = std::isfinite(missing);
    std::vector<double> kept;
    kept.reserve(x.n_elem);
    for (double value : x) {
        if (codeGiven ? (std::isnan(value) || value == missing) : !std::isfinite(value)) continue;
        kept.push_back(value);
    }
    return arma::unique(arma::vec(kept));
}

std::vector<double> dummyvalues(const arma::vec& x, const double& reference,
                                const double& missing) {
    const arma::vec values = dummyvalues(x, missing);
    std::vector<double> result(values.begin(), values.end());
    if (!std::isfinite(reference)) return result;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (result[i] == reference) {
            result.erase(result.begin() + static_cast<std::ptrdiff_t>(i));
            result.insert(result.begin(), reference);
            return result;
        }
    }
    throw telvo::error_debug("Could not find reference");
}

arma::mat dummycode(const arma::vec& x, const std::vector<double>& categories,
                    const double& missing) {
    const arma::uword k = categories.empty() ? 0 : categories.size() - 1;
    arma::mat codes(x.n_elem, k, arma::fill::zeros);
    const bool codeGiven = std::isfinite(missing);
    for (arma::uword r = 0; r < x.n_elem; ++r) {
        const double value = x(r);
        if (codeGiven ? value == missing : !std::isfinite(value)) {
            // A variable of one category has no code columns to fill.
            if (k > 0) codes.row(r).fill(missing);
            continue;
        }
        for (arma::uword i = 1; i <= k; ++i)
            if (value == categories[i]) codes(r, i - 1) = 1.0;
    }
    return codes;
}

}  // namespace telvo
