/*
 * Samples a hierarchical normal model for one variable: level 0 holds its own values, each
 * component above holds the cluster means of the one below, and a scalar grand mean sits on top.
 * The constructor builds the components from the bottom up, and later draws replace their scores
 * through setScore. Imputation, latent means and grand mean each have a Gibbs form and a
 * Metropolis form, the latter scoring trial columns of data through the Estimator and then putting
 * the old columns back. After an accepted move the new columns therefore still have to be written,
 * from data(), latentMeans() or writeImputed(). Score draws end in variances(), which refreshes
 * the standard deviations that sd() and sdLatentMeans() hand out by pointer.
 */
#include "sem/models/predictors/one_var.hpp"

#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/predictors/level_components.hpp"

namespace telvo::sem {

namespace {

// M.rows(rows), copied column by column without the general two-index
// extraction. An index out of range raises the same bounds error.
arma::mat gatherRows(const arma::mat& M, const arma::uvec& rows) {
    // The loop below reads through raw pointers without bounds checks, so a bad index has to be
    // caught here. The emptiness test comes first because max() of an empty vector is itself an
    // error.
    if (!rows.is_empty() && rows.max() >= M.n_rows) return M.rows(rows);
    arma::mat out(rows.n_elem, M.n_cols, arma::fill::none);
    const arma::uword* r = rows.memptr();
    for (arma::uword j = 0; j < M.n_cols; ++j) {
        const double* from = M.colptr(j);
        double* to = out.colptr(j);
        for (arma::uword i = 0; i < rows.n_elem; ++i) to[i] = from[r[i]];
    }
    return out;
}

// The sum of v over `rows`, in two running sums (even and odd positions)
// added at the end: the order in which the library sums a vector, so that the
// total has the same bits as the sum of the gathered values.
double sumAt(const double* v, const arma::uword* rows, arma::uword n) {
    // With n = 5 the even sum takes positions 0, 2 and 4 and the odd sum 1 and 3; the last element
    // of an odd count goes to the even sum. Merging the two into one running sum could change the
    // last bits of the total and so the draws that follow from it.
    double even = 0.0, odd = 0.0;
    arma::uword i = 0;
    for (; i + 1 < n; i += 2) {
        even += v[rows[i]];
        odd += v[rows[i + 1]];
    }
    if (i < n) even += v[rows[i]];
    return even + odd;
}

}  // namespace

OneVar::OneVar(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
               const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
               const std::vector<const std::uint32_t*>& clusterCounts,
               const std::vector<const arma::uvec*>& clusterOf, const std::vector<const selector*>& selectors,
               const unsigned& levels, const int& type, const arma::uvec& dataInd,
               const std::vector<const arma::uvec*>& expandRows, const std::vector<bool>& level,
               const int& prior, const std::vector<double>& start)
    : Variable(!missingRows.is_empty(), level, xInd, yInd, dataInd,
               static_cast<unsigned>(xInd.size()) - 1, levels - static_cast<unsigned>(xInd.size()), false, type),
      rng(std::move(rng)),
      missingRows(missingRows),
      clusterOf(clusterOf),
      clusterCounts(clusterCounts),
      selectors(selectors),
      expandRows(expandRows),
      meanLevel(levels - 1),
      varSd(1.0) {
    if (type > 0) throw telvo::error_debug("Only Normal variables supported!");

    const arma::vec first = data.col(0);
    const double n = static_cast<double>(data.n_rows);
    // A single row gives variance 0, so the grand mean then starts at that row's value.
    const double v = data.n_rows > 1 ? arma::var(first) : 0.0;
    // The start lies start_shift standard errors from the sample mean: with variance 4, 100 rows
    // and a shift of 2 it is 0.2 * 2 = 0.4 above it.
    grandMean = arma::mean(first) + std::sqrt(v / n) * this->rng->start_shift;

    // Each flagged level lowers the highest level that has a mean by one: three levels with one
    // flag give 3 - 1 - 1 = 1. writeImputed compares the result with mLvl.
    for (bool flag : this->level) {
        if (flag) --meanLevel;
    }

    levelVariances = start.empty() ? std::vector<double>(nLvl + 1, 1.0) : start;
    // One entry per relative level, whatever the caller gave.
    levelVariances.resize(nLvl + 1, 1.0);

    // The between-level start variances come from an analysis of variance and
    // can be negative (or not a number) for a level that is kept although its
    // share is estimated below zero; an inverse-gamma chain cannot start
    // there, so such a level starts from a small positive share of the
    // within-level start instead.
    const double within = (!levelVariances.empty() && levelVariances[0] > 0.0) ? levelVariances[0] : 1.0;
    // Written as !(x > 0) so that NaN is caught along with zero and negative values. Starts of 2.0
    // and -0.3 at two kept levels become 2.0 and 0.1; flagged levels keep what they were given.
    for (std::size_t k = 0; k < levelVariances.size() && k < this->level.size(); ++k) {
        if (!this->level[k] && !(levelVariances[k] > 0.0)) levelVariances[k] = 0.05 * within;
    }

    arma::mat current = data;
    if (!this->xInd.empty() && !this->level.empty() && !this->level[0]) {
        // Builds one component per level until the top level or the next flagged one. The test k +
        // 1 > nLvl has to come first, since level[k + 1] need not exist at the top.
        for (unsigned k = 0;; ++k) {
            const int p = static_cast<int>(this->xInd[k].n_elem);
            if (nLvl == 0) {
                components.push_back(std::make_unique<Component>(current, this->rng, p, prior));
            } else {
                components.push_back(std::make_unique<Component>(current, this->rng, p, prior, levelVariances[k]));
            }
            if (k + 1 > nLvl || this->level[k + 1]) break;
            arma::mat means(*this->clusterCounts[k], current.n_cols, arma::fill::zeros);
            const selector& s = *this->selectors[k];
            // The column is taken once: a copy per cluster made the start
            // values quadratic in the number of rows.
            const arma::vec column = current.col(0);
            for (arma::uword j = 0; j < means.n_rows; ++j) {
                const arma::uvec members = s[j];
                means(j, 0) = arma::mean(column.elem(members));
            }
            // The next level averages these cluster means, not the rows beneath them: clusters
            // with means 1 (ten rows) and 3 (one row) give a start of 2, whatever their sizes.
            current = means;
        }
    }

    // Unit counts per cluster, stored as doubles once because conditional() needs them at every
    // draw. Entry k counts the level-k units in each cluster of level k + 1.
    for (std::size_t k = 0; k < this->clusterCounts.size(); ++k) {
        arma::vec sizes(*this->clusterCounts[k]);
        for (arma::uword j = 0; j < sizes.n_elem; ++j) sizes(j) = (*this->selectors[k])[j].n_elem;
        clusterSizes.push_back(sizes);
    }

    // Counted from params() itself so the two cannot disagree; it has to follow the building of
    // the components.
    nParams = static_cast<std::uint32_t>(params().n_elem);

    // The position is the key: 0 is the imputation step, 1 to nLvl the latent means of that level,
    // and nLvl + 1 the grand mean. The draws index by these positions, so the order must stay.
    tuneObjs.push_back(tune_obj::step(1.5, 0));
    for (unsigned k = 1; k <= nLvl; ++k) tuneObjs.push_back(tune_obj::step(3.0, 4));
    tuneObjs.push_back(tune_obj::step(1.5, 7));

    // NaN marks an entry that is not in use, and variances() passes over it. The vector must not
    // grow after construction, because sdLatentMeans() hands out pointers into it.
    for (unsigned i = 0; i < nLvl; ++i) {
        latentMeanSds.push_back(this->level[i] ? std::numeric_limits<double>::quiet_NaN() : 1.0);
    }
}

OneVar::~OneVar() = default;

// The result has one row per level-k unit in both cases, so it can be added directly to that
// level's regression.
arma::mat OneVar::upper(unsigned k) const {
    if (k + 1 < K()) return gatherRows(components[k + 1]->scores, *clusterOf[k]);
    return arma::mat(components[k]->scores.n_rows, 1, arma::fill::value(grandMean));
}

// Gives the same values as upper(0) at these rows, without building the whole column first. Scores
// have one column here, so the raw pointer can be indexed by cluster.
void OneVar::upperAt(const arma::uvec& rows, arma::vec& out) const {
    out.set_size(rows.n_elem);
    if (K() < 2) {
        out.fill(grandMean);
        return;
    }
    const double* means = components[1]->scores.memptr();
    const arma::uvec& cluster = *clusterOf[0];
    for (arma::uword i = 0; i < rows.n_elem; ++i) out[i] = means[cluster.at(rows[i])];
}

const arma::mat& OneVar::missingPredictors(const arma::mat& X0) {
    // The size tests also trigger the first gathering, as missingX starts empty. While held() is
    // true and the sizes agree, changed values in X0 are not picked up.
    if (!components[0]->held() || missingX.n_rows != missingRows.n_elem || missingX.n_cols != X0.n_cols)
        missingX = X0.rows(missingRows);
    return missingX;
}

arma::mat OneVar::expand(unsigned k, const arma::mat& values) const {
    // Level 0 of a variable at the data's own level already has one row per data row, so no index
    // is needed.
    if (k == 0 && mLvl == 0) return values;
    return gatherRows(values, *expandRows[k]);
}

// Combines the units below, whose residuals sum to t, with the prediction a from this level. With
// nj = 4, vk = 1, vb = 2, t = 8 and a = 0.5, M = (8 + 1) / 6 = 1.5 and V = 2 / 6 = 0.33. Both are
// written over the common denominator nj * vk + vb, so no step divides by nj: a count of 0 gives M
// = a and V = vk.
void OneVar::conditional(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1, arma::vec& M,
                         arma::vec& V) const {
    Component& below = *components[k - 1];
    const Component& here = *components[k];
    const arma::vec r = below.scores.col(0) - below.fitted(Xkm1);
    const selector& s = *selectors[k - 1];
    const arma::uword n = here.scores.n_rows;
    arma::vec t(n);
    for (arma::uword j = 0; j < n; ++j) {
        // Kept as a view so that its memory can be read directly, with no copy of the member list
        // per cluster.
        const arma::subview_col<arma::uword> members = s[j];
        t(j) = sumAt(r.memptr(), members.colmem, members.n_elem);
    }
    const arma::vec a = Xk * here.gammas + upper(k);
    const arma::vec& nj = clusterSizes[k - 1];
    const double vk = here.variance;
    const double vb = below.variance;
    const arma::vec denom = nj * vk + vb;
    M = (vk * t + vb * a) / denom;
    V = (vk * vb) / denom;
}

// Draws each unit straight from its full conditional, so nothing is rejected. A level above the
// last component returns before any random number is used.
void OneVar::drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= K()) return;
    arma::vec M, V;
    conditional(k, Xk, Xkm1, M, V);
    const arma::vec z = rng->randn(static_cast<int>(M.n_elem), 1);
    components[k]->setScore(arma::mat(M + arma::sqrt(V) % z));
    variances(k, Xk);
}

