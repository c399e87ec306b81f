/*
 * Represents a categorical outcome, coded as k indicator columns, by k latent normal utilities
 * with a fixed residual covariance. drawLatent redraws the utilities of the observed rows column
 * by column, given the regression means, and draw updates the coefficients from the resulting
 * scores. Missing rows receive their utilities through the two-argument setScore, which also sets
 * their categories. The constructor prepares row codes, index sets and conditional constants
 * before its own first latent draw, which reads them.
 */
#include "sem/models/predictors/nom_component.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem {

// Acts as a prior variance: 5 gives a precision of 0.2 on the diagonal. The constructor reads it,
// so a later change does not reach components that already exist.
double NomComponent::gammaPrior = 5.0;

NomComponent::NomComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                           const arma::uvec& missingRows)
    : Component(data, rng, nPred, 2, 1.0), categoryData(data), missingRows(missingRows) {
    variance = 1.0;
    const arma::uword k = data.n_cols;
    const arma::uword p = static_cast<arma::uword>(nPred);
    if (p > 0) {
        priorMean.zeros(p, k);
        priorPrecision = arma::eye(p, p) / gammaPrior;
    }
    sigmaE.set_size(k, k);
    sigmaE.fill(0.5);
    sigmaE.diag().ones();
    if (k > 0) sigmaEChol = arma::chol(sigmaE);

    arma::mat working = data;
    // Marking the missing rows as NaN lets find_finite on the first column leave them out of
    // observedRows.
    working.rows(missingRows).fill(std::numeric_limits<double>::quiet_NaN());
    observedRows = arma::find_finite(working.col(0));
    observedCategory.set_size(observedRows.n_elem);
    for (arma::uword r = 0; r < observedRows.n_elem; ++r) {
        // -1 stands for the category without a column, whose utility is fixed at 0: with k = 2,
        // the row (0, 1) is coded 1 and (0, 0) is coded -1.
        observedCategory(r) = -1;
        for (arma::uword c = 0; c < k; ++c) {
            if (working(observedRows(r), c) == 1.0) {
                observedCategory(r) = static_cast<int>(c);
                break;
            }
        }
    }
    for (arma::uword l = 0; l < k; ++l) {
        arma::uvec others(k - 1);
        arma::uword at = 0;
        for (arma::uword j = 0; j < k; ++j) {
            if (j != l) others(at++) = j;
        }
        otherColumns.push_back(others);
        ownColumns.push_back(arma::uvec{l});
    }
    for (arma::uword m = 0; m < k; ++m) {
        const arma::uvec& O = otherColumns[m];
        double cond = sigmaE(m, m);
        if (!O.is_empty()) {
            const arma::uvec own{m};
            const arma::vec x = arma::solve(sigmaE.submat(O, O), arma::vec(sigmaE.submat(O, own)));
            // Variance of one utility given the others. For k = 3, x is (1/3, 1/3), so cond = 1 -
            // 1/3 = 2/3 and the standard deviation is about 0.816.
            cond -= arma::as_scalar(sigmaE.submat(own, O) * x);
        }
        conditionalSd.push_back(std::sqrt(cond));
    }
    // The regression weights on the other utilities come to 1/k only because sigmaE has ones on
    // the diagonal and 0.5 elsewhere; another sigmaE would need other weights.
    conditionalWeights = arma::vec(k > 0 ? k - 1 : 0, arma::fill::value(1.0 / static_cast<double>(k)));

    // drawLatent touches observed rows only, so the missing ones stay at zero until setScore fills
    // them.
    scores.rows(missingRows).zeros();
    drawLatent(arma::zeros(data.n_rows, k));
}

NomComponent::~NomComponent() = default;

arma::mat NomComponent::data() const { return categoryData; }

arma::mat NomComponent::SigmaE() const { return sigmaE; }

unsigned NomComponent::n_estimated() const { return gammas.n_elem; }

