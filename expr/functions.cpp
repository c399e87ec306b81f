/*
 * Computes the element-wise transforms, the column and cluster statistics and the dropout codes of
 * the expression language. The cluster versions rest on one helper that sorts the rows by
 * identifier and hands over row indices; values are gathered by these indices and results written
 * back to the same rows. The conditional overloads check lengths and then share one selection
 * template. NaN stands for a missing value, so tests are arranged to let it pass through or to
 * catch it before a comparison turns it into an ordinary number. No state is kept between calls.
 */
#include "expr/functions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "expr/error.hpp"
#include "data/density.hpp"

namespace telvo {
namespace evaluate {

namespace {

constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();
// The bound and the two cut-offs below fit together: logit(0) is -9.21, whose logistic value of
// about 0.0001 lies under sigm_low and snaps back to 0, and logit(1) returns to 1 through
// sigm_high. Changing one of the constants alone can break this round trip.
constexpr double logit_bound = 9.21;
// exp overflows to infinity at and above this argument.
constexpr double exp_overflow = 709.782712893384;
constexpr double sigm_low = 0.00011;
constexpr double sigm_high = 0.9998;

// Calls visit(rows) for each cluster of id in ascending identifier order, the
// rows of a cluster in row order. A missing identifier would belong to no
// cluster and leave its rows silently unset, so it is refused.
template <typename Visit>
void for_each_cluster(const Col& id, const char* refusal, Visit visit) {
    if (id.has_nan()) throw error(refusal);
    // The sort has to be stable, because the dropout codes read the rows of a cluster in their
    // original order. For id (2, 1, 2, 1) the order is 1, 3, 0, 2, and the visits receive rows {1,
    // 3} and then {0, 2}.
    const arma::uvec order = arma::stable_sort_index(id);
    arma::uword start = 0;
    while (start < order.n_elem) {
        arma::uword stop = start + 1;
        while (stop < order.n_elem && id[order[stop]] == id[order[start]]) ++stop;
        visit(arma::uvec(order.subvec(start, stop - 1)));
        start = stop;
    }
}

const char* const cluster_refusal =
    "ERROR: Cluster functions require a cluster identifier without missing values.";
const char* const dropout_refusal =
    "ERROR: Dropout indicators require a cluster identifier without missing values.";

// Sample standard deviation with divisor n - 1; 0 for a single value.
double sample_sd(const Col& x) {
    if (x.n_elem < 2) return 0.0;
    return std::sqrt(arma::var(x, 0));
}

void check_length(arma::uword expected, arma::uword actual) {
    if (expected != actual) throw error_debug("Elements do not match.");
}

// The truncated integer value of a condition: 1, 0, or a refusal.
bool condition_holds(double c) {
    // Truncation makes -0.5 and 0.7 false and 1.9 true, while 2 is refused. NaN fails both tests
    // and would be refused as well, which is why select skips it beforehand.
    if (c > -1.0 && c < 1.0) return false;
    if (c >= 1.0 && c < 2.0) return true;
    throw error_debug("Not a logical vec.");
}

// A and B are each a column or a plain number; if constexpr keeps the index out of the code built
// for a number. Columns must already have the length of the condition, since the indexing does not
// check it.
template <typename A, typename B>
Col select(const Col& condition, const A& a, const B& b) {
    Col result(condition.n_elem);
    result.fill(missing_value);
    for (arma::uword i = 0; i < condition.n_elem; ++i) {
        const double c = condition[i];
        if (std::isnan(c)) continue;
        if (condition_holds(c)) {
            if constexpr (std::is_same<A, Col>::value) result[i] = a[i]; else result[i] = a;
        } else {
            if constexpr (std::is_same<B, Col>::value) result[i] = b[i]; else result[i] = b;
        }
    }
    return result;
}

// For x (1, NaN, 3, NaN, NaN) observed_end is 3: the gap at index 1 gets the intermittent code,
// index 3 gets 1 and index 4 stays missing, giving (0, 2, 0, 1, NaN) with code 2. A wholly missing
// cluster has observed_end 0, so its first row is the dropout. The times are only checked and do
// not reorder x.
Col dropout_one_cluster(const Col& x, const Col& time, double intermittent, const char* refusal) {
    const arma::uword n = x.n_elem;
    Col result(n, arma::fill::zeros);
    if (time.has_nan()) throw error(refusal);
    // Sorting a copy brings equal times next to each other. The test for NaN comes first because
    // Armadillo's sort refuses it with an error of its own.
    Col sorted = arma::sort(time);
    for (arma::uword i = 1; i < sorted.n_elem; ++i)
        if (sorted[i] == sorted[i - 1]) throw error(refusal);

    // Index one past the last observed value: rows from there on are the dropout.
    arma::uword observed_end = 0;
    for (arma::uword i = n; i > 0; --i) {
        if (!std::isnan(x[i - 1])) {
            observed_end = i;
            break;
        }
    }
    for (arma::uword i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) continue;
        if (i < observed_end) {
            result[i] = intermittent;
            continue;
        }
        result[i] = 1.0;
        for (arma::uword j = i + 1; j < n; ++j) result[j] = missing_value;
        break;
    }
    return result;
}

// Times need to be unique only within a cluster, because each cluster is coded by itself. Every
// row belongs to exactly one cluster, so the initial zeros are all overwritten.
Col dropout_by_cluster(const Col& x, const Col& time, const Col& id, double intermittent,
                       const char* refusal) {
    Col result(x.n_elem, arma::fill::zeros);
    for_each_cluster(id, dropout_refusal, [&](const arma::uvec& rows) {
        result.elem(rows) = dropout_one_cluster(x.elem(rows), time.elem(rows), intermittent, refusal);
    });
    return result;
}

const char* const dropout_message = "ERROR: Non unique time elements in isdropout function.";
const char* const dropout2_message = "ERROR: Non unique time elements in isdropout2 function.";
const char* const mixture3_message = "ERROR: Non unique time elements in mixture3 function.";

}  // namespace

double clamp(const double& v, const double& lo, const double& hi) {
    if (v < lo) return lo;
    if (hi < v) return hi;
    return v;
}

double unclamp(const double& v, const double& lo, const double& hi) {
    // NaN fails both tests and is returned as it is, so a missing probability stays missing.
    if (v < lo) return 0.0;
    if (v > hi) return 1.0;
    return v;
}

Col unclamp(const Col& v) {
    Col result(v);
    result.transform([](double e) { return unclamp(e, sigm_low, sigm_high); });
    return result;
}

double logit(const double& p) {
    // A value outside [0, 1] takes the bound on its own side: at or below 0
    // the lower one, at or above 1 the upper one (the odds p / (1 - p) of a p
    // above 1 are negative, which would put it at the bottom of the scale).
    // The callers that must not see such values check the inputs themselves
    // (outsideDomain).
    if (std::isnan(p)) return missing_value;
    if (p <= 0.0) return -logit_bound;
    if (p >= 1.0) return logit_bound;
    // Here p lies strictly between 0 and 1, so the odds are positive. For p = 0.99995 they are
    // 19999, whose logarithm of 9.90 is cut to 9.21.
    return clamp(std::log(p / (1.0 - p)), -logit_bound, logit_bound);
}

Col logit(const Col& p) {
    Col result(p);
    result.transform([](double e) { return logit(e); });
    return result;
}

double sigm(const double& x) {
    // From here on e would be infinite and e / (1 + e) would be NaN instead of 1.
    if (x >= exp_overflow) return 1.0;
    const double e = std::exp(x);
    // The cut-offs are not symmetric: sigm(9) is 0.99988 and snaps to 1, while sigm(-9) is 0.00012
    // and is kept.
    return unclamp(e / (1.0 + e), sigm_low, sigm_high);
}

Col sigm(const Col& x) {
    // At and above the overflow point the exponential is taken as the largest
    // double, whose ratio to itself plus one rounds to 1.
    Col e = arma::exp(x);
    e.elem(arma::find(x >= exp_overflow)).fill(std::numeric_limits<double>::max());
    return unclamp(Col(e / (1.0 + e)));
}

double iphi(const double& p) {
    // Only values strictly between 0 and 1, and NaN, for which all four comparisons are false,
    // reach iPhi.
    if (p == 0.0) return -std::numeric_limits<double>::infinity();
    if (p == 1.0) return std::numeric_limits<double>::infinity();
    if (p < 0.0 || p > 1.0) throw error("ERROR: 'iphi' inputs must be between 0 and 1.");
    return telvo::iPhi(p, true);
}

Col isnan(Col x) {
    x.transform([](double e) { return std::isnan(e) ? 1.0 : 0.0; });
    return x;
}

Col mean(const Col& x) {
    Col result(x.n_elem);
    if (x.n_elem > 0) result.fill(arma::mean(x));
    return result;
}

Col sd(const Col& x) {
    Col result(x.n_elem);
    if (x.n_elem > 0) result.fill(sample_sd(x));
    return result;
}

Col center(const Col& x) {
    if (x.n_elem == 0) return Col();
    return x - arma::mean(x);
}

Col scale(const Col& x) {
    if (x.n_elem == 0) return Col();
    return (x - arma::mean(x)) / sample_sd(x);
}

Col aggregate_mn(const Col& x, const Col& id) {
    Col result(x.n_elem, arma::fill::zeros);
    // For x (1, 5, 3) and id (7, 8, 7) the result is (2, 5, 2). A missing value spoils the mean of
    // its own cluster only.
    for_each_cluster(id, cluster_refusal, [&](const arma::uvec& rows) {
        result.elem(rows).fill(arma::mean(Col(x.elem(rows))));
    });
    return result;
}

Col aggregate_sd(const Col& x, const Col& id) {
    Col result(x.n_elem, arma::fill::zeros);
    for_each_cluster(id, cluster_refusal, [&](const arma::uvec& rows) {
        result.elem(rows).fill(sample_sd(Col(x.elem(rows))));
    });
    return result;
}

Col center(const Col& x, const Col& id) { return x - aggregate_mn(x, id); }

Col scale(const Col& x, const Col& id) {
    const Col means = aggregate_mn(x, id);
    const Col sds = aggregate_sd(x, id);
    // A cluster of one row has deviation 0, so its row becomes 0 / 0 and comes out missing.
    return (x - means) / sds;
}

double compute_median_scalar(const Col& x) {
    if (x.n_elem == 0) return missing_value;
    std::vector<double> values;
    values.reserve(x.n_elem);
    // A missing value also removes the infinities: (1, inf, 3) has median 3, but (1, inf, 3, NaN)
    // keeps only 1 and 3 and has median 2.
    if (x.has_nan()) {
        for (double e : x)
            if (std::isfinite(e)) values.push_back(e);
        if (values.empty()) return missing_value;
    } else {
        values.assign(x.begin(), x.end());
    }
    const std::size_t n = values.size();
    const std::size_t half = n / 2;
    // This puts the upper middle value in its sorted place with nothing larger before it, so the
    // lower middle value is the maximum of the first half. For (4, 1, 3, 2) half is 2, upper is 3,
    // lower is 2 and the median 2.5, without a full sort.
    std::nth_element(values.begin(), values.begin() + half, values.end());
    const double upper = values[half];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + half);
    // Infinite middle values: the difference of two equal infinities would be
    // NaN, so they are averaged directly (inf for inf and a finite value, inf
    // for two infs, NaN only for opposite infinities).
    if (std::isinf(upper) || std::isinf(lower)) return lower == upper ? upper : 0.5 * lower + 0.5 * upper;
    return upper + (lower - upper) * 0.5;
}

