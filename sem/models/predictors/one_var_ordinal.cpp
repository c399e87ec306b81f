/*
 * Samples one ordinal predictor in a multilevel model. A latent normal score lies behind the
 * categories at the lowest level, and each level above holds the cluster means of the level below,
 * up to one grand mean. Each draw combines a level's own regression with its neighbours' current
 * scores. The overloads taking an Estimator also weigh proposals by the outcome likelihood and
 * accept or reject them, while the others use the predictor model alone. Outcome models work on
 * the category scale, so latent means pass through latentMeanLink, which relies on levelVariances,
 * and codeMean is the centre on that scale.
 */
#include "sem/models/predictors/one_var_ordinal.hpp"

#include <cmath>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"
#include "sem/estimator.hpp"
#include "sem/models/kernels/proposal_columns.hpp"

namespace telvo::sem {

// One value shared by all objects and read anew at each draw. It is used as a variance: its
// inverse is a precision and its square root a standard deviation.
double OneVarOrdinal::muPrior = 5.0;

// The cluster counts, cluster maps, selectors and row expansions are kept as pointers, so what
// they point to must outlive this object.
OneVarOrdinal::OneVarOrdinal(const arma::mat& data, const arma::uvec& missingRows, const arma::uvec& yInd,
                             const std::vector<arma::uvec>& xInd, std::shared_ptr<telvo::Random> rng,
                             const std::vector<const std::uint32_t*>& clusterCounts,
                             const std::vector<const arma::uvec*>& clusterOf,
                             const std::vector<const selector*>& selectors, const unsigned& levels, const int& type,
                             const arma::uvec& dataInd, const std::vector<const arma::uvec*>& expandRows,
                             const std::vector<bool>& level, const int& prior, const std::vector<double>& start)
    : Variable(!missingRows.is_empty(), level, xInd, yInd, dataInd,
               static_cast<unsigned>(xInd.size()) - 1, levels - static_cast<unsigned>(xInd.size()), false, type),
      rng(std::move(rng)),
      missingRows(missingRows),
      clusterOf(clusterOf),
      clusterCounts(clusterCounts),
      selectors(selectors),
      expandRows(expandRows),
      meanLevel(levels - 1),
      externalScore(false) {
    if (type != 1) throw telvo::error_debug("Only Ordinal variables supported!");
    grandMean = 0.0;
    // The first centre is the plain mean of the category codes. Later an accepted grand-mean
    // proposal replaces it with the mean the model implies.
    codeMean = arma::mean(data.col(0));
    levelVariances = start.empty() ? std::vector<double>(this->xInd.size(), 1.0) : start;
    // One entry per relative level, whatever the caller gave.
    levelVariances.resize(this->xInd.size(), 1.0);
    // A kept level whose analysis-of-variance start is negative or not a
    // number starts from a small positive share of the lowest level instead,
    // so that its variance chain and the category links are defined.
    const double within = (!levelVariances.empty() && levelVariances[0] > 0.0) ? levelVariances[0] : 1.0;
    // The test is written as a negated comparison so that a NaN start is caught along with zero
    // and negative ones.
    if (!levelVariances.empty() && !(levelVariances[0] > 0.0)) levelVariances[0] = within;
    // With starts 2.0 and -0.3 and level 1 kept, the second becomes 0.05 * 2.0 = 0.1. A flagged
    // level is left as given because no component is built for it.
    for (std::size_t k = 1; k < levelVariances.size() && k < this->level.size(); ++k) {
        if (!this->level[k] && !(levelVariances[k] > 0.0)) levelVariances[k] = 0.05 * within;
    }
    // With levels = 3 and one flagged level, meanLevel goes from 2 to 1.
    for (bool flag : this->level) {
        if (flag) --meanLevel;
    }

    arma::mat L = data;
    // Building stops at the first flagged level, so the components are contiguous from level 0 and
    // R() can serve as the bound for the levels that exist. Flags false, false, true give R() = 2.
    for (unsigned k = 0; k < this->xInd.size() && !this->level[k]; ++k) {
        const int p = static_cast<int>(this->xInd[k].n_rows);
        if (k == 0) {
            components.push_back(std::make_unique<OrdComponent>(L, this->rng, p, missingRows));
            const arma::vec s = components[0]->scores.col(0);
            const double n = static_cast<double>(data.n_rows);
            const double v = s.n_elem > 1 ? arma::var(s) : 0.0;
            // The start is moved off the mean of the latent scores by start_shift standard errors:
            // with v = 1, n = 100 and a shift of 2 it moves by 0.2.
            grandMean = arma::mean(s) + this->rng->start_shift * std::sqrt(v / n);
        } else {
            // An upper level starts from the averages of the latent scores just below it, which is
            // why the levels are built bottom up with L passed along.
            arma::mat means(*this->clusterCounts[k - 1], L.n_cols, arma::fill::zeros);
            const selector& sel = *this->selectors[k - 1];
            const arma::vec first = L.col(0);
            for (arma::uword j = 0; j < means.n_rows; ++j) means(j, 0) = arma::mean(first.elem(arma::uvec(sel[j])));
            // The ordinal component fixes its own variance at 1, so an upper variance is passed
            // relative to the level-0 one: 0.5 over 2.0 gives 0.25.
            components.push_back(std::make_unique<Component>(means, this->rng, p, prior,
                                                             levelVariances[k] / levelVariances[0]));
        }
        L = components[k]->scores;
    }

    // Sizes are stored as doubles for the vector arithmetic in conditional. Entry k counts the
    // rows of level k within each cluster of level k + 1.
    for (std::size_t k = 0; k < this->clusterCounts.size(); ++k) {
        arma::vec sizes(*this->clusterCounts[k]);
        for (arma::uword j = 0; j < sizes.n_elem; ++j) sizes(j) = (*this->selectors[k])[j].n_elem;
        clusterSizes.push_back(sizes);
    }
    // params reads the components and thresholds, so this count must follow their construction.
    nParams = static_cast<std::uint32_t>(params().n_elem);
    // Slots are found by position: 0 for the imputation, k for the cluster means of level k, and
    // nLvl + 1 for the grand mean. Changing the order would tune the wrong step.
    tuneObjs.push_back(tune_obj::step(1.5, 0));
    for (unsigned k = 1; k <= nLvl; ++k) tuneObjs.push_back(tune_obj::step(3.0, 4));
    tuneObjs.push_back(tune_obj::step(1.5, 7));
}

OneVarOrdinal::~OneVarOrdinal() = default;

// The part of a score's mean that comes from above: the score of the cluster it belongs to or, at
// the top level, the grand mean repeated for each row.
arma::mat OneVarOrdinal::upper(unsigned k) const {
    // The scores are one column: a plain gather of its elements.
    if (k + 1 < R()) return components[k + 1]->scores.elem(*clusterOf[k]);
    return arma::mat(components[k]->scores.n_rows, 1, arma::fill::value(grandMean));
}

// Spreads values of level k over the data rows. At k = 0 with mLvl = 0 they already have one entry
// per data row, so the map is skipped.
arma::mat OneVarOrdinal::expand(unsigned k, const arma::mat& values) const {
    if (k == 0 && mLvl == 0) return values;
    return values.rows(*expandRows[k]);
}

// A mean at level k is averaged over the variation below it, so v sums levels 0 to k - 1; k = 3
// uses levels 0, 1 and 2. With categories 1, 2, 3, thresholds 0 and 1, m = 0 and v = 1, the result
// is 3 - 0.5 - 0.841 = 1.659.
arma::mat OneVarOrdinal::latentMeanLink(const arma::vec& m, int k) const {
    double v = levelVariances[0];
    for (int l = 1; l < k; ++l) v += levelVariances[l];
    return ordinal().pnorm(m, v);
}

// Adds the part of the variance explained by the predictors to the residual variance, since
// latentMeanLink needs the level's total. It is called after a level's draw so that the next link
// uses the current gammas.
void OneVarOrdinal::refresh(unsigned k, const arma::mat& X) {
    if (varCentered == telvo::lm::noc && clmCentered != telvo::lm::cgm && clmCentered != telvo::lm::cwc) return;
    Component& c = *components[k];
    double explained = 0.0;
    if (c.gammas.n_elem > 0 && X.n_rows > 0) {
        explained = arma::as_scalar(c.gammas.t() * c.crossMean(X) * c.gammas);
    }
    levelVariances[k] = c.variance + explained;
}

// Normal full conditional of the cluster means given the level below and the level above, without
// the outcomes. Both drawComponent overloads for upper levels start from it; k must be at least 1
// and below R().
void OneVarOrdinal::conditional(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1, arma::vec& M,
                                arma::vec& V) const {
    const Component& below = *components[k - 1];
    const Component& here = *components[k];
    // Taking out the lower level's own regression leaves the cluster mean plus noise of variance
    // vb.
    const arma::vec r = below.scores.col(0) - Xkm1 * below.gammas;
    const selector& s = *selectors[k - 1];
    const arma::uword n = here.scores.n_rows;
    arma::vec S(n);
    for (arma::uword c = 0; c < n; ++c) S(c) = arma::accu(r.elem(arma::uvec(s[c])));
    const arma::vec m = Xk * here.gammas + upper(k);
    const double vk = here.variance;
    const double vb = below.variance;
    // Precision weighting multiplied through by vk * vb. With 4 rows, vk = 0.5, vb = 1, S = 2 and
    // m = 0, denom is 3, M is 1/3 and V is 1/6. A cluster with no rows gets M = m and V = vk,
    // which is its prior.
    const arma::vec denom = clusterSizes[k - 1] * vk + vb;
    M = (vk * S + vb * m) / denom;
    V = (vk * vb) / denom;
}

// Gibbs step for an upper level that no outcome model depends on: the conditional is drawn from
// directly, so nothing is rejected. A level without a component is skipped silently.
void OneVarOrdinal::drawComponent(unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= R()) return;
    arma::vec M, V;
    conditional(k, Xk, Xkm1, M, V);
    const arma::vec z = rng->randn(static_cast<int>(M.n_elem), 1);
    components[k]->setScore(arma::mat(M + z % arma::sqrt(V)));
    refresh(k, Xk);
}

