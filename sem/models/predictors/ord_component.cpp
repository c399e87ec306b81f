#include "sem/models/predictors/ord_component.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/models/probit/probit_latent.hpp"

namespace telvo::sem {

double OrdComponent::gammaPrior = 5.0;

namespace {

double Phi(double z) { return 0.5 * (1.0 + std::erf(z / 1.4142135623730951)); }

}  // namespace

OrdComponent::OrdComponent(const arma::mat& data, std::shared_ptr<telvo::Random> rng, const int& nPred,
                           const arma::uvec& missingRows)
    : Component(data, rng, nPred, 2), categoryData(data.col(0)), missingRows(missingRows) {
    variance = 1.0;
    threshTune.accepted = 0;
    threshTune.tried = 0;
    threshTune.hi = 0.35 + 0.05;
    threshTune.lo = 0.35 - 0.05;
    threshTune.target = 0.35;
    threshTune.kind = 5;
    newtonTune = threshTune;
    newtonTune.target = arma::datum::nan;

    categoryData.elem(missingRows).fill(std::numeric_limits<double>::quiet_NaN());
    categories = arma::unique(categoryData.elem(arma::find_finite(categoryData)));
    // The random-walk move starts at the scale its observed categories give,
    // as the ordinal outcome's does: many or thin categories lie closer
    // together than a fixed step, and a step wider than their gaps is
    // rejected nearly always.
    threshTune.multiplier = probit::Categories(categoryData).thresholdStepScale();
    const double N = static_cast<double>(categoryData.n_elem);
    const double M = static_cast<double>(missingRows.n_elem);
    const arma::uword C = categories.n_elem;
    // The set-up refuses a variable with a single observed category; without
    // two categories there is no threshold to cut the latent scale.
    if (C < 2) throw telvo::error_debug("Ordinal variable with fewer than two observed categories.");
    arma::vec p(C);
    for (arma::uword c = 0; c < C; ++c) {
        p(c) = static_cast<double>(arma::accu(categoryData == categories(c))) / (N - M);
    }
    const arma::uword K = C > 0 ? C - 1 : 0;
    thresh.zeros(K);
    double cumulative = 0.0;
    for (arma::uword l = 0; l < K; ++l) {
        cumulative += p(l);
        thresh(l) = telvo::iPhi(cumulative, true);
    }
    const double H = K > 0 ? thresh(0) : 0.0;
    thresh -= H;
    for (arma::uword c = 0; c < C; ++c) categoryRows.push_back(arma::find(categoryData == categories(c)));
    newtonSuited = probit::newtonSuits(categoryRows);

    drawLatent(arma::mat(categoryData.n_elem, 1, arma::fill::value(-H)));
    scores.rows(missingRows).fill(-H);
    categoryData.elem(missingRows) = arma::vec(categorize(scores.rows(missingRows)));
}

OrdComponent::~OrdComponent() = default;

arma::mat OrdComponent::data() const { return categoryData; }

arma::mat OrdComponent::thresholds() const { return thresh; }

void OrdComponent::setThresholds(const arma::mat& t) { thresh = t; }

void OrdComponent::draw(const arma::mat& X, const arma::mat& offset) {
    const arma::uword ng = gammas.n_elem;
    if (ng == 0) return;
    const arma::mat A = crossProduct(X) + arma::eye(ng, ng) / gammaPrior;
    const arma::mat V = arma::inv_sympd(A);
    const arma::mat m = V * X.t() * (scores - offset);
    const arma::mat Sigma = variance * V;
    const arma::mat z = rng->randn(1, static_cast<int>(ng));
    gammas = (z * arma::chol(Sigma)).t() + m;
}

void OrdComponent::drawLatent(const arma::mat& means) { drawLatent(thresholdMove, arma::vec(means.col(0))); }

bool OrdComponent::drawLatent(probit::NewtonMove& move, const arma::vec& offset) {
    // The rows grouped by their current category values (found anew on each
    // call, so that missing rows take part with their imputed categories).
    groupRows(currentRows);
    if (thresh.n_elem >= 2) {
        bool moved = false;
        if (newtonSuited) {
            moved = probit::drawLatentNewton(thresh, offset, arma::vec{std::sqrt(variance)}, currentRows, move,
                                             newtonTune, *rng)
                        .moved;
            handOver.record(moved);
            // The random walk beside the move, at the means the move left.
            if (handOver.walking) {
                if (move.X) latentMeans = offset + *move.X * *move.beta;
                moved = randomWalkThresholds(move.X ? latentMeans : offset) || moved;
            }
        } else {
            moved = randomWalkThresholds(offset);
        }
        if (!moved) return false;
    }
    // The means of the latent scores: the offset itself, or with the move's
    // part added in a buffer kept from call to call.
    if (move.X) latentMeans = offset + *move.X * *move.beta;
    const arma::vec& mu = move.X ? latentMeans : offset;
    // The observed rows' latent scores were integrated out by the move; where
    // it moved the means (a binary variable has no move), the missing rows'
    // are drawn too, inside their imputed categories, which the move held.
    const std::vector<arma::uvec>& rows = !move.X || thresh.n_elem < 2 ? categoryRows : currentRows;
    // The lowest category, the highest, then the inner ones upwards.
    const arma::uword C = categories.n_elem, K = thresh.n_elem;
    if (C == 0) return true;
    drawTail(rows[0], mu, thresh(0), true);
    drawTail(rows[C - 1], mu, thresh(K - 1), false);
    for (arma::uword c = 1; c + 1 < C; ++c) drawMid(rows[c], mu, thresh(c - 1), thresh(c));
    return true;
}

void OrdComponent::groupRows(std::vector<arma::uvec>& rows) const {
    const arma::uword C = categories.n_elem, N = categoryData.n_elem;
    rows.resize(C);
    // One pass to count the rows of each category, one to list them in
    // increasing order; a row whose value is no category (none after the
    // set-up) belongs to none. The categories are sorted, so a value's place
    // is the number of categories below it, counted without branches.
    const double* value = categoryData.memptr();
    const double* category = categories.memptr();
    const auto place = [&](const double v) {
        arma::uword c = 0;
        for (arma::uword l = 0; l < C; ++l) c += category[l] < v;
        return c < C && category[c] == v ? c : C;
    };
    // The observed rows keep their categories unless a whole score was set:
    // then only the missing rows are placed anew.
    if (!observedGrouped || groupOf.n_elem != N || observedCounts.n_elem != C + 1) {
        groupCounts.zeros(C + 1);
        groupOf.set_size(N);
        for (arma::uword i = 0; i < N; ++i) {
            groupOf[i] = place(value[i]);
            ++groupCounts[groupOf[i]];
        }
        observedCounts = groupCounts;
        for (const arma::uword i : missingRows) --observedCounts[groupOf[i]];
        observedGrouped = true;
    } else {
        groupCounts = observedCounts;
        for (const arma::uword i : missingRows) {
            groupOf[i] = place(value[i]);
            ++groupCounts[groupOf[i]];
        }
    }
    groupNext.resize(C + 1);
    const arma::uword* of = groupOf.memptr();
    const arma::uword* count = groupCounts.memptr();
    // The second pass writes through a cursor per category; the rows that
    // belong to none go to a scratch slot.
    arma::uword scratch = 0;
    for (arma::uword c = 0; c < C; ++c) {
        rows[c].set_size(count[c]);
        groupNext[c] = rows[c].memptr();
    }
    groupNext[C] = &scratch;
    for (arma::uword i = 0; i < N; ++i) {
        arma::uword*& next = groupNext[of[i]];
        *next = i;
        next += of[i] < C;
    }
}

bool OrdComponent::randomWalkThresholds(const arma::vec& mu) {
    const double sp = std::sqrt(threshTune.multiplier / static_cast<double>(scores.n_rows));
    const probit::ThresholdProposal proposal = probit::proposeThresholds(thresh, sp, *rng);
    // The Hastings factor and the likelihood ratio of the rows by their
    // current categories (as drawLatent has just grouped them), summed as
    // logarithms so that large samples cannot overflow the product. A
    // proposal whose reverse cannot return to the current thresholds rejects
    // without the likelihood; a ratio that is not a number accepts.
    double logA = proposal.logHastings;
    if (logA != -std::numeric_limits<double>::infinity())
        logA += probit::logCategoryRatio(thresh, proposal.tau, mu, arma::vec{std::sqrt(variance)}, currentRows,
                                         arma::uvec(), arma::vec());
    const double U = rng->runif();
    ++threshTune.tried;
    if (!(std::isnan(logA) || std::log(U) <= logA)) return false;
    ++threshTune.accepted;
    thresh = proposal.tau;
    return true;
}

void OrdComponent::drawTail(const arma::uvec& rows, const arma::vec& mu, double bound, bool upper) {
    const double sd = std::sqrt(variance);
    double* score = scores.colptr(0);
    for (const arma::uword i : rows) {
        double x = mu[i];
        rng->trNormT(x, bound, sd, upper);
        score[i] = x;
    }
}

void OrdComponent::drawMid(const arma::uvec& rows, const arma::vec& mu, double lo, double hi) {
    const double sd = std::sqrt(variance);
    double* score = scores.colptr(0);
    for (const arma::uword i : rows) {
        double x = mu[i];
        rng->trNormM(x, lo, hi, sd);
        score[i] = x;
    }
}

arma::mat OrdComponent::categorize(const arma::mat& latent) const {
    arma::mat out(latent.n_rows, 1, arma::fill::zeros);
    const arma::uword C = categories.n_elem;
    const double* x = latent.colptr(0);
    const double* t = thresh.memptr();
    const double* category = categories.memptr();
    double* o = out.memptr();
    for (arma::uword i = 0; i < latent.n_rows; ++i) {
        if (std::isnan(x[i])) continue;
        if (x[i] <= 0.0) {
            o[i] = category[0];
            continue;
        }
        arma::uword c = 1;
        while (c + 1 < C && x[i] > t[c]) ++c;
        o[i] = category[c];
    }
    return out;
}

tune_results OrdComponent::tuneResults() const {
    // The threshold row is the Newton move's where it ran, with the random
    // walk's beside it while that ran too.
    if (newtonTune.tried == 0) return tune_results{threshTune};
    if (threshTune.tried == 0) return tune_results{newtonTune};
    return tune_results{newtonTune, handOver.walkRecord(newtonTune, threshTune)};
}

void OrdComponent::tune() {
    if (thresh.n_elem <= 1 || threshTune.kind == 1) return;
    handOver.tune(newtonTune, threshTune);
}

void OrdComponent::setScore(const arma::mat& s) {
    scores = s;
    categoryData = arma::vec(categorize(s));
    observedGrouped = false;
}

void OrdComponent::setScore(const arma::mat& s, const arma::uvec& rows) {
    scores.rows(rows) = s;
    categoryData.elem(rows) = arma::vec(categorize(s));
    if (rows.n_elem != missingRows.n_elem || !std::equal(rows.begin(), rows.end(), missingRows.begin()))
        observedGrouped = false;
}

double OrdComponent::pnorm(const double& mu, const double& v) const {
    const arma::uword C = categories.n_elem;
    double E = categories(C - 1);
    const double s = std::sqrt(v);
    for (arma::uword c = 0; c + 1 < C; ++c) E -= Phi((thresh(c) - mu) / s) * (categories(c + 1) - categories(c));
    return E;
}

arma::vec OrdComponent::pnorm(arma::vec x, const double& v) const {
    for (double& xi : x) xi = this->pnorm(xi, v);
    return x;
}

unsigned OrdComponent::n_estimated() const {
    return gammas.n_elem + static_cast<unsigned>(thresh.n_elem) - 1;
}

std::function<void(const arma::mat&)> OrdComponent::setScoreFunction() { return Component::setScoreFunction(); }

}  // namespace telvo::sem
