#pragma once
// The coefficient pieces of the outcome models: splitting the coefficient and
// random-effect indicators, the coefficient step of a draw (all coefficients,
// or the drawn ones after the shared ones are taken out), its forms with one
// precision per row and under sampling weights, and the variance of one
// coefficient. Used by the normal, probit and Polya-Gamma models.

#include <vector>

#include <armadillo>

#include "sem/models/kernels/conjugate_draws.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// residualVar / x'x for column j of the design X: the variance of one
// coefficient that betaCovB reports. The inverse goes through the linear
// algebra, so that a zero column raises its run-time error instead of giving
// infinity.
double coefficientVariance(const arma::mat& X, const arma::uword& j, const double& residualVar);

// addIndicator of an outcome model: coefficient indicators split the nBeta
// coefficients into the drawn ones (index) and the shared ones (the rest,
// when any remain); random indicators are cut into one set of columns per
// random level, of the sizes of Sigma.
void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind, const arma::uword& nBeta,
                  const std::vector<arma::mat>& Sigma, const unsigned& levels, arma::uvec& drawnIdx,
                  arma::uvec& sharedIdx, std::vector<arma::uvec>& effectColumns);

// The coefficient step of a draw: all coefficients, or those in drawnIdx
// after the shared ones are taken out of r, are drawn and removed from r.
// draw (XK, K) gives the draw for the design columns XK; K is null when XK
// is the whole design, else the drawn positions. When every coefficient is
// drawn and `fitted` is given, X beta is kept there (the same product that
// is taken from r), so that a likelihood formed later on the same design and
// coefficients need not form it again.
template <class Draw>
void updateCoefficients(const arma::mat& X, arma::vec& r, arma::vec& beta, const arma::uvec& drawnIdx,
                        const arma::uvec& sharedIdx, Draw draw, arma::vec* fitted = nullptr) {
    if (X.n_cols == 0) return;
    if (sharedIdx.is_empty()) {
        beta = draw(X, static_cast<const arma::uvec*>(nullptr));
        if (fitted) {
            *fitted = X * beta;
            r -= *fitted;
        } else {
            r -= X * beta;
        }
    } else {
        r -= X.cols(sharedIdx) * beta.elem(sharedIdx);
        const arma::mat XK = X.cols(drawnIdx);
        try {
            beta.elem(drawnIdx) = draw(XK, &drawnIdx);
        } catch (gibbs::SingularDesign& e) {
            // The dependence is among the drawn columns: report their
            // positions in the whole design.
            e.columns = arma::uvec(drawnIdx.elem(e.columns));
            throw;
        }
        r -= XK * beta.elem(drawnIdx);
    }
}

// updateCoefficients with one precision per row of X (the reciprocal case
// variances): draw (A, b) gets the symmetrised precision-weighted cross
// product A = XK' W XK and b = XK' W r of the columns drawn.
template <class Draw>
void updateRowWeightedCoefficients(const arma::mat& X, arma::vec& r, arma::vec& beta, const arma::uvec& drawnIdx,
                                   const arma::uvec& sharedIdx, const arma::vec& precision, Draw draw) {
    updateCoefficients(X, r, beta, drawnIdx, sharedIdx, [&](const arma::mat& XK, const arma::uvec*) {
        const arma::mat Xw = XK.each_col() % precision;
        arma::mat A = Xw.t() * XK;
        A = 0.5 * (A + A.t());
        return draw(A, arma::vec(Xw.t() * r));
    });
}

// The coefficient step under sampling weights C = diag(caseWeights): beta ~
// N(solve(A, X'C r), residVar inv(A)) with A = X'CX + priorPrecision I, for
// every coefficient or, after the shared ones are taken out of r, for those in
// drawnIdx (see updateCoefficients); the drawn part is removed from r.
// XtCX is X'CX when the caller keeps it (a design that no step changes),
// else empty and formed here.
void drawWeightedCoefficients(const arma::mat& X, const arma::vec& caseWeights, const arma::mat& XtCX, arma::vec& r,
                              arma::vec& beta, const arma::uvec& drawnIdx, const arma::uvec& sharedIdx,
                              const double& residVar, const double& priorPrecision, telvo::Random& rng);

}  // namespace telvo::sem::normal_common
