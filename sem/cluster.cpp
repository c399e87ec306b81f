#include "sem/cluster.hpp"

#include <algorithm>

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
    start.reserve(values.n_elem);
    count.reserve(values.n_elem);
    std::vector<arma::uword> found;
    found.reserve(ids.n_elem);
    for (const double v : values) {
        start.push_back(static_cast<std::int32_t>(found.size()));
        std::int32_t n = 0;
        for (arma::uword i = 0; i < ids.n_elem; ++i) {
            if (ids[i] == v) {
                found.push_back(i);
                ++n;
            }
        }
        count.push_back(n);
    }
    members = std::make_shared<arma::uvec>(found);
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
