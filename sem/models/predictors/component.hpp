#pragma once
// One level of a predictor model: the variable's current values at that level
// (the variable itself at its own level, its latent cluster means above) and
// their normal linear regression on the level's predictors. The ordinal,
// nominal and multivariate components derive from it.

#include <functional>
#include <memory>

#include <armadillo>

#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {

class Component {
public:
    // Variance starts at the sample variance of the first column of `values`.
    Component(const arma::mat& values, std::shared_ptr<telvo::Random> rng, const int& p, const int& prior);
    // Variance starts at start times the stream's start-value scale.
    Component(const arma::mat& values, std::shared_ptr<telvo::Random> rng, const int& p, const int& prior,
              const double& start);

    virtual void setScore(const arma::mat& values);
    virtual void setScore(const arma::mat& values, const arma::uvec& rows);
    virtual arma::mat SigmaE() const;
    // One Gibbs step of scores - offset = X gammas + e, e ~ N(0, variance):
    // coefficients under a flat prior, then the variance under the inverse
    // gamma prior of the selector. O(n p^2 + p^3) for n rows, p predictors.
    virtual void draw(const arma::mat& X, const arma::mat& offset);
    virtual arma::mat data() const;
    virtual void drawLatent(const arma::mat& means);
    virtual arma::mat categorize(const arma::mat& latent) const;
    virtual arma::mat thresholds() const;
    virtual tune_results tuneResults() const;
    virtual void tune();
    virtual double pnorm(const double& mu, const double& v) const;
    virtual arma::vec pnorm(arma::vec x, const double& v) const;
    virtual ~Component();
    virtual unsigned n_estimated() const;
    // Calls the (possibly derived) one-argument setScore.
    virtual std::function<void(const arma::mat&)> setScoreFunction();

    // X'X, its inverse and X'X / n of the level's predictors X. Where the
    // predictors are held (they never change over the run), each is formed at
    // its first use and read after that; otherwise it is formed on each call.
    const arma::mat& crossProduct(const arma::mat& X);
    const arma::mat& crossInverse(const arma::mat& X);
    const arma::mat& crossMean(const arma::mat& X);
    // Marks the predictors handed to this component as never changing.
    void holdPredictors() { heldPredictors = true; }
    bool held() const { return heldPredictors; }
    // X gammas, for held predictors X: the fit the last draw formed where the
    // coefficients have not moved since, else formed now.
    const arma::mat& fitted(const arma::mat& X);

    arma::mat score() const { return scores; }
    arma::mat score(const arma::uvec& rows) const { return scores.rows(rows); }
    arma::mat gamma() const { return gammas; }
    double sigma2() const { return variance; }

    std::shared_ptr<telvo::Random> rng;
    arma::mat gammas;
    double variance;
    arma::mat scores;
    double priorDf;
    double priorScale;

private:
    // The cross products of held predictors and the size of the X they were
    // formed from (a matrix of another size forms them afresh).
    struct CrossProducts {
        arma::uword rows = 0, cols = 0;
        bool product = false, inverse = false, mean = false;
        arma::mat XtX, XtXinv, XtXmean;
        // X gammas and the coefficients it was formed with.
        bool fit = false;
        arma::mat Xg, gammas;
    };
    // True when the cached cross products belong to X; resets them when not.
    bool crossHeld(const arma::mat& X);

    bool heldPredictors = false;
    CrossProducts cross;
};

}  // namespace telvo::sem
