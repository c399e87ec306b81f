/*
 * Runs the sweep for one unordered categorical variable stored as 0/1 dummy columns of a level's
 * data matrix. The constructor sets starting coefficients, random intercepts and precisions and
 * then fills the latent utilities. In oneRep the utilities are redrawn around the current linear
 * predictors, missing categories are imputed and written back to the data, and only then are the
 * parameters drawn, one dummy code at a time. The imputations therefore use the parameters of the
 * previous sweep. With mi->mice set the regression sees the observed rows alone; otherwise it sees
 * all rows, imputed ones included.
 */
#include "manifest/nom_var.hpp"

#include <cmath>

#include "manifest/level.hpp"
#include "manifest/mi.hpp"

namespace telvo::manifest {

// ---------------------------------------------------------------- NLatent

NomVar::NLatent::NLatent(const arma::mat& D, const arma::uvec& m, telvo::Random* r)
    : missing(m), rng(r), utilities(arma::size(D), arma::fill::zeros) {
    // catRows[0] holds the reference rows, whose dummies are all 0, and catRows[c + 1] the rows
    // with a 1 in column c. A row whose dummies are NaN passes none of these tests, so draw leaves
    // it alone. The groups are built once and do not follow later imputations.
    catRows.push_back(arma::find(arma::sum(D, 1) == 0.0));
    for (arma::uword c = 0; c < D.n_cols; ++c) catRows.push_back(arma::find(D.col(c) == 1.0));
}

// One Gibbs pass over a row: each utility is drawn given the others. w is a local copy updated as
// the loop runs, so code i already conditions on the new values of the codes before it. category
// is a zero-based dummy column, or -1 for the reference, which matches no i.
arma::rowvec NomVar::NLatent::sample_mnp(const arma::rowvec& mean, arma::rowvec w, int category) {
    const arma::uword K1 = w.n_elem;
    for (arma::uword i = 0; i < K1; ++i) {
        // The bound starts at 0, the fixed utility of the reference, and rises to the largest
        // other utility. For w = (0.4, -0.2, 1.1) and i = 0 it is 1.1: the row's own category must
        // exceed it, another one must stay below.
        double b = 0.0;
        for (arma::uword j = 0; j < K1; ++j)
            if (j != i && w(j) > b) b = w(j);
        w(i) = rng->trNorm(mean(i), b, 1.0, static_cast<int>(i) != category);
    }
    return w;
}

arma::mat NomVar::NLatent::trDraw(const arma::mat& mean, const arma::mat& current, int category) {
    arma::mat out(arma::size(mean));
    for (arma::uword i = 0; i < mean.n_rows; ++i) out.row(i) = sample_mnp(mean.row(i), current.row(i), category);
    return out;
}

void NomVar::NLatent::draw(const arma::mat& mean) {
    // The draws of trDraw, row by row in category order, written in place so
    // that a sweep allocates nothing per row. O(N K^2).
    const arma::uword K1 = utilities.n_cols;
    for (std::size_t c = 0; c < catRows.size(); ++c) {
        // Group c belongs to dummy column c - 1, so the reference group gets -1 and none of its
        // utilities is treated as the winner.
        const int category = static_cast<int>(c) - 1;
        for (const arma::uword r : catRows[c]) {
            for (arma::uword i = 0; i < K1; ++i) {
                double b = 0.0;
                for (arma::uword j = 0; j < K1; ++j)
                    if (j != i && utilities(r, j) > b) b = utilities(r, j);
                utilities(r, i) = rng->trNorm(mean(r, i), b, 1.0, static_cast<int>(i) != category);
            }
        }
    }
}

void NomVar::NLatent::impute(const arma::mat& mean) {
    // There is no truncation, because the category of these rows is unknown. mean holds one row
    // per entry of missing, in that order. missing holds row numbers of the level, which index
    // utilities correctly only when the sweep covers all rows, so the MICE path must not come
    // here.
    utilities.rows(missing) = mean + rng->randn(static_cast<int>(mean.n_rows), static_cast<int>(mean.n_cols));
}

// ---------------------------------------------------------------- NomVar

NomVar::NomVar(const Level& level, const MI& m, telvo::Random* r, const arma::uvec& mis, const arma::uvec& obs,
               const arma::Col<std::int32_t>& y, const std::vector<arma::uvec>& z, bool hev)
    : Var(level, m, r, mis, obs, y, z, hev) {
    dummyValues = {0.0, 1.0};
    const arma::mat& data = mi->levelStore.levelMatrix(levelNumber);
    // D follows sweepRows(), so under MICE row i of D and of the utilities is the i-th observed
    // row, not row i of the level.
    const arma::mat D = data.submat(sweepRows(), yCols);
    const arma::uword K1 = yCols.n_elem;
    const double n = static_cast<double>(D.n_rows);

    // The base constructor made beta a single column; this model needs one column per dummy code
    // over the same predictors.
    beta = arma::zeros(xCols.n_elem, K1);
    for (arma::uword k = 0; k < K1; ++k) {
        const double p0 = static_cast<double>(arma::accu(D.col(k) == 0.0)) / n;
        beta(interceptPos, k) = Var::iPhi(p0);
    }
    const auto Lv = static_cast<std::size_t>(levelsAbove);
    codeEffects.assign(K1, std::vector<DataU>(Lv));
    codePrecision.assign(K1, std::vector<arma::mat>(Lv));
    for (arma::uword k = 0; k < K1; ++k) {
        for (std::size_t l = 0; l < Lv; ++l) {
            const double v = startVariance(l + 1);
            // The first diagonal entry is the precision of the random intercept and the one
            // drawPrecisions updates. The starting effects are scaled to agree with it: v = 4
            // gives precision 0.25 and effects with standard deviation 2.
            arma::mat P = arma::eye(zCols[l].n_elem, zCols[l].n_elem);
            P(0, 0) = 1.0 / v;
            arma::mat U = rng->randn(level.clusterCounts[l], static_cast<int>(zCols[l].n_elem));
            U *= std::sqrt(v);
            codeEffects[k][l] = DataU(U, level.clusterRows[l], level.nRows);
            codePrecision[k][l] = P;
        }
    }
    latent = NLatent(D, misRows, rng);
    const arma::rowvec intercepts = beta.row(interceptPos);
    latent.draw(arma::repmat(intercepts, D.n_rows, 1));
    if (!mi->mice && !misRows.is_empty()) latent.impute(arma::repmat(intercepts, misRows.n_elem, 1));
    resVar.setOrd();
}

// Each dummy code reports a block of the base's size, so this product must match what getParam
// writes.
std::int32_t NomVar::getParamCount() const { return static_cast<std::int32_t>(yCols.n_elem) * paramCount; }

void NomVar::updateBs(const arma::uvec& cols) { Var::updateBs(cols); }

arma::uvec NomVar::nomMax(const arma::mat& W) {
    arma::uvec codes(W.n_rows, arma::fill::zeros);
    for (arma::uword i = 0; i < W.n_rows; ++i) {
        const double t = W.row(i).max();
        // With no positive utility the reference wins and the code stays 0. Utilities (0.3, 1.2)
        // give code 2, and (-0.5, -0.1) give 0.
        if (!(t > 0.0)) continue;
        for (arma::uword c = 0; c < W.n_cols; ++c) {
            if (W(i, c) == t) {
                codes(i) = c + 1;
                break;
            }
        }
    }
    return codes;
}

arma::mat NomVar::dummies(const arma::uvec& codes) const {
    arma::mat out(codes.n_elem, yCols.n_elem, arma::fill::zeros);
    for (arma::uword i = 0; i < codes.n_elem; ++i)
        if (codes(i) > 0) out(i, codes(i) - 1) = 1.0;
    return out;
}

arma::mat NomVar::impute(const arma::mat& mean) {
    // The utilities have to be stored before nomMax reads them back for the same rows.
    latent.impute(mean);
    return dummies(nomMax(latent.ref().rows(misRows)));
}

void NomVar::oneRep(arma::mat& data, Level& level) {
    const arma::uvec& rows = sweepRows();
    arma::mat& X = designWork;
    design(data, level, rows, X);
    const arma::uword K1 = yCols.n_elem;
    const auto Lv = codeEffects.empty() ? 0 : codeEffects[0].size();

    // The linear predictors of every dummy code with the current values.
    arma::mat M = X * beta;
    for (arma::uword k = 0; k < K1; ++k)
        for (std::size_t l = 0; l < Lv; ++l) {
            const double* z = data.colptr(zCols[l](0));
            for (arma::uword i = 0; i < rows.n_elem; ++i) M(i, k) += z[rows(i)] * codeEffects[k][l].byRow(rows(i), 0);
        }
    latent.draw(M);

    if (!misRows.is_empty()) {
        arma::mat codes;
        if (!mi->mice) {
            // The new utilities of the missing rows stay in latent, so they enter the regression
            // below together with the observed ones.
            codes = impute(M.rows(misRows));
        } else {
            // Missing rows are not part of X or M under MICE, so their predictors are built here.
            // Their utilities serve the imputation and are not kept.
            arma::mat Xm;
            design(data, level, misRows, Xm);
            arma::mat mu = Xm * beta;
            for (arma::uword k = 0; k < K1; ++k)
                for (std::size_t l = 0; l < Lv; ++l) {
                    const double* z = data.colptr(zCols[l](0));
                    for (arma::uword i = 0; i < misRows.n_elem; ++i)
                        mu(i, k) += z[misRows(i)] * codeEffects[k][l].byRow(misRows(i), 0);
                }
            codes = dummies(nomMax(mu + rng->randn(static_cast<int>(mu.n_rows), static_cast<int>(mu.n_cols))));
        }
        data.submat(misRows, yCols) = codes;
    }

    arma::mat R = latent.ref() - M;
    // The residual covariance is the identity, so one V and one Cholesky factor serve all dummy
    // codes, and each code can be drawn from its own column of R.
    const arma::mat V = arma::inv_sympd(crossProduct(X));
    const arma::mat C = arma::chol(V);
    for (arma::uword k = 0; k < K1; ++k) {
        // Adding the old fit back leaves the utilities minus the random effects, which is what the
        // coefficients are regressed on.
        arma::vec r = R.col(k) + X * beta.col(k);
        const arma::vec m = V * (X.t() * r);
        const arma::mat z = rng->randn(1, static_cast<int>(X.n_cols));
        beta.col(k) = m + (z * C).t();
        r -= X * beta.col(k);
        // The random effects of this dummy code use the base's draw with its
        // own effects and precisions and unit residual variance.
        drawEffects(codeEffects[k], codePrecision[k], r, rows, true);
        R.col(k) = r;
        drawPrecisions(codeEffects[k], codePrecision[k]);
    }
}

arma::vec NomVar::getParam() const {
    const arma::uword K1 = yCols.n_elem;
    arma::vec out(getParamCount());
    arma::uword n = 0;
    for (arma::uword k = 0; k < K1; ++k) {
        for (const arma::mat& P : codePrecision[k]) {
            const arma::mat S = arma::inv(P);
            for (arma::uword i = 0; i < S.n_rows; ++i)
                for (arma::uword j = 0; j <= i; ++j) out(n++) = S(i, j);
        }
        // The residual variance is fixed at 1 but still takes its slot, which keeps the layout of
        // the base's getParam.
        out(n++) = 1.0;
        for (arma::uword i = 0; i < beta.n_rows; ++i) out(n++) = beta(i, k);
    }
    return out;
}

}  // namespace telvo::manifest
