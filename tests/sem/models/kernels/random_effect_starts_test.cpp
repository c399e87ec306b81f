// The random effects' start values read on the centred random design: where
// a random slope's variable lies far from 0 the standard normal starts are
// taken as effects of the centred design (the intercept takes -c times the
// slope), elsewhere they stay as drawn; either way once. Their start
// covariance goes with them.

#include <gtest/gtest.h>

#include "sem/models/kernels/random_effects.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::Hierarchy;
using telvo::test::makeNormal;
using telvo::test::MockEstimator;
using telvo::test::NormalArguments;

// A model of y on the constant and x = mean + N(0, 1) over 20 clusters of 5,
// with a random intercept and a random slope of x. Columns: 0 y, 1 the
// constant, 2 x.
struct SlopeModel {
    static constexpr arma::uword J = 20, n = 5, N = J * n;
    arma::mat data;
    Hierarchy h;
    telvo::Random stream;
    MockEstimator parent;
    std::unique_ptr<telvo::sem::Normal> model;

    SlopeModel(double mean, int dataSeed, int chainSeed)
        : data(N, 3, arma::fill::ones),
          h(N, {arma::regspace<arma::uvec>(0, N - 1) / n}),
          stream(chainSeed, 1),
          parent(&stream) {
        telvo::Random dataRng(dataSeed, 0);
        data.col(2) = mean + dataRng.randn(static_cast<int>(N), 1);
        data.col(0) = dataRng.randn(static_cast<int>(N), 1);
        NormalArguments s;
        s.fixed = {1, 2};
        s.random = {arma::uvec{1, 2}};
        s.nLevels = 1;
        s.randomIntercept = {1};
        model = makeNormal(parent, s, h);
    }
};

TEST(RandomEffectStarts, AreReadOnTheCentredDesignWhereASlopeVariableLiesFarFromZero) {
    struct Case {
        double mean;
        bool centred;
    };
    for (const Case c : {Case{0.0, false}, Case{500.0, false}, Case{1e4, true}, Case{-1e7, true}}) {
        SCOPED_TRACE(c.mean);
        SlopeModel f(c.mean, 31, 32);
        const arma::mat& data = f.data;
        const Hierarchy& h = f.h;
        auto& model = f.model;
        const arma::mat starts = model->Us[0];
        const normal_common::Effects e = normal_common::effectsOf(*model, h.rows);
        const arma::mat Z = data.cols(1, 2);
        normal_common::centreStartEffects(e, {Z});
        const double centre = arma::mean(Z.col(1));
        EXPECT_TRUE(arma::approx_equal(model->Us[0].col(1), starts.col(1), "absdiff", 0.0));
        if (c.centred) {
            EXPECT_TRUE(arma::approx_equal(model->Us[0].col(0), starts.col(0) - centre * starts.col(1), "reldiff",
                                           1e-12));
            // The fit of every row is that of the starts on the centred design.
            const arma::vec fit = arma::sum(Z % model->Us[0].rows(h.rows[0]), 1);
            const arma::vec centredFit =
                starts.col(0).eval().rows(h.rows[0]) + (Z.col(1) - centre) % starts.col(1).eval().rows(h.rows[0]);
            EXPECT_LT(arma::abs(fit - centredFit).max(), 1e-6 * std::abs(c.mean));
        } else {
            EXPECT_TRUE(arma::approx_equal(model->Us[0], starts, "absdiff", 0.0));
        }
        // Once: a second call leaves the effects alone.
        const arma::mat once = model->Us[0];
        model->Us[0] += 1.0;
        normal_common::centreStartEffects(e, {Z});
        EXPECT_TRUE(arma::approx_equal(model->Us[0], once + 1.0, "absdiff", 0.0));
    }
}

TEST(RandomEffectStarts, TakeTheirStartCovarianceOntoTheDesignsOwnColumnsWithThem) {
    // The starts of a random intercept and a random slope of x = mean + N(0, 1)
    // drawn from S = diag(0.5, 2): read on the centred design, the effects of
    // the design's own columns u = T u~ (T = [1 -c; 0 1]) have the covariance
    // T S T', and the first draw of the effects must take that as their prior,
    // not S, which asks an intercept at x = 0 to vary by 0.5. A variance that
    // a shared label holds stays as its label starts it.
    struct Case {
        double mean;
        bool held;
        bool moved;
    };
    for (const Case k : {Case{0.0, false, false}, Case{1e4, false, true}, Case{-1e7, false, true},
                         Case{1e4, true, false}}) {
        SCOPED_TRACE(k.mean);
        SCOPED_TRACE(k.held);
        SlopeModel f(k.mean, 41, 42);
        const arma::mat& data = f.data;
        auto& model = f.model;
        const normal_common::Effects e = normal_common::effectsOf(*model, f.h.rows);
        normal_common::startCovariances(e, arma::vec{0.5, 0.0, 2.0});
        if (k.held) model->sharedEffectVariances = {0};
        const arma::mat S = model->Sigma[0], iS = model->iSigma[0];
        const arma::mat Z = data.cols(1, 2);
        normal_common::centreStartEffects(e, {Z});
        if (!k.moved) {
            EXPECT_TRUE(arma::approx_equal(model->Sigma[0], S, "absdiff", 0.0));
            EXPECT_TRUE(arma::approx_equal(model->iSigma[0], iS, "absdiff", 0.0));
            continue;
        }
        const double c = arma::mean(Z.col(1));
        const arma::mat expected = {{0.5 + 2.0 * c * c, -2.0 * c}, {-2.0 * c, 2.0}};
        const arma::mat expectedInverse = {{2.0, 2.0 * c}, {2.0 * c, 2.0 * c * c + 0.5}};
        EXPECT_TRUE(arma::approx_equal(model->Sigma[0], expected, "reldiff", 1e-12));
        EXPECT_TRUE(arma::approx_equal(model->iSigma[0], expectedInverse, "reldiff", 1e-12));
    }
}

}  // namespace
}  // namespace telvo::sem
