/*
 * Supplies the step that MultiNormal::draw runs last: with the coefficients and covariance just
 * drawn, it replaces the whole column of each outcome in turn. An outcome with a solver is drawn
 * directly; the others get a random-walk proposal per unit, judged by the change in the scoring
 * likelihood. Later outcomes are scored against the columns already renewed.
 */
#include "sem/models/blocks/multi_factor.hpp"

#include <cmath>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem {

namespace {

arma::uvec columnsOf(const std::vector<unsigned>& v) {
    arma::uvec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
}

}  // namespace

// Outcome is a virtual base, so this constructor builds it and the initialiser in MultiNormal's
// constructor is skipped; both must pass the same type, columns and level.
MultiFactor::MultiFactor(const Estimator* parent, const std::vector<unsigned>& outcomeColumns,
                         const arma::uvec& fixedColumns, const std::vector<estimator::compute>& comps,
                         const unsigned& randomLevels, const unsigned& lvl, const estimator::cluster& c,
                         const int* priors, bool drawSigma, const bool&)
    : estimator::Outcome(parent, telvo::data::type::latent, columnsOf(outcomeColumns), fixedColumns, comps,
                         randomLevels, lvl, true),
      MultiNormal(parent, telvo::data::type::latent, outcomeColumns, fixedColumns, comps, randomLevels, lvl, c,
                  priors, drawSigma, "MultiFactor", "multivariate factor", tune_obj::step(std::sqrt(5.0), 4)) {}

double MultiFactor::getMissingPercent() const { return 100.0; }

std::vector<double> MultiFactor::getMissingPercents() const { return std::vector<double>(outcomes.n_elem, 100.0); }

void MultiFactor::drawValues(arma::mat& data) {
    // The factor values of the fit rows as they stand at the start of this
    // step; each outcome's step writes only its own column.
    arma::mat buffer;
    const arma::mat Y = arma::mat(normal_common::modelRows(level, clusters, data, buffer).cols(outcomes));
    const arma::uword n = Y.n_rows;
    auto write = [&](const arma::uword& c, const arma::vec& values) {
        if (level == 0) {
            data.col(c) = values;
            return;
        }
        if (!clusters.rowUnits) throw telvo::error_debug("Missing unit of every data row.");
        // Spreads one value per unit over the unit's data rows: with rowUnits 0, 0, 1, the values
        // (a, b) become a, a, b.
        data.col(c) = values.elem(*clusters.rowUnits);
    };
    for (arma::uword j = 0; j < outcomes.n_elem; ++j) {
        const arma::uword c = outcomes[j];
        if (solvers[j]) {
            write(c, solvers[j]->draw(data));
            continue;
        }
        tune_obj& record = tuning[j];
        arma::vec cur = Y.col(j);
        const arma::vec prop = cur + record.multiplier * rng->randn(static_cast<int>(n), 1);
        const arma::vec before = scoring(data);
        // The proposal is scored in place and the column restored after.
        const arma::vec saved = data.col(c);
        write(c, prop);
        const arma::vec d = scoring(data) - before;
        data.col(c) = saved;
        const arma::vec u = rng->runif(static_cast<int>(n));
        // The random walk is symmetric, so the likelihood change alone decides: d = -0.7 accepts
        // when u is at most about 0.50. A NaN change fails the comparison and keeps the old value.
        for (arma::uword i = 0; i < n; ++i)
            if (std::log(u[i]) <= d[i]) {
                cur[i] = prop[i];
                ++record.accepted;
            }
        record.tried += static_cast<std::uint32_t>(n);
        write(c, cur);
    }
}

}  // namespace telvo::sem
