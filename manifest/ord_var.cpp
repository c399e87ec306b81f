/*
 * Runs the sweep for one ordered categorical variable seen as a normal score cut by thresholds. In
 * oneRep the thresholds are proposed and accepted or rejected with the scores integrated out, then
 * the scores are redrawn inside their intervals, missing categories are imputed, and the
 * coefficients, random intercepts and precisions follow from the scores. Thresholds and scores
 * must always agree, so a changed threshold needs new scores before the regression uses them. The
 * log-probability helpers at the top keep the acceptance ratio usable when a category lies far out
 * in a tail.
 */
#include "manifest/ord_var.hpp"

#include <cmath>
#include <limits>

#include "manifest/level.hpp"
#include "manifest/mi.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace telvo::manifest {

namespace {

constexpr double sqrt2 = 1.4142135623730951;

// log of the upper tail 1 - Phi(x); erfc keeps it exact far into the tail and
// the asymptotic series takes over where erfc underflows.
double logUpperTail(double x) {
    if (x == std::numeric_limits<double>::infinity()) return -std::numeric_limits<double>::infinity();
    // The switch at 30 comes before erfc underflows, so the logarithm never receives 0 here. At
    // minus infinity erfc is 2 and the result is log(1) = 0.
    if (x < 30.0) return std::log(0.5 * std::erfc(x / sqrt2));
    const double x2 = x * x;
    // This is the log of the normal density over x, times the correction 1 - 1/x^2 + 3/x^4. At x =
    // 30 the correction is already within about 0.0011 of 1.
    return -0.5 * x2 - std::log(x) - 0.5 * std::log(2.0 * M_PI) + std::log1p(-1.0 / x2 + 3.0 / (x2 * x2));
}

}  // namespace

double OrdVar::logProbBetween(double lo, double hi) {
    // The negated comparison also catches NaN bounds and empty intervals.
    if (!(lo < hi)) return -std::numeric_limits<double>::infinity();
    // Both bounds above 0: the difference of two upper tails; both below:
    // the mirror image; otherwise the mass is at least that of one side.
    if (lo >= 0.0) {
        // Subtracting on the log scale keeps intervals that would vanish as a difference of two
        // probabilities: for 10 and 11 both distribution values round to 1. An infinite hi makes b
        // minus infinity, and the result is then just a.
        const double a = logUpperTail(lo);
        const double b = logUpperTail(hi);
        return a + std::log1p(-std::exp(b - a));
    }
    if (hi <= 0.0) {
        const double a = logUpperTail(-hi);
        const double b = logUpperTail(-lo);
        return a + std::log1p(-std::exp(b - a));
    }
    // Here 0 lies inside the interval, so both outer tails are at most one half each. For -1 and 1
    // each tail is about 0.159, which gives log(0.683), about -0.38.
    return std::log1p(-(std::exp(logUpperTail(hi)) + std::exp(logUpperTail(-lo))));
}

// This is the standard normal distribution function, not the density.
double OrdVar::phi(const double& x) { return 0.5 * (1.0 + std::erf(x / sqrt2)); }

arma::mat OrdVar::phi(const arma::mat& x) {
    arma::mat out(arma::size(x));
    for (arma::uword i = 0; i < x.n_elem; ++i) out(i) = phi(x(i));
    return out;
}

arma::uvec OrdVar::between(const arma::mat& x, double a, double b) { return arma::find(x > a && x < b); }

// ---------------------------------------------------------------- Latent

OrdVar::Latent::Latent(const arma::vec& y, const arma::uvec& mis, telvo::Random* r, const arma::vec& categories)
    : misRows(mis), rng(r), scores(y.n_elem, arma::fill::zeros) {
    // catRows[k] lists the positions in y that hold categories(k). NaN equals no category, so such
    // positions get their scores from impute instead of draw.
    for (const double c : categories) catRows.push_back(arma::find(y == c));
}

// x arrives as the means and leaves as the draws, overwritten in place, which is why it is passed
// by value.
arma::vec OrdVar::Latent::drawMid(arma::vec x, double lo, double hi) {
    for (double& v : x) rng->trNormM(v, lo, hi, 1.0);
    return x;
}

arma::vec OrdVar::Latent::drawTail(arma::vec x, double bound, bool upper) {
    for (double& v : x) rng->trNormT(v, bound, 1.0, upper);
    return x;
}

// Needs at least two categories, because t(0) and t(m - 1) are read unconditionally. With exactly
// two, both tails share the single threshold and the middle loop does not run.
void OrdVar::Latent::draw(const arma::vec& mean, const arma::vec& t) {
    const std::size_t K = catRows.size();
    const arma::uword m = t.n_elem;
    scores.elem(catRows[0]) = drawTail(mean.elem(catRows[0]), t(0), true);
    scores.elem(catRows[K - 1]) = drawTail(mean.elem(catRows[K - 1]), t(m - 1), false);
    for (std::size_t k = 1; k + 1 < K; ++k) scores.elem(catRows[k]) = drawMid(mean.elem(catRows[k]), t(k - 1), t(k));
}

