// Shared-parameter constraints: merging the copies of one parameter from
// several models, the random-walk Metropolis draw checked against a known
// normal posterior, and the exact conjugate draws of the auto-constraints.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "mock_estimator.hpp"
#include "sem/constraint.hpp"

namespace {

using telvo::sem::estimator::auto_constraint;
using telvo::sem::estimator::constraint;
using telvo::sem::estimator::parameterT;
namespace as = telvo::sem::autosolver;

// A mock outcome model y_i ~ N(mu, sigma2) that keeps its own copy of mu and
// evaluates its log-likelihood at that copy, as the outcome models do.
struct NormalMeanModel {
    NormalMeanModel(telvo::Random& rng, int n, double truth, double s2) : y(n), sigma2(s2) {
        for (auto& v : y) v = truth + std::sqrt(s2) * rng.normal(rng.engine);
    }
    double logLikelihood() const { return arma::accu(telvo::logNormPDF(y - mu, sigma2)); }
    constraint::term term() const {
        return [this](const double&, const arma::mat&) { return logLikelihood(); };
    }
    arma::vec y;
    double sigma2;
    double mu = 0.0;
};

// Runs burn-in with the tuning rule every 100 draws, then collects draws.
arma::vec run(constraint& c, int burn, int n) {
    const arma::mat data;
    for (int i = 0; i < burn; ++i) {
        c.draw(data);
        if (i % 100 == 99) c.tuning.tune();
    }
    arma::vec draws(n);
    for (int i = 0; i < n; ++i) {
        c.draw(data);
        draws[i] = c.parameter.value;
    }
    return draws;
}

// Posterior mean and variance checked within a Monte Carlo error that allows
// for the autocorrelation of a random-walk chain (an effective sample of a
// tenth of the draws).
void expectPosterior(const arma::vec& draws, double mean, double variance) {
    const double ess = draws.n_elem / 10.0;
    EXPECT_NEAR(arma::mean(draws), mean, 4 * std::sqrt(variance / ess));
    EXPECT_NEAR(arma::var(draws), variance, 4 * variance * std::sqrt(2.0 / ess));
}

TEST(Constraint, MergedMetropolisDrawRecoversTheNormalPosterior) {
    telvo::Random rng(2024, 1);
    NormalMeanModel a(rng, 40, 1.5, 1.0);
    NormalMeanModel b(rng, 60, 1.5, 1.0);
    constraint ca(&rng, parameterT<double>(0.0, 1, {&a.mu}), 0.01);
    ca.likelihoods.push_back(a.term());
    constraint cb(&rng, parameterT<double>(1.0, 1, {&b.mu}), 0.04);
    cb.likelihoods.push_back(b.term());
    ca += cb;
    EXPECT_DOUBLE_EQ(ca.proposalVariance, 0.025);
    EXPECT_EQ(ca.active, 2u);
    EXPECT_EQ(a.mu, 0.5);  // the merged start value, written into both models
    EXPECT_EQ(b.mu, 0.5);

    // Flat prior, known variance: mu | y ~ N(mean of all y, 1 / 100).
    const arma::vec all = arma::join_cols(a.y, b.y);
    const arma::vec draws = run(ca, 3000, 40000);
    expectPosterior(draws, arma::mean(all), 1.0 / 100);
    // Both copies hold the last draw, and the tuned rate lies in a sane band.
    EXPECT_EQ(a.mu, ca.parameter.value);
    EXPECT_EQ(b.mu, ca.parameter.value);
    EXPECT_GT(ca.tuning.rate(), 0.3);
    EXPECT_LT(ca.tuning.rate(), 0.7);
}

TEST(Constraint, MergeRules) {
    double x = 0.0, y = 0.0;
    constraint none(nullptr, parameterT<double>(1.0, 1, {&x}));
    EXPECT_EQ(none.active, 0u);
    EXPECT_EQ(none.tuning.kind, 7);
    EXPECT_EQ(none.tuning.hi, 0.55);
    EXPECT_EQ(none.tuning.lo, 0.45);
    EXPECT_EQ(none.tuning.target, 0.5);
    telvo::Random rng(1, 1);
    constraint withVariance(&rng, parameterT<double>(4.0, 3, {&y}), 0.04);
    withVariance.tuning.accepted = 5;
    withVariance.tuning.tried = 9;
    none.tuning.multiplier = 2.0;
    none.tuning.tried = 4;
    none += withVariance;
    EXPECT_EQ(none.active, 1u);
    EXPECT_DOUBLE_EQ(none.proposalVariance, 0.04);
    EXPECT_DOUBLE_EQ(none.parameter.value, 3.25);
    EXPECT_EQ(none.parameter.count, 4u);
    EXPECT_EQ(x, 3.25);
    EXPECT_EQ(y, 3.25);
    EXPECT_EQ(none.rng, &rng);  // taken over when missing
    EXPECT_EQ(none.tuning.tried, 0u);
    EXPECT_EQ(none.tuning.multiplier, 2.0);  // the rest of the record stays

    try {
        none.ptr();
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Not correct length.");
    }
    EXPECT_EQ(withVariance.ptr(), &y);
    EXPECT_THROW(constraint().ptr(), telvo::error_debug);

    const double bad[] = {-0.1, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (const double v : bad) {
        try {
            constraint(&rng, parameterT<double>(), v);
            ADD_FAILURE() << v;
        } catch (const telvo::error& e) {
            // Too few cases for the parameter: a user error, not an internal fault.
            EXPECT_EQ(dynamic_cast<const telvo::error_debug*>(&e), nullptr);
            EXPECT_STREQ(e.what(),
                         "ERROR: The model has too few cases (or clusters) to estimate its parameters.\n"
                         "       Please use more cases or a model with fewer parameters.");
        }
    }
    constraint broken(&rng, parameterT<double>(), 1.0);
    broken.proposalVariance = -5.0;  // merged: (1 - 5) / 2
    EXPECT_THROW(constraint(&rng, parameterT<double>(), 1.0) += broken, telvo::error_debug);

    const telvo::test::MockEstimator parent(&rng);
    EXPECT_EQ(constraint(&parent).rng, &rng);
    EXPECT_EQ(constraint(std::string("b1")).label, "b1");
}

TEST(Constraint, DrawEdgeCases) {
    telvo::Random rng(3, 1);
    const arma::mat data;
    double place = 2.0;
    // Without a proposal variance nothing is drawn and nothing is counted.
    constraint idle(&rng, parameterT<double>(2.0, 1, {&place}));
    idle.likelihoods.push_back([](const double&, const arma::mat&) { return 0.0; });
    idle.draw(data);
    EXPECT_EQ(idle.parameter.value, 2.0);
    EXPECT_EQ(idle.tuning.tried, 0u);

    // A zero proposal variance proposes the current value: always accepted.
    constraint still(&rng, parameterT<double>(2.0, 1, {&place}), 0.0);
    still.likelihoods.push_back([](const double& v, const arma::mat&) { return -v * v; });
    for (int i = 0; i < 50; ++i) still.draw(data);
    EXPECT_EQ(still.tuning.accepted, 50u);
    EXPECT_EQ(place, 2.0);

    // A NaN log ratio rejects.
    constraint nanTerm(&rng, parameterT<double>(2.0, 1, {&place}), 1.0);
    nanTerm.likelihoods.push_back([](const double&, const arma::mat&) { return std::nan(""); });
    for (int i = 0; i < 20; ++i) nanTerm.draw(data);
    EXPECT_EQ(nanTerm.tuning.accepted, 0u);
    EXPECT_EQ(nanTerm.tuning.tried, 20u);
    EXPECT_EQ(place, 2.0);

    nanTerm.likelihoods.emplace_back();
    EXPECT_THROW(nanTerm.draw(data), std::bad_function_call);
}

TEST(AutoConstraint, NormalFullConditionalIsDrawnExactly) {
    telvo::Random rng(99, 4);
    NormalMeanModel m(rng, 25, -0.8, 2.0);
    auto s = std::make_shared<as::solver<as::normal_1D>>(&rng);
    // Prior N(0, 1), then the model's likelihood part with A = 1.
    s->terms.push_back([](const arma::mat&, const as::normal_1D& t) { return as::normal_1D(0.0, 1.0) * t; });
    s->terms.push_back([&m](const arma::mat&, const as::normal_1D& t) {
        const double n = static_cast<double>(m.y.n_elem);
        return as::normal_1D(arma::mean(m.y), m.sigma2 / n, t.truncation) * t;
    });
    auto_constraint<as::normal_1D> c(s, constraint(&rng, parameterT<double>(0.0, 1, {&m.mu})));
    const double postVariance = 1.0 / (1.0 + 25 / 2.0);
    const double postMean = postVariance * (arma::accu(m.y) / 2.0);
    const int n = 20000;
    arma::vec draws(n);
    for (int i = 0; i < n; ++i) {
        c.draw(arma::mat());
        draws[i] = m.mu;
    }
    EXPECT_NEAR(arma::mean(draws), postMean, 4 * std::sqrt(postVariance / n));
    EXPECT_NEAR(arma::var(draws), postVariance, 4 * postVariance * std::sqrt(2.0 / n));
    EXPECT_EQ(c.tuning.tried, 0u);  // exact draws leave the tuning record alone
}

TEST(AutoConstraint, TruncatedDrawsStayInsideTheirBounds) {
    telvo::Random rng(5, 5);
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        double lo, hi;
        int kind;
    };
    for (const row& r : {row{0.0, 1.0, 1}, row{0.5, inf, 2}, row{-inf, -0.5, 0}}) {
        double place = 0.0;
        auto s = std::make_shared<as::solver<as::normal_1D>>(&rng);
        s->terms.push_back([r](const arma::mat&, const as::normal_1D&) {
            return as::normal_1D(0.3, 4.0, std::make_shared<as::_truncate<double>>(r.lo, r.hi, r.kind));
        });
        auto_constraint<as::normal_1D> c(s, constraint(&rng, parameterT<double>(0.0, 1, {&place})));
        double low = inf, high = -inf;
        for (int i = 0; i < 2000; ++i) {
            c.draw(arma::mat());
            low = std::min(low, place);
            high = std::max(high, place);
        }
        EXPECT_GE(low, r.lo);
        EXPECT_LE(high, r.hi);
    }
}

TEST(AutoConstraint, InverseGammaDraws) {
    telvo::Random rng(8, 2);
    double place = 0.0;
    auto s = std::make_shared<as::solver<as::inv_gamma>>(&rng);
    s->terms.push_back([](const arma::mat& d, const as::inv_gamma& t) { return as::inv_gamma::_prior(d, t, 3.0, 2.0); });
    auto_constraint<as::inv_gamma> c(s, constraint(&rng, parameterT<double>(0.0, 1, {&place})));
    // IG(3, 2): mean 2 / (3 - 1) = 1, variance 4 / (4 * 1) = 1.
    const int n = 40000;
    arma::vec draws(n);
    for (int i = 0; i < n; ++i) {
        c.draw(arma::mat());
        draws[i] = place;
    }
    EXPECT_NEAR(arma::mean(draws), 1.0, 4 * std::sqrt(1.0 / n));
    EXPECT_NEAR(arma::median(draws), 2.0 / 2.674060313723561, 0.02);  // 2 / (gamma median of shape 3)
    EXPECT_EQ(c.parameter.value, place);
}

}  // namespace
