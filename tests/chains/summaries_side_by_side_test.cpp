// The summaries after the chains run side by side on threads: the tables,
// burn-in comparisons and warnings must be those of one thread, bit for bit,
// and a failing task must surface as it would on one thread.

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/parallel_for.hpp"
#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "tests/sem/capture.hpp"

namespace {

using telvo::Summary;
using C = Summary::column;

// Restores the process-wide summary settings after a test.
struct SettingsGuard {
    std::uint32_t threads = Summary::threads;
    std::uint64_t interval = Summary::interval;
    ~SettingsGuard() {
        Summary::cols.clear();
        Summary::threads = threads;
        Summary::interval = interval;
    }
};

// Four chains of autocorrelated draws of seven quantities, one of them fixed
// and one with a NaN draw, of unequal lengths as the post-burn-in share-out
// gives them.
std::vector<arma::mat> chainsOfDraws() {
    telvo::Random rng(77, 1);
    std::vector<arma::mat> chains;
    for (int c = 0; c < 4; ++c) {
        const arma::uword n = 3000 + (c == 0 ? 1 : 0);
        arma::mat d(7, n);
        const arma::mat noise = rng.randn(7, static_cast<int>(n));
        arma::vec state(7, arma::fill::zeros);
        for (arma::uword t = 0; t < n; ++t) {
            for (arma::uword i = 0; i < 7; ++i) {
                const double rho = 0.1 * static_cast<double>(i) + 0.3;
                state[i] = rho * state[i] + noise(i, t);
            }
            d.col(t) = state;
        }
        d.row(5).fill(2.5);
        if (c == 2) d(6, 17) = arma::datum::nan;
        chains.push_back(d);
    }
    return chains;
}

std::string printedRhat(const Summary& s) {
    return telvo_test::capture([&](FILE* f) { s.printRhat(f); });
}

TEST(SummariesSideBySide, GiveTheTablesOfOneThreadBitForBit) {
    SettingsGuard guard;
    const Summary post(chainsOfDraws(), 3000);
    Summary burn(chainsOfDraws(), 3000);
    Summary::interval = 150;
    const std::vector<C> every = {C::estimate, C::mean, C::median, C::sd, C::mad_sd, C::quartiles,
                                  C::interval95, C::hpd95, C::psr, C::n_eff, C::mcmc_se, C::wald,
                                  C::pvalue, C::min, C::max, C::rhat, C::ess_bulk, C::ess_tail};
    const std::vector<std::string> labels(7, "a quantity");

    Summary::threads = 1;
    Summary::cols = every;
    const arma::mat one = post.summary();
    const arma::mat rhatOne = burn.rhatMatrix();
    const arma::mat psrOne = burn.psrMatrix();
    const std::string printedOne = printedRhat(burn);
    const auto warningsOne = telvo::convergenceWarnings(burn, post, labels);
    for (const std::uint32_t threads : {2u, 3u, 16u}) {
        Summary::threads = threads;
        const arma::mat many = post.summary();
        ASSERT_EQ(many.n_rows, one.n_rows);
        ASSERT_EQ(many.n_cols, one.n_cols);
        // Same bits, NaN cells included.
        EXPECT_EQ(std::memcmp(many.memptr(), one.memptr(), one.n_elem * sizeof(double)), 0) << threads;
        const arma::mat rhatMany = burn.rhatMatrix();
        const arma::mat psrMany = burn.psrMatrix();
        EXPECT_EQ(std::memcmp(rhatMany.memptr(), rhatOne.memptr(), rhatOne.n_elem * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(psrMany.memptr(), psrOne.memptr(), psrOne.n_elem * sizeof(double)), 0);
        EXPECT_EQ(printedRhat(burn), printedOne);
        EXPECT_EQ(telvo::convergenceWarnings(burn, post, labels), warningsOne);
    }
    // The table is the one computed over all rows at once, row by row.
    Summary::threads = 4;
    for (const auto kind : every) {
        const arma::mat whole = post.compute(kind, post.values());
        const arma::mat rows = post.table({kind});
        ASSERT_EQ(rows.n_cols, whole.n_cols);
        EXPECT_EQ(std::memcmp(rows.memptr(), whole.memptr(), whole.n_elem * sizeof(double)), 0)
            << Summary::column_strs(kind).front();
    }
}

TEST(ParallelFor, RunsEveryIndexOnceAndRethrowsTheLowestFailure) {
    for (const std::uint32_t threads : {0u, 1u, 3u, 64u}) {
        std::vector<std::atomic<int>> calls(50);
        telvo::parallelFor(calls.size(), threads, [&](std::size_t i) { ++calls[i]; });
        for (const auto& c : calls) EXPECT_EQ(c.load(), 1) << threads;

        std::atomic<int> ran{0};
        try {
            telvo::parallelFor(50, threads, [&](std::size_t i) {
                ++ran;
                if (i == 31 || i == 12) throw std::runtime_error("task " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 12");
        }
        // The tasks after a failure still run.
        EXPECT_EQ(ran.load(), 50);
    }
    telvo::parallelFor(0, 4, [](std::size_t) { ADD_FAILURE(); });
}

}  // namespace
