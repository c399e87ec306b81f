#include "sem/models/probit/ordinal.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/centred_levels.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/multi.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/marginal_likelihoods.hpp"

namespace telvo::sem {

double Ordinal::priBeta = 5.0;

namespace {

using normal_common::appendLowerTriangle;
using normal_common::evaluateTerms;

const double negInf = -std::numeric_limits<double>::infinity();

// The standard Metropolis record with the threshold step's band 0.30 to
// 0.40, started at the scale that the observed categories give.
tune_obj thresholdRecord(const probit::Categories& c) {
    tune_obj t = tune_obj::step(c.thresholdStepScale(), 5);
    t.target = 0.35;
    t.hi = 0.35 + 0.05;
    t.lo = 0.35 - 0.05;
    return t;
}

}  // namespace

Ordinal::Ordinal(const Estimator* parent, const arma::uvec& missing, const arma::vec& outcomeValues,
                 const unsigned& outcomeColumn, const arma::uvec& fixedColumns,
                 const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
                 const std::vector<std::vector<estimator::compute>>& randomComputes,
                 const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
                 const estimator::cluster& clusters, const int* priors, const bool& resid, const bool& intercept,
                 const std::vector<unsigned>& randIntercept)
    : estimator::Outcome(parent, telvo::data::type::ordinal, arma::uvec{outcomeColumn}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, !missing.is_empty()),
      clusterIndex(clusters),
      missingRows(missing),
      missingUnitRows(normal_common::missingUnitRows(lvl, clusters, missing)) {
    drawResid = resid;
    priorRaneff = priors[1];
    priorResid = priors[0];
    hasIntercept = intercept;
    randomIntercept = randIntercept;
    sigma2 = 1.0;
    imputeTuner = tune_obj::step(3.0, 0);
    latentTuner = tune_obj::step(3.0, 4);

    arma::vec y = outcomeValues;
    y.elem(missingRows).fill(arma::datum::nan);
    categories = probit::Categories(y);
    if (categories.size() < 2) throw telvo::error_debug("An ordinal outcome needs two observed categories.");
    thresholdTuner = thresholdRecord(categories);
    newtonTuner = thresholdTuner;
    newtonTuner.target = arma::datum::nan;
    newtonThresholds = probit::newtonSuits(categories.units);
    yStar.zeros(y.n_elem);
    tau = categories.startThresholds();
    thresholdStats = Threshold(tau);

    const arma::uword p = fixedColumns.n_elem + fixedComputes.size();
    beta.zeros(p);
    stdBeta.zeros(p);
    rowCluster = normal_common::rowClusters(level, clusterIndex);
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    normal_common::initEffects(effects, [this](const arma::uword& l) { return clusterCount(l); });
    if (!phantomColumns.empty()) {
        phantomRho1.zeros(phantomColumns[0].n_elem);
        phantomLambda1 = arma::mat(phantomRho1);
        sigma2Net = 1.0;
        normal_common::initLevelPhantoms(effects, phantomColumns);
    }
}

Ordinal::~Ordinal() = default;

// ---------------------------------------------------------------- small pieces

arma::uword Ordinal::rowCount() const { return yStar.n_elem; }

arma::uword Ordinal::clusterCount(const arma::uword& k) const {
    return normal_common::clusterCount(clusterIndex, k);
}

const arma::mat& Ordinal::modelRows(const arma::mat& data, arma::mat& buffer) const {
    return normal_common::modelRows(level, clusterIndex, data, buffer);
}

arma::mat Ordinal::fixedDesign(const arma::mat& D) const { return evaluateTerms(D, fixedPredictors, computes); }

arma::mat Ordinal::randomDesign(const arma::mat& D, const arma::uword& l) const {
    return evaluateTerms(D, randomPredictors[l], randomComputes[l]);
}

arma::mat Ordinal::rowEffects(const arma::mat& D, const arma::uword& l) const {
    return normal_common::rowEffects(D, l, effectColumns, Us, rowCluster);
}

bool Ordinal::hasOutcomePhantoms() const { return normal_common::hasOutcomePhantoms(levelColumns); }

double Ordinal::residVar() const {
    if (const std::shared_ptr<Multi> block = multi.lock()) return block->residVar(outcomes[0]);
    if (hasOutcomePhantoms()) return sigma2Net;
    return sigma2;
}

arma::mat Ordinal::Sigma_s(const int& l) const { return normal_common::netOrFull(levelColumns, l, SigmaNet, Sigma); }
arma::mat Ordinal::iSigma_s(const int& l) const {
    return normal_common::netOrFull(levelColumns, l, iSigmaNet, iSigma);
}

double Ordinal::categorize(const double& x) const { return probit::categorize(x, tau, categories.values); }
arma::vec Ordinal::categorize(const arma::vec& x) const { return probit::categorize(x, tau, categories.values); }

void Ordinal::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    normal_common::levelCounts(Sigma, levels, clusterIndex, q, n);
    // The latent residual variance is fixed, so only the covariance priors
    // count; but the constraint that carries it has the proposal variance
    // 1 / (N - 2), which needs three units.
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, 3, static_cast<unsigned>(rowCount()), level, 0);
    if (rowCount() <= 2)
        throw telvo::error("ERROR: The model of " + modelName + " has " + std::to_string(rowCount()) +
                           " observations; an ordinal outcome needs at least 3.");
}

