#pragma once
// Pieces that the two normal outcome models (telvo::sem::Normal and
// telvo::sem::NormalHev) share word for word: building design matrices from
// columns and computed terms, listing covariance elements, splitting the
// coefficient and random-effect indicators, filing likelihoods, and the
// parts of construction, the draw, the missing-value write-back, the start
// values, the constraints and the autosolver terms that do not depend on how
// a model holds its residual variance. Each model keeps its own state and
// passes in what a piece reads or writes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::gibbs {
struct VarianceDecomposition;
}

namespace telvo::sem::normal_common {

// The lower triangle of a symmetric matrix read row by row, appended to out.
void appendLowerTriangle(std::vector<double>& out, const arma::mat& S);

// The shares of a model's total variance, appended to out: the fixed part;
// per random level, the intercept part when the level has a random
// intercept and the slope part when it has two or more effects, else the
// slope part alone when it has any; and last residualVar over the total.
// The level parts are NaN where m has not formed them.
void appendVarianceShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& residualVar);

// The standardized draw of a model with one residual variance sigma2: the
// random-effect correlations, sqrt(sigma2), the standardized coefficients
// (past the intercept when there is one) and the variance shares.
arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& sigma2,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept);

// The columns of D, then the computed terms evaluated on D. O(N (c + t)).
// The user error for a computed term (a defined variable, a product of
// variables) whose values are not all finite: it names the term and how many
// of the values fail.
telvo::error nonFiniteTerm(const telvo::evaluate::node& term, const arma::vec& values);
arma::mat evaluateTerms(const arma::mat& D, const arma::uvec& columns,
                        const std::vector<estimator::compute>& computes);
// The same written into X, whose memory is reused when it has the size
// already (a work matrix kept between draws).
void evaluateTerms(arma::mat& X, const arma::mat& D, const arma::uvec& columns,
                   const std::vector<estimator::compute>& computes);

// The same terms as evaluateTerms, but when they are one ascending run of
// plain columns the result aliases D's storage instead of copying it: D must
// then outlive the result and keep those columns unchanged while it is read.
arma::mat designView(const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes);

// The fixed design X and the random designs Z (one per random level) of the
// outcome m on its rows D for one draw: designView's when `alias` (nothing the
// draw writes changes their columns), else copies (evaluateTerms).
struct DrawDesigns {
    arma::mat X;
    std::vector<arma::mat> Z;
};
DrawDesigns drawDesigns(const estimator::Outcome& m, const arma::mat& D, const bool& alias);

// A design whose columns no step of the chain writes (the constant, FIXED
// covariates): gathered once on the model's rows, so that neither the copy
// nor the cross product a model forms from it is repeated every iteration.
// A design of one run of columns is read in place and only its cross product
// is kept; a design with a computed term or a column the chain writes is
// never held.
struct HeldDesign {
    bool decided = false;
    bool constant = false;
    // The gathered design; empty when the columns are one run.
    arma::mat X;
    // The cross product X'X, formed by the model on first use and kept.
    arma::mat XtX;
};

// Decides, at the first call, whether the design on `columns` can be held and
// gathers it from D when it can; the decision is made while sampling, once
// the covariates are centred. Returns whether the held design serves D.
bool holdDesign(HeldDesign& held, const Estimator* parent, const arma::mat& D, const arma::uvec& columns,
                const std::vector<estimator::compute>& computes);

// The held design when it serves D (an alias of its storage, or of D's for a
// run of columns), else designView(D, columns, computes).
arma::mat heldOrView(const HeldDesign& held, const arma::mat& D, const arma::uvec& columns,
                     const std::vector<estimator::compute>& computes);

// mu += sum(Z % U.rows(cluster), 1) without the gathered effects: every row's
// sum over the q terms is formed first, term by term, and added once, the
// order in which the expression evaluates. O(N q).
void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster);

// The percent of the model's N rows that are missing (0 without rows).
double missingPercent(const arma::uword& nMissing, const double& N);