// Metropolis step for an upper level whose means enter the outcome models. The proposals go into
// the copy D, and data itself is not written here.
void OneVarOrdinal::drawComponent(const Estimator& est, arma::mat& data, const arma::uvec& meanCols,
                                  unsigned k, const arma::mat& Xk, const arma::mat& Xkm1) {
    if (k == 0) throw telvo::error_debug("l is less than 1");
    if (k >= R()) return;
    arma::vec M, V;
    conditional(k, Xk, Xkm1, M, V);
    arma::vec cur = components[k]->scores.col(0);
    const arma::vec z = rng->randn(static_cast<int>(M.n_elem), 1);
    // The walk is centred at the current score, not at M, so it is symmetric and needs no Hastings
    // term. The conditional spread sets the scale of each cluster's step.
    const arma::vec prop = cur + z % arma::sqrt(V) * tuneObjs[k].multiplier;
    const arma::vec lOld = est.computeLL(data, static_cast<int>(k + mLvl));
    const arma::mat q = latentMeanLink(prop, static_cast<int>(k));
    const arma::mat qExp = q.rows(*expandRows[k]);
    arma::mat D = data;
    // Under cluster centring, the level-1 means are also the centres of the variable itself, so
    // its own columns change with the proposal.
    if (varCentered == telvo::lm::cwc && k == 1) D.cols(dataInd) = uncenteredData() - q.rows(*expandRows[1]);
    const unsigned top = R() - 1;
    // Column meanCols(k - 1) holds the means of level k. It has to be centred just as latentMeans
    // does it, or lNew and lOld would compare different models.
    switch (clmCentered) {
        case telvo::lm::noc: D.col(meanCols(k - 1)) = qExp; break;
        case telvo::lm::cgm: D.col(meanCols(k - 1)) = qExp - codeMean; break;
        case telvo::lm::cwc:
            if (k < top) {
                D.col(meanCols(k - 1)) =
                    qExp - latentMeanLink(components[k + 1]->scores.col(0), static_cast<int>(k + 1))
                               .rows(*expandRows[k + 1]);
            } else {
                D.col(meanCols(k - 1)) = qExp - codeMean;
                // The level below is centred at this level's proposal, as the
                // continuous and nominal models score it.
                if (k >= 2) {
                    D.col(meanCols(k - 2)) =
                        latentMeanLink(components[k - 1]->scores.col(0), static_cast<int>(k - 1))
                            .rows(*expandRows[k - 1]) -
                        qExp;
                }
            }
            break;
        case telvo::lm::none: break;
    }
    const arma::vec lNew = est.computeLL(D, static_cast<int>(k + mLvl));
    // One log ratio per cluster, with M and V standing in for the predictor model of both
    // neighbouring levels.
    const arma::vec ratio = (lNew + telvo::logNormPDF(prop - M, V)) - (lOld + telvo::logNormPDF(cur - M, V));
    acceptRows(cur, prop, ratio, *rng, tuneObjs[k]);
    components[k]->setScore(arma::mat(cur));
    refresh(k, Xk);
}

