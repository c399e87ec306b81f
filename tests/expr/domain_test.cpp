/*
 * Checks which data rows feed a function an argument outside its domain. Formulas go through the
 * fixture's simplified and then, with one shared matrix of edge values, to outsideDomain, which
 * returns an entry per offending function with its rows and arguments. The last check uses
 * readsObserved, which marks the rows whose inputs are present.
 */
#include "expr/domain.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "expr/node.hpp"
#include "expression_fixture.hpp"

namespace te = telvo::evaluate;
using expr_test::simplified;

namespace {

const double NA = std::numeric_limits<double>::quiet_NaN();

// x (column 0) runs over the edges of the domains; y (column 1) is 0.5 with
// one missing value.
arma::mat edge_data() {
    arma::mat data(8, 9, arma::fill::zeros);
    data.col(0) = arma::vec{-2, -1, 0, 0.5, 1, 2, NA, -0.5};
    data.col(1) = arma::vec{0.5, 0.5, 0.5, NA, 0.5, 0.5, 0.5, 0.5};
    return data;
}

std::vector<arma::uword> rows_of(const te::domain_miss& m) {
    return std::vector<arma::uword>(m.rows.begin(), m.rows.end());
}

// Each function's own edges: 0 and 1 are inside logit's domain, 0 is
// outside log's but inside sqrt's, -1 is outside log1p's; a missing input is
// no miss.
TEST(Domain, EdgesOfEachFunction) {
    struct row {
        std::string formula;
        te::operations function;
        std::vector<arma::uword> rows;
        // Counts the misses on the low side only. For logit(x) the rows 0, 1, 5 and 7 hold -2, -1,
        // 2 and -0.5, so three of the four are below.
        arma::uword below;
    };
    const arma::mat data = edge_data();
    for (const row& r : {row{"logit(x)", te::op_logit, {0, 1, 5, 7}, 3}, row{"log(x)", te::op_log, {0, 1, 2, 7}, 4},
                         row{"sqrt(x)", te::op_sqrt, {0, 1, 7}, 3}, row{"log1p(x)", te::op_log1p, {0, 1}, 2},
                         row{"asin(x)", te::op_asin, {0, 5}, 1}, row{"logit(x / 2 + 0.5)", te::op_logit, {0, 5}, 1}}) {
        const auto misses = te::outsideDomain(*simplified(r.formula), data);
        ASSERT_EQ(misses.size(), 1u) << r.formula;
        EXPECT_EQ(misses[0].function, r.function) << r.formula;
        EXPECT_EQ(rows_of(misses[0]), r.rows) << r.formula;
        EXPECT_EQ(misses[0].below, r.below) << r.formula;
        EXPECT_EQ(misses[0].inputs.n_elem, r.rows.size()) << r.formula;
    }
    // The recorded input is the function's argument, not x: row 2 has x = 0, so logit receives 2.
    const auto inner = te::outsideDomain(*simplified("logit(x + 2)"), data);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(rows_of(inner[0]), (std::vector<arma::uword>{2, 3, 4, 5, 7}));
    EXPECT_DOUBLE_EQ(inner[0].inputs[0], 2.0);
    EXPECT_TRUE(te::outsideDomain(*simplified("exp(x) + log(y)"), data).empty());
}

// Nested functions are each examined, outer first.
TEST(Domain, NestedFunctionsAndObservedRows) {
    const arma::mat data = edge_data();
    // The inner log sees only positive or missing values and reports nothing. The square root gets
    // log(1) - 1 = -1 in row 0, and negative values in rows 1 and 7 too.
    const auto misses = te::outsideDomain(*simplified("sqrt(log(x + 3) - 1)"), data);
    ASSERT_EQ(misses.size(), 1u);
    EXPECT_EQ(misses[0].function, te::op_sqrt);
    EXPECT_EQ(rows_of(misses[0]), (std::vector<arma::uword>{0, 1, 7}));
    // Here both report: sqrt for the negative x, log for x = 0, where the root is 0.
    EXPECT_EQ(te::outsideDomain(*simplified("log(sqrt(x))"), data).size(), 2u);

    // Only missing inputs clear the flag: y in row 3, x in row 6. Row 0 stays 1 although log(-2)
    // has no value.
    const arma::uvec observed = te::readsObserved(*simplified("log(x) + y"), data);
    EXPECT_EQ(std::vector<arma::uword>(observed.begin(), observed.end()),
              (std::vector<arma::uword>{1, 1, 1, 0, 1, 1, 0, 1}));
}

}  // namespace