void OneVar::drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols, unsigned k,
                           const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= K()) return;
    arma::vec M, V;
    conditional(k, Xk, Xkm1, M, V);
    arma::vec C = components[k]->scores.col(0);
    const arma::vec z = rng->randn(static_cast<int>(M.n_elem), 1);
    // A random walk around the current means, scaled by the conditional standard deviation. It is
    // symmetric, so the acceptance ratio needs no proposal density.
    const arma::vec P = C + tuneObjs[k].multiplier * arma::sqrt(V) % z;

    const arma::vec L0 = est.computeLL(data, static_cast<int>(mLvl + k));
    ProposalColumns D(data);
    const unsigned T = K() - 1;
    const arma::mat Pexp = expand(k, P);
    // Under cluster centring the variable's own column has the level-1 means subtracted, so it
    // moves with them and must be part of the trial data.
    if (varCentered == telvo::lm::cwc && k == 1) D.set(dataInd, uncenteredData() - Pexp);
    // Level 0 has no latent-mean column, so level k uses meanCols(k - 1). Under cwc the column
    // holds the level's means less those of the level above, or less the grand mean at the top.
    switch (clmCentered) {
        case telvo::lm::noc: D.set(meanCols(k - 1), Pexp); break;
        case telvo::lm::cgm: D.set(meanCols(k - 1), Pexp - grandMean); break;
        case telvo::lm::cwc:
            if (k == T) {
                D.set(meanCols(k - 1), Pexp - grandMean);
                // This column is level k - 1 less level k, so new means at the top level shift it
                // too.
                if (k >= 2) D.set(meanCols(k - 2), expand(k - 1, components[k - 1]->scores) - Pexp);
            } else {
                D.set(meanCols(k - 1), Pexp - expand(k + 1, components[k + 1]->scores));
            }
            break;
        case telvo::lm::none: break;
    }
    const arma::vec L1 = est.computeLL(D.data(), static_cast<int>(mLvl + k));
    D.restore();

    // M and V already contain the level below and the level above, so their normal density plus
    // the outcome likelihood is each unit's whole log target. Each unit is accepted or refused on
    // its own entry.
    const arma::vec ratio = (L1 + telvo::logNormPDF(P - M, V)) - (L0 + telvo::logNormPDF(C - M, V));
    acceptRows(C, P, ratio, *rng, tuneObjs[k]);
    components[k]->setScore(arma::mat(C));
    variances(k, Xk);
}

