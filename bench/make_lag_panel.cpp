// Writes a panel for the lag benchmark, occasions within persons within
// regions:
//   make_lag_panel <rows> <path>
// Columns region person t y x. Every person has 6 occasions (t = 1 ... 6),
// so rows / 6 persons, and regions hold 20 persons each. The series is
// y[t] = 0.5 + 0.5 y[t-1] + 0.5 x + u_p + v_r + e with u_p ~ N(0, 0.5),
// v_r ~ N(0, 0.3), e ~ N(0, 1) and x ~ N(0, 1), the value before the first
// occasion drawn as N(0, 1); 15 % of y is missing at random (code 999).
// Rows come sorted by region, person and time.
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
    if (rows < 6) {
        std::fprintf(stderr, "rows must be at least 6\n");
        return 2;
    }
    const long occasions = 6, personsPerRegion = 20;
    const long persons = rows / occasions;
    telvo::Random rng(4711, 0);
    auto normal = [&]() { return rng.randn(1, 1)(0); };
    arma::mat data(persons * occasions, 5);
    double v = 0.0;
    long row = 0;
    for (long p = 0; p < persons; ++p) {
        if (p % personsPerRegion == 0) v = std::sqrt(0.3) * normal();
        const double u = std::sqrt(0.5) * normal();
        double previous = normal();
        for (long t = 1; t <= occasions; ++t, ++row) {
            const double x = normal();
            const double y = 0.5 + 0.5 * previous + 0.5 * x + u + v + normal();
            previous = y;
            data(row, 0) = static_cast<double>(p / personsPerRegion + 1);
            data(row, 1) = static_cast<double>(p + 1);
            data(row, 2) = static_cast<double>(t);
            data(row, 3) = rng.runif() < 0.15 ? 999.0 : y;
            data(row, 4) = x;
        }
    }
    telvo::save_matrix(data, argv[2], "dat", "999", 999.0, false);
    return 0;
}
