// The Yeo-Johnson wrapper around a normal model on small fixtures: its start
// state, a fixed lambda, an inner expression of the outcome, the Jacobian and
// the prior of lambda's target, the latent output, lambda shared by a label
// and the refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <limits>
#include <memory>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "expr/functions.hpp"
#include "expr/parser.hpp"
#include "sem/constraint.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/yjt.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace {

using telvo::sem::Normal;
using telvo::test::Hierarchy;
using telvo::test::MockEstimator;
using Wrapper = telvo::sem::yjt<Normal>;
namespace estimator = telvo::sem::estimator;

// y in column 0, an intercept column of ones in column 1.
arma::mat fixtureData(const arma::vec& y) {
    arma::mat data(y.n_elem, 2, arma::fill::ones);
    data.col(0) = y;
    return data;
}

std::shared_ptr<Wrapper> wrap(const MockEstimator& parent, const Hierarchy& h) {
    telvo::test::NormalArguments s;
    s.fixed = {1};
    return std::make_shared<Wrapper>(&parent, h.index, std::shared_ptr<Normal>(telvo::test::makeNormal(parent, s, h)));
}

// The transform of a model statement's outcome term, owned by the caller.
struct Statement {
    explicit Statement(const std::string& text)
        : forward(telvo::evaluate::opt_ast(text)), inverse(forward->inverse()) {}
    estimator::transform transform() const { return estimator::transform(forward.get(), inverse.get(), false); }
    std::unique_ptr<telvo::evaluate::node> forward, inverse;
};

}  // namespace

TEST(Yjt, StartsAtLambdaOneAndCountsLambda) {
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    auto w = wrap(parent, h);
    const arma::mat data = fixtureData({-2.0, -0.5, 0.0, 0.3, 1.0, 4.0});
    EXPECT_TRUE(arma::approx_equal(w->model->transformed(data), data.col(0), "absdiff", 1e-12));
    EXPECT_EQ(w->params()[w->params().n_elem - 1], 1.0);
    EXPECT_EQ(w->n_estimated(), w->model->n_estimated() + 1);
    const telvo::sem::tune_results t = w->tuneResults();
    ASSERT_EQ(t.results.size(), w->model->tuneResults().results.size() + 1);
    EXPECT_EQ(t.results.back().kind, 7);
    EXPECT_DOUBLE_EQ(w->lambda_sampler.proposalVariance, 1.0 / 4.0);
    // The identity leaves the wrapper's own transform and lambda in place.
    w->addTransform(estimator::transform());
    EXPECT_EQ(w->n_estimated(), w->model->n_estimated() + 1);
    *w->lambda_node->get() = 0.5;
    EXPECT_DOUBLE_EQ(w->model->transformed(data)[5], (std::sqrt(5.0) - 1.0) / 0.5);
    // The latent output leads with the outcome on the transformed scale.
    EXPECT_TRUE(arma::approx_equal(w->latent(data).col(0), w->model->transformed(data), "absdiff", 0.0));
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] {
             w->addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal>>(),
                        telvo::sem::predictor_term);
         },
         "ERROR: Cannot add distribution for yjt variables."},
        {[&] { w->distributionFuncMV(telvo::sem::predictor_term, telvo::sem::autosolver::solution(), 0); },
         "MVN distribution function not supported for this model."},
        {[&] {
             w->addDist(std::shared_ptr<telvo::sem::autosolver::solver<telvo::sem::autosolver::normal_mv>>(),
                        telvo::sem::predictor_term);
         },
         "Cannot add multivariate solver for this model."},
    };
    for (const auto& [call, message] : refusals) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const telvo::error_debug& e) {
            EXPECT_STREQ(e.what(), message.c_str());
        }
    }
    // Two units leave lambda's proposal variance undefined: a user error.
    Hierarchy two(2, {});
    EXPECT_THROW(wrap(parent, two), telvo::error);
    try {
        wrap(parent, two);
    } catch (const telvo::error_debug&) {
        ADD_FAILURE() << "internal error";
    } catch (const telvo::error&) {
    }
}

