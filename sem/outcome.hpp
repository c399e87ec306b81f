#pragma once
// The base of every outcome model of the latent framework, of the PARAMETER
// models and of the multivariate blocks: the data every model has and the
// operations through which the outcome set, the shared-parameter constraints
// and the autosolver drive a model. Inherited virtually, so that a model
// object holds exactly one Outcome part however it is composed.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "data/variable.hpp"
#include "sem/compute.hpp"
#include "sem/covariate_link.hpp"
#include "sem/distribution_type.hpp"
#include "sem/likelihood.hpp"
#include "sem/parameter_type.hpp"
#include "sem/solution.hpp"
#include "sem/solver.hpp"
#include "sem/transform.hpp"
#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {

class Estimator;
class Multi;

namespace normal_common {
class OccasionBlocks;
}

namespace estimator {

class constraint;

// Which likelihood a model registers or hands out: that of its observations
// (one value per unit of a level) or that of its random effects.
enum likelihood_type : std::int32_t { observations = 0, random_effects = 1 };

// What a column list handed to addIndicator holds.
enum indicator_type : std::int32_t {
    // Positions among the model's own coefficients that belong to indicator terms.
    indicator_coefficients = 0,
    // Data columns of the named random-effect variables of the model's outcome.
    random_indicators = 1,
    // Data columns of the missing-data indicators of the model's outcome.
    missing_indicators = 2
};

// What a draw's variance decomposition was formed from besides the
// parameters: per random level the covariance matrix (divisor N - 1) and
// the column means of the random design, the variance of every column of
// the fixed design and the coefficients the draw took, the residual
// variance that entered the total, and whether the slopes' mean part
// counts with the intercept. The variance shares are formed from these and
// the variances as they stand when the draw's parameters are collected,
// after the shared labels (whose constraints draw after the models) have
// taken their values.
struct ShareMoments {
    std::vector<arma::mat> covZ;
    std::vector<arma::rowvec> zMeans;
    arma::vec columnVar;
    arma::vec beta;
    double residualVar = arma::datum::nan;
    bool meansWithIntercept = false;
};

class Outcome {
public:
    using normal_term = autosolver::solver<autosolver::normal>::term;
    using normal_mv_term = autosolver::solver<autosolver::normal_mv>::term;
    using normal_1D_term = autosolver::solver<autosolver::normal_1D>::term;
    using inv_gamma_term = autosolver::solver<autosolver::inv_gamma>::term;
    // A term of a lagged outcome's full conditional, folded once per occasion.
    using lag_term = autosolver::osolver::term;

    Outcome(const Estimator* parent, const telvo::data::type& type, const arma::uvec& outcomes,
            const arma::uvec& fixedPredictors, const std::vector<compute>& computes,
            const std::vector<arma::uvec>& randomPredictors,
            const std::vector<std::vector<compute>>& randomComputes,
            const std::vector<arma::uvec>& levelColumns, const std::uint32_t& levels,
            const std::uint32_t& level, const bool& missing);
    Outcome(const Estimator* parent, const telvo::data::type& type, const arma::uvec& outcomes,
            const arma::uvec& fixedPredictors, const std::vector<compute>& computes,
            const std::uint32_t& levels, const std::uint32_t& level, const bool& missing);
    Outcome(const Estimator* parent, const telvo::data::type& type, const arma::uvec& outcomes,
            const arma::uvec& fixedPredictors, const std::vector<arma::uvec>& randomPredictors,
            const std::uint32_t& levels, const std::uint32_t& level, const bool& missing);

