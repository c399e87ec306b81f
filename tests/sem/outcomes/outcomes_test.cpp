// The outcome set: the factory table, the order of one iteration, tuning,
// the acceptance report, log-likelihoods and the likelihood cube, residual
// correlations, missing-data read-outs, the phase-6 fill and the refusals.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "expr/node.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/polya_gamma/nbinomial.hpp"
#include "sem/models/polya_gamma/nominal.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "tests/model/model_list_fixture.hpp"
#include "tests/sem/recording_outcome.hpp"

using namespace telvo_test;
using telvo::sem::Outcomes;
using telvo::sem::outcome_class;

namespace {

// Runs the action and turns its outcome into text, so that one EXPECT_EQ can tell three results
// apart. An error_debug gets the "debug: " prefix, another std::exception gives its bare message,
// and a normal return gives "accepted". The error_debug handler has to stay first, because
// handlers are tried in order and the general one could otherwise take the exception and lose the
// prefix.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const telvo::error_debug& e) {
        return std::string("debug: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

// Copies the two static Estimator switches when it is constructed and writes them back when it is
// destroyed. A test that flips a switch declares one of these first; the destructor also runs when
// an ASSERT leaves the test early, so the change does not leak into later tests of the same
// process.
struct Settings {
    bool optimize = telvo::sem::Estimator::optimize_draws;
    bool autosolver = telvo::sem::Estimator::use_autosolver;
    ~Settings() {
        telvo::sem::Estimator::optimize_draws = optimize;
        telvo::sem::Estimator::use_autosolver = autosolver;
    }
};

// An outcome set whose lists the test fills with recording doubles.
struct Set {
    explicit Set(unsigned rows = 6, unsigned clusters = 0)
        : stream(std::make_shared<telvo::Random>(1, 1)), second(1, 2), host(rows, clusters, &second),
          set(&host, stream, priors) {}
    // Appends a double to the set and returns a reference to it. The object is held by a
    // shared_ptr, so the reference stays valid when a later add makes the models vector
    // reallocate. Doubles added without explicit columns all name column 0.
    RecordingOutcome& add(const std::string& name, telvo::data::type kind = telvo::data::type::continuous,
                          unsigned level = 0, arma::uvec columns = arma::uvec{0}) {
        auto m = std::make_shared<RecordingOutcome>(&set, name, &journal, kind, level, columns);
        set.models.push_back(m);
        return *m;
    }
    // The declaration order of these members is their construction order, and it matters: host
    // takes the address of second, and set takes host, stream and priors, so set has to come after
    // all four. Set also points into its own object, so an instance must stay where it was built.
    int priors[2] = {2, 2};
    std::shared_ptr<telvo::Random> stream;
    telvo::Random second;
    FakeHost host;
    Outcomes set;
    Journal journal;
};

}  // namespace

// Checks the choice of class alone, without building a model: each row names a kind, a link, a
// number of outcome columns and a lag flag, with either the class name or the refusal text
// expected for them.
TEST(OutcomeFactory, SelectionTable) {
    using L = telvo::model::link;
    struct Row {
        int kind;
        L link;
        std::size_t outcomes;
        bool lagged;
        std::string expected;
    };
    // Rows that differ in a single field show what decides. Kind 0 with the hev link gives
    // MultiNormal for three outcomes but NormalHev for one, and the lag flag is refused with two
    // outcomes but accepted with one. For kind 3, both links listed lead to the same class.
    const std::vector<Row> table = {
        {0, L::identity, 2, false, "MultiNormal"},
        {0, L::hev, 3, false, "MultiNormal"},
        {0, L::identity, 2, true, "debug: Multivariate models cannot contain lagged variables."},
        {0, L::identity, 1, false, "Normal"},
        {0, L::identity, 1, true, "Normal"},
        {0, L::weighted, 1, false, "NormalWeighted"},
        {0, L::yjt, 1, false, "yjt<Normal>"},
        {0, L::yjt_scale, 1, false, "yjt<NormalScale>"},
        {0, L::scale, 1, false, "NormalScale"},
        {0, L::hev, 1, false, "NormalHev"},
        {0, L::probit, 1, false, "debug: Invalid Link for normal model!"},
        {0, L::logit, 1, false, "debug: Invalid Link for normal model!"},
        {0, L::variance_model, 1, false, "debug: Invalid Link for normal model!"},
        {1, L::weighted, 1, false, "OrdinalWeighted"},
        {1, L::probit, 1, false, "Ordinal"},
        {1, L::logit, 1, false, "Logistic"},
        {1, L::scale, 1, false, "OrdinalScale"},
        {1, L::identity, 1, false, "debug: Unrecognized Link for Ordinal variables!"},
        {1, L::yjt, 1, false, "debug: Unrecognized Link for Ordinal variables!"},
        {1, L::variance_model, 1, false, "debug: Unrecognized Link for Ordinal variables!"},
        {1, L::hev, 1, false, "debug: Unrecognized Link for Ordinal variables!"},
        {3, L::identity, 1, false, "NBinomial"},
        {3, L::logit, 1, true, "NBinomial"},
        {4, L::logit, 2, false, "Nominal"},
        {4, L::probit, 2, false, "debug: Probit Link not avaiable for Nominal variables Outcomes!"},
        {4, L::identity, 2, false, "debug: Unrecognized Link for Nominal variables!"},
        {6, L::probit, 1, false, "Rstar"},
        {7, L::identity, 2, false, "MultiFactor"},
        {7, L::identity, 2, true, "debug: Multivariate models cannot contain lagged variables."},
        {7, L::identity, 1, false, "Factor"},
        {7, L::weighted, 1, false, "FactorWeighted"},
        {7, L::yjt, 1, false, "yjt<Factor>"},
        {7, L::yjt_scale, 1, false, "yjt<FactorScale>"},
        {7, L::scale, 1, false, "FactorScale"},
        {7, L::probit, 1, false, "debug: Invalid Link for factor model!"},
        {7, L::hev, 1, false, "debug: Invalid Link for factor model!"},
        {8, L::identity, 1, false, "Phantom"},
        {12, L::variance_model, 1, false, "LogScale"},
        {12, L::identity, 1, false, "debug: Invalid Link for LogScale model!"},
        {2, L::identity, 1, false, "debug: Unrecognized model kind."},
    };
    for (const Row& r : table) {
        std::string got;
        // The try block sits inside the loop, so a refusal becomes the text of its own row and the
        // remaining rows still run. Because EXPECT_EQ does not stop the test, a single run lists
        // all the rows that disagree.
        try {
            got = telvo::sem::outcome_class_name(telvo::sem::select_outcome_class(r.kind, r.link, r.outcomes, r.lagged));
        } catch (const telvo::error_debug& e) {
            got = std::string("debug: ") + e.what();
        }
        EXPECT_EQ(got, r.expected) << "kind " << r.kind << " link " << r.link << " outcomes " << r.outcomes;
    }
}

// Builds real models from parsed commands and checks the starting values they take from the data.
// The 16 rows repeat a pattern of four, which makes the shares exact binary fractions.
TEST(OutcomeFactory, BuildsTheLogisticFamilyWithTheirObservedShares) {
    auto f = makeFixture(false);
    auto k = f.add("k", 0, 3);
    int priors[2] = {2, 2};
    auto stream = std::make_shared<telvo::Random>(1, 1);
    FakeHost host(16, 0, nullptr);
    auto list = parseCommand(f, {"logit(u) ~ x", "k ~ x", "n ~ x"});
    arma::mat data(16, f.next, arma::fill::zeros);
    // In u three of four values are one, hence the 0.75 below. For the nominal outcome n2 is set
    // in one row of four, n3 in two, and the last row has neither, which makes shares of 0.25,
    // 0.25 and 0.5; the final entry of the expected vector is therefore that of n3.
    const arma::vec u{1, 0, 1, 1}, k4{0, 3, 1, 2}, n2{1, 0, 0, 0}, n3{0, 1, 1, 0};
    data.col(f["u"]->columnIndex) = arma::repmat(u, 4, 1);
    data.col(k->columnIndex) = arma::repmat(k4, 4, 1);
    data.col(f["n.2"]->columnIndex) = arma::repmat(n2, 4, 1);
    data.col(f["n.3"]->columnIndex) = arma::repmat(n3, 4, 1);
    Outcomes set(&host, list, data, stream, priors);
    const telvo::sem::Logistic* logistic = nullptr;
    const telvo::sem::NBinomial* count = nullptr;
    const telvo::sem::Nominal* nominal = nullptr;
    // Finds the models by type rather than by position, so the test does not depend on the order
    // in which the set stores them. The first match of each type is kept, and a type that is
    // absent leaves its pointer null for the ASSERT below.
    for (const auto& m : set.models) {
        if (!logistic) logistic = dynamic_cast<const telvo::sem::Logistic*>(m.get());
        if (!count) count = dynamic_cast<const telvo::sem::NBinomial*>(m.get());
        if (!nominal) nominal = dynamic_cast<const telvo::sem::Nominal*>(m.get());
    }
    ASSERT_TRUE(logistic && count && nominal);
    // The Bernoulli proposal of the imputation is the observed share of ones.
    EXPECT_EQ(logistic->imputationTuning.multiplier, 0.75);
    EXPECT_TRUE(arma::approx_equal(nominal->categoryProportions, arma::rowvec{0.25, 0.25, 0.5}, "absdiff", 1e-15));
    EXPECT_EQ(nominal->members.size(), 2u);
}

// Records one iteration in the journal under both settings of optimize_draws. With the switch on,
// the latent and phantom models are drawn ahead of the others, each group keeping its list order;
// with it off, the list order y, F, w, P stands. In both cases the constraints follow the models
// and the lag controllers come last.
TEST(OutcomeSet, DrawOrderOfModelsConstraintsAndControllers) {
    Settings keep;
    Set s;
    s.add("y");
    s.add("F", telvo::data::type::latent);
    s.add("w");
    s.add("P", telvo::data::type::phantom);
    s.set.constraints.push_back(std::make_shared<RecordingConstraint>("a", &s.journal));
    s.set.constraints.push_back(std::make_shared<RecordingConstraint>("b", &s.journal));
    // A lag controller that belongs to the first model; its likelihood list
    // records the draw.
    arma::vec ids{1, 1, 2, 2, 3, 3};
    telvo::sem::estimator::cluster::selector groups(ids, arma::vec{1, 2, 3});
    telvo::sem::estimator::cluster units;
    units.selectors = {&groups};
    // The pair couples a lag with the data column that holds it, here lag 1 in column 1. The zero
    // vector has one entry per row and marks no value as missing.
    auto lag = std::make_shared<telvo::sem::LagController>(0, std::vector<std::pair<unsigned, unsigned>>{{1, 1}},
                                                           arma::uvec(6, arma::fill::zeros), units, s.stream.get(),
                                                           telvo::data::type::continuous);
    // One prior mean and one prior variance for each of the three clusters.
    lag->set_priors({0, 0, 0}, {1, 1, 1});
    auto ll = std::make_shared<telvo::sem::estimator::likelihood>();
    // One draw may evaluate the likelihood several times, so an entry is written only if the last
    // one is not already "lag". The comparison then depends on the position of the controller in
    // the iteration and not on its number of evaluations. The returned vector has one value per
    // cluster, and its zeros favour no proposal.
    ll->functions.push_back([&](const arma::mat&, const int&) {
        if (s.journal.empty() || s.journal.back() != "lag") s.journal.push_back("lag");
        return arma::vec(3, arma::fill::zeros);
    });
    // The list is given twice because a controller with one lag has two kinds of cell to draw: the
    // outcome at its own occasion and the value before the first occasion.
    lag->add_LL({ll, ll});
    s.set.lagControllers.push_back(lag);
    // lagModels runs parallel to lagControllers and holds, for the controller at the same
    // position, the index of its model in models. Whoever adds to one vector has to add to the
    // other.
    s.set.lagModels.push_back(0);

    arma::mat data(6, 2, arma::fill::zeros);
    telvo::sem::Estimator::optimize_draws = true;
    s.set.draw(data);
    EXPECT_EQ(s.journal, (Journal{"draw F", "draw P", "draw y", "draw w", "constraint a", "constraint b", "lag"}));
    s.journal.clear();
    telvo::sem::Estimator::optimize_draws = false;
    s.set.draw(data);
    EXPECT_EQ(s.journal, (Journal{"draw y", "draw F", "draw w", "draw P", "constraint a", "constraint b", "lag"}));
}

// Puts six constraints with different acceptance records through a single tune call and compares
// the multiplier and the count of tries afterwards, then checks when a lag controller is left
// alone.
TEST(OutcomeSet, TuningRuleOfConstraintsAndControllers) {
    Set s;
    s.add("y");
    struct Case {
        std::uint32_t accepted, tried;
        std::int32_t kind, active;
        double multiplier;  // after one tune
        // An adjusted constraint starts counting afresh, so its tries return to 0. The exact hit,
        // kind 1 and the inactive constraint keep their 4 tries along with their multiplier.
        std::uint32_t triedAfter;
    };
    // Target 0.5: rate 0.75 widens by 2 - 0.25/0.5 = 1.5; rate 0.25 narrows by
    // 2 - 0.5 = 1.5; an exact hit, no tries, kind 1 and an inactive
    // constraint change nothing.
    const std::vector<Case> cases = {{3, 4, 7, 1, 1.5, 0}, {1, 4, 7, 1, 1.0 / 1.5, 0}, {2, 4, 7, 1, 1.0, 4},
                                     {0, 0, 7, 1, 1.0, 0}, {3, 4, 1, 1, 1.0, 4},       {3, 4, 7, 0, 1.0, 4}};
    for (const Case& c : cases) {
        auto k = std::make_shared<telvo::sem::estimator::constraint>("a");
        k->tuning.accepted = c.accepted;
        k->tuning.tried = c.tried;
        k->tuning.kind = c.kind;
        k->active = c.active;
        s.set.constraints.push_back(k);
    }
    s.set.tune();
    // All the constraints carry the same label, so the index is what ties a result to its case.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NEAR(s.set.constraints[i]->tuning.multiplier, cases[i].multiplier, 1e-12) << "case " << i;
        EXPECT_EQ(s.set.constraints[i]->tuning.tried, cases[i].triedAfter) << "case " << i;
    }
    // The same call also tunes the models, and does so once, however many constraints there are.
    EXPECT_EQ(s.journal, Journal{"tune y"});

