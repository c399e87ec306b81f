/*
 * Accumulates a running mean and the sum of squared deviations from it, m2, element by element
 * without storing the observations. Single observations go through addRepeating, and two
 * accumulators are combined from their counts, means and m2. m2 is sized only by the second
 * observation, so code that reads it must first rule out a count below 2.
 */
#include "chains/run_stat.hpp"

#include <algorithm>

#include "app/error.hpp"

namespace telvo {

template <typename T>
RunStat<T>& RunStat<T>::operator+=(const T& x) {
    return addRepeating(x, x.n_elem);
}

template <typename T>
RunStat<T>& RunStat<T>::addRepeating(const T& x, const arma::uword& period) {
    const std::uint32_t c = count;
    if (c > 0 && arma::size(x) != arma::size(mean)) throw error_debug("Does not match.");
    count = c + 1;
    if (c == 0) {
        mean = x;
        return *this;
    }
    // Only the first period elements are computed and then copied over the rest: 12 elements with
    // period 4 take 4 updates and two copies. A period of 0, or one that does not divide the size,
    // falls back to all elements.
    const arma::uword n = period > 0 && x.n_elem % period == 0 ? period : x.n_elem;
    // In place, cell by cell, with the arithmetic of the whole-object form
    // mean += (x - mean) / (c + 1), m2 += (x - old mean) % (x - mean): the
    // same numbers without a temporary the size of the values.
    if (c == 1) m2.set_size(arma::size(x));
    const double k = static_cast<double>(c + 1);
    double* mu = mean.memptr();
    double* s = m2.memptr();
    const double* v = x.memptr();
    for (arma::uword i = 0; i < n; ++i) {
        const double old = mu[i];
        const double updated = old + (v[i] - old) / k;
        mu[i] = updated;
        // Uses the mean before and after the update: 2 followed by 4 moves the mean to 3 and gives
        // (4 - 2) * (4 - 3) = 2.
        const double term = (v[i] - old) * (v[i] - updated);
        // set_size leaves the memory uninitialised, so the second observation assigns instead of
        // adding.
        s[i] = c == 1 ? term : s[i] + term;
    }
    for (arma::uword i = n; i < x.n_elem; i += n) {
        std::copy(mu, mu + n, mu + i);
        std::copy(s, s + n, s + i);
    }
    return *this;
}

template <typename T>
RunStat<T>& RunStat<T>::operator+=(const RunStat& other) {
    const std::uint32_t n = count;
    const std::uint32_t m = other.count;
    if (n == 0 || mean.n_elem == 0) {
        if (this != &other) *this = other;
        return *this;
    }
    if (m == 0 || other.mean.n_elem == 0) return *this;
    // A single observation has no m2 to merge, so its mean is added as an ordinary value.
    if (m == 1) return *this += T(other.mean);
    if (n == 1) {
        // Saved before the assignment overwrites it, then added to the larger accumulator.
        const T v = mean;
        *this = other;
        return *this += v;
    }
    if (arma::size(other.mean) != arma::size(mean)) throw error_debug("Does not match.");
    const double dn = n;
    const double dm = m;
    const T d = other.mean - mean;
    // The last term is the spread between the two means: counts 2 and 2 with means 1 and 3 add 4 *
    // 4 / 4 = 4.
    m2 = m2 + other.m2 + (d % d) * (dn * dm) / (dn + dm);
    mean = (mean * dn + other.mean * dm) / (dn + dm);
    count = n + m;
    return *this;
}

template class RunStat<arma::Mat<double>>;
template class RunStat<arma::Col<double>>;
template class RunStat<arma::Cube<double>>;

}  // namespace telvo
