#pragma once
// Pieces that the two Polya-Gamma outcome models (telvo::sem::Logistic and
// telvo::sem::NBinomial) share: both hold their state in one family base
// (pg_outcome.hpp), which implements their common overrides with these
// pieces, and both are, given one Polya-Gamma weight per row, a Gaussian
// regression of the working response kappa_i / omega_i on the linear
// predictor with variance 1 / omega_i. The random-effect, covariance, phantom and
// missing-value kernels are the shared ones (kernels/: random_effects,
// phantom_loadings, missing_values, conjugate_draws); this file only gathers
// the models' fields for them.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/coefficients.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/models/kernels/missing_values.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/random_effects.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::pg_common {

// The cluster and row counts are those of the normal models.
using normal_common::clusterCount;
using normal_common::rowCount;

// log(1 + exp(x)) without overflow.
inline double softplus(const double& x) { return std::max(x, 0.0) + std::log1p(std::exp(-std::fabs(x))); }

template <class M>
normal_common::Effects effectsOf(M& m) {
    return {m,
            m.clusters,
            m.rowCluster,
            m.randomEffects,
            m.precisions,
            m.covariances,
            m.phantomPrecisions,
            m.phantomCovariances,
            m.phantomLevelRho,
            m.phantomLevelCoef,
            m.randomEffectColumns,
            m.randomEffectLikelihood,
            m.randomEffectTuning,
            m.raneffPrior};
}

template <class M>
normal_common::MissingValues missingOf(M& m) {
    return {m, m.clusters, m.missingRows, m.missingUnitRows, m.transform, m.centering, m.outcomeLikelihood,
            m.imputationTuning};
}

// The construction steps after the fields' own start values: the row
// clusters, identity covariances, standard normal random effects (n_l x q_l
// per level, column-major), one random-effect tuner per level and, with
// phantom columns, zero correlations and loadings.
template <class M>
void initialize(M& m, const std::vector<arma::uvec>& phantomColumns) {
    m.rowCluster = normal_common::rowClusters(m.level, m.clusters);
    const normal_common::Effects e = effectsOf(m);
    normal_common::initEffects(e, [&m](const arma::uword& k) { return clusterCount(m.clusters, k); });
    if (!phantomColumns.empty()) {
        m.phantomRho.zeros(phantomColumns[0].n_elem);
        m.phantomCoef = m.phantomRho;
        m.phantomResidualVariance = 1.0;
        normal_common::initLevelPhantoms(e, phantomColumns);
    }
}

// The linear predictor on D (the model's rows): X beta, the random effects
// of every level (from their data columns when other models use them) and
// the outcome-level phantom part. O(N p + N sum q_l).
template <class M>
arma::vec linearPredictor(const M& m, const arma::mat& D) {
    // The designs are only read: a run of plain columns is a view of D.
    arma::vec eta = normal_common::designView(D, m.fixedPredictors, m.computes) * m.beta;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::mat Z = normal_common::designView(D, m.randomPredictors[l], m.randomComputes[l]);
        if (l < m.randomEffectColumns.size() && !m.randomEffectColumns[l].is_empty())
            eta += arma::sum(Z % D.cols(m.randomEffectColumns[l]), 1);
        else
            normal_common::addRowEffects(eta, Z, m.randomEffects[l], m.rowCluster[l]);
    }
    if (normal_common::hasOutcomePhantoms(m.levelColumns)) eta += D.cols(m.levelColumns[0]) * m.phantomCoef;
    return eta;
}

// The same for rows that are one per cluster of the first random level, in
// cluster order (the rows of one occasion): the effects of the first random
// level enter row for row, those of a level above through each row's cluster.
template <class M>
arma::vec clusterRowPredictor(const M& m, const arma::mat& D) {
    arma::vec eta = normal_common::designView(D, m.fixedPredictors, m.computes) * m.beta;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::mat Z = normal_common::designView(D, m.randomPredictors[l], m.randomComputes[l]);
        const arma::mat U = (l < m.randomEffectColumns.size() && !m.randomEffectColumns[l].is_empty())
                                ? arma::mat(D.cols(m.randomEffectColumns[l]))
                                : normal_common::occasionEffects(m.randomEffects[l], m.clusters, l);
        eta += arma::sum(Z % U, 1);
    }
    if (normal_common::hasOutcomePhantoms(m.levelColumns)) eta += D.cols(m.levelColumns[0]) * m.phantomCoef;
    return eta;
}

// The working matrices of one sweep, copied from the model's rows so that
// they can be weighted in place.
struct Design {
    arma::mat X;
    std::vector<arma::mat> Z;
    // The outcome-level phantom part D phi (empty without such terms).
    arma::vec P1;
    // Per random level its phantom part, the prior mean of its effects.
    std::vector<arma::mat> P;
};

