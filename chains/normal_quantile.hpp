#pragma once
// The standard normal quantile used by the rank normalisation.

namespace telvo::diagnostics {

// Phi^-1(p) for 0 < p < 1.
double normalQuantile(double p);

}  // namespace telvo::diagnostics