// residualVar / x'x for column j of the design X: the variance of one
// coefficient that betaCovB reports. The inverse goes through the linear
// algebra, so that a zero column raises its run-time error instead of giving
// infinity.
double coefficientVariance(const arma::mat& X, const arma::uword& j, const double& residualVar);

// The number of clusters at step k above a model's level: the count the
// cluster index keeps for that step, else the size of its selector; 0 for a
// step the index does not have.
arma::uword clusterCount(const estimator::cluster& clusters, const arma::uword& k);

// N, the rows of a model's level: those of its first row-to-cluster map, or
// the units of the cluster index when the model has no random levels.
arma::uword rowCount(const estimator::cluster& clusters, const std::vector<arma::uvec>& rowCluster);

// The prior checks' counts of every random level l below levels: q[l], the
// effects of Sigma[l], and n[l], the clusters at step l (both start empty).
void levelCounts(const std::vector<arma::mat>& Sigma, const unsigned& levels, const estimator::cluster& clusters,
                 std::vector<unsigned>& q, std::vector<unsigned>& n);

// addIndicator of an outcome model: coefficient indicators split the nBeta
// coefficients into the drawn ones (index) and the shared ones (the rest,
// when any remain); random indicators are cut into one set of columns per
// random level, of the sizes of Sigma.
void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns);

// addLL of an outcome model: the random-effect likelihood or the value one
// takes ownership of ll.
void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind,
           std::unique_ptr<estimator::likelihood>& valueLL, std::unique_ptr<estimator::likelihood>& effectLL);

// The model's rows of the data: the data itself at level 0 (or without a
// first-row index), else one row per unit of the model's level, copied into
// buffer.
const arma::mat& modelRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                           arma::mat& buffer);

// The outcome column of D on the working scale (through t unless it is the
// identity).
arma::vec outcomeValues(const estimator::transform& t, const arma::mat& D, const arma::uword& column);

// Whether phantom terms sit at the outcome's level, or at random level l.
bool hasOutcomePhantoms(const std::vector<arma::uvec>& levelColumns);
bool hasLevelPhantoms(const std::vector<arma::uvec>& levelColumns, const arma::uword& l);

// Draws the covariance matrix of one random level and its inverse from the
// level's effects. With phantom correlations at the level (`phantomRho`, one
// row per phantom) a draw that leaves the remaining covariance, Sigma minus
// the squared loadings, without a Cholesky factor has no density under the
// current correlations: the previous matrices are kept, which is the exact
// Metropolis step for the restricted conditional.
void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho);

// The loadings of a random level's phantom correlations `rho` (one row per
// phantom): sign(rho) sqrt(|rho| Sigma_jj) for the effect j of each column.
arma::mat levelLoadings(const arma::mat& rho, const arma::mat& Sigma);
// The outcome-level phantom loadings per unit of residual standard deviation,
// sign(rho) sqrt(|rho|): the loadings are these times sqrt(sigma2).
arma::vec unitPhantomLoadings(const arma::vec& rho);
// Whether Sigma less the loadings of correlations `rho` keeps a Cholesky factor.
bool remainingCovarianceFactors(const arma::mat& Sigma, const arma::mat& rho);

// The data rows that carry a missing unit of a model above level 1: `rows`,
// and for each of them `slots`, the position of its unit in missingUnits.
struct UnitRows {
    arma::uvec rows;
    arma::uvec slots;
};
UnitRows missingUnitRows(const unsigned& level, const estimator::cluster& clusters, const arma::uvec& missingUnits);

// Writes values[k] (one per missing unit) into `column` of every data row of
// the k-th missing unit.
void writeUnitValues(arma::mat& data, const arma::uword& column, const UnitRows& units, const arma::vec& values);

// The steps of the cluster index above the model's level. For a model above
// level 1 the index's row-cluster list leads with the data rows' own units,
// which is no step: stepCount skips it, and stepRows (k) is the cluster of
// every data row at step k.
arma::uword stepCount(const unsigned& level, const estimator::cluster& clusters);
const arma::uvec& stepRows(const unsigned& level, const estimator::cluster& clusters, const arma::uword& k);

