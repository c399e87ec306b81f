// Phase 5 of the outcome set: one outcome model per model of the list, chosen
// by kind and link, with its start values, indicator columns and, for a
// lagged outcome, its lag controller.

#include <cmath>
#include <set>
#include <sstream>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/compute.hpp"
#include "sem/models/normal/factor.hpp"
#include "sem/models/normal/factor_scale.hpp"
#include "sem/models/variance/log_scale.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/polya_gamma/nbinomial.hpp"
#include "sem/models/polya_gamma/nominal.hpp"
#include "sem/models/normal/normal.hpp"
#include "sem/models/blocks/multi_factor.hpp"
#include "sem/models/blocks/multi_normal.hpp"
#include "sem/models/normal/normal_hev.hpp"
#include "sem/models/normal/normal_weighted.hpp"
#include "sem/models/normal/normal_scale.hpp"
#include "sem/models/probit/ordinal_scale.hpp"
#include "sem/models/probit/ordinal.hpp"
#include "sem/models/probit/ordinal_weighted.hpp"
#include "sem/models/normal/phantom.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/models/normal/yjt.hpp"
#include "sem/outcomes/outcomes.hpp"
#include "sem/outcomes/start.hpp"

namespace telvo::sem {

// Turns a class into the label that construct puts into its error text. Each enumerator has its
// own case and there is no default, so a value outside the enumeration falls through to the empty
// string at the end. A new class needs a case here, in construct, and in select_outcome_class if
// it is to be chosen.
std::string outcome_class_name(const outcome_class& c) {
    switch (c) {
        case outcome_class::normal: return "Normal";
        case outcome_class::normal_weighted: return "NormalWeighted";
        case outcome_class::yjt_normal: return "yjt<Normal>";
        case outcome_class::yjt_normal_scale: return "yjt<NormalScale>";
        case outcome_class::normal_scale: return "NormalScale";
        case outcome_class::normal_hev: return "NormalHev";
        case outcome_class::multi_normal: return "MultiNormal";
        case outcome_class::ordinal_weighted: return "OrdinalWeighted";
        case outcome_class::ordinal: return "Ordinal";
        case outcome_class::logistic: return "Logistic";
        case outcome_class::ordinal_scale: return "OrdinalScale";
        case outcome_class::nbinomial: return "NBinomial";
        case outcome_class::nominal: return "Nominal";
        case outcome_class::rstar: return "Rstar";
        case outcome_class::multi_factor: return "MultiFactor";
        case outcome_class::factor: return "Factor";
        case outcome_class::factor_weighted: return "FactorWeighted";
        case outcome_class::yjt_factor: return "yjt<Factor>";
        case outcome_class::yjt_factor_scale: return "yjt<FactorScale>";
        case outcome_class::factor_scale: return "FactorScale";
        case outcome_class::phantom: return "Phantom";
        case outcome_class::log_scale: return "LogScale";
    }
    return "";
}

// Picks the class from four plain values and touches neither the data nor the model, so it can run
// before anything is built. Each combination it does not list ends in an exception and not in a
// fallback class. Kinds 9, 10 and 11 have no case, because buildModels passes over them before it
// calls this.
outcome_class select_outcome_class(const int& kind, const telvo::model::link& link, const std::size_t& outcomeCount,
                                   const bool& lagged) {
    namespace lk = telvo::model;
    // Only kinds 0 and 7 look at this flag. Kind 4 can have several outcome columns, one per dummy
    // code, and still be a single nominal model.
    const bool several = outcomeCount > 1;
    if (kind == 12) {
        if (link != lk::variance_model) throw telvo::error_debug("Invalid Link for LogScale model!");
        return outcome_class::log_scale;
    }
    switch (kind) {
        // The number of outcomes is tested before the link, so with two or more outcomes the link
        // has no influence: kind 0 with two outcomes and link scale gives multi_normal, not
        // normal_scale. The lag test must come first, since the next line would already return.
        case 0:
            if (several && lagged) throw telvo::error_debug("Multivariate models cannot contain lagged variables.");
            if (several) return outcome_class::multi_normal;
            switch (link) {
                case lk::identity: return outcome_class::normal;
                case lk::weighted: return outcome_class::normal_weighted;
                case lk::yjt: return outcome_class::yjt_normal;
                case lk::yjt_scale: return outcome_class::yjt_normal_scale;
                case lk::scale: return outcome_class::normal_scale;
                case lk::hev: return outcome_class::normal_hev;
                default: throw telvo::error_debug("Invalid Link for normal model!");
            }
        case 1:
            switch (link) {
                case lk::weighted: return outcome_class::ordinal_weighted;
                case lk::probit: return outcome_class::ordinal;
                case lk::logit: return outcome_class::logistic;
                case lk::scale: return outcome_class::ordinal_scale;
                default: throw telvo::error_debug("Unrecognized Link for Ordinal variables!");
            }
        // The link is not examined for this kind; whatever it is, the negative binomial class
        // results.
        case 3: return outcome_class::nbinomial;
        // Both failing branches throw. The probit case is split off only to give a more precise
        // message.
        case 4:
            if (link == lk::logit) return outcome_class::nominal;
            if (link == lk::probit)
                throw telvo::error_debug("Probit Link not avaiable for Nominal variables Outcomes!");
            throw telvo::error_debug("Unrecognized Link for Nominal variables!");
        case 6: return outcome_class::rstar;
        // Follows the same order as kind 0, with one link fewer: hev has no counterpart here and
        // ends in the default branch.
        case 7:
            if (several && lagged) throw telvo::error_debug("Multivariate models cannot contain lagged variables.");
            if (several) return outcome_class::multi_factor;
            switch (link) {
                case lk::identity: return outcome_class::factor;
                case lk::weighted: return outcome_class::factor_weighted;
                case lk::yjt: return outcome_class::yjt_factor;
                case lk::yjt_scale: return outcome_class::yjt_factor_scale;
                case lk::scale: return outcome_class::factor_scale;
                default: throw telvo::error_debug("Invalid Link for factor model!");
            }
        case 8: return outcome_class::phantom;
        default: throw telvo::error_debug("Unrecognized model kind.");
    }
}

namespace {

// What the factory prepares for one model before choosing its class.
struct ModelValues {
    // Counts upwards from the data rows: 0 means one value per data row, larger numbers mean one
    // value per unit of a higher level. Code that reads or writes data columns branches on it.
    unsigned levelIndex = 0;
    // The cluster structure at the model's own position. Its firstRows gives one data row per
    // unit, and the first entry of rowClusters gives the unit of every data row.
    estimator::cluster modelCluster;
    // One value per unit at the model's level, so its length equals the number of data rows only
    // when levelIndex is 0.
    arma::vec outcomeValues;
    // Positions within outcomeValues, which are unit numbers and not data rows for a higher-level
    // model. It is emptied for a lagged outcome unless the kind is 6.
    arma::uvec missingRows;
    // The complement of missingRows as first computed. It is kept when missingRows is emptied for
    // a lagged outcome, and the lag controller's flags are derived from it.
    arma::uvec observedRows;
    unsigned outcomeColumn = 0;
    arma::uvec fixedColumns;
    std::vector<estimator::compute> fixedTerms;
    std::vector<arma::uvec> randomColumns;
    std::vector<std::vector<estimator::compute>> randomTerms;
    std::vector<arma::uvec> phantomColumns;
    // Stays 0 for a model without random effects, even if the model has levels above it.
    unsigned randomLevels = 0;
    bool drawResid = false;
    bool fixedIntercept = false;
    std::vector<unsigned> randomIntercepts;
    // True only if an outcome variable has lags and the link is not the variance model.
    bool lagged = false;
    // The sampler's weights for a weighted model's position.
    estimator::weight weights;
    // The outcome's name, for the messages of the model's checks.
    std::string name;
    // Count outcomes: whether the dispersion is drawn, the count variable's
    // name as written in the data and the start values set for the
    // coefficients ("x%100"), for the message of a count that cannot be drawn.
    bool drawDispersion = false;
    // Filled for kind 3 only, together with startValues. construct copies both into the model.
    std::string countName;
    std::string startValues;
    // Nominal outcomes: the column of category values, the categories
    // (reference first), the dummy-code columns and the observed proportion
    // of every category (reference first).
    arma::uvec categoryColumns;
    // The values of the categories, in contrast to categoryColumns, which says where in the data
    // they stand.
    arma::vec categoryValues;
    arma::uvec indicatorColumns;
    arma::rowvec categoryProportions;
    // Several outcomes: their columns and, per outcome, the units to impute.
    std::vector<unsigned> outcomeColumns;
    // Entry j belongs to outcomeColumns[j]. The lists are kept apart because one outcome may be
    // missing in a unit where another is observed.
    std::vector<arma::uvec> imputeUnits;
};

// Copies element by element because Armadillo indexes matrices with its own word type, not with
// unsigned. An empty input gives an empty vector, which callers test with empty().
arma::uvec columnsOf(const std::vector<unsigned>& v) {
    arma::uvec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i];
    return out;
}


// Shared by the plain class and by yjt<Normal>, which wraps the model made here, so both receive
// the same arguments in the same order.
std::shared_ptr<Normal> makeNormal(const ModelValues& v, const Estimator* parent, int* priors) {
    return std::make_shared<Normal>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                                    v.randomColumns, v.randomTerms, v.phantomColumns, v.randomLevels, v.levelIndex,
                                    v.modelCluster, priors, v.drawResid, v.fixedIntercept, v.randomIntercepts);
}

