// The weighted residual blocks (telvo::sem::MultiWeightedUnstruct and
// telvo::sem::MultiWeightedStruct): with unit weights they draw what the
// unweighted blocks draw; a row with integer weight k counts as k copies of
// the row in the covariance draw, the block log-likelihood and the
// coefficient terms, and per-cluster sums count rows with their case
// weights; under informative sampling the weighted blocks recover the
// population covariance.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/error.hpp"
#include "data/density.hpp"
#include "sem/models/blocks/multi_struct.hpp"
#include "sem/models/blocks/multi_unstruct.hpp"
#include "sem/models/blocks/multi_weighted_struct.hpp"
#include "sem/models/blocks/multi_weighted_unstruct.hpp"
#include "sem/models/normal/normal_weighted.hpp"
#include "sem/solution.hpp"
#include "sem/weights.hpp"
#include "tests/sem/models/mc_check.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::sem {
namespace {

using telvo::test::batchMeans;
using telvo::test::blockData;
using telvo::test::expectWithinMc;
using telvo::test::Hierarchy;
using telvo::test::meanOf;
using telvo::test::MockEstimator;
using telvo::test::Weights;

using Members = std::vector<std::shared_ptr<estimator::Outcome>>;

const int prior2[2] = {2, 2};

// Column 0 is the constant, column 1 x, columns 2.. the outcomes.
std::shared_ptr<Normal> member(const MockEstimator& parent, const Hierarchy& h, const unsigned& column,
                               const arma::uvec& fixed) {
    return std::make_shared<Normal>(&parent, arma::uvec(), column, fixed, std::vector<estimator::compute>{},
                                    std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                    std::vector<arma::uvec>{}, 0u, 0u, h.index, prior2, true, true,
                                    std::vector<unsigned>{});
}

std::shared_ptr<NormalWeighted> weightedMember(const MockEstimator& parent, const Hierarchy& h,
                                               const unsigned& column, const arma::uvec& fixed,
                                               const estimator::weight& w) {
    return std::make_shared<NormalWeighted>(&parent, arma::uvec(), column, fixed, std::vector<estimator::compute>{},
                                            std::vector<arma::uvec>{}, std::vector<std::vector<estimator::compute>>{},
                                            std::vector<arma::uvec>{}, 0u, 0u, h.index, prior2, true, true,
                                            std::vector<unsigned>{}, w);
}

const arma::mat Sigma3{{1.0, 0.4, 0.0}, {0.4, 1.5, -0.3}, {0.0, -0.3, 0.8}};

// Same seed, same draws: a chain of weighted members and a weighted block
// with every weight 1 gives, number for number, the chain of normal members
// and the unweighted block (for the structured pair with the pair (0, 2)
// fixed at 0, with its tuning).
TEST(MultiWeightedBlock, UnitWeightsDrawWhatTheUnweightedBlocksDraw) {
    for (const bool structured : {false, true}) {
        telvo::Random source(29, 1);
        const arma::uword n = 80;
        const arma::mat start = blockData(n, Sigma3, source);
        Hierarchy h(n, {});
        const Weights unit(h, arma::ones(n, 1));
        telvo::Random s1(31, 1), s2(31, 1);
        MockEstimator p1(&s1), p2(&s2);
        arma::mat d1 = start, d2 = start;
        Members plain, weighted;
        for (unsigned k = 0; k < 3; ++k) {
            plain.push_back(member(p1, h, 2 + k, {0, 1}));
            weighted.push_back(weightedMember(p2, h, 2 + k, {0, 1}, unit.record));
        }
        std::shared_ptr<MultiUnstruct> a, b;
        if (structured) {
            a = std::make_shared<MultiStruct>(&p1, plain, 0u, h.index, prior2, arma::uvec(), arma::vec(), arma::uvec{1},
                                              arma::vec{0.0});
            b = std::make_shared<MultiWeightedStruct>(&p2, weighted, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                                      arma::uvec{1}, arma::vec{0.0}, unit.record);
        } else {
            a = std::make_shared<MultiUnstruct>(&p1, plain, 0u, h.index, prior2, arma::uvec(), arma::vec());
            b = std::make_shared<MultiWeightedUnstruct>(&p2, weighted, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                                        unit.record);
        }
        a->register_ptrs();
        b->register_ptrs();
        bool same = true;
        for (int t = 0; t < 300 && same; ++t) {
            for (unsigned k = 0; k < 3; ++k) {
                plain[k]->draw(d1);
                weighted[k]->draw(d2);
            }
            a->draw(d1);
            b->draw(d2);
            if (t < 200 && t % 50 == 49) {
                a->tune();
                b->tune();
            }
            same = arma::approx_equal(a->sigma, b->sigma, "absdiff", 0.0) &&
                   arma::approx_equal(*plain[2]->coefficientVector(), *weighted[2]->coefficientVector(), "absdiff",
                                      0.0);
            EXPECT_TRUE(same) << (structured ? "structured" : "unstructured") << ", iteration " << t;
        }
        EXPECT_EQ(a->logLikelihood(d1), b->logLikelihood(d2));
        EXPECT_TRUE(arma::approx_equal(a->logLikelihood(d1, 0), b->logLikelihood(d2, 0), "absdiff", 0.0));
        if (structured) {
            const auto& ra = dynamic_cast<MultiStruct&>(*a).tune_objs;
            const auto& rb = dynamic_cast<MultiStruct&>(*b).tune_objs;
            for (std::size_t r = 0; r < ra.size(); ++r) {
                EXPECT_EQ(ra[r].accepted, rb[r].accepted) << r;
                EXPECT_EQ(ra[r].multiplier, rb[r].multiplier) << r;
            }
            EXPECT_GT(ra[0].accepted, 0u);
        }
    }
}

// The covariance draw is riwish(nu, sum_r w_r e_r' e_r) from the block's
// stream: doubling the weights doubles the scale, a zero weight removes its
// row from it, and nu = n - (p + 1) counts every row.
TEST(MultiWeightedBlock, UnstructuredDrawScalesTheCrossProductByTheRowWeights) {
    for (const double scale : {1.0, 2.0}) {
        telvo::Random stream(41, 1);
        MockEstimator parent(&stream);
        const arma::uword n = 60;
        arma::mat data = blockData(n, Sigma3, stream);
        Hierarchy h(n, {});
        arma::vec w = scale * (0.25 + arma::regspace(0, static_cast<double>(n - 1)) / 40.0);
        w.head(5).zeros();
        const estimator::weight record{{&w}, &w};
        Members ms;
        for (unsigned k = 0; k < 3; ++k) ms.push_back(member(parent, h, 2 + k, {0, 1}));
        auto block = std::make_shared<MultiWeightedUnstruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(),
                                                             arma::vec(), record);
        block->register_ptrs();
        const arma::mat E = block->compute_residual(data);
        telvo::Random copy = stream;
        const arma::mat expected = copy.riwish(static_cast<int>(n) - 4, E.t() * arma::diagmat(w) * E);
        block->draw(data);
        EXPECT_TRUE(arma::approx_equal(block->sigma, expected, "reldiff", 1e-10)) << scale;
        EXPECT_NEAR(block->cond_var[0], 1.0 / block->sigma_inv(0, 0), 1e-12);
    }
}

