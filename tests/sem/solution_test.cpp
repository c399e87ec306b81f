// Autosolver solutions: how a target enters a model's linear predictor, for
// data-column targets (constant and product forms), parameter targets and
// multivariate bundles, with every misuse refused by its fixed text.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "expr/node.hpp"
#include "expr/parser.hpp"
#include "sem/solution.hpp"

namespace {

using telvo::sem::autosolver::computation;
using telvo::sem::autosolver::solution;
namespace te = telvo::evaluate;

std::shared_ptr<te::node> tree(const std::string& text) { return std::shared_ptr<te::node>(te::ast(text)); }

// Columns: 0 the constant, 1 x (the target), 2 z, 3 w.
const arma::mat X = {{1, 0.5, 2.0, -1.0}, {1, -1.0, 0.5, 3.0}, {1, 2.0, -3.0, 0.25}};

TEST(Solution, ProductTermsGiveTheSlopeOfTheTarget) {
    // eta = b0 + b1 x + b2 x z with target x: A = b1 + b2 z, B = -x A.
    const arma::vec beta = {0.3, 1.5, -0.7};
    solution s = solution::product({1}, 1);
    s += computation(tree("#DATA(2)"), 2);
    const arma::vec A = beta[1] + beta[2] * X.col(2);
    EXPECT_TRUE(arma::approx_equal(s.A_vec(X, beta), A, "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(s.B_vec(X, beta), -X.col(1) % A, "absdiff", 1e-14));
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        EXPECT_NEAR(s.A(X.row(i), beta), A[i], 1e-14);
        EXPECT_NEAR(s.B(X.row(i), beta), -X(i, 1) * A[i], 1e-14);
        // The predictor with the target's terms removed is the intercept.
        const double eta = beta[0] + beta[1] * X(i, 1) + beta[2] * X(i, 1) * X(i, 2);
        EXPECT_NEAR(eta + s.B(X.row(i), beta), beta[0], 1e-14);
    }
    EXPECT_FALSE(s.A_constant());  // the cofactor reads a data column
    EXPECT_TRUE(arma::all(s.indicators() == arma::uvec{1}));

    // Without the product term the constant form describes the same target.
    const solution c = solution::constant(1, 1);
    EXPECT_TRUE(arma::approx_equal(c.A_vec(X, beta), arma::vec(3, arma::fill::value(1.5)), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(c.B_vec(X, beta), -1.5 * X.col(1), "absdiff", 1e-15));
    EXPECT_EQ(c.B(X.row(2), beta), -3.0);
    EXPECT_EQ(c.indicator(), 1u);
    EXPECT_TRUE(c.A_constant());

    // The matrix forms: one column per coefficient vector.
    const arma::mat P = arma::join_rows(beta, 2 * beta);
    const arma::mat Am = s.A_mat(X, P);
    EXPECT_TRUE(arma::approx_equal(Am.col(1), s.A_vec(X, 2 * beta), "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(s.B_mat(X, P).col(0), s.B_vec(X, beta), "absdiff", 1e-14));
    EXPECT_EQ(c.A_mat(X, arma::mat(3, 0)).n_cols, 0u);
}

TEST(Solution, ProductWithoutMainEffect) {
    const arma::vec beta = {1, 2, 3};
    solution empty = solution::product({}, 1);
    EXPECT_EQ(empty.A(X.row(0), beta), 0.0);
    EXPECT_TRUE(arma::all(empty.A_vec(X, beta) == 0.0));
    EXPECT_EQ(empty.indicators().n_elem, 0u);
    // A constant cofactor keeps A the same on every row.
    empty += computation(tree("4"), 2);
    EXPECT_TRUE(empty.A_constant());
    EXPECT_TRUE(arma::all(empty.A_vec(X, beta) == 12.0));
    EXPECT_NEAR(empty.B(X.row(1), beta), 12.0, 1e-15);
}

TEST(Solution, ParameterTargetRemovesExactlyItsTerms) {
    // eta = b0 + theta x + b2 (theta z) + theta w, theta = 0.7 held at beta[1]
    // (the coefficient of x) and beta[3] (the coefficient of the w term).
    double theta = 0.7;
    te::value holder;
    holder.bound = &theta;
    std::unique_ptr<te::node> slot(te::ast("#VAR(0)"));
    const arma::vec beta = {0.3, theta, -1.2, theta};

    telvo::sem::autosolver::_parameter_solution s(*slot, arma::uvec{1}, arma::uvec{1});
    auto product = tree("#VAR(0) * #DATA(2)");
    product->register_var(&holder, 0);
    s += computation(product, 2);
    s += computation(tree("#DATA(3)"), 3);

    const arma::vec A = X.col(1) + beta[2] * X.col(2) + X.col(3);
    EXPECT_TRUE(arma::approx_equal(s.A_vec(X, beta), A, "absdiff", 1e-14));
    const arma::vec thetaTerms = theta * X.col(1) + beta[2] * theta * X.col(2) + theta * X.col(3);
    EXPECT_TRUE(arma::approx_equal(s.B_vec(X, beta), -thetaTerms, "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(s.A_vec(X, beta) * theta + s.B_vec(X, beta), arma::vec(3, arma::fill::zeros),
                                   "absdiff", 1e-14));
    EXPECT_TRUE(arma::all(s.indicators() == arma::uvec{1}));
    EXPECT_TRUE(s.A_constant());
    EXPECT_EQ(s.elem(5), &s);

    // Theta inside a function cannot be factored out: the term is kept for
    // B_vec, but no derivative is added.
    EXPECT_ANY_THROW(s += computation(tree("log(#VAR(0))"), 0));
    EXPECT_EQ(s.terms.size(), 3u);
    EXPECT_EQ(s.derivatives.size(), 2u);
}

TEST(Solution, MultivariateBundleSharesItsMembers) {
    solution a = solution::constant(0, 1);
    solution b = solution::product({}, 2);
    const solution m = solution::multivariate({a, solution(), b}, {4, 5});
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.elem(0), a.impl.get());
    EXPECT_EQ(m.elem(1), nullptr);
    EXPECT_TRUE(arma::all(m.indicators() == arma::uvec{4, 5}));
    EXPECT_TRUE(m.A_constant());  // the absent member is skipped
    b += computation(tree("#DATA(0)"), 1);
    EXPECT_FALSE(m.A_constant());  // the member is shared, not copied
    EXPECT_TRUE(solution::multivariate({}, {}).A_constant());
    for (const solution& single : {a, b}) {
        EXPECT_EQ(single.size(), 0u);
        EXPECT_EQ(single.elem(5), single.impl.get());
    }
}

TEST(Solution, MisusesAreRefusedWithTheirTexts) {
    const arma::vec beta = {1, 2};
    std::unique_ptr<te::node> slot(te::ast("#VAR(0)"));
    const telvo::sem::autosolver::_parameter_solution p(*slot, arma::uvec{0}, arma::uvec{1});
    solution c = solution::constant(0, 0);
    const solution prod = solution::product({0}, 0);
    solution m = solution::multivariate({c}, {0});
    const arma::rowvec row = X.row(0);
    const computation term(tree("1"), 0);
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { solution::product({0, 1}, 0); }, "Too long of indicator. Should be length of 1."},
        {[&] { telvo::sem::autosolver::_parameter_solution(*tree("#DATA(0)"), arma::uvec{0, 1}, arma::uvec{0, 1, 2}); },
         "Indicators must be same length."},
        {[&] { telvo::sem::autosolver::_parameter_solution(*tree("#DATA(0)"), arma::uvec{0}, arma::uvec{0}); },
         "Parameter is not correctly set."},
        {[&] { p.A(row, beta); }, "Parameter solution does not have a A"},
        {[&] { p.B(row, beta); }, "Parameter solution does not have a B"},
        {[&] { p.indicator(); }, "Parameter solution does not have a single indicator."},
        {[&] { c += term; }, "Constant solution does not have computations."},
        {[&] { prod.indicator(); }, "Product solution does not have a single indicator."},
        {[&] { m.A(row, beta); }, "Multivariate solution does not have a A"},
        {[&] { m.B(row, beta); }, "Multivariate solution does not have a B"},
        {[&] { m.A_vec(X, beta); }, "Multivariate solution does not have a A_vec"},
        {[&] { m.B_vec(X, beta); }, "Multivariate solution does not have a B_vec"},
        {[&] { m.A_mat(X, arma::mat(beta)); }, "Multivariate solution does not have a A_mat"},
        {[&] { m.B_mat(X, arma::mat(beta)); }, "Multivariate solution does not have a B_mat"},
        {[&] { m += term; }, "Multivariate solution does not have computations."},
        {[&] { m.indicator(); }, "Multivariate solution does not have a single indicator."},
    };
    for (const auto& [call, text] : cases) {
        try {
            call();
            ADD_FAILURE() << "no error for " << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

}  // namespace
