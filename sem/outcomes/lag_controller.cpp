/*
 * Redraws the unobserved values of a lagged time series in each iteration of a sampler. The
 * constructor works out which cells of the data matrix hold each such value, and write uses those
 * lists to change all copies together. Priors, start values and solvers or likelihoods must be in
 * place before draw, which updates a hierarchical normal prior of the clusters and then takes
 * exact conditional draws or Metropolis steps. Both take the pre-sample values first and the
 * missing values occasion by occasion, so later draws read earlier ones from the matrix.
 */
#include "sem/outcomes/lag_controller.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem {

namespace {

// Log density of N(0, v_i) at x_i, element by element.
arma::vec logNormal(const arma::vec& x, const arma::vec& v) {
    // v holds variances, hence the square root inside the log. In drawMetropolis two of these are
    // subtracted with the same v, so the last two terms cancel there and only the quadratic part
    // decides.
    return -0.5 * (x % x) / v - 0.9189385332046728 - arma::log(arma::sqrt(v));
}

}  // namespace

LagController::LagController(unsigned outcome, std::vector<std::pair<unsigned, unsigned>> pairs,
                             const arma::uvec& missing, const estimator::cluster& units, telvo::Random* stream,
                             telvo::data::type kind)
    : cluster(units),
      lagPairs(std::move(pairs)),
      tuning(tune_obj::step(3.0, 0)),
      rng(stream),
      outcomeColumn(outcome),
      dataType(kind) {
    if (lagPairs.empty()) throw telvo::error_debug("Lagged model without lags.");
    // Every order from 1 up to the largest must have its column: a value k
    // occasions before the first is otherwise stored in no column of its own
    // and could not be drawn.
    for (std::size_t p = 0; p < lagPairs.size(); ++p)
        if (lagPairs[p].first != p + 1) throw telvo::error_debug("Lags are not consecutive.");
    // clusterCount and members read selectors[0], so this check has to come before their first use
    // below.
    if (cluster.selectors.empty()) throw telvo::error_debug("Lagged model not at lowest level.");

    const double flagged = static_cast<double>(arma::accu(missing));
    hasMissing = flagged != 0.0;
    // A percentage, not a fraction: 5 flags among 20 rows give 25.0. Empty input gives 0 instead
    // of a division by zero.
    missingPercent = missing.n_elem == 0 ? 0.0 : 100.0 * flagged / static_cast<double>(missing.n_elem);

    const unsigned J = clusterCount();
    unsigned largest = 0;
    for (unsigned i = 0; i < J; ++i) largest = std::max<unsigned>(largest, members(i).n_elem);

    presampleCells.assign(lagPairs.size(), {});
    // Indexed by occasion, 0 to largest - 1. The one extra slot stays empty, and the draws skip
    // empty slots.
    missingCells.assign(largest + 1, {});
    missingClusters.assign(largest + 1, arma::uvec());
    missingRows.assign(largest + 1, arma::uvec());

    for (unsigned i = 0; i < J; ++i) {
        const arma::uvec r = members(i);
        const unsigned L = r.n_elem;
        // A cluster without rows gets no entry, so a position in presampleCells[p] is not a
        // cluster number. Readers must go through clusterIndex.
        if (L == 0) continue;
        for (std::size_t p = 0; p < lagPairs.size(); ++p) {
            const unsigned k = lagPairs[p].first;
            elem e;
            e.row = static_cast<unsigned>(r[0]);
            e.occasion = 0;
            e.clusterIndex = i;
            e.lag = k;
            // The value k occasions before the first sits in the lag-k' column
            // at occasion k' - k.
            for (const auto& [kk, c] : lagPairs)
                if (kk >= k && kk - k < L) e.cells.push_back({static_cast<unsigned>(r[kk - k]), c, kk - k});
            presampleCells[p].push_back(e);
        }
        for (unsigned t = 0; t < L; ++t) {
            if (missing[r[t]] != 1) continue;
            elem e;
            e.row = static_cast<unsigned>(r[t]);
            e.occasion = t;
            e.clusterIndex = i;
            e.lag = 0;
            // Its copies sit in the lag-k' column at occasion t + k'.
            for (const auto& [kk, c] : lagPairs)
                if (t + kk < L) e.cells.push_back({static_cast<unsigned>(r[t + kk]), c, t + kk});
            missingCells[t].push_back(e);
        }
    }
    for (std::size_t t = 0; t < missingCells.size(); ++t) {
        // Cluster numbers and rows are kept in the order of missingCells[t], so that element j of
        // a vector drawn or scored through them belongs to entry j.
        arma::uvec clusters(missingCells[t].size());
        arma::uvec rows(missingCells[t].size());
        for (std::size_t j = 0; j < missingCells[t].size(); ++j) {
            clusters[j] = missingCells[t][j].clusterIndex;
            rows[j] = missingCells[t][j].row;
        }
        missingClusters[t] = clusters;
        missingRows[t] = rows;
    }
    lagColumns.set_size(lagPairs.size());
    for (std::size_t p = 0; p < lagPairs.size(); ++p) lagColumns[p] = lagPairs[p].second;
}

