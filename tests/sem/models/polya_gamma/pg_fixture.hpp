/*
 * Supplies both sides of a comparison between a sampler and maximum likelihood. One side climbs a
 * log-likelihood from function values alone and reports the peak with its curvature-based errors;
 * the other builds a model from one record of arguments and turns its successive draws into a
 * matrix. That matrix has a row per parameter, so a row's mean and spread can be set against the
 * matching estimate and standard error, provided the log-likelihood orders its parameters as the
 * model does.
 */
#pragma once
// Fixtures of the Polya-Gamma model tests: simulated data sets with known
// parameters, the models built with the factory's arguments, and an
// independent maximum-likelihood fit (Newton-Raphson on numerical
// derivatives) to compare single-level posteriors with.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <armadillo>

#include "chains/random.hpp"
#include "sem/models/polya_gamma/logistic.hpp"
#include "sem/models/polya_gamma/nbinomial.hpp"
#include "sem/models/polya_gamma/pg_common.hpp"
#include "tests/sem/models/normal_fixture.hpp"

namespace telvo::test {

// The maximum-likelihood estimate of a smooth log-likelihood, its
// covariance (the inverse observed information) and standard errors.
struct MlFit {
    arma::vec estimate;
    arma::vec se;
    arma::mat covariance;
};

// Climbs from theta by Newton steps until the applied step is shorter than 1e-9 or 50 iterations
// have passed; reaching the limit is not signalled. For -(t - 3)^2 started at 0 the gradient is 6
// and the second derivative -2, so the first step is 3 and lands on the peak.
inline MlFit newtonFit(const std::function<double(const arma::vec&)>& logLik, arma::vec theta) {
    const arma::uword k = theta.n_elem;
    auto gradient = [&](const arma::vec& t) {
        arma::vec g(k);
        for (arma::uword i = 0; i < k; ++i) {
            // The step grows with the parameter so that it is not lost in rounding: 1e-5 for t =
            // 0.3, 0.002 for t = 200.
            const double h = 1e-5 * std::max(1.0, std::fabs(t[i]));
            arma::vec a = t, b = t;
            a[i] += h;
            b[i] -= h;
            g[i] = (logLik(a) - logLik(b)) / (2.0 * h);
        }
        return g;
    };
    auto hessian = [&](const arma::vec& t) {
        arma::mat H(k, k);
        for (arma::uword i = 0; i < k; ++i) {
            // This step is wider than the gradient's because differencing an already differenced
            // function magnifies rounding error. One Hessian takes 4k^2 likelihood evaluations, 64
            // for four parameters.
            const double h = 1e-4 * std::max(1.0, std::fabs(t[i]));
            arma::vec a = t, b = t;
            a[i] += h;
            b[i] -= h;
            H.col(i) = (gradient(a) - gradient(b)) / (2.0 * h);
        }
        // Averaging with the transpose removes the small asymmetry of numerical differences. The
        // explicit arma::mat evaluates the expression before the local H is destroyed.
        return arma::mat((H + H.t()) / 2.0);
    };
    for (int iteration = 0; iteration < 50; ++iteration) {
        const arma::vec step = arma::solve(-hessian(theta), gradient(theta));
        // Halve a step that lowers the likelihood.
        double scale = 1.0;
        while (scale > 1e-6 && logLik(theta + scale * step) < logLik(theta)) scale /= 2.0;
        theta += scale * step;
        if (arma::norm(scale * step) < 1e-9) break;
    }
    // The negative Hessian has to be positive definite here, as it is at a proper maximum;
    // inv_sympd throws if the inversion fails.
    const arma::mat covariance = arma::inv_sympd(-hessian(theta));
    return {theta, arma::sqrt(arma::diagvec(covariance)), covariance};
}

// A very negative eta makes the exponential infinite and the result 0, not NaN.
inline double logistic(const double& eta) { return 1.0 / (1.0 + std::exp(-eta)); }

// One gamma-Poisson count with mean mu and size r.
inline double negativeBinomialDraw(telvo::Random& rng, const double& mu, const double& r) {
    // The success probability r / (r + mu) gives mean mu: r = 2 and mu = 6 give 0.25, and 2 * 0.75
    // / 0.25 = 6.
    return rng.rnbin(r, arma::vec{r / (r + mu)})[0];
}

// The defaults describe a single-level model with nothing missing, the outcome in column 0, the
// constant in 1 and a predictor in 2.
struct PgArguments {
    arma::uvec missing;
    unsigned outcome = 0;
    arma::uvec fixed{1, 2};
    std::vector<arma::uvec> random;
    unsigned nLevels = 0;
    int priors[2] = {2, 2};
    bool hasIntercept = true;
    std::vector<unsigned> randomIntercept;
    std::vector<arma::uvec> phantom;
};

inline std::unique_ptr<telvo::sem::Logistic> makeLogistic(const MockEstimator& parent, const PgArguments& s,
                                                          const Hierarchy& h, const double& share = 0.5) {
    // Each random-effect column list needs its own list of computes, so one empty list is made per
    // entry.
    std::vector<std::vector<telvo::sem::estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<telvo::sem::Logistic>(&parent, s.missing, s.outcome, s.fixed,
                                                  std::vector<telvo::sem::estimator::compute>{}, s.random,
                                                  randomComputes, s.phantom, s.nLevels, 0u, h.index, s.priors, false,
                                                  s.hasIntercept, s.randomIntercept, share);
}

inline std::unique_ptr<telvo::sem::NBinomial> makeCount(const MockEstimator& parent, const PgArguments& s,
                                                        const Hierarchy& h, const bool& drawDispersion = true) {
    std::vector<std::vector<telvo::sem::estimator::compute>> randomComputes(s.random.size());
    return std::make_unique<telvo::sem::NBinomial>(&parent, s.missing, s.outcome, s.fixed,
                                                   std::vector<telvo::sem::estimator::compute>{}, s.random,
                                                   randomComputes, s.phantom, s.nLevels, 0u, h.index, s.priors,
                                                   drawDispersion, s.hasIntercept, s.randomIntercept);
}

// Runs `burn` then `keep` draws and returns the kept params () as columns.
template <class Model>
arma::mat runChain(Model& model, arma::mat& data, const unsigned& burn, const unsigned& keep) {
    // The burn-in draws advance the model and the data in place, so the kept draws continue from
    // where they end.
    for (unsigned i = 0; i < burn; ++i) model.draw(data);
    arma::mat out(model.params().n_elem, keep);
    for (unsigned i = 0; i < keep; ++i) {
        model.draw(data);
        out.col(i) = model.params();
    }
    return out;
}

}  // namespace telvo::test
