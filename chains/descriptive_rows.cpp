#include "chains/descriptive_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace telvo {

namespace {

using C = Summary::column;

bool formedHere(const C kind) {
    return kind == C::mean || kind == C::sd || kind == C::quartiles || kind == C::min || kind == C::max;
}

// The k-th smallest value (from 0) of the union of two sorted sequences
// a[0, na) and b[0, nb), by a binary search for how many of them come from
// `a`. O(log(na + nb)).
double kth(const double* a, const std::size_t na, const double* b, const std::size_t nb, const std::size_t k) {
    const std::size_t want = k + 1;
    std::size_t lo = want > nb ? want - nb : 0;
    std::size_t hi = std::min(want, na);
    // The least count from `a` after which no value left in `b` is needed.
    while (lo < hi) {
        const std::size_t fromA = lo + (hi - lo) / 2;
        const std::size_t fromB = want - fromA;
        if (fromB > 0 && fromA < na && b[fromB - 1] > a[fromA])
            lo = fromA + 1;
        else
            hi = fromA;
    }
    const std::size_t fromB = want - lo;
    const double lastA = lo > 0 ? a[lo - 1] : -std::numeric_limits<double>::infinity();
    const double lastB = fromB > 0 ? b[fromB - 1] : -std::numeric_limits<double>::infinity();
    return std::max(lastA, lastB);
}

// Removes from the sorted `from` one copy of every value of the sorted
// `values`, all of which it holds. O(|from| + |values|).
void removeSorted(std::vector<double>& from, const std::vector<double>& values) {
    std::size_t write = 0;
    std::size_t next = 0;
    for (std::size_t read = 0; read < from.size(); ++read) {
        if (next < values.size() && from[read] == values[next]) {
            ++next;
            continue;
        }
        from[write++] = from[read];
    }
    from.resize(write);
}

}  // namespace

DescriptiveRows::DescriptiveRows(const std::vector<Summary::column>& k) : kinds(k) {
    for (const C kind : kinds) supported = supported && formedHere(kind);
}

arma::mat DescriptiveRows::summarize(const arma::mat& m) {
    if (!supported) return Summary::summarize(m, kinds);
    arma::uword width = 0;
    for (const C kind : kinds) width += Summary::column_strs(kind).size();
    if (rows.size() != m.n_rows) rows.assign(m.n_rows, Row());
    arma::mat out(m.n_rows, width);
    std::vector<double> line(width);
    arma::rowvec row;
    for (arma::uword i = 0; i < m.n_rows; ++i) {
        // A one-row table is read in place; the rows of a taller one are
        // strided, so each is copied out first.
        if (m.n_rows > 1) row = m.row(i);
        summarizeRow(rows[i], m.n_rows > 1 ? row.memptr() : m.memptr(), m.n_cols, line.data());
        for (arma::uword c = 0; c < width; ++c) out(i, c) = line[c];
    }
    return out;
}

void DescriptiveRows::summarizeAfresh(Row& cache, const double* v, const std::size_t n, double* out) {
    const arma::rowvec values(const_cast<double*>(v), n, false, true);
    const arma::mat plain = Summary::summarize(arma::mat(values), kinds);
    for (arma::uword c = 0; c < plain.n_elem; ++c) out[c] = plain[c];
    cache = Row();
    if (n > 0 && !values.has_nan()) cache.last.assign(v, v + n);
}

void DescriptiveRows::stillMoments(Row& cache) {
    double sum = 0.0;
    for (const double x : cache.still) sum += x;
    const double mean = cache.still.empty() ? 0.0 : sum / static_cast<double>(cache.still.size());
    double squares = 0.0;
    for (const double x : cache.still) squares += (x - mean) * (x - mean);
    cache.stillSum = sum;
    cache.stillMean = mean;
    cache.stillSquares = squares;
    cache.cutsReady = false;
}

