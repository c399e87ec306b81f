/*
 * Holds the Gibbs sweep for a continuous variable and the pieces the probit models reuse: the
 * design matrix, the draws of random intercepts and their precisions, and the starting values. In
 * oneRep one residual vector is carried through the steps: each draw adds back the part it is
 * about to replace and subtracts the new one. Missing values are imputed last, from the parameters
 * just drawn. With mi->mice set a sweep covers the observed rows, and the residual and the cluster
 * lists are indexed by position in obsRows; otherwise positions and row numbers coincide.
 */
#include "manifest/var.hpp"

#include <cmath>
#include <algorithm>
#include <cstdio>

#include "manifest/level.hpp"
#include "manifest/mi.hpp"

// The Fortran BLAS routine takes all arguments by pointer, hence the named constants in
// crossProduct.
extern "C" void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
                       const double* a, const int* lda, const double* beta, double* c, const int* ldc);

namespace telvo::manifest {

// ---------------------------------------------------------------- VarE

Var::VarE::VarE(const Level& level, int p, bool h, double start) : prior(p), hev(h) {
    // With hev there is one variance per cluster of the first level above, otherwise a single
    // shared one. variances and precisions are kept as reciprocals of each other, so a change to
    // one has to be made to both.
    if (hev) {
        nClusters = level.clusterCounts.empty() ? 0 : level.clusterCounts[0];
        variances.assign(nClusters, start);
        precisions = arma::vec(nClusters).fill(1.0 / start);
    } else {
        variances.assign(1, start);
        precisions = arma::vec(1).fill(1.0 / start);
    }
}

// Reduces the cluster variances to their plain mean, so getParam has one residual variance to
// report in both modes.
double Var::VarE::getO() const {
    if (!hev) return variances[0];
    double sum = 0.0;
    for (const double v : variances) sum += v;
    return sum / static_cast<double>(variances.size());
}

arma::vec Var::VarE::getMis() const {
    arma::vec out(misClusters.size());
    for (std::size_t k = 0; k < misClusters.size(); ++k) out(k) = variances[misClusters[k]];
    return out;
}

// Fixes the residual scale at 1 for the probit models, whose latent scale the categories cannot
// determine.
void Var::VarE::setOrd() {
    for (double& v : variances) v = 1.0;
    precisions.ones();
}

void Var::VarE::draw(const arma::vec& r, telvo::Random* rng, const Level&, const Var* owner) {
    if (!hev) {
        const double n = static_cast<double>(r.n_elem);
        const double SS = arma::dot(r, r);
        // The precision is gamma with shape a / 2 and scale 2 / h, so its mean is a / h. With n =
        // 100, SS = 50 and the prior that adds 2 and 1, that is 102 / 51 = 2. Which prior value
        // adds these amounts depends on whether there is a level above.
        double a = n, h = SS;
        if (owner->levelsAbove >= 1) {
            if (prior == 1) {
                a = n + 2.0;
                h = SS + 1.0;
            } else if (prior == 2) {
                a = n - 2.0;
            }
        } else if (prior == 0) {
            a = n + 2.0;
            h = SS + 1.0;
        }
        const double tau = rng->rgamma(a / 2.0, 2.0 / h);
        precisions(0) = tau;
        variances[0] = 1.0 / tau;
        return;
    }
    // Cluster variances under an inverse-gamma prior with common scale s^2
    // and dispersion d (degrees of freedom 1/d), then s^2 and d themselves.
    const ClusterRows& clusters = owner->clusterRows[0];
    const double J = static_cast<double>(nClusters);
    const double d = dispersion;
    for (std::int32_t j = 0; j < nClusters; ++j) {
        double SS = 0.0;
        for (const arma::uword i : clusters[j]) SS += r(i) * r(i);
        const double nj = static_cast<double>(clusters[j].n_elem);
        // Equals a rate of (SS + scale / d) / 2, so the prior counts as 1 / d extra rows. With d =
        // 1, scale = 1, ten rows and SS = 10 the shape is 5.5 and the mean precision is 1.
        const double tau = rng->rgamma(nj / 2.0 + 1.0 / (2.0 * d), 2.0 * d / (d * SS + scale));
        precisions(j) = tau;
        variances[j] = 1.0 / tau;
    }
    const double tauBar = arma::mean(precisions);
    // The common scale is drawn from the new precisions but still with the old dispersion; for
    // many clusters it centres near 1 / tauBar.
    scale = rng->rgamma(J / (2.0 * d) + 1.0, 2.0 * d / (J * tauBar));
    double meanLog = 0.0;
    for (const double v : variances) meanLog += std::log(v);
    meanLog /= J;
    // The bracket is the mean over clusters of q - log(q) - 1 with q = scale / variance. It is
    // never negative and reaches 0 only if all variances equal scale, so similar variances lead to
    // a large w and a small dispersion. The shape is positive only from three clusters on.
    const double w = rng->rgamma(J / 2.0 - 1.0, 2.0 / (J * (scale * tauBar - std::log(scale) + meanLog - 1.0)));
    dispersion = 1.0 / w;
}

// ---------------------------------------------------------------- Var

Var::Var(const Level& level, const MI& m, telvo::Random* r, const arma::uvec& mis, const arma::uvec& obs,
         const arma::Col<std::int32_t>& y, const std::vector<arma::uvec>& z, bool hev)
    : mi(const_cast<MI*>(&m)), rng(r), misRows(mis), levelsAbove(level.levelsAbove), levelNumber(level.levelNumber) {
    // yCols has to be filled before startVariance is called below, since that looks up the
    // variance components through yCols(0).
    yCols.set_size(y.n_elem);
    for (arma::uword k = 0; k < y.n_elem; ++k) yCols(k) = y(k) < 0 ? 0 : static_cast<arma::uword>(y(k));
    resVar = VarE(level, mi->residualPrior, hev, startVariance(0));
    // genCmpClst reads obsRows under MICE, so it must be set first.
    obsRows = obs;
    allRows = arma::regspace<arma::uvec>(0, static_cast<arma::uword>(level.nRows) - 1);
    if (level.nRows == 0) allRows.reset();
    genCmpClst(level);
    zCols = z;

    // Candidate predictors: every column at level 1, the columns kept at an
    // upper level by its screening; the variable's own columns leave.
    std::vector<arma::uword> candidates;
    const arma::uword C = mi->levelStore.level1.n_cols;
    for (arma::uword j = 0; j < C; ++j) {
        if (levelNumber == 1 || mi->inclusionByLevel[levelNumber - 2](j) == 1) candidates.push_back(j);
    }
    // A variable must not predict itself. Each column number occurs once among the candidates, so
    // the search can stop at the first match.
    for (const arma::uword own : yCols) {
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            if (*it == own) {
                candidates.erase(it);
                break;
            }
        }
    }
    xCols = arma::uvec(candidates);
    // interceptPos is a position within xCols, and so a row of beta, not a column of the data.
    for (arma::uword k = 0; k < xCols.n_elem; ++k)
        if (xCols(k) == mi->interceptCol(0)) interceptPos = static_cast<std::uint32_t>(k);
    beta = arma::zeros(xCols.n_elem, 1);

