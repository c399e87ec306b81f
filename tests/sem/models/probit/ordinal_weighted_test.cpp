// telvo::sem::OrdinalWeighted built directly with the factory's arguments:
// with unit weights it draws what Ordinal draws; under informative sampling
// its posterior agrees with an independent weighted maximum-likelihood
// probit; it refuses more than two categories and what weighted models
// cannot do.

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/models/probit/ordinal_weighted.hpp"
#include "sem/weights.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::Hierarchy;
using telvo::test::medianOf;
using telvo::test::MockEstimator;
using telvo::test::Weights;

// Column 0 the outcome, then the constant and x. One random intercept per
// level when `random` is set.
template <class Model, class... Extra>
std::unique_ptr<Model> makeProbit(const MockEstimator& parent, const arma::vec& y, const Hierarchy& h,
                                  const bool& random, Extra&&... extra) {
    // Static so that the array outlives the call; each instantiation of the template has its own
    // copy.
    static int priors[2] = {2, 2};
    // Column 1 is the constant, so making it random gives a random intercept. Without it the list
    // is empty and the model has a single level.
    const std::vector<arma::uvec> randomColumns =
        random ? std::vector<arma::uvec>{arma::uvec{1}} : std::vector<arma::uvec>{};
    std::vector<std::vector<estimator::compute>> randomComputes(randomColumns.size());
    // The extra arguments go last, which lets one helper serve both classes: OrdinalWeighted
    // receives its weight record there and Ordinal receives nothing.
    return std::make_unique<Model>(
        &parent, arma::find_nonfinite(y), y, 0u, arma::uvec{1, 2}, std::vector<estimator::compute>{}, randomColumns,
        randomComputes, std::vector<arma::uvec>{}, static_cast<unsigned>(randomColumns.size()), 0u, h.index, priors,
        false, true, std::vector<unsigned>(randomColumns.size(), 1u), std::forward<Extra>(extra)...);
}

// Cluster labels must run from 0 without gaps beyond the maximum, as cl.max() + 1 effects are
// drawn. The effects enter the data even when the fitted model has no random intercept.
arma::mat probitData(const arma::uword& n, const arma::uvec& cl, telvo::Random& rng) {
    arma::mat data(n, 3, arma::fill::ones);
    data.col(2) = rng.randn(static_cast<int>(n), 1);
    const arma::vec u = 0.5 * rng.randn(static_cast<int>(cl.max() + 1), 1);
    const arma::vec z = -0.2 + 0.7 * data.col(2) + u.elem(cl) + rng.randn(static_cast<int>(n), 1);
    // The comparison yields 0 or 1 per row, which is converted to the floating-point outcome.
    // Column 1 keeps its ones as the constant.
    data.col(0) = arma::conv_to<arma::vec>::from(z > 0.0);
    return data;
}

