#pragma once
// The conditional model of one incomplete ordinal variable of the manifest
// engine: a probit regression on a latent normal score with unit residual
// variance, K - 1 thresholds (the first fixed at 0) updated by a
// Metropolis-Hastings step with a truncated-normal proposal, random
// intercepts as in the continuous model, and missing categories imputed
// through the latent scale.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "manifest/var.hpp"

namespace telvo::manifest {

class OrdVar : public virtual Var {
public:
    class Latent {
    public:
        Latent() = default;
        Latent(const arma::vec& y, const arma::uvec& misRows, telvo::Random* rng, const arma::vec& categories);
        // New scores for every position of an observed category, truncated to
        // its interval: category 0, then the last, then the middle ones.
        void draw(const arma::vec& mean, const arma::vec& thresholds);
        arma::vec drawMid(arma::vec x, double lo, double hi);
        arma::vec drawTail(arma::vec x, double bound, bool upper);
        void impute(const arma::vec& mean);
        arma::vec& ref() { return scores; }
        const arma::vec& ref() const { return scores; }

        arma::uvec misRows;
        std::vector<arma::uvec> catRows;
        telvo::Random* rng = nullptr;
        arma::vec scores;
    };

    OrdVar(const Level& level, const MI& mi, telvo::Random* rng, const arma::uvec& misRows, const arma::uvec& obsRows,
           const arma::Col<std::int32_t>& yCols, const std::vector<arma::uvec>& zCols, bool hev);

    std::int32_t getTCount() const override { return static_cast<std::int32_t>(thresholds.n_elem); }
    double getDY() override;
    arma::vec getAcpts() override;
    arma::vec getParam() const override;

    // Thresholds, latent scores, imputations, coefficients, then random
    // effects and their precisions. O(N p^2 + p^3 + N K).
    void oneRep(arma::mat& data, Level& level);
    // GIBBS imputation: the scores of the missing rows around mean, classified.
    arma::vec impute(const arma::vec& mean);
    static arma::uvec between(const arma::mat& x, double a, double b);
    static double phi(const double& x);
    static arma::mat phi(const arma::mat& x);
    void updateBs(const arma::uvec& cols) { Var::updateBs(cols); }

    double& step() { return thresholdStep; }
    const arma::vec& categoryValues() const { return categories; }

    // log(Phi(hi) - Phi(lo)) for lo < hi, accurate in both tails.
    static double logProbBetween(double lo, double hi);

private:
    // The Metropolis-Hastings update of the thresholds; true when accepted.
    bool updateThresholds(const arma::mat& data, const arma::vec& eta);
    // Category values of scores under the current thresholds.
    arma::vec classify(const arma::vec& scores) const;

    std::vector<arma::uvec> catRows;
    std::vector<double> thresholdAcceptHistory;
    double thresholdAcceptCount = 0.0;
    arma::vec categories;
    arma::vec thresholds;
    Latent latent;
};

}  // namespace telvo::manifest
