#include "sem/models/kernels/random_effects.hpp"

#include <cmath>
#include <cstdint>
#include <exception>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/effect_variances.hpp"
#include "sem/models/kernels/large_mean_columns.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/phantom_loadings.hpp"

namespace telvo::sem::normal_common {

void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster) {
    const arma::uword q = Z.n_cols;
    const arma::uword N = Z.n_rows;
    if (N == 0 && mu.n_elem == 0 && cluster.n_elem == 0) return;
    // Sizes or cluster numbers that do not fit raise the expression's own
    // errors; without terms it adds zeros, which turns -0 into +0.
    if (q == 0 || mu.n_elem != N || cluster.n_elem != N || U.n_cols != q || cluster.max() >= U.n_rows) {
        mu += arma::sum(Z % U.rows(cluster), 1);
        return;
    }
    const arma::uword* c = cluster.memptr();
    double* out = mu.memptr();
    const arma::uword stride = U.n_rows;
    const double* u = U.memptr();
    for (arma::uword i = 0; i < N; ++i) {
        const double* z = Z.memptr() + i;
        const double* ui = u + c[i];
        double s = z[0] * ui[0];
        for (arma::uword k = 1; k < q; ++k) s += z[k * N] * ui[k * stride];
        out[i] += s;
    }
}

bool plainEffectsLevel(const Effects& e, const std::vector<arma::mat>& P, const arma::uword& l) {
    if (l < e.effectColumns.size() && !e.effectColumns[l].is_empty()) return false;
    if (l < P.size() && !P[l].is_empty()) return false;
    return !hasLevelPhantoms(e.model.levelColumns, l);
}

namespace {

// The scale move of level l, or null where the level does not take it: its
// effects must be plain and the model must draw the whole covariance matrix
// (a variance that a shared label holds is drawn by the outcome set).
gibbs::EffectScale* levelScale(const Effects& e, const std::vector<arma::mat>& P, const arma::uword& l,
                               gibbs::EffectScale& s) {
    const estimator::Outcome& m = e.model;
    if (!gibbs::effectScaleMove || !plainEffectsLevel(e, P, l)) return nullptr;
    if (l < m.sharedEffectVariances.size() && m.sharedEffectVariances[l] >= 0) return nullptr;
    s = gibbs::EffectScale();
    s.power = gibbs::effectScalePower(static_cast<unsigned>(e.Us[l].n_cols), e.priorRaneff);
    return s.power >= 0.0 ? &s : nullptr;
}

// Sigma_l -> alpha^2 Sigma_l with the effects' alpha U_l.
void scaleCovariance(const Effects& e, const arma::uword& l, const gibbs::EffectScale& s) {
    if (s.alpha == 1.0) return;
    const double square = s.alpha * s.alpha;
    e.Sigma[l] *= square;
    e.iSigma[l] /= square;
}

}  // namespace

void levelCounts(const std::vector<arma::mat>& Sigma, const unsigned& levels, const estimator::cluster& clusters,
                 std::vector<unsigned>& q, std::vector<unsigned>& n) {
    for (unsigned l = 0; l < levels; ++l) {
        q.push_back(Sigma[l].n_rows);
        n.push_back(static_cast<unsigned>(clusterCount(clusters, l)));
    }
}

void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho) {
    arma::mat precision = gibbs::drawRandomEffectPrecision(Us, prior, rng);
    arma::mat covariance = precision.n_rows == 1 ? arma::mat(1.0 / precision) : arma::mat(arma::inv_sympd(precision));
    if (phantomRho != nullptr && !remainingCovarianceFactors(covariance, *phantomRho)) return;
    // Copied into the matrices' own storage: a label on a variance reads its
    // element there.
    iSigma = precision;
    Sigma = covariance;
}

