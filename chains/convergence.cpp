#include "chains/convergence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "chains/square_scale.hpp"
#include "data/density.hpp"

namespace telvo::convergence {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

arma::uword paramsOf(const Chains& chains) { return chains.empty() ? 0 : chains.front().n_cols; }

// Column i of every chain, pooled chain after chain.
arma::vec pooled(const Chains& chains, arma::uword i) {
    arma::uword total = 0;
    for (const auto& c : chains) total += c.n_rows;
    arma::vec out(total);
    arma::uword at = 0;
    for (const auto& c : chains) {
        if (c.n_rows > 0) out.subvec(at, at + c.n_rows - 1) = c.col(i);
        at += c.n_rows;
    }
    return out;
}

void scatter(Chains& chains, arma::uword i, const arma::vec& values) {
    arma::uword at = 0;
    for (auto& c : chains) {
        if (c.n_rows > 0) c.col(i) = values.subvec(at, at + c.n_rows - 1);
        at += c.n_rows;
    }
}

double medianOf(const arma::vec& x) { return x.is_empty() || x.has_nan() ? kNaN : arma::median(x); }

// Whether every value equals the first. A quantity "does not vary" only when
// its draws are all the same number: draws on a tiny scale (variances of an
// outcome measured in units of 1e-8 are about 1e-16) vary as much as any
// others, relative to their size. A NaN draw equals nothing, so a series with
// one is not constant.
bool allEqual(const arma::vec& x) {
    return std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; });
}

// The chains with every parameter whose squares would overflow or vanish
// divided by its square scale over all chains; false, leaving out as it was,
// when no parameter needs that. The potential scale reduction and the
// effective size are ratios of moments of one parameter's draws, the same for
// the divided draws: so draws near 1e300 get the figures of the same draws
// near 1. O(S) per parameter of S draws.
bool scaledForSquares(const Chains& chains, Chains& out) {
    const arma::uword P = paramsOf(chains);
    arma::vec scales(P);
    bool any = false;
    for (arma::uword i = 0; i < P; ++i) {
        double largest = 0.0;
        for (const auto& c : chains)
            if (i < c.n_cols) largest = std::max(largest, largestFinite(c.colptr(i), c.n_rows));
        scales[i] = squareScale(largest);
        any = any || scales[i] != 1.0;
    }
    if (!any) return false;
    out = chains;
    for (auto& c : out)
        for (arma::uword i = 0; i < P && i < c.n_cols; ++i)
            if (scales[i] != 1.0) c.col(i) /= scales[i];
    return true;
}

// The indices that put x in ascending order. The rank normalisation sorts
// every parameter's pooled draws (often hundreds of thousands of values), so
// long series go through an LSD radix sort on the order-preserving integer
// image of the doubles: four passes of 16 bits, O(S). Short series use a
// comparison sort.
arma::uvec ascendingOrder(const arma::vec& x) {
    const arma::uword S = x.n_elem;
    arma::uvec order(S);
    if (S < 4096) {
        std::iota(order.begin(), order.end(), arma::uword(0));
        std::stable_sort(order.begin(), order.end(), [&](arma::uword a, arma::uword b) { return x[a] < x[b]; });
        return order;
    }
    std::vector<std::uint64_t> key(S), nextKey(S);
    std::vector<arma::uword> index(S), nextIndex(S);
    for (arma::uword k = 0; k < S; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, &x[k], sizeof bits);
        // Negative numbers reverse their order; positive ones move above them.
        key[k] = (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
        index[k] = k;
    }
    std::vector<arma::uword> count(1u << 16);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(count.begin(), count.end(), 0);
        for (const auto k : key) ++count[(k >> shift) & 0xFFFF];
        arma::uword total = 0;
        for (auto& c : count) {
            const arma::uword n = c;
            c = total;
            total += n;
        }
        for (arma::uword k = 0; k < S; ++k) {
            const arma::uword at = count[(key[k] >> shift) & 0xFFFF]++;
            nextKey[at] = key[k];
            nextIndex[at] = index[k];
        }
        key.swap(nextKey);
        index.swap(nextIndex);
    }
    std::copy(index.begin(), index.end(), order.begin());
    return order;
}

}  // namespace

Chains transpose(const Chains& chains) {
    Chains out;
    out.reserve(chains.size());
    for (const auto& c : chains) out.push_back(c.t());
    return out;
}

Chains equalLength(const Chains& chains) {
    if (chains.empty()) return chains;
    arma::uword n = chains.front().n_rows;
    for (const auto& c : chains) n = std::min(n, c.n_rows);
    Chains out;
    out.reserve(chains.size());
    for (const auto& c : chains) out.push_back(c.head_rows(n));
    return out;
}