    const auto Lv = static_cast<std::size_t>(levelsAbove);
    rePrecision.resize(Lv);
    effects.resize(Lv);
    for (std::size_t l = 0; l < Lv; ++l) {
        // Component 0 is the residual variance, so level l above uses component l + 1.
        const double v = startVariance(l + 1);
        rePrecision[l] = arma::eye(zCols[l].n_elem, zCols[l].n_elem);
        rePrecision[l](0, 0) = 1.0 / v;
    }
    for (std::size_t l = 0; l < Lv; ++l) {
        const double v = startVariance(l + 1);
        const int J = level.clusterCounts[l];
        // Only the first column, the random intercept, gets random starting values with variance
        // v; further columns start at 0.
        arma::mat U(J, zCols[l].n_elem, arma::fill::zeros);
        U.col(0) = std::sqrt(v) * rng->randn(J, 1);
        effects[l] = DataU(U, level.clusterRows[l], level.nRows);
    }
    // Records the cluster of each missing row, in the order of misRows, so that impute can pick
    // that cluster's variance. This reads clusterRows[0], so hev needs at least one level above.
    if (resVar.hev) {
        std::vector<std::int32_t> clusters(misRows.n_elem, 0);
        std::vector<std::int32_t> clusterOf(level.nRows, 0);
        for (std::size_t c = 0; c < level.clusterRows[0].size(); ++c)
            for (const arma::uword i : level.clusterRows[0][c]) clusterOf[i] = static_cast<std::int32_t>(c);
        for (arma::uword k = 0; k < misRows.n_elem; ++k) clusters[k] = clusterOf[misRows(k)];
        resVar.setMis(clusters);
    }
    // Counts the coefficients, one residual variance and the lower triangle of each random-effect
    // covariance. Four predictors and one level with a random intercept give 4 + 1 + 1 = 6.
    // getParam must write the same number.
    paramCount = static_cast<std::int32_t>(beta.n_rows) + 1;
    for (const auto& zc : zCols)
        paramCount += static_cast<std::int32_t>(zc.n_elem * (zc.n_elem + 1) / 2);
}

