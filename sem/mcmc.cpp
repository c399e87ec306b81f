#include "sem/mcmc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "app/error.hpp"
#include "data/column_view.hpp"
#include "data/parsing.hpp"
#include "sem/cluster_coefficients.hpp"
#include "sem/models/predictors/one_var.hpp"
#include "sem/models/predictors/one_var_nominal.hpp"
#include "sem/models/predictors/one_var_ordinal.hpp"
#include "sem/models/predictors/ord_component.hpp"
#include "sem/outcomes/outcomes.hpp"

namespace telvo::sem {

namespace {

std::size_t headerCount(const std::vector<telvo::Summary::column>& kinds) {
    std::size_t count = 0;
    for (const auto kind : kinds) count += telvo::Summary::column_strs(kind).size();
    return count;
}

bool finite(double x) { return std::abs(x) <= std::numeric_limits<double>::max(); }

// The mean of the finite entries; NaN when there are none.
double finiteMean(const arma::vec& x) {
    double sum = 0.0;
    arma::uword n = 0;
    for (const double v : x)
        if (finite(v)) {
            sum += v;
            ++n;
        }
    return n == 0 ? arma::datum::nan : sum / static_cast<double>(n);
}

}  // namespace

// The identifier columns of the variable list, level-2 identifier first (the
// largest level code, counted from the top, first).
arma::Col<arma::uword> Mcmc::identifierColumns(const telvo::VariableList& vars) {
    auto ids = vars.subset(telvo::data::type::cluster);
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a->level > b->level; });
    arma::Col<arma::uword> cols(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) cols[k] = telvo::data::variable::index(ids[k]);
    return cols;
}

namespace {

bool modelledType(telvo::data::type t) {
    using telvo::data::type;
    return t == type::continuous || t == type::ordinal || t == type::nominal || t == type::latent;
}

}  // namespace

// The header count is computed from the list defined just above it, so both
// are built in this order at start-up.
const std::vector<telvo::Summary::column> Mcmc::descr_cols = {
    telvo::Summary::column::mean, telvo::Summary::column::sd, telvo::Summary::column::quartiles,
    telvo::Summary::column::min, telvo::Summary::column::max};
const std::size_t Mcmc::descr_cols_size = headerCount(Mcmc::descr_cols);
bool Mcmc::compact_print = false;
bool Mcmc::sort_rcorrs = false;
bool Mcmc::print_all_rcorrs = false;
bool Mcmc::print_fixed_values = false;

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const arma::Col<arma::uword>& ids,
           const telvo::Random& stream, const int& prior, const double& iccCutoff)
    : Mcmc(vars, D, ids, stream, prior, iccCutoff, nullptr) {}

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const arma::Col<arma::uword>& ids,
           const telvo::Random& stream, const int& prior, const double& iccCutoff, const Mcmc* first)
    : rng(std::make_shared<telvo::Random>(stream)),
      designs(first ? first->designs : std::make_shared<normal_common::SharedDesigns>()),
      predictorPrior(prior),
      hierarchy(first ? first->hierarchy : std::make_shared<Hierarchy>()),
      unitCluster(hierarchy->unitCluster),
      unitSel(hierarchy->unitSel),
      rowSel(hierarchy->rowSel),
      unitISel(hierarchy->unitISel),
      rowISel(hierarchy->rowISel),
      clusterCount(hierarchy->clusterCount),
      rowCluster(hierarchy->rowCluster),
      firstRow(hierarchy->firstRow) {
    const auto covList = vars.covarAndOutMeans();
    covCols = telvo::data::convert(covList);
    levelIds = ids;

    // One column per model variable, as the pattern table prints one row per
    // variable: the dummy codes of a nominal variable are missing together,
    // so its first code stands for it.
    std::vector<std::uint32_t> modelCols;
    for (const auto& v : vars.modelvars()) modelCols.push_back(v->getIndex().front());
    missingPatterns.emplace(D.cols(arma::conv_to<arma::uvec>::from(modelCols)));
    nLevels = static_cast<std::int32_t>(levelIds.n_elem) + 1;

    const std::size_t m = vars.outcomeWithMeans().size();
    const auto constants = vars.subset(telvo::data::type::intercept);
    const arma::uword c = constants.empty() ? D.n_cols : telvo::data::variable::index(constants.front());
    if (first && first->observed->n_rows == D.n_rows && first->observed->n_cols == c)
        observed = first->observed;
    else
        observed = std::make_shared<const arma::mat>(c == 0 ? arma::mat(D.n_rows, 0) : arma::mat(D.cols(0, c - 1)));
    data = D;
    const arma::mat ID = D.cols(levelIds);
    arma::mat X = D.cols(arma::conv_to<arma::uvec>::from(covCols));

    // The outcomes with latent means enter with their own values, not with the
    // centred copy the covariate list names for them.
    {
        std::size_t position = 0;
        for (std::size_t k = 0; k < covList.size(); ++k) {
            const auto& v = covList[k];
            if (k >= covList.size() - m && v->centered() != telvo::data::center::none)
                X.col(position) = D.col(telvo::data::variable::index(v));
            position += v->getIndex().size();
        }
    }

    if (!first)
        buildHierarchy(ID);
    else if (clusterCount.size() != static_cast<std::size_t>(nLevels - 1) || rowCluster.size() != clusterCount.size() + 1)
        throw telvo::error_debug("A shared cluster hierarchy of other levels.");

    const arma::uword P = covCols.size();
    covLevel.set_size(P);
    {
        arma::uword position = 0;
        for (const auto& v : covList)
            for (std::size_t j = 0; j < v->getIndex().size(); ++j)
                covLevel[position++] = nLevels - 1 - static_cast<std::int32_t>(v->level);
    }

    const auto weightVars = vars.weights();
    if (!weightVars.empty()) {
        if (constants.empty()) throw telvo::error_debug("No intercept!");
        // Columns without a weight variable take the constant column (weight 1).
        arma::Col<arma::uword> w(nLevels);
        w.fill(telvo::data::variable::index(constants.front()));
        for (const auto& v : weightVars) w[nLevels - 1 - v->level] = telvo::data::variable::index(v);
        sampWeights = estimator::weights(clusters(nLevels - 1), data.cols(w));
    }

    levelKeep.assign(static_cast<std::size_t>(nLevels - 1), arma::ones<arma::Col<arma::uword>>(P));

    std::vector<std::string> idNames;
    for (const arma::uword column : levelIds) {
        std::string name = "column " + std::to_string(column + 1);
        for (const auto& v : vars.subset(telvo::data::type::cluster))
            if (telvo::data::variable::index(v) == column) name = v->name;
        idNames.push_back(name);
    }
    screenComponents(covList, X, iccCutoff, idNames);

    covFixed.reserve(P);
    for (const auto& v : covList) {
        for (std::size_t j = 0; j < v->getIndex().size(); ++j) covFixed.push_back(v->fixed() ? 1 : 0);
        if (!v->fixed() && v->kind == telvo::data::type::nominal) {
            nominalCols.push_back(telvo::data::variable::index(v));
            nominalValues.push_back(arma::vec(v->categories));
        }
    }

    buildPredictorModels(covList, X, m);

    constantCols.assign(data.n_cols, false);
    for (const auto& v : constants)
        for (const auto c : v->getIndex()) constantCols.at(c) = true;
    for (const auto& v : covList)
        if (v->fixed() && v->usage() == telvo::data::usage::covariate)
            for (const auto c : v->getIndex()) constantCols.at(c) = true;

    // The fixed covariates' components are the first chain's, read only. A
    // level where some model reads fixed and modelled components together
    // keeps a copy of them all, which that model's reads alias.
    const std::vector<bool> fixedPosition(covFixed.begin(), covFixed.end());
    std::vector<bool> mixed(static_cast<std::size_t>(nLevels), false);
    for (const auto& model : predictors)
        for (std::size_t n = 0; n < model->xInd.size(); ++n) {
            bool anyFixed = false, anyModelled = false;
            for (const arma::uword q : model->xInd[n]) (covFixed[q] ? anyFixed : anyModelled) = true;
            if (anyFixed && anyModelled && model->mLvl + n < mixed.size()) mixed[model->mLvl + n] = true;
        }
    levelData.reserve(static_cast<std::size_t>(nLevels));
    for (std::int32_t k = 0; k < nLevels; ++k) {
        const arma::uword rows = k == 0 ? data.n_rows : clusterCount[k - 1];
        const std::size_t at = static_cast<std::size_t>(k);
        levelData.emplace_back(rows, fixedPosition,
                               first && at < first->levelData.size() ? first->levelData[at].fixedColumns()
                                                                     : fixedLevelData(k, rows),
                               mixed[at]);
    }
    // The predictor models' start components at every level they model.
    for (const auto& model : predictors)
        for (std::size_t k = model->mLvl; k < levelData.size(); ++k) {
            const unsigned n = static_cast<unsigned>(k - model->mLvl);
            if (model->isDeviation(n)) levelData[k].set(model->yInd, model->deviation(n));
        }
    holdFixedPredictors();
    // Start imputations: the missing cells of the working data take the
    // predictor models' start values.
    for (const auto& model : predictors)
        if (model->isMissing) data.cols(model->dataInd) = model->data();
}

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const arma::Col<arma::uword>& ids, const int& seed,
           const int& prior, const double& iccCutoff)
    : Mcmc(vars, D, ids, telvo::Random(seed, 0, 0.0), prior, iccCutoff) {}

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const telvo::Random& stream, const int& prior,
           const double& iccCutoff)
    : Mcmc(vars, D, identifierColumns(vars), stream, prior, iccCutoff) {}

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const int& seed, const int& prior,
           const double& iccCutoff)
    : Mcmc(vars, D, telvo::Random(seed, 0, 0.0), prior, iccCutoff) {}