// Fills d, the model's work matrices kept between draws, so that a draw
// does not allocate its designs anew.
template <class M>
void fillDesign(M& m, const arma::mat& D, Design& d) {
    normal_common::evaluateTerms(d.X, D, m.fixedPredictors, m.computes);
    d.Z.resize(m.levels);
    for (unsigned l = 0; l < m.levels; ++l)
        normal_common::evaluateTerms(d.Z[l], D, m.randomPredictors[l], m.randomComputes[l]);
    if (normal_common::hasOutcomePhantoms(m.levelColumns)) d.P1 = D.cols(m.levelColumns[0]) * m.phantomCoef;
    d.P = normal_common::levelPhantomTerms(D, effectsOf(m));
}

// The linear predictor from a sweep's unweighted design.
template <class M>
arma::vec designPredictor(const M& m, const Design& d, const arma::vec* offset) {
    arma::vec eta = d.X * m.beta;
    if (offset) eta += *offset;
    if (!d.P1.is_empty()) eta += d.P1;
    for (unsigned l = 0; l < m.levels; ++l) gibbs::addRowsum(eta, d.Z[l], m.randomEffects[l], m.rowCluster[l], 1.0);
    return eta;
}

// Given the weights omega, the Gaussian part of a sweep: the design, the
// offset and the phantom part are weighted by sqrt(omega) in place, the
// working response is kappa / sqrt(omega) less every other term, then the
// coefficients (precision X'X + priorPrecision I) and the random effects of
// every level (Gibbs, or Metropolis where other models use them) are drawn.
// data is the chain's matrix, which the Metropolis step scores proposals on.
// O(N (p^2 + sum q_l^2) + p^3 + sum n_l q_l^3).
template <class M>
void drawGaussianPart(M& m, arma::mat& data, Design& d, const arma::vec& kappa, arma::vec* offset,
                      const double& priorPrecision) {
    const arma::vec w = arma::sqrt(m.omega);
    d.X.each_col() %= w;
    if (offset) *offset %= w;
    for (arma::mat& Z : d.Z) Z.each_col() %= w;
    if (!d.P1.is_empty()) d.P1 %= w;
    const normal_common::Effects e = effectsOf(m);

    arma::vec r = kappa / w;
    normal_common::removeEffects(r, d.Z, e, d.P1);
    if (offset) r -= *offset;

    const double s2 = m.residVar();
    arma::mat XtX = d.X.t() * d.X;
    XtX.diag() += priorPrecision;
    normal_common::updateCoefficients(d.X, r, m.beta, m.drawnPositions, m.fixedPositions,
                                      [&](const arma::mat& XK, const arma::uvec* K) {
                                          if (!K) return gibbs::drawCoefficients(XtX, XK.t() * r, s2, *m.rng);
                                          return gibbs::drawCoefficients(XtX.submat(*K, *K), XK.t() * r, s2,
                                                                         *m.rng);
                                      });

    std::vector<arma::mat> ZtZ(m.levels);
    normal_common::drawEffects(
        e, r, d.Z, d.P, ZtZ,
        [&m, s2](const arma::uword& l) { return arma::vec(m.randomEffects[l].n_rows, arma::fill::value(s2)); },
        [&](const arma::uword& l) {
            normal_common::metropolisEffects(e, data, l, d.Z[l], d.P[l].is_empty() ? nullptr : &d.P[l],
                                             arma::vec(m.randomEffects[l].n_rows, arma::fill::value(s2)));
        });

    // The coefficients that the effects confound, redrawn given the effects'
    // centred values under the same prior, N(0, s2 / priorPrecision). The
    // weighted columns keep their ratios, so the cluster values are read from
    // them; the linear predictor, and so the weights' conditional, stay.
    normal_common::redrawCentredCoefficients(m.centred, e, d.X, d.Z, d.P, m.beta, m.drawnPositions,
                                             m.fixedPositions, priorPrecision / s2);
}

// Per-row log densities summed per cluster of lvl above the model's level.
template <class M>
arma::vec levelSums(const M& m, const arma::vec& ll, const int& lvl) {
    return normal_common::levelSums(ll, lvl, m.level, m.rowCluster,
                                    [&m](const arma::uword& k) { return clusterCount(m.clusters, k); });
}

// The log densities of every unit's row at position time + lag of its
// series: zeros past the end of the series, and zero for a unit whose series
// is shorter (its table entry repeats its last row). rowLL scores rows that
// are one per cluster.
template <class M, class RowLL>
arma::vec occasionLogLikelihood(const M& m, const arma::mat& D, const unsigned& time, const unsigned& lag,
                                RowLL rowLL) {
    const arma::uword T = m.clusters.iselectors.empty() ? 0 : m.clusters.iselectors[0]->maxSize;
    if (time + lag >= T) return arma::zeros(clusterCount(m.clusters, 0));
    const int position = static_cast<int>(time + lag);
    const arma::mat rows = D.rows(arma::uvec(m.clusters.sel_(0, position)));
    arma::vec ll = rowLL(rows);
    ll(m.clusters.lacking(0, position)).zeros();
    return ll;
}