    // A controller with solvers keeps its multiplier.
    telvo::sem::estimator::cluster units;
    telvo::sem::estimator::cluster::selector groups(arma::vec{1, 1}, arma::vec{1});
    units.selectors = {&groups};
    auto lag = std::make_shared<telvo::sem::LagController>(0, std::vector<std::pair<unsigned, unsigned>>{{1, 1}},
                                                           arma::uvec(2, arma::fill::zeros), units, s.stream.get(),
                                                           telvo::data::type::continuous);
    // Nine acceptances in ten tries is far above one half, so a controller that was being tuned
    // would widen its step. That makes the unchanged multiplier after three calls meaningful: it
    // is the presence of solvers that holds it at 3.
    lag->tuning.accepted = 9;
    lag->tuning.tried = 10;
    auto solver = std::make_shared<telvo::sem::autosolver::osolver>(s.stream.get());
    lag->add_solver({solver, solver});
    s.set.lagControllers.push_back(lag);
    s.set.lagModels.push_back(0);
    for (int i = 0; i < 3; ++i) s.set.tune();
    EXPECT_EQ(lag->tuning.multiplier, 3.0);
    // Without solvers the controller falls back on proposals, and the same record now raises the
    // multiplier at the next tune.
    lag->solvers.clear();
    s.set.tune();
    EXPECT_GT(lag->tuning.multiplier, 3.0);
}

