#pragma once
// The numeric library of the expression language: element-wise transforms,
// whole-column and cluster statistics, the Yeo-Johnson pair, conditional
// selection and missing-value masks, and the dropout-indicator builders of the
// DROPOUT set-up. Every function is pure. A missing value is NaN; the
// whole-column and cluster statistics do not skip it, so one missing value
// makes the statistic missing.

#include <armadillo>

namespace telvo {
namespace evaluate {

using Col = arma::Col<double>;
using Mask = arma::Col<unsigned long long>;

// lo below lo, hi above hi, v otherwise.
double clamp(const double& v, const double& lo, const double& hi);
// 0 below lo, 1 above hi, v otherwise: snaps near-certain probabilities.
double unclamp(const double& v, const double& lo, const double& hi);
Col unclamp(const Col& v);

// Log odds limited to +-9.21: -9.21 at or below 0, 9.21 at or above 1.
double logit(const double& p);
Col logit(const Col& p);
// Logistic function with results below 0.00011 or above 0.9998 snapped to 0 or 1.
double sigm(const double& x);
Col sigm(const Col& x);
// Normal quantile; 0 and 1 give -inf and +inf, values outside [0, 1] are refused.
double iphi(const double& p);

// 1 where missing, else 0.
Col isnan(Col x);

// Whole-column statistics spread over every row.
Col mean(const Col& x);
Col sd(const Col& x);
Col center(const Col& x);
Col scale(const Col& x);

// Cluster statistics: every row receives the statistic of its cluster of id.
// O(n log n). The identifier must be complete.
Col aggregate_mn(const Col& x, const Col& id);
Col aggregate_sd(const Col& x, const Col& id);
Col center(const Col& x, const Col& id);
Col scale(const Col& x, const Col& id);

// Median over all rows; over the finite rows only when a value is missing.
double compute_median_scalar(const Col& x);

// Row-wise extremes: a[i] where it is strictly larger (smaller), else b[i].
Col compute_max(const Col& a, const Col& b);
Col compute_min(const Col& a, const Col& b);

// Yeo-Johnson transformation and its inverse.
double yjt_helper(const double& base, const double& power);
double iyjt_helper(const double& a, const double& b);
double yjt(const double& x, const double& lambda);
Col yjt(const Col& x, const double& lambda);
double iyjt(const double& y, const double& lambda);
Col iyjt(const Col& y, const double& lambda);

// Row-wise selection: a where the condition is 1, b where it is 0, missing
// where it is missing; the condition is truncated toward zero first.
Col ifelse(const Col& condition, const Col& a, const Col& b);
Col ifelse(const Col& condition, const double& a, const Col& b);
Col ifelse(const Col& condition, const Col& a, const double& b);
Col ifelse(const Col& condition, const double& a, const double& b);

// A comparison's 0/1 mask as doubles, missing wherever an operand is missing.
Col nanMask(const Mask& mask, const Col& a, const Col& b);
Col nanMask(const Mask& mask, const double& a, const Col& b);
Col nanMask(const Mask& mask, const Col& a, const double& b);

// Dropout indicators of one cluster whose rows stand in time order: 0 for an
// observed value, 1 at the dropout occasion (the first missing value after
// which all are missing), missing after it; an intermittent missing value
// gives 0 (compute_dropout), 2 (compute_dropout2) or 1 (compute_mixture3).
Col compute_dropout(const Col& x, const Col& time);
Col compute_dropout2(const Col& x, const Col& time);
Col compute_mixture3(const Col& x, const Col& time);
// The same for every cluster of a complete identifier.
Col isdropout(const Col& x, const Col& time, const Col& id);
Col isdropout2(const Col& x, const Col& time, const Col& id);
Col compute_mixture3(const Col& x, const Col& time, const Col& id);

}  // namespace evaluate
}  // namespace telvo