// A result with one row per row of the model's level expanded to one row per
// data row (each data row gets the row of its unit); unchanged at level 0.
arma::mat toDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& unitRows);

// compute (a read-out such as predicted values) evaluated on the model's rows
// and given to every data row of each unit; at level 0 on the data itself.
template <class Compute>
arma::mat atDataRows(const unsigned& level, const estimator::cluster& clusters, const arma::mat& data,
                     Compute compute) {
    if (level == 0) return compute(data);
    arma::mat buffer;
    return toDataRows(level, clusters, compute(modelRows(level, clusters, data, buffer)));
}

// tune of an outcome model: the imputation tuner (when values are missing and
// a likelihood drives their Metropolis step) and the random-effect tuners
// (when random effects are drawn by Metropolis), each unless fixed (kind 1).
void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners);

// tune of a latent factor's values: the random walk's record is tuned
// whenever it was tried (also under the elliptical slice setting, which a
// multivariate block overrides), unless fixed (kind 1).
void tuneLatentValues(tune_obj& valueTuner);

// tuneResults of an outcome model: the imputation tuner, then the
// random-effect tuners.
tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners);

// compute_Us_LL of an outcome model on D, the model's rows: the log density
// of the random effects of level lvl (lvl >= 1), one value per cluster, net
// of the phantom part when the level has phantom terms (then with the net
// covariance SigmaNet). Random effects held in data columns (effectColumns)
// are read from D.
arma::vec effectsLogLikelihood(const arma::mat& D, const int& lvl, const unsigned& level,
                               const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                               const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                               const std::vector<arma::uvec>& levelColumns,
                               const std::vector<arma::mat>& phantomLambda,
                               const std::vector<arma::uvec>& effectColumns);

// ---------------------------------------------------------------- pieces over the models' state
//
// The two models hold the state below under the same names; effectsOf and
// missingOf gather references to it, so that one body serves both. The
// structs own nothing and live only for the call they are built for.

// The random-effect state of a normal model, with the model itself for its
// stream, parent, levels and phantom columns.
struct Effects {
    estimator::Outcome& model;
    const estimator::cluster& clusterIndex;
    const std::vector<arma::uvec>& rowCluster;
    std::vector<arma::mat>& Us;
    std::vector<arma::mat>& iSigma;
    std::vector<arma::mat>& Sigma;
    std::vector<arma::mat>& iSigmaNet;
    std::vector<arma::mat>& SigmaNet;
    std::vector<arma::mat>& phantomRho;
    std::vector<arma::mat>& phantomLambda;
    const std::vector<arma::uvec>& effectColumns;
    const std::unique_ptr<estimator::likelihood>& effectLL;
    std::vector<tune_obj>& effectTuners;
    const int& priorRaneff;
};

template <class Model>
Effects effectsOf(Model& m, const std::vector<arma::uvec>& rowCluster) {
    return {m, m.clusterIndex, rowCluster, m.Us, m.iSigma, m.Sigma, m.iSigmaNet, m.SigmaNet, m.phantomRho,
            m.phantomLambda, m.effectColumns, m.effectLL, m.effectTuners, m.priorRaneff};
}

// What writes a model's missing outcome values into the data and scores
// proposals for them.
struct MissingValues {
    estimator::Outcome& model;
    const estimator::cluster& clusterIndex;
    const arma::uvec& missingRows;
    const UnitRows& missingUnitRows;
    const estimator::transform& yTransform;
    const std::unique_ptr<estimator::covariate_link>& centering;
    const std::unique_ptr<estimator::likelihood>& valueLL;
    tune_obj& imputeTuner;
};

template <class Model>
MissingValues missingOf(Model& m) {
    return {m, m.clusterIndex, m.missingRows, m.missingUnitRows, m.yTransform, m.centering, m.valueLL, m.imputeTuner};
}