// Each row repeated as often as its integer weight, under the unweighted
// block: what the weighted block must give for the weighted quantities.
struct Replicated {
    Replicated(const arma::mat& data, const arma::uvec& times, const arma::uvec& clusterOfRow)
        : data(data.rows(repeat(times))),
          cluster(clusterOfRow.elem(repeat(times))),
          h(this->data.n_rows, {cluster}) {}

    static arma::uvec repeat(const arma::uvec& times) {
        std::vector<arma::uword> rows;
        for (arma::uword i = 0; i < times.n_elem; ++i)
            for (arma::uword k = 0; k < times[i]; ++k) rows.push_back(i);
        return arma::uvec(rows);
    }

    arma::mat data;
    arma::uvec cluster;
    Hierarchy h;
};

// The weighted quantities of both weighted blocks against the unweighted
// block on replicated rows: the block log-likelihood and a coefficient's
// full conditional with the row weights, the per-cluster log-likelihood and
// a cluster-level term with the case weights (the first per-level column);
// at the block's own level the per-row values carry no weight.
TEST(MultiWeightedBlock, WeightsCountRowsAsCopiesInTheLikelihoodsAndTerms) {
    telvo::Random stream(43, 1);
    MockEstimator parent(&stream);
    const arma::mat Sigma{{1.0, 0.5}, {0.5, 2.0}};
    const arma::uword n = 40;
    const arma::mat data = blockData(n, Sigma, stream);
    const arma::uvec cl = arma::regspace<arma::uvec>(0, n - 1) / 4;
    Hierarchy h(n, {cl});
    const arma::uvec caseTimes = arma::repmat(arma::uvec{1, 2, 0, 1}, n / 4, 1);
    arma::uvec rowTimes(n);
    for (arma::uword i = 0; i < n; ++i) rowTimes[i] = (7 * i + 3) % 4;
    const arma::vec u = arma::conv_to<arma::vec>::from(caseTimes), w = arma::conv_to<arma::vec>::from(rowTimes);
    const estimator::weight record{{&u}, &w};
    const Replicated byRow(data, rowTimes, cl), byCase(data, caseTimes, cl);

    // Members with coefficients (0.9, 0.4) and (1.1, 0.6); x (column 1) is
    // the target of the coefficient terms.
    const auto makeBlock = [&](const Hierarchy& hh, const int kind) {
        Members ms{member(parent, hh, 2, {0, 1}), member(parent, hh, 3, {0, 1})};
        for (unsigned k = 0; k < 2; ++k) dynamic_cast<Normal&>(*ms[k]).beta = {0.9 + 0.2 * k, 0.4 + 0.2 * k};
        std::shared_ptr<MultiUnstruct> b;
        if (kind == 0) b = std::make_shared<MultiUnstruct>(&parent, ms, 0u, hh.index, prior2, arma::uvec(), arma::vec());
        if (kind == 1)
            b = std::make_shared<MultiWeightedUnstruct>(&parent, ms, 0u, hh.index, prior2, arma::uvec(), arma::vec(),
                                                        record);
        if (kind == 2)
            b = std::make_shared<MultiWeightedStruct>(&parent, ms, 0u, hh.index, prior2, arma::uvec(), arma::vec(),
                                                      arma::uvec{0}, arma::vec{0.5 / std::sqrt(2.0)}, record);
        b->register_ptrs();
        b->sigma = Sigma;
        b->sigma_inv = arma::inv_sympd(Sigma);
        return std::make_pair(b, ms);
    };
    const autosolver::solution x =
        autosolver::solution::multivariate({autosolver::solution::constant(1, 1), autosolver::solution::constant(1, 1)},
                                           {2, 3});
    const autosolver::normal_1D prior(0.2, 4.0);
    const auto [plain, plainMembers] = makeBlock(h, 0);
    const auto [rows, rowMembers] = makeBlock(byRow.h, 0);
    const auto [cases, caseMembers] = makeBlock(byCase.h, 0);
    const autosolver::normal in(arma::linspace(-1, 1, 10), arma::linspace(0.5, 2, 10));
    const autosolver::normal inRows(arma::zeros(n), arma::ones(n));

    for (const int kind : {1, 2}) {
        const auto [block, ms] = makeBlock(h, kind);
        const std::string name = kind == 1 ? "weighted unstructured" : "weighted structured";
        // Row weights.
        EXPECT_NEAR(block->logLikelihood(data), rows->logLikelihood(byRow.data), 1e-9) << name;
        EXPECT_EQ(block->compute_LL_node(-5.0, data), block->logLikelihood(data)) << name;
        const autosolver::normal_1D param = block->distributionFunc(distribution_type::parameter_term, x)(data, prior);
        const autosolver::normal_1D paramRows =
            rows->distributionFunc(distribution_type::parameter_term, x)(byRow.data, prior);
        EXPECT_NEAR(param.mean, paramRows.mean, 1e-12) << name;
        EXPECT_NEAR(param.variance, paramRows.variance, 1e-12) << name;
        // Case weights, summed into the clusters.
        EXPECT_TRUE(arma::approx_equal(block->logLikelihood(data, 1), cases->logLikelihood(byCase.data, 1), "absdiff",
                                       1e-10))
            << name;
        const autosolver::normal up = block->distributionFunc(distribution_type::predictor_term, x, 1)(data, in);
        const autosolver::normal upCases =
            cases->distributionFunc(distribution_type::predictor_term, x, 1)(byCase.data, in);
        EXPECT_TRUE(arma::approx_equal(up.mean, upCases.mean, "absdiff", 1e-12)) << name;
        EXPECT_TRUE(arma::approx_equal(up.variance, upCases.variance, "absdiff", 1e-12)) << name;
        // No weight at the block's own level.
        EXPECT_TRUE(arma::approx_equal(block->logLikelihood(data, 0), plain->logLikelihood(data, 0), "absdiff", 0.0))
            << name;
        const autosolver::normal own = block->distributionFunc(distribution_type::predictor_term, x, 0)(data, inRows);
        const autosolver::normal ownPlain =
            plain->distributionFunc(distribution_type::predictor_term, x, 0)(data, inRows);
        EXPECT_TRUE(arma::approx_equal(own.mean, ownPlain.mean, "absdiff", 0.0)) << name;
        EXPECT_TRUE(arma::approx_equal(own.variance, ownPlain.variance, "absdiff", 0.0)) << name;
    }
}