// Updates the thresholds and the level-0 latent scores, in one of two ways: at fixed gammas, or
// jointly with the gammas and the latent location. Scores supplied through setScoreFunction are
// left untouched.
void OneVarOrdinal::drawComponent(const arma::mat& X0) {
    if (externalScore) return;
    OrdComponent& c0 = ordinal();
    const arma::vec offset = upper(0);
    if (!categoriesOnly() || !c0.newtonSuited) {
        c0.drawLatent(arma::mat(offset + X0 * c0.gammas));
        return;
    }
    // Where the outcome models see nothing but the categories, the gammas and
    // a shift d of the latent location move with the thresholds: d moves the
    // grand mean and every upper level's scores alike, which leaves the upper
    // levels' densities as they are and puts d under the grand mean's prior,
    // N(d; -grandMean, muPrior).
    const arma::uword p = c0.gammas.n_rows;
    newtonDesign.set_size(X0.n_rows, p + 1);
    if (p) newtonDesign.head_cols(p) = X0;
    newtonDesign.col(p).ones();
    newtonCoefficients.set_size(p + 1);
    if (p) newtonCoefficients.head(p) = c0.gammas.col(0);
    newtonCoefficients[p] = 0.0;
    probit::NewtonMove& move = newtonMove;
    // The move holds pointers to the two member buffers, so it reads the design and writes the new
    // coefficients in place.
    move.X = &newtonDesign;
    move.beta = &newtonCoefficients;
    move.priorMean.zeros(p + 1);
    // With a grand mean of 0.4 the shift has prior mean -0.4, so grand mean plus shift stays
    // centred at 0.
    move.priorMean[p] = -grandMean;
    move.priorPrecision.set_size(p + 1);
    move.priorPrecision.fill(1.0 / OrdComponent::gammaPrior);
    move.priorPrecision[p] = 1.0 / muPrior;
    // False means no move was accepted, so the gammas and the location must stay. With a single
    // threshold there is no move to copy back, although the latent scores have been drawn.
    if (!c0.drawLatent(move, offset) || c0.thresh.n_elem < 2) return;
    c0.gammas = arma::mat(newtonCoefficients.head(p));
    const double shift = newtonCoefficients[p];
    grandMean += shift;
    // Starts at level 1 because drawLatent has already drawn the level-0 scores around the shifted
    // means.
    for (unsigned k = 1; k < R(); ++k) components[k]->setScore(arma::mat(components[k]->scores + shift));
}

