#include "sem/mcmc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/error.hpp"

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

// The identifier columns of the variable list, level-2 identifier first (the
// largest level code, counted from the top, first).
arma::Col<arma::uword> identifierColumns(const telvo::VariableList& vars) {
    auto ids = vars.subset(telvo::data::type::cluster);
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a->level > b->level; });
    arma::Col<arma::uword> cols(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) cols[k] = telvo::data::variable::index(ids[k]);
    return cols;
}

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
    : rng(std::make_shared<telvo::Random>(stream)), predictorPrior(prior) {
    const auto covList = vars.covarAndOutMeans();
    covCols = telvo::data::convert(covList);
    levelIds = ids;

    std::vector<std::uint32_t> modelCols;
    for (const auto& v : vars.modelvars())
        for (const auto c : v->getIndex()) modelCols.push_back(c);
    missingPatterns.emplace(D.cols(arma::conv_to<arma::uvec>::from(modelCols)));
    nLevels = static_cast<std::int32_t>(levelIds.n_elem) + 1;

    const std::size_t m = vars.outcomeWithMeans().size();
    const auto constants = vars.subset(telvo::data::type::intercept);
    const arma::uword c = constants.empty() ? D.n_cols : telvo::data::variable::index(constants.front());
    imputed = c == 0 ? arma::mat(D.n_rows, 0) : arma::mat(D.cols(0, c - 1));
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

    buildHierarchy(ID);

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

    screenComponents(covList, X, iccCutoff);

    covFixed.reserve(P);
    for (const auto& v : covList) {
        for (std::size_t j = 0; j < v->getIndex().size(); ++j) covFixed.push_back(v->fixed() ? 1 : 0);
        if (!v->fixed() && v->kind == telvo::data::type::nominal) {
            nominalCols.push_back(telvo::data::variable::index(v));
            nominalValues.push_back(arma::vec(v->categories));
        }
    }

    buildPredictorModels(covList);

    levelData.reserve(static_cast<std::size_t>(nLevels));
    levelData.push_back(arma::zeros<arma::mat>(data.n_rows, P));
    for (std::int32_t k = 0; k + 1 < nLevels; ++k) levelData.push_back(arma::zeros<arma::mat>(clusterCount[k], P));
    fixedLevelData();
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
        out.units = static_cast<std::int32_t>(firstRow[i].n_elem);
    }
    return out;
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
// the total variance is at most the cutoff is dropped together with every
// level above it, since a latent cluster mean without variance cannot be drawn.
void Mcmc::screenComponents(const telvo::VariableList::variable_vec& covList, const arma::mat& X,
                            const double& iccCutoff) {
    const arma::uword P = covCols.size();
    startVariances.assign(P, {});
    const int L = nLevels;
    std::vector<std::shared_ptr<telvo::data::variable>> owner;
    owner.reserve(P);
    for (const auto& v : covList)
        for (std::size_t j = 0; j < v->getIndex().size(); ++j) owner.push_back(v);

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
        std::vector<double> V(r, 0.0);
        V[0] = MS[0];
        double total = MS[0];
        for (int i = 1; i < r; ++i) {
            V[i] = (MS[i] - MS[i - 1]) / product(0, i);
            total += V[i];
        }
        startVariances[j] = V;
        const bool groupCentred = v->centered() == telvo::data::center::group;
        for (int i = 1; i < r; ++i) {
            const double s = V[i] / total;
            if (!(s <= iccCutoff)) continue;  // a share that is not a number drops nothing
            if (s == 0.0 && groupCentred)
                throw telvo::error("ERROR: Cannot group mean center the variable \"" + v->name +
                                   "\".\n       The variable has no higher-level variability.\n");
            if (s == 0.0 || (!groupCentred && v->means.empty())) {
                for (int k = b + i - 1; k <= L - 2; ++k) levelKeep[k][j] = 0;
                for (int k = i; k < r; ++k) startVariances[j][k] = 0.0;
                break;
            }
        }
    }
}

void Mcmc::buildPredictorModels(const telvo::VariableList::variable_vec& covList) {
    for (const auto& v : covList) {
        if (v->fixed() || !modelledType(v->kind)) continue;
        if (!sampWeights.perLevel.empty())
            throw telvo::error(
                "ERROR: Unspecified predictor models are not supported with sampling weights.\n"
                "       Specify the models directly via the sequential approach\n"
                "       in the MODEL command. See the User Guide for example.");
        // The single-variable predictor models (imputation of incomplete
        // predictors and latent cluster means) are a later part of the engine.
        throw telvo::error("ERROR: Predictor models are not available yet.\n       Variable '" + v->name +
                           "' needs one; declare it FIXED if it is complete.");
    }
}