// The report has one entry per model, followed by the constraints that qualify. Of the four labels
// used here just "shared" does: "once" has a count of 1, "made" is computed and the last label is
// empty. That gives 2 + 1 = 3 entries.
TEST(OutcomeSet, AcceptanceReport) {
    Set s;
    s.add("y").record.tried = 5;
    s.add("w");
    auto entry = [](unsigned count, bool computed) {
        telvo::model::parameter_info info;
        info.count = count;
        info.computed = computed;
        return info;
    };
    s.set.labelMap["shared"] = entry(2, false);
    s.set.labelMap["once"] = entry(1, false);
    s.set.labelMap["made"] = entry(3, true);
    for (const char* label : {"shared", "once", "made", ""}) {
        auto c = std::make_shared<telvo::sem::estimator::constraint>(label);
        c->tuning.tried = 7;
        s.set.constraints.push_back(c);
    }
    // The lagged second model reports its controller's record alone.
    telvo::sem::estimator::cluster units;
    telvo::sem::estimator::cluster::selector groups(arma::vec{1, 1}, arma::vec{1});
    units.selectors = {&groups};
    // One of the two rows is marked missing, which is where the 50 percent at the end of this test
    // comes from.
    auto lag = std::make_shared<telvo::sem::LagController>(0, std::vector<std::pair<unsigned, unsigned>>{{1, 1}},
                                                           arma::uvec{1, 0}, units, s.stream.get(),
                                                           telvo::data::type::continuous);
    lag->tuning.tried = 11;
    s.set.lagControllers.push_back(lag);
    // Index 1 ties the controller to w, so the entry of w shows the controller's 11 tries in place
    // of the model's own record.
    s.set.lagModels.push_back(1);

    const auto report = s.set.acceptance();
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0].results.at(0).tried, 5u);
    ASSERT_EQ(report[1].results.size(), 1u);
    EXPECT_EQ(report[1].results[0].tried, 11u);
    EXPECT_EQ(report[1].label, "");
    EXPECT_EQ(report[2].label, "shared");
    EXPECT_EQ(report[2].results.at(0).tried, 7u);

    // A label that is not empty has to be in labelMap. An unknown one stops the whole report with
    // an error instead of being left out quietly.
    s.set.constraints.push_back(std::make_shared<telvo::sem::estimator::constraint>("absent"));
    EXPECT_EQ(messageOf([&] { s.set.acceptance(); }), "debug: Cannot find Parameter.");

    // The lagged model's missing percentage is the controller's.
    s.set.models[0]->type = telvo::data::type::continuous;
    // A model can contribute several percentages, and they are joined in model order: both values
    // of the first model, then the controller's 50 where the second model's own 99 would have
    // stood.
    static_cast<RecordingOutcome&>(*s.set.models[0]).missingPercents = {10.0, 20.0};
    static_cast<RecordingOutcome&>(*s.set.models[1]).missingPercents = {99.0};
    EXPECT_EQ(s.set.getMissingPercents(), (std::vector<double>{10.0, 20.0, 50.0}));
}

