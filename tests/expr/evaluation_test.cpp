/*
 * Checks the values and failures of parsed expression trees, evaluated either over the rows of a
 * matrix or as a single number. Tables of expression text and expected results cover the ordinary
 * cases, and a helper turns exceptions into strings so that failures can be compared the same way.
 * The later tests bind variable slots to value holders and show that trees read them at evaluation
 * time. They also check what copies of nodes and of transform pairs share or duplicate.
 */
#include "expr/node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expr/error.hpp"
#include "expression_fixture.hpp"

namespace te = telvo::evaluate;
using expr_test::parsed;
using expr_test::simplified;

namespace {

const double NA = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Columns in the order of the fixture's names: x, y, a, b, c, d, g, id, z.
arma::mat sample_data() {
    arma::mat data(4, 9, arma::fill::zeros);
    data.col(0) = arma::vec{1, 2, NA, 4};       // x
    data.col(1) = arma::vec{2, 0, 5, 1};        // y
    data.col(7) = arma::vec{1, 1, 2, 2};        // id
    data.col(8) = arma::vec{NA, NA, NA, NA};    // z
    return data;
}

// A missing value never equals itself, so an expected NaN is tested with isnan. The size check is
// an ASSERT because the loop indexes actual by the length of expected; it leaves this helper only,
// not the calling test.
void expect_column(const arma::vec& actual, const std::vector<double>& expected, const std::string& what) {
    ASSERT_EQ(actual.n_elem, expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) EXPECT_TRUE(std::isnan(actual[i])) << what << " row " << i;
        else EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << " row " << i;
    }
}

TEST(Evaluation, RowByRow) {
    // With y = 2, 0, 5, 1 the mean is 2 and the squared deviations add up to 14, so sd divides by
    // 3, one less than the row count. Grouped by id, the pairs 2, 0 and 5, 1 have means 1 and 3
    // and variances 2 and 8.
    const arma::mat data = sample_data();
    struct row { const char* text; std::vector<double> expected; };
    // Missing x in row 2 makes arithmetic and comparisons missing, and also "or" when its other
    // side is true. A missing condition makes ifelse and switch missing. By contrast mean(x) is
    // missing in every row, while max, min and median skip the gap: the median of 1, 2, 4 is 2.
    // With nothing observed, max gives -inf and min inf. The two-argument max and min take the
    // value that is present.
    const std::vector<row> rows = {
        {"x + 1", {2, 3, NA, 5}},
        {"1 - x", {0, -1, NA, -3}},
        {"x / y", {0.5, inf, NA, 4}},
        {"x * y + 2 * 3", {8, 6, NA, 10}},
        {"x ^ 2", {1, 4, NA, 16}},
        {"x > 1", {0, 1, NA, 1}},
        {"1 < x", {0, 1, NA, 1}},
        {"x == y", {0, 0, NA, 0}},
        {"x != 1", {0, 1, NA, 1}},
        {"x > 1 or y > 1", {1, 1, NA, 1}},
        {"x > 1 and y > 0", {0, 0, NA, 1}},
        // One constant side of and/or is spread over the rows; vec of a
        // column is the column.
        {"y and 1", {1, 0, 1, 1}},
        {"0 or x", {1, 1, NA, 1}},
        {"vec(y)", {2, 0, 5, 1}},
        {"log(y + 1)", {std::log(3.0), 0, std::log(6.0), std::log(2.0)}},
        {"exp(1)", {std::exp(1.0), std::exp(1.0), std::exp(1.0), std::exp(1.0)}},
        {"abs(-1 * y)", {2, 0, 5, 1}},
        {"sqrt(y)", {std::sqrt(2.0), 0, std::sqrt(5.0), 1}},
        {"mean(x)", {NA, NA, NA, NA}},
        {"mean(y)", {2, 2, 2, 2}},
        {"center(x)", {NA, NA, NA, NA}},
        {"center(y)", {0, -2, 3, -1}},
        {"sd(y)", {std::sqrt(14.0 / 3), std::sqrt(14.0 / 3), std::sqrt(14.0 / 3), std::sqrt(14.0 / 3)}},
        {"max(x)", {4, 4, 4, 4}},
        {"min(x)", {1, 1, 1, 1}},
        {"max(z)", {-inf, -inf, -inf, -inf}},
        {"min(z)", {inf, inf, inf, inf}},
        {"max(x, 0)", {1, 2, 0, 4}},
        {"min(x, 3)", {1, 2, 3, 3}},
        {"median(x)", {2, 2, 2, 2}},
        {"median(y)", {1.5, 1.5, 1.5, 1.5}},
        {"clmn(y, id)", {1, 1, 3, 3}},
        {"mean(y, id)", {1, 1, 3, 3}},
        {"clsd(y, id)", {std::sqrt(2.0), std::sqrt(2.0), std::sqrt(8.0), std::sqrt(8.0)}},
        {"center(y, id)", {1, -1, 2, -2}},
        {"stand(y, id)", {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 2 / std::sqrt(8.0), -2 / std::sqrt(8.0)}},
        {"ismissing(x)", {0, 0, 1, 0}},
        {"missing(y > 1, y)", {NA, 0, NA, 1}},
        {"ifelse(x > 1, 1, 0)", {0, 1, NA, 1}},
        {"ifelse(y > 1, x, y)", {1, 0, NA, 1}},
        {"ifelse(y > 1, 7, y)", {7, 0, 7, 1}},
        {"switch(y > 1, 2, y > 0, 1, 0)", {2, 0, 2, 1}},
        {"switch(x > 1, 2, x > 0, 1, 0)", {1, 2, NA, 2}},
        {"yjt(y, 1)", {2, 0, 5, 1}},
        {"iyjt(yjt(y, 0.5), 0.5)", {2, 0, 5, 1}},
        {"vec(2)", {2, 2, 2, 2}},
        {"_pi", {3.141592653589793, 3.141592653589793, 3.141592653589793, 3.141592653589793}},
        {"phi(0 * y)", {0.5, 0.5, 0.5, 0.5}},
        {"iphi(y / 10)", {-0.8416212335729143, -inf, 0, -1.2815515655446004}},
        {"sigm(0 * y)", {0.5, 0.5, 0.5, 0.5}},
        {"logit(y / 10)", {std::log(0.25), -9.21, 0, std::log(1.0 / 9)}},
    };
    for (const row& r : rows) expect_column(parsed(r.text)->eval(data), r.expected, r.text);
}

