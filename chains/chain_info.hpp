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
    // The plan of this chain, filled by the run's set-up and copied into the
    // chain, save callbacks included.
    // Burn-in iterations between two Metropolis tuning steps (0: never tune).
    std::uint32_t tune_interval = 100;
    // Which extra columns the completed data sets carry.
    bool save_latent = false;
    bool save_predicted = false;
    bool save_residual = false;
    // Every post-burn-in completed data set enters the averaged imputations.
    bool accumulate_imputations = false;
    std::uint32_t burn = 0;
    std::uint32_t iterations = 0;
    // 1-based number printed in every progress line.
    std::int32_t chain_number = 1;
    // The imputation numbers this chain saves, in saving order, each with the
    // callback that takes its completed data set.
    std::vector<std::int32_t> imputation_numbers;
    // Start-value dispersion; read when the chain's random stream is built.
    double start_jitter = 0.0;
    std::vector<std::function<void(const arma::mat&)>> save_callbacks;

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