unsigned LagController::clusterCount() const {
    return static_cast<unsigned>(cluster.selectors[0]->count.size());
}

arma::uvec LagController::members(unsigned i) const { return cluster.sel(0, static_cast<int>(i)); }

// Must run before start_imps and the first draw: both index priorMeans by cluster, and draw_prior
// resizes the variances but not the means.
void LagController::set_priors(const std::vector<double>& means, const std::vector<double>& variances) {
    priorMeans = arma::vec(means);
    priorVars = arma::vec(variances);
}

void LagController::write(arma::mat& data, const elem& e, double v) const {
    for (const auto& cell : e.cells) data(cell.row, cell.col) = v;
    if (e.lag == 0) data(e.row, outcomeColumn) = v;
    // The occasion blocks are a second copy of the rows. They are updated only while they follow
    // the data, which drawSolvers switches on; outside it the matrix alone is written.
    if (!occasionRows || !occasionRows->following()) return;
    for (const auto& cell : e.cells) occasionRows->set(cell.occasion, e.clusterIndex, cell.col, v);
    if (e.lag == 0) occasionRows->set(e.occasion, e.clusterIndex, outcomeColumn, v);
}

void LagController::start_imps(arma::mat& data) const {
    auto startValue = [&](const elem& e) {
        double x = priorMeans[e.clusterIndex] + std::sqrt(priorVars[e.clusterIndex]) * rng->normal(rng->engine);
        // The prior lives on the transformed scale and the matrix on the original one, so the draw
        // is transformed back before it is stored.
        if (!transform.identity) x = transform.inv(arma::vec{x})[0];
        write(data, e, x);
    };
    for (const auto& list : presampleCells)
        for (const elem& e : list) startValue(e);
    for (const auto& list : missingCells)
        for (const elem& e : list) startValue(e);
}

void LagController::add_solver(std::vector<std::shared_ptr<autosolver::osolver>> list) {
    solvers = std::move(list);
    // The list is indexed by lag number with slot 0 for the outcome itself, so lags 1 and 2 need
    // three solvers. The size is tested first because the loop below indexes by lag.
    bool sound = solvers.size() == max_lag() + 1 && solvers[0] != nullptr;
    if (sound)
        for (unsigned k : lags()) sound = sound && solvers[k] != nullptr;
    if (!sound) throw telvo::error_debug("Solver not correctly constructed!");
}

void LagController::add_LL(std::vector<std::shared_ptr<estimator::likelihood>> list) {
    likelihoods = std::move(list);
    if (likelihoods.size() != max_lag() + 1 || likelihoods[0] == nullptr)
        throw telvo::error_debug("Optimized likeilhoods not correctly constructed!");
    for (unsigned k : lags())
        if (likelihoods[k] == nullptr) throw telvo::error_debug("Solver not correctly constructed!");
}

std::vector<unsigned> LagController::lags() const {
    std::vector<unsigned> out;
    out.reserve(lagPairs.size());
    for (const auto& p : lagPairs) out.push_back(p.first);
    return out;
}

unsigned LagController::max_lag() const {
    unsigned m = 0;
    for (const auto& p : lagPairs) m = std::max(m, p.first);
    return m;
}

