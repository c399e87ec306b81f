#pragma once
// The plan of one chain. The process-wide switches below decide what every
// chain accumulates besides its parameter draws; they are set while the input
// file is read and only read once the chains run.

#include <cstdint>
#include <functional>
#include <vector>

#include <armadillo>

class chain_info {
public:
    // ---- Plan of one chain, filled by InputFile::chainInfo ----
    // Iterations between Metropolis tuning steps (DEBUG tunecheck).
    std::uint32_t tune_interval = 100;
    // Extra columns of the saved data sets (OPTIONS savelatent, savepred, saveresid).
    bool save_latent = false;
    bool save_predicted = false;
    bool save_residual = false;
    // Accumulate the completed data sets for SAVE avgimp, meanimp or varimp.
    bool accumulate_imputations = false;
    // Burn-in (the whole of it) and this chain's post-burn-in iterations.
    std::uint32_t burn = 0;
    std::uint32_t iterations = 0;
    // The chain's number, from 1.
    std::int32_t chain_number = 1;
    // The imputations this chain owns, ascending, and the callback that saves
    // each (same order).
    std::vector<std::int32_t> imputation_numbers;
    std::vector<std::function<void(const arma::mat&)>> save_callbacks;
    // Dispersion of the chain's starting values; 0 leaves them undispersed.
    double start_jitter = 0.0;
    // ---- end of the plan ----

    // Descriptive statistics of the imputed data per iteration (OPTIONS
    // disable_descr clears it; off in the manifest framework).
    static bool compute_descr;
    // Residual correlations per iteration (OPTIONS resid_corrs and
    // disable_corrs; off in the manifest framework).
    static bool compute_corrs;
    // Likelihood values behind the model-fit section and the likelihood file
    // (OPTIONS disable_dic clears it).
    static bool compute_DIC;
    // Fail the run when the Metropolis acceptance rates are outside their band
    // after burn-in (DEBUG allow_tune_fail clears it).
    static bool crash_on_tune_fail;
};
