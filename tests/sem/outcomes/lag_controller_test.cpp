// The lag controller on a tiny panel: which cells every drawn value owns,
// that each draw keeps all copies of a value equal, that rejected proposals
// restore them exactly, the solver path and the refusals.

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/models/kernels/occasion_work.hpp"
#include "sem/outcomes/lag_controller.hpp"

using telvo::sem::LagController;
using telvo::sem::estimator::cluster;

namespace {

// Three clusters of sizes 1, 3 and 4 (rows 0 | 1 2 3 | 4 5 6 7); columns:
// 0 the outcome, 1 its lag 1, 2 its lag 2.
struct Panel {
    Panel() {
        units.selectors = {&groups};
        units.iselectors = {&occasions};
        units.rowClusters = {&rowCluster};
        units.clusterCounts = {&count};
        units.units = 8;
    }
    cluster::selector groups{arma::vec{1, 2, 2, 2, 3, 3, 3, 3}, arma::vec{1, 2, 3}};
    cluster::iselector occasions{groups};
    arma::uvec rowCluster{0, 1, 1, 1, 2, 2, 2, 2};
    std::uint32_t count = 3;
    cluster units;
};

// Missing at the first occasion of cluster 1 (row 1), the middle of cluster
// 2 (row 5) and the last occasion of cluster 2 (row 7).
const arma::uvec missing{0, 1, 0, 0, 0, 1, 0, 1};

using Cell = std::pair<unsigned, unsigned>;
std::vector<Cell> cellsOf(const LagController::elem& e) {
    std::vector<Cell> out;
    for (const auto& c : e.cells) out.emplace_back(c.row, c.col);
    return out;
}

// A data matrix whose lag columns hold the shifted outcome within clusters.
arma::mat laggedData(const Panel& p, const arma::vec& y, unsigned maxLag) {
    arma::mat data(y.n_elem, 1 + maxLag, arma::fill::value(arma::datum::nan));
    data.col(0) = y;
    for (unsigned i = 0; i < 3; ++i) {
        const arma::uvec r = p.units.sel(0, static_cast<int>(i));
        for (unsigned t = 0; t < r.n_elem; ++t)
            for (unsigned k = 1; k <= maxLag; ++k)
                if (t >= k) data(r[t], k) = y[r[t - k]];
    }
    return data;
}

// Every copy of every value agrees with the outcome column.
void expectConsistent(const Panel& p, const arma::mat& data, unsigned maxLag) {
    for (unsigned i = 0; i < 3; ++i) {
        const arma::uvec r = p.units.sel(0, static_cast<int>(i));
        for (unsigned t = 0; t < r.n_elem; ++t)
            for (unsigned k = 1; k <= maxLag; ++k) {
                if (t >= k) EXPECT_EQ(data(r[t], k), data(r[t - k], 0)) << "row " << r[t] << " lag " << k;
                if (t < k && t + 1 < r.n_elem) {
                    // Pre-sample value k - t before the first occasion: the same in every column holding it.
                    for (unsigned k2 = k + 1; k2 <= maxLag && t + (k2 - k) < r.n_elem; ++k2)
                        EXPECT_EQ(data(r[t], k), data(r[t + k2 - k], k2));
                }
            }
    }
}

std::shared_ptr<telvo::sem::estimator::likelihood> constantLL(double v) {
    auto ll = std::make_shared<telvo::sem::estimator::likelihood>();
    ll->functions.push_back([v](const arma::mat&, const int&) { return arma::vec(3, arma::fill::value(v)); });
    return ll;
}

}  // namespace

