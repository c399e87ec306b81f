// telvo::sem::Nominal built with the factory's arguments: its equality with
// the binary logistic model for two categories, its offsets, probabilities,
// decoding and messages, and its draw against an independent multinomial
// maximum-likelihood fit and the agreement of its two imputation paths.

#include <cmath>
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "sem/likelihood.hpp"
#include "sem/models/polya_gamma/nominal.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/polya_gamma/pg_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::Hierarchy;
using telvo::test::MockEstimator;

// The refusal test compares whole strings, this text followed by the reason, so a changed space or
// line break here makes it fail.
const std::string notice =
    "ERROR: Nominal outcome models are currently experimental\n"
    "       with limited functionality. The following error was\n"
    "       triggered:\n"
    "         ";

// Columns: 0 the category value, 1 the constant, 2 x, then the K - 1 dummy codes.
std::unique_ptr<Nominal> makeNominal(const MockEstimator& parent, const Hierarchy& h, const arma::uword& K,
                                     const arma::uvec& missing = arma::uvec()) {
    int priors[2] = {2, 2};
    const arma::vec values = arma::regspace(1.0, static_cast<double>(K));
    // K = 3 gives columns 3 and 4, K = 2 column 3 alone. K has to be at least 2: with K = 1 the
    // end would be 2, below the start, and regspace would count down to {3, 2}.
    const arma::uvec dummies = arma::regspace<arma::uvec>(3, 3 + K - 2);
    return std::make_unique<Nominal>(&parent, missing, arma::uvec{0}, values, dummies, arma::uvec{1, 2},
                                     std::vector<estimator::compute>{}, std::vector<arma::uvec>{},
                                     std::vector<std::vector<estimator::compute>>{}, std::vector<arma::uvec>{}, 0u,
                                     0u, h.index, priors, false, true, std::vector<unsigned>{},
                                     arma::rowvec(K, arma::fill::value(1.0 / K)));
}

// Categories drawn from eta_1 = a1 + b1 x, eta_2 = a2 + b2 x (reference 0).
arma::mat nominalData(const arma::uword& n, const arma::vec& theta, telvo::Random& rng) {
    // The five columns hold three categories whatever K the model is later built with; a
    // two-category set comes from making the third category's intercept very low.
    arma::mat data(n, 5, arma::fill::zeros);
    data.col(1).ones();
    data.col(2) = rng.randn(static_cast<int>(n), 1);
    for (arma::uword i = 0; i < n; ++i) {
        const double x = data(i, 2);
        // The reference has linear predictor 0 and so weight e^0 = 1. The weights are divided by
        // their sum below, because the draw needs probabilities.
        const arma::rowvec p = {1.0, std::exp(theta[0] + theta[1] * x), std::exp(theta[2] + theta[3] * x)};
        const arma::uword c = rng.rmnom(p / arma::accu(p));
        data(i, 0) = static_cast<double>(c + 1);
        // c counts from 0, so category 1 sets column 3 and category 2 sets column 4. The reference
        // sets neither, and its two zeros are its code.
        if (c > 0) data(i, 2 + c) = 1.0;
    }
    return data;
}

// Both models get equal data and equally seeded generators, so a zero tolerance on the parameters
// after 50 draws also demands that they use the same random numbers in the same order. An extra or
// reordered random number in one model would separate the chains.
TEST(Nominal, TwoCategoriesDrawAsTheBinaryLogisticModel) {
    telvo::Random gen(3, 1);
    // An intercept of -100 gives the third category a weight of about 4e-44, so in practice the
    // outcome has two values and column 4 stays zero.
    arma::mat data = nominalData(300, arma::vec{0.4, 0.9, -100.0, 0.0}, gen);
    // Each model draws on its own matrix because draw may write to the data it is given; the copy
    // has to be taken before the first draw.
    arma::mat same = data;
    telvo::Random a(9, 1), b(9, 1);
    MockEstimator pa(&a), pb(&b);
    Hierarchy flat(300, {});
    auto nominal = makeNominal(pa, flat, 2);
    telvo::test::PgArguments s;
    // The binary model reads the 0/1 dummy in column 3, since column 0 holds the category values 1
    // and 2. The default fixed columns 1 and 2 already match those of the nominal model.
    s.outcome = 3;
    auto logistic = telvo::test::makeLogistic(pb, s, flat);
    for (int i = 0; i < 50; ++i) {
        nominal->draw(data);
        logistic->draw(same);
    }
    EXPECT_TRUE(arma::approx_equal(nominal->params(), logistic->params(), "absdiff", 0.0));
    EXPECT_TRUE(arma::approx_equal(nominal->predicted(data), logistic->predicted(same), "absdiff", 1e-15));
    // With one member the constraints and proposal variances are the member's.
    EXPECT_EQ(nominal->betaCovB(data, 0), logistic->betaCovB(same, 0));
}