// Nothing to draw: the level-0 scores of a normal variable are its values, and the missing ones
// are drawn by drawImputation.
void OneVar::drawComponent(const arma::mat&) {}

// Draws each missing value as regression plus value above plus residual noise. The variances are
// refreshed even when nothing is missing, since they also depend on the coefficients and residual
// variance, not just on imputed scores.
void OneVar::drawImputation(const arma::mat& X0) {
    if (isMissing) {
        const Component& c0 = *components[0];
        upperAt(missingRows, work.above);
        const arma::vec a = missingPredictors(X0) * c0.gammas + work.above;
        const arma::vec z = rng->randn(static_cast<int>(missingRows.n_elem), 1);
        components[0]->setScore(arma::mat(a + std::sqrt(c0.variance) * z), missingRows);
    }
    variances(0, X0);
}

void OneVar::drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) {
    if (isMissing) {
        // Centring on the cluster mean needs a level above to supply that mean.
        if (varCentered == telvo::lm::cwc && nLvl == 0) {
            throw telvo::error_debug("Cannot CWC a single-level variable!");
        }
        if (varCentered != telvo::lm::cwc && varCentered != telvo::lm::cgm && varCentered != telvo::lm::noc) {
            throw telvo::error_debug("Centering option not recognized!");
        }
        const Component& c0 = *components[0];
        // The work vectors keep their storage from one iteration to the next.
        arma::vec& above = work.above;
        arma::vec& a = work.mean;
        arma::vec& C = work.current;
        arma::vec& P = work.proposal;
        arma::vec& z = work.normals;
        upperAt(missingRows, above);
        a = missingPredictors(X0) * c0.gammas + above;
        C = c0.scores.rows(missingRows);
        const double v0 = c0.variance;
        z.set_size(missingRows.n_elem);
        for (double& v : z) v = rng->normal(rng->engine);
        // The step is scaled by the residual standard deviation, while the density in the ratio is
        // centred on the predicted mean a, not on the current value.
        P = C + tuneObjs[0].multiplier * std::sqrt(v0) * z;

        // A proposal changes the missing rows alone, so only they are scored,
        // and a variable at the data's own level writes only those cells.
        const arma::vec L0 = est.computeLLRows(data, static_cast<int>(mLvl), missingRows);
        ProposalColumns D(data);
        if (mLvl == 0 && dataInd.n_elem == 1) {
            switch (varCentered) {
                case telvo::lm::cgm: D.setRows(dataInd[0], missingRows, P - grandMean); break;
                case telvo::lm::cwc: D.setRows(dataInd[0], missingRows, P - above); break;
                default: D.setRows(dataInd[0], missingRows, P); break;
            }
        } else {
            // One unit may cover many data rows or fill several columns here, so the full score
            // column is rebuilt with the proposals in place and then expanded.
            arma::mat W = c0.data();
            W.rows(missingRows) = P;
            switch (varCentered) {
                case telvo::lm::cgm: D.set(dataInd, expand(0, W) - grandMean); break;
                case telvo::lm::cwc: D.set(dataInd, expand(0, W - upper(0))); break;
                default: D.set(dataInd, expand(0, W)); break;
            }
        }
        const arma::vec L1 = est.computeLLRows(D.data(), static_cast<int>(mLvl), missingRows);
        D.restore();

        const arma::vec ratio = (L1 + telvo::logNormPDF(P - a, v0)) - (L0 + telvo::logNormPDF(C - a, v0));
        acceptRows(C, P, ratio, *rng, tuneObjs[0]);
        components[0]->setScore(C, missingRows);
    }
    variances(0, X0);
}

