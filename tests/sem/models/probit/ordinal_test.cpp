// The probit outcome models built directly with the factory's arguments:
// their parameter layouts and counts, tuning records, category
// probabilities, autosolver terms and the refusals of requests the program's
// wiring or the user may make.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/distributions.hpp"
#include "sem/likelihood.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/solution.hpp"
#include "tests/sem/models/centred_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace {

using telvo::sem::Ordinal;
using telvo::sem::Rstar;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

// An ordinal model of column 0 with fixed columns 1 .. p and the random
// columns per level of `random` (empty: no random effects).
std::unique_ptr<Ordinal> makeOrdinal(const MockEstimator& parent, const arma::vec& y, const Hierarchy& h,
                                     const arma::uword& p, const std::vector<arma::uvec>& random = {}) {
    // One empty list per random level: none of the models built here has computed predictors, but
    // the two vectors still run in parallel by level.
    std::vector<std::vector<telvo::sem::estimator::compute>> randomComputes(random.size());
    // Static, so the array handed to the constructor stays valid for the model's whole life,
    // whether or not the model keeps the pointer.
    static int priors[2] = {2, 2};
    // p must be at least 1. For p = 2 this gives {1, 2}, but for p = 0 regspace counts downwards
    // and gives {1, 0}, which would put the outcome's own column among the predictors.
    const arma::uvec fixed = arma::regspace<arma::uvec>(1, p);
    // The missing units are read off y itself, so a test marks a unit as missing by a NaN in y.
    // The model receives the parent's address, hence the parent is declared before the model in
    // each test and destroyed after it.
    return std::make_unique<Ordinal>(&parent, arma::find_nonfinite(y), y, 0u, fixed,
                                     std::vector<telvo::sem::estimator::compute>{}, random, randomComputes,
                                     std::vector<arma::uvec>{}, static_cast<unsigned>(random.size()), 0u, h.index,
                                     priors, false, true, std::vector<unsigned>(random.size(), 1u));
}

// The indicator has no outcome vector: its value follows from the two index sets, which together
// must cover every row once. Columns are numbered as in makeOrdinal, so column 0 is again left out
// of the predictors.
std::unique_ptr<Rstar> makeRstar(const MockEstimator& parent, const arma::uvec& missing, const arma::uvec& observed,
                                 const Hierarchy& h, const arma::uword& p, const std::vector<arma::uvec>& random = {}) {
    std::vector<std::vector<telvo::sem::estimator::compute>> randomComputes(random.size());
    static int priors[2] = {2, 2};
    const arma::uvec fixed = arma::regspace<arma::uvec>(1, p);
    return std::make_unique<Rstar>(&parent, missing, observed, 0u, fixed, std::vector<telvo::sem::estimator::compute>{},
                                   random, randomComputes, std::vector<arma::uvec>{},
                                   static_cast<unsigned>(random.size()), 0u, h.index, priors, true,
                                   std::vector<unsigned>(random.size(), 1u));
}