std::shared_ptr<NormalScale> makeNormalScale(const ModelValues& v, const Estimator* parent, int* priors) {
    return std::make_shared<NormalScale>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                                         v.randomColumns, v.randomTerms, v.phantomColumns, v.randomLevels,
                                         v.levelIndex, v.modelCluster, priors, v.drawResid, v.fixedIntercept,
                                         v.randomIntercepts);
}

// Takes no missing rows, unlike makeNormal, because the whole outcome column is latent and starts
// from the draws of latentStarts. In exchange the model is told whether its outcome is lagged.
std::shared_ptr<Factor> makeFactor(const ModelValues& v, const Estimator* parent, int* priors) {
    return std::make_shared<Factor>(parent, v.outcomeColumn, v.fixedColumns, v.fixedTerms, v.randomColumns,
                                    v.randomTerms, v.phantomColumns, v.randomLevels, v.levelIndex, v.modelCluster,
                                    priors, v.drawResid, v.fixedIntercept, v.randomIntercepts, v.lagged);
}

std::shared_ptr<FactorScale> makeFactorScale(const ModelValues& v, const Estimator* parent, int* priors) {
    return std::make_shared<FactorScale>(parent, v.outcomeColumn, v.fixedColumns, v.fixedTerms, v.randomColumns,
                                         v.randomTerms, v.phantomColumns, v.randomLevels, v.levelIndex,
                                         v.modelCluster, priors, v.drawResid, v.fixedIntercept, v.randomIntercepts,
                                         v.lagged);
}

