// The Metropolis tuning rule, the acceptance band check with its exact
// margin, the failure message and the acceptance-rate report rows.

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/error_tuning.hpp"
#include "sem/tune_results.hpp"

namespace {

using telvo::sem::error_tuning;
using telvo::sem::tune_obj;
using telvo::sem::tune_results;

tune_obj record(std::uint32_t accepted, std::uint32_t tried, int kind = 7, double multiplier = 1.0) {
    tune_obj t;
    t.multiplier = multiplier;
    t.accepted = accepted;
    t.tried = tried;
    t.kind = kind;
    return t;
}

TEST(TuneObj, MarginIsOneUlpAboveFifteenHundredths) {
    std::uint64_t bits;
    std::memcpy(&bits, &tune_obj::margin, sizeof bits);
    EXPECT_EQ(bits, 0x3FC3333333333334ULL);
}

TEST(TuneObj, UpdateRule) {
    struct row {
        std::uint32_t accepted, tried;
        int kind;
        double multiplier;
        bool reset;
    };
    // Target 0.5: all accepted doubles, none accepted halves, a rate of 0.75
    // gives 2 - 0.25/0.5 = 1.5, a rate of 0.25 divides by 2 - 0.5 = 1.5.
    const row rows[] = {
        {100, 100, 7, 2.0, true},      {0, 100, 7, 0.5, true},     {75, 100, 7, 1.5, true},
        {25, 100, 7, 1.0 / 1.5, true}, {50, 100, 7, 1.0, false},   {0, 0, 7, 1.0, false},
        {100, 100, 1, 1.0, false},
    };
    for (const row& r : rows) {
        tune_obj t = record(r.accepted, r.tried, r.kind);
        t.tune();
        EXPECT_DOUBLE_EQ(t.multiplier, r.multiplier) << r.accepted << "/" << r.tried << " kind " << r.kind;
        EXPECT_EQ(t.tried, r.reset ? 0u : r.tried);
        EXPECT_EQ(t.accepted, r.reset ? 0u : r.accepted);
    }
}

TEST(TuneResults, BandEdgesAndSkippedRecords) {
    struct row {
        std::uint32_t accepted, tried;
        double target;
        int kind;
        bool fails;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const row rows[] = {
        {71, 100, 0.5, 7, true},  {70, 100, 0.5, 7, false}, {30, 100, 0.5, 7, true},
        {31, 100, 0.5, 7, false}, {0, 0, 0.5, 7, false},    {0, 100, nan, 7, false},
        {0, 100, 0.5, 1, true},   // never tuned, but checked
    };
    for (const row& r : rows) {
        tune_obj t = record(r.accepted, r.tried, r.kind);
        t.target = r.target;
        EXPECT_EQ(t.fails(), r.fails) << r.accepted << "/" << r.tried;
        const tune_results list{t};
        if (r.fails) EXPECT_THROW(list.check(), error_tuning);
        else EXPECT_NO_THROW(list.check());
    }
}

TEST(TuneResults, FailureMessageNumbersEveryFailingRecord) {
    const tune_results list{record(2, 100, 7, 0.25), record(50, 100), record(99, 100, 3, 4.0)};
    try {
        list.check();
        FAIL() << "no error";
    } catch (const error_tuning& e) {
        EXPECT_STREQ(e.what(), "  [1] = parameter, 0.020000, 0.250000\n"
                               "  [2] = latent, 0.990000, 4.000000\n");
        EXPECT_EQ(e.failed.size(), 2u);
    }
    // A tuning failure is a user-facing error.
    EXPECT_THROW(list.check(), telvo::error);
}

// A chain whose step was tuned towards the target and then accepts still
// further from it was drifting: the scale moved the right way and the rate
// the wrong one. A rate that overshoots the target, moves towards it or was
// never tuned is no drift.
TEST(TuneObj, DriftAfterTheLastTuning) {
    struct row {
        std::uint32_t tunedAccepted, accepted;  // of 1000 tries each
        bool drifted;
    };
    const row rows[] = {
        {452, 62, true},    // narrowed at 0.452, fell to 0.062
        {206, 62, true},    // narrowed at 0.206, fell further
        {850, 950, true},   // widened at 0.85, rose to 0.95
        {206, 280, false},  // narrowed and rose, though not yet to the band
        {700, 280, false},  // widened past the target
        {452, 452, false},  // unchanged
    };
    for (const row& r : rows) {
        tune_obj t = record(r.tunedAccepted, 1000, 4);
        EXPECT_FALSE(t.drifted()) << "no tuning yet";
        t.tune();
        EXPECT_DOUBLE_EQ(t.tunedRate, r.tunedAccepted / 1000.0);
        EXPECT_FALSE(t.drifted()) << "no tries since the tuning";
        t.accepted = r.accepted;
        t.tried = 1000;
        EXPECT_EQ(t.drifted(), r.drifted) << r.tunedAccepted << " then " << r.accepted;
    }
}

// The drift lines follow the failing records they are about, each with its
// own advice; a record that did not drift gets none.
TEST(TuneResults, DriftLinesSayALongerBurnInDoesNotHelp) {
    tune_obj drifted = record(452, 1000, 4);
    drifted.tune();
    drifted.accepted = 62;
    drifted.tried = 1000;
    const tune_results list{record(10, 100, 7), drifted};
    try {
        list.check();
        FAIL() << "no error";
    } catch (error_tuning& e) {
        e.explainDrift({"  advice for the parameter", "  advice for the latent means"});
        EXPECT_EQ(std::string(e.what()),
                  "  [1] = parameter, 0.100000, 1.000000\n"
                  "  [2] = latent, 0.062000, " + std::to_string(drifted.multiplier) + "\n"
                  "  A longer burn-in does not help [2]: its rate was 0.452 when its scale was\n"
                  "  last tuned and is 0.062 since, although that tuning narrowed its steps:\n"
                  "  the chain was still drifting when the tuning ended.\n"
                  "  advice for the latent means\n");
    }
}

TEST(TuneResults, KindTexts) {
    const char* texts[] = {"imputation", "logistic imp", "imputation", "latent", "latent",
                           "threshold",  "random effect", "parameter", "dispersion", ""};
    for (int kind = 0; kind <= 9; ++kind) {
        const tune_obj t = record(1, 2, kind);
        EXPECT_EQ(t.str(), std::string(texts[kind]) + ", 0.500000, 1.000000");
        EXPECT_EQ(t.reportText(), kind == 3 || kind == 4 ? "latent imp" : texts[kind]);
    }
}

// One report row laid out by hand: the name left-aligned in 25 columns, then
// the kind, rate, target (and multiplier) right-aligned in 13 columns, each
// field framed by single blanks.
std::string row(const std::string& name, const std::string& kind, const std::string& rate,
                const std::string& target, const std::string& multiplier = "") {
    auto right = [](const std::string& text) { return " " + std::string(13 - text.size(), ' ') + text + " "; };
    std::string line = "    " + name + std::string(25 - name.size(), ' ') + " " + right(kind) + right(rate) + right(target);
    if (!multiplier.empty()) line += right(multiplier);
    return line + "\n";
}

TEST(TuneResults, ReportRows) {
    tune_obj nanTarget = record(50, 100, 6);
    nanTarget.target = std::numeric_limits<double>::quiet_NaN();
    const tune_results list{record(2, 100, 7, 0.25), record(50, 100, 0), nanTarget, record(0, 0)};

    std::ostringstream failing;
    list.print(failing, "b0", false);
    EXPECT_EQ(failing.str(), row("b0", "parameter", "0.020", "0.500"));

    std::ostringstream all;
    list.print(all, std::vector<std::string>{"a", "b", "c", "d"}, true);
    EXPECT_EQ(all.str(), row("a", "parameter", "0.020", "0.500") + row("b", "imputation", "0.500", "0.500") +
                             row("c", "random effect", "0.500", "---"));

    // A names list that does not give one name per record names every row with all of them.
    std::ostringstream joined;
    const tune_results three{record(1, 2), record(3, 4), record(1, 4, 3)};
    three.print(joined, std::vector<std::string>{"x", "y"}, true);
    EXPECT_EQ(joined.str(), row("x y", "parameter", "0.500", "0.500") + row("x y", "parameter", "0.750", "0.500") +
                                row("x y", "latent imp", "0.250", "0.500"));

    tune_results::print_debug = true;
    std::ostringstream debug;
    list.print(debug, "b0", false);
    tune_results::print_debug = false;
    EXPECT_EQ(debug.str(), row("b0", "parameter", "0.020", "0.500", "0.250"));
}

// The row-wise accept takes one uniform per row in row order and accepts row
// j where log u_j <= ratio j, whole rows at a time; ratios of 0 or more
// accept, NaN rejects, and rows that do not match are refused.
TEST(AcceptRows, OneUniformPerRowDecidesEachRow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const arma::vec ratio{0.0, -0.5, 3.0, nan, -1e-300, -2.0, -std::numeric_limits<double>::infinity()};
    const arma::uword n = ratio.n_elem;
    arma::mat current(n, 2, arma::fill::zeros);
    const arma::mat proposal = arma::reshape(arma::regspace(1, 2.0 * n), n, 2);
    telvo::Random rng(11, 3), copy = rng;
    tune_obj rec;
    telvo::sem::acceptRows(current, proposal, ratio, rng, rec);
    std::uint32_t expected = 0;
    for (arma::uword j = 0; j < n; ++j) {
        const bool accept = std::log(copy.runif()) <= ratio(j);
        expected += accept ? 1u : 0u;
        EXPECT_TRUE(arma::approx_equal(current.row(j), accept ? arma::rowvec(proposal.row(j)) : arma::rowvec(2, arma::fill::zeros),
                                       "absdiff", 0.0)) << j;
    }
    EXPECT_EQ(rec.accepted, expected);
    EXPECT_EQ(rec.tried, n);
    EXPECT_EQ(rng.runif(), copy.runif());
    EXPECT_THROW(telvo::sem::acceptRows(current, proposal.rows(0, 2), ratio, rng, rec), telvo::error_debug);
}

}  // namespace