Mcmc::Mcmc(const telvo::VariableList& vars, const arma::mat& D, const int& seed, const int& prior,
           const double& iccCutoff, const double& jitter)
    : Mcmc(vars, D, telvo::Random(seed, 0, jitter), prior, iccCutoff) {}

Mcmc::~Mcmc() = default;

void Mcmc::buildHierarchy(const arma::mat& ID) {
    const std::size_t steps = static_cast<std::size_t>(nLevels - 1);
    // Every table is sized before any pointer into it is handed out.
    unitCluster.resize(steps);
    unitSel.resize(steps);
    rowSel.resize(steps);
    clusterCount.resize(steps);
    rowCluster.resize(steps + 1);
    firstRow.resize(steps + 1);
    for (std::size_t k = 0; k < steps; ++k) {
        const arma::vec ids = ID.col(k);
        const arma::vec u = arma::sort(arma::unique(ids));
        // The identifier of every unit of the lower level: one per row at
        // step 0, read at the first row of each lower cluster above it.
        arma::vec x;
        if (k == 0) {
            x = ids;
        } else {
            x.set_size(clusterCount[k - 1]);
            for (arma::uword j = 0; j < x.n_elem; ++j) x[j] = ID(firstRow[k][j], k);
        }
        unitSel[k] = estimator::cluster::selector(x, u);
        clusterCount[k] = static_cast<std::uint32_t>(u.n_elem);
        unitCluster[k].zeros(x.n_elem);
        for (arma::uword j = 0; j < u.n_elem; ++j) {
            const arma::uvec members = unitSel[k][j];
            unitCluster[k](members).fill(j);
        }
        rowSel[k] = estimator::cluster::selector(ids, u);
        rowCluster[k + 1].zeros(ids.n_elem);
        firstRow[k + 1].zeros(u.n_elem);
        for (arma::uword j = 0; j < u.n_elem; ++j) {
            const arma::uvec members = rowSel[k][j];
            rowCluster[k + 1](members).fill(j);
            firstRow[k + 1][j] = members.n_elem == 0 ? 0 : members[0];
        }
    }
    unitISel.reserve(steps);
    rowISel.reserve(steps);
    for (std::size_t k = 0; k < steps; ++k) {
        unitISel.emplace_back(unitSel[k]);
        rowISel.emplace_back(rowSel[k]);
    }
}

