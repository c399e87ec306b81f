#pragma once
// What the report pieces read of one chain's sampler, gathered into plain
// records: the sampler fills them from its own state (its predictor models,
// its outcome set, its cluster counts) so that the information sections,
// the parameter walk, the label file, the acceptance table and the names of
// saved imputations need neither the sampler class nor the predictor-model
// classes themselves.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/tune_results.hpp"

namespace telvo {
class patterns;
}

namespace telvo::sem::report {

// One predictor model, in the sampler's order (the i-th belongs to the i-th
// non-fixed variable of VariableList::covarAndOutMeans).
struct predictor_view {
    bool isMissing = false;
    bool nominal = false;
    // Positive for a categorical predictor that carries latent columns.
    std::int32_t type = 0;
    // Data columns the model imputes (dummy codes of a nominal one).
    std::uint32_t nColumns = 1;
    // Own level, 0 the lowest.
    std::uint32_t mLvl = 0;
    // Highest level offset h: components sit at offsets 0 .. h.
    std::uint32_t nLvl = 0;
    // Per offset 0 .. h: set where the offset has no component (no latent mean).
    std::vector<bool> level;
    // Per offset: positions in the sampler's predictor-column list of the
    // regressors of that offset's component.
    std::vector<std::vector<std::uint32_t>> xInd;
    // Centring of the variable and of its latent cluster means, as the codes
    // 0 none, 1 noc, 2 cgm, 3 cwc.
    std::int32_t varCentered = 0;
    std::int32_t clmCentered = 0;
    std::uint32_t nEstimated = 0;
    double missingPercent = 0.0;
    std::uint32_t numThresh = 0;
    telvo::sem::tune_results tuning;
    // The model's own debug print (YIND, ISMISSING, ...).
    std::function<void(std::ostream&)> printDebug;

    bool hasComponent(std::uint32_t offset) const { return offset >= level.size() || !level[offset]; }
};

// The centring codes of predictor_view.
enum : std::int32_t { lm_none = 0, lm_noc = 1, lm_cgm = 2, lm_cwc = 3 };

struct sampler_view {
    // Rows of the working data matrix.
    std::uint64_t sampleSize = 0;
    // 1 without cluster identifiers.
    std::uint32_t nLevels = 1;
    // Clusters per level from level 2 upwards.
    std::vector<std::uint64_t> nClusters;
    bool hasWeights = false;
    const telvo::patterns* missingPatterns = nullptr;

    // The outcome set, when the run has outcome models.
    bool hasOutcomes = false;
    std::uint32_t outcomeEstimated = 0;
    std::uint32_t outcomeComputations = 0;
    // One percentage per outcome column, models in model-list order.
    std::vector<double> outcomeMissing;
    // One record list per model in list order, then the constraints' and the
    // lag controllers' (named) lists.
    std::vector<telvo::sem::tune_results> acceptance;

    std::vector<predictor_view> predictors;
    // For each regressor position of a predictor model, the data column.
    std::vector<std::uint32_t> covariateColumns;
    // Per level from level 2 upwards: predictor positions (covarAndOutMeans
    // order) and their inclusion flags (0 excluded at that level).
    std::vector<std::vector<std::uint32_t>> levelPositions;
    std::vector<std::vector<std::int32_t>> levelIncluded;

    std::uint32_t residualPrior = 2;
    std::uint32_t randomPrior = 2;
    std::uint32_t predictorPrior = 2;
    // Per non-fixed nominal predictor, its category values, reference first.
    std::vector<std::vector<double>> nominalCategories;

    // For the debug dump only.
    std::vector<std::uint32_t> covariates;
    std::vector<std::int32_t> levels;
    std::vector<arma::umat> covariateMeans;
    std::vector<arma::umat> levelCovariates;
    std::vector<std::uint32_t> fixedList;

    // A record with tries in the outcome set's or any predictor model's lists.
    bool hasTuningInfo() const;
    // A record with tries and a finite target whose rate lies a band margin
    // or more outside its band.
    bool tuneWarning() const;
    std::uint64_t predictorEstimated() const;
};

}  // namespace telvo::sem::report

namespace telvo::sem::report {

// One chain of a group as the group-level printers see it: its number
// (from 1) and its sampler's view.
struct chain_entry {
    std::int32_t number = 1;
    const sampler_view* sampler = nullptr;
};

}  // namespace telvo::sem::report

namespace telvo::sem::report {

// The view of one predictor model (telvo::sem::Variable or any type with its
// fields and read-outs); the model must outlive the view, whose debug print
// calls back into it.
template <class V>
predictor_view predictorView(const V& v) {
    predictor_view p;
    p.isMissing = v.isMissing;
    p.nominal = v.nominal;
    p.type = v.type;
    p.nColumns = static_cast<std::uint32_t>(v.dataInd.n_elem);
    p.mLvl = v.mLvl;
    p.nLvl = v.nLvl;
    p.level.assign(v.level.begin(), v.level.end());
    for (const auto& columns : v.xInd) p.xInd.emplace_back(columns.begin(), columns.end());
    p.varCentered = static_cast<std::int32_t>(v.varCentered);
    p.clmCentered = static_cast<std::int32_t>(v.clmCentered);
    p.nEstimated = v.n_estimated();
    p.missingPercent = v.getMissingPercent();
    p.numThresh = v.numThresh();
    p.tuning = v.tuneResults();
    p.printDebug = [&v](std::ostream& out) { v.print_debug(out); };
    return p;
}

}  // namespace telvo::sem::report