arma::vec effectsLogLikelihood(const arma::mat& D, const int& lvl, const unsigned& level,
                               const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                               const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                               const std::vector<arma::uvec>& levelColumns,
                               const std::vector<arma::mat>& phantomLambda,
                               const std::vector<arma::uvec>& effectColumns) {
    const arma::uword c = static_cast<arma::uword>(lvl) - level;
    const arma::uword l = c - 1;
    const arma::uword n = Us[l].n_rows;
    arma::mat WP(n, Us[l].n_cols, arma::fill::zeros);
    const bool phantoms = hasLevelPhantoms(levelColumns, l);
    const arma::mat& S = phantoms ? SigmaNet[l] : Sigma[l];
    if (phantoms) {
        const arma::mat Pm = D.cols(levelColumns[c]) * phantomLambda[l];
        for (arma::uword i = 0; i < n; ++i) WP.row(i) = Pm.row(clusters.sel(l, 0, i));
    }
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) {
        const arma::mat V = D.cols(effectColumns[l]);
        arma::mat W(n, V.n_cols);
        for (arma::uword i = 0; i < n; ++i) W.row(i) = V.row(clusters.sel(l, 0, i));
        return telvo::logMvnrmPDF(W - WP, S);
    }
    if (phantoms) return telvo::logMvnrmPDF(Us[l] - WP, S);
    return telvo::logMvnrmPDF(Us[l], Sigma[l]);
}

void initEffects(const Effects& e, const std::function<arma::uword(const arma::uword&)>& clusterCount) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::uword q = m.randomPredictors[l].n_elem + m.randomComputes[l].size();
        e.iSigma.push_back(arma::eye(q, q));
        e.Sigma.push_back(arma::eye(q, q));
    }
    for (unsigned l = 0; l < m.levels; ++l)
        e.Us.push_back(m.rng->randn(static_cast<int>(clusterCount(l)), static_cast<int>(e.Sigma[l].n_rows)));
    for (unsigned l = 0; l < m.levels; ++l) e.effectTuners.push_back(tune_obj::step(1.5, 6));
}

arma::mat rowEffects(const arma::mat& D, const arma::uword& l, const std::vector<arma::uvec>& effectColumns,
                     const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster) {
    if (l < effectColumns.size() && !effectColumns[l].is_empty()) return D.cols(effectColumns[l]);
    return Us[l].rows(rowCluster[l]);
}

arma::mat latentEffects(const arma::mat& D, const unsigned& levels, const std::vector<arma::uvec>& effectColumns,
                        const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster) {
    arma::mat out(D.n_rows, 0);
    for (unsigned l = 0; l < levels; ++l) out = arma::join_rows(out, rowEffects(D, l, effectColumns, Us, rowCluster));
    return levels ? out : arma::mat();
}

arma::vec dataEffectsLogLikelihood(const arma::mat& data, const int& lvl, const unsigned& level,
                                   const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                                   const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                                   const std::vector<arma::uvec>& levelColumns,
                                   const std::vector<arma::mat>& phantomLambda,
                                   const std::vector<arma::uvec>& effectColumns) {
    if (lvl < 1) throw telvo::error_debug("ERROR level not correct.");
    arma::mat buffer;
    return effectsLogLikelihood(modelRows(level, clusters, data, buffer), lvl, level, clusters, Us, Sigma, SigmaNet,
                                levelColumns, phantomLambda, effectColumns);
}

