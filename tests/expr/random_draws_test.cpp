/*
 * Tests how expressions draw random numbers, both through parsed trees and through direct calls to
 * the te functions. The main tool is a second telvo::Random with the same seed: the test repeats
 * the expected draws on it and compares values, or uses it to see how far a stream has moved. That
 * pins down which values come out as well as how many draws each evaluation or refusal uses and in
 * what order. A separate test with 20000 rows checks means, variances and shares against sampling
 * error.
 */
#include "expr/random_draws.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "chains/random.hpp"
#include "expr/error.hpp"
#include "expression_fixture.hpp"

namespace te = telvo::evaluate;
using expr_test::parsed;

namespace {

const double NA = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<telvo::Random> stream(std::int32_t seed = 42) { return std::make_shared<telvo::Random>(seed, 0); }

// Returns the what() text of an exception, or a fixed phrase when the call succeeds, so a test
// that expects an error text also fails when nothing is thrown.
template <typename F>
std::string message_of(F call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// The next uniform of `used` equals the uniform after `skipped` uniforms of a fresh stream.
void expect_advanced_by(telvo::Random& used, int skipped_uniforms, int skipped_normals) {
    // The seed repeats the default of stream(), so `used` must have been started with 42 as well;
    // a stream with another seed would not match.
    telvo::Random fresh(42, 0);
    fresh.runif(skipped_uniforms);
    fresh.randn(skipped_normals, 1);
    // Equal generator states give identical doubles, so no tolerance is needed. The comparison
    // takes one uniform out of `used`, which is why callers run it last.
    EXPECT_EQ(used.runif(1)[0], fresh.runif(1)[0]);
}

TEST(RandomDraws, TakeExactlyNDrawsInTheEvaluatorsOrder) {
    const arma::mat data(10, 9, arma::fill::zeros);
    auto rng = stream();
    auto tree = parsed("normal(5, 4)");
    tree->register_rng(rng);
    const arma::vec drawn = tree->eval(data);
    telvo::Random reference(42, 0);
    const arma::vec z = reference.randn(10, 1);
    // The second argument of normal is a variance: 4 means a standard deviation of 2, so a
    // standard normal z of 0.5 becomes 6.
    for (arma::uword i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(drawn[i], z[i] * 2 + 5);
    expect_advanced_by(*rng, 0, 10);

    // The right input of + is evaluated first, the left input of < first.
    auto sum = parsed("uniform(0, 1) + normal(0, 1)");
    auto less = parsed("uniform(0, 1) < normal(0, 1)");
    auto rng_sum = stream();
    auto rng_less = stream();
    sum->register_rng(rng_sum);
    less->register_rng(rng_less);
    const arma::vec summed = sum->eval(data);
    const arma::vec compared = less->eval(data);
    // Each operand draws its whole column in one go: ten normals and then ten uniforms, not
    // alternating row by row.
    telvo::Random normals_first(42, 0);
    const arma::vec z1 = normals_first.randn(10, 1);
    const arma::vec u1 = normals_first.runif(10);
    telvo::Random uniforms_first(42, 0);
    const arma::vec u2 = uniforms_first.runif(10);
    const arma::vec z2 = uniforms_first.randn(10, 1);
    for (arma::uword i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(summed[i], u1[i] + z1[i]);
        EXPECT_EQ(compared[i], u2[i] < z2[i] ? 1.0 : 0.0);
    }

    // Evaluating twice takes 20 draws; the same seed repeats the values.
    auto again = parsed("normal(0, 1)");
    auto rng_again = stream();
    again->register_rng(rng_again);
    const arma::vec first = again->eval(data);
    // The result is dropped; only the ten further draws it takes from the stream matter.
    again->eval(data);
    expect_advanced_by(*rng_again, 0, 20);
    auto repeat = parsed("normal(0, 1)");
    repeat->register_rng(stream());
    EXPECT_TRUE(arma::approx_equal(repeat->eval(data), first, "absdiff", 0.0));
}

TEST(RandomDraws, InputChecksAndStreams) {
    const arma::mat data(5, 9, arma::fill::zeros);
    // Equal bounds are refused just like reversed ones, because the interval would be empty.
    for (const char* text : {"uniform(2, 2)", "uniform(3, 2)"}) {
        auto rng = stream();
        auto tree = parsed(text);
        tree->register_rng(rng);
        EXPECT_EQ(message_of([&] { tree->eval(data); }),
                  "ERROR: Lower bound is greater than or equal to upper bound.");
        expect_advanced_by(*rng, 0, 0);
    }
    for (const char* text : {"normal(0, 0)", "normal(0, -1)"}) {
        auto rng = stream();
        auto tree = parsed(text);
        tree->register_rng(rng);
        EXPECT_EQ(message_of([&] { tree->eval(data); }), "ERROR: Variance is not greater than 0.");
        expect_advanced_by(*rng, 0, 0);
    }
    {
        auto rng = stream();
        auto tree = parsed("bernoulli(1.2)");
        tree->register_rng(rng);
        EXPECT_EQ(message_of([&] { tree->eval(data); }), "ERROR: Probability not between 0 or 1.");
        // Unlike the bounds and the variance above, the probability is checked after the uniforms
        // are taken: one for each of the five rows is gone when the error arrives.
        expect_advanced_by(*rng, 5, 0);
    }

    telvo::Random direct(42, 0);
    EXPECT_TRUE(arma::all(te::bernoulli(&direct, arma::vec{0, 0, 0}) == 0));
    EXPECT_TRUE(arma::all(te::bernoulli(&direct, arma::vec{1, 1, 1}) == 1));
    // A missing probability gives 0, whereas a missing bound or variance further down gives a
    // missing row.
    EXPECT_TRUE(arma::all(te::bernoulli(&direct, arma::vec{NA, NA}) == 0));

    // Column bounds: one bad row refuses before drawing; a missing bound gives a missing row.
    telvo::Random checked(42, 0);
    EXPECT_EQ(message_of([&] { te::uniform(&checked, 3, arma::vec{0, 5, 0}, arma::vec{1, 1, 1}); }),
              "ERROR: Lower bound is greater than or equal to upper bound.");
    expect_advanced_by(checked, 0, 0);
    telvo::Random bounded(42, 0);
    // The scalar upper bound serves all three rows.
    const arma::vec draws = te::uniform(&bounded, 3, arma::vec{0, NA, -1}, 1.0);
    telvo::Random reference(42, 0);
    const arma::vec u = reference.runif(3);
    EXPECT_DOUBLE_EQ(draws[0], u[0]);
    EXPECT_TRUE(std::isnan(draws[1]));
    // Row 2 still uses the third uniform, so the missing row 1 spends its draw too. On [-1, 1] a
    // uniform of 0.75 becomes 0.5.
    EXPECT_DOUBLE_EQ(draws[2], 2 * u[2] - 1);
    telvo::Random variances(42, 0);
    const arma::vec normals = te::normal(&variances, 3, 1.0, arma::vec{1, NA, 4});
    EXPECT_TRUE(std::isnan(normals[1]));
    EXPECT_FALSE(std::isnan(normals[2]));

    // A copy has no stream until one is registered.
    auto tree = parsed("x + uniform(0, 1)");
    // has_rng() is true before a stream is registered: it tells whether the tree contains a random
    // function, not whether it can draw yet.
    EXPECT_TRUE(tree->has_rng());
    EXPECT_FALSE(parsed("x + 1")->has_rng());
    tree->register_rng(stream());
    EXPECT_NO_THROW(tree->eval(data));
    const std::unique_ptr<te::node> copied(tree->copy());
    EXPECT_EQ(message_of([&] { copied->eval(data); }), "RNG not set.");
}

TEST(RandomDraws, MatchTheirDistributions) {
    const arma::uword n = 20000;
    arma::mat data(n, 9, arma::fill::zeros);
    data.col(1) = arma::linspace(0.0, 1.0, n);  // y: a probability that varies by row
    // The fixed seed makes each run repeat the same numbers, so the tolerances cannot fail by
    // chance from run to run. The three trees share this stream, so reordering them changes the
    // draws each one gets.
    auto rng = stream(7);

    auto normal = parsed("normal(5, 4)");
    normal->register_rng(rng);
    const arma::vec z = normal->eval(data);
    // Tolerances: four standard errors of the mean (sd 2) and of the sample variance (2 sigma^4 / n).
    EXPECT_NEAR(arma::mean(z), 5.0, 4 * 2 / std::sqrt(double(n)));
    // With n = 20000 this allows 4 * sqrt(32 / 20000) = 0.16 around the variance of 4.
    EXPECT_NEAR(arma::var(z), 4.0, 4 * std::sqrt(2 * 16.0 / n));

    auto uniform = parsed("uniform(-1, 3)");
    uniform->register_rng(rng);
    const arma::vec u = uniform->eval(data);
    EXPECT_GE(u.min(), -1.0);
    EXPECT_LT(u.max(), 3.0);
    // Each quarter of the interval holds a quarter of the draws (binomial sd).
    for (double lower : {-1.0, 0.0, 1.0, 2.0}) {
        // The intervals are half open, so a draw on an inner boundary is counted in one quarter
        // only.
        const double share = double(arma::accu(u >= lower && u < lower + 1)) / n;
        EXPECT_NEAR(share, 0.25, 4 * std::sqrt(0.25 * 0.75 / n)) << lower;
    }

    auto coin = parsed("bernoulli(y)");
    coin->register_rng(rng);
    const arma::vec b = coin->eval(data);
    // With p running evenly over [0, 1] the expected share is 1/2, and rows
    // with small p are mostly 0.
    EXPECT_NEAR(arma::mean(b), 0.5, 4 * std::sqrt(0.25 / n));
    // In the first 2000 rows p runs from 0 to about 0.1, so the expected share is near 0.05, well
    // under the limit.
    EXPECT_LT(arma::mean(b.head(n / 10)), 0.1);
}

}  // namespace
