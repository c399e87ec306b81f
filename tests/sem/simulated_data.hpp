#pragma once
// Helpers of the sampler tests that run simulated data through a run's
// set-up: the data text of a design and the batch-means error of a chain.

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include <armadillo>

namespace telvo_test {

// Monte Carlo standard error of the mean of a chain by batch means.
inline double mcse(const arma::rowvec& x, arma::uword batches = 25) {
    const arma::uword size = x.n_elem / batches;
    arma::vec means(batches);
    for (arma::uword b = 0; b < batches; ++b) means[b] = arma::mean(x.cols(b * size, (b + 1) * size - 1));
    return arma::stddev(means) / std::sqrt(static_cast<double>(batches));
}

// Monte Carlo standard error of the standard deviation of a chain: the
// batch-means error of its squared deviations, through d sd = d var / (2 sd).
inline double mcseOfSd(const arma::rowvec& x, arma::uword batches = 25) {
    return mcse(arma::square(x - arma::mean(x)), batches) / (2.0 * arma::stddev(x));
}

// The data text of a simulated design; missing cells are written "NA".
struct Csv {
    explicit Csv(const std::string& header) { text << std::setprecision(17) << header << "\n"; }
    void cell(double value, bool missing, bool last) {
        if (missing) {
            text << "NA";
        } else {
            text << value;
        }
        text << (last ? "\n" : ",");
    }
    std::ostringstream text;
};

}  // namespace telvo_test
