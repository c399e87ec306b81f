// PARAMETER priors and computations as members of the outcome set: their
// prior densities and autosolver terms, the constraint on a prior's value
// (checked against a conjugate posterior), computed values written into
// linked places, and every operation they refuse.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "mock_estimator.hpp"
#include "sem/computation.hpp"
#include "sem/constraint.hpp"
#include "sem/multi.hpp"
#include "sem/parameter.hpp"

namespace {

using telvo::sem::Computation;
using telvo::sem::Parameter;
namespace as = telvo::sem::autosolver;
namespace est = telvo::sem::estimator;
// An infinite bound or variance stands for no limit, and minus infinity is the log density of a
// value that a prior rules out.
const double inf = std::numeric_limits<double>::infinity();

// The units of a level: only their count matters to a PARAMETER.
est::cluster unitsOf(int n) {
    est::cluster c;
    c.units = n;
    return c;
}

// A Parameter keeps a pointer to parent, and parent is built from the address of rng, so rng has
// to be declared first and the fixture has to outlive every Parameter it makes.
struct Fixture {
    telvo::Random rng{17, 1};
    telvo::test::MockEstimator parent{&rng};
    // What a and b mean depends on the kind: the two ends for a uniform or a truncation, mean and
    // variance for a normal, shape and scale for a gamma or inverse gamma, location and scale for
    // a Laplace, two shapes for a beta. The unit count enters the proposal variance as 1 / (units
    // - 2), so the default of 100 gives 1/98.
    Parameter make(telvo::sem::distribution kind, double a, double b, int units = 100) {
        return Parameter(&parent, unitsOf(units), kind, a, b);
    }
};

// The calls go through the Outcome reference, so what is tested is how a PARAMETER answers code
// that knows only the base class.
TEST(Parameter, BaseFieldsAndFixedAnswers) {
    Fixture f;
    Parameter p = f.make(telvo::sem::normal_prior, 0, 1, 12);
    est::Outcome& o = p;
    EXPECT_EQ(o.type, telvo::data::type::parameter);
    EXPECT_EQ(o.rng, &f.rng);
    EXPECT_EQ(o.parent, &f.parent);
    EXPECT_TRUE(o.missing);
    EXPECT_EQ(o.levels, 0u);
    EXPECT_EQ(o.outcomes.n_elem, 0u);
    EXPECT_TRUE(std::isnan(o.totalVar));
    arma::mat data(3, 2, arma::fill::zeros);
    // The model's own draw leaves the value where it is; it moves only through the constraint, as
    // ConstraintDrawsThePriorTimesTheLikelihood shows.
    o.draw(data);
    EXPECT_TRUE(arma::all(o.params() == arma::vec{0.0}));
    o.addStarts(arma::vec{0.4});
    EXPECT_TRUE(arma::all(o.params(data) == arma::vec{0.4}));
    EXPECT_EQ(o.postDraw(data).n_elem, 0u);
    // Without an outcome index the answer is 0, which adds nothing to a sum over models. With an
    // index the call throws, as Refusals checks.
    EXPECT_EQ(o.logLikelihood(data), 0.0);
    EXPECT_DOUBLE_EQ(o.betaCovB(data, 0), 0.1);  // 1 / (12 - 2)
    EXPECT_EQ(o.betas(), 0u);
    EXPECT_EQ(o.n_estimated(), 0u);
    EXPECT_EQ(o.getMissingPercent(), 100.0);
    EXPECT_EQ(o.getMissingPercents(), std::vector<double>{100.0});
    EXPECT_TRUE(o.getTransform().identity);
    EXPECT_EQ(o.getTransform().forwardTree, nullptr);
    EXPECT_TRUE(o.tuneResults().results.empty());
    EXPECT_TRUE(o.tuneResults().label.empty());
    // The counts are unsigned, so a sum of 0 means that each of the five results is empty.
    EXPECT_EQ(o.latent(data).n_elem + o.residual(data).n_elem + o.predicted(data).n_elem +
                  o.compute_residual(data).n_elem + o.compute_predicted(data).n_elem,
              0u);
    // From here to the end of the test the calls pass by returning without an error; no state is
    // looked at afterwards.
    o.addIndicator(arma::uvec{1}, est::indicator_coefficients);
    o.addLL(new est::likelihood(), est::observations);
    o.addTransform(est::transform());
    o.tune();
}

TEST(Parameter, PriorDensities) {
    Fixture f;
    struct row {
        telvo::sem::distribution kind;
        double a, b, x, logDensity;
    };
    // The expected values are written out by hand. For the normal with mean 1 and variance 4 at 3,
    // the exponent is (3 - 1)^2 / (2 * 4) = 0.5. For the gamma at 1.5, the last term is 1.5 / 3 =
    // 0.5, which makes b a scale and not a rate. The Cauchy at 1 gives 1 / (pi * (1 + 1)). The
    // beta(2, 2) at 0.5 gives 6 * 0.25 = 1.5. The improper inverse gamma (-1, 0) has the kernel
    // x^0 * exp(0) = 1, so its log is 0 at 2.
    const row rows[] = {
        {telvo::sem::uniform_prior, 0, 1, 0.5, 0.0},
        {telvo::sem::uniform_prior, 0, 1, 1.5, -inf},
        {telvo::sem::truncate_prior, 0, inf, 3.0, 0.0},
        {telvo::sem::truncate_prior, 0, inf, -3.0, -inf},
        {telvo::sem::normal_prior, 1, 4, 3, -0.5 * std::log(2 * M_PI * 4) - 0.5},
        {telvo::sem::invgamma_prior, 3, 2, 1, 3 * std::log(2.0) - std::lgamma(3.0) - 2.0},
        {telvo::sem::gamma_prior, 2, 3, 1.5, std::log(1.5) - std::lgamma(2.0) - 2 * std::log(3.0) - 0.5},
        // Laplace with location 1 and scale 2: -log(2 * 2) - |x - 1| / 2.
        {telvo::sem::laplace_prior, 1, 2, 4, -std::log(4.0) - 1.5},
        {telvo::sem::cauchy_prior, 0, 1, 1, -std::log(2 * M_PI)},
        {telvo::sem::beta_prior, 2, 2, 0.5, std::log(1.5)},
        // A density that raises (a gamma or beta outside its support) rejects.
        {telvo::sem::gamma_prior, 2, 3, -1.0, -inf},
        {telvo::sem::beta_prior, 2, 2, 1.5, -inf},
        // A normal with an infinite variance is flat; an inverse gamma has no
        // density at 0 or below, improper or not.
        {telvo::sem::normal_prior, 1, inf, 3, 0.0},
        {telvo::sem::invgamma_prior, 1, 1, 0, -inf},
        {telvo::sem::invgamma_prior, -1, 0, -0.5, -inf},
        {telvo::sem::invgamma_prior, -1, 0, 2, 0.0},
    };
    for (const row& r : rows) {
        const Parameter p = f.make(r.kind, r.a, r.b);
        const double value = p.prior(r.x, arma::mat());
        // Infinities are compared exactly, since the difference of two equal infinities is NaN and
        // lies within no tolerance.
        if (std::isinf(r.logDensity)) EXPECT_EQ(value, r.logDensity) << r.kind << " at " << r.x;
        else EXPECT_NEAR(value, r.logDensity, 1e-12) << r.kind << " at " << r.x;
    }
    // The Laplace prior integrates to one.
    const Parameter laplace = f.make(telvo::sem::laplace_prior, 1, 2);
    double total = 0.0;
    // A Riemann sum with step 0.001. With scale 2 the mass beyond -60 and 60 is of the order of
    // exp(-30), so the tolerance has only the error of the step to cover.
    for (double x = -60; x < 60; x += 0.001) total += std::exp(laplace.prior(x, arma::mat())) * 0.001;
    EXPECT_NEAR(total, 1.0, 1e-4);
}

// Where a label's random walk would start outside its prior's support, the
// prior offers its mode, its mean or a point of its interval; an improper
// inverse gamma without a mode offers none.
TEST(Parameter, SupportStart) {
    Fixture f;
    struct row {
        telvo::sem::distribution kind;
        double a, b;
        bool offered;
        double start;
    };
    // Where no comment stands beside the row: the inverse gamma (0, 0) would have its mode at 0 /
    // 1 = 0, which is outside the support, and (-2, 1) would have it at 1 / -1 = -1. The beta (3,
    // 2) has its mode at (3 - 1) / (3 + 2 - 2) = 2/3, while (0.5, 0.5) has no inner mode and takes
    // its mean 0.5. The uniform takes its midpoint, and a one-sided truncation takes its finite
    // bound, which belongs to the support.
    const row rows[] = {
        {telvo::sem::invgamma_prior, 1, 1, true, 0.5},     // mode b / (a + 1)
        {telvo::sem::invgamma_prior, -0.5, 1, true, 2.0},  // an improper kernel with a mode
        {telvo::sem::invgamma_prior, -1, 0, false, 0},
        {telvo::sem::invgamma_prior, 0, 0, false, 0},
        {telvo::sem::invgamma_prior, -2, 1, false, 0},
        {telvo::sem::gamma_prior, 3, 2, true, 4.0},        // mode (a - 1) b
        {telvo::sem::gamma_prior, 0.5, 2, true, 1.0},      // mean a b: the mode is 0
        {telvo::sem::beta_prior, 3, 2, true, 2.0 / 3.0},
        {telvo::sem::beta_prior, 0.5, 0.5, true, 0.5},
        {telvo::sem::uniform_prior, 2, 6, true, 4.0},
        {telvo::sem::truncate_prior, 1, inf, true, 1.0},
        {telvo::sem::truncate_prior, -inf, -2, true, -2.0},
    };
    for (const row& r : rows) {
        const Parameter p = f.make(r.kind, r.a, r.b);
        // This value equals none of the expected starts, so a call that returned true without
        // writing to start would fail the comparison below.
        double start = -99.0;
        ASSERT_EQ(p.supportStart(start), r.offered) << r.kind << " (" << r.a << ", " << r.b << ")";
        if (!r.offered) continue;
        EXPECT_DOUBLE_EQ(start, r.start) << r.kind << " (" << r.a << ", " << r.b << ")";
        // The start must have a finite log density as well as the expected value. A gamma with
        // shape 0.5 shows why its mode of 0 would not do: the density is unbounded there.
        EXPECT_TRUE(std::isfinite(p.prior(start, arma::mat()))) << r.kind;
    }
}

// A prior's support met with the range of the places a label names (a
// variance's (0, inf), a Yeo-Johnson parameter's [0, 2]): what both hold,
// whether it is empty at a shared end, and the point a replaced start takes.
TEST(Parameter, SupportMeetsARange) {
    Fixture f;
    // The two flags say whether the lower and the upper end belong to the interval. A variance
    // excludes 0, while lambda may take both 0 and 2.
    const telvo::sem::Interval variance{0.0, inf, false, false};
    const telvo::sem::Interval lambda{0.0, 2.0, true, true};
    struct row {
        telvo::sem::distribution kind;
        double a, b;
        telvo::sem::Interval range;
        std::string support, meet;
        bool empty;
        double point;
    };
    // The meet takes the larger lower end and the smaller upper end, and a shared end stays closed
    // only if both intervals hold it. So [-1, 0] with (0, inf) gives (0, 0], which is empty, but
    // with [0, 2] it gives [0, 0], which still holds 0. Ends that cross are kept as they are and
    // count as empty, as in [0, -1]. The point is the midpoint when both ends are finite, 2 for
    // (0, 4], and 1 for (0, inf).
    const row rows[] = {
        {telvo::sem::uniform_prior, -1, 1, variance, "[-1, 1]", "(0, 1]", false, 0.5},
        {telvo::sem::uniform_prior, -1, 0, variance, "[-1, 0]", "(0, 0]", true, 0},   // 0 is no variance
        {telvo::sem::truncate_prior, -inf, 0, variance, "(-inf, 0]", "(0, 0]", true, 0},
        {telvo::sem::truncate_prior, -inf, 4, variance, "(-inf, 4]", "(0, 4]", false, 2.0},
        {telvo::sem::truncate_prior, -3, inf, variance, "[-3, inf)", "(0, inf)", false, 1.0},
        {telvo::sem::normal_prior, -3, 1, variance, "(-inf, inf)", "(0, inf)", false, 1.0},
        {telvo::sem::beta_prior, 2, 2, variance, "(0, 1)", "(0, 1)", false, 0.5},
        {telvo::sem::invgamma_prior, 1, 1, variance, "(0, inf)", "(0, inf)", false, 1.0},
        {telvo::sem::uniform_prior, -1, 0.5, lambda, "[-1, 0.5]", "[0, 0.5]", false, 0.25},
        {telvo::sem::uniform_prior, -1, 0, lambda, "[-1, 0]", "[0, 0]", false, 0.0},  // both hold 0
        {telvo::sem::uniform_prior, -3, -1, lambda, "[-3, -1]", "[0, -1]", true, 0},
        {telvo::sem::gamma_prior, 2, 1, lambda, "(0, inf)", "(0, 2]", false, 1.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.support + " and " + r.range.text());
        const Parameter p = f.make(r.kind, r.a, r.b);
        EXPECT_EQ(p.supportText(), r.support);
        const telvo::sem::Interval both = p.support().meet(r.range);
        EXPECT_EQ(both.text(), r.meet);
        EXPECT_EQ(both.empty(), r.empty);
        EXPECT_EQ(r.range.meet(p.support()).text(), r.meet);  // the meet is symmetric
        // An empty meet has no point to offer, so the 0 in the last column of those rows is never
        // compared.
        if (r.empty) continue;
        EXPECT_DOUBLE_EQ(both.point(), r.point);
        EXPECT_TRUE(both.holds(both.point()));
        // The point must also have a finite log density under the prior, which ties the interval
        // reported by support() to the values that prior() accepts.
        EXPECT_TRUE(std::isfinite(p.prior(both.point(), arma::mat())));
    }
    // Open ends exclude their bound, closed ones hold it.
    EXPECT_FALSE(variance.holds(0.0));
    // Ends are compared without a tolerance: the smallest step inside an open end counts as held,
    // and a small step past a closed one does not.
    EXPECT_TRUE(variance.holds(1e-300));
    EXPECT_TRUE(lambda.holds(0.0) && lambda.holds(2.0));
    EXPECT_FALSE(lambda.holds(2.0000001));
}

TEST(Parameter, AutosolverTerms) {
    Fixture f;
    const as::solution none;
    // Normal prior: multiplied into the term; a flat (infinite variance) prior leaves it.
    Parameter normal = f.make(telvo::sem::normal_prior, 1, 1);
    // distributionFunc returns a function that takes the data and the term gathered so far and
    // gives back that term with the prior folded in.
    const auto term = normal.distributionFunc(telvo::sem::parameter_term, none);
    // Normals multiply by adding precisions: 1 + 1 = 2 gives the variance 0.5, and the mean is (1
    // * 1 + 3 * 1) / 2 = 2.
    const as::normal_1D folded = term(arma::mat(), as::normal_1D(3, 1));
    EXPECT_DOUBLE_EQ(folded.mean, 2.0);
    EXPECT_DOUBLE_EQ(folded.variance, 0.5);
    // An infinite variance is a precision of 0, so the term must come back exactly as it went in,
    // not merely close to it.
    Parameter flat = f.make(telvo::sem::normal_prior, 1, inf);
    const as::normal_1D unchanged = flat.dist_param(arma::mat(), as::normal_1D(3, 1));
    EXPECT_EQ(unchanged.mean, 3.0);
    EXPECT_EQ(unchanged.variance, 1.0);

    // Truncation: the kind follows which bounds are finite.
    struct row {
        double lo, hi;
        int kind;
    };
    // The kinds are 0 for an upper bound only, 1 for both, 2 for a lower bound only and 3 for
    // none. Even without a finite bound the term carries a truncation.
    for (const row& r : {row{0, inf, 2}, row{-inf, 1, 0}, row{-inf, inf, 3}, row{0, 1, 1}}) {
        Parameter t = f.make(telvo::sem::truncate_prior, r.lo, r.hi);
        const as::normal_1D d = t.distributionFunc(telvo::sem::parameter_term, none)(arma::mat(), as::normal_1D(5, 2));
        ASSERT_TRUE(d.truncation);
        EXPECT_EQ(d.truncation->kind, r.kind);
        EXPECT_EQ(d.truncation->lower, r.lo);
        EXPECT_EQ(d.truncation->upper, r.hi);
        // Truncating only attaches the bounds. The mean stays 5 even for the interval from 0 to 1,
        // which does not contain it.
        EXPECT_EQ(d.mean, 5.0);
        // The term d already carries bounds here, and passing it through dist_trunc again has to
        // throw.
        EXPECT_THROW(t.dist_trunc(arma::mat(), d), telvo::error_debug);
    }

    // Inverse gamma (1, 1) turns {3, 4} into {4, 5}.
    Parameter ig = f.make(telvo::sem::invgamma_prior, 1, 1);
    // Shape and scale are simply added. The incoming term acts as the kernel x^-3 exp(-4/x); times
    // the prior's x^-2 exp(-1/x) this is x^-5 exp(-5/x), an inverse gamma with shape 4 and scale
    // 5.
    const as::inv_gamma g = ig.distributionFunc(telvo::sem::variance_term)(arma::mat(), as::inv_gamma(3, 4));
    EXPECT_EQ(g.shape, 4.0);
    EXPECT_EQ(g.scale, 5.0);
}

TEST(Parameter, ConstraintDrawsThePriorTimesTheLikelihood) {
    Fixture f;
    Parameter p = f.make(telvo::sem::normal_prior, 2.0, 0.5, 100);
    p.addStarts(arma::vec{0.0});
    auto own = p.constraint(telvo::sem::parameter_type::parameter_prior, 0, 0);
    // The constraint works directly on the memory of p.current, so a draw is visible through
    // p.params() with no copying back. This also means that p must outlive the constraint.
    EXPECT_EQ(own->ptr(), p.current.memptr());
    EXPECT_EQ(own->parameter.count, 1u);
    EXPECT_DOUBLE_EQ(own->proposalVariance, 1.0 / 98);
    EXPECT_EQ(own->rng, &f.rng);
    ASSERT_EQ(own->likelihoods.size(), 1u);
    // The prior enters as the first entry of the likelihood list, so the draw needs no separate
    // handling of it.
    EXPECT_DOUBLE_EQ(own->likelihoods[0](1.0, arma::mat()), p.prior(1.0, arma::mat()));

    // A model that uses the label: y_i ~ N(theta, 1), its own copy of theta.
    arma::vec y(100);
    for (auto& v : y) v = 1.0 + f.rng.normal(f.rng.engine);
    double copy = 0.0;
    // The model's constraint names copy as the place it reads. Adding it to own joins both places
    // and both likelihood terms, so that one draw targets the prior times the likelihood.
    est::constraint model(&f.rng, est::parameterT<double>(0.0, 1, {&copy}));
    // The function ignores the value it is given and reads copy. A proposal therefore has to be
    // written to the linked places before the likelihoods are evaluated; otherwise this term would
    // be the same for the old and the new value, and the data would have no effect.
    model.likelihoods.push_back([&](const double&, const arma::mat&) { return arma::accu(telvo::logNormPDF(y - copy, 1.0)); });
    *own += model;

    // Conjugate posterior: precision 1/0.5 + 100, mean (2 * 2 + sum y) / 102.
    const double variance = 1.0 / 102;
    const double mean = (2.0 * 2.0 + arma::accu(y)) * variance;
    // The matrix can stay empty because the likelihood captures y itself and the prior needs no
    // data.
    const arma::mat data;
    // The proposal is tuned every 100 draws, 30 times in all, and only before the draws that are
    // kept. Tuning while collecting would let the proposal depend on the chain's past and could
    // disturb its target.
    for (int i = 0; i < 3000; ++i) {
        own->draw(data);
        if (i % 100 == 99) own->tuning.tune();
    }
    const int n = 40000;
    arma::vec draws(n);
    for (int i = 0; i < n; ++i) {
        own->draw(data);
        draws[i] = p.params()[0];
        // The comparison is exact. After a rejected proposal too, the model's place must be back
        // at the same value as the parameter, or the two would drift apart.
        EXPECT_EQ(copy, draws[i]);
    }
    // One independent draw is assumed for every 10 iterations, so 4000 in all. The tolerance is
    // then about 4 * 0.00157 = 0.0063 for the mean, and about 9% of the posterior variance for the
    // variance, from the normal-theory error variance * sqrt(2 / ess).
    const double ess = n / 10.0;
    EXPECT_NEAR(arma::mean(draws), mean, 4 * std::sqrt(variance / ess));
    EXPECT_NEAR(arma::var(draws), variance, 4 * variance * std::sqrt(2.0 / ess));
}

TEST(Parameter, TooFewUnitsForAProposalIsAUserError) {
    Fixture f;
    // The proposal variance is 1 / (units - 2), which is negative for 0 and 1 units and divides by
    // zero for 2. The first usable count is 3, which gives 1.
    for (const int units : {0, 1, 2}) {
        Parameter p = f.make(telvo::sem::normal_prior, 0, 1, units);
        try {
            p.constraint(telvo::sem::parameter_type::parameter_prior, 0, 0);
            ADD_FAILURE() << units;
        } catch (const telvo::error_debug&) {
            // Handlers are tried in order. The one for error_debug stands first so that an
            // internal error cannot pass as the message meant for the user.
            ADD_FAILURE() << "internal error for valid input";
        } catch (const telvo::error& e) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the prefix.
            EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u);
        }
    }
    EXPECT_NO_THROW(f.make(telvo::sem::normal_prior, 0, 1, 3).constraint(telvo::sem::parameter_type::parameter_prior, 0, 0));
}

