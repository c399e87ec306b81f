// One chain's run against a fake sampler: progress-line schedule and format,
// tuning iterations, save schedules, stores, and failures.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/error.hpp"
#include "chains/chain.hpp"
#include "sem/error_tuning.hpp"
#include "tests/chains/fake_sampler.hpp"

namespace {

// Each run test plans a chain, drives it against a FakeSampler with stdout captured, then compares
// three kinds of evidence: the printed lines, the chain's stores and the counters the fake keeps.
// A failure inside run() is expected to end up in the chain's `error` pointer rather than to
// escape, so tests read it there and rethrow it to check its type. The compute and crash switches
// are static members of chain_info, shared by all chains in the process, so a test that changes
// one first holds a Settings object. The last tests leave the chain aside or feed it infinite and
// NaN values, to pin down the column store and the not-finite error.
chain_info plan(std::uint32_t burn, std::uint32_t iterations, std::int32_t number = 1) {
    chain_info p;
    p.burn = burn;
    p.iterations = iterations;
    p.chain_number = number;
    return p;
}

// The progress lines printed while `body` runs, each without its time text.
std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // Anchored at the end of the line, so only the trailing time is cut. The day's first place may
    // be a blank, as in "Dec  8".
    const std::regex time(" on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}$");
    while (std::getline(in, line)) {
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns a vector. A line without a time is reported and still kept.
        EXPECT_TRUE(std::regex_search(line, time)) << line;
        lines.push_back(std::regex_replace(line, time, ""));
    }
    return lines;
}

// `body` must not throw: GetCapturedStdout would be skipped, the capture would stay open, and
// googletest aborts when a second one is started.
template <class Body>
std::vector<std::string> capture(Body body) {
    testing::internal::CaptureStdout();
    body();
    return linesOf(testing::internal::GetCapturedStdout());
}

// Saves the static switches when built and puts them back when destroyed, also when a failed
// ASSERT leaves the test early. Declare it before the first change, or the changed value is what
// gets restored.
struct Settings {
    Settings() : descr(chain_info::compute_descr), corrs(chain_info::compute_corrs), dic(chain_info::compute_DIC),
                 crash(chain_info::crash_on_tune_fail) {}
    ~Settings() {
        chain_info::compute_descr = descr;
        chain_info::compute_corrs = corrs;
        chain_info::compute_DIC = dic;
        chain_info::crash_on_tune_fail = crash;
    }
    bool descr, corrs, dic, crash;
};

}  // namespace

TEST(ChainTime, DropsTheWeekdayAndKeepsTheLineBreak) {
    // 2026-12-08 17:39:05 UTC as local time: only the shape is fixed here.
    const std::string text = chain_detail::timeText(1796751545);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n")))
        << text;
}

TEST(ChainRun, ProgressLinesAndTuningFollowTheBurnInAndIterationCounts) {
    struct Case {
        std::uint32_t burn, iterations, interval;
        std::vector<int> burnLines, iterationLines, tunedAt;
    };
    // The expected line steps fit a quarter of the count in whole numbers, at least 1: 1000 / 4 =
    // 250, 10 / 4 = 2, 3 / 4 = 0 becomes 1. Tuning is expected at multiples of the interval
    // strictly below half the burn-in: for 10 and 2 the half is 5, giving 2 and 4; for 1000 and
    // 100 the half is 500, so 500 itself is left out.
    const std::vector<Case> cases = {
        {0, 2, 100, {}, {1, 2}, {}},
        {3, 3, 1, {1, 2, 3}, {1, 2, 3}, {}},  // 3 / 2 = 1: no i is below it
        {10, 4, 2, {2, 4, 6, 8, 10}, {1, 2, 3, 4}, {2, 4}},
        {1000, 1000, 100, {250, 500, 750, 1000}, {250, 500, 750, 1000}, {100, 200, 300, 400}},
        {10, 1, 0, {2, 4, 6, 8, 10}, {1}, {}},  // interval 0 never tunes
    };
    for (const auto& c : cases) {
        // A new sampler for each case, since tunedAt and checks build up over a run.
        auto sampler = std::make_shared<FakeSampler>(7, 1);
        chain_info p = plan(c.burn, c.iterations, 3);
        p.tune_interval = c.interval;
        chain<FakeSampler> ch(sampler, p);
        const auto lines = capture([&] { ch.run(); });
        std::vector<std::string> expected = {"  Chain 3 burn-in started"};
        for (int i : c.burnLines) expected.push_back("  Chain 3 burn-in iteration " + std::to_string(i) + " completed");
        expected.push_back("  Chain 3 completed burn-in");
        for (int i : c.iterationLines) expected.push_back("  Chain 3 completed iteration " + std::to_string(i));
        expected.push_back("  Chain 3 finished");
        EXPECT_EQ(lines, expected) << "burn " << c.burn;
        EXPECT_EQ(sampler->tunedAt, c.tunedAt) << "burn " << c.burn;
        EXPECT_EQ(sampler->checks, 1) << "the acceptance check runs also after a burn-in of 0";
        EXPECT_FALSE(ch.error);
    }
}

