/*
 * Sets up and runs a multilevel imputation over a working matrix whose column 0 is a constant. The
 * constructor works in a strict order: cluster lists, column levels, screening of the cluster
 * means, then the Level objects while missing cells are still NaN, and only afterwards the start
 * values and the stores built from them. impute() visits the levels from the bottom up, raising
 * what others imputed before a level runs and lowering its results after, so level1 is current
 * between sweeps. getData reads level1 and puts the results back under the original columns and
 * category values.
 */
#include "manifest/mi.hpp"

#include <cmath>

namespace telvo::manifest {

namespace {

// The mean of the finite values of x, NaN when there is none.
double finiteMean(const arma::vec& x) {
    double sum = 0.0;
    arma::uword n = 0;
    for (const double v : x)
        if (std::isfinite(v)) {
            sum += v;
            ++n;
        }
    return n == 0 ? arma::datum::nan : sum / static_cast<double>(n);
}

// The sample variance (divisor n - 1) of x; NaN for fewer than two values.
double sampleVariance(const arma::vec& x) {
    if (x.n_elem < 2) return arma::datum::nan;
    return arma::var(x);
}

}  // namespace

MI::MI(const arma::mat& data, const telvo::Random& stream, const arma::uvec& ids, const arma::uvec& imp,
       const arma::Col<std::int32_t>& kindCodes, int fw, const std::int32_t* priors, bool hevFlag,
       const arma::umat& slopeIndicators, bool miceFlag, double icc)
    : dataCopy(data),
      idCols(ids),
      iccCutoff(icc),
      rng(std::make_shared<telvo::Random>(stream)),
      framework(fw),
      randomEffectPrior(priors[1]),
      residualPrior(priors[0]),
      impCols(imp),
      hev(hevFlag),
      mice(miceFlag),
      kinds(kindCodes),
      L(static_cast<std::int32_t>(ids.n_elem) + 1) {
    slopes = slopeIndicators.submat(impCols, impCols);
    // Must run before the constant is put in front of kinds: the positions it stores, like
    // nonNominal, do not count that column, and getData adds 1 to both.
    nominalSetup();

    arma::mat W = dataCopy.cols(impCols);
    identifierData = dataCopy.cols(idCols);
    const arma::uword I = idCols.n_elem;
    clusterRows.resize(I);
    clusterCounts.resize(I);
    rowClusters.resize(I);
    for (arma::uword i = 0; i < I; ++i) {
        clusterRows[i] = groupRows(identifierData.col(i));
        rowClusters[i].set_size(dataCopy.n_rows);
        // Inverts the row lists: rowClusters[i] maps a row to the position of its cluster, which
        // screenVariances uses to find a unit's parent.
        for (arma::uword j = 0; j < clusterRows[i].size(); ++j) rowClusters[i].elem(clusterRows[i][j]).fill(j);
        clusterCounts[i] = static_cast<std::int32_t>(clusterRows[i].size());
    }
    W = arma::join_rows(arma::ones(dataCopy.n_rows), W);

    std::vector<arma::uword> plain;
    for (arma::uword p = 0; p < kinds.n_elem; ++p)
        if (kinds(p) == 0 || kinds(p) == 1) plain.push_back(p);
    nonNominal = arma::uvec(plain);
    kinds = arma::join_cols(arma::Col<std::int32_t>{0}, kinds);

    findLevel(W);
    std::vector<arma::uword> incompleteList;
    for (arma::uword c = 0; c < W.n_cols; ++c) {
        const arma::uvec rows = arma::find_nonfinite(W.col(c));
        if (rows.is_empty()) continue;
        incompleteList.push_back(c);
        missingRows.push_back(rows);
    }
    incomplete = arma::uvec(incompleteList);

    const arma::uword C = W.n_cols;
    inclusionByVariable.assign(C, {});
    inclusionByLevel.assign(I, arma::uvec(C, arma::fill::ones));
    varianceComponents.assign(C, {});
    screenVariances(W);
    checkMns(W);

    // This store still holds the missing cells as NaN, because the Level constructor finds its
    // incomplete variables by them.
    levelStore = Data(W, clusterRows);
    for (std::int32_t k = 1; k <= L; ++k) {
        bool present = false;
        for (const arma::uword c : incomplete) present = present || columnLevels(c) == k;
        levelPresence.push_back(present ? 1 : 0);
    }
    // Only levels with an incomplete variable get an object, so an index into levels is not a
    // level number.
    for (std::int32_t k = 0; k < L; ++k)
        if (levelPresence[k] == 1) levels.emplace_back(*this, k, convertID(k));

    // Start values: the floor of the observed mean in every missing cell.
    for (std::size_t i = 0; i < incomplete.n_elem; ++i) {
        // Observed values 1, 2 and 2 have mean 1.67 and start at 1. A column with no observed
        // value stays NaN.
        const double start = std::floor(finiteMean(W.col(incomplete(i))));
        for (const arma::uword r : missingRows[i]) W(r, incomplete(i)) = start;
    }
    // Replaces the store that held NaN. Level::oneRep fetches its matrix through MI on each run,
    // so the existing objects pick up the new one.
    levelStore = Data(W, clusterRows);
    if (framework > 0 && L > 1) createMeans(W);

    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Level 2 has store index 0. Level 1 gives -1, which the list functions ignore because
        // that level works on level1 itself.
        const int a = levels[i].levelNumber - 2;
        levelStore.misVarsDown(levels[i].getY(), a);
        for (std::size_t j = 0; j < levels.size(); ++j)
            if (j != i) levelStore.misVarsUp(levels[j].getY(), a);
    }
    if (framework > 0) {
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const int a = levels[i].levelNumber - 2;
            meanStore.misVarsDown(levels[i].getYmns(), a);
            if (levels[i].levelNumber == L) continue;
            for (std::size_t j = 0; j < levels.size(); ++j)
                if (j != i) meanStore.misVarsUp(levels[j].getYmns(), a);
        }
    }
}

