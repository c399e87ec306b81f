// Times the SIMULATE generator on a generated two-level design: once without
// lags (one evaluation per statement) and once with a first-order
// autoregression, whose statements are evaluated over the whole lowest level
// at every warm-up pass and occasion. Usage: bench_simulate [units] [occasions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "simulate/generator.hpp"

namespace {

double seconds(const std::vector<telvo::block::one_model>& statements) {
    using clock = std::chrono::steady_clock;
    std::vector<std::string> names;
    const auto start = clock::now();
    const arma::mat data = telvo::simulate::generate(statements, 20261219, 5, names);
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    std::printf("  %zu rows x %zu columns\n", static_cast<std::size_t>(data.n_rows),
                static_cast<std::size_t>(data.n_cols));
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long units = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const unsigned long occasions = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
    const std::string rows = std::to_string(units * occasions);
    const std::string clusters = std::to_string(units);
    try {
        const std::vector<telvo::block::one_model> plain = {
            {"t(1) = " + rows, ""},
            {"id(2) = " + clusters, ""},
            {"icc = 0.2", "define"},
            {"u = normal(0, icc)", "id"},
            {"w = normal(0, 1)", "id"},
            {"x = normal(0, 1)", "t"},
            {"z = normal(0, 1)", "t"},
            {"y = 1 + 0.5 * x + 0.3 * w + 0.2 * z + u + normal(0, 1 - icc)", "t"},
        };
        std::printf("without lags:\n");
        const double a = seconds(plain);
        std::printf("  %.3f s\n", a);

        std::vector<telvo::block::one_model> lagged = plain;
        lagged.back() = {"y = 0.5 * y.lag + 0.5 * x + u + normal(0, 1 - icc)", "t"};
        std::printf("with a first-order lag (%lu occasions, 6 warm-up passes):\n", occasions);
        const double b = seconds(lagged);
        std::printf("  %.3f s\n", b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
