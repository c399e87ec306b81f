// Summaries of draws far from 1: the same draws multiplied by a huge or a
// tiny factor get every column of the summary table (and the burn-in
// diagnostics) multiplied by that factor, or left as they are for the
// ratios; a value beyond the largest double is NaN with a warning, and a
// positive one below the smallest positive double is 0 with a warning.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "chains/summary.hpp"

namespace {

using telvo::Summary;
using C = Summary::column;

struct ColsGuard {
    ~ColsGuard() { Summary::cols.clear(); }
};

// Two chains of 400 draws of two autocorrelated parameters (AR(1), phi 0.6),
// one centred at 3 and one at -0.5 with a fifth of its spread.
std::vector<arma::mat> autocorrelatedChains() {
    telvo::Random rng(17, 0);
    std::vector<arma::mat> chains;
    for (int c = 0; c < 2; ++c) {
        arma::mat d(2, 400);
        arma::vec e = rng.randn(2, 1);
        for (arma::uword t = 0; t < d.n_cols; ++t) {
            e = 0.6 * e + 0.8 * arma::vec(rng.randn(2, 1));
            d(0, t) = 3.0 + e[0];
            d(1, t) = -0.5 + 0.2 * e[1];
        }
        chains.push_back(d);
    }
    return chains;
}

Summary scaled(const std::vector<arma::mat>& chains, double k) {
    std::vector<arma::mat> out;
    for (const auto& c : chains) out.push_back(c * k);
    return Summary(out, 400);
}

// Every column kind, and the power of the factor it scales with: 1 for the
// locations and spreads, 2 for the variance, 0 for the tests and diagnostics.
struct Kind {
    C kind;
    int power;
};
const Kind kKinds[] = {
    {C::mean, 1},    {C::median, 1},    {C::sd, 1},     {C::variance, 2}, {C::mad_sd, 1}, {C::quartiles, 1},
    {C::interval95, 1}, {C::hpd95, 1},  {C::min, 1},    {C::max, 1},      {C::mcmc_se, 1}, {C::wald, 0},
    {C::pvalue, 0},  {C::n_eff, 0},     {C::psr, 0},    {C::rhat, 0},     {C::ess_bulk, 0}, {C::ess_tail, 0},
};

TEST(ScaledSummaries, EveryColumnOfScaledDrawsIsTheScaledColumn) {
    struct Case {
        const char* name;
        double k;
        bool exact;  // a power of two: every figure to the last bit
    };
    const Case cases[] = {
        {"2^900", std::ldexp(1.0, 900), true},
        {"2^-900", std::ldexp(1.0, -900), true},
        {"2^1020", std::ldexp(1.0, 1020), true},
        {"1e300", 1e300, false},
        {"exp(700)", std::exp(700.0), false},
        {"1e160", 1e160, false},
        {"1e-300", 1e-300, false},
    };
    const auto chains = autocorrelatedChains();
    const Summary base(chains, 400);
    for (const auto& c : cases) {
        const Summary big = scaled(chains, c.k);
        for (const auto& [kind, power] : kKinds) {
            const arma::mat want = base.table({kind});
            const arma::mat got = big.table({kind});
            ASSERT_EQ(got.n_rows, want.n_rows);
            ASSERT_EQ(got.n_cols, want.n_cols);
            const std::string what = std::string(c.name) + " " + Summary::column_strs(kind).front();
            for (arma::uword i = 0; i < want.n_elem; ++i) {
                double expected = want[i];
                for (int p = 0; p < power; ++p) expected *= c.k;
                if (std::isinf(expected)) {
                    // The variance of draws beyond about 1e154 exceeds the
                    // largest double: it cannot be computed.
                    EXPECT_TRUE(std::isnan(got[i])) << what << " " << got[i];
                } else if (std::fabs(expected) < std::numeric_limits<double>::min()) {
                    // Below the smallest normal double the variance rounds
                    // towards 0 like any product.
                    EXPECT_LE(std::fabs(got[i]), std::numeric_limits<double>::min()) << what;
                } else if (c.exact) {
                    EXPECT_EQ(got[i], expected) << what;
                } else if (kind == C::rhat) {
                    // The folded draws of the tail Rhat tie or not as their
                    // rounding falls, which moves its ranks a little.
                    EXPECT_NEAR(got[i], expected, 1e-3) << what;
                } else {
                    EXPECT_NEAR(got[i], expected, 1e-9 * std::fabs(expected)) << what;
                }
            }
        }
        // The burn-in tables: the legacy PSR and the rank-normalised Rhat of
        // every step.
        const arma::mat psr = big.psrMatrix(), rhat = big.rhatMatrix();
        ASSERT_EQ(psr.n_rows, 4u);
        for (arma::uword i = 0; i < psr.n_elem; ++i) {
            EXPECT_NEAR(psr[i], base.psrMatrix()[i], c.exact ? 0.0 : 1e-9) << c.name;
            EXPECT_NEAR(rhat[i], base.rhatMatrix()[i], c.exact ? 0.0 : 1e-3) << c.name;
        }
    }
}

TEST(ScaledSummaries, DrawsOfBothSignsNearTheLargestDouble) {
    // Their differences exceed the largest double, so the median of two such
    // draws, their distances from the median and the width of a window that
    // holds both are formed at half size.
    const double big = 1e308;
    const arma::mat two = {{-big, big}};
    EXPECT_EQ(Summary::summarize(two, {C::median})(0, 0), 0.0);
    EXPECT_EQ(Summary::summarize(two, {C::mad_sd})(0, 0), 1.4826 * big);
    EXPECT_NEAR(Summary::summarize(two, {C::sd})(0, 0), std::sqrt(2.0) * big, 1e-14 * big);
    EXPECT_EQ(Summary::summarize(two, {C::mean})(0, 0), 0.0);
    // Both windows of 9 of these 10 draws span more than the largest double;
    // the second is the narrower.
    const arma::vec ten = {-1.7 * big, -1.0 * big, 0, 0.1 * big, 0.2 * big, 0.3 * big,
                           0.4 * big,  0.5 * big,  1.0 * big, 1.65 * big};
    const arma::vec interval = Summary::_hpd(ten, 0.8);
    EXPECT_EQ(interval[0], -1.0 * big);
    EXPECT_EQ(interval[1], 1.65 * big);
}

TEST(ScaledSummaries, ValuesBeyondTheLargestDoubleAreNamedInAWarning) {
    ColsGuard guard;
    const auto chains = autocorrelatedChains();
    const std::vector<std::string> labels = {"dd", ""};
    const std::string line = "\n         ";

    // The default columns of draws near 1e300 are all finite: no warning.
    Summary::cols.clear();
    EXPECT_TRUE(telvo::overflowWarnings(scaled(chains, 1e300), labels).empty());

    Summary::cols = {C::estimate, C::sd, C::variance, C::wald, C::mcmc_se};
    EXPECT_TRUE(telvo::overflowWarnings(scaled(chains, 1e150), labels).empty());
    const Summary huge = scaled(chains, 1e300);
    EXPECT_EQ(huge.overflows(C::variance), (std::vector<bool>{true, true}));
    EXPECT_EQ(huge.overflows(C::sd), (std::vector<bool>{false, false}));
    const auto warnings = telvo::overflowWarnings(huge, labels);
    ASSERT_EQ(warnings.size(), 2u);
    char reach[64];
    std::snprintf(reach, sizeof reach, "%.1e", arma::abs(arma::mat(arma::join_rows(chains[0], chains[1])).row(0)).max() * 1e300);
    EXPECT_EQ(warnings[0], "WARNING: The VAR of parameter 1," + line + "dd," + line +
                               "is too large to compute: its draws reach about " + reach + "," + line +
                               "and it exceeds the largest double: its cell shows nan or ---." + line +
                               "The other columns summarise the draws as usual.");
    EXPECT_EQ(warnings[1].rfind("WARNING: The VAR of parameter 2" + line + "is too large to compute", 0), 0u);

    // Draws of both signs near the largest double: their spread exceeds it too.
    Summary::cols = {C::sd, C::variance};
    const double m = 0.99 * std::numeric_limits<double>::max();
    const Summary alternating(arma::mat{{-m, m, -m, m}}, 4);
    EXPECT_EQ(alternating.overflows(C::sd), std::vector<bool>{true});
    EXPECT_TRUE(std::isnan(alternating.table({C::sd})(0, 0)));
    const auto both = telvo::overflowWarnings(alternating, labels);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0], "WARNING: The StdDev and VAR of parameter 1," + line + "dd," + line +
                           "are too large to compute: its draws reach about 1.8e+308," + line +
                           "and they exceed the largest double: their cells show nan or ---." + line +
                           "The other columns summarise the draws as usual.");
}

