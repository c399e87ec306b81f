#pragma once
// The autosolver forms of the outcome models: the terms of a target that
// enters a model's mean linearly, as a value, a parameter, a lagged value or a
// vector target, with one residual variance, one per row, or under sampling
// weights, and the checks of the terms they give. Used by the normal and
// probit models.

#include <cstdint>
#include <functional>
#include <string>

#include <armadillo>

#include "sem/cluster.hpp"
#include "sem/models/kernels/occasion_work.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The autosolver form of the outcome in a target: multiplier A and the
// outcome less the rest of the mean, yB, on D (mu the mean, y the outcome
// values). A fixed coefficient's target (coefficient k) enters with that
// coefficient, any other through the solution s.
void targetForm(const arma::mat& D, const arma::vec& mu, const arma::vec& y, const bool& fixed,
                const std::uint32_t& k, const autosolver::solution& s, const arma::vec& beta,
                const arma::uvec& fixedPredictors, arma::vec& A, arma::vec& yB);

// The sums of A yB (u) and of A^2 (w) over the rows of each of C clusters.
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::uvec& cluster, const arma::uword& C,
                 arma::vec& u, arma::vec& w);

// clusterForm with row weights w: the sums of w A yB (u) and of w A^2 (w2).
void clusterForm(const arma::vec& A, const arma::vec& yB, const arma::vec& w, const arma::uvec& cluster,
                 const arma::uword& C, arma::vec& u, arma::vec& w2);

// Terms of weighted models. weightedValueForm is valueForm for a target above
// the model's level whose cluster sums count every row with its level-1
// weight w (cluster: the cluster of every row at the target's level, C of
// them); an empty incoming term opens the fold with N(mu, s2).
// weightedParameterForm is parameterForm with every row counted with its
// weight c. checkedTerm refuses a term whose mean is not finite or whose
// variance is not positive and finite (a singular weighted sum), which would
// otherwise be drawn into the data as NaN; `model` names the model.
autosolver::normal weightedValueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu,
                                     const arma::vec& y, const double& s2, const bool& fixed, const std::uint32_t& k,
                                     const autosolver::solution& s, const arma::vec& beta,
                                     const arma::uvec& fixedPredictors, const arma::vec& w, const arma::uvec& cluster,
                                     const arma::uword& C);
autosolver::normal_1D weightedParameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                            const arma::vec& c, const double& s2);
autosolver::normal checkedTerm(const autosolver::normal& term, const std::string& model);
autosolver::normal_1D checkedTerm(const autosolver::normal_1D& term, const std::string& model);

// The conjugate update of an incoming scalar term N(in) by y = A t + B + e,
// e ~ N(0, s2), with yB = y - B; a flat incoming term (a non-finite mean or
// variance) gives N(A'yB / A'A, s2 / A'A). O(N).
autosolver::normal_1D parameterForm(const autosolver::normal_1D& in, const arma::vec& A, const arma::vec& yB,
                                    const double& s2);
// parameterForm with a residual variance per row (s2, one per row of A):
// the precision-weighted sums A'(yB / s2) and A'(A / s2) update the term. O(N).
autosolver::normal_1D rowVarianceParameterForm(const autosolver::normal_1D& in, const arma::vec& A,
                                               const arma::vec& yB, const arma::vec& s2);

// The conjugate combination, row by row, of the incoming N(m0, V0) with
// y = A t + B + e, e ~ N(0, s2), yB = y - B: N((A V0 yB + s2 m0) / (A^2 V0 +
// s2), V0 s2 / (A^2 V0 + s2)), with one residual variance or one per row.
autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB, const double& s2);
autosolver::normal rowForm(const autosolver::normal& in, const arma::vec& A, const arma::vec& yB,
                           const arma::vec& s2);

// The mean of the rows of one occasion of the lag series, written into its
// last argument (a work vector that keeps its memory), and the responses of
// those rows given their row numbers.
using OccasionMeanFn = std::function<void(const arma::mat& rows, const unsigned& occasion, arma::vec& mean)>;
using OccasionValuesFn = std::function<arma::vec(const arma::mat& rows, const arma::uvec& index)>;

