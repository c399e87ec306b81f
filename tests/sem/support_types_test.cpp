// Cluster selectors and their dense tables, sampling-weight normalisation,
// likelihood sums, covariate links, computed terms, transformations and
// shared scalar parameters.

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "expr/parser.hpp"
#include "sem/cluster.hpp"
#include "sem/compute.hpp"
#include "sem/covariate_link.hpp"
#include "sem/likelihood.hpp"
#include "sem/parameter_t.hpp"
#include "sem/transform.hpp"
#include "sem/weights.hpp"

namespace {

using telvo::sem::estimator::cluster;

// Copies the column view into a vector of its own, so that the comparisons below have a plain
// vector on both sides.
arma::uvec toU(const arma::subview_col<arma::uword>& v) { return arma::uvec(v); }

TEST(ClusterSelector, MembersByIdentifierValueInTheOrderOfTheValues) {
    // Value 3 is found at rows 1 and 3, value 5 at rows 0 and 2, value 7 at row 4 and value 9
    // nowhere. Each start is the sum of the counts before it (0, 2, 4, 5), so an unmatched value
    // still has a start.
    const cluster::selector s(arma::vec{5, 3, 5, 3, 7}, arma::vec{3, 5, 7, 9});
    EXPECT_EQ(s.start, (std::vector<std::int32_t>{0, 2, 4, 5}));
    EXPECT_EQ(s.count, (std::vector<std::int32_t>{2, 2, 1, 0}));
    EXPECT_TRUE(arma::all(*s.members == arma::uvec{1, 3, 0, 2, 4}));
    EXPECT_TRUE(arma::all(toU(s[1]) == arma::uvec{0, 2}));
    EXPECT_EQ(s[3].n_elem, 0u);  // a value that no identifier matches
    EXPECT_EQ(cluster::selector(arma::vec(), arma::vec{1})[0].n_elem, 0u);
}

// The one-pass grouping against the scan it replaces: for every value in
// turn, every identifier that equals it, ascending. Unordered identifiers, a
// value given twice, a NaN identifier and a NaN value.
TEST(ClusterSelector, GroupsLikeAScanOfEveryValue) {
    arma::arma_rng::set_seed(7);
    // Whole numbers from 0 to 36, so many rows share an identifier and comparing doubles with ==
    // is exact.
    arma::vec ids = arma::floor(arma::randu<arma::vec>(400) * 37.0);
    // NaN equals nothing, itself included: row 5 belongs to no group, and the NaN value at the end
    // has a count of 0.
    ids[5] = arma::datum::nan;
    // Runs down from 40 to 0, so 40 to 37 are values without rows. The 12 joined on below is its
    // second occurrence and must list the same rows again, which puts those rows into the members
    // twice.
    arma::vec values = arma::regspace<arma::vec>(40.0, -1.0, 0.0);
    values = arma::join_cols(values, arma::vec{12.0, arma::datum::nan});
    const cluster::selector s(ids, values);
    ASSERT_EQ(s.count.size(), values.n_elem);
    std::vector<arma::uword> expected;
    for (arma::uword k = 0; k < values.n_elem; ++k) {
        // Compared before this value's rows are appended, so the expected start is the number of
        // members of all earlier values.
        EXPECT_EQ(s.start[k], static_cast<std::int32_t>(expected.size()));
        std::int32_t n = 0;
        for (arma::uword i = 0; i < ids.n_elem; ++i)
            if (ids[i] == values[k]) {
                expected.push_back(i);
                ++n;
            }
        EXPECT_EQ(s.count[k], n) << "value " << values[k];
    }
    EXPECT_TRUE(arma::all(*s.members == arma::uvec(expected)));
}

TEST(ClusterSelector, DenseTableRepeatsTheLastMember) {
    // Filled by hand: cluster 0 has the members 1 and 3, cluster 1 only the member 0.
    cluster::selector s;
    s.start = {0, 2};
    s.count = {2, 1};
    s.members = std::make_shared<arma::uvec>(arma::uvec{1, 3, 0});
    const cluster::iselector t(s);
    EXPECT_EQ(t.maxSize, 2u);
    EXPECT_EQ(t.clusters, 2);
    // The table runs over the clusters first, then over the member positions: position 0 gives 1,
    // 0 and position 1 gives 3, 0, where cluster 1 has run out and repeats its 0.
    EXPECT_TRUE(arma::all(*t.table == arma::uvec{1, 0, 3, 0}));

    cluster c;
    c.selectors = {&s};
    c.iselectors = {&t};
    EXPECT_TRUE(arma::all(toU(c.sel(0, 0)) == arma::uvec{1, 3}));
    // The arguments are level, member position and cluster, so this is the second member of
    // cluster 0. With two arguments, sel takes a cluster and sel_ a member position across all
    // clusters.
    EXPECT_EQ(c.sel(0, 1, 0), 3u);
    EXPECT_EQ(c.sel(0, 0, 1), 0u);
    EXPECT_TRUE(arma::all(toU(c.sel_(0, 1)) == arma::uvec{3, 0}));
    EXPECT_EQ(cluster::iselector(cluster::selector()).maxSize, 0u);
}

// The structure of the data rows of a two-level design: rows 0-2 in cluster
// 0 and rows 3-4 in cluster 1.
struct TwoLevels {
    // The pointers refer to members of this same object, so a copy of rows is usable only while
    // the design it came from lives.
    TwoLevels() {
        rows.selectors = {&level2};
        rows.rowClusters = {&rowCluster};
    }
    cluster::selector level2{arma::vec{1, 1, 1, 2, 2}, arma::vec{1, 2}};
    arma::uvec rowCluster{0, 0, 0, 1, 1};
    cluster rows;
};

TEST(Weights, SingleLevelWeightsSumToTheRowCount) {
    // The weights sum to 8 over 3 rows, so each is multiplied by 3/8: 2 becomes 0.75 and 4 becomes
    // 1.5.
    const telvo::sem::estimator::weights w(cluster(), arma::mat(arma::vec{2, 2, 4}));
    EXPECT_TRUE(arma::approx_equal(w.rowWeights, arma::vec{0.75, 0.75, 1.5}, "absdiff", 1e-15));
    ASSERT_EQ(w.perLevel.size(), 1u);
}

TEST(Weights, TwoLevelNormalisation) {
    const TwoLevels design;
    // Column 0: row weights; column 1: the cluster weight, repeated on its rows.
    const arma::mat W = {{1, 3}, {2, 3}, {3, 3}, {1, 1}, {3, 1}};
    // Row weights are scaled within each cluster to sum to its size: 1, 2, 3 become 0.5, 1, 1.5
    // and 1, 3 become 0.5, 1.5. The cluster weights 3 and 1 are scaled to sum to the two clusters.
    const telvo::sem::estimator::weights w(design.rows, W);
    ASSERT_EQ(w.perLevel.size(), 2u);
    const arma::vec& w1 = w.perLevel[0];
    EXPECT_NEAR(arma::accu(w1.subvec(0, 2)), 3.0, 1e-12);
    EXPECT_NEAR(arma::accu(w1.subvec(3, 4)), 2.0, 1e-12);
    EXPECT_NEAR(w1[1], 1.0, 1e-12);  // 2 * 3 / 6
    EXPECT_TRUE(arma::approx_equal(w.perLevel[1], arma::vec{1.5, 0.5}, "absdiff", 1e-12));
    // The products of the two levels sum to 5.5, so a last factor of 5 / 5.5 brings them back to
    // the row count.
    EXPECT_NEAR(arma::accu(w.rowWeights), 5.0, 1e-12);
    // h = 3 * 1.5 + 2 * 0.5 = 5.5; row 0: 0.5 * 1.5 * 5 / 5.5.
    EXPECT_NEAR(w.rowWeights[0], 0.5 * 1.5 * 5.0 / 5.5, 1e-12);
}

TEST(Weights, RefusedLayouts) {
    const TwoLevels design;
    EXPECT_THROW(telvo::sem::estimator::weights(design.rows, arma::mat(5, 1, arma::fill::ones)), telvo::error_debug);
    try {
        telvo::sem::estimator::weights(cluster(), arma::mat(3, 2, arma::fill::ones));
        FAIL();
    } catch (const telvo::error_debug& e) {
        EXPECT_STREQ(e.what(), "Improper weights.");
    }
    // Three levels are valid input that the weighted models do not support:
    // a user-facing error, not an internal one.
    cluster three = design.rows;
    // The same grouping serves as the third level, and the matrix below has three columns to
    // match, so only the number of levels is left to refuse.
    three.selectors.push_back(&design.level2);
    try {
        telvo::sem::estimator::weights(three, arma::mat(5, 3, arma::fill::ones));
        FAIL();
    } catch (const telvo::error_debug&) {
        FAIL() << "internal error for valid input";
    } catch (const telvo::error& e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("ERROR: ", 0), 0u);
        EXPECT_STREQ(e.what(), "ERROR: Sampling weights support at most two levels.");
    }
}

