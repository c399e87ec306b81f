/*
 * Draws a multivariate normal regression: the coefficient matrix given the current residual
 * covariance, then that covariance given the new residuals. Scores, coefficients and the cached
 * inverse come from the base class, while sigmaE takes the place of its scalar variance.
 */
#include "sem/models/predictors/multivar_component.hpp"

#include "chains/random.hpp"

namespace telvo::sem {

MultivarComponent::MultivarComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                                     const int& prior, const double& start)
    : Component(data, rng, nPred, prior, start) {
    const arma::uword k = data.n_cols;
    const double kd = static_cast<double>(k);
    if (prior == 1) {
        covPriorDf = kd + 1.0;
        covPriorScale = arma::eye(k, k);
    } else {
        // For k = 3 the prior degrees of freedom are 4 under selector 1, -4 under 2 and 0
        // otherwise.
        covPriorDf = prior == 2 ? -(kd + 1.0) : 0.0;
        covPriorScale = arma::zeros(k, k);
    }
    variance = 1.0;
    sigmaE.set_size(k, k);
    sigmaE.fill(0.5);
    sigmaE.diag().ones();
    sigmaE *= this->rng->start_scale;
}

MultivarComponent::~MultivarComponent() = default;

void MultivarComponent::draw(const arma::mat& X, const arma::mat& offset) {
    const arma::mat R = scores - offset;
    arma::mat E = R;
    if (gammas.n_rows > 0) {
        const arma::mat V = crossInverse(X);
        const arma::mat M = V * X.t() * R;
        const arma::mat Z = rng->randn(static_cast<int>(gammas.n_rows), static_cast<int>(gammas.n_cols));
        // The lower factor on the left gives covariance V across predictors, the upper factor on
        // the right sigmaE across columns.
        gammas = M + arma::chol(V, "lower") * Z * arma::chol(sigmaE);
        E = R - X * gammas;
    }
    const arma::mat S = E.t() * E + covPriorScale;
    const int df = static_cast<int>(static_cast<double>(scores.n_rows) + covPriorDf);
    // The Wishart draw is a precision matrix, hence the inversions before and after it.
    sigmaE = arma::inv_sympd(rng->rwish(df, arma::inv_sympd(S)));
}

arma::mat MultivarComponent::SigmaE() const { return sigmaE; }

unsigned MultivarComponent::n_estimated() const {
    const unsigned k = sigmaE.n_rows;
    return k * (k + 1) / 2 + gammas.n_elem;
}

}  // namespace telvo::sem