void MI::nominalSetup() {
    const arma::Col<std::int32_t> codes = arma::unique(kinds.elem(arma::find(kinds > 2)));
    std::vector<std::int32_t> incompleteCols, allCols;
    for (const std::int32_t code : codes) {
        // A nominal code is the source column plus 3: code 7 names column 4 of the data, and its
        // dummy columns share that code.
        const auto column = static_cast<arma::uword>(code - 3);
        const arma::vec x = dataCopy.col(column);
        const arma::vec values = arma::unique(x.elem(arma::find_finite(x)));
        if (x.has_nan()) {
            incompleteCols.push_back(static_cast<std::int32_t>(column));
            incompleteNominalCategories.push_back(values);
            incompleteNominalPositions.push_back(arma::find(kinds == code));
        }
        allCols.push_back(static_cast<std::int32_t>(column));
        nominalCategories.push_back(values);
    }
    incompleteNominal = arma::Col<std::int32_t>(incompleteCols);
    nominalColumns = arma::Col<std::int32_t>(allCols);
}

void MI::findLevel(const arma::mat& W) {
    columnLevels = arma::Col<std::int32_t>(W.n_cols, arma::fill::ones);
    const auto I = static_cast<std::int32_t>(idCols.n_elem);
    for (arma::uword c = 1; c < W.n_cols; ++c) {
        // Goes from the highest identifier down and stops at the first one within whose clusters
        // the column does not vary. A column constant within the clusters of identifier 0 but not
        // of identifier 1 gets level 2.
        for (std::int32_t id = I - 1; id >= 0; --id) {
            if (clusterRows[id].empty()) continue;
            double sdSum = 0.0;
            arma::vec column = W.col(c);
            // Zero stands in for a missing cell, so a cluster that is missing throughout counts as
            // constant, while a partly missing one with nonzero values counts as varying and can
            // lower the column's level.
            column.replace(arma::datum::nan, 0.0);
            for (const arma::uvec& rows : clusterRows[id]) {
                if (rows.n_elem < 2) continue;
                const arma::vec sub = column.elem(rows);
                sdSum += arma::stddev(sub);
            }
            if (sdSum / static_cast<double>(clusterRows[id].size()) == 0.0) {
                columnLevels(c) = id + 2;
                break;
            }
        }
    }
    // At the top level the constant has no cluster means: createMeans makes no column for it and
    // setMnVec no code.
    columnLevels(0) = L;
}