// The lagged autosolver term of the values at occasion t of a non-empty
// incoming term: the rows at occasion t + lag of every series (one per
// cluster of level 0), in whose mean the values enter through s, update it;
// a series without occasion t + lag passes through, and so does everything
// when t + lag lies beyond the longest series. predicted (rows, occasion)
// gives the mean of the rows, values (rows, row numbers) the responses. The
// rows and what is formed on them live in the model's work space. O(P c),
// P the series and c the data columns.
autosolver::normal lagForm(OccasionWork& work, const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                           const unsigned& lag, const autosolver::solution& s, const arma::vec& beta, const double& s2,
                           const estimator::cluster& clusters, const OccasionMeanFn& predicted,
                           const OccasionValuesFn& values);

// The form of a vector target's multivariate term for multivariateForm:
// fixed (0) for a predictor term, constant-multiplier (1) or row-varying (2)
// computed for a computed term; any other kind is refused with `refusal`.
int multivariateFormOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal);

// The multivariate-normal term of a vector target on the model's rows D with
// mean mu, responses y and residual variance s2, in the fixed (form 0),
// constant-multiplier computed (1) or row-varying computed (2) form; with
// `cluster` (the cluster of every row at the target's level, C clusters) the
// rows' terms are summed per cluster of a target above the model.
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const double& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C);

// A target that enters an outcome's mean linearly, for valueForm: as fixed
// coefficient k of a predictor term, or through a computed term. An empty
// solution asks for the outcome's own predictive term (own), which opens the
// fold and has no coefficient to bind. Any other kind, and an own computed
// term, are refused with `refusal`.
struct ValueTarget {
    bool fixed = false;
    bool own = false;
    std::uint32_t k = 0;
};
ValueTarget valueTargetOf(const distribution_type& kind, const autosolver::solution& s, const std::string& refusal);

// The autosolver term of a target that enters a model linearly (as fixed
// coefficient k, or through the solution s), on the model's rows with mean
// mu, responses y and residual variance s2: an empty incoming term opens the
// fold with N(mu, s2); otherwise the incoming term is updated row by row, or,
// with `cluster` (the cluster of every row at the target's level, C of
// them), by cluster sums.
autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const double& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C);

// The terms of a model with one residual variance per row (s2, one per row
// of D). valueForm: an empty incoming term opens the fold with N(mu, s2);
// otherwise row by row N((A V0 yB + s2 m0) / (A^2 V0 + s2), V0 s2 / (A^2 V0 +
// s2)), or, above the model's level, per cluster the precision form with the
// sums of A yB / s2 and A^2 / s2 over its rows. lagForm: the lagged term of a
// non-empty incoming term (see the common-variance form), rowVar (rows)
// giving the variances of the rows at occasion t + lag. multivariateForm: the
// multivariate term, row i (or its cluster) adding u_i a_i a_i' to the
// precision and u_i a_i r_i to the linear part, u_i = 1 / s2_i. O(N K^2).
autosolver::normal valueForm(const arma::mat& D, const autosolver::normal& in, const arma::vec& mu, const arma::vec& y,
                             const arma::vec& s2, const bool& fixed, const std::uint32_t& k,
                             const autosolver::solution& s, const arma::vec& beta, const arma::uvec& fixedPredictors,
                             const arma::uvec* cluster, const arma::uword& C);
autosolver::normal lagForm(OccasionWork& work, const arma::mat& data, const autosolver::normal& in, const unsigned& t,
                           const unsigned& lag, const autosolver::solution& s, const arma::vec& beta,
                           const std::function<arma::vec(const arma::mat&)>& rowVar,
                           const estimator::cluster& clusters, const OccasionMeanFn& predicted,
                           const OccasionValuesFn& values);
autosolver::normal_mv multivariateForm(const arma::mat& D, const autosolver::normal_mv& in,
                                       const autosolver::solution& s, const int& form, const arma::vec& mu,
                                       const arma::vec& y, const arma::vec& s2, const arma::vec& beta,
                                       const arma::uvec& fixedPredictors, const arma::uvec* cluster,
                                       const arma::uword& C);

}  // namespace telvo::sem::normal_common