void centreStartEffects(const Effects& e, const std::vector<arma::mat>& Z) {
    if (e.model.startEffectsCentred) return;
    e.model.startEffectsCentred = true;
    for (unsigned l = 0; l < e.model.levels && l < Z.size(); ++l) {
        if (l < e.effectColumns.size() && !e.effectColumns[l].is_empty()) continue;
        if (e.Us[l].n_rows == 0 || Z[l].n_cols != e.Us[l].n_cols) continue;
        gibbs::ColumnShift shift;
        try {
            shift = gibbs::largeMeanShift(Z[l]);
        } catch (const gibbs::CoarseColumn&) {
            continue;  // a column past double precision: the draws name it
        }
        if (!shift.active) continue;
        arma::mat effects = e.Us[l].t();
        gibbs::shiftBack(shift, effects);
        e.Us[l] = effects.t();
        // The effects were drawn from the start covariance S, so on the
        // design's own columns they have the covariance T S T'. Left at S,
        // the first draw would take S as the prior of the uncentred effects:
        // a variance of about 1 for an intercept at x = 0, which only slopes
        // of about 1/c can give, and the slope variance then starts near 0,
        // where the chain can stay for a thousand iterations and more.
        const estimator::Outcome& m = e.model;
        const bool held = l < m.sharedEffectVariances.size() && m.sharedEffectVariances[l] >= 0;
        if (held || !plainEffectsLevel(e, {}, l)) continue;
        arma::mat T, inverse;
        frameMatrices(shift, e.Us[l].n_cols, T, inverse);
        e.Sigma[l] = T * e.Sigma[l] * T.t();
        e.iSigma[l] = inverse.t() * e.iSigma[l] * inverse;
    }
}

void removeEffects(arma::vec& y, const std::vector<arma::mat>& Z, const Effects& e, const arma::vec& P1) {
    for (unsigned l = 0; l < e.model.levels; ++l) gibbs::addRowsum(y, Z[l], e.Us[l], e.rowCluster[l], -1.0);
    if (!P1.is_empty()) y -= P1;
}

void drawEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P,
                 std::vector<arma::mat>& ZtZ, const std::function<arma::vec(const arma::uword&)>& clusterVar,
                 const std::function<void(const arma::uword&)>& metropolis) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::vec v = clusterVar(l);
        if (l < e.effectColumns.size() && !e.effectColumns[l].is_empty()) {
            gibbs::addRowsum(r, Z[l], e.Us[l], e.rowCluster[l], 1.0);
            metropolis(l);
            gibbs::addRowsum(r, Z[l], e.Us[l], e.rowCluster[l], -1.0);
            ZtZ[l] = Z[l].t() * Z[l];
        } else {
            arma::mat priorMean;
            if (!P[l].is_empty()) {
                priorMean.set_size(e.Us[l].n_rows, e.Us[l].n_cols);
                for (arma::uword j = 0; j < e.Us[l].n_rows; ++j)
                    priorMean.row(j) = P[l].row(e.clusterIndex.sel(l, 0, j));
            }
            // The residual still carries the level's current effects removed;
            // the fused update adds them back inside its cross products.
            gibbs::EffectScale s;
            gibbs::EffectScale* scale = levelScale(e, P, l, s);
            gibbs::updateRandomEffects(Z[l], r, e.rowCluster[l], netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma),
                                       v, priorMean.is_empty() ? nullptr : &priorMean, e.Us[l], *m.rng, &ZtZ[l],
                                       scale);
            if (scale) scaleCovariance(e, l, s);
        }
    }
}

void drawEffectsByRow(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                      std::vector<arma::mat>& ZtZ, const arma::vec& rowVar) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        gibbs::EffectScale s;
        gibbs::EffectScale* scale = levelScale(e, {}, l, s);
        gibbs::updateRandomEffectsByRow(Z[l], r, e.rowCluster[l], e.iSigma[l], rowVar, e.Us[l], *m.rng, scale);
        if (scale) scaleCovariance(e, l, s);
        ZtZ[l] = Z[l].t() * Z[l];
    }
}