TEST(Evaluation, Scalars) {
    struct row { const char* text; double expected; };
    // These trees are evaluated without a matrix. A switch takes the first true condition, so 1 >
    // 2 is passed over and 2 > 1 yields 6. Comparing 0 / 0 with 1 gives a missing value, where a
    // plain C++ comparison would give false.
    const std::vector<row> rows = {
        {"2 ^ 3", 8},
        {"1 + 2 * 3", 7},
        {"ifelse(1 > 0, 2, 3)", 2},
        {"ifelse(1 > 2, 2, 3)", 3},
        {"switch(1 > 2, 5, 2 > 1, 6, 7)", 6},
        {"switch(1 > 2, 5, 2 > 3, 6, 7)", 7},
        {"yjt(3, 0)", std::log(4.0)},
        {"iyjt(2, 1)", 2},
        {"logit(1)", 9.21},
        {"1 > 0 and 0 > 1", 0},
        {"1 > 0 or 0 > 1", 1},
        {"(0 / 0) == 1", NA},
        {"phi(0)", 0.5},
    };
    for (const row& r : rows) {
        const double value = parsed(r.text)->eval();
        if (std::isnan(r.expected)) EXPECT_TRUE(std::isnan(value)) << r.text;
        else EXPECT_DOUBLE_EQ(value, r.expected) << r.text;
    }
}

TEST(Evaluation, FailuresByKind) {
    const arma::mat data = sample_data();
    // Parsing happens inside the try as well, so a failure at either stage ends up as text. The
    // "debug: " prefix keeps the two exception types apart in the comparisons.
    auto message_of = [&](const char* text, bool rows) -> std::string {
        try {
            const auto tree = parsed(text);
            if (rows) tree->eval(data);
            else tree->eval();
        } catch (const te::error_debug& e) {
            return std::string("debug: ") + e.what();
        } catch (const te::error& e) {
            return e.what();
        }
        return "no failure";
    };
    const std::string parse_fault = "debug: Evaluator failed to properly parse computation.";
    EXPECT_EQ(message_of("mean(x, id, z)", true), "ERROR: Function has too many inputs.");
    EXPECT_EQ(message_of("median(x, y)", true), "ERROR: Function has too many inputs.");
    EXPECT_EQ(message_of("1, 2", true), "ERROR: Function has too many inputs.");
    EXPECT_EQ(message_of("ifelse(x, 1, 0)", true),
              "ERROR: The \"ifelse\" function requires logical statement as first input.");
    EXPECT_EQ(message_of("missing(x, y)", true),
              "ERROR: The \"missing\" function requires logical statement as first input.");
    EXPECT_EQ(message_of("switch(x, 1, 0)", true),
              "ERROR: Function \"switch\" requires the following form:\n"
              "       switch(logical 1, value 1, logical 2, value 2, ..., default value)");
    // y holds 2 and 5, which are outside the range; the row table passes y / 10 instead, whose 0
    // is accepted and gives -inf.
    EXPECT_EQ(message_of("iphi(y)", true), "ERROR: 'iphi' inputs must be between 0 and 1.");
    EXPECT_EQ(message_of("uniform(0, 1)", true), "debug: RNG not set.");
    EXPECT_EQ(message_of("bernoulli(0.5)", true), "debug: RNG not set.");
    EXPECT_EQ(message_of("yjt(x)", true), parse_fault);
    // A power of two constants must be simplified before row-wise evaluation.
    EXPECT_EQ(message_of("2 ^ 3", true), parse_fault);
    // A column has no value without a matrix, so the evaluation that takes no data must refuse it.
    EXPECT_EQ(message_of("x + 1", false), parse_fault);
    EXPECT_EQ(message_of("mean(y)", false), parse_fault);
    // Column indices start at 0, so with nine columns 8 is the last valid one and 9 the first to
    // fail.
    EXPECT_EQ(message_of("#DATA(9)", true), "debug: Column 9 is beyond the 9 columns of the data.");
    EXPECT_EQ(message_of("#VAR(2)", false), "debug: Variable not set.");
    // message_of keeps only the text of an exception, so the name of the unbound slot has to be
    // read from a direct catch.
    try {
        parsed("#VAR(2) + 1")->eval();
        ADD_FAILURE();
    } catch (const te::error_debug_var& e) {
        EXPECT_EQ(e.variable, "#VAR(2)");
    }
    te::node plain(1.0);
    EXPECT_THROW(plain.get(), te::error_debug);
    EXPECT_THROW(plain.set(nullptr), te::error_debug);
}

