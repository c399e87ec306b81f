#pragma once
// The exact posterior of y_ij = x_ij' b + u_j + e_ij, u_j ~ N(0, tau),
// e ~ N(0, s2), flat priors on b, s2 and tau (the engine's default priors),
// J clusters of n rows: b given (s2, tau) is the generalised least-squares
// normal, and (s2, tau) is integrated on a grid, s2 on its logarithm and tau
// on its logarithm or, where its posterior reaches 0, on its own scale.

#include <algorithm>
#include <cmath>
#include <vector>

#include <armadillo>

namespace telvo::test {

// The grid of tau: `points` cells between lo and hi, of equal width in log
// tau or in tau.
struct TauGrid {
    double lo = 0.05;
    double hi = 4.0;
    bool logScale = true;
    int points = 160;
};

struct ExactPosterior {
    std::vector<double> weight;
    std::vector<arma::vec> mean;
    std::vector<arma::vec> sd;
    std::vector<double> s2, tau;
    TauGrid grid;
    // The marginal posterior mass of every tau cell.
    std::vector<double> tauMass;

    ExactPosterior(const arma::mat& X, const arma::vec& y, const arma::uword& n, const TauGrid& tauGrid = TauGrid())
        : grid(tauGrid), tauMass(tauGrid.points, 0.0) {
        const arma::uword N = X.n_rows, J = N / n, p = X.n_cols;
        const arma::mat XX = X.t() * X;
        const arma::vec Xy = X.t() * y;
        const double yy = arma::dot(y, y);
        arma::mat S(p, p, arma::fill::zeros);
        arma::vec Sy(p, arma::fill::zeros);
        double tt = 0.0;
        for (arma::uword j = 0; j < J; ++j) {
            const arma::vec sj = arma::sum(X.rows(j * n, j * n + n - 1), 0).t();
            const double tj = arma::accu(y.subvec(j * n, j * n + n - 1));
            S += sj * sj.t();
            Sy += sj * tj;
            tt += tj * tj;
        }
        const int G = 160;
        std::vector<double> logPost;
        std::vector<int> cell;
        for (int a = 0; a < G; ++a)
            for (int c = 0; c < grid.points; ++c) {
                const double ls = std::log(0.5) + (std::log(2.0) - std::log(0.5)) * (a + 0.5) / G;
                const double position = (c + 0.5) / grid.points;
                const double t = grid.logScale
                                     ? std::exp(std::log(grid.lo) + (std::log(grid.hi) - std::log(grid.lo)) * position)
                                     : grid.lo + (grid.hi - grid.lo) * position;
                const double v = std::exp(ls);
                const double k = t / (v + n * t);
                const arma::mat A = (XX - k * S) / v;
                const arma::vec b = (Xy - k * Sy) / v;
                const double Q = (yy - k * tt) / v;
                const arma::mat Ai = arma::inv_sympd(A);
                const double logDetV = J * ((n - 1) * ls + std::log(v + n * t));
                // The flat priors in the grid's coordinates: the Jacobians s2
                // and, on a log grid, tau.
                logPost.push_back(-0.5 * logDetV - 0.5 * arma::log_det_sympd(A) - 0.5 * (Q - arma::dot(b, Ai * b)) +
                                  ls + (grid.logScale ? std::log(t) : 0.0));
                mean.push_back(Ai * b);
                sd.push_back(arma::sqrt(Ai.diag()));
                s2.push_back(v);
                tau.push_back(t);
                cell.push_back(c);
            }
        // The points of negligible mass are left out.
        const double top = *std::max_element(logPost.begin(), logPost.end());
        std::vector<arma::vec> means, sds;
        std::vector<double> s2s, taus;
        double total = 0.0;
        for (std::size_t g = 0; g < logPost.size(); ++g) {
            if (logPost[g] - top < -25.0) continue;
            weight.push_back(std::exp(logPost[g] - top));
            total += weight.back();
            tauMass[cell[g]] += weight.back();
            means.push_back(mean[g]);
            sds.push_back(sd[g]);
            s2s.push_back(s2[g]);
            taus.push_back(tau[g]);
        }
        for (double& w : weight) w /= total;
        for (double& w : tauMass) w /= total;
        mean.swap(means);
        sd.swap(sds);
        s2.swap(s2s);
        tau.swap(taus);
    }

    double coefficientMean(const arma::uword& k) const {
        double m = 0.0;
        for (std::size_t g = 0; g < weight.size(); ++g) m += weight[g] * mean[g][k];
        return m;
    }
    double coefficientSd(const arma::uword& k) const {
        const double m = coefficientMean(k);
        double second = 0.0;
        for (std::size_t g = 0; g < weight.size(); ++g)
            second += weight[g] * (sd[g][k] * sd[g][k] + mean[g][k] * mean[g][k]);
        return std::sqrt(second - m * m);
    }
    double coefficientQuantile(const arma::uword& k, const double& prob) const {
        const double m = coefficientMean(k), s = coefficientSd(k);
        double lo = m - 10 * s, hi = m + 10 * s;
        for (int it = 0; it < 60; ++it) {
            const double x = 0.5 * (lo + hi);
            double cdf = 0.0;
            for (std::size_t g = 0; g < weight.size(); ++g)
                cdf += weight[g] * 0.5 * std::erfc((mean[g][k] - x) / (sd[g][k] * std::sqrt(2.0)));
            (cdf < prob ? lo : hi) = x;
        }
        return 0.5 * (lo + hi);
    }
    double varianceMean(const std::vector<double>& values) const {
        double m = 0.0;
        for (std::size_t g = 0; g < weight.size(); ++g) m += weight[g] * values[g];
        return m;
    }
    // A quantile of tau on a grid on its own scale: each cell's mass spread
    // evenly over the cell.
    double tauQuantile(const double& prob) const {
        const double width = (grid.hi - grid.lo) / grid.points;
        double cdf = 0.0;
        for (int c = 0; c < grid.points; ++c) {
            if (cdf + tauMass[c] >= prob) return grid.lo + width * (c + (prob - cdf) / tauMass[c]);
            cdf += tauMass[c];
        }
        return grid.hi;
    }
};

}  // namespace telvo::test