estimator::cluster Mcmc::clusters(const int& c) const {
    const int L = nLevels;
    const int i = L - c - 1;
    estimator::cluster out;
    const auto addStep = [&](int k, bool rows) {
        if (L > 3) throw telvo::error("ERROR: Cannot have more than three levels.");
        out.unitClusters.push_back(&unitCluster[k]);
        out.rowClusters.push_back(&rowCluster[k + 1]);
        out.clusterCounts.push_back(&clusterCount[k]);
        out.selectors.push_back(rows ? &rowSel[k] : &unitSel[k]);
        out.iselectors.push_back(rows ? &rowISel[k] : &unitISel[k]);
    };
    if (c == L - 1) {
        out.units = static_cast<std::int32_t>(data.n_rows);
        out.firstRows = &firstRow[0];
        for (int k = 0; k <= L - 2; ++k) addStep(k, true);
    } else {
        out.rowClusters.push_back(&rowCluster[i]);
        for (int k = i; k <= L - 2; ++k) addStep(k, false);
        out.firstRows = &firstRow[i];
        out.rowUnits = &rowCluster[i];
        out.units = static_cast<std::int32_t>(firstRow[i].n_elem);
    }
    return out;
}

bool Mcmc::latentMeanColumn(const arma::uword& column) const {
    for (const arma::Col<arma::uword>& columns : meanCols)
        if (arma::any(columns == column)) return true;
    return false;
}

bool Mcmc::constantColumn(const arma::uword& column) const {
    return column < constantCols.size() && constantCols[column];
}

estimator::weight Mcmc::weights(const int& kind) const {
    if (sampWeights.perLevel.empty())
        throw telvo::error("ERROR: Cannot use sampling weights when none have been set.");
    if (kind >= 2) throw telvo::error_debug("Too many levels.");
    estimator::weight w;
    if (kind == 0) {
        w.levelWeights = {&sampWeights.perLevel.back()};
        w.rowWeight = &sampWeights.perLevel.back();
    } else {
        for (const auto& level : sampWeights.perLevel) w.levelWeights.push_back(&level);
        w.rowWeight = &sampWeights.rowWeights;
    }
    return w;
}

// The intraclass-correlation screen: a nested analysis of variance of every
// covariate below the top level gives its variance components (the start
// variances of its predictor model); a higher-level component whose share of
// the total variance is at most the cutoff is dropped, since a latent cluster
// mean without variance cannot be drawn.
void Mcmc::screenComponents(const telvo::VariableList::variable_vec& covList, const arma::mat& X,
                            const double& iccCutoff, const std::vector<std::string>& idNames) {
    const arma::uword P = covCols.size();
    startVariances.assign(P, {});
    const int L = nLevels;
    std::vector<std::shared_ptr<telvo::data::variable>> owner;
    owner.reserve(P);
    for (const auto& v : covList)
        for (std::size_t j = 0; j < v->getIndex().size(); ++j) owner.push_back(v);

    // Per column, the first of the top levels that the screen drops (r, the
    // column's level count, when it drops none).
    std::vector<int> dropFromOf(P, 0);
    for (arma::uword j = 0; j < P; ++j) {
        const int b = covLevel[j];
        if (b >= L - 1) continue;
        const auto& v = owner[j];
        const arma::vec x = X.col(j);
        const double u = finiteMean(x);
        // Level means, M[t - b] for t = b ... L - 1.
        std::vector<arma::vec> M;
        for (int t = b; t < L; ++t) {
            if (t == 0) {
                arma::vec m0 = x;
                for (auto& value : m0)
                    if (!finite(value)) value = u;
                M.push_back(m0);
            } else {
                const auto& sel = rowSel[t - 1];
                arma::vec mt(clusterCount[t - 1]);
                for (arma::uword l = 0; l < mt.n_elem; ++l) {
                    const arma::uvec rows = sel[l];
                    const double mean = finiteMean(x(rows));
                    mt[l] = std::isnan(mean) ? u : mean;
                }
                M.push_back(mt);
            }
        }
        const int r = L - b;
        std::vector<double> n(r);
        for (int i = 0; i < r - 1; ++i)
            n[i] = static_cast<double>(unitCluster[b + i].n_elem) / static_cast<double>(clusterCount[b + i]);
        n[r - 1] = static_cast<double>(clusterCount[L - 2]);
        const auto product = [&](int from, int to) {  // n[from] * ... * n[to - 1]
            double p = 1.0;
            for (int k = from; k < to; ++k) p *= n[k];
            return p;
        };
        std::vector<double> MS(r);
        for (int i = 0; i < r; ++i) {
            double ss = 0.0;
            if (i < r - 1) {
                const arma::vec& upper = M[i + 1];
                const arma::uvec& toCluster = unitCluster[b + i];
                for (arma::uword k = 0; k < M[i].n_elem; ++k) {
                    const double d = M[i][k] - upper[toCluster[k]];
                    ss += d * d;
                }
            } else {
                for (const double value : M[i]) ss += (value - u) * (value - u);
            }
            ss *= product(0, i);
            MS[i] = i < r - 1 ? ss / ((n[i] - 1.0) * product(i + 1, r)) : ss / (n[r - 1] - 1.0);
        }
        // A level with one cluster has no between-cluster mean square: the
        // variable cannot vary between its clusters, and its component is
        // left out of the total.
        const auto single = [&](int i) { return clusterCount[b + i - 1] < 2; };
        std::vector<double> V(r, 0.0);
        V[0] = MS[0];
        double total = MS[0];
        for (int i = 1; i < r; ++i) {
            V[i] = (MS[i] - MS[i - 1]) / product(0, i);
            if (!single(i)) total += V[i];
        }
        startVariances[j] = V;
        const bool groupCentred = v->centered() == telvo::data::center::group;
        // Each level is screened on its own share. A predictor model chains
        // its levels from the bottom up, so a level with a small share stays
        // (with a small variance) while a level above it is kept: only the
        // run of levels at the top whose shares are all small is dropped.
        int dropFrom = r;
        for (int i = r - 1; i >= 1; --i) {
            if (single(i)) {
                // Group-mean centring centres within the clusters of the
                // level right above the variable's own: over one cluster
                // their mean is one value, which the grand mean cannot be
                // told from. A one-cluster level further up only loses the
                // variable's part there, as does a level that latent cluster
                // means of other levels reach through (a latent mean of the
                // one-cluster level itself is refused with the outcome models
                // that name it).
                if (groupCentred && i == 1) {
                    const std::size_t k = static_cast<std::size_t>(b + i - 1);
                    const std::string& id = idNames.at(k);
                    std::ostringstream value;
                    value << data(0, levelIds[k]);
                    throw telvo::error("ERROR: The CLUSTERID variable '" + id + "' has one cluster (" + id + " = " +
                                       value.str() + " in every case):\n       the cluster means that CENTER: "
                                       "groupmean centres '" + v->name + "' on cannot be\n       estimated at its "
                                       "level. Please use data with more clusters, or leave\n       '" + v->name +
                                       "' out of CENTER: groupmean and '" + id +
                                       "' out of CLUSTERID: one cluster\n       adds no level.");
                }
                dropFrom = i;
                continue;
            }
            const double s = V[i] / total;
            if (!(s <= iccCutoff)) break;  // a share that is not a number drops nothing
            if (s != 0.0 && (groupCentred || !v->means.empty())) break;
            dropFrom = i;
        }
        for (int i = 1; i < r; ++i)
            if (groupCentred && !single(i) && V[i] / total == 0.0 && 0.0 <= iccCutoff)
                throw telvo::error("ERROR: Cannot group mean center the variable \"" + v->name +
                                   "\".\n       The variable has no higher-level variability.\n");
        dropFromOf[j] = dropFrom;
    }
    // The dummy codes of a nominal variable are one variable, drawn by one
    // predictor model with one covariance matrix per level: a level stays for
    // all of them when any of them keeps it, and goes for all of them only
    // when each of them loses it. Screened apart, the other variables'
    // models would read a level component that the nominal model never draws.
    for (arma::uword j = 0; j < P;) {
        const arma::uword width = owner[j]->getIndex().size();
        int keep = 0;
        for (arma::uword k = j; k < j + width; ++k) keep = std::max(keep, dropFromOf[k]);
        for (arma::uword k = j; k < j + width; ++k) {
            const int b = covLevel[k];
            if (b >= L - 1) continue;
            for (int i = keep; i < L - b; ++i) {
                levelKeep[b + i - 1][k] = 0;
                startVariances[k][i] = 0.0;
            }
        }
        j += width;
    }
}