TEST(Nominal, ProbabilitiesDecodingAndRecords) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(2, {});
    auto m = makeNominal(parent, flat, 3);
    // The first row is category 2 with codes (1, 0), the second the reference with codes (0, 0).
    // The predicted matrix has a column for each non-reference category, hence two columns for K =
    // 3.
    arma::mat data = {{2, 1, 0.5, 1, 0}, {1, 1, -0.5, 0, 0}};
    // All coefficients 0: every category has probability 1/3.
    EXPECT_TRUE(arma::approx_equal(m->predicted(data), arma::mat(2, 2, arma::fill::value(1.0 / 3.0)), "absdiff", 1e-15));
    // Each row contributes log(1/3), whichever category it holds, so the sum is about -2.197.
    EXPECT_NEAR(m->logLikelihood(data), 2.0 * std::log(1.0 / 3.0), 1e-14);
    EXPECT_EQ(m->tuneResults().results.size(), 3u);
    EXPECT_EQ(makeNominal(parent, flat, 4)->tuneResults().results.size(), 4u);

    // Dummy codes (0, 1, 0) of categories (10, 20, 30, 40) decode to 30, and
    // a row of zeros to the reference category.
    telvo::Random r2(1, 2);
    MockEstimator p2(&r2);
    // Here the dummies are columns 1 to 3 and there are no fixed columns. Values that differ from
    // the positions 1 to 4 show that decoding looks up the given values instead of returning an
    // index.
    auto four = std::make_unique<Nominal>(&p2, arma::uvec{0}, arma::uvec{0}, arma::vec{10, 20, 30, 40},
                                          arma::uvec{1, 2, 3}, arma::uvec{}, std::vector<estimator::compute>{},
                                          std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                          std::vector<arma::uvec>{}, 0u, 0u, flat.index, std::array<int, 2>{2, 2}.data(),
                                          false, true, std::vector<unsigned>{}, arma::rowvec{0.25, 0.25, 0.25, 0.25});
    const arma::mat codes = {{0, 0, 1, 0}, {0, 0, 0, 0}};
    // The output starts at zero, so the 10 expected in row 1 must have been written by categorize,
    // although only row 0 is listed as missing.
    arma::mat out(2, 4, arma::fill::zeros);
    four->categorize(out, codes);
    EXPECT_EQ(out(0, 0), 30.0);
    EXPECT_EQ(out(1, 0), 10.0);
}

TEST(Nominal, RefusalsCarryTheNotice) {
    telvo::Random rng(1, 1);
    MockEstimator parent(&rng);
    Hierarchy flat(4, {});
    auto m = makeNominal(parent, flat, 3);
    // Each case pairs a call with the reason expected after the notice. The lambdas hold m by
    // reference, so all of them act on the same model, and a refused call must leave it usable for
    // the next.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { m->constraint(parameter_type::fixed_coefficient, 0, 0); },
         "Constraints are not allowed for multicategorical variables."},
        {[&] { m->betaCovB(arma::mat(4, 5, arma::fill::ones), 0); },
         "Constraints are not allowed for multicategorical variables."},
        {[&] { m->setCentering(nullptr); }, "Cannot center nominal outcomes."},
        {[&] { m->likelihoodFunc(estimator::random_effects); }, "Nominal Random Effects cannot be used in other models."},
        {[&] { m->addLL(new estimator::likelihood, estimator::random_effects); },
         "Nominal Random Effects cannot be used in other models."},
        {[&] { m->betas(); }, "Nominal Simple Slopes not allowed."},
        {[&] { m->coefficientVector(); }, "Nominal Simple Slopes not allowed."},
    };
    // FAIL returns from the test, so a call that throws nothing ends the loop at once. Handlers
    // are tried in order: with error_debug first, an internal error is reported as such and is not
    // mistaken for a refusal.
    for (const auto& [call, text] : cases) {
        try {
            call();
            FAIL() << text;
        } catch (const telvo::error_debug& e) {
            FAIL() << "an internal error: " << e.what();
        } catch (const telvo::error& e) {
            EXPECT_EQ(std::string(e.what()), notice + text);
        }
    }
    // These calls are expected to raise the internal error type instead, and its text is not
    // compared.
    EXPECT_THROW(m->addMulti(nullptr), telvo::error_debug);
    EXPECT_THROW(m->distributionFunc(variance_term), telvo::error_debug);
    EXPECT_THROW(m->likelihoodFunc(1u, estimator::random_effects), telvo::error_debug);
}