double Var::startVariance(std::size_t k) const {
    const std::vector<double>& list = mi->varianceComponents[yCols(0)];
    double total = 0.0;
    for (const double v : list) total += v;
    // A level without a stored component becomes NaN and so takes the fallback below. For
    // components 0.8 and -0.1 and a cutoff of 0.05, k = 1 starts from 0.05 * 0.7 = 0.035.
    double v = k < list.size() ? list[k] : arma::datum::nan;
    // A component that is not a positive number (a negative ANOVA estimate,
    // a single-row level, a column without values) starts from a small share
    // of the total, or from 1 when there is no usable total.
    if (!(std::isfinite(v) && v > 0.0)) {
        const double share = mi->iccCutoff * total;
        v = std::isfinite(share) && share > 0.0 ? share : 1.0;
    }
    return v * rng->start_scale;
}

void Var::genCmpClst(const Level& level) {
    const auto Lv = static_cast<std::size_t>(level.levelsAbove);
    clusterRows.assign(Lv, ClusterRows());
    clusterCounts.assign(Lv, 0);
    if (!mi->mice) {
        for (std::size_t l = 0; l < Lv; ++l) {
            clusterRows[l] = level.clusterRows[l];
            clusterCounts[l] = level.clusterCounts[l];
        }
        return;
    }
    // Under MICE the clusters are those of the observed rows, their rows
    // given as positions within obsRows.
    for (std::size_t l = 0; l < Lv; ++l) {
        // Inverts the cluster lists into a row-to-cluster map, with -1 for rows in no cluster, so
        // that one pass over obsRows can sort the positions. With obsRows = (2, 5, 7) a cluster of
        // rows 5, 6 and 7 becomes positions 1 and 2.
        std::vector<arma::sword> clusterOf(level.nRows, -1);
        for (std::size_t c = 0; c < level.clusterRows[l].size(); ++c)
            for (const arma::uword i : level.clusterRows[l][c]) clusterOf[i] = static_cast<arma::sword>(c);
        std::vector<std::vector<arma::uword>> lists(level.clusterRows[l].size());
        for (arma::uword k = 0; k < obsRows.n_elem; ++k) {
            const arma::sword c = clusterOf[obsRows(k)];
            if (c >= 0) lists[c].push_back(k);
        }
        for (const auto& list : lists) {
            if (list.empty()) continue;
            clusterRows[l].push_back(arma::uvec(list));
        }
        clusterCounts[l] = static_cast<std::int32_t>(clusterRows[l].size());
    }
}

// Appends coefficients for cluster-mean columns, starting at 0, to each column of beta. They go at
// the end because design places the means after xCols. Call it once: a second call would replace
// meanCols yet lengthen beta and paramCount again. design adds these columns only with framework >
// 0 and a level above, so without both cols must be empty.
void Var::updateBs(const arma::uvec& cols) {
    meanCols = cols;
    paramCount += static_cast<std::int32_t>(cols.n_elem);
    beta = arma::join_cols(beta, arma::zeros(cols.n_elem, beta.n_cols));
}

const arma::uvec& Var::sweepRows() const { return mi->mice ? obsRows : allRows; }