// Version without outcome models: a single normal draw that changes grandMean and leaves codeMean
// alone. Xg needs one row per score of the top level.
void OneVarOrdinal::drawGrandMean(const arma::mat& Xg) {
    const Component& top = *components[R() - 1];
    const double d = arma::mean(arma::vec(top.scores.col(0) - Xg * top.gammas));
    const double N = static_cast<double>(Xg.n_rows);
    const double W = 1.0 / (N / top.variance + 1.0 / muPrior);
    const double z = rng->randn(1, 1)(0, 0);
    grandMean = d + z * std::sqrt(W);
}

// Metropolis step for a grand mean that may also act as a centre in the outcome models. One
// proposal is accepted or rejected as a whole, using likelihoods over the complete data.
void OneVarOrdinal::drawGrandMean(const Estimator& est, const arma::mat& Xg, arma::mat& data,
                                  const arma::uvec& meanCols) {
    const Component& top = *components[R() - 1];
    tune_obj& rec = tuneObjs[nLvl + 1];
    const double z = rng->randn(1, 1)(0, 0);
    const double N = static_cast<double>(Xg.n_rows);
    const double proposal = grandMean + z * std::sqrt(top.variance / N) * rec.multiplier;
    const arma::vec e = top.scores.col(0) - Xg * top.gammas;
    // The grand mean is averaged over the variation of the levels together, so its link takes the
    // sum of levelVariances instead of a partial sum.
    double total = 0.0;
    for (double v : levelVariances) total += v;
    const double codeProposal = ordinal().pnorm(proposal, total);
    arma::mat D = data;
    if (varCentered == telvo::lm::cgm) D.cols(dataInd) = expand(0, ordinal().data()) - codeProposal;
    // Grand-mean centring touches the means of each level, but cluster centring only those of the
    // top one, as lower levels are centred at the level above.
    if (clmCentered == telvo::lm::cgm || clmCentered == telvo::lm::cwc) {
        for (unsigned k = 1; k <= nLvl && k < R(); ++k) {
            if (clmCentered == telvo::lm::cgm || k == nLvl) {
                D.col(meanCols(k - 1)) =
                    latentMeanLink(components[k]->scores.col(0), static_cast<int>(k)).rows(*expandRows[k]) -
                    codeProposal;
            }
        }
    }
    const double lNew = est.computeLL(D);
    const double lOld = est.computeLL(data);
    const double pNew = arma::accu(telvo::logNormPDF(e - proposal, top.variance));
    const double pOld = arma::accu(telvo::logNormPDF(e - grandMean, top.variance));
    // Log density of a normal prior with mean 0 and variance muPrior. Its constant terms cancel in
    // the ratio.
    const auto logPrior = [](double x) {
        const double s = std::sqrt(muPrior);
        return -(x / s) * (x / s) / 2.0 - 0.9189385332046728 - std::log(s);
    };
    const double ratio = (logPrior(proposal) - logPrior(grandMean)) + lNew + pNew - (pOld + lOld);
    const double u = rng->runif();
    // A ratio that is not a number makes the comparison false and so rejects.
    if (std::log(u) <= ratio) {
        grandMean = proposal;
        // Both centres change together, so that columns built later are centred at the accepted
        // grand mean.
        codeMean = codeProposal;
        ++rec.accepted;
    }
    ++rec.tried;
}

