#include "sem/models/kernels/large_mean_columns.hpp"

#include <cmath>
#include <limits>

#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem::gibbs {

CoarseColumn::CoarseColumn(const arma::uword& column, const double& mean, const double& spread)
    : std::runtime_error("column past double precision"), column(column), mean(mean), spread(spread) {}

ColumnShift largeMeanShift(const arma::mat& X) {
    ColumnShift s;
    const arma::uword N = X.n_rows;
    const arma::uword p = X.n_cols;
    if (N < 2 || p < 2) return s;
    bool haveIntercept = false;
    for (arma::uword j = 0; j < p && !haveIntercept; ++j) {
        const double* x = X.colptr(j);
        bool ones = true;
        for (arma::uword i = 0; i < N && ones; ++i) ones = x[i] == 1.0;
        if (ones) {
            haveIntercept = true;
            s.intercept = j;
        }
    }
    if (!haveIntercept) return s;
    for (arma::uword j = 0; j < p; ++j) {
        if (j == s.intercept) continue;
        const double* x = X.colptr(j);
        double mean = 0.0;
        for (arma::uword i = 0; i < N; ++i) mean += x[i];
        mean /= static_cast<double>(N);
        double ss = 0.0;
        for (arma::uword i = 0; i < N; ++i) ss += (x[i] - mean) * (x[i] - mean);
        const double spread = std::sqrt(ss / static_cast<double>(N));
        // A column that does not vary is left to the solve, which names it.
        if (!(spread > 0.0) || !(std::abs(mean) > ColumnShift::ratio * spread)) continue;
        // The values are multiples of about |mean| eps apart; a spread of
        // fewer than a thousand such steps keeps under three digits.
        if (spread < 1e3 * std::abs(mean) * std::numeric_limits<double>::epsilon()) throw CoarseColumn(j, mean, spread);
        if (!s.active) s.shift.zeros(p);
        s.active = true;
        s.shift[j] = mean;
    }
    return s;
}

void centre(ColumnShift& s, const arma::mat& X) {
    s.X = X;
    for (arma::uword j = 0; j < X.n_cols; ++j)
        if (s.shift[j] != 0.0) s.X.col(j) -= s.shift[j];
    s.XtX = plainCrossProduct(s.X);
}

arma::vec drawShiftedCoefficients(const ColumnShift& s, const arma::vec& r, const double& residVar,
                                  telvo::Random& rng) {
    arma::vec b = drawCoefficients(s.XtX, s.X.t() * r, residVar, rng);
    // X~ b~ = X b with b the slopes of b~ and b_0 = b~_0 - shift'b~.
    b[s.intercept] -= arma::dot(s.shift, b);
    return b;
}

}  // namespace telvo::sem::gibbs
