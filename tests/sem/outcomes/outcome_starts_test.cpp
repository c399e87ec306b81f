// Starting values of one outcome model: the edge table of the variance
// components, residual, intercept and thresholds, and the refusal of an
// outcome without a usable variance.

#include <gtest/gtest.h>

#include <cmath>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/outcomes/start.hpp"
#include "tests/model/model_list_fixture.hpp"

using namespace telvo_test;
using telvo::sem::estimator::cluster;
using telvo::sem::sem::generateStarts;

namespace {

const double missingValue = arma::datum::nan;

// The data matrix of a fixture: one column per registered variable.
arma::mat dataOf(const Fixture& f, unsigned rows) { return arma::mat(rows, f.next, arma::fill::zeros); }

const telvo::Model& modelOf(const telvo::ModelList& list, const std::string& outcome) {
    const telvo::Model* m = list.find(outcome);
    if (m == nullptr) throw std::runtime_error("no model of " + outcome);
    return *m;
}

// Clusters of consecutive rows with the given sizes.
struct Groups {
    explicit Groups(const std::vector<unsigned>& sizes) {
        unsigned n = 0;
        for (unsigned s : sizes) n += s;
        arma::vec ids(n);
        rowCluster.set_size(n);
        unsigned r = 0;
        for (unsigned c = 0; c < sizes.size(); ++c)
            for (unsigned k = 0; k < sizes[c]; ++k, ++r) {
                ids[r] = c + 1;
                rowCluster[r] = c;
            }
        groups = cluster::selector(ids, arma::regspace<arma::vec>(1, sizes.size()));
        count = static_cast<std::uint32_t>(sizes.size());
        units.selectors = {&groups};
        units.unitClusters = {&rowCluster};
        units.rowClusters = {&rowCluster};
        units.clusterCounts = {&count};
        units.units = static_cast<std::int32_t>(n);
    }
    cluster::selector groups;
    arma::uvec rowCluster;
    std::uint32_t count = 0;
    cluster units;
};

cluster rowsOnly(unsigned n) {
    cluster c;
    c.units = static_cast<std::int32_t>(n);
    return c;
}

}  // namespace

TEST(OutcomeStarts, SingleLevelContinuousOutcome) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x"});
    const telvo::Model& m = modelOf(list, "y");
    arma::mat data = dataOf(f, 4);
    data.col(f["y"]->columnIndex) = arma::vec{1, 2, 3, missingValue};
    const double scale = 2.0, offset = 7.0;
    const arma::vec s = generateStarts(m, data, rowsOnly(4), offset, scale);
    // The missing row takes the mean 2: V = var(1, 2, 3, 2) x scale; the
    // residual start takes the scale again.
    const double V = 2.0 / 3.0 * scale;
    ASSERT_EQ(s.n_elem, 3u);
    EXPECT_NEAR(s[0], scale * V, 1e-12);
    EXPECT_NEAR(s[1], 2.0 + offset * std::sqrt(V / 4.0), 1e-12);
    EXPECT_EQ(s[2], 0.0);
}

TEST(OutcomeStarts, GivenAndFixedCoefficients) {
    auto f = makeFixture(false);
    auto list = parseCommand(f, {"y ~ x@0.5 w z"});
    const telvo::Model& mBase = modelOf(list, "y");
    telvo::Model m = mBase;
    // z gets a start value of its own; x is fixed at 0.5.
    m.fixed.back().param.hasStart = true;
    m.fixed.back().param.startValue = 3.0;
    arma::mat data = dataOf(f, 4);
    data.col(f["y"]->columnIndex) = arma::vec{1, 2, 3, 2};
    const arma::vec s = generateStarts(m, data, rowsOnly(4), 1.0, 1.0);
    const double V = 2.0 / 3.0;
    const double shift = std::sqrt(V / 4.0);
    ASSERT_EQ(s.n_elem, 5u);
    EXPECT_NEAR(s[1], 2.0 + shift, 1e-12);
    EXPECT_EQ(s[2], 0.5);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_NEAR(s[4], 3.0 + shift, 1e-12);
}

TEST(OutcomeStarts, TwoLevelAnalysisOfVariance) {
    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x"});
    const telvo::Model& m = modelOf(list, "y");
    ASSERT_EQ(m.levels, 1);
    // Unbalanced clusters (1, 2, 3), (4, 6), (8): cluster means 2, 5, 8, grand
    // mean 4. Average size 2; within SS 2 + 2 + 0 = 4 -> MSW = 4 / ((2 - 1) x 3);
    // between SS = 2 x ((2-4)^2 + (5-4)^2 + (8-4)^2) = 42 -> MSB = 21.
    const Groups g({3, 2, 1});
    arma::mat data = dataOf(f, 6);
    data.col(f["y"]->columnIndex) = arma::vec{1, 2, 3, 4, 6, 8};
    const arma::vec s = generateStarts(m, data, g.units, 0.0, 1.0);
    const double msw = 4.0 / 3.0, msb = 21.0;
    ASSERT_GE(s.n_elem, 3u);
    EXPECT_NEAR(s[0], (msb - msw) / 2.0, 1e-12);  // random intercept variance
    EXPECT_NEAR(s[1], msw, 1e-12);                // residual variance
    EXPECT_NEAR(s[2], 4.0, 1e-12);                // intercept: the observed mean

    // Identical cluster means: a negative between component; both entries
    // become half of the positive total.
    data.col(f["y"]->columnIndex) = arma::vec{0, 1, 2, 0, 2, 1};
    // means 1, 1, 1: MSB 0; within SS 2 + 2 + 0 = 4, MSW 4 / 3; between -2/3.
    const arma::vec t = generateStarts(m, data, g.units, 0.0, 3.0);
    const double half = 0.5 * 3.0 * (-2.0 / 3.0 + 4.0 / 3.0);
    EXPECT_NEAR(t[0], half, 1e-12);
    EXPECT_NEAR(t[1], 3.0 * half, 1e-12);
}