// The cluster of every row of the model's level at every step above it.
std::vector<arma::uvec> rowClusters(const unsigned& level, const estimator::cluster& clusters);

// Every unit of the model's level (0 .. n - 1): the rows a latent factor
// draws, being missing for all of them.
arma::uvec everyUnit(const unsigned& level, const estimator::cluster& clusters);

// Identity covariance matrices of every random level, then the start values
// of the random effects: for each level in order n_l x q_l standard normals,
// column-major, from the model's stream (n_l = clusterCount (l)); then one
// Metropolis tuner per level.
void initEffects(const Effects& e, const std::function<arma::uword(const arma::uword&)>& clusterCount);

// With phantom columns: zero correlations and loadings of every random
// level, and net covariances equal to the full ones.
void initLevelPhantoms(const Effects& e, const std::vector<arma::uvec>& phantomColumns);

// The covariance of random level l net of its phantom loadings when the
// level has phantom terms, else the full one (a copy either way).
arma::mat netOrFull(const std::vector<arma::uvec>& levelColumns, const arma::uword& l,
                    const std::vector<arma::mat>& net, const std::vector<arma::mat>& full);

// The random effects of every row of D at random level l: from the data
// columns that hold them, else from Us through the rows' clusters.
arma::mat rowEffects(const arma::mat& D, const arma::uword& l, const std::vector<arma::uvec>& effectColumns,
                     const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster);

// The random effects of every row of D, level after level (empty without
// random levels).
arma::mat latentEffects(const arma::mat& D, const unsigned& levels, const std::vector<arma::uvec>& effectColumns,
                        const std::vector<arma::mat>& Us, const std::vector<arma::uvec>& rowCluster);

// effectsLogLikelihood on the data itself, before it is reduced to the
// model's rows; refuses lvl < 1.
arma::vec dataEffectsLogLikelihood(const arma::mat& data, const int& lvl, const unsigned& level,
                                   const estimator::cluster& clusters, const std::vector<arma::mat>& Us,
                                   const std::vector<arma::mat>& Sigma, const std::vector<arma::mat>& SigmaNet,
                                   const std::vector<arma::uvec>& levelColumns,
                                   const std::vector<arma::mat>& phantomLambda,
                                   const std::vector<arma::uvec>& effectColumns);

// The loadings and net covariance of the random level of lvl from its
// correlations. With `check`, false for correlations that leave the net
// covariance without a Cholesky factor (its inverse is then left as it was).
bool refreshLevelLoadings(const Effects& e, const int& lvl, const bool& check);

// refreshLevelLoadings of every random level with phantom terms, unchecked:
// the covariance draws keep only matrices that leave room for the current
// correlations.
void refreshAllLevelLoadings(const Effects& e);

// The likelihood that prices the phantom correlations of the random level of
// lvl, for the constraint that proposes them: -inf where they leave no net
// covariance, 0 at mode 0, else the sum of m's random-effect log-likelihoods
// at lvl. The loadings are refreshed first in every case.
template <class Model>
double levelCorrelationLL(const Model& m, const Effects& e, const double& mode, const arma::mat& data,
                          const int& lvl) {
    if (!refreshLevelLoadings(e, lvl, mode != 0.0)) return -arma::datum::inf;
    if (mode == 0.0) return 0.0;
    return arma::accu(m.compute_Us_LL(data, lvl));
}

// The outcome-level loadings lambda = sign(rho) sqrt(|rho| residualVar) of a
// model's phantom correlations rho; returns the residual variance that they
// leave (negative for correlations the residual variance cannot carry).
// lambda may be a column view of a larger matrix.
template <class Loadings>
double refreshOutcomeLoadings(const arma::vec& rho, const double& residualVar, Loadings&& lambda) {
    lambda = arma::sign(rho) % arma::sqrt(arma::abs(rho) * residualVar);
    return residualVar - arma::accu(arma::square(lambda));
}