// One predictor model per covariate-list variable that is not fixed and is
// continuous, latent, ordinal or nominal. Its component at each level regresses
// on the level components of the other covariates that reach that level: the
// modelled lower-level covariates' latent components and the fixed covariates
// of that level. An outcome with latent cluster means gets a model without
// predictors, whose values its outcome model supplies.
void Mcmc::buildPredictorModels(const telvo::VariableList::variable_vec& covList, const arma::mat& X,
                                std::size_t outcomeMeans) {
    const int L = nLevels;
    // The positions of the covariates proper, in front of the outcomes with
    // latent means.
    arma::uword covariates = 0;
    for (std::size_t k = 0; k + outcomeMeans < covList.size(); ++k) covariates += covList[k]->getIndex().size();
    arma::uword q = 0;
    for (const auto& v : covList) {
        const arma::uword width = v->getIndex().size();
        const arma::uword first = q;
        q += width;
        if (v->fixed() || !modelledType(v->kind)) continue;
        if (!sampWeights.perLevel.empty())
            throw telvo::error(
                "ERROR: Unspecified predictor models are not supported with sampling weights.\n"
                "       Specify the models directly via the sequential approach\n"
                "       in the MODEL command. See the User Guide for example.");
        const int b = covLevel[first];
        const bool isOutcome = v->usage() == telvo::data::usage::outcome;
        // Whether the variable keeps a component at bottom level t.
        const auto hasComponent = [&](int t) { return t == b || levelKeep[t - 1][first] == 1; };

        std::vector<arma::uvec> xInd;
        for (int t = b; t < L; ++t) {
            std::vector<arma::uword> set;
            if (!isOutcome && hasComponent(t))
                for (arma::uword c = 0; c < covariates; ++c) {
                    if (c >= first && c < first + width) continue;
                    if (covLevel[c] > t) continue;
                    if (t > 0 && levelKeep[t - 1][c] != 1) continue;
                    if (covFixed[c] && covLevel[c] != t) continue;
                    set.push_back(c);
                }
            xInd.emplace_back(set);
        }

        // The variable's values at its own level: cluster means of its
        // columns, step by step up to its level (a plain mean, so a cluster
        // with a missing member value is missing).
        arma::mat values = X.cols(first, first + width - 1);
        for (int s = 0; s < b; ++s) {
            arma::mat upper(clusterCount[s], width);
            for (arma::uword j = 0; j < upper.n_rows; ++j)
                upper.row(j) = arma::mean(values.rows(arma::uvec(unitSel[s][j])), 0);
            values = std::move(upper);
        }
        std::vector<arma::uword> missing;
        for (arma::uword r = 0; r < values.n_rows; ++r)
            if (!finite(values(r, 0))) missing.push_back(r);
        if (v->kind == telvo::data::type::continuous) {
            const double centre = finiteMean(values.col(0));
            for (const auto r : missing) values(r, 0) = centre + rng->normal(rng->engine);
        } else if (isOutcome && v->kind == telvo::data::type::ordinal && missing.size() < values.n_rows) {
            // The outcome model imputes an ordinal outcome, so its predictor
            // model sees every row as observed: a missing row starts in the
            // median observed category, so that the predictor model counts
            // the outcome model's categories and no other.
            arma::vec observed = values.col(0);
            observed = arma::sort(observed.elem(arma::find_finite(observed)));
            const double median = observed(observed.n_elem / 2);
            for (const auto r : missing) values.row(r).fill(median);
        } else {
            for (const auto r : missing) values.row(r).zeros();
        }
        const arma::uvec missingRows = isOutcome ? arma::uvec() : arma::uvec(missing);

        std::vector<const std::uint32_t*> counts;
        std::vector<const arma::uvec*> clusterOf;
        std::vector<const estimator::cluster::selector*> selectors;
        std::vector<const arma::uvec*> expandRows;
        for (int t = b; t < L; ++t) {
            if (!hasComponent(t)) continue;
            if (t + 1 < L) {
                counts.push_back(&clusterCount[t]);
                clusterOf.push_back(&unitCluster[t]);
                selectors.push_back(&unitSel[t]);
            }
            expandRows.push_back(&rowCluster[t]);
        }
        std::vector<bool> flags{false};
        for (int t = b; t + 1 < L; ++t) flags.push_back(levelKeep[t][first] == 0);

        const arma::uvec positions = arma::regspace<arma::uvec>(first, first + width - 1);
        const auto columns = v->getIndex();
        const arma::uvec dataInd = arma::conv_to<arma::uvec>::from(columns);
        const unsigned levels = static_cast<unsigned>(L);
        const std::vector<double>& start = startVariances[first];
        switch (v->kind) {
            case telvo::data::type::ordinal:
                predictors.push_back(std::make_unique<OneVarOrdinal>(values, missingRows, positions, xInd, rng, counts,
                                                                     clusterOf, selectors, levels, 1, dataInd,
                                                                     expandRows, flags, predictorPrior, start));
                break;
            case telvo::data::type::nominal:
                predictors.push_back(std::make_unique<OneVarNominal>(
                    values, missingRows, positions, xInd, rng, counts, clusterOf, selectors, levels,
                    static_cast<int>(telvo::data::variable::index(v)) + 3, dataInd, expandRows, flags,
                    predictorPrior, start));
                break;
            default:
                predictors.push_back(std::make_unique<OneVar>(values, missingRows, positions, xInd, rng, counts,
                                                              clusterOf, selectors, levels, 0, dataInd, expandRows,
                                                              flags, predictorPrior, start));
                break;
        }
    }
}