// Gives the doubles fixed likelihood values so that each sum can be checked by hand. The parameter
// model carries values of 100 throughout; if it were wrongly included, every total below would be
// visibly too large.
TEST(OutcomeSet, LogLikelihoodLevelsAndTheLikelihoodCube) {
    Set s(6, 2);
    auto& a = s.add("a", telvo::data::type::continuous, 0);
    a.rowLL = arma::vec(6, arma::fill::ones);
    a.clusterLL = arma::vec{1, 2};
    a.marginalLL = arma::vec{10, 20};
    a.scalarLL = 1.5;
    auto& b = s.add("b", telvo::data::type::continuous, 1);
    b.clusterLL = arma::vec{3, 4};
    b.marginalLL = arma::vec{30, 40};
    b.scalarLL = 2.0;
    auto& p = s.add("p", telvo::data::type::parameter, 0);
    p.rowLL = arma::vec(6, arma::fill::value(100.0));
    p.clusterLL = arma::vec{100, 100};
    p.scalarLL = 100.0;
    const arma::mat data(6, 2, arma::fill::zeros);

    // At level 0 the result has one value per row. Only model a contributes, since b lives at
    // level 1 and p is a parameter model, so each row holds 1.
    const arma::vec level0 = s.set.logLikelihood(data, 0);
    ASSERT_EQ(level0.n_elem, 6u);
    EXPECT_TRUE(arma::all(level0 == 1.0));
    // At level 1 the values are per cluster and both a and b count: 1 + 3 = 4 and 2 + 4 = 6. The
    // call without a level adds the scalars, 1.5 + 2 = 3.5.
    EXPECT_TRUE(arma::all(s.set.computeLL(data, 1) == arma::vec{4, 6}));
    EXPECT_DOUBLE_EQ(s.set.logLikelihood(data), 3.5);

    // The cube has a row per cluster, marginal values in column 0, conditional values in column 1,
    // and a slice per model followed by their sum. In the last slice column 0 is therefore 10 + 30
    // = 40 and 20 + 40 = 60. The parameter model gets no slice.
    const arma::cube cube = s.set.likelihood(data);
    ASSERT_EQ(cube.n_slices, 3u);
    ASSERT_EQ(cube.n_rows, 2u);
    EXPECT_TRUE(arma::all(cube.slice(0).col(0) == arma::vec{10, 20}));
    EXPECT_TRUE(arma::all(cube.slice(1).col(1) == arma::vec{3, 4}));
    EXPECT_TRUE(arma::all(cube.slice(2).col(0) == arma::vec{40, 60}));
    EXPECT_TRUE(arma::all(cube.slice(2).col(1) == arma::vec{4, 6}));

    // One level: NaN marginal column; the last slice sums the models.
    Set one(3);
    one.add("a").rowLL = arma::vec{1, 2, 3};
    one.add("b").rowLL = arma::vec{4, 5, 6};
    const arma::cube c1 = one.set.likelihood(arma::mat(3, 1, arma::fill::zeros));
    ASSERT_EQ(c1.n_slices, 3u);
    EXPECT_TRUE(c1.slice(0).col(0).has_nan());
    EXPECT_TRUE(arma::all(c1.slice(2).col(1) == arma::vec{5, 7, 9}));
    // Without models there is no sum slice either; the cube is empty rather than a single slice of
    // zeros.
    Set none(3);
    EXPECT_EQ(none.set.likelihood(arma::mat(3, 1)).n_slices, 0u);
}

// Covers the number of pairs, their order, the random stream they need and the refusal for too few
// clusters.
TEST(OutcomeSet, ResidualCorrelations) {
    // Three outcome columns at level 0 (two models), one phantom left out.
    Set s(40);
    s.add("y", telvo::data::type::continuous, 0, arma::uvec{0, 1});
    s.add("w", telvo::data::type::continuous, 0, arma::uvec{2});
    s.add("P", telvo::data::type::phantom, 0, arma::uvec{3});
    // Three residual columns make 3 * 2 / 2 = 3 pairs. Counting the phantom's column as a fourth
    // would have given 6.
    EXPECT_EQ(s.set.n_correlations(), 3u);
    telvo::Random gen(4, 4);
    arma::mat data = gen.randn(40, 4);
    // Adding column 0 to an independent column of equal variance gives a correlation of 1 /
    // sqrt(2), about 0.71. With 40 rows the estimate scatters, and the bound of 0.4 further down
    // leaves room for that.
    data.col(1) += data.col(0);
    const arma::vec r = s.set.correlations(data);
    ASSERT_EQ(r.n_elem, 3u);
    EXPECT_TRUE(arma::all(arma::abs(r) < 1.0));
    // Order (0,1), (0,2), (1,2): the first pair is the strongly correlated one.
    EXPECT_GT(r[0], 0.4);

    // A level with one residual column contributes nothing and draws nothing.
    Set single(10);
    single.add("y");
    EXPECT_EQ(single.set.n_correlations(), 0u);
    EXPECT_EQ(single.set.correlations(arma::mat(10, 1, arma::fill::ones)).n_elem, 0u);

    // The correlations draw from the host's second stream, not from the one passed to the set, so
    // removing it has to end in an error.
    s.host.secondStream = nullptr;
    EXPECT_EQ(messageOf([&] { s.set.correlations(data); }), "debug: No random number generator");

    // Three level-2 outcomes in 3 clusters: the default prior leaves the
    // inverse-Wishart singular; refused before sampling.
    Set few(9, 3);
    few.add("a", telvo::data::type::continuous, 1, arma::uvec{0, 1, 2});
    const std::string text = messageOf([&] { few.set.checkCorrelations(arma::mat(9, 3)); });
    // rfind with position 0 tests for a prefix, so the rest of the message may change freely. The
    // text starts with "ERROR" and not with "debug: ", which shows that this refusal is not thrown
    // as an error_debug.
    EXPECT_EQ(text.rfind("ERROR: There are too few clusters", 0), 0u) << text;
    few.set.residPrior = 1;
    EXPECT_EQ(messageOf([&] { few.set.checkCorrelations(arma::mat(9, 3)); }), "accepted");
}

