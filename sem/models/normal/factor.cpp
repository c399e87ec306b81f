/*
 * Treats a latent variable as a normal outcome with no observed values: every value is counted as
 * missing and moved by a tuned random-walk step. Normal supplies the regression, random-effect and
 * likelihood work, while the methods here narrow what may be attached or requested and put the
 * factor's own column into its latent output. After construction, a likelihood for the values and
 * a solver for the predictor term are attached separately. The weak link multi decides who owns
 * the residual variance: while it is live, both the constraint evaluation and the prior check stop
 * treating that variance as the factor's own.
 */
#include "sem/models/normal/factor.hpp"

#include <cmath>

#include "app/error.hpp"
#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/outcome_constraints.hpp"
#include "sem/models/kernels/tuning.hpp"
#include "sem/models/kernels/conjugate_draws.hpp"

namespace telvo::sem {

Factor::Factor(const Estimator* parent, const unsigned& column, const arma::uvec& fixedColumns,
               const std::vector<estimator::compute>& fixedComputes, const std::vector<arma::uvec>& randomColumns,
               const std::vector<std::vector<estimator::compute>>& randomComputes,
               const std::vector<arma::uvec>& phantomColumns, const unsigned& nLevels, const unsigned& lvl,
               const estimator::cluster& clusters, const int* priors, bool resid, const bool& intercept,
               const std::vector<unsigned>& randIntercept, const bool& lagged)
    : estimator::Outcome(parent, telvo::data::type::latent, arma::uvec{column}, fixedColumns, fixedComputes,
                         randomColumns, randomComputes, phantomColumns, nLevels, lvl, true),
      Normal(parent, normal_common::everyUnit(lvl, clusters), column, fixedColumns, fixedComputes, randomColumns,
             randomComputes, phantomColumns, nLevels, lvl, clusters, priors, resid, intercept, randIntercept),
      hasLag(lagged) {
    // Assigned in the body, after the bases are built, so these settings replace whatever the base
    // constructors left in the same fields.
    type = telvo::data::type::latent;
    missing = true;
    residPriorAtEveryLevel = true;
    meansInInterceptShare = true;
    // The random-walk step of the values: multiplier sqrt(5), reported as a
    // latent imputation.
    imputeTuner = tune_obj::step(std::sqrt(5.0), 4);
}

// Other kinds are dropped without an error, unlike addLL and addDist, which throw on a kind they
// do not take.
void Factor::addIndicator(const arma::uvec& index, const estimator::indicator_type& kind) {
    // A factor holds its random effects itself: labelled random-effect and
    // indicator columns do not apply.
    if (kind == estimator::indicator_coefficients) Normal::addIndicator(index, kind);
}

void Factor::addLL(estimator::likelihood* ll, const estimator::likelihood_type& kind) {
    if (kind == estimator::random_effects) {
        // The raw pointer is owned from the moment of the call, so it must be freed before
        // throwing or it would leak.
        delete ll;
        throw telvo::error_debug("Unable to set randomEffect optimization for Factor.");
    }
    // Every kind other than random_effects lands in this single slot, so a second call replaces
    // the first likelihood.
    valueLL.reset(ll);
}

void Factor::addDist(const std::shared_ptr<autosolver::solver<autosolver::normal>>& s, const distribution_type& kind) {
    if (kind != predictor_term) throw telvo::error_debug("Unable to set autosolver for Factor.");
    solver = s;
}

void Factor::tune() {
    normal_common::tuneLatentValues(imputeTuner);
}

tune_results Factor::tuneResults() const { return tune_results("", {imputeTuner}); }

// A constant rather than a count, since no value of a factor is observed.
double Factor::getMissingPercent() const { return 100.0; }

std::vector<double> Factor::getMissingPercents() const { return {getMissingPercent()}; }

// Variance of coefficient j with the other coefficients held fixed: sigma2 divided by the column's
// sum of squares, ignoring its cross products with other columns. For a column (1, 2, 2) and
// sigma2 of 4.5, xx is 9 and the result is 0.5. An all-zero column cannot be inverted, and
// inv_sympd throws.
double Factor::betaCovB(const arma::mat& data, const unsigned& j) const {
    arma::mat buffer;
    const arma::mat X = fixedDesign(modelRows(data, buffer));
    const double xx = arma::dot(X.col(j), X.col(j));
    return sigma2 * arma::mat(arma::inv_sympd(arma::mat(1, 1, arma::fill::value(xx))))(0, 0);
}

std::shared_ptr<estimator::constraint> Factor::constraint(const parameter_type& type, const unsigned& i,
                                                          const unsigned& j) {
    using estimator::parameterT;
    const double N = rowCount();
    if (type == parameter_type::residual_variance) {
        // Built also inside a block: residVarAR refuses when it is drawn.
        return normal_common::residualVarianceConstraint(
            rng, sigma2, N, [this](const double& x, const arma::mat& d) { return residVarAR(x, d); });
    }
    // The lambdas capture this, not copies of the state, so a returned constraint may be evaluated
    // only while the factor is alive. A null result means the type was not recognised and falls
    // through to the throw.
    if (std::shared_ptr<estimator::constraint> c = normal_common::commonConstraint(
            *this, type, i, j, N, beta, phantomRho1, phantomRho,
            [this](const arma::uword& k) { return clusterCount(k); },
            [this](const double& x, const arma::mat& d) { return compute_LL_node(x, d); },
            [this](const double& x, const arma::mat& d) { return compute_LL_correlation(x, d); },
            [this](const double& x, const arma::mat& d, const int& lvl) {
                return compute_LL_correlation_L(x, d, lvl);
            },
            normal_common::effectsOf(*this, rowCluster)))
        return c;
    throw telvo::error_debug("Unrecognized constraint for Factor model.");
}

double Factor::residVarAR(const double& value, const arma::mat& data) const {
    // Tested at each evaluation rather than when the constraint is built, so a link made or
    // released in between is respected.
    if (!multi.expired()) throw telvo::error_debug("Cannot constrain residual variance has multivariate link.");
    return Normal::residVarAR(value, data);
}

estimator::likelihood::function Factor::likelihoodFunc(const unsigned& lag,
                                                       const estimator::likelihood_type& kind) const {
    if (kind != estimator::observations)
        throw telvo::error_debug("ERROR: Cannot obtain likelihood for Factor variables.");
    return Normal::likelihoodFunc(lag, kind);
}

// The factor's own value comes first and Normal's columns follow, shifted by one: if Normal
// returns 3 columns, the result has 4, with the value in column 0.
arma::mat Factor::compute_latent(const arma::mat& D) const {
    return arma::join_rows(D.col(outcomes[0]), Normal::compute_latent(D));
}

arma::mat Factor::latent(const arma::mat& data) const {
    return normal_common::atDataRows(level, clusterIndex, data,
                                     [this](const arma::mat& D) { return compute_latent(D); });
}

void Factor::checkPriors(const std::string& modelName) const {
    std::vector<unsigned> q, n;
    // Entry l of q and n must describe the same level: the dimension of its covariance matrix and
    // its number of clusters.
    for (unsigned l = 0; l < levels; ++l) {
        q.push_back(Sigma[l].n_rows);
        n.push_back(static_cast<unsigned>(clusterCount(l)));
    }
    // The conditional groups as (drawResid and no live link), so priorResid is passed only when
    // the factor draws its own residual variance; with drawResid true but a live link, 3 is passed
    // instead.
    gibbs::checkPriorCounts(modelName, q, n, priorRaneff, drawResid && multi.expired() ? priorResid : 3,
                            static_cast<unsigned>(rowCount()), level, 0, true);
}

}  // namespace telvo::sem
