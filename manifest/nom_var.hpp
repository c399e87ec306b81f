#pragma once
// The conditional model of one incomplete nominal variable of the manifest
// engine: a multinomial probit on K - 1 latent utilities (each the utility of
// a category minus that of the reference, the smallest observed value) with
// identity residual covariance. Every dummy code has its own coefficients,
// random intercepts and random-intercept precision; missing categories are
// imputed through the utilities.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "manifest/var.hpp"

namespace telvo::manifest {

class NomVar : public virtual Var {
public:
    class NLatent {
    public:
        NLatent() = default;
        NLatent(const arma::mat& D, const arma::uvec& missing, telvo::Random* rng);
        // Redraws the utilities of every row of an observed category.
        void draw(const arma::mat& mean);
        arma::mat trDraw(const arma::mat& mean, const arma::mat& current, int category);
        arma::rowvec sample_mnp(const arma::rowvec& mean, arma::rowvec current, int category);
        void impute(const arma::mat& mean);
        arma::mat& ref() { return utilities; }

        arma::uvec missing;
        std::vector<arma::uvec> catRows;
        telvo::Random* rng = nullptr;
        arma::mat utilities;
    };

    NomVar(const Level& level, const MI& mi, telvo::Random* rng, const arma::uvec& misRows, const arma::uvec& obsRows,
           const arma::Col<std::int32_t>& yCols, const std::vector<arma::uvec>& zCols, bool hev);

    std::int32_t getParamCount() const override;
    arma::vec getParam() const override;

    // Utilities, imputations, then per dummy code the coefficients, random
    // intercepts and precisions. O(N K^2 + N p^2 + p^3) per sweep.
    void oneRep(arma::mat& data, Level& level);
    arma::mat impute(const arma::mat& mean);
    // The category code of every row: 0 when no utility is positive, else
    // 1 + the first position of the row's largest utility.
    static arma::uvec nomMax(const arma::mat& W);
    void updateBs(const arma::uvec& cols);

private:
    // Dummy-code rows of category codes.
    arma::mat dummies(const arma::uvec& codes) const;

    arma::vec dummyValues;
    std::vector<std::vector<DataU>> codeEffects;
    std::vector<std::vector<arma::mat>> codePrecision;
    NLatent latent;
};

}  // namespace telvo::manifest