Col compute_max(const Col& a, const Col& b) {
    Col result(a.n_elem);
    // A missing side makes the comparison false, so the row takes b[i]. The lengths are not
    // checked here: b needs at least as many rows as a.
    for (arma::uword i = 0; i < a.n_elem; ++i) result[i] = a[i] > b[i] ? a[i] : b[i];
    return result;
}

Col compute_min(const Col& a, const Col& b) {
    Col result(a.n_elem);
    for (arma::uword i = 0; i < a.n_elem; ++i) result[i] = a[i] < b[i] ? a[i] : b[i];
    return result;
}

// The power must not be near 0, where the quotient tends to a logarithm; yjt and iyjt branch to
// log1p and expm1 before that happens.
double yjt_helper(const double& base, const double& power) { return (std::pow(base, power) - 1.0) / power; }

double iyjt_helper(const double& a, const double& b) { return std::pow(a * b + 1.0, 1.0 / b); }

namespace {
bool near_zero(double lambda) { return std::fabs(lambda) <= 1e-10; }
bool near_two(double lambda) { return lambda >= 1.9999999999 && lambda <= 2.0000000001; }
}  // namespace

// Negative values are mirrored and use the power 2 - lambda, hence the separate limit at lambda 2.
// With lambda 0.5 the value 3 gives (sqrt(4) - 1) / 0.5 = 2; with lambda 1.5 the value -3 gives
// -2.
double yjt(const double& x, const double& lambda) {
    if (std::isnan(x) || std::isnan(lambda)) return missing_value;
    if (x >= 0.0) return near_zero(lambda) ? std::log1p(x) : yjt_helper(x + 1.0, lambda);
    return near_two(lambda) ? -std::log1p(-x) : -yjt_helper(1.0 - x, 2.0 - lambda);
}