// ---------------------------------------------------------------- draw

void Ordinal::draw(arma::mat& data) {
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    const double N = D.n_rows;
    // The designs alias the data when their columns are one run of plain
    // columns and nothing this draw writes can change them: the draw writes
    // only the outcome's own categories and latent column, which are none of
    // its predictors, unless a centring link refreshes further columns.
    const normal_common::DrawDesigns designs = normal_common::drawDesigns(*this, D, !centering);
    const arma::mat& X = designs.X;
    const std::vector<arma::mat>& Z = designs.Z;
    arma::vec P1;
    if (hasOutcomePhantoms()) P1 = D.cols(levelColumns[0]) * phantomLambda1;
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    const std::vector<arma::mat> P = normal_common::levelPhantomTerms(D, effects);

    // Step 1: eta. `others` is minus the random effects and phantom part,
    // and `shift` the block's conditional shift.
    arma::vec others, shift;
    arma::vec eta = linearPredictor(data, D, X, Z, effects, P1, others, shift);

    // Steps 2 and 3: thresholds, latent responses and the categories of the
    // missing units, all units sharing the latent residual variance. Where
    // nothing else reads the latent scale, the thresholds move together with
    // the coefficients and the effects' common scale; the move integrates the
    // observed latent responses out, which are then redrawn.
    const bool joint = takesJointMove();
    const bool moved = joint && drawJointNewton(X, eta, others);
    drawLatentResponses(data, eta, arma::vec{residVar()}, moved, joint);

    // Step 4: coefficients under the N(0, priBeta sigma2) prior.
    arma::vec r = latentTarget(others, shift);
    const arma::mat XtX = X.t() * X;
    normal_common::updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec* K) {
        arma::mat A = K ? arma::mat(XtX.submat(*K, *K)) : XtX;
        A.diag() += 1.0 / priBeta;
        return gibbs::drawCoefficients(A, XK.t() * r, residVar(), *rng);
    });

    // Step 5: random effects, level by level.
    std::vector<arma::mat> ZtZ(levels);
    normal_common::drawEffects(
        effects, r, Z, P, ZtZ,
        [this](const arma::uword& l) { return arma::vec(Us[l].n_rows, arma::fill::value(residVar())); },
        [&](const arma::uword& l) { metropolisEffects(data, l, Z[l], P[l].is_empty() ? nullptr : &P[l]); });

    // Step 5b: the coefficients that the effects confound, redrawn given the
    // effects' centred values under the same prior (the latent fit stays).
    normal_common::redrawCentredCoefficients(centred, effects, X, Z, P, beta, drawnIdx, sharedIdx,
                                             1.0 / (priBeta * residVar()));

    // Step 6: covariance matrices.
    normal_common::drawEffectCovariances(effects, [&Z](const arma::uword& l) { return Z[l]; });

    // Step 7: variance decomposition on the latent scale.
    const std::vector<arma::rowvec> zMeans = normal_common::effectMeans(Z, ZtZ, N, randomIntercept);
    arma::rowvec xMeans;
    if (X.n_cols) xMeans = hasIntercept ? arma::rowvec(XtX.row(0) / N) : arma::rowvec(arma::sum(X, 0) / N);
    normal_common::storeDecomposition(
        *this,
        gibbs::decomposeVariance(XtX, xMeans, ZtZ, zMeans, N, beta, Sigma, randomIntercept, hasIntercept, sigma2,
                                 false, nullptr, &X),
        stdBeta);
}

arma::vec Ordinal::linearPredictor(const arma::mat& data, const arma::mat& D, const arma::mat& X,
                                   const std::vector<arma::mat>& Z, const normal_common::Effects& effects,
                                   const arma::vec& P1, arma::vec& others, arma::vec& shift) const {
    others.zeros(D.n_rows);
    normal_common::removeEffects(others, Z, effects, P1);
    shift.reset();
    if (const std::shared_ptr<Multi> block = multi.lock()) shift = block->A_vec(data, outcomes[0]);
    arma::vec eta = X * beta - others;
    if (!shift.is_empty()) eta += shift;
    return eta;
}

arma::vec Ordinal::latentTarget(const arma::vec& others, const arma::vec& shift) const {
    arma::vec r = yStar + others;
    if (!shift.is_empty()) r -= shift;
    return r;
}

bool Ordinal::takesJointMove() const {
    if (!probit::jointThresholdMove || tau.n_elem < 2 || !newtonThresholds) return false;
    if (!latentColumn.is_empty() || solver || !multi.expired() || centering || constrained || !sharedIdx.is_empty())
        return false;
    // Missing units whose categories other models score keep their latent
    // responses, which a move of the linear predictors would shift.
    if (!missingRows.is_empty() && valueLL) return false;
    for (const arma::uvec& c : levelColumns)
        if (!c.is_empty()) return false;
    for (const arma::uvec& c : effectColumns)
        if (!c.is_empty()) return false;
    for (const int held : sharedEffectVariances)
        if (held >= 0) return false;
    return true;
}

