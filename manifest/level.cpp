/*
 * Builds the imputation models of one level and runs them in a fixed order in each sweep. The
 * constructor finds the incomplete columns while their missing cells are still non-finite in MI's
 * levelStore, makes one model per variable and lays out the mean columns it reads and owns. oneRep
 * then passes the level's matrix from model to model, so a model gets it as the earlier ones left
 * it. Positions run through vars, ordVars and nomVars in that order, and ownMeanCols and
 * meanPredictorCols are indexed the same way.
 */
#include "manifest/level.hpp"

#include "app/error.hpp"
#include "manifest/mi.hpp"

namespace telvo::manifest {

namespace {

// The distinct values of a column, ascending, each with its rows.
void clustersOf(const arma::vec& ids, ClusterRows& rows, std::int32_t& count) {
    rows = groupRows(ids);
    count = static_cast<std::int32_t>(rows.size());
}

}  // namespace

Level::Level(MI& m, int index, const arma::mat& identifiers) : mi(&m) {
    levelNumber = index + 1;
    levelsAbove = static_cast<std::int32_t>(mi->idCols.n_elem) - index;
    tuneCount = 0;
    nRows = static_cast<std::int32_t>(mi->levelStore.levelMatrix(levelNumber).n_rows);
    clusterRows.resize(identifiers.n_cols);
    clusterCounts.resize(identifiers.n_cols);
    for (arma::uword c = 0; c < identifiers.n_cols; ++c) clustersOf(identifiers.col(c), clusterRows[c], clusterCounts[c]);

    // The incomplete variables of this level, in working-column order; the
    // dummy columns of a nominal variable form one variable.
    struct Recorded {
        arma::Col<std::int32_t> own;
        arma::uvec missing, observed;
        std::int32_t kind;
    };
    std::vector<Recorded> recorded;
    std::vector<std::int32_t> nominalKinds;
    const arma::uword C = mi->kinds.n_elem;
    for (arma::uword j = 0; j < C; ++j) {
        if (mi->columnLevels(j) != levelNumber) continue;
        const arma::vec column = mi->levelStore.col(static_cast<int>(j), levelNumber);
        const arma::uvec missing = arma::find_nonfinite(column);
        if (missing.is_empty()) continue;
        const arma::uvec observed = arma::find_finite(column);
        const std::int32_t K = mi->kinds(j);
        if (K <= 1) {
            recorded.push_back({arma::Col<std::int32_t>{static_cast<std::int32_t>(j)}, missing, observed, K});
        } else {
            // The first dummy column gathers the whole set and later ones with the same code are
            // skipped: kinds {0, 0, 4, 4, 1} with columns 2 and 3 incomplete give one record with
            // own = {2, 3}. The missing rows are taken from that first column alone.
            bool seen = false;
            for (const auto k : nominalKinds) seen = seen || k == K;
            if (seen) continue;
            nominalKinds.push_back(K);
            arma::Col<std::int32_t> own = arma::conv_to<arma::Col<std::int32_t>>::from(arma::find(mi->kinds == K));
            recorded.push_back({own, missing, observed, K});
        }
    }

    // One random intercept per level above (the engine has no random slopes).
    const std::int32_t L = mi->L;
    // Builds one list of working columns per level above, each beginning with the constant column
    // 0. A column flagged in slopes joins only when its own level is at most mLevel. Level 1 of
    // three gives two lists, for mLevel 1 and 2.
    auto zLists = [&](const Recorded& v) {
        std::vector<arma::uvec> lists;
        for (std::int32_t mLevel = levelNumber; mLevel <= L - 1; ++mLevel) {
            std::vector<arma::uword> list{0};
            // slopes leaves out the constant column, so its indices are one below the working
            // columns. own(0) is at least 1 because the constant is never missing.
            const auto row = static_cast<arma::uword>(v.own(0)) - 1;
            for (arma::uword p = 0; p < mi->slopes.n_cols; ++p)
                if (mi->slopes(row, p) == 1 && mi->columnLevels(p + 1) <= mLevel) list.push_back(p + 1);
            lists.push_back(arma::uvec(list));
        }
        return lists;
    };
    const bool hevFlag = levelsAbove == 1 && mi->hev;
    telvo::Random* rng = mi->rng.get();
    for (const auto& v : recorded)
        if (v.kind == 0) vars.emplace_back(*this, *mi, rng, v.missing, v.observed, v.own, zLists(v), hevFlag);
    for (const auto& v : recorded)
        if (v.kind == 1) ordVars.emplace_back(*this, *mi, rng, v.missing, v.observed, v.own, zLists(v), hevFlag);
    for (const auto& v : recorded)
        if (v.kind >= 3) nomVars.emplace_back(*this, *mi, rng, v.missing, v.observed, v.own, zLists(v), hevFlag);

    // setMnVec appends, so back() is the entry of model p; the loop must follow the order of
    // positions for both lists to line up with model().
    if (mi->framework > 0) {
        for (std::int32_t p = 0; p < modelCount(); ++p) {
            setMnVec(arma::conv_to<arma::uvec>::from(model(p).getY()));
            const arma::uvec& cols = meanPredictorCols.back();
            const auto nv = static_cast<std::int32_t>(vars.size()), no = static_cast<std::int32_t>(ordVars.size());
            if (p < nv)
                vars[p].updateBs(cols);
            else if (p < nv + no)
                ordVars[p - nv].updateBs(cols);
            else
                nomVars[p - nv - no].updateBs(cols);
        }
    }
}

std::int32_t Level::modelCount() const {
    return static_cast<std::int32_t>(vars.size() + ordVars.size() + nomVars.size());
}

// With two continuous models and one ordinal one, position 2 is ordVars[0] and position 3 is
// nomVars[0]. There is no range check, so p must be below modelCount().
const Var& Level::model(int p) const {
    const auto nv = static_cast<int>(vars.size()), no = static_cast<int>(ordVars.size());
    if (p < nv) return vars[p];
    if (p < nv + no) return ordVars[p - nv];
    return nomVars[p - nv - no];
}

// Walks the mean columns in the order MI::createMeans lays them out: variable by variable, then
// upwards by level. Code -99 marks the model's own means, -100 an excluded one, and another value
// is the level whose clusters were averaged. Both lists are appended even when empty, which keeps
// one entry per call.
void Level::setMnVec(const arma::uvec& cols) {
    std::vector<arma::sword> codes;
    const std::int32_t L = mi->L;
    for (arma::uword i = 0; i < mi->kinds.n_elem; ++i) {
        const std::int32_t level = mi->columnLevels(i);
        const std::int32_t m = L - level;
        const bool own = arma::any(cols == i);
        for (std::int32_t t = 0; t < m; ++t) {
            if (own)
                codes.push_back(-99);
            else
                codes.push_back(mi->inclusionByVariable[i][t] == 1 ? level + t + 1 : -100);
        }
    }
    std::vector<arma::uword> ownList, predictors;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == -99) ownList.push_back(k);
        // Only means from above this level qualify: of the codes 2 and 3 of a level-1 variable, a
        // level-2 model takes just 3.
        if (codes[k] > levelNumber) predictors.push_back(k);
    }
    ownMeanCols.push_back(arma::uvec(ownList));
    meanPredictorCols.push_back(arma::uvec(predictors));
}

