#pragma once
// The exact posterior of a four-category ordinal probit with an intercept and
// one binary predictor, by quadrature: P(y = k | x) = Phi(tau_k - eta) -
// Phi(tau_{k-1} - eta), eta = b0 + b1 x, tau_0 = 0 < tau_1 < tau_2, with the
// coefficients N(0, 5) (or flat, with an infinite prior variance) and the
// free thresholds flat on their ordered set. A binary predictor gives two
// linear predictors, so the likelihood reads only the counts of each
// (x, category) cell and a four-dimensional grid costs a fraction of a second.
// The reference for the sampled thresholds of thin categories, where a
// category of one or two units pins the thresholds close together.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <armadillo>

namespace telvo_test {

// counts[g][k]: the units with x = g in category k.
using CellCounts = std::array<std::array<int, 4>, 2>;

// Posterior means and standard deviations of (b0, b1, tau_1, tau_2).
struct GridMoments {
    arma::vec mean = arma::zeros(4), sd = arma::zeros(4);
};

namespace grid_detail {

inline double lowerTail(const double& x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double upperTail(const double& x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }
// Phi(b) - Phi(a), a < b, from the tail that keeps its digits.
inline double mass(const double& a, const double& b) {
    return a > 0.0 ? upperTail(a) - upperTail(b) : lowerTail(b) - lowerTail(a);
}
// n log p, 0 for a cell without units whatever p.
inline double cellLog(const int& n, const double& p) { return n > 0 ? n * std::log(p) : 0.0; }

// The box of one pass: the coefficients on midpoint grids of nb points over
// [lo, hi], and the two gaps tau_1 and tau_2 - tau_1 on one midpoint grid of
// spacing h with ng points from 0, so that tau_2 falls on the grid of h.
struct Box {
    double b0lo, b0hi, b1lo, b1hi, h;
    int nb, ng;
};

// The moments over the box; `logTop` a bound on the largest log density met
// (the scale of the next pass), `offset` subtracted before exp.
inline GridMoments integrate(const CellCounts& n, const Box& box, const double priorVariance, const double offset,
                             double& logTop) {
    std::array<double, 4> s1{}, s2{};
    double total = 0.0;
    logTop = -arma::datum::inf;
    const int G = box.ng;
    std::vector<double> base(G), upperLog(2 * G + 1), expBase(G), expUpper(2 * G + 1);
    // The lower and upper tails at the standardised bounds of the middle
    // category, by tau_1 (i) and by tau_2 (k).
    std::array<std::vector<double>, 2> lowBelow, lowAbove, highBelow, highAbove;
    std::vector<double> lowBound(2 * G);
    for (int g = 0; g < 2; ++g) {
        lowBelow[g].resize(G);
        lowAbove[g].resize(G);
        highBelow[g].resize(2 * G + 1);
        highAbove[g].resize(2 * G + 1);
    }
    const double db0 = (box.b0hi - box.b0lo) / box.nb, db1 = (box.b1hi - box.b1lo) / box.nb;
    for (int a = 0; a < box.nb; ++a) {
        const double b0 = box.b0lo + (a + 0.5) * db0;
        for (int c = 0; c < box.nb; ++c) {
            const double b1 = box.b1lo + (c + 0.5) * db1;
            const double eta[2] = {b0, b0 + b1};
            // The parts of the log density that depend on tau_1 alone
            // (base[i]) or on tau_2 alone (upperLog[k]).
            double fixed = -(b0 * b0 + b1 * b1) / (2.0 * priorVariance);
            for (int g = 0; g < 2; ++g) fixed += cellLog(n[g][0], lowerTail(-eta[g]));
            for (int i = 0; i < G; ++i) {
                const double t1 = (i + 0.5) * box.h;
                base[i] = fixed;
                for (int g = 0; g < 2; ++g) {
                    base[i] += cellLog(n[g][1], mass(-eta[g], t1 - eta[g]));
                    lowBound[2 * i + g] = t1 - eta[g];
                    lowBelow[g][i] = lowerTail(t1 - eta[g]);
                    lowAbove[g][i] = upperTail(t1 - eta[g]);
                }
            }
            for (int k = 1; k <= 2 * G; ++k) {
                const double t2 = k * box.h;
                upperLog[k] = 0.0;
                for (int g = 0; g < 2; ++g) {
                    upperLog[k] += cellLog(n[g][3], upperTail(t2 - eta[g]));
                    highBelow[g][k] = lowerTail(t2 - eta[g]);
                    highAbove[g][k] = upperTail(t2 - eta[g]);
                }
            }
            // The density is exp(base[i]) exp(upperLog[k]) times the middle
            // category's mass: the two exponentials are formed once per
            // cell of the coefficients, scaled by their largest values so
            // that the products neither overflow nor lose the mass.
            const double topBase = *std::max_element(base.begin(), base.end());
            const double topUpper = *std::max_element(upperLog.begin() + 1, upperLog.end());
            logTop = std::max(logTop, topBase + topUpper);
            const double scale = std::exp(topBase + topUpper - offset);
            if (scale == 0.0) continue;
            for (int i = 0; i < G; ++i) expBase[i] = std::exp(base[i] - topBase);
            for (int k = 1; k <= 2 * G; ++k) expUpper[k] = std::exp(upperLog[k] - topUpper);
            for (int i = 0; i < G; ++i) {
                const double t1 = (i + 0.5) * box.h;
                for (int j = 0; j < G; ++j) {
                    const int k = i + j + 1;
                    // Phi(t2 - eta) - Phi(t1 - eta) from the tail that
                    // keeps its digits, once per unit of the category.
                    double w = scale * expBase[i] * expUpper[k];
                    for (int g = 0; g < 2; ++g) {
                        if (n[g][2] == 0) continue;
                        const double p = lowBound[2 * i + g] > 0.0 ? lowAbove[g][i] - highAbove[g][k]
                                                                   : highBelow[g][k] - lowBelow[g][i];
                        for (int m = 0; m < n[g][2]; ++m) w *= p;
                    }
                    const double t2 = k * box.h;
                    const double v[4] = {b0, b1, t1, t2};
                    total += w;
                    for (int q = 0; q < 4; ++q) {
                        s1[q] += w * v[q];
                        s2[q] += w * v[q] * v[q];
                    }
                }
            }
        }
    }
    GridMoments out;
    for (int q = 0; q < 4; ++q) {
        const double m = s1[q] / total;
        out.mean[q] = m;
        out.sd[q] = std::sqrt(std::max(0.0, s2[q] / total - m * m));
    }
    return out;
}

}  // namespace grid_detail

// A coarse pass over a wide box finds where the mass lies; the fine pass
// covers seven standard deviations of each coefficient and the gaps up to
// their means plus twelve standard deviations of tau_2.
inline GridMoments gridPosterior(const CellCounts& n, const double priorVariance = 5.0) {
    using grid_detail::Box;
    double top = 0.0;
    const Box coarse{-4.0, 4.0, -5.0, 5.0, 0.02, 32, 100};
    const GridMoments first = grid_detail::integrate(n, coarse, priorVariance, 0.0, top);
    const double reach = first.mean[3] + 12.0 * first.sd[3];
    const Box fine{first.mean[0] - 7.0 * first.sd[0], first.mean[0] + 7.0 * first.sd[0],
                   first.mean[1] - 7.0 * first.sd[1], first.mean[1] + 7.0 * first.sd[1], reach / 160.0, 40, 160};
    return grid_detail::integrate(n, fine, priorVariance, top, top);
}

}  // namespace telvo_test
