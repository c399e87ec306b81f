#pragma once
// A sampler's own copy of the conditional-effect requests: bound once to the
// live coefficient vectors of its outcome models and to the live standard
// deviations of its predictors, computed after every post-burn-in iteration
// and read as one stacked draw (intercept, slope per request).
//
// These are the sampler-side operations of the conditional effects; the
// sampler holds the list and forwards to them.

#include <cstdint>
#include <functional>
#include <vector>

#include <armadillo>

#include "sem/report/simple_slopes.hpp"

namespace telvo::sem {

// The coefficient vector of the outcome model at a model-list position, or
// null for a model without one.
using coefficient_lookup = std::function<const arma::vec*(std::int32_t model)>;

// The functions take a sampler's groups (SimpleList::groups, or the same
// vector held directly), so that a sampler may keep either.

// Makes `own` a copy of the groups of `given` (nothing is copied when they
// are the same list) and binds every request of a group to that group's coefficients and
// to its own copy of sdByColumn (one live standard deviation per data column,
// null where no predictor model supplies one). An empty list changes nothing;
// a non-empty list without an outcome set is an internal fault.
void addSimpleSlopes(std::vector<SimpleGroup>& own, const SimpleList& given, bool hasOutcomeSet,
                     const std::vector<const double*>& sdByColumn, const coefficient_lookup& coefficients);

// Writes one predictor's standard-deviation pointers into the per-column
// vector, pointer j at column j; a later predictor overwrites an earlier one.
void setSdPointers(std::vector<const double*>& sdByColumn, const std::vector<unsigned>& columns,
                   const std::vector<const double*>& pointers);

// compute on every request, groups in list order, requests in group order.
void computeSimpleSlopes(std::vector<SimpleGroup>& groups);

// The current stacked draw: intercept then slope of every request, groups in
// order (the layout of SimpleList::estimates).
arma::vec getSimpleSlopes(const std::vector<SimpleGroup>& groups);

}  // namespace telvo::sem
