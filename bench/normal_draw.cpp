// Iterations per second of the normal model's Gibbs path: a two-level
// random-intercept regression with p = 5 coefficients (intercept and four
// predictors), J = N / 20 clusters and 15% missing values in y and in the
// predictors, at N = 10,000 and 100,000. The missing predictor values are
// redrawn every iteration, as the predictor models would, so that nothing the
// model derives from X may be kept between iterations. Prints iterations per
// second and the peak resident memory. With NO_CENTRED set in the
// environment the model leaves out its centred coefficient redraw, with
// NO_SCALE the scale move of the random effects, so that each step's share
// of an iteration can be read off.

#include <sys/resource.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <armadillo>

#include "bench/bench_estimator.hpp"
#include "chains/random.hpp"
#include "sem/cluster.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/effect_scale.hpp"
#include "sem/models/normal/normal.hpp"

extern "C" void openblas_set_num_threads(int);

namespace {

void run(const arma::uword N, const arma::uword iterations) {
    const arma::uword J = N / 20;
    telvo::Random dataRng(1, 0);
    // Columns: 0 y, 1 the constant, 2..5 the predictors.
    arma::mat data(N, 6, arma::fill::ones);
    data.cols(2, 5) = dataRng.randn(static_cast<int>(N), 4);
    arma::uvec rowCluster = arma::regspace<arma::uvec>(0, N - 1) / 20;
    const arma::vec u = 0.7 * dataRng.randn(static_cast<int>(J), 1);
    data.col(0) = data.cols(1, 5) * arma::vec{1.0, 0.5, -0.3, 0.2, 0.1} + u.elem(rowCluster) +
                  dataRng.randn(static_cast<int>(N), 1);
    const arma::vec flag = dataRng.runif(static_cast<int>(N));
    const arma::uvec missingY = arma::find(flag < 0.15);
    std::vector<arma::uvec> missingX;
    for (int k = 0; k < 4; ++k) missingX.push_back(arma::find(dataRng.runif(static_cast<int>(N)) < 0.15));
    for (const arma::uword i : missingY) data(i, 0) = 0.0;

    telvo::sem::estimator::cluster::selector selector;
    for (arma::uword j = 0; j < J; ++j) {
        selector.start.push_back(static_cast<std::int32_t>(20 * j));
        selector.count.push_back(20);
    }
    selector.members = std::make_shared<arma::uvec>(arma::regspace<arma::uvec>(0, N - 1));
    std::uint32_t count = static_cast<std::uint32_t>(J);
    telvo::sem::estimator::cluster index;
    index.rowClusters = {&rowCluster};
    index.selectors = {&selector};
    index.clusterCounts = {&count};
    index.units = static_cast<std::int32_t>(N);

    telvo::Random stream(2, 1);
    bench::BenchEstimator parent(&stream);
    // The constant column is the one the predictor imputations leave alone.
    parent.constant = {1};
    const int priors[2] = {2, 2};
    telvo::sem::Normal model(&parent, missingY, 0, arma::uvec{1, 2, 3, 4, 5}, {}, {arma::uvec{1}}, {{}}, {}, 1, 0,
                             index, priors, true, true, {1u});
    for (arma::uword t = 0; t < 50; ++t) model.draw(data);
    // Timed in ten batches: on a shared machine the best batch shows the
    // cost of the draw itself, the total what the run saw.
    double seconds = 0.0;
    double best = 1e300;
    const arma::uword batch = iterations / 10;
    double inBatch = 0.0;
    for (arma::uword t = 0; t < iterations; ++t) {
        // The predictor models' imputations, outside the timed model draw.
        for (int k = 0; k < 4; ++k)
            for (const arma::uword i : missingX[k]) data(i, 2 + k) = stream.normal(stream.engine);
        const auto start = std::chrono::steady_clock::now();
        model.draw(data);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += s;
        inBatch += s;
        if ((t + 1) % batch == 0) {
            best = std::min(best, inBatch / batch);
            inBatch = 0.0;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("N = %6llu  J = %5llu  %8.0f iterations per second (best batch %8.0f)  %8.2f us per iteration  "
                "peak memory %ld kB  (beta1 %.3f, sigma2 %.3f, tau2 %.3f)\n",
                static_cast<unsigned long long>(N), static_cast<unsigned long long>(J), iterations / seconds,
                1.0 / best, 1e6 * seconds / iterations, usage.ru_maxrss, model.beta[1], model.sigma2,
                model.Sigma[0](0, 0));
}

}  // namespace

// Without arguments both sizes; `bench_normal_draw N iterations` runs one
// size (for a profiler).
int main(int argc, char** argv) {
    openblas_set_num_threads(1);
    if (std::getenv("NO_CENTRED")) telvo::sem::normal_common::centredCoefficientRedraw = false;
    if (std::getenv("NO_SCALE")) telvo::sem::gibbs::effectScaleMove = false;
    if (argc == 3) {
        run(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10));
        return 0;
    }
    run(10000, 5000);
    run(100000, 500);
    return 0;
}