TEST(OrdinalWeighted, UnitWeightsDrawWhatOrdinalDraws) {
    const arma::uword N = 40;
    // Eight clusters of five consecutive rows, by integer division.
    const arma::uvec cl = arma::regspace<arma::uvec>(0, N - 1) / 5;
    for (const bool random : {false, true}) {
        for (const bool withMissing : {false, true}) {
            Hierarchy h(N, random ? std::vector<arma::uvec>{cl} : std::vector<arma::uvec>{});
            // One column of weights per level: two with the random intercept, one without.
            const Weights w(h, arma::ones(N, random ? 2 : 1));
            arma::mat result[2];
            for (int weighted = 0; weighted < 2; ++weighted) {
                // Data and random stream are created anew for each model from the same seeds.
                // Drawing takes the data by mutable reference, so a shared matrix would let the
                // first chain alter what the second one starts from.
                telvo::Random dataRng(401, 0);
                arma::mat data = probitData(N, cl, dataRng);
                // The NaNs must be in place before the model is built, because the helper finds
                // the missing rows from the outcome it is given.
                if (withMissing) data(arma::uvec{2, 17, 33}, arma::uvec{0}).fill(arma::datum::nan);
                telvo::Random stream(402, 1);
                MockEstimator parent(&stream);
                // Held through the base class, so both models run the same loop and the calls
                // reach the weighted versions only through virtual dispatch.
                std::unique_ptr<Ordinal> m;
                if (weighted)
                    m = makeProbit<OrdinalWeighted>(parent, data.col(0), h, random, w.record);
                else
                    m = makeProbit<Ordinal>(parent, data.col(0), h, random);
                // The start values follow the layout of params(): the intercept variance if there
                // is one, the constant 1, two coefficients and the threshold 0.
                m->addStarts(random ? arma::vec{0.5, 1.0, 0.0, 0.0, 0.0} : arma::vec{1.0, 0.0, 0.0, 0.0});
                arma::mat trace;
                for (int t = 0; t < 30; ++t) {
                    m->draw(data);
                    // One column per iteration, stacking the parameters, the 40 latent responses
                    // and the outcome column. With the random intercept that is 5 + 40 + 40 = 85
                    // rows, so a divergence shows even where the parameters still agree.
                    trace = arma::join_rows(trace, arma::join_cols(m->params(), m->yStar, arma::vec(data.col(0))));
                }
                result[weighted] = trace;
            }
            // The tolerance is 0: the weighted model has to use its random numbers in the same
            // order as Ordinal, and unit weights may not change even the last bit of a result.
            EXPECT_TRUE(arma::approx_equal(result[0], result[1], "absdiff", 0.0))
                << (random ? "random intercept" : "single level") << (withMissing ? ", missing" : "");
        }
    }
}

