#pragma once
// The plan of one chain. The process-wide switches below decide what every
// chain accumulates besides its parameter draws; they are set while the input
// file is read and only read once the chains run.

class chain_info {
public:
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
