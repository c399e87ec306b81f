/*
 * Keeps the data at cluster level and at row level in step. groupRows turns an identifier column
 * into row lists, and Data and DataU walk those lists to average rows into a cluster or to copy a
 * cluster value back to its rows. The raise and lower lists must be filled before convUpLvlCol and
 * convDownLvlCol have an effect, and both work in place on matrices that the constructor has
 * already sized.
 */
#include "manifest/data.hpp"

namespace telvo::manifest {

ClusterRows groupRows(const arma::vec& ids) {
    ClusterRows out;
    if (ids.is_empty()) return out;
    const arma::uvec order = arma::stable_sort_index(ids);
    arma::uword start = 0;
    // k runs one past the end so that the last cluster is closed too; the length test comes first
    // and keeps order(k) in range. Ids {5, 3, 5} give order {1, 0, 2} and the clusters {1} and {0,
    // 2}.
    for (arma::uword k = 1; k <= order.n_elem; ++k) {
        if (k == order.n_elem || ids(order(k)) != ids(order(start))) {
            out.push_back(arma::sort(order.subvec(start, k - 1)));
            start = k;
        }
    }
    return out;
}

Data::Data(const arma::mat& data, const std::vector<ClusterRows>& c)
    : clusters(c), level1(data), nCols(static_cast<std::int32_t>(data.n_cols)) {
    levelData.resize(clusters.size());
    for (std::size_t a = 0; a < clusters.size(); ++a) convUPLvlAll(static_cast<int>(a));
    downVars.assign(clusters.size(), arma::uvec());
    upVars.assign(clusters.size(), arma::uvec());
}

arma::vec Data::col(const int& j, const int& k) const { return levelMatrix(k).col(j); }

void Data::misVarsUp(const arma::Col<std::int32_t>& cols, int a) {
    if (a < 0) return;
    const arma::uvec add = arma::conv_to<arma::uvec>::from(cols);
    upVars[a] = arma::join_cols(upVars[a], add);
}

void Data::misVarsDown(const arma::Col<std::int32_t>& cols, int a) {
    if (a < 0) return;
    downVars[a] = arma::conv_to<arma::uvec>::from(cols);
}

void Data::convUPLvlAll(int a) {
    const ClusterRows& list = clusters[a];
    arma::mat& out = levelData[a];
    out.set_size(list.size(), level1.n_cols);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const arma::uvec& rows = list[i];
        for (arma::uword j = 0; j < level1.n_cols; ++j) {
            // One missing row makes the cluster mean missing; Level's constructor relies on this
            // to find the incomplete units of its level.
            double sum = 0.0;
            for (const arma::uword r : rows) sum += level1(r, j);
            out(i, j) = sum / static_cast<double>(rows.n_elem);
        }
    }
}

void Data::convUpLvlCol(int a) {
    const ClusterRows& list = clusters[a];
    arma::mat& out = levelData[a];
    for (const arma::uword j : upVars[a]) {
        const double* column = level1.colptr(j);
        for (std::size_t i = 0; i < list.size(); ++i) {
            double sum = 0.0;
            for (const arma::uword r : list[i]) sum += column[r];
            out(i, j) = sum / static_cast<double>(list[i].n_elem);
        }
    }
}

void Data::convDownLvlCol(int a) {
    const ClusterRows& list = clusters[a];
    const arma::mat& from = levelData[a];
    for (const arma::uword j : downVars[a]) {
        double* column = level1.colptr(j);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const double value = from(i, j);
            for (const arma::uword r : list[i]) column[r] = value;
        }
    }
}

// byRow starts at zero, so a row outside the listed clusters keeps 0.
DataU::DataU(const arma::mat& values, const ClusterRows& rows, int n)
    : nRows(n),
      clusterRows(rows),
      nCols(static_cast<std::int32_t>(values.n_cols)),
      byRow(n, values.n_cols, arma::fill::zeros),
      byCluster(values) {
    update();
}

void DataU::row(const int& i, const arma::rowvec& m) { byCluster.row(i) = m; }

void DataU::update() {
    for (std::size_t i = 0; i < clusterRows.size(); ++i)
        for (const arma::uword r : clusterRows[i])
            for (arma::uword j = 0; j < byCluster.n_cols; ++j) byRow(r, j) = byCluster(i, j);
}

}  // namespace telvo::manifest