TEST(MultiWeightedBlock, RefusalsNameTheWeightedClasses) {
    telvo::Random stream(3, 1);
    MockEstimator parent(&stream);
    Hierarchy h(6, {});
    const arma::vec w(6, arma::fill::ones);
    const estimator::weight record{{&w}, &w};
    auto unstructured = std::make_shared<MultiWeightedUnstruct>(
        &parent, Members{member(parent, h, 2, {0}), member(parent, h, 3, {0})}, 0u, h.index, prior2, arma::uvec(),
        arma::vec(), record);
    auto structured = std::make_shared<MultiWeightedStruct>(
        &parent, Members{member(parent, h, 2, {0}), member(parent, h, 3, {0})}, 0u, h.index, prior2, arma::uvec(),
        arma::vec(), arma::uvec{0}, arma::vec{0.0}, record);
    const auto messageOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const telvo::error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const arma::mat data(6, 4, arma::fill::ones);
    const std::string variances = "ERROR: Cannot specify priors or constraints for variances in multivariate models.\n"
                                  "       Phantom variable correlations are required.\n"
                                  "       Set 'OPTIONS: use_phantom;' and rerun the model.";
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { unstructured->variances(data, 2); }, "Cannot obtain variances for Unstructured"},
        {[&] { structured->variances(data, 2); }, "Cannot obtain variances for Structured"},
        {[&] { unstructured->addStarts(arma::vec()); }, "Starts not allowed in MultiWeightedUnstruct."},
        {[&] { structured->addLogScale(nullptr, 2); }, "Cannot add LogScale for MultiWeightedStruct."},
        {[&] { structured->constraint(parameter_type::slopevar, 0, 0); },
         "Unrecognized constraint for MultiWeightedStruct model."},
        {[&] { unstructured->residVar(7); }, "Cannot find outcome in MultiWeightedUnstruct!"},
        {[&] { unstructured->constraint(parameter_type::residual_variance, 0, 0); }, variances},
        {[&] { structured->constraint(parameter_type::residual_variance, 0, 0); }, variances},
        {[&] {
             MultiWeightedStruct(&parent, Members{member(parent, h, 4, {0}), member(parent, h, 5, {0})}, 0u, h.index,
                                 prior2, arma::uvec(), arma::vec(), arma::uvec{0, 0}, arma::vec{0.0}, record);
         },
         "Fixed values not set properly."},
    };
    for (const auto& [call, message] : rows) EXPECT_EQ(messageOf(call), message);
    // The residual-variance refusal is the user's error, not an internal one.
    try {
        structured->constraint(parameter_type::residual_variance, 0, 0);
    } catch (const telvo::error_debug&) {
        ADD_FAILURE() << "internal error for a shared residual variance";
    } catch (const telvo::error&) {
    }
}

