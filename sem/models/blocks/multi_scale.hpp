#pragma once
// The multivariate residual block whose members may have variance models.
// Member k has in data row r the residual variance v_rk: the variance model's
// exp(max(w_r gamma_k, trunc_point)) when the member has one, else one
// homogeneous variance sigma2_k. The residual row is N(0, S_r R S_r) with
// S_r = diag(sqrt(v_r)) and R the block's correlation matrix (unit diagonal),
// so the covariance differs from row to row. Every iteration, after the
// members, the block moves each variance model's coefficients (through the
// model's own Metropolis sweep, scored by the block's likelihood), each free
// homogeneous variance and each free correlation by random-walk Metropolis
// steps under flat priors, then draws its latent members jointly.
//
// Correlations fixed by the model (the ones the user fixed, and the zeros of
// member pairs that were not correlated) keep their values: only the free
// pairs are drawn.
//
// Everything that does not involve the covariance (members, columns,
// refusals, the dispatch of likelihood and autosolver requests) is the
// unstructured block's; the workers that use the covariance are replaced by
// per-row forms built from R^-1 scaled by the rows' standard deviations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/models/blocks/multi_unstruct.hpp"

namespace telvo::sem {

class MultiScale : public MultiUnstruct {
public:
    // The block log density summed over the rows of fixed residuals E,
    // kept column by column while the variances and R change: with
    // Z = E ./ sqrt(V) and G = Z'Z,
    //   sum_r log N(e_r; 0, S_r R S_r)
    //     = -n/2 (p log 2 pi + log |R|) - tr(R^-1 G)/2 - sum_rk log s_rk.
    // A changed column costs O(n p), a changed R O(p^3); nothing is
    // allocated after construction but the p x p factors of a new R.
    class RunningScore {
    public:
        RunningScore(const arma::mat& E, const arma::mat& V, const arma::mat& R);
        // The density at the current variances and R.
        double current() const { return total; }
        // With R replaced by Rp (minus infinity when Rp has no Cholesky factor).
        double withCorrelation(const arma::mat& Rp) const;
        // With column k of the variances replaced by v, or by x in every row.
        double withColumn(const arma::uword& k, const arma::vec& v) const;
        double withConstant(const arma::uword& k, const double& x) const;
        // Make a change permanent.
        void setCorrelation(const arma::mat& R);
        void setColumn(const arma::uword& k, const arma::vec& v);
        void setConstant(const arma::uword& k, const double& x);

    private:
        // Fills z (and g = Z'z with g[k] = z'z) for column k = E_k ./ sqrt(v).
        void column(const arma::uword& k) const;
        double score(const arma::mat& Rinv, const double& logDetR, const arma::mat& Gp,
                     const double& logSum) const;
        const arma::mat& E;
        double n;
        arma::mat Z, G, Rinv;
        arma::vec logSums;
        double logDetR = 0.0, total = 0.0;
        mutable arma::vec z, g;
        mutable arma::mat Gp;
    };

    // fixedIndex/fixedValue: the members whose residual variance is fixed and
    // the values. modelledVariance: the positions of the members that take a
    // variance model (they are asked for no residual-variance handle).
    // fixedCorrIndex/fixedCorrValue: pair numbers (0, 1) -> 0, (0, 2) -> 1,
    // ... of the fixed correlations and their values (the first listing
    // counts).
    MultiScale(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
               const unsigned& level, const estimator::cluster& clusters, const arma::uvec& fixedIndex,
               const arma::vec& fixedValue, const arma::uvec& modelledVariance = arma::uvec(),
               const arma::uvec& fixedCorrIndex = arma::uvec(), const arma::vec& fixedCorrValue = arma::vec());

    // ---- the block's own operations
    // The residual variances of the data rows: one column per member.
    arma::mat sigma2(const arma::mat& data) const;
    // Per row, the log density of N(0, S_r R S_r) at row r of E, with S_r the
    // roots of row r of V. O(n p^2 + p^3).
    static arma::vec log_likelihood(const arma::mat& E, const arma::mat& V, const arma::mat& R);
    // The block log-likelihood with column k of V replaced by x (unless x is
    // empty): what a member's variance model scores its proposals with.
    double sum_ll_scale(const arma::mat& E, arma::mat V, const arma::vec& x, const unsigned& k) const;

