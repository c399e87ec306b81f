#include "sem/constraint.hpp"

#include <cmath>
#include <limits>
#include <random>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "sem/estimator.hpp"

namespace telvo::sem::estimator {

bool constraint::print_debug = false;

namespace {

bool validVariance(double variance) {
    return variance >= 0.0 && std::fabs(variance) <= std::numeric_limits<double>::max();
}

// A merged proposal variance that is not a finite non-negative number is an
// internal fault: both parts were checked when they were made.
void checkVariance(double variance) {
    if (!validVariance(variance)) throw telvo::error_debug("Invalid starting values.");
}

// A new parameter's proposal variance comes from the count of cases, such as
// 1 / (N - 2): one that is not a finite non-negative number means too few
// cases (or clusters) for the parameter, which is the user's data.
void checkStartVariance(double variance) {
    if (!validVariance(variance))
        throw telvo::error("ERROR: The model has too few cases (or clusters) to estimate its parameters.\n"
                           "       Please use more cases or a model with fewer parameters.");
}

}  // namespace

constraint::constraint() : tuning(tune_obj::step(1.0, 7)) {}

constraint::constraint(const Estimator* parent) : tuning(tune_obj::step(1.0, 7)), rng(parent->rng()) {}

constraint::constraint(telvo::Random* stream, const parameterT<double>& p)
    : tuning(tune_obj::step(1.0, 7)), rng(stream), parameter(p) {}

constraint::constraint(telvo::Random* stream, const parameterT<double>& p, double variance)
    : tuning(tune_obj::step(1.0, 7)), rng(stream), parameter(p), active(1), proposalVariance(variance) {
    checkStartVariance(variance);
}

constraint::constraint(std::string name) : tuning(tune_obj::step(1.0, 7)), label(std::move(name)) {}

double* constraint::ptr() {
    if (parameter.places.size() != 1) throw telvo::error_debug("Not correct length.");
    return parameter.places.front();
}

constraint& constraint::operator+=(const constraint& other) {
    likelihoods.insert(likelihoods.end(), other.likelihoods.begin(), other.likelihoods.end());
    refreshes.insert(refreshes.end(), other.refreshes.begin(), other.refreshes.end());
    varianceTerms.insert(varianceTerms.end(), other.varianceTerms.begin(), other.varianceTerms.end());
    heldLevels.insert(heldLevels.end(), other.heldLevels.begin(), other.heldLevels.end());

    const std::uint32_t a = active;
    const std::uint32_t b = other.active;
    if (a > 0 && b > 0) {
        proposalVariance = (proposalVariance * a + other.proposalVariance * b) /
                           (static_cast<double>(a) + static_cast<double>(b));
    } else if (b > 0) {
        proposalVariance = other.proposalVariance;
    }
    active = a + b;
    tuning.accepted = 0;
    tuning.tried = 0;

    // The merged value is the starting value of the parameter in every model.
    parameter += other.parameter;
    if (rng == nullptr) rng = other.rng;
    checkVariance(proposalVariance);
    return *this;
}

void constraint::set(double v) {
    parameter.write(v);
    refresh();
}

void constraint::refresh() const {
    for (const auto& f : refreshes) f();
}

void constraint::draw(const arma::mat& data) {
    if (active == 0) return;
    const double x = parameter.value;
    const double z = rng->normal(rng->engine);
    const double y = x + tuning.multiplier * (std::sqrt(proposalVariance) * z);

    // The log acceptance ratio: every dependent model's log-likelihood at the
    // proposal minus the same at the current value, each evaluated with the
    // value written into all the models' copies.
    set(y);
    double s = 0.0;
    for (const term& t : likelihoods) s += t(y, data);
    set(x);
    for (const term& t : likelihoods) s -= t(x, data);

    const double u = rng->runif();
    ++tuning.tried;
    // A NaN ratio compares false and rejects.
    if (s >= std::log(u)) {
        ++tuning.accepted;
        set(y);
    }
}

template <>
void auto_constraint<autosolver::normal_1D>::draw(const arma::mat& data) {
    const autosolver::normal_1D folded = solver->distribution(data);
    telvo::Random* stream = solver->rng;
    const double sd = std::sqrt(folded.variance);
    const int kind = folded.truncation ? folded.truncation->kind : 3;
    double value;
    switch (kind) {
        case 0: value = stream->trNorm(folded.mean, folded.truncation->upper, sd, true); break;
        case 2: value = stream->trNorm(folded.mean, folded.truncation->lower, sd, false); break;
        case 1:
            value = stream->trNorm(folded.mean, folded.truncation->lower, folded.truncation->upper, sd);
            break;
        default: value = folded.mean + sd * stream->normal(stream->engine); break;
    }
    set(value);
}

template <>
void auto_constraint<autosolver::inv_gamma>::draw(const arma::mat& data) {
    const autosolver::inv_gamma folded = solver->distribution(data);
    telvo::Random* stream = solver->rng;
    std::gamma_distribution<double> gamma(folded.shape, 1.0 / folded.scale);
    set(1.0 / gamma(stream->engine));
}

}  // namespace telvo::sem::estimator