// The fixed covariates' components never change: a component regressed on
// fixed covariates alone forms their cross products once.
void Mcmc::holdFixedPredictors() {
    for (const auto& model : predictors)
        for (unsigned n = 0; n < model->xInd.size(); ++n) {
            bool held = true;
            for (const auto q : model->xInd[n]) held = held && q < covFixed.size() && covFixed[q];
            if (held) model->holdPredictors(n);
        }
}

// The level components of the fixed covariates at bottom level k, one column
// per fixed covariate in position order: their values minus the grand mean at
// their own level, read at each cluster's first row; zero at other levels.
std::shared_ptr<const arma::mat> Mcmc::fixedLevelData(const std::int32_t& k, const arma::uword& rows) const {
    arma::uword count = 0;
    for (const auto fixed : covFixed) count += fixed ? 1 : 0;
    auto components = std::make_shared<arma::mat>(rows, count, arma::fill::zeros);
    arma::uword slot = 0;
    for (arma::uword q = 0; q < covCols.size(); ++q) {
        if (!covFixed[q]) continue;
        const arma::uword at = slot++;
        if (covLevel[q] != k) continue;
        const double* x = data.colptr(covCols[q]);
        const double mean = arma::mean(data.col(covCols[q]));
        double* out = components->colptr(at);
        if (k == 0) {
            for (arma::uword r = 0; r < rows; ++r) out[r] = x[r] - mean;
        } else {
            const arma::uvec& first = firstRow[k];
            for (arma::uword r = 0; r < rows; ++r) out[r] = x[first[r]] - mean;
        }
    }
    return components;
}

void Mcmc::addOutcomes(const telvo::VariableList& vars, const telvo::ModelList& models, int* priors) {
    if (models.models.empty()) return;
    outcomePriors[0] = priors[0];
    outcomePriors[1] = priors[1];
    auto links = centreCovariates(vars, models);
    // Counted on the models as written, before any model is built, so that
    // the run stops at once where the clusters cannot carry a model.
    refuseClusterCoefficients(models, vars, clusterCount, outcomePriors[1]);

    // The missing-data indicator models must see which covariate values are
    // missing: their columns hold the observed values, with the missing
    // cells, while the outcome set is built, and the start imputations again
    // afterwards.
    const std::vector<std::uint32_t> swapped = indicatorCovariates(models);
    const arma::uvec swapCols = arma::conv_to<arma::uvec>::from(swapped);
    arma::mat starts;
    if (!swapped.empty()) {
        starts = data.cols(swapCols);
        data.cols(swapCols) = observed->cols(swapCols);
    }
    // The outcome set builds every model, label value and defined expression
    // afresh from the list, so each chain owns its own expression state.
    estimator.reset();
    auto built = std::make_unique<Outcomes>(this, models, data, rng, outcomePriors);
    Outcomes& outcomes = *built;
    estimator = std::move(built);
    if (!swapped.empty()) data.cols(swapCols) = starts;

    for (auto& [position, link] : links) {
        // The outcome model owns the link once it has taken it.
        outcomes.linkVariables({{position, link.get()}});
        link.release();
    }
}

std::vector<std::uint32_t> Mcmc::indicatorCovariates(const telvo::ModelList& models) const {
    std::vector<std::uint32_t> columns;
    for (const telvo::Model& m : models.models) {
        bool taken = false;
        bool decided = false;
        for (const auto& term : m.outcomes) {
            if (term.termType == telvo::model::missing) {
                taken = true;
                decided = true;
                break;
            }
            if (term.termType == telvo::model::variance) {
                decided = true;
                break;
            }
        }
        if (!decided && !m.outcomes.empty() && m.outcomes.front().variable) {
            taken = m.outcomes.front().variable->kind == telvo::data::type::missing_indicator;
            for (const auto& term : m.outcomes)
                if (term.variable && term.variable->kind == telvo::data::type::continuous) taken = false;
        }
        if (!taken) continue;
        for (const auto& term : m.outcomes) {
            if (!term.variable || term.variable->usage() != telvo::data::usage::covariate) continue;
            for (const auto c : term.variable->getIndex())
                if (c < observed->n_cols && std::find(columns.begin(), columns.end(), c) == columns.end())
                    columns.push_back(c);
        }
    }
    return columns;
}

namespace {

// The position in the model list of the first model whose outcome terms
// (plain or phantom) name the variable; -1 when none does.
int outcomeModelOf(const telvo::ModelList& models, const std::shared_ptr<telvo::data::variable>& v) {
    for (std::size_t i = 0; i < models.models.size(); ++i)
        for (const auto& term : models.models[i].outcomes) {
            if (term.termType != telvo::model::plain && term.termType != telvo::model::phantom) continue;
            if (term.variable && (term.variable == v || telvo::sameName(term.variable->name, v->name)))
                return static_cast<int>(i);
        }
    return -1;
}

}  // namespace