// Returns the means and variances as they currently stand, so after draw_prior a caller gets the
// values of that iteration.
autosolver::normal LagController::_prior(const arma::mat&, const autosolver::normal&, const unsigned&) const {
    if (priorMeans.n_elem != priorVars.n_elem)
        throw telvo::error_debug("Distribution Mean and Variance not same elements");
    return autosolver::normal(priorMeans, priorVars);
}

void LagController::draw(arma::mat& data) {
    // The column is passed by value, so the transform inside draw_prior leaves the matrix
    // untouched.
    draw_prior(data.col(outcomeColumn));
    // The exact draws are used only on the untransformed scale. With any other transform the
    // solvers are passed over, even if present, and the likelihoods are required.
    if (!solvers.empty() && transform.identity) {
        drawSolvers(data);
        return;
    }
    if (likelihoods.empty()) throw telvo::error_debug("Lags required solved or optimized likeilhoods.");
    drawMetropolis(data);
}

// Each block below conditions on the values just drawn above it, so the order is part of the
// sweep. The outcome column must already hold start values, since a NaN in it would spread through
// the sums into the means and variances.
void LagController::draw_prior(arma::vec y) {
    if (!transform.identity) y = transform.fun(y);
    const unsigned J = clusterCount();
    const double Jd = static_cast<double>(J);

    // Grand mean of the cluster means under a flat prior.
    grandMean = arma::mean(priorMeans) + std::sqrt(meanVariance / Jd) * rng->normal(rng->engine);

    // Cluster means, with the data variance held at 1.
    arma::vec n(J), S(J);
    for (unsigned i = 0; i < J; ++i) {
        const arma::uvec r = members(i);
        n[i] = static_cast<double>(r.n_elem);
        S[i] = r.n_elem == 0 ? 0.0 : arma::accu(y(r));
    }
    // The usual normal update in a form that needs no division by meanVariance. With meanVariance
    // 1, grandMean 1, three rows and sum 9, the mean is (9 + 1) / 4 = 2.5 and the variance 0.25. A
    // cluster without rows gets grandMean and meanVariance, a pure prior draw.
    const arma::vec v = meanVariance / (n * meanVariance + 1.0);
    const arma::vec m = (S * meanVariance + grandMean) / (n * meanVariance + 1.0);
    for (unsigned i = 0; i < J; ++i) priorMeans[i] = m[i] + std::sqrt(v[i]) * rng->normal(rng->engine);

    // Variance of the cluster means: an inverse gamma ((J + 2) / 2, (D + 1) / 2).
    const double D = arma::accu(arma::square(priorMeans - grandMean));
    // The second argument of rgamma is a scale, the reciprocal of the rate (D + 1) / 2. The added
    // 1 keeps it finite when all cluster means coincide.
    meanVariance = 1.0 / rng->rgamma((Jd + 2.0) / 2.0, 2.0 / (D + 1.0));

    // Cluster variances, each a scaled inverse chi-square with 1 / dispersion
    // degrees of freedom and scale centre.
    if (priorVars.n_elem != J) priorVars.set_size(J);
    for (unsigned i = 0; i < J; ++i) {
        const arma::uvec r = members(i);
        const double Q = r.n_elem == 0 ? 0.0 : arma::accu(arma::square(y(r) - priorMeans[i]));
        // With dispersion 1, centre 1, four rows and Q = 3, the shape is 2 + 0.5 = 2.5 and the
        // scale 2 / (3 + 1) = 0.5. Without rows both reduce to the prior's own terms.
        const double shape = n[i] / 2.0 + 1.0 / (2.0 * varianceDispersion);
        const double scale = 2.0 * varianceDispersion / (varianceDispersion * Q + varianceCenter);
        priorVars[i] = 1.0 / rng->rgamma(shape, scale);
    }

    const double P = arma::mean(1.0 / priorVars);
    // P * Jd is the sum of the cluster precisions, so this is the gamma conditional of the centre
    // under a flat prior, given the dispersion of the previous sweep.
    varianceCenter = rng->rgamma(Jd / (2.0 * varianceDispersion) + 1.0, 2.0 * varianceDispersion / (P * Jd));

    const double G = arma::mean(arma::log(priorVars));
    // The shape J/2 - 1 needs three clusters or more; the factory refuses
    // fewer before sampling, this guards against any other caller.
    const double shape = Jd / 2.0 - 1.0;
    if (!(shape > 0.0)) throw telvo::error_debug("Too few clusters for the lag prior.");
    // The bracket is the mean of x - log(x) - 1 with x = varianceCenter / priorVars[i], which
    // cannot be negative in exact arithmetic. It must use the new centre together with P and G
    // from the new variances. The inverse gamma form rests on Stirling's approximation of the
    // gamma function.
    varianceDispersion =
        1.0 / rng->rgamma(shape, 2.0 / (Jd * (varianceCenter * P - std::log(varianceCenter) + G - 1.0)));
}

