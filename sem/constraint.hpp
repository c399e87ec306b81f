#pragma once
// A scalar parameter shared by several models: a label given to coefficients
// of several models, a shared residual variance or correlation, a PARAMETER
// value, a transformation parameter. Every model keeps its own copy of the
// value; the constraint holds the addresses of all copies and the
// log-likelihoods of every model that depends on the value, draws it once per
// iteration and writes the draw into every copy.
//
// constraint draws by random-walk Metropolis on the sum of the registered
// log-likelihoods; auto_constraint<T> draws exactly from a conjugate full
// conditional folded by a solver (normal_1D for a parameter that enters
// linear predictors linearly, inv_gamma for a shared variance).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <armadillo>

#include "sem/distributions.hpp"
#include "sem/parameter_t.hpp"
#include "sem/solver.hpp"
#include "sem/tune_results.hpp"

namespace telvo {
class Random;
}

namespace telvo::sem {
class Estimator;
}

namespace telvo::sem::estimator {

class constraint {
public:
    // One model's log-likelihood at the value now written into the places.
    using term = std::function<double(const double&, const arma::mat&)>;
    // One place's term of a shared variance's inverse-gamma full conditional.
    using variance_term = autosolver::solver<autosolver::inv_gamma>::term;

    constraint();
    explicit constraint(const Estimator* parent);
    constraint(telvo::Random* stream, const parameterT<double>& p);
    // With a proposal variance (proposal count 1); a negative or non-finite
    // variance is refused.
    constraint(telvo::Random* stream, const parameterT<double>& p, double variance);
    explicit constraint(std::string name);
    constraint(const constraint& other) = default;
    constraint& operator=(const constraint& other) = default;

    // The single place of the value; refused unless there is exactly one.
    double* ptr();
    // Joins another model's copy of the same parameter: its likelihood terms
    // and places are appended, proposal variances and values are averaged
    // weighted by their counts, and the acceptance counts restart.
    constraint& operator+=(const constraint& other);
    // One random-walk Metropolis step; nothing without a proposal variance.
    virtual void draw(const arma::mat& data);
    // Writes v into every place and runs the refreshes.
    void set(double v);
    // Runs the refreshes after the places were written some other way (the
    // merge of the pieces of a label writes their mean into every place).
    void refresh() const;

    tune_obj tuning;
    telvo::Random* rng = nullptr;
    parameterT<double> parameter;
    std::vector<term> likelihoods;
    // What each model that holds a place does after its place changed: a
    // random-effect covariance matrix that holds a shared variance recomposes
    // its other elements around the new value and its inverse.
    std::vector<std::function<void()>> refreshes;
    // The terms of a shared variance's inverse-gamma full conditional that
    // the places give (a random-effect variance: its level's effects);
    // merged with the places, folded by the factory's exact sampler.
    std::vector<variance_term> varianceTerms;
    // Each random-effect level that holds a shared variance, for the step
    // that moves the variance together with the level's effects: `scale`
    // multiplies the held effects by c, the level's other effects following
    // through their regressions on them; `restore` undoes the last scale;
    // `logLikelihood` is the data log-likelihood of the level's model given
    // its effects, empty where the effects enter more than that model's own
    // likelihood (the step is then not made); `power` is the power of the
    // variance that the prior of the matrix's other elements adds; `model`
    // tells the levels of one model apart from those of others.
    struct held_level {
        std::function<void(const double&)> scale;
        std::function<void()> restore;
        // The step that keeps the other effects: the held effects multiplied
        // by c, the other effects kept, the covariances with the held variance
        // multiplied by c and the variance set to t (its correlations and
        // other variances kept); returns the log of the density and Jacobian
        // factors of the matrix's other elements that the move changes.
        // `restoreScaled` undoes it, matrix and effects.
        std::function<double(const double& c, const double& t)> scaleKeepingOthers;
        std::function<void()> restoreScaled;
        std::function<double(const arma::mat&)> logLikelihood;
        std::function<double(const double&)> logDensity;
        double clusters = 0.0;
        double power = 0.0;
        const void* model = nullptr;
    };
    std::vector<held_level> heldLevels;
    // How many proposal variances were merged; 0: the constraint does not draw.
    std::uint32_t active = 0;
    double proposalVariance = 1.0;
    std::string label;

    // Print every tuning step of the constrained draws (DEBUG print_debug).
    static bool print_debug;
};

// A constraint drawn exactly from the full conditional its solver folds; the
// solver's random stream serves the draw and the tuning record is untouched.
template <typename T>
class auto_constraint : public virtual constraint {
public:
    // The parameter, its places and label are those of `base`.
    auto_constraint(std::shared_ptr<autosolver::solver<T>> s, const constraint& base)
        : constraint(base), solver(std::move(s)) {}
    void draw(const arma::mat& data) override;

    std::shared_ptr<autosolver::solver<T>> solver;
};

template <>
void auto_constraint<autosolver::normal_1D>::draw(const arma::mat& data);
template <>
void auto_constraint<autosolver::inv_gamma>::draw(const arma::mat& data);

}  // namespace telvo::sem::estimator
