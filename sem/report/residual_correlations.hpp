#pragma once
// The body of the residual-correlation section of the report: the posterior
// summaries of the correlations among the residuals of the outcome models,
// level by level, leaving out the pairs that a multivariate block already
// estimates (unless Mcmc::print_all_rcorrs), each level's rows optionally
// ordered by the size of their posterior mean (Mcmc::sort_rcorrs).

#include <cstdint>
#include <cstdio>

namespace telvo {
class ModelList;
class Summary;
}  // namespace telvo

namespace telvo::sem {

// levels: the number of levels of the run (1 plus the cluster identifiers);
// nCorrelations: the outcome set's number of drawn correlations, 0 when the
// sampler has no outcome set. The rows of `correlations` stand level by
// level from level 1 up, within a level in the order of rcorr_names.
void printCorrelations(FILE* out, const telvo::ModelList& models, const telvo::Summary& correlations, int levels,
                       std::uint32_t nCorrelations);

}  // namespace telvo::sem
