#pragma once
// The sampler of one chain in the latent framework. It owns everything one
// chain changes while it runs: the working data matrix (every imputed value,
// latent cluster mean and latent response lives in a column of it), the
// cluster hierarchy, the sampling weights, the outcome set (reached through
// the Estimator interface) and the chain's two random streams. One iteration
// draws the outcome set and then the predictor models in a fixed order.
//
// Levels: a variable stores its level counted from the top (0 the highest
// clusters, L - 1 the data rows); the sampler's tables count from the bottom
// (0 the data rows). Step k groups the units of bottom level k into the
// clusters of bottom level k + 1.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "chains/descriptive_rows.hpp"
#include "chains/summary.hpp"
#include "data/patterns.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/cluster.hpp"
#include "sem/report/view.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/predictors/level_components.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/report/simple_slopes.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

class Mcmc : public OutcomesHost {
public:
    // Which units belong to which cluster, per step of the hierarchy (see
    // estimator::cluster).
    struct Hierarchy {
        std::vector<arma::Col<arma::uword>> unitCluster;
        std::vector<estimator::cluster::selector> unitSel;
        std::vector<estimator::cluster::selector> rowSel;
        std::vector<estimator::cluster::iselector> unitISel;
        std::vector<estimator::cluster::iselector> rowISel;
        std::vector<std::uint32_t> clusterCount;
        std::vector<arma::Col<arma::uword>> rowCluster;
        std::vector<arma::Col<arma::uword>> firstRow;
    };