// likelihoodFunc (kind) of an outcome model: its random-effect likelihood
// for kind random_effects, else its observation likelihood.
template <class Model>
estimator::likelihood::function likelihoodFunction(const Model* m, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects)
        return [m](const arma::mat& data, const int& lvl) { return m->compute_Us_LL(data, lvl); };
    return [m](const arma::mat& data, const int& lvl) { return m->logLikelihood(data, lvl); };
}

// likelihoodFunc (lag, kind) of an outcome model: its observation likelihood
// at an occasion of every series, `lag` occasions on; other kinds have no
// such form and are refused in the name of the model's class.
template <class Model>
estimator::likelihood::function lagLikelihoodFunction(const Model* m, const unsigned& lag,
                                                      const estimator::likelihood_type& kind, const std::string& name) {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for " + name + " variables.");
    return [m, lag](const arma::mat& data, const int& time) { return m->_logLikelihood_lag(data, time, lag); };
}

// The phantom part of every random level on D: the level's phantom columns
// times its loadings (empty for a level without phantom terms).
std::vector<arma::mat> levelPhantomTerms(const arma::mat& D, const Effects& e);

// The working residual of a draw: the outcome values y less every level's
// random effects and, when not empty, the outcome-level phantom part P1.
void removeEffects(arma::vec& y, const std::vector<arma::mat>& Z, const Effects& e, const arma::vec& P1);

// The coefficient step of a draw: all coefficients, or those in drawnIdx
// after the shared ones are taken out of r, are drawn and removed from r.
// draw (XK, K) gives the draw for the design columns XK; K is null when XK
// is the whole design, else the drawn positions.
template <class Draw>
void updateCoefficients(const arma::mat& X, arma::vec& r, arma::vec& beta, const arma::uvec& drawnIdx,
                        const arma::uvec& sharedIdx, Draw draw) {
    if (X.n_cols == 0) return;
    if (sharedIdx.is_empty()) {
        beta = draw(X, static_cast<const arma::uvec*>(nullptr));
        r -= X * beta;
    } else {
        r -= X.cols(sharedIdx) * beta.elem(sharedIdx);
        const arma::mat XK = X.cols(drawnIdx);
        beta.elem(drawnIdx) = draw(XK, &drawnIdx);
        r -= XK * beta.elem(drawnIdx);
    }
}

// updateCoefficients with one precision per row of X (the reciprocal case
// variances): draw (A, b) gets the symmetrised precision-weighted cross
// product A = XK' W XK and b = XK' W r of the columns drawn.
template <class Draw>
void updateRowWeightedCoefficients(const arma::mat& X, arma::vec& r, arma::vec& beta, const arma::uvec& drawnIdx,
                                   const arma::uvec& sharedIdx, const arma::vec& precision, Draw draw) {
    updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec*) {
        const arma::mat Xw = XK.each_col() % precision;
        arma::mat A = Xw.t() * XK;
        A = 0.5 * (A + A.t());
        return draw(A, arma::vec(Xw.t() * r));
    });
}

// The random effects of every level in order, each conditional on the
// residual r without its own contribution. clusterVar (l) gives the residual
// variance of every cluster of level l and is asked first at each level.
// Effects held in data columns take metropolis (l) between adding their
// contribution back to r and removing it again; the others a Gibbs update
// with the level's phantom part P[l] as prior mean. ZtZ receives each
// level's Z'Z.
void drawEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P,
                 std::vector<arma::mat>& ZtZ, const std::function<arma::vec(const arma::uword&)>& clusterVar,
                 const std::function<void(const arma::uword&)>& metropolis);

// The random effects of every level in order for a model with one residual
// variance per row (rowVar, one per row of the model's level) and neither
// phantom terms nor effects held in data columns: each level's Gibbs update
// weights row i by 1/rowVar_i (gibbs::updateRandomEffectsByRow). ZtZ
// receives each level's unweighted Z'Z.
void drawEffectsByRow(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                      std::vector<arma::mat>& ZtZ, const arma::vec& rowVar);