void DescriptiveRows::summarizeRow(Row& cache, const double* v, const std::size_t n, double* out) {
    // A first call or a new length: the plain summary, and the values kept to
    // find the moving positions at the next call.
    if (n == 0 || cache.last.size() != n) {
        summarizeAfresh(cache, v, n, out);
        return;
    }
    if (!cache.learned) {
        // The second call: what changed since the first one moves. A NaN
        // differs from every kept value, so every NaN is among the moving ones.
        cache.still.clear();
        for (std::size_t j = 0; j < n; ++j) {
            if (v[j] != cache.last[j]) {
                cache.movingAt.push_back(static_cast<std::uint32_t>(j));
            } else {
                cache.stillAt.push_back(static_cast<std::uint32_t>(j));
                cache.still.push_back(v[j]);
            }
        }
        std::sort(cache.still.begin(), cache.still.end());
        stillMoments(cache);
        cache.learned = true;
    } else {
        // A value that had kept its value and now changes joins the moving
        // ones; its old value leaves the sorted still values. The kept values
        // take the moving ones' current values first, so that one contiguous
        // comparison of the whole row finds whether any still value changed.
        for (const std::uint32_t j : cache.movingAt) cache.last[j] = v[j];
        if (std::memcmp(cache.last.data(), v, n * sizeof(double)) != 0) {
            leaving.clear();
            std::size_t kept = 0;
            for (const std::uint32_t j : cache.stillAt) {
                if (v[j] != cache.last[j]) {
                    leaving.push_back(cache.last[j]);
                    cache.movingAt.push_back(j);
                } else {
                    cache.stillAt[kept++] = j;
                }
            }
            cache.stillAt.resize(kept);
            std::sort(leaving.begin(), leaving.end());
            removeSorted(cache.still, leaving);
            stillMoments(cache);
        }
    }
    changing.resize(cache.movingAt.size());
    double movingSum = 0.0;
    for (std::size_t k = 0; k < changing.size(); ++k) {
        changing[k] = v[cache.movingAt[k]];
        movingSum += changing[k];
    }
    // The sum is NaN when a value is (or infinities of both signs meet): only
    // then are the moving values searched for a NaN.
    if (std::isnan(movingSum) && std::any_of(changing.begin(), changing.end(), [](const double x) { return std::isnan(x); })) {
        summarizeAfresh(cache, v, n, out);
        return;
    }
    // The mean and variance from the still values' moments and the moving
    // ones', combined as two groups: the squared deviations within each plus
    // the squared distance of the group means weighted by ns nm / n.
    const double N = static_cast<double>(n);
    const double ns = static_cast<double>(cache.still.size());
    const double nm = static_cast<double>(changing.size());
    const double movingMean = changing.empty() ? 0.0 : movingSum / nm;
    double movingSquares = 0.0;
    for (const double x : changing) movingSquares += (x - movingMean) * (x - movingMean);
    const double delta = movingMean - cache.stillMean;
    double mean = (cache.stillSum + movingSum) / N;
    double variance = n > 1 ? (cache.stillSquares + movingSquares + delta * delta * (ns * nm / N)) / (N - 1.0) : 0.0;
    // Sums that overflow take the plain forms: the robust mean and the
    // variance of the row's values.
    const arma::mat J(const_cast<double*>(v), 1, n, false, true);
    if (!std::isfinite(mean)) mean = arma::mat(arma::mean(J, 1))[0];
    if (!std::isfinite(variance)) variance = arma::op_var::direct_var(v, n, 0);

    const std::vector<double>& still = cache.still;
    // The ranks the quartiles read (see below).
    ranksNeeded.clear();
    if (std::find(kinds.begin(), kinds.end(), C::quartiles) != kinds.end()) {
        for (const double p : {0.25, 0.5, 0.75}) {
            if (p < 0.5 / N || p > (N - 0.5) / N) continue;
            const std::size_t k = static_cast<std::size_t>(std::floor(N * p + 0.5));
            ranksNeeded.push_back(k - 1);
            if (k < n) ranksNeeded.push_back(k);
        }
    }
    orderChanging(cache, ranksNeeded);

    double lowest = still.empty() ? changing.front() : still.front();
    double highest = still.empty() ? changing.back() : still.back();
    for (const double x : changing) {
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    std::size_t c = 0;
    for (const C kind : kinds) {
        switch (kind) {
            case C::mean: out[c++] = mean; break;
            case C::sd: out[c++] = std::sqrt(variance); break;
            case C::min: out[c++] = lowest; break;
            case C::max: out[c++] = highest; break;
            case C::quartiles: {
                // Hyndman and Fan's definition 5, as the linear algebra's
                // quantiles interpolate between neighbouring order statistics.
                const double N = static_cast<double>(n);
                const double pMin = 0.5 / N;
                const double pMax = (N - 0.5) / N;
                for (const double p : {0.25, 0.5, 0.75}) {
                    if (p < pMin) {
                        out[c++] = lowest;
                    } else if (p > pMax) {
                        out[c++] = highest;
                    } else {
                        const std::size_t k = static_cast<std::size_t>(std::floor(N * p + 0.5));
                        const double pk = (static_cast<double>(k) - 0.5) / N;
                        const double w = (p - pk) * N;
                        // k reaches n only for two values at p = 0.75, where
                        // the weight of the upper neighbour is 0.
                        const double upper = k < n ? ranked(cache, k) : highest;
                        const double lower = ranked(cache, k - 1);
                        out[c++] = ((1.0 - w) * lower) + (w * upper);
                    }
                }
                break;
            }
            default: break;
        }
    }
}

// Few changing values, or too few still ones to split their range finely,
// are sorted. Otherwise the still values' range is cut at `buckets - 1` of
// them spread evenly (piece j holds the values in (cut[j - 1], cut[j]]), and
// a rank needs only the values of its piece. The pieces that held the ranks
// at the last call are tried first: the changing values at or below their
// cuts are counted in one pass, and when every rank still falls in one of
// them nothing else is needed. Otherwise every changing value is placed in
// its piece by a binary search without branches, and the counts of both
// kinds at or below each cut are kept.
void DescriptiveRows::orderChanging(Row& cache, const std::vector<std::size_t>& ranks) {
    constexpr std::size_t cuts = buckets - 1;
    const std::vector<double>& still = cache.still;
    bucketed = changing.size() >= 64 && still.size() >= 4 * buckets;
    gathered = buckets;
    guessed = false;
    if (!bucketed) {
        std::sort(changing.begin(), changing.end());
        return;
    }
    const std::size_t s = still.size();
    if (!cache.cutsReady) {
        cache.cuts.resize(cuts);
        cache.stillUpTo.resize(buckets);
        for (std::size_t b = 0; b < cuts; ++b) {
            cache.cuts[b] = still[((b + 1) * s) / buckets];
            cache.stillUpTo[b] =
                static_cast<std::size_t>(std::upper_bound(still.begin(), still.end(), cache.cuts[b]) - still.begin());
        }
        cache.stillUpTo[cuts] = s;
        cache.rankPieces.clear();
        cache.cutsReady = true;
    }
    const double* cut = cache.cuts.data();
    const std::size_t m = changing.size();
    if (!cache.rankPieces.empty() && !ranks.empty()) {
        // A window of pieces around each distinct piece of the last call, and
        // the values of both kinds at or below the cut under the window and
        // at or below its top cut: a rank moves by a few pieces at most
        // between calls when a part of the values is redrawn.
        guessLow.clear();
        guessHigh.clear();
        for (const std::size_t j : cache.rankPieces) {
            const std::size_t lo = j > window ? j - window : 0;
            const std::size_t hi = std::min(j + window, cuts);
            if (std::find(guessLow.begin(), guessLow.end(), lo) != guessLow.end()) continue;
            guessLow.push_back(lo);
            guessHigh.push_back(hi);
        }
        guessBefore.assign(guessLow.size(), 0);
        guessUpTo.assign(guessLow.size(), 0);
        if (windowValues.size() < guessLow.size()) windowValues.resize(guessLow.size());
        windowSorted.assign(guessLow.size(), false);
        const double* x = changing.data();
        constexpr double inf = std::numeric_limits<double>::infinity();
        for (std::size_t g = 0; g < guessLow.size(); ++g) {
            const std::size_t lo = guessLow[g], hi = guessHigh[g];
            // A NaN bound counts no value below the first piece, and no
            // value lies above the last (a NaN never reaches here).
            const double below = lo > 0 ? cut[lo - 1] : std::numeric_limits<double>::quiet_NaN();
            const double top = hi < cuts ? cut[hi] : inf;
            // The window's own values are gathered in the same pass: every
            // value is written and the count moves only for those inside
            // (at or below the top cut, not at or below the lower one), so
            // the pass has no branch to mispredict.
            std::vector<double>& inside = windowValues[g];
            inside.resize(m + 1);
            double* into = inside.data();
            std::size_t countBelow = 0, countUpTo = 0, countInside = 0;
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t atOrBelowLow = static_cast<std::size_t>(x[i] <= below);
                const std::size_t atOrBelowTop = static_cast<std::size_t>(x[i] <= top);
                countBelow += atOrBelowLow;
                countUpTo += atOrBelowTop;
                into[countInside] = x[i];
                countInside += atOrBelowTop - atOrBelowLow;
            }
            inside.resize(countInside);
            if (hi == cuts) countUpTo = m;
            guessBefore[g] = (lo > 0 ? cache.stillUpTo[lo - 1] : 0) + countBelow;
            guessUpTo[g] = cache.stillUpTo[hi] + countUpTo;
        }
        guessed = true;
        for (const std::size_t k : ranks) {
            bool found = false;
            for (std::size_t g = 0; g < guessLow.size() && !found; ++g)
                found = guessBefore[g] <= k && k < guessUpTo[g];
            guessed = guessed && found;
        }
        if (guessed) return;
    }
    std::size_t count[buckets] = {};
    piece.resize(m);
    // The number of cuts below a value: its piece holds the values in
    // (cut[j - 1], cut[j]]. Four searches run side by side, as each step of
    // one waits on the step before.
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        const double* x = changing.data() + i;
        std::size_t j0 = 0, j1 = 0, j2 = 0, j3 = 0;
        for (std::size_t step = buckets / 2; step > 0; step /= 2) {
            j0 += cut[j0 + step - 1] < x[0] ? step : 0;
            j1 += cut[j1 + step - 1] < x[1] ? step : 0;
            j2 += cut[j2 + step - 1] < x[2] ? step : 0;
            j3 += cut[j3 + step - 1] < x[3] ? step : 0;
        }
        for (const std::size_t j : {j0, j1, j2, j3}) ++count[j];
        piece[i] = static_cast<std::uint8_t>(j0);
        piece[i + 1] = static_cast<std::uint8_t>(j1);
        piece[i + 2] = static_cast<std::uint8_t>(j2);
        piece[i + 3] = static_cast<std::uint8_t>(j3);
    }
    for (; i < m; ++i) {
        std::size_t j = 0;
        for (std::size_t step = buckets / 2; step > 0; step /= 2) j += cut[j + step - 1] < changing[i] ? step : 0;
        piece[i] = static_cast<std::uint8_t>(j);
        ++count[j];
    }
    std::size_t changingAtOrBelow = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        changingAtOrBelow += count[b];
        atOrBelow[b] = cache.stillUpTo[b] + changingAtOrBelow;
    }
    // The pieces of this call's ranks, tried first at the next.
    cache.rankPieces.clear();
    for (const std::size_t k : ranks)
        cache.rankPieces.push_back(
            static_cast<std::size_t>(std::upper_bound(atOrBelow, atOrBelow + buckets, k) - atOrBelow));
}