// Fills three doubles with known parts and checks how the set joins them: parameters in model
// order, and the computed ones also on their own.
TEST(OutcomeSet, ImputedColumnsParametersAndLinks) {
    Set s;
    auto& y = s.add("y", telvo::data::type::continuous, 0, arma::uvec{4});
    y.missing = true;
    y.parameters = arma::vec{1, 2};
    auto& n = s.add("n", telvo::data::type::nominal, 0, arma::uvec{5, 6});
    n.missing = true;
    auto& c = s.add("c", telvo::data::type::computation, 0, arma::uvec{});
    c.parameters = arma::vec{9};
    // Both y and n have missing values, yet just column 4 of y is listed. The nominal columns 5
    // and 6 stay out.
    EXPECT_TRUE(arma::all(s.set.indicators() == arma::uvec{4}));
    EXPECT_TRUE(arma::all(s.set.params() == arma::vec{1, 2, 9}));
    EXPECT_TRUE(arma::all(s.set.computations() == arma::vec{9}));
    EXPECT_EQ(s.set.n_params(), 3u);
    EXPECT_EQ(s.set.n_estimated(), 3u);
    EXPECT_EQ(s.set.n_outcomes(), 3u);
    telvo::sem::estimator::covariate_link link;
    // The integer in the pair is an index into models, so 1 reaches n and no other model is
    // linked.
    s.set.linkVariables({{1, &link}});
    EXPECT_EQ(s.journal, Journal{"link n"});
    Set empty;
    EXPECT_EQ(empty.set.indicators().n_elem, 0u);
}

// Checks the values that replace missing outcomes before sampling starts; the treatment depends on
// the type of the outcome.
TEST(OutcomeSet, MissingOutcomeValuesStartAtTheirMeans) {
    auto f = makeFixture(false);
    auto k = f.add("k", 0, 3);
    auto list = parseCommand(f, {"y ~ x", "log(w) ~ x", "n ~ x", "k ~ x"});
    const double na = arma::datum::nan;
    arma::mat data(4, f.next, arma::fill::zeros);
    data.col(f["y"]->columnIndex) = arma::vec{1, 2, na, 6};
    data.col(f["w"]->columnIndex) = arma::vec{1, std::exp(2.0), na, 1};
    data.col(f["n.2"]->columnIndex) = arma::vec{1, na, 0, 0};
    data.col(k->columnIndex) = arma::vec{1, na, 2, 0};
    telvo::sem::fill_missing_outcomes(list, data);
    // The observed values 1, 2 and 6 average to exactly 3, so an exact comparison is possible.
    EXPECT_EQ(data(2, f["y"]->columnIndex), 3.0);
    // The exponential of the mean of the logarithms: exp(2 / 3).
    const unsigned w = list.find("w")->yind()[0];
    EXPECT_NEAR(data(2, w), std::exp(2.0 / 3.0), 1e-12);
    // The mean of the observed entries would be 1/3. The missing entry of this indicator column
    // becomes 0 instead and so remains a valid 0/1 value.
    EXPECT_EQ(data(1, f["n.2"]->columnIndex), 0.0);
    // Counts are left to their model.
    EXPECT_TRUE(std::isnan(data(1, k->columnIndex)));
}

