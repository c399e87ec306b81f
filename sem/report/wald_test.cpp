#include "sem/report/wald_test.hpp"

#include <cmath>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"

namespace telvo::sem {

WaldTest::WaldTest(const std::vector<restriction>& restrictions, const arma::mat& draws) {
    const arma::uword q = restrictions.size();
    const arma::uword P = draws.n_rows;
    df = static_cast<std::int32_t>(q);
    if (q == 0) return;

    // The hypothesis L theta = c: row i of the restriction matrix L (q x P)
    // holds the coefficients of restriction i, and c(i) its value (0 for an
    // equality of parameters). The value belongs to its own row: subtracting
    // a vector of hypothesised parameter values before applying L would carry
    // a fixed value into every other row that names the same parameter (b1 =
    // b2 beside b2 = 0.2 would test b1 - b2 = -0.2).
    arma::mat L(q, P, arma::fill::zeros);
    arma::vec c(q, arma::fill::zeros);
    for (arma::uword i = 0; i < q; ++i) {
        for (const auto& [index, coefficient] : restrictions[i].terms) {
            if (index >= P) throw telvo::error_debug("Wald test parameter index out of range.");
            L(i, index) = coefficient;
        }
        if (restrictions[i].valueSet) c(i) = restrictions[i].value;
    }

    try {
        fullRank = arma::rank(L) == q;
        // A covariance needs at least two draws.
        if (draws.n_cols < 2) return;
        // The covariance of the contrasts' draws equals L Sigma L' for the
        // posterior covariance Sigma of the parameters, at O(qPN + q^2 N)
        // instead of O(P^2 N).
        const arma::mat contrastDraws = L * draws;
        const arma::vec r = L * arma::mean(draws, 1) - c;
        const arma::mat covariance = arma::cov(contrastDraws.t());
        // A singular covariance (dependent restrictions, parameters without
        // spread) leaves the statistic unformed.
        arma::mat inverse;
        if (!arma::inv(inverse, covariance)) return;
        statistic = arma::as_scalar(r.t() * inverse * r);
    } catch (const std::exception&) {
        // Any failure of the linear algebra leaves the statistic at -999.
    }
}

double WaldTest::probability() const {
    if (!(statistic >= 0.0) || df <= 0) return std::numeric_limits<double>::quiet_NaN();
    if (std::isinf(statistic)) return 0.0;
    // Upper tail of the chi-square with df degrees of freedom, in extended
    // precision so that small probabilities keep their digits.
    const long double a = static_cast<long double>(df) / 2.0L;
    const long double x = static_cast<long double>(statistic) / 2.0L;
    return static_cast<double>(boost::math::gamma_q(a, x));
}

void WaldTest::print(FILE* f) const {
    if (formed()) {
        std::fprintf(f, "    Wald Statistic (Chi-Square)            %10.3f\n", statistic);
        std::fprintf(f, "    Number of Parameters Tested (df)       %10i\n", df);
        std::fprintf(f, "    Probability                            %10.3f\n\n", probability());
        return;
    }
    if (df == 0) {
        std::fprintf(f, "WARNING: No constraints imposed for this test.\n\n");
    } else if (fullRank) {
        std::fprintf(f, "WARNING: The Wald Statistic was unable to be computed. This may\n");
        std::fprintf(f, "         indicate convergence issues in the sampler.\n\n");
    } else {
        std::fprintf(f, "WARNING: The Wald Statistic was unable to be computed\n");
        std::fprintf(f, "         because the contrasts are not orthogonal.\n");
        std::fprintf(f, "         Make sure you do not have duplicate constraints.\n\n");
    }
    std::fprintf(f, "    Wald Statistic (Chi-Square)            %10s\n", "***");
    std::fprintf(f, "    Number of Parameters Tested (df)       %10i\n", df);
    std::fprintf(f, "    Probability                            %10s\n\n", "***");
}

arma::mat WaldTest::results(const std::vector<std::vector<restriction>>& tests, const arma::mat& draws) {
    arma::mat out(tests.size(), 4);
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const WaldTest test(tests[i], draws);
        out(i, 0) = static_cast<double>(i + 1);
        out(i, 1) = test.df;
        out(i, 2) = test.statistic;
        out(i, 3) = test.formed() ? test.probability() : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

}  // namespace telvo::sem
