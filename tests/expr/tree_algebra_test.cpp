/*
 * Tests the symbolic side of expression trees: simplifying, expanding, isolating a term,
 * inverting, comparing and searching. Most tests are tables: a text is parsed, the tree is
 * rewritten in place, and its fully bracketed printed form or its error text is compared. Columns
 * print by index, with x as 0, y as 1, a, b and c as 2 to 4, g as 6 and z as 8. The rewrites are
 * tested singly and then chained to split an expression into coefficient * x + rest. That test and
 * the inverse test also evaluate the results on data, since a correct-looking print does not prove
 * equal values.
 */
#include "expr/node.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expr/error.hpp"
#include "expression_fixture.hpp"

namespace te = telvo::evaluate;
using expr_test::parsed;
using expr_test::tree;

namespace {

// Turns a failure into text, so that a table can hold error messages and printed results in the
// same column.
template <typename F>
std::string message_of(F call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// The target column x; built on first use, after the keyword table exists.
const te::node& x_target() {
    static const te::node column = te::node::data(0);
    return column;
}

struct rewrite_case {
    const char* text;
    const char* expected;  // printed result, or the failure text
};

// Runs one rewrite over a table, with a newly parsed tree for each row so that no row sees the
// changes of another. Parsing happens outside message_of, so a text that does not parse aborts the
// test instead of being taken for an expected failure.
void check_rewrites(const std::vector<rewrite_case>& cases, const std::function<void(te::node&)>& rewrite) {
    for (const rewrite_case& c : cases) {
        const tree t = parsed(c.text);
        const std::string outcome = message_of([&] { rewrite(*t); });
        if (outcome == "no failure") EXPECT_EQ(t->name(), c.expected) << c.text;
        else EXPECT_EQ(outcome, c.expected) << c.text;
    }
}

TEST(TreeAlgebra, Optimize) {
    // Covers neutral elements, equal operands and constant folding. "(x + 0) * 1" needs two rules
    // to reach x. Two rows must stay as they are: uniform(0, 1) has constant arguments, but
    // folding it would replace the draws by one number, and the sum 1 + 1 below `and` is not
    // folded either.
    check_rewrites(
        {
            {"x - 0", "#DATA(0)"},
            {"0 + x", "#DATA(0)"},
            {"x + 0", "#DATA(0)"},
            {"1 * x", "#DATA(0)"},
            {"x * 1", "#DATA(0)"},
            {"0 - x", "(0.0-#DATA(0))"},
            {"x + x", "(2.0*#DATA(0))"},
            {"x * x", "(#DATA(0)^2.0)"},
            {"x - x", "0.0"},
            {"x / x", "1.0"},
            {"x >= x", "1.0"},
            {"x == x", "1.0"},
            {"x > x", "0.0"},
            {"x != x", "0.0"},
            {"#VAR(0) + #VAR(0)", "(2.0*#VAR(0))"},
            {"#VAR(0) - #VAR(0)", "0.0"},
            {"2 * 3 + 1", "7.0"},
            {"log(2)", "0.693147"},
            {"2 * #VAR(0)", "(2.0*#VAR(0))"},
            {"(2 + 3) * #VAR(0)", "(5.0*#VAR(0))"},
            {"uniform(0, 1)", "uniform(0.0, 1.0)"},
            {"x > 0 and 1 + 1", "((#DATA(0)>0.0) and (1.0+1.0))"},
            {"(x + 0) * 1", "#DATA(0)"},
            // A slot to its own power has no simpler form and is kept.
            {"#VAR(0) ^ #VAR(0)", "(#VAR(0)^#VAR(0))"},
            {"(#VAR(0)) ^ (#VAR(0)) + 1", "((#VAR(0)^#VAR(0))+1.0)"},
        },
        [](te::node& t) { t.optimize(); });
}

TEST(TreeAlgebra, ZeroSlotsAndConvertMinus) {
    // Each slot becomes 0.0. A slot times a constant then disappears together with its plus, so x
    // + 2 * #VAR(1) ends as x, but a slot times a column stays as 0.0 * column.
    check_rewrites({{"3 + #VAR(0) * x", "(3.0+(0.0*#DATA(0)))"},
                    {"#VAR(0)", "0.0"},
                    {"x + 2 * #VAR(1)", "#DATA(0)"},
                    {"#VAR(1) * 2 + x", "#DATA(0)"}},
                   [](te::node& t) { t.zero_all_vars(); });
    // A difference becomes a sum with -1 times the right operand, also inside function arguments.
    // Constants are not folded here, hence -1.0*1.0.
    check_rewrites({{"x - y - z", "((#DATA(0)+(-1.0*#DATA(1)))+(-1.0*#DATA(8)))"},
                    {"log(x - 1)", "log((#DATA(0)+(-1.0*1.0)))"}},
                   [](te::node& t) { t.convert_minus(); });
}

TEST(TreeAlgebra, ExpandAndDistribute) {
    // A product is multiplied out only when the bracket contains the target, so x * (a + b) stays.
    // ifelse becomes condition * first + (condition == 0) * second, which holds only if the
    // condition is 0 or 1; a bare column such as g is therefore refused.
    check_rewrites(
        {
            {"ifelse(g > 0, x, 2)", "(((#DATA(6)>0.0)*#DATA(0))+(((#DATA(6)>0.0)==0.0)*2.0))"},
            {"ifelse(g, x, 2)", "ERROR: Cannot negate non logical."},
            {"b * (x + 1)", "((#DATA(0)*#DATA(3))+(1.0*#DATA(3)))"},
            {"(x + 1) * b", "((#DATA(0)*#DATA(3))+(1.0*#DATA(3)))"},
            {"x * (a + b)", "(#DATA(0)*(#DATA(2)+#DATA(3)))"},
            {"b * (c * (x - 1))", "(((#DATA(0)*#DATA(4))*#DATA(3))-((1.0*#DATA(4))*#DATA(3)))"},
        },
        [](te::node& t) { t.expand_multi(&x_target()); });
    const te::node number(2.0);
    EXPECT_EQ(message_of([&] { parsed("x * b")->expand_multi(&number); }), "Can only check for data or variables.");

    // Brings the term that holds x to the left of the top plus and gathers the others on the
    // right: (a + b * x) + c becomes b * x + (c + a). A lone product has nothing to gather and is
    // left alone, but still counts as success.
    check_rewrites(
        {
            {"a + b * x + c", "((#DATA(3)*#DATA(0))+(#DATA(4)+#DATA(2)))"},
            {"b * x", "(#DATA(3)*#DATA(0))"},
            {"c + b * x", "((#DATA(3)*#DATA(0))+#DATA(4))"},
            {"c + (a + b * x)", "((#DATA(3)*#DATA(0))+(#DATA(4)+#DATA(2)))"},
            {"x * x + a", "Can only check with node occuring once."},
        },
        [](te::node& t) { EXPECT_NE(t.distribute_plus(&x_target()), nullptr); });
    // Inside log the target cannot be split off as a term. That is reported by a null result, not
    // by an exception, so callers have to test the pointer.
    EXPECT_EQ(parsed("log(x) + a")->distribute_plus(&x_target()), nullptr);
    EXPECT_FALSE(parsed("b * log(x)")->check_distribute_plus(&x_target()));
    EXPECT_TRUE(parsed("a + (c + b * x)")->check_distribute_plus(&x_target()));
}

TEST(TreeAlgebra, FactorOutAndRemove) {
    {
        const tree t = parsed("(b * x) + c");
        // The returned term belongs to the caller. A 0.0 takes its place in t, so the term plus
        // what remains of t still equals the original expression.
        const tree term(t->factor_out(&x_target()));
        EXPECT_EQ(term->name(), "(#DATA(3)*#DATA(0))");
        EXPECT_EQ(t->name(), "(0.0+#DATA(4))");
    }
    {
        // When the whole tree is the target, the root itself turns into 0.0 and t stays usable.
        const tree t = parsed("x");
        const tree term(t->factor_out(&x_target()));
        EXPECT_EQ(term->name(), "#DATA(0)");
        EXPECT_EQ(t->name(), "0.0");
    }
    // The message about occurring once covers an absent target as well as a repeated one.
    EXPECT_EQ(message_of([] { parsed("a + b")->factor_out(&x_target()); }),
              "Can only check with node occuring once.");

    // In a product the target's factor is dropped, and in a sum its term is. On its own it becomes
    // 1.0, the coefficient of a bare x, which is what the decomposition below relies on.
    check_rewrites(
        {
            {"b * x * c", "(#DATA(3)*#DATA(4))"},
            {"x", "1.0"},
            {"a + x - b", "(#DATA(2)-#DATA(3))"},
            {"b * x + x", "Can only check with node occuring once."},
            {"log(x)", "Cannot remove node."},
        },
        [](te::node& t) { t.remove(x_target()); });
    EXPECT_EQ(message_of([] { parsed("x")->remove(te::node(1.0)); }), "Cannot remove node.");
}

// The autosolver's sequence splits a mean into coefficient * x + rest; both
// parts evaluated over data must rebuild the original expression.
TEST(TreeAlgebra, LinearDecompositionRebuildsTheExpression) {
    // Uniform values between 0 and 1 let the condition g > 0.5 go either way from row to row.
    arma::mat data(6, 9, arma::fill::randu);
    for (const char* text : {"b * (x + 1) + c", "a - 2 * x * b + c * d", "ifelse(g > 0.5, x, 2) * c + a"}) {
        const tree original = parsed(text);
        // The steps below rewrite their tree in place, so they run on a copy and the original
        // stays intact for the final comparison.
        const tree working(original->copy());
        // The order matters: differences become sums, products are opened so that x stands outside
        // brackets, the x term is gathered on one side, and only then can it be cut out.
        working->convert_minus();
        working->expand_multi(&x_target());
        ASSERT_NE(working->distribute_plus(&x_target()), nullptr) << text;
        const tree term(working->factor_out(&x_target()));
        ASSERT_NE(term, nullptr) << text;
        term->remove(x_target());
        // For b * (x + 1) + c the term x * b is reduced to the coefficient b and the rest is worth
        // c + b, so b * x + (c + b) must equal the original in each row.
        const arma::vec rebuilt = term->eval(data) % data.col(0) + working->eval(data);
        EXPECT_TRUE(arma::approx_equal(rebuilt, original->eval(data), "absdiff", 1e-12)) << text;
    }
}

TEST(TreeAlgebra, Inverse) {
    struct row { const char* text; const char* expected; };
    // In the expected texts #DATA(0) stands for the transformed value, not for x. Operations are
    // undone from the outside in: 2 * log(x) + 1 loses the 1, is divided by 2 and then goes
    // through exp. yjt and iyjt swap and keep their parameter, but x in the parameter's place has
    // no inverse.
    const std::vector<row> rows = {
        {"2 * log(x) + 1", "exp(((#DATA(0)-1.0)/2.0))"},
        {"sqrt(x)", "(#DATA(0)^2.0)"},
        {"1 / x", "(1.0/#DATA(0))"},
        {"x / 2", "(2.0*#DATA(0))"},
        {"3 - x", "(3.0-#DATA(0))"},
        {"x - 4", "(#DATA(0)+4.0)"},
        {"x ^ 3", "(#DATA(0)^(1.0/3.0))"},
        {"logit(x)", "sigm(#DATA(0))"},
        {"iphi(x)", "phi(#DATA(0))"},
        {"yjt(x, 0.5)", "iyjt(#DATA(0), 0.500000)"},
        {"iyjt(x, 2)", "yjt(#DATA(0), 2.0)"},
        {"yjt(x)", "iyjt(#DATA(0))"},
        {"x", "#DATA(0)"},
        {"abs(x)", "ERROR: Evaluator cannot solve the inverse function when using absolute values."},
        {"x + y",
         "ERROR: Cannot solve the inverse function when more than one variable or vectorization is present."},
        {"2 + 3", "ERROR: Cannot solve the inverse function when no variables in expression."},
        {"mean(x)", "ERROR: Evaluator cannot solve the inverse function."},
        {"yjt(2, x)", "ERROR: Evaluator cannot solve the inverse function."},
    };
    for (const row& r : rows) {
        const tree t = parsed(r.text);
        std::string outcome;
        // Only te::error is turned into an outcome; any other exception fails the test.
        try {
            outcome = tree(t->inverse())->name();
        } catch (const te::error& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, r.expected) << r.text;
    }

    // The inverse maps the transformed column back to the data.
    arma::mat data(5, 9, arma::fill::zeros);
    // The values are positive because log and sqrt need it and because sqrt(x) ^ 3 can be undone
    // only there.
    data.col(0) = arma::vec{0.1, 0.5, 1, 2, 5};
    for (const char* text : {"2 * log(x) + 1", "yjt(x, 0.3) * 4 - 1", "3 / (x + 1)", "sqrt(x) ^ 3"}) {
        const tree forward = parsed(text);
        const tree backward(forward->inverse());
        // The matrix has a single column, so the inverse must read its input from column 0.
        arma::mat transformed(5, 1);
        transformed.col(0) = forward->eval(data);
        EXPECT_TRUE(arma::approx_equal(backward->eval(transformed), data.col(0), "absdiff", 1e-10)) << text;
    }
}

TEST(TreeAlgebra, EqualityAndQueries) {
    EXPECT_TRUE(*parsed("x + y") == *parsed("y + x"));
    EXPECT_TRUE(*parsed("x * y") == *parsed("y * x"));
    EXPECT_FALSE(*parsed("x - y") == *parsed("y - x"));
    // Children match straight or both crossed, never one of each.
    EXPECT_FALSE(*parsed("x + y") == *parsed("y + y"));
    EXPECT_FALSE(*parsed("x * z") == *parsed("z * z"));
    // A constant on the other side changes the mode, so x + 1 and 1 + x differ.
    EXPECT_FALSE(*parsed("log(x + 1)") == *parsed("log(1 + x)"));
    EXPECT_TRUE(*parsed("x") == *parsed("#DATA(0)"));
    EXPECT_FALSE(*parsed("x") == *parsed("y"));
    EXPECT_TRUE(te::compare(parsed("#VAR(1)").get(), parsed("#VAR(1)").get()));
    EXPECT_FALSE(te::compare(parsed("#VAR(0)").get(), parsed("#DATA(0)").get()));
    // compare() matches columns and slots only; two equal constants do not count as the same.
    EXPECT_FALSE(te::compare(parsed("1").get(), parsed("1").get()));

    const tree chain = parsed("switch(x > 1, a, x > 0, b, c)");
    // The arguments hang below the function's left child as a comma list, so five arguments make
    // four commas.
    EXPECT_EQ(chain->left->n_commas(), 4u);
    EXPECT_EQ(parsed("log(x)")->left->n_commas(), 0u);

    const tree t = parsed("b * x + log(x) * #VAR(2)");
    EXPECT_EQ(t->count(&x_target()), 2);
    EXPECT_TRUE(t->has(&x_target()));
    EXPECT_FALSE(t->has(parsed("y").get()));
    EXPECT_TRUE(t->has(te::op_var));
    EXPECT_FALSE(t->has(te::op_exp));
    EXPECT_FALSE(t->all({te::op_add, te::op_multiply}));
    EXPECT_TRUE(parsed("a * (b + x)")->all({te::op_add, te::op_multiply}));
    // With a node as second argument, all() insists on a single occurrence, and t holds x twice:
    // in the product and inside log.
    EXPECT_EQ(message_of([&] { t->all({te::op_add}, &x_target()); }), "Can only check with node occuring once.");
    EXPECT_TRUE(parsed("a * (b * x)")->all({te::op_multiply}, &x_target()));
    EXPECT_FALSE(parsed("a * log(x)")->all({te::op_multiply}, &x_target()));
    EXPECT_EQ(message_of([] { parsed("x")->all({te::op_multiply}, parsed("2").get()); }),
              "Can only check for data or variables.");

    // replace swaps every occurrence below the node for a copy.
    const tree r = parsed("x * (x + b)");
    // The replacement is a temporary that is gone before name() runs, so the tree has to hold
    // copies of its own.
    r->replace(x_target(), te::node(3.0));
    EXPECT_EQ(r->name(), "(3.0*(3.0+#DATA(3)))");
}

}  // namespace