arma::mat Level::updateMeans(const arma::mat& levelMatrix, const arma::uvec& cols) const {
    const arma::uword k = cols.n_elem;
    const auto D = static_cast<arma::uword>(mi->L - levelNumber);
    arma::mat out(levelMatrix.n_rows, k * D, arma::fill::zeros);
    arma::uvec target(k * D);
    for (arma::uword i = 0; i < k; ++i)
        for (arma::uword t = 0; t < D; ++t) target(i * D + t) = i * D + t;
    refreshMeans(levelMatrix, cols, out, target);
    return out;
}

// Entry i * D + t of target is the place in R for column i at the t-th level above; with D = 2 the
// second column starts at target(2). The cluster lists index units of this level, so M and R must
// have this level's rows. At the top level D is 0 and nothing is written.
void Level::refreshMeans(const arma::mat& M, const arma::uvec& cols, arma::mat& R, const arma::uvec& target) const {
    const arma::uword k = cols.n_elem;
    const auto D = static_cast<arma::uword>(mi->L - levelNumber);
    for (arma::uword t = 0; t < D; ++t) {
        for (const arma::uvec& rows : clusterRows[t]) {
            for (arma::uword i = 0; i < k; ++i) {
                const double* column = M.colptr(cols(i));
                double sum = 0.0;
                for (const arma::uword r : rows) sum += column[r];
                const double mean = sum / static_cast<double>(rows.n_elem);
                double* out = R.colptr(target(i * D + t));
                for (const arma::uword r : rows) out[r] = mean;
            }
        }
    }
}