void metropolisEffects(const Effects& e, arma::mat& data, const arma::uword& l, const arma::mat& Z,
                       const arma::mat* P, const arma::vec& clusterVar) {
    const estimator::Outcome& m = e.model;
    arma::mat& U = e.Us[l];
    const arma::uword n = U.n_rows;
    const arma::uword q = U.n_cols;
    const arma::mat S = netOrFull(m.levelColumns, l, e.SigmaNet, e.Sigma);
    const arma::cube factors = gibbs::randomEffectProposalFactors(
        Z, e.rowCluster[l], n, netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma), clusterVar);
    arma::mat proposal(n, q);
    // The prior means are the phantom part of each cluster; zero without
    // phantom terms, where subtracting them leaves the effects as they are.
    arma::mat priorMean(n, q, arma::fill::zeros);
    for (arma::uword j = 0; j < n; ++j) {
        const arma::mat z = m.rng->randn(1, static_cast<int>(q));
        proposal.row(j) = U.row(j) + z * (factors.slice(j) * e.effectTuners[l].multiplier);
        if (P) priorMean.row(j) = P->row(e.clusterIndex.sel(l, 0, j));
    }
    const arma::uvec& cols = e.effectColumns[l];
    const arma::uvec& rowsToCluster = stepRows(m.level, e.clusterIndex, l);
    const arma::mat saved = data.cols(cols);
    data.cols(cols) = proposal.rows(rowsToCluster);
    const int L = static_cast<int>(m.level + l + 1);
    arma::vec d = e.effectLL ? e.effectLL->logLikelihood(data, L) : m.parent->logLikelihood(data, L);
    data.cols(cols) = saved;
    d -= e.effectLL ? e.effectLL->logLikelihood(data, L) : m.parent->logLikelihood(data, L);
    d += telvo::logMvnrmPDF(proposal - priorMean, S) - telvo::logMvnrmPDF(U - priorMean, S);
    const arma::vec u = m.rng->runif(static_cast<int>(n));
    for (arma::uword j = 0; j < n; ++j)
        if (std::log(u[j]) <= d[j]) {
            U.row(j) = proposal.row(j);
            ++e.effectTuners[l].accepted;
        }
    e.effectTuners[l].tried += static_cast<std::uint32_t>(n);
    data.cols(cols) = U.rows(rowsToCluster);
}

namespace {

// The covariance step of a level of q > 1 effects U without phantom terms
// whose design has a random slope far from 0 (frame f): taken in the
// design's frame and, where it fails there while the frame holds the level,
// in the centred frame from the same normals (the stream takes the df x q
// normals once either way). It fails where a decomposition does, and where
// its result has no Cholesky factor read in the centred frame: a matrix
// that is not a covariance there is not one in the design's frame either,
// only its rounding hides that. A result of the second kind is kept where
// the frame does not hold the level, as the design's frame gives it. Every
// step is counted in f.
void drawFramedCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& U, const int& prior,
                          telvo::Random& rng, estimator::Outcome::HeldFrame& f) {
    const gibbs::WishartConditional w = gibbs::randomEffectWishart(U, prior);
    arma::mat normals, precision, covariance;
    std::exception_ptr failure;
    try {
        const arma::mat scale = arma::inv_sympd(w.inverseScale);
        normals = rng.randn(w.df, static_cast<int>(U.n_cols));
        precision = gibbs::wishartFromNormals(normals, scale);
        covariance = arma::inv_sympd(precision);
    } catch (const std::runtime_error&) {
        failure = std::current_exception();
    }
    const double rounding = failure ? arma::datum::inf : frameRounding(f.Tinverse, covariance);
    const bool held = recordHeldStep(f, rounding, U.n_rows);
    if (std::isfinite(rounding)) {
        iSigma = precision;
        Sigma = covariance;
        return;
    }
    if (held) {
        if (normals.is_empty()) normals = rng.randn(w.df, static_cast<int>(U.n_cols));
        if (drawCentredCovariance(f.T, f.Tinverse, U, prior, normals, Sigma, iSigma)) return;
    }
    if (failure) std::rethrow_exception(failure);
    iSigma = precision;
    Sigma = covariance;
}