TEST(ScaledSummaries, ValuesBelowTheSmallestDoubleAreNamedInAWarning) {
    ColsGuard guard;
    const auto chains = autocorrelatedChains();
    const std::vector<std::string> labels = {"dt", ""};
    const std::string line = "\n         ";
    Summary::cols = {C::estimate, C::sd, C::variance, C::wald, C::mcmc_se};

    // Distinct draws near 1e-300 (and at 2^-900, exactly): their variance,
    // about 1e-600, is 0 in the table, and each parameter gets a warning.
    for (const double k : {1e-300, std::ldexp(1.0, -900)}) {
        const Summary tiny = scaled(chains, k);
        const arma::mat table = tiny.summary();
        EXPECT_EQ(table(0, 2), 0.0);
        EXPECT_EQ(table(1, 2), 0.0);
        EXPECT_GT(table(0, 1), 0.0);
        const auto warnings = telvo::overflowWarnings(tiny, labels);
        ASSERT_EQ(warnings.size(), 2u) << k;
        char reach[64];
        std::snprintf(reach, sizeof reach, "%.1e",
                      arma::abs(arma::mat(arma::join_rows(chains[0], chains[1])).row(0)).max() * k);
        EXPECT_EQ(warnings[0], "WARNING: The VAR of parameter 1," + line + "dt," + line +
                                   "is too small to compute: its draws reach about " + reach + "," + line +
                                   "and it lies below the smallest positive double: its cell shows 0." + line +
                                   "The other columns summarise the draws as usual.");
        EXPECT_EQ(warnings[1].rfind("WARNING: The VAR of parameter 2" + line + "is too small to compute", 0), 0u);
    }

    // Fifteen draws of 0 and one of the smallest double: StdDev and VAR of
    // the scaled draws are 1/4 and 1/16 of it, which round to 0, in one
    // warning, each header once however often OUTPUT names it.
    Summary::cols = {C::sd, C::variance, C::sd, C::mean};
    arma::mat least(1, 16, arma::fill::zeros);
    least(0, 7) = std::numeric_limits<double>::denorm_min();
    const Summary smallest(least, 16);
    EXPECT_EQ(smallest.summary()(0, 0), 0.0);
    const auto both = telvo::overflowWarnings(smallest, labels);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0], "WARNING: The StdDev and VAR of parameter 1," + line + "dt," + line +
                           "are too small to compute: its draws reach about 4.9e-324," + line +
                           "and they lie below the smallest positive double: their cells show 0." + line +
                           "The other columns summarise the draws as usual.");
}