void OrdVar::Latent::impute(const arma::vec& mean) {
    scores.elem(misRows) = mean + rng->randn(static_cast<int>(mean.n_elem), 1);
}

// ---------------------------------------------------------------- OrdVar

OrdVar::OrdVar(const Level& level, const MI& m, telvo::Random* r, const arma::uvec& mis, const arma::uvec& obs,
               const arma::Col<std::int32_t>& y, const std::vector<arma::uvec>& z, bool hev)
    : Var(level, m, r, mis, obs, y, z, hev) {
    const arma::mat& data = mi->levelStore.levelMatrix(levelNumber);
    const arma::uvec& rows = sweepRows();
    arma::vec values(rows.n_elem);
    for (arma::uword k = 0; k < rows.n_elem; ++k) values(k) = data(rows(k), yCols(0));
    // arma::unique sorts ascending, so position k in categories is the rank of the category, which
    // the thresholds and classify rely on.
    categories = arma::unique(values.elem(arma::find_finite(values)));
    // D counts the observed values: under MICE values holds nothing else, otherwise the missing
    // rows are taken off.
    const double D = mi->mice ? static_cast<double>(values.n_elem)
                              : static_cast<double>(values.n_elem) - static_cast<double>(misRows.n_elem);
    const arma::uword K = categories.n_elem;
    thresholds = arma::zeros(K - 1);
    double cumulative = 0.0;
    for (arma::uword j = 0; j + 1 < K; ++j) {
        cumulative += static_cast<double>(arma::accu(values == categories(j))) / D;
        thresholds(j) = Var::iPhi(cumulative);
    }
    // Moving the first threshold to 0 and the intercept by the same amount leaves the category
    // probabilities unchanged. Shares 0.2, 0.5 and 0.3 give raw thresholds of about -0.84 and
    // 0.52, hence an intercept of 0.84 and thresholds 0 and 1.37.
    beta(interceptPos, 0) = -thresholds(0);
    thresholds -= thresholds(0);

    latent = Latent(values, misRows, rng, categories);
    latent.draw(arma::vec(values.n_elem).fill(beta(interceptPos, 0)), thresholds);
    thresholdStep = 5.8;
    thresholdAcceptCount = 0.0;
    resVar.setOrd();
    // Reserves one slot per threshold, the fixed first one included; getParam fills them.
    paramCount += static_cast<std::int32_t>(thresholds.n_elem);
    if (mi->mice)
        for (const double c : categories) catRows.push_back(arma::find(values == c));
}

// Closes the current counting window: the count is stored in the history and returned, and
// counting restarts at 0.
double OrdVar::getDY() {
    const double count = thresholdAcceptCount;
    thresholdAcceptHistory.push_back(count);
    thresholdAcceptCount = 0.0;
    return count;
}

arma::vec OrdVar::getAcpts() {
    // A single threshold is fixed at 0 and never proposed, so there are no acceptances to report.
    if (getTCount() == 1) return arma::vec();
    return arma::vec(thresholdAcceptHistory);
}

bool OrdVar::updateThresholds(const arma::mat& data, const arma::vec& eta) {
    const arma::uword m = thresholds.n_elem;
    const arma::vec& t = thresholds;
    // thresholdStep acts as a variance that shrinks with the number of rows; more rows give
    // smaller moves.
    const double s = std::sqrt(thresholdStep / static_cast<double>(data.n_rows));

    // The joint truncated-normal proposal and its Hastings correction, -inf
    // where the reverse proposal cannot return to the current thresholds.
    const sem::probit::ThresholdProposal proposal = sem::probit::proposeThresholds(t, s, *rng);
    const arma::vec& tp = proposal.tau;

    // The likelihood ratio of the observed (under GIBBS also the imputed)
    // categories; category 0 does not depend on the free thresholds. A
    // proposal without a reverse move skips it.
    const double inf = std::numeric_limits<double>::infinity();
    double logAlpha = proposal.logHastings;
    if (logAlpha != -inf) {
        const arma::uword y = yCols(0);
        const arma::uword K = categories.n_elem;
        double logL = 0.0;
        // Adds one row's log-likelihood change. Category k lies between thresholds k - 1 and k,
        // and the last one has no upper bound. If both terms are minus infinity the sum turns into
        // NaN, which the acceptance test rejects.
        auto addRow = [&](arma::uword k, double e) {
            const double loNew = tp(k - 1) - e, loOld = t(k - 1) - e;
            const double hiNew = k < m ? tp(k) - e : inf, hiOld = k < m ? t(k) - e : inf;
            logL += logProbBetween(loNew, hiNew) - logProbBetween(loOld, hiOld);
        };
        // Observed categories do not change, so MICE can use the row lists built in the
        // constructor, whose positions match eta. Otherwise imputed categories change between
        // sweeps and have to be read from the data column.
        if (mi->mice) {
            for (arma::uword k = 1; k < K; ++k)
                for (const arma::uword i : catRows[k]) addRow(k, eta(i));
        } else {
            const double* column = data.colptr(y);
            for (arma::uword i = 0; i < data.n_rows; ++i) {
                for (arma::uword k = 1; k < K; ++k) {
                    if (column[i] == categories(k)) {
                        addRow(k, eta(i));
                        break;
                    }
                }
            }
        }
        logAlpha += logL;
    }
    const double u = rng->runif();
    // A ratio that is not a number rejects, as does a proposal without a
    // reverse move (its uniform is still drawn, one per step); the engine's
    // first sweep accepts every proposal.
    const bool accept =
        mi->firstSweep || (logAlpha != -inf && !std::isnan(logAlpha) && std::log(u) <= logAlpha);
    if (accept) {
        thresholds = tp;
        thresholdAcceptCount += 1.0;
    }
    return accept;
}