// Fills X with the predictor columns followed by the cluster means, the order of the rows of beta.
// Row i of X is row rows(i) of the level.
void Var::design(const arma::mat& data, const Level& level, const arma::uvec& rows, arma::mat& X) const {
    const bool means = mi->framework > 0 && levelsAbove >= 1 && !meanCols.is_empty();
    const arma::uword n = rows.n_elem;
    // set_size keeps the caller's storage when the shape is unchanged, so a
    // reused design allocates nothing from sweep to sweep.
    X.set_size(n, xCols.n_elem + (means ? meanCols.n_elem : 0));
    // GIBBS mode uses every row: whole columns copy without row indexing.
    const bool every = n == data.n_rows && &rows == &allRows;
    // The test for whole columns compares addresses, so an equal copy of allRows would take the
    // indexed branch and give the same values more slowly.
    auto copy = [&](const arma::mat& from, const arma::uvec& cols, arma::uword offset) {
        for (arma::uword k = 0; k < cols.n_elem; ++k) {
            const double* in = from.colptr(cols(k));
            double* out = X.colptr(offset + k);
            if (every) {
                std::copy(in, in + n, out);
            } else {
                for (arma::uword i = 0; i < n; ++i) out[i] = in[rows(i)];
            }
        }
    };
    copy(data, xCols, 0);
    if (means) copy(mi->meanStore.levelMatrix(level.levelNumber), meanCols, xCols.n_elem);
}

arma::mat crossProduct(const arma::mat& X) {
    // X'X through the symmetric rank-k update: half the work of a general
    // product. O(N p^2 / 2).
    const int n = static_cast<int>(X.n_cols), k = static_cast<int>(X.n_rows);
    arma::mat out(X.n_cols, X.n_cols);
    if (n == 0) return out;
    // Without rows the leading dimension passed to BLAS would be 0, which it does not accept, so
    // the zero matrix is returned directly.
    if (k == 0) return out.zeros();
    const double one = 1.0, zero = 0.0;
    const char uplo = 'U', trans = 'T';
    // With 'T' the routine forms X'X and writes just the upper triangle; a zero beta means the old
    // content of out is ignored. symmatu then mirrors the triangle.
    dsyrk_(&uplo, &trans, &n, &k, &one, X.memptr(), &k, &zero, out.memptr(), &n);
    return arma::symmatu(out);
}

// Draws the random intercepts level by level. r comes in with the effects of all levels removed
// and leaves the same way with the new draws, so later levels already condition on the earlier
// ones. r and the cluster lists are indexed by sweep position, while byRow and the data use
// rows(k).
void Var::drawEffects(std::vector<DataU>& U, std::vector<arma::mat>& P, arma::vec& r, const arma::uvec& rows,
                      bool unitVariance) {
    const arma::mat& data = mi->levelStore.levelMatrix(levelNumber);
    for (std::size_t l = 0; l < U.size(); ++l) {
        const double* z = data.colptr(zCols[l](0));
        // E refers to the live byRow matrix: it gives the old effects here and the new ones after
        // update().
        const arma::mat& E = U[l].byRow;
        for (arma::uword k = 0; k < rows.n_elem; ++k) r(k) += z[rows(k)] * E(rows(k), 0);
        const ClusterRows& clusters = clusterRows[l];
        for (std::int32_t c = 0; c < clusterCounts[l]; ++c) {
            const double tau = unitVariance ? 1.0 : resVar.getInv(resVar.hev ? c : 0);
            double ZtZ = 0.0, Ztr = 0.0;
            for (const arma::uword k : clusters[c]) {
                const double zk = z[rows(k)];
                ZtZ += zk * zk;
                Ztr += zk * r(k);
            }
            // The normal posterior of one intercept, with its mean pulled towards 0 by the
            // precision P. Ten rows with z = 1, tau = 1, P = 10 and Ztr = 20 give V = 0.05 and m =
            // 1, half the cluster's raw mean of 2.
            const double V = 1.0 / (tau * ZtZ + P[l](0, 0));
            const double m = V * tau * Ztr;
            // One normal per cluster, written straight into the cluster's
            // row (the level carries its random intercept only).
            const double draw = rng->normal(rng->engine);
            U[l].byCluster(c, 0) = draw * std::sqrt(V) + m;
        }
        // Carries the new cluster values over to byRow. It has to run before the next loop, which
        // would otherwise subtract the old effects again.
        U[l].update();
        for (arma::uword k = 0; k < rows.n_elem; ++k) r(k) -= z[rows(k)] * E(rows(k), 0);
    }
}

