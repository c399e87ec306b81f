#pragma once
// The interface of a multivariate residual block. The block hands itself to
// each member model (register_ptrs), and the members ask it for their
// residual variances. Concrete blocks are created under shared ownership and
// derive from std::enable_shared_from_this for their own class, so that
// register_ptrs can hand out shared pointers to themselves.

#include <cstdint>
#include <memory>

#include <armadillo>

#include "sem/outcome.hpp"

namespace telvo::sem {

class LogScale;

// Aligned as its virtual base (whose matrices hold 16-byte aligned local
// storage), so that every block places this part at such an offset.
class alignas(16) Multi : public virtual estimator::Outcome {
public:
    // Hands every member model the block through addMulti.
    virtual void register_ptrs() = 0;
    // The residual variance the block assigns to one member.
    virtual double residVar(const unsigned& member) const = 0;
    virtual arma::vec variances(const arma::mat& data, const unsigned& member) = 0;
    virtual double variances(const arma::rowvec& row, const unsigned& member, const unsigned& i, const unsigned& j) = 0;
    virtual double average_variance(const arma::mat& data, const unsigned& member) = 0;
    // The quartiles of a member's own residual variances over the data rows.
    virtual arma::vec quantile_variance(const arma::mat& data, const unsigned& member) = 0;
    // The per-row shift of a member's residual implied by the other members' residuals.
    virtual arma::vec A_vec(const arma::mat& data, const unsigned& member) = 0;
    virtual void addLogScale(LogScale* scale, const unsigned& member) = 0;
    // Columns the block leaves to its members' own draws; nothing by default.
    virtual void excludeFromMV(const arma::uvec& columns);
    ~Multi() override;

    // The joint solver of the block's latent members; empty until addDist
    // installs one.
    std::shared_ptr<autosolver::solver<autosolver::normal_mv>> mv_solver;

    // Redraws of one element's Metropolis proposal that falls outside the
    // positive-definite region before the step counts as rejected
    // (DEBUG multi_mh_max_iter).
    static std::uint32_t max_iter;
};

}  // namespace telvo::sem
