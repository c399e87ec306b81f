#pragma once
// The lowest level of a nominal predictor with C categories: C - 1 latent
// utilities per row (a multinomial probit with a fixed utility covariance),
// redrawn for the observed rows inside the region of their category, their
// regression on the level's predictors, and their dummy codes.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/predictors/component.hpp"

namespace telvo::sem {

class NomComponent : public virtual Component {
public:
    NomComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                 const arma::uvec& missingRows);

    arma::mat data() const override;
    // Matrix-normal draw of the coefficients under the fixed utility
    // covariance and a N(0, gammaPrior) prior. O(n p^2 + p^3 + p k^2).
    void draw(const arma::mat& X, const arma::mat& offset) override;
    // One Gibbs sweep of truncated-normal draws over the k utilities of every
    // observed row. O(n k^2).
    void drawLatent(const arma::mat& means) override;
    arma::mat categorize(const arma::mat& u) const override;
    void setScore(const arma::mat& u) override;
    void setScore(const arma::mat& u, const arma::uvec& rows) override;
    arma::mat SigmaE() const override;
    unsigned n_estimated() const override;
    ~NomComponent() override;

    // Truncated-normal draws of utility a of the observed rows; `values`
    // holds their conditional means on entry and the draws on return.
    void completeLatentDraws(arma::vec& values, double sd, unsigned a);

    std::vector<arma::uvec> ownColumns;
    std::vector<arma::uvec> otherColumns;
    arma::Col<int> observedCategory;
    arma::mat categoryData;
    arma::uvec missingRows;
    arma::uvec observedRows;
    arma::mat sigmaE;
    arma::mat sigmaEChol;
    std::vector<double> conditionalSd;
    arma::vec conditionalWeights;
    arma::mat priorMean;
    arma::mat priorPrecision;

    // Prior variance of the latent-scale coefficients (DEBUG categorical_prior).
    static double gammaPrior;
};

}  // namespace telvo::sem
