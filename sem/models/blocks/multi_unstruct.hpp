#pragma once
// The multivariate residual block with an unstructured covariance matrix.
// Several univariate outcome models of one level (the members) keep their own
// regressions, random effects and imputations while their residuals form one
// multivariate normal N_p(0, Sigma) per unit of the level. Every iteration,
// after the members, the block draws Sigma from its inverse-Wishart full
// conditional, writes the residual variances back into the members and
// refreshes what the members read in their next draws: the variance of each
// member given the others (residVar) and the shift of its mean by the
// others' residuals (A_vec). It answers the likelihood queries for its
// members jointly (the members answer theirs with zeros) and supplies the
// autosolver terms of every target that enters the members' means, including
// the joint draw of its latent members.
//
// The structured block (MultiStruct) shares all of this and replaces only the
// covariance draw; the class name in the refusal texts is a member so that the
// two read their own. The weighted blocks (MultiWeightedUnstruct,
// MultiWeightedStruct) are these two given sampling weights: every row counts
// with its weight in the covariance draw, the block log-likelihood and the
// coefficient terms; without weights each row counts once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/constraint.hpp"
#include "sem/models/kernels/occasion_work.hpp"
#include "sem/multi.hpp"
#include "sem/parameter_t.hpp"
#include "sem/weights.hpp"

namespace telvo::sem {

class MultiUnstruct : public virtual Multi, public std::enable_shared_from_this<MultiUnstruct> {
public:
    // priors: only the first entry, the residual-covariance prior setting, is
    // read. fixedIndex/fixedValue: the members whose residual variance is
    // fixed, and the values.
    MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                  const unsigned& level, const estimator::cluster& clusters, const int* priors,
                  const arma::uvec& fixedIndex, const arma::vec& fixedValue);
    ~MultiUnstruct() override;