// Informative sampling on the latent residual: cases whose residual is large
// are kept more often, with weight 1 / P(kept). The weighted posterior medians
// agree with the weighted maximum-likelihood probit fitted here by Newton's
// method (to a fraction of a posterior SD: the N(0, 5) prior is negligible at
// n = 3000) and lie near the generating values, while the unweighted
// intercept is far off.
TEST(OrdinalWeighted, InformativeSamplingAgreesWithTheWeightedMaximumLikelihoodProbit) {
    telvo::Random pop(411, 0);
    std::vector<double> yv, xv, wv;
    // Draws from the population until 3000 cases are kept, so the number of rejected cases varies
    // but the sample size does not.
    while (yv.size() < 3000) {
        const double x = pop.randn(1, 1)(0, 0), e = pop.randn(1, 1)(0, 0);
        // The chance of being kept rises with the residual: about 0.40 at e = 0 (weight 2.49) and
        // 0.69 at e = 1 (weight 1.45), but only 0.17 at e = -1 (weight 5.95).
        const double p = 1.0 / (1.0 + std::exp(-(-0.4 + 1.2 * e)));
        // Rejected cases leave no trace in the three vectors, which therefore stay aligned row by
        // row.
        if (pop.runif() >= p) continue;
        yv.push_back(-0.3 + 0.8 * x + e > 0.0 ? 1.0 : 0.0);
        xv.push_back(x);
        wv.push_back(1.0 / p);
    }
    const arma::uword N = yv.size();
    arma::mat data(N, 3, arma::fill::ones);
    data.col(0) = arma::vec(yv);
    data.col(2) = arma::vec(xv);
    Hierarchy h(N, {});
    const Weights w(h, arma::mat(arma::vec(wv)));
    // Taken from the record and not from wv, so that the fit below uses the very numbers the model
    // uses, whatever scale the record keeps them on.
    const arma::vec& c = *w.record.rowWeight;

    // Weighted ML: maximise sum c_i log Phi(q_i x_i'b), q_i = 2 y_i - 1.
    const arma::mat X = data.cols(1, 2);
    // Codes the outcome as -1 or 1, which lets one expression, Phi(q eta), give the probability of
    // either value.
    const arma::vec q = 2.0 * data.col(0) - 1.0;
    arma::vec b(2, arma::fill::zeros);
    // A fixed number of steps without a convergence test: once the gradient vanishes, further
    // steps change nothing. The log-likelihood is concave, so 0 will do as a start.
    for (int it = 0; it < 30; ++it) {
        const arma::vec eta = X * b;
        arma::vec lambda(N);
        for (arma::uword i = 0; i < N; ++i) {
            const double t = q[i] * eta[i];
            // The derivative of log Phi(q eta) in eta, q phi(t) / Phi(t). Phi is written with
            // erfc, which keeps its precision for very negative t. At b = 0 it is 0.399 / 0.5,
            // about 0.8 in size, with the sign of q.
            lambda[i] = q[i] * std::exp(-0.5 * t * t) / std::sqrt(2.0 * M_PI) / (0.5 * std::erfc(-t / std::sqrt(2.0)));
        }
        const arma::vec g = X.t() * (c % lambda);
        // The second derivative of each term is -lambda (lambda + eta), which is negative, so H is
        // negative definite.
        const arma::mat H = -X.t() * arma::diagmat(c % lambda % (lambda + eta)) * X;
        // Subtracting is uphill here, since H is negative definite.
        b -= arma::solve(H, g);
    }

    // Both runs restart the stream from the same seed and differ only in the weights, so the
    // contrast at the end is due to the weighting.
    auto run = [&](const bool weighted) {
        telvo::Random stream(412, 1);
        MockEstimator parent(&stream);
        // Declared before the model so that it is destroyed after it; the model is given the
        // record held inside.
        const Weights unit(h, arma::ones(N, 1));
        auto m = makeProbit<OrdinalWeighted>(parent, data.col(0), h, false, weighted ? w.record : unit.record);
        m->addStarts(arma::vec{1.0, 0.0, 0.0, 0.0});
        arma::mat draws(1500, 2);
        for (arma::uword t = 0; t < 1800; ++t) {
            m->draw(data);
            // The first 300 of the 1800 draws are discarded and the remaining 1500 fill rows 0 to
            // 1499.
            if (t >= 300) draws.row(t - 300) = m->beta.t();
        }
        return draws;
    };
    const arma::mat weighted = run(true);
    const arma::mat unweighted = run(false);
    const arma::vec truth = {-0.3, 0.8};
    for (arma::uword k = 0; k < 2; ++k) {
        const double median = medianOf(weighted.col(k)), sd = arma::stddev(weighted.col(k));
        // The narrow bound compares two fits of the same sample. The one below is wider because
        // the sample itself scatters around the generating values.
        EXPECT_NEAR(median, b[k], 0.25 * sd) << "coefficient " << k;
        EXPECT_NEAR(median, truth[k], 3.0 * sd) << "coefficient " << k;
    }
    // Keeping large residuals more often shifts their mean above 0, and without weights the
    // intercept absorbs that shift. The check fails if the weights have no effect on the model.
    EXPECT_GT(std::abs(medianOf(unweighted.col(0)) - truth[0]), 5.0 * arma::stddev(unweighted.col(0)));
}