Chains split(const Chains& chains) {
    Chains out;
    out.reserve(2 * chains.size());
    for (const auto& c : chains) {
        const arma::uword n = c.n_rows;
        if (n < 2) continue;
        const arma::uword h = n / 2;
        out.push_back(c.head_rows(h));
        out.push_back(c.tail_rows(h));
    }
    return out;
}

Chains fold(const Chains& chains) {
    Chains out = chains;
    for (arma::uword i = 0; i < paramsOf(chains); ++i) {
        const arma::vec row = pooled(chains, i);
        scatter(out, i, arma::abs(row - medianOf(row)));
    }
    return out;
}

Chains zScale(const Chains& chains) {
    Chains out = chains;
    for (arma::uword i = 0; i < paramsOf(chains); ++i) {
        const arma::vec row = pooled(chains, i);
        const arma::uword S = row.n_elem;
        // A NaN draw leaves the parameter without ranks: its diagnostics are NaN.
        if (row.has_nan()) {
            scatter(out, i, arma::vec(S, arma::fill::value(kNaN)));
            continue;
        }
        if (S < 2 || allEqual(row)) continue;
        // Tied values get the average of their ranks, so that repeated values
        // (Metropolis rejections) do not look like spread between chains.
        const arma::uvec order = ascendingOrder(row);
        arma::vec z(S);
        arma::uword start = 0;
        while (start < S) {
            arma::uword end = start;
            while (end + 1 < S && row[order[end + 1]] == row[order[start]]) ++end;
            const double rank = (start + end) / 2.0 + 1.0;
            const double q = iPhi((rank - 0.375) / (S + 0.25), true);
            for (arma::uword k = start; k <= end; ++k) z[order[k]] = q;
            start = end + 1;
        }
        scatter(out, i, z);
    }
    return out;
}

Chains quantileIndicators(const Chains& chains, double p) {
    Chains out = chains;
    for (arma::uword i = 0; i < paramsOf(chains); ++i) {
        const arma::vec row = pooled(chains, i);
        if (row.is_empty()) continue;
        if (row.has_nan()) {
            scatter(out, i, arma::vec(row.n_elem, arma::fill::value(kNaN)));
            continue;
        }
        // The p-quantile interpolated between order statistics at position
        // (S - 1) p + 1 (Hyndman and Fan type 7).
        arma::vec s = row;
        const double h = (s.n_elem - 1) * p;
        const arma::uword lo = static_cast<arma::uword>(std::floor(h));
        const arma::uword hi = std::min<arma::uword>(lo + 1, s.n_elem - 1);
        std::nth_element(s.begin(), s.begin() + lo, s.end());
        const double sLo = s[lo];
        const double sHi = hi == lo ? sLo : *std::min_element(s.begin() + lo + 1, s.end());
        const double q = sLo + (h - lo) * (sHi - sLo);
        scatter(out, i, arma::conv_to<arma::vec>::from(row <= q));
    }
    return out;
}

arma::vec basicRhat(const Chains& chains) {
    if (chains.empty()) return arma::vec();
    Chains scaled;
    if (scaledForSquares(chains, scaled)) return basicRhat(scaled);
    const arma::uword M = chains.size();
    const arma::uword P = paramsOf(chains);
    const double N = chains.front().n_rows;
    arma::vec out(P);
    arma::vec means(M);
    for (arma::uword i = 0; i < P; ++i) {
        double W = 0.0;
        for (arma::uword c = 0; c < M; ++c) {
            const auto col = chains[c].col(i);
            means[c] = col.is_empty() ? kNaN : arma::mean(col);
            W += col.n_elem < 2 ? kNaN : arma::var(col);
        }
        W /= M;
        const double B = M > 1 ? N * arma::var(means) : 0.0;
        out[i] = std::sqrt((B / W + N - 1.0) / N);
    }
    return out;
}

arma::vec autocov(const arma::vec& x) {
    const arma::uword n = x.n_elem;
    if (n < 2 || allEqual(x)) return arma::vec(n, arma::fill::zeros);
    // Zero-padding to 2n keeps the circular correlation of the FFT from
    // wrapping round for the lags 0 .. n-1. O(n log n).
    arma::vec padded(2 * n, arma::fill::zeros);
    padded.head(n) = x - arma::mean(x);
    const arma::cx_vec F = arma::fft(padded);
    const arma::vec a = arma::real(arma::ifft(arma::cx_vec(arma::conj(F) % F)));
    return a.head(n) / static_cast<double>(n);
}

