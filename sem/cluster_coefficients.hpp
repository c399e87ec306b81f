#pragma once
// The coefficients of an outcome model that vary only between the clusters of
// one level (the intercept, the latent means of predictors at that level or
// above, the predictors that are constant within its clusters), counted
// against the clusters there, before sampling. Used by the sampler's set-up
// (Mcmc::addOutcomes) for every outcome model, whatever its family.
//
// Such coefficients are estimated from the differences between the clusters
// alone, so J clusters carry at most J of them. Where the model also has a
// random intercept at that level, that intercept's variance is estimated from
// what the coefficients leave of the cluster differences: with p of them, the
// posterior of the variance under the flat prior PRIOR2 is that of an
// intercept-only model over J - p + 1 clusters, which needs 4, so J must be
// at least p + 3; under PRIOR3 the coefficients must leave one cluster. (A
// level with random slopes beside the intercept is counted for the columns'
// dependence only.)
// Where Q of the coefficients are latent means of ordinal or nominal
// variables, those means are drawn with the outcome, and the intercept and
// the Q means move together as the Q + 1 terms of one covariance at the
// level, which under PRIOR2 needs 2 (Q + 1) + 2 clusters for the intercept
// and the means alone: J must be at least p + 3 + Q. Chains short of these
// counts run off to ever larger values (variances of 1e39 after minutes) or
// stop at an infinite draw; with observed cluster-level predictors or the
// latent means of continuous ones, p + 3 clusters hold.

#include <cstdint>
#include <string>
#include <vector>

#include "data/variable_list.hpp"
#include "model/model_list.hpp"

namespace telvo::sem {

// What one level of one outcome model holds against its clusters.
struct ClusterCoefficients {
    // The clusters of the level.
    unsigned clusters = 0;
    // Estimated coefficients whose columns are constant within its clusters.
    unsigned coefficients = 0;
    // How many of them are latent means of ordinal or nominal variables.
    unsigned categoricalMeans = 0;
    // Whether the model has a random intercept at the level, and the number
    // of its random terms there.
    bool randomIntercept = false;
    unsigned effects = 0;
};

// Whether `clusters` clusters carry the coefficients of c (c.clusters is not
// read) under the random-effect prior `prior` (1 to 3).
bool clustersCarry(const ClusterCoefficients& c, const unsigned& clusters, const int& prior);
// The least number of clusters that carry them.
unsigned clustersNeeded(const ClusterCoefficients& c, const int& prior);

// Refuses, with an ERROR that names the model, the level, the counts and the
// terms as the MODELS section prints them, and offers what runs, the first
// outcome model whose coefficients that vary only between the clusters of a
// level are more than its clusters carry. clusterCount[k] holds the clusters
// of the identifier of level k + 2. A level where the intercept is the only
// such coefficient, or whose clusters are too few for the prior of an
// intercept-only model, is left to the models' own checks of their priors.
void refuseClusterCoefficients(const telvo::ModelList& models, const telvo::VariableList& variables,
                               const std::vector<std::uint32_t>& clusterCount, const int& prior);

// What can help where the chains of the latent cluster means of the
// predictor `name` drift: the level where its means leave the fewest clusters
// beyond the coefficients that vary only between them, those coefficients,
// and what changes them (the means of the level below alone, fewer
// categories, more clusters), as lines that begin with two blanks; empty
// where no model holds its means beside other such coefficients.
std::string latentMeanAdvice(const telvo::ModelList& models, const telvo::VariableList& variables,
                             const std::vector<std::uint32_t>& clusterCount, const std::string& name);

}  // namespace telvo::sem
