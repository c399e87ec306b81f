#pragma once
// The predictor model of one nominal variable with K categories, the first
// the reference: q = K - 1 latent utilities per unit (a multinomial probit),
// a nominal component at the variable's own level, multivariate components
// for its latent cluster means above, and q latent grand means on top. The
// latent means reach the outcome models as category probabilities.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/predictors/component.hpp"
#include "sem/models/predictors/predictor_common.hpp"
#include "sem/models/predictors/variable.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

class OneVarNominal : public virtual Variable, public PredictorCommon<OneVarNominal> {
public:
    using selector = telvo::sem::estimator::cluster::selector;

    OneVarNominal(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
                  const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
                  const std::vector<const std::uint32_t*>& clusterCounts, std::vector<const arma::uvec*> clusterOf,
                  const std::vector<const selector*>& selectors, const unsigned& levels, const int& type,
                  const arma::uvec& dataInd, const std::vector<const arma::uvec*>& expandRows,
                  const std::vector<bool>& level, const int& prior, const std::vector<double>& start);

    void drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols, unsigned k,
                       const arma::mat& Xk, const arma::mat& Xkm1) override;
    void drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) override;
    void drawComponent(const arma::mat& X0) override;
    void drawImputation(const arma::mat& X0) override;
    void drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) override;
    void drawGrandMean(const arma::mat& Xg) override;
    void drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                       const arma::uvec& meanCols) override;
    ~OneVarNominal() override;
    arma::mat deviation(unsigned k) const override;
    arma::mat data() const override;
    arma::vec params() const override;
    // The q grand means and every component's estimated parameters.
    unsigned n_estimated() const override;
    void tune(bool withOutcomes) override;
    arma::mat latentMeans() const override;
    std::vector<const double*> sd() const override;
    std::vector<const double*> sdLatentMeans() const override;
    double getMissingPercent() const override;
    std::function<void(const arma::mat&)> setScoreFunction() override;
    std::function<arma::mat()> dataFunction() const override;

    // Deviation of relative level k on the probability scale.
    arma::mat dev(const unsigned& k) const;
    // Category probabilities of the units whose latent means are the rows of M.
    arma::mat latentMeanLink(const arma::mat& M, const int& k) const;
    // Points of the lattice rule for six limits and more.
    static constexpr int latticePoints = 1021;
    // Population shares of the q non-reference categories at latent means mu.
    arma::rowvec gmLink(const arma::rowvec& mu) const;
    // P(Y <= a) for Y ~ N(0, Sigma). One limit: the normal distribution
    // function; two: the bivariate normal distribution function, exact to
    // 1e-14; three: the trivariate one by its one-dimensional reduction, to
    // 1e-10; four and five: one-dimensional quadratures of the function of
    // one limit fewer, down to the trivariate one, to 2e-6; six and more, and
    // five nearly dependent limits (where the quadrature would take several
    // panels of points): separation of
    // variables over a fixed rank-1 lattice of latticePoints points (error
    // below 5e-4, root mean square near 1e-4: the accuracy of the Monte Carlo
    // integration it replaced, which stopped at an error estimate of 0.001).
    // None of them draws from the stream; err is 0, iters 2 for one limit,
    // the number of lattice points where the lattice is taken, 0 otherwise.
    double mvnphi(const arma::vec& a, const arma::mat& Sigma, double* err, int* iters) const;

    std::shared_ptr<telvo::Random> rng;
    arma::rowvec grandMean;
    arma::rowvec codeMean;
    std::vector<arma::mat> levelCovariances;
    std::vector<std::unique_ptr<Component>> components;
    arma::uvec missingRows;
    std::vector<arma::mat> contrasts;
    std::vector<const arma::uvec*> clusterOf;
    std::vector<const std::uint32_t*> clusterCounts;
    std::vector<const selector*> selectors;
    std::vector<const arma::uvec*> expandRows;
    std::uint32_t nParams;
    std::vector<tune_obj> tuneObjs;
    std::uint32_t meanLevel;
    arma::mat gmPriorCov;
    arma::mat gmPriorPrecision;
    arma::vec gmPriorMean;

    // Prior variance of each latent grand mean (DEBUG categorical_prior).
    static double muPrior;

private:
    friend class PredictorCommon<OneVarNominal>;

    unsigned R() const { return static_cast<unsigned>(components.size()); }
    arma::uword q() const { return yInd.n_elem; }
    arma::mat upper(unsigned k) const;
    arma::mat expand(unsigned k, const arma::mat& values) const;
    // The q columns of meanCols that hold the block of relative level k.
    arma::uvec block(const arma::uvec& meanCols, unsigned k) const;
    void refresh(unsigned k, const arma::mat& X);
    // The lattice integration for a sorted limit vector and the lower
    // Cholesky factor of the correspondingly sorted covariance.
    double mvnphiSorted(const arma::vec& aSorted, const arma::mat& C) const;
    // The category probabilities of the last two matrices of latent means
    // linked at each relative level, with the covariance they were linked at:
    // a Metropolis step links its proposal, and the queries that follow link
    // the current means, whose rows are the accepted proposals or the rows
    // before, so these are read back instead of integrated again.
    struct link_memo {
        arma::mat covariance;
        arma::mat means[2];
        arma::mat values[2];
        unsigned next = 0;
    };
    mutable std::vector<link_memo> linkMemos;
    mutable std::vector<arma::uword> pendingRows;
    // Log target of the level-k latent means of every cluster.
    arma::vec latentTarget(unsigned k, const arma::mat& Zk, const arma::mat& Xk, const arma::mat& Xkm1) const;
};

}  // namespace telvo::sem