TEST(LagController, CellsOfPreSampleAndMissingValues) {
    const Panel p;
    telvo::Random rng(1, 1);
    const LagController lag1(0, {{1, 1}}, missing, p.units, &rng, telvo::data::type::continuous);
    EXPECT_EQ(lag1.max_lag(), 1u);
    EXPECT_EQ(lag1.lags(), std::vector<unsigned>{1});
    EXPECT_TRUE(lag1.hasMissing);
    EXPECT_DOUBLE_EQ(lag1.missingPercent, 37.5);
    ASSERT_EQ(lag1.presampleCells.size(), 1u);
    // A cluster of one row owns its own lag-1 cell only.
    ASSERT_EQ(lag1.presampleCells[0].size(), 3u);
    EXPECT_EQ(cellsOf(lag1.presampleCells[0][0]), (std::vector<Cell>{{0, 1}}));
    EXPECT_EQ(cellsOf(lag1.presampleCells[0][1]), (std::vector<Cell>{{1, 1}}));
    EXPECT_EQ(cellsOf(lag1.presampleCells[0][2]), (std::vector<Cell>{{4, 1}}));
    // One occasion list per position, plus one.
    ASSERT_EQ(lag1.missingCells.size(), 5u);
    ASSERT_EQ(lag1.missingCells[0].size(), 1u);
    EXPECT_EQ(lag1.missingCells[0][0].row, 1u);
    EXPECT_EQ(cellsOf(lag1.missingCells[0][0]), (std::vector<Cell>{{2, 1}}));
    ASSERT_EQ(lag1.missingCells[1].size(), 1u);
    EXPECT_EQ(cellsOf(lag1.missingCells[1][0]), (std::vector<Cell>{{6, 1}}));
    // The last occasion's value has no lag copies.
    ASSERT_EQ(lag1.missingCells[3].size(), 1u);
    EXPECT_TRUE(lag1.missingCells[3][0].cells.empty());
    EXPECT_TRUE(arma::all(lag1.missingClusters[1] == arma::uvec{2}));
    EXPECT_TRUE(arma::all(lag1.missingRows[3] == arma::uvec{7}));
    EXPECT_TRUE(lag1.missingCells[2].empty() && lag1.missingCells[4].empty());

    const LagController lag2(0, {{1, 1}, {2, 2}}, missing, p.units, &rng, telvo::data::type::continuous);
    // Value one before the first: lag-1 cell of occasion 0 and lag-2 cell of occasion 1.
    EXPECT_EQ(cellsOf(lag2.presampleCells[0][1]), (std::vector<Cell>{{1, 1}, {2, 2}}));
    EXPECT_EQ(cellsOf(lag2.presampleCells[0][0]), (std::vector<Cell>{{0, 1}}));
    EXPECT_EQ(cellsOf(lag2.presampleCells[1][1]), (std::vector<Cell>{{1, 2}}));
    // Missing at occasion 1 of cluster 2: its lag-1 copy at occasion 2, lag-2 at occasion 3.
    EXPECT_EQ(cellsOf(lag2.missingCells[1][0]), (std::vector<Cell>{{6, 1}, {7, 2}}));
    EXPECT_EQ(cellsOf(lag2.missingCells[0][0]), (std::vector<Cell>{{2, 1}, {3, 2}}));
    EXPECT_TRUE(arma::all(lag2.lagColumns == arma::uvec{1, 2}));
}

TEST(LagController, StartValuesAndDrawsKeepEveryCopyEqual) {
    const Panel p;
    const arma::vec y{0.5, arma::datum::nan, 1.0, 2.0, -1.0, arma::datum::nan, 0.0, arma::datum::nan};
    for (unsigned maxLag : {1u, 2u}) {
        SCOPED_TRACE(maxLag);
        telvo::Random rng(7, 1);
        std::vector<std::pair<unsigned, unsigned>> pairs;
        for (unsigned k = 1; k <= maxLag; ++k) pairs.emplace_back(k, k);
        LagController c(0, pairs, missing, p.units, &rng, telvo::data::type::continuous);
        c.set_priors({0.5, 1.5, -0.5}, {1.0, 1.0, 1.0});
        arma::mat data = laggedData(p, y, maxLag);
        c.start_imps(data);
        EXPECT_TRUE(data.col(0).is_finite());
        expectConsistent(p, data, maxLag);

        // Metropolis with a flat likelihood accepts about half; every copy follows.
        c.add_LL(std::vector<std::shared_ptr<telvo::sem::estimator::likelihood>>(maxLag + 1, constantLL(0.0)));
        for (int it = 0; it < 20; ++it) {
            c.draw(data);
            expectConsistent(p, data, maxLag);
        }
        EXPECT_GT(c.tuning.tried, 0u);
        EXPECT_GT(c.tuning.accepted, 0u);
        // Observed values never change.
        for (arma::uword r : {0u, 2u, 3u, 4u, 6u}) EXPECT_EQ(data(r, 0), y[r]);
    }
}

