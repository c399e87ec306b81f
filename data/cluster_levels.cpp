#include "data/cluster_levels.hpp"

#include <algorithm>
#include <cmath>

#include "app/error.hpp"

namespace telvo {

namespace {

// The rows of one identifier column grouped into clusters: cluster[r] is the
// position of row r's identifier value among the distinct values.
struct Clustering {
    std::vector<arma::uword> cluster;
    arma::uword count = 0;
};

Clustering clustersOf(const arma::vec& ids) {
    const arma::vec values = arma::unique(ids);
    Clustering c;
    c.count = values.n_elem;
    c.cluster.resize(ids.n_elem);
    for (arma::uword r = 0; r < ids.n_elem; ++r) {
        const double* hit = std::lower_bound(values.begin(), values.end(), ids(r));
        c.cluster[r] = static_cast<arma::uword>(hit - values.begin());
    }
    return c;
}

// Per cluster of one identifier, what the finite values of a column do. A
// sample standard deviation of exactly 0 means that all values are equal, which
// is what is tested, free of rounding in the variance.
struct ClusterSpread {
    bool hasFinite = false;
    bool varies = false;
    bool hasNonFinite = false;
    double first = 0.0;
};

std::vector<ClusterSpread> spreads(const double* column, arma::uword nRows, const Clustering& c) {
    std::vector<ClusterSpread> result(c.count);
    for (arma::uword r = 0; r < nRows; ++r) {
        ClusterSpread& s = result[c.cluster[r]];
        const double value = column[r];
        if (!std::isfinite(value)) {
            s.hasNonFinite = true;
        } else if (!s.hasFinite) {
            s.hasFinite = true;
            s.first = value;
        } else if (value != s.first) {
            s.varies = true;
        }
    }
    return result;
}

}  // namespace

std::vector<std::int32_t> determineNLevels(const arma::mat& X,
                                           const std::vector<std::uint32_t>& identifiers) {
    const auto q = static_cast<std::int32_t>(identifiers.size());

    // Identifiers with more clusters belong to lower levels.
    std::vector<std::pair<std::uint32_t, Clustering>> ids;
    for (std::uint32_t column : identifiers) ids.emplace_back(column, clustersOf(X.col(column)));
    std::stable_sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
        return a.second.count > b.second.count;
    });
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i].second.count == ids[i - 1].second.count)
            throw telvo::error(
                "ERROR: The identifier variables have the same number of unique clusters.\n"
                "       This is indicative of a cross-classified data set.\n"
                "       Cross-classified data is not supported.");

    // Every cluster of a finer identifier lies inside one cluster of each coarser one.
    for (std::int32_t u = q - 1; u >= 1; --u) {
        const double* coarse = X.colptr(ids[u].first);
        for (std::int32_t x = u - 1; x >= 0; --x) {
            const std::vector<ClusterSpread> s = spreads(coarse, X.n_rows, ids[x].second);
            for (const ClusterSpread& cluster : s)
                if (cluster.varies)
                    throw telvo::error(
                        "ERROR: The identifiers are not fully nested within each other.\n"
                        "       This results in a cross-classified data structure.\n"
                        "       Cross-classified data is not supported.");
        }
    }

    // From the coarsest identifier to the finest, the first one within whose
    // clusters the column is constant gives its level. A column constant where
    // observed but missing in part of a cluster is marked -1; a finer identifier
    // that finds it constant in every cluster still gives it that finer level.
    std::vector<std::int32_t> levels(X.n_cols, q);
    for (arma::uword c = 0; c < X.n_cols; ++c) {
        for (std::int32_t j = q - 1; j >= 0; --j) {
            const std::vector<ClusterSpread> s = spreads(X.colptr(c), X.n_rows, ids[j].second);
            bool anyIncomplete = false;
            bool anyVaries = false;
            for (const ClusterSpread& cluster : s) {
                if (cluster.varies)
                    anyVaries = true;
                else if (cluster.hasFinite && cluster.hasNonFinite)
                    anyIncomplete = true;
            }
            if (anyIncomplete) {
                if (!anyVaries) levels[c] = -1;
                continue;
            }
            if (!anyVaries) {
                levels[c] = q - 1 - j;
                break;
            }
        }
    }
    return levels;
}

std::ostream& operator<<(std::ostream& out, const std::vector<arma::Col<unsigned long long>>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        out << "  [" << i << "] = [matrix size: " << list[i].n_rows << "x" << list[i].n_cols << "]"
            << std::endl;
        if (!list[i].is_empty()) {
            out << std::endl;
            list[i].print(out);
            out << std::endl;
        }
    }
    return out;
}

}  // namespace telvo
