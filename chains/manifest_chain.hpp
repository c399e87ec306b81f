#pragma once
// The chain machinery's forms for the manifest framework's payload: what a
// chain asks of the wrapper (one sweep, the parameter row, the completed data
// set; the sampler tunes itself inside its sweeps) and the chain group's
// report members, which read the first chain's sampler.
//
// Every translation unit that runs or reports a chain_group of wrappers
// includes this header, so the specialisations below are seen before use.

#include <string>
#include <vector>

#include <armadillo>

#include "chains/chain.hpp"
#include "chains/chain_group.hpp"
#include "manifest/wrapper.hpp"

template <>
struct chain_sampler<telvo::manifest::wrapper> {
    using W = telvo::manifest::wrapper;
    static void iterate(W& s) { s.mi->impute(); }
    static arma::vec params(const W& s) { return s.mi->getParams(); }
    static bool drawnFinite(const W& s) { return s.mi->getParams().is_finite(); }
    static arma::mat data(W& s, const chain_info&) { return s.mi->getData(s.outputCols, s.constantCol); }
    static void tune(W&) {}
    static void tune_check(W&) {}
    static void computeSimple(W&) {}
    static arma::vec simple(const W&) { return arma::vec(); }
    static arma::cube likelihoods(const W&) { return arma::cube(); }
    static arma::vec correlations(const W&) { return arma::vec(); }
    static std::uint32_t n_correlations(const W&) { return 0; }
    static arma::mat descriptives(const W&) { return arma::mat(); }
};

template <>
void chain_group<telvo::manifest::wrapper>::print(const telvo::VariableList& variables, const telvo::ModelList& models,
                                                  const std::vector<telvo::model::waldtest>& tests) const;
template <>
void chain_group<telvo::manifest::wrapper>::printInfo(const telvo::VariableList& variables,
                                                      const telvo::ModelList& models) const;
template <>
void chain_group<telvo::manifest::wrapper>::printLabels(const telvo::VariableList& variables,
                                                        const telvo::ModelList& models) const;
template <>
std::vector<std::string> chain_group<telvo::manifest::wrapper>::parameterLabels(const telvo::VariableList& variables,
                                                                              const telvo::ModelList& models) const;
template <>
std::vector<std::string> chain_group<telvo::manifest::wrapper>::categoricalModelOwners(
    const telvo::VariableList& variables, const telvo::ModelList& models) const;
template <>
void chain_group<telvo::manifest::wrapper>::saveLabelFile(const std::string& path,
                                                          const telvo::VariableList& variables,
                                                          const telvo::ModelList& models) const;
template <>
template <>
void chain_group<telvo::manifest::wrapper>::saveStarts<telvo::ModelList>(const std::string& path,
                                                                         const telvo::VariableList& variables,
                                                                         const telvo::ModelList& models) const;

namespace chain_detail {

// The pre-run checks of the first chain's sampler and its exclusion
// warning; they run before the chains whether or not the data information
// is printed then.
void manifestChecks(const chain_group<telvo::manifest::wrapper>& group, const telvo::VariableList& variables);
// The data information of the first chain's sampler on the report stream.
void manifestDataInfo(const chain_group<telvo::manifest::wrapper>& group, const telvo::VariableList& variables);

}  // namespace chain_detail
