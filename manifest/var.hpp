#pragma once
// The conditional model of one incomplete continuous variable of the manifest
// imputation engine: a regression of the variable on the other variables of
// its level (and, under "manifest", on observed cluster means), with one
// random intercept per clustering level above, and a residual variance that is
// one number or, under hev, one per cluster. Every draw of a sweep is a draw
// from a full conditional; the sweep ends by imputing the missing rows.
//
// Var is also the base of the ordinal and nominal models, which take over its
// row sets, design columns, cluster lists and starting values.

#include <cstdint>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "manifest/data.hpp"

namespace telvo::manifest {

class Level;
class MI;

// X'X of a design matrix, by the symmetric rank-k update. O(N p^2 / 2).
arma::mat crossProduct(const arma::mat& X);

class Var {
public:
    // The residual variance: one variance, or one per cluster of the level
    // directly above under hev with its scale and dispersion.
    class VarE {
    public:
        VarE() = default;
        VarE(const Level& level, int prior, bool hev, double start);

        double get(int i) const { return hev ? variances[i] : variances[0]; }
        // The reported residual variance: the mean of the cluster variances
        // under hev.
        double getO() const;
        double getInv(int i) const { return hev ? precisions(i) : precisions(0); }
        arma::vec getMis() const;
        void setMis(const std::vector<std::int32_t>& clusters) { misClusters = clusters; }
        // Fixes every variance and precision at 1 (probit utilities).
        void setOrd();
        // Draws the variance(s) from the residuals r of the rows the sweep used.
        // Homogeneous: one gamma draw; hev: J + 2 gamma draws.
        void draw(const arma::vec& r, telvo::Random* rng, const Level& level, const Var* owner);

        std::vector<std::int32_t> misClusters;
        std::int32_t nClusters = 0;
        std::int32_t prior = 2;
        std::vector<double> variances;
        arma::vec precisions;
        double scale = 1.0;
        double dispersion = 1.0;
        bool hev = false;
    };

    Var(const Level& level, const MI& mi, telvo::Random* rng, const arma::uvec& misRows, const arma::uvec& obsRows,
        const arma::Col<std::int32_t>& yCols, const std::vector<arma::uvec>& zCols, bool hev);
    virtual ~Var() = default;
    Var(const Var&) = default;
    Var& operator=(const Var&) = default;

    virtual std::int32_t getTCount() const { return 0; }
    virtual double getDY() { return 0.0; }
    virtual arma::vec getAcpts() { return arma::vec(); }
    virtual std::int32_t getParamCount() const { return paramCount; }
    // Per level above the random-intercept variance, then the residual
    // variance, then the coefficients (predictors, then manifest means).
    virtual arma::vec getParam() const;
    virtual double getMissingDataRate() const;

    // One sweep on the level's matrix: coefficients, random effects level by
    // level, residual variance, random-intercept precisions, then new values
    // for the missing rows. O(N p^2 + p^3) for N rows and p coefficients.
    void oneRep(arma::mat& data, Level& level);
    // Draws one value per missing row around the conditional means.
    arma::vec impute(const arma::vec& mean);
    void genCmpClst(const Level& level);
    // Adds manifest-mean predictors; their coefficients start at 0.
    void updateBs(const arma::uvec& cols);
    // The inverse standard normal distribution function (Wichura's AS 241).
    static double iPhi(const double& p);

    std::int32_t getBCount() const { return static_cast<std::int32_t>(beta.n_rows); }
    arma::uvec getX() const { return xCols; }
    arma::Col<std::int32_t> getY() const { return arma::conv_to<arma::Col<std::int32_t>>::from(yCols); }
    std::vector<arma::uvec> getZ() const { return zCols; }
    const arma::uvec& observedRows() const { return obsRows; }
    const arma::uvec& missingRows() const { return misRows; }
    const std::vector<std::int32_t>& usedClusterCounts() const { return clusterCounts; }

protected:
    // The design of the sweep's rows: the predictor columns and, under
    // "manifest" with a level above, the manifest-mean columns.
    void design(const arma::mat& data, const Level& level, const arma::uvec& rows, arma::mat& X) const;
    // The rows the parameters are drawn from: the observed rows under MICE,
    // every row of the level otherwise.
    const arma::uvec& sweepRows() const;
    // Random intercepts of every level given the residual r (the rows of the
    // sweep, the level's effects included in r on entry and on return) and
    // the residual precision(s); then their precisions.
    void drawEffects(std::vector<DataU>& U, std::vector<arma::mat>& P, arma::vec& r, const arma::uvec& rows,
                     bool unitVariance);
    void drawPrecisions(const std::vector<DataU>& U, std::vector<arma::mat>& P);
    // The starting variance of entry k of the variable's list, scaled by the
    // chain's start-value scale, with a positive fallback.
    double startVariance(std::size_t k) const;

    MI* mi = nullptr;
    telvo::Random* rng = nullptr;
    arma::uvec misRows;
    std::vector<arma::uvec> zCols;
    arma::uvec xCols;
    arma::uvec meanCols;
    arma::uvec yCols;
    std::uint32_t interceptPos = 0;
    std::int32_t paramCount = 0;
    std::vector<std::int32_t> clusterCounts;
    std::vector<ClusterRows> clusterRows;
    arma::mat beta;
    std::vector<DataU> effects;
    std::vector<arma::mat> rePrecision;
    VarE resVar;
    double thresholdStep = 0.0;
    arma::uvec obsRows;
    // All rows of the level, the sweep rows of GIBBS mode.
    arma::uvec allRows;
    // The number of levels above the variable's level.
    std::int32_t levelsAbove = 0;
    std::int32_t levelNumber = 1;
    // The design of the sweep's rows, kept between sweeps so that its storage
    // is reused.
    arma::mat designWork;
    arma::vec residualWork;
};

}  // namespace telvo::manifest
