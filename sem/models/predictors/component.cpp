/*
 * Updates a normal linear regression of one level's scores on its predictors by Gibbs steps and
 * caches the matrix products these need. A draw conditions the coefficients on the current
 * variance, then the variance on the residuals of the new coefficients, and leaves both for the
 * next call. The cache accessors first ask crossHeld whether the stored products still apply;
 * unless the predictors are held, each call forms them afresh. Operations that need thresholds or
 * categories throw here and are left to derived classes.
 */
#include "sem/models/predictors/component.hpp"

#include <algorithm>

#include "app/error.hpp"
#include "chains/random.hpp"

namespace telvo::sem {

namespace {

// Inverse-gamma prior of the level variance by the predictor-variance prior
// selector: 1 gives IG(1, 1/2), 2 a flat prior, anything else 1 / variance.
void priorBySelector(const int& prior, double& df, double& scale) {
    // draw uses (n + df) / 2 as the shape, so df = -2 takes one off it: with 10 rows the flat
    // prior gives shape 4, selector 1 gives 6 and the default 5.
    if (prior == 1) {
        df = 2.0;
        scale = 1.0;
    } else if (prior == 2) {
        df = -2.0;
        scale = 0.0;
    } else {
        df = 0.0;
        scale = 0.0;
    }
}

}  // namespace

Component::Component(const arma::mat& values, std::shared_ptr<telvo::Random> rng, const int& p, const int& prior)
    : rng(std::move(rng)), gammas(arma::zeros<arma::mat>(static_cast<arma::uword>(p), values.n_cols)), scores(values) {
    priorBySelector(prior, priorDf, priorScale);
    variance = values.n_rows > 1 ? arma::var(values.col(0)) : 0.0;
}

Component::Component(const arma::mat& values, std::shared_ptr<telvo::Random> rng, const int& p, const int& prior,
                     const double& start)
    : rng(std::move(rng)), gammas(arma::zeros<arma::mat>(static_cast<arma::uword>(p), values.n_cols)), scores(values) {
    priorBySelector(prior, priorDf, priorScale);
    // The parameter rng was moved from in the initializer list and is empty by now, hence the
    // member through this->.
    variance = start * this->rng->start_scale;
}

Component::~Component() = default;

void Component::setScore(const arma::mat& values) {
    if (&values != &scores) scores = values;
}

void Component::setScore(const arma::mat& values, const arma::uvec& rows) { scores.rows(rows) = values; }

arma::mat Component::SigmaE() const { throw telvo::error_debug("No SigmaE"); }

void Component::draw(const arma::mat& X, const arma::mat& offset) {
    const arma::mat y = scores - offset;
    const double n = static_cast<double>(scores.n_rows);
    if (gammas.n_rows > 0) {
        const arma::mat& A = crossInverse(X);
        const arma::mat m = A * X.t() * y;
        // The variance here is still the previous draw's; it is replaced only after the
        // coefficients have been drawn.
        const arma::mat V = variance * A;
        const arma::mat z = rng->randn(1, static_cast<int>(gammas.n_rows));
        // chol gives the upper R with R'R = V, so the transposed row zR has covariance V. The
        // shapes agree only for a single score column.
        gammas = m + (z * arma::chol(V)).t();
    }
    const arma::mat r = gammas.n_rows > 0 ? arma::mat(y - fitted(X)) : y;
    const double ssr = arma::accu(r % r);
    const double shape = (n + priorDf) / 2.0;
    // Without a proper shape (the flat prior with at most two units) the
    // inverse-gamma draw has no distribution; that is an inconsistency of the
    // run's set-up, not a value to draw.
    if (!(shape > 0.0)) {
        throw telvo::error_debug("Predictor variance has no proper posterior (too few units for the prior).");
    }
    // With 10 rows, selector 1 and ssr = 9 the gamma arguments are 6 and 0.2.
    variance = 1.0 / rng->rgamma(shape, 2.0 / (priorScale + ssr));
}

// Compares sizes, not contents, so held predictors must really stay unchanged. On a miss it
// records the new size and clears the flags; the caller must then form what it needs.
bool Component::crossHeld(const arma::mat& X) {
    if (heldPredictors && cross.rows == X.n_rows && cross.cols == X.n_cols) return true;
    cross.rows = X.n_rows;
    cross.cols = X.n_cols;
    cross.product = cross.inverse = cross.mean = cross.fit = false;
    return false;
}

const arma::mat& Component::fitted(const arma::mat& X) {
    // gammas is public and can change outside draw, so the values themselves are compared. The
    // size checks come first to keep std::equal within both matrices.
    const bool same = crossHeld(X) && cross.fit && cross.gammas.n_rows == gammas.n_rows &&
                      cross.gammas.n_cols == gammas.n_cols &&
                      std::equal(gammas.begin(), gammas.end(), cross.gammas.begin());
    if (!same) {
        cross.Xg = X * gammas;
        cross.gammas = gammas;
        cross.fit = true;
    }
    return cross.Xg;
}

const arma::mat& Component::crossProduct(const arma::mat& X) {
    if (!crossHeld(X) || !cross.product) {
        cross.XtX = X.t() * X;
        cross.product = true;
    }
    return cross.XtX;
}

const arma::mat& Component::crossInverse(const arma::mat& X) {
    if (!crossHeld(X) || !cross.inverse) {
        // crossProduct may clear the flags, so the inverse is marked only afterwards. Linearly
        // dependent predictors leave X'X without an inverse, and inv_sympd then throws.
        cross.XtXinv = arma::inv_sympd(crossProduct(X));
        cross.inverse = true;
    }
    return cross.XtXinv;
}

const arma::mat& Component::crossMean(const arma::mat& X) {
    if (!crossHeld(X) || !cross.mean) {
        cross.XtXmean = X.t() * X / static_cast<double>(X.n_rows);
        cross.mean = true;
    }
    return cross.XtXmean;
}

arma::mat Component::data() const { return scores; }

void Component::drawLatent(const arma::mat&) {}

arma::mat Component::categorize(const arma::mat&) const { throw telvo::error_debug("No thresholds"); }

arma::mat Component::thresholds() const { throw telvo::error_debug("No thresholds"); }

tune_results Component::tuneResults() const { throw telvo::error_debug("No thresholds"); }

void Component::tune() { throw telvo::error_debug("No thresholds"); }

double Component::pnorm(const double&, const double&) const { throw telvo::error_debug("Not Ordinal"); }

arma::vec Component::pnorm(arma::vec, const double&) const { throw telvo::error_debug("Not Ordinal"); }

unsigned Component::n_estimated() const { return gammas.n_elem + 1; }

std::function<void(const arma::mat&)> Component::setScoreFunction() {
    // Captures the bare pointer, so the returned function must not outlive this component.
    return [this](const arma::mat& values) { this->setScore(values); };
}

}  // namespace telvo::sem