Col yjt(const Col& x, const double& lambda) {
    Col result(x);
    result.transform([&](double e) { return yjt(e, lambda); });
    return result;
}

double iyjt(const double& y, const double& lambda) {
    if (std::isnan(y) || std::isnan(lambda)) return missing_value;
    // The transformation keeps the sign, so the sign of y tells which branch produced it. For y =
    // 2 and lambda 0.5 this is (2 * 0.5 + 1)^2 - 1 = 3.
    if (y >= 0.0) return near_zero(lambda) ? std::expm1(y) : iyjt_helper(y, lambda) - 1.0;
    return near_two(lambda) ? -std::expm1(-y) : 1.0 - iyjt_helper(-y, 2.0 - lambda);
}

Col iyjt(const Col& y, const double& lambda) {
    Col result(y);
    result.transform([&](double e) { return iyjt(e, lambda); });
    return result;
}

Col ifelse(const Col& condition, const Col& a, const Col& b) {
    check_length(condition.n_elem, a.n_elem);
    check_length(condition.n_elem, b.n_elem);
    return select(condition, a, b);
}

Col ifelse(const Col& condition, const double& a, const Col& b) {
    check_length(condition.n_elem, b.n_elem);
    return select(condition, a, b);
}

Col ifelse(const Col& condition, const Col& a, const double& b) {
    check_length(condition.n_elem, a.n_elem);
    return select(condition, a, b);
}