// Runs every call and expects a telvo::error_debug with its text.
void expectRefusals(const std::vector<std::pair<std::function<void()>, std::string>>& cases) {
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << "no error for " << text;
        } catch (const telvo::error_debug& e) {
            // The whole text has to match. An exception of another type is not caught here, so it
            // leaves the function and the remaining cases do not run.
            EXPECT_EQ(e.what(), text);
        }
    }
}

TEST(Parameter, Refusals) {
    Fixture f;
    // These refusals come while the Parameter is being made, so no object with an unusable prior
    // ever exists.
    expectRefusals({
        {[&] { f.make(telvo::sem::tnormal_prior, 0, 1); }, "Truncated Normal currently not implemented."},
        {[&] { f.make(telvo::sem::unknown_prior, 0, 1); }, "Unable to parse distribution."},
        {[&] { f.make(static_cast<telvo::sem::distribution>(12), 0, 1); }, "Unable to parse distribution."},
    });
    Parameter p = f.make(telvo::sem::gamma_prior, 1, 1);
    est::Outcome& o = p;
    const arma::mat data(2, 2, arma::fill::zeros);
    const as::solution s;
    const std::string distribution = "ERROR: Cannot obtain distribution for Parameter variables.";
    // Where a case first fetches a function and then calls it, the error may come from either
    // step. The starts are refused because two values are given for the single one that a
    // Parameter holds.
    expectRefusals({
        {[&] { o.logLikelihood(data, 0); }, "Parameter does not have logLikelihood for data."},
        {[&] { o.likelihoodFunc(est::observations)(data, 0); }, "Parameter does not have logLikelihood for data."},
        {[&] { o.marginal_logLikelihood(data); }, "Parameter does not have a marginal logLikelihood for data."},
        {[&] { o.addDist(std::make_shared<as::solver<as::normal>>(), telvo::sem::predictor_term); },
         "ERROR: Cannot add distribution for Parameter variables."},
        {[&] { o.addStarts(arma::vec{1, 2}); }, "Starting values does not match parameters"},
        {[&] { o.constraint(telvo::sem::parameter_type::fixed_coefficient, 0, 0); }, "Unrecognized constraint for Parameter model."},
        {[&] { o.likelihoodFunc(0, est::observations); }, "ERROR: Cannot obtain likelihood for Parameter variables."},
        {[&] { o.distributionFunc(telvo::sem::predictor_term, s, 0); }, distribution},
        {[&] { o.distributionLag(telvo::sem::predictor_term, 1, s); }, distribution},
        {[&] { o.compute_residual(data, 0); }, distribution},
        {[&] { o.compute_predicted(data, 0); }, distribution},
        // A gamma prior has no autosolver term of either kind.
        {[&] { o.distributionFunc(telvo::sem::parameter_term, s); }, "Unable to get autosolver function for Parameter."},
        {[&] { o.distributionFunc(telvo::sem::variance_term); }, "Unable to get autosolver function for Parameter."},
        {[&] { o.distributionFuncMV(telvo::sem::predictor_term, s, 0); },
         "MVN distribution function not supported for this model."},
        {[&] { o.addDist(std::make_shared<as::solver<as::normal_mv>>(), telvo::sem::predictor_term); },
         "Cannot add multivariate solver for this model."},
        {[&] { o.setCentering(new est::covariate_link()); },
         "ERROR: Cannot center or use latent means for Parameter variables."},
        {[&] { o.addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in Parameter variables."},
    });
    // A normal prior's term is of the parameter kind only.
    Parameter normal = f.make(telvo::sem::normal_prior, 0, 1);
    expectRefusals({
        {[&] { normal.distributionFunc(telvo::sem::variance_term); }, "Unable to get autosolver function for Parameter."},
        {[&] { normal.distributionFunc(telvo::sem::computed_term, s); }, "Unable to get autosolver function for Parameter."},
    });
}

TEST(Computation, ComputesFromBoundParametersAndWritesLinkedPlaces) {
    Fixture f;
    // The tree reads a and b through pointers, so a later change to either shows in the next
    // evaluation without rebuilding anything. Both variables and their value wrappers have to
    // outlive the Computation.
    double a = 2.0, b = 3.0;
    telvo::evaluate::value va, vb;
    va.bound = &a;
    vb.bound = &b;
    telvo::evaluate::node* tree = telvo::evaluate::ast("#VAR(0) * #VAR(1) + 1");
    // The number given to register_var is the one inside #VAR, so slot 0 reads a and slot 1 reads
    // b. Both slots are filled before the first evaluation, which gives 2 * 3 + 1 = 7.
    tree->register_var(&va, 0);
    tree->register_var(&vb, 1);
    Computation c(&f.parent, tree);
    est::Outcome& o = c;
    EXPECT_EQ(o.type, telvo::data::type::computation);
    EXPECT_TRUE(o.missing);
    EXPECT_TRUE(arma::all(o.params() == arma::vec{7.0}));

    // Unlinked, it only reports; linked, every place receives the value.
    double first = 0.0, second = 0.0;
    c.linkedParameter = std::make_shared<est::parameterT<double>>(0.0, 2, std::vector<double*>{&first, &second});
    // The new value is 2 * -1 + 1 = -1. Asking for the parameters both evaluates the tree and
    // writes the result to the linked places, so the checks on first and second must come after
    // that call.
    b = -1.0;
    EXPECT_TRUE(arma::all(o.params(arma::mat(1, 1)) == arma::vec{-1.0}));
    EXPECT_EQ(first, -1.0);
    EXPECT_EQ(second, -1.0);
    EXPECT_EQ(c.linkedParameter->value, -1.0);
    // A computed value is not sampled, so it answers 0 where a Parameter answers 1 / (units - 2).
    EXPECT_EQ(o.betaCovB(arma::mat(), 0), 0.0);
    EXPECT_EQ(o.getMissingPercents(), std::vector<double>{100.0});

    const arma::mat data(2, 2, arma::fill::zeros);
    const as::solution s;
    const std::string distribution = "ERROR: Cannot obtain distribution for Computation variables.";
    // A Computation refuses more than a Parameter does: even a single starting value, the
    // parameter_prior constraint, and the parameter and variance terms that a normal or an inverse
    // gamma prior can supply.
    expectRefusals({
        {[&] { o.logLikelihood(data, 0); }, "Computation does not have logLikelihood."},
        {[&] { o.likelihoodFunc(est::random_effects)(data, 1); }, "Computation does not have logLikelihood."},
        {[&] { o.marginal_logLikelihood(data); }, "Computation does not have marginal logLikelihood."},
        {[&] { o.addDist(std::make_shared<as::solver<as::normal>>(), telvo::sem::predictor_term); },
         "ERROR: Cannot add distribution for Computation variables."},
        {[&] { o.addStarts(arma::vec{1}); }, "Does not have values as starts."},
        {[&] { o.constraint(telvo::sem::parameter_type::parameter_prior, 0, 0); }, "Unrecognized constraint for Computation model."},
        {[&] { o.likelihoodFunc(0, est::observations); }, "ERROR: Cannot obtain likelihood for Computation variables."},
        {[&] { o.distributionFunc(telvo::sem::predictor_term, s, 0); }, distribution},
        {[&] { o.distributionFunc(telvo::sem::parameter_term, s); }, distribution},
        {[&] { o.distributionFunc(telvo::sem::variance_term); }, distribution},
        {[&] { o.distributionLag(telvo::sem::predictor_term, 0, s); }, distribution},
        {[&] { o.compute_predicted(data, 1); }, distribution},
        {[&] { o.compute_residual(data, 1); }, distribution},
        {[&] { o.setCentering(new est::covariate_link()); },
         "ERROR: Cannot center or use latent means for Computation variables."},
        {[&] { o.addMulti(nullptr); }, "ERROR: Cannot Set multivariate link in Computation variables."},
        {[&] { o.distributionFuncMV(telvo::sem::predictor_term, s, 0); },
         "MVN distribution function not supported for this model."},
    });
}

}  // namespace

namespace {

// A multivariate block composed with a concrete model: both reach one shared
// Outcome part, and the block can hand out shared pointers to itself.
class MockBlock : public telvo::sem::Multi, public Parameter, public std::enable_shared_from_this<MockBlock> {
public:
    // Outcome is a virtual base, so the most derived class initialises it, and it does so before
    // Multi and Parameter are built. The arguments that Parameter would pass to Outcome are
    // ignored, which is why the block's type is multivariate and not parameter.
    MockBlock(const telvo::sem::Estimator* parent)
        : est::Outcome(parent, telvo::data::type::multivariate, arma::uvec{0, 1}, arma::uvec(),
                       std::vector<arma::uvec>(), 1, 0, false),
          Parameter(parent, unitsOf(5), telvo::sem::normal_prior, 0, 1) {}
    // shared_from_this works only once a shared_ptr owns the block, so this must not be called
    // from a constructor or on a block on the stack. Storing the result makes the block own itself
    // until registered is reset.
    void register_ptrs() override { registered = shared_from_this(); }
    // The overrides from here on return fixed answers, and the test below calls none of them.
    double residVar(const unsigned&) const override { return 1.0; }
    arma::vec variances(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows, arma::fill::ones); }
    double variances(const arma::rowvec&, const unsigned&, const unsigned&, const unsigned&) override { return 1.0; }
    double average_variance(const arma::mat&, const unsigned&) override { return 1.0; }
    arma::vec quantile_variance(const arma::mat&, const unsigned&) override { return arma::vec(3, arma::fill::ones); }
    arma::vec A_vec(const arma::mat& data, const unsigned&) override { return arma::vec(data.n_rows); }
    void addLogScale(telvo::sem::LogScale*, const unsigned&) override {}
    std::shared_ptr<telvo::sem::Multi> registered;
};

TEST(Multi, OneOutcomePartAndSharedRegistration) {
    Fixture f;
    auto block = std::make_shared<MockBlock>(&f.parent);
    est::Outcome& viaMulti = static_cast<telvo::sem::Multi&>(*block);
    est::Outcome& viaModel = static_cast<Parameter&>(*block);
    // Equal addresses show that there is a single Outcome part. With two separate copies, fields
    // set through Multi would not be seen through the model.
    EXPECT_EQ(&viaMulti, &viaModel);
    EXPECT_EQ(viaMulti.type, telvo::data::type::multivariate);
    EXPECT_TRUE(arma::all(viaMulti.outcomes == arma::uvec{0, 1}));
    block->excludeFromMV(arma::uvec{1});
    block->register_ptrs();
    // The cast is needed because the Multi part may lie at another address than the block as a
    // whole.
    EXPECT_EQ(block->registered.get(), static_cast<telvo::sem::Multi*>(block.get()));
    // The block holds a shared pointer to itself, so without this reset its count would never
    // reach zero and it would never be destroyed.
    block->registered.reset();
}

}  // namespace