    // One Gibbs step of the parameters and the imputed values, written into data.
    virtual void draw(arma::mat& data) = 0;
    // The current parameters; their order defines the parameter labels.
    virtual arma::vec params() const = 0;
    virtual arma::vec postDraw(const arma::mat& data) const = 0;
    virtual arma::vec params(const arma::mat& data) const = 0;
    // One log-likelihood per unit of `level`.
    virtual arma::vec logLikelihood(const arma::mat& data, const int& level) const = 0;
    virtual arma::vec marginal_logLikelihood(const arma::mat& data) const = 0;
    // Both log-likelihoods of the model-fit statistics at once:
    // marginal_logLikelihood(data) and logLikelihood(data, level). A model may
    // share the work of the two; by default each is formed on its own.
    virtual void likelihoodPair(const arma::mat& data, const int& level, arma::vec& marginal,
                                arma::vec& conditional) const;
    // logLikelihood(data, level) at the given units only. A model whose unit
    // log-likelihoods each read their own unit's row may score just those;
    // by default the whole vector is formed.
    virtual arma::vec logLikelihoodRows(const arma::mat& data, const int& level, const arma::uvec& units) const;
    virtual double logLikelihood(const arma::mat& data) const = 0;
    virtual void addIndicator(const arma::uvec& index, const indicator_type& kind) = 0;
    // Takes sole charge of `ll`, deleting the object it replaces.
    virtual void addLL(likelihood* ll, const likelihood_type& kind) = 0;
    virtual void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                         const distribution_type& kind) = 0;
    virtual void addStarts(const arma::vec& starts) = 0;
    virtual void tune() = 0;
    virtual tune_results tuneResults() const = 0;
    // A proposal variance for a constraint on coefficient i.
    virtual double betaCovB(const arma::mat& data, const unsigned& i) const = 0;
    virtual std::uint32_t betas() const = 0;
    // The coefficient vector, read-only, as the conditional effects read it
    // draw by draw; nullptr for a model that keeps none (the default).
    virtual const arma::vec* coefficientVector() const;
    // A constraint holding the address of the wrapped parameter and the
    // model's likelihood function.
    virtual std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                              const unsigned& j) = 0;
    virtual likelihood::function likelihoodFunc(const likelihood_type& kind) const = 0;
    virtual likelihood::function likelihoodFunc(const unsigned& part, const likelihood_type& kind) const = 0;
    // Autosolver term for a target (kinds 0, 1, 2).
    virtual normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                         const int& level) const = 0;
    // Autosolver term for one of the model's scalar parameters (kind 3).
    virtual normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const = 0;
    // Autosolver term for the model's variance (kind 4).
    virtual inv_gamma_term distributionFunc(const distribution_type& kind) const = 0;
    // Autosolver term for the values of a lagged outcome at the occasion
    // given at call time, from the model's use of the outcome's lag-`lag`
    // copy (kinds 0, 1): the model's rows `lag` occasions later score them.
    virtual lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                                     const autosolver::solution& s) const = 0;
    // Lets the model's lag terms read the rows of each occasion from blocks
    // that a lag controller keeps in step with the data while it draws
    // (normal_common::OccasionBlocks), where they are of the model's series;
    // a model whose lag terms read no rows ignores them (the default).
    virtual void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks);
    // Multivariate-normal term; refused unless a model supports it.
    virtual normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                              const int& level) const;
    // Attaches a multivariate solver; refused unless a model supports it.
    virtual void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal_mv>>& solver,
                         const distribution_type& kind);
    virtual void addTransform(const transform& t) = 0;
    virtual transform getTransform() const = 0;
    // Takes sole charge of `link`, deleting the link it replaces.
    virtual void setCentering(covariate_link* link) = 0;
    virtual double getMissingPercent() const = 0;
    virtual std::vector<double> getMissingPercents() const = 0;
    virtual arma::mat latent(const arma::mat& data) const = 0;
    virtual arma::mat residual(const arma::mat& data) const = 0;
    virtual arma::mat predicted(const arma::mat& data) const = 0;
    virtual arma::mat compute_residual(const arma::mat& data) const = 0;
    virtual arma::mat compute_predicted(const arma::mat& data) const = 0;
    virtual arma::mat compute_predicted(const arma::mat& data, const unsigned& part) const = 0;
    virtual arma::mat compute_residual(const arma::mat& data, const unsigned& part) const = 0;
    virtual std::uint32_t n_estimated() const = 0;
    virtual void addMulti(const std::shared_ptr<Multi>& block) = 0;
    // Makes the covariance matrix of random level `level` hold its variance
    // `position` at the value that a shared label draws; the model then
    // draws the matrix's other elements given it. False, and nothing held,
    // where the level's effects are net of phantom variables: their
    // loadings depend on the variances, and the other elements have no
    // closed-form conditional given one of them. A wrapper hands it to the
    // model that draws the matrix.
    virtual bool holdEffectVariance(const unsigned& level, const unsigned& position);
    virtual ~Outcome();

    telvo::Random* rng = nullptr;
    const Estimator* parent = nullptr;
    std::vector<double> levelVarA;
    std::vector<double> levelVarB;
    double totalVar = arma::datum::nan;
    double fixedVar = arma::datum::nan;
    double levelVarSumB = arma::datum::nan;
    double levelVarSumA = arma::datum::nan;
    ShareMoments shareMoments;
    // Whether the random effects' start values have been read on the
    // centred random designs (normal_common::centreStartEffects).
    bool startEffectsCentred = false;
    // Per random level whose design has a random slope far from 0, the
    // change to the centred frame of its design, decided at the first
    // covariance step, and how well the design's frame has held the level's
    // covariance matrices since: a step that fails there is redone in the
    // centred frame only while it has held them (centred_levels.hpp).
    struct HeldFrame {
        bool decided = false;
        bool active = false;
        arma::mat T;
        arma::mat Tinverse;
        std::uint64_t steps = 0;
        std::uint64_t rough = 0;
    };
    std::vector<HeldFrame> heldFrames;
    // The model's multivariate block. The block holds its members, so the
    // member side does not own it: both are freed with their last owner.
    std::weak_ptr<Multi> multi;
    telvo::data::type type = telvo::data::type::continuous;
    arma::uvec outcomes;
    arma::uvec fixedPredictors;
    std::vector<compute> computes;
    std::vector<arma::uvec> randomPredictors;
    std::vector<std::vector<compute>> randomComputes;
    std::vector<arma::uvec> levelColumns;
    std::uint32_t levels = 0;
    std::uint32_t level = 0;
    bool missing = false;
    bool mvSolved = false;
    // Per random level, the variance of the level's covariance matrix that a
    // label shared with other places draws (the model draws the matrix's
    // other elements given it), or -1; empty when there is none.
    std::vector<int> sharedEffectVariances;

    // Normal, factor and phantom models draw their missing and latent values
    // with the elliptical slice sampler instead of Metropolis-Hastings steps
    // (DEBUG ess_sampler and metropolis_sampler).
    static bool ess_sampler;
    // Bracket-shrinking rounds of one elliptical slice draw before it fails
    // (DEBUG ess_max_niter).
    static std::uint32_t ess_max_niter;
};

}  // namespace estimator
}  // namespace telvo::sem
