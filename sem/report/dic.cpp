#include "sem/report/dic.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "app/error.hpp"

namespace telvo::sem {

namespace {

bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

// Each cube must hold the marginal and the conditional column.
void checkColumns(const arma::cube& c) {
    if (c.n_cols != 2) throw telvo::error_debug("Likelihood cubes must have two columns.");
}

}  // namespace

DIC::~DIC() {
    stats.mean.reset();
    stats.m2.reset();
    logSumExp.sum.reset();
    logSumExp.max.reset();
}

DIC& DIC::operator+=(const arma::cube& likelihoods) {
    // Two slices holding the same bits: a model slice and the sum over it alone.
    const arma::uword half = likelihoods.n_elem / 2;
    repeating = repeating && likelihoods.n_slices == 2 &&
                std::memcmp(likelihoods.memptr(), likelihoods.memptr() + half, half * sizeof(double)) == 0;
    const arma::uword period = repeating ? half : likelihoods.n_elem;
    stats.addRepeating(likelihoods, period);
    logSumExp.addRepeating(likelihoods, period);
    return *this;
}

DIC& DIC::operator+=(const DIC& other) {
    stats += other.stats;
    logSumExp += other.logSumExp;
    repeating = repeating && other.repeating;
    return *this;
}

bool DIC::usable() const {
    return stats.count > 1 && stats.mean.n_elem > 0 && logSumExp.count != 0 && logSumExp.sum.n_elem > 0;
}

void DIC::print(FILE* f) const {
    if (!usable()) return;
    checkColumns(stats.mean);
    const arma::uword last = stats.mean.n_slices - 1;
    const double n = static_cast<double>(stats.count);
    const double logT = std::log(static_cast<double>(logSumExp.count));

    // Per unit of the summed slice: the log of the average likelihood over the
    // iterations (its sum is the lppd) and the variance of the log-likelihood
    // (its sum is the WAIC penalty).
    const arma::mat logMean = arma::log(logSumExp.sum.slice(last)) + logSumExp.max.slice(last) - logT;
    const arma::mat variance = stats.m2.slice(last) / (n - 1.0);

    double dic2[2];
    double waic[2];
    for (arma::uword c = 0; c < 2; ++c) {
        const double lppd = arma::accu(logMean.col(c));
        const double penalty = arma::accu(variance.col(c));
        // The posterior mean log-likelihood, summed over the models' own slices.
        double meanLL = 0.0;
        for (arma::uword k = 0; k < last; ++k) meanLL += arma::accu(stats.mean.slice(k).col(c));
        dic2[c] = 2.0 * lppd - 4.0 * meanLL;
        waic[c] = -2.0 * lppd + 2.0 * penalty;
    }

    // NaN compares unequal, so a single-level run (NaN marginal values)
    // counts as different but has nothing finite to print.
    const bool differs = !(waic[0] == waic[1]) || !(dic2[0] == dic2[1]);
    if (differs && (finite(dic2[0]) || finite(waic[0]))) {
        std::fprintf(f, "    Marginal Likelihood\n");
        std::fprintf(f, "      DIC2                  %.3f\n", dic2[0]);
        std::fprintf(f, "      WAIC                  %.3f\n", waic[0]);
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "    Conditional Likelihood\n");
    std::fprintf(f, "      DIC2                  %.3f\n", dic2[1]);
    std::fprintf(f, "      WAIC                  %.3f\n", waic[1]);
}

arma::mat DIC::likel_mat() const {
    if (stats.count == 0 || stats.mean.n_elem == 0 || logSumExp.count == 0 || logSumExp.sum.n_elem == 0)
        return arma::mat(0, 7);
    checkColumns(stats.mean);
    const arma::uword units = stats.mean.n_rows;
    const arma::uword slices = stats.mean.n_slices;
    const double logT = std::log(static_cast<double>(logSumExp.count));
    // With a single iteration there is no spread: the variance is 0/0.
    const bool hasSpread = stats.count > 1 && stats.m2.n_elem == stats.mean.n_elem;
    const double divisor = static_cast<double>(stats.count) - 1.0;

    arma::mat out(units * slices, 7);
    for (arma::uword b = 0; b < slices; ++b) {
        // The summed slice comes first as block 0, then the models in order.
        const arma::uword s = b == 0 ? slices - 1 : b - 1;
        const arma::span rows(b * units, (b + 1) * units - 1);
        out(rows, arma::span(0, 0)).fill(static_cast<double>(b));
        out(rows, arma::span(1, 2)) = arma::log(logSumExp.sum.slice(s)) + logSumExp.max.slice(s) - logT;
        out(rows, arma::span(3, 4)) = stats.mean.slice(s);
        if (hasSpread) {
            out(rows, arma::span(5, 6)) = stats.m2.slice(s) / divisor;
        } else {
            out(rows, arma::span(5, 6)).fill(std::numeric_limits<double>::quiet_NaN());
        }
    }
    return out;
}

}  // namespace telvo::sem