// Redraws each level's intercept precision from the effects just drawn, so it has to follow
// drawEffects.
void Var::drawPrecisions(const std::vector<DataU>& U, std::vector<arma::mat>& P) {
    const int prior = mi->randomEffectPrior;
    for (std::size_t l = 0; l < U.size(); ++l) {
        const double J = static_cast<double>(clusterCounts[l]);
        const double uu = arma::dot(U[l].byCluster.col(0), U[l].byCluster.col(0));
        // The gamma draw has mean a / h: 50 clusters with uu = 25 and prior 1 give 52 / 26 = 2.
        // Prior 2 lowers the shape and needs more than two clusters to keep it positive.
        double a = J, h = uu;
        if (prior == 1) {
            a = J + 2.0;
            h = uu + 1.0;
        } else if (prior == 2) {
            a = J - 2.0;
        }
        P[l](0, 0) = rng->rgamma(a / 2.0, 2.0 / h);
    }
}

void Var::oneRep(arma::mat& data, Level& level) {
    const arma::uvec& rows = sweepRows();
    arma::mat& X = designWork;
    design(data, level, rows, X);
    const arma::uword y = yCols(0);
    arma::vec& r = residualWork;
    r.set_size(rows.n_elem);
    // The response minus the current random effects is what the coefficients are regressed on.
    // Without MICE it includes the values imputed in the previous sweep.
    for (arma::uword k = 0; k < rows.n_elem; ++k) r(k) = data(rows(k), y);
    for (std::size_t l = 0; l < effects.size(); ++l) {
        const double* z = data.colptr(zCols[l](0));
        for (arma::uword k = 0; k < rows.n_elem; ++k) r(k) -= z[rows(k)] * effects[l].byRow(rows(k), 0);
    }

    // Coefficients under a flat prior.
    arma::mat C;
    arma::vec m;
    if (!resVar.hev) {
        // With one residual variance the weights cancel from the mean, so it is plain least
        // squares and the variance only scales the covariance. Linearly dependent predictors make
        // X'X singular and inv_sympd fail.
        const arma::mat XtXi = arma::inv_sympd(crossProduct(X));
        m = XtXi * (X.t() * r);
        C = resVar.get(0) * XtXi;
    } else {
        // Unequal variances need weighted least squares: each row counts with the precision of its
        // cluster, and the inverse of X'WX is already the full covariance.
        arma::vec w(rows.n_elem);
        for (std::size_t c = 0; c < clusterRows[0].size(); ++c)
            for (const arma::uword k : clusterRows[0][c]) w(k) = resVar.getInv(static_cast<int>(c));
        const arma::mat A = X.t() * (X.each_col() % w);
        C = arma::inv_sympd(A);
        m = C * (X.t() * (w % r));
    }
    // chol returns the upper factor with R'R = C, so a row of independent normals times R has
    // covariance C.
    const arma::mat R = arma::chol(C);
    const arma::mat z = rng->randn(1, static_cast<int>(X.n_cols));
    beta = (z * R).t() + m;
    r -= X * beta;

    // The order matters: the residual variance is drawn from r after the new effects have been
    // taken out, and the precisions from those same effects.
    drawEffects(effects, rePrecision, r, rows, false);
    resVar.draw(r, rng, level, this);
    drawPrecisions(effects, rePrecision);

    if (misRows.is_empty()) return;
    arma::vec mu(misRows.n_elem);
    if (!mi->mice) {
        // The sweep rows are every row: y - r is the new linear predictor.
        for (arma::uword k = 0; k < misRows.n_elem; ++k) mu(k) = data(misRows(k), y) - r(misRows(k));
    } else {
        // The missing rows were not in the sweep, so r holds nothing for them and their predictor
        // is built from the new coefficients and effects.
        arma::mat Xm;
        design(data, level, misRows, Xm);
        mu = Xm * beta;
        for (std::size_t l = 0; l < effects.size(); ++l) {
            const double* zc = data.colptr(zCols[l](0));
            for (arma::uword k = 0; k < misRows.n_elem; ++k)
                mu(k) += zc[misRows(k)] * effects[l].byRow(misRows(k), 0);
        }
    }
    const arma::vec values = impute(mu);
    // Written after all draws, so the parameters of this sweep rest on the earlier imputations and
    // the new ones count from the next sweep.
    for (arma::uword k = 0; k < misRows.n_elem; ++k) data(misRows(k), y) = values(k);
}