void Level::oneRep() {
    arma::mat& M = mi->levelStore.levelMatrix(levelNumber);
    const bool means = mi->framework > 0 && levelNumber != mi->L;
    arma::mat* R = mi->framework > 0 ? &mi->meanStore.levelMatrix(levelNumber) : nullptr;
    meanCursor = 0;
    // The cursor moves on even when no means are refreshed, so it stays equal to the position of
    // the model being run.
    auto refresh = [&](const Var& v) {
        if (means) refreshMeans(M, arma::conv_to<arma::uvec>::from(v.getY()), *R, ownMeanCols[meanCursor]);
        ++meanCursor;
    };
    for (auto& v : vars) {
        v.oneRep(M, *this);
        refresh(v);
    }
    for (auto& v : ordVars) {
        v.oneRep(M, *this);
        refresh(v);
    }
    for (auto& v : nomVars) {
        v.oneRep(M, *this);
        refresh(v);
    }
    tune();
}

void Level::tune() {
    ++tuneCount;
    if (mi->tuneMode == 0 || tuneCount < 50) return;
    tuneCount = 0;
    for (auto& v : ordVars) {
        if (v.getTCount() <= 1) continue;
        const double rate = v.getDY() / 50.0;
        double& step = v.step();
        // The step grows when the rate is above 0.45 and shrinks below 0.25, by a factor while it
        // is under 2 and by 0.5 from 2 upwards. A count of 30 gives rate 0.6 and moves 0.9 to 1.2;
        // a count of 10 gives 0.2 and moves 3 to 2.5.
        if (mi->tuneMode == 2) {
            if (rate > 0.45)
                step = step < 2.0 ? step * 1.3333333333333333 : step + 0.5;
            else if (rate < 0.25)
                step = step < 2.0 ? step * 0.75 : step - 0.5;
        }
        if (step < 0.0) throw telvo::error_debug("Tuning Failed!");
    }
}

arma::Col<std::int32_t> Level::getY() const {
    std::vector<std::int32_t> out;
    for (std::int32_t p = 0; p < modelCount(); ++p)
        for (const auto c : model(p).getY()) out.push_back(c);
    return arma::Col<std::int32_t>(out);
}

// The indices refer to columns of meanStore, not to working columns; a top-level model adds none.
arma::Col<std::int32_t> Level::getYmns() const {
    std::vector<std::int32_t> out;
    for (const auto& cols : ownMeanCols)
        for (const auto c : cols) out.push_back(static_cast<std::int32_t>(c));
    return arma::Col<std::int32_t>(out);
}

arma::vec Level::getParam() const {
    arma::vec out;
    for (std::int32_t p = 0; p < modelCount(); ++p) out = arma::join_cols(out, model(p).getParam());
    return out;
}

std::int32_t Level::getBCount(int p) const {
    return model(p).getBCount();
}

std::int32_t Level::getTCount(int p) const {
    const auto nv = static_cast<int>(vars.size()), no = static_cast<int>(ordVars.size());
    return p >= nv && p < nv + no ? ordVars[p - nv].getTCount() : 0;
}

std::int32_t Level::getNCount(int p) const {
    const auto nv = static_cast<int>(vars.size()), no = static_cast<int>(ordVars.size());
    return p >= nv + no ? static_cast<std::int32_t>(nomVars[p - nv - no].getY().n_elem) : 1;
}

arma::uvec Level::getX(int p) const { return model(p).getX(); }

std::vector<arma::uvec> Level::getZ(int p) const { return model(p).getZ(); }

double Level::getMissingDataRate(int p) const { return model(p).getMissingDataRate(); }

std::vector<std::int32_t> Level::checkMICE() const {
    std::vector<std::int32_t> out;
    if (!mi->mice) return out;
    for (std::int32_t p = 0; p < modelCount(); ++p) {
        const Var& v = model(p);
        if (getBCount(p) >= static_cast<std::int32_t>(v.observedRows().n_elem)) out.push_back(v.getY()(0));
    }
    return out;
}

}  // namespace telvo::manifest
