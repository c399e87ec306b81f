#pragma once
// The overrides that the predictor models (OneVar, OneVarOrdinal,
// OneVarNominal) implement alike, written once over the class: the answers
// read off the model's components, counts and records, and the parameter
// draw of a level component given the values above it. A model derives from
// PredictorCommon<Model> beside its virtual Variable base and keeps in its
// own header only what it does differently; where one model answers
// otherwise (its own latent values, records, thresholds or parameter count),
// its header declares that override again.
//
// Model gives components (level 0 first), meanLevel, nParams and tuneObjs,
// and upper (k) and expand (k, values) to this template (a friend).

#include <functional>
#include <ostream>

#include <armadillo>

#include "sem/models/predictors/variable.hpp"
#include "sem/tune_results.hpp"

namespace telvo::sem {

template <class Model>
class PredictorCommon : public virtual Variable {
public:
    // The level-k component's coefficients and variance, its scores offset
    // by the values above level k.
    void drawParam(unsigned k, const arma::mat& Xk) const override {
        const Model& m = self();
        if (k >= levelCount()) return;
        m.components[k]->draw(Xk, m.upper(k));
    }
    bool writeImputed(LevelComponents&, arma::mat&, bool) const override { return false; }
    void holdPredictors(unsigned k) override {
        if (k < levelCount()) self().components[k]->holdPredictors();
    }
    unsigned grandMeanLevel() const override { return self().meanLevel; }
    bool isDeviation(unsigned k) const override { return k < levelCount(); }
    arma::mat uncenteredData() const override {
        const Model& m = self();
        return m.expand(0, m.components[0]->data());
    }
    arma::mat uncenteredLevelData() const override { return self().components[0]->data(); }
    unsigned numParams() const override { return self().nParams; }
    // The grand mean and every component's estimated parameters.
    unsigned n_estimated() const override {
        unsigned n = 1;
        for (const auto& c : self().components) n += c->n_estimated();
        return n;
    }
    unsigned numThresh() const override { return 0; }
    tune_results tuneResults() const override { return tune_results("", self().tuneObjs); }
    // The values at the data rows, then the latent means of every level above.
    arma::mat getLatent() const override {
        const Model& m = self();
        arma::mat out = m.expand(0, m.components[0]->scores);
        for (unsigned k = 1; k < levelCount(); ++k)
            out = arma::join_rows(out, m.components[k]->scores.rows(*m.expandRows[k]));
        return out;
    }
    std::function<arma::mat()> dataFunction() const override {
        const Model* m = &self();
        return [m]() { return m->data(); };
    }
    void print_debug(std::ostream& out) const override { printCommon(out); }

private:
    const Model& self() const { return static_cast<const Model&>(*this); }
    unsigned levelCount() const { return static_cast<unsigned>(self().components.size()); }
};

}  // namespace telvo::sem