// Checks the prior mean and variance that each cluster receives for its pre-sample values,
// including clusters with too little data of their own.
TEST(OutcomeSet, LagPriorsPoolTheWithinClusterVariances) {
    // Clusters holding observed values (1, 3), (5) and none.
    arma::vec ids{1, 1, 2, 3, 3};
    telvo::sem::estimator::cluster::selector groups(ids, arma::vec{1, 2, 3});
    telvo::sem::estimator::cluster units;
    units.selectors = {&groups};
    const double na = arma::datum::nan;
    const auto [means, variances] = telvo::sem::lag_priors(arma::vec{1, 3, 5, na, na}, units);
    // Cluster 3 has no observed value and takes the mean of all observed values, (1 + 3 + 5) / 3 =
    // 3, not the mean of the cluster means, which would be 3.5.
    EXPECT_EQ(means, (std::vector<double>{2, 5, 3}));
    // Only cluster 1 holds information about spread: its squared deviations sum to 2 with 1 degree
    // of freedom, which gives 2. This pooled value goes to every cluster, including those with one
    // value or none.
    EXPECT_EQ(variances, (std::vector<double>{2, 2, 2}));
    // Now each cluster holds a single value, so no degrees of freedom remain and the variance
    // falls back to 1.
    const auto [m2, v2] = telvo::sem::lag_priors(arma::vec{1, na, 5, na, 4}, units);
    EXPECT_EQ(v2, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(messageOf([&] { telvo::sem::lag_priors(arma::vec(5, arma::fill::value(na)), units); }),
              "debug: Variable completely missing");
}

TEST(OutcomeSet, SingleLevelRegressionRecoversTheLeastSquaresFit) {
    // y = 1 + 2 x + e, e ~ N(0, 1), 200 rows of which 20 outcomes are missing.
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x"});
    const unsigned n = 200;
    telvo::Random gen(21, 3);
    arma::mat data(n, f.next, arma::fill::zeros);
    const unsigned yc = f["y"]->columnIndex, xc = f["x"]->columnIndex;
    data.col(0).ones();
    data.col(xc) = gen.randn(n, 1);
    data.col(yc) = 1.0 + 2.0 * data.col(xc) + gen.randn(n, 1);
    // The copy has to be taken before values are removed; it later shows that sampling left the
    // observed outcomes alone.
    const arma::vec complete = data.col(yc);
    for (unsigned r = 0; r < n; r += 10) data(r, yc) = arma::datum::nan;
    // The observed rows must be found before the outcome set is built, because its constructor
    // writes starting values into data and afterwards all entries are finite. Every tenth row is
    // missing, so 180 of 200 remain.
    const arma::uvec observed = arma::find_finite(data.col(yc));

    int priors[2] = {2, 2};
    auto stream = std::make_shared<telvo::Random>(5, 1);
    FakeHost host(n, 0, nullptr);
    Outcomes set(&host, list, data, stream, priors);
    ASSERT_EQ(set.n_outcomes(), 1u);
    EXPECT_TRUE(data.col(yc).is_finite());
    EXPECT_TRUE(arma::all(set.indicators() == arma::uvec{yc}));

    const int burn = 100, draws = 1000;
    // The columns follow params(): residual variance first, then intercept and slope. This is why
    // the coefficients are read at 1 + j below.
    arma::mat kept(draws, 3);
    for (int it = 0; it < burn + draws; ++it) {
        set.draw(data);
        if (it >= burn) kept.row(it - burn) = set.params().t();
    }
    // Observed outcomes never change.
    EXPECT_TRUE(arma::all(data.col(yc).eval()(observed) == complete(observed)));
    // Least squares on the complete cases; with a flat prior the posterior
    // means equal it up to Monte Carlo error (well under a quarter of a
    // posterior sd with 1000 draws).
    arma::mat X = arma::join_rows(arma::vec(observed.n_elem, arma::fill::ones), arma::vec(data.col(xc).eval()(observed)));
    const arma::vec ols = arma::solve(X, arma::vec(complete(observed)));
    const arma::rowvec mean = arma::mean(kept, 0), sd = arma::stddev(kept, 0, 0);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(mean[1 + j], ols[j], 0.25 * sd[1 + j]) << "coefficient " << j;
    const arma::vec e = complete(observed) - X * ols;
    // The residual variance of the least squares fit has 180 - 2 = 178 degrees of freedom. The
    // posterior mean is close to it, within the same quarter of a posterior sd.
    EXPECT_NEAR(mean[0], arma::dot(e, e) / (observed.n_elem - 2.0), 0.25 * sd[0]);
}

// A list that holds nothing but parameter priors still makes a working set: two models, no lag
// controllers and no likelihood. The first entry of priors arrives as residPrior.
TEST(OutcomeSet, ParameterModelsOnly) {
    telvo::ModelList list;
    list.add_parameter("b ~ normal(0, 1)");
    list.add_parameter("c ~ normal(2, 4)");
    int priors[2] = {1, 3};
    auto stream = std::make_shared<telvo::Random>(5, 1);
    FakeHost host(10, 0, nullptr);
    arma::mat data(10, 1, arma::fill::zeros);
    Outcomes set(&host, list, data, stream, priors);
    ASSERT_EQ(set.n_outcomes(), 2u);
    for (const auto& m : set.models) EXPECT_EQ(m->type, telvo::data::type::parameter);
    EXPECT_TRUE(set.lagControllers.empty());
    EXPECT_EQ(set.residPrior, 1);
    // PARAMETER models have no likelihood of their own.
    EXPECT_EQ(set.logLikelihood(data), 0.0);
    EXPECT_EQ(set.likelihood(data).n_slices, 0u);
}

TEST(OutcomeSet, TwoLevelRandomInterceptRegression) {
    // 40 clusters of 10 rows: y = 1 + 0.5 x + u_j + e, var(u) = 1, var(e) = 1.
    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x"});
    const unsigned J = 40, n = 400;
    FakeHost host(n, J, nullptr);
    telvo::Random gen(8, 3);
    arma::mat data(n, f.next, arma::fill::zeros);
    const unsigned yc = f["y"]->columnIndex, xc = f["x"]->columnIndex;
    data.col(0).ones();
    // rowCluster counts from 0 while the cluster ids in the data start at 1.
    data.col(f["ID"]->columnIndex) = arma::conv_to<arma::vec>::from(host.rowCluster) + 1;
    data.col(xc) = gen.randn(n, 1);
    const arma::vec u = gen.randn(J, 1);
    // Indexing u with rowCluster repeats each cluster's effect over its ten rows, which is what
    // makes rows of one cluster correlated.
    data.col(yc) = 1.0 + 0.5 * data.col(xc) + u(host.rowCluster) + gen.randn(n, 1);

    int priors[2] = {2, 2};
    auto stream = std::make_shared<telvo::Random>(9, 1);
    Outcomes set(&host, list, data, stream, priors);
    ASSERT_EQ(set.n_outcomes(), 1u);
    const arma::vec start = set.params();
    ASSERT_EQ(start.n_elem, 4u);  // intercept variance, residual variance, two coefficients
    const int burn = 200, draws = 1000;
    arma::mat kept(draws, 4);
    for (int it = 0; it < burn + draws; ++it) {
        set.draw(data);
        if (it >= burn) kept.row(it - burn) = set.params().t();
    }
    const arma::rowvec mean = arma::mean(kept, 0);
    // Generous bounds around the truth: the estimates of one data set scatter
    // by their posterior sd (about 0.25 for the between variance).
    EXPECT_NEAR(mean[0], arma::var(u), 0.6);
    EXPECT_NEAR(mean[1], 1.0, 0.25);
    EXPECT_NEAR(mean[3], 0.5, 0.15);
    // The level-1 log-likelihood has one value per cluster.
    EXPECT_EQ(set.logLikelihood(data, 1).n_elem, J);
}

TEST(OutcomeSet, TransformedOutcomeKeepsItsTransformation) {
    // log(w) ~ x: imputations are drawn on the log scale and stored back
    // transformed, so they stay positive; the outcome set keeps the trees alive.
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"log(w) ~ x"});
    const unsigned n = 60;
    telvo::Random gen(2, 3);
    arma::mat data(n, f.next, arma::fill::zeros);
    const unsigned wc = list.find("w")->yind()[0], xc = f["x"]->columnIndex;
    data.col(0).ones();
    data.col(xc) = gen.randn(n, 1);
    data.col(wc) = arma::exp(0.5 * data.col(xc) + 0.3 * gen.randn(n, 1));
    // Rows 0, 6, up to 54 lose their outcome, ten in all. The same stride is used for the checks
    // at the end, which therefore look at imputed values alone.
    for (unsigned r = 0; r < n; r += 6) data(r, wc) = arma::datum::nan;
    int priors[2] = {2, 2};
    auto stream = std::make_shared<telvo::Random>(3, 1);
    FakeHost host(n, 0, nullptr);
    Outcomes set(&host, list, data, stream, priors);
    for (int it = 0; it < 50; ++it) set.draw(data);
    for (unsigned r = 0; r < n; r += 6) {
        EXPECT_TRUE(std::isfinite(data(r, wc)));
        EXPECT_GT(data(r, wc), 0.0);
    }
}