bool OneVarOrdinal::categoriesOnly() const {
    return probit::jointThresholdMove && varCentered == telvo::lm::noc && clmCentered == telvo::lm::none;
}

// Without outcome models the missing latent scores come straight from the level-0 regression and
// the cluster's score.
void OneVarOrdinal::drawImputation(const arma::mat& X0) {
    if (!isMissing) return;
    const Component& c0 = *components[0];
    const arma::vec mean = X0.rows(missingRows) * c0.gammas + upper(0).rows(missingRows);
    const arma::vec z = rng->randn(static_cast<int>(missingRows.n_elem), 1);
    components[0]->setScore(arma::mat(mean + z * std::sqrt(c0.variance)), missingRows);
}

// Metropolis version for missing rows that outcome models depend on. The walk runs on the latent
// scale while the likelihood sees the resulting category, so a step that crosses no threshold is
// judged by the normal density alone.
void OneVarOrdinal::drawImputation(const Estimator& est, arma::mat& data, const arma::mat& X0) {
    if (isMissing) {
        // The centring options are checked before any random number is used or any column is
        // written.
        if (varCentered == telvo::lm::cwc && (nLvl == 0 || R() < 2)) {
            throw telvo::error_debug("Cannot CWC a single-level variable!");
        }
        if (varCentered != telvo::lm::cwc && varCentered != telvo::lm::cgm && varCentered != telvo::lm::noc) {
            throw telvo::error_debug("Centering option not recognized!");
        }
        const Component& c0 = *components[0];
        const arma::vec m = X0.rows(missingRows) * c0.gammas + upper(0).rows(missingRows);
        arma::vec cur = c0.scores.rows(missingRows);
        const arma::vec z = rng->randn(static_cast<int>(missingRows.n_elem), 1);
        const arma::vec p = cur + z * (tuneObjs[0].multiplier * std::sqrt(c0.variance));
        const arma::vec proposed = c0.categorize(p);
        // A proposal changes the missing rows alone, so only they are scored,
        // and a variable at the data's own level writes only those cells.
        const arma::vec lOld = est.computeLLRows(data, static_cast<int>(mLvl), missingRows);
        ProposalColumns D(data);
        if (mLvl == 0 && dataInd.n_elem == 1 && varCentered != telvo::lm::cwc) {
            D.setRows(dataInd[0], missingRows, varCentered == telvo::lm::cgm ? arma::vec(proposed - codeMean) : proposed);
        } else {
            // The whole column, the other rows at their current categories.
            arma::mat cats = c0.data();
            cats.rows(missingRows) = proposed;
            switch (varCentered) {
                case telvo::lm::cgm: D.set(dataInd, expand(0, cats) - codeMean); break;
                case telvo::lm::cwc:
                    // The cluster mean is subtracted at the variable's own level, through
                    // clusterOf, and the difference is then spread over the data rows.
                    D.set(dataInd,
                          expand(0, cats - latentMeanLink(components[1]->scores.col(0), 1).rows(*clusterOf[0])));
                    break;
                default: D.set(dataInd, expand(0, cats)); break;
            }
        }
        const arma::vec lNew = est.computeLLRows(D.data(), static_cast<int>(mLvl), missingRows);
        D.restore();
        const double v0 = c0.variance;
        const arma::vec ratio = (lNew + telvo::logNormPDF(p - m, v0)) - (lOld + telvo::logNormPDF(cur - m, v0));
        acceptRows(cur, p, ratio, *rng, tuneObjs[0]);
        components[0]->setScore(arma::mat(cur), missingRows);
    }
    // Runs even with no missing rows, because the explained variance follows the current gammas.
    refresh(0, X0);
}