TEST(OrdinalWeighted, RefusalsCarryTheirMessages) {
    telvo::Random stream(421, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    const Weights w(h, arma::ones(6, 1));
    arma::mat data(6, 3, arma::fill::ones);
    data.col(0) = arma::vec{0, 1, 2, 1, 0, 2};
    data.col(2) = arma::regspace(0, 5);
    // Three categories: the first draw refuses before anything changes.
    auto three = makeProbit<OrdinalWeighted>(parent, data.col(0), h, false, w.record);
    // Copies taken before the refused draw, to compare with afterwards.
    const arma::vec before = three->params();
    const arma::mat saved = data;
    try {
        three->draw(data);
        ADD_FAILURE() << "three categories drawn";
    } catch (const telvo::error_debug& e) {
        EXPECT_EQ(std::string(e.what()), "Only binary variables for probability weights.");
    }
    // Compared exactly: the refusal has to come before any parameter or data value is written.
    EXPECT_TRUE(arma::approx_equal(three->params(), before, "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(data, saved, "absdiff", 0.0));

    // Recoded to two categories, which the remaining checks need because one of them draws.
    data.col(0) = arma::vec{0, 1, 1, 1, 0, 0};
    auto m = makeProbit<OrdinalWeighted>(parent, data.col(0), h, false, w.record);
    // Like a plain message check, but it also tells user errors from internal ones through the
    // flag. The internal type is caught first, as the second handler would also take it if it were
    // derived from telvo::error.
    auto expectMessage = [](const std::function<void()>& f, const std::string& text, const bool user) {
        try {
            f();
            ADD_FAILURE() << "no error: " << text;
        } catch (const telvo::error_debug& e) {
            EXPECT_FALSE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        } catch (const telvo::error& e) {
            EXPECT_TRUE(user) << text;
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    // Two different requests, for random indicators and for a likelihood of the random effects,
    // share this text.
    const std::string named = "ERROR: Cannot use named random effects with probability weights.";
    expectMessage([&] { m->addIndicator(arma::uvec{3}, estimator::random_indicators); }, named, true);
    expectMessage([&] { m->addLL(new estimator::likelihood(), estimator::random_effects); }, named, true);
    expectMessage([&] { m->addTransform(estimator::transform(nullptr, nullptr, false)); },
                  "ERROR: Cannot perform transformations on OrdinalWeighted Variables.", true);
    expectMessage([&] { m->likelihoodFunc(1u, estimator::random_effects); },
                  "ERROR: Cannot obtain likelihood for OrdinalWeighted variables.", false);
    expectMessage([&] { m->addDist(std::shared_ptr<autosolver::solver<autosolver::normal>>(), computed_term); },
                  "Unable to set autosolver for OrdinalWeighted.", false);
    expectMessage([&] { m->distributionFunc(variance_term); },
                  "Cannot obtain distribution for OrdinalWeighted variables.", false);
    expectMessage([&] { m->distributionFunc(variance_term, autosolver::solution::constant(1, 2)); },
                  "Unable to get autosolver function for OrdinalWeighted.", false);
    expectMessage([&] { m->constraint(parameter_type::residual_correlation, 0, 0); },
                  "Unrecognized constraint for OrdinalWeighted model.", false);
    EXPECT_EQ(m->tuneResults().results.size(), 3u);
    // Start values in the generator's layout: the latent scale stays fixed.
    m->addStarts(arma::vec{2.5, 0.4, -0.2, 0.7});
    // The given 2.5 and 0.7 are ignored in favour of the fixed scale 1 and threshold 0; only the
    // two coefficients are taken over.
    EXPECT_TRUE(arma::approx_equal(m->params(), arma::vec{1.0, 0.4, -0.2, 0.0}, "absdiff", 0.0));
    // The likelihoods of the latent responses: per unit unweighted, in total
    // with the row weights; no marginal likelihood.
    m->draw(data);
    // Evaluated after the draw, with both calls at the same state, so the total must equal the
    // weighted sum of these unit values.
    const arma::vec ll = m->logLikelihood(data, 0);
    EXPECT_NEAR(m->logLikelihood(data), arma::dot(*w.record.rowWeight, ll), 1e-12);
    // One NaN for each of the six units marks the marginal likelihood as unavailable.
    EXPECT_EQ(arma::uvec(arma::find_nan(m->marginal_logLikelihood(data))).n_elem, 6u);
}

// The autosolver terms on the latent scale: a target above the model's level
// sums its cluster's rows with their level-1 weights (with unit weights
// Ordinal's term), a parameter takes the row weights.
TEST(OrdinalWeighted, AutosolverTermsWeightTheirSums) {
    // Clusters of unequal size, two and three rows, so that a mix-up of the clusters changes the
    // result.
    const arma::uvec cl = {0, 0, 1, 1, 1};
    Hierarchy h(5, {cl});
    arma::mat data(5, 3, arma::fill::ones);
    data.col(0) = arma::vec{1, 0, 0, 1, 1};
    // x is constant within each cluster, as befits a predictor that belongs to the upper level.
    data.col(2) = arma::vec{0.5, 0.5, -1, -1, -1};
    telvo::Random stream(431, 1);
    MockEstimator parent(&stream);
    const Weights unit(h, arma::ones(5, 2));
    // Column 0 holds the level-1 weights, which vary within clusters, and column 1 the cluster
    // weights, repeated on each row of a cluster.
    const Weights w(h, arma::join_rows(arma::vec{1, 3, 1, 1, 2}, arma::vec{1, 1, 2, 2, 2}));
    auto ordinal = makeProbit<Ordinal>(parent, data.col(0), h, false);
    auto plain = makeProbit<OrdinalWeighted>(parent, data.col(0), h, false, unit.record);
    auto m = makeProbit<OrdinalWeighted>(parent, data.col(0), h, false, w.record);
    const arma::vec z = {0.8, -0.4, -1.1, 0.3, 0.9};
    // The casts give the three pointers one common type, which the braced list needs. All models
    // get the same coefficients and latent responses, so only the weights can make their terms
    // differ.
    for (Ordinal* model : {ordinal.get(), static_cast<Ordinal*>(plain.get()), static_cast<Ordinal*>(m.get())}) {
        model->beta = {1.0, 2.0};
        model->yStar = z;
    }
    const autosolver::solution x = autosolver::solution::constant(1, 2);
    // One incoming normal per cluster: N(0, 1) and N(0.3, 4).
    const autosolver::normal in(arma::vec{0.0, 0.3}, arma::vec{1.0, 4.0});
    const autosolver::normal a = ordinal->distributionFunc(predictor_term, x, 1)(data, in);
    const autosolver::normal b = plain->distributionFunc(predictor_term, x, 1)(data, in);
    // The sums are formed in different ways, so rounding in the last digits is allowed, unlike in
    // the comparison of the chains.
    EXPECT_TRUE(arma::approx_equal(a.mean, b.mean, "absdiff", 1e-14));
    EXPECT_TRUE(arma::approx_equal(a.variance, b.variance, "absdiff", 1e-14));
    const arma::vec& w1 = *w.record.levelWeights[0];
    // Removes the constant's part, coefficient 1 times 1. The part of x, with coefficient 2, stays
    // in, because x is what the term solves for.
    const arma::vec yB = z - 1.0;
    const autosolver::normal post = m->distributionFunc(predictor_term, x, 1)(data, in);
    for (arma::uword j = 0; j < 2; ++j) {
        const arma::uvec rows = arma::find(cl == j);
        const double u = 2.0 * arma::dot(w1.elem(rows), yB.elem(rows));
        // The precision side counts rows, which equals the sum of the level-1 weights only where
        // these add up to the cluster size. The first cluster gives 4 * 2 * 1 = 8 and variance
        // 1/9, the second 4 * 3 * 4 = 48 and variance 4/49.
        const double v = 4.0 * rows.n_elem * in.variance[j];
        EXPECT_NEAR(post.variance[j], in.variance[j] / (v + 1.0), 1e-12);
        EXPECT_NEAR(post.mean[j], (in.variance[j] * u + in.mean[j]) / (v + 1.0), 1e-12);
    }
    const arma::vec& c = *w.record.rowWeight;
    // An infinite variance stands for a flat prior. The update formula used above would give inf /
    // inf, so the expected result is the weighted least-squares limit. With unit weights it would
    // be 2 * (-4.5) / 20 = -0.45, with variance 1/20.
    const autosolver::normal_1D flat =
        m->distributionFunc(parameter_term, x)(data, autosolver::normal_1D(0.0, arma::datum::inf));
    EXPECT_NEAR(flat.mean, 2.0 * arma::dot(c, yB) / (4.0 * arma::accu(c)), 1e-12);
    EXPECT_NEAR(flat.variance, 1.0 / (4.0 * arma::accu(c)), 1e-12);
}

}  // namespace
}  // namespace telvo::sem
