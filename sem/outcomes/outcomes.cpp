/*
 * Builds a set of outcome models from a model list and a data matrix, then serves a sampler's
 * iterations with draws, tuning, parameter values and fit terms. Construction runs the phases of
 * build() in a fixed order; after it, draw() updates the models, the constraints and the lag
 * controllers against the shared data matrix, and the read-out methods collect results model by
 * model. A model's position in `models` equals its position in the list, and the lag controllers,
 * the acceptance results and the likelihood wiring rely on that. Fit terms and correlation
 * residuals live in buffers that are reused between calls.
 */
#include "sem/outcomes/outcomes.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "expr/node.hpp"
#include "sem/error_tuning.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/models/kernels/designs.hpp"
#include "sem/models/polya_gamma/nominal.hpp"
#include "sem/models/normal/yjt.hpp"
#include "sem/models/probit/rstar.hpp"
#include "sem/multi.hpp"

namespace telvo::sem {

OutcomesHost::~OutcomesHost() = default;

// The base class answers for hosts that do not override these queries. With false here,
// constantColumns() refuses a non-empty set of columns, and draw() words its errors without
// mentioning latent means.
bool OutcomesHost::constantColumn(const arma::uword&) const { return false; }

bool OutcomesHost::latentMeanColumn(const arma::uword&) const { return false; }

normal_common::SharedDesigns* OutcomesHost::sharedDesigns() const { return nullptr; }

namespace {

// The likelihood totals and the fit cube skip these types. They still take part in draw(),
// params() and tuning.
bool isParameterOrVariance(const telvo::data::type& t) {
    return t == telvo::data::type::parameter || t == telvo::data::type::computation ||
           t == telvo::data::type::variance_model;
}

// Phantoms, blocks, PARAMETER models and variance models carry no residual
// of their own for the residual correlations.
bool leftOutOfCorrelations(const telvo::data::type& t) {
    // The test works on the numeric values of the enumerators, so inserting or reordering types in
    // telvo::data::type silently changes which models enter the correlations.
    const int k = static_cast<int>(t);
    return k >= 8 && k <= 12;
}

// Here g counts groupings from 0, so it stands for level g + 1. The explicit count is preferred;
// without one, the length of the selector's count vector gives the number of clusters. A grouping
// with neither is an internal error, not an empty level.
std::size_t clusterCount(const estimator::cluster& c, unsigned g) {
    if (g < c.clusterCounts.size() && c.clusterCounts[g] != nullptr) return *c.clusterCounts[g];
    if (g < c.selectors.size() && c.selectors[g] != nullptr) return c.selectors[g]->count.size();
    throw telvo::error_debug("Missing level.");
}

void appendRows(arma::vec& total, const arma::vec& part) {
    if (part.n_elem == 0) return;
    total = arma::join_cols(total, part);
}

// The first non-empty part replaces the empty total and so fixes the row count. Later parts must
// have the same number of rows, or Armadillo's join throws.
void appendColumns(arma::mat& total, const arma::mat& part) {
    if (part.n_elem == 0) return;
    total = total.n_elem == 0 ? part : arma::mat(arma::join_rows(total, part));
}

}  // namespace

// The host is dereferenced at once and p must hold at least one entry, since p[0] selects the
// residual-variance prior that correlationDf() reads later.
Outcomes::Outcomes(const OutcomesHost* host, const std::shared_ptr<telvo::Random>& s, int* p)
    : stream(s), mcmc(host), priors(p) {
    levels = host->levelCount();
    cluster = host->clusters(levels - 1);
    residPrior = p[0];
}

Outcomes::Outcomes(const OutcomesHost* host, const telvo::ModelList& list, arma::mat& data,
                   const std::shared_ptr<telvo::Random>& s, int* p)
    : Outcomes(host, s, p) {
    // The index rule: position i of `models` is model i of the list, so every
    // PARAMETER model, appended after the others, must sort last.
    bool parameterSeen = false;
    // Kinds 10 and 11 are accepted only as a trailing run: the order 0, 4, 10, 11 passes, while 0,
    // 10, 4 throws at the last model.
    for (const telvo::Model& m : list.models) {
        const int k = m.kind();
        if (k == 10 || k == 11) {
            parameterSeen = true;
        } else if (parameterSeen) {
            throw telvo::error_debug("PARAMETER models must come after every other model.");
        }
    }

    labelMap = list.generate_map();
    // These trees are raw pointers owned by this object and freed in release(). The label map is
    // filled one step earlier because the trees are generated from it.
    defineTrees = list.get_evaluates(labelMap);
    // A failing phase leaves the constructor without the destructor, which
    // would otherwise free the trees.
    try {
        build(list, data);
    } catch (...) {
        release();
        throw;
    }
}

// The phases depend on each other. The likelihood wiring looks up models, and the blocks that
// carry them, by list index, and it takes lag controllers in list order, so all of those must
// exist before it starts. The correlation check comes last because it reads the type, level and
// outcomes of the finished models.
void Outcomes::build(const telvo::ModelList& list, arma::mat& data) {
    for (telvo::evaluate::node* tree : defineTrees) tree->register_rng(stream);
    models.reserve(list.models.size());

    buildModels(list, data);
    // This overwrites the non-finite marks of missing values in the columns it fills, so whatever
    // has to see in the data which values were missing must run before it.
    fill_missing_outcomes(list, data);
    buildBlocks(list);
    buildParameters(list);
    pairVarianceModels(list);
    refuseImproperVariances(list);
    bindDerivedNames(list);
    buildSharedLabels(list, data);
    buildPhantomCorrelations(list);
    wireDependentLikelihoods(list);
    wireLagLikelihoods(list);
    if (Estimator::use_autosolver) {
        solveSingleOutcomes(list);
        solveBlocks(list);
        solveLags(list);
    }
    checkCorrelations(data);
}

Outcomes::~Outcomes() { release(); }

// Both the constructor's catch block and the destructor come here. Clearing the list after the
// deletes makes a second call find nothing to free.
void Outcomes::release() {
    for (telvo::evaluate::node* tree : defineTrees) delete tree;
    defineTrees.clear();
}

// Gives missing outcomes finite starting values in place. Kinds 0 and 1 receive the mean of the
// observed values in the same column, kind 4 receives 0, and other kinds are left as they are.
void fill_missing_outcomes(const telvo::ModelList& list, arma::mat& data) {
    for (const telvo::Model& m : list.models) {
        const int kind = m.kind();
        const std::vector<unsigned> columns = m.yind();
        if (kind == 0 || kind == 1) {
            // A transformation is looked up only for a model with a single outcome column; with
            // several columns the default pair stands in and the plain mean is used.
            const telvo::evaluate::pair t =
                columns.size() == 1 ? m.pair() : telvo::evaluate::pair();
            const bool transformed = !t.identity && t.forward != nullptr && t.inverse != nullptr;
            // Declared before the two trees that are given its address, so that it is destroyed
            // after them.
            telvo::evaluate::node one(1.0);
            std::unique_ptr<telvo::evaluate::node> forward, inverse;
            if (transformed) {
                // Copies are used so that registering the constant 1 as variable 0 is done on
                // these local trees and not on the model's own.
                forward.reset(t.forward->copy());
                inverse.reset(t.inverse->copy());
                forward->register_var(&one, 0);
                inverse->register_var(&one, 0);
            }
            for (unsigned c : columns) {
                arma::vec v = data.col(c);
                const arma::uvec M = arma::find_nonfinite(v);
                if (M.n_elem == 0) continue;
                const arma::uvec O = arma::find_finite(v);
                arma::vec w = v(O);
                // The mean is taken on the transformed scale and mapped back below. With a log
                // transformation and observed values 1 and 100, the start value is 10, not the raw
                // mean 50.5.
                if (transformed) w = forward->eval(arma::mat(w));
                // An outcome without any observed value starts at 0.
                const double mean = w.n_elem == 0 ? 0.0 : arma::mean(w);
                if (transformed) {
                    v(M) = inverse->eval(arma::mat(M.n_elem, 1, arma::fill::value(mean)));
                } else {
                    v(M).fill(mean);
                }
                data.col(c) = v;
            }
        } else if (kind == 4) {
            for (unsigned c : columns) {
                arma::vec v = data.col(c);
                v.elem(arma::find_nonfinite(v)).zeros();
                data.col(c) = v;
            }
        }
    }
}

// Returns one data row per unit of the level. The host numbers its clusterings from the top down,
// hence the reversed index: with three levels, level 1 asks for clusters(1) and level 2 for
// clusters(0). Level 0 needs no lookup, as each data row is its own unit.
arma::uvec Outcomes::rowsOfLevel(const arma::mat& data, unsigned level) const {
    if (level == 0) return arma::regspace<arma::uvec>(0, data.n_rows - 1);
    const estimator::cluster c = mcmc->clusters(levels - 1 - static_cast<int>(level));
    if (c.firstRows == nullptr) throw telvo::error_debug("Missing level.");
    return *c.firstRows;
}

// The cluster counts are stored without an entry for level 0, so level 1 reads entry 0.
std::size_t Outcomes::unitsOfLevel(const arma::mat& data, unsigned level) const {
    if (level == 0) return data.n_rows;
    return clusterCount(cluster, level - 1);
}

// ---- Drawing and tuning -------------------------------------------------

void Outcomes::draw(arma::mat& data) {
    // A coefficient system that is singular in the data stops the run naming
    // the model's terms that are linearly dependent. A decomposition that
    // fails in a model with a random slope far from 0 names that slope, as
    // the fit likelihood does. A failed covariance step has been redone in
    // the centred frame of the slope's design by then where the design's
    // frame has held the chain's states (centred_levels.hpp), so this is a
    // chain whose states it does not hold, a step the centred frame fails
    // too, or a step without the redo (the effects' draw).
    auto drawModel = [&data, this](estimator::Outcome& m) {
        // Handlers are tried in order, so the two specific failures stand before the general
        // runtime_error, which would otherwise take them if they derive from it.
        try {
            m.draw(data);
        } catch (const gibbs::SingularDesign& e) {
            // The reported columns are positions in the coefficient system. Positions beyond the
            // fixed predictors have no data column to look up, so the bound is tested before
            // fixedPredictors translates a position into a column.
            bool latentMeans = false;
            for (const arma::uword j : e.columns)
                latentMeans = latentMeans || (j < m.fixedPredictors.n_elem && mcmc != nullptr &&
                                              mcmc->latentMeanColumn(m.fixedPredictors[j]));
            throw normal_common::dependentTerms(m, e.columns, data, latentMeans);
        } catch (const gibbs::CoarseColumn& e) {
            const bool latentMean = e.column < m.fixedPredictors.n_elem && mcmc != nullptr &&
                                    mcmc->latentMeanColumn(m.fixedPredictors[e.column]);
            throw normal_common::coarseTerm(m, e, latentMean);
        } catch (const std::runtime_error&) {
            // A far random slope is reported in place of the bare numerical failure; when none is
            // found, the original exception is passed on unchanged.
            if (auto far = normal_common::farRandomSlope(m, data)) throw *far;
            throw;
        }
    };
    // Latent factors and phantoms first, so that the other models condition
    // on their new values within the same iteration.
    if (Estimator::optimize_draws) {
        for (auto& m : models)
            if (m->type == telvo::data::type::latent || m->type == telvo::data::type::phantom) drawModel(*m);
        for (auto& m : models)
            if (m->type != telvo::data::type::latent && m->type != telvo::data::type::phantom) drawModel(*m);
    } else {
        // Without the two passes the models are drawn in list order, so a model listed before a
        // latent factor conditions on that factor's value from the previous iteration.
        for (auto& m : models) drawModel(*m);
    }
    // Constraints and then lag controllers follow in both branches, so they work with the values
    // the models have just drawn.
    for (auto& c : constraints) c->draw(data);
    for (auto& l : lagControllers) l->draw(data);
}

void Outcomes::tune() {
    for (auto& m : models) m->tune();
    for (auto& c : constraints) {
        // An inactive constraint keeps its tuning state untouched. Skipping it also keeps the
        // debug line below from dividing by its number of tries.
        if (c->active == 0) continue;
        if (estimator::constraint::print_debug) {
            std::printf("multiplier=%7.4f; stddev=%7.4f; probs=%6.3f;\n", c->tuning.multiplier,
                        std::sqrt(c->proposalVariance) * c->tuning.multiplier,
                        static_cast<double>(c->tuning.accepted) / static_cast<double>(c->tuning.tried));
            std::fflush(stdout);
        }
        c->tuning.tune();
    }
    // A controller that has solvers is not tuned; the proposal scale matters only to one that has
    // none.
    for (auto& l : lagControllers)
        if (l->solvers.empty()) l->tuning.tune();
}

void Outcomes::tune_check() {
    for (auto& m : models) m->tuneResults().check();
    for (auto& c : constraints) tune_results{c->tuning}.check();
    for (auto& l : lagControllers) tune_results{l->tuning}.check();
}

// The first models.size() entries match the models by position. Constraint entries come after them
// and may be fewer than the constraints, because some are left out below.
std::vector<tune_results> Outcomes::acceptance() {
    std::vector<tune_results> out;
    out.reserve(models.size() + constraints.size());
    for (auto& m : models) out.push_back(m->tuneResults());
    for (auto& c : constraints) {
        if (c->label.empty()) continue;
        const auto entry = labelMap.find(c->label);
        if (entry == labelMap.end()) throw telvo::error_debug("Cannot find Parameter.");
        // A label is listed when it is not computed and occurs at least twice. An unlabelled
        // constraint was passed over before, while a label absent from the map is an internal
        // error.
        if (entry->second.computed || entry->second.count < 2) continue;
        out.emplace_back(entry->first, std::vector<tune_obj>{c->tuning});
    }
    // Overwrites a lagged model's own entry with its controller's result. The index is valid
    // because the model entries were pushed first, one for each model.
    for (std::size_t i = 0; i < lagControllers.size(); ++i)
        out[lagModels[i]] = tune_results{lagControllers[i]->tuning};
    return out;
}

// ---- Parameters ---------------------------------------------------------

arma::vec Outcomes::params() {
    arma::vec out;
    for (auto& m : models) appendRows(out, m->params());
    return out;
}

arma::vec Outcomes::params(const arma::mat& data) {
    arma::vec out;
    for (auto& m : models) appendRows(out, m->params(data));
    return out;
}

arma::vec Outcomes::params(unsigned i) { return models[i]->params(); }

arma::vec Outcomes::computations() {
    arma::vec out;
    for (auto& m : models)
        if (m->type == telvo::data::type::computation) appendRows(out, m->params());
    return out;
}

std::uint32_t Outcomes::n_params() { return params().n_elem; }
std::uint32_t Outcomes::n_params(const arma::mat& data) { return params(data).n_elem; }
std::uint32_t Outcomes::n_params(unsigned i) { return params(i).n_elem; }
std::uint32_t Outcomes::n_computations() { return computations().n_elem; }

// Each constraint adds one to the count on top of what the models report for themselves.
std::uint32_t Outcomes::n_estimated() {
    std::uint32_t n = 0;
    for (auto& m : models) n += m->n_estimated();
    return n + static_cast<std::uint32_t>(constraints.size());
}

std::uint32_t Outcomes::n_defines() { return static_cast<std::uint32_t>(defineTrees.size()); }

std::uint32_t Outcomes::betas(unsigned i) { return models[i]->betas(); }

unsigned Outcomes::n_outcomes() const { return static_cast<unsigned>(models.size()); }

void Outcomes::linkVariables(const std::vector<std::pair<unsigned, estimator::covariate_link*>>& links) {
    for (const auto& [index, link] : links) models[index]->setCentering(link);
}

void Outcomes::categorize_nominal(arma::mat& out, const arma::mat& data) {
    for (auto& m : models)
        if (m && m->type == telvo::data::type::nominal && m->missing)
            if (const auto* nominal = dynamic_cast<const Nominal*>(m.get())) nominal->categorize(out, data);
}

telvo::Random* Outcomes::rng() const { return stream.get(); }

// ---- Log-likelihoods ----------------------------------------------------

arma::vec Outcomes::logLikelihood(const arma::mat& data, int level) const {
    const unsigned L = static_cast<unsigned>(level);
    // One term per unit of the requested level: data rows for level 0, otherwise the clusters of
    // that level.
    arma::vec total(L == 0 ? data.n_rows : clusterCount(cluster, L - 1), arma::fill::zeros);
    for (const auto& m : models) {
        // Models above the requested level are left out, so level 0 sums level-0 models only,
        // while level 1 sums those of levels 0 and 1, each giving one term per cluster.
        if (isParameterOrVariance(m->type) || m->level > L) continue;
        total += m->logLikelihood(data, level);
    }
    return total;
}

// The same selection of models as in logLikelihood(data, level), but with terms for the given
// units only and in their order. A change to the selection must be made in both places for the two
// to agree.
arma::vec Outcomes::computeLLRows(const arma::mat& data, int level, const arma::uvec& units) const {
    const unsigned L = static_cast<unsigned>(level);
    arma::vec total(units.n_elem, arma::fill::zeros);
    for (const auto& m : models) {
        if (isParameterOrVariance(m->type) || m->level > L) continue;
        total += m->logLikelihoodRows(data, level, units);
    }
    return total;
}

// This scalar total has no level filter, so models of all levels contribute.
double Outcomes::logLikelihood(const arma::mat& data) const {
    double total = 0.0;
    for (const auto& m : models)
        if (!isParameterOrVariance(m->type)) total += m->logLikelihood(data);
    return total;
}

arma::vec Outcomes::computeLL(const arma::mat& data, int level) const { return logLikelihood(data, level); }
double Outcomes::computeLL(const arma::mat& data) const { return logLikelihood(data); }

// Returns a cube of units by two columns by models: column 0 holds marginal terms, column 1
// conditional terms. The reference points to a member that the next call overwrites, so a caller
// that needs the values longer must copy them.
const arma::cube& Outcomes::likelihood(const arma::mat& data) {
    const int top = levels - 1;
    const arma::uword N = levels == 1 ? data.n_rows : clusterCount(cluster, static_cast<unsigned>(top - 1));
    // Every model's pair first, then one cube of the final size: the cube and
    // the vectors are kept from call to call, so an iteration allocates no
    // cube and returns no memory to the system.
    fitParts.resize(models.size());
    arma::uword slices = 0;
    bool anyMarginal = false, anyConditional = false;
    for (std::size_t k = 0; k < models.size(); ++k) {
        auto& m = models[k];
        FitPart& part = fitParts[k];
        // Parts survive from the previous call, so the flag is cleared first; a model skipped
        // below would otherwise put stale terms into the cube.
        part.used = false;
        if (isParameterOrVariance(m->type)) continue;
        arma::vec& marginal = part.marginal;
        arma::vec& conditional = part.conditional;
        if (levels == 1) {
            // With one level there are no clusters to integrate over, so the marginal column is
            // filled with NaN. Its length still counts as present, which means that the sum slice
            // is formed and that its column 0 is NaN too.
            marginal.set_size(N);
            marginal.fill(arma::datum::nan);
            conditional = m->logLikelihood(data, top);
        } else {
            try {
                m->likelihoodPair(data, top, marginal, conditional);
            } catch (const std::runtime_error&) {
                // The clusters' cross products could not be decomposed, in
                // the design's frame nor, where that frame has held the
                // chain's states, in the centred frame of a random slope far
                // from 0: where one lies so far, its lost digits are why.
                if (auto far = normal_common::farRandomSlope(*m, data)) throw *far;
                throw;
            }
        }
        // A transformed outcome's fit terms are densities of the outcome
        // itself: its transformation's log-Jacobian is added here, and only
        // here, not in the likelihoods that the samplers use.
        if (const auto* t = dynamic_cast<const TransformJacobian*>(m.get())) {
            const arma::vec J = t->fitJacobian(data, top);
            if (levels != 1 && marginal.n_elem == J.n_elem) marginal += J;
            if (conditional.n_elem == J.n_elem) conditional += J;
        }
        // A model without terms takes no slice, so slice numbers can differ from model indices. If
        // model 1 of three is a variance model, models 0 and 2 occupy slices 0 and 1 and the sum
        // is slice 2.
        if (marginal.n_elem == 0 && conditional.n_elem == 0) continue;
        if (std::max(marginal.n_elem, conditional.n_elem) != N)
            throw telvo::error_debug("A model's fit terms are not one per unit of the top level.");
        part.used = true;
        ++slices;
        anyMarginal = anyMarginal || marginal.n_elem > 0;
        anyConditional = anyConditional || conditional.n_elem > 0;
    }
    // The sum slice over the models, in their order, when both columns have terms.
    const bool sum = anyMarginal && anyConditional;
    // set_size does not promise cleared memory, and old values may remain from the last call. Each
    // element must therefore be written below: put() pads short columns with zeros, and the sum
    // slice is started by a copy instead of an addition.
    fitCube.set_size(N, 2, slices + (sum ? 1 : 0));
    const auto put = [&](const arma::uword slice, const arma::uword column, const arma::vec& values) {
        double* out = fitCube.slice_colptr(slice, column);
        std::copy(values.begin(), values.end(), out);
        std::fill(out + values.n_elem, out + N, 0.0);
    };
    arma::uword slice = 0;
    bool firstMarginal = true, firstConditional = true;
    for (const FitPart& part : fitParts) {
        if (!part.used) continue;
        put(slice, 0, part.marginal);
        put(slice, 1, part.conditional);
        ++slice;
        if (!sum) continue;
        for (arma::uword c = 0; c < 2; ++c) {
            const arma::vec& values = c == 0 ? part.marginal : part.conditional;
            bool& first = c == 0 ? firstMarginal : firstConditional;
            if (values.n_elem == 0) continue;
            // The sum lies behind the model slices, at index `slices`. It exists only if both
            // columns have terms, so each of its columns is sure to meet a first model that
            // initialises it.
            double* total = fitCube.slice_colptr(slices, c);
            if (first) {
                std::copy(values.begin(), values.end(), total);
                std::fill(total + values.n_elem, total + N, 0.0);
                first = false;
            } else {
                if (values.n_elem != N) throw telvo::error_debug("A model's fit terms are not one per unit of the top level.");
                for (arma::uword i = 0; i < N; ++i) total[i] += values[i];
            }
        }
    }
    return fitCube;
}

normal_common::SharedDesigns* Outcomes::sharedDesigns() const { return mcmc ? mcmc->sharedDesigns() : nullptr; }

// Tells whether the given columns stay fixed during sampling. The host must call each one constant
// and no model may have it as an outcome, since outcome columns can be imputed. An empty set gives
// true, a missing host false.
bool Outcomes::constantColumns(const arma::uvec& columns) const {
    if (mcmc == nullptr) return false;
    for (const arma::uword c : columns) {
        if (!mcmc->constantColumn(c)) return false;
        for (const auto& m : models)
            if (arma::any(m->outcomes == c)) return false;
    }
    return true;
}

// ---- Missing data and column read-outs ----------------------------------

std::vector<double> Outcomes::getMissingPercents() {
    std::vector<double> out;
    for (std::size_t i = 0; i < models.size(); ++i) {
        bool lagged = false;
        // lagModels and lagControllers run in parallel: entry j of the first is the model index
        // served by controller j. A lagged model reports the controller's percentage instead of
        // its own, at its usual place in the order.
        for (std::size_t j = 0; j < lagModels.size(); ++j) {
            if (lagModels[j] == i) {
                out.push_back(lagControllers[j]->missingPercent);
                lagged = true;
                break;
            }
        }
        if (lagged) continue;
        const std::vector<double> own = models[i]->getMissingPercents();
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

arma::uvec Outcomes::indicators() {
    auto imputedKind = [](const telvo::data::type& t) {
        return t == telvo::data::type::continuous || t == telvo::data::type::ordinal || t == telvo::data::type::count;
    };
    // Columns of models with missing values come first, then those of lag controllers, so the
    // result follows neither the list order nor the column order.
    arma::uvec out;
    for (auto& m : models)
        if (m->missing && imputedKind(m->type)) out = arma::join_cols(out, m->outcomes);
    for (auto& l : lagControllers)
        if (l->hasMissing && imputedKind(l->dataType)) out = arma::join_cols(out, arma::uvec{l->outcomeColumn});
    return out;
}

arma::mat Outcomes::lagged(const arma::mat& data) {
    arma::mat out;
    for (auto& l : lagControllers) appendColumns(out, data.cols(l->lagColumns));
    return out;
}

arma::mat Outcomes::latent(const arma::mat& data) {
    arma::mat out;
    for (auto& m : models) appendColumns(out, m->latent(data));
    return out;
}

arma::mat Outcomes::residual(const arma::mat& data) {
    arma::mat out;
    for (auto& m : models) appendColumns(out, m->residual(data));
    return out;
}

arma::mat Outcomes::predicted(const arma::mat& data) {
    arma::mat out;
    for (auto& m : models) appendColumns(out, m->predicted(data));
    return out;
}

arma::mat Outcomes::defines(const arma::mat& data) {
    arma::mat out;
    for (telvo::evaluate::node* tree : defineTrees) appendColumns(out, tree->eval(data));
    return out;
}

arma::mat Outcomes::descriptives(const arma::mat& data, const std::function<arma::mat(const arma::mat&)>& summary) {
    arma::mat out;
    // The summary function expects variables as rows and units as columns, which is why the
    // branches below pass a one-row matrix or a transposed selection. Its rows are stacked in
    // model order.
    const auto append = [&](const arma::mat& values) {
        const arma::mat stats = summary(values);
        out = out.n_elem == 0 ? stats : arma::mat(arma::join_cols(out, stats));
    };
    for (auto& m : models) {
        const int k = static_cast<int>(m->type);
        // Types outside this set add no rows, so the row count of the result need not match the
        // number of outcomes.
        if (!(k == 0 || k == 1 || k == 3 || k == 4 || k == 6 || k == 7)) continue;
        if (const auto* indicator = dynamic_cast<const Rstar*>(m.get())) {
            // A missing-data indicator's outcome columns hold the modelled
            // variable; its row summarises the indicator itself (1 where the
            // variable is missing, 0 where observed).
            arma::mat values(1, indicator->yStar.n_elem, arma::fill::zeros);
            for (const arma::uword i : indicator->missingRows) values(0, i) = 1.0;
            append(values);
        } else if (m->level == 0 && m->outcomes.n_elem == 1 && m->outcomes[0] < data.n_cols) {
            // One outcome column of the data rows is read in place, as the
            // one row it is.
            append(arma::mat(const_cast<double*>(data.colptr(m->outcomes[0])), 1, data.n_rows, false, true));
        } else if (m->level == 0) {
            append(arma::mat(data.cols(m->outcomes).t()));
        } else {
            // Reads one row per cluster; using all data rows would weight a cluster by its size.
            append(arma::mat(data.submat(rowsOfLevel(data, m->level), m->outcomes).t()));
        }
    }
    return out;
}

// ---- Residual correlations ----------------------------------------------

namespace {

// Scale and degrees of freedom of the inverse-Wishart posterior of the
// residual covariance by the residual-variance prior choice.
int correlationDf(int residPrior, double n, double p) {
    // With n = 100 units and p = 3 outcomes, the choices give 104, 96 and 100 degrees of freedom.
    // The result can fall to zero or below for small n under choice 2, which checkCorrelations()
    // catches.
    switch (residPrior) {
        case 1: return static_cast<int>(n + p + 1.0);
        case 2: return static_cast<int>(n - (p + 1.0));
        default: return static_cast<int>(n);
    }
}

}  // namespace

std::uint32_t Outcomes::n_correlations() {
    std::uint32_t total = 0;
    for (int L = 0; L < levels; ++L) {
        std::uint32_t b = 0;
        for (auto& m : models)
            if (m->level == static_cast<unsigned>(L) && !leftOutOfCorrelations(m->type)) b += m->outcomes.n_elem;
        // Counts the pairs among b outcomes of one level: 3 outcomes give 3, and levels with 3 and
        // 2 outcomes give 4 in total. The inner condition keeps the unsigned b - 1 from wrapping
        // when b is 0.
        total += b * (b - (b > 0 ? 1 : 0)) / 2;
    }
    return total;
}

void Outcomes::checkCorrelations(const arma::mat& data) const {
    for (int L = 0; L < levels; ++L) {
        std::uint32_t p = 0;
        for (const auto& m : models)
            if (m->level == static_cast<unsigned>(L) && !leftOutOfCorrelations(m->type)) p += m->outcomes.n_elem;
        if (p < 2) continue;
        // Under prior choice 2 with p = 2, four units give 4 - 3 = 1 degree of freedom and stop
        // the run here, while five give 2 and pass. The check spares correlations() a failing draw
        // in the middle of a run.
        const double n = static_cast<double>(unitsOfLevel(data, static_cast<unsigned>(L)));
        // The Wishart draw of p outcomes is non-singular only with at least p
        // degrees of freedom.
        if (correlationDf(residPrior, n, p) < static_cast<int>(p))
            throw telvo::error("ERROR: There are too few " + std::string(L == 0 ? "cases" : "clusters") +
                               " at level " + std::to_string(L + 1) + " to estimate the residual correlations of its " +
                               std::to_string(p) + " outcomes (" + std::to_string(static_cast<long>(n)) + " " +
                               (L == 0 ? "cases" : "clusters") + ").");
    }
}

// Draws one residual covariance per level and returns its correlations, level after level. It
// makes a new random draw on each call, so two calls on the same data differ.
arma::vec Outcomes::correlations(const arma::mat& data) {
    arma::vec out;
    for (int L = 0; L < levels; ++L) {
        // A level with fewer than two outcomes has no correlation to draw, so
        // its residuals are not formed at all.
        arma::uword outcomesHere = 0;
        for (const auto& m : models)
            if (m->level == static_cast<unsigned>(L) && !leftOutOfCorrelations(m->type))
                outcomesHere += m->outcomes.n_elem;
        if (outcomesHere < 2) continue;
        // The data rows are read in place; a higher level's rows are gathered
        // once for all its models. The residuals fill a matrix kept from
        // call to call.
        arma::mat gathered;
        if (L > 0) gathered = data.rows(rowsOfLevel(data, static_cast<unsigned>(L)));
        const arma::mat& D = L > 0 ? gathered : data;
        arma::mat& R = correlationResiduals;
        arma::uword filled = 0;
        for (auto& m : models) {
            if (m->level != static_cast<unsigned>(L) || leftOutOfCorrelations(m->type)) continue;
            const arma::mat part = m->compute_residual(D);
            if (part.n_elem == 0) continue;
            // The first non-empty part sets the row count and discards the residuals of the
            // previous level or call. The width is an estimate from the outcome columns; it grows
            // below if a model returns more.
            if (filled == 0) R.set_size(part.n_rows, outcomesHere);
            if (part.n_rows != R.n_rows) throw telvo::error_debug("Residuals of another size.");
            if (filled + part.n_cols > R.n_cols) R.resize(R.n_rows, filled + part.n_cols);
            R.cols(filled, filled + part.n_cols - 1) = part;
            filled += part.n_cols;
        }
        // Cuts off columns that no model filled, as they would carry leftover values into the
        // cross product.
        if (filled < R.n_cols) R.resize(R.n_rows, filled);
        const arma::uword p = filled;
        if (p < 2) continue;
        const double n = static_cast<double>(R.n_rows);
        // The residuals enter the cross product without centring, so they are taken to have mean
        // zero. Prior choice 1 adds an identity matrix as prior scale, matching its additional p +
        // 1 degrees of freedom.
        arma::mat S = R.t() * R;
        if (residPrior == 1) S += arma::eye(p, p);
        const int df = correlationDf(residPrior, n, static_cast<double>(p));
        telvo::Random* second = mcmc->secondRandom();
        if (second == nullptr) throw telvo::error_debug("No random number generator");
        // A Wishart draw with scale S inverse, inverted on the next line, is an inverse-Wishart
        // draw with scale S. inv_sympd throws if S is not positive definite, for example when two
        // residual columns are identical and no identity was added.
        const arma::mat W = second->rwish(df, arma::inv_sympd(S));
        const arma::mat Sigma = arma::inv_sympd(W);
        const arma::mat rho = telvo::cov2cor(Sigma);
        arma::vec upper(p * (p - 1) / 2);
        arma::uword k = 0;
        // The upper triangle is stored row by row: for p = 3 the order is (0,1), (0,2), (1,2).
        // Anything that labels these values must use the same order.
        for (arma::uword i = 0; i + 1 < p; ++i)
            for (arma::uword j = i + 1; j < p; ++j) upper[k++] = rho(i, j);
        out = arma::join_cols(out, upper);
    }
    return out;
}

}  // namespace telvo::sem
