// Writes a two-level data set for the whole-run benchmark:
//   make_two_level <rows> <path> [missing y] [missing x1] [cluster size]
// Clusters of 20 cases unless given (J = N/20); y = 1 + 0.5 x1 + 0.3 x2 - 0.2 x3 + 0.1 x4
// + 0.4 x5 + u_j + e with u_j ~ N(0, 0.5) and e ~ N(0, 1); the given shares
// of y and of x1 (15% each unless given) are missing completely at random
// (code 999), x2 to x5 complete.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <armadillo>

#include "chains/random.hpp"
#include "data/save_matrix.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s <rows> <path> [missing y] [missing x1] [cluster size]\n", argv[0]);
        return 2;
    }
    const long rows = std::atol(argv[1]);
    const long clusterSize = argc == 6 ? std::atol(argv[5]) : 20;
    if (clusterSize < 1 || rows < clusterSize) {
        std::fprintf(stderr, "rows must be at least the cluster size, which must be at least 1\n");
        return 2;
    }
    const double missingY = argc >= 5 ? std::atof(argv[3]) : 0.15;
    const double missingX = argc >= 5 ? std::atof(argv[4]) : 0.15;
    telvo::Random rng(5150, 0);
    const arma::rowvec beta = {0.5, 0.3, -0.2, 0.1, 0.4};
    arma::mat data(rows, 7);
    double u = 0.0;
    for (long i = 0; i < rows; ++i) {
        if (i % clusterSize == 0) u = std::sqrt(0.5) * rng.randn(1, 1)(0);
        const arma::rowvec x = rng.randn(1, 5).as_row();
        const double y = 1.0 + arma::dot(beta, x) + u + rng.randn(1, 1)(0);
        data(i, 0) = static_cast<double>(i / clusterSize + 1);
        data(i, 1) = y;
        data.row(i).cols(2, 6) = x;
        if (rng.runif() < missingY) data(i, 1) = arma::datum::nan;
        if (rng.runif() < missingX) data(i, 2) = arma::datum::nan;
    }
    telvo::save_matrix(data, argv[2], "dat", "999", 999.0, false);
    return 0;
}