void LagController::drawMetropolis(arma::mat& data) {
    const double mult = tuning.multiplier;
    // Pre-sample values: scored by their prior and by the models that read
    // them at the first occasion.
    for (std::size_t p = 0; p < lagPairs.size(); ++p) {
        const auto& entries = presampleCells[p];
        if (entries.empty()) continue;
        const unsigned k = lagPairs[p].first;
        const unsigned c = lagPairs[p].second;
        const arma::uword J = entries.size();
        arma::vec x(J);
        // The lag-k column at the cluster's first occasion holds exactly the value k occasions
        // before it, so one cell is enough to read the current value.
        for (arma::uword i = 0; i < J; ++i) x[i] = data(entries[i].row, c);
        const arma::vec xt = transform.fun(x);
        arma::vec z(J);
        for (arma::uword i = 0; i < J; ++i) z[i] = rng->normal(rng->engine);
        arma::uvec idx(J);
        for (arma::uword i = 0; i < J; ++i) idx[i] = entries[i].clusterIndex;
        const arma::vec vars = priorVars(idx);
        const arma::vec means = priorMeans(idx);
        // A random walk on the transformed scale, with steps in proportion to the cluster's prior
        // standard deviation. The proposal is symmetric, so no proposal density enters the ratio.
        const arma::vec u = xt + arma::sqrt(vars) * mult % z;
        arma::vec ratio = logNormal(u - means, vars) - logNormal(xt - means, vars);
        // The old likelihood must be taken before the proposals are written, because logLikelihood
        // reads the matrix itself.
        ratio -= likelihoods[k]->logLikelihood(data, 0)(idx);
        const arma::vec proposal = transform.inv(u);
        for (arma::uword i = 0; i < J; ++i) write(data, entries[i], proposal[i]);
        ratio += likelihoods[k]->logLikelihood(data, 0)(idx);
        const arma::vec uniforms = rng->runif(static_cast<int>(J));
        unsigned kept = 0;
        for (arma::uword i = 0; i < J; ++i) {
            // Each cluster is accepted or rejected on its own. With ratio -0.4, a uniform of 0.5
            // (log -0.69) accepts and 0.8 (log -0.22) rejects. A NaN ratio fails the comparison
            // and is rejected.
            if (std::log(uniforms[i]) <= ratio[i]) {
                ++kept;
            } else {
                // Restores the stored original x, not transform.inv(xt), so a rejected move leaves
                // no rounding change in any copy.
                write(data, entries[i], x[i]);
            }
        }
        tuning.tried += static_cast<std::uint32_t>(J);
        tuning.accepted += kept;
    }

    // Missing values: scored by the models of the current values alone.
    for (std::size_t t = 0; t < missingCells.size(); ++t) {
        const auto& entries = missingCells[t];
        if (entries.empty()) continue;
        const arma::uword n = entries.size();
        const arma::uvec& clusters = missingClusters[t];
        const arma::vec x = data.col(outcomeColumn).eval()(missingRows[t]);
        const arma::vec xt = transform.fun(x);
        arma::vec z(n);
        for (arma::uword i = 0; i < n; ++i) z[i] = rng->normal(rng->engine);
        // The prior variance only sets the step size here; unlike above, no prior density is added
        // to the ratio.
        const arma::vec u = xt + arma::sqrt(priorVars(clusters)) * mult % z;
        const int occasion = static_cast<int>(t);
        arma::vec ratio = -likelihoods[0]->logLikelihood(data, occasion)(clusters);
        const arma::vec proposal = transform.inv(u);
        for (arma::uword i = 0; i < n; ++i) write(data, entries[i], proposal[i]);
        ratio += likelihoods[0]->logLikelihood(data, occasion)(clusters);
        const arma::vec uniforms = rng->runif(static_cast<int>(n));
        unsigned kept = 0;
        for (arma::uword i = 0; i < n; ++i) {
            if (std::log(uniforms[i]) <= ratio[i]) {
                ++kept;
            } else {
                write(data, entries[i], x[i]);
            }
        }
        // Counted together with the pre-sample moves, so one multiplier serves both kinds of step.
        tuning.tried += static_cast<std::uint32_t>(n);
        tuning.accepted += kept;
    }
}