bool Ordinal::drawJointNewton(const arma::mat& X, arma::vec& eta, arma::vec& others) {
    const double v = residVar();
    probit::NewtonMove& move = jointMove;
    move.X = &X;
    move.beta = &beta;
    move.priorMean.zeros(beta.n_elem);
    move.priorPrecision.set_size(beta.n_elem);
    move.priorPrecision.fill(1.0 / (priBeta * v));
    // The effects with their covariances under their priors (the effects'
    // own density cancels against their Jacobian).
    arma::vec& r = jointRandom;
    r = -others;
    move.random = nullptr;
    move.scale = probit::ScaleTerms{};
    if (levels) {
        move.random = &r;
        for (unsigned l = 0; l < levels; ++l) move.scale.addCovariance(iSigma[l], priorRaneff);
    }
    const arma::vec offset = eta - X * beta - r;
    const probit::NewtonResult result =
        probit::drawLatentNewton(tau, offset, arma::vec{std::sqrt(v)}, categories.units, move, newtonTuner, *rng);
    thresholdHandOver.record(result.moved);
    if (!result.moved) return false;
    const double b = result.multiplier;
    for (unsigned l = 0; l < levels; ++l) {
        Us[l] *= b;
        Sigma[l] *= b * b;
        iSigma[l] /= b * b;
    }
    others *= b;
    eta = offset + X * beta + b * r;
    return true;
}

void Ordinal::drawLatentResponses(arma::mat& data, const arma::vec& eta, const arma::vec& v, const bool& redraw,
                                  const bool& thresholdsDrawn) {
    const bool accepted = drawThresholds(data, eta, v, thresholdsDrawn);
    if (latentColumn.is_empty()) {
        if (accepted || redraw) drawLatent(eta, v);
        if (missing) drawMissingLatent(data, eta, v);
    } else if (solver) {
        if (accepted) drawLatentAuto_Cmp(data);
        drawLatentAuto_Mis(data);
    } else {
        thresholdStats.window += tau;
        if (accepted) drawLatentMH_Cmp(data, v);
        drawLatentMH_Mis(data, v);
    }
    if (missing) writeCategories(data, yStar);
    if (centering) centering->update(yStar, data);
}

arma::vec Ordinal::latentLogDensity(const arma::vec& e, const arma::vec& v) {
    return v.n_elem == 1 ? telvo::logNormPDF(e, v[0]) : telvo::logNormPDF(e, v);
}

bool Ordinal::drawThresholds(arma::mat& data, const arma::vec& eta, const arma::vec& v, const bool& newtonDrawn) {
    const arma::uword T = tau.n_elem;
    if (T <= 1) return true;
    // Where only the observed units' categories tie the thresholds (nothing
    // reads the latent responses or scores the missing units' categories,
    // whose latent responses do not depend on the thresholds) and the
    // categories are well filled, the Newton move draws them close to their
    // conditional given eta; the random-walk step follows it while the move
    // does not accept (far from the posterior).
    if (newtonDrawn || (newtonThresholds && latentColumn.is_empty() && (missingRows.is_empty() || !valueLL))) {
        bool moved = false;
        if (!newtonDrawn) {
            probit::NewtonMove& thresholdsOnly = thresholdMove;
            moved =
                probit::drawLatentNewton(tau, eta, arma::sqrt(v), categories.units, thresholdsOnly, newtonTuner, *rng)
                    .moved;
            thresholdHandOver.record(moved);
            if (moved && centering && centering->setThresholds) centering->setThresholds(arma::mat(tau));
        }
        if (!thresholdHandOver.walking) return moved;
        return walkThresholds(data, eta, v) || moved;
    }
    return walkThresholds(data, eta, v);
}

