#pragma once
// A level above the lowest of a nominal predictor: the cluster utilities of
// that level as a multivariate normal regression on the level's predictors
// with an unstructured residual covariance.

#include <memory>

#include <armadillo>

#include "sem/models/predictors/component.hpp"

namespace telvo::sem {

class MultivarComponent : public virtual Component {
public:
    MultivarComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                      const int& prior, const double& start);

    // Matrix-normal coefficients under a flat prior, then the covariance from
    // its inverse-Wishart full conditional. O(n p^2 + p^3 + n k^2 + k^3).
    void draw(const arma::mat& X, const arma::mat& offset) override;
    arma::mat SigmaE() const override;
    unsigned n_estimated() const override;
    ~MultivarComponent() override;

    arma::mat covPriorScale;
    double covPriorDf;
    arma::mat sigmaE;
};

}  // namespace telvo::sem