    void excludeFromMV(const arma::uvec& columns) override;
    void register_ptrs() override;
    // Sigma | residuals ~ IW(nu, S); O(n p^2 + nu p + p^3) with n units.
    void draw(arma::mat& data) override;
    arma::mat latent(const arma::mat& data) const override;
    arma::mat residual(const arma::mat& data) const override;
    arma::mat predicted(const arma::mat& data) const override;
    arma::mat compute_residual(const arma::mat& data) const override;
    arma::mat compute_predicted(const arma::mat& data) const override;
    void tune() override;
    tune_results tuneResults() const override;
    arma::vec params() const override;
    arma::vec postDraw(const arma::mat& data) const override;
    arma::vec params(const arma::mat& data) const override;
    void addTransform(const estimator::transform& t) override;
    estimator::transform getTransform() const override;
    std::shared_ptr<estimator::constraint> constraint(const parameter_type& type, const unsigned& i,
                                                      const unsigned& j) override;
    std::uint32_t n_estimated() const override;
    void addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) override;
    arma::vec logLikelihood(const arma::mat& data, const int& level) const override;
    arma::vec marginal_logLikelihood(const arma::mat& data) const override;
    double logLikelihood(const arma::mat& data) const override;
    double betaCovB(const arma::mat& data, const unsigned& i) const override;
    void addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) override;
    void addStarts(const arma::vec& starts) override;
    std::uint32_t betas() const override;
    double getMissingPercent() const override;
    std::vector<double> getMissingPercents() const override;
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override;
    estimator::likelihood::function likelihoodFunc(const unsigned& lag,
                                                   const estimator::likelihood_type& kind) const override;
    void setCentering(estimator::covariate_link* link) override;
    normal_term distributionFunc(const distribution_type& kind, const autosolver::solution& s,
                                 const int& level) const override;
    normal_1D_term distributionFunc(const distribution_type& kind, const autosolver::solution& s) const override;
    inv_gamma_term distributionFunc(const distribution_type& kind) const override;
    lag_term distributionLag(const distribution_type& kind, const unsigned& lag,
                             const autosolver::solution& s) const override;
    void followOccasionRows(const std::shared_ptr<const normal_common::OccasionBlocks>& blocks) override {
        lagWork.blocks.push_back(blocks);
    }
    normal_mv_term distributionFuncMV(const distribution_type& kind, const autosolver::solution& s,
                                      const int& level) const override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& solver,
                 const distribution_type& kind) override;
    void addDist(const std::shared_ptr<autosolver::solver<autosolver::normal_mv>>& solver,
                 const distribution_type& kind) override;
    void addMulti(const std::shared_ptr<Multi>& block) override;
    arma::vec variances(const arma::mat& data, const unsigned& member) override;
    double variances(const arma::rowvec& row, const unsigned& member, const unsigned& i,
                     const unsigned& j) override;
    double average_variance(const arma::mat& data, const unsigned& member) override;
    arma::vec quantile_variance(const arma::mat& data, const unsigned& member) override;
    double residVar(const unsigned& column) const override;
    arma::vec A_vec(const arma::mat& data, const unsigned& column) override;
    void addLogScale(LogScale* scale, const unsigned& column) override;
    arma::mat compute_predicted(const arma::mat& data, const unsigned& time) const override;
    arma::mat compute_residual(const arma::mat& data, const unsigned& time) const override;

    // Refuses, before sampling, a prior whose inverse-Wishart degrees of
    // freedom fall below the block size for the units of the block's level
    // (the draw would have no proper full conditional), naming the block.
    virtual void checkPriors(const std::string& blockName) const;

    // The members' residuals at occasion k of a time-ordered model, one
    // column per member (data already reduced to the block's rows).
    arma::mat _compute_residual(const arma::mat& data, const unsigned& k) const;
    // The block's log-likelihood of the data; the value is not read.
    double compute_LL_node(const double& value, const arma::mat& data) const;
    // Per-unit joint log densities on reduced data, summed to `level` when it
    // lies above the block. O(n p^2 + p^3).
    virtual arma::vec compute_logLikelihood(const arma::mat& data, const int& level) const;
    // The joint log density of every cluster's member at occasion t + lag.
    virtual arma::vec compute_logLikelihood(const arma::mat& data, const unsigned& t, const unsigned& lag) const;
    arma::vec _logLikelihood_lag(const arma::mat& data, const unsigned& t, const unsigned& lag) const;

    // Autosolver wrappers: each reduces the data to the block's rows and calls
    // the worker of the same name with an underscore.
    autosolver::normal dist_self(const arma::mat& data, const autosolver::normal& in, const unsigned& k) const;
    autosolver::normal_1D dist_param(const arma::mat& data, const autosolver::normal_1D& prior,
                                     const autosolver::solution& s, const arma::uvec& c) const;
    autosolver::normal dist_compute(const arma::mat& data, const autosolver::normal& in,
                                    const autosolver::solution& s, const arma::uvec& c, const int& level) const;
    autosolver::normal_mv dist_self_mv(const arma::mat& data, const autosolver::normal_mv& in) const;
    autosolver::normal_mv dist_compute_mv(const arma::mat& data, const autosolver::normal_mv& in,
                                          const autosolver::solution& s, const arma::uvec& c,
                                          const int& level) const;
    autosolver::normal_mv dist_compute_mv_const(const arma::mat& data, const autosolver::normal_mv& in,
                                                const autosolver::solution& s, const arma::uvec& c,
                                                const int& level) const;
    autosolver::normal dist_lag(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                const int& lag, const autosolver::solution& s, const arma::uvec& c) const;
    autosolver::normal dist_lag_self(const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                                     const int& lag, const unsigned& k) const;

    // Workers on data reduced to the block's rows; a block whose residual
    // covariance differs by row replaces them.
    virtual autosolver::normal _dist_self(const arma::mat& D, const autosolver::normal& in, const unsigned& k) const;
    virtual autosolver::normal_1D _dist_param(const arma::mat& D, const autosolver::normal_1D& prior,
                                              const autosolver::solution& s, const arma::uvec& c) const;
    virtual autosolver::normal _dist_compute(const arma::mat& D, const autosolver::normal& in,
                                             const autosolver::solution& s, const arma::uvec& c,
                                             const int& level) const;
    virtual autosolver::normal_mv _dist_self_mv(const arma::mat& D, const autosolver::normal_mv& in) const;
    virtual autosolver::normal_mv _dist_compute_mv(const arma::mat& D, const autosolver::normal_mv& in,
                                                   const autosolver::solution& s, const arma::uvec& c,
                                                   const int& level) const;
    virtual autosolver::normal_mv _dist_compute_mv_const(const arma::mat& D, const autosolver::normal_mv& in,
                                                         const autosolver::solution& s, const arma::uvec& c,
                                                         const int& level) const;
    virtual autosolver::normal _dist_lag(const arma::mat& D, const autosolver::normal& in, const unsigned& t,
                                         const int& lag, const autosolver::solution& s, const arma::uvec& c) const;
    virtual autosolver::normal _dist_lag_self(const arma::mat& D, const autosolver::normal& in, const unsigned& t,
                                              const int& lag, const unsigned& k) const;

    std::vector<std::shared_ptr<estimator::Outcome>> members;
    arma::mat sigma;
    arma::mat sigma_inv;
    arma::mat corr;
    arma::mat prior_scale;
    int prior = 2;
    arma::uvec fixed_index;
    arma::vec fixed_value;
    // Sampling weights of a weighted block, non-owning (the columns live in
    // the chain's sampler): the per-level columns, lowest level first (only
    // the first is read, when rows are summed into higher-level clusters),
    // and the weight of every row of the block's residual matrix. Empty and
    // null for the unweighted blocks.
    std::vector<const arma::vec*> level_weights;
    const arma::vec* row_weights = nullptr;
    std::vector<estimator::parameterT<double>> variance_params;
    std::vector<double> cond_var;
    std::vector<double*> total_var_ptrs;
    std::vector<const double*> coef_var_ptrs;
    std::vector<const double*> slope_var_ptrs;
    std::vector<const double*> intercept_var_ptrs;
    estimator::cluster clusters;
    // The rows of one occasion of the lag series where no blocks hold them.
    mutable normal_common::OccasionWork lagWork;
    std::vector<arma::uvec> others;
    unsigned n_members = 0;
    arma::uvec mv_index;
    arma::uvec non_mv_index;