bool Ordinal::walkThresholds(arma::mat& data, const arma::vec& eta, const arma::vec& v) {
    const double sigma = std::sqrt(thresholdTuner.multiplier / static_cast<double>(yStar.n_elem));
    const probit::ThresholdProposal proposal = probit::proposeThresholds(tau, sigma, *rng);
    if (proposal.logHastings == negInf) {
        // A proposal whose reverse cannot return to tau is rejected before
        // any likelihood is formed; it still takes its one uniform, so that
        // the stream advances alike on every try.
        ++thresholdTuner.tried;
        rng->runif();
        return false;
    }

    // The category probabilities of the units: with a solver, under the full
    // conditional of the latent responses that the other models' terms shape,
    // else under the model's own N(eta, v).
    arma::vec mean = eta, sd = arma::sqrt(v);
    const bool autosolved = !latentColumn.is_empty() && solver;
    const bool joint = !latentColumn.is_empty() && !solver;
    if (autosolved) {
        const autosolver::normal d = solver->distribution(data);
        mean = d.mean;
        sd = arma::sqrt(d.variance);
    }
    double logRatio = proposal.logHastings;
    // Latent responses that the move leaves in place but that something
    // reads are carried with the thresholds, keeping their categories: all
    // of them when other models read the latent response, else the missing
    // units' when other models score their imputed categories (the observed
    // units' are then integrated out by the category probabilities).
    const bool carryMissing = !joint && !autosolved && valueLL && !missingRows.empty();
    arma::vec zStar;
    if (!joint)
        logRatio += probit::logCategoryRatio(tau, proposal.tau, mean, sd, categories.units,
                                             carryMissing ? arma::uvec() : missingRows, yStar);
    if (joint) {
        zStar = yStar;
        logRatio += probit::carryLatent(yStar, tau, proposal.tau, categories, missingRows, true, zStar);
        logRatio += arma::accu(scoreLatent(data, zStar) - scoreLatent(data, yStar));
    } else if (carryMissing) {
        zStar = yStar;
        logRatio += probit::carryLatent(yStar, tau, proposal.tau, categories, missingRows, false, zStar);
        const arma::vec m = eta.elem(missingRows);
        const arma::vec vm = v.n_elem == 1 ? v : arma::vec(v.elem(missingRows));
        logRatio += arma::accu(latentLogDensity(arma::vec(zStar.elem(missingRows)) - m, vm) -
                               latentLogDensity(arma::vec(yStar.elem(missingRows)) - m, vm));
    }
    double ratio = std::exp(std::min(0.0, logRatio));
    if (std::isnan(ratio)) ratio = 1.0;
    ++thresholdTuner.tried;
    const double u = rng->runif();
    if (ratio < u) return false;
    ++thresholdTuner.accepted;
    tau = proposal.tau;
    if (!zStar.is_empty()) {
        yStar = zStar;
        writeLatent(data, yStar);
    }
    if (centering && centering->setThresholds) centering->setThresholds(arma::mat(tau));
    return true;
}

void Ordinal::drawMissingLatent(arma::mat& data, const arma::vec& eta, const arma::vec& v) {
    if (!valueLL) {
        for (const arma::uword i : missingRows)
            yStar[i] = eta[i] + std::sqrt(probit::scaleAt(v, i)) * rng->normal(rng->engine);
        return;
    }
    drawLatentMH_Mis(data, v);
}

void Ordinal::writeLatent(arma::mat& data, const arma::vec& z) const {
    if (latentColumn.is_empty()) return;
    data.col(latentColumn[0]) = normal_common::toDataRows(level, clusterIndex, z);
}

void Ordinal::writeCategories(arma::mat& data, const arma::vec& z) const {
    // Only the missing units are written: an observed category is data.
    const arma::vec values = categorize(arma::vec(z.elem(missingRows)));
    if (level == 0) {
        for (arma::uword j = 0; j < missingRows.n_elem; ++j) data(missingRows[j], outcomes[0]) = values[j];
    } else {
        normal_common::writeUnitValues(data, outcomes[0], missingUnitRows, values);
    }
}

arma::vec Ordinal::ownLogDensity(const arma::mat& D, const arma::vec& z) const {
    return telvo::logNormPDF(z - arma::vec(compute_predicted(D)), residVar());
}

arma::vec Ordinal::scoreLatent(arma::mat& data, const arma::vec& z) {
    // z is written into the latent column in place and the column restored
    // afterwards, which scores as a copy of the data would without copying.
    arma::vec savedColumn;
    if (!latentColumn.is_empty()) {
        savedColumn = data.col(latentColumn[0]);
        writeLatent(data, z);
    }
    const arma::vec saved = yStar;
    yStar = z;
    const arma::vec ll = valueLL ? valueLL->logLikelihood(data, level) : parent->logLikelihood(data, level);
    yStar = saved;
    if (!latentColumn.is_empty()) data.col(latentColumn[0]) = savedColumn;
    return ll;
}

void Ordinal::drawLatent(const arma::vec& eta) { drawLatent(eta, arma::vec{residVar()}); }

void Ordinal::drawLatent(const arma::vec& eta, const arma::vec& v) {
    probit::drawInIntervals(yStar, eta, arma::sqrt(v), tau, categories, *rng);
}

void Ordinal::drawLatentAuto_Cmp(arma::mat& data) {
    if (!solver) throw telvo::error_debug("No likelihod specified");
    const autosolver::normal d = solver->distribution(data);
    probit::drawInIntervals(yStar, d.mean, arma::sqrt(d.variance), tau, categories, *rng);
    writeLatent(data, yStar);
}

void Ordinal::drawLatentAuto_Mis(arma::mat& data) {
    if (missingRows.is_empty()) return;
    if (!solver) throw telvo::error_debug("No likelihod specified");
    yStar.elem(missingRows) = solver->draw(data, missingRows);
    writeLatent(data, yStar);
}