// The Metropolis step of the random effects of level l that other models
// use: one multivariate normal proposal per cluster scaled by the level's
// tuner, scored by those models' likelihoods (effectLL, else the parent's)
// and the effects' prior, with the phantom part P (when given) as prior
// mean; the accepted effects are written into the data columns. n q
// standard normals, then n uniforms.
void metropolisEffects(const Effects& e, arma::mat& data, const arma::uword& l, const arma::mat& Z,
                       const arma::mat* P, const arma::vec& clusterVar);

// The covariance matrices of every random level (see drawEffectCovariance).
void drawEffectCovariances(const Effects& e);

// The column means of each level's design: the first row of Z'Z over N with
// a random intercept, else the column sums over N.
std::vector<arma::rowvec> effectMeans(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& ZtZ,
                                      const double& N, const std::vector<unsigned>& randomIntercept);

// Stores a draw's variance decomposition in the model and its standardized
// coefficients in stdBeta.
void storeDecomposition(estimator::Outcome& model, const gibbs::VarianceDecomposition& v, arma::vec& stdBeta);

// Writes the values of the missing rows (on the working scale) into the
// outcome column and refreshes the columns that depend on it.
void writeMissing(const MissingValues& m, arma::mat& data, const arma::vec& values);

// valueLL at the missing rows with `proposal` written into the data; the
// outcome column and the centring link's target are restored afterwards.
arma::vec proposedLikelihoods(const MissingValues& m, arma::mat& data, const arma::vec& proposal);

// The accept step of the random-walk imputation: one uniform per missing
// value, proposal k taken where log u <= d[k]; counted in imputeTuner.
arma::vec acceptMissing(const MissingValues& m, const arma::vec& yMissing, const arma::vec& proposal,
                        const arma::vec& d);

// Start values of the covariance matrices, rescaling the random effects to
// them; returns the position in `starts` that follows them.
arma::uword startCovariances(const Effects& e, const arma::vec& starts);

// The loadings and net covariances of every random level from the
// correlations, at the start values.
void startLevelLoadings(const Effects& e);

// The constraints that both models take alike: coefficients, the
// random-effect covariance refusal, phantom correlations, computed labels and
// the variance shares. N is the number of rows, clusterCount the clusters of
// a step; node, correlation and levelCorrelation are the model's own
// likelihoods. Null for any other kind.
std::shared_ptr<estimator::constraint> commonConstraint(
    estimator::Outcome& model, const parameter_type& type, const unsigned& i, const unsigned& j, const double& N,
    arma::vec& beta, arma::vec& phantomRho1, std::vector<arma::mat>& phantomRho,
    const std::function<arma::uword(const arma::uword&)>& clusterCount,
    const std::function<double(const double&, const arma::mat&)>& node,
    const std::function<double(const double&, const arma::mat&)>& correlation,
    const std::function<double(const double&, const arma::mat&, const int&)>& levelCorrelation);

// Per-row log densities ll of the model's level, summed per cluster of level
// lvl when lvl lies above the model's level (clusterCount (k) clusters at
// step k); unchanged otherwise.
arma::vec levelSums(const arma::vec& ll, const int& lvl, const unsigned& level,
                    const std::vector<arma::uvec>& rowCluster,
                    const std::function<arma::uword(const arma::uword&)>& clusterCount);

// The log densities of the rows of D at occasion time + lag of every series
// (one per cluster of level 0): score (rows, R, occasion) gives them for the
// rows R = D.rows (rows) of that occasion. A shorter series has no row there:
// its entry repeats its last row, which that row's own occasion scores, so it
// counts 0; so does every series when the occasion lies beyond the longest.
arma::vec occasionLogLikelihood(
    const arma::mat& D, const unsigned& time, const unsigned& lag, const estimator::cluster& clusters,
    const std::function<arma::vec(const arma::uvec&, const arma::mat&, const unsigned&)>& score);