// Updates only the missing rows of the deviation and data columns. It returns false when the other
// rows might be out of date or the layout does not fit, and the caller then has to rewrite the
// columns whole. Every check precedes the first write, so false means both matrices are untouched.
bool OneVar::writeImputed(LevelComponents& levelMatrix, arma::mat& data, bool dataCurrent) const {
    // The other rows' deviations are current where the latent means' pass
    // wrote them (two or more components) or the grand mean's did (its level
    // is the variable's own); their centred values where they do not move
    // with a mean or the passes kept them current.
    if (outsideScores || mLvl != 0 || yInd.n_elem != 1 || dataInd.n_elem != 1) return false;
    if (K() < 2 && meanLevel != mLvl) return false;
    const bool centredOk = varCentered == telvo::lm::noc ||
                           (dataCurrent && (varCentered == telvo::lm::cgm || (varCentered == telvo::lm::cwc && K() >= 2)));
    if (!centredOk) return false;
    if (yInd[0] >= levelMatrix.n_cols || dataInd[0] >= data.n_cols) return false;
    const arma::uword* cluster = K() >= 2 ? clusterOf[0]->memptr() : nullptr;
    const double* means = K() >= 2 ? components[1]->scores.memptr() : nullptr;
    const double* scores = components[0]->scores.memptr();
    double* deviation = levelMatrix.ownColumn(yInd[0]);
    double* value = data.colptr(dataInd[0]);
    for (arma::uword i = 0; i < missingRows.n_elem; ++i) {
        const arma::uword r = missingRows[i];
        // With score 5, cluster mean 3.5 and grand mean 3 the deviation is 1.5, and the data cell
        // gets 2 under cgm, 1.5 under cwc and 5 uncentred. Using r for both matrices relies on
        // mLvl being 0.
        const double d = scores[r] - (means != nullptr ? means[cluster[r]] : grandMean);
        deviation[r] = d;
        switch (varCentered) {
            case telvo::lm::cgm: value[r] = scores[r] - grandMean; break;
            case telvo::lm::cwc: value[r] = d; break;
            default: value[r] = scores[r]; break;
        }
    }
    return true;
}