void Ordinal::drawLatentMH_Cmp(arma::mat& data, const arma::vec& v) {
    // One step for every unit, from the mean latent residual variance.
    const double step = latentTuner.multiplier * std::sqrt(arma::mean(v));
    const arma::vec current = scoreLatent(data, yStar);
    probit::metropolisObserved(
        yStar, arma::vec{step}, tau, thresholdStats.accumulated.mean, categories,
        [&](const arma::vec& proposal) { return arma::vec(scoreLatent(data, proposal) - current); }, latentTuner,
        *rng);
    writeLatent(data, yStar);
}

void Ordinal::drawLatentMH_Mis(arma::mat& data, const arma::vec& v) {
    if (missingRows.is_empty()) return;
    const arma::uword n = missingRows.n_elem;
    const double h = imputeTuner.multiplier * std::sqrt(arma::mean(v));
    arma::vec proposal = yStar;
    proposal.elem(missingRows) += h * rng->randn(static_cast<int>(n), 1);
    arma::mat copy = data;
    writeCategories(copy, proposal);
    writeLatent(copy, proposal);
    if (centering) centering->update(proposal, copy);
    const arma::vec saved = yStar;
    yStar = proposal;
    const arma::vec proposed = valueLL ? valueLL->logLikelihood(copy, level) : parent->logLikelihood(copy, level);
    yStar = saved;
    const arma::vec current = valueLL ? valueLL->logLikelihood(data, level) : parent->logLikelihood(data, level);
    const arma::vec u = rng->runif(static_cast<int>(n));
    for (arma::uword j = 0; j < n; ++j) {
        const arma::uword i = missingRows[j];
        if (std::log(u[j]) <= proposed[i] - current[i]) {
            yStar[i] = proposal[i];
            ++imputeTuner.accepted;
        }
    }
    imputeTuner.tried += static_cast<std::uint32_t>(n);
    writeLatent(data, yStar);
}

void Ordinal::metropolisEffects(arma::mat& data, const arma::uword& l, const arma::mat& Z, const arma::mat* P) {
    normal_common::metropolisEffects(normal_common::effectsOf(*this, rowCluster), data, l, Z, P,
                                     arma::vec(Us[l].n_rows, arma::fill::value(residVar())));
}

void Ordinal::tune() {
    if (tau.n_elem > 1) thresholdHandOver.tune(newtonTuner, thresholdTuner);
    if (missing) imputeTuner.tune();
    if (!latentColumn.is_empty() && !solver) {
        latentTuner.tune();
        thresholdStats.update();
    }
    if (!effectColumns.empty())
        for (tune_obj& t : effectTuners)
            if (t.kind != 1) t.tune();
}

tune_results Ordinal::tuneResults() const {
    // The threshold row is the Newton move's where it ran, with the random
    // walk's beside it while that ran too.
    std::vector<tune_obj> records{newtonTuner.tried > 0 ? newtonTuner : thresholdTuner, latentTuner, imputeTuner};
    if (newtonTuner.tried > 0 && thresholdTuner.tried > 0)
        records.insert(records.begin() + 1, thresholdHandOver.walkRecord(newtonTuner, thresholdTuner));
    records.insert(records.end(), effectTuners.begin(), effectTuners.end());
    return tune_results("", records);
}

// ---------------------------------------------------------------- parameters

arma::vec Ordinal::params() const {
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, S);
    out.push_back(sigma2);
    for (const double b : beta) out.push_back(b);
    for (const double t : tau) out.push_back(t);
    return arma::vec(out);
}

arma::vec Ordinal::postDraw(const arma::mat&) const {
    return normal_common::standardizedDraw(*this, Sigma, sigma2, stdBeta, beta.n_elem, hasIntercept, randomIntercept);
}

arma::vec Ordinal::params(const arma::mat& data) const { return arma::join_cols(params(), postDraw(data)); }

std::uint32_t Ordinal::n_estimated() const {
    std::uint32_t n = sharedIdx.is_empty() ? beta.n_elem : drawnIdx.n_elem;
    for (const arma::mat& S : Sigma) n += S.n_rows * (S.n_rows + 1) / 2;
    return n + static_cast<std::uint32_t>(tau.n_elem) - 1;
}

std::uint32_t Ordinal::betas() const { return beta.n_elem; }

double Ordinal::getMissingPercent() const {
    return normal_common::missingPercent(missingRows.n_elem, static_cast<double>(clusterIndex.units > 0 ? clusterIndex.units : rowCount()));
}

std::vector<double> Ordinal::getMissingPercents() const { return {getMissingPercent()}; }

void Ordinal::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    if (kind == estimator::missing_indicators) {
        if (index.is_empty()) return;
        if (index.n_elem > 1) throw telvo::error_debug("Improper indicator length!");
        latentColumn = index;
        return;
    }
    normal_common::addIndicator(index, kind, beta.n_elem, Sigma, levels, drawnIdx, sharedIdx, effectColumns);
}

void Ordinal::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    normal_common::addLL(ll, kind, valueLL, effectLL);
}

void Ordinal::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Ordinal.");
    solver = s;
}

void Ordinal::addTransform(const estimator::transform& t) {
    if (!t.identity) throw telvo::error("ERROR: Cannot perform transformations on Ordinal Variables.");
}