// Splits a variable's variance into one component per level from its own level up, and excludes
// its cluster means at a level whose share is below iccCutoff. Missing rows and clusters without
// an observed value take the overall mean. A top-level variable gets only the variance of its
// cluster means.
void MI::screenVariances(const arma::mat& W) {
    const auto I = static_cast<std::int32_t>(idCols.n_elem);
    auto units = [&](std::int32_t k) -> double {
        return k == 1 ? static_cast<double>(W.n_rows) : static_cast<double>(clusterCounts[k - 2]);
    };
    for (arma::uword c = 0; c < W.n_cols; ++c) {
        const arma::vec x = W.col(c);
        const double m = finiteMean(x);
        auto unitMeans = [&](std::int32_t k) {
            arma::vec out(clusterRows[k - 2].size());
            for (std::size_t j = 0; j < clusterRows[k - 2].size(); ++j) {
                const double u = finiteMean(x.elem(clusterRows[k - 2][j]));
                out(j) = std::isnan(u) ? m : u;
            }
            return out;
        };
        const std::int32_t l = columnLevels(c);
        if (l == L) {
            varianceComponents[c] = {sampleVariance(unitMeans(L))};
            continue;
        }
        const std::int32_t T = L - l + 1;
        std::vector<arma::vec> y(T);
        for (std::int32_t t = 0; t < T; ++t) {
            if (l + t == 1) {
                y[t] = x;
                for (double& v : y[t])
                    if (!std::isfinite(v)) v = m;
            } else {
                y[t] = unitMeans(l + t);
            }
        }
        std::vector<double> n(T);
        // n[t] is the mean number of units per unit one level up. With 100 rows, 20 clusters and 5
        // groups above them, n = {5, 4, 5}.
        for (std::int32_t t = 0; t + 1 < T; ++t) n[t] = units(l + t) / units(l + t + 1);
        n[T - 1] = units(L);
        // The unit of level k + 1 that holds unit u of level k.
        auto parent = [&](std::int32_t k, arma::uword u) -> arma::uword {
            if (k == 1) return rowClusters[0](u);
            // The first row of a unit speaks for the whole unit, so lower clusters must be nested
            // in the higher ones.
            return rowClusters[k - 1](clusterRows[k - 2][u](0));
        };
        std::vector<double> MS(T);
        for (std::int32_t t = 0; t < T; ++t) {
            double product = 1.0;
            for (std::int32_t s = 0; s < t; ++s) product *= n[s];
            double sum = 0.0;
            for (arma::uword u = 0; u < y[t].n_elem; ++u) {
                const double p = t == T - 1 ? m : y[t + 1](parent(l + t, u));
                sum += (y[t](u) - p) * (y[t](u) - p);
            }
            const double SS = product * sum;
            if (t < T - 1) {
                // The divisor is the degrees of freedom: n = {5, 4, 5} gives 4 * 4 * 5 = 80 at t =
                // 0, 3 * 5 = 15 at t = 1 and, in the other branch, 5 - 1 = 4 at the top.
                double divisor = n[t] - 1.0;
                for (std::int32_t s = t + 1; s < T; ++s) divisor *= n[s];
                MS[t] = SS / divisor;
            } else {
                MS[t] = SS / (n[t] - 1.0);
            }
        }
        std::vector<double> components{MS[0]};
        double total = MS[0];
        for (std::int32_t t = 1; t < T; ++t) {
            double product = 1.0;
            for (std::int32_t s = 0; s < t; ++s) product *= n[s];
            // With MS = {2, 12, 52} and n = {5, 4, 5} the components are 2, 10 / 5 = 2 and 40 / 20
            // = 2, a third each. A negative difference is kept and lowers the total.
            components.push_back((MS[t] - MS[t - 1]) / product);
            total += components.back();
        }
        varianceComponents[c] = components;
        for (std::int32_t t = 1; t < T; ++t) {
            const double ratio = components[t] / total;
            // A share that is not a number keeps the variable in.
            const bool excluded = ratio < iccCutoff;
            if (excluded) inclusionByLevel[l + t - 2](c) = 0;
            inclusionByVariable[c].push_back(excluded ? 0 : 1);
        }
    }
    (void)I;
}

// Excludes a cluster mean that correlates above 0.9 with a working column, its own variable
// included. It runs after screenVariances, whose exclusions it skips, and works on a copy filled
// with the start values because a NaN would spoil the sums.
void MI::checkMns(const arma::mat& W) {
    arma::mat F = W;
    for (std::size_t i = 0; i < incomplete.n_elem; ++i) {
        const double start = std::floor(finiteMean(F.col(incomplete(i))));
        for (const arma::uword r : missingRows[i]) F(r, incomplete(i)) = start;
    }
    const arma::rowvec means = arma::mean(F, 0);
    arma::mat centred = F.each_row() - means;
    arma::rowvec norms(F.n_cols);
    for (arma::uword j = 0; j < F.n_cols; ++j) norms(j) = arma::norm(centred.col(j));
    const auto I = static_cast<std::int32_t>(idCols.n_elem);
    for (arma::uword c = 0; c < F.n_cols; ++c) {
        const std::int32_t l = columnLevels(c);
        for (std::int32_t k = l - 1; k <= I - 1; ++k) {
            if (inclusionByLevel[k](c) != 1) continue;
            arma::vec clusterMean(F.n_rows);
            for (const arma::uvec& rows : clusterRows[k]) {
                double sum = 0.0;
                for (const arma::uword r : rows) sum += F(r, c);
                clusterMean.elem(rows).fill(sum / static_cast<double>(rows.n_elem));
            }
            const arma::vec a = clusterMean - arma::mean(clusterMean);
            const double na = arma::norm(a);
            bool collinear = false;
            for (arma::uword j = 0; j < F.n_cols && !collinear; ++j) {
                // Both vectors are centred, so this is their correlation. A constant column has
                // norm 0 and gives NaN, which fails the test and is passed over.
                const double r = arma::dot(a, centred.col(j)) / (na * norms(j));
                collinear = r > 0.9;
            }
            if (collinear) {
                inclusionByLevel[k](c) = 0;
                inclusionByVariable[c][k - (l - 1)] = 0;
            }
        }
    }
}

