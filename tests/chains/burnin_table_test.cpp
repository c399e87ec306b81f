// The burn-in convergence table, its numbered ranges and its saved form:
// exact texts for one and several chains, too few iterations, ties and
// degenerate intervals.

#include <cmath>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "chains/summary.hpp"
#include "tests/scratch_folder.hpp"

namespace {

using telvo::Summary;

struct SettingsGuard {
    ~SettingsGuard() {
        Summary::interval = 100;
        Summary::splitChain = true;
        Summary::useRhat = true;
    }
};

std::string capture(const std::function<void(FILE*)>& print) {
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&buffer, &size);
    print(f);
    std::fclose(f);
    std::string out(buffer, size);
    std::free(buffer);
    return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char line[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    return line;
}

// Chains whose second parameter has a different mean in every chain, so that
// it always has the highest diagnostic.
Summary burnIn(int chains, int iterations) {
    telvo::Random r(51, 1);
    Summary s;
    for (int c = 0; c < chains; ++c) {
        arma::mat m = r.randn(3, iterations);
        m.row(1) += 3.0 * c;
        if (chains == 1) m.row(1) += arma::regspace<arma::rowvec>(0, iterations - 1) / 10.0;
        s.push_back(m);
    }
    s.iterations = iterations;
    return s;
}

const std::string kTitle = "\nBURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:\n\n";
const std::string kRankAll =
    "  NOTE: Rank-normalized Rhat (Vehtari et al., 2021) is being used.\n"
    "        This applies rank normalization and chain folding for robust\n"
    "        convergence detection across all chains.\n\n";

TEST(BurnInTable, RhatAcrossTwoChains) {
    SettingsGuard guard;
    const Summary s = burnIn(2, 1000);
    std::string want = kTitle + kRankAll +
                       format("%-40s   %-12s   %11s  \n", "  Comparing iterations across 2 chains", "Highest Rhat",
                              "Parameter #");
    for (int k = 1; k <= 10; ++k) {
        const int end = 100 * k;
        want += format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", end / 2 + 1, end, s.rhat(end)[1], 2);
    }
    want += "\n";
    EXPECT_EQ(capture([&](FILE* f) { s.printRhat(f); }), want);
    EXPECT_NE(want.find("                         51 to 100   "), std::string::npos);
    EXPECT_NE(want.find("                        501 to 1000   "), std::string::npos);
}

TEST(BurnInTable, PsrAcrossChainsWithAndWithoutSplitting) {
    SettingsGuard guard;
    const Summary s = burnIn(3, 200);
    for (const bool split : {true, false}) {
        Summary::splitChain = split;
        std::string want = kTitle;
        if (split) {
            want += "  NOTE: Split chain PSR is being used. This splits each chain's\n"
                    "        iterations to create twice as many chains.\n\n";
        }
        want += format("%-40s   %-11s   %11s  \n", "  Comparing iterations across 3 chains", "Highest PSR",
                       "Parameter #");
        want += format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", 51, 100, s.psr(100)[1], 2);
        want += format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", 101, 200, s.psr(200)[1], 2);
        want += "\n";
        EXPECT_EQ(capture([&](FILE* f) { s.printPSR(f); }), want) << split;
    }
}

TEST(BurnInTable, OneChainComparesTheQuartersOfItsSecondHalf) {
    SettingsGuard guard;
    const Summary s = burnIn(1, 100);
    const std::string row = format("  %6i to %-6i with %6i to %-6i   %11.3f   %11i  \n", 51, 75, 76, 100,
                                   s.rhat(100)[1], 2);
    EXPECT_EQ(row.substr(0, 37), "      51 to 75     with     76 to 100");
    const std::string rhat =
        kTitle +
        "  NOTE: Rank-normalized Rhat (Vehtari et al., 2021) is being used.\n"
        "        This applies rank normalization and chain folding for robust\n"
        "        convergence detection.\n\n" +
        format("%-40s   %-11s   %11s  \n", "  Comparing iterations within 1 chain", "Highest Rhat", " Param #") +
        row + "\n";
    EXPECT_EQ(capture([&](FILE* f) { s.printRhat(f); }), rhat);

    // PSR splits the one chain even with splitting switched off.
    Summary::splitChain = false;
    const std::string psr = kTitle +
                            format("%-40s   %-11s   %11s  \n", "  Comparing iterations within 1 chain",
                                   "Highest PSR", " Param #") +
                            format("  %6i to %-6i with %6i to %-6i   %11.3f   %11i  \n", 51, 75, 76, 100,
                                   s.psr(100)[1], 2) +
                            "\n";
    EXPECT_EQ(capture([&](FILE* f) { s.printPSR(f); }), psr);
    EXPECT_DOUBLE_EQ(s.psr(100)[1],
                     Summary::_basic_rhat({s.draws[0].cols(50, 74), s.draws[0].cols(75, 99)})[1]);
}

TEST(BurnInTable, TooFewIterationsAndDegenerateIntervals) {
    SettingsGuard guard;
    const Summary s = burnIn(2, 50);
    EXPECT_EQ(capture([&](FILE* f) { s.printRhat(f); }),
              kTitle + "  Requires at least 100 burn-in iterations for Rhat to be computed.\n\n");
    EXPECT_EQ(capture([&](FILE* f) { s.printPSR(f); }),
              kTitle + "  Requires at least 100 burn-in iterations for PSR to be computed.\n\n");
    EXPECT_TRUE(s.rhatMatrix().is_empty());
    EXPECT_TRUE(s.psrMatrix().is_empty());

    // An interval of 0 has no steps; the table does not loop.
    Summary::interval = 0;
    const Summary full = burnIn(2, 300);
    EXPECT_NE(capture([&](FILE* f) { full.printRhat(f); }).find("Requires at least 100"), std::string::npos);
    EXPECT_TRUE(full.rhatMatrix().is_empty());

    // With an interval of 1 the first steps leave no split chain: NaN, parameter 1.
    Summary::interval = 1;
    const Summary tiny = burnIn(2, 3);
    const std::string text = capture([&](FILE* f) { tiny.printRhat(f); });
    EXPECT_NE(text.find(format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", 1, 1, arma::datum::nan, 1)),
              std::string::npos);
    EXPECT_EQ(arma::size(tiny.rhatMatrix()), arma::size(3, 3));
}

TEST(BurnInTable, TiesAndNaNGoToTheLowerParameter) {
    SettingsGuard guard;
    telvo::Random r(52, 1);
    arma::mat a = r.randn(3, 100), b = r.randn(3, 100);
    a.row(2) = a.row(1);
    b.row(2) = b.row(1);
    a.row(0).fill(1.0);  // constant: NaN Rhat, never the highest
    b.row(0).fill(1.0);
    const Summary s({a, b}, 100);
    ASSERT_TRUE(std::isnan(s.rhat(100)[0]));
    const std::string text = capture([&](FILE* f) { s.printRhat(f); });
    EXPECT_NE(text.find(format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", 51, 100, s.rhat(100)[1], 2)),
              std::string::npos);

    a.rows(1, 2).fill(2.0);
    b.rows(1, 2).fill(2.0);
    const Summary flat({a, b}, 100);
    const std::string nanText = capture([&](FILE* f) { flat.printRhat(f); });
    ASSERT_TRUE(flat.rhat(100).has_nan());
    EXPECT_NE(nanText.find(format("%21s  %6i to %-6i    %11.3f   %11i  \n", "", 51, 100, flat.rhat(100)[0], 1)),
              std::string::npos);
}

TEST(BurnInTable, NumberedRanges) {
    SettingsGuard guard;
    const Summary two = burnIn(2, 1000);
    EXPECT_EQ(capture([&](FILE* f) { two.printRhatHeader(f, 2); }),
              kRankAll + format("%-40s\n", "  Comparing iterations across 2 chains") +
                  format("%18s[%i]  %6i to %-6i\n", "", 1, 451, 900) +
                  format("%18s[%i]  %6i to %-6i\n", "", 2, 501, 1000));
    Summary::splitChain = false;
    EXPECT_EQ(capture([&](FILE* f) { two.printPSRHeader(f, 0); }),
              format("%-40s\n", "  Comparing iterations across 2 chains"));
    const Summary one = burnIn(1, 300);
    EXPECT_EQ(capture([&](FILE* f) { one.printPSRHeader(f, 1); }),
              format("%-40s\n", "       Comparing iterations within 1 chain") +
                  format("  [%i]  %6i to %-6i with %6i to %-6i\n", 1, 151, 225, 226, 300));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(BurnInTable, SavedRhatMatrix) {
    SettingsGuard guard;
    const Summary s = burnIn(2, 300);
    const arma::mat m = s.rhatMatrix();
    ASSERT_EQ(arma::size(m), arma::size(3, 3));
    for (int k = 1; k <= 3; ++k) {
        EXPECT_TRUE(arma::approx_equal(m.row(k - 1), s.rhat(100 * k).t(), "absdiff", 0.0));
    }
    EXPECT_EQ(arma::size(s.psrMatrix()), arma::size(3, 3));

    Summary::useRhat = false;  // the saved matrix is Rhat whatever the table showed
    const std::string dir = telvo::test::scratchFolder("telvo_psr").string();
    const std::string csv = dir + "/telvo_psr_test.CSV";
    const std::string dat = dir + "/telvo_psr_test.txt";
    s.savePSR(csv, false);
    s.savePSR(dat, false);
    const std::string c = readFile(csv);
    const std::string d = readFile(dat);
    EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 3);
    EXPECT_EQ(std::count(c.begin(), c.end(), ','), 6);
    EXPECT_EQ(std::count(d.begin(), d.end(), ','), 0);
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 3);
    std::istringstream firstLine(c.substr(0, c.find('\n')));
    std::string field;
    std::getline(firstLine, field, ',');
    EXPECT_NEAR(std::stod(field), m(0, 0), 1e-4);
    std::remove(csv.c_str());
    std::remove(dat.c_str());
}

// The run's convergence warnings: the second parameter of burnIn(2, ...)
// sits 3 apart in the two chains, so its Rhat is far above 1.1; independent
// draws of one mean converge and have an effective size near their count.
TEST(ConvergenceWarnings, NameTheWorstParameterOrStaySilent) {
    SettingsGuard guard;
    telvo::Random r(52, 1);
    Summary post({r.randn(3, 500), r.randn(3, 500)}, 500);
    // Converged burn-in and long independent draws: no warning.
    Summary calm({r.randn(3, 200), r.randn(3, 200)}, 200);
    EXPECT_TRUE(telvo::convergenceWarnings(calm, post, {}).empty());

    const auto bad = telvo::convergenceWarnings(burnIn(2, 200), post,
                                                {"outcome model of y: Intercept", "outcome model of y: x"});
    ASSERT_EQ(bad.size(), 1u);
    const double highest = burnIn(2, 200).rhat(200).max();
    const std::string named = "WARNING: The chains may not have converged: the highest Rhat of the last\n"
                              "         burn-in comparison exceeds 1.1.\n"
                              "         Highest: " + format("%.3f", highest) + " for parameter 2,\n"
                              "         outcome model of y: x.\n"
                              "         Use a longer burn-in (BURN) and more iterations (ITERATIONS).";
    EXPECT_EQ(bad[0].substr(0, named.size()), named);

    // Where the chains sit apart on the worst parameter as in another mode
    // (central 80% intervals of its last 100 burn-in draws that do not
    // overlap, with one spread five times the other's or medians of opposite
    // signs), each chain's median and what helps follow; chains that only
    // drift apart at a like pace get the longer run alone.
    struct Case {
        std::string name;
        double mean1, sd1, mean2, sd2;
        bool apart;
    };
    const std::vector<Case> cases = {
        {"a variance collapsed in chain 2", 5.0, 1.0, 0.003, 0.001, true},
        {"loadings of the other sign", 1.2, 0.1, -1.2, 0.1, true},
        {"slow chains on one side of 0", 1.30, 0.01, 1.34, 0.01, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Summary two;
        for (int k = 0; k < 2; ++k) {
            arma::mat m = r.randn(3, 200);
            m.row(1) = m.row(1) * (k == 0 ? c.sd1 : c.sd2) + (k == 0 ? c.mean1 : c.mean2);
            two.push_back(m);
        }
        two.iterations = 200;
        ASSERT_GT(two.rhat(200).max(), 1.1);
        const auto w = telvo::convergenceWarnings(two, post, {});
        ASSERT_EQ(w.size(), 1u);
        std::string medians;
        for (int k = 0; k < 2; ++k)
            medians += (k == 0 ? "chain 1 " : " and chain 2 ") +
                       format("%.3f", arma::median(arma::rowvec(two.draws[k].row(1).cols(100, 199))));
        const std::string lines = "\n         The chains sit apart on this parameter: its medians over burn-in\n"
                                  "         iterations 101 to 200 are " + medians + ".\n"
                                  "         A chain that stays apart may sit in another mode of the posterior,\n"
                                  "         which a longer run does not leave (in a factor model: a factor\n"
                                  "         variance near 0 with loadings of the other sign). Then try another\n"
                                  "         seed (SEED), the same start for every chain with\n"
                                  "         'OPTIONS: norandomstarts;', or start values near the other chains'.";
        const std::size_t end = w[0].find("(ITERATIONS).") + std::string("(ITERATIONS).").size();
        EXPECT_EQ(w[0].substr(end), c.apart ? lines : "");
    }
    // PSR names the diagnostic of the printed table.
    Summary::useRhat = false;
    EXPECT_NE(telvo::convergenceWarnings(burnIn(2, 200), post, {})[0].find("highest PSR of the last"),
              std::string::npos);
    Summary::useRhat = true;
    // A burn-in shorter than one comparison gives no row, and the warning
    // says that the check was not computed.
    EXPECT_EQ(telvo::convergenceWarnings(burnIn(2, 50), post, {}),
              std::vector<std::string>{
                  "WARNING: The burn-in convergence check (Rhat) was not computed: it needs\n"
                  "         at least 100 burn-in iterations, and the run has 50.\n"
                  "         Use a burn-in (BURN) of at least 100 iterations."});

    // A strongly autocorrelated third parameter (a slow random walk) has the
    // lowest effective size; a parameter that never varies (fixed at 1)
    // takes no part, however few its effective draws, and nor does a fixed
    // one whose recomputation moves it by one rounding step halfway through
    // (its effective size, that of one jump, is lower still).
    std::vector<arma::mat> chains;
    for (int c = 0; c < 2; ++c) {
        arma::mat m = r.randn(4, 400);
        m.row(0).fill(1.0);
        m.row(2) = arma::cumsum(m.row(2));
        m.row(3).cols(0, 199).fill(0.2);
        m.row(3).cols(200, 399).fill(std::nextafter(0.2, 1.0));
        chains.push_back(m);
    }
    const Summary slow(chains, 400);
    const double lowest = arma::vec(slow.ess_basic())(2);
    ASSERT_LT(arma::vec(slow.ess_basic())(3), lowest);
    const auto few = telvo::convergenceWarnings(calm, slow, {});
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few[0], "WARNING: The effective sample size after burn-in is below 100.\n"
                      "         Lowest: " + format("%.3f", lowest) + " for parameter 3.\n"
                      "         Use more iterations (ITERATIONS) and a longer burn-in (BURN).");
}

// Advice for a parameter ends each warning that names it, after the
// warning's own lines, which stay as they are; a warning naming a parameter
// without advice, and one past the end of the list, get none, and the second
// warning does not repeat the text that the first ends with.
TEST(ConvergenceWarnings, AdviceEndsTheWarningsThatNameItsParameter) {
    SettingsGuard guard;
    telvo::Random r(53, 1);
    std::vector<arma::mat> chains;
    for (int c = 0; c < 2; ++c) {
        arma::mat m = r.randn(3, 400);
        m.row(2) = arma::cumsum(m.row(2));
        chains.push_back(m);
    }
    const Summary slow(chains, 400);
    const Summary calm({r.randn(3, 200), r.randn(3, 200)}, 200);
    const Summary apart = burnIn(2, 200);
    const std::vector<std::string> labels = {"outcome model of y: Intercept", "outcome model of y: x",
                                             "predictor model of g: Level-2 Var(#1)"};
    const std::string advice = "First line of the advice.\n         Second line.";
    const auto plain = telvo::convergenceWarnings(apart, slow, labels);
    ASSERT_EQ(plain.size(), 2u);

    struct Case {
        std::string name;
        std::vector<std::string> advice;
        bool rhatGetsIt, effectiveSizeGetsIt;
    };
    const std::vector<Case> cases = {
        {"advice for the parameter of the effective size", {"", "", advice}, false, true},
        {"advice for the parameter of the Rhat", {"", advice}, true, false},
        // The same text after both warnings is given once, after the first.
        {"the same advice for both", {"", advice, advice}, true, false},
        {"advice of its own for each", {"", advice, advice + " Of the other."}, true, true},
        {"advice for another parameter", {advice}, false, false},
        {"a list shorter than the parameters", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto w = telvo::convergenceWarnings(apart, slow, labels, c.advice);
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0], plain[0] + (c.rhatGetsIt ? "\n         " + advice : ""));
        EXPECT_EQ(w[1], plain[1] + (c.effectiveSizeGetsIt ? "\n         " + c.advice.back() : ""));
    }
    // No warning, no advice.
    EXPECT_TRUE(telvo::convergenceWarnings(calm, Summary({r.randn(3, 500), r.randn(3, 500)}, 500), labels,
                                           {advice, advice, advice})
                    .empty());
}

}  // namespace