// The k-th smallest value (from 0) of the still and the changing values.
double DescriptiveRows::ranked(const Row& cache, const std::size_t k) {
    const std::vector<double>& still = cache.still;
    if (!bucketed) return kth(still.data(), still.size(), changing.data(), changing.size(), k);
    if (guessed) {
        // The first window holding rank k, its changing values sorted once.
        std::size_t g = 0;
        while (g + 1 < guessLow.size() && !(guessBefore[g] <= k && k < guessUpTo[g])) ++g;
        const std::size_t lo = guessLow[g], hi = guessHigh[g];
        std::vector<double>& inside = windowValues[g];
        if (!windowSorted[g]) {
            std::sort(inside.begin(), inside.end());
            windowSorted[g] = true;
        }
        const std::size_t stillFrom = lo == 0 ? 0 : cache.stillUpTo[lo - 1];
        return kth(still.data() + stillFrom, cache.stillUpTo[hi] - stillFrom, inside.data(), inside.size(),
                   k - guessBefore[g]);
    }
    // The first piece holding more than k values at or below its cut.
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(atOrBelow, atOrBelow + buckets, k) - atOrBelow);
    const std::size_t before = j == 0 ? 0 : atOrBelow[j - 1];
    if (j != gathered) {
        inPiece.clear();
        for (std::size_t i = 0; i < changing.size(); ++i)
            if (piece[i] == j) inPiece.push_back(changing[i]);
        std::sort(inPiece.begin(), inPiece.end());
        gathered = j;
    }
    const std::size_t stillFrom = j == 0 ? 0 : cache.stillUpTo[j - 1];
    return kth(still.data() + stillFrom, cache.stillUpTo[j] - stillFrom, inPiece.data(), inPiece.size(), k - before);
}

}  // namespace telvo