TEST(Nominal, ThreeCategoryPosteriorAgreesWithMaximumLikelihood) {
    telvo::Random rng(51, 1);
    MockEstimator parent(&rng);
    const arma::uword N = 1500;
    arma::mat data = nominalData(N, arma::vec{0.3, 0.8, -0.2, -0.5}, rng);
    // The function sums each row's log probability under parameters ordered as the chain's rows
    // are: intercept and slope of category 2, then of category 3. A reference row has both codes 0
    // and adds only the negative log of the denominator.
    const telvo::test::MlFit ml = telvo::test::newtonFit(
        [&](const arma::vec& t) {
            double ll = 0.0;
            for (arma::uword i = 0; i < N; ++i) {
                const double x = data(i, 2);
                const double e1 = t[0] + t[1] * x, e2 = t[2] + t[3] * x;
                // Taking out the largest exponent keeps the exponentials finite. With e1 = 800,
                // exp(800) would overflow, while after subtracting top = 800 the terms are at most
                // 1.
                const double top = std::max({0.0, e1, e2});
                ll += data(i, 3) * e1 + data(i, 4) * e2 -
                      (top + std::log(std::exp(-top) + std::exp(e1 - top) + std::exp(e2 - top)));
            }
            return ll;
        },
        arma::vec(4, arma::fill::zeros));
    Hierarchy flat(N, {});
    auto m = makeNominal(parent, flat, 3);
    const arma::mat draws = telvo::test::runChain(*m, data, 200, 1500);
    for (arma::uword k = 0; k < 4; ++k) {
        const arma::vec chain = draws.row(k).t();
        const telvo::test::McEstimate e = telvo::test::batchMeans(chain, telvo::test::meanOf);
        // The mean may differ from the estimate by a quarter of a standard error, as the posterior
        // and the likelihood need not centre on the same point, plus four Monte Carlo errors of
        // the chain mean.
        EXPECT_NEAR(e.value, ml.estimate[k], 0.25 * ml.se[k] + 4.0 * e.se) << "coefficient " << k;
        EXPECT_NEAR(arma::stddev(chain), ml.se[k], 0.12 * ml.se[k]) << "coefficient " << k;
    }
}

TEST(Nominal, TwoLevelRandomInterceptsRecoverTheTruth) {
    // Every non-reference category has its own random intercept (variances
    // 0.6 and 0.4, independent): 80 clusters of 15.
    telvo::Random rng(53, 1);
    MockEstimator parent(&rng);
    const arma::uword J = 80, n = 15, N = J * n;
    arma::uvec cluster(N);
    arma::mat data(N, 5, arma::fill::zeros);
    data.col(1).ones();
    data.col(2) = rng.randn(static_cast<int>(N), 1);
    // Scaling standard normals by the square root of 0.6 gives variance 0.6. The second set is
    // drawn separately, which makes the two intercepts of a cluster independent.
    const arma::vec u1 = std::sqrt(0.6) * rng.randn(static_cast<int>(J), 1);
    const arma::vec u2 = std::sqrt(0.4) * rng.randn(static_cast<int>(J), 1);
    for (arma::uword i = 0; i < N; ++i) {
        // Integer division makes consecutive blocks: rows 0 to 14 are cluster 0, rows 15 to 29
        // cluster 1, up to cluster 79.
        cluster[i] = i / n;
        const double x = data(i, 2);
        const arma::rowvec p = {1.0, std::exp(0.3 + 0.8 * x + u1[cluster[i]]), std::exp(-0.2 - 0.5 * x + u2[cluster[i]])};
        const arma::uword c = rng.rmnom(p / arma::accu(p));
        data(i, 0) = static_cast<double>(c + 1);
        if (c > 0) data(i, 2 + c) = 1.0;
    }
    Hierarchy two(N, {cluster});
    int priors[2] = {2, 2};
    // The random part uses column 1, the constant, so its coefficient is an intercept. The single
    // level needs one entry in the column list and a matching, here empty, list of computes.
    auto m = std::make_unique<Nominal>(&parent, arma::uvec(), arma::uvec{0}, arma::vec{1, 2, 3}, arma::uvec{3, 4},
                                       arma::uvec{1, 2}, std::vector<estimator::compute>{},
                                       std::vector<arma::uvec>{arma::uvec{1}},
                                       std::vector<std::vector<estimator::compute>>(1), std::vector<arma::uvec>{}, 1u,
                                       0u, two.index, priors, false, true, std::vector<unsigned>{1},
                                       arma::rowvec{0.4, 0.3, 0.3});
    const arma::mat draws = telvo::test::runChain(*m, data, 300, 1500);
    // params: per member psi, intercept, slope; the truth inside the
    // central 99 % interval.
    const std::vector<double> truth = {0.6, 0.3, 0.8, 0.4, -0.2, -0.5};
    // The k-th truth is compared with the k-th row of draws, so the vector above has to keep the
    // order of params().
    for (arma::uword k = 0; k < truth.size(); ++k) {
        const arma::vec chain = draws.row(k).t();
        EXPECT_LT(telvo::test::quantileOf(chain, 0.005), truth[k]) << k;
        EXPECT_GT(telvo::test::quantileOf(chain, 0.995), truth[k]) << k;
    }
    EXPECT_TRUE(m->marginal_logLikelihood(data).has_nan());
}

