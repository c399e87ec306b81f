// The chain group against a fake sampler: batches, the history frame,
// rethrow of the lowest-numbered failure, reproducibility over thread counts,
// merged summaries and imputations, and the starting-values file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/error.hpp"
#include "chains/chain_group.hpp"
#include "data/variable_list.hpp"
#include "sem/error_tuning.hpp"
#include "tests/chains/fake_sampler.hpp"
#include "tests/scratch_folder.hpp"

namespace {

// C chains of the fake sampler, chain k on stream k, sharing out `total`
// post-burn-in iterations with the first chains taking the remainder.
chain_group<FakeSampler> group(int C, std::uint32_t burn, std::uint32_t total, std::uint32_t threads,
                               bool accumulate = true) {
    // The group is only set up here. Some tests run it with exec(), others fill the chains'
    // accumulators by hand and never run it.
    chain_group<FakeSampler> g;
    g.threads = threads;
    g.chains.reserve(C);
    for (int k = 1; k <= C; ++k) {
        chain_info p;
        p.burn = burn;
        // For 10 iterations over 3 chains, 10 / 3 is 3 with remainder 1, so chain 1 gets 4 and
        // chains 2 and 3 get 3 each.
        p.iterations = total / C + (static_cast<std::uint32_t>(k) <= total % C ? 1 : 0);
        p.chain_number = k;
        p.accumulate_imputations = accumulate;
        p.tune_interval = 5;
        // Tests that replay a chain build their own sampler from the same seed 4321 and chain
        // number, so the two must stay in step with this line.
        g.chains.emplace_back(std::make_shared<FakeSampler>(4321, k), p);
    }
    return g;
}

std::string silently(chain_group<FakeSampler>& g) {
    testing::internal::CaptureStdout();
    try {
        g.exec();
    } catch (...) {
        // The capture has to end before the exception leaves, because GoogleTest allows only one
        // stdout capture at a time and the next test would fail to start its own.
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

bool same(const arma::mat& a, const arma::mat& b) {
    // Compares bits, not values: 0.0 and -0.0 differ, while NaNs with equal bits match. Empty
    // matrices of equal size count as the same without reading memory.
    return arma::size(a) == arma::size(b) &&
           (a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ChainGroup, RunsTheChainsInBatchesOfTheThreadCount) {
    auto g = group(4, 8, 8, 2);
    const std::string out = silently(g);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // output begins with the heading.
    ASSERT_EQ(out.rfind("\nITERATION HISTORY:\n\n", 0), 0u);
    ASSERT_EQ(out.back(), '\n');
    // Chains 3 and 4 start only after chains 1 and 2 have finished.
    const auto at = [&](const std::string& text) { return out.find(text); };
    for (int early : {1, 2})
        for (int late : {3, 4})
            EXPECT_LT(at("  Chain " + std::to_string(early) + " finished"),
                      at("  Chain " + std::to_string(late) + " burn-in started"));
    for (const auto& c : g.chains) EXPECT_EQ(c.iteration_store.stored, c.plan.iterations);
}

TEST(ChainGroup, GivesIdenticalStoresAndMergesWithAnyThreadCount) {
    // The 30 iterations split into 8, 8, 7 and 7, so the merges also have to weight chains of
    // unequal length. One thread gives the reference.
    auto reference = group(4, 20, 30, 1);
    silently(reference);
    // Two threads make two batches, four run all chains at once, and sixteen are more than there
    // are chains.
    for (std::uint32_t threads : {2u, 4u, 16u}) {
        auto g = group(4, 20, 30, threads);
        silently(g);
        for (std::size_t k = 0; k < g.chains.size(); ++k) {
            EXPECT_TRUE(same(g.chains[k].burn_store.values, reference.chains[k].burn_store.values));
            EXPECT_TRUE(same(g.chains[k].iteration_store.values, reference.chains[k].iteration_store.values));
            EXPECT_TRUE(same(g.chains[k].correlation_store.values, reference.chains[k].correlation_store.values));
        }
        // Floating-point merges depend on their order, so bitwise equality requires that the order
        // in which chains happen to finish has no influence.
        EXPECT_TRUE(same(g.iterations().values(), reference.iterations().values())) << threads;
        EXPECT_TRUE(same(g.burn().values(), reference.burn().values()));
        EXPECT_TRUE(same(g.avgImp(), reference.avgImp()));
        EXPECT_TRUE(same(g.varImp(), reference.varImp()));
        EXPECT_TRUE(same(g.dic().stats.mean, reference.dic().stats.mean));
        EXPECT_TRUE(same(g.dic().logSumExp.sum, reference.dic().logSumExp.sum));
    }
}

TEST(ChainGroup, RethrowsTheLowestNumberedFailureAfterEveryChainHasRun) {
    // With two threads, chain 2 fails in the first batch and chain 3 in the second. The second
    // batch must therefore still start after a failure, and chain 4 must still finish.
    auto g = group(4, 2, 12, 2);
    // Each chain has 2 burn-in and 3 further iterations, so iteration 4 is the second one after
    // burn-in.
    g.chains[1].sampler->throwAt = 4;    // chain 2 fails in its post-burn-in
    g.chains[2].sampler->failTuning = true;  // chain 3 fails its acceptance check
    testing::internal::CaptureStdout();
    try {
        g.exec();
        ADD_FAILURE() << "no error";
    } catch (const telvo::sem::error_tuning&) {
        ADD_FAILURE() << "chain 3's failure was rethrown";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: fake failure in chain sampler.");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  Chain 2 had an error on "), std::string::npos);
    EXPECT_NE(out.find("  Chain 3 had an error on "), std::string::npos);
    EXPECT_NE(out.find("  Chain 1 finished on "), std::string::npos);
    EXPECT_NE(out.find("  Chain 4 finished on "), std::string::npos);

    // With chain 2 healthy, chain 3's tuning failure reaches its own handler.
    auto t = group(4, 2, 12, 3);
    t.chains[2].sampler->failTuning = true;
    testing::internal::CaptureStdout();
    // The exception must keep its own type on the way out of the chain's thread, not arrive as a
    // general error.
    EXPECT_THROW(t.exec(), telvo::sem::error_tuning);
    testing::internal::GetCapturedStdout();
}

TEST(ChainGroup, RefusesAnEmptyGroupAndAZeroThreadCount) {
    chain_group<FakeSampler> empty;
    EXPECT_THROW(empty.exec(), telvo::error_debug);
    // Without chains, summaries of draws are refused, while the imputation and likelihood merges
    // below return empty results.
    EXPECT_THROW(empty.iterations(), telvo::error_debug);
    EXPECT_THROW(empty.burn(), telvo::error_debug);
    EXPECT_TRUE(empty.avgImp().is_empty());
    EXPECT_TRUE(empty.varImp().is_empty());
    EXPECT_EQ(empty.dic().stats.count, 0u);
    EXPECT_GE(empty.threads, 1u);

    // The two chains are valid, so the thread count of zero is the only reason for the refusal.
    auto g = group(2, 0, 2, 0);
    testing::internal::CaptureStdout();
    try {
        g.exec();
        ADD_FAILURE() << "no error";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Number of threads is set to zero!");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\nITERATION HISTORY:\n\n") << "the heading is printed, no chain runs";
    // The sampler's own iteration counter is still 0, which confirms that it was never stepped.
    EXPECT_EQ(g.chains[0].sampler->iteration, 0);
}

TEST(ChainGroup, SummariesKeepEveryChainsOwnDrawCount) {
    auto g = group(3, 4, 10, 3);
    silently(g);
    const telvo::Summary s = g.iterations();
    // Ten draws over three chains give 4, 3 and 3. The matrices keep these widths without padding
    // or cutting, and the summary's iteration count is 4, that of the longest chain.
    ASSERT_EQ(s.draws.size(), 3u);
    EXPECT_EQ(s.draws[0].n_cols, 4u);
    EXPECT_EQ(s.draws[1].n_cols, 3u);
    EXPECT_EQ(s.draws[2].n_cols, 3u);
    EXPECT_EQ(s.iterations, 4u);
    EXPECT_EQ(g.burn().iterations, 4u);
    EXPECT_EQ(g.resid_cor().draws[2].n_rows, 1u);
    const telvo::Summary simple = g.simple(FakeModels{});
    // There is one name for each row of the draws, hence two rows below.
    EXPECT_EQ(simple.names, (std::vector<std::string>{"b0 | x", "b1 | x"}));
    EXPECT_EQ(simple.draws[0].n_rows, 2u);

    // A chain whose store has another height is a model mismatch.
    g.chains[2].iteration_store.values.resize(2, 3);
    EXPECT_THROW(g.iterations(), telvo::error_debug);
}

TEST(ChainGroup, MergedImputationsEqualOnePassOverAllDataSets) {
    auto g = group(3, 0, 9, 3);
    telvo::NominalImpInfo nominal;
    // Column 1 is nominal and column 2 is set for medians. Column 0 gets neither setting, so its
    // average must remain the plain mean, as the last check requires. The categories are
    // deliberately unsorted.
    nominal.columns = {1};
    nominal.categories = {arma::vec{3, 1, 2}};
    g.setNominalImpInfo(nominal);
    g.setMedianImpInfo(telvo::MedianImpInfo{{2}});
    // Replay every chain's data sets into one accumulator.
    telvo::RunStat<arma::mat> all;
    for (int k = 1; k <= 3; ++k) {
        // The same seed and stream give the twin the chain's draws. As the group has no burn-in,
        // the twin's first iteration is already the first data set that the chain accumulates.
        FakeSampler twin(4321, k);
        for (std::uint32_t i = 0; i < g.chains[k - 1].plan.iterations; ++i) {
            twin.oneRep();
            all += twin.dataset;
        }
    }
    silently(g);
    // The tolerance allows for rounding, since merging three chains' means does not add the nine
    // data sets in the same order of operations as one pass.
    EXPECT_TRUE(arma::approx_equal(g.meanImp(), all.mean, "absdiff", 1e-12));
    // Nine data sets make the divisor 8. Writing 1.0 keeps the division in floating point.
    EXPECT_TRUE(arma::approx_equal(g.varImp(), all.m2 / (all.count - 1.0), "absdiff", 1e-12));
    const arma::mat avg = g.avgImp();
    // The nominal column holds categories, the ordinal column a median value.
    for (arma::uword r = 0; r < avg.n_rows; ++r) {
        // An averaged code such as 1.7 would not be a category, so the nominal column must hold
        // one of the codes themselves.
        EXPECT_TRUE(avg(r, 1) == 1.0 || avg(r, 1) == 2.0 || avg(r, 1) == 3.0) << avg(r, 1);
        EXPECT_TRUE(avg(r, 2) == 0.0 || avg(r, 2) == 1.0 || avg(r, 2) == 2.0) << avg(r, 2);
    }
    EXPECT_TRUE(arma::approx_equal(avg.col(0), all.mean.col(0), "absdiff", 1e-12));
}

TEST(ChainGroup, AveragedNominalTiesGoToTheLowerSortedCategory) {
    auto g = group(1, 0, 1, 1);
    telvo::NominalImpInfo nominal;
    nominal.columns = {0};
    // The list begins with 3, so breaking a tie by position in the list would give 3, while sorted
    // order gives 1.
    nominal.categories = {arma::vec{3, 1, 2}};
    g.setNominalImpInfo(nominal);
    auto& c = g.chains[0];
    // One data set votes for 1 and one for 3. The result 1 also differs from their mean, 2, so a
    // plain average would be noticed. The group is never run; the chain's accumulators are filled
    // directly.
    for (double v : {1.0, 3.0}) {
        const arma::mat d(1, 1, arma::fill::value(v));
        c.imputation_stats += d;
        c.modes += d;
    }
    EXPECT_DOUBLE_EQ(g.avgImp()(0, 0), 1.0);
}

TEST(ChainGroup, CellsEveryChainHoldsAtOneValueKeepItExactly) {
    // Column 0 holds the same value in every data set: identifiers of 12 to
    // 16 digits, two 15-digit codes one apart, ordinary observed values.
    // Column 1 is imputed afresh in every data set.
    const arma::vec held = {123456789011,      1234567890123,    12345678901235, 420149521018563,
                            420149521018565,   458798494868972,  6213846819491257, -6213846819491257,
                            4503599627370001, 0.2702,           -1.1155,          0};
    struct Lengths {
        std::vector<std::uint32_t> iterations;
    };
    // Equal lengths, unequal lengths, chains with a single data set at the start or in the middle,
    // and one chain alone, where nothing is merged.
    const Lengths cases[] = {{{100, 100}}, {{67, 67, 66}}, {{50, 50, 50, 50}}, {{1, 100}}, {{100, 1, 99}}, {{200}}};
    for (const auto& c : cases) {
        const int C = static_cast<int>(c.iterations.size());
        // The planned iteration counts do not matter here, because the data sets are added below
        // without running the chains.
        auto g = group(C, 0, C, 1);
        telvo::RunStat<arma::mat> plain;
        for (int k = 0; k < C; ++k) {
            auto& chain = g.chains[k];
            for (std::uint32_t i = 0; i < c.iterations[k]; ++i) {
                arma::mat d(held.n_elem, 2);
                d.col(0) = held;
                // The argument differs for each data set and chain, so this column varies within
                // and between chains and cannot be mistaken for a held one.
                d.col(1).fill(std::sin(1.0 + i + 1000.0 * k));
                chain.imputation_stats += d;
            }
            const telvo::RunStat<arma::mat> copy = chain.imputation_stats;
            // Merges the chains in order with the accumulator's own operator. This is the
            // reference for the imputed column, while the held column is compared with the
            // original values.
            plain += copy;
        }
        const arma::mat mean = g.meanImp(), avg = g.avgImp(), var = g.varImp();
        for (arma::uword r = 0; r < held.n_elem; ++r) {
            // The comparison is exact on purpose: a tolerance relative to numbers of this size
            // could hide a changed last digit.
            EXPECT_EQ(mean(r, 0), held(r)) << C << " chains, row " << r;
            EXPECT_EQ(avg(r, 0), held(r)) << C << " chains, row " << r;
            // A cell that never changes must have a variance of exactly 0, not a small remainder
            // of rounding.
            EXPECT_EQ(var(r, 0), 0.0) << C << " chains, row " << r;
        }
        // The imputed cells keep the merge of the chains' means as it is.
        EXPECT_TRUE(same(mean.col(1), plain.mean.col(1))) << C << " chains";
        // Bitwise equality shows that keeping the held cells exact leaves the neighbouring column
        // untouched.
        EXPECT_TRUE(same(var.col(1), plain.m2.col(1) / (plain.count - 1.0))) << C << " chains";
    }
}

TEST(ChainGroup, VarianceOfASingleImputedDataSetIsEmpty) {
    auto g = group(2, 0, 2, 2);
    // Only chain 1 receives a data set and chain 2 stays empty, so the merged count is 1. A
    // variance needs two data sets, but the mean is already defined.
    g.chains[0].imputation_stats += arma::mat(2, 2, arma::fill::ones);
    EXPECT_TRUE(g.varImp().is_empty());
    EXPECT_EQ(g.meanImp().n_rows, 2u);
}

TEST(ChainGroup, MergedLikelihoodsEqualOnePass) {
    auto g = group(2, 0, 2, 2);
    telvo::sem::DIC single;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) {
            arma::cube L(2, 2, 1);
            // Chain 1 gets -1, -1.25 and -1.5, chain 2 gets -2, -2.25 and -2.5. Since the chains'
            // means differ, the merged m2 must include the part between chains as well as the
            // parts within them.
            L.fill(-1.0 - k - 0.25 * i);
            g.chains[k].likelihoods += L;
            single += L;
        }
    const telvo::sem::DIC merged = g.dic();
    EXPECT_EQ(merged.stats.count, 6u);
    EXPECT_TRUE(arma::approx_equal(merged.stats.mean, single.stats.mean, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(merged.stats.m2, single.stats.m2, "absdiff", 1e-12));
    EXPECT_EQ(g.chains[0].likelihoods.stats.count, 3u) << "a merge never changes a chain";
}

TEST(ChainGroup, StartingValuesFileHasOneColumnPerChainUnderBothHeadings) {
    const std::string path = (telvo::test::scratchFolder("telvo_starts") / "starts.dat").string();
    telvo::VariableList variables;
    struct Case {
        // The number of leading starting values that belong under the outcome heading; the rest go
        // under the predictor heading. A heading without rows is left out.
        unsigned outcomeRows;
        bool models;
        std::string expected;
    };
    auto g = group(2, 0, 2, 2);
    // Starting values of the fake sampler: 1, 2, 3 in both chains.
    const std::vector<Case> cases = {
        {2, true,
         "\nOUTCOME MODEL STARTING VALUES:\n\n Chain 1 Chain 2\n 1.000 1.000\n 2.000 2.000\n\n"
         "\nPREDICTOR MODEL STARTING VALUES:\n\n Chain 1 Chain 2\n 3.000 3.000\n\n"},
        {3, true, "\nOUTCOME MODEL STARTING VALUES:\n\n Chain 1 Chain 2\n 1.000 1.000\n 2.000 2.000\n 3.000 3.000\n\n"},
        {0, false,
         "\nPREDICTOR MODEL STARTING VALUES:\n\n Chain 1 Chain 2\n 1.000 1.000\n 2.000 2.000\n 3.000 3.000\n\n"},
    };
    for (const auto& c : cases) {
        // Only the first chain's sampler is given the row count, yet the expected text divides
        // both columns at the same row.
        g.chains[0].sampler->outcomeRows = c.outcomeRows;
        FakeModels models;
        if (c.models) models.models = {1};
        // All cases write to the same path, and the whole file is compared, so each save must
        // replace the previous content.
        g.saveStarts(path, variables, models);
        EXPECT_EQ(readFile(path), c.expected) << c.outcomeRows;
    }
    std::remove(path.c_str());

    try {
        // The folder does not exist, so the file cannot be opened. The error has to name the path
        // so that a user can tell which file failed.
        g.saveStarts("/nonexistent-folder/starts.dat", variables, FakeModels{});
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/starts.dat"), std::string::npos);
    }
}

TEST(ChainGroup, AReportFileGetsTheLinesOnlyWhenIterationsAreEchoed) {
    // Both settings are shared by the whole program, so they are saved here and put back at the
    // end for the tests that follow.
    FILE* const savedFp = Application::fp;
    const bool savedEcho = Application::print_iterations;
    for (bool echo : {false, true}) {
        FILE* report = std::tmpfile();
        ASSERT_NE(report, nullptr);
        Application::fp = report;
        Application::print_iterations = echo;
        // The report and the echo setting are in place before the group is built and run, and the
        // captured stdout serves as the expected text of the report.
        auto g = group(1, 0, 1, 1);
        const std::string out = silently(g);
        // The stream was last written to, so it must be flushed and repositioned before it may be
        // read.
        std::fflush(report);
        std::rewind(report);
        std::string text;
        // The character is held in an int because EOF lies outside the range of character values.
        for (int ch; (ch = std::fgetc(report)) != EOF;) text.push_back(static_cast<char>(ch));
        std::fclose(report);
        if (echo)
            EXPECT_EQ(text, out) << "the same heading, lines and closing line";
        else
            EXPECT_EQ(text, "\n") << "only the closing blank line";
    }
    // The report was closed inside the loop, so until this line the shared pointer still refers to
    // a closed stream.
    Application::fp = savedFp;
    Application::print_iterations = savedEcho;
}