// Checks the type and the exact text. The handler also takes types derived from Error, while an
// unrelated exception leaves the function and fails the calling test.
template <class Error>
void expectMessage(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        // Reached only if f returned normally. The failure is not fatal, so a list of refusals is
        // checked to its end even when one of them is absent.
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace

TEST(OrdinalModel, ParametersCountsAndTuningRecords) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    // Eight units in two clusters; categories 1, 2, 4 and one missing unit.
    const Hierarchy h(8, {arma::uvec{0, 0, 0, 0, 1, 1, 1, 1}});
    const arma::vec y{1, 2, 4, 1, 2, 4, 2, arma::datum::nan};
    auto m = makeOrdinal(parent, y, h, 2, {arma::uvec{1, 2}});
    // Three categories need two thresholds, although the labels 1, 2, 4 have a gap. Fatal on
    // failure, because tau[1] is written below.
    ASSERT_EQ(m->tau.n_elem, 2u);
    EXPECT_TRUE(arma::approx_equal(m->categories.values, arma::vec{1, 2, 4}, "absdiff", 0.0));
    // Two random coefficients give a 2 x 2 covariance with three distinct elements, 4, 1 and 9;
    // the unequal variances would reveal a wrong order in params().
    m->Sigma[0] = arma::mat{{4, 1}, {1, 9}};
    m->beta = arma::vec{0.5, -0.5};
    // Only tau[1] is set: tau[0] is the fixed 0 that params() reports in front of it.
    m->tau[1] = 1.2;
    // [Psi lower triangle row by row, 1, b, tau with its leading 0].
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{4, 1, 9, 1, 0.5, -0.5, 0, 1.2}, "absdiff", 0.0));
    // Two coefficients, three covariance elements and one free threshold make 6. params() has 8
    // entries, the other two being the constants 1 and 0.
    EXPECT_EQ(m->n_estimated(), 2u + 3u + 1u);
    // One missing unit of eight.
    EXPECT_NEAR(m->getMissingPercent(), 12.5, 1e-12);
    m->addIndicator(arma::uvec{1}, telvo::sem::estimator::indicator_coefficients);
    EXPECT_EQ(m->n_estimated(), 1u + 3u + 1u) << "held coefficients are not counted";

    // Records are compared by position, so their order matters as well as their kinds. The size
    // check is fatal because the loop indexes four records.
    const auto records = m->tuneResults().results;
    ASSERT_EQ(records.size(), 4u);
    const int kinds[] = {5, 4, 0, 6};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(records[k].kind, kinds[k]) << k;
    // The threshold step starts at 10.4 n Var(tau_1) for the one free
    // threshold, the step at which a random walk on a normal accepts 0.35:
    // observed shares 2/7, 3/7, 2/7, the threshold at the normal quantile of
    // 5/7.
    const double q = telvo::iPhi(5.0 / 7.0, true);
    // With z the density at the threshold, one unit carries information z^2 (1/p2 + 1/p3) on
    // tau_1, where p2 = 3/7 and p3 = 2/7 are the shares on either side of it. The variance is the
    // inverse of n times this, so n cancels in 10.4 n Var(tau_1).
    const double density = std::exp(-0.5 * q * q) / std::sqrt(2.0 * M_PI);
    // In numbers: q is about 0.566, the density about 0.340, and 10.4 / (0.1155 * 5.833) is about
    // 15.4.
    EXPECT_NEAR(records[0].multiplier, 10.4 / (density * density * (7.0 / 3.0 + 7.0 / 2.0)), 1e-12);
    // The bounds are compared exactly and therefore written as sums: in floating point 0.35 + 0.05
    // need not equal the literal 0.4.
    EXPECT_EQ(records[0].hi, 0.35 + 0.05);
    EXPECT_EQ(records[0].lo, 0.35 - 0.05);
    EXPECT_EQ(records[0].target, 0.35);

    // A binary outcome: one threshold, 0, never drawn nor counted.
    auto b = makeOrdinal(parent, arma::vec{0, 1, 1, 0}, Hierarchy(4, {}), 1);
    // Without random effects the layout starts at the constant 1, followed by the coefficient at
    // its initial 0 and the threshold 0.
    EXPECT_TRUE(arma::approx_equal(b->params(), arma::vec{1, 0, 0}, "absdiff", 0.0));
    EXPECT_EQ(b->n_estimated(), 1u);
}