// Adds residual noise to each mean, with the variance of the row's cluster under hev. mean must
// follow the order of misRows, because misClusters does.
arma::vec Var::impute(const arma::vec& mean) {
    const arma::mat z = rng->randn(static_cast<int>(mean.n_elem), 1);
    arma::vec out(mean.n_elem);
    for (arma::uword k = 0; k < mean.n_elem; ++k) {
        const double v = resVar.hev ? resVar.variances[resVar.misClusters[k]] : resVar.variances[0];
        out(k) = mean(k) + std::sqrt(v) * z(k, 0);
    }
    return out;
}

// Writes the covariance triangles level by level, then the residual variance, then the
// coefficients. The vector has paramCount entries, so a model that raises paramCount has to fill
// the extra slots at the end itself.
arma::vec Var::getParam() const {
    arma::vec out(paramCount);
    arma::uword k = 0;
    for (const arma::mat& P : rePrecision) {
        // The sampler keeps precisions; they are reported as covariances.
        const arma::mat S = arma::inv(P);
        for (arma::uword i = 0; i < S.n_rows; ++i)
            for (arma::uword j = 0; j <= i; ++j) out(k++) = S(i, j);
    }
    out(k++) = resVar.getO();
    for (arma::uword i = 0; i < beta.n_rows; ++i) out(k++) = beta(i, 0);
    return out;
}

double Var::getMissingDataRate() const {
    // A percentage, not a share: 5 missing and 20 observed rows give 20. With no rows at all it is
    // NaN.
    return 100.0 * static_cast<double>(misRows.n_elem) / static_cast<double>(obsRows.n_elem + misRows.n_elem);
}

// The inverse of the normal distribution function by ratios of polynomials, with one pair of them
// for the centre and two for the tails.
double Var::iPhi(const double& p) {
    const double q = p - 0.5;
    // The centre covers p from 0.075 to 0.925. There r is 0.425^2 - q^2, which stays between 0 and
    // 0.180625, and the factor q gives the sign.
    if (std::fabs(q) <= 0.425) {
        const double r = 0.180625 - q * q;
        return q *
               (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r + 67265.770927008700853) * r +
                    45921.953931549871457) * r + 13731.693765509461125) * r + 1971.5909503065514427) * r +
                 133.14166789178437745) * r + 3.387132872796366608) /
               (((((((r * 5226.495278852545925 + 28729.085735721942674) * r + 39307.89580009271061) * r +
                    21213.794301586595867) * r + 5394.1960214247511077) * r + 687.1870074920579083) * r +
                 42.313330701600911252) * r + 1.0);
    }
    // Works with the smaller tail probability and restores the sign at the end. At p = 0.975 the
    // tail is 0.025, the square root is about 1.92, and the first tail formula gives about 1.96.
    double r = q < 0 ? p : 1.0 - p;
    // For p at or beyond 0 or 1 there is no finite quantile: a message is printed and the caller
    // continues with 0.
    if (r <= 0.0) {
        std::printf("DEBUG ERROR: NaN or -INF was produced; Contact Telvo support.\n");
        return 0.0;
    }
    r = std::sqrt(-std::log(r));
    double value;
    // A root of 5 corresponds to a tail probability of exp(-25), about 1.4e-11; smaller tails use
    // the other pair.
    if (r <= 5.0) {
        r -= 1.6;
        value = (((((((r * 7.7454501427834140764e-4 + 0.0227238449892691845833) * r + 0.24178072517745061177) * r +
                     1.27045825245236838258) * r + 3.64784832476320460504) * r + 5.7694972214606914055) * r +
                  4.6303378461565452959) * r + 1.42343711074968357734) /
                (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r + 0.0151986665636164571966) * r +
                     0.14810397642748007459) * r + 0.68976733498510000455) * r + 1.6763848301838038494) * r +
                  2.05319162663775882187) * r + 1.0);
    } else {
        r -= 5.0;
        value = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r + 0.0012426609473880784386) * r +
                     0.026532189526576123093) * r + 0.29656057182850489123) * r + 1.7848265399172913358) * r +
                  5.4637849111641143699) * r + 6.6579046435011037772) /
                (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r + 1.8463183175100546818e-5) * r +
                     7.868691311456132591e-4) * r + 0.0148753612908506148525) * r + 0.13692988092273580531) * r +
                  0.59983220655588793769) * r + 1.0);
    }
    return q < 0.0 ? -value : value;
}

}  // namespace telvo::manifest