// Constructs the model of class c from the prepared values.
std::shared_ptr<estimator::Outcome> construct(const outcome_class& c, const ModelValues& v, const Estimator* parent,
                                              int* priors) {
    // The switch has no default, so that an unhandled value leaves it and reaches the throw at the
    // end. The caller must have filled the class-specific fields first: weights for the weighted
    // classes, category fields for nominal, imputeUnits and outcomeColumns for the multivariate
    // ones.
    switch (c) {
        case outcome_class::normal:
            return makeNormal(v, parent, priors);
        case outcome_class::normal_hev:
            return std::make_shared<NormalHev>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                                               v.randomColumns, v.randomTerms, v.phantomColumns, v.randomLevels,
                                               v.levelIndex, v.modelCluster, priors, v.drawResid, v.fixedIntercept,
                                               v.randomIntercepts);
        case outcome_class::normal_weighted: {
            auto m = std::make_shared<NormalWeighted>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns,
                                                      v.fixedTerms, v.randomColumns, v.randomTerms, v.phantomColumns,
                                                      v.randomLevels, v.levelIndex, v.modelCluster, priors,
                                                      v.drawResid, v.fixedIntercept, v.randomIntercepts, v.weights);
            // checkPriors is called here while the concrete type is still at hand; the function
            // returns a pointer to the base class. The classes not checked in this switch but
            // needing it are checked in buildModels after a dynamic cast.
            m->checkPriors(v.name);
            return m;
        }
        case outcome_class::ordinal_weighted: {
            auto m = std::make_shared<OrdinalWeighted>(
                parent, v.missingRows, v.outcomeValues, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                v.randomColumns, v.randomTerms, v.phantomColumns, v.randomLevels, v.levelIndex, v.modelCluster,
                priors, v.drawResid, v.fixedIntercept, v.randomIntercepts, v.weights);
            m->checkPriors(v.name);
            return m;
        }
        case outcome_class::normal_scale: return makeNormalScale(v, parent, priors);
        case outcome_class::yjt_normal_scale:
            // The wrapper receives a complete inner model and the same parent and cluster. The
            // inner model stays reachable as wrapped->model, which buildModels uses for its prior
            // check.
            return std::make_shared<yjt<NormalScale>>(parent, v.modelCluster, makeNormalScale(v, parent, priors));
        case outcome_class::log_scale:
            // Receives neither an outcome column nor priors, only the fixed terms and the
            // position.
            return std::make_shared<LogScale>(parent, v.fixedColumns, v.fixedTerms, v.randomLevels, v.levelIndex,
                                              v.modelCluster);
        case outcome_class::phantom:
            return std::make_shared<Phantom>(parent, v.outcomeColumn, v.levelIndex, v.modelCluster);
        case outcome_class::ordinal: {
            auto m = std::make_shared<Ordinal>(parent, v.missingRows, v.outcomeValues, v.outcomeColumn, v.fixedColumns,
                                               v.fixedTerms, v.randomColumns, v.randomTerms, v.phantomColumns,
                                               v.randomLevels, v.levelIndex, v.modelCluster, priors, v.drawResid,
                                               v.fixedIntercept, v.randomIntercepts);
            m->checkPriors(v.name);
            return m;
        }
        case outcome_class::ordinal_scale: {
            auto m = std::make_shared<OrdinalScale>(parent, v.missingRows, v.outcomeValues, v.outcomeColumn,
                                                    v.fixedColumns, v.fixedTerms, v.randomColumns, v.randomTerms,
                                                    v.phantomColumns, v.randomLevels, v.levelIndex, v.modelCluster,
                                                    priors, v.drawResid, v.fixedIntercept, v.randomIntercepts);
            m->checkPriors(v.name);
            return m;
        }
        case outcome_class::rstar: {
            auto m = std::make_shared<Rstar>(parent, v.missingRows, v.observedRows, v.outcomeColumn, v.fixedColumns,
                                             v.fixedTerms, v.randomColumns, v.randomTerms, v.phantomColumns,
                                             v.randomLevels, v.levelIndex, v.modelCluster, priors, v.fixedIntercept,
                                             v.randomIntercepts);
            m->checkPriors(v.name);
            return m;
        }
        case outcome_class::logistic:
            // The last argument is the mean of the observed outcomes only: values 1, 0, 1 and one
            // missing give 2/3. Including the missing value would make the mean NaN.
            return std::make_shared<Logistic>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                                              v.randomColumns, v.randomTerms, v.phantomColumns, v.randomLevels,
                                              v.levelIndex, v.modelCluster, priors, v.drawResid, v.fixedIntercept,
                                              v.randomIntercepts, arma::mean(v.outcomeValues(v.observedRows)));
        case outcome_class::nbinomial: {
            // drawDispersion stands where the other classes take drawResid, as the parameter drawn
            // here is the dispersion and not a residual variance.
            auto m = std::make_shared<NBinomial>(parent, v.missingRows, v.outcomeColumn, v.fixedColumns,
                                                 v.fixedTerms, v.randomColumns, v.randomTerms, v.phantomColumns,
                                                 v.randomLevels, v.levelIndex, v.modelCluster, priors,
                                                 v.drawDispersion, v.fixedIntercept, v.randomIntercepts);
            // Both texts are set after construction and before buildModels calls checkPriors on
            // the model, so messages raised from there on can use them.
            m->outcomeName = v.countName;
            m->startValues = v.startValues;
            return m;
        }
        case outcome_class::nominal:
            return std::make_shared<Nominal>(parent, v.missingRows, v.categoryColumns, v.categoryValues,
                                             v.indicatorColumns, v.fixedColumns, v.fixedTerms, v.randomColumns,
                                             v.randomTerms, v.phantomColumns, v.randomLevels, v.levelIndex,
                                             v.modelCluster, priors, v.drawResid, v.fixedIntercept,
                                             v.randomIntercepts, v.categoryProportions);
        case outcome_class::multi_normal:
            // No random columns or terms are passed. buildModels has already refused a model that
            // has any.
            return std::make_shared<MultiNormal>(parent, v.imputeUnits, v.outcomeColumns, v.fixedColumns, v.fixedTerms,
                                                 v.randomLevels, v.levelIndex, v.modelCluster, priors, v.drawResid,
                                                 v.fixedIntercept);
        case outcome_class::multi_factor:
            return std::make_shared<MultiFactor>(parent, v.outcomeColumns, v.fixedColumns, v.fixedTerms,
                                                 v.randomLevels, v.levelIndex, v.modelCluster, priors, v.drawResid,
                                                 v.fixedIntercept);
        case outcome_class::factor:
            return makeFactor(v, parent, priors);
        case outcome_class::factor_weighted:
            return std::make_shared<FactorWeighted>(parent, v.outcomeColumn, v.fixedColumns, v.fixedTerms,
                                                    v.randomColumns, v.randomTerms, v.phantomColumns,
                                                    v.randomLevels, v.levelIndex, v.modelCluster, priors,
                                                    v.drawResid, v.fixedIntercept, v.randomIntercepts, v.weights,
                                                    v.lagged);
        case outcome_class::yjt_normal:
            // The inner model comes from the same helper as the plain class, so a change to the
            // arguments of Normal reaches both.
            return std::make_shared<yjt<Normal>>(parent, v.modelCluster, makeNormal(v, parent, priors));
        case outcome_class::yjt_factor:
            return std::make_shared<yjt<Factor>>(parent, v.modelCluster, makeFactor(v, parent, priors));
        case outcome_class::factor_scale: return makeFactorScale(v, parent, priors);
        case outcome_class::yjt_factor_scale:
            return std::make_shared<yjt<FactorScale>>(parent, v.modelCluster, makeFactorScale(v, parent, priors));
    }
    // Each enumerator that outcome_class_name knows has a case above, so this is reached for a
    // value outside that list, and the name in the message is then empty.
    throw telvo::error_debug("No outcome model for the class " + outcome_class_name(c) + ".");
}