// Each unit's category probabilities are differences of the normal distribution function at
// successive thresholds minus eta, so they must add up to 1 for any increasing tau.
TEST(OrdinalModel, CategoryProbabilitiesSumToOneAndEndWithEta) {
    telvo::Random rng(2, 1);
    MockEstimator parent(&rng);
    const Hierarchy h(5, {});
    auto m = makeOrdinal(parent, arma::vec{1, 2, 3, 4, 2}, h, 1);
    m->beta = arma::vec{0.7};
    // Four categories take three thresholds, in increasing order and with the leading 0; a
    // decreasing pair would give a negative probability.
    m->tau = arma::vec{0.0, 0.5, 1.4};
    arma::mat data(5, 2);
    data.col(0) = arma::vec{1, 2, 3, 4, 2};
    data.col(1) = arma::vec{-2, -0.5, 0, 1, 3};
    const arma::mat p = m->predicted(data);
    // Four probabilities and then the linear predictor, hence five columns. Fatal, since column 4
    // is read in the loop.
    ASSERT_EQ(p.n_cols, 5u);
    for (arma::uword i = 0; i < 5; ++i) {
        EXPECT_NEAR(arma::accu(p.row(i).head(4)), 1.0, 1e-12) << i;
        EXPECT_NEAR(p(i, 4), 0.7 * data(i, 1), 1e-12);
        // The first threshold is 0, so the first category has probability Phi(0 - eta). For x =
        // -2, eta is -1.4 and the probability Phi(1.4), about 0.919; for x = 0 it is one half.
        EXPECT_NEAR(p(i, 0), telvo::phi(-0.7 * data(i, 1)), 1e-12);
    }
}

TEST(OrdinalModel, AutosolverTermsOfAFixedPredictor) {
    // One unit with x = 1, coefficient 2 and latent response 1: the own term
    // is N(eta, 1); the plain term updates N(0, 1) to variance 1/5 and mean
    // 2/5; a coefficient of 0 leaves the incoming term unchanged.
    telvo::Random rng(3, 1);
    MockEstimator parent(&rng);
    const Hierarchy h(2, {});
    // Both models describe the same binary outcome, 0 for the first unit and 1 for the second, so
    // one set of expected values serves both.
    auto m = makeOrdinal(parent, arma::vec{0, 1}, h, 1);
    auto r = makeRstar(parent, arma::uvec{1}, arma::uvec{0}, h, 1);
    arma::mat data{{0, 1}, {1, 1}};
    // The coefficient 0 is the edge case: the data then say nothing about the predictor, and a
    // term that divided by the coefficient would fail.
    for (const double coefficient : {2.0, 0.0}) {
        m->beta = arma::vec{coefficient};
        r->beta = arma::vec{coefficient};
        // Overwrites the latent responses set at construction, which would otherwise make the
        // expected means depend on the random stream.
        m->yStar = arma::vec{1, 1};
        r->yStar = arma::vec{1, 1};
        // Selects the predictor in column 1, whose coefficient is beta[0].
        const telvo::sem::autosolver::solution s = telvo::sem::autosolver::solution::constant(0, 1);
        for (const auto& term : {m->distributionFunc(telvo::sem::predictor_term, s, 0),
                                 r->distributionFunc(telvo::sem::predictor_term, s, 0)}) {
            // A default-constructed normal carries no incoming distribution, which asks the term
            // for the model's own one instead of an update. With x = 1 its mean is simply the
            // coefficient.
            const telvo::sem::autosolver::normal own = term(data, telvo::sem::autosolver::normal());
            EXPECT_NEAR(own.mean[0], coefficient, 1e-12);
            EXPECT_NEAR(own.variance[0], 1.0, 1e-12);
            // Precisions add: 1 from the incoming term and 2^2 / 1 from the latent response give
            // 5, hence variance 1/5. The mean is 2 * 1 / 5 = 0.4, as the incoming mean 0 adds
            // nothing.
            const telvo::sem::autosolver::normal out =
                term(data, telvo::sem::autosolver::normal(arma::vec{0, 0}, 1.0));
            EXPECT_NEAR(out.variance[0], coefficient == 2.0 ? 0.2 : 1.0, 1e-12);
            EXPECT_NEAR(out.mean[0], coefficient == 2.0 ? 0.4 : 0.0, 1e-12);
        }
    }
}