TEST(OutcomeSet, LaggedOutcomeGetsItsController) {
    // y_t = 0.5 y_{t-1} + e within 6 clusters of 8 occasions; y.lag holds the
    // previous occasion (missing at the first). Two values are missing.
    auto f = makeFixture(true);
    // The lag column is claimed from the fixture before the data matrix is sized by f.next, and y
    // is told about it before the command is parsed, so that y.lag can be resolved.
    const unsigned lagColumn = f.next++;
    f["y"]->setLagged(1, lagColumn);
    auto list = parseCommand(f, {"y ~ x y.lag"});
    const unsigned J = 6, T = 8, n = J * T;
    FakeHost host(n, J, nullptr);
    telvo::Random gen(12, 3);
    arma::mat data(n, f.next, arma::fill::zeros);
    const unsigned yc = f["y"]->columnIndex;
    data.col(0).ones();
    data.col(f["ID"]->columnIndex) = arma::conv_to<arma::vec>::from(host.rowCluster) + 1;
    data.col(f["x"]->columnIndex) = gen.randn(n, 1);
    for (unsigned j = 0; j < J; ++j) {
        double previous = gen.normal(gen.engine);
        for (unsigned t = 0; t < T; ++t) {
            const unsigned r = j * T + t;
            // The lag is stored before previous is advanced, so it holds the value of the occasion
            // before. At t = 0 the starting value enters the outcome but is recorded as missing,
            // since it is never observed.
            data(r, lagColumn) = t == 0 ? arma::datum::nan : previous;
            previous = 0.5 * previous + gen.normal(gen.engine);
            data(r, yc) = previous;
        }
    }
    // A missing value and its copy in the next occasion's lag column.
    for (unsigned r : {3u, 20u}) {
        data(r, yc) = arma::datum::nan;
        data(r + 1, lagColumn) = arma::datum::nan;
    }
    int priors[2] = {2, 2};
    auto stream = std::make_shared<telvo::Random>(4, 1);
    Outcomes set(&host, list, data, stream, priors);
    ASSERT_EQ(set.lagControllers.size(), 1u);
    EXPECT_EQ(set.lagModels, std::vector<unsigned>{0});
    // One likelihood list is for the outcome at its own occasion and one for the single pre-sample
    // lag.
    EXPECT_EQ(set.lagControllers[0]->likelihoods.size(), 2u);
    for (int it = 0; it < 20; ++it) set.draw(data);
    // Every copy of an imputed value agrees, and the pre-sample values are drawn.
    for (unsigned r : {3u, 20u}) {
        EXPECT_TRUE(std::isfinite(data(r, yc)));
        EXPECT_EQ(data(r + 1, lagColumn), data(r, yc));
    }
    for (unsigned j = 0; j < J; ++j) EXPECT_TRUE(std::isfinite(data(j * T, lagColumn)));
    EXPECT_TRUE(arma::all(set.indicators() == arma::uvec{yc}));
    EXPECT_EQ(set.acceptance()[0].results.size(), 1u);
}

