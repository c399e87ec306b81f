// Chains run on threads of their own and all call the same BLAS and LAPACK at
// once. A library build that shares its work buffers between callers without
// guarding them (as a single-threaded build of OpenBLAS does) hands two chains
// the same buffer now and then, and the chains' numbers then depend on how
// the threads happened to meet. The small products, solves, factorisations
// and Wishart draws of a chain's step, looped on four threads at once, must
// give the same bits as the same loops run one after another.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <armadillo>

#include "chains/blas_threads.hpp"
#include "chains/random.hpp"

namespace {

// A chain-like loop on stream `stream`: each step's result feeds the next, so
// one wrong bit anywhere stays in the returned draws.
arma::mat chainLikeLoop(int stream, int steps) {
    telvo::Random rng(2718, stream);
    arma::mat X = rng.randn(30, 4);
    const arma::vec y = rng.randn(30, 1);
    const arma::mat S = arma::eye(3, 3) * 0.2;
    arma::mat draws(7, steps);
    for (int s = 0; s < steps; ++s) {
        const arma::mat XtX = X.t() * X + arma::eye(4, 4);
        const arma::vec b = arma::solve(XtX, X.t() * y);
        const arma::mat R = arma::chol(XtX);
        const arma::vec beta = b + arma::solve(arma::trimatu(R), arma::vec(rng.randn(4, 1)));
        const arma::mat W = rng.rwish(8, S);
        draws.col(s).head(4) = beta;
        draws.col(s).tail(3) = W.diag();
        X.col(s % 4) += 1e-3 * (X * beta - y);
    }
    return draws;
}

}  // namespace

TEST(ConcurrentLinearAlgebra, FourThreadsAtOnceGiveTheBitsOfOneAfterAnother) {
    const int threads = 4, steps = 20000;
    std::vector<arma::mat> alone(threads), together(threads);
    for (int k = 0; k < threads; ++k) alone[k] = chainLikeLoop(k, steps);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
            telvo::blasOnCallingThreadOnly();
            together[k] = chainLikeLoop(k, steps);
        });
    for (auto& t : pool) t.join();
    for (int k = 0; k < threads; ++k) {
        ASSERT_EQ(alone[k].n_elem, together[k].n_elem);
        EXPECT_EQ(std::memcmp(alone[k].memptr(), together[k].memptr(), alone[k].n_elem * sizeof(double)), 0)
            << "stream " << k;
    }
}