TEST(RstarModel, ParametersCountsAndTuning) {
    telvo::Random rng(4, 1);
    MockEstimator parent(&rng);
    // The two groupings are not nested: units 2 and 3 share a cluster in the first but are
    // separated in the second.
    const Hierarchy h(6, {arma::uvec{0, 0, 1, 1, 2, 2}, arma::uvec{0, 0, 0, 1, 1, 1}});
    auto m = makeRstar(parent, arma::uvec{1, 4}, arma::uvec{0, 2, 3, 5}, h, 4, {arma::uvec{1}, arma::uvec{1, 2}});
    // The first latent propensities lie on the indicator's side of 0.
    for (const arma::uword i : {1u, 4u}) EXPECT_GE(m->yStar[i], 0.0);
    for (const arma::uword i : {0u, 2u, 3u, 5u}) EXPECT_LE(m->yStar[i], 0.0);
    // Four coefficients, one variance for the first grouping and three covariance elements for the
    // second. Neither a threshold nor a residual variance is counted.
    EXPECT_EQ(m->n_estimated(), 4u + 1u + 3u);
    // Zero although two units are in the missing set: the indicator itself is known for every
    // unit.
    EXPECT_EQ(m->getMissingPercents(), std::vector<double>{0.0});

    auto one = makeRstar(parent, arma::uvec{1}, arma::uvec{0, 2, 3, 4, 5}, h, 3, {arma::uvec{1, 2}});
    // params() takes the covariance from its inverse here, so the test sets iSigma, not Sigma as
    // for Ordinal. The matrix must be positive definite for inv_sympd; its determinant is 5.75.
    one->iSigma[0] = arma::inv_sympd(arma::mat{{2, 0.5}, {0.5, 3}});
    one->beta = arma::vec{1, 2, 3};
    // Same layout as Ordinal's but without thresholds at the end. The tolerance leaves room for
    // rounding in the two inversions.
    EXPECT_TRUE(arma::approx_equal(one->params(), arma::vec{2, 0.5, 3, 1, 1, 2, 3}, "absdiff", 1e-12));

    // The latent step is tuned only while a likelihood drives it.
    one->latentTuner.accepted = 8;
    // An acceptance rate of 0.8. The counters are not set again before the second tune(), so the
    // first call has to leave them, as well as the multiplier 1.5, as they are.
    one->latentTuner.tried = 10;
    one->tune();
    EXPECT_EQ(one->latentTuner.multiplier, 1.5);
    // An empty likelihood is enough, since tuning depends on one being attached and nothing is
    // drawn afterwards.
    one->addLL(new telvo::sem::estimator::likelihood(), telvo::sem::estimator::observations);
    one->tune();
    // The multiplier grows by the factor 1.6, from 1.5 to 2.4.
    EXPECT_NEAR(one->latentTuner.multiplier, 2.4, 1e-12);
}