    // ---- the block interface
    void addLogScale(LogScale* scale, const unsigned& column) override;
    double residVar(const unsigned& column) const override;
    arma::vec variances(const arma::mat& data, const unsigned& column) override;
    double variances(const arma::rowvec& row, const unsigned& column, const unsigned& i,
                     const unsigned& j) override;
    double average_variance(const arma::mat& data, const unsigned& column) override;
    arma::vec quantile_variance(const arma::mat& data, const unsigned& column) override;
    // Row r: e_o,r Sigma_r,oo^-1 Sigma_r,ok, from one solve with R.
    arma::vec A_vec(const arma::mat& data, const unsigned& column) override;

    // ---- the outcome interface
    // The variance models' sweeps, the homogeneous variances, the free
    // correlations, R^-1, then the joint draw. The block log density is kept
    // in running form (RunningScore): O(n p^2) once, then O(n p) for each
    // tested variance or variance coefficient and O(p^3) for each tested
    // correlation.
    void draw(arma::mat& data) override;
    void tune() override;
    tune_results tuneResults() const override;
    // The correlations, pair order.
    arma::vec params() const override;
    // The average covariances R_ij sqrt(m_i m_j), m the members' mean variances.
    arma::vec postDraw(const arma::mat& data) const override;
    // The average covariances, then the correlations.
    arma::vec params(const arma::mat& data) const override;
    // The free correlations.
    std::uint32_t n_estimated() const override;
    // No inverse-Wishart draw, so no degrees of freedom to check.
    void checkPriors(const std::string& blockName) const override;

    // ---- likelihood and autosolver workers with a per-row covariance
    arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& t, const unsigned& lag) const override;
    autosolver::normal _dist_self(const arma::mat& D, const autosolver::normal& in, const unsigned& k) const override;
    autosolver::normal_1D _dist_param(const arma::mat& D, const autosolver::normal_1D& prior,
                                      const autosolver::solution& s, const arma::uvec& c) const override;
    autosolver::normal _dist_compute(const arma::mat& D, const autosolver::normal& in,
                                     const autosolver::solution& s, const arma::uvec& c,
                                     const int& level) const override;
    autosolver::normal_mv _dist_self_mv(const arma::mat& D, const autosolver::normal_mv& in) const override;
    autosolver::normal_mv _dist_compute_mv(const arma::mat& D, const autosolver::normal_mv& in,
                                           const autosolver::solution& s, const arma::uvec& c,
                                           const int& level) const override;
    autosolver::normal_mv _dist_compute_mv_const(const arma::mat& D, const autosolver::normal_mv& in,
                                                 const autosolver::solution& s, const arma::uvec& c,
                                                 const int& level) const override;
    autosolver::normal _dist_lag(const arma::mat& D, const autosolver::normal& in, const unsigned& t,
                                 const int& lag, const autosolver::solution& s, const arma::uvec& c) const override;
    autosolver::normal _dist_lag_self(const arma::mat& D, const autosolver::normal& in, const unsigned& t,
                                      const int& lag, const unsigned& k) const override;

    // R^-1, refreshed at the end of every draw.
    arma::mat corr_inv;
    // Per member its variance model, null until paired (not owned).
    std::vector<LogScale*> scale_models;
    // One record per homogeneous variance, then one per pair.
    std::vector<tune_obj> tune_objs;
    arma::uvec fixed_corr_index;
    arma::vec fixed_corr_value;

private:
    // Member k's variance given the others: c_k times its own variance.
    double conditionalFactor(const arma::uword& k) const;
    // The terms of a target's full conditional, row by row: the coefficient
    // matrix X (one column per position of c) and the residuals E with the
    // target's part removed, both scaled by the rows' reciprocal standard
    // deviations.
    void scaledTerms(const arma::mat& D, const autosolver::solution& s, const arma::uvec& c, arma::mat& X,
                     arma::mat& E) const;
    // Per pair number, the position of its first fixed listing (-1: free).
    std::vector<long> pairFixed;
    // While a member's variance model sweeps inside the draw: the draw's
    // running score and the member's position (the sweep scores the draw's
    // residuals and variances).
    const RunningScore* sweepScore = nullptr;
    arma::uword sweepPosition = 0;
};

}  // namespace telvo::sem