// Under a flat prior the grand mean is normal around the mean residual of the top level, with
// variance top.variance / n. The count comes from Xg, which must therefore keep one row per
// top-level unit even when it has no columns.
void OneVar::drawGrandMean(const arma::mat& Xg) {
    const Component& top = *components[K() - 1];
    const arma::vec r = top.scores.col(0) - Xg * top.gammas;
    const double n = static_cast<double>(Xg.n_rows);
    const double z = rng->randn(1, 1)(0, 0);
    grandMean = arma::mean(r) + std::sqrt(top.variance / n) * z;
}

void OneVar::drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                           const arma::uvec& meanCols) {
    const unsigned T = K() - 1;
    const Component& top = *components[T];
    const double n = static_cast<double>(Xg.n_rows);
    tune_obj& rec = tuneObjs[nLvl + 1];
    const double z = rng->randn(1, 1)(0, 0);
    const double proposal = grandMean + rec.multiplier * std::sqrt(top.variance / n) * z;
    const arma::vec r = top.scores.col(0) - Xg * top.gammas;

    ProposalColumns D(data);
    // Only columns centred on the grand mean change: the variable's own under cgm, all latent-mean
    // columns under cgm, but just the top one under cwc, where lower levels are centred on the
    // level above.
    if (varCentered == telvo::lm::cgm) D.set(dataInd, expand(0, components[0]->data()) - proposal);
    if (clmCentered == telvo::lm::cgm) {
        for (unsigned j = 1; j <= T; ++j) D.set(meanCols(j - 1), expand(j, components[j]->scores) - proposal);
    } else if (clmCentered == telvo::lm::cwc && T >= 1) {
        D.set(meanCols(T - 1), expand(T, components[T]->scores) - proposal);
    }
    const double proposedLL = est.computeLL(D.data());
    D.restore();
    // The current likelihood is computed from data itself, so D.restore() has to come before this
    // line. No prior term appears, which matches the flat prior of the Gibbs form.
    const double ratio = (proposedLL + arma::accu(telvo::logNormPDF(r - proposal, top.variance))) -
                         (arma::accu(telvo::logNormPDF(r - grandMean, top.variance)) + est.computeLL(data));
    const double u = rng->runif();
    if (std::log(u) <= ratio) {
        grandMean = proposal;
        ++rec.accepted;
    }
    ++rec.tried;
}

