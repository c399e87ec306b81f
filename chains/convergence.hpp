#pragma once
// The computations behind the convergence diagnostics of the summary table,
// on chains held as draws x parameters (one column per parameter), so that
// every per-parameter pass reads contiguous memory. The summary table's own
// operations take parameters x draws matrices and convert once.

#include <vector>

#include <armadillo>

namespace telvo::convergence {

using Chains = std::vector<arma::mat>;

// parameters x draws matrices to draws x parameters, and back.
Chains transpose(const Chains& chains);
// Every chain cut to the shortest chain's draw count.
Chains equalLength(const Chains& chains);
// Each chain of at least 2 draws becomes its first and its last floor(n/2)
// draws (the middle draw of an odd n is left out); shorter chains are dropped.
Chains split(const Chains& chains);
// Every value becomes its distance from the median of its parameter's
// pooled draws.
Chains fold(const Chains& chains);
// Rank normalisation: Phi^-1((r - 3/8) / (S + 1/4)) of the pooled ranks r,
// ties averaged; a parameter whose draws are all one value is left unchanged.
Chains zScale(const Chains& chains);
// Indicators of the draws at or below the p-quantile of their pooled draws.
Chains quantileIndicators(const Chains& chains, double p);
// Potential scale reduction sqrt((B/W + N - 1)/N) per parameter. Draws whose
// squares would overflow (or vanish) are first divided by their square scale
// (chains/square_scale.hpp), which leaves the ratio as it is.
arma::vec basicRhat(const Chains& chains);
// Biased autocovariances of one series at lags 0 .. n-1, by FFT.
arma::vec autocov(const arma::vec& x);
// Effective sample size per parameter (Geyer's initial monotone sequence),
// on draws divided by their square scale like basicRhat's.
arma::vec basicEss(const Chains& chains);

}  // namespace telvo::convergence
