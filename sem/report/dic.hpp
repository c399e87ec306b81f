#pragma once
// The likelihood accumulator of a chain: running statistics of the per-unit
// log-likelihood cubes of the post-burn-in iterations, enough to form the
// information criteria DIC2 and WAIC (marginal and conditional) and the saved
// likelihood matrix without keeping any cube.
//
// A cube has one row per unit of the run's highest level, column 0 the
// marginal log-likelihood (random effects integrated out; NaN in a single-level
// run) and column 1 the conditional one, one slice per outcome model and a
// last slice holding their sum.

#include <cstdio>

#include <armadillo>

#include "chains/log_sum_exp.hpp"
#include "chains/run_stat.hpp"

namespace telvo::sem {

class DIC {
public:
    DIC() = default;
    ~DIC();
    DIC(const DIC&) = default;
    DIC& operator=(const DIC&) = default;
    DIC(DIC&&) = default;
    DIC& operator=(DIC&&) = default;

    // Adds one iteration's cube to both accumulators, running statistics first;
    // O(units x (models + 1)) updates and exponentials, no cube is kept.
    // Throws telvo::error_debug "Does not match." for a cube of another size.
    DIC& operator+=(const arma::cube& likelihoods);
    // Merges another chain's accumulator; the result equals one pass over the
    // cubes of both.
    DIC& operator+=(const DIC& other);

    // True when the criteria can be formed: at least two cubes accumulated.
    bool usable() const;

    // Prints the criteria (nothing unless usable): the marginal block when it
    // differs from the conditional one and holds a finite value, then always
    // the conditional block.
    void print(FILE* f) const;

    // One row per (block, unit): the summed slice as block 0, then model k as
    // block k; columns block, log mean likelihood (marginal, conditional),
    // mean log-likelihood (marginal, conditional), variance of the
    // log-likelihood (marginal, conditional). 0 rows when nothing was
    // accumulated.
    arma::mat likel_mat() const;

    // Whether every cube added so far had its summed slice equal to its one
    // model slice (a run with one outcome model): the summed slice's
    // statistics are then copies of the model's, not computed again.
    bool repeating = true;
    // Per cell mean and sum of squared deviations of the log-likelihoods.
    telvo::RunStat<arma::cube> stats;
    // Per cell log of the summed likelihoods, held as scaled sum and maximum.
    telvo::LogSumExp<arma::cube> logSumExp;
};

}  // namespace telvo::sem