protected:
    // For a derived block: its class name in the refusal texts and the word
    // its variance queries name.
    MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                  const unsigned& level, const estimator::cluster& clusters, const int* priors,
                  const arma::uvec& fixedIndex, const arma::vec& fixedValue, std::string className,
                  std::string varianceWord);
    // As above; the members at the positions `modelledVariance` take their
    // residual variances from variance models, so the block asks them for no
    // residual-variance handle and holds the place of their mean variance
    // itself.
    MultiUnstruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& members,
                  const unsigned& level, const estimator::cluster& clusters, const int* priors,
                  const arma::uvec& fixedIndex, const arma::vec& fixedValue, std::string className,
                  std::string varianceWord, const arma::uvec& modelledVariance);

    // The members' outcome columns in block order (the block's own).
    static arma::uvec memberColumns(const std::vector<std::shared_ptr<estimator::Outcome>>& members);
    // The members' residuals on the block's rows: one row per unit, one column
    // per member.
    arma::mat blockResiduals(const arma::mat& data) const;
    // The last steps of every covariance draw: correlations, inverse, the
    // members' variances and total variances, conditional variances, then the
    // joint draw of the latent members.
    void finishDraw(arma::mat& data);
    // The joint draw of the latent members by mv_solver, when there is one,
    // written into the data (every row of a unit above the lowest level).
    void drawJointMembers(arma::mat& data);
    // Member i's variance given the other members' residuals.
    double conditionalVariance(const arma::uword& i) const;
    // The position of the member whose outcome column is `column`; an
    // unknown column is an internal error.
    arma::uword position(const arma::uword& column) const;
    // The member positions of a solution's indicators, each matching exactly
    // one member.
    arma::uvec positions(const autosolver::solution& s) const;
    // The coefficient vector of member k.
    arma::vec memberBeta(const arma::uword& k) const;
    // Per-row values summed to the clusters of `level` when it lies above the
    // block (compared as unsigned numbers), else unchanged.
    arma::mat toLevel(const arma::mat& perRow, const int& level) const;
    // The number of units of the block's level.
    arma::uword unitCount() const;
    // Start records of the element steps of a block drawn element by
    // element, as standard deviations of twice the posterior spread that the
    // block's n units give (a random walk at twice the spread accepts about
    // half its proposals): 2 (1 - r^2) / sqrt(n - 2) for a correlation that
    // starts at r, and 2 v sqrt(2 / (n - 2)) for a variance that starts at v
    // (the correlation's step at r = 0 when v is not a positive number).
    // Burn-in tuning then only corrects for the data.
    tune_obj correlationStep(const double& r) const;
    tune_obj varianceStep(const double& v) const;
    // Restarts, once (at the first draw), the untried variance step of each
    // listed (member, record) pair from the variance that the residuals E
    // give (the mean square of the member's column, weighted when the block
    // is): the posterior lies there, while a chain's dispersed start value
    // can lie several times above or below it.
    void startVarianceSteps(const arma::mat& E, std::vector<tune_obj>& records,
                            const std::vector<std::pair<arma::uword, arma::uword>>& memberRecords);
    bool varianceStepsStarted = false;
    // Gives the block sampling weights (the sampler's record for its level).
    void setWeights(const estimator::weight& weights);
    // The sum of per-row values, each counted with its row weight when the
    // block is weighted.
    double rowSum(const arma::vec& perRow) const;
    // The residuals of the members at positions o on the rows D, one column
    // per member (at occasion t with the second form).
    arma::mat othersResiduals(const arma::mat& D, const arma::uvec& o) const;
    arma::mat othersResiduals(const arma::mat& D, const arma::uvec& o, const unsigned& t) const;
    // A scalar target's terms for the members c: X gets its coefficient
    // column for each position of c, and R (the members' residuals) loses the
    // target's fixed part.
    void scalarTerms(const arma::mat& D, const autosolver::solution& s, const arma::uvec& c, arma::mat& X,
                     arma::mat& R) const;
    // The coefficient vectors of the members c.
    std::vector<arma::vec> memberBetas(const arma::uvec& c) const;
    // The members' residuals on the rows D with a vector target's fixed
    // parts, component by component, taken off those of the members c.
    arma::mat vectorTargetResiduals(const arma::mat& D, const autosolver::solution& s, const arma::uvec& c,
                                    const std::vector<arma::vec>& betas) const;
    // A vector target's K^2 + K per-row terms (precision, then linear part)
    // summed to the level lvl and added to the incoming term.
    autosolver::normal_mv combineVectorTerms(const autosolver::normal_mv& in, const arma::mat& rows,
                                             const arma::uword& K, const int& lvl) const;
    // A vector target's coefficients at one data row: A(j, k) for member c_j
    // and component k (zero where the component does not reach the member).
    void vectorCoefficients(const arma::rowvec& row, const autosolver::solution& s,
                            const std::vector<arma::vec>& betas, arma::mat& A) const;
    // Sets member k's residual variance to v, and its total variance with it.
    void writeVariance(const arma::uword& k, const double& v);
    // Per pair number of a block of p members, the position of its first
    // listing in fixedCorrIndex (-1: the pair is free).
    static std::vector<long> firstListings(const arma::uvec& fixedCorrIndex, const arma::uword& p);
    // The number of pairs that such a listing leaves free.
    static std::uint32_t freePairs(const std::vector<long>& listings);
    // Starts the free correlations of the correlation matrix R inside the
    // positive-definite set: where the fixed ones (by such a listing) with the
    // free ones at their start values leave R outside it, the free ones take
    // the values of the completion of largest determinant.
    static void startInside(arma::mat& R, const std::vector<long>& listings);
    // The tries of one random-walk Metropolis step: every try draws one
    // standard normal z and hands it to tryStep, which forms the proposal
    // and says whether it is valid. Gives up (false) at the max_iter-th
    // draw, which is not tried.
    template <typename Random, typename Try>
    static bool firstValid(Random& random, const Try& tryStep) {
        for (std::uint32_t a = 1;; ++a) {
            const double z = random.normal(random.engine);
            if (a >= Multi::max_iter) return false;
            if (tryStep(z)) return true;
        }
    }

    std::string className = "MultiUnstruct";
    std::string varianceWord = "MultiUnstruct";
    // For every unit of the block's level, its cluster at each level above.
    std::vector<arma::uvec> unitClusters;
    // The places of the modelled members' mean variances (one per member,
    // never resized).
    arma::vec modelledVariances;
    // The square roots of the row weights, formed once (the weighted cross
    // product of the residuals scales each row by them).
    arma::vec root_row_weights;
};

}  // namespace telvo::sem
