// Seconds per iteration of the Polya-Gamma outcome models: a two-level
// random-intercept logistic regression and a negative-binomial count
// regression with p = 3 coefficients, J = N / 20 clusters and 15% missing
// outcomes, at N = 10,000 and 100,000 rows; and the cost per row of the
// weights alone (the exact PG(1, eta) draw of the logistic model and the
// PG(y + r, eta) draw of the count model, one by one and for all rows
// together). Prints the timings, the peak resident memory and a few
// estimates as a check.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <armadillo>

#include "bench/bench_estimator.hpp"
#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/polya_gamma/nbinomial.hpp"
#include "sem/models/polya_gamma/polya_gamma.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Clusters {
    explicit Clusters(const arma::uword& N) : J(N / 20), rowCluster(arma::regspace<arma::uvec>(0, N - 1) / 20) {
        for (arma::uword j = 0; j < J; ++j) {
            selector.start.push_back(static_cast<std::int32_t>(20 * j));
            selector.count.push_back(20);
        }
        selector.members = std::make_shared<arma::uvec>(arma::regspace<arma::uvec>(0, N - 1));
        count = static_cast<std::uint32_t>(J);
        index.rowClusters = {&rowCluster};
        index.selectors = {&selector};
        index.clusterCounts = {&count};
        index.units = static_cast<std::int32_t>(N);
    }
    arma::uword J;
    arma::uvec rowCluster;
    telvo::sem::estimator::cluster::selector selector;
    std::uint32_t count = 0;
    telvo::sem::estimator::cluster index;
};

template <class Model>
void time(const std::string& name, Model& model, arma::mat& data, const arma::uword& N, const arma::uword& iterations) {
    for (arma::uword t = 0; t < 5; ++t) model.draw(data);
    const auto start = std::chrono::steady_clock::now();
    for (arma::uword t = 0; t < iterations; ++t) model.draw(data);
    const double s = seconds(start) / iterations;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-9s N = %6llu  %10.2f ms per iteration  %8.3f us per row  peak memory %ld kB  (b1 %.3f, psi %.3f)\n",
                name.c_str(), static_cast<unsigned long long>(N), 1e3 * s, 1e6 * s / N, usage.ru_maxrss,
                model.beta[1], model.covariances[0](0, 0));
}

void run(const arma::uword N, const arma::uword iterations) {
    Clusters c(N);
    telvo::Random dataRng(1, 0);
    // Columns: 0 y (binary), 1 the constant, 2..3 the predictors, 4 the count.
    arma::mat data(N, 5, arma::fill::ones);
    data.cols(2, 3) = dataRng.randn(static_cast<int>(N), 2);
    const arma::vec u = 0.7 * dataRng.randn(static_cast<int>(c.J), 1);
    const arma::vec eta = data.cols(1, 3) * arma::vec{-0.3, 0.8, -0.4} + u.elem(c.rowCluster);
    for (arma::uword i = 0; i < N; ++i) {
        data(i, 0) = dataRng.runif() < 1.0 / (1.0 + std::exp(-eta[i])) ? 1.0 : 0.0;
        const double mu = std::exp(0.5 + 0.5 * eta[i]);
        data(i, 4) = dataRng.rnbin(2.0, arma::vec{2.0 / (2.0 + mu)})[0];
    }
    const arma::uvec missing = arma::find(dataRng.runif(static_cast<int>(N)) < 0.15);
    const int priors[2] = {2, 2};

    telvo::Random stream(2, 1);
    bench::BenchEstimator parent(&stream);
    telvo::sem::Logistic logistic(&parent, missing, 0, arma::uvec{1, 2, 3}, {}, {arma::uvec{1}}, {{}}, {}, 1, 0, c.index,
                                  priors, false, true, {1u}, 0.5);
    time("Logistic", logistic, data, N, iterations);
    telvo::sem::NBinomial count(&parent, missing, 4, arma::uvec{1, 2, 3}, {}, {arma::uvec{1}}, {{}}, {}, 1, 0, c.index,
                                priors, true, true, {1u});
    time("NBinomial", count, data, N, std::max<arma::uword>(iterations / 10, 2));

    // The weights alone, per row.
    auto start = std::chrono::steady_clock::now();
    double sink = 0.0;
    for (arma::uword i = 0; i < N; ++i) sink += telvo::sem::polya_gamma::draw(stream, eta[i]);
    const double pg1 = seconds(start) / N;
    // A dispersion as the model draws it: r is not a whole number, so every
    // row takes the series draw.
    const double r = 2.07;
    start = std::chrono::steady_clock::now();
    for (arma::uword i = 0; i < N; ++i) sink += stream.pg(data(i, 4) + r, eta[i]);
    const double pgb = seconds(start) / N;
    const arma::vec counts = data.col(4);
    arma::vec omega;
    start = std::chrono::steady_clock::now();
    for (int t = 0; t < 10; ++t) telvo::sem::polya_gamma::drawShifted(stream, counts, r, eta, omega);
    const double pgRows = seconds(start) / (10.0 * N);
    std::printf("PG(1, eta) %8.3f us per row;  PG(y + r, eta) %8.3f us per row one by one, %8.3f us per row "
                "for all rows  (%.1f)\n",
                1e6 * pg1, 1e6 * pgb, 1e6 * pgRows, (sink + arma::accu(omega)) / N);
}

}  // namespace

// Without arguments both sizes; `bench_pg_draw N iterations` runs one size.
int main(int argc, char** argv) {
    openblas_set_num_threads(1);
    if (argc == 3) {
        run(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10));
        return 0;
    }
    run(10000, 100);
    run(100000, 10);
    return 0;
}