void LagController::drawSolvers(arma::mat& data) {
    // The terms read the rows of each occasion from the blocks, which follow
    // the data from here to the end of the draw.
    struct Following {
        normal_common::OccasionBlocks* blocks;
        // Releasing in a destructor ends the following even when a solver throws, so the blocks do
        // not keep tracking the matrix after this call.
        ~Following() {
            if (blocks) blocks->release();
        }
    } following{occasionRows.get()};
    if (occasionRows) occasionRows->follow(data);
    for (std::size_t p = 0; p < lagPairs.size(); ++p) {
        const auto& entries = presampleCells[p];
        const autosolver::osolver& s = *solvers[lagPairs[p].first];
        // Taken anew for each lag, after the previous lag's draws were written, so each draw
        // conditions on the latest values.
        const autosolver::normal folded = s.distribution(data, 0);
        arma::vec w(folded.mean.n_elem);
        for (arma::uword i = 0; i < w.n_elem; ++i)
            w[i] = folded.mean[i] + std::sqrt(folded.variance[i]) * s.rng->normal(s.rng->engine);
        // w has one element per cluster, while entries leaves out clusters without rows, so it is
        // indexed by clusterIndex. The missing values below are drawn for the listed clusters only
        // and are indexed by position.
        for (std::size_t i = 0; i < entries.size(); ++i) write(data, entries[i], w[entries[i].clusterIndex]);
    }
    for (std::size_t t = 0; t < missingCells.size(); ++t) {
        const auto& entries = missingCells[t];
        if (entries.empty()) continue;
        const autosolver::osolver& s = *solvers[0];
        const arma::vec w = s.distribution(data, static_cast<unsigned>(t)).draw(missingClusters[t], s.rng);
        for (std::size_t i = 0; i < entries.size(); ++i) write(data, entries[i], w[i]);
    }
}

std::pair<std::vector<double>, std::vector<double>> lag_priors(const arma::vec& values,
                                                               const estimator::cluster& units) {
    // Drops infinities as well as NaN, here and in the per-cluster step below.
    const arma::vec finite = values(arma::find_finite(values));
    if (finite.n_elem == 0) throw telvo::error_debug("Variable completely missing");
    const double grand = arma::mean(finite);
    const std::size_t J = units.selectors.at(0)->count.size();
    std::vector<double> means(J), variances(J);
    double pooled = 0.0;
    unsigned pooledCount = 0;
    for (std::size_t c = 0; c < J; ++c) {
        const arma::vec v = values(arma::uvec(units.sel(0, static_cast<int>(c))));
        const arma::vec o = v(arma::find_finite(v));
        if (o.n_elem == 0) {
            means[c] = grand;
            continue;
        }
        means[c] = arma::mean(o);
        if (o.n_elem > 1) {
            pooled += arma::var(o);
            ++pooledCount;
        }
    }
    // An unweighted average over clusters, whatever their sizes. For clusters {1, 3}, {5} and one
    // without finite values, the means are 2, 5 and the overall 3, and every variance is 2, since
    // only the first cluster has a sample variance.
    std::fill(variances.begin(), variances.end(), pooledCount > 0 ? pooled / pooledCount : 1.0);
    return {means, variances};
}

}  // namespace telvo::sem