void OneVar::variances(const unsigned& k, const arma::mat& Xk) {
    if (varCentered == telvo::lm::cwc && k != 0) return;
    if (k >= K()) return;
    Component& c = *components[k];
    double explained = 0.0;
    if (c.gammas.n_rows > 0 && Xk.n_rows > 0) {
        // The variance explained is the quadratic form of the coefficients: one coefficient of 0.5
        // with a crossMean of 4 explains 1, so a residual variance of 2 makes a level total of 3.
        explained = arma::as_scalar(c.gammas.t() * c.crossMean(Xk) * c.gammas);
    }
    levelVariances[k] = c.variance + explained;
    double total = 0.0;
    for (double v : levelVariances) total += v;
    // Level variances of 4, 3 and 2 give sqrt(9) = 3, or sqrt(4) = 2 under cwc, where only the
    // variation within clusters is left in the variable.
    varSd = std::sqrt(varCentered == telvo::lm::cwc ? levelVariances[0] : total);
    for (unsigned i = 0; i < latentMeanSds.size(); ++i) {
        if (!std::isfinite(latentMeanSds[i])) continue;
        if (clmCentered == telvo::lm::cwc) {
            latentMeanSds[i] = std::sqrt(levelVariances[i + 1]);
        } else {
            // Unless centred on the level above, a latent mean carries the variation of its own
            // level and all higher ones: with 4, 3 and 2 the first entry is sqrt(3 + 2) = 2.24,
            // against sqrt(3) = 1.73 under cwc.
            double above = 0.0;
            for (unsigned l = i + 1; l <= nLvl && l < levelVariances.size(); ++l) above += levelVariances[l];
            latentMeanSds[i] = std::sqrt(above);
        }
    }
}

// A pointer to the member, so a holder sees each refresh by variances() but must not outlive this
// object.
std::vector<const double*> OneVar::sd() const { return {&varSd}; }

std::vector<const double*> OneVar::sdLatentMeans() const {
    std::vector<const double*> out;
    // The list always has a first entry, null when there is no higher level. Later entries not in
    // use are dropped, so a position in the list need not equal the index in latentMeanSds.
    out.push_back(nLvl == 0 ? nullptr : &latentMeanSds[0]);
    for (std::size_t i = 1; i < latentMeanSds.size(); ++i) {
        if (std::isfinite(latentMeanSds[i])) out.push_back(&latentMeanSds[i]);
    }
    return out;
}

// Has one row per level-k unit; callers that need data rows pass it through expand().
arma::mat OneVar::deviation(unsigned k) const {
    if (k >= K()) throw telvo::error_debug("Deviation does not exist");
    if (k == K() - 1) return components[k]->scores - grandMean;
    return components[k]->scores - gatherRows(components[k + 1]->scores, *clusterOf[k]);
}

arma::mat OneVar::data() const {
    switch (varCentered) {
        case telvo::lm::cgm: return expand(0, components[0]->scores) - grandMean;
        case telvo::lm::cwc: return expand(0, deviation(0));
        default: return expand(0, components[0]->scores);
    }
}

arma::mat OneVar::uncenteredData() const { return expand(0, components[0]->scores); }

// The order is the grand mean, then for each component from the bottom its coefficients and its
// residual variance. Two components with 2 and 1 coefficients give 1 + 3 + 2 = 6 values.
arma::vec OneVar::params() const {
    std::vector<double> values{grandMean};
    for (const auto& c : components) {
        for (double g : c->gammas) values.push_back(g);
        values.push_back(c->variance);
    }
    return arma::vec(values);
}

void OneVar::tune(bool all) {
    // Without outcomes the draws are Gibbs draws, which have no step size to adapt.
    if (!all) return;
    for (auto& t : tuneObjs) t.tune();
}

// Columns run from level 1 upwards, the order in which meanCols is indexed by the draws. With a
// single component the result is an empty matrix and the centring option is not looked at.
arma::mat OneVar::latentMeans() const {
    arma::mat out;
    for (unsigned k = 1; k < K(); ++k) {
        arma::mat column;
        switch (clmCentered) {
            case telvo::lm::noc: column = expand(k, components[k]->scores); break;
            case telvo::lm::cgm: column = expand(k, components[k]->scores) - grandMean; break;
            case telvo::lm::cwc: column = expand(k, deviation(k)); break;
            default: throw telvo::error_debug("Centering option not recognized!");
        }
        out = arma::join_rows(out, column);
    }
    return out;
}

// The same columns as latentMeans() but uncentred, whatever clmCentered says.
arma::mat OneVar::getLatent() const {
    arma::mat out;
    for (unsigned k = 1; k < K(); ++k) out = arma::join_rows(out, expand(k, components[k]->scores));
    return out;
}

double OneVar::getMissingPercent() const {
    // The share is of the variable's own units, not of data rows: 5 missing among 200 units is
    // 2.5.
    return 100.0 * static_cast<double>(missingRows.n_elem) / static_cast<double>(components[0]->data().n_rows);
}

std::function<void(const arma::mat&)> OneVar::setScoreFunction() {
    // Nothing here clears the flag again, so from this call on writeImputed() returns false.
    outsideScores = true;
    return components[0]->setScoreFunction();
}

}  // namespace telvo::sem
