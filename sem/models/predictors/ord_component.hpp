#pragma once
// The lowest level of an ordinal or binary predictor: a probit latent score
// per row with residual variance 1, ordered thresholds (the first fixed at 0)
// that cut the latent scale into the observed categories, and the regression
// of the latent scores on the level's predictors.

#include <memory>
#include <vector>

#include <armadillo>

#include "sem/models/kernels/threshold_moves.hpp"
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

    // The threshold move and the latent draws: the Newton move
    // (kernels/threshold_moves) of the thresholds, with the parameters of
    // `move` (whose linear predictors are offset + X beta; none for the
    // thresholds alone), where the categories suit it, else the random-walk
    // move of the thresholds alone (`move` then has no X); then after a move
    // the observed rows' latent scores drawn inside their categories at the
    // moved means, and where the move moved the means the missing rows' too,
    // inside their imputed ones. True when it moved (always for a binary
    // variable, which has no move). drawLatent (means) is the thresholds'
    // move with offset = means.
    bool drawLatent(probit::NewtonMove& move, const arma::vec& offset);

    // The random-walk move of all thresholds with the latent scores
    // integrated out (the ordinal model's proposal and correction), the rows
    // by their current category values as drawLatent last grouped them; true
    // when accepted.
    bool randomWalkThresholds(const arma::vec& mu);

    // The latent scores of rows drawn in place, in their order, from
    // N(mu_i, variance) truncated to (lo, hi), or to the side of bound
    // (above it when upper).
    void drawMid(const arma::uvec& rows, const arma::vec& mu, double lo, double hi);
    void drawTail(const arma::uvec& rows, const arma::vec& mu, double bound, bool upper);
    // The rows by their current category values: rows[c] those of category c.
    void groupRows(std::vector<arma::uvec>& rows) const;
    void setThresholds(const arma::mat& t);

    arma::vec categoryData;
    arma::vec categories;
    arma::uvec missingRows;
    arma::vec thresh;
    tune_obj threshTune;
    // The Newton move's record (it needs no tuning, so it keeps no target),
    // and whether the random-walk step runs beside it.
    tune_obj newtonTune;
    probit::ThresholdHandOver handOver;
    std::vector<arma::uvec> categoryRows;
    // The rows by their current categories, and the buffers that group them,
    // kept so that the draws allocate nothing per iteration.
    std::vector<arma::uvec> currentRows;
    mutable arma::uvec groupCounts, groupOf;
    mutable std::vector<arma::uword*> groupNext;
    // The counts of the observed rows' categories, and whether groupOf holds
    // their categories still (no whole score was set since it was filled).
    mutable arma::uvec observedCounts;
    mutable bool observedGrouped = false;
    // The latent scores' means after a move of the means.
    arma::vec latentMeans;
    // Whether the observed categories suit the Newton move, and the move of
    // the thresholds alone, whose buffers are kept from call to call.
    bool newtonSuited = false;
    probit::NewtonMove thresholdMove;

    // Prior variance of the latent-scale coefficients (DEBUG categorical_prior).
    static double gammaPrior;
};

}  // namespace telvo::sem
