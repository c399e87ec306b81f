#include "chains/summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "app/error.hpp"
#include "chains/convergence.hpp"
#include "chains/parallel_for.hpp"
#include "chains/square_scale.hpp"
#include "data/save_matrix.hpp"

namespace telvo {

using C = Summary::column;

std::vector<Summary::column> Summary::cols;
std::uint64_t Summary::interval = 100;
bool Summary::useRhat = true;
bool Summary::splitChain = true;
bool Summary::supress_print = true;
std::uint32_t Summary::threads = 1;

std::vector<Summary::column> Summary::default_cols() {
    return {C::estimate, C::sd, C::interval95, C::wald, C::pvalue, C::n_eff};
}

void Summary::add_column(const std::string& word) {
    // Presets replace the whole list; single keywords append, duplicates included.
    static const std::vector<std::pair<const char*, std::vector<column>>> presets = {
        {"default", {C::estimate, C::sd, C::interval95, C::wald, C::pvalue, C::n_eff}},
        {"default_mean", {C::mean, C::sd, C::interval95, C::rhat, C::n_eff, C::ess_bulk, C::ess_tail}},
        {"default_median", {C::median, C::mad_sd, C::interval95, C::rhat, C::n_eff, C::ess_bulk, C::ess_tail}},
        {"default_testing", {C::median, C::sd, C::interval95, C::pvalue, C::rhat, C::n_eff, C::ess_bulk, C::ess_tail}},
    };
    static const std::vector<std::pair<const char*, column>> keywords = {
        {"estimate", C::estimate}, {"est", C::estimate},
        {"mean", C::mean},
        {"median", C::median},
        {"madsd", C::mad_sd}, {"mad_sd", C::mad_sd}, {"mad", C::mad_sd},
        {"stddev", C::sd}, {"sd", C::sd},
        {"variance", C::variance}, {"var", C::variance},
        {"q99", C::interval99}, {"quant99", C::interval99},
        {"q95", C::interval95}, {"quant95", C::interval95},
        {"q50", C::interval50}, {"quant50", C::interval50},
        {"quantiles", C::quartiles}, {"quantile", C::quartiles}, {"quant", C::quartiles},
        {"psr", C::psr}, {"psrf", C::psr},
        {"n_eff", C::n_eff}, {"ess", C::n_eff}, {"neff", C::n_eff},
        {"mcmcse", C::mcmc_se}, {"mcmc_se", C::mcmc_se},
        {"wald", C::wald}, {"chisq", C::wald}, {"waldstat", C::wald},
        {"pvalue", C::pvalue}, {"p-value", C::pvalue},
        {"hpd99", C::hpd99}, {"hpd95", C::hpd95}, {"hpd50", C::hpd50},
        {"min", C::min}, {"max", C::max},
        {"rhat", C::rhat}, {"rhat_rank", C::rhat},
        {"ess_bulk", C::ess_bulk}, {"essbulk", C::ess_bulk},
        {"ess_tail", C::ess_tail}, {"esstail", C::ess_tail},
    };

    if (word.empty() || boost::iequals(word, "OUTPUT:")) return;
    for (const auto& [name, list] : presets) {
        if (boost::iequals(word, name)) {
            cols = list;
            return;
        }
    }
    for (const auto& [name, kind] : keywords) {
        if (boost::iequals(word, name)) {
            cols.push_back(kind);
            return;
        }
    }
    throw error("ERROR: Unrecognized OUTPUT option: '" + word + "'");
}

std::vector<std::string> Summary::column_strs(const column& kind) {
    switch (kind) {
        case C::mean: return {"Mean"};
        case C::median: return {"Median"};
        case C::sd: return {"StdDev"};
        case C::variance: return {"VAR"};
        case C::mad_sd: return {"MAD SD"};
        case C::quartiles: return {"25%", "50%", "75%"};
        case C::interval99: return {"0.5%", "99.5%"};
        case C::interval95: return {"2.5%", "97.5%"};
        case C::interval50: return {"25%", "75%"};
        case C::hpd99: return {"HPD0.5%", "HPD99.5%"};
        case C::hpd95: return {"HPD2.5%", "HPD97.5%"};
        case C::hpd50: return {"HPD25%", "HPD75%"};
        case C::psr: return {"PSR"};
        case C::n_eff: return {"N_Eff"};
        case C::mcmc_se: return {"MCMC_SE"};
        case C::wald: return {"ChiSq"};
        case C::pvalue: return {"PValue"};
        case C::estimate: return {"Estimate"};
        case C::min: return {"Min"};
        case C::max: return {"Max"};
        case C::rhat: return {"Rhat"};
        case C::ess_bulk: return {"ESS_Bulk"};
        case C::ess_tail: return {"ESS_Tail"};
    }
    throw error_debug("No name for column.");
}

bool Summary::supress(const std::string& header) {
    return supress_print && (header == "ChiSq" || header == "PValue");
}

bool Summary::diagnostic(const std::string& header) {
    return header == "ChiSq" || header == "PValue" || header == "N_Eff" || header == "ESS_Bulk" ||
           header == "ESS_Tail" || header == "MCMC_SE" || header == "Rhat" || header == "PSR";
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

arma::vec nanColumn(arma::uword n) { return arma::vec(n, arma::fill::value(kNaN)); }

// Median of a sample (the mean of the two middle values for an even count).
double medianOf(const arma::vec& x) { return x.is_empty() || x.has_nan() ? kNaN : arma::median(x); }

}  // namespace

Summary::Summary(const std::vector<arma::mat>& chains, const std::uint64_t& iters)
    : draws(chains), iterations(iters) {}

Summary::Summary(const arma::mat& chain, const std::uint64_t& iters) : draws{chain}, iterations(iters) {}

void Summary::push_back(const arma::mat& m) {
    if (!draws.empty() && m.n_rows != draws.front().n_rows) throw error_debug("Estimates don't match!");
    draws.push_back(m);
    shared.reset();
}

arma::mat Summary::values() const {
    if (draws.empty()) return arma::mat();
    arma::uword total = 0;
    for (const auto& d : draws) total += d.n_cols;
    arma::mat J(draws.front().n_rows, total);
    arma::uword at = 0;
    for (const auto& d : draws) {
        // A summary of no rows has no columns to fill (and views of a 0-row
        // matrix have no memory).
        if (d.n_cols > 0 && d.n_rows > 0) J.cols(at, at + d.n_cols - 1) = d;
        at += d.n_cols;
    }
    return J;
}

arma::mat Summary::summary() const {
    if (!names.empty()) return values();
    if (draws.empty()) return arma::mat(0, 7);
    for (const auto& d : draws) {
        if (d.is_empty()) return arma::mat(0, 7);
    }
    if (cols.empty()) cols = default_cols();
    if (shared) return tableOfCols().values;
    return table(cols);
}

const Summary::shared_table& Summary::tableOfCols() const {
    // A table of other columns (OUTPUT read again) or of other draws is
    // replaced rather than served.
    if (!shared->filled || shared->kinds != cols || shared->values.n_rows != nParams()) {
        shared->values = table(cols, &shared->found);
        shared->kinds = cols;
        shared->filled = true;
    }
    return *shared;
}

std::vector<Summary::beyond> Summary::outOfRange() const {
    if (!names.empty() || draws.empty()) return {};
    for (const auto& d : draws) {
        if (d.is_empty()) return {};
    }
    if (cols.empty()) cols = default_cols();
    if (shared) return tableOfCols().found;
    std::vector<beyond> found;
    table(cols, &found);
    return found;
}

arma::mat Summary::table(const std::vector<column>& kinds, std::vector<beyond>* found) const {
    const arma::uword P = nParams();
    std::vector<arma::mat> parts(P);
    if (found) found->assign(P, beyond());
    parallelFor(P, threads, [&](std::size_t i) {
        const Summary one = rows(arma::span(i));
        const arma::mat J = one.values();
        // Each row writes its own entry only, so the findings, like the
        // table, do not depend on the threads.
        std::vector<beyond> mine(found ? 1 : 0);
        arma::mat row(1, 0);
        for (const auto& kind : kinds)
            row = arma::join_rows(row, one.compute(kind, J, found ? &mine : nullptr));
        parts[i] = std::move(row);
        if (found) (*found)[i] = std::move(mine.front());
    });
    arma::uword width = 0;
    for (const auto& kind : kinds) width += column_strs(kind).size();
    arma::mat out(P, width);
    for (arma::uword i = 0; i < P; ++i) out.row(i) = parts[i];
    return out;
}

std::vector<std::string> Summary::colNames() const {
    if (!names.empty()) return names;
    if (cols.empty()) cols = default_cols();
    std::vector<std::string> out;
    for (const auto& kind : cols) {
        for (auto& h : column_strs(kind)) out.push_back(std::move(h));
    }
    return out;
}

Summary Summary::rows(const arma::span& s) const {
    Summary out;
    for (const auto& d : draws) out.push_back(d(s, arma::span::all));
    if (names.empty()) {
        out.iterations = iterations;
    } else {
        out.names = names;
        out.iterations = 1;
    }
    return out;
}

bool Summary::hasEstimateCol() const {
    if (!names.empty()) return false;
    if (cols.empty()) cols = default_cols();
    return std::find(cols.begin(), cols.end(), C::estimate) != cols.end();
}

namespace {

// Applies an order statistic row by row. A row holding a NaN draw (a sampler
// that gave up, for instance) has no order, so its statistics are NaN; the
// other rows are computed as usual. The median of two middle draws of
// opposite signs beyond half the largest double overflows on the way: such
// a row is taken again at half its size, which is exact, and doubled back.
template <typename F>
arma::mat orderStatistic(const arma::mat& m, arma::uword width, F f) {
    arma::mat out;
    if (!m.has_nan()) {
        out = f(m);
    } else {
        out.set_size(m.n_rows, width);
        out.fill(kNaN);
        for (arma::uword i = 0; i < m.n_rows; ++i) {
            const arma::mat row = m.row(i);
            if (!row.has_nan()) out.row(i) = f(row);
        }
    }
    if (out.is_finite()) return out;
    for (arma::uword i = 0; i < m.n_rows && i < out.n_rows; ++i) {
        if (out.row(i).is_finite() || !m.row(i).is_finite()) continue;
        const arma::mat half = 0.5 * m.row(i);
        out.row(i) = 2.0 * f(half);
    }
    return out;
}

// A moment statistic of every row of m, one value per row, computed so that
// it does not overflow where its value is finite: a row whose squares would
// overflow (or vanish) is divided by its square scale first
// (chains/square_scale.hpp) and the row's result multiplied back by that
// scale to the given power (1 for a mean or a spread, 2 for a variance, 0 for
// a ratio). Rows that need no scale are passed to f as they are, so ordinary
// draws keep their figures to the last bit. A value that still exceeds the
// largest double, from draws that are all finite (the variance of draws near
// 1e300), cannot be computed: it is NaN unless keepOverflow asks for the
// infinity. With `found` (one entry per row), a row of finite draws whose
// value exceeds the largest double, or whose value is positive on the scaled
// draws but 0 once scaled back (the variance of distinct draws near 1e-300),
// gets `kind` in its list and its largest magnitude as its reach; the scan
// for the scale finds that magnitude anyway. O(R N) beside f for R rows of N
// draws.
template <typename F>
arma::vec scaledMoment(const arma::mat& m, int power, F f, bool keepOverflow = false,
                       std::vector<Summary::beyond>* found = nullptr, C kind = C::mean) {
    arma::vec largest(m.n_rows, arma::fill::zeros);
    std::vector<bool> finiteRow(m.n_rows, true);
    for (arma::uword c = 0; c < m.n_cols; ++c) {
        const double* x = m.colptr(c);
        for (arma::uword r = 0; r < m.n_rows; ++r) {
            const double a = std::fabs(x[r]);
            if (!std::isfinite(a)) {
                finiteRow[r] = false;
            } else if (a > largest[r]) {
                largest[r] = a;
            }
        }
    }
    arma::vec scales(m.n_rows);
    bool any = false;
    for (arma::uword r = 0; r < m.n_rows; ++r) {
        scales[r] = squareScale(largest[r]);
        any = any || scales[r] != 1.0;
    }
    arma::vec out = any ? arma::vec(f(arma::mat(m.each_col() / scales))) : arma::vec(f(m));
    for (arma::uword r = 0; r < out.n_elem; ++r) {
        const double onScaled = out[r];
        for (int k = 0; k < power; ++k) out[r] *= scales[r];
        if (found && r < found->size() && finiteRow[r]) {
            auto& row = (*found)[r];
            const bool above = std::isinf(out[r]);
            const bool below = out[r] == 0.0 && onScaled != 0.0 && std::isfinite(onScaled);
            if (above) row.above.push_back(kind);
            if (below) row.below.push_back(kind);
            if (above || below) row.reach = largest[r];
        }
        if (!keepOverflow && std::isinf(out[r]) && finiteRow[r]) out[r] = kNaN;
    }
    return out;
}

// Mean squared over the variance of every row, NaN for a row that does not
// vary (a fixed parameter, a threshold fixed at 0: it has no test rather than
// mu^2 / 0). The ratio is formed on the scaled rows, the same number as on
// the draws themselves; one that still overflows is left infinite when
// keepOverflow is set (its p-value is 0 all the same).
arma::vec waldStatistic(const arma::mat& m, bool keepOverflow, std::vector<Summary::beyond>* found = nullptr) {
    return scaledMoment(
        m, 0,
        [](const arma::mat& x) {
            const arma::vec mu = arma::mean(x, 1);
            const arma::vec v = arma::var(x, 0, 1);
            arma::vec w = (mu % mu) / v;
            for (arma::uword i = 0; i < w.n_elem; ++i)
                if (v[i] == 0.0) w[i] = kNaN;
            return w;
        },
        keepOverflow, found, C::wald);
}

// The standard deviation and the variance of every row (divisor n - 1).
arma::vec spread(const arma::mat& m, bool keepOverflow = false, std::vector<Summary::beyond>* found = nullptr) {
    return scaledMoment(
        m, 1, [](const arma::mat& x) { return arma::vec(arma::stddev(x, 0, 1)); }, keepOverflow, found, C::sd);
}

arma::vec varianceOf(const arma::mat& m, bool keepOverflow = false, std::vector<Summary::beyond>* found = nullptr) {
    return scaledMoment(
        m, 2, [](const arma::mat& x) { return arma::vec(arma::var(x, 0, 1)); }, keepOverflow, found, C::variance);
}

// The Monte Carlo error of the mean of every row: its standard deviation over
// the square root of its effective size, scaled as a whole, so that it is
// finite wherever it is (even where the spread alone exceeds the largest
// double).
arma::vec monteCarloError(const arma::mat& m, const arma::vec& effectiveSize, bool keepOverflow,
                          std::vector<Summary::beyond>* found = nullptr) {
    return scaledMoment(
        m, 1, [&](const arma::mat& x) { return arma::vec(arma::stddev(x, 0, 1) / arma::sqrt(effectiveSize)); },
        keepOverflow, found, C::mcmc_se);
}

// 1.4826 times the median absolute deviation from the median of every row.
// The distances of draws of both signs near the largest double overflow, so
// such rows are scaled like the moments.
arma::vec madSpread(const arma::mat& m, bool keepOverflow = false, std::vector<Summary::beyond>* found = nullptr) {
    return scaledMoment(
        m, 1,
        [](const arma::mat& x) {
            arma::vec out(x.n_rows);
            for (arma::uword i = 0; i < x.n_rows; ++i) {
                const arma::vec row = x.row(i).t();
                out[i] = 1.4826 * medianOf(arma::abs(row - medianOf(row)));
            }
            return out;
        },
        keepOverflow, found, C::mad_sd);
}

// The statistics of one kind that need only the joined draws; false for the
// kinds that need the chains and for values outside the table. `found`, when
// given, records what the moment columns could not hold.
bool plainColumns(const C kind, const arma::mat& J, arma::mat& out, std::vector<Summary::beyond>* found = nullptr) {
    switch (kind) {
        case C::mean:
            out = scaledMoment(J, 1, [](const arma::mat& x) { return arma::vec(arma::mean(x, 1)); });
            return true;
        case C::median:
        case C::estimate:
            out = orderStatistic(J, 1, [](const arma::mat& m) { return arma::mat(arma::median(m, 1)); });
            return true;
        case C::sd: out = spread(J, false, found); return true;
        case C::variance: out = varianceOf(J, false, found); return true;
        case C::mad_sd: out = madSpread(J, false, found); return true;
        case C::quartiles:
            out = orderStatistic(J, 3, [](const arma::mat& m) { return Summary::quantiles(m, arma::vec{0.25, 0.5, 0.75}); });
            return true;
        case C::interval99: out = Summary::quantile(J, 0.99); return true;
        case C::interval95: out = Summary::quantile(J, 0.95); return true;
        case C::interval50: out = Summary::quantile(J, 0.5); return true;
        case C::hpd99: out = Summary::hpd(J, 0.99); return true;
        case C::hpd95: out = Summary::hpd(J, 0.95); return true;
        case C::hpd50: out = Summary::hpd(J, 0.5); return true;
        case C::min:
            out = orderStatistic(J, 1, [](const arma::mat& m) { return arma::mat(arma::min(m, 1)); });
            return true;
        case C::max:
            out = orderStatistic(J, 1, [](const arma::mat& m) { return arma::mat(arma::max(m, 1)); });
            return true;
        case C::wald: out = waldStatistic(J, false, found); return true;
        case C::pvalue: out = Summary::pvalue(J); return true;
        default: return false;
    }
}

}  // namespace

arma::mat Summary::compute(const column& kind, const arma::mat& J) const { return compute(kind, J, nullptr); }

arma::mat Summary::compute(const column& kind, const arma::mat& J, std::vector<beyond>* found) const {
    arma::mat out;
    if (plainColumns(kind, J, out, found)) return out;
    switch (kind) {
        case C::psr: return psr();
        case C::n_eff: return splitChain ? ess_basic() : ess();
        case C::mcmc_se: return arma::mat(monteCarloError(J, ess(), false, found));
        case C::rhat: return rhat();
        case C::ess_bulk: return ess_bulk();
        case C::ess_tail: return ess_tail();
        default: throw error_debug("Failed to compute output.");
    }
}

arma::mat Summary::summarize(const arma::mat& m, const std::vector<column>& kinds) {
    arma::mat out(m.n_rows, 0);
    for (const auto& kind : kinds) {
        arma::mat part;
        if (kind == C::wald || kind == C::pvalue || !plainColumns(kind, m, part)) {
            throw error_debug("Summary not available.");
        }
        out = arma::join_rows(out, part);
    }
    return out;
}

arma::mat Summary::quantile(const arma::mat& m, const double& p) {
    const arma::vec probs = {0.5 - p / 2.0, 0.5 + p / 2.0};
    return orderStatistic(m, 2, [&](const arma::mat& x) { return quantiles(x, probs); });
}

arma::mat Summary::quantiles(const arma::mat& m, const arma::vec& probs) {
    const arma::uword n = m.n_cols;
    arma::mat out(m.n_rows, probs.n_elem);
    if (n == 0) return arma::mat(m.n_rows, 0);
    const double N = static_cast<double>(n);
    const double lowest = 0.5 / N;
    const double highest = (N - 0.5) / N;
    arma::rowvec sorted(n);
    for (arma::uword r = 0; r < m.n_rows; ++r) {
        // NaN has no place in an order: a row that holds one has no
        // quantiles, and the non-finite value then stops the chain that
        // drew it with its own message.
        if (m.row(r).has_nan()) {
            out.row(r).fill(arma::datum::nan);
            continue;
        }
        sorted = arma::sort(m.row(r));
        for (arma::uword i = 0; i < probs.n_elem; ++i) {
            const double p = probs[i];
            if (p < lowest) {
                out(r, i) = sorted[0];
            } else if (p > highest) {
                out(r, i) = sorted[n - 1];
            } else {
                const auto k = static_cast<arma::uword>(std::floor(N * p + 0.5));
                const double w = (p - (static_cast<double>(k) - 0.5) / N) * N;
                // At p = (N - 1/2) / N the rank N p + 1/2 is N itself and the
                // weight of the upper neighbour is 0: that neighbour would lie
                // one past the last draw, so the largest draw is taken whole.
                out(r, i) = k >= n ? sorted[n - 1] : (1.0 - w) * sorted[k - 1] + w * sorted[k];
            }
        }
    }
    return out;
}

arma::vec Summary::_hpd(const arma::vec& x, double p) {
    const arma::uword n = x.n_elem;
    if (n == 0 || x.has_nan()) return arma::vec{kNaN, kNaN};
    if (n == 1) return arma::vec{x[0], x[0]};
    // c draws are left outside the interval; at least one candidate window
    // (the whole range) is kept when n * min(p, 1 - p) rounds to 0.
    const double q = std::min(p, 1.0 - p);
    const arma::uword c = std::max<arma::uword>(1, static_cast<arma::uword>(std::round(n * q)));
    const arma::vec s = arma::sort(x);
    // Draws of both signs beyond half the largest double span more than it:
    // their windows are measured at half size, which orders them the same.
    const double f = std::isinf(s[n - 1] - s[0]) ? 0.5 : 1.0;
    arma::uword best = 0;
    double width = f * s[n - c] - f * s[0];
    for (arma::uword j = 1; j < c; ++j) {
        const double w = f * s[n - c + j] - f * s[j];
        if (w < width) {
            width = w;
            best = j;
        }
    }
    return arma::vec{s[best], s[best + n - c]};
}

arma::mat Summary::hpd(const arma::mat& m, const double& p) {
    arma::mat out(m.n_rows, 2);
    for (arma::uword i = 0; i < m.n_rows; ++i) {
        const arma::vec row = m.row(i).t();
        out.row(i) = _hpd(row, p).t();
    }
    return out;
}

arma::vec Summary::mad(const arma::mat& m) { return madSpread(m); }

arma::vec Summary::wald(const arma::mat& m) { return waldStatistic(m, false); }

arma::vec Summary::pvalue(const arma::mat& m) {
    arma::vec w = waldStatistic(m, true);
    // Upper tail of the chi-square with 1 degree of freedom: 1 - P(1/2, w/2).
    for (auto& v : w) {
        if (std::isnan(v)) continue;
        v = std::isinf(v) ? 0.0 : 1.0 - boost::math::gamma_p(0.5, v / 2.0);
    }
    return w;
}

// ---------------------------------------------------------------------------
// Convergence diagnostics

std::uint64_t Summary::minDraws() const {
    std::uint64_t n = std::numeric_limits<std::uint64_t>::max();
    for (const auto& d : draws) n = std::min<std::uint64_t>(n, d.n_cols);
    return draws.empty() ? 0 : n;
}

arma::uword Summary::nParams() const { return draws.empty() ? 0 : draws.front().n_rows; }

std::vector<arma::mat> Summary::equalChains() const {
    // The post-burn-in share-out gives the first chains one draw more; every
    // pooled, split or autocorrelated computation needs one common length.
    const std::uint64_t n = minDraws();
    std::vector<arma::mat> out;
    out.reserve(draws.size());
    for (const auto& d : draws) out.push_back(d.head_cols(n).t());
    return out;
}

std::vector<arma::mat> Summary::_split_chains(const std::vector<arma::mat>& chains) {
    return convergence::transpose(convergence::split(convergence::transpose(chains)));
}

std::vector<arma::mat> Summary::_fold_draws(const std::vector<arma::mat>& chains) {
    return convergence::transpose(convergence::fold(convergence::transpose(chains)));
}

std::vector<arma::mat> Summary::_z_scale(const std::vector<arma::mat>& chains) {
    return convergence::transpose(convergence::zScale(convergence::transpose(chains)));
}

arma::vec Summary::_basic_rhat(const std::vector<arma::mat>& chains) {
    return convergence::basicRhat(convergence::transpose(chains));
}

arma::vec Summary::_autocov(arma::vec x) { return convergence::autocov(x); }

arma::vec Summary::_basic_ess(const std::vector<arma::mat>& chains) {
    return convergence::basicEss(convergence::transpose(chains));
}

arma::vec Summary::psr() const {
    if (draws.empty()) throw error_debug("No data to compute psr!");
    if (minDraws() < 2) return nanColumn(nParams());
    const auto chains = equalChains();
    if (chains.size() == 1 || splitChain) return convergence::basicRhat(convergence::split(chains));
    return convergence::basicRhat(chains);
}

arma::vec Summary::psr(const std::uint64_t& n) const {
    if (draws.empty()) throw error_debug("No data to compute psr!");
    // Windows of iterations counted from 1, as draws x parameters; a window is
    // cut where a chain ends.
    auto window = [](const arma::mat& c, std::uint64_t first, std::uint64_t last) {
        last = std::min<std::uint64_t>(last, c.n_cols);
        if (first > last) return arma::mat(0, c.n_rows);
        return arma::mat(c.cols(first - 1, last - 1).t());
    };
    std::vector<arma::mat> windows;
    if (draws.size() == 1 || splitChain) {
        const std::uint64_t q = n / 4;
        for (const auto& c : draws) {
            windows.push_back(window(c, 2 * q + 1, 3 * q));
            windows.push_back(window(c, 3 * q + 1, 4 * q));
        }
    } else {
        const std::uint64_t q = n / 2;
        for (const auto& c : draws) windows.push_back(window(c, q + 1, 2 * q));
    }
    return convergence::basicRhat(windows);
}

namespace {

// The larger of the bulk and the tail (folded) rank-normalised split Rhat of
// draws x parameters chains: the bulk value when it is greater, the tail
// value otherwise.
arma::vec rankRhat(const std::vector<arma::mat>& chains) {
    using namespace convergence;
    const arma::vec bulk = basicRhat(zScale(split(chains)));
    const arma::vec tail = basicRhat(zScale(split(fold(chains))));
    if (bulk.n_elem != tail.n_elem) return bulk;
    arma::vec out(bulk.n_elem);
    for (arma::uword i = 0; i < bulk.n_elem; ++i) out[i] = bulk[i] > tail[i] ? bulk[i] : tail[i];
    return out;
}

}  // namespace

arma::vec Summary::rhat() const {
    if (draws.empty()) throw error_debug("No data to compute Rhat!");
    if (minDraws() <= 3) return nanColumn(nParams());
    return rankRhat(equalChains());
}

arma::vec Summary::rhat(const std::uint64_t& n) const {
    if (draws.empty()) throw error_debug("No data to compute Rhat!");
    // Iterations floor(n/2) + 1 .. 2 floor(n/2) of every chain, cut to one length.
    const std::uint64_t h = n / 2;
    std::uint64_t last = 2 * h;
    for (const auto& c : draws) last = std::min<std::uint64_t>(last, c.n_cols);
    std::vector<arma::mat> pieces;
    for (const auto& c : draws) {
        pieces.push_back(h + 1 > last ? arma::mat(0, c.n_rows) : arma::mat(c.cols(h, last - 1).t()));
    }
    return rankRhat(pieces);
}

arma::mat Summary::psrMatrix() const {
    const std::uint64_t K = interval == 0 ? 0 : iterations / interval;
    if (K == 0 || draws.empty()) return arma::mat();
    arma::mat out(K, nParams(), arma::fill::value(kNaN));
    parallelFor(K, threads, [&](std::size_t k) {
        const arma::vec v = psr((k + 1) * interval);
        if (v.n_elem == out.n_cols) out.row(k) = v.t();
    });
    return out;
}

arma::mat Summary::rhatMatrix() const {
    const std::uint64_t K = interval == 0 ? 0 : iterations / interval;
    if (K == 0 || draws.empty()) return arma::mat();
    arma::mat out(K, nParams(), arma::fill::value(kNaN));
    parallelFor(K, threads, [&](std::size_t k) {
        const arma::vec v = rhat((k + 1) * interval);
        if (v.n_elem == out.n_cols) out.row(k) = v.t();
    });
    return out;
}

arma::vec Summary::ess() const {
    if (draws.empty()) throw error_debug("No data to compute ESS!");
    if (minDraws() > 2) return convergence::basicEss(equalChains());
    return nanColumn(nParams());
}

arma::vec Summary::ess_basic() const {
    if (draws.empty()) throw error_debug("No data to compute ESS!");
    if (minDraws() > 3) return convergence::basicEss(convergence::split(equalChains()));
    return nanColumn(nParams());
}

arma::vec Summary::ess_bulk() const {
    if (draws.empty()) throw error_debug("No data to compute ESS!");
    if (minDraws() > 3) return convergence::basicEss(convergence::zScale(convergence::split(equalChains())));
    return nanColumn(nParams());
}

arma::vec Summary::_ess_quantile(const double& p) const {
    return convergence::basicEss(convergence::split(convergence::quantileIndicators(equalChains(), p)));
}

arma::vec Summary::ess_tail() const {
    if (draws.empty()) throw error_debug("No data to compute ESS!");
    if (minDraws() <= 3) return nanColumn(nParams());
    const auto chains = equalChains();
    using namespace convergence;
    const arma::vec lower = basicEss(split(quantileIndicators(chains, 0.05)));
    const arma::vec upper = basicEss(split(quantileIndicators(chains, 0.95)));
    arma::vec out(lower.n_elem);
    for (arma::uword i = 0; i < out.n_elem; ++i) out[i] = lower[i] < upper[i] ? lower[i] : upper[i];
    return out;
}

arma::vec Summary::mcmc_se(const arma::mat& J) const { return monteCarloError(J, ess(), false); }

std::vector<bool> Summary::overflows(const column& kind) const {
    std::vector<bool> out(nParams(), false);
    if (kind != C::sd && kind != C::variance && kind != C::mad_sd && kind != C::wald && kind != C::mcmc_se)
        return out;
    std::vector<beyond> found;
    table({kind}, &found);
    for (std::size_t r = 0; r < out.size() && r < found.size(); ++r) out[r] = !found[r].above.empty();
    return out;
}

// ---------------------------------------------------------------------------
// Burn-in convergence table

namespace {

const char* kTableTitle = "\nBURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:\n\n";
const char* kSplitNote =
    "  NOTE: Split chain PSR is being used. This splits each chain's\n"
    "        iterations to create twice as many chains.";
const char* kRankNoteOne =
    "  NOTE: Rank-normalized Rhat (Vehtari et al., 2021) is being used.\n"
    "        This applies rank normalization and chain folding for robust\n"
    "        convergence detection.";
const char* kRankNoteAll =
    "  NOTE: Rank-normalized Rhat (Vehtari et al., 2021) is being used.\n"
    "        This applies rank normalization and chain folding for robust\n"
    "        convergence detection across all chains.";

// The highest value of a diagnostic column and its 1-based parameter number:
// a running maximum from -inf that only a strictly greater value replaces, so
// NaN never wins and ties go to the lower number. An empty column (no chain
// long enough at this step) gives NaN and parameter 1.
std::pair<double, int> highest(const arma::vec& v) {
    if (v.is_empty()) return {kNaN, 1};
    double best = -std::numeric_limits<double>::infinity();
    int at = 0;
    for (arma::uword i = 0; i < v.n_elem; ++i) {
        if (v[i] > best) {
            best = v[i];
            at = static_cast<int>(i);
        }
    }
    if (best == -std::numeric_limits<double>::infinity()) return {v[0], 1};
    return {best, at + 1};
}

}  // namespace

void Summary::printTable(FILE* f, bool useRhatTable) const {
    const std::uint64_t K = (interval == 0 || draws.empty()) ? 0 : iterations / interval;
    std::fprintf(f, "%s", kTableTitle);
    if (K == 0) {
        std::fprintf(f, "%s\n",
                     useRhatTable ? "  Requires at least 100 burn-in iterations for Rhat to be computed."
                                  : "  Requires at least 100 burn-in iterations for PSR to be computed.");
    } else if (draws.size() == 1) {
        if (useRhatTable) std::fprintf(f, "%s\n\n", kRankNoteOne);
        std::fprintf(f, "%-40s   %-11s   %11s  \n", "  Comparing iterations within 1 chain",
                     useRhatTable ? "Highest Rhat" : "Highest PSR", " Param #");
        const arma::mat steps = useRhatTable ? rhatMatrix() : psrMatrix();
        for (std::uint64_t k = 1; k <= K; ++k) {
            const std::uint64_t end = k * interval;
            const std::uint64_t start = end / 2 + 1;
            const auto [value, param] = highest(steps.row(k - 1).t());
            std::fprintf(f, "  %6i to %-6i with %6i to %-6i   %11.3f   %11i  \n", static_cast<int>(start),
                         static_cast<int>(start + end / 4 - 1), static_cast<int>(start + end / 4),
                         static_cast<int>(end), value, param);
        }
    } else {
        if (useRhatTable) {
            std::fprintf(f, "%s\n\n", kRankNoteAll);
        } else if (splitChain) {
            std::fprintf(f, "%s\n\n", kSplitNote);
        }
        const std::string heading = "  Comparing iterations across " + std::to_string(draws.size()) + " chains";
        if (useRhatTable) {
            std::fprintf(f, "%-40s   %-12s   %11s  \n", heading.c_str(), "Highest Rhat", "Parameter #");
        } else {
            std::fprintf(f, "%-40s   %-11s   %11s  \n", heading.c_str(), "Highest PSR", "Parameter #");
        }
        const arma::mat steps = useRhatTable ? rhatMatrix() : psrMatrix();
        for (std::uint64_t k = 1; k <= K; ++k) {
            const std::uint64_t end = k * interval;
            const std::uint64_t start = end / 2 + 1;
            const auto [value, param] = highest(steps.row(k - 1).t());
            std::fprintf(f, "%21s  %6i to %-6i    %11.3f   %11i  \n", "", static_cast<int>(start),
                         static_cast<int>(end), value, param);
        }
    }
    std::fprintf(f, "\n");
    std::fflush(f);
}

namespace {

// The value with three decimals, as the tables print it.
std::string threeDecimals(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", x);
    return text;
}

// The parameter's number, and its description on a line of its own, ending
// the sentence (a description that ends with "." ends it already).
std::string parameterText(int number, const std::vector<std::string>& labels) {
    const std::string text = "parameter " + std::to_string(number);
    const auto at = static_cast<std::size_t>(number - 1);
    if (at >= labels.size() || labels[at].empty()) return text + ".";
    return text + ",\n         " + labels[at] + (labels[at].back() == '.' ? "" : ".");
}

// Whether the chains sit apart on one parameter over iterations h + 1 to
// last of the burn-in (the window of the last comparison): two chains whose
// central 80% intervals do not overlap and that differ as below. Then the lines that give each
// chain's median and what helps where a chain sits in another mode;
// otherwise nothing. O(C N log N) for C chains of N draws in the window.
std::string chainsApart(const Summary& burn, std::uint64_t end, int param) {
    if (burn.draws.size() < 2 || param < 1) return "";
    const std::uint64_t h = end / 2;
    std::uint64_t last = 2 * h;
    for (const auto& c : burn.draws) last = std::min<std::uint64_t>(last, c.n_cols);
    const auto row = static_cast<arma::uword>(param - 1);
    if (h + 1 > last) return "";
    std::vector<arma::vec> bands;
    for (const auto& c : burn.draws) {
        if (row >= c.n_rows) return "";
        const arma::rowvec window = c.row(row).cols(h, last - 1);
        if (!window.is_finite()) return "";
        bands.push_back(arma::quantile(window, arma::vec{0.1, 0.5, 0.9}).t());
    }
    // Apart in the way of another mode, not of chains that only move slowly
    // (those drift at a like pace, on one side of 0): one chain's spread at
    // least five times the other's (a variance collapsed towards 0 takes
    // what depends on it with it), or medians of opposite signs (loadings
    // that changed sign).
    bool apart = false;
    for (std::size_t a = 0; a < bands.size(); ++a)
        for (std::size_t b = 0; b < bands.size(); ++b) {
            if (!(bands[a](2) < bands[b](0))) continue;
            const double wa = bands[a](2) - bands[a](0), wb = bands[b](2) - bands[b](0);
            if (wa >= 5.0 * wb || wb >= 5.0 * wa || bands[a](1) * bands[b](1) < 0.0) apart = true;
        }
    if (!apart) return "";
    std::string medians;
    for (std::size_t c = 0; c < bands.size(); ++c) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f", bands[c](1));
        medians += (c == 0 ? "" : c + 1 == bands.size() ? " and chain " : ", chain ") +
                   std::string(c == 0 ? "chain " : "") + std::to_string(c + 1) + " " + text;
    }
    return "\n         The chains sit apart on this parameter: its medians over burn-in\n         iterations " +
           std::to_string(h + 1) + " to " + std::to_string(last) + " are " + medians +
           ".\n         A chain that stays apart may sit in another mode of the posterior,\n"
           "         which a longer run does not leave (in a factor model: a factor\n"
           "         variance near 0 with loadings of the other sign). Then try another\n"
           "         seed (SEED), the same start for every chain with\n"
           "         'OPTIONS: norandomstarts;', or start values near the other chains'.";
}

// Per summarised row, whether its draws over all chains lie within a
// relative 1e-12 of each other: a fixed quantity, whatever rounding its
// recomputation leaves. O(R N) for R rows of N draws.
std::vector<bool> fixedRows(const Summary& post) {
    constexpr double relativeSpread = 1e-12;
    const arma::uword rows = post.draws.front().n_rows;
    std::vector<bool> fixed(rows, false);
    for (arma::uword r = 0; r < rows; ++r) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto& c : post.draws) {
            if (r >= c.n_rows || c.n_cols == 0) continue;
            lo = std::min(lo, c.row(r).min());
            hi = std::max(hi, c.row(r).max());
        }
        fixed[r] = std::isfinite(lo) && std::isfinite(hi) &&
                   hi - lo <= relativeSpread * std::max(std::fabs(lo), std::fabs(hi));
    }
    return fixed;
}

}  // namespace