arma::vec OrdVar::classify(const arma::vec& scores) const {
    // Half-open intervals [t_{k-1}, t_k): every score falls in one category.
    const arma::uword m = thresholds.n_elem;
    arma::vec out(scores.n_elem);
    for (arma::uword i = 0; i < scores.n_elem; ++i) {
        // k counts the thresholds at or below the score. With thresholds 0 and 1.37 a score of 0.9
        // gives k = 1, and so does a score of exactly 0.
        arma::uword k = 0;
        while (k < m && scores(i) >= thresholds(k)) ++k;
        out(i) = categories(k);
    }
    return out;
}

arma::vec OrdVar::impute(const arma::vec& mean) {
    latent.impute(mean);
    return classify(latent.ref().elem(misRows));
}

void OrdVar::oneRep(arma::mat& data, Level& level) {
    const arma::uvec& rows = sweepRows();
    arma::mat& X = designWork;
    design(data, level, rows, X);
    arma::vec eta = X * beta;
    for (std::size_t l = 0; l < effects.size(); ++l) {
        const double* z = data.colptr(zCols[l](0));
        for (arma::uword k = 0; k < rows.n_elem; ++k) eta(k) += z[rows(k)] * effects[l].byRow(rows(k), 0);
    }

    if (thresholds.n_elem > 1) {
        // Accepted thresholds could leave old scores outside their intervals, so the scores are
        // redrawn with them. After a rejection both stay as they are, which makes thresholds and
        // scores one joint step.
        if (updateThresholds(data, eta)) latent.draw(eta, thresholds);
    } else {
        latent.draw(eta, thresholds);
    }

    const arma::uword y = yCols(0);
    if (!misRows.is_empty()) {
        arma::vec values;
        if (!mi->mice) {
            values = impute(eta.elem(misRows));
        } else {
            arma::mat Xm;
            design(data, level, misRows, Xm);
            arma::vec mu = Xm * beta;
            for (std::size_t l = 0; l < effects.size(); ++l) {
                const double* zc = data.colptr(zCols[l](0));
                for (arma::uword k = 0; k < misRows.n_elem; ++k)
                    mu(k) += zc[misRows(k)] * effects[l].byRow(misRows(k), 0);
            }
            values = classify(mu + rng->randn(static_cast<int>(mu.n_elem), 1));
        }
        // The imputed values go into the data itself, where the next threshold step reads them
        // when all rows are swept.
        for (arma::uword k = 0; k < misRows.n_elem; ++k) data(misRows(k), y) = values(k);
    }

    // Taking off eta and adding X * beta back leaves the scores minus the random effects, the
    // response for the coefficient draw.
    arma::vec r = latent.ref() - eta + X * beta;
    const arma::mat V = arma::inv_sympd(crossProduct(X));
    const arma::vec b = V * (X.t() * r);
    const arma::mat R = arma::chol(V);
    const arma::mat e = rng->randn(1, static_cast<int>(X.n_cols));
    beta = b + (e * R).t();
    r -= X * beta;

    // The flag sets the residual precision to 1, the fixed scale of the latent score.
    drawEffects(effects, rePrecision, r, rows, true);
    drawPrecisions(effects, rePrecision);
}

arma::vec OrdVar::getParam() const {
    // The base sizes its vector by paramCount, which includes the threshold slots but leaves them
    // unfilled. head cuts them off before the real thresholds are appended.
    const arma::vec base = Var::getParam();
    return arma::join_cols(base.head(base.n_elem - thresholds.n_elem), thresholds);
}

}  // namespace telvo::manifest