TEST(ChainRun, StoresEveryDrawInPlaceAndKeepsTheStartingValues) {
    // This test changes no switch but needs the three compute switches to be on at entry: with
    // them off, the correlation store and the counts of 5 below would stay empty.
    Settings keep;
    auto sampler = std::make_shared<FakeSampler>(11, 2);
    // Copied before the run, because the draws overwrite the sampler's parameters.
    const arma::vec starts = sampler->getParams();
    chain<FakeSampler> ch(sampler, plan(4, 5));
    // A twin sampler replays the draws the chain should have stored.
    FakeSampler twin(11, 2);
    // One row per quantity of this fake (3 parameters, 2 simple estimates, 1 correlation) and one
    // column per draw.
    arma::mat burn(3, 4), post(3, 5), simple(2, 5), corr(1, 5);
    for (int i = 0; i < 4; ++i) {
        twin.oneRep();
        burn.col(i) = twin.getParams();
    }
    // Continues on the same twin without a reset: the first kept iteration is the fifth draw of
    // the sequence, after the four of the burn-in.
    for (int i = 0; i < 5; ++i) {
        twin.oneRep();
        post.col(i) = twin.getParams();
        simple.col(i) = twin.simpleEstimates();
        corr.col(i) = arma::vectorise(twin.getCorrelations());
    }
    capture([&] { ch.run(); });
    // A tolerance of 0.0 asks for equal values, and approx_equal is also false when the sizes
    // differ, so a store with too many or too few columns fails as well.
    EXPECT_TRUE(arma::approx_equal(ch.burn_store.initial, starts, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(ch.iteration_store.initial, starts, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(ch.burn_store.values, burn, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(ch.iteration_store.values, post, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(ch.simple_store.values, simple, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(ch.correlation_store.values, corr, "absdiff", 0.0));
    EXPECT_EQ(ch.burn_store.stored, 4u);
    EXPECT_EQ(ch.iteration_store.stored, 5u);
    // 5 and not 9: simple estimates are computed for the kept iterations only. The twin's calls
    // count on its own object.
    EXPECT_EQ(sampler->simpleComputations, 5);
    EXPECT_EQ(ch.likelihoods.stats.count, 5u);
    EXPECT_EQ(ch.descriptives.count, 5u);
    EXPECT_EQ(ch.imputation_stats.count, 0u) << "nothing accumulated without accumulate_imputations";
}

TEST(ChainRun, SwitchedOffStatisticsAreNeverRequested) {
    Settings keep;
    chain_info::compute_corrs = false;
    chain_info::compute_DIC = false;
    chain_info::compute_descr = false;
    auto sampler = std::make_shared<FakeSampler>(1, 1);
    // Acts as a tripwire: if the chain asked for correlations despite the switch, the fake would
    // fail and `error` would be set.
    sampler->failCorrelations = true;
    chain<FakeSampler> ch(sampler, plan(0, 3));
    capture([&] { ch.run(); });
    EXPECT_FALSE(ch.error);
    EXPECT_EQ(ch.correlation_store.values.n_elem, 0u);
    EXPECT_EQ(sampler->likelihoodRequests, 0);
    EXPECT_EQ(ch.likelihoods.stats.count, 0u);
    EXPECT_EQ(ch.descriptives.count, 0u);
}

TEST(ChainRun, SavesItsImputationsOnTheEvenSchedule) {
    struct Case {
        std::uint32_t iterations;
        std::vector<std::int32_t> numbers;
        std::vector<std::pair<int, int>> saves;  // (iteration, imputation number)
    };
    // The expected saves fit a spacing of iterations / imputations in whole numbers, at least 1. 8
    // / 3 = 2 gives iterations 2, 4 and 6; 7 / 2 = 3 gives 3 and 6; 3 / 10 = 0 becomes 1, so the
    // run ends after three saves.
    const std::vector<Case> cases = {
        // NIMPS 5, THIN 3, CHAINS 2: chain 1 runs 8 iterations, chain 2 runs 7.
        {8, {1, 3, 5}, {{2, 1}, {4, 3}, {6, 5}}},
        {7, {2, 4}, {{3, 2}, {6, 4}}},
        // ITERATIONS 3 and NIMPS 10: one save per iteration, the rest never.
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{1, 1}, {2, 2}, {3, 3}}},
        {5, {}, {}},
    };
    for (const auto& c : cases) {
        auto sampler = std::make_shared<FakeSampler>(3, 1);
        chain_info p = plan(0, c.iterations);
        p.imputation_numbers = c.numbers;
        // The callbacks hold this by reference, so it has to outlive the run.
        std::vector<std::pair<int, int>> saves;
        // Callbacks go in the same order as imputation_numbers, because the two lists are matched
        // by position. `number` is captured by value, as the loop variable is gone by the time the
        // chain calls back.
        for (auto number : c.numbers)
            p.save_callbacks.push_back([&saves, sampler, number](const arma::mat& d) {
                EXPECT_EQ(d.n_rows, sampler->dataset.n_rows);
                saves.emplace_back(sampler->iteration, number);
            });
        chain<FakeSampler> ch(sampler, p);
        const auto lines = capture([&] { ch.run(); });
        EXPECT_EQ(saves, c.saves) << c.iterations;
        int savedLines = 0;
        for (const auto& l : lines) savedLines += l.find("saved imputation") != std::string::npos;
        EXPECT_EQ(savedLines, static_cast<int>(c.saves.size()));
    }
}

TEST(ChainRun, AccumulatesAFreshDataSetAfterASavePoint) {
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    chain_info p = plan(0, 4);
    p.accumulate_imputations = true;
    p.imputation_numbers = {1, 3};
    p.save_callbacks = {[](const arma::mat&) {}, [](const arma::mat&) {}};
    chain<FakeSampler> ch(sampler, p);
    capture([&] { ch.run(); });
    // One request for each of the 4 iterations, plus one more after each of the 2 saves (due at
    // iterations 2 and 4), so the accumulated data are not the saved ones. The extra requests do
    // not raise the count below, which stays at one per iteration.
    EXPECT_EQ(sampler->dataRequests, 4 + 2);
    EXPECT_EQ(ch.imputation_stats.count, 4u);
}

TEST(ChainRun, AFailureIsKeptAndEndsTheRunWithAnErrorLine) {
    // The sampler fails in its 3rd iteration (the 1st after a burn-in of 2).
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    sampler->throwAt = 3;
    chain<FakeSampler> ch(sampler, plan(2, 5, 2));
    const auto lines = capture([&] { ch.run(); });
    // Fatal on purpose: rethrowing a null exception_ptr further down would be undefined behaviour.
    ASSERT_TRUE(ch.error);
    EXPECT_EQ(lines.back(), "  Chain 2 had an error");
    // With the error line directly after this one, the failure fell before any iteration was
    // reported; the failed draw is not stored either.
    EXPECT_EQ(lines[lines.size() - 2], "  Chain 2 completed burn-in");
    EXPECT_EQ(ch.iteration_store.stored, 0u);
    EXPECT_THROW(std::rethrow_exception(ch.error), telvo::error);
}

TEST(ChainRun, ATuningFailureReplacesTheCompletedBurnInLine) {
    Settings keep;
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    sampler->failTuning = true;
    chain<FakeSampler> ch(sampler, plan(3, 5));
    const auto lines = capture([&] { ch.run(); });
    ASSERT_TRUE(ch.error);
    EXPECT_EQ(lines.back(), "  Chain 1 had an error");
    // A burn-in of 3 reports each iteration, so all of them ran before the failure, and "completed
    // burn-in" is missing between this line and the error line.
    EXPECT_EQ(lines[lines.size() - 2], "  Chain 1 burn-in iteration 3 completed");
    EXPECT_THROW(std::rethrow_exception(ch.error), telvo::sem::error_tuning);

    // The switch is static, so it applies to the chain built next. The first half of the test
    // relies on it being on at entry.
    chain_info::crash_on_tune_fail = false;
    auto tolerant = std::make_shared<FakeSampler>(3, 1);
    tolerant->failTuning = true;
    chain<FakeSampler> ok(tolerant, plan(3, 5));
    capture([&] { ok.run(); });
    EXPECT_FALSE(ok.error);
    // The run succeeds with the check left out, not by swallowing its failure: compare the count
    // of 1 in the progress test.
    EXPECT_EQ(tolerant->checks, 0);
}

TEST(ChainRun, AThrowingSaveCallbackPrintsNoSavedLine) {
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    chain_info p = plan(0, 4);
    // One imputation in 4 iterations is due at iteration 4, so the callback throws at the very end
    // of the run. Its number need not start from 1.
    p.imputation_numbers = {7};
    p.save_callbacks = {[](const arma::mat&) { throw telvo::error("ERROR: disk full"); }};
    chain<FakeSampler> ch(sampler, p);
    const auto lines = capture([&] { ch.run(); });
    ASSERT_TRUE(ch.error);
    // The saved line may only be printed once the callback has returned.
    for (const auto& l : lines) EXPECT_EQ(l.find("saved imputation"), std::string::npos);
    EXPECT_EQ(lines.back(), "  Chain 1 had an error");
}

TEST(ChainRun, FailedResidualCorrelationsBecomeTheUserMessage) {
    Settings keep;
    chain_info::compute_corrs = true;
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    sampler->failCorrelations = true;
    chain<FakeSampler> ch(sampler, plan(0, 2));
    capture([&] { ch.run(); });
    ASSERT_TRUE(ch.error);
    try {
        // This always throws, so no failure is needed after it; an exception of another type
        // passes the handler and googletest reports it.
        std::rethrow_exception(ch.error);
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(),
                     "ERROR: The model for correlations among residuals failed.\n"
                     "       Disable estimating this model using 'OPTIONS: disable_corrs'");
    }
}

TEST(ChainRun, AStandardLibraryFailureKeepsItsType) {
    auto sampler = std::make_shared<FakeSampler>(3, 1);
    // Fails in the single burn-in iteration. Unlike the correlation failure above, this one must
    // reach the caller without being turned into a telvo::error.
    sampler->throwStdAt = 1;
    chain<FakeSampler> ch(sampler, plan(1, 1));
    capture([&] { ch.run(); });
    ASSERT_TRUE(ch.error);
    EXPECT_THROW(std::rethrow_exception(ch.error), std::runtime_error);
}

TEST(Estimates, RefusesToWritePastItsPlannedColumnsOrWithAnotherLength) {
    Estimates e(arma::vec{1.0, 2.0}, 1);
    // Tried while the only column is still free, so the refusal can come from the length alone.
    // The later push has the right length and is refused because the column is taken.
    EXPECT_THROW(e.push(arma::vec{1.0}), telvo::error_debug);
    e.push(arma::vec{3.0, 4.0});
    EXPECT_THROW(e.push(arma::vec{5.0, 6.0}), telvo::error_debug);
    // Refused pushes neither count nor overwrite: the column still holds 3 and 4.
    EXPECT_EQ(e.stored, 1u);
    EXPECT_DOUBLE_EQ(e.values(1, 0), 4.0);
}

// A drawn parameter that is not finite stops the chain and is named; a
// derived quantity past the range of a double (a rate ratio) is stored as
// it is and the chain goes on.
TEST(ChainRun, OnlyADrawnParameterThatIsNotFiniteStopsTheChain) {
    auto derivedOnly = std::make_shared<FakeSampler>(3, 1);
    derivedOnly->derived = {arma::datum::inf};
    chain<FakeSampler> goesOn(derivedOnly, plan(2, 3));
    capture([&] { goesOn.run(); });
    EXPECT_FALSE(goesOn.error);
    EXPECT_EQ(goesOn.iteration_store.stored, 3u);
    // Row 3 is the derived value, stored after the three drawn parameters; column 2 is the last of
    // the 3 iterations.
    EXPECT_TRUE(std::isinf(goesOn.iteration_store.values(3, 2)));

    auto drawn = std::make_shared<FakeSampler>(3, 1);
    drawn->params(1) = arma::datum::nan;
    chain<FakeSampler> stops(drawn, plan(2, 3));
    capture([&] { stops.run(); });
    ASSERT_TRUE(stops.error);
    try {
        std::rethrow_exception(stops.error);
    } catch (const error_nonfinite& e) {
        // The parameter is counted from 0, matching params(1) above, while the iteration is
        // counted from 1.
        EXPECT_EQ(e.parameter, 1u);
        EXPECT_EQ(e.iteration, 1u);
        EXPECT_TRUE(e.burnIn);
    }
}

// The advice of the not-finite message follows what the data hold: the
// very large values of the usual advice are not blamed where the values
// are very small.
TEST(ChainRun, NotFiniteAdviceSaysWhatTheDataHold) {
    const std::string head =
        "ERROR: The draw of parameter c: x is not finite (NaN or infinite)\n"
        "       at burn-in iteration 1 of chain 1. The data or the model hold values\n"
        "       too extreme to compute with: please check them";
    struct Case {
        // Each variable's name with its largest size, in the order in which the message lists the
        // names.
        std::vector<std::pair<std::string, double>> largest;
        std::string advice;
    };
    // The usual advice stays when nothing is very small, goes when small values are the only
    // extreme (3.7e-4), and returns beside the small ones when a very large value (3e11) is
    // present too. With several small variables the message quotes the largest of their sizes,
    // 3.7e-04 out of 3.7e-4 and 2e-5. A variable that is all zero does not count as small, since
    // rescaling cannot change it.
    const std::vector<Case> cases = {
        {{{"c", 8.0}, {"x", 2.5}}, ", and rescale variables\n       with very large values."},
        {{{"c", 8.0}, {"x", 3.7e-4}},
         ".\n       The values of x are very small (none above 3.7e-04 in size):\n"
         "       rescale it to larger units if it is the cause."},
        {{{"c", 8.0}, {"x", 3.7e-4}, {"z", 2e-5}, {"g", 3e11}},
         ", and rescale variables\n       with very large values.\n"
         "       The values of x, z are all very small (none above 3.7e-04 in size):\n"
         "       rescale them to larger units if they are the cause."},
        {{{"c", 8.0}, {"zero", 0.0}}, ", and rescale variables\n       with very large values."},
    };
    for (const Case& c : cases) {
        error_nonfinite e(0, 1, true, 1);
        // Must come before message(), whose advice depends on these sizes. The error holds only
        // the parameter's index, so the name is passed in when the text is made.
        e.describeData(c.largest);
        EXPECT_EQ(e.message("c: x"), head + c.advice);
    }
}