TEST(Likelihood, SumsCallablesInOrder) {
    telvo::sem::estimator::likelihood ll;
    // Without functions the result is empty, not a zero for each row.
    EXPECT_EQ(ll.logLikelihood(arma::mat(2, 2), 0).n_elem, 0u);
    // At level 1 this doubles column 0, so the rows sum to 2 + 10 = 12 and 4 + 20 = 24.
    ll.functions.push_back([](const arma::mat& d, const int& level) { return arma::vec(d.col(0) * (level + 1)); });
    ll.functions.push_back([](const arma::mat& d, const int&) { return arma::vec(d.col(1)); });
    const arma::mat data = {{1, 10}, {2, 20}};
    EXPECT_TRUE(arma::all(ll.logLikelihood(data, 1) == arma::vec{12, 24}));
    // An empty function is called like the others and throws; it is not skipped.
    ll.functions.emplace_back();
    EXPECT_THROW(ll.logLikelihood(data, 0), std::bad_function_call);
}

TEST(CovariateLink, HandsValuesOnAndRefreshesTheDerivedColumn) {
    telvo::sem::estimator::covariate_link link;
    arma::mat received;
    link.setScore = [&](const arma::mat& m) { received = m; };
    // Reads what setScore stored, so update has to hand the values on before it asks for the
    // derived column. Column 0 has mean 3, which gives -2, -1, 3.
    link.derived = [&] { return arma::mat(received - arma::mean(received.col(0))); };
    link.source = 0;
    link.target = 1;
    link.hasTarget = true;

    arma::mat data = {{1, 0}, {2, 0}, {6, 0}};
    link.update(data);
    EXPECT_TRUE(arma::approx_equal(data.col(1), arma::vec{-2, -1, 3}, "absdiff", 1e-12));

    // One value per unit, read at each unit's first row.
    const arma::uvec firstRows = {0, 2};
    cluster units;
    units.firstRows = &firstRows;
    // Two units would give a derived column of two rows for data of three, so the target is
    // switched off here.
    link.hasTarget = false;
    link.update(data, units);
    EXPECT_TRUE(arma::all(received.col(0) == arma::vec{1, 6}));

    telvo::sem::estimator::covariate_link empty;
    EXPECT_THROW(empty.update(data), std::bad_function_call);
    EXPECT_THROW(empty.setThresholds(arma::mat()), std::bad_function_call);
}