estimator::transform Ordinal::getTransform() const { return estimator::transform(); }
void Ordinal::setCentering(estimator::covariate_link* link) { centering.reset(link); }
void Ordinal::addMulti(const std::shared_ptr<Multi>& block) { multi = block; }

// ---------------------------------------------------------------- likelihoods

arma::vec Ordinal::compute_logLikelihood(const arma::mat& D, const int& lvl) const {
    const arma::vec ll = ownLogDensity(D, yStar);
    return normal_common::levelSums(ll, lvl, level, rowCluster,
                                    [this](const arma::uword& k) { return clusterCount(k); });
}

arma::vec Ordinal::logLikelihood(const arma::mat& data, const int& lvl) const {
    if (!multi.expired()) {
        if (lvl > static_cast<int>(level)) return arma::zeros(clusterCount(lvl - level - 1));
        return arma::zeros(rowCount());
    }
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), lvl);
}

double Ordinal::logLikelihood(const arma::mat& data) const { return arma::accu(logLikelihood(data, level)); }

double Ordinal::compute_LL_node(const double&, const arma::mat& data) const { return logLikelihood(data); }

arma::vec Ordinal::compute_marginal_logLikelihood(const arma::mat& D) const {
    if (levels == 0) return compute_logLikelihood(D, level + normal_common::stepCount(level, clusterIndex));
    arma::vec r = yStar - fixedDesign(D) * beta;
    if (hasOutcomePhantoms()) r -= D.cols(levelColumns[0]) * phantomLambda1;
    if (marginalRows.empty()) {
        std::vector<arma::uword> terms(levels);
        for (unsigned l = 0; l < levels; ++l) terms[l] = randomPredictors[l].n_elem + randomComputes[l].size();
        likelihoods::marginalBlocks(clusterIndex, terms, rowCluster, marginalRows, marginalGroupCache);
    }
    std::vector<arma::mat> Z(levels), S(levels);
    for (unsigned l = 0; l < levels; ++l) {
        Z[l] = randomDesign(D, l);
        S[l] = Sigma_s(l);
    }
    return likelihoods::marginalLogLikelihood(r, residVar(), Z, S, marginalRows, marginalGroupCache,
                                              normal_common::framesHold(*this));
}

arma::vec Ordinal::marginal_logLikelihood(const arma::mat& data) const {
    if (!multi.expired()) {
        const arma::uword H = normal_common::stepCount(level, clusterIndex);
        return arma::zeros(H ? clusterCount(H - 1) : rowCount());
    }
    arma::mat buffer;
    return compute_marginal_logLikelihood(modelRows(data, buffer));
}

arma::vec Ordinal::compute_Us_LL(const arma::mat& data, const int& lvl) const {
    return normal_common::dataEffectsLogLikelihood(data, lvl, level, clusterIndex, Us, Sigma, SigmaNet, levelColumns,
                                                   phantomLambda, effectColumns);
}

void Ordinal::refreshPhantomLoadings() {
    sigma2Net = normal_common::refreshOutcomeLoadings(phantomRho1, sigma2, phantomLambda1);
}

double Ordinal::compute_LL_correlation(const double& mode, const arma::mat& data) {
    refreshPhantomLoadings();
    if (mode == 0.0) return 0.0;
    if (sigma2Net < 0.0) return negInf;
    return arma::accu(logLikelihood(data, level));
}

double Ordinal::compute_LL_correlation_L(const double& mode, const arma::mat& data, const int& lvl) {
    return normal_common::levelCorrelationLL(*this, normal_common::effectsOf(*this, rowCluster), mode, data, lvl);
}

double Ordinal::residVarAR(const double&, const arma::mat& data) const {
    if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
    if (sigma2 < 0.0) return negInf;
    arma::mat buffer;
    const arma::mat& D = modelRows(data, buffer);
    arma::vec e = yStar - fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) e -= arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
    double n = e.n_elem, S = arma::dot(e, e);
    if (priorResid == 1) {
        n += 2.0;
        S += 1.0;
    } else if (priorResid == 2) {
        n -= 2.0;
    }
    const double a = n / 2.0, c = S / 2.0;
    return a * std::log(c) - boost::math::lgamma(a) - (a + 1.0) * std::log(sigma2) - c / sigma2;
}

estimator::likelihood::function Ordinal::likelihoodFunc(const unsigned& lag, const estimator::likelihood_type& kind) const {
    return normal_common::lagLikelihoodFunction(this, lag, kind, "Ordinal");
}

arma::vec Ordinal::_logLikelihood_lag(const arma::mat& data, const int& time, const unsigned& lag) const {
    if (!multi.expired()) return arma::zeros(clusterCount(0));
    arma::mat buffer;
    return compute_logLikelihood(modelRows(data, buffer), static_cast<unsigned>(time), lag);
}

arma::vec Ordinal::compute_logLikelihood(const arma::mat& D, const unsigned& time, const unsigned& lag) const {
    return normal_common::occasionLogLikelihood(
        D, time, lag, clusterIndex, [this](const arma::uvec& rows, const arma::mat& R, const unsigned& occasion) {
            const arma::vec mu = compute_predicted(R, occasion);
            return arma::vec(telvo::logNormPDF(arma::vec(yStar.elem(rows)) - mu, residVar()));
        });
}