    // The constructor the run uses: identifier columns ordered level 2 first.
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const arma::Col<arma::uword>& levelIds,
         const telvo::Random& rng, const int& predictorPrior, const double& iccCutoff);
    // The same for a later chain of the run: it shares what the run's first
    // chain built and no chain writes (the cluster hierarchy, the data as
    // read, the constant designs, the fixed covariates' level components);
    // null builds them here.
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const arma::Col<arma::uword>& levelIds,
         const telvo::Random& rng, const int& predictorPrior, const double& iccCutoff, const Mcmc* first);
    // The identifier columns of the variable list, level 2 first.
    static arma::Col<arma::uword> identifierColumns(const telvo::VariableList& vars);
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const arma::Col<arma::uword>& levelIds,
         const int& seed, const int& predictorPrior, const double& iccCutoff);
    // Takes the cluster identifiers of the variable list, level 2 first.
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const telvo::Random& rng, const int& predictorPrior,
         const double& iccCutoff);
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const int& seed, const int& predictorPrior,
         const double& iccCutoff);
    Mcmc(const telvo::VariableList& vars, const arma::mat& data, const int& seed, const int& predictorPrior,
         const double& iccCutoff, const double& jitter);
    ~Mcmc() override;
    // Models and predictor models hold pointers into the sampler's tables.
    Mcmc(const Mcmc&) = delete;
    Mcmc& operator=(const Mcmc&) = delete;

    // Applies the centring of the covariates, builds the outcome set and
    // links the predictors to it. Nothing happens for an empty model list.
    void addOutcomes(const telvo::VariableList& vars, const telvo::ModelList& models, int* priors);

    // The cluster structure whose units are the entities of a level code
    // (L - 1: the data rows; 0: the highest clusters).
    estimator::cluster clusters(const int& levelCode) const override;
    // The sampling weights for a weighted model of kind 0 (level-2 weights
    // only) or 1 (every level, with the combined row weights).
    estimator::weight weights(const int& kind) const override;
    // L, for the outcome set.
    int levelCount() const override { return nLevels; }
    // The stream in `secondRng`, null while the slot is empty.
    telvo::Random* secondRandom() const override { return secondRng.get(); }
    // The constant columns and those of the FIXED covariates: no step of a
    // chain writes them once the covariates are centred.
    bool constantColumn(const arma::uword& column) const override;
    // The columns of the predictors' latent cluster means (meanCols).
    bool latentMeanColumn(const arma::uword& column) const override;
    // The constant designs of the run, shared with its other chains.
    normal_common::SharedDesigns* sharedDesigns() const override { return designs.get(); }

    // One iteration: the outcome set, then the predictor models.
    void oneRep();
    void tune() const;
    void tune_check() const;
    bool hasTuningInfo() const;
    bool tune_warning() const;

    // The current completed data set in its input layout, followed by the
    // lagged, latent, residual, predicted and defined columns: the data as
    // read with every imputed cell filled from the current draw, formed anew
    // at each call.
    arma::mat getData(const bool& latent, const bool& predicted, const bool& residual);
    arma::mat getData();
    arma::vec getParams() const;
    arma::vec getParams(const unsigned& column) const;
    // True when every parameter that a model draws is finite. The quantities
    // getParams derives from them for the report (standardized coefficients,
    // rate ratios and odds ratios) are not looked at: an exponentiated
    // coefficient past the range of a double is a value to show, not a
    // failed draw.
    bool drawnParametersFinite() const;
    arma::mat getLatent() const;
    // The fit terms of the current draw, held until the next call.
    const arma::cube& getLikelihoods() const;
    arma::mat getDescriptives() const;
    arma::mat getCorrelations() const;
    unsigned getTotalParams() const;
    unsigned getTotalParams(const unsigned& column) const;
    unsigned getCovariateModelNumParams() const;
    unsigned getCovariateEstimatedNParams() const;
    unsigned getNumberCorrelations() const;
    void computePostDraw() const {}
    std::vector<double> getPostDraw() const { return {}; }

    // Takes a copy of the run's conditional-effect requests (nothing for an
    // empty list); they need an outcome set.
    void addSimpleSlopes(const SimpleList& requests);
    // Recomputes every conditional-effect request from the current
    // parameters, group by group and request by request.
    void computeSimple();
    // The current estimates: intercept then slope of every request.
    arma::vec simpleEstimates() const;

    // ---- Report members: each forwards to the report printers over this
    // sampler's view (defined in sem/report/mcmc_report.cpp). ----
    // What the report printers read of this sampler; the view points into the
    // sampler (its patterns, its predictor models) and must not outlive it.
    report::sampler_view reportView() const;
    void printInfo(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models) const;
    void printParameterLabels(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                              const telvo::Summary& burn) const;
    void printParameterLabelsFile(FILE* f, const telvo::VariableList& variables,
                                  const telvo::ModelList& models) const;
    void printTuningInfo(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                         const bool& all) const;
    void printDescriptives(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                           const arma::mat& values) const;
    static std::vector<std::string> descr_names();
    void printCovariates(FILE* f, const telvo::VariableList& variables, const telvo::Summary& summary) const;
    // The outcome-model tables; the result is the number of leading parameter
    // rows that belong to the outcome models. startValues: params holds the
    // chains' starting values (the starts file).
    int printOutcomes(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                      const telvo::Summary& params, const telvo::Summary& simple, bool startValues = false) const;
    void printCorrelations(FILE* f, const telvo::ModelList& models, const telvo::Summary& correlations) const;
    // The names of the conditional-effect estimates, one per store row.
    std::vector<std::string> simpleNames(const telvo::ModelList& models) const;
    // The column names of a saved imputed data set with these save flags.
    std::vector<std::string> dataNames(const telvo::VariableList& variables, const telvo::ModelList& models,
                                       const bool& latent, const bool& predicted, const bool& residual) const;
    // The sampler dump of DEBUG output.
    friend std::ostream& operator<<(std::ostream& out, const Mcmc& sampler);
    // ---- End of the report members. ----

    std::shared_ptr<telvo::Random> rng;
    std::shared_ptr<telvo::Random> secondRng;
    std::vector<std::uint32_t> covCols;
    arma::Col<arma::uword> levelIds;
    arma::mat data;
    // The data columns in front of the constant as read, the missing cells
    // NaN. No chain writes them, so the chains of a run share one copy.
    std::shared_ptr<const arma::mat> observed;
    // The designs of constant columns that the outcome models hold; one store
    // for all chains of a run.
    std::shared_ptr<normal_common::SharedDesigns> designs;
    // One predictor model per modelled covariate-list variable, in
    // covariate-list order.
    std::vector<std::unique_ptr<Variable>> predictors;
    // Per covariate position, its level components at every level: entry 0
    // one row per data row, entry k + 1 one row per cluster of step k. The
    // fixed covariates' columns are shared by the chains of a run.
    std::vector<LevelComponents> levelData;
    arma::Col<std::int32_t> covLevel;
    std::vector<arma::Col<arma::uword>> meanCols;
    // Per step, position q: 1 while the covariate at q keeps a latent
    // component at bottom level k + 1 (the intraclass-correlation screen may
    // drop it).
    std::vector<arma::Col<arma::uword>> levelKeep;
    std::vector<SimpleGroup> simple;
    std::vector<std::uint32_t> covFixed;
    // Per data column: true for the constant and the FIXED covariates.
    std::vector<bool> constantCols;
    estimator::weights sampWeights;
    int outcomePriors[2] = {2, 2};
    int predictorPrior = -1;
    // The cluster hierarchy. It depends on the identifier columns alone, so
    // the chains of a run share one: the first sampler builds it and the
    // others are handed it, and after that nothing writes it. Never resized,
    // so the pointers handed to models stay valid for the sampler's life.
    std::shared_ptr<Hierarchy> hierarchy;
    std::vector<arma::Col<arma::uword>>& unitCluster;
    std::vector<estimator::cluster::selector>& unitSel;
    std::vector<estimator::cluster::selector>& rowSel;
    std::vector<estimator::cluster::iselector>& unitISel;
    std::vector<estimator::cluster::iselector>& rowISel;
    std::vector<std::uint32_t>& clusterCount;
    std::vector<arma::Col<arma::uword>>& rowCluster;
    std::vector<arma::Col<arma::uword>>& firstRow;
    std::unique_ptr<Estimator> estimator;
    std::vector<std::uint32_t> nominalCols;
    std::vector<arma::vec> nominalValues;
    std::optional<telvo::patterns> missingPatterns;
    // The descriptive rows of the fixed covariates, made on first use.
    mutable std::optional<arma::mat> fixedDescriptives;
    // Per summary of the imputed-data descriptives, in call order: the
    // values that have not changed, kept sorted.
    mutable std::vector<telvo::DescriptiveRows> descriptiveRows;
    std::int32_t nLevels = 1;
    // Per covariate position: the start variances of its level components
    // (within, then each higher level), empty for a highest-level covariate.
    std::vector<std::vector<double>> startVariances;

    // The descriptive columns of the imputed-data summaries (mean, standard
    // deviation, quartiles, minimum, maximum) and the number of their headers.
    static const std::vector<telvo::Summary::column> descr_cols;
    static const std::size_t descr_cols_size;
    // Narrower parameter tables (DEBUG compact_output).
    static bool compact_print;
    // Residual correlations printed sorted (DEBUG sort_rcorrs).
    static bool sort_rcorrs;
    // Every residual correlation printed (DEBUG print_all_rcorr).
    static bool print_all_rcorrs;
    // Fixed parameters printed in the results (DEBUG print_fixed_values).
    static bool print_fixed_values;