// The single-outcome normal classes, which can take random indicators and a transformation.
// multi_normal is left out on purpose of the test: it gets neither.
bool normalFamily(const outcome_class& c) {
    return c == outcome_class::normal || c == outcome_class::normal_weighted || c == outcome_class::normal_scale ||
           c == outcome_class::normal_hev || c == outcome_class::yjt_normal || c == outcome_class::yjt_normal_scale;
}

// The single-outcome factor classes. multi_factor is not among them, because it takes latent
// starts but no transformation; buildModels names it separately where it needs it.
bool factorFamily(const outcome_class& c) {
    return c == outcome_class::factor || c == outcome_class::factor_weighted || c == outcome_class::factor_scale ||
           c == outcome_class::yjt_factor || c == outcome_class::yjt_factor_scale;
}

// Standard normal starting values of latent outcome columns, one per unit of
// the model's level, repeated in every data row of that unit.
void latentStarts(arma::mat& data, const arma::uvec& columns, const ModelValues& v, telvo::Random& rng) {
    // A unit count that is not positive falls back to one draw per data row.
    const arma::uword units = v.modelCluster.units > 0 ? static_cast<arma::uword>(v.modelCluster.units) : data.n_rows;
    arma::mat Z(units, columns.n_elem);
    // Takes one draw per element, column after column, so the number of draws depends on units
    // times columns and moves the shared random stream on by that much.
    Z.imbue([&] { return rng.normal(rng.engine); });
    // At the lowest level units and data rows coincide, so the matrix can be assigned whole. This
    // needs as many rows in Z as in data.
    if (v.levelIndex == 0) {
        data.cols(columns) = Z;
        return;
    }
    // Spreads the unit draws over the rows. If rows 0, 1 and 2 belong to units 0, 0 and 1, they
    // receive Z(0), Z(0) and Z(1). A higher-level variable has to be constant within its unit,
    // because other code reads it from the unit's first row.
    const arma::uvec& unitOfRow = *v.modelCluster.rowClusters.at(0);
    for (arma::uword r = 0; r < data.n_rows; ++r)
        for (arma::uword j = 0; j < columns.n_elem; ++j) data(r, columns[j]) = Z(unitOfRow[r], j);
}

}  // namespace

