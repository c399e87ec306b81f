#pragma once
// The outcome set of one chain: one outcome model per model of the run's
// model list, the controllers of lagged outcomes and the samplers of shared
// labels, wired to each other (multivariate blocks, variance models, shared
// parameters, phantom correlations, likelihood terms between dependent models,
// analytic full conditionals) and given start values. The chain's sampler
// draws, tunes and queries all of them through this one object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <armadillo>

#include "model/model_list.hpp"
#include "expr/node.hpp"
#include "model/parameter_info.hpp"
#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/covariate_link.hpp"
#include "sem/estimator.hpp"
#include "sem/outcomes/lag_controller.hpp"
#include "sem/outcome.hpp"
#include "sem/weights.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {

// What the outcome set reads of the sampler that owns it (the chain's
// telvo::sem::Mcmc, or a stand-in in tests).
class OutcomesHost {
public:
    virtual ~OutcomesHost();
    // The run's number of levels (1 to 3).
    virtual int levelCount() const = 0;
    // The cluster structure of a model with L levels above its outcome.
    virtual estimator::cluster clusters(const int& L) const = 0;
    // The sampling weights handed to a weighted model of that kind.
    virtual estimator::weight weights(const int& kind) const = 0;
    // The chain's second random stream (null when there is none); it serves
    // only the residual-correlation draw.
    virtual telvo::Random* secondRandom() const = 0;
    // True when no step of the chain ever writes this data column (the
    // constant, a FIXED covariate): what a model forms from such columns alone
    // it may form once. A host that cannot tell says false.
    virtual bool constantColumn(const arma::uword& column) const;
    // True for a column of latent cluster means, which the predictor models
    // draw and no statement names alone. A host that cannot tell says false.
    virtual bool latentMeanColumn(const arma::uword& column) const;
    // The run's store of constant designs (null when there is none).
    virtual normal_common::SharedDesigns* sharedDesigns() const;
};

// The outcome-model classes of the factory, one per row of its table.
enum class outcome_class : std::int32_t {
    normal,
    normal_weighted,
    yjt_normal,
    yjt_normal_scale,
    normal_scale,
    normal_hev,
    multi_normal,
    ordinal_weighted,
    ordinal,
    logistic,
    ordinal_scale,
    nbinomial,
    nominal,
    rstar,
    multi_factor,
    factor,
    factor_weighted,
    yjt_factor,
    yjt_factor_scale,
    factor_scale,
    phantom,
    log_scale
};

// The class name of a factory row ("Normal", "yjt<NormalScale>", ...).
std::string outcome_class_name(const outcome_class& c);

// The class that serves a model of `kind` (a telvo::data::type code) with
// `link`, `outcomeCount` outcome columns and a lagged outcome or not. Every
// combination outside the table is refused with telvo::error_debug.
outcome_class select_outcome_class(const int& kind, const telvo::model::link& link, const std::size_t& outcomeCount,
                                   const bool& lagged);

// The starting state of missing outcome values in the working data: a
// continuous or ordinal outcome column takes the mean of its observed values
// (with a single transformed outcome, the back-transformed mean of the
// transformed values, the transformation parameter held at 1); missing dummy
// codes of a nominal outcome become 0; other kinds are left alone.
void fill_missing_outcomes(const telvo::ModelList& list, arma::mat& data);

class Outcomes : public virtual Estimator {
public:
    // Builds the whole outcome set from the model list in its twelve phases;
    // writes start values into `data`. `priors`: the residual-variance and the
    // random-effect prior choices, handed on unchanged to the models.
    Outcomes(const OutcomesHost* host, const telvo::ModelList& list, arma::mat& data,
             const std::shared_ptr<telvo::Random>& stream, int* priors);
    // An outcome set without models, whose lists the caller fills.
    Outcomes(const OutcomesHost* host, const std::shared_ptr<telvo::Random>& stream, int* priors);
    ~Outcomes() override;

