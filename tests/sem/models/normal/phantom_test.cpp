// The phantom model and its correlation sampler on hand-made fixtures: the
// interface values and refusals, the unit-level likelihoods and write-back of
// a phantom above the cases, the place pattern and the calls that make the
// outcome models rebuild their loadings, and the stationarity of the rho step
// under its prior alone.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/normal/phantom.hpp"
#include "tests/sem/capture.hpp"
#include "tests/sem/mock_estimator.hpp"
#include "tests/sem/models/mc_check.hpp"

using telvo::sem::Phantom;
using telvo::sem::estimator::constraint;
using telvo::sem::estimator::parameterT;
using telvo_test::scoped_setting;

namespace {

const double negInf = -std::numeric_limits<double>::infinity();

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const telvo::error_debug& e) {
        return std::string("debug: ") + e.what();
    } catch (const telvo::error& e) {
        return std::string("user: ") + e.what();
    }
    return "accepted";
}

// A phantom in column 0 of `rows` cases on the cases' own level.
struct CaseLevel {
    explicit CaseLevel(unsigned rows = 5) : stream(3, 1), parent(&stream) {
        clusters.units = static_cast<std::int32_t>(rows);
        model = std::make_unique<Phantom>(&parent, 0u, 0u, clusters);
    }
    telvo::Random stream;
    telvo::test::MockEstimator parent;
    telvo::sem::estimator::cluster clusters;
    std::unique_ptr<Phantom> model;
};

// Six cases in three units (0 0 1 1 2 2), the units in two clusters (0 0 1);
// the phantom sits at the units' level.
struct UnitLevel {
    UnitLevel() : stream(4, 1), parent(&stream) {
        firstRows = {0, 2, 4};
        rowUnits = {0, 0, 1, 1, 2, 2};
        rowClusters = {0, 0, 0, 0, 1, 1};
        count = 2;
        c.units = 3;
        c.firstRows = &firstRows;
        c.rowUnits = &rowUnits;
        c.rowClusters = {&rowUnits, &rowClusters};
        c.clusterCounts = {&count};
        model = std::make_unique<Phantom>(&parent, 1u, 1u, c);
    }
    telvo::Random stream;
    telvo::test::MockEstimator parent;
    arma::uvec firstRows, rowUnits, rowClusters;
    std::uint32_t count = 0;
    telvo::sem::estimator::cluster c;
    std::unique_ptr<Phantom> model;
};

// A correlation sampler with `n` places and the given likelihood terms.
struct Sampler {
    explicit Sampler(std::size_t n, double variance = 0.01) : stream(9, 1), places(n, 0.0) {
        parameterT<double> p(0.0, 1, {});
        for (double& d : places) p.places.push_back(&d);
        sampler = constraint(&stream, p, variance);
    }
    telvo::Random stream;
    std::vector<double> places;
    Phantom::correlation sampler;
};

}  // namespace

TEST(PhantomModel, InterfaceValuesBeforeAndAfterTheCorrelationIsInstalled) {
    CaseLevel f;
    Phantom& m = *f.model;
    EXPECT_EQ(m.type, telvo::data::type::phantom);
    EXPECT_TRUE(m.missing);
    EXPECT_EQ(m.params().n_elem, 1u);
    EXPECT_EQ(m.params()[0], 0.0);
    EXPECT_EQ(m.n_estimated(), 1u);
    EXPECT_EQ(m.getMissingPercent(), 100.0);
    EXPECT_EQ(m.getMissingPercents(), std::vector<double>{100.0});
    EXPECT_TRUE(m.postDraw(arma::mat(5, 1)).is_empty());
    EXPECT_EQ(m.betas(), 0u);
    EXPECT_EQ(m.betaCovB(arma::mat(5, 1), 0), 0.0);
    for (const arma::mat& out : {m.latent(arma::mat(5, 1)), m.residual(arma::mat(5, 1)),
                                 m.predicted(arma::mat(5, 1)), m.compute_residual(arma::mat(5, 1))})
        EXPECT_TRUE(out.is_empty());

    // Two records always: the values' step (latent imp) and rho's (parameter).
    const auto records = m.tuneResults().results;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_DOUBLE_EQ(records[0].multiplier, 2.23606797749979);
    EXPECT_EQ(records[0].kind, 4);
    EXPECT_EQ(records[0].hi, 0.55);
    EXPECT_EQ(records[0].lo, 0.45);
    EXPECT_EQ(records[0].target, 0.5);
    EXPECT_EQ(records[1].multiplier, 1.0);
    EXPECT_EQ(records[1].kind, 7);

    // The identity transform, start values and indicators change nothing.
    m.addTransform(telvo::sem::estimator::transform());
    m.addStarts(arma::vec{1.0, 2.0});
    m.addIndicator(arma::uvec{0}, telvo::sem::estimator::indicator_coefficients);
    EXPECT_EQ(m.params()[0], 0.0);

    // addRho installs a copy with the flat prior, whatever the copied value.
    double entry1 = 0.0, entry2 = 0.0;
    constraint rho(&f.stream, parameterT<double>(-0.25, 1, {&entry1, &entry2}), 0.02);
    m.rho_sampler.prior_shape = 7.0;
    m.addRho(rho);
    EXPECT_EQ(m.rho_sampler.prior_shape, 2.0);
    EXPECT_EQ(m.params()[0], -0.25);
    EXPECT_EQ(m.rho_sampler.parameter.places.size(), 2u);
    EXPECT_EQ(m.rho_sampler.proposalVariance, 0.02);
    EXPECT_EQ(m.n_estimated(), 1u);
    // The five-argument constructor installs it at once.
    Phantom direct(&f.parent, 0u, 0u, f.clusters, rho);
    EXPECT_EQ(direct.params()[0], -0.25);
    EXPECT_EQ(direct.rho_sampler.prior_shape, 2.0);
}

