/*
 * Drives printTune with hand-made chains and compares the acceptance-rate section it writes,
 * character for character in most tests. AcceptanceRun builds one sampler view per chain, lends
 * pointers to them as numbered chain entries, and captures the printed text. The expected text is
 * put together from shared row constants, so a change of column width shows up in several tests at
 * once. The warning buffer is global state: tests that inspect it clear it before they print.
 */
#include <gtest/gtest.h>

#include "app/error.hpp"
#include "app/warning.hpp"
#include "sem/report/acceptance_table.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/report/report_fixture.hpp"

namespace {

using telvo::sem::tune_obj;
using telvo::sem::tune_results;
using telvo::sem::report::chain_entry;
using telvo::sem::report::printTune;
using telvo::sem::report::sampler_view;

// The printed rate is accepted / tried, so 48 of 100 gives 0.480. The kind picks the text of the
// Type column: 0 prints as "imputation", 3 as "latent imp" and 7 as "parameter".
tune_obj record(unsigned accepted, unsigned tried, int kind = 0) {
    tune_obj r;
    r.accepted = accepted;
    r.tried = tried;
    r.kind = kind;
    return r;
}

struct AcceptanceRun {
    telvo_test::ReportRun run = telvo_test::makeRun();
    telvo::ModelList models;
    std::vector<sampler_view> samplers;

    // Every chain: y's imputation step (rate `rate` in chain `bad`, else 0.5),
    // a random-effect step without tries, a shared label, and x's predictor step.
    AcceptanceRun(int chains, int bad = 0, unsigned badAccepted = 50) {
        run["x"]->covariate();
        models = run.parse({"y ~ x"});
        // Chains are numbered from 1, so the default bad = 0 matches none of them and every chain
        // gets the rate 0.5.
        for (int c = 1; c <= chains; ++c) {
            sampler_view s;
            s.hasOutcomes = true;
            // The second record has no tries; no expected table has a row for it, which shows that
            // such steps are skipped.
            s.acceptance.push_back(tune_results{record(c == bad ? badAccepted : 50, 100), record(0, 0, 6)});
            s.acceptance.push_back(tune_results("b1", {record(48, 100, 7)}));
            auto x = telvo_test::continuousPredictor();
            x.tuning = tune_results{record(53, 100, 3)};
            s.predictors = {x};
            samplers.push_back(s);
        }
    }

    // The entries point into samplers, so they hold only while that vector is neither resized nor
    // destroyed. print() builds them anew for each call, which lets a test edit samplers in
    // between.
    std::vector<chain_entry> entries() const {
        std::vector<chain_entry> out;
        for (std::size_t i = 0; i < samplers.size(); ++i) out.push_back({static_cast<int>(i + 1), &samplers[i]});
        return out;
    }

    std::string print(bool shortForm) {
        return telvo_test::capture([&](FILE* f) { printTune(f, entries(), run.list, models, shortForm); });
    }
};

const std::string header = "    Variable                            Type    Probability   Target Value \n";
const std::string yRow = "    y                             imputation          0.500          0.500 \n";
const std::string bRow = "    Parameter: b1                  parameter          0.480          0.500 \n";
const std::string xRow = "    x                             latent imp          0.530          0.500 \n";

TEST(AcceptanceTable, ShortFormWithinBandListsTheFirstChain) {
    telvo::warning::buffer.messages.clear();
    AcceptanceRun r(4);
    // With all chains inside the band, chain 1 is printed in full and the note counts the others:
    // 4 - 1 = 3.
    EXPECT_EQ(r.print(true), "\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n"
                             "  Chain 1:\n\n" +
                                 header + yRow + bRow + xRow +
                                 "\n"
                                 "  NOTE: Suppressing printing of 3 chains.\n"
                                 "        Use keyword 'tuneinfo' in options to override.\n"
                                 "\n");
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

TEST(AcceptanceTable, ShortFormWithAnOutOfBandChain) {
    telvo::warning::buffer.messages.clear();
    AcceptanceRun r(3, 3, 20);  // chain 3: rate 0.20, 0.15 or more below its band
    const std::string badRow = "    y                             imputation          0.200          0.500 \n";
    // Chains 1 and 2 keep their heading and column header but lose all rows. In chain 3 only y's
    // row stays: b1 at 0.480 and x at 0.530 lie within 0.10 of the target 0.500.
    EXPECT_EQ(r.print(true), "\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n"
                             "  Chain 1:\n" +
                                 header + "\n  Chain 2:\n" + header + "\n  Chain 3:\n" + header + badRow +
                                 "\n\n"
                                 "  NOTE: Suppressing printing of tuning info that is within\n"
                                 "        +/- 0.10 of the target acceptance probability.\n"
                                 "        Use keyword 'tuneinfo' in options to override.\n"
                                 "\n");
    // ASSERT rather than EXPECT, because the next check indexes messages[0].
    ASSERT_EQ(telvo::warning::buffer.messages.size(), 1u);
    EXPECT_EQ(telvo::warning::buffer.messages[0].text,
              "WARNING: One or more tuning parameters had a suboptimal acceptance probability.\n"
              "         This generally implies less efficient sampling of parameters.\n"
              "         Check the effective sample size (N_EFF) in estimates below.\n"
              "         See METROPOLIS-HASTINGS ACCEPTANCE RATES section for more information.");
    telvo::warning::buffer.messages.clear();
}

TEST(AcceptanceTable, FullFormListsEveryChainAndQueuesNothing) {
    telvo::warning::buffer.messages.clear();
    // Chain 2 has the same rate of 0.20 that queues a warning in the short form; the full form
    // must leave the buffer empty.
    AcceptanceRun r(2, 2, 20);
    const std::string badRow = "    y                             imputation          0.200          0.500 \n";
    EXPECT_EQ(r.print(false), "\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n"
                              "  Chain 1:\n\n" +
                                  header + yRow + bRow + xRow + "\n\n  Chain 2:\n\n" + header + badRow + bRow +
                                  xRow + "\n\n");
    EXPECT_TRUE(telvo::warning::buffer.messages.empty());
}

TEST(AcceptanceTable, NothingWithoutTriesAndNoChainsIsAnInternalFault) {
    AcceptanceRun r(1);
    r.samplers[0].acceptance.clear();
    // A record without tries counts as no tuning at all, so even the section title is left out.
    r.samplers[0].predictors[0].tuning = tune_results{record(0, 0)};
    EXPECT_EQ(r.print(true), "");
    // An empty chain list is a caller's mistake and throws, unlike a chain that merely has nothing
    // to report.
    EXPECT_THROW(telvo_test::capture([&](FILE* f) { printTune(f, {}, r.run.list, r.models, true); }),
                 telvo::error_debug);
}

TEST(AcceptanceTable, MultiplierColumnUnderDebug) {
    AcceptanceRun r(1);
    telvo_test::scoped_setting<bool> debug(tune_results::print_debug, true);
    const std::string text = r.print(false);
    EXPECT_NE(text.find("    Variable                            Type    Probability   Target Value     Multiplier \n"),
              std::string::npos)
        << text;
    // record() sets no multiplier, and the row then shows 1.000.
    EXPECT_NE(text.find("    y                             imputation          0.500          0.500          1.000 \n"),
              std::string::npos)
        << text;
}

}  // namespace