private:
    void buildHierarchy(const arma::mat& ID);
    void screenComponents(const telvo::VariableList::variable_vec& covList, const arma::mat& X,
                          const double& iccCutoff, const std::vector<std::string>& idNames);
    void buildPredictorModels(const telvo::VariableList::variable_vec& covList, const arma::mat& X,
                              std::size_t outcomeMeans);
    std::shared_ptr<const arma::mat> fixedLevelData(const std::int32_t& k, const arma::uword& rows) const;
    void holdFixedPredictors();
    // Centring of the covariates, the predictor models' centring modes and
    // latent-mean columns, and the links of modelled outcomes to their
    // predictor models (paired with the position of the outcome's model).
    std::vector<std::pair<unsigned, std::unique_ptr<estimator::covariate_link>>> centreCovariates(
        const telvo::VariableList& vars, const telvo::ModelList& models);
    // Refuses a model term that names the latent means of v at a level with
    // one cluster or beyond the lowest `kept` mean columns that its model draws.
    void refuseMeansWithoutLevel(const std::shared_ptr<telvo::data::variable>& v, const telvo::ModelList& models,
                                 arma::uword kept) const;
    // The covariate columns of the missing-data indicator models' outcomes.
    std::vector<std::uint32_t> indicatorCovariates(const telvo::ModelList& models) const;
};

}  // namespace telvo::sem