Col ifelse(const Col& condition, const double& a, const double& b) { return select(condition, a, b); }

Col nanMask(const Mask& mask, const Col& a, const Col& b) {
    check_length(mask.n_elem, a.n_elem);
    check_length(mask.n_elem, b.n_elem);
    Col result = arma::conv_to<Col>::from(mask);
    // Comparing with NaN yields 0, or 1 for "not equal", so the mask alone cannot show a missing
    // operand.
    for (arma::uword i = 0; i < result.n_elem; ++i)
        if (std::isnan(a[i]) || std::isnan(b[i])) result[i] = missing_value;
    return result;
}

Col nanMask(const Mask& mask, const double& a, const Col& b) {
    check_length(mask.n_elem, b.n_elem);
    Col result = arma::conv_to<Col>::from(mask);
    if (std::isnan(a)) return result.fill(missing_value);
    result.elem(arma::find_nan(b)).fill(missing_value);
    return result;
}

Col nanMask(const Mask& mask, const Col& a, const double& b) {
    check_length(mask.n_elem, a.n_elem);
    Col result = arma::conv_to<Col>::from(mask);
    if (std::isnan(b)) return result.fill(missing_value);
    result.elem(arma::find_nan(a)).fill(missing_value);
    return result;
}

Col compute_dropout(const Col& x, const Col& time) { return dropout_one_cluster(x, time, 0.0, dropout_message); }

Col compute_dropout2(const Col& x, const Col& time) { return dropout_one_cluster(x, time, 2.0, dropout2_message); }

Col compute_mixture3(const Col& x, const Col& time) { return dropout_one_cluster(x, time, 1.0, mixture3_message); }

Col isdropout(const Col& x, const Col& time, const Col& id) {
    return dropout_by_cluster(x, time, id, 0.0, dropout_message);
}

Col isdropout2(const Col& x, const Col& time, const Col& id) {
    return dropout_by_cluster(x, time, id, 2.0, dropout2_message);
}

Col compute_mixture3(const Col& x, const Col& time, const Col& id) {
    return dropout_by_cluster(x, time, id, 1.0, mixture3_message);
}

}  // namespace evaluate
}  // namespace telvo