// Walks the list once in order, and for each model prepares a ModelValues, chooses the class,
// constructs it, checks its priors, attaches indicators and transformation, and writes start
// values into data. Because data is changed along the way, later models see the starts of earlier
// ones. Results go into models, transformPairs, lagControllers and lagModels; errors in the model
// statement are thrown as they are met.
void Outcomes::buildModels(const telvo::ModelList& list, arma::mat& data) {
    // The values of a variable's missing-data indicator model are its
    // variable's missingness in the data as given. Models built before it may
    // write start values into that variable's column (a lag controller, the
    // starting counts of a count model), so it is read before any model is
    // built.
    std::vector<arma::vec> indicatorValues(list.models.size());
    for (std::size_t index = 0; index < list.models.size(); ++index) {
        const telvo::Model& m = list.models[index];
        // Entries of other kinds stay empty, so that indicatorValues can be indexed by the
        // position in the list.
        if (m.kind() != 6) continue;
        const int L = m.levels > 0 ? m.levels : 0;
        const unsigned column = m.yind().at(0);
        // At a higher level one row per unit is taken, the unit's first, since the value is the
        // same in all its rows.
        indicatorValues[index] = static_cast<unsigned>(levels - L - 1) == 0
                                     ? arma::vec(data.col(column))
                                     : arma::vec(data.col(column).eval()(*mcmc->clusters(L).firstRows));
    }
    for (std::size_t index = 0; index < list.models.size(); ++index) {
        const telvo::Model& m = list.models[index];
        const int kind = m.kind();
        // These kinds leave no entry in models, while kind 9 leaves a null pointer that holds its
        // place. Positions in models can therefore lag behind positions in the list: for kinds 0,
        // 10, 9, 0 the last model has list index 3 but models index 2. Code that loops over models
        // must expect null entries.
        if (kind == 10 || kind == 11) continue;
        if (kind == 9) {
            models.emplace_back();
            continue;
        }

        // A fresh object for each model, so that no field carries over from the model before.
        ModelValues v;
        const int L = m.levels > 0 ? m.levels : 0;
        // L counts the levels above the model, so the index is reversed: with two levels, L = 1
        // gives 0 (data rows) and L = 0 gives 1 (clusters). The cast assumes L is below levels.
        v.levelIndex = static_cast<unsigned>(levels - L - 1);
        v.modelCluster = mcmc->clusters(L);
        const std::vector<unsigned> yind = m.yind();
        // at() throws for a model without outcome columns, so the code below may rely on at least
        // one. With several columns this is the first.
        v.outcomeColumn = yind.at(0);
        if (!m.outcomes.empty()) v.name = m.outcomes.front().name();
        if (kind == 3 && !m.outcomes.empty() && m.outcomes.front().variable) {
            v.countName = m.outcomes.front().variable->name;
            // A latent predictor's start value of 1 is the engine's own.
            for (const telvo::model::anyVariable& t : m.fixed)
                if (t.param.hasStart && t.variable && t.variable->kind != telvo::data::type::latent) {
                    // A stream is used for its short form of numbers: 0.5 is shown as 0.5, where
                    // std::to_string would give 0.500000. Two terms x and z with starts 0.5 and 2
                    // yield "x%0.5, z%2".
                    std::ostringstream shown;
                    shown << t.param.startValue;
                    v.startValues += (v.startValues.empty() ? "" : ", ") + t.name() + "%" + shown.str();
                }
        }
        if (kind == 6) {
            // The values saved before the loop, not the current column, which an earlier model may
            // have filled with start values.
            v.outcomeValues = indicatorValues[index];
        } else {
            // eval() makes a real vector of the column so that it can be indexed by the list of
            // first rows.
            v.outcomeValues = v.levelIndex == 0 ? arma::vec(data.col(v.outcomeColumn))
                                                : arma::vec(data.col(v.outcomeColumn).eval()(*v.modelCluster.firstRows));
        }
        // Infinite values count as missing along with NaN. The two lists together cover every
        // position of outcomeValues exactly once.
        v.missingRows = arma::find_nonfinite(v.outcomeValues);
        v.observedRows = arma::find_finite(v.outcomeValues);
        v.fixedColumns = columnsOf(m.xind());
        v.fixedTerms = estimator::convert(m.xindCompute(labelMap));
        // The order of zind is kept, so that entry k of randomColumns matches entry k of the
        // converted terms.
        for (const auto& z : m.zind()) v.randomColumns.push_back(columnsOf(z));
        v.randomTerms = estimator::convert(m.zindCompute(labelMap));
        for (const auto& d : m.dind()) v.phantomColumns.push_back(columnsOf(d));
        v.randomLevels = m.n_re() > 0 ? static_cast<unsigned>(L) : 0u;
        v.drawResid = m.isDrawResid(labelMap);
        v.fixedIntercept = m.fixedIntercept;
        v.randomIntercepts = m.hasRandomIntercept();
        // One lagged outcome among several is enough to set the flag; select_outcome_class then
        // refuses the combination for kinds 0 and 7.
        for (const auto& t : m.outcomes)
            if (t.variable && !t.variable->lags.empty()) v.lagged = true;
        // A variance model may name a lagged variable as its outcome, but it does not impute that
        // variable and so must not get a lag controller.
        v.lagged = v.lagged && m.link != telvo::model::variance_model;
        // The lag controller, not the model, imputes a lagged outcome.
        if (v.lagged && kind != 6) v.missingRows.reset();
        if (kind == 3) {
            // Drawn unless fixed or shared by a label with other uses.
            const auto found = labelMap.find(m.residualVariance.label());
            // A label absent from the map counts as 0 uses. An estimated dispersion without a
            // label is drawn whatever this count is; with a label it is drawn at 0 or 1 uses, and
            // not at 2.
            const unsigned uses = found == labelMap.end() ? 0 : found->second.count;
            v.drawDispersion = m.residualVariance.isEstimated && (!m.residualVariance.isLabeled || uses < 2);
        }
        if (kind == 4) {
            v.categoryColumns = columnsOf(m.rawIndicators());
            v.categoryValues = arma::vec(m.outcomes.front().variable->categories);
            // For this kind yind holds the dummy-code columns, so outcomeColumn above is the first
            // of them and missingness was judged by that column.
            v.indicatorColumns = columnsOf(yind);
            // Reduced to one row per unit first, because observedRows counts units and not data
            // rows. It also keeps large units from weighing more in the proportions.
            const arma::mat levelData = v.levelIndex == 0 ? data : arma::mat(data.rows(*v.modelCluster.firstRows));
            // Column means of zero-one codes are proportions. Only observed units enter, as a
            // missing code would turn the mean into NaN.
            const arma::rowvec shares = arma::mean(arma::mat(levelData.submat(v.observedRows, v.indicatorColumns)), 0);
            // The reference category has no column of its own and takes the remainder: shares of
            // 0.3 and 0.2 give (0.5, 0.3, 0.2).
            v.categoryProportions = arma::join_rows(arma::rowvec{1.0 - arma::accu(shares)}, shares);
        }

        // The lag flag must be final by now, since it decides whether a multivariate model is
        // refused.
        const outcome_class cls = select_outcome_class(kind, m.link, yind.size(), v.lagged);
        if (cls == outcome_class::multi_normal || cls == outcome_class::multi_factor) {
            // A multivariate regression draws every coefficient itself and has
            // no random effects; what it cannot honour is refused.
            bool fixedOrLabelled = false;
            // A single such term is enough. A labelled coefficient counts even when it is
            // estimated, because its label could tie it to another place.
            for (const auto& t : m.fixed) fixedOrLabelled = fixedOrLabelled || !t.param.isEstimated || t.param.isLabeled;
            if (!m.random.empty() || fixedOrLabelled)
                throw telvo::error("ERROR: A model statement with several outcomes can have neither random terms\n"
                                   "       nor fixed or labelled coefficients. Problem statement with outcome '" +
                                   (m.outcomes.front().variable ? m.outcomes.front().variable->name : std::string()) +
                                   "'.");
            v.outcomeColumns = yind;
            // Missing units are looked up anew for each outcome; missingRows describes only the
            // first. As elsewhere, positions are units when the model is above the data rows.
            const arma::mat levelData = v.levelIndex == 0 ? data : arma::mat(data.rows(*v.modelCluster.firstRows));
            for (const unsigned c : yind) v.imputeUnits.push_back(arma::find_nonfinite(levelData.col(c)));
        }
        // A weighted model takes the weights of its position: L levels above it.
        if (cls == outcome_class::normal_weighted || cls == outcome_class::ordinal_weighted ||
            cls == outcome_class::factor_weighted)
            v.weights = mcmc->weights(L);
        std::shared_ptr<estimator::Outcome> model = construct(cls, v, this, priors);
        // Added right after construction. The entry for lagModels further down relies on this
        // model being the last element.
        models.push_back(model);
        const std::string outcomeName = m.outcomes.front().variable ? m.outcomes.front().variable->name : "";
        // The checks from here on go through casts because they are made on the concrete class.
        // For a wrapped class the cast finds the wrapper and the check is passed to the inner
        // model.
        if (const auto* logistic = dynamic_cast<const Logistic*>(model.get())) logistic->checkPriors(outcomeName);
        if (auto* count = dynamic_cast<NBinomial*>(model.get())) {
            count->checkPriors(outcomeName);
            // An intercept held at a constant is that of the log mean, which
            // the model keeps through every move of the dispersion.
            const std::vector<telvo::model::parameter> fixedParams = m.fixedParameters();
            // The intercept is read from position 0 of the fixed parameters, which is valid only
            // when the model has a fixed intercept; hence both guards before the access.
            if (m.fixedIntercept && !fixedParams.empty() && !fixedParams[0].isEstimated)
                count->heldIntercept = fixedParams[0].fixedValue;
            // An intercept whose label other places share, or that a
            // computation sets, takes its value on the scale that every place
            // reports.
            if (m.fixedIntercept && !fixedParams.empty() && fixedParams[0].isEstimated && fixedParams[0].isLabeled) {
                // A label used once and not computed leaves the flag false, and so does a label
                // that is not in the map. Two uses, or one computed value, set it.
                const auto found = labelMap.find(fixedParams[0].label());
                count->interceptShared =
                    found != labelMap.end() && (found->second.count >= 2 || found->second.computed);
            }
        }
        if (const auto* nominal = dynamic_cast<const Nominal*>(model.get())) nominal->checkPriors(outcomeName);
        if (const auto* several = dynamic_cast<const MultiNormal*>(model.get())) {
            std::string names;
            // Joins the outcome names, for example "y1, y2", so that the message names the whole
            // statement.
            for (const auto& t : m.outcomes) names += (names.empty() ? "" : ", ") + (t.variable ? t.variable->name : "");
            several->checkPriors(names);
        }
        if (const auto* factor = dynamic_cast<const Factor*>(model.get())) factor->checkPriors(outcomeName);
        if (const auto* wrapped = dynamic_cast<const yjt<Factor>*>(model.get()))
            wrapped->model->checkPriors(outcomeName);
        if (const auto* scale = dynamic_cast<const NormalScale*>(model.get())) scale->checkPriors(outcomeName);
        if (const auto* wrapped = dynamic_cast<const yjt<NormalScale>*>(model.get()))
            wrapped->model->checkPriors(outcomeName);
        if (const auto* wrapped = dynamic_cast<const yjt<FactorScale>*>(model.get()))
            wrapped->model->checkPriors(outcomeName);
        // The random-walk step of a variance coefficient starts at 1/sqrt(n - 2).
        if (cls == outcome_class::log_scale && v.modelCluster.units <= 2)
            throw telvo::error("ERROR: The variance model of '" + outcomeName +
                               "' needs more than two units at its level; it has " +
                               std::to_string(v.modelCluster.units) + ".");
        // All start draws come from this one stream. Adding, removing or reordering draws below
        // changes every later start value under the same seed.
        telvo::Random& rng = *stream;

        // Follow-up steps of single classes.
        const arma::uvec randomIndicators = columnsOf(m.randomIndicators());
        // The indicators are attached only if there are any. Ordinal and logistic models get
        // theirs in a separate step below.
        if (normalFamily(cls)) {
            if (!randomIndicators.empty()) model->addIndicator(randomIndicators, estimator::random_indicators);
        }
        // A count model fits its transformed counts and imputes through the
        // inverse (the set-up has checked that the transformed observed
        // counts are counts).
        if (normalFamily(cls) || factorFamily(cls) || cls == outcome_class::nbinomial) {
            // The pair is stored in the member first and the transform is built from the stored
            // element, not from a temporary.
            transformPairs.push_back(m.pair());
            const telvo::evaluate::pair& t = transformPairs.back();
            model->addTransform(estimator::transform(t.forward, t.inverse, t.identity));
        }
        // Must precede the start values below, since generateStarts is handed data and the latent
        // columns should hold numbers by then. The columns come from the constructed model, so
        // multi_factor fills all of its outcomes at once.
        if (factorFamily(cls) || cls == outcome_class::multi_factor || cls == outcome_class::phantom)
            latentStarts(data, model->outcomes, v, rng);
        // A phantom variable needs only its latent values; it gets no coefficient starts, no
        // indicators and no lag controller.
        if (cls == outcome_class::phantom) continue;
        // The three classes that kind 1 gives for links other than logit. Logistic has no latent
        // response column and is left out.
        if (cls == outcome_class::ordinal || cls == outcome_class::ordinal_weighted ||
            cls == outcome_class::ordinal_scale)
            model->addIndicator(columnsOf(m.latentIndicators()), estimator::missing_indicators);
        // Tests the kind and not the class, so that the logistic model is included here.
        if (kind == 1 && !randomIndicators.empty()) model->addIndicator(randomIndicators, estimator::random_indicators);
        if (cls == outcome_class::nominal && !randomIndicators.empty())
            throw telvo::error_debug("Random Indicators not allowed for Nominal outcomes!");
        if (cls == outcome_class::rstar && !m.missingIndicators().empty())
            model->addIndicator(columnsOf(m.missingIndicators()), estimator::missing_indicators);
        // Does nothing for a lagged count: its missingRows was emptied above, and the lag
        // controller writes the starting values instead.
        if (cls == outcome_class::nbinomial && v.missingRows.n_elem > 0) {
            // Starting counts with the observed mean m: negative binomial with
            // size 1 and success probability 1 / (m + 1). Under a
            // transformation both are on the transformed scale, and the
            // inverse gives the values written.
            const estimator::transform t = model->getTransform();
            const arma::vec observed = v.outcomeValues(v.observedRows);
            // The mean is taken after transforming each count, not by transforming the mean, which
            // would differ for a nonlinear function.
            const double mean = arma::mean(t.identity ? observed : t.fun(observed));
            // With observed counts 2 and 4 the mean is 3 and the probability 1/4; a negative
            // binomial of size 1 then has mean (1 - 1/4) / (1/4) = 3, as wanted.
            arma::vec starts = rng.rnbin(1.0, arma::vec(v.missingRows.n_elem, arma::fill::value(1.0 / (mean + 1.0))));
            if (!t.identity) starts = t.inv(starts);
            // Works on a copy, so the observed counts go back unchanged and outcomeValues keeps
            // its gaps for the steps that follow.
            arma::vec values = v.outcomeValues;
            values(v.missingRows) = starts;
            if (v.levelIndex == 0) {
                data.col(v.outcomeColumn) = values;
            } else {
                // Every row of a unit receives the unit's value, observed or drawn, which keeps
                // the column constant within units.
                const arma::uvec& unitOfRow = *v.modelCluster.rowClusters.at(0);
                for (arma::uword r = 0; r < data.n_rows; ++r) data(r, v.outcomeColumn) = values[unitOfRow[r]];
            }
        }

        // Common steps: start values, probit latent starts, drawn coefficients.
        if (model->outcomes.n_elem == 1 || model->type == telvo::data::type::variance_model || kind == 4)
            model->addStarts(telvo::sem::sem::generateStarts(m, data, v.modelCluster, rng.start_shift, rng.start_scale));
        // Comes after the start values, so that the latent responses are obtained from a model
        // that already has its coefficients. The logit link has no such columns to fill.
        if (kind == 1 && m.link != telvo::model::logit) {
            const arma::mat lat = model->latent(data);
            const std::vector<unsigned> latentColumns = m.latentIndicators();
            // Stops at the shorter of the two lists, so neither the column list nor the latent
            // matrix is read past its end.
            for (std::size_t j = 0; j < latentColumns.size() && j < lat.n_cols; ++j)
                data.col(latentColumns[j]) = lat.col(j);
        }
        // Has to stand before the next test, which leaves the loop for models without a lag
        // controller.
        model->addIndicator(columnsOf(m.drawnBetas(labelMap)), estimator::indicator_coefficients);

        // A missing-data indicator model of a lagged variable keeps its
        // missing rows (they are its observed zeros and ones) and draws the
        // propensity; the variable's own model has the lag controller.
        if (!v.lagged || kind == 6) continue;

        // The lag controller of a lagged outcome.
        if (yind.size() != 1) throw telvo::error_debug("Lagged model has multiple outcomes.");
        // The flags below have one element per data row and are indexed by observedRows, which
        // holds data rows only at level 0.
        if (v.levelIndex != 0) throw telvo::error_debug("Lagged model not at lowest level.");
        const auto& outcomeVariable = m.outcomes.front().variable;
        const std::string& name = outcomeVariable->name;
        std::vector<std::pair<unsigned, unsigned>> lagList(outcomeVariable->lags.begin(), outcomeVariable->lags.end());
        // The value k occasions before a cluster's first is stored only in
        // the lag-k column, so every order up to the largest must be present.
        for (std::size_t p = 0; p < lagList.size(); ++p)
            if (lagList[p].first != p + 1)
                throw telvo::error("ERROR: The outcome '" + name + "' is used at lag " +
                                   std::to_string(lagList[p].first) + " without lag " + std::to_string(p + 1) +
                                   ".\n       Every lag from 1 up to the largest must enter some model.");
        // Must come before the next statement, which reads the first selector.
        if (v.modelCluster.selectors.empty())
            throw telvo::error("ERROR: The lagged outcome '" + name + "' needs a cluster identifier.");
        // The number of clusters is the number of entries in count, not their sum. With 3 clusters
        // the shape mentioned below is 0.5; with 2 it would be 0, which is no valid gamma shape.
        const std::size_t J = v.modelCluster.selectors[0]->count.size();
        // The prior of the cluster variances has a gamma shape J/2 - 1.
        if (J <= 2)
            throw telvo::error("ERROR: There are too few clusters for the lagged outcome '" + name + "': " +
                               std::to_string(J) + " clusters; at least 3 are needed.");

        // Starts with every row marked missing and then clears the observed ones: values 5, NaN, 3
        // give flags 0, 1, 0. For kind 7 all flags stay 1, as a latent outcome has no observed
        // rows.
        arma::uvec missingFlags(data.n_rows, arma::fill::ones);
        if (kind != 7) missingFlags(v.observedRows).zeros();
        // The controller gets a plain pointer to the random stream, so it draws from the same
        // sequence as the code here and does not share ownership through it. The kind number is
        // converted directly to the data type, so the two numberings have to agree.
        auto controller = std::make_shared<LagController>(v.outcomeColumn, lagList, missingFlags, v.modelCluster,
                                                          stream.get(), static_cast<telvo::data::type>(kind));
        lagControllers.push_back(controller);
        // Records the position in models, not in the list, as the two can differ. Entry i of
        // lagModels names the model that lagControllers[i] serves, so both must grow together.
        lagModels.push_back(static_cast<unsigned>(models.size() - 1));

        // Uses the outcome as it was read at the top of the loop, before start values were written
        // into data.
        const auto [means, variances] = lag_priors(v.outcomeValues, v.modelCluster);
        controller->set_priors(means, variances);
        // The transformation was attached to the model earlier in this pass; the controller takes
        // it over so that both work on the same scale.
        controller->transform = model->getTransform();
        // Kept last because the starting imputations are made by a controller that already has its
        // priors and transformation. It works on data itself, so models later in the list see the
        // outcome after this step.
        controller->start_imps(data);
    }
}

}  // namespace telvo::sem