// A lagged normal outcome y_t = b0 + b1 x_t + a y_{t-1} + u + e in three
// clusters of 4, 4 and 3 occasions, with the parameters held at known values:
// the controller folds the exact conditional of a missing value (its own
// predictive normal and that of the next occasion, into whose mean it enters
// through a) and of the pre-sample values (its prior and the first occasion),
// and its draws follow that normal. Without the autosolver the same
// controller keeps its Metropolis steps.
TEST(OutcomeSet, LaggedNormalOutcomeDrawsItsCellsExactly) {
    Settings keep;
    auto f = makeFixture(true);
    const unsigned lagColumn = f.next++;
    f["y"]->setLagged(1, lagColumn);
    auto list = parseCommand(f, {"y ~ x y.lag"});
    const unsigned J = 3, n = 11;
    FakeHost host(n, J, nullptr);
    // The row numbers below depend on this layout: cluster 0 has rows 0 to 3, cluster 1 rows 4 to
    // 7 and cluster 2 rows 8 to 10.
    ASSERT_EQ(host.groups.count, (std::vector<std::int32_t>{4, 4, 3}));
    const unsigned yc = f["y"]->columnIndex, xc = f["x"]->columnIndex;
    telvo::Random gen(31, 3);
    arma::mat original(n, f.next, arma::fill::zeros);
    original.col(0).ones();
    original.col(f["ID"]->columnIndex) = arma::conv_to<arma::vec>::from(host.rowCluster) + 1;
    original.col(xc) = gen.randn(n, 1);
    // Rows must be generated in order, since each lag reads the outcome of the row above. Values
    // are removed only after the loop; a NaN set earlier would spread to all later occasions of
    // its cluster.
    for (unsigned r = 0; r < n; ++r) {
        const bool first = r == 0 || host.rowCluster[r] != host.rowCluster[r - 1];
        original(r, lagColumn) = first ? arma::datum::nan : original(r - 1, yc);
        original(r, yc) = 0.3 * original(r, xc) + (first ? 0.0 : 0.6 * original(r, lagColumn)) + gen.normal(gen.engine);
    }
    // Occasion 2 of cluster 1 (copied into the lag column of occasion 3) and
    // the last occasion of the shorter cluster 2 are missing.
    const unsigned inner = 6, last = 10;
    for (unsigned r : {inner, last}) original(r, yc) = arma::datum::nan;
    original(inner + 1, lagColumn) = arma::datum::nan;

    telvo::sem::Estimator::use_autosolver = true;
    arma::mat data = original;
    int priors[2] = {2, 2};
    Outcomes set(&host, list, data, std::make_shared<telvo::Random>(6, 1), priors);
    ASSERT_EQ(set.lagControllers.size(), 1u);
    telvo::sem::LagController& C = *set.lagControllers[0];
    ASSERT_EQ(C.solvers.size(), 2u);
    auto& m = dynamic_cast<telvo::sem::Normal&>(*set.models.at(0));
    // The number of predictors serves as the mark for "not found"; the ASSERT_LT after the loop
    // stops the test if the lag is not among the fixed predictors.
    arma::uword a = m.fixedPredictors.n_elem;
    for (arma::uword j = 0; j < m.fixedPredictors.n_elem; ++j) {
        if (m.fixedPredictors[j] == lagColumn) a = j;
        m.beta[j] = m.fixedPredictors[j] == lagColumn ? 0.6 : (m.fixedPredictors[j] == xc ? 0.3 : -0.2);
    }
    ASSERT_LT(a, m.fixedPredictors.n_elem);
    const double b = m.beta[a], s2 = 0.5;
    m.sigma2 = s2;
    if (!m.Us.empty()) m.Us[0] = arma::vec{0.4, -0.3, 0.1};

    // The mean of every row, and that of row r without the lagged value's part.
    const arma::vec mu = m.compute_predicted(data);
    auto rest = [&](unsigned r) { return mu[r] - b * data(r, lagColumn); };
    const telvo::sem::autosolver::normal own = C.solvers[0]->distribution(data, 2);
    ASSERT_EQ(own.mean.n_elem, J);
    // The own predictive normal has precision 1 / s2 and the next occasion adds b * b / s2. With b
    // = 0.6 and s2 = 0.5 the variance is 0.5 / 1.36, about 0.368. The mean weights the next
    // occasion's remainder by b, because y enters that mean through b.
    const double innerVar = s2 / (1.0 + b * b);
    const double innerMean = (mu[inner] + b * (data(inner + 1, yc) - rest(inner + 1))) / (1.0 + b * b);
    EXPECT_NEAR(own.variance[1], innerVar, 1e-12);
    EXPECT_NEAR(own.mean[1], innerMean, 1e-12);
    // The shorter cluster has no occasion 3: its own predictive normal alone.
    EXPECT_NEAR(own.variance[2], s2, 1e-12);
    EXPECT_NEAR(own.mean[2], mu[last], 1e-12);
    const telvo::sem::autosolver::normal pre = C.solvers[1]->distribution(data, 0);
    for (unsigned c = 0; c < J; ++c) {
        const unsigned r = static_cast<unsigned>(host.firstRows[c]);
        // The prior precision plus that of the first occasion, where the pre-sample value enters
        // through b: 0.36 / 0.5 = 0.72 is added to 1 / priorVars.
        const double precision = 1.0 / C.priorVars[c] + b * b / s2;
        EXPECT_NEAR(pre.variance[c], 1.0 / precision, 1e-12) << "cluster " << c;
        EXPECT_NEAR(pre.mean[c], (C.priorMeans[c] / C.priorVars[c] + b * (data(r, yc) - rest(r)) / s2) / precision,
                    1e-12)
            << "cluster " << c;
    }

    // The exact draws: 4000 of them match N(innerMean, innerVar) within
    // four Monte Carlo standard errors, and every copy agrees.
    const int draws = 4000;
    arma::vec kept(draws);
    for (int it = 0; it < draws; ++it) {
        // The controller alone is drawn, not the whole set, so the parameters keep their fixed
        // values. The neighbours of the inner row are observed, so its conditional stays the same
        // and the draws are independent, as the standard errors below assume.
        C.draw(data);
        kept[it] = data(inner, yc);
        ASSERT_EQ(data(inner + 1, lagColumn), kept[it]);
    }
    EXPECT_NEAR(arma::mean(kept), innerMean, 4.0 * std::sqrt(innerVar / draws));
    // The standard error of a variance from independent normal draws is about the variance times
    // sqrt(2 / draws), here 0.368 * 0.022 = 0.008.
    EXPECT_NEAR(arma::var(kept), innerVar, 4.0 * innerVar * std::sqrt(2.0 / draws));
    // Exact draws have no accept or reject step, so the counter stays at zero.
    EXPECT_EQ(C.tuning.tried, 0u);

    // The switch is changed before the second set is built, because that set must come out without
    // solvers. It starts from a fresh copy of original, where the missing cells are still NaN.
    telvo::sem::Estimator::use_autosolver = false;
    arma::mat plain = original;
    Outcomes metropolis(&host, list, plain, std::make_shared<telvo::Random>(6, 1), priors);
    telvo::sem::LagController& M = *metropolis.lagControllers.at(0);
    EXPECT_TRUE(M.solvers.empty());
    M.draw(plain);
    EXPECT_GT(M.tuning.tried, 0u);
}

TEST(OutcomeSet, DescriptivesAndLagColumns) {
    Set s(4);
    s.add("y", telvo::data::type::continuous, 0, arma::uvec{0, 1});
    s.add("P", telvo::data::type::phantom, 0, arma::uvec{2});
    s.add("k", telvo::data::type::count, 0, arma::uvec{2});
    const arma::mat data = {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}, {4, 40, 400}};
    // One row per outcome column; the phantom is not summarised.
    const arma::mat d = s.set.descriptives(data, [](const arma::mat& rows) { return arma::mat(arma::mean(rows, 1)); });
    ASSERT_EQ(d.n_rows, 3u);
    EXPECT_TRUE(arma::approx_equal(d.col(0), arma::vec{2.5, 25, 250}, "absdiff", 1e-12));
    // An empty std::function throws when it is called, and the set lets that exception through.
    EXPECT_THROW(s.set.descriptives(data, {}), std::bad_function_call);

    telvo::sem::estimator::cluster::selector groups(arma::vec{1, 1, 2, 2}, arma::vec{1, 2});
    telvo::sem::estimator::cluster units;
    units.selectors = {&groups};
    s.set.lagControllers.push_back(std::make_shared<telvo::sem::LagController>(
        0, std::vector<std::pair<unsigned, unsigned>>{{1, 2}}, arma::uvec(4, arma::fill::zeros), units,
        s.stream.get(), telvo::data::type::continuous));
    s.set.lagModels.push_back(0);
    // The pair is lag 1 in column 2, so the result is that single column, unchanged.
    EXPECT_TRUE(arma::approx_equal(s.set.lagged(data), arma::mat(data.col(2)), "absdiff", 0.0));
    EXPECT_EQ(s.set.defines(data).n_elem, 0u);
}