TEST(LagController, RejectedProposalsRestoreEveryCopyExactly) {
    const Panel p;
    telvo::Random rng(3, 1);
    LagController c(0, {{1, 1}, {2, 2}}, missing, p.units, &rng, telvo::data::type::continuous);
    c.set_priors({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    arma::mat data = laggedData(p, arma::vec{0.5, 0, 1.0, 2.0, -1.0, 0, 0.0, 0}, 2);
    c.start_imps(data);
    // A likelihood that rules out every changed matrix: each proposal is rejected.
    auto reject = std::make_shared<telvo::sem::estimator::likelihood>();
    arma::mat before;
    reject->functions.push_back([&](const arma::mat& d, const int&) {
        return arma::vec(3, arma::fill::value(arma::approx_equal(d, before, "absdiff", 0.0) ? 0.0 : -arma::datum::inf));
    });
    c.add_LL({reject, reject, reject});
    before = data;
    c.draw(data);
    EXPECT_TRUE(arma::approx_equal(data, before, "absdiff", 0.0));
    EXPECT_EQ(c.tuning.accepted, 0u);
    // Two lags x three clusters of pre-sample values plus three missing values.
    EXPECT_EQ(c.tuning.tried, 9u);
}

TEST(LagController, SolverPathWritesTheFoldedDraws) {
    const Panel p;
    telvo::Random rng(5, 1);
    LagController c(0, {{1, 1}}, missing, p.units, &rng, telvo::data::type::continuous);
    c.set_priors({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    arma::mat data = laggedData(p, arma::vec{0.5, 0, 1.0, 2.0, -1.0, 0, 0.0, 0}, 1);
    // Degenerate full conditionals: the value 10 + cluster for the outcome,
    // -10 - cluster for the pre-sample values, whatever the occasion.
    auto fixed = [&](double sign) {
        auto s = std::make_shared<telvo::sem::autosolver::osolver>(&rng);
        s->terms.push_back([sign](const arma::mat&, const telvo::sem::autosolver::normal&, const unsigned&) {
            return telvo::sem::autosolver::normal(sign * (10.0 + arma::regspace<arma::vec>(0, 2)), arma::vec(3, arma::fill::zeros));
        });
        return s;
    };
    c.add_solver({fixed(1.0), fixed(-1.0)});
    c.draw(data);
    EXPECT_EQ(data(1, 0), 11.0);
    EXPECT_EQ(data(2, 1), 11.0);
    EXPECT_EQ(data(5, 0), 12.0);
    EXPECT_EQ(data(6, 1), 12.0);
    EXPECT_EQ(data(7, 0), 12.0);
    EXPECT_EQ(data(0, 1), -10.0);
    EXPECT_EQ(data(4, 1), -12.0);
    // Solver draws are no Metropolis tries.
    EXPECT_EQ(c.tuning.tried, 0u);
}

// Terms that read the rows of their occasion, as the models' lag terms do,
// see the values the draw has written at the occasions before: from the
// blocks that follow the data while the solvers draw, the draws are those of
// gathering the rows from the data, bit for bit, over every pre-sample and
// missing value of an uneven panel (a series of one row, whose row stands in
// for it at every later occasion, and one whose last value is missing).
TEST(LagController, SolverTermsReadTheRowsTheDrawHasWritten) {
    const Panel p;
    struct Run {
        explicit Run(const Panel& p, bool held)
            : rng(9, 1), c(0, {{1, 1}, {2, 2}}, missing, p.units, &rng, telvo::data::type::continuous) {
            c.set_priors({0.5, 1.5, -0.5}, {1.0, 2.0, 0.5});
            data = laggedData(p, arma::vec{0.5, 0, 1.0, 2.0, -1.0, 0, 0.0, 0}, 2);
            c.start_imps(data);
            if (held) {
                c.occasionRows = std::make_shared<telvo::sem::normal_common::OccasionBlocks>(p.units);
                work.blocks.push_back(c.occasionRows);
            }
            // The value at t is scored by the rows k occasions later, whose
            // mean holds the values of every lag column.
            auto term = [this, &p](unsigned k) {
                return [this, &p, k](const arma::mat& d, const telvo::sem::autosolver::normal& in, const unsigned& t) {
                    if (t + k >= 4) return in.mean.is_empty() ? telvo::sem::autosolver::normal(arma::zeros(3), 1.0) : in;
                    const arma::mat& rows = telvo::sem::normal_common::occasionRows(work, d, p.units, t + k);
                    const arma::vec mean = 0.3 * rows.col(1) - 0.2 * rows.col(2) + 0.1 * rows.col(0);
                    if (in.mean.is_empty()) return telvo::sem::autosolver::normal(mean, 0.5);
                    return telvo::sem::autosolver::normal((in.mean + mean) / 2.0, in.variance / 2.0);
                };
            };
            std::vector<std::shared_ptr<telvo::sem::autosolver::osolver>> slots;
            for (unsigned slot = 0; slot <= 2; ++slot) {
                auto s = std::make_shared<telvo::sem::autosolver::osolver>(&rng);
                if (slot > 0)
                    s->terms.push_back([this](const arma::mat& d, const telvo::sem::autosolver::normal& in,
                                              const unsigned& t) { return c._prior(d, in, t); });
                for (unsigned k = slot; k <= 2; ++k) s->terms.push_back(term(k - slot));
                slots.push_back(s);
            }
            c.add_solver(slots);
        }
        telvo::Random rng;
        LagController c;
        telvo::sem::normal_common::OccasionWork work;
        arma::mat data;
    };
    Run held(p, true), gathered(p, false);
    for (int it = 0; it < 5; ++it) {
        held.c.draw(held.data);
        gathered.c.draw(gathered.data);
        ASSERT_TRUE(arma::approx_equal(held.data, gathered.data, "absdiff", 0.0)) << "iteration " << it;
        EXPECT_FALSE(held.c.occasionRows->following());
    }
    expectConsistent(p, held.data, 2);
}

TEST(LagController, Refusals) {
    const Panel p;
    telvo::Random rng(1, 1);
    auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const telvo::error_debug& e) {
            return e.what();
        }
        return "accepted";
    };
    LagController c(0, {{1, 1}, {2, 2}}, missing, p.units, &rng, telvo::data::type::continuous);
    c.set_priors({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    arma::mat data = laggedData(p, arma::vec(8, arma::fill::zeros), 2);
    EXPECT_EQ(message([&] { c.draw(data); }), "Lags required solved or optimized likeilhoods.");
    EXPECT_EQ(message([&] { c.add_LL({constantLL(0), constantLL(0)}); }),
              "Optimized likeilhoods not correctly constructed!");
    EXPECT_EQ(message([&] { c.add_LL({nullptr, constantLL(0), constantLL(0)}); }),
              "Optimized likeilhoods not correctly constructed!");
    EXPECT_EQ(message([&] { c.add_LL({constantLL(0), nullptr, constantLL(0)}); }), "Solver not correctly constructed!");
    auto s = std::make_shared<telvo::sem::autosolver::osolver>(&rng);
    EXPECT_EQ(message([&] { c.add_solver({s, s}); }), "Solver not correctly constructed!");
    EXPECT_EQ(message([&] { c.add_solver({s, s, nullptr}); }), "Solver not correctly constructed!");
    c.set_priors({0.0, 0.0}, {1.0, 1.0, 1.0});
    EXPECT_EQ(message([&] { c._prior(data, {}, 0); }), "Distribution Mean and Variance not same elements");
}

TEST(LagController, PriorSweepStaysFiniteAndCentresOnTheClusterMeans) {
    // Twelve clusters of 30 rows with means -2 .. 2: the sampled cluster means
    // track the data means (data variance held at 1, so the posterior sd is
    // about 1 / sqrt(30)).
    const unsigned J = 12, n = 30;
    arma::vec ids(J * n), values = arma::regspace<arma::vec>(1, J);
    arma::uvec rowCluster(J * n);
    telvo::Random rng(11, 2);
    arma::vec y(J * n);
    for (unsigned i = 0; i < J; ++i)
        for (unsigned t = 0; t < n; ++t) {
            ids[i * n + t] = i + 1;
            rowCluster[i * n + t] = i;
            y[i * n + t] = -2.0 + 4.0 * i / (J - 1) + rng.normal(rng.engine);
        }
    cluster::selector groups(ids, values);
    cluster units;
    units.selectors = {&groups};
    LagController c(0, {{1, 1}}, arma::uvec(J * n, arma::fill::zeros), units, &rng, telvo::data::type::continuous);
    c.set_priors(std::vector<double>(J, 0.0), std::vector<double>(J, 1.0));
    arma::vec sum(J, arma::fill::zeros);
    const int draws = 400;
    for (int it = 0; it < draws; ++it) {
        c.draw_prior(y);
        sum += c.priorMeans;
        ASSERT_TRUE(c.priorVars.is_finite());
        ASSERT_TRUE(std::isfinite(c.varianceDispersion) && std::isfinite(c.varianceCenter));
    }
    for (unsigned i = 0; i < J; ++i) {
        const double dataMean = arma::mean(y.subvec(i * n, i * n + n - 1));
        // Shrinkage towards the grand mean is tiny with 30 rows; 5 posterior
        // sd of the mean of 400 draws plus the shrinkage bound.
        EXPECT_NEAR(sum[i] / draws, dataMean, 0.1) << "cluster " << i;
    }
}

TEST(LagController, MetropolisImputationsSampleTheirLikelihood) {
    // 30 clusters of two occasions, the second missing in each. The missing
    // values are scored by their likelihood alone, here N(c mod 3, 1) for
    // cluster c, so the imputations must have that mean and variance.
    const unsigned J = 30;
    arma::vec ids(2 * J);
    arma::uvec flags(2 * J);
    for (unsigned k = 0; k < J; ++k) {
        ids[2 * k] = ids[2 * k + 1] = k + 1;
        flags[2 * k] = 0;
        flags[2 * k + 1] = 1;
    }
    cluster::selector groups(ids, arma::regspace<arma::vec>(1, J));
    cluster units;
    units.selectors = {&groups};
    telvo::Random rng(17, 1);
    LagController c(0, {{1, 1}}, flags, units, &rng, telvo::data::type::continuous);
    c.set_priors(std::vector<double>(J, 0.0), std::vector<double>(J, 1.0));
    arma::mat data(2 * J, 2, arma::fill::zeros);
    c.start_imps(data);
    auto centre = [](unsigned k) { return static_cast<double>(k % 3); };
    auto own = std::make_shared<telvo::sem::estimator::likelihood>();
    own->functions.push_back([&](const arma::mat& d, const int& t) {
        arma::vec out(J);
        for (unsigned k = 0; k < J; ++k) {
            const double y = d(2 * k + static_cast<unsigned>(t), 0);
            out[k] = -0.5 * (y - centre(k)) * (y - centre(k));
        }
        return out;
    });
    auto flat = std::make_shared<telvo::sem::estimator::likelihood>();
    flat->functions.push_back([](const arma::mat&, const int&) { return arma::vec(J, arma::fill::zeros); });
    c.add_LL({own, flat});
    const int burn = 200, draws = 2000;
    arma::vec deviations(draws * J);
    for (int it = 0; it < burn + draws; ++it) {
        c.draw(data);
        ASSERT_TRUE(c.priorVars.is_finite()) << "iteration " << it;
        if (it < burn) continue;
        for (unsigned k = 0; k < J; ++k) deviations[(it - burn) * J + k] = data(2 * k + 1, 0) - centre(k);
    }
    // 60000 correlated draws of 30 independent chains: Monte Carlo error of
    // the mean about 0.02, of the variance about 0.03.
    EXPECT_NEAR(arma::mean(deviations), 0.0, 0.1);
    EXPECT_NEAR(arma::var(deviations), 1.0, 0.15);
}
