#include "sem/report/wald_test.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/square_scale.hpp"

namespace telvo::sem {

namespace {

// The reciprocal condition number below which the covariance of the contrasts
// is taken as singular: past it the inverse keeps fewer than four of the
// statistic's sixteen digits.
constexpr double singularCondition = 1e-12;

// The restriction matrix L (q x P) and the values c of L theta = c: row i of L
// holds the coefficients of restriction i, and c(i) its value (0 for an
// equality of parameters). The value belongs to its own row: subtracting a
// vector of hypothesised parameter values before applying L would carry a
// fixed value into every other row that names the same parameter (b1 = b2
// beside b2 = 0.2 would test b1 - b2 = -0.2).
void restrictionMatrix(const std::vector<WaldTest::restriction>& restrictions, arma::uword P, arma::mat& L,
                       arma::vec& c) {
    const arma::uword q = restrictions.size();
    L.zeros(q, P);
    c.zeros(q);
    for (arma::uword i = 0; i < q; ++i) {
        for (const auto& [index, coefficient] : restrictions[i].terms) {
            if (index >= P) throw telvo::error_debug("Wald test parameter index out of range.");
            L(i, index) += coefficient;
        }
        if (restrictions[i].valueSet) c(i) = restrictions[i].value;
    }
}

}  // namespace

WaldTest::reduction WaldTest::reduce(const std::vector<restriction>& restrictions) {
    reduction out;
    arma::uword P = 0;
    for (const auto& r : restrictions)
        for (const auto& term : r.terms) P = std::max<arma::uword>(P, term.first + 1);
    arma::mat L;
    arma::vec c;
    restrictionMatrix(restrictions, P, L, c);
    constexpr double tolerance = 1e-9;
    for (std::size_t i = 0; i < restrictions.size(); ++i) {
        const arma::rowvec row = L.row(i);
        const double size = arma::norm(row, "inf");
        // A row without coefficients restricts nothing: it holds when its
        // value is 0 and never otherwise.
        arma::vec weights;
        bool dependent = size == 0.0;
        if (!dependent && !out.kept.empty()) {
            const arma::uvec kept = arma::conv_to<arma::uvec>::from(out.kept);
            const arma::mat basis = L.rows(kept).t();
            if (arma::solve(weights, basis, row.t(), arma::solve_opts::no_approx))
                dependent = arma::norm(basis * weights - row.t(), "inf") <= tolerance * size;
        }
        if (!dependent) {
            out.kept.push_back(i);
            continue;
        }
        dependence found;
        found.row = i;
        double implied = 0.0, scale = std::max(1.0, std::fabs(c(i)));
        for (arma::uword k = 0; k < weights.n_elem; ++k) {
            if (std::fabs(weights(k)) <= tolerance) continue;
            implied += weights(k) * c(out.kept[k]);
            scale = std::max(scale, std::fabs(weights(k) * c(out.kept[k])));
            found.on.push_back(out.kept[k]);
        }
        if (std::fabs(implied - c(i)) <= tolerance * scale)
            out.repeated.push_back(std::move(found));
        else
            out.contradictions.push_back(std::move(found));
    }
    return out;
}

std::vector<std::size_t> WaldTest::overflowingValues(const std::vector<restriction>& restrictions) {
    const double squareLimit = std::sqrt(std::numeric_limits<double>::max());
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < restrictions.size(); ++i)
        if (restrictions[i].valueSet && std::fabs(restrictions[i].value) > squareLimit) rows.push_back(i);
    return rows;
}

WaldTest::WaldTest(const std::vector<restriction>& restrictions, const arma::mat& draws) {
    const reduction rows = reduce(restrictions);
    const arma::uword q = rows.kept.size();
    df = static_cast<std::int32_t>(q);
    if (restrictions.empty()) return;
    // Rows that contradict each other have no statistic: the hypothesis
    // cannot hold for any parameter value. The statistic stays unformed, the
    // rank flag is cleared so that print gives the warning of dependent
    // restrictions, and df counts every row.
    if (!rows.contradictions.empty()) {
        fullRank = false;
        df = static_cast<std::int32_t>(restrictions.size());
        return;
    }

    arma::mat L;
    arma::vec c;
    restrictionMatrix(restrictions, draws.n_rows, L, c);
    const arma::uvec kept = arma::conv_to<arma::uvec>::from(rows.kept);
    L = L.rows(kept).eval();
    c = c.elem(kept).eval();

    try {
        fullRank = arma::rank(L) == q;
        // A covariance needs at least two draws.
        if (draws.n_cols < 2) return;
        // The covariance of the contrasts' draws equals L Sigma L' for the
        // posterior covariance Sigma of the parameters, at O(qPN + q^2 N)
        // instead of O(P^2 N).
        arma::mat contrastDraws = L * draws;
        arma::vec r = L * arma::mean(draws, 1) - c;
        // A contrast whose draws' squares would overflow (a generated
        // parameter near 1e300) is divided by its square scale, and its
        // distance from the hypothesis with it: the statistic is the same
        // number for any scale of a contrast, and ordinary contrasts are
        // left as they are.
        for (arma::uword i = 0; i < contrastDraws.n_rows; ++i) {
            const arma::rowvec row = contrastDraws.row(i);
            const double scale = telvo::squareScale(row);
            if (scale == 1.0) continue;
            contrastDraws.row(i) /= scale;
            r(i) /= scale;
        }
        const arma::mat covariance = arma::cov(contrastDraws.t());
        // A covariance that is singular or nearly so (parameters without
        // spread, contrasts whose draws move together exactly) leaves the
        // statistic unformed: its inverse would hold rounding errors only,
        // and the statistic with it.
        const double condition = arma::rcond(covariance);
        if (!(condition > singularCondition)) return;
        arma::vec solved;
        if (!arma::solve(solved, covariance, r, arma::solve_opts::no_approx)) return;
        statistic = arma::dot(r, solved);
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
