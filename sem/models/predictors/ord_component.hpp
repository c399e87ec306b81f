#pragma once
// The lowest level of an ordinal or binary predictor: a probit latent score
// per row with residual variance 1, ordered thresholds (the first fixed at 0)
// that cut the latent scale into the observed categories, and the regression
// of the latent scores on the level's predictors.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/latent_scale.hpp"
#include "sem/models/predictors/component.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class OrdComponent : public virtual Component {
public:
    OrdComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                 const arma::uvec& missingRows);

    arma::mat data() const override;
    // Coefficients under a N(0, gammaPrior) prior with the variance held at 1.
    // O(n p^2 + p^3).
    void draw(const arma::mat& X, const arma::mat& offset) override;
    // One Newton move of all thresholds with the latent scores integrated
    // out, then (after acceptance, or always for a binary variable)
    // truncated-normal draws of the rows' latent scores. O(n).
    void drawLatent(const arma::mat& means) override;
    arma::mat thresholds() const override;
    arma::mat categorize(const arma::mat& latent) const override;
    tune_results tuneResults() const override;
    void tune() override;
    void setScore(const arma::mat& s) override;
    void setScore(const arma::mat& s, const arma::uvec& rows) override;
    // Expected category value when the latent value is N(mu, v).
    double pnorm(const double& mu, const double& v) const override;
    arma::vec pnorm(arma::vec x, const double& v) const override;
    unsigned n_estimated() const override;
    std::function<void(const arma::mat&)> setScoreFunction() override;
    ~OrdComponent() override;

    // The threshold move and the latent draws with the latent means
    // offset + X gammas: the Newton move (kernels/latent_scale) of the
    // thresholds, and of the gammas too when X has columns (the caller's
    // choice where nothing else reads them), given the offset; after a move,
    // or when `rescaled` says that a scale move has just integrated them out,
    // every row's latent score drawn inside the interval of its category
    // value (observed rows in their category, missing rows in their imputed
    // one). drawLatent (means) is the same with no X.
    void drawLatent(const arma::mat& X, const arma::vec& offset, const bool& rescaled);
    // The common-scale move (kernels/latent_scale) of the latent scale with
    // the observed rows' latent scores integrated out: means are the rows'
    // latent means, `terms` those of the parameters the caller scales (the
    // grand mean, the upper levels). On acceptance the thresholds, gammas and
    // the missing rows' latent scores are multiplied by b; the caller then
    // scales its own and calls drawLatent with `rescaled` set. Returns b, 1
    // when rejected. O(n).
    double drawScale(const arma::vec& means, probit::ScaleTerms terms);

    arma::mat drawMid(arma::mat means, double lo, double hi) const;
    arma::mat drawTail(arma::mat means, double bound, bool upper) const;
    void setThresholds(const arma::mat& t);

    arma::vec categoryData;
    arma::vec categories;
    arma::uvec missingRows;
    arma::vec thresh;
    tune_obj threshTune;
    tune_obj scaleTune;
    std::vector<arma::uvec> categoryRows;

    // Prior variance of the latent-scale coefficients (DEBUG categorical_prior).
    static double gammaPrior;
};

}  // namespace telvo::sem