TEST(Compute, CopiesAreDeepAndConvertTakesChargeOfTheTrees) {
    auto terms = telvo::sem::estimator::convert(
        std::vector<telvo::evaluate::node*>{telvo::evaluate::ast("#DATA(0) * 2"), telvo::evaluate::ast("3")});
    ASSERT_EQ(terms.size(), 2u);
    const arma::mat data(arma::vec{1, 4});
    const auto copy = terms[0].copy_node();
    EXPECT_NE(copy.get(), terms[0].node.get());
    EXPECT_TRUE(arma::all(copy->eval(data) == arma::vec{2, 8}));
    EXPECT_TRUE(copy->is_vector);
    EXPECT_FALSE(terms[1].node->is_vector);

    // The empty inner list stays a group of its own, so the second group keeps index 1.
    const auto groups = telvo::sem::estimator::convert(
        std::vector<std::vector<telvo::evaluate::node*>>{{}, {telvo::evaluate::ast("1")}});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].size(), 1u);
}

TEST(Transform, IdentityAndTrees) {
    const telvo::sem::estimator::transform identity;
    EXPECT_TRUE(arma::all(identity.fun(arma::vec{1, 2}) == arma::vec{1, 2}));
    std::unique_ptr<telvo::evaluate::node> forward(telvo::evaluate::ast("log(#DATA(0))"));
    std::unique_ptr<telvo::evaluate::node> inverse(telvo::evaluate::ast("exp(#DATA(0))"));
    const telvo::sem::estimator::transform t(forward.get(), inverse.get(), false);
    const arma::vec x = {1, 2, 5};
    EXPECT_TRUE(arma::approx_equal(t.inv(t.fun(x)), x, "absdiff", 1e-12));
    // The round trip above would also hold if both directions returned their input, so one value
    // is pinned to the logarithm.
    EXPECT_NEAR(t.fun(x)[1], std::log(2.0), 1e-15);
}

TEST(ParameterT, MergeAveragesByCountAndWritesEveryPlace) {
    double a = 0.0, b = 0.0, c = 0.0;
    // The merged value is the mean weighted by the counts: (1 * 1 + 4 * 3) / 4 = 3.25. It is
    // written through the pointers of both sides.
    telvo::sem::estimator::parameterT<double> first(1.0, 1, {&a});
    const telvo::sem::estimator::parameterT<double> second(4.0, 3, {&b, &c});
    first += second;
    EXPECT_DOUBLE_EQ(first.value, 3.25);
    EXPECT_EQ(first.count, 4u);
    EXPECT_EQ(first.places.size(), 3u);
    EXPECT_EQ(a, 3.25);
    EXPECT_EQ(b, 3.25);
    EXPECT_EQ(c, 3.25);

    // Without contributions on either side the value stays and is still written.
    double d = 9.0;
    // Both counts are 0, so a weighted mean would divide by zero. The left value 2 stays and
    // replaces the 9 in d, although d came with the side holding 5.
    telvo::sem::estimator::parameterT<double> none(2.0, 0, {});
    none += telvo::sem::estimator::parameterT<double>(5.0, 0, {&d});
    EXPECT_EQ(none.value, 2.0);
    EXPECT_EQ(d, 2.0);
    // Only the other side counts: its value is taken.
    telvo::sem::estimator::parameterT<double> empty;
    empty += telvo::sem::estimator::parameterT<double>(5.0, 2, {&d});
    EXPECT_EQ(empty.value, 5.0);
}

}  // namespace
