/*
 * Turns the variance decomposition of a draw into the numbers reported for it. storeDecomposition
 * moves the parts and the design moments into the outcome, and the summaries read them back from
 * there, so storing must come before summarising. standardizedDraw and appendVarianceShares both
 * go through currentParts, which gives them one total to divide by, and through appendShares,
 * which fixes the order of the shares. effectMeans gives the column means of the random designs.
 */
#include "sem/models/kernels/draw_summaries.hpp"

#include <cmath>
#include <utility>

#include "data/density.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem::normal_common {


void appendLowerTriangle(std::vector<double>& out, const arma::mat& S) {
    // The diagonal is included: a 3 x 3 matrix gives (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
    for (arma::uword k = 0; k < S.n_rows; ++k)
        for (arma::uword m = 0; m <= k; ++m) out.push_back(S(k, m));
}

namespace {

// The level parts and the total of the variance decomposition of m for the
// current Sigma and the residual variance totalResidual: reformed from the
// design moments of m's last draw where it has them (the same arithmetic as
// the draw's, so an unchanged state gives the same bits), else those that
// the draw stored.
struct CurrentParts {
    std::vector<double> interceptVar;
    std::vector<double> slopeVar;
    double total = arma::datum::nan;
};

CurrentParts currentParts(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& totalResidual) {
    CurrentParts c;
    const estimator::ShareMoments& s = m.shareMoments;
    // A NaN residualVar marks moments that were not formed. The sizes are checked too, since the
    // levels of Sigma, covZ and zMeans are matched by index.
    if (std::isnan(s.residualVar) || s.covZ.size() != Sigma.size() || s.zMeans.size() != Sigma.size() ||
        randomIntercept.size() < Sigma.size()) {
        c.interceptVar = m.levelVarA;
        c.slopeVar = m.levelVarB;
        c.total = m.totalVar;
        return c;
    }
    gibbs::levelVarianceParts(Sigma, s.covZ, s.zMeans, randomIntercept, s.meansWithIntercept, c.interceptVar,
                              c.slopeVar);
    double interceptSum = 0.0, slopeSum = 0.0;
    for (const double v : c.interceptVar) interceptSum += v;
    for (const double v : c.slopeVar) slopeSum += v;
    // fixedVar is still the stored one; only the level parts and the residual follow the current
    // state. Floating-point sums depend on the order of the additions, so reordering them could
    // change the last bits.
    c.total = interceptSum + m.fixedVar + slopeSum + totalResidual;
    return c;
}

void appendShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                  const std::vector<unsigned>& randomIntercept, const double& residualVar, const CurrentParts& c) {
    // With fixedVar 2, one level of two effects with parts 1 and 0.5, and residual 1.5, the total
    // is 5 and the shares are 0.4, 0.2, 0.1, 0.3.
    out.push_back(m.fixedVar / c.total);
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::uword q = Sigma[l].n_rows;
        // A missing part becomes NaN instead of being skipped, so the number of values appended
        // depends only on the levels and their effects.
        const double a = l < c.interceptVar.size() ? c.interceptVar[l] : arma::datum::nan;
        const double b = l < c.slopeVar.size() ? c.slopeVar[l] : arma::datum::nan;
        if (randomIntercept[l] == 1) {
            out.push_back(a / c.total);
            if (q >= 2) out.push_back(b / c.total);
        } else if (q != 0) {
            out.push_back(b / c.total);
        }
    }
    // The shares sum to 1 only if this residualVar equals the residual variance inside the total.
    out.push_back(residualVar / c.total);
}

}  // namespace

void appendVarianceShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& residualVar,
                          const double& totalResidual) {
    appendShares(out, m, Sigma, randomIntercept, residualVar, currentParts(m, Sigma, randomIntercept, totalResidual));
}

arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& sigma2,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept, const bool& residualSD) {
    const CurrentParts c = currentParts(m, Sigma, randomIntercept, sigma2);
    const estimator::ShareMoments& s = m.shareMoments;
    // Both vectors must cover the nBeta coefficients, as they are indexed together below.
    const bool reform = !std::isnan(s.residualVar) && s.columnVar.n_elem == nBeta && s.beta.n_elem == nBeta;
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, telvo::cov2cor(S));
    if (residualSD) out.push_back(std::sqrt(sigma2));
    // Beta 2 on a column of variance 4 with total 25 gives 2 * sqrt(4 / 25) = 0.8.
    for (arma::uword i = hasIntercept ? 1 : 0; i < nBeta; ++i)
        out.push_back(reform ? s.beta[i] * std::sqrt(s.columnVar[i] / c.total) : stdBeta[i]);
    appendShares(out, m, Sigma, randomIntercept, sigma2, c);
    return arma::vec(out);
}

std::vector<arma::rowvec> effectMeans(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& ZtZ,
                                      const double& N, const std::vector<unsigned>& randomIntercept) {
    std::vector<arma::rowvec> zMeans(Z.size());
    for (std::size_t l = 0; l < Z.size(); ++l) {
        // The intercept's column of ones makes row 0 of Z'Z the column sums, which saves a pass
        // over the rows: a slope column 1, 2, 3 gives the row (3, 6), and over N = 3 the means (1,
        // 2).
        if (randomIntercept[l] == 1 && ZtZ[l].n_rows > 0)
            zMeans[l] = ZtZ[l].row(0) / N;
        else
            zMeans[l] = arma::sum(Z[l], 0) / N;
    }
    return zMeans;
}

void storeDecomposition(estimator::Outcome& model, gibbs::VarianceDecomposition&& v, arma::vec& stdBeta) {
    // The decomposition is formed once per draw and taken over whole: its
    // parts move into the model rather than being copied every iteration.
    model.fixedVar = v.fixedVar;
    model.levelVarA = std::move(v.interceptVar);
    model.levelVarB = std::move(v.slopeVar);
    model.levelVarSumA = v.interceptVarSum;
    model.levelVarSumB = v.slopeVarSum;
    model.totalVar = v.totalVar;
    // The moments must come from the same draw as fixedVar, because currentParts adds the two into
    // one total.
    model.shareMoments = std::move(v.moments);
    stdBeta = std::move(v.stdBeta);
}

}  // namespace telvo::sem::normal_common
