/*
 * Sorts indicator positions into index sets and draws regression coefficients under case weights.
 * The weighted draw runs through updateCoefficients, which takes the shared columns out of the
 * residual, calls back for the draw and then removes the drawn part.
 */
#include "sem/models/kernels/coefficients.hpp"

#include "chains/random.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem::normal_common {

double coefficientVariance(const arma::mat& X, const arma::uword& j, const double& residualVar) {
    const double xx = arma::dot(X.col(j), X.col(j));
    return residualVar * arma::mat(arma::inv_sympd(arma::mat(1, 1, arma::fill::value(xx))))(0, 0);
}

void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns) {
    if (kind == estimator::indicator_coefficients) {
        std::vector<arma::uword> remaining;
        for (arma::uword k = 0; k < nBeta; ++k)
            if (!arma::any(index == k)) remaining.push_back(k);
        // With nBeta = 4 and index {1, 3} the shared set is {0, 2}. An index that covers
        // everything leaves both sets as they were.
        if (!remaining.empty()) {
            drawnIdx = index;
            sharedIdx = arma::uvec(remaining);
        }
    } else if (kind == estimator::random_indicators && !index.is_empty()) {
        arma::uword start = 0;
        for (unsigned l = 0; l < levels; ++l) {
            const arma::uword q = Sigma[l].n_rows;
            // A level without effects still gets an empty entry, so effectColumns stays aligned
            // with the levels: sizes 2, 0, 1 take positions 0-1, none and 2 of index.
            effectColumns.push_back(q ? arma::uvec(index.subvec(start, start + q - 1)) : arma::uvec());
            start += q;
        }
    }
}

void drawWeightedCoefficients(const arma::mat& X, const arma::vec& caseWeights, const arma::mat& XtCX, arma::vec& r,
                              arma::vec& beta, const arma::uvec& drawnIdx, const arma::uvec& sharedIdx,
                              const double& residVar, const double& priorPrecision, telvo::Random& rng) {
    // A is a copy, so the prior precision added below does not build up in the caller's XtCX.
    arma::mat A = XtCX.n_rows == X.n_cols && X.n_cols ? XtCX : gibbs::weightedCrossProduct(X, caseWeights);
    if (priorPrecision != 0.0) A.diag() += priorPrecision;
    updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec* K) {
        // The weights are applied inside the callback because r has lost its shared part only by
        // then.
        const arma::vec cr = caseWeights % r;
        const arma::vec XtCr = XK.t() * cr;
        if (!K) return gibbs::drawCoefficients(A, XtCr, residVar, rng);
        return gibbs::drawCoefficients(A.submat(*K, *K), XtCr, residVar, rng);
    });
}

}  // namespace telvo::sem::normal_common