// The autosolver form of the outcome in a target: multiplier A and the
// outcome less the rest of the mean, yB, on D (mu the mean, y the outcome
// values). A fixed coefficient's target (coefficient k) enters with that
// coefficient, any other through the solution s.
void targetForm(const arma::mat& D, const arma::vec& mu, const arma::vec& y, const bool& fixed,
                const std::uint32_t& k, const autosolver::solution& s, const arma::vec& beta,
                const arma::uvec& fixedPredictors, arma::vec& A, arma::vec& yB);

// The sums of A yB (u) and of A^2 (w) over the rows of each of C clusters.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::uvec& cluster, const arma::uword& C,
                 arma::vec& u, arma::vec& w);

// The coefficient step under sampling weights C = diag(caseWeights): beta ~
// N(solve(A, X'C r), residVar inv(A)) with A = X'CX + priorPrecision I, for
// every coefficient or, after the shared ones are taken out of r, for those in
// drawnIdx (see updateCoefficients); the drawn part is removed from r.
// XtCX is X'CX when the caller keeps it (a design that no step changes),
// else empty and formed here.
void drawWeightedCoefficients(const arma::mat& X, const arma::vec& caseWeights, const arma::mat& XtCX, arma::vec& r,
                              arma::vec& beta, const arma::uvec& drawnIdx, const arma::uvec& sharedIdx,
                              const double& residVar, const double& priorPrecision, telvo::Random& rng);

// drawEffects under sampling weights: the rows of random level l count with
// the weights whose square roots are rootWeights[l], the prior precision and
// the residual variance residVar stay unweighted. Every level takes its Gibbs
// step (weighted models hold no named random effects). ZtZ receives each
// level's unweighted Z'Z.
void drawWeightedEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                         const std::vector<arma::mat>& P, std::vector<arma::mat>& ZtZ,
                         const std::vector<arma::vec>& rootWeights, const double& residVar);

// drawEffectCovariances with every cluster of random level l counted with the
// weight whose square root is rootWeights[l + 1].
void drawWeightedEffectCovariances(const Effects& e, const std::vector<arma::vec>& rootWeights);

// clusterForm with row weights w: the sums of w A yB (u) and of w A^2 (w2).
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::vec& w, const arma::uvec& cluster,
                 const arma::uword& C, arma::vec& u, arma::vec& w2);

// Terms of weighted models. weightedValueForm is valueForm for a target above
// the model's level whose cluster sums count every row with its level-1
// weight w (cluster: the cluster of every row at the target's level, C of
// them); an empty incoming term opens the fold with N(mu, s2).
// weightedParameterForm is parameterForm with every row counted with its
// weight c. checkedTerm refuses a term whose mean is not finite or whose
// variance is not positive and finite (a singular weighted sum), which would
// otherwise be drawn into the data as NaN; `model` names the model.
autosolver::normal weightedValueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu,
                                     const arma::vec& y, const double& s2, const bool& fixed, const std::uint32_t& k,
                                     const autosolver::solution& s, const arma::vec& beta,
                                     const arma::uvec& fixedPredictors, const arma::vec& w, const arma::uvec& cluster,
                                     const arma::uword& C);
autosolver::normal_1D weightedParameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                            const arma::vec& c, const double& s2);
autosolver::normal checkedTerm(const autosolver::normal& term, const std::string& model);
autosolver::normal_1D checkedTerm(const autosolver::normal_1D& term, const std::string& model);

// The conjugate update of an incoming scalar term N(in) by y = A t + B + e,
// e ~ N(0, s2), with yB = y - B; a flat incoming term (a non-finite mean or
// variance) gives N(A'yB / A'A, s2 / A'A). O(N).
autosolver::normal_1D parameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                    const double& s2);
// parameterForm with a residual variance per row (s2, one per row of A):
// the precision-weighted sums A'(yB / s2) and A'(A / s2) update the term. O(N).
autosolver::normal_1D rowVarianceParameterForm(const autosolver::normal_1D& in, const arma::vec& A,
                                               const arma::vec& yB, const arma::vec& s2);

