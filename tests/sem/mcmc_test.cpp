// The per-chain sampler: cluster hierarchy, cluster structures and sampling
// weights handed to models, the intraclass-correlation screen, the predictor
// models with their predictor sets, start imputations and latent means, the
// level components of fixed covariates, and the read-outs through a
// recording outcome set.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/error.hpp"
#include "data/variable_list.hpp"
#include "chains/chain_group.hpp"
#include "sem/mcmc.hpp"

namespace {

using telvo::data::type;
using telvo::data::variable;

// A variable list over data columns: each entry (column, name, level code, kind).
struct ListBuilder {
    telvo::VariableList list;
    std::shared_ptr<variable> add(std::uint32_t column, const std::string& name, std::uint32_t level, type kind) {
        auto v = std::make_shared<variable>(column, name, level, kind);
        list.variables.push_back(v);
        return v;
    }
    std::shared_ptr<variable> covariate(std::uint32_t column, const std::string& name, std::uint32_t level,
                                        bool fixed = true) {
        auto v = add(column, name, level, type::continuous);
        v->covariate();
        v->fixed(fixed);
        return v;
    }
};

// An outcome set that records the calls the sampler makes and returns
// recognisable blocks.
class RecordingEstimator : public telvo::sem::Estimator {
public:
    void draw(arma::mat& data) override {
        ++draws;
        data(0, 0) += 1.0;
    }
    void tune() override { ++tunes; }
    void tune_check() override { ++checks; }
    arma::vec params() override { return {}; }
    arma::vec params(const arma::mat& data) override { return {data(0, 0), 2.0}; }
    arma::vec params(unsigned) override { return {}; }
    arma::vec computations() override { return {}; }
    std::uint32_t n_params() override { return 2; }
    std::uint32_t n_estimated() override { return 2; }
    std::uint32_t n_params(const arma::mat&) override { return 2; }
    std::uint32_t n_params(unsigned) override { return 0; }
    std::uint32_t n_computations() override { return 0; }
    std::uint32_t n_correlations() override { return 1; }
    std::uint32_t n_defines() override { return 1; }
    void categorize_nominal(arma::mat& out, const arma::mat&) override { out(0, 1) = 42.0; }
    arma::vec logLikelihood(const arma::mat&, int) const override { return {}; }
    double logLikelihood(const arma::mat&) const override { return 0.0; }
    arma::vec computeLL(const arma::mat&, int) const override { return {}; }
    double computeLL(const arma::mat&) const override { return 0.0; }
    telvo::Random* rng() const override { return nullptr; }
    std::vector<telvo::sem::tune_results> acceptance() override { return records; }
    std::uint32_t betas(unsigned) override { return 0; }
    std::vector<double> getMissingPercents() override { return {}; }
    arma::uvec indicators() override { return {0}; }
    arma::mat lagged(const arma::mat& d) override { return block(d, 10); }
    arma::mat latent(const arma::mat& d) override { return block(d, 20); }
    arma::mat residual(const arma::mat& d) override { return block(d, 30); }
    arma::mat predicted(const arma::mat& d) override { return block(d, 40); }
    arma::mat defines(const arma::mat& d) override { return block(d, 50); }
    arma::vec correlations(const arma::mat&) override { return {0.25}; }
    arma::mat descriptives(const arma::mat& data,
                           const std::function<arma::mat(const arma::mat&)>& summary) override {
        return summary(data.col(0).t());
    }
    const arma::cube& likelihood(const arma::mat&) override { return fit; }
    const arma::cube fit = arma::cube(2, 2, 1, arma::fill::ones);

    static arma::mat block(const arma::mat& d, double value) { return arma::mat(d.n_rows, 1, arma::fill::value(value)); }

    int draws = 0, tunes = 0, checks = 0;
    std::vector<telvo::sem::tune_results> records;
};

}  // namespace

TEST(McmcHierarchy, NumbersClustersInIdentifierOrder) {
    // Two levels, identifiers 7, 3, 7, 5 on four rows.
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x", 1);
    const arma::mat D = {{7, 1.0}, {3, 2.0}, {7, 3.0}, {5, 4.0}};
    telvo::sem::Mcmc s(b.list, D, 1234, -1, 0.01);
    EXPECT_EQ(s.nLevels, 2);
    ASSERT_EQ(s.clusterCount.size(), 1u);
    EXPECT_EQ(s.clusterCount[0], 3u);
    EXPECT_TRUE(arma::all(s.rowCluster[1] == arma::Col<arma::uword>{2, 0, 2, 1}));
    EXPECT_TRUE(arma::all(s.firstRow[1] == arma::Col<arma::uword>{1, 3, 0}));
    EXPECT_TRUE(s.rowCluster[0].is_empty());
    EXPECT_TRUE(s.firstRow[0].is_empty());
    EXPECT_EQ(s.levelData.size(), 2u);
    EXPECT_EQ(s.levelData[1].n_rows, 3u);

    const auto rows = s.clusters(1);
    EXPECT_EQ(rows.units, 4);
    ASSERT_EQ(rows.selectors.size(), 1u);
    EXPECT_TRUE(arma::all(arma::uvec(rows.sel(0, 2)) == arma::uvec{0, 2}));
    const auto top = s.clusters(0);
    EXPECT_EQ(top.units, 3);
    EXPECT_TRUE(top.selectors.empty());
    EXPECT_EQ(top.rowClusters.size(), 1u);
    // Every data row's unit at the model's level; none for the data rows.
    ASSERT_NE(top.rowUnits, nullptr);
    EXPECT_TRUE(arma::all(*top.rowUnits == arma::Col<arma::uword>{2, 0, 2, 1}));
    EXPECT_EQ(rows.rowUnits, nullptr);
}