TEST(Nominal, DirectAndMetropolisImputationsAgree) {
    // Held coefficients: a missing category is drawn with probabilities
    // (1, e^0.5, e^-0.5) / sum on both paths.
    const arma::vec exact = arma::vec{1.0, std::exp(0.5), std::exp(-0.5)} / (1.0 + std::exp(0.5) + std::exp(-0.5));
    // Both passes use the same seeds, hence the same data, and differ only in how the missing
    // categories are imputed.
    for (int path = 0; path < 2; ++path) {
        telvo::Random rng(61, 1);
        MockEstimator parent(&rng);
        telvo::Random gen(7, 2);
        const arma::uword N = 200;
        arma::mat data = nominalData(N, arma::vec{0.5, 0.0, -0.5, 0.0}, gen);
        // Every fourth row from 0 to 196 is missing, 50 rows in all. Clearing their codes starts
        // them in the reference category, while column 0 keeps the generated value.
        const arma::uvec missingRows = arma::regspace<arma::uvec>(0, 4, N - 1);
        data(missingRows, arma::uvec{3, 4}).zeros();
        Hierarchy flat(N, {});
        auto m = makeNominal(parent, flat, 3, missingRows);
        // The second path registers the model's own observation likelihood through addLL, which
        // brings in the Metropolis step. The expected frequencies are the same as on the first
        // path.
        if (path == 1) {
            auto* own = new estimator::likelihood;
            own->functions.push_back(m->likelihoodFunc(estimator::observations));
            m->addLL(own, estimator::observations);
        }
        m->addIndicator(arma::uvec{}, estimator::indicator_coefficients);
        // The slopes are 0, so x has no effect and the missing rows share one set of
        // probabilities, about 0.307, 0.506 and 0.186. These hold only while draw leaves the
        // coefficients at these values.
        m->members[0]->beta = {0.5, 0.0};
        m->members[1]->beta = {-0.5, 0.0};
        arma::vec counts(3, arma::fill::zeros);
        const unsigned iterations = 1500;
        for (unsigned i = 0; i < iterations; ++i) {
            m->draw(data);
            // The codes (0, 0), (1, 0) and (0, 1) map to the indices 0, 1 and 2.
            for (const arma::uword r : missingRows) counts[static_cast<arma::uword>(data(r, 3) + 2 * data(r, 4))] += 1.0;
        }
        // 1500 iterations over 50 rows give 75000 draws. For the second category the binomial
        // error is about 0.0018, so the limits are 0.0073 and 0.0146; the Metropolis path gets the
        // wider one because its successive draws are correlated.
        const double total = iterations * static_cast<double>(missingRows.n_elem);
        for (arma::uword c = 0; c < 3; ++c)
            EXPECT_NEAR(counts[c] / total, exact[c], (path == 0 ? 4.0 : 8.0) * std::sqrt(exact[c] * (1 - exact[c]) / total))
                << "path " << path << ", category " << c;
        // The saved data hold category values again.
        arma::mat out = data;
        // Column 0 of the copy still holds the values from before imputation, so the check passes
        // only if categorize replaces them with values decoded from the current codes.
        m->categorize(out, data);
        for (const arma::uword r : missingRows) EXPECT_EQ(out(r, 0), 1.0 + data(r, 3) + 2.0 * data(r, 4));
    }
}

}  // namespace
}  // namespace telvo::sem