// The entry is null, so a reader must test it before following it.
std::vector<const double*> OneVarOrdinal::sd() const { return {nullptr}; }

std::vector<const double*> OneVarOrdinal::sdLatentMeans() const { return std::vector<const double*>(nLvl, nullptr); }

// Deviation on the latent scale, from the cluster's score or, at the top level, from the grand
// mean.
arma::mat OneVarOrdinal::deviation(unsigned k) const {
    if (k >= R()) throw telvo::error_debug("Deviation does not exist");
    if (k == R() - 1) return components[k]->scores - grandMean;
    return components[k]->scores - components[k + 1]->scores.elem(*clusterOf[k]);
}

arma::mat OneVarOrdinal::dev(unsigned k) const {
    if (k >= R()) throw telvo::error_debug("Deviation does not exist");
    const int kk = static_cast<int>(k);
    if (k == R() - 1) return latentMeanLink(components[k]->scores.col(0), kk) - codeMean;
    const arma::mat above = latentMeanLink(components[k + 1]->scores.col(0), kk + 1).rows(*clusterOf[k]);
    // Level 0 uses the actual categories, observed or imputed, where higher levels use expected
    // values.
    if (k == 0) return ordinal().data() - above;
    return latentMeanLink(components[k]->scores.col(0), kk) - above;
}

arma::mat OneVarOrdinal::data() const {
    switch (varCentered) {
        case telvo::lm::cgm: return expand(0, ordinal().data()) - codeMean;
        case telvo::lm::cwc: return expand(0, dev(0));
        default: return expand(0, ordinal().data());
    }
}

// One column per upper level, lowest first and one row per data row. With level 0 alone the result
// is empty and the centring option is not checked.
arma::mat OneVarOrdinal::latentMeans() const {
    arma::mat out;
    for (unsigned k = 1; k < R(); ++k) {
        arma::mat column;
        const int kk = static_cast<int>(k);
        switch (clmCentered) {
            case telvo::lm::cgm:
                column = latentMeanLink(components[k]->scores.col(0), kk).rows(*expandRows[k]) - codeMean;
                break;
            case telvo::lm::noc:
                column = latentMeanLink(components[k]->scores.col(0), kk).rows(*expandRows[k]);
                break;
            case telvo::lm::cwc: column = dev(k).rows(*expandRows[k]); break;
            default: throw telvo::error_debug("Centering option not recognized!");
        }
        out = arma::join_rows(out, column);
    }
    return out;
}

// The order is the grand mean, then the gammas and variance of each level from the bottom up, then
// the thresholds. Two levels with one gamma each and three categories give 1 + 2 + 2 + 2 = 7
// values.
arma::vec OneVarOrdinal::params() const {
    std::vector<double> values{grandMean};
    for (const auto& c : components) {
        for (double g : c->gammas) values.push_back(g);
        values.push_back(c->variance);
    }
    for (double t : ordinal().thresh) values.push_back(t);
    return arma::vec(values);
}

// Counts the first threshold too, although it is fixed at 0: four categories give 3.
unsigned OneVarOrdinal::numThresh() const { return ordinal().thresholds().n_rows; }

// The threshold steps are tuned on each call, the steps of this class only when all is set.
void OneVarOrdinal::tune(bool all) {
    components[0]->tune();
    if (!all) return;
    for (auto& t : tuneObjs) t.tune();
}

tune_results OneVarOrdinal::tuneResults() const {
    std::vector<tune_obj> records = tuneObjs;
    for (const auto& t : components[0]->tuneResults().results) records.push_back(t);
    return tune_results("", records);
}

double OneVarOrdinal::getMissingPercent() const {
    // The share is of rows at the variable's own level: 5 missing out of 200 give 2.5.
    return 100.0 * static_cast<double>(missingRows.n_elem) / static_cast<double>(components[0]->scores.n_rows);
}

// Asking for the setter hands the level-0 scores over to its holder: from then on
// drawComponent(X0) does nothing, and no method here clears the flag.
std::function<void(const arma::mat&)> OneVarOrdinal::setScoreFunction() {
    externalScore = true;
    return components[0]->setScoreFunction();
}

}  // namespace telvo::sem