// The random effects integrated out: available only without random levels
// above the model, otherwise NaN per cluster of the highest level.
template <class M>
arma::vec marginal(const M& m, const arma::mat& data) {
    const arma::uword H = normal_common::stepCount(m.level, m.clusters);
    if (H == 0) return m.logLikelihood(data, static_cast<int>(m.level));
    return arma::vec(clusterCount(m.clusters, H - 1), arma::fill::value(arma::datum::nan));
}

// The working residual of the augmented Gaussian model on D (one row per
// weight): kappa_i / sqrt(omega_i) - sqrt(omega_i) eta_i.
template <class M>
arma::mat workingResidual(const M& m, const arma::mat& D, const arma::vec& kappa) {
    const arma::vec w = arma::sqrt(m.omega);
    return arma::mat(kappa / w - w % linearPredictor(m, D));
}

template <class M>
arma::vec effectsLogLikelihood(const M& m, const arma::mat& data, const int& lvl) {
    return normal_common::dataEffectsLogLikelihood(data, lvl, m.level, m.clusters, m.randomEffects, m.covariances,
                                                   m.phantomCovariances, m.levelColumns, m.phantomLevelCoef,
                                                   m.randomEffectColumns);
}

// The outcome-level loadings phi = sign(rho) sqrt(|rho| residualVariance)
// and the residual variance that they leave.
template <class M>
void refreshOutcomeLoadings(M& m) {
    m.phantomResidualVariance = normal_common::refreshOutcomeLoadings(m.phantomRho, m.residualVariance, m.phantomCoef);
}

template <class M>
double outcomeCorrelationLL(M& m, const double& mode, const arma::mat& data) {
    refreshOutcomeLoadings(m);
    if (mode == 0.0) return 0.0;
    if (m.phantomResidualVariance < 0.0) return -arma::datum::inf;
    return m.logLikelihood(data);
}

template <class M>
double levelCorrelationLL(M& m, const double& mode, const arma::mat& data, const int& lvl) {
    return normal_common::levelCorrelationLL(m, effectsOf(m), mode, data, lvl);
}

// The constraints on a coefficient, a random-effect variance, a phantom
// correlation, a computed label or a variance share (null for any other
// kind).
template <class M>
std::shared_ptr<estimator::constraint> commonConstraint(M& m, const parameter_type& type, const unsigned& i,
                                                        const unsigned& j) {
    return normal_common::commonConstraint(
        m, type, i, j, static_cast<double>(rowCount(m.clusters, m.rowCluster)), m.beta, m.phantomRho,
        m.phantomLevelRho, [&m](const arma::uword& k) { return clusterCount(m.clusters, k); },
        [&m](const double& x, const arma::mat& d) { return m.compute_LL_node(x, d); },
        [&m](const double& x, const arma::mat& d) { return m.compute_LL_correlation(x, d); },
        [&m](const double& x, const arma::mat& d, const int& lvl) { return m.compute_LL_correlation_L(x, d, lvl); },
        effectsOf(m));
}

// The start covariances (rescaling the random effects), then the entry that
// follows them (the residual-variance slot: returned through `second`), then
// the coefficients; with phantom terms the loadings at the new values.
template <class M>
double startValues(M& m, const arma::vec& starts) {
    const normal_common::Effects e = effectsOf(m);
    const arma::uword s = normal_common::startCovariances(e, starts);
    const double second = starts[s];
    for (arma::uword k = 0; k < m.beta.n_elem; ++k) m.beta[k] = starts[s + 1 + k];
    return second;
}

template <class M>
void startLoadings(M& m) {
    if (m.levelColumns.empty()) return;
    normal_common::startLevelLoadings(effectsOf(m));
    refreshOutcomeLoadings(m);
}

template <class M>
double betaCovB(const M& m, const arma::mat& data, const unsigned& k) {
    arma::mat buffer;
    const arma::mat X =
        normal_common::designView(normal_common::modelRows(m.level, m.clusters, data, buffer), m.fixedPredictors,
                                  m.computes);
    return normal_common::coefficientVariance(X, k, m.residVar());
}

template <class M>
std::uint32_t drawnCount(const M& m) {
    std::uint32_t n = m.fixedPositions.is_empty() ? m.beta.n_elem : m.drawnPositions.n_elem;
    for (const arma::mat& S : m.precisions) n += S.n_rows * (S.n_rows + 1) / 2;
    return n;
}

template <class M>
void checkPriors(const M& m, const std::string& modelName) {
    std::vector<unsigned> q, n;
    normal_common::levelCounts(m.covariances, m.levels, m.clusters, q, n);
    gibbs::checkPriorCounts(modelName, q, n, m.raneffPrior, 3, static_cast<unsigned>(rowCount(m.clusters, m.rowCluster)),
                            m.level, 0);
}

}  // namespace telvo::sem::pg_common