TEST(McmcHierarchy, ASingleLevelRunHasNoSteps) {
    ListBuilder b;
    b.covariate(0, "x", 0);
    const arma::mat D(arma::vec{1.0, 2.0, 4.0});
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    EXPECT_EQ(s.nLevels, 1);
    EXPECT_TRUE(s.unitSel.empty());
    EXPECT_EQ(s.rowCluster.size(), 1u);
    EXPECT_EQ(s.levelData.size(), 1u);
    EXPECT_TRUE(s.levelKeep.empty());
    // A fixed covariate's level component is its deviation from the mean.
    EXPECT_TRUE(arma::approx_equal(s.levelData[0].col(0), arma::vec{-4.0 / 3, -1.0 / 3, 5.0 / 3}, "absdiff", 1e-12));
}

TEST(McmcHierarchy, ThreeLevelsReadTheUpperIdentifierAtEachClustersFirstRow) {
    ListBuilder b;
    b.add(0, "school", 0, type::cluster);
    b.add(1, "class", 1, type::cluster);
    b.covariate(2, "z", 0);  // a level-3 covariate
    // Classes 10, 11 in school 1 and class 12 in school 2; rows out of order.
    const arma::mat D = {{1, 11, 5.0}, {2, 12, 9.0}, {1, 10, 5.0}, {1, 11, 5.0}, {2, 12, 9.0}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    EXPECT_EQ(s.nLevels, 3);
    EXPECT_TRUE(arma::all(s.levelIds == arma::Col<arma::uword>{1, 0})) << "the level-2 identifier first";
    EXPECT_EQ(s.clusterCount[0], 3u);
    EXPECT_EQ(s.clusterCount[1], 2u);
    EXPECT_TRUE(arma::all(s.unitCluster[1] == arma::Col<arma::uword>{0, 0, 1}));
    EXPECT_EQ(s.covLevel[0], 2);
    // The level-3 component: the value at each school's first row minus the mean.
    EXPECT_TRUE(arma::approx_equal(s.levelData[2].col(0), arma::vec{5.0 - 6.6, 9.0 - 6.6}, "absdiff", 1e-12));
    const auto classes = s.clusters(1);
    EXPECT_EQ(classes.units, 3);
    EXPECT_EQ(classes.selectors.size(), 1u);
}

// A later chain takes the hierarchy the first one built: the same tables, not
// copies, so its models point into them; and the level screen of its own
// covariates still runs on them.
TEST(McmcHierarchy, ALaterChainSharesTheFirstChainsHierarchy) {
    ListBuilder b;
    b.add(0, "school", 0, type::cluster);
    b.add(1, "class", 1, type::cluster);
    b.covariate(2, "z", 0);
    const arma::mat D = {{1, 11, 5.0}, {2, 12, 9.0}, {1, 10, 5.0}, {1, 11, 5.0}, {2, 12, 9.0}};
    const arma::Col<arma::uword> ids = telvo::sem::Mcmc::identifierColumns(b.list);
    telvo::sem::Mcmc first(b.list, D, ids, telvo::Random(1, 1), -1, 0.01);
    telvo::sem::Mcmc second(b.list, D, ids, telvo::Random(1, 2), -1, 0.01, &first);
    EXPECT_EQ(second.hierarchy, first.hierarchy);
    EXPECT_EQ(second.observed, first.observed) << "one copy of the data as read";
    EXPECT_EQ(&second.rowSel, &first.rowSel);
    EXPECT_EQ(second.clusters(1).selectors[0], first.clusters(1).selectors[0]);
    EXPECT_TRUE(arma::approx_equal(second.levelData[2].all(), first.levelData[2].all(), "absdiff", 0.0));
    EXPECT_EQ(second.levelData[2].fixedColumns(), first.levelData[2].fixedColumns()) << "one copy of the fixed components";

    // A hierarchy of another number of levels is refused.
    ListBuilder one;
    one.covariate(0, "x", 0);
    const arma::mat flat(2, 1, arma::fill::ones);
    EXPECT_THROW(telvo::sem::Mcmc(one.list, flat, telvo::sem::Mcmc::identifierColumns(one.list), telvo::Random(1, 1),
                                  -1, 0.01, &first),
                 telvo::error_debug);
}

TEST(McmcHierarchy, FourLevelsFailOnTheFirstStructureWithASteps) {
    ListBuilder b;
    b.add(0, "a", 0, type::cluster);
    b.add(1, "b", 1, type::cluster);
    b.add(2, "c", 2, type::cluster);
    b.covariate(3, "x", 3);
    const arma::mat D = {{1, 1, 1, 0.5}, {1, 1, 2, 1.5}, {1, 2, 3, 2.5}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    EXPECT_EQ(s.nLevels, 4);
    try {
        s.clusters(3);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Cannot have more than three levels.");
    }
    EXPECT_NO_THROW(s.clusters(0)) << "the highest level adds no step";
}

TEST(McmcWeights, HandsOutTheNormalisedWeightsByKind) {
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x", 1);
    auto one = b.add(2, "1", 1, type::intercept);
    b.add(3, "w", 1, type::weight);
    const arma::mat D = {{1, 0.1, 1, 1.0}, {1, 0.2, 1, 3.0}, {2, 0.3, 1, 2.0}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    const auto all = s.weights(1);
    ASSERT_EQ(all.levelWeights.size(), 2u);
    EXPECT_NEAR(arma::accu(*all.rowWeight), 3.0, 1e-12);
    const auto upper = s.weights(0);
    ASSERT_EQ(upper.levelWeights.size(), 1u);
    EXPECT_EQ(upper.levelWeights[0], upper.rowWeight);
    EXPECT_EQ(upper.rowWeight, &s.sampWeights.perLevel.back());
    EXPECT_THROW(s.weights(2), telvo::error_debug);
    // The outcome set gets no likelihood cube under sampling weights.
    s.estimator = std::make_unique<RecordingEstimator>();
    EXPECT_EQ(s.getLikelihoods().n_elem, 0u);

    ListBuilder plain;
    plain.covariate(0, "x", 0);
    telvo::sem::Mcmc unweighted(plain.list, arma::mat(arma::vec{1.0, 2.0}), 1, -1, 0.01);
    try {
        unweighted.weights(0);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_STREQ(e.what(), "ERROR: Cannot use sampling weights when none have been set.");
    }

    // Weights without the constant column.
    b.list.variables.erase(std::find(b.list.variables.begin(), b.list.variables.end(), one));
    try {
        telvo::sem::Mcmc broken(b.list, D, 1, -1, 0.01);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "No intercept!");
    }
}

TEST(McmcScreen, DropsHigherLevelComponentsWithoutVarianceShare) {
    // Cluster 1: 0, 2; cluster 2: 2, 2. The between mean square equals the
    // within mean square exactly, so the level-2 variance component is 0.
    const arma::mat D = {{1, 0.0}, {1, 2.0}, {2, 2.0}, {2, 2.0}};
    {
        ListBuilder b;
        b.add(0, "id", 0, type::cluster);
        b.covariate(1, "x", 1);
        telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
        EXPECT_EQ(s.levelKeep[0][0], 0u);
        ASSERT_EQ(s.startVariances[0].size(), 2u);
        EXPECT_DOUBLE_EQ(s.startVariances[0][0], 1.0);
        EXPECT_DOUBLE_EQ(s.startVariances[0][1], 0.0);
    }
    {
        ListBuilder b;
        b.add(0, "id", 0, type::cluster);
        auto x = b.covariate(1, "x", 1);
        x->setCentered(telvo::data::center::group);
        try {
            telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
            ADD_FAILURE() << "no error";
        } catch (const telvo::error& e) {
            EXPECT_STREQ(e.what(),
                         "ERROR: Cannot group mean center the variable \"x\".\n"
                         "       The variable has no higher-level variability.\n");
        }
    }
    // A negative share: dropped when grand-mean centred, kept when group-mean centred.
    const arma::mat N = {{1, 0.0}, {1, 2.0}, {2, 0.0}, {2, 2.0}};
    for (bool group : {false, true}) {
        ListBuilder b;
        b.add(0, "id", 0, type::cluster);
        auto x = b.covariate(1, "x", 1);
        if (group) x->setCentered(telvo::data::center::group);
        telvo::sem::Mcmc s(b.list, N, 1, -1, 0.01);
        // A dropped component's start variance is set to 0.
        EXPECT_DOUBLE_EQ(s.startVariances[0][1], group ? -1.0 : 0.0);
        EXPECT_EQ(s.levelKeep[0][0], group ? 1u : 0u);
    }
    // A clear cluster effect keeps its component; the share is MS-based:
    // within 0.5 and between 2 x 12.5 / 1 = 25 give V1 = 12.25.
    const arma::mat K = {{1, 0.0}, {1, 1.0}, {2, 5.0}, {2, 6.0}};
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x", 1);
    telvo::sem::Mcmc s(b.list, K, 1, -1, 0.01);
    EXPECT_EQ(s.levelKeep[0][0], 1u);
    EXPECT_DOUBLE_EQ(s.startVariances[0][0], 0.5);
    EXPECT_DOUBLE_EQ(s.startVariances[0][1], 12.25);
}

// Three levels: pupils in schools in districts. y varies between districts
// (sd 1.5) and within schools (sd 1) but not between the schools of a
// district; 15 % of its values are missing. Columns d, g, y.
arma::mat districtOnlyData() {
    std::mt19937 engine(20261228);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform;
    const int districts = 40, schools = 4, pupils = 8;
    arma::mat D(districts * schools * pupils, 3);
    arma::uword r = 0;
    for (int d = 0; d < districts; ++d) {
        const double a = 1.5 * normal(engine);
        for (int g = 0; g < schools; ++g)
            for (int i = 0; i < pupils; ++i, ++r) {
                D(r, 0) = d + 1;
                D(r, 1) = d * schools + g + 1;
                D(r, 2) = 1.0 + a + normal(engine);
                if (uniform(engine) < 0.15) D(r, 2) = arma::datum::nan;
            }
    }
    return D;
}

TEST(McmcScreen, EachLevelIsScreenedOnItsOwnShare) {
    const auto screen = [](const arma::mat& D) {
        ListBuilder b;
        b.add(0, "d", 0, type::cluster);
        b.add(1, "g", 1, type::cluster);
        b.covariate(2, "y", 2, false);
        return std::make_unique<telvo::sem::Mcmc>(b.list, D, 7, -1, 0.01);
    };
    // No share between the schools of a district, most of it between the
    // districts: the district level stays, and with it the school level that
    // the predictor model reaches it through.
    const arma::mat D = districtOnlyData();
    auto s = screen(D);
    EXPECT_EQ(s->levelKeep[0][0], 1u) << "the school level";
    EXPECT_EQ(s->levelKeep[1][0], 1u) << "the district level";
    // Schools differ, districts do not (their means are equal): only the
    // district level goes.
    const arma::mat S = {{1, 1, 0.0},  {1, 1, 1.0},  {1, 2, 10.0}, {1, 2, 11.0},
                         {2, 3, 0.0},  {2, 3, 1.0},  {2, 4, 10.0}, {2, 4, 11.0}};
    auto t = screen(S);
    EXPECT_EQ(t->levelKeep[0][0], 1u);
    EXPECT_EQ(t->levelKeep[1][0], 0u);
    EXPECT_DOUBLE_EQ(t->startVariances[0][2], 0.0);

    // The imputations keep the district differences: over the draws, the
    // imputed values correlate with the observed district means as the
    // observed values do; without the district level they would not at all.
    std::map<double, std::pair<double, double>> sums;
    std::vector<arma::uword> missing, observed;
    for (arma::uword r = 0; r < D.n_rows; ++r) {
        if (std::isnan(D(r, 2))) {
            missing.push_back(r);
            continue;
        }
        observed.push_back(r);
        sums[D(r, 0)].first += D(r, 2);
        sums[D(r, 0)].second += 1.0;
    }
    const auto districtMeans = [&](const std::vector<arma::uword>& rows) {
        arma::vec m(rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const auto& sum = sums.at(D(rows[k], 0));
            m[k] = sum.first / sum.second;
        }
        return m;
    };
    const double reference =
        arma::as_scalar(arma::cor(arma::vec(D.col(2)).elem(arma::uvec(observed)), districtMeans(observed)));
    const arma::vec missingMeans = districtMeans(missing);
    for (int i = 0; i < 300; ++i) s->oneRep();
    arma::vec correlations(100);
    for (arma::uword i = 0; i < correlations.n_elem; ++i) {
        for (int k = 0; k < 5; ++k) s->oneRep();
        const arma::mat completed = s->getData();
        correlations[i] =
            arma::as_scalar(arma::cor(arma::vec(completed.col(2)).elem(arma::uvec(missing)), missingMeans));
    }
    EXPECT_NEAR(arma::mean(correlations), reference, 0.1);
}

// Twenty clusters of ten rows: a nominal n (categories 1 2 3, dummy codes in
// columns 2 and 3) and an incomplete continuous x. Category 3 takes two rows
// of every cluster, so its code has no share between the clusters; category 2
// takes from none to 8 rows (varying) or two rows (balanced) of each cluster.
arma::mat nominalScreenData(bool category2Varies) {
    std::mt19937 engine(20261228);
    std::normal_distribution<double> normal;
    const double nan = arma::datum::nan;
    arma::mat D(200, 5);
    for (arma::uword r = 0; r < D.n_rows; ++r) {
        const arma::uword cluster = r / 10, row = r % 10;
        const arma::uword twos = category2Varies ? cluster % 9 : 2;
        const double n = row < 2 ? 3.0 : row < 2 + twos ? 2.0 : 1.0;
        D(r, 0) = static_cast<double>(cluster + 1);
        D(r, 1) = n;
        D(r, 2) = n == 2.0 ? 1.0 : 0.0;
        D(r, 3) = n == 3.0 ? 1.0 : 0.0;
        D(r, 4) = 0.5 * n + normal(engine);
        if (row == 9 && cluster % 3 == 0) D(r, 4) = nan;
    }
    // Two rows of n missing: its codes too.
    D.submat(arma::uvec{15, 47}, arma::uvec{1, 2, 3}).fill(nan);
    return D;
}

TEST(McmcScreen, ANominalVariableKeepsOrLosesALevelWithAllItsCodes) {
    const auto build = [](const arma::mat& D) {
        ListBuilder b;
        b.add(0, "g", 0, type::cluster);
        auto n = b.add(1, "n", 1, type::nominal);
        n->categories = {1.0, 2.0, 3.0};
        n->setDummy(b.add(2, "n.2", 1, type::dummy));
        n->setDummy(b.add(3, "n.3", 1, type::dummy));
        n->covariate();
        n->fixed(false);
        b.covariate(4, "x", 1, false);
        return std::make_unique<telvo::sem::Mcmc>(b.list, D, 3, -1, 0.01);
    };
    const auto keeps = [](const telvo::sem::Mcmc& s, arma::uword column) {
        const arma::uvec at = arma::find(arma::conv_to<arma::uvec>::from(s.covCols) == column);
        return s.levelKeep[0][at(0)];
    };
    // One code varies between the clusters, the other does not: the level
    // stays for both, and the other models read a level component of n that
    // its own model draws.
    auto s = build(nominalScreenData(true));
    EXPECT_EQ(keeps(*s, 2), 1u) << "n.2";
    EXPECT_EQ(keeps(*s, 3), 1u) << "n.3";
    EXPECT_NO_THROW(for (int i = 0; i < 200; ++i) s->oneRep());
    EXPECT_TRUE(s->getData().cols(arma::uvec{1, 4}).is_finite()) << "the imputed n and x";
    // Neither code varies: the level goes for both.
    auto t = build(nominalScreenData(false));
    EXPECT_EQ(keeps(*t, 2), 0u) << "n.2";
    EXPECT_EQ(keeps(*t, 3), 0u) << "n.3";
    EXPECT_NO_THROW(for (int i = 0; i < 50; ++i) t->oneRep());
}

TEST(McmcScreen, AHighestLevelCovariateIsNotScreened) {
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "z", 0);
    const arma::mat D = {{1, 3.0}, {1, 3.0}, {2, 5.0}, {2, 5.0}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    EXPECT_TRUE(s.startVariances[0].empty());
    EXPECT_EQ(s.covLevel[0], 1);
    EXPECT_TRUE(arma::approx_equal(s.levelData[1].col(0), arma::vec{-1.0, 1.0}, "absdiff", 1e-12));
}

TEST(McmcPredictors, ModelsTheCovariatesThatAreNotFixed) {
    // Two levels: x1 (level 1, modelled, one missing value), x2 (level 1,
    // fixed), w (level 2, fixed), z (level 2, modelled).
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x1", 1, false);
    b.covariate(2, "x2", 1);
    b.covariate(3, "w", 0);
    b.covariate(4, "z", 0, false);
    const double nan = arma::datum::nan;
    const arma::mat D = {{1, 0.0, 1.0, 1.0, 2.0}, {1, nan, 2.0, 1.0, 2.0}, {1, 1.0, 0.0, 1.0, 2.0},
                         {2, 5.0, 1.0, 3.0, 7.0}, {2, 6.0, 3.0, 3.0, 7.0}, {2, 7.0, 1.0, 3.0, 7.0}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    ASSERT_EQ(s.predictors.size(), 2u);
    const auto& x1 = *s.predictors[0];
    const auto& z = *s.predictors[1];
    // Predictors of x1: the fixed level-1 x2 within, the level-2 w and z above.
    ASSERT_EQ(x1.xInd.size(), 2u);
    EXPECT_TRUE(arma::all(x1.xInd[0] == arma::uvec{1}));
    EXPECT_TRUE(arma::all(x1.xInd[1] == arma::uvec{2, 3}));
    // z regresses on x1's latent cluster component and on w.
    ASSERT_EQ(z.xInd.size(), 1u);
    EXPECT_TRUE(arma::all(z.xInd[0] == arma::uvec{0, 2}));
    EXPECT_EQ(x1.mLvl, 0u);
    EXPECT_EQ(z.mLvl, 1u);
    EXPECT_TRUE(x1.isMissing);
    EXPECT_FALSE(z.isMissing);

    // The missing cell starts at the mean of the observed values plus the
    // stream's first standard normal draw.
    telvo::Random copy(1, 0, 0.0);
    const double start = 3.8 + copy.normal(copy.engine);
    EXPECT_NEAR(s.data(1, 1), start, 1e-12);
    // The level matrices hold the models' start components.
    EXPECT_TRUE(arma::approx_equal(s.levelData[0].col(0), x1.deviation(0), "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(s.levelData[1].col(3), z.deviation(0), "absdiff", 1e-12));

    // The imputed cell reaches the completed data, the others stay.
    for (int i = 0; i < 5; ++i) s.oneRep();
    const arma::mat completed = s.getData();
    EXPECT_TRUE(std::isfinite(completed(1, 1)));
    EXPECT_DOUBLE_EQ(completed(1, 1), s.data(1, 1));
    EXPECT_DOUBLE_EQ(completed(4, 1), 6.0);
    // Parameters: x1's model (grand mean, within coefficients and variance,
    // between coefficients and variance), then z's.
    EXPECT_EQ(s.getParams().n_elem, s.getCovariateModelNumParams());
    EXPECT_EQ(s.getParams(1).n_elem, x1.numParams());
    EXPECT_EQ(s.getTotalParams(4), z.numParams());
    EXPECT_EQ(s.getParams(2).n_elem, 0u) << "a fixed covariate has no model";
    EXPECT_EQ(s.getTotalParams(2), 0u);
    // Descriptives: one row per predictor model, then one per fixed covariate.
    EXPECT_EQ(s.getDescriptives().n_rows, 4u);

    // Sampling weights refuse unspecified predictor models.
    ListBuilder w;
    w.covariate(0, "x", 0, false);
    w.add(1, "1", 0, type::intercept);
    w.add(2, "w", 0, type::weight);
    try {
        telvo::sem::Mcmc weighted(w.list, arma::mat{{1.0, 1, 1}, {2.0, 1, 2}}, 1, -1, 0.01);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error& e) {
        EXPECT_NE(std::string(e.what()).find("ERROR: Unspecified predictor models are not supported"),
                  std::string::npos);
    }
}

TEST(McmcPredictors, AScreenedLevelLeavesTheModelWithoutItsComponent) {
    // Between mean square equal to the within one: x keeps no level-2 part.
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x", 1, false);
    const arma::mat D = {{1, 0.0}, {1, 2.0}, {2, 2.0}, {2, 2.0}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    ASSERT_EQ(s.predictors.size(), 1u);
    const auto& x = *s.predictors[0];
    EXPECT_EQ(x.level, (std::vector<bool>{false, true}));
    EXPECT_TRUE(x.xInd[1].is_empty());
    EXPECT_FALSE(x.isDeviation(1));
    EXPECT_EQ(x.grandMeanLevel(), 0u);
    EXPECT_NO_THROW(s.oneRep());
}

TEST(McmcPredictors, LatentMeansOfOutcomesAndTheirCentringErrors) {
    // An outcome y with a latent cluster-mean column, and a covariate x.
    // Six clusters of three rows; column 3 is y's latent-mean column.
    arma::mat D(18, 5, arma::fill::zeros);
    for (arma::uword r = 0; r < 18; ++r) {
        D(r, 0) = static_cast<double>(r / 3);
        D(r, 1) = 0.5 * static_cast<double>(r) + (r % 3 == 1 ? 1.0 : 0.0);
        D(r, 2) = static_cast<double>((r * 7) % 5);
        D(r, 4) = 1.0;
    }
    const auto make = [&](telvo::data::center meanCentring, bool withMeans) {
        auto b = std::make_unique<ListBuilder>();
        b->add(0, "id", 0, type::cluster);
        auto y = b->add(1, "y", 1, type::continuous);
        y->outcome();
        // Without latent means, a centred y (its centred copy in column 3)
        // still gets a predictor model.
        if (withMeans) {
            y->setMean(3);
        } else {
            y->setCentered(3, telvo::data::center::grand);
        }
        y->setCenteredMeans(meanCentring);
        b->covariate(2, "x", 1);
        b->add(4, "1", 1, type::intercept);
        return b;
    };
    {
        auto b = make(telvo::data::center::none, true);
        telvo::sem::Mcmc s(b->list, D, 1, -1, 0.01);
        ASSERT_EQ(s.predictors.size(), 1u);
        const auto& y = *s.predictors[0];
        for (const auto& set : y.xInd) EXPECT_TRUE(set.is_empty()) << "an outcome has no predictors";
        EXPECT_FALSE(y.isMissing);
        telvo::ModelList models;
        models.models.emplace_back("y ~ x", b->list, nullptr);
        int priors[2] = {2, 2};
        s.addOutcomes(b->list, models, priors);
        EXPECT_EQ(y.clmCentered, telvo::lm::noc);
        ASSERT_EQ(s.meanCols.size(), 1u);
        EXPECT_TRUE(arma::all(s.meanCols[0] == arma::uvec{3}));
        EXPECT_TRUE(arma::approx_equal(s.data.col(3), y.latentMeans(), "absdiff", 0.0));
        for (int i = 0; i < 3; ++i) s.oneRep();
        EXPECT_TRUE(arma::approx_equal(s.data.col(3), y.latentMeans(), "absdiff", 0.0))
            << "the latent means follow the draws";
    }
    const std::vector<std::tuple<telvo::data::center, bool, std::string>> failures = {
        {telvo::data::center::group, true, "cwc_mean"}, {telvo::data::center::grand, false, "no_mean"}};
    for (const auto& [centring, withMeans, kind] : failures) {
        auto b = make(centring, withMeans);
        telvo::sem::Mcmc s(b->list, D, 1, -1, 0.01);
        telvo::ModelList models;
        models.models.emplace_back("y ~ x", b->list, nullptr);
        int priors[2] = {2, 2};
        if (kind == "cwc_mean") {
            EXPECT_THROW(s.addOutcomes(b->list, models, priors), telvo::error_cwc_mean);
        } else {
            EXPECT_THROW(s.addOutcomes(b->list, models, priors), telvo::error_no_mean);
        }
    }
}

TEST(McmcReadOuts, IterationAndReadOutsGoThroughTheOutcomeSet) {
    ListBuilder b;
    auto y = b.add(0, "y", 0, type::continuous);
    y->outcome();
    b.add(1, "g", 0, type::nominal)->outcome();
    b.add(2, "1", 0, type::intercept);
    b.covariate(3, "x", 0);
    const arma::mat D = {{arma::datum::nan, 1, 1, 0.5}, {2.0, 2, 1, 1.5}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    EXPECT_EQ(s.observed->n_cols, 2u) << "the columns in front of the constant";
    EXPECT_EQ(s.getParams().n_elem, 0u);
    EXPECT_EQ(s.getLikelihoods().n_elem, 0u);
    EXPECT_EQ(s.getNumberCorrelations(), 0u);
    EXPECT_EQ(s.getDescriptives().n_rows, 1u) << "the fixed covariate's row";
    EXPECT_EQ(s.getDescriptives().n_cols, telvo::sem::Mcmc::descr_cols_size);

    auto owned = std::make_unique<RecordingEstimator>();
    RecordingEstimator* est = owned.get();
    s.estimator = std::move(owned);
    s.data(0, 0) = 0.0;  // the outcome set's start value for the missing cell
    s.oneRep();
    s.tune();
    s.tune_check();
    EXPECT_EQ(est->draws, 1);
    EXPECT_EQ(est->tunes, 1);
    EXPECT_EQ(est->checks, 1);
    EXPECT_TRUE(arma::approx_equal(s.getParams(), arma::vec{1.0, 2.0}, "absdiff", 0.0));
    EXPECT_EQ(s.getLikelihoods().n_elem, 4u);
    EXPECT_EQ(s.getNumberCorrelations(), 1u);
    EXPECT_EQ(s.getDescriptives().n_rows, 2u);

    // Imputed outcome cells, the nominal categories, then lagged, latent,
    // residual, predicted and defined columns.
    const arma::mat full = s.getData(true, true, true);
    ASSERT_EQ(full.n_cols, 7u);
    EXPECT_DOUBLE_EQ(full(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(full(0, 1), 42.0);
    EXPECT_TRUE(arma::all(full.row(0).cols(2, 6) == arma::rowvec{10, 20, 30, 40, 50}));
    EXPECT_EQ(s.getData().n_cols, 4u) << "lagged and defined columns only";

    EXPECT_FALSE(s.hasTuningInfo());
    telvo::sem::tune_obj record;
    record.tried = 100;
    record.accepted = 99;
    est->records = {telvo::sem::tune_results{record}};
    EXPECT_TRUE(s.hasTuningInfo());
    EXPECT_TRUE(s.tune_warning());
}

TEST(McmcOutcomes, AnEmptyModelListLeavesTheSamplerWithoutOutcomeSet) {
    ListBuilder b;
    auto x = b.covariate(0, "x", 0);
    x->setCentered(telvo::data::center::grand);
    telvo::sem::Mcmc s(b.list, arma::mat(arma::vec{1.0, 2.0}), 1, -1, 0.01);
    int priors[2] = {2, 2};
    s.addOutcomes(b.list, telvo::ModelList(), priors);
    EXPECT_FALSE(s.estimator);
    EXPECT_TRUE(arma::approx_equal(s.data.col(0), arma::vec{1.0, 2.0}, "absdiff", 0.0))
        << "no centring without an outcome set";
}

TEST(McmcOutcomes, FixedCovariatesAreCentredAsDeclared) {
    // Rows in clusters 1, 1, 2, 2; x at level 1 centred within clusters,
    // z at level 2 centred at the grand mean.
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    auto x = b.covariate(1, "x", 1);
    x->setCentered(telvo::data::center::group);
    auto z = b.covariate(2, "z", 0);
    z->setCentered(telvo::data::center::grand);
    b.add(3, "y", 1, type::continuous)->outcome();
    b.add(4, "1", 1, type::intercept);
    const arma::mat D = {{1, 1.0, 4.0, 0.5, 1}, {1, 3.0, 4.0, 1.5, 1}, {2, 10.0, 8.0, 2.5, 1}, {2, 14.0, 8.0, 0.0, 1}};
    telvo::sem::Mcmc s(b.list, D, 1, -1, 0.01);
    telvo::ModelList models;
    models.models.emplace_back("y ~ x z", b.list, nullptr);
    int priors[2] = {1, 2};
    s.addOutcomes(b.list, models, priors);
    ASSERT_TRUE(s.estimator);
    EXPECT_TRUE(arma::approx_equal(s.data.col(1), arma::vec{-1.0, 1.0, -2.0, 2.0}, "absdiff", 1e-12));
    EXPECT_TRUE(arma::approx_equal(s.data.col(2), arma::vec{-2.0, -2.0, 2.0, 2.0}, "absdiff", 1e-12));
    EXPECT_EQ(s.outcomePriors[0], 1);

    // Within-cluster centring of a highest-level covariate.
    z->setCentered(telvo::data::center::group);
    telvo::sem::Mcmc t(b.list, D, 1, -1, 0.01);
    try {
        t.addOutcomes(b.list, models, priors);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error_cwc& e) {
        EXPECT_NE(std::string(e.what()).find("\"z\""), std::string::npos);
    }
}

TEST(McmcChains, APredictorOnlyRunWithFixedCovariatesRunsThroughTheChainGroup) {
    // Every covariate fixed and no model list: no outcome set and no
    // predictor model, so the chains run and store empty parameter vectors.
    ListBuilder b;
    b.add(0, "id", 0, type::cluster);
    b.covariate(1, "x", 1);
    b.add(2, "1", 1, type::intercept);
    const arma::mat D = {{1, 0.5, 1}, {1, 1.5, 1}, {2, 2.5, 1}};
    chain_group<telvo::sem::Mcmc> g;
    g.threads = 2;
    for (int k = 1; k <= 2; ++k) {
        auto s = std::make_shared<telvo::sem::Mcmc>(b.list, D, telvo::Random(99, k), -1, 0.01);
        int priors[2] = {2, 2};
        s->addOutcomes(b.list, telvo::ModelList(), priors);
        s->secondRng = std::make_shared<telvo::Random>(99, 2 + k, 1.0);
        chain_info p;
        p.burn = 4;
        p.iterations = 3;
        p.chain_number = k;
        p.accumulate_imputations = true;
        p.imputation_numbers = {k};
        p.save_callbacks = {[](const arma::mat& d) { EXPECT_EQ(d.n_cols, 2u); }};
        g.chains.emplace_back(s, p);
    }
    testing::internal::CaptureStdout();
    g.exec();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.iterations().draws[1].n_rows, 0u);
    EXPECT_EQ(g.resid_cor().draws[0].n_rows, 0u);
    EXPECT_TRUE(arma::approx_equal(g.meanImp(), D.cols(0, 1), "absdiff", 1e-12));
    EXPECT_EQ(g.chains[0].descriptives.mean.n_rows, 1u) << "the fixed covariate's summary row";
}

TEST(McmcSimple, RequestsNeedAnOutcomeSet) {
    ListBuilder b;
    b.covariate(0, "x", 0);
    telvo::sem::Mcmc s(b.list, arma::mat(arma::vec{1.0, 2.0}), 1, -1, 0.01);
    s.addSimpleSlopes(telvo::sem::SimpleList());
    EXPECT_TRUE(s.simple.empty());
    telvo::sem::SimpleList requests;
    requests.groups.push_back(telvo::sem::SimpleGroup{{}, 3});
    try {
        s.addSimpleSlopes(requests);
        ADD_FAILURE() << "no error";
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "NO OUTCOME HAS BEEN SPECIFIED!");
    }
    s.estimator = std::make_unique<RecordingEstimator>();
    s.addSimpleSlopes(requests);
    ASSERT_EQ(s.simple.size(), 1u);
    EXPECT_EQ(s.simple[0].model, 3u);
    EXPECT_EQ(s.simpleEstimates().n_elem, 0u);
}
