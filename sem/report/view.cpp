/*
 * Answers yes-or-no questions about a sampler's tuning records and totals the predictor models'
 * estimated parameters.
 */
#include "sem/report/view.hpp"

namespace telvo::sem::report {

namespace {

// Stops at the first record that passes the test; with no records the answer is false.
template <class F>
bool anyRecord(const sampler_view& s, F test) {
    for (const auto& list : s.acceptance)
        for (const auto& r : list.results)
            if (test(r)) return true;
    for (const auto& p : s.predictors)
        for (const auto& r : p.tuning.results)
            if (test(r)) return true;
    return false;
}

}  // namespace

bool sampler_view::hasTuningInfo() const {
    return anyRecord(*this, [](const tune_obj& r) { return r.tried > 0; });
}

bool sampler_view::tuneWarning() const {
    return anyRecord(*this, [](const tune_obj& r) { return r.fails(); });
}

// Leaves out the outcome set's own count, outcomeEstimated.
std::uint64_t sampler_view::predictorEstimated() const {
    std::uint64_t n = 0;
    for (const auto& p : predictors) n += p.nEstimated;
    return n;
}

}  // namespace telvo::sem::report