TEST(OutcomeStarts, OrdinalThresholdsAndIntercept) {
    auto f = makeFixture(false);
    auto o = f.add("o", 0, 1);
    o->categories = {1, 2, 3};
    auto list = parseCommand(f, {"o ~ x"});
    const telvo::Model& m = modelOf(list, "o");
    arma::mat data = dataOf(f, 10);
    data.col(o->columnIndex) = arma::vec{1, 1, 2, 2, 2, 3, 3, 3, 3, 3};
    const arma::vec s = generateStarts(m, data, rowsOnly(10), 0.0, 1.0);
    const double t0 = telvo::iPhi(0.2, true);
    ASSERT_EQ(s.n_elem, 5u);
    EXPECT_NEAR(s[1], -t0, 1e-12);  // offset - t0 = 0.8416
    EXPECT_NEAR(s[1], 0.8416, 1e-4);
    EXPECT_EQ(s[3], 0.0);
    EXPECT_NEAR(s[4], telvo::iPhi(0.5, true) - t0, 1e-12);
}

TEST(OutcomeStarts, CountOutcomeCentresOnTheLogVariance) {
    auto f = makeFixture(false);
    auto k = f.add("k", 0, 3);
    auto list = parseCommand(f, {"k ~ x"});
    const telvo::Model& m = modelOf(list, "k");
    arma::mat data = dataOf(f, 5);
    data.col(k->columnIndex) = arma::vec{0, 1, 4, 2, missingValue};
    const arma::vec s = generateStarts(m, data, rowsOnly(5), 2.0, 1.0);
    const double vo = arma::var(arma::vec{0, 1, 4, 2});
    // Residual start, then the intercept at log(var_obs) + offset.
    ASSERT_EQ(s.n_elem, 3u);
    EXPECT_NEAR(s[1], std::log(vo) + 2.0 * std::sqrt(vo / 5.0), 1e-12);
}

TEST(OutcomeStarts, NoUsableVarianceIsRefused) {
    auto f = makeFixture(true);
    auto list = parseCommand(f, {"y ~ x"});
    const telvo::Model& m = modelOf(list, "y");
    auto message = [&](const arma::vec& y, const cluster& units) -> std::string {
        arma::mat data = dataOf(f, y.n_elem);
        data.col(f["y"]->columnIndex) = y;
        try {
            generateStarts(m, data, units, 0.0, 1.0);
        } catch (const telvo::error_debug&) {
            return "internal fault";
        } catch (const telvo::error& e) {
            return e.what();
        }
        return "accepted";
    };
    // A constant outcome; and clusters of one row each, whose within mean
    // square is 0 / 0.
    const Groups pairs({2, 2}), singles({1, 1, 1});
    const std::string refused =
        "ERROR: The observed values of an outcome have no spread to start the sampler from:\n"
        "       the data have too few cases or clusters for the model, or the outcome\n"
        "       does not vary. Please use more cases or a simpler model.";
    EXPECT_EQ(message(arma::vec{3, 3, 3, 3}, pairs.units), refused);
    EXPECT_EQ(message(arma::vec{1, 2, 4}, singles.units), refused);
}

// Schools in one district: the district level has no between-cluster mean
// square, and nothing of it may enter the starts. Its mean square divides by
// a count of 0, and what it divides depends on rounding: with the missing
// case filled by the observed mean, the district mean is the observed mean
// in one order of the schools and differs from it in the last digit in
// another. That residue over 0 was an infinite district component, and as
// the school component is below 0 here, its equal share made the residual
// start infinite. The same schools in any order start alike.
TEST(OutcomeStarts, OneClusterTopLevelIgnoresItsRoundingResidue) {
    Fixture f;
    f.add("1", 0, 5);
    for (const char* name : {"y", "x"}) f.add(name, 2, 0);
    f.add("d", 0, 18);
    f.add("g", 1, 18);
    f.list.update_id();
    auto list = parseCommand(f, {"y ~ x | 0"});
    const telvo::Model& m = modelOf(list, "y");
    ASSERT_EQ(m.levels, 2);

    const Groups schools({3, 3, 3}), district({9});
    const arma::uvec schoolOfDistrict(3, arma::fill::zeros);
    const std::uint32_t one = 1;
    cluster units = schools.units;
    units.selectors.push_back(&district.groups);
    units.unitClusters.push_back(&schoolOfDistrict);
    units.rowClusters.push_back(&district.rowCluster);
    units.clusterCounts.push_back(&one);

    const std::vector<arma::vec> school{{41.7, 99.7, 72.0}, {93.2, 0.0, 12.8}, {30.2, 99.9, missingValue}};
    const auto starts = [&](const std::vector<int>& order) {
        arma::mat data = dataOf(f, 9);
        arma::vec y(9);
        for (int k = 0; k < 3; ++k) y.subvec(3 * k, 3 * k + 2) = school[order[k]];
        data.col(f["y"]->columnIndex) = y;
        return generateStarts(m, data, units, 0.5, 1.0);
    };
    const arma::vec exact = starts({1, 2, 0});   // district mean == observed mean
    const arma::vec residue = starts({2, 1, 0});  // they differ in the last digit
    ASSERT_TRUE(exact.is_finite());
    ASSERT_TRUE(residue.is_finite());
    ASSERT_EQ(exact.n_elem, residue.n_elem);
    for (arma::uword k = 0; k < exact.n_elem; ++k) EXPECT_NEAR(exact[k], residue[k], 1e-9 * std::abs(exact[k])) << k;
}