std::vector<std::string> convergenceWarnings(const Summary& burn, const Summary& post,
                                             const std::vector<std::string>& labels,
                                             const std::vector<std::string>& advice) {
    std::vector<std::string> out;
    // The lines that follow a warning naming parameter number, where advice
    // has some; a text that the warning before already ends with is not
    // repeated.
    std::string given;
    auto adviceOf = [&advice, &given](int number) {
        const auto at = static_cast<std::size_t>(number - 1);
        if (number < 1 || at >= advice.size() || advice[at].empty() || advice[at] == given) return std::string();
        given = advice[at];
        return "\n         " + given;
    };
    constexpr double kHighestConverged = 1.1;
    constexpr double kLowestEffectiveSize = 100.0;

    const std::uint64_t K =
        (Summary::interval == 0 || burn.draws.empty()) ? 0 : burn.iterations / Summary::interval;
    if (K == 0 && Summary::interval > 0) {
        // The table of the report says so too, but only when it is asked for.
        const char* name = Summary::useRhat ? "Rhat" : "PSR";
        out.push_back("WARNING: The burn-in convergence check (" + std::string(name) +
                      ") was not computed: it needs\n         at least " + std::to_string(Summary::interval) +
                      " burn-in iterations, and the run has " + std::to_string(burn.iterations) +
                      ".\n         Use a burn-in (BURN) of at least " + std::to_string(Summary::interval) +
                      " iterations.");
    }
    if (K > 0) {
        const std::uint64_t end = K * Summary::interval;
        const auto [value, param] = highest(Summary::useRhat ? burn.rhat(end) : burn.psr(end));
        if (value > kHighestConverged) {
            const char* name = Summary::useRhat ? "Rhat" : "PSR";
            out.push_back("WARNING: The chains may not have converged: the highest " + std::string(name) +
                          " of the last\n         burn-in comparison exceeds 1.1.\n         Highest: " +
                          threeDecimals(value) + " for " + parameterText(param, labels) +
                          "\n         Use a longer burn-in (BURN) and more iterations (ITERATIONS)." +
                          chainsApart(burn, end, param) + adviceOf(param));
        }
    }

    if (!post.draws.empty() && post.draws.front().n_rows > 0) {
        const arma::vec ess = post.table({Summary::n_eff});
        double lowest = std::numeric_limits<double>::infinity();
        int at = 0;
        // Ties go to the lower number; a parameter that never varies has no
        // effective size and takes no part. Nor does a fixed one, whose draws
        // differ by rounding only (a fixed correlation recomputed from the
        // covariance matrix it sits in): the effective size of that noise
        // says nothing about the sampler.
        const std::vector<bool> fixed = fixedRows(post);
        for (arma::uword i = 0; i < ess.n_elem; ++i) {
            if (i < fixed.size() && fixed[i]) continue;
            if (std::isfinite(ess[i]) && ess[i] < lowest) {
                lowest = ess[i];
                at = static_cast<int>(i) + 1;
            }
        }
        if (at > 0 && lowest < kLowestEffectiveSize)
            out.push_back("WARNING: The effective sample size after burn-in is below 100.\n         Lowest: " +
                          threeDecimals(lowest) + " for " + parameterText(at, labels) +
                          "\n         Use more iterations (ITERATIONS) and a longer burn-in (BURN)." +
                          adviceOf(at));
    }
    return out;
}