void NomComponent::drawLatent(const arma::mat& means) {
    // With every row observed the rows need no picking: whole columns give
    // the same values at a fraction of the cost of the indexed extraction.
    const bool allRows = observedRows.n_elem == scores.n_rows;
    // Each column is stored before the next is drawn, so later columns condition on the newest
    // values of earlier ones.
    for (arma::uword i = 0; i < scores.n_cols; ++i) {
        const arma::uvec own{i};
        arma::vec c = allRows ? arma::vec(means.col(i) + (scores.cols(otherColumns[i]) - means.cols(otherColumns[i])) *
                                                             conditionalWeights)
                              : arma::vec(means.submat(observedRows, own) +
                                          (scores.submat(observedRows, otherColumns[i]) -
                                           means.submat(observedRows, otherColumns[i])) *
                                              conditionalWeights);
        completeLatentDraws(c, conditionalSd[i], static_cast<unsigned>(i));
    }
}

// values arrives holding the conditional means and is stored as column a after the loop. With the
// other utilities at -0.4 and 0.7 the bound is 0.7, and with both negative it is 0. A row coded -1
// matches no column, so all its utilities are bounded from above.
void NomComponent::completeLatentDraws(arma::vec& values, double sd, unsigned a) {
    arma::vec b(observedRows.n_elem, arma::fill::zeros);
    const bool allRows = observedRows.n_elem == scores.n_rows;
    if (!otherColumns[a].is_empty()) {
        b = allRows ? arma::vec(arma::max(scores.cols(otherColumns[a]), 1))
                    : arma::vec(arma::max(scores.submat(observedRows, otherColumns[a]), 1));
    }
    for (arma::uword r = 0; r < observedRows.n_elem; ++r) {
        const double bound = std::max(0.0, b(r));
        // The observed category's utility lies above 0 and every other one;
        // any other utility lies below the larger of 0 and the rest.
        rng->trNormT(values(r), bound, sd, observedCategory(r) != static_cast<int>(a));
    }
    if (allRows)
        scores.col(a) = values;
    else
        scores.submat(observedRows, ownColumns[a]) = values;
}

void NomComponent::draw(const arma::mat& X, const arma::mat& offset) {
    if (gammas.n_rows == 0) return;
    // The prior precision is added before inverting, so the cached inverse of X'X cannot serve
    // here; it also keeps the sum positive definite when predictors are collinear. No covariance
    // step follows, since sigmaE is fixed.
    const arma::mat V = arma::inv_sympd(crossProduct(X) + priorPrecision);
    const arma::mat M = V * (X.t() * (scores - offset) + priorPrecision * priorMean);
    const arma::mat Z = rng->randn(static_cast<int>(gammas.n_rows), static_cast<int>(gammas.n_cols));
    gammas = M + arma::chol(V, "lower") * Z * sigmaEChol;
}

arma::mat NomComponent::categorize(const arma::mat& u) const {
    arma::mat out(u.n_rows, u.n_cols, arma::fill::zeros);
    for (arma::uword r = 0; r < u.n_rows; ++r) {
        const arma::rowvec row = u.row(r);
        if (row.n_elem == 0) continue;
        const double mx = row.max();
        // Same coding as observedCategory: (0.3, 1.2) becomes (0, 1), while (-0.5, -0.1) has no
        // positive utility and stays all zero.
        if (mx > 0.0) out(r, row.index_max()) = 1.0;
    }
    return out;
}

void NomComponent::setScore(const arma::mat&) {
    throw telvo::error_debug("Nominal Component Should always be lowest level");
}

// Utilities go to rows but categories to missingRows, so both must list the same rows in the same
// order, one per row of u.
void NomComponent::setScore(const arma::mat& u, const arma::uvec& rows) {
    scores.rows(rows) = u;
    categoryData.rows(missingRows) = categorize(u);
}

}  // namespace telvo::sem
