// Writes and reads a generated 500,000 by 20 data file and prints the rows per
// second of both directions. Usage: bench_data_io [path] [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "data/read_data.hpp"
#include "data/save_matrix.hpp"

// Times one save_matrix call and one readData call on the same generated matrix, and turns the two
// intervals into rows and cells per second. The read depends on the file the write has just left
// at path, so the two can't be swapped. Exit code 1 means a telvo::error or a matrix of another
// size came back.
int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "bench_data_io.csv";
    const arma::uword rows = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500000;
    const arma::uword cols = 20;

    // Half the columns continuous, a quarter whole numbers, a quarter with 5% missing.
    arma::arma_rng::set_seed(20261218);
    arma::mat data(rows, cols, arma::fill::randn);
    for (arma::uword c = 10; c < 15; ++c) data.col(c) = arma::round(data.col(c) * 10.0);
    // Starting at row c staggers the gaps: column 15 is missing in rows 15, 35, 55 and so on,
    // column 16 in rows 16, 36, 56, so each has one gap per 20 rows.
    for (arma::uword c = 15; c < cols; ++c)
        for (arma::uword r = c; r < rows; r += 20) data(r, c) = arma::datum::nan;
    std::vector<std::string> names;
    for (arma::uword c = 0; c < cols; ++c) names.push_back("x" + std::to_string(c + 1));

    try {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        telvo::save_matrix(data, path, telvo::delimeter(path), names, "NA", arma::datum::nan, false);
        const auto t1 = clock::now();
        std::vector<std::string> readNames;
        const arma::mat back = telvo::readData(path, readNames, "NA", "", 1000);
        const auto t2 = clock::now();

        const double writeSeconds = std::chrono::duration<double>(t1 - t0).count();
        const double readSeconds = std::chrono::duration<double>(t2 - t1).count();
        // With the default size this is 500,000 * 20 = 10,000,000 cells.
        const double cells = static_cast<double>(rows * cols);
        std::printf("rows %llu, columns %llu\n", static_cast<unsigned long long>(rows),
                    static_cast<unsigned long long>(cols));
        std::printf("write: %.0f rows/s (%.2f million cells/s)\n", rows / writeSeconds,
                    cells / writeSeconds / 1e6);
        std::printf("read:  %.0f rows/s (%.2f million cells/s)\n", rows / readSeconds,
                    cells / readSeconds / 1e6);
        // Compares dimensions only, not values or names; on a mismatch the early return leaves the
        // file on disk.
        if (back.n_rows != rows || back.n_cols != cols) {
            std::printf("read back %llu by %llu\n", static_cast<unsigned long long>(back.n_rows),
                        static_cast<unsigned long long>(back.n_cols));
            return 1;
        }
    } catch (const telvo::error& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    // Reached only on success, and deletes the file even when its path came from the command line.
    std::remove(path.c_str());
    return 0;
}