// Informative sampling: rows with a large first residual are over-sampled
// (inclusion probability logistic(-1.5 + 1.2 |e1|)) and weighted by the
// inverse probability. The weighted block, with weighted members, centres on
// the population covariance within the sampling error of the weighted
// estimate (a sandwich standard error computed here) and the Monte Carlo
// error; the unweighted cross product is far off for the first variance.
TEST(MultiWeightedBlock, WeightedBlockRecoversThePopulationCovarianceUnderInformativeSampling) {
    telvo::Random stream(47, 1);
    MockEstimator parent(&stream);
    const arma::mat truth{{1.0, 0.6}, {0.6, 1.5}};
    const arma::uword N = 6000;
    const arma::mat population = blockData(N, truth, stream);
    const arma::mat E0 = population.cols(2, 3) - 1.0 - 0.5 * arma::repmat(population.col(1), 1, 2);
    const arma::vec prob = 1.0 / (1.0 + arma::exp(1.5 - 1.2 * arma::abs(E0.col(0))));
    const arma::uvec kept = arma::find(stream.runif(static_cast<int>(N)) < prob);
    const arma::mat data = population.rows(kept);
    const arma::uword n = data.n_rows;
    Hierarchy h(n, {});
    const Weights weights(h, arma::vec(1.0 / prob.elem(kept)));
    const arma::vec& w = *weights.record.rowWeight;

    // The weighted least-squares residuals and the weighted covariance with
    // its sandwich standard errors.
    const arma::mat X = data.cols(0, 1);
    const arma::mat B = arma::solve(X.t() * arma::diagmat(w) * X, X.t() * arma::diagmat(w) * data.cols(2, 3));
    const arma::mat R = data.cols(2, 3) - X * B;
    const double nn = static_cast<double>(n);
    std::vector<double> estimate, se;
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 1}}) {
        const arma::vec prod = R.col(i) % R.col(j);
        const double s = arma::dot(w, prod) / nn;
        estimate.push_back(s);
        se.push_back(std::sqrt(arma::accu(arma::square(w % (prod - s)))) / nn);
    }
    const arma::mat naive = R.t() * R / nn;
    EXPECT_GT(naive(0, 0) - truth(0, 0), 8.0 * se[0]) << "the sample is not informative enough";

    Members ms{weightedMember(parent, h, 2, {0, 1}, weights.record), weightedMember(parent, h, 3, {0, 1}, weights.record)};
    auto block = std::make_shared<MultiWeightedUnstruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                                         weights.record);
    block->register_ptrs();
    arma::mat d = data;
    const arma::uword T = 4000;
    arma::mat draws(T, 3);
    for (arma::uword t = 0; t < 200 + T; ++t) {
        ms[0]->draw(d);
        ms[1]->draw(d);
        block->draw(d);
        if (t >= 200) draws.row(t - 200) = arma::rowvec{block->sigma(0, 0), block->sigma(0, 1), block->sigma(1, 1)};
    }
    const double exact[3] = {truth(0, 0), truth(0, 1), truth(1, 1)};
    for (arma::uword k = 0; k < 3; ++k) {
        const auto mc = batchMeans(draws.col(k), meanOf);
        EXPECT_NEAR(mc.value, exact[k], 4.0 * std::hypot(se[k], mc.se)) << "element " << k;
        // The draws centre on the weighted estimate itself.
        EXPECT_NEAR(mc.value, estimate[k], 4.0 * mc.se + 6.0 * estimate[k] / nn) << "element " << k;
    }
}