// A latent cluster mean over one cluster is one value, which the intercept
// cannot be told from, and one at a level that the screen dropped (the
// variable does not vary between its clusters) has no draws. A model term
// that names the latent means of v at such a level (x.mean[d], or x.mean,
// which stands for those of every level) is refused, naming the term as
// written; the means of the other levels are estimated as usual. The model
// has means at its lowest `kept` columns of v's mean columns.
void Mcmc::refuseMeansWithoutLevel(const std::shared_ptr<telvo::data::variable>& v, const telvo::ModelList& models,
                                   arma::uword kept) const {
    if (v->means.empty()) return;
    const int b = nLevels - 1 - static_cast<int>(v->level);
    const std::size_t perIdentifier = v->means.size() / std::max<std::size_t>(v->identifiers.size(), 1);
    for (std::size_t j = 0; j < v->identifiers.size(); ++j) {
        const std::size_t k = static_cast<std::size_t>(b) + j;
        const bool oneCluster = k < clusterCount.size() && clusterCount[k] < 2;
        if (!oneCluster && j * perIdentifier < kept) continue;
        const std::uint32_t column = v->means[j * perIdentifier];
        for (const telvo::Model& m : models.models)
            for (const telvo::model::anyVariable& t : m.subset(telvo::model::mean, false)) {
                if (!t.variable || t.variable->name != v->name) continue;
                const std::vector<std::uint32_t> named = v->getMeans(t.modifier);
                if (std::find(named.begin(), named.end(), column) == named.end()) continue;
                const telvo::data::variable& id = *v->identifiers[j];
                const std::string term = telvo::data::operator+(t.nameNoModifier(), t.modifier);
                if (!oneCluster)
                    throw telvo::error("ERROR: The latent cluster means of '" + v->name + "' (the term " + term +
                                       ") cannot be estimated\n       at the level of '" + id.name + "': '" +
                                       v->name + "' does not vary between its clusters.\n       Please leave " +
                                       term + " out of the model.");
                std::ostringstream value;
                value << data(0, id.columnIndex);
                std::string remedy;
                if (!t.modifier.empty())
                    remedy = ": one cluster adds no level.";
                else if (v->identifiers.size() == 1)
                    remedy = " and '" + id.name + "' out of CLUSTERID: one cluster adds no level.";
                else
                    remedy = ", or name the means of the other levels alone\n       (" + term + "[" +
                             v->identifiers.front()->name + "]): one cluster adds no level.";
                throw telvo::error("ERROR: The CLUSTERID variable '" + id.name + "' has one cluster (" + id.name +
                                   " = " + value.str() + " in every case):\n       the latent cluster means of '" +
                                   v->name + "' (the term " + term + ") cannot be estimated\n       at its level. "
                                   "Please use data with more clusters, or leave " + term + " out\n       of the "
                                   "model" + remedy);
            }
    }
}

// Fixed covariates enter the outcome models centred as declared: at the grand
// mean, or within the clusters of the level above their own. A modelled
// covariate is centred by its predictor model at every draw; its latent
// cluster means are written into their columns. A covariate at the highest
// level has no cluster to centre within.
std::vector<std::pair<unsigned, std::unique_ptr<estimator::covariate_link>>> Mcmc::centreCovariates(
    const telvo::VariableList& vars, const telvo::ModelList& models) {
    std::vector<std::pair<unsigned, std::unique_ptr<estimator::covariate_link>>> links;
    meanCols.clear();
    std::size_t next = 0;
    for (const auto& v : vars.covarAndOutMeans()) {
        const auto columns = arma::conv_to<arma::uvec>::from(v->getIndex());
        if (v->fixed()) {
            if (v->centered() == telvo::data::center::grand) {
                for (const auto c : columns) data.col(c) -= arma::mean(data.col(c));
            } else if (v->centered() == telvo::data::center::group) {
                if (v->level == 0) throw telvo::error_cwc(v->name);
                const int b = nLevels - 1 - static_cast<int>(v->level);
                const auto& sel = rowSel[b];
                for (const auto c : columns) {
                    // Every row is in one cluster, so the column read once
                    // holds each cluster's values as they were before its
                    // centring (a copy per cluster made this quadratic).
                    const arma::vec values = data.col(c);
                    for (arma::uword l = 0; l < clusterCount[b]; ++l) {
                        const arma::uvec rows = sel[l];
                        if (rows.n_elem == 0) continue;
                        data.submat(rows, arma::uvec{c}) -= arma::mean(values(rows));
                    }
                }
            }
            continue;
        }
        if (!modelledType(v->kind)) continue;
        const std::size_t index = next++;
        Variable& model = *predictors.at(index);

        if (v->centered() == telvo::data::center::grand) {
            model.varCentered = telvo::lm::cgm;
            data.cols(model.dataInd) = model.data();
        } else if (v->centered() == telvo::data::center::group) {
            if (v->level == 0) throw telvo::error_cwc(v->name);
            model.varCentered = telvo::lm::cwc;
            data.cols(model.dataInd) = model.data();
        }

        switch (v->centeredMeans()) {
            case telvo::data::center::group:
                // A latent mean centred within its cluster needs a level above it.
                if (model.nLvl < 2) throw telvo::error_cwc_mean(v->name);
                model.clmCentered = telvo::lm::cwc;
                break;
            case telvo::data::center::grand:
                model.clmCentered = telvo::lm::cgm;
                break;
            default:
                model.clmCentered = v->means.empty() ? telvo::lm::none : telvo::lm::noc;
                break;
        }
        arma::uvec means = arma::conv_to<arma::uvec>::from(v->getMeans(telvo::data::modifier()));
        if (means.empty()) {
            if (model.clmCentered != telvo::lm::none) throw telvo::error_no_mean(v->name);
        } else {
            const arma::mat latent = model.latentMeans();
            refuseMeansWithoutLevel(v, models, latent.n_cols);
            if (latent.is_empty())
                throw telvo::error("ERROR: Variable '" + v->name + "' cannot estimate a cluster mean.");
            // The model has latent means at the levels that the screen kept,
            // the lowest ones above the variable's own; the columns of a
            // dropped level stay 0, and no model term reads them.
            if (latent.n_cols < means.n_elem) means = means.head(latent.n_cols);
            data.cols(means) = latent;
        }
        meanCols.push_back(means);

        if (v->usage() == telvo::data::usage::outcome) {
            const int position = outcomeModelOf(models, v);
            if (position < 0) continue;
            auto link = std::make_unique<estimator::covariate_link>();
            link->setScore = model.setScoreFunction();
            link->derived = model.dataFunction();
            link->source = telvo::data::variable::index(v);
            if (v->centered() != telvo::data::center::none) {
                link->target = v->getIndex().front();
                link->hasTarget = true;
            } else {
                link->target = static_cast<std::uint32_t>(-1);
                link->hasTarget = false;
            }
            // The outcome model's accepted thresholds are the predictor
            // model's too, so both cut the latent scale alike.
            if (auto* ordinal = dynamic_cast<OneVarOrdinal*>(&model)) {
                auto* lowest = dynamic_cast<OrdComponent*>(ordinal->components.front().get());
                if (lowest != nullptr)
                    link->setThresholds = [lowest](const arma::mat& t) { lowest->setThresholds(t); };
            }
            links.emplace_back(static_cast<unsigned>(position), std::move(link));
        }
    }
    return links;
}

