/*
 * Gates the tuning calls of the Metropolis records, leaving fixed ones (kind 1) as they are, and
 * gathers the records for the report with the imputation record first.
 */
#include "sem/models/kernels/tuning.hpp"

namespace telvo::sem::normal_common {

void tune(const bool& missing, const bool& hasValueLL, tune_obj& imputeTuner,
          const std::vector<arma::uvec>& effectColumns, std::vector<tune_obj>& effectTuners) {
    if (missing && hasValueLL && imputeTuner.kind != 1) imputeTuner.tune();
    if (!effectColumns.empty())
        for (tune_obj& t : effectTuners)
            if (t.kind != 1) t.tune();
}

void tuneLatentValues(tune_obj& valueTuner) {
    // A record without tries is skipped, as it has no acceptance rate yet.
    if (valueTuner.kind != 1 && valueTuner.tried > 0) valueTuner.tune();
}

tune_results tuneResults(const tune_obj& imputeTuner, const std::vector<tune_obj>& effectTuners) {
    std::vector<tune_obj> records{imputeTuner};
    records.insert(records.end(), effectTuners.begin(), effectTuners.end());
    return tune_results("", records);
}

}  // namespace telvo::sem::normal_common
