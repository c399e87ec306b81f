#include "sem/cluster.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace telvo::sem::estimator {

namespace {

// An empty view. Taken from a one-element column, because a view into a
// column without storage would bind a reference to a null pointer.
const arma::subview_col<arma::uword> emptyView() {
    static const arma::uvec one(1, arma::fill::zeros);
    return one.head(0);
}

}  // namespace

cluster::selector::selector(const arma::vec& ids, const arma::vec& values) {
    // One pass over the identifiers: each is looked up among the values and
    // counted, then a second pass writes the members of every value at its
    // running offset, so members stay ascending. O(N + J) instead of a scan
    // of all N identifiers per cluster. A value given twice owns the same
    // members twice; NaN matches nothing.
    std::unordered_map<double, std::uint32_t> firstOf;
    firstOf.reserve(values.n_elem);
    std::vector<std::uint32_t> distinctOf(values.n_elem);
    std::uint32_t distinct = 0;
    for (arma::uword k = 0; k < values.n_elem; ++k) {
        const auto inserted = firstOf.emplace(values[k], distinct);
        distinctOf[k] = inserted.first->second;
        if (inserted.second) ++distinct;
    }
    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> slotOf(ids.n_elem, none);
    std::vector<std::uint32_t> found(distinct, 0);
    for (arma::uword i = 0; i < ids.n_elem; ++i) {
        const auto it = firstOf.find(ids[i]);
        if (it == firstOf.end()) continue;
        slotOf[i] = it->second;
        ++found[it->second];
    }
    std::vector<std::uint32_t> offset(distinct, 0);
    std::uint32_t total = 0;
    for (std::uint32_t d = 0; d < distinct; ++d) {
        offset[d] = total;
        total += found[d];
    }
    std::vector<arma::uword> byValue(total);
    for (arma::uword i = 0; i < ids.n_elem; ++i)
        if (slotOf[i] != none) byValue[offset[slotOf[i]]++] = i;

    start.reserve(values.n_elem);
    count.reserve(values.n_elem);
    if (distinct == values.n_elem) {
        // Distinct values: the members are already in the order of `values`.
        std::uint32_t at = 0;
        for (arma::uword k = 0; k < values.n_elem; ++k) {
            start.push_back(static_cast<std::int32_t>(at));
            count.push_back(static_cast<std::int32_t>(found[k]));
            at += found[k];
        }
        members = std::make_shared<arma::uvec>(byValue);
        return;
    }
    std::vector<arma::uword> out;
    out.reserve(total);
    for (arma::uword k = 0; k < values.n_elem; ++k) {
        const std::uint32_t d = distinctOf[k];
        const std::uint32_t first = offset[d] - found[d];
        start.push_back(static_cast<std::int32_t>(out.size()));
        count.push_back(static_cast<std::int32_t>(found[d]));
        out.insert(out.end(), byValue.begin() + first, byValue.begin() + first + found[d]);
    }
    members = std::make_shared<arma::uvec>(out);
}

const arma::subview_col<arma::uword> cluster::selector::operator[](const arma::uword& k) const {
    if (count[k] == 0) return emptyView();
    return members->subvec(static_cast<arma::uword>(start[k]),
                           arma::size(static_cast<arma::uword>(count[k]), 1));
}

cluster::iselector::iselector(const selector& s) {
    clusters = static_cast<std::int32_t>(s.count.size());
    for (const std::int32_t n : s.count) maxSize = std::max(maxSize, static_cast<std::uint32_t>(n));
    table = std::make_shared<arma::uvec>(static_cast<arma::uword>(maxSize) * clusters);
    const arma::uvec& m = *s.members;
    for (std::uint32_t j = 0; j < maxSize; ++j) {
        for (std::int32_t l = 0; l < clusters; ++l) {
            const std::int32_t position = std::min<std::int32_t>(static_cast<std::int32_t>(j), s.count[l] - 1);
            (*table)[static_cast<arma::uword>(j) * clusters + l] = m[s.start[l] + position];
        }
    }
}

const arma::subview_col<arma::uword> cluster::sel(const int& step, const int& k) const {
    return (*selectors[step])[static_cast<arma::uword>(k)];
}

std::uint32_t cluster::sel(const int& step, const int& j, const int& k) const {
    const selector& s = *selectors[step];
    return static_cast<std::uint32_t>((*s.members)[s.start[k] + j]);
}

const arma::subview_col<arma::uword> cluster::sel_(const int& step, const int& j) const {
    const iselector& s = *iselectors[step];
    const arma::uword n = static_cast<arma::uword>(s.clusters);
    if (n == 0) return emptyView();
    return s.table->subvec(static_cast<arma::uword>(j) * n, arma::size(n, 1));
}

arma::uvec cluster::lacking(const int& step, const int& j) const {
    const std::vector<std::int32_t>& count = selectors[step]->count;
    std::vector<arma::uword> out;
    for (std::size_t l = 0; l < count.size(); ++l)
        if (count[l] <= j) out.push_back(l);
    return arma::uvec(out);
}

}  // namespace telvo::sem::estimator
