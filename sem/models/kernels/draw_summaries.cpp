#include "sem/models/kernels/draw_summaries.hpp"

#include <cmath>

#include "data/density.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem::normal_common {


void appendLowerTriangle(std::vector<double>& out, const arma::mat& S) {
    for (arma::uword k = 0; k < S.n_rows; ++k)
        for (arma::uword m = 0; m <= k; ++m) out.push_back(S(k, m));
}

void appendVarianceShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& residualVar) {
    out.push_back(m.fixedVar / m.totalVar);
    for (unsigned l = 0; l < m.levels; ++l) {
        const arma::uword q = Sigma[l].n_rows;
        const double a = l < m.levelVarA.size() ? m.levelVarA[l] : arma::datum::nan;
        const double b = l < m.levelVarB.size() ? m.levelVarB[l] : arma::datum::nan;
        if (randomIntercept[l] == 1) {
            out.push_back(a / m.totalVar);
            if (q >= 2) out.push_back(b / m.totalVar);
        } else if (q != 0) {
            out.push_back(b / m.totalVar);
        }
    }
    out.push_back(residualVar / m.totalVar);
}

arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& sigma2,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept) {
    std::vector<double> out;
    for (const arma::mat& S : Sigma) appendLowerTriangle(out, telvo::cov2cor(S));
    out.push_back(std::sqrt(sigma2));
    for (arma::uword i = hasIntercept ? 1 : 0; i < nBeta; ++i) out.push_back(stdBeta[i]);
    appendVarianceShares(out, m, Sigma, randomIntercept, sigma2);
    return arma::vec(out);
}

std::vector<arma::rowvec> effectMeans(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& ZtZ,
                                      const double& N, const std::vector<unsigned>& randomIntercept) {
    std::vector<arma::rowvec> zMeans(Z.size());
    for (std::size_t l = 0; l < Z.size(); ++l) {
        if (randomIntercept[l] == 1 && ZtZ[l].n_rows > 0)
            zMeans[l] = ZtZ[l].row(0) / N;
        else
            zMeans[l] = arma::sum(Z[l], 0) / N;
    }
    return zMeans;
}

void storeDecomposition(estimator::Outcome& model, const gibbs::VarianceDecomposition& v, arma::vec& stdBeta) {
    model.fixedVar = v.fixedVar;
    model.levelVarA = v.interceptVar;
    model.levelVarB = v.slopeVar;
    model.levelVarSumA = v.interceptVarSum;
    model.levelVarSumB = v.slopeVarSum;
    model.totalVar = v.totalVar;
    stdBeta = v.stdBeta;
}

}  // namespace telvo::sem::normal_common