// Columns run by variable and then upwards by level, the order that Level::setMnVec counts in.
// Means ruled out by the screening still get a column, so the numbering does not depend on it.
void MI::createMeans(const arma::mat& W) {
    const auto I = static_cast<std::int32_t>(idCols.n_elem);
    arma::uword count = 0;
    for (arma::uword c = 0; c < W.n_cols; ++c) count += static_cast<arma::uword>(std::max(0, I - (columnLevels(c) - 1)));
    arma::mat means(W.n_rows, count);
    std::vector<arma::uword> sources;
    arma::uword next = 0;
    for (arma::uword c = 0; c < W.n_cols; ++c) {
        for (std::int32_t k = columnLevels(c) - 1; k <= I - 1; ++k) {
            for (const arma::uvec& rows : clusterRows[k]) {
                double sum = 0.0;
                for (const arma::uword r : rows) sum += W(r, c);
                const double mean = sum / static_cast<double>(rows.n_elem);
                for (const arma::uword r : rows) means(r, next) = mean;
            }
            ++next;
            // c - 1 cannot wrap round: column 0 sits at the top level and never enters this loop.
            sources.push_back(c - 1);
        }
    }
    meanSources = arma::uvec(sources);
    meanStore = Data(means, clusterRows);
}

// Gives one row per unit of level k + 1 and one column per identifier above it. The mean returns
// the identifier itself when it is constant within the unit, as with nested clusters.
arma::mat MI::convertID(int k) const {
    if (k == 0) return identifierData;
    if (k == L - 1) return arma::mat();
    const ClusterRows& units = clusterRows[k - 1];
    arma::mat out(units.size(), identifierData.n_cols - k);
    for (std::size_t i = 0; i < units.size(); ++i)
        for (arma::uword j = k; j < identifierData.n_cols; ++j)
            out(i, j - k) = arma::mean(identifierData.col(j).eval().elem(units[i]));
    return out;
}

// Dummies {0, 1, 0} give 2, and a row of zeros gives 0, which getData reads as the first category.
arma::vec MI::convertDM(const arma::mat& dummies) {
    return dummies * arma::regspace<arma::vec>(1, static_cast<double>(dummies.n_cols));
}

void MI::impute() {
    for (Level& level : levels) {
        const int k = level.levelNumber;
        if (k >= 2) {
            levelStore.convUpLvlCol(k - 2);
            if (framework > 0) meanStore.convUpLvlCol(k - 2);
        }
        level.oneRep();
        if (k >= 2) {
            levelStore.convDownLvlCol(k - 2);
            // The top level has no mean columns of its own to lower.
            if (framework > 0 && k != L) meanStore.convDownLvlCol(k - 2);
        }
    }
    firstSweep = false;
    ++sweeps;
}

arma::vec MI::getParams() const {
    arma::vec out;
    for (const Level& level : levels) out = arma::join_cols(out, level.getParam());
    return out;
}

arma::mat MI::getData(const arma::uvec& outputCols, int n) const {
    // Starts from the stored input, so a column not written below keeps its original values.
    arma::mat result = dataCopy.cols(0, static_cast<arma::uword>(n) - 1);
    const arma::mat& work = levelStore.level1;
    for (arma::uword i = 0; i < outputCols.n_elem && i < nonNominal.n_elem; ++i)
        result.col(outputCols(i)) = work.col(nonNominal(i) + 1);
    for (arma::uword q = 0; q < incompleteNominal.n_elem; ++q) {
        const arma::uvec positions = incompleteNominalPositions[q] + 1;
        const arma::vec codes = convertDM(work.cols(positions));
        const arma::vec& categories = incompleteNominalCategories[q];
        const auto column = static_cast<arma::uword>(incompleteNominal(q));
        for (arma::uword r = 0; r < codes.n_elem; ++r) {
            const auto c = static_cast<arma::uword>(codes(r));
            // A code beyond the known categories leaves the original cell as it was.
            if (c < categories.n_elem) result(r, column) = categories(c);
        }
    }
    return result;
}

std::vector<arma::Col<std::int32_t>> MI::getY() const {
    std::vector<arma::Col<std::int32_t>> out;
    for (const Level& level : levels) out.push_back(level.getY());
    return out;
}

arma::uvec MI::getM(int levelIndex, int position) const {
    const Level& level = levels[levelIndex];
    if (framework == 0 || level.levelNumber == L) return arma::uvec();
    return level.meanPredictorCols[position];
}

}  // namespace telvo::manifest
