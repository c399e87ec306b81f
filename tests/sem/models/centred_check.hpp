#pragma once
// The comparison of chains with and without the centred coefficient redraw:
// a model family's chains must agree in the mean, the SD and the 95% bounds
// of every parameter read, within their batch-means Monte Carlo errors.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <armadillo>
#include <gtest/gtest.h>

#include "chains/random.hpp"
#include "sem/models/kernels/centred_coefficients.hpp"
#include "tests/sem/mock_estimator.hpp"
#include "tests/sem/models/mc_check.hpp"

namespace telvo::test {

// Sets the redraw on or off for the life of the object.
struct CentredStep {
    explicit CentredStep(const bool& on) { telvo::sem::normal_common::centredCoefficientRedraw = on; }
    ~CentredStep() { telvo::sem::normal_common::centredCoefficientRedraw = true; }
    CentredStep(const CentredStep&) = delete;
};

// Expects every column of the two chains to agree in every statistic within
// k combined standard errors.
inline void expectChainsAgree(const arma::mat& a, const arma::mat& b, const std::vector<std::string>& names,
                              const double& k = 4.5) {
    const std::vector<std::pair<std::string, std::function<double(const arma::vec&)>>> statistics = {
        {"mean", meanOf},
        {"sd", sdOf},
        {"2.5%", [](const arma::vec& x) { return quantileOf(x, 0.025); }},
        {"97.5%", [](const arma::vec& x) { return quantileOf(x, 0.975); }}};
    for (arma::uword c = 0; c < a.n_cols; ++c)
        for (const auto& [label, stat] : statistics) {
            const McEstimate ea = batchMeans(a.col(c), stat), eb = batchMeans(b.col(c), stat);
            EXPECT_NEAR(ea.value, eb.value, k * std::sqrt(ea.se * ea.se + eb.se * eb.se))
                << (c < names.size() ? names[c] : std::to_string(c)) << " " << label;
        }
}

// The chains of a model without (first) and with (second) an extra step,
// the centred redraw unless Step names another (a type whose object turns the
// step on or off for its life), each from its own stream: `make (parent)`
// builds the model, `draw (model, data)` takes one iteration and
// `read (model)` gives the row of parameters kept after `burn` iterations.
// The chain without the step mixes slower and runs `slower` times as long.
template <class Step = CentredStep, class Make, class Draw, class Read>
std::pair<arma::mat, arma::mat> chainsWithAndWithoutTheStep(Make make, Draw draw, Read read, const arma::mat& data,
                                                            const arma::uword& burn, const arma::uword& draws,
                                                            const arma::uword& slower, const int& seed) {
    arma::mat out[2];
    for (int on = 0; on < 2; ++on) {
        Step step(on == 1);
        telvo::Random stream(seed + on, 1);
        MockEstimator parent(&stream);
        auto model = make(parent);
        arma::mat d = data;
        const arma::uword n = on ? draws : draws * slower;
        for (arma::uword t = 0; t < burn + n; ++t) {
            draw(*model, d);
            const arma::rowvec row = read(*model);
            if (t == burn) out[on].set_size(n, row.n_elem);
            if (t >= burn) out[on].row(t - burn) = row;
        }
    }
    return {out[0], out[1]};
}

}  // namespace telvo::test