TEST(PhantomModel, Refusals) {
    CaseLevel f;
    Phantom& m = *f.model;
    const arma::mat data(5, 1, arma::fill::zeros);
    const telvo::sem::autosolver::solution none;
    telvo::evaluate::node forward(1.0), inverse(1.0);
    const std::vector<std::pair<std::function<void()>, std::string>> table = {
        {[&] { m.addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(), telvo::sem::computed_term); }, "debug: Unable to set autosolver for Phantom."},
        {[&] { m.constraint(telvo::sem::parameter_type::phantom_loading, 0, 0); },
         "debug: Unrecognized constraint for Phantom model."},
        {[&] { m.constraint(telvo::sem::parameter_type::fixed_coefficient, 0, 0); },
         "debug: Unrecognized constraint for Phantom model."},
        {[&] { m.likelihoodFunc(0u, telvo::sem::estimator::observations); },
         "debug: ERROR: Cannot obtain likelihood for Phantom variables."},
        {[&] { m.distributionFunc(telvo::sem::phantom_term, none, 0); },
         "debug: Unable to get autosolver function for Phantom."},
        {[&] { m.distributionFunc(telvo::sem::parameter_term, none); },
         "debug: ERROR: Cannot obtain distribution for Phantom variables."},
        {[&] { m.distributionFunc(telvo::sem::variance_term); },
         "debug: ERROR: Cannot obtain distribution for Phantom variables."},
        {[&] { m.distributionLag(telvo::sem::predictor_term, 1, none); },
         "debug: ERROR: Cannot obtain distribution for Phantom variables."},
        {[&] { m.compute_predicted(data, 0u); }, "debug: ERROR: Cannot obtain distribution for Phantom variables."},
        {[&] { m.compute_residual(data, 0u); }, "debug: ERROR: Cannot obtain distribution for Phantom variables."},
        {[&] { m.distribution(data, telvo::sem::autosolver::normal(arma::zeros(5), 1.0), -1, 0); },
         "debug: Phantom variables must always be null distributions."},
        {[&] { m.addMulti(nullptr); }, "debug: ERROR: Cannot Set multivariate link in Phantom variables."},
        {[&] { m.distributionFuncMV(telvo::sem::predictor_term, none, 0); },
         "debug: MVN distribution function not supported for this model."},
        {[&] { m.addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal_mv>>(),
                         telvo::sem::predictor_term); },
         "debug: Cannot add multivariate solver for this model."},
        {[&] { m.addTransform(telvo::sem::estimator::transform(&forward, &inverse, false)); },
         "user: ERROR: Cannot perform transformations on phantom variables."},
        {[&] { m.setCentering(nullptr); },
         "user: ERROR: Cannot center or use latent means for phantom variables."},
    };
    for (std::size_t k = 0; k < table.size(); ++k) EXPECT_EQ(messageOf(table[k].first), table[k].second) << "row " << k;
}

