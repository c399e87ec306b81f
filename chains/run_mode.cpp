/*
 * Tallies, for each nominal column, a row by category matrix of how often each category occurred,
 * and replaces values by the most frequent one. The matrices are sized by the first data set or
 * copied from the first non-empty accumulator merged in; later additions must match their size.
 * counts[i] belongs to entry i of info's columns and categories, so these must stay in step.
 */
#include "chains/run_mode.hpp"

#include "app/error.hpp"

namespace telvo {

RunMode::RunMode(const NominalImpInfo& nominal) : info(nominal) {}

RunMode& RunMode::operator+=(const arma::mat& data) {
    // Only entries that have both a column and a category list are counted.
    const std::size_t n = std::min(info.columns.size(), info.categories.size());
    if (n == 0) return *this;
    if (counts.empty()) {
        for (std::size_t i = 0; i < n; ++i) counts.emplace_back(data.n_rows, info.categories[i].n_elem, arma::fill::zeros);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const arma::uword c = info.columns[i];
        if (c >= data.n_cols || counts[i].n_rows != data.n_rows) throw error_debug("Does not match.");
        const arma::vec& categories = info.categories[i];
        for (arma::uword k = 0; k < categories.n_elem; ++k) {
            const double v = categories[k];
            for (arma::uword r = 0; r < data.n_rows; ++r) {
                // The match is exact, so the data must hold the very category values stored in
                // info.
                if (data(r, c) == v) counts[i](r, k) += 1.0;
            }
        }
    }
    return *this;
}

RunMode& RunMode::operator+=(const RunMode& other) {
    if (other.counts.empty()) return *this;
    if (counts.empty()) {
        // applyTo looks up columns and categories through info, so it must travel with the counts.
        info = other.info;
        counts = other.counts;
        return *this;
    }
    if (counts.size() != other.counts.size()) throw error_debug("Does not match.");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (arma::size(counts[i]) != arma::size(other.counts[i])) throw error_debug("Does not match.");
        counts[i] += other.counts[i];
    }
    return *this;
}

arma::mat RunMode::applyTo(arma::mat data) const {
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const arma::uword c = info.columns[i];
        if (c >= data.n_cols) continue;
        const arma::mat& n = counts[i];
        const arma::vec& categories = info.categories[i];
        const arma::uword rows = std::min<arma::uword>(data.n_rows, n.n_rows);
        for (arma::uword r = 0; r < rows; ++r) {
            arma::uword best = 0;
            double total = 0.0;
            for (arma::uword k = 0; k < n.n_cols; ++k) {
                total += n(r, k);
                // The strict comparison keeps the earlier category on a tie: counts 2, 3, 3 give
                // index 1.
                if (n(r, k) > n(r, best)) best = k;
            }
            // With a zero total, best is still 0 without any evidence for that category, so the
            // value stays.
            if (total > 0.0) data(r, c) = categories[best];
        }
    }
    return data;
}

}  // namespace telvo
