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
    if (!s.active) return s;
    // Products of a centred column with another column, taken where the
    // column is that product to the last bit (as a computed term x*z is).
    // Their factors are columns of their own, not products.
    auto isProduct = [&](const arma::uword& j) {
        for (const ColumnShift::Product& q : s.products)
            if (q.column == j) return true;
        return false;
    };
    auto isFactor = [&](const arma::uword& j) {
        for (const ColumnShift::Product& q : s.products)
            if (q.a == j || q.b == j) return true;
        return false;
    };
    for (arma::uword k = 0; k < p; ++k) {
        if (k == s.intercept || isFactor(k)) continue;
        const double* x = X.colptr(k);
        bool found = false;
        for (arma::uword a = 0; a < p && !found; ++a) {
            if (a == k || s.shift[a] == 0.0 || isProduct(a)) continue;
            const double* xa = X.colptr(a);
            for (arma::uword b = 0; b < p && !found; ++b) {
                if (b == k || b == s.intercept || isProduct(b)) continue;
                const double* xb = X.colptr(b);
                bool same = true;
                for (arma::uword i = 0; i < N && same; ++i) same = x[i] == xa[i] * xb[i];
                if (same) {
                    s.products.push_back({k, a, b});
                    s.shift[k] = 0.0;
                    found = true;
                }
            }
        }
    }
    return s;
}

void centre(ColumnShift& s, const arma::mat& X) {
    s.X = X;
    for (arma::uword j = 0; j < X.n_cols; ++j)
        if (s.shift[j] != 0.0) s.X.col(j) -= s.shift[j];
    if (s.products.empty()) {
        s.plainXtX.reset();
    } else {
        s.plainXtX = plainCrossProduct(s.X);
        // (x_a - c_a)(x_b - c_b) from the centred factors, not from the
        // product's own rounded digits.
        for (const ColumnShift::Product& q : s.products) s.X.col(q.column) = s.X.col(q.a) % s.X.col(q.b);
    }
    s.XtX = plainCrossProduct(s.X);
}

void decideShift(ColumnShift& s, const arma::mat& X) {
    s = largeMeanShift(X);
    if (s.active) centre(s, X);
}

const arma::mat& centredDesign(const ColumnShift& s, const arma::mat& X) { return s.active ? s.X : X; }

const arma::mat& covarianceCrossProduct(const ColumnShift& s, const arma::mat& XtX) {
    if (!s.active) return XtX;
    return s.products.empty() ? s.XtX : s.plainXtX;
}

arma::rowvec columnMeans(const ColumnShift& s, const arma::mat& X, const arma::mat& XtX) {
    if (X.n_cols == 0) return arma::rowvec();
    if (s.active) return XtX.row(s.intercept) / static_cast<double>(X.n_rows);
    return arma::sum(X, 0) / static_cast<double>(X.n_rows);
}

namespace {

void shiftBackColumn(const ColumnShift& s, double* b) {
    // X~ = X T: a centred column j is x_j - c_j, a product column k is
    // x_k - c_b x_a - c_a x_b + c_a c_b. So b = T b~ moves -c'b~ and
    // c_a c_b b~_k to the intercept and -c_b b~_k, -c_a b~_k to the factors;
    // the intercept first, while the factors still hold b~.
    double level = 0.0;
    for (arma::uword j = 0; j < s.shift.n_elem; ++j) level += s.shift[j] * b[j];
    for (const ColumnShift::Product& q : s.products) level -= s.shift[q.a] * s.shift[q.b] * b[q.column];
    b[s.intercept] -= level;
    for (const ColumnShift::Product& q : s.products) {
        b[q.a] -= s.shift[q.b] * b[q.column];
        b[q.b] -= s.shift[q.a] * b[q.column];
    }
}

}  // namespace

void shiftBack(const ColumnShift& s, arma::vec& b) {
    if (s.active) shiftBackColumn(s, b.memptr());
}

void shiftBack(const ColumnShift& s, arma::mat& B) {
    if (!s.active) return;
    for (arma::uword c = 0; c < B.n_cols; ++c) shiftBackColumn(s, B.colptr(c));
}

void shiftForward(const ColumnShift& s, arma::vec& b) {
    if (!s.active) return;
    // The factors take their products' coefficients first; the intercept
    // then takes c'b~ less what the products moved to it.
    for (const ColumnShift::Product& q : s.products) {
        b[q.a] += s.shift[q.b] * b[q.column];
        b[q.b] += s.shift[q.a] * b[q.column];
    }
    double level = arma::dot(s.shift, b);
    for (const ColumnShift::Product& q : s.products) level -= s.shift[q.a] * s.shift[q.b] * b[q.column];
    b[s.intercept] += level;
}

arma::vec drawShiftedCoefficients(const ColumnShift& s, const arma::vec& r, const double& residVar,
                                  telvo::Random& rng) {
    arma::vec b = drawCoefficients(s.XtX, s.X.t() * r, residVar, rng);
    shiftBack(s, b);
    return b;
}

}  // namespace telvo::sem::gibbs