// A weighted structured block with its correlation fixed at 0 and the
// members' means held: each variance follows IG((n - 2) / 2, S_w / 2) under
// the flat prior, S_w the weighted sum of squares, with mean S_w / (n - 4).
TEST(MultiWeightedBlock, WeightedStructuredVariancesFollowTheirWeightedConditional) {
    telvo::Random stream(53, 1);
    MockEstimator parent(&stream);
    const arma::uword n = 150;
    arma::mat data(n, 4, arma::fill::ones);
    data.cols(2, 3) = stream.randn(static_cast<int>(n), 2) * arma::diagmat(arma::vec{1.0, 1.4});
    Hierarchy h(n, {});
    const Weights weights(h, arma::vec(0.5 + stream.runif(static_cast<int>(n))));
    const arma::vec& w = *weights.record.rowWeight;
    Members ms{member(parent, h, 2, {0}), member(parent, h, 3, {0})};
    for (const auto& m : ms) dynamic_cast<Normal&>(*m).beta.zeros();
    auto block = std::make_shared<MultiWeightedStruct>(&parent, ms, 0u, h.index, prior2, arma::uvec(), arma::vec(),
                                                       arma::uvec{0}, arma::vec{0.0}, weights.record);
    block->register_ptrs();
    const arma::uword T = 10000;
    arma::mat draws(T, 2);
    for (arma::uword t = 0; t < 3000 + T; ++t) {
        block->draw(data);
        if (t < 2000 && t % 100 == 99) block->tune();
        if (t >= 3000) draws.row(t - 3000) = arma::rowvec{block->sigma(0, 0), block->sigma(1, 1)};
    }
    for (arma::uword k = 0; k < 2; ++k)
        expectWithinMc(draws.col(k), meanOf, arma::dot(w, arma::square(data.col(2 + k))) / (n - 4.0),
                       "sigma" + std::to_string(k));
    EXPECT_EQ(block->tune_objs[1].tried, 0u);
    EXPECT_EQ(block->n_estimated(), 0u);
}

}  // namespace
}  // namespace telvo::sem