TEST(ScaledSummaries, OrdinaryDrawsGetNoRangeWarning) {
    ColsGuard guard;
    const auto chains = autocorrelatedChains();
    const std::vector<std::string> labels = {"a", "b"};
    // Every column kind at once.
    Summary::cols.clear();
    for (const auto& [kind, power] : kKinds) Summary::cols.push_back(kind);
    struct Case {
        const char* name;
        Summary post;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"draws near 1", scaled(chains, 1.0)},
        {"draws near 1e100", scaled(chains, 1e100)},
        // Their variance, about 1e-300, is a double.
        {"draws near 1e-150", scaled(chains, 1e-150)},
        // One value throughout: the variance is 0, and rightly so.
        {"equal draws near 1e-300", Summary(arma::mat(2, 40, arma::fill::value(3e-300)), 40)},
        {"draws of 0", Summary(arma::mat(2, 40, arma::fill::zeros), 40)},
        // A sampler that gave up: not finite draws.
        {"draws with nan", Summary(arma::mat{{1e300, nan, -1e300, 2e300}, {1e-300, nan, 2e-300, 0}}, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(telvo::overflowWarnings(c.post, labels).empty()) << c.name;
        for (const auto& found : c.post.outOfRange()) {
            EXPECT_TRUE(found.above.empty()) << c.name;
            EXPECT_TRUE(found.below.empty()) << c.name;
        }
    }
}

TEST(ScaledSummaries, TheWarningsAndTheTableReadOneComputation) {
    ColsGuard guard;
    const auto chains = autocorrelatedChains();
    Summary::cols = {C::estimate, C::sd, C::variance};
    const arma::mat fresh = scaled(chains, 1e300).summary();

    // The warnings fill the shared table; a later summary of the same draws
    // that holds it reads it instead of computing it again.
    const auto shared = std::make_shared<Summary::shared_table>();
    Summary warned = scaled(chains, 1e300);
    warned.shareTable(shared);
    EXPECT_EQ(telvo::overflowWarnings(warned, {}).size(), 2u);
    ASSERT_TRUE(shared->filled);
    EXPECT_EQ(std::memcmp(shared->values.memptr(), fresh.memptr(), fresh.n_elem * sizeof(double)), 0);
    Summary report = scaled(chains, 1e300);
    report.shareTable(shared);
    shared->values(0, 0) = 12345.0;
    EXPECT_EQ(report.summary()(0, 0), 12345.0);

    // A chain added lets go of the table; the others keep reading it.
    Summary grown = warned;
    grown.push_back(chains[0] * 1e300);
    EXPECT_NE(grown.summary()(0, 0), 12345.0);
    EXPECT_EQ(warned.summary()(0, 0), 12345.0);
    // Other columns (OUTPUT read again) are computed, not served.
    Summary::cols = {C::mean};
    EXPECT_EQ(report.summary()(0, 0), scaled(chains, 1e300).summary()(0, 0));
}

}  // namespace