namespace {

// The distinct headers of `kinds` in their order, joined "A", "A and B",
// "A, B and C".
std::string headerList(const std::vector<Summary::column>& kinds, bool& plural) {
    std::vector<std::string> headers;
    for (const auto kind : kinds) {
        const std::string header = Summary::column_strs(kind).front();
        if (std::find(headers.begin(), headers.end(), header) == headers.end()) headers.push_back(header);
    }
    plural = headers.size() > 1;
    std::string out = headers.empty() ? "" : headers.front();
    for (std::size_t k = 1; k < headers.size(); ++k) out += (k + 1 == headers.size() ? " and " : ", ") + headers[k];
    return out;
}

}  // namespace

std::vector<std::string> overflowWarnings(const Summary& post, const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    if (post.draws.empty() || post.draws.front().n_rows == 0 || !post.names.empty()) return out;
    // What the table's moment columns found, per parameter, in table order:
    // the table the report prints, so nothing is computed twice.
    const std::vector<Summary::beyond> found = post.outOfRange();
    for (std::size_t r = 0; r < found.size(); ++r) {
        const auto& f = found[r];
        if (f.above.empty() && f.below.empty()) continue;
        std::string who = "parameter " + std::to_string(r + 1);
        if (r < labels.size() && !labels[r].empty()) who += ",\n         " + labels[r] + ",";
        char reach[64];
        std::snprintf(reach, sizeof reach, "%.1e", f.reach);
        // One warning for the columns past the largest double, one for those
        // below the smallest positive one.
        const auto warn = [&](const std::vector<Summary::column>& kinds, const char* size, const char* oneLies,
                              const char* manyLie, const char* bound, const char* shown) {
            if (kinds.empty()) return;
            bool plural = false;
            const std::string columns = headerList(kinds, plural);
            out.push_back("WARNING: The " + columns + " of " + who + "\n         " + (plural ? "are" : "is") +
                          " too " + size + " to compute: its draws reach about " + reach + ",\n         and " +
                          (plural ? manyLie : oneLies) + bound + (plural ? "their cells show" : "its cell shows") +
                          shown + ".\n         The other columns summarise the draws as usual.");
        };
        warn(f.above, "large", "it exceeds", "they exceed", " the largest double: ", " nan or ---");
        warn(f.below, "small", "it lies", "they lie", " below the smallest positive double: ", " 0");
    }
    return out;
}

