// The report members of the sampler: each builds the sampler's view (or its
// conditional-effect context) and hands it to the report printers, which
// need neither the sampler class nor the model classes.

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <armadillo>

#include "app/error.hpp"
#include "chains/summary.hpp"
#include "data/variable_list.hpp"
#include "model/model_list.hpp"
#include "sem/report/acceptance_table.hpp"
#include "sem/report/imputation_names.hpp"
#include "sem/report/label_file.hpp"
#include "sem/mcmc.hpp"
#include "sem/report/model_information.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "sem/report/outcome_estimates.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/report/parameter_info_table.hpp"
#include "sem/report/predictor_estimates.hpp"
#include "sem/report/view.hpp"
#include "sem/report/residual_correlations.hpp"
#include "sem/report/sampler_dump.hpp"
#include "sem/report/simple_list.hpp"
#include "sem/report/simple_tables.hpp"

namespace telvo::sem {

namespace {

arma::umat asMatrix(const arma::Col<arma::uword>& column) { return arma::umat(column); }

}  // namespace

report::sampler_view Mcmc::reportView() const {
    report::sampler_view v;
    v.sampleSize = data.n_rows;
    v.nLevels = static_cast<std::uint32_t>(nLevels);
    v.nClusters.assign(clusterCount.begin(), clusterCount.end());
    v.hasWeights = !sampWeights.perLevel.empty();
    v.missingPatterns = missingPatterns ? &*missingPatterns : nullptr;

    if (estimator) {
        v.hasOutcomes = true;
        v.outcomeEstimated = estimator->n_estimated();
        v.outcomeComputations = estimator->n_computations();
        v.outcomeMissing = estimator->getMissingPercents();
        v.acceptance = estimator->acceptance();
    }

    // Each predictor view calls back into its model for the debug print.
    for (const auto& model : predictors) v.predictors.push_back(report::predictorView(*model));
    v.covariateColumns = covCols;

    // Step k holds the components at level k + 2: every covariate whose own
    // level lies below it, flagged by the intraclass-correlation screen.
    for (std::size_t k = 0; k < levelKeep.size(); ++k) {
        std::vector<std::uint32_t> positions;
        std::vector<std::int32_t> included;
        for (arma::uword q = 0; q < covLevel.n_elem; ++q) {
            if (covLevel[q] > static_cast<std::int32_t>(k)) continue;
            positions.push_back(static_cast<std::uint32_t>(q));
            included.push_back(q < levelKeep[k].n_elem && levelKeep[k][q] != 0 ? 1 : 0);
        }
        v.levelPositions.push_back(positions);
        v.levelIncluded.push_back(included);
    }

    v.residualPrior = static_cast<std::uint32_t>(outcomePriors[0]);
    v.randomPrior = static_cast<std::uint32_t>(outcomePriors[1]);
    // A negative code means no predictor prior was chosen: the view keeps its default.
    if (predictorPrior >= 0) v.predictorPrior = static_cast<std::uint32_t>(predictorPrior);
    for (const auto& values : nominalValues) v.nominalCategories.emplace_back(values.begin(), values.end());

    v.covariates = covCols;
    v.levels.assign(covLevel.begin(), covLevel.end());
    for (const auto& m : meanCols) v.covariateMeans.push_back(asMatrix(m));
    for (const auto& m : levelKeep) v.levelCovariates.push_back(asMatrix(m));
    v.fixedList = covFixed;
    return v;
}

void Mcmc::printInfo(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models) const {
    report::printInfo(f, reportView(), variables, models);
}

void Mcmc::printParameterLabels(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                                const telvo::Summary& burn) const {
    report::printParameterLabels(f, reportView(), variables, models, burn);
}

void Mcmc::printParameterLabelsFile(FILE* f, const telvo::VariableList& variables,
                                    const telvo::ModelList& models) const {
    report::printParameterLabelsFile(f, reportView(), variables, models);
}

void Mcmc::printTuningInfo(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                           const bool& all) const {
    report::printTuningInfo(f, reportView(), variables, models, all);
}

void Mcmc::printDescriptives(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                             const arma::mat& values) const {
    report::printDescriptives(f, variables, models, values);
}

std::vector<std::string> Mcmc::descr_names() { return report::descr_names(); }

void Mcmc::printCovariates(FILE* f, const telvo::VariableList& variables, const telvo::Summary& summary) const {
    report::printCovariates(f, reportView(), variables, summary);
}

int Mcmc::printOutcomes(FILE* f, const telvo::VariableList& variables, const telvo::ModelList& models,
                        const telvo::Summary& params, const telvo::Summary& effects, bool startValues) const {
    simple_context context;
    context.groups = &simple;
    context.hasOutcomeSet = estimator != nullptr;
    context.levels = nLevels;
    return telvo::sem::printOutcomes(f, variables, models, params, effects, context, startValues);
}

void Mcmc::printCorrelations(FILE* f, const telvo::ModelList& models, const telvo::Summary& correlations) const {
    telvo::sem::printCorrelations(f, models, correlations, nLevels, getNumberCorrelations());
}

std::vector<std::string> Mcmc::simpleNames(const telvo::ModelList& models) const {
    return telvo::sem::simpleNames(simple, models);
}

std::vector<std::string> Mcmc::dataNames(const telvo::VariableList& variables, const telvo::ModelList& models,
                                         const bool& latent, const bool& predicted, const bool& residual) const {
    return report::dataNames(reportView(), variables, models, latent, predicted, residual);
}

std::ostream& operator<<(std::ostream& out, const Mcmc& sampler) { return report::dump(out, sampler.reportView()); }

void Mcmc::addSimpleSlopes(const SimpleList& requests) {
    if (requests.empty()) return;
    // The coefficient vector of the outcome model at a model-list position,
    // read from the outcome set through each model's own accessor.
    const auto* outcomes = dynamic_cast<const Outcomes*>(estimator.get());
    const coefficient_lookup lookup = [outcomes](std::int32_t model) -> const arma::vec* {
        // An estimator that is not an outcome set has no model coefficients.
        if (outcomes == nullptr) return nullptr;
        if (model < 0 || static_cast<std::size_t>(model) >= outcomes->models.size())
            throw telvo::error_debug("Conditional effects of a model outside the outcome set.");
        const auto* outcome = outcomes->models[static_cast<std::size_t>(model)].get();
        if (const arma::vec* beta = outcome->coefficientVector()) return beta;
        throw telvo::error("ERROR: Conditional effects (SIMPLE) are not available for this outcome model.\n"
                           "       They are computed for statements with one outcome.");
    };
    // The live standard deviations of the moderators: every predictor model
    // gives one per data column it owns and one per latent-mean column, in
    // the order of those columns; a column without a predictor model has none.
    std::vector<const double*> sdByColumn(data.n_cols, nullptr);
    for (std::size_t i = 0; i < predictors.size(); ++i) {
        const Variable& p = *predictors[i];
        setSdPointers(sdByColumn, arma::conv_to<std::vector<unsigned>>::from(p.dataInd), p.sd());
        if (i < meanCols.size())
            setSdPointers(sdByColumn, arma::conv_to<std::vector<unsigned>>::from(meanCols[i]), p.sdLatentMeans());
    }
    telvo::sem::addSimpleSlopes(simple, requests, estimator != nullptr, sdByColumn, lookup);
}

}  // namespace telvo::sem