// The level components of the fixed covariates do not change: their values
// minus the grand mean, at their own level read at each cluster's first row.
void Mcmc::fixedLevelData() {
    for (arma::uword q = 0; q < covCols.size(); ++q) {
        if (!covFixed[q]) continue;
        const arma::vec x = data.col(covCols[q]);
        const double mean = arma::mean(x);
        const int b = covLevel[q];
        if (b == 0) {
            levelData[0].col(q) = x - mean;
        } else {
            const arma::uvec rows = firstRow[b];
            levelData[b].col(q) = x(rows) - mean;
        }
    }
}

void Mcmc::addOutcomes(const telvo::VariableList& vars, const telvo::ModelList& models, int* priors) {
    if (models.models.empty()) return;
    outcomePriors[0] = priors[0];
    outcomePriors[1] = priors[1];
    centreFixedCovariates(vars);
    // The outcome-set factory (outcome models, lag controllers, constraints)
    // is a later part of the engine.
    throw telvo::error("ERROR: Outcome models are not available yet.");
}

// Fixed covariates enter the outcome models centred as declared: at the grand
// mean, or within the clusters of the level above their own. A covariate at
// the highest level has no cluster to centre within.
void Mcmc::centreFixedCovariates(const telvo::VariableList& vars) {
    for (const auto& v : vars.covarAndOutMeans()) {
        if (!v->fixed()) continue;
        const auto columns = arma::conv_to<arma::uvec>::from(v->getIndex());
        if (v->centered() == telvo::data::center::grand) {
            for (const auto c : columns) data.col(c) -= arma::mean(data.col(c));
        } else if (v->centered() == telvo::data::center::group) {
            if (v->level == 0) throw telvo::error_cwc(v->name);
            const int b = nLevels - 1 - static_cast<int>(v->level);
            const auto& sel = rowSel[b];
            for (const auto c : columns) {
                for (arma::uword l = 0; l < clusterCount[b]; ++l) {
                    const arma::uvec rows = sel[l];
                    if (rows.n_elem == 0) continue;
                    const arma::vec values = data.col(c);
                    data.submat(rows, arma::uvec{c}) -= arma::mean(values(rows));
                }
            }
        }
    }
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

void Mcmc::oneRep() {
    if (estimator) estimator->draw(data);
    // Without predictor models the iteration ends with the outcome set.
}

void Mcmc::tune() const {
    if (estimator) estimator->tune();
}

void Mcmc::tune_check() const {
    if (estimator) estimator->tune_check();
}

bool Mcmc::hasTuningInfo() const {
    if (!estimator) return false;
    for (const auto& list : estimator->acceptance())
        for (const auto& record : list.results)
            if (record.tried > 0) return true;
    return false;
}

bool Mcmc::tune_warning() const {
    if (!estimator) return false;
    for (const auto& list : estimator->acceptance())
        for (const auto& record : list.results)
            if (record.fails()) return true;
    return false;
}

arma::mat Mcmc::getData(const bool& latent, const bool& predicted, const bool& residual) {
    if (estimator) {
        const arma::uvec outcomes = estimator->indicators();
        for (const auto col : outcomes)
            if (col < imputed.n_cols) imputed.col(col) = data.col(col);
        estimator->categorize_nominal(imputed, data);
    }
    arma::mat out = imputed;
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
    if (!estimator) return arma::vec();
    return estimator->params(data);
}

arma::vec Mcmc::getParams(const unsigned&) const {
    // Only predictor models answer for a column.
    return arma::vec();
}

arma::mat Mcmc::getLatent() const {
    if (!estimator) return arma::mat();
    return estimator->latent(data);
}

arma::cube Mcmc::getLikelihoods() const {
    if (!estimator || !sampWeights.perLevel.empty()) return arma::cube();
    return estimator->likelihood(data);
}

arma::mat Mcmc::getDescriptives() const {
    const auto summarize = [](const arma::mat& m) { return telvo::Summary::summarize(m, descr_cols); };
    arma::mat out = estimator ? estimator->descriptives(data, summarize) : arma::mat(0, descr_cols_size);
    for (arma::uword q = 0; q < covCols.size(); ++q) {
        if (!covFixed[q]) continue;
        arma::rowvec values = data.col(covCols[q]).t();
        if (covLevel[q] != 0) {
            const arma::uvec rows = firstRow[covLevel[q]];
            values = values.cols(rows);
        }
        const arma::mat row = summarize(values);
        out = out.n_rows == 0 && out.n_cols != row.n_cols ? row : arma::mat(arma::join_cols(out, row));
    }
    return out;
}

arma::mat Mcmc::getCorrelations() const {
    if (!estimator) return arma::mat(0, 1);
    return estimator->correlations(data);
}

unsigned Mcmc::getTotalParams() const { return estimator ? estimator->n_params(data) : 0; }
unsigned Mcmc::getTotalParams(const unsigned&) const { return 0; }
unsigned Mcmc::getCovariateModelNumParams() const { return 0; }
unsigned Mcmc::getCovariateEstimatedNParams() const { return 0; }
unsigned Mcmc::getNumberCorrelations() const { return estimator ? estimator->n_correlations() : 0; }

}  // namespace telvo::sem