    void draw(arma::mat& data) override;
    void tune() override;
    void tune_check() override;
    arma::vec params() override;
    arma::vec params(const arma::mat& data) override;
    arma::vec params(unsigned i) override;
    arma::vec computations() override;
    std::uint32_t n_params() override;
    std::uint32_t n_estimated() override;
    std::uint32_t n_params(const arma::mat& data) override;
    std::uint32_t n_params(unsigned i) override;
    std::uint32_t n_computations() override;
    std::uint32_t n_correlations() override;
    std::uint32_t n_defines() override;
    void categorize_nominal(arma::mat& out, const arma::mat& data) override;
    arma::vec logLikelihood(const arma::mat& data, int level) const override;
    double logLikelihood(const arma::mat& data) const override;
    arma::vec computeLL(const arma::mat& data, int level) const override;
    // Every model's log-likelihood at those units, each model scoring only them.
    arma::vec computeLLRows(const arma::mat& data, int level, const arma::uvec& units) const override;
    double computeLL(const arma::mat& data) const override;
    telvo::Random* rng() const override;
    std::vector<tune_results> acceptance() override;
    std::uint32_t betas(unsigned i) override;
    std::vector<double> getMissingPercents() override;
    arma::uvec indicators() override;
    arma::mat lagged(const arma::mat& data) override;
    arma::mat latent(const arma::mat& data) override;
    arma::mat residual(const arma::mat& data) override;
    arma::mat predicted(const arma::mat& data) override;
    arma::mat defines(const arma::mat& data) override;
    arma::vec correlations(const arma::mat& data) override;
    arma::mat descriptives(const arma::mat& data,
                           const std::function<arma::mat(const arma::mat&)>& summary) override;
    const arma::cube& likelihood(const arma::mat& data) override;
    // The host's constant columns, less every column a model of the set
    // writes (its outcomes).
    bool constantColumns(const arma::uvec& columns) const override;
    normal_common::SharedDesigns* sharedDesigns() const override;

    // The number of outcome models.
    unsigned n_outcomes() const;
    // Hands each link to the model of its index (setCentering).
    void linkVariables(const std::vector<std::pair<unsigned, estimator::covariate_link*>>& links);
    // Refuses, before sampling, a level whose residual-correlation draw would
    // have a singular inverse-Wishart (too few units for its outcomes).
    void checkCorrelations(const arma::mat& data) const;

    std::shared_ptr<telvo::Random> stream;
    const OutcomesHost* mcmc = nullptr;
    std::vector<std::shared_ptr<estimator::Outcome>> models;
    std::vector<std::shared_ptr<LagController>> lagControllers;
    std::vector<unsigned> lagModels;
    std::vector<std::shared_ptr<estimator::constraint>> constraints;
    telvo::model::label_map labelMap;
    estimator::cluster cluster;
    int residPrior = 2;
    std::vector<telvo::evaluate::node*> defineTrees;
    // The outcome transformations that the models and lag controllers
    // evaluate; their trees are borrowed from here for the set's life.
    std::vector<telvo::evaluate::pair> transformPairs;

protected:
    // The construction phases, each run once by the constructor in this
    // order; open to subclasses so that a phase can be run on lists filled
    // by hand.
    // Phase 5: one outcome model per model of the list (factory.cpp).
    void buildModels(const telvo::ModelList& list, arma::mat& data);
    // Phases 7 to 9 (blocks.cpp).
    void buildBlocks(const telvo::ModelList& list);
    void buildParameters(const telvo::ModelList& list);
    void pairVarianceModels(const telvo::ModelList& list);
    // Phase 10 (constraints.cpp).
    void bindDerivedNames(const telvo::ModelList& list);
    void buildSharedLabels(const telvo::ModelList& list, const arma::mat& data);
    // Refuses, before any draw, a residual variance whose prior and data
    // leave it no proper posterior.
    void refuseImproperVariances(const telvo::ModelList& list) const;
    void buildPhantomCorrelations(const telvo::ModelList& list);
    // Phase 11 (likelihood.cpp).
    void wireDependentLikelihoods(const telvo::ModelList& list);
    void wireLagLikelihoods(const telvo::ModelList& list);
    // Phase 12 (autosolver.cpp).
    void solveSingleOutcomes(const telvo::ModelList& list);
    void solveBlocks(const telvo::ModelList& list);
    void solveLags(const telvo::ModelList& list);

    // The data rows that hold the units of `level` (all rows for level 0).
    arma::uvec rowsOfLevel(const arma::mat& data, unsigned level) const;
    // The number of units of `level`.
    std::size_t unitsOfLevel(const arma::mat& data, unsigned level) const;

private:
    // The phases after the label map and the defined expressions.
    void build(const telvo::ModelList& list, arma::mat& data);
    // Frees the defined expressions.
    void release();

    int* priors = nullptr;

    // What likelihood keeps between calls: each model's marginal and
    // conditional terms (used: the model gave a slice) and the cube it returns.
    struct FitPart {
        arma::vec marginal, conditional;
        bool used = false;
    };
    std::vector<FitPart> fitParts;
    arma::cube fitCube;
    // The residuals of one level's models, kept for correlations.
    arma::mat correlationResiduals;
};

}  // namespace telvo::sem