// ---------------------------------------------------------------- predictions

arma::mat Ordinal::compute_predicted(const arma::mat& D) const {
    arma::vec mu = fixedDesign(D) * beta;
    for (unsigned l = 0; l < levels; ++l) {
        if (l < effectColumns.size() && !effectColumns[l].is_empty())
            mu += arma::sum(randomDesign(D, l) % rowEffects(D, l), 1);
        else
            normal_common::addRowEffects(mu, randomDesign(D, l), Us[l], stepCluster(l));
    }
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
    return mu;
}

arma::mat Ordinal::compute_predicted(const arma::mat& D, const unsigned&) const {
    arma::vec mu;
    occasionMean(D, mu);
    return mu;
}

void Ordinal::occasionMean(const arma::mat& D, arma::vec& mu) const {
    normal_common::occasionMean(lagWork, *this, D, beta, Us, {}, clusterIndex, nullptr, nullptr, mu);
    if (hasOutcomePhantoms()) mu += D.cols(levelColumns[0]) * phantomLambda1;
}

arma::mat Ordinal::compute_predicted_prob(const arma::mat& D) const {
    return categoryProbabilities(compute_predicted(D), arma::vec{1.0});
}

arma::mat Ordinal::categoryProbabilities(const arma::vec& eta, const arma::vec& sd) const {
    const arma::uword T = tau.n_elem;
    arma::mat out(eta.n_elem, T + 2);
    for (arma::uword i = 0; i < eta.n_elem; ++i) {
        const double s = probit::scaleAt(sd, i);
        double below = telvo::phi((tau[0] - eta[i]) / s);
        out(i, 0) = below;
        for (arma::uword k = 1; k < T; ++k) {
            const double c = telvo::phi((tau[k] - eta[i]) / s);
            out(i, k) = c - below;
            below = c;
        }
        out(i, T) = 1.0 - below;
        out(i, T + 1) = eta[i];
    }
    return out;
}

arma::mat Ordinal::compute_residual(const arma::mat& D) const { return yStar - arma::vec(compute_predicted(D)); }

arma::mat Ordinal::compute_residual(const arma::mat& D, const unsigned& time) const {
    const arma::uvec rows(clusterIndex.sel_(0, static_cast<int>(time)));
    return arma::vec(yStar.elem(rows)) - arma::vec(compute_predicted(D, time));
}

arma::mat Ordinal::compute_latent(const arma::mat& D) const {
    const arma::mat effects = normal_common::latentEffects(D, levels, effectColumns, Us, rowCluster);
    return effects.is_empty() ? arma::mat(yStar) : arma::join_rows(yStar, effects);
}

arma::mat Ordinal::predicted(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_predicted_prob(D); });
}

double Ordinal::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    return normal_common::coefficientVariance(X, j, residVar());
}

// ---------------------------------------------------------------- constraints and starts