namespace {

// Mean over the chains of the autocovariance at each lag, computed lag by lag
// while the Geyer sequence needs few lags (the common case for a mixing
// chain: O(M n) per lag) and by FFT for all lags at once when it runs long.
class MeanAutocov {
public:
    MeanAutocov(const Chains& chains, arma::uword i, arma::uword N) : N_(N), centred_(chains.size()) {
        for (std::size_t c = 0; c < chains.size(); ++c) {
            const arma::vec x = chains[c].col(i).head(N);
            // A constant chain has zero autocovariance at every lag.
            if (allEqual(x)) {
                centred_[c].zeros(N);
            } else {
                centred_[c] = x - arma::mean(x);
            }
        }
        values_.set_size(N);
    }

    double operator()(arma::uword k) {
        while (k >= known_) {
            if (known_ >= kDirectLags) {
                allByFft();
                break;
            }
            double sum = 0.0;
            const arma::uword m = N_ - known_;
            for (const auto& y : centred_) sum += arma::dot(y.head(m), y.tail(m));
            values_[known_] = sum / static_cast<double>(N_) / centred_.size();
            ++known_;
        }
        return values_[k];
    }

private:
    void allByFft() {
        arma::vec sum(N_, arma::fill::zeros);
        for (const auto& y : centred_) sum += autocov(y);
        values_ = sum / static_cast<double>(centred_.size());
        known_ = N_;
    }

    static constexpr arma::uword kDirectLags = 48;
    arma::uword N_;
    arma::uword known_ = 0;
    std::vector<arma::vec> centred_;
    arma::vec values_;
};

}  // namespace

arma::vec basicEss(const Chains& chains) {
    if (chains.empty()) return arma::vec();
    Chains scaled;
    if (scaledForSquares(chains, scaled)) return basicEss(scaled);
    const arma::uword P = paramsOf(chains);
    arma::uword N = chains.front().n_rows;
    for (const auto& c : chains) N = std::min(N, c.n_rows);
    if (N < 3) return arma::vec(P, arma::fill::value(kNaN));
    const arma::uword M = chains.size();
    const double dN = static_cast<double>(N);
    arma::vec out(P);
    arma::vec means(M);
    for (arma::uword i = 0; i < P; ++i) {
        // Draws that are all one value (a fixed parameter): the effective
        // size is undefined.
        const double first = chains.front()(0, i);
        bool constant = true;
        for (arma::uword c = 0; c < M && constant; ++c) {
            const arma::vec x = chains[c].col(i).head(N);
            constant = allEqual(x) && x[0] == first;
        }
        if (constant) {
            out[i] = kNaN;
            continue;
        }
        for (arma::uword c = 0; c < M; ++c) means[c] = arma::mean(chains[c].col(i).head(N));
        MeanAutocov acov(chains, i, N);
        const double h = acov(0);
        const double v = h + (M > 1 ? arma::var(means) : 0.0);
        // NaN draws leave it undefined too.
        if (!(v > 0.0)) {
            out[i] = kNaN;
            continue;
        }
        const double t = dN / (dN - 1.0) * h;
        auto rho = [&](arma::uword k) { return 1.0 - (t - acov(k)) / v; };

        double tau;
        if (N > 5) {
            // Geyer's initial positive sequence over pairs of lags, stopped at
            // the first pair with a negative sum (or at the last full pair),
            // then made monotone.
            arma::vec r(N, arma::fill::zeros);
            r[0] = 1.0;
            r[1] = rho(1);
            double even = 1.0, odd = r[1];
            arma::uword last = 0;
            while (last + 5 < N && !std::isnan(even + odd) && even + odd > 0.0) {
                last += 2;
                even = rho(last);
                odd = rho(last + 1);
                if (even + odd >= 0.0) {
                    r[last] = even;
                    r[last + 1] = odd;
                }
            }
            if (even > 0.0) r[last] = even;
            for (arma::uword j = 2; j + 2 <= last; j += 2) {
                if (r[j] + r[j + 1] > r[j - 2] + r[j - 1]) {
                    r[j] = (r[j - 2] + r[j - 1]) / 2.0;
                    r[j + 1] = r[j];
                }
            }
            double sum = 0.0;
            for (arma::uword k = 0; k < last; ++k) sum += r[k];
            tau = 2.0 * sum - 1.0 + r[last];
        } else {
            // Three to five draws per chain: the first two lags only.
            tau = 2.0 * (1.0 + rho(1)) - 1.0 + 1.0;
        }
        const double total = dN * M;
        const double bound = 1.0 / std::log10(total);
        if (tau < bound) tau = bound;
        out[i] = total / tau;
    }
    return out;
}

}  // namespace telvo::convergence
