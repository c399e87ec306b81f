// Writes a three-level data set for the whole-run benchmark, students in
// schools in authorities:
//   make_three_level <rows> <path>
// Columns lea school score gcsecnt female. Schools hold 1 to 24 students
// (12.5 on average, so about rows / 12.5 schools) and authorities 1 to 36
// schools (18.5), both drawn uniformly, so that the clusters are as
// unbalanced as in survey data; rows come sorted by authority and school.
// score = 0.1 + 0.5 gcsecnt + 0.2 female + v_k + u_jk + e with v_k ~ N(0, 0.05),
// u_jk ~ N(0, 0.2) and e ~ N(0, 0.6); nothing is missing.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <armadillo>

#include "chains/random.hpp"
#include "data/save_matrix.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <rows> <path>\n", argv[0]);
        return 2;
    }
    const long rows = std::atol(argv[1]);
    if (rows < 1) {
        std::fprintf(stderr, "rows must be at least 1\n");
        return 2;
    }
    telvo::Random rng(4711, 0);
    // A whole number drawn uniformly from 1 to most.
    auto uniformCount = [&](long most) { return 1 + static_cast<long>(rng.runif() * static_cast<double>(most)); };
    arma::mat data(rows, 5);
    long school = 0, lea = 0, schoolLeft = 0, leaLeft = 0;
    double u = 0.0, v = 0.0;
    for (long i = 0; i < rows; ++i) {
        if (schoolLeft == 0) {
            if (leaLeft == 0) {
                ++lea;
                leaLeft = uniformCount(36);
                v = std::sqrt(0.05) * rng.randn(1, 1)(0);
            }
            ++school;
            --leaLeft;
            schoolLeft = uniformCount(24);
            u = std::sqrt(0.2) * rng.randn(1, 1)(0);
        }
        --schoolLeft;
        const double gcsecnt = rng.randn(1, 1)(0);
        const double female = rng.runif() < 0.5 ? 1.0 : 0.0;
        data(i, 0) = static_cast<double>(lea);
        data(i, 1) = static_cast<double>(school);
        data(i, 2) = 0.1 + 0.5 * gcsecnt + 0.2 * female + v + u + std::sqrt(0.6) * rng.randn(1, 1)(0);
        data(i, 3) = gcsecnt;
        data(i, 4) = female;
    }
    telvo::save_matrix(data, argv[2], "dat", "999", 999.0, false);
    return 0;
}
