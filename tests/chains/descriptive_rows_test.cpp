// The imputed-data descriptives made from kept sorted values and kept sums
// against the plain summary of every call (the order statistics bit for bit,
// the mean and standard deviation to rounding): values that change at every call,
// values that keep theirs for a while and then change (a rejected Metropolis
// proposal), ties, a NaN that comes and goes, a new length, tiny rows, rows
// long enough to be cut into pieces and a table of two rows.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chains/descriptive_rows.hpp"
#include "chains/random.hpp"

namespace {

using C = telvo::Summary::column;
const std::vector<C> kinds = {C::mean, C::sd, C::quartiles, C::min, C::max};

// Equal bit for bit (a NaN equals a NaN).
bool sameBits(const arma::mat& a, const arma::mat& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

// The mean and standard deviation (columns 0 and 1) agree to rounding, on the
// scale of the values (a deviation from the mean carries the mean's rounding),
// the order statistics bit for bit.
bool sameSummary(const arma::mat& fast, const arma::mat& plain) {
    if (fast.n_rows != plain.n_rows || fast.n_cols != plain.n_cols) return false;
    for (arma::uword i = 0; i < fast.n_rows; ++i)
        for (arma::uword c = 0; c < fast.n_cols; ++c) {
            const double a = fast(i, c), b = plain(i, c);
            if (std::isnan(a) || std::isnan(b)) {
                if (std::isnan(a) != std::isnan(b)) return false;
            } else if (c < 2 ? std::abs(a - b) > 1e-12 * (1.0 + std::abs(plain(i, 0))) : std::memcmp(&a, &b, sizeof a) != 0) {
                return false;
            }
        }
    return true;
}

// One call's values: rows x n, built from the call number.
using Step = std::function<void(arma::mat& values, int call, telvo::Random& rng)>;

struct Case {
    std::string name;
    arma::uword rows, n;
    Step step;
};

TEST(DescriptiveRows, EveryCallGivesThePlainSummary) {
    const std::vector<Case> cases = {
        {"a fifth of the values redrawn at every call", 1, 501,
         [](arma::mat& x, int, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 5) x(0, j) = rng.randn(1, 1)(0);
         }},
        {"redrawn values kept at random, as by rejected proposals", 1, 400,
         [](arma::mat& x, int, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 3)
                 if (rng.runif() < 0.3) x(0, j) = rng.randn(1, 1)(0);
         }},
        {"ties among the kept and the redrawn values", 1, 60,
         [](arma::mat& x, int, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 2) x(0, j) = std::round(3.0 * rng.runif());
         }},
        {"a NaN at some calls", 1, 50,
         [](arma::mat& x, int call, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 4) x(0, j) = rng.randn(1, 1)(0);
             x(0, 7) = call % 5 == 3 ? arma::datum::nan : 1.5;
         }},
        {"a new length", 1, 30,
         [](arma::mat& x, int call, telvo::Random& rng) {
             if (call == 6) x.resize(1, 31);
             if (call == 6) x(0, 30) = 0.25;
             x(0, 0) = rng.randn(1, 1)(0);
         }},
        {"one value", 1, 1, [](arma::mat& x, int, telvo::Random& rng) { x(0, 0) = rng.randn(1, 1)(0); }},
        {"two values", 1, 2, [](arma::mat& x, int, telvo::Random& rng) { x(0, 1) = rng.randn(1, 1)(0); }},
        {"three values, all redrawn", 1, 3,
         [](arma::mat& x, int, telvo::Random& rng) { x = rng.randn(1, 3); }},
        {"many values, a fifth redrawn: the pieces of the kept range", 1, 6000,
         [](arma::mat& x, int, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 5) x(0, j) = rng.randn(1, 1)(0);
         }},
        {"many values with ties across the pieces' cuts", 1, 3000,
         [](arma::mat& x, int call, telvo::Random& rng) {
             // Whole numbers, + 0.0 turning a rounded -0 into 0: which of
             // two zeros of either sign a quantile reads is not defined.
             if (call == 0) x = arma::round(4.0 * x) + 0.0;
             for (arma::uword j = 0; j < x.n_cols; j += 3) x(0, j) = std::round(4.0 * rng.randn(1, 1)(0)) + 0.0;
         }},
        {"many values, the redrawn ones far outside the kept range", 1, 2500,
         [](arma::mat& x, int call, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 4)
                 x(0, j) = (call % 2 == 0 ? 100.0 : -100.0) + rng.randn(1, 1)(0);
         }},
        {"many values, the redrawn ones a third of them and always above the kept range", 1, 3000,
         [](arma::mat& x, int, telvo::Random& rng) {
             for (arma::uword j = 0; j < x.n_cols; j += 3) x(0, j) = 100.0 + rng.randn(1, 1)(0);
         }},
        {"values far from zero, whose sums of squares would lose the spread", 1, 1200,
         [](arma::mat& x, int call, telvo::Random& rng) {
             if (call == 0) x += 1e6;
             for (arma::uword j = 0; j < x.n_cols; j += 5) x(0, j) = 1e6 + rng.randn(1, 1)(0);
         }},
        {"an infinite value kept, then redrawn", 1, 40,
         [](arma::mat& x, int call, telvo::Random& rng) {
             x(0, 3) = call < 6 ? arma::datum::inf : rng.randn(1, 1)(0);
             x(0, 9) = rng.randn(1, 1)(0);
         }},
        {"two rows moving at different positions", 2, 99,
         [](arma::mat& x, int, telvo::Random& rng) {
             x(0, 10) = rng.randn(1, 1)(0);
             for (arma::uword j = 50; j < 99; ++j) x(1, j) = rng.randn(1, 1)(0);
         }},
    };
    for (const Case& c : cases) {
        telvo::Random rng(41, 0);
        arma::mat x = rng.randn(static_cast<int>(c.rows), static_cast<int>(c.n));
        telvo::DescriptiveRows rows(kinds);
        for (int call = 0; call < 12; ++call) {
            c.step(x, call, rng);
            const arma::mat fast = rows.summarize(x);
            const arma::mat plain = telvo::Summary::summarize(x, kinds);
            EXPECT_TRUE(sameSummary(fast, plain)) << c.name << ", call " << call << "\n" << fast << plain;
        }
    }
}

TEST(DescriptiveRows, KindsItDoesNotFormAreLeftToThePlainSummary) {
    const std::vector<C> other = {C::median, C::interval95};
    telvo::Random rng(42, 0);
    const arma::mat x = rng.randn(2, 40);
    telvo::DescriptiveRows rows(other);
    EXPECT_TRUE(sameBits(rows.summarize(x), telvo::Summary::summarize(x, other)));
}

}  // namespace
