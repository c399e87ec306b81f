// Writes a data set for the factor and Yeo-Johnson whole-run benchmarks:
//   make_factor <rows> <path>
// Clusters of 20 cases; a factor F = u_j + e with u_j ~ N(0, 0.3) and
// e ~ N(0, 0.7) measured by four indicators y_k = nu_k + lambda_k F + d_k
// (lambda = 1, 0.8, 1.2, 0.6; Var(d) = 0.5, 0.6, 0.4, 0.7), and an outcome
// t = iyjt(1 + 0.5 x + N(0, 1), 0.5) on a complete predictor x.
// Columns: cluster y1 y2 y3 y4 t x; 10% of t missing (code 999).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <armadillo>

#include "chains/random.hpp"
#include "data/save_matrix.hpp"
#include "expr/functions.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <rows> <path>\n", argv[0]);
        return 2;
    }
    const long rows = std::atol(argv[1]);
    if (rows < 20) {
        std::fprintf(stderr, "rows must be at least 20\n");
        return 2;
    }
    telvo::Random rng(5151, 0);
    const long clusterSize = 20;
    const double lambda[] = {1.0, 0.8, 1.2, 0.6}, nu[] = {0.0, 0.5, -0.5, 1.0}, theta[] = {0.5, 0.6, 0.4, 0.7};
    arma::mat data(rows, 7);
    double u = 0.0;
    for (long i = 0; i < rows; ++i) {
        if (i % clusterSize == 0) u = std::sqrt(0.3) * rng.randn(1, 1)(0);
        const double F = u + std::sqrt(0.7) * rng.randn(1, 1)(0);
        data(i, 0) = static_cast<double>(i / clusterSize + 1);
        for (int k = 0; k < 4; ++k) data(i, 1 + k) = nu[k] + lambda[k] * F + std::sqrt(theta[k]) * rng.randn(1, 1)(0);
        const double x = rng.randn(1, 1)(0);
        data(i, 5) = telvo::evaluate::iyjt(1.0 + 0.5 * x + rng.randn(1, 1)(0), 0.5);
        data(i, 6) = x;
        if (rng.runif() < 0.10) data(i, 5) = arma::datum::nan;
    }
    telvo::save_matrix(data, argv[2], "dat", "999", 999.0, false);
    return 0;
}