TEST(PhantomModel, AboveTheCasesEveryUnitHasOneValueAndOneLikelihood) {
    UnitLevel f;
    Phantom& m = *f.model;
    arma::mat data(6, 2, arma::fill::zeros);
    data.col(1) = arma::vec{0.5, 0.5, -1.0, -1.0, 2.0, 2.0};
    const arma::vec v = telvo::logNormPDF(arma::vec{0.5, -1.0, 2.0}, 1.0);

    // One entry per unit at the phantom's level, the sums of the units of
    // each cluster above it.
    EXPECT_TRUE(arma::approx_equal(m.logLikelihood(data, 1), v, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(m.logLikelihood(data, 0), v, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(m.logLikelihood(data, 2), arma::vec{v[0] + v[1], v[2]}, "absdiff", 1e-12));
    EXPECT_NEAR(m.logLikelihood(data), arma::accu(v), 1e-12);
    // Above the top listed level the marginal likelihood is not defined.
    const arma::vec marginal = m.marginal_logLikelihood(data);
    ASSERT_EQ(marginal.n_elem, 2u);
    EXPECT_TRUE(marginal.has_nan());
    // The prior term of the autosolver: one standard normal per unit.
    const auto prior = m.distributionFunc(telvo::sem::predictor_term, telvo::sem::autosolver::solution(), 1)(
        data, telvo::sem::autosolver::normal());
    EXPECT_TRUE(arma::approx_equal(prior.mean, arma::zeros(3), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(prior.variance, arma::ones(3), "absdiff", 0.0));

    // The Metropolis step scores its own term (from the list) per unit and
    // writes every unit's value into all of its cases.
    auto* list = new telvo::sem::estimator::likelihood;
    list->functions.push_back(m.likelihoodFunc(telvo::sem::estimator::observations));
    m.addLL(list, telvo::sem::estimator::observations);
    for (int i = 0; i < 20; ++i) m.draw(data);
    for (arma::uword r = 0; r < 6; r += 2) EXPECT_EQ(data(r, 1), data(r + 1, 1)) << "unit " << r / 2;
    EXPECT_EQ(m.value_tuner.tried, 60u);
    EXPECT_GT(m.value_tuner.accepted, 0u);
    EXPECT_TRUE(arma::all(data.col(0) == 0.0)) << "other columns are left alone";
}

TEST(PhantomModel, AddLLReplacesAndFreesTheListItHeld) {
    CaseLevel f;
    auto token = std::make_shared<int>(1);
    auto* first = new telvo::sem::estimator::likelihood;
    first->functions.push_back([token](const arma::mat& d, const int&) { return arma::vec(d.n_rows, arma::fill::zeros); });
    f.model->addLL(first, telvo::sem::estimator::observations);
    EXPECT_EQ(token.use_count(), 2);
    f.model->addLL(new telvo::sem::estimator::likelihood, telvo::sem::estimator::random_effects);
    EXPECT_EQ(token.use_count(), 1) << "the replaced list is destroyed";
    EXPECT_TRUE(f.model->likelihood_terms->functions.empty());
}

TEST(PhantomModel, ASolverReplacesTheMetropolisStepAndItsTuner) {
    CaseLevel f;
    Phantom& m = *f.model;
    auto s = std::make_shared<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(&f.stream);
    s->terms.push_back(m.distributionFunc(telvo::sem::predictor_term, telvo::sem::autosolver::solution(), 0));
    // A dependent model's term that pins every value near 3.
    s->terms.push_back([](const arma::mat&, const telvo::sem::autosolver::normal& in) {
        return telvo::sem::autosolver::normal(in.mean + 3.0, arma::vec(in.variance.n_elem, arma::fill::value(1e-10)));
    });
    m.addDist(s, telvo::sem::predictor_term);
    arma::mat data(5, 1, arma::fill::zeros);
    m.draw(data);
    EXPECT_TRUE(arma::approx_equal(data.col(0), arma::vec(5, arma::fill::value(3.0)), "absdiff", 1e-3));
    EXPECT_EQ(m.value_tuner.tried, 0u);
    m.tune();
    EXPECT_DOUBLE_EQ(m.value_tuner.multiplier, 2.23606797749979);
}

TEST(PhantomModel, TuneAdaptsBothRecordsExceptTheValuesUnderTheSliceSampler) {
    double entry = 0.0;
    for (const bool ess : {false, true}) {
        scoped_setting<bool> slice(telvo::sem::estimator::Outcome::ess_sampler, ess);
        CaseLevel f;
        Phantom& m = *f.model;
        m.addRho(constraint(&f.stream, parameterT<double>(0.0, 1, {&entry}), 0.04));
        m.rho_sampler.tuning.accepted = 9;
        m.rho_sampler.tuning.tried = 10;
        m.value_tuner.accepted = 1;
        m.value_tuner.tried = 10;
        std::string printed;
        {
            scoped_setting<bool> debug(telvo::sem::estimator::constraint::print_debug, true);
            testing::internal::CaptureStdout();
            m.tune();
            printed = testing::internal::GetCapturedStdout();
        }
        // The line reports the record before it changes: scale, scale * sqrt(v), rate.
        EXPECT_EQ(printed, "multiplier= 1.0000; stddev= 0.2000; probs= 0.900;\n");
        // Rate 0.9 above the target 0.5: the scale grows by 2 - 0.1 / 0.5.
        EXPECT_DOUBLE_EQ(m.rho_sampler.tuning.multiplier, 1.8);
        if (ess) {
            EXPECT_DOUBLE_EQ(m.value_tuner.multiplier, 2.23606797749979);
        } else {
            EXPECT_DOUBLE_EQ(m.value_tuner.multiplier, 2.23606797749979 / (2.0 - 0.1 / 0.5));
        }
    }
    // Without a member the rho record is neither printed nor tuned.
    CaseLevel f;
    f.model->rho_sampler.tuning.tried = 10;
    scoped_setting<bool> debug(telvo::sem::estimator::constraint::print_debug, true);
    testing::internal::CaptureStdout();
    f.model->tune();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(f.model->rho_sampler.tuning.multiplier, 1.0);
}

TEST(PhantomCorrelation, AnEmptySamplerDrawsNothing) {
    Phantom::correlation empty;
    EXPECT_EQ(empty.active, 0u);
    EXPECT_EQ(empty.prior_shape, 2.0);
    EXPECT_EQ(empty.tuning.kind, 7);
    EXPECT_EQ(empty.rng, nullptr) << "an empty sampler must not touch a stream";
    empty.draw(arma::mat());
    EXPECT_EQ(empty.tuning.tried, 0u);
    EXPECT_EQ(empty.parameter.value, 0.0);
}

TEST(PhantomCorrelation, PlacesTakeTheAbsoluteValueAndTheValueInTurn) {
    for (const std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(4)}) {
        Sampler s(n);
        s.sampler.writePlaces(-0.3);
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(s.places[k], k % 2 == 0 ? 0.3 : -0.3) << n << " places";
    }

    // An accepted step: the terms score the proposal and then the current
    // value with 1.0, and rebuild once with 0.0 after the acceptance, each
    // time with the pattern in the places.
    Sampler s(2, 0.04);
    s.sampler.parameter.write(-0.2);
    std::vector<std::pair<double, double>> calls;
    s.sampler.likelihoods.push_back([&](const double& mode, const arma::mat&) {
        calls.emplace_back(mode, s.places[1]);
        EXPECT_EQ(s.places[0], std::fabs(s.places[1]));
        return 0.0;
    });
    // A flat target over the interval: every step is accepted unless the
    // Hastings term rejects it, so draw until one is.
    while (s.sampler.tuning.accepted == 0) {
        calls.clear();
        s.sampler.draw(arma::mat());
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, 1.0);
    EXPECT_EQ(calls[1], std::make_pair(1.0, -0.2));
    EXPECT_EQ(calls[2].first, 0.0);
    EXPECT_EQ(calls[2].second, calls[0].second);
    EXPECT_EQ(s.sampler.parameter.value, calls[0].second);
    EXPECT_GE(s.sampler.parameter.value, -1.0);
    EXPECT_LT(s.sampler.parameter.value, 1.0);
}

TEST(PhantomCorrelation, AnInfeasibleProposalIsNeverAccepted) {
    // A term that, like an outcome model whose remaining variance turns
    // negative, returns minus infinity beyond |rho| = 0.3.
    Sampler s(2, 0.25);
    s.sampler.parameter.write(0.1);
    int rebuilds = 0;
    s.sampler.likelihoods.push_back([&](const double& mode, const arma::mat&) {
        if (mode == 0.0) ++rebuilds;
        return std::fabs(s.places[1]) > 0.3 ? negInf : 0.0;
    });
    for (int i = 0; i < 2000; ++i) {
        const double before = s.sampler.parameter.value;
        const std::uint32_t accepted = s.sampler.tuning.accepted;
        const int rebuilt = rebuilds;
        s.sampler.draw(arma::mat());
        ASSERT_LE(std::fabs(s.sampler.parameter.value), 0.3);
        if (s.sampler.tuning.accepted == accepted) {
            // A rejection leaves the old value in the places and no rebuild call.
            ASSERT_EQ(s.sampler.parameter.value, before);
            ASSERT_EQ(rebuilds, rebuilt);
        }
        ASSERT_EQ(s.places[1], s.sampler.parameter.value);
        ASSERT_EQ(s.places[0], std::fabs(s.sampler.parameter.value));
    }
    EXPECT_EQ(s.sampler.tuning.tried, 2000u);
    // The step is wide against the feasible band: many proposals fall outside.
    EXPECT_LT(s.sampler.tuning.accepted, 1500u);
    EXPECT_GT(s.sampler.tuning.accepted, 100u);
}

TEST(PhantomCorrelation, WithoutPlainProposalsTheTruncatedSamplerProposes) {
    scoped_setting<std::uint32_t> tries(telvo::Random::trunc_norm_max_niter, 0u);
    Sampler s(2, 0.04);
    std::vector<double> scored;
    s.sampler.likelihoods.push_back([&](const double& mode, const arma::mat&) {
        if (mode == 1.0) scored.push_back(s.places[1]);
        return 0.0;
    });
    s.sampler.draw(arma::mat());
    ASSERT_EQ(scored.size(), 2u);
    // The truncated sampler without tries gives up at a bound of [-1, 1].
    EXPECT_EQ(std::fabs(scored[0]), 1.0);
    EXPECT_EQ(scored[1], 0.0);
}

TEST(PhantomCorrelation, TheStepLeavesItsPriorStationary) {
    // With likelihood terms that ignore rho, the chain must sample the prior:
    // a flat rho for a = 2, and (rho + 1) / 2 ~ Beta(2, 2) for a = 4 (mean 0,
    // variance 4 / 20). A wide step makes the truncation and its Hastings
    // correction matter; a wrong sign piles the draws at the bounds or the centre.
    struct Row {
        double shape, variance;
    };
    for (const Row row : {Row{2.0, 1.0 / 3.0}, Row{4.0, 0.2}}) {
        Sampler s(2, 0.5);
        s.sampler.likelihoods.push_back([](const double&, const arma::mat&) { return 0.0; });
        s.sampler.prior_shape = row.shape;
        const int n = 20000;
        arma::vec chain(n);
        for (int i = 0; i < n; ++i) {
            s.sampler.draw(arma::mat());
            chain[i] = s.sampler.parameter.value;
        }
        const std::string what = "a = " + std::to_string(row.shape);
        telvo::test::expectWithinMc(chain, telvo::test::meanOf, 0.0, what + " mean");
        telvo::test::expectWithinMc(
            chain, [](const arma::vec& x) { return arma::mean(arma::square(x)); }, row.variance, what + " variance");
        if (row.shape == 2.0) {
            // The share below -0.5 and above 0.5: a quarter each.
            telvo::test::expectWithinMc(
                chain, [](const arma::vec& x) { return arma::mean(arma::conv_to<arma::vec>::from(x < -0.5)); }, 0.25,
                what + " lower quarter");
            telvo::test::expectWithinMc(
                chain, [](const arma::vec& x) { return arma::mean(arma::conv_to<arma::vec>::from(x > 0.5)); }, 0.25,
                what + " upper quarter");
        }
    }
}

TEST(PhantomCorrelation, APlainConstraintSharesTheValue) {
    CaseLevel f;
    double entry1 = 0.0, entry2 = 0.0;
    f.model->addRho(constraint(&f.stream, parameterT<double>(0.4, 1, {&entry1, &entry2}), 0.02));
    const auto plain = f.model->constraint(telvo::sem::parameter_type::residual_correlation, 5, 7);
    EXPECT_EQ(plain->active, 1u);
    EXPECT_EQ(plain->proposalVariance, 0.0);
    EXPECT_TRUE(plain->likelihoods.empty());
    EXPECT_TRUE(plain->label.empty());
    EXPECT_EQ(plain->rng, &f.stream);
    ASSERT_EQ(plain->parameter.places.size(), 3u);
    EXPECT_EQ(plain->parameter.value, 0.4);
    // One value into every place, without the pattern, and into rho itself.
    plain->parameter.write(-0.6);
    EXPECT_EQ(entry1, -0.6);
    EXPECT_EQ(entry2, -0.6);
    EXPECT_EQ(f.model->params()[0], -0.6);
}