TEST(Evaluation, BoundSlotsFollowTheirValues) {
    const arma::mat data = sample_data();
    auto tree = parsed("#VAR(0) * y + #VAR(1)");
    te::value slope;
    double current = 3.0;
    // One holder points at an outside double, the other uses its own stored number. Both must stay
    // alive while a tree bound to them is evaluated.
    slope.set(&current);
    te::value intercept;
    intercept.stored = 0.5;
    EXPECT_TRUE(tree->register_var(&slope, 0));
    EXPECT_TRUE(tree->register_var(&intercept, 1));
    // The result tells whether the tree contains a slot with that index; there is no slot 5 here.
    EXPECT_FALSE(tree->register_var(&intercept, 5));
    expect_column(tree->eval(data), {6.5, 0.5, 15.5, 3.5}, "bound");
    // Writing to the double is enough, with no new registration: row 0 goes from 3 * 2 + 0.5 = 6.5
    // to -1 * 2 + 0.5 = -1.5.
    current = -1.0;
    expect_column(tree->eval(data), {-1.5, 0.5, -4.5, -0.5}, "rebound");

    // A copy shares the bindings.
    const std::unique_ptr<te::node> copied(tree->copy());
    expect_column(copied->eval(data), {-1.5, 0.5, -4.5, -0.5}, "copy");
    EXPECT_EQ(slope.get(), &current);
    // A holder that was never pointed elsewhere gives the address of its own number.
    EXPECT_EQ(intercept.get(), &intercept.stored);
    EXPECT_EQ(intercept.name(), "0.500000");
    EXPECT_EQ(slope.name(), "-1.0");

    // A slot whose index is held by a value node keeps that index in copies.
    te::value* index = new te::value;
    index->stored = 4;
    te::node slot(te::CMD::VAR, index);
    EXPECT_TRUE(slot.register_var(&slope, 4));
    const std::unique_ptr<te::node> slot_copy(slot.copy());
    EXPECT_EQ(slot_copy->name(), "#VAR(4)");
    // The copy was made after binding, so it reads -1 through slope as well as keeping index 4.
    EXPECT_DOUBLE_EQ(slot_copy->eval(), -1.0);
    // Copying a value holder gives a constant of its current value.
    const te::node frozen(&slope);
    EXPECT_EQ(frozen.op, te::op_scalar);
    EXPECT_DOUBLE_EQ(frozen.number, -1.0);
    te::node assigned(0.0);
    assigned = *slot_copy;
    EXPECT_EQ(assigned.name(), "#VAR(4)");

    // Both occurrences of a slot are bound.
    auto twice = parsed("#VAR(0) + #VAR(0) * 2");
    EXPECT_TRUE(twice->register_var(&slope, 0));
    // Both places read -1, giving -1 + -1 * 2 = -3; had only the first been bound, evaluation
    // would fail on the other.
    EXPECT_DOUBLE_EQ(twice->eval(), -3.0);
}

TEST(Evaluation, DataNodesCopiesAndPairs) {
    const te::node column = te::node::data(3);
    EXPECT_EQ(column.op, te::op_data);
    EXPECT_TRUE(column.is_vector);
    EXPECT_EQ(column.mode, 2);
    EXPECT_EQ(column.name(), "#DATA(3)");

    const te::pair empty;
    EXPECT_TRUE(empty.identity);
    EXPECT_EQ(empty.forward, nullptr);
    // The calls to release hand the raw trees over, so the fixture's smart pointers no longer
    // delete them.
    te::pair transform(parsed("log(x)").release(), parsed("exp(x)").release(), false);
    const te::pair copied(transform);
    // Copying a pair duplicates its trees: the pointers differ while the printed formulas agree.
    EXPECT_NE(copied.forward, transform.forward);
    EXPECT_EQ(copied.forward->name(), "log(#DATA(0))");
    EXPECT_EQ(copied.inverse->name(), "exp(#DATA(0))");
    EXPECT_FALSE(copied.identity);
}

}  // namespace