void Summary::printPSR(FILE* f) const { printTable(f, false); }

void Summary::printRhat(FILE* f) const { printTable(f, true); }

void Summary::printBurnTable(FILE* f, bool labelsListed) const {
    printTable(f, useRhat);
    const std::uint64_t K = (interval == 0 || draws.empty()) ? 0 : iterations / interval;
    if (K == 0 || labelsListed) return;
    std::fprintf(f, "  NOTE: To see which parameter each number stands for, list the\n"
                    "        parameter labels with 'OPTIONS: labels;'.\n\n");
    std::fflush(f);
}

void Summary::printHeader(FILE* f, const std::uint64_t& n, bool useRhatTable) const {
    const std::uint64_t K = interval == 0 ? 0 : iterations / interval;
    const std::uint64_t shown = std::min(n, K);
    if (draws.size() == 1) {
        std::fprintf(f, "%-40s\n", "       Comparing iterations within 1 chain");
        for (std::uint64_t r = 1; r <= shown; ++r) {
            const std::uint64_t k = K - shown + r;
            const std::uint64_t end = k * interval;
            const std::uint64_t start = end / 2 + 1;
            std::fprintf(f, "  [%i]  %6i to %-6i with %6i to %-6i\n", static_cast<int>(r), static_cast<int>(start),
                         static_cast<int>(start + end / 4 - 1), static_cast<int>(start + end / 4),
                         static_cast<int>(end));
        }
    } else {
        if (useRhatTable) {
            std::fprintf(f, "%s\n\n", kRankNoteAll);
        } else if (splitChain) {
            std::fprintf(f, "%s\n\n", kSplitNote);
        }
        const std::string heading = "  Comparing iterations across " + std::to_string(draws.size()) + " chains";
        std::fprintf(f, "%-40s\n", heading.c_str());
        for (std::uint64_t r = 1; r <= shown; ++r) {
            const std::uint64_t k = K - shown + r;
            const std::uint64_t end = k * interval;
            const std::uint64_t start = end / 2 + 1;
            std::fprintf(f, "%18s[%i]  %6i to %-6i\n", "", static_cast<int>(r), static_cast<int>(start),
                         static_cast<int>(end));
        }
    }
    std::fflush(f);
}

void Summary::printPSRHeader(FILE* f, const std::uint64_t& n) const { printHeader(f, n, false); }

void Summary::printRhatHeader(FILE* f, const std::uint64_t& n) const { printHeader(f, n, true); }

void Summary::savePSR(const std::string& path, const bool& scientific) const {
    savePSR(path, delimeter(path), scientific);
}

void Summary::savePSR(const std::string& path, const std::string& format, const bool& scientific) const {
    // The Rhat matrix is saved whichever diagnostic the printed table showed;
    // a burn-in shorter than one comparison has none, and no file is written.
    const arma::mat table = rhatMatrix();
    if (table.is_empty()) return;
    save_matrix(table, path, format, "", arma::datum::nan, scientific);
}

}  // namespace telvo
