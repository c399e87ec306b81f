#pragma once
// Which units belong to which cluster at every level above them. The sampler
// builds the hierarchy once per chain; models hold `cluster` copies, which are
// only lists of pointers into it, and ask for members inside their
// per-cluster loops, so every member query returns a view, never a copy.

#include <cstdint>
#include <memory>
#include <vector>

#include <armadillo>

namespace telvo::sem::estimator {

class cluster {
public:
    // The members of every cluster of one step, cluster after cluster.
    class selector {
    public:
        selector() = default;
        // The clusters whose identifier is values[k], in the order of
        // `values`; members are the indices i with ids[i] == values[k],
        // ascending. A value no identifier matches gives an empty cluster.
        selector(const arma::vec& ids, const arma::vec& values);

        // View of cluster k's members. O(1).
        const arma::subview_col<arma::uword> operator[](const arma::uword& k) const;

        std::vector<std::int32_t> start;
        std::vector<std::int32_t> count;
        std::shared_ptr<arma::uvec> members = std::make_shared<arma::uvec>();
    };

    // The members as a dense table: entry j * clusters + l is the j-th member
    // of cluster l, the last member repeated for smaller clusters, so that a
    // vectorised step can visit the j-th member of every cluster at once.
    class iselector {
    public:
        iselector() = default;
        // Every cluster of `s` must have at least one member.
        explicit iselector(const selector& s);

        std::uint32_t maxSize = 0;
        std::int32_t clusters = 0;
        std::shared_ptr<arma::uvec> table = std::make_shared<arma::uvec>();
    };

    // Members of cluster k at `step`.
    const arma::subview_col<arma::uword> sel(const int& step, const int& k) const;
    // The j-th member of cluster k at `step`.
    std::uint32_t sel(const int& step, const int& j, const int& k) const;
    // The j-th member of every cluster at `step` (the last one for smaller clusters).
    const arma::subview_col<arma::uword> sel_(const int& step, const int& j) const;
    // The clusters of `step` with no j-th member, whose entry of sel_ (step, j)
    // repeats their last member instead. O(clusters).
    arma::uvec lacking(const int& step, const int& j) const;

    // For every unit its first data row (empty for the data rows themselves).
    const arma::uvec* firstRows = nullptr;
    // For every data row, its unit at the model's level (unset for a model on
    // the data rows themselves).
    const arma::uvec* rowUnits = nullptr;
    // Per step: for every unit of the step's lower level, its cluster.
    std::vector<const arma::uvec*> unitClusters;
    // Per step: for every data row, its cluster (for higher units led by the
    // data rows' own unit numbers).
    std::vector<const arma::uvec*> rowClusters;
    std::vector<const std::uint32_t*> clusterCounts;
    std::vector<const selector*> selectors;
    std::vector<const iselector*> iselectors;
    std::int32_t units = 0;
};

}  // namespace telvo::sem::estimator