TEST(ProbitModels, RefusalsCarryTheirTexts) {
    using telvo::sem::parameter_type;
    telvo::Random rng(5, 1);
    MockEstimator parent(&rng);
    const Hierarchy h(4, {});
    auto o = makeOrdinal(parent, arma::vec{1, 2, 3, 1}, h, 1);
    auto r = makeRstar(parent, arma::uvec{1}, arma::uvec{0, 2, 3}, h, 1);
    // The last argument marks this as a real transformation. Its functions are null, so the
    // refusal has to come before either is called.
    const telvo::sem::estimator::transform real(nullptr, nullptr, false);
    const telvo::sem::autosolver::solution none;
    using debug = telvo::error_debug;
    using user = telvo::error;
    expectMessage<debug>([&] { o->constraint(parameter_type::residual_correlation, 0, 0); },
                         "Unrecognized constraint for Ordinal model.");
    expectMessage<user>([&] { o->addTransform(real); }, "ERROR: Cannot perform transformations on Ordinal Variables.");
    // Two indices are passed for the missing indicators, and the length alone is refused.
    expectMessage<debug>([&] { o->addIndicator(arma::uvec{5, 6}, telvo::sem::estimator::missing_indicators); },
                         "Improper indicator length!");
    // The solver is null, so the refusal must rest on the kind of term and not touch the solver.
    expectMessage<debug>([&] { o->addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(), telvo::sem::computed_term); }, "Unable to set autosolver for Ordinal.");
    expectMessage<debug>([&] { o->likelihoodFunc(1u, telvo::sem::estimator::random_effects); },
                         "ERROR: Cannot obtain likelihood for Ordinal variables.");
    // distributionFunc has two overloads, without and with a solution, and each refuses the
    // variance term in its own words.
    expectMessage<debug>([&] { o->distributionFunc(telvo::sem::variance_term); },
                         "Cannot obtain distribution for Ordinal variables.");
    expectMessage<debug>([&] { o->distributionFunc(telvo::sem::variance_term, none, 0); },
                         "Unable to get autosolver function for Ordinal.");
    // This model has no random effects, so even level 0 is out of range.
    expectMessage<debug>([&] { o->compute_Us_LL(arma::mat(4, 2), 0); }, "ERROR level not correct.");

    // Two kinds of constraint have texts of their own; the residual correlation below falls
    // through to the general one.
    expectMessage<debug>([&] { r->constraint(parameter_type::residual_variance, 0, 0); },
                         "ERROR: Cannot constraint missing indicator variance!");
    expectMessage<debug>([&] { r->constraint(parameter_type::phantom_loading, 0, 0); },
                         "ERROR: Cannot correlate at this time!");
    expectMessage<debug>([&] { r->constraint(parameter_type::residual_correlation, 0, 0); },
                         "Unrecognized constraint for Missing model.");
    expectMessage<user>([&] { r->addTransform(real); },
                        "ERROR: Cannot perform transformations on missing data indicators.");
    expectMessage<user>([&] { r->setCentering(new telvo::sem::estimator::covariate_link()); },
                        "ERROR: Cannot center or use latent means for missing data indicator.");
    expectMessage<debug>([&] { r->addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in Rstar variables.");
    expectMessage<debug>([&] { r->likelihoodFunc(telvo::sem::estimator::random_effects); },
                         "Rstar does not have random effects to return a likelihood function for.");
    // A user error here, while Ordinal answers the same request with an internal one.
    expectMessage<user>([&] { r->distributionFunc(telvo::sem::variance_term); },
                        "ERROR: Cannot draw variances for missingness models.");
    expectMessage<debug>([&] { r->distributionFunc(telvo::sem::phantom_term, none, 0); },
                         "Unable to get autosolver function for Rstar.");

    // The identity transformation is accepted by both.
    o->addTransform(telvo::sem::estimator::transform());
    r->addTransform(telvo::sem::estimator::transform());
}

TEST(ProbitModels, TooFewClustersForTheCovariancePriorAreRefusedBeforeSampling) {
    telvo::Random rng(6, 1);
    MockEstimator parent(&rng);
    // Two clusters of two units. Units are level 1, so this first grouping is the level 2 named in
    // the message.
    const Hierarchy two(4, {arma::uvec{0, 0, 1, 1}});
    auto o = makeOrdinal(parent, arma::vec{1, 2, 1, 2}, two, 1, {arma::uvec{1}});
    auto r = makeRstar(parent, arma::uvec{1}, arma::uvec{0, 2, 3}, two, 1, {arma::uvec{1}});
    for (const std::function<void()>& check :
         {std::function<void()>([&] { o->checkPriors("y"); }), std::function<void()>([&] { r->checkPriors("y"); })}) {
        try {
            check();
            ADD_FAILURE() << "two clusters under PRIOR2";
        } catch (const telvo::error_debug&) {
            // The internal error is caught first: if it derives from telvo::error, the handler
            // below would otherwise accept it and hide the difference.
            ADD_FAILURE() << "an internal error for valid input";
        } catch (const telvo::error& e) {
            // Only the part with the count and the level is compared, so the rest of the wording
            // may change.
            EXPECT_NE(std::string(e.what()).find("has 2 clusters at level 2"), std::string::npos) << e.what();
        }
    }
    // An ordinal outcome of two units is refused as well, instead of failing
    // later on the proposal variance 1 / (N - 2) of its residual variance.
    auto small = makeOrdinal(parent, arma::vec{1, 2}, Hierarchy(2, {}), 1);
    // With N = 2 the proposal variance would be 1 / 0; N = 3, the least accepted, gives 1.
    expectMessage<telvo::error>([&] { small->checkPriors("y"); },
                                "ERROR: The model of y has 2 observations; an ordinal outcome needs at least 3.");
}

namespace {

// The missing-data indicator of y with a random intercept: R = 1 where
// -0.2 + 0.5 x + 0.8 w + u + e > 0 (40 clusters of 10, w one value per
// cluster, u ~ N(0, 0.5)). The chains with and without the centred redraw
// of the intercept and w agree, and the redraw makes them mix.
TEST(RstarModel, ChainsWithAndWithoutTheCentredRedrawAgree) {
    telvo::Random dataRng(4661, 0);
    const arma::uword J = 40, n = 10, N = J * n;
    // Integer division turns rows 0 to 399 into clusters 0 to 39, ten consecutive rows each.
    const arma::uvec cluster = arma::regspace<arma::uvec>(0, N - 1) / n;
    // Filled with ones so that column 1 is already the constant; columns 2 and 3 become x and w.
    arma::mat data(N, 4, arma::fill::ones);
    data.col(2) = dataRng.randn(static_cast<int>(N), 1);
    // The mean 1 of w is deliberate in its effect: it ties the intercept to the coefficient of w,
    // so the two move together in the posterior.
    const arma::vec w = 1.0 + dataRng.randn(static_cast<int>(J), 1);
    const arma::vec u = std::sqrt(0.5) * dataRng.randn(static_cast<int>(J), 1);
    data.col(3) = w.elem(cluster);
    const arma::vec z = -0.2 + 0.5 * data.col(2) + 0.8 * data.col(3) + u.elem(cluster) +
                        dataRng.randn(static_cast<int>(N), 1);
    // The two conditions are complementary, so each row lands in exactly one set, including a z of
    // exactly 0.
    const arma::uvec missing = arma::find(z > 0), observed = arma::find(z <= 0);
    data(missing, arma::uvec{0}).fill(arma::datum::nan);
    const Hierarchy h(N, {cluster});
    const auto chains = telvo::test::chainsWithAndWithoutTheStep(
        [&](const MockEstimator& parent) { return makeRstar(parent, missing, observed, h, 3, {arma::uvec{1}}); },
        [](Rstar& m, arma::mat& d) { m.draw(d); },
        [](const Rstar& m) { return arma::rowvec{m.beta[0], m.beta[1], m.beta[2], m.Sigma[0](0, 0)}; }, data, 500,
        5000, 4, 4662);
    // The column labelled tau holds Sigma[0](0, 0), the variance of the random intercept, and not
    // a threshold.
    telvo::test::expectChainsAgree(chains.first, chains.second, {"intercept", "x", "w", "tau"});
    // Lag-1 autocorrelation: products of neighbouring centred draws over the sum of squares. For
    // {1, 1, 3, 3} the centred values are -1, -1, 1, 1, giving (1 - 1 + 1) / 4 = 0.25. A constant
    // chain gives 0 / 0, and the comparison below then fails.
    auto lag1 = [](const arma::vec& x) {
        const arma::vec v = x - arma::mean(x);
        return arma::dot(v.head(v.n_elem - 1), v.tail(v.n_elem - 1)) / arma::dot(v, v);
    };
    // The second chain of the pair is the one expected to mix better. Column 0 is the intercept,
    // and a first value of 0.9 would require less than 0.6 from the second.
    EXPECT_LT(lag1(chains.second.col(0)), lag1(chains.first.col(0)) - 0.3);
}

}  // namespace
