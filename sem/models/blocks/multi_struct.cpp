#include "sem/models/blocks/multi_struct.hpp"

#include <cmath>
#include <utility>

#include "app/error.hpp"
#include "chains/random.hpp"
#include "data/density.hpp"

namespace telvo::sem {

MultiStruct::MultiStruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                         const unsigned& lvl, const estimator::cluster& c, const int* priors,
                         const arma::uvec& fixedIndex, const arma::vec& fixedValue, const arma::uvec& fixedCorrIndex,
                         const arma::vec& fixedCorrValue)
    : MultiStruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, fixedCorrIndex, fixedCorrValue, "MultiStruct",
                  "Structure") {}

MultiStruct::MultiStruct(const Estimator* parent, const std::vector<std::shared_ptr<estimator::Outcome>>& m,
                         const unsigned& lvl, const estimator::cluster& c, const int* priors,
                         const arma::uvec& fixedIndex, const arma::vec& fixedValue, const arma::uvec& fixedCorrIndex,
                         const arma::vec& fixedCorrValue, std::string name, std::string word)
    : estimator::Outcome(parent, telvo::data::type::multivariate, memberColumns(m), arma::uvec(),
                         std::vector<arma::uvec>(), 0u, lvl, false),
      MultiUnstruct(parent, m, lvl, c, priors, fixedIndex, fixedValue, std::move(name), std::move(word)),
      fixed_corr_index(fixedCorrIndex),
      fixed_corr_value(fixedCorrValue) {
    if (fixed_corr_value.n_elem != fixed_corr_index.n_elem) throw telvo::error_debug("Fixed values not set properly.");
    const arma::uword p = n_members;
    pairFixed = firstListings(fixed_corr_index, p);
    // A fixed variance holds its stated value from the start, in the block
    // and in the member, whatever start value the member was given.
    for (arma::uword k = 0; k < fixed_index.n_elem; ++k) {
        sigma(fixed_index[k], fixed_index[k]) = fixed_value[k];
        variance_params[fixed_index[k]].write(fixed_value[k]);
    }
    imposeFixed(sigma);
    arma::mat R = telvo::cov2cor(sigma);
    R.diag().ones();
    if (!R.is_sympd()) {
        startInside(R, pairFixed);
        const arma::vec sd = arma::sqrt(sigma.diag());
        sigma = R % (sd * sd.t());
        imposeFixed(sigma);
    }
    corr = telvo::cov2cor(sigma);
    // The element steps in sweep order: a variance step moves the variance
    // itself, a covariance step the correlation (see draw), each started at
    // twice its posterior spread.
    tune_objs.clear();
    for (arma::uword i = 0; i < p; ++i) {
        tune_objs.push_back(varianceStep(sigma(i, i)));
        for (arma::uword j = i + 1; j < p; ++j) tune_objs.push_back(correlationStep(corr(i, j)));
    }
}

void MultiStruct::imposeFixed(arma::mat& S) const {
    arma::uword k = 0;
    for (arma::uword i = 0; i + 1 < n_members; ++i)
        for (arma::uword j = i + 1; j < n_members; ++j, ++k)
            if (pairFixed[k] >= 0)
                S(i, j) = S(j, i) = fixed_corr_value[static_cast<arma::uword>(pairFixed[k])] * std::sqrt(S(i, i)) *
                                    std::sqrt(S(j, j));
}

void MultiStruct::draw(arma::mat& data) {
    const arma::mat E = blockResiduals(data);
    const arma::uword p = n_members;
    if (!varianceStepsStarted) {
        // Variance (i, i) has record i p - i (i - 1) / 2 in sweep order.
        std::vector<std::pair<arma::uword, arma::uword>> free;
        for (arma::uword i = 0, t = 0; i < p; t += p - i, ++i)
            if (!arma::any(fixed_index == i)) free.emplace_back(i, t);
        startVarianceSteps(E, tune_objs, free);
    }
    // The log density of the current matrix (each row counted with its
    // weight in a weighted block), carried from step to step: it changes
    // only when a proposal is accepted, and then to the proposal's.
    double L = rowSum(telvo::logMvnrmPDF(E, sigma));
    arma::mat S;
    arma::uword t = 0, k = 0;
    for (arma::uword i = 0; i < p; ++i) {
        for (arma::uword j = i; j < p; ++j, ++t) {
            const bool diagonal = i == j;
            if (diagonal ? arma::any(fixed_index == i) : pairFixed[k] >= 0) {
                if (!diagonal) ++k;
                continue;
            }
            tune_obj& record = tune_objs[t];
            const bool valid = firstValid(*rng, [&](const double& z) {
                S = sigma;
                if (diagonal) {
                    S(i, i) = sigma(i, i) + record.multiplier * z;
                    // The fixed correlations of member i keep their value
                    // under the proposed variance.
                    for (arma::uword o = 0, pair = 0; o + 1 < p; ++o)
                        for (arma::uword l = o + 1; l < p; ++l, ++pair)
                            if ((o == i || l == i) && pairFixed[pair] >= 0)
                                S(o, l) = S(l, o) =
                                    fixed_corr_value[static_cast<arma::uword>(pairFixed[pair])] *
                                    std::sqrt(S(o, o)) * std::sqrt(S(l, l));
                } else {
                    // Centred on the current correlation, so the step is a
                    // symmetric random walk in it.
                    const double sd = std::sqrt(sigma(i, i)) * std::sqrt(sigma(j, j));
                    S(i, j) = S(j, i) = sd * (record.multiplier * z + sigma(i, j) / sd);
                }
                return S.is_sympd();
            });
            ++record.tried;
            if (!diagonal) ++k;
            if (!valid) continue;
            const double Lp = rowSum(telvo::logMvnrmPDF(E, S));
            const double u = rng->runif();
            if (Lp - L > std::log(u)) {
                sigma = S;
                L = Lp;
                ++record.accepted;
            }
        }
    }
    imposeFixed(sigma);
    finishDraw(data);
}

void MultiStruct::tune() {
    for (tune_obj& record : tune_objs) record.tune();
}

tune_results MultiStruct::tuneResults() const { return tune_results("", tune_objs); }

std::uint32_t MultiStruct::n_estimated() const { return freePairs(pairFixed); }

void MultiStruct::checkPriors(const std::string&) const {}

}  // namespace telvo::sem