namespace {

// A model that picks the full Outcome constructor: every field comes from the
// arguments, the variance summaries start as NaN, and the per-level variance
// lists have room for every level.
class FullProbe : public Parameter {
public:
    // As in MockBlock, the most derived class fills the virtual Outcome base, here through the
    // constructor with computed terms. The pair {{}, computes} gives the first random level no
    // computed term and the second level one.
    FullProbe(const telvo::sem::Estimator* parent, const std::vector<est::compute>& computes)
        : est::Outcome(parent, telvo::data::type::continuous, arma::uvec{4}, arma::uvec{0, 1}, computes,
                       {arma::uvec{0}, arma::uvec{2}}, {{}, computes}, {arma::uvec{7}}, 3, 1, false),
          Parameter(parent, unitsOf(5), telvo::sem::normal_prior, 0, 1) {}
};

TEST(Outcome, ConstructorsFillTheBaseFields) {
    Fixture f;
    const auto computes = est::convert(std::vector<telvo::evaluate::node*>{telvo::evaluate::ast("#DATA(3)")});
    const FullProbe probe(&f.parent, computes);
    const est::Outcome& o = probe;
    EXPECT_EQ(o.rng, &f.rng);
    EXPECT_EQ(o.type, telvo::data::type::continuous);
    EXPECT_TRUE(arma::all(o.outcomes == arma::uvec{4}));
    EXPECT_TRUE(arma::all(o.fixedPredictors == arma::uvec{0, 1}));
    ASSERT_EQ(o.computes.size(), 1u);
    EXPECT_EQ(o.computes[0].node, computes[0].node);  // the terms share their trees
    ASSERT_EQ(o.randomPredictors.size(), 2u);
    EXPECT_TRUE(arma::all(o.randomPredictors[1] == arma::uvec{2}));
    // The outer size counts levels and the inner one terms, so the empty list of the first level
    // has to be kept for the second to stay at index 1.
    ASSERT_EQ(o.randomComputes.size(), 2u);
    EXPECT_EQ(o.randomComputes[1].size(), 1u);
    ASSERT_EQ(o.levelColumns.size(), 1u);
    EXPECT_EQ(o.levels, 3u);
    EXPECT_EQ(o.level, 1u);
    EXPECT_FALSE(o.missing);
    EXPECT_FALSE(o.mvSolved);
    // A model outside a multivariate block has no block to point to, so its weak link starts out
    // expired.
    EXPECT_TRUE(o.multi.expired());
    // Room is reserved without adding elements, so capacity is at least the number of levels while
    // the list itself is still empty.
    EXPECT_GE(o.levelVarA.capacity(), 3u);
    EXPECT_GE(o.levelVarB.capacity(), 3u);
    EXPECT_TRUE(o.levelVarA.empty());
    // NaN marks a summary that no draw has formed yet. It has to be tested with isnan, as NaN is
    // unequal even to itself.
    for (const double v : {o.totalVar, o.fixedVar, o.levelVarSumA, o.levelVarSumB}) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