// The covariance step of random level l from the effects U (the level's, or
// their weighted rows): the whole matrix, or its other elements given the
// variance that a shared label holds. `framed` where the model's frames are
// decided (decideFrames).
void drawLevelCovariance(const Effects& e, const unsigned& l, const arma::mat& U, const bool& framed) {
    estimator::Outcome& m = e.model;
    const int held = l < m.sharedEffectVariances.size() ? m.sharedEffectVariances[l] : -1;
    if (held >= 0) {
        drawHeldEffectCovariance(e.Sigma[l], e.iSigma[l], U, static_cast<arma::uword>(held), e.priorRaneff, *m.rng);
        return;
    }
    const bool phantoms = hasLevelPhantoms(m.levelColumns, l);
    if (framed && !phantoms && l < m.heldFrames.size() && m.heldFrames[l].active) {
        drawFramedCovariance(e.Sigma[l], e.iSigma[l], U, e.priorRaneff, *m.rng, m.heldFrames[l]);
        return;
    }
    drawEffectCovariance(e.Sigma[l], e.iSigma[l], U, e.priorRaneff, *m.rng, phantoms ? &e.phantomRho[l] : nullptr);
}

}  // namespace

void drawEffectCovariances(const Effects& e, const LevelDesign& design) {
    const estimator::Outcome& m = e.model;
    if (design) decideFrames(e.model, design);
    for (unsigned l = 0; l < m.levels; ++l) drawLevelCovariance(e, l, e.Us[l], static_cast<bool>(design));
}

arma::uword startCovariances(const Effects& e, const arma::vec& starts) {
    arma::uword s = 0;
    for (unsigned l = 0; l < e.model.levels; ++l) {
        const arma::uword q = e.iSigma[l].n_rows;
        arma::mat S(q, q);
        for (arma::uword k = 0; k < q; ++k)
            for (arma::uword m = 0; m <= k; ++m) S(k, m) = S(m, k) = starts[s++];
        e.Us[l] = e.Us[l] * arma::chol(S);
        e.Sigma[l] = S;
        e.iSigma[l] = arma::inv_sympd(S);
    }
    return s;
}

void drawWeightedEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                         const std::vector<arma::mat>& P, std::vector<arma::mat>& ZtZ,
                         const std::vector<arma::vec>& rootWeights, const double& residVar) {
    const estimator::Outcome& m = e.model;
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::vec v(e.Us[l].n_rows, arma::fill::value(residVar));
        arma::mat priorMean;
        if (!P[l].is_empty()) {
            priorMean.set_size(e.Us[l].n_rows, e.Us[l].n_cols);
            for (arma::uword j = 0; j < e.Us[l].n_rows; ++j) priorMean.row(j) = P[l].row(e.clusterIndex.sel(l, 0, j));
        }
        gibbs::EffectScale s;
        gibbs::EffectScale* scale = unitClusterWeights(rootWeights) ? levelScale(e, P, l, s) : nullptr;
        gibbs::updateRandomEffectsWeighted(Z[l], rootWeights[l], r, e.rowCluster[l],
                                           netOrFull(m.levelColumns, l, e.iSigmaNet, e.iSigma), v,
                                           priorMean.is_empty() ? nullptr : &priorMean, e.Us[l], *m.rng, scale);
        if (scale) scaleCovariance(e, l, s);
        ZtZ[l] = gibbs::plainCrossProduct(Z[l]);
    }
}

void drawWeightedEffectCovariances(const Effects& e, const std::vector<arma::vec>& rootWeights,
                                   const LevelDesign& design) {
    const estimator::Outcome& m = e.model;
    // The shared value's draw counts every cluster once.
    for (const int held : m.sharedEffectVariances)
        if (held >= 0)
            throw telvo::error("ERROR: A label shared by several random-effect variances cannot be used with\n"
                               "       sampling weights. Give each random-effect variance its own label.");
    if (design) decideFrames(e.model, design);
    for (unsigned l = 0; l < m.levels; ++l)
        drawLevelCovariance(e, l, gibbs::weightedRows(e.Us[l], rootWeights[l + 1]), static_cast<bool>(design));
}

}  // namespace telvo::sem::normal_common