std::shared_ptr<estimator::constraint> Ordinal::constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) {
    using estimator::constraint;
    using estimator::parameterT;
    // A label's sampler or a PARAMETER statement that draws or scores one of
    // the model's coefficients, covariances or loadings keeps the joint
    // threshold move out, which would move them without its terms. The
    // derived quantities (.residvar, .coefvar and the like) only read.
    if (type == parameter_type::fixed_coefficient || type == parameter_type::random_covariance ||
        type == parameter_type::phantom_loading || type == parameter_type::computed_label)
        constrained = true;
    const double N = rowCount();
    if (type == parameter_type::residual_variance) {
        return normal_common::residualVarianceConstraint(
            rng, sigma2, N, [this](const double& x, const arma::mat& d) { return residVarAR(x, d); });
    }
    if (std::shared_ptr<constraint> c = normal_common::commonConstraint(
            *this, type, i, j, N, beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return compute_LL_correlation(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return compute_LL_correlation_L(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Ordinal model.");
}

void Ordinal::addStarts(const arma::vec& starts) {
    const normal_common::Effects effects = normal_common::effectsOf(*this, rowCluster);
    arma::uword s = normal_common::startCovariances(effects, starts);
    sigma2 = starts[s++];
    for (arma::uword k = 0; k < beta.n_elem; ++k) beta[k] = starts[s++];
    for (arma::uword k = 0; k < tau.n_elem && s < starts.n_elem; ++k) tau[k] = starts[s++];
    thresholdStats = Threshold(tau);
    if (!levelColumns.empty()) {
        normal_common::startLevelLoadings(effects);
        refreshPhantomLoadings();
    }

    // The latent responses around the intercept, on the scale sqrt(residVar)
    // without the Metropolis multiplier.
    const double mu = hasIntercept && beta.n_elem ? beta[0] : 0.0;
    drawLatent(arma::vec(yStar.n_elem, arma::fill::value(mu)));
    const double sd = std::sqrt(residVar());
    for (const arma::uword i : missingRows) yStar[i] = mu + sd * rng->normal(rng->engine);
}

// ---------------------------------------------------------------- autosolver

template <class Variance>
autosolver::normal Ordinal::latentValueTerm(const arma::mat& D, const autosolver::normal& in,
                                            const normal_common::ValueTarget& term, const autosolver::solution& s,
                                            const int& target, const Variance& s2) const {
    if (term.own && !in.mean.is_empty()) throw telvo::error_debug("The own term of an outcome must open its solver.");
    const int g = target - static_cast<int>(level) - 1;
    return normal_common::valueForm(D, in, compute_predicted(D), yStar, s2, term.fixed, term.k, s, beta,
                                    fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                    g >= 0 ? clusterCount(g) : 0);
}

template autosolver::normal Ordinal::latentValueTerm(const arma::mat&, const autosolver::normal&,
                                                     const normal_common::ValueTarget&, const autosolver::solution&,
                                                     const int&, const double&) const;
template autosolver::normal Ordinal::latentValueTerm(const arma::mat&, const autosolver::normal&,
                                                     const normal_common::ValueTarget&, const autosolver::solution&,
                                                     const int&, const arma::vec&) const;

estimator::Outcome::normal_term Ordinal::distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                                          const int& target) const {
    if (kind == predictor_term || kind == computed_term) {
        const normal_common::ValueTarget term =
            normal_common::valueTargetOf(kind, s, "Unable to get autosolver function for Ordinal.");
        return [this, term, s, target](const arma::mat& data, const autosolver::normal& in) {
            arma::mat buffer;
            return latentValueTerm(modelRows(data, buffer), in, term, s, target, residVar());
        };
    }
    if (kind == phantom_term && target == static_cast<int>(level)) {
        const std::uint32_t j = s.indicator();
        return [this, j](const arma::mat& data, const autosolver::normal& in) {
            if (in.mean.is_empty() || in.variance.is_empty())
                throw telvo::error_debug("Cannot be null distribution for Ordinal solving Phantom.");
            arma::mat buffer;
            const arma::mat& D = modelRows(data, buffer);
            const double lambda = phantomLambda1(j, 0);
            const arma::vec mu = compute_predicted(D);
            const arma::vec B = mu - lambda * D.col(levelColumns[0][j]);
            return normal_common::rowForm(in, arma::vec(D.n_rows, arma::fill::value(lambda)), yStar - B,
                                          residVar());
        };
    }
    throw telvo::error_debug("Unable to get autosolver function for Ordinal.");
}

estimator::Outcome::normal_1D_term Ordinal::distributionFunc(const distribution_type& kind,
                                                             const autosolver::solution& s) const {
    if (kind != parameter_term) throw telvo::error_debug("Unable to get autosolver function for Ordinal.");
    return [this, s](const arma::mat& data, const autosolver::normal_1D& in) {
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const arma::vec mu = compute_predicted(D);
        return normal_common::parameterForm(in, s.A_vec(D, beta), yStar - (mu + s.B_vec(D, beta)), residVar());
    };
}

estimator::Outcome::inv_gamma_term Ordinal::distributionFunc(const distribution_type&) const {
    throw telvo::error_debug("Cannot obtain distribution for Ordinal variables.");
}

estimator::Outcome::lag_term Ordinal::distributionLag(const distribution_type& kind, const unsigned& lag,
                                                      const autosolver::solution& s) const {
    if (kind > computed_term) throw telvo::error_debug("Unable to get autosolver function for Ordinal.");
    return [this, lag, s](const arma::mat& data, const autosolver::normal& in, const unsigned& time) {
        if (level != 0) throw telvo::error_debug("Lag Must be at Lowest level.");
        if (in.mean.is_empty() || in.variance.is_empty()) throw telvo::error_debug("Null distribuiton not allowed.");
        return normal_common::lagForm(
            lagWork, data, in, time, lag, s, beta, residVar(), clusterIndex,
            [this](const arma::mat& rows, const unsigned&, arma::vec& mu) { occasionMean(rows, mu); },
            [this](const arma::mat&, const arma::uvec& rows) { return arma::vec(yStar.elem(rows)); });
    };
}

estimator::Outcome::normal_mv_term Ordinal::distributionFuncMV(const distribution_type& kind,
                                                               const autosolver::solution& s,
                                                               const int& target) const {
    const int form = normal_common::multivariateFormOf(kind, s, "Unable to get autosolver function for Ordinal.");
    return [this, s, target, form](const arma::mat& data, const autosolver::normal_mv& in) {
        if (!in.parameters) throw telvo::error_debug("Cannot be null distribution for Ordinal solving Multivariate.");
        arma::mat buffer;
        const arma::mat& D = modelRows(data, buffer);
        const int g = target - static_cast<int>(level) - 1;
        return normal_common::multivariateForm(D, in, s, form, compute_predicted(D), yStar, residVar(), beta,
                                               fixedPredictors, g >= 0 ? &stepCluster(g) : nullptr,
                                               g >= 0 ? clusterCount(g) : 0);
    };
}

}  // namespace telvo::sem
