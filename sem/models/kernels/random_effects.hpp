#pragma once
// Random effects and their covariances: the random-effect state that a model
// hands to the kernels (Effects), the start values, the Gibbs draws of the
// effects (plain, with a variance per row, under sampling weights) and their
// Metropolis step, the draws of the covariance matrices, the effects of every
// row, their removal from a working residual, and the log density of the
// effects of a level. Used by the normal, probit and Polya-Gamma models.

#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// mu += sum(Z % U.rows(cluster), 1) without the gathered effects: every row's
// sum over the q terms is formed first, term by term, and added once, the
// order in which the expression evaluates. O(N q).
void addRowEffects(arma::vec& mu, const arma::mat& Z, const arma::mat& U, const arma::uvec& cluster);

// The prior checks' counts of every random level l below levels: q[l], the
// effects of Sigma[l], and n[l], the clusters at step l (both start empty).
void levelCounts(const std::vector<arma::mat>& Sigma, const unsigned& levels, const estimator::cluster& clusters,
                 std::vector<unsigned>& q, std::vector<unsigned>& n);

// Draws the covariance matrix of one random level and its inverse from the
// level's effects. With phantom correlations at the level (`phantomRho`, one
// row per phantom) a draw that leaves the remaining covariance, Sigma minus
// the squared loadings, without a Cholesky factor has no density under the
// current correlations: the previous matrices are kept, which is the exact
// Metropolis step for the restricted conditional.
void drawEffectCovariance(arma::mat& Sigma, arma::mat& iSigma, const arma::mat& Us, const int& prior,
                          telvo::Random& rng, const arma::mat* phantomRho);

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

// The random-effect state of an outcome model, with the model itself for its
// stream, parent, levels and phantom columns. The models hold this state under
// the same names, and effectsOf gathers references to it, so that one body
// serves them all; the struct owns nothing and lives only for the call it is
// built for.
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

// Whether level l's effects have the plain N(0, Sigma_l) prior and no other
// reader: no data columns that hold them for other models, no phantom part
// P[l] as prior mean (P may be empty) and no phantom terms at the level.
bool plainEffectsLevel(const Effects& e, const std::vector<arma::mat>& P, const arma::uword& l);

// Identity covariance matrices of every random level, then the start values
// of the random effects: for each level in order n_l x q_l standard normals,
// column-major, from the model's stream (n_l = clusterCount (l)); then one
// Metropolis tuner per level.
void initEffects(const Effects& e, const std::function<arma::uword(const arma::uword&)>& clusterCount);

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

// Reads the random effects' start values (the standard normals of
// initEffects, rescaled by start covariances) as effects of the random
// design Z[l] with its columns far from 0 centred, as gibbs::largeMeanShift
// decides for a design with an intercept: the effects of the design's own
// columns are then u = T u~ (the intercept takes -c'u~). Standard normal
// slopes of a predictor whose mean c lies far from 0 would otherwise start
// every cluster's fit about c away from the data; the other random levels'
// intercepts take the part that their clusters share, and the intercepts of
// two levels then trade off along a ridge of that length, which the
// level-by-level draws cross in steps of the outcome's spread and a run
// never crosses. The start covariance S of such a level, which the effects
// were drawn from, is read on the centred design with them: Sigma = T S T'
// (and its inverse alike), unless other steps hold the level's covariance
// in part (a shared or labelled variance, phantom terms). Once per model,
// before its first draw of the effects (the first call sets
// e.model.startEffectsCentred); a level whose effects data columns hold for
// other models keeps them. Takes no random numbers. O(N q) per level, once.
void centreStartEffects(const Effects& e, const std::vector<arma::mat>& Z);

// The working residual of a draw: the outcome values y less every level's
// random effects and, when not empty, the outcome-level phantom part P1.
void removeEffects(arma::vec& y, const std::vector<arma::mat>& Z, const Effects& e, const arma::vec& P1);

// The random effects of every level in order, each conditional on the
// residual r without its own contribution. clusterVar (l) gives the residual
// variance of every cluster of level l and is asked first at each level.
// Effects held in data columns take metropolis (l) between adding their
// contribution back to r and removing it again; the others a Gibbs update
// with the level's phantom part P[l] as prior mean. A level whose effects
// are plain (plainEffectsLevel), whose whole covariance matrix the model
// draws and whose prior defines it takes the scale move of effect_scale.hpp
// in its update, Sigma_l and its inverse following alpha. ZtZ receives each
// level's Z'Z.
void drawEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z, const std::vector<arma::mat>& P,
                 std::vector<arma::mat>& ZtZ, const std::function<arma::vec(const arma::uword&)>& clusterVar,
                 const std::function<void(const arma::uword&)>& metropolis);

// The random effects of every level in order for a model with one residual
// variance per row (rowVar, one per row of the model's level) and neither
// phantom terms nor effects held in data columns: each level's Gibbs update
// weights row i by 1/rowVar_i (gibbs::updateRandomEffectsByRow), with the
// scale move as in drawEffects. ZtZ receives each level's unweighted Z'Z.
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

// The design of random level l as the model's rows hold it (unweighted,
// with its column of ones): the centred frame of a level is read from it at
// the first covariance step (centred_levels.hpp).
using LevelDesign = std::function<arma::mat(const arma::uword&)>;

// The covariance matrices of every random level (see drawEffectCovariance).
// With the designs, a level of several effects without phantom terms or a
// variance held by a label whose design has a random slope far from 0 has
// its steps counted in the model's record of the frame (recordHeldStep),
// and a step that fails to decompose in the design's frame is taken in the
// centred frame, from the same normals (drawCentredCovariance), while the
// record shows the design's frame holding the level; the failure is raised
// where it does not, or where the centred frame fails too.
void drawEffectCovariances(const Effects& e, const LevelDesign& design = nullptr);

// Start values of the covariance matrices, rescaling the random effects to
// them; returns the position in `starts` that follows them.
arma::uword startCovariances(const Effects& e, const arma::vec& starts);

// drawEffects under sampling weights: the rows of random level l count with
// the weights whose square roots are rootWeights[l], the prior precision and
// the residual variance residVar stay unweighted. Every level takes its Gibbs
// step (weighted models hold no named random effects), with the scale move as
// in drawEffects when every cluster has the weight 1 (see unitClusterWeights:
// other cluster weights count in the covariance step but not in the
// effects', and the scaling does not keep that pseudo-density). ZtZ receives each
// level's unweighted Z'Z.
void drawWeightedEffects(const Effects& e, arma::vec& r, const std::vector<arma::mat>& Z,
                         const std::vector<arma::mat>& P, std::vector<arma::mat>& ZtZ,
                         const std::vector<arma::vec>& rootWeights, const double& residVar);

// drawEffectCovariances with every cluster of random level l counted with the
// weight whose square root is rootWeights[l + 1].
void drawWeightedEffectCovariances(const Effects& e, const std::vector<arma::vec>& rootWeights,
                                   const LevelDesign& design = nullptr);

}  // namespace telvo::sem::normal_common