TEST(Yjt, AConstantLambdaIsFixedAndMustLieInItsRange) {
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    arma::mat data = fixtureData({-2.0, -0.5, 0.0, 0.3, 1.0, 4.0});
    auto w = wrap(parent, h);
    const Statement fixed("yjt(#DATA(0), 0.5)");
    w->addTransform(fixed.transform());
    EXPECT_EQ(w->n_estimated(), w->model->n_estimated());
    for (int i = 0; i < 5; ++i) w->draw(data);
    EXPECT_EQ(w->params()[w->params().n_elem - 1], 0.5);
    EXPECT_EQ(w->tuneResults().results.back().tried, 0u);
    EXPECT_TRUE(arma::all(arma::abs(w->model->transformed(data) - telvo::evaluate::yjt(data.col(0), 0.5)) < 1e-12));

    for (const char* text : {"yjt(#DATA(0), 2.5)", "yjt(#DATA(0), -0.1)"}) {
        auto outside = wrap(parent, h);
        const Statement s(text);
        try {
            outside->addTransform(s.transform());
            ADD_FAILURE() << text;
        } catch (const telvo::error_debug&) {
            ADD_FAILURE() << "internal error for " << text;
        } catch (const telvo::error& e) {
            EXPECT_NE(std::string(e.what()).find("must lie between 0 and 2"), std::string::npos) << e.what();
        }
    }
}

TEST(Yjt, JacobianAndPriorOfLambdasTarget) {
    // J = sum sign(s) log1p |s| of s = {-3, 0, 2}: -log 4 + 0 + log 3; with
    // the outcome written y - 10 the Jacobian runs over y - 10.
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    Hierarchy h(3, {});
    const arma::mat data = fixtureData({-3.0, 0.0, 2.0});
    auto w = wrap(parent, h);
    *w->lambda_node->get() = 2.0;
    EXPECT_NEAR(arma::accu(w->fitJacobian(data, 0)), std::log(3.0) - std::log(4.0), 1e-14);
    const double inf = std::numeric_limits<double>::infinity();
    for (const double lambda : {0.0, 2.0}) {
        *w->lambda_node->get() = lambda;
        EXPECT_DOUBLE_EQ(w->compute_ll_default(lambda, data), w->compute_ll(lambda, data) - std::log(2.0));
    }
    for (const double lambda : {2.0 + 1e-9, -1e-9}) EXPECT_EQ(w->compute_ll_default(lambda, data), -inf);

    auto shifted = wrap(parent, h);
    const Statement s("yjt(#DATA(0) - 10, #VAR(0))");
    shifted->addTransform(s.transform());
    EXPECT_FALSE(shifted->inner_transform.identity);
    *shifted->lambda_node->get() = 0.5;
    const arma::vec y10 = data.col(0) - 10.0;
    EXPECT_TRUE(arma::approx_equal(shifted->fitJacobian(data, 0), -0.5 * arma::sign(y10) % arma::log1p(arma::abs(y10)),
                                   "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(shifted->model->transformed(data), telvo::evaluate::yjt(y10, 0.5), "absdiff", 1e-12));
}

TEST(Yjt, LambdaSharedByALabelMovesTogetherInsideItsRange) {
    // Two wrappers hand lambda to one shared constraint: neither draws it
    // itself any more, every step writes one value into both nodes, and the
    // shared draw keeps lambda in [0, 2]. A label of one wrapper alone reads
    // its lambda and leaves it drawn by the wrapper.
    telvo::Random stream(5, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    const arma::mat data = fixtureData({-2.0, -0.5, 0.0, 0.3, 1.0, 4.0});
    auto a = wrap(parent, h), b = wrap(parent, h);
    estimator::constraint shared("lam");
    shared += *a->constraint(telvo::sem::parameter_type::yeo_johnson, 0, 1);
    shared += *b->constraint(telvo::sem::parameter_type::yeo_johnson, 0, 1);
    EXPECT_EQ(a->n_estimated(), a->model->n_estimated());
    EXPECT_EQ(b->n_estimated(), b->model->n_estimated());
    ASSERT_EQ(shared.parameter.places.size(), 2u);
    shared.tuning.multiplier = 20.0;
    for (int i = 0; i < 200; ++i) {
        shared.draw(data);
        ASSERT_EQ(a->lambda(), b->lambda());
        ASSERT_GE(a->lambda(), 0.0);
        ASSERT_LE(a->lambda(), 2.0);
    }
    EXPECT_GT(shared.tuning.accepted, 0u);

    auto single = wrap(parent, h);
    const std::shared_ptr<estimator::constraint> piece = single->constraint(telvo::sem::parameter_type::yeo_johnson, 0, 0);
    EXPECT_EQ(piece->ptr(), single->lambda_node->get());
    EXPECT_EQ(piece->active, 0u);
    EXPECT_EQ(single->n_estimated(), single->model->n_estimated() + 1);
}
