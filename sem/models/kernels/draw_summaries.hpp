#pragma once
// Summaries of a draw: the standardized draw (random-effect correlations,
// residual standard deviation, standardized coefficients), the variance
// shares and their decomposition, the means of the random designs behind it,
// and covariance elements listed row by row. Used by the normal, probit and
// Polya-Gamma models and the variance model.

#include <vector>

#include <armadillo>

#include "sem/outcome.hpp"

namespace telvo::sem::gibbs {
struct VarianceDecomposition;
}

namespace telvo::sem::normal_common {

// The lower triangle of a symmetric matrix read row by row, appended to out.
void appendLowerTriangle(std::vector<double>& out, const arma::mat& S);

// The shares of a model's total variance, appended to out: the fixed part;
// per random level, the intercept part when the level has a random
// intercept and the slope part when it has two or more effects, else the
// slope part alone when it has any; and last residualVar over the total.
// The level parts are formed from the covariance matrices Sigma as they are
// now and the design moments of m's last draw, and the total from them, the
// fixed part and totalResidual (the residual variance that the total
// holds), so that every share is of one state of the variances, also where
// a shared label has drawn a variance after the model's draw. They are NaN
// where m has not formed them. O(sum q^3).
void appendVarianceShares(std::vector<double>& out, const estimator::Outcome& m, const std::vector<arma::mat>& Sigma,
                          const std::vector<unsigned>& randomIntercept, const double& residualVar,
                          const double& totalResidual);

// The standardized draw of a model with residual variance sigma2: the
// random-effect correlations, sqrt(sigma2) when residualSD, the standardized
// coefficients (past the intercept when there is one) and the variance
// shares, all over the total of the current sigma2 and Sigma; the
// coefficients are those the draw decomposed (stdBeta as it holds them where
// m has not formed its design moments). A model with a residual variance
// per cluster passes the mean of those variances as sigma2 and no residual
// standard deviation.
arma::vec standardizedDraw(const estimator::Outcome& m, const std::vector<arma::mat>& Sigma, const double& sigma2,
                           const arma::vec& stdBeta, const arma::uword& nBeta, const bool& hasIntercept,
                           const std::vector<unsigned>& randomIntercept, const bool& residualSD = true);

// The column means of each level's design: the first row of Z'Z over N with
// a random intercept, else the column sums over N.
std::vector<arma::rowvec> effectMeans(const std::vector<arma::mat>& Z, const std::vector<arma::mat>& ZtZ,
                                      const double& N, const std::vector<unsigned>& randomIntercept);

// Stores a draw's variance decomposition in the model and its standardized
// coefficients in stdBeta.
void storeDecomposition(estimator::Outcome& model, gibbs::VarianceDecomposition&& v, arma::vec& stdBeta);

}  // namespace telvo::sem::normal_common