// The conjugate combination, row by row, of the incoming N(m0, V0) with
// y = A t + B + e, e ~ N(0, s2), yB = y - B: N((A V0 yB + s2 m0) / (A^2 V0 +
// s2), V0 s2 / (A^2 V0 + s2)), with one residual variance or one per row.
autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const double& s2);
autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB,
                           const arma::vec& s2);

// The lagged autosolver term of the values at occasion t of a non-empty
// incoming term: the rows at occasion t + lag of every series (one per
// cluster of level 0), in whose mean the values enter through s, update it;
// a series without occasion t + lag passes through, and so does everything
// when t + lag lies beyond the longest series. predicted (rows, occasion)
// gives the mean of the rows, values (rows, row numbers) the responses.
autosolver::normal lagForm(const arma::mat& data, const autosolver::normal& in, const unsigned& t, const unsigned& lag,
                           const autosolver::solution& s, const arma::vec& beta, const double& s2,
                           const estimator::cluster& clusters,
                           const std::function<arma::vec(const arma::mat&, const unsigned&)>& predicted,
                           const std::function<arma::vec(const arma::mat&, const arma::uvec&)>& values);

// The form of a vector target's multivariate term for multivariateForm:
// fixed (0) for a predictor term, constant-multiplier (1) or row-varying (2)
// computed for a computed term; any other kind is refused with `refusal`.
int multivariateFormOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal);

// The multivariate-normal term of a vector target on the model's rows D with
// mean mu, responses y and residual variance s2, in the fixed (form 0),
// constant-multiplier computed (1) or row-varying computed (2) form; with
// `cluster` (the cluster of every row at the target's level, C clusters) the
// rows' terms are summed per cluster of a target above the model.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const double& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C);

// A target that enters an outcome's mean linearly, for valueForm: as fixed
// coefficient k of a predictor term, or through a computed term. An empty
// solution asks for the outcome's own predictive term (own), which opens the
// fold and has no coefficient to bind. Any other kind, and an own computed
// term, are refused with `refusal`.
struct ValueTarget {
    bool fixed = false;
    bool own = false;
    std::uint32_t k = 0;
};
ValueTarget valueTargetOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal);

// The autosolver term of a target that enters a model linearly (as fixed
// coefficient k, or through the solution s), on the model's rows with mean
// mu, responses y and residual variance s2: an empty incoming term opens the
// fold with N(mu, s2); otherwise the incoming term is updated row by row, or,
// with `cluster` (the cluster of every row at the target's level, C of
// them), by cluster sums.
autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const double& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C);

// The terms of a model with one residual variance per row (s2, one per row
// of D). valueForm: an empty incoming term opens the fold with N(mu, s2);
// otherwise row by row N((A V0 yB + s2 m0) / (A^2 V0 + s2), V0 s2 / (A^2 V0 +
// s2)), or, above the model's level, per cluster the precision form with the
// sums of A yB / s2 and A^2 / s2 over its rows. lagForm: the lagged term of a
// non-empty incoming term (see the common-variance form), rowVar (rows)
// giving the variances of the rows at occasion t + lag. multivariateForm: the
// multivariate term, row i (or its cluster) adding u_i a_i a_i' to the
// precision and u_i a_i r_i to the linear part, u_i = 1 / s2_i. O(N K^2).
autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const arma::vec& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C);
autosolver::normal lagForm(const arma::mat& data, const autosolver::normal& in, const unsigned& t, const unsigned& lag,
                           const autosolver::solution& s, const arma::vec& beta,
                           const std::function<arma::vec(const arma::mat&)>& rowVar,
                           const estimator::cluster& clusters,
                           const std::function<arma::vec(const arma::mat&, const unsigned&)>& predicted,
                           const std::function<arma::vec(const arma::mat&, const arma::uvec&)>& values);
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const arma::vec& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C);

}  // namespace telvo::sem::normal_common