void Mcmc::computeSimple() {
    for (auto& group : simple)
        for (auto& request : group.slopes) request.compute();
}

arma::vec Mcmc::simpleEstimates() const {
    arma::uword n = 0;
    for (const auto& group : simple) n += 2 * group.slopes.size();
    arma::vec out(n);
    arma::uword k = 0;
    for (const auto& group : simple)
        for (const auto& request : group.slopes) {
            out[k++] = request.intercept;
            out[k++] = request.slope;
        }
    return out;
}

// One iteration. The outcome set draws first; then the predictor models in
// four passes (level components bottom-up, grand means, parameters, missing
// values), every pass in model order, so a model's draw at a level sees the
// components that earlier models drew at that level in the same pass. The
// level-matrix blocks handed to a model alias `levelData` when its columns
// are one run of the chain's own or of the shared fixed components, and are
// gathered copies otherwise; every result is scattered back into the chain's
// own components or `data` after the draw that made it.
void Mcmc::oneRep() {
    if (estimator) estimator->draw(data);
    if (predictors.empty()) return;
    const std::size_t L = static_cast<std::size_t>(nLevels);
    const bool outcomes = static_cast<bool>(estimator);

    for (std::size_t l = 0; l < L; ++l)
        for (std::size_t i = 0; i < predictors.size(); ++i) {
            Variable& p = *predictors[i];
            const std::size_t b = p.mLvl;
            if (b < l) {
                const unsigned n = static_cast<unsigned>(l - b);
                if (!p.isDeviation(n)) continue;
                const arma::mat A = levelData[l].columns(p.xInd[n]);
                const arma::mat B = levelData[l - 1].columns(p.xInd[n - 1]);
                const bool withinFirst = p.varCentered == telvo::lm::cwc && n == 1;
                if (outcomes && (p.clmCentered != telvo::lm::none || withinFirst)) {
                    p.drawComponent(*estimator, data, meanCols[i], n, A, B);
                    // A value centred within its cluster moves with the cluster's mean.
                    if (withinFirst) data.cols(p.dataInd) = p.data();
                } else {
                    p.drawComponent(n, A, B);
                }
                levelData[l].set(p.yInd, p.deviation(n));
                levelData[l - 1].set(p.yInd, p.deviation(n - 1));
                if (outcomes && p.clmCentered != telvo::lm::none) data.cols(meanCols[i]) = p.latentMeans();
            } else if (b == l && p.type >= 1) {
                // The latent responses of an ordinal or nominal variable.
                p.drawComponent(levelData[l].columns(p.xInd[0]));
                levelData[l].set(p.yInd, p.deviation(0));
            }
        }

    for (std::size_t i = 0; i < predictors.size(); ++i) {
        Variable& p = *predictors[i];
        const unsigned g = p.grandMeanLevel();
        const unsigned n = g - p.mLvl;
        const arma::mat A = levelData[g].columns(p.xInd[n]);
        const bool centredMeans = p.clmCentered == telvo::lm::cgm || p.clmCentered == telvo::lm::cwc;
        if (outcomes && (p.varCentered == telvo::lm::cgm || centredMeans)) {
            // The grand mean enters the centred values the outcome models see.
            p.drawGrandMean(*estimator, A, data, meanCols[i]);
            data.cols(p.dataInd) = p.data();
        } else {
            p.drawGrandMean(A);
        }
        levelData[g].set(p.yInd, p.deviation(n));
        if (outcomes && centredMeans) data.cols(meanCols[i]) = p.latentMeans();
    }

    for (std::size_t l = 0; l < L; ++l)
        for (const auto& model : predictors) {
            if (model->mLvl > l) continue;
            const unsigned n = static_cast<unsigned>(l - model->mLvl);
            if (model->isDeviation(n)) model->drawParam(n, levelData[l].columns(model->xInd[n]));
        }

    for (const auto& model : predictors) {
        Variable& p = *model;
        const arma::mat A = levelData[p.mLvl].columns(p.xInd[0]);
        if (outcomes) {
            p.drawImputation(*estimator, data, A);
        } else {
            p.drawImputation(A);
        }
        // Only the imputed cells move; a model that cannot write them alone
        // has its whole columns written.
        if (p.isMissing && !p.writeImputed(levelData[p.mLvl], data, outcomes)) {
            levelData[p.mLvl].set(p.yInd, p.deviation(0));
            data.cols(p.dataInd) = p.data();
        }
    }
}

void Mcmc::tune() const {
    if (estimator) estimator->tune();
    // Without an outcome set the predictor models draw by Gibbs steps only.
    for (const auto& model : predictors) model->tune(static_cast<bool>(estimator));
}

void Mcmc::tune_check() const {
    if (estimator) estimator->tune_check();
    for (const auto& model : predictors) model->tuneResults().check();
}

namespace {

template <class Test>
bool anyRecord(Estimator* estimator, const std::vector<std::unique_ptr<Variable>>& predictors, Test test) {
    if (estimator != nullptr)
        for (const auto& list : estimator->acceptance())
            for (const auto& record : list.results)
                if (test(record)) return true;
    for (const auto& model : predictors)
        for (const auto& record : model->tuneResults().results)
            if (test(record)) return true;
    return false;
}

void appendRows(arma::mat& total, const arma::mat& part) {
    total = total.n_rows == 0 && total.n_cols != part.n_cols ? part : arma::mat(arma::join_cols(total, part));
}

}  // namespace

