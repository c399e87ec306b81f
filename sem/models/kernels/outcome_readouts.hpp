#pragma once
// The overrides that the regression outcome models implement alike, written
// once over the class: the residuals and latent values given to every data row
// (computed on the model's rows and expanded to the data rows of each unit),
// and the likelihood function of a kind (the random-effect or the observation
// likelihood). A model derives from OutcomeReadouts<Model> beside its virtual
// estimator::Outcome base and keeps in its own header only what it does
// differently. Used by the normal models (Normal, NormalHev, NormalScale), the
// ordinal probit model (Ordinal) and the Polya-Gamma models
// (Logistic, NBinomial). A model that hands out its likelihoods otherwise
// (the missing-data indicator model Rstar, which has no random-effect
// likelihood) derives from DataRowReadouts<Model>, the residuals and latent
// values alone.
//
// Model gives compute_residual and compute_latent on its rows and its cluster
// index as clusterIndex or clusters; for OutcomeReadouts also compute_Us_LL
// and logLikelihood.

#include <armadillo>

#include "sem/models/kernels/level_rows.hpp"
#include "sem/models/kernels/likelihood_filing.hpp"
#include "sem/outcome.hpp"

namespace telvo::sem::normal_common {

// The cluster index of a model, under either name the models give it.
template <class Model>
auto clusterIndexOf(const Model& m) -> decltype((m.clusterIndex)) {
    return m.clusterIndex;
}
template <class Model>
auto clusterIndexOf(const Model& m) -> decltype((m.clusters)) {
    return m.clusters;
}

template <class Model>
class DataRowReadouts : public virtual estimator::Outcome {
public:
    arma::mat residual(const arma::mat& data) const override {
        const Model& m = self();
        return atDataRows(m.level, clusterIndexOf(m), data, [&m](const arma::mat& D) { return m.compute_residual(D); });
    }
    arma::mat latent(const arma::mat& data) const override {
        const Model& m = self();
        return atDataRows(m.level, clusterIndexOf(m), data, [&m](const arma::mat& D) { return m.compute_latent(D); });
    }

protected:
    const Model& self() const { return static_cast<const Model&>(*this); }
};

template <class Model>
class OutcomeReadouts : public DataRowReadouts<Model> {
public:
    estimator::likelihood::function likelihoodFunc(const estimator::likelihood_type& kind) const override {
        return likelihoodFunction(&this->self(), kind);
    }
};

}  // namespace telvo::sem::normal_common