bool Mcmc::hasTuningInfo() const {
    return anyRecord(estimator.get(), predictors, [](const tune_obj& r) { return r.tried > 0; });
}

bool Mcmc::tune_warning() const {
    return anyRecord(estimator.get(), predictors, [](const tune_obj& r) { return r.fails(); });
}

arma::mat Mcmc::getData(const bool& latent, const bool& predicted, const bool& residual) {
    // Every cell that a chain imputes is written whole-column or row by row
    // over all rows, so the copy of the data as read needs no other reset.
    arma::mat out = *observed;
    if (estimator) {
        const arma::uvec outcomes = estimator->indicators();
        for (const auto col : outcomes)
            if (col < out.n_cols) out.col(col) = data.col(col);
        estimator->categorize_nominal(out, data);
    }
    std::size_t nominalNumber = 0;
    for (const auto& model : predictors) {
        const Variable& p = *model;
        if (p.nominal) {
            const std::size_t k = nominalNumber++;
            if (!p.isMissing) continue;
            // The dummy codes back to the category value: row r of the codes
            // times (1, 2, ...) is the category's index, 0 the reference.
            const arma::mat codes = p.uncenteredData();
            const arma::vec index = codes * arma::regspace<arma::vec>(1, static_cast<double>(codes.n_cols));
            const arma::vec& categories = nominalValues[k];
            const std::uint32_t column = nominalCols[k];
            if (column >= out.n_cols) continue;
            for (arma::uword r = 0; r < index.n_elem; ++r) {
                const double x = index[r];
                const arma::uword c = finite(x) && x > 0.0 ? static_cast<arma::uword>(x) : 0;
                if (c < categories.n_elem) out(r, column) = categories[c];
            }
        } else if (p.isMissing) {
            const arma::mat values = p.uncenteredData();
            for (arma::uword j = 0; j < p.dataInd.n_elem; ++j)
                if (p.dataInd[j] < out.n_cols) out.col(p.dataInd[j]) = values.col(j);
        }
    }
    if (estimator) out = arma::join_rows(out, estimator->lagged(data));
    if (latent) {
        const arma::mat l = getLatent();
        if (l.n_elem > 0) out = arma::join_rows(out, l);
    }
    if (estimator) {
        if (residual) out = arma::join_rows(out, estimator->residual(data));
        if (predicted) out = arma::join_rows(out, estimator->predicted(data));
        if (estimator->n_defines() != 0) out = arma::join_rows(out, estimator->defines(data));
    }
    return out;
}

arma::mat Mcmc::getData() { return getData(false, false, false); }

arma::vec Mcmc::getParams() const {
    arma::vec out = estimator ? estimator->params(data) : arma::vec();
    for (const auto& model : predictors) out = arma::join_cols(out, model->params());
    return out;
}

bool Mcmc::drawnParametersFinite() const {
    if (estimator && !estimator->params().is_finite()) return false;
    for (const auto& model : predictors)
        if (!model->params().is_finite()) return false;
    return true;
}

namespace {

// The predictor model of a variable: found by its first data column, or a
// nominal model by its variable's own column.
const Variable* predictorOf(const std::vector<std::unique_ptr<Variable>>& predictors, const unsigned& column) {
    for (const auto& model : predictors)
        if ((!model->dataInd.is_empty() && model->dataInd[0] == column) ||
            model->type == static_cast<std::int32_t>(column) + 3)
            return model.get();
    return nullptr;
}

}  // namespace

arma::vec Mcmc::getParams(const unsigned& column) const {
    const Variable* model = predictorOf(predictors, column);
    return model ? model->params() : arma::vec();
}

arma::mat Mcmc::getLatent() const {
    arma::mat out = estimator ? estimator->latent(data) : arma::mat();
    for (const auto& model : predictors) {
        const arma::mat l = model->getLatent();
        if (l.n_elem > 0) out = out.n_elem == 0 ? l : arma::mat(arma::join_rows(out, l));
    }
    return out;
}

const arma::cube& Mcmc::getLikelihoods() const {
    static const arma::cube none;
    if (!estimator || !sampWeights.perLevel.empty()) return none;
    return estimator->likelihood(data);
}

arma::mat Mcmc::getDescriptives() const {
    // The summaries come in the same order at every call, so the n-th one
    // keeps its sorted unchanging values in the n-th slot.
    std::size_t call = 0;
    const auto summarize = [&](const arma::mat& m) {
        if (call == descriptiveRows.size()) descriptiveRows.emplace_back(descr_cols);
        return descriptiveRows[call++].summarize(m);
    };
    arma::mat out = estimator ? estimator->descriptives(data, summarize) : arma::mat(0, descr_cols_size);
    for (const auto& model : predictors) appendRows(out, summarize(model->uncenteredLevelData().t()));
    // The fixed covariates never change, so their rows are summarised once.
    if (!fixedDescriptives) {
        arma::mat fixedRows(0, descr_cols_size);
        for (arma::uword q = 0; q < covCols.size(); ++q) {
            if (!covFixed[q]) continue;
            arma::rowvec values = data.col(covCols[q]).t();
            if (covLevel[q] != 0) {
                const arma::uvec rows = firstRow[covLevel[q]];
                values = values.cols(rows);
            }
            appendRows(fixedRows, telvo::Summary::summarize(values, descr_cols));
        }
        fixedDescriptives = std::move(fixedRows);
    }
    appendRows(out, *fixedDescriptives);
    return out;
}

arma::mat Mcmc::getCorrelations() const {
    if (!estimator) return arma::mat(0, 1);
    return estimator->correlations(data);
}

unsigned Mcmc::getTotalParams() const {
    return (estimator ? estimator->n_params(data) : 0) + getCovariateModelNumParams();
}

unsigned Mcmc::getTotalParams(const unsigned& column) const {
    const Variable* model = predictorOf(predictors, column);
    return model ? model->numParams() : 0;
}

unsigned Mcmc::getCovariateModelNumParams() const {
    unsigned n = 0;
    for (const auto& model : predictors) n += model->numParams();
    return n;
}

unsigned Mcmc::getCovariateEstimatedNParams() const {
    unsigned n = 0;
    for (const auto& model : predictors) n += model->n_estimated();
    return n;
}

unsigned Mcmc::getNumberCorrelations() const { return estimator ? estimator->n_correlations() : 0; }

}  // namespace telvo::sem
